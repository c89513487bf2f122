// What a front end's status line says and how text fits: the speed over the last second of
// host time, the fields of the status line, fields wrapped to a width (the window's, the
// register inspector's column).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace ev40 {

// Virtual against host time over the most recent second of host time, from the samples the
// front end takes as it runs. An average since the start would hide a change of pace for minutes.
class RecentSpeed {
public:
    static constexpr double kSpanSeconds = 1.0;

    // Host seconds run (pauses not counted) and virtual seconds reached, in order.
    void sample(double host_seconds, double virtual_seconds);
    // "12.3x" over the last second (over all samples in the first), "-" before any host time.
    std::string ratio() const;

private:
    struct Sample {
        double host, virt;
    };
    std::deque<Sample> samples_;  // the first is the last one at least a span before the newest
};

struct StatusFacts {
    double virtual_seconds = 0;
    std::string speed;   // over the last second, "12.3x"
    std::string state;   // "running", "paused", "fast-forward"
    std::string pacing;  // the chosen pace: "realtime", "max", "2x"
    bool pen_down = false;
    int pen_x = 0, pen_y = 0;
    uint32_t pc = 0;
    std::string function;  // the function holding pc ("lcd_putPhoto+0x1c"), "" outside the program
    std::string ending;    // how the run ended, "" while it goes on
};

// "_ZL9busy_loopj+0x14" as the source names it: "busy_loop(unsigned int)+0x14"; a name that
// is no C++ symbol stays as it is.
std::string demangled_function(const std::string& described);

// "12.345 s", "9.40x real time", "running (realtime)", "pen down 160,120", "in main+0x8";
// once the run has ended, the time, "closing" and the parts of how it ended.
std::vector<std::string> status_fields(const StatusFacts& facts);

// Where the register inspector's column goes: beside the window where the screen has room
// for it, its text as large as the status line's (`large_scale`) when there is room for that
// too; else over the right of the window, which then does not grow past the screen. The
// column is `width_per_scale` wide for each scale of its text.
struct InspectorPlace {
    int left = 0, width = 0, text_scale = 1;
    bool beside = false;  // the window widens by the column
};
InspectorPlace place_inspector(int window_width, int screen_width, int width_per_scale, int large_scale);

// The fields one after another, a few spaces apart, in as many lines as it takes for each to
// be at most `width` wide as `measure` tells; a field too wide for a line of its own is
// shortened to fit, ending in "...".
using TextMeasure = std::function<int(const std::string&)>;
std::vector<std::string> wrap_fields(const std::vector<std::string>& fields, int width, const TextMeasure& measure);
std::string join_fields(const std::vector<std::string>& fields);

}  // namespace ev40
