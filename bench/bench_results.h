// Figures of a benchmark run: printed as a table and written as JSON.
#pragma once

#include <string>
#include <vector>

namespace ev40::bench {

struct Figure {
    std::string name;
    double value;
    std::string unit;
    // For ratios: the two measured values and their (common) unit.
    double numerator = 0, denominator = 0;
    std::string numerator_unit;
    bool is_ratio = false;
};

class Results {
public:
    void add(Figure figure) { figures_.push_back(std::move(figure)); }
    void add_value(const std::string& name, double value, const std::string& unit)
    {
        Figure f;
        f.name = name;
        f.value = value;
        f.unit = unit;
        add(std::move(f));
    }
    void add_ratio(const std::string& name, double numerator, double denominator, const std::string& unit);
    void print_table() const;
    void write_json(const std::string& path) const;

private:
    std::vector<Figure> figures_;
};

}  // namespace ev40::bench
