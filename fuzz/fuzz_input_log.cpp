// The input-log reader on arbitrary text: a log it cannot take must be refused with an
// InputLogError; what it accepts must come in the order of time, lie on the screen, name a
// button of the board, start the RTC only first and at cycle 0, end with its end if it has
// one, and read back the same once written out again.
#include <cstddef>
#include <cstdint>
#include <string>

#include "front/recording/input_log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using ev40::InputEvent;
    std::vector<InputEvent> events;
    try {
        events = ev40::parse_input_log(std::string(reinterpret_cast<const char*>(data), size), "fuzz.log");
    } catch (const ev40::InputLogError&) {
        return 0;
    }
    std::string again = std::string(ev40::kInputLogHeader) + "\n";
    for (size_t i = 0; i < events.size(); ++i) {
        const InputEvent& e = events[i];
        if (i > 0 && e.cycle < events[i - 1].cycle) __builtin_trap();
        if (e.kind == InputEvent::Kind::End && i + 1 != events.size()) __builtin_trap();
        const bool positioned = e.kind == InputEvent::Kind::Press || e.kind == InputEvent::Kind::Move;
        if (positioned && (e.x < 0 || e.x > 319 || e.y < 0 || e.y > 239)) __builtin_trap();
        const bool carries_bytes = e.kind == InputEvent::Kind::Serial || e.kind == InputEvent::Kind::Serial1 ||
                                   e.kind == InputEvent::Kind::Memory || e.kind == InputEvent::Kind::RtcStart;
        if (carries_bytes && e.bytes.empty()) __builtin_trap();
        if (e.kind == InputEvent::Kind::Button && (e.button < 1 || e.button > 4)) __builtin_trap();
        if (e.kind == InputEvent::Kind::RtcStart && (i != 0 || e.cycle != 0)) __builtin_trap();
        again += ev40::format_input_event(e) + "\n";
    }
    const std::vector<InputEvent> back = ev40::parse_input_log(again, "again.log");  // throws: a trap of its own
    if (back.size() != events.size()) __builtin_trap();
    for (size_t i = 0; i < events.size(); ++i)
        if (back[i].kind != events[i].kind || back[i].cycle != events[i].cycle || back[i].x != events[i].x ||
            back[i].y != events[i].y || back[i].bytes != events[i].bytes || back[i].address != events[i].address ||
            back[i].value != events[i].value || back[i].pc != events[i].pc || back[i].button != events[i].button ||
            back[i].down != events[i].down)
            __builtin_trap();
    return 0;
}
