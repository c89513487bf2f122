/*
 * Turns collected figures into a printed table and a JSON array, both in the order in which they
 * were added. Ratios carry their two measured values along, so that either output shows what was
 * divided.
 */
#include "bench_results.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace ev40::bench {

// A zero denominator gives the value 0 instead of a division by zero. 300 over 150 ms is stored as
// 2 with unit "ratio", while "ms" goes to numerator_unit.
void Results::add_ratio(const std::string& name, double numerator, double denominator, const std::string& unit)
{
    Figure f;
    f.name = name;
    f.value = denominator ? numerator / denominator : 0;
    f.unit = "ratio";
    f.numerator = numerator;
    f.denominator = denominator;
    f.numerator_unit = unit;
    f.is_ratio = true;
    add(std::move(f));
}

void Results::print_table() const
{
    std::printf("%-64s %12s  %s\n", "figure", "value", "unit");
    for (const Figure& f : figures_) {
        std::printf("%-64s %12.6g  %s", f.name.c_str(), f.value, f.unit.c_str());
        if (f.is_ratio) std::printf("  (%.4g / %.4g %s)", f.numerator, f.denominator, f.numerator_unit.c_str());
        std::printf("\n");
    }
}

void Results::write_json(const std::string& path) const
{
    const std::filesystem::path directory = std::filesystem::path(path).parent_path();
    if (!directory.empty()) std::filesystem::create_directories(directory);  // a bare name: the current one
    std::ofstream out(path);
    // Ten significant digits; the stream's default of six would round large cycle rates.
    out.precision(10);
    out << "[\n";
    for (size_t i = 0; i < figures_.size(); ++i) {
        const Figure& f = figures_[i];
        out << "  {\"name\": \"" << f.name << "\", \"value\": " << f.value << ", \"unit\": \"" << f.unit << "\"";
        if (f.is_ratio)
            out << ", \"numerator\": " << f.numerator << ", \"denominator\": " << f.denominator
                << ", \"measured_unit\": \"" << f.numerator_unit << "\"";
        // JSON allows no comma after the last element.
        out << "}" << (i + 1 < figures_.size() ? "," : "") << "\n";
    }
    out << "]\n";
}

}  // namespace ev40::bench
