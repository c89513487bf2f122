// The bus over a memory map that is not the S3CEV40's: the core takes the windows, the gates
// and the memories from whoever builds it.
#include <gtest/gtest.h>

#include <stdexcept>

#include "core/bus.h"
#include "core/bus_target.h"
#include "core/clock.h"
#include "core/diagnostics.h"

namespace ev40 {
namespace {

// Drives a bus built over small invented windows and checks who answers at which address. Latch
// gives recognisable answers: a read returns 0xa0 plus the offset, and a write is kept in last.
// MadeUpBoard wires clock, diagnostics and bus together, and the tests map the latch into one
// window, then compare values read with the reports left in diagnostics.
class Latch : public BusTarget {
public:
    const char* name() const override { return "latch"; }
    uint32_t read(uint32_t offset, unsigned) override { return 0xa0 + offset; }
    void write(uint32_t, uint32_t value, unsigned) override { last = value; }
    uint32_t last = 0;
};

struct MadeUpBoard {
    static constexpr uint32_t kRom = 0x00001000, kRam = 0x00020000, kRegisters = 0x00040000, kLatch = 0x00090000;
    Clock clock;
    // Members are initialised in the order declared, so the clock must stay above the diagnostics,
    // and both above the bus that takes them.
    Diagnostics diagnostics{clock};
    Bus bus{clock, diagnostics, MemoryMap{{kRom, 0x1000}, {kRam, 0x1000}, {{kRegisters, 0x8000}, {kLatch, 0x1000}}}};
    Latch latch;
};

TEST(BusMap, AnswersInTheWindowsItIsGiven)
{
    MadeUpBoard b;
    b.bus.map_device(MadeUpBoard::kLatch, 0x1000, b.latch);
    // The device sees the offset into its window, not the bus address: 4 gives 0xa0 + 4 = 0xa4.
    EXPECT_EQ(b.bus.cpu_read(MadeUpBoard::kLatch + 4, 1), 0xa4u);
    b.bus.cpu_write(MadeUpBoard::kLatch, 0x5a, 1);
    EXPECT_EQ(b.latch.last, 0x5au);
    EXPECT_TRUE(b.diagnostics.reports().empty());

    EXPECT_EQ(b.bus.cpu_read(MadeUpBoard::kRegisters, 4), 0u);  // a window with nothing mapped
    ASSERT_EQ(b.diagnostics.reports().size(), 1u);
    EXPECT_NE(b.diagnostics.reports()[0].text.find("no register at this address"), std::string::npos);

    uint8_t byte = 0;
    // The registers window ends at 0x00048000 and the latch begins at 0x00090000, so this address
    // lies in the gap between them.
    EXPECT_FALSE(b.bus.master_read8(0x00080000, byte));  // outside every window
}

TEST(BusMap, KeepsRomAndRamWhereTheMapPutsThem)
{
    MadeUpBoard b;
    const uint32_t word = 0x12345678;
    EXPECT_TRUE(b.bus.poke(MadeUpBoard::kRom + 0xffc, &word, 4));
    // Four bytes from 0xffd end at 0x1001, one past the 0x1000-byte ROM, so the poke is refused,
    // whereas the one at 0xffc just fits.
    EXPECT_FALSE(b.bus.poke(MadeUpBoard::kRom + 0xffd, &word, 4));
    EXPECT_FALSE(b.bus.in_rom(0, 4));
    EXPECT_TRUE(b.bus.in_ram(MadeUpBoard::kRam, 0x1000));
    EXPECT_TRUE(b.bus.master_write8(MadeUpBoard::kRam + 1, 0x77));
    EXPECT_EQ(b.bus.ram()[1], 0x77);
    uint8_t byte = 0;
    EXPECT_TRUE(b.bus.master_read8(MadeUpBoard::kRom + 0xfff, byte));
    // The word is stored low byte first, so its top byte, 0x12, lands at 0xfff.
    EXPECT_EQ(byte, 0x12);
}

TEST(BusMap, RefusesADeviceOutsideItsWindows)
{
    MadeUpBoard b;
    EXPECT_THROW(b.bus.map_device(0x00050000, 0x1000, b.latch), std::logic_error);
    // The start is valid here, but 0x2000 bytes overrun the latch's 0x1000-byte window.
    EXPECT_THROW(b.bus.map_device(MadeUpBoard::kLatch, 0x2000, b.latch), std::logic_error);
}

// A window gated on two enables answers only while both are set.
TEST(BusMap, AnswersOnlyWithAllOfItsClocks)
{
    struct Case {
        uint32_t enables;
        bool answers;
    };
    for (const Case c : {Case{0x81, true}, Case{0xff, true}, Case{0x80, false}, Case{0x01, false}, Case{0, false}}) {
        MadeUpBoard b;
        b.bus.map_device(MadeUpBoard::kLatch, 0x1000, b.latch, ClockGate{0x81});
        // The gate 0x81 needs bits 7 and 0 together: 0x80 or 0x01 alone leaves the read at 0 with
        // a report, while the extra bits in 0xff do no harm.
        b.bus.set_clock_enables(c.enables);
        EXPECT_EQ(b.bus.cpu_read(MadeUpBoard::kLatch, 1), c.answers ? 0xa0u : 0u) << std::hex << c.enables;
        EXPECT_EQ(b.diagnostics.reports().empty(), c.answers) << std::hex << c.enables;
    }
}

}  // namespace
}  // namespace ev40
