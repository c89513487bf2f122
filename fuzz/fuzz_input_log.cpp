// The input-log reader on arbitrary text: a log it cannot take must be refused with an
// InputLogError; what it accepts must come in the order of time, lie on the screen, end with
// its end if it has one, and read back the same once written out again, with the lines of
// where the run started.
#include <cstddef>
#include <cstdint>
#include <string>

#include "front/recording/input_log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using ev40::InputEvent;
    ev40::InputLog log;
    try {
        log = ev40::parse_input_log(std::string(reinterpret_cast<const char*>(data), size), "fuzz.log");
    } catch (const ev40::InputLogError&) {
        return 0;
    }
    const std::vector<InputEvent>& events = log.events;
    std::string again = std::string(ev40::kInputLogHeader) + "\n" + ev40::format_input_log_origin(log.origin);
    for (size_t i = 0; i < events.size(); ++i) {
        const InputEvent& e = events[i];
        if (i > 0 && e.cycle < events[i - 1].cycle) __builtin_trap();
        if (e.kind == InputEvent::Kind::End && i + 1 != events.size()) __builtin_trap();
        const bool positioned = e.kind == InputEvent::Kind::Press || e.kind == InputEvent::Kind::Move;
        if (positioned && (e.x < 0 || e.x > 319 || e.y < 0 || e.y > 239)) __builtin_trap();
        const bool carries_bytes = e.kind == InputEvent::Kind::Serial || e.kind == InputEvent::Kind::Memory;
        if (carries_bytes && e.bytes.empty()) __builtin_trap();
        again += ev40::format_input_event(e) + "\n";
    }
    const ev40::InputLog read_back = ev40::parse_input_log(again, "again.log");  // throws: a trap of its own
    const std::vector<InputEvent>& back = read_back.events;
    if (back.size() != events.size() || read_back.origin.image != log.origin.image ||
        read_back.origin.pictures != log.origin.pictures || read_back.origin.from != log.origin.from)
        __builtin_trap();
    for (size_t i = 0; i < events.size(); ++i)
        if (back[i].kind != events[i].kind || back[i].cycle != events[i].cycle || back[i].x != events[i].x ||
            back[i].y != events[i].y || back[i].bytes != events[i].bytes || back[i].address != events[i].address ||
            back[i].value != events[i].value || back[i].pc != events[i].pc)
            __builtin_trap();
    return 0;
}
