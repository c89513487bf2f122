// Reports of the board: accesses the hardware would not honour, faults, the reason a run
// ended. Each report carries the program counter and the virtual time at which it happened.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace ev40 {

class Clock;

struct Report {
    enum class Severity { Warning, Error };
    Severity severity;
    std::string text;
    uint32_t pc;
    uint64_t cycle;
    double time_ms;
    std::string function;  // what holds the pc, "lcd_init+0x10", or ""

    std::string format() const;  // "warning at pc 0x0c100010 (lcd_init+0x10), 1.234 ms: text"
};

class Diagnostics {
public:
    explicit Diagnostics(const Clock& clock) : clock_(clock) {}

    void warn(const std::string& text) { add(Report::Severity::Warning, text); }
    void error(const std::string& text) { add(Report::Severity::Error, text); }

    const std::vector<Report>& reports() const { return reports_; }
    size_t count(Report::Severity severity) const;
    void clear() { reports_.clear(); }

    // Who knows the program counter (the core); set by the board.
    void set_pc_source(std::function<uint32_t()> pc) { pc_ = std::move(pc); }
    // Who names the function at a pc (the image's symbols); set by the board.
    void set_function_source(std::function<std::string(uint32_t pc)> function) { function_ = std::move(function); }
    // Where reports go as they happen (the terminal, in a run); tests only collect them.
    void set_sink(std::function<void(const Report&)> sink) { sink_ = std::move(sink); }

private:
    void add(Report::Severity severity, const std::string& text);

    const Clock& clock_;
    std::function<uint32_t()> pc_;
    std::function<std::string(uint32_t)> function_;
    std::function<void(const Report&)> sink_;
    std::vector<Report> reports_;
    static constexpr size_t kMaxKept = 10000;
};

std::string hex32(uint32_t value);  // "0x0c100000"
// The bytes with every control and non-ASCII byte as \xNN: text from a file or the guest, safe
// to print on a terminal.
std::string printable(std::string_view bytes);
// The same in double quotes, for text from the program in a report.
std::string quoted(std::string_view text);

}  // namespace ev40
