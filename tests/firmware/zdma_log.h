// Reads ZDMA0 block copies back out of the recorded register accesses: each one must be the
// channel's whole programming sequence, in order, followed only by polls of the remaining count.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "chip_addresses.h"
#include "../support/access_recorder.h"

namespace ev40::zdma {

constexpr uint32_t kZDCON0 = chip_addresses::ZDCON0;
constexpr uint32_t kZDISRC0 = chip_addresses::ZDISRC0;
constexpr uint32_t kZDIDES0 = chip_addresses::ZDIDES0;
constexpr uint32_t kZDICNT0 = chip_addresses::ZDICNT0;
constexpr uint32_t kZDCCNT0 = chip_addresses::ZDCCNT0;
// The low 20 bits of the count register. A poll whose low 20 bits are zero ends a transfer,
// whatever the bits above them hold.
constexpr uint32_t kCountMask = 0x000fffff;
constexpr uint32_t kModes = 0x24000000;   // whole service, unit transfer, polling
// Bit 20, just above the count bits, so setting it leaves the count as it was.
constexpr uint32_t kEnable = 0x00100000;

// What one copy programmed: the two address registers and the first ZDICNT0 write.
struct Transfer {
    uint32_t src;
    uint32_t dst;
    uint32_t count;
    // Lets a test compare a whole vector of transfers with EXPECT_EQ; the stream operator below
    // makes a mismatch readable.
    bool operator==(const Transfer& o) const { return src == o.src && dst == o.dst && count == o.count; }
};

inline std::ostream& operator<<(std::ostream& os, const Transfer& t)
{
    return os << std::hex << "{src 0x" << t.src << ", dst 0x" << t.dst << ", cnt 0x" << t.count << "}";
}

inline std::string describe(const ev40::testing::RecordedAccess& a)
{
    // A stream of its own keeps the switch to hexadecimal out of the caller's failure message.
    std::ostringstream os;
    os << (a.write ? "write 0x" : "read 0x") << std::hex << a.address << " = 0x" << a.value;
    return os.str();
}

// Splits the log into transfers, failing the test at the first access out of sequence.
inline std::vector<Transfer> transfers(const std::vector<ev40::testing::RecordedAccess>& log)
{
    std::vector<Transfer> out;
    size_t i = 0;
    // Consumes one access and returns a pointer into the caller's log, or null once a failure is
    // recorded. ADD_FAILURE does not leave the function, so the caller must test for null and
    // stop.
    auto expect = [&](uint32_t address, bool write) -> const ev40::testing::RecordedAccess* {
        if (i >= log.size()) {
            ADD_FAILURE() << "log ends inside transfer " << out.size();
            return nullptr;
        }
        const ev40::testing::RecordedAccess& a = log[i++];
        // A register outside the channel's five gets its own message, which tells a stray access
        // in the log from a copy programmed in the wrong order.
        if (a.address != kZDCON0 && a.address != kZDISRC0 && a.address != kZDIDES0 && a.address != kZDICNT0 &&
            a.address != kZDCCNT0) {
            ADD_FAILURE() << "transfer " << out.size() << ": unexpected " << describe(a);
            return nullptr;
        }
        if (a.address != address || a.write != write || a.size != 4) {
            // The index is i - 1 because i has already moved on, and it is printed before std::hex
            // so that it stays decimal.
            ADD_FAILURE() << "transfer " << out.size() << ", access " << i - 1 << ": expected "
                          << (write ? "write 0x" : "read 0x") << std::hex << address << ", got " << describe(a);
            return nullptr;
        }
        return &a;
    };
    while (i < log.size()) {
        // Each step runs only if the one before it matched, so a broken sequence gives one failure
        // and leaves start null.
        const ev40::testing::RecordedAccess* src = expect(kZDISRC0, true);
        const ev40::testing::RecordedAccess* dst = src ? expect(kZDIDES0, true) : nullptr;
        const ev40::testing::RecordedAccess* cnt = dst ? expect(kZDICNT0, true) : nullptr;
        const ev40::testing::RecordedAccess* back = cnt ? expect(kZDICNT0, false) : nullptr;
        const ev40::testing::RecordedAccess* enable = back ? expect(kZDICNT0, true) : nullptr;
        const ev40::testing::RecordedAccess* start = enable ? expect(kZDCON0, true) : nullptr;
        if (!start) return out;
        // The value checks do not stop the parse. A read back of 0x24000040, for example, requires
        // an enable write of 0x24100040.
        EXPECT_EQ(enable->value, back->value | kEnable) << "the enable write is the value read back plus bit 20";
        EXPECT_EQ(start->value, 0x1u) << "start command";
        const ev40::testing::RecordedAccess* poll = expect(kZDCCNT0, false);
        if (!poll) return out;
        // At least one poll is required, and the first zero count ends the copy: polls of 0x20,
        // 0x10 and 0 make one transfer, and the next access must be a new source write. A log that
        // ends on a nonzero count is a failure.
        while ((poll->value & kCountMask) != 0) {
            poll = expect(kZDCCNT0, false);
            if (!poll) return out;
        }
        // Reached only after the final zero poll, so a transfer that breaks off is not in the
        // result.
        out.push_back({src->value, dst->value, cnt->value});
    }
    return out;
}

}  // namespace ev40::zdma
