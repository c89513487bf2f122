/*
 * Holds the byte last latched for the display and a time-stamped log of its changes. A write first
 * has to find nGCS1 selected in Ports, then differ from pattern_; only then is it stored and
 * appended to history_. Text for a pattern comes from a lookup in kDigits.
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
// The segment patterns of the hexadecimal digits, decimal point dark.
constexpr std::array<uint8_t, 16> kDigits = {0x12, 0x9f, 0x31, 0x15, 0x9c, 0x54, 0x50, 0x1f,
                                             0x10, 0x14, 0x18, 0xd0, 0x72, 0x91, 0x70, 0x78};
// Runs parallel to kDigits: the index of the matching pattern picks the character, so both must
// keep the same order.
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
    // Setting the decimal point bit turns the point dark before the lookup, so 0x02 becomes 0x12
    // and decodes as "0" like the digit without its point.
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
    // Rewriting the same pattern adds no history entry; this includes writing 0xff right after a
    // reset, since the latch already holds kBlank.
    if (pattern == pattern_) return;
    pattern_ = pattern;
    history_.push_back({context_.clock.cycles(), context_.clock.picoseconds(), pattern});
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
    // One saved change takes 17 bytes: two 64-bit times and the pattern byte.
    history_.resize(in.count(17));
    for (SegsChange& c : history_) {
        c.cycle = in.u64();
        c.picoseconds = in.u64();
        c.pattern = in.u8();
    }
    in.end();
}

}  // namespace ev40
