/*
 * Holds the latch of a one-digit display and a history of its changes, each stamped with the cycle
 * and the time in picoseconds. write() takes a value only while ports_ reports nGCS1 selected,
 * then records a change and signals it to the board's events. decode() turns a latch value into
 * text by comparing it with the sixteen digit patterns, which are built at compile time from
 * segment letters.
 */
#include "devices/segs_display.h"

#include <array>

#include <chip_addresses.h>

#include "core/bus.h"
#include "core/clock.h"
#include "core/diagnostics.h"
#include "core/state_io.h"
#include "devices/ports.h"

namespace ev40 {

namespace {
// The segments a to g by their latch bits (the board's description).
constexpr uint32_t kSegments[] = {board_addresses::SEGS_A, board_addresses::SEGS_B, board_addresses::SEGS_C,
                                  board_addresses::SEGS_D, board_addresses::SEGS_E, board_addresses::SEGS_F,
                                  board_addresses::SEGS_G};

// The latch value that lights the segments named, the decimal point dark.
constexpr uint8_t pattern_of(const char* lit)
{
    // Segments are active low, so each letter clears its bit: "bc" clears bits 6 and 5 of 0xff and
    // gives 0x9f. The letters must lie in a to g, the range of the table.
    uint32_t pattern = SegsDisplay::kBlank;
    for (const char* s = lit; *s; ++s) pattern &= ~kSegments[*s - 'a'];
    return uint8_t(pattern);
}

// The hexadecimal digits as the board's programs draw them.
constexpr std::array<uint8_t, 16> kDigits = {
    pattern_of("abcdef"), pattern_of("bc"),     pattern_of("abdeg"),   pattern_of("abcdg"),
    pattern_of("bcfg"),   pattern_of("acdfg"),  pattern_of("acdefg"),  pattern_of("abc"),
    pattern_of("abcdefg"), pattern_of("abcdfg"), pattern_of("abcefg"), pattern_of("cdefg"),
    pattern_of("adef"),   pattern_of("bcdeg"),  pattern_of("adefg"),   pattern_of("aefg")};
constexpr const char* kDigitNames = "0123456789AbCdEF";
}  // namespace

SegsDisplay::SegsDisplay(DeviceContext context, const Ports& ports) : context_(context), ports_(ports) { reset(); }

void SegsDisplay::reset()
{
    pattern_ = kBlank;
    history_.clear();
}

std::string SegsDisplay::decode(uint8_t pattern)
{
    // The point's bit is set, which is dark, so 0x8f, a 1 with its point lit, still decodes as 1.
    const uint8_t segments = pattern | kDecimalPoint;
    if (segments == kBlank) return "blank";
    for (size_t d = 0; d < kDigits.size(); ++d)
        if (kDigits[d] == segments) return std::string(1, kDigitNames[d]);
    return "not a digit";
}

uint32_t SegsDisplay::read(uint32_t offset, unsigned)
{
    context_.diagnostics.warn("read of the write-only 7-segment latch at " + hex32(board_addresses::SEGS + offset));
    return 0xff;
}

void SegsDisplay::write(uint32_t offset, uint32_t value, unsigned)
{
    if (!ports_.ngcs1_selected()) {
        context_.diagnostics.warn("write of " + hex32(value) + " to the 7-segment latch at " + hex32(board_addresses::SEGS + offset) +
                                  " ignored: PB6 does not carry nGCS1 (PCONB bit 6 is 0), bank 1 is not selected");
        return;
    }
    const uint8_t pattern = uint8_t(value);
    // A write that changes nothing adds no history entry and sends no signal.
    if (pattern == pattern_) return;
    pattern_ = pattern;
    history_.push_back({context_.clock.cycles(), context_.clock.picoseconds(), pattern});
    context_.bus.events().signals(kPart);
}

void SegsDisplay::save(StateWriter& out) const
{
    out.begin(name());
    out.u8(pattern_);
    out.u32(uint32_t(history_.size()));
    for (const SegsChange& c : history_) {
        out.u64(c.cycle);
        out.u64(c.picoseconds);
        out.u8(c.pattern);
    }
    out.end();
}

void SegsDisplay::load(StateReader& in)
{
    in.begin(name());
    pattern_ = in.u8();
    // 17 is one change as save() writes it, 8 + 8 + 1 bytes; it has to follow the fields.
    history_.resize(in.count(17));
    for (SegsChange& c : history_) {
        c.cycle = in.not_after(in.u64(), context_.clock.cycles(), "segment change cycle");
        c.picoseconds = in.u64();
        c.pattern = in.u8();
    }
    in.end();
}

}  // namespace ev40
