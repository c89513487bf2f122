// The SIO against the manual and the board: a transfer's length at each prescaler, the start
// bit and the interrupt at its end, what it reads with nothing on its pins, the external clock
// nothing drives, and its DMA modes with the bridge DMA and DCNTZ.
#include "devices/sio.h"

#include <gtest/gtest.h>

#include <chip_addresses.h>

#include <cstring>

#include "board/board_devices.h"
#include "device_board.h"
#include "devices/interrupts.h"

namespace ev40 {
namespace {

using namespace chip::SIO;

// Runs the SIO among the board's other devices and checks how long a transfer lasts, what ends it
// and how the bridge DMA feeds or empties it. Registers are reached by CPU accesses on the board's
// bus, where the constructor maps the devices, and advancing the board lets the transfers and DMA
// units happen. Each test writes the data, rate or DMA channel first and SIOCON last, because that
// write chooses the mode and may start the transfer. Memory is prepared and inspected directly
// through the bus's RAM.
constexpr uint32_t kMemory = 0x0c300000;

class SioTest : public ::testing::Test {
protected:
    test::DeviceBoard board;
    BoardDevices devices{board.context(), BoardHooks{}};
    SioTest() { devices.map(board.bus); }

    void write(uint32_t address, uint32_t value) { board.bus.cpu_write(address, value, 4); }
    uint32_t read(uint32_t address) { return board.bus.cpu_read(address, 4); }
    // Turns a bus address into a pointer into the board's RAM. There is no range check, so the
    // address must lie in the RAM region.
    uint8_t* ram(uint32_t address) { return board.bus.ram() + (address - board.bus.memory_map().ram.base); }
    // Reads the pending bit and then clears it through the bus, so the next call reports only what
    // has been requested since.
    bool taken(Interrupt source)
    {
        const bool pending = devices.interrupts().pending() & chip::bit(source);
        write(chip_addresses::I_ISPC, chip::bit(source));
        return pending;
    }
};

class SioPrescalers : public SioTest, public ::testing::WithParamInterface<uint32_t> {};

// Eight bits, each of 2 × (prescaler + 1) cycles: 16 cycles at prescaler 0, 1,616 at 100 and
// 65,536 at 4095. Looking one cycle before the end and again at the end pins the length exactly.
TEST_P(SioPrescalers, ATransferTakesEightClockPeriodsAndEndsWithItsInterrupt)
{
    const uint32_t prescaler = GetParam();
    const uint64_t cycles = 8 * 2 * (uint64_t(prescaler) + 1);
    write(chip_addresses::SBRDR, prescaler);
    write(chip_addresses::SIODAT, 0x5a);
    // Starts the transfer, so the prescaler and the data byte have to be in place before it.
    write(chip_addresses::SIOCON, SIOCON_MODE.put(SIOCON_MODE_INTERRUPT) | SIOCON_TXRX.mask() | SIOCON_START.mask());
    EXPECT_EQ(devices.sio().transfer_cycles(), cycles);
    board.advance(cycles - 1);
    EXPECT_TRUE(read(chip_addresses::SIOCON) & SIOCON_START.mask()) << "under way";
    EXPECT_FALSE(taken(Interrupt::SIO));
    board.advance(1);
    EXPECT_FALSE(read(chip_addresses::SIOCON) & SIOCON_START.mask());
    EXPECT_TRUE(taken(Interrupt::SIO));
    // The 0x5a sent does not come back: after the transfer SIODAT holds the byte received.
    EXPECT_EQ(read(chip_addresses::SIODAT), uint32_t(Sio::kUndrivenByte)) << "nothing drives SIORxD on this board";
}

INSTANTIATE_TEST_SUITE_P(Sbrdr, SioPrescalers, ::testing::Values(0u, 1u, 100u, 4095u),
                         [](const auto& info) { return "Prescaler" + std::to_string(info.param); });

TEST_F(SioTest, TheExternalClockNeverEndsATransferAndSaysSoOnce)
{
    write(chip_addresses::SIOCON, SIOCON_MODE.put(SIOCON_MODE_INTERRUPT) | SIOCON_CLKSRC.mask() | SIOCON_START.mask());
    // Much longer than the slowest internal transfer tested, 65,536 cycles, so a transfer that
    // used the prescaler by mistake would have ended.
    board.advance(1'000'000);
    EXPECT_TRUE(read(chip_addresses::SIOCON) & SIOCON_START.mask());
    EXPECT_FALSE(taken(Interrupt::SIO));
    EXPECT_TRUE(board.reported("external clock"));
}

// The channel is armed before SIOCON selects its mode, and no start bit is written: the DMA's byte
// starts the transfer. The count in BDCCNT0 falls as the channel takes bytes, which shows how far
// the chain has come.
TEST_F(SioTest, MemoryToSioByDmaSendsEachByteAfterTheInterval)
{
    for (int i = 0; i < 4; ++i) ram(kMemory)[i] = uint8_t(0x10 + i);
    using namespace chip::BDMA;
    write(chip_addresses::BDISRC0, BDISRC_DAL.put(BDISRC_DAL_INCREMENT) | kMemory);
    write(chip_addresses::BDIDES0, BDIDES_TDM.put(BDIDES_TDM_M2IO) | BDIDES_DAL.put(BDIDES_DAL_FIXED) | chip_addresses::SIODAT);
    write(chip_addresses::BDICNT0, BDICNT_QSC.put(BDICNT_QSC_SIO) | BDICNT_TMD.put(BDICNT_TMD_UNIT) | BDICNT_EN.mask() | 4);
    // The interval is 4 × (9 + 1) = 40 cycles.
    write(chip_addresses::ITVCNT, 9);  // 40 cycles between a byte and its transfer
    write(chip_addresses::SIOCON, SIOCON_MODE.put(SIOCON_MODE_BDMA0) | SIOCON_TXRX.mask());
    const uint64_t per_byte = 6 + 40 + devices.sio().transfer_cycles();  // the unit, the interval, the transfer
    // One whole byte and then the next DMA unit of 6 cycles, so two of the four bytes have left
    // memory and the count goes from 4 to 2.
    board.advance(per_byte + 6);
    EXPECT_EQ(read(chip_addresses::BDCCNT0) & BDICNT_CNT.mask(), 2u) << "the first byte sent, the second taken";
    // Brings the total to four whole bytes and 6 cycles, enough for the last transfer to finish as
    // well.
    board.advance(3 * per_byte);
    EXPECT_EQ(read(chip_addresses::BDCCNT0) & BDICNT_CNT.mask(), 0u);
    EXPECT_EQ(read(chip_addresses::DCNTZ), uint32_t(DCNTZ_BDMA0.mask())) << "the channel serving the SIO reached 0";
    EXPECT_FALSE(taken(Interrupt::SIO)) << "no interrupt in a DMA mode";
}

// With TXRX left out the SIO only receives, so no byte from memory can set it going. One write of
// the start bit brings in all three bytes.
TEST_F(SioTest, ReceivingByDmaStartsWithTheStartBitAndGoesOnByItself)
{
    using namespace chip::BDMA;
    write(chip_addresses::BDISRC0, BDISRC_DAL.put(BDISRC_DAL_FIXED) | chip_addresses::SIODAT);
    write(chip_addresses::BDIDES0, BDIDES_TDM.put(BDIDES_TDM_IO2M) | BDIDES_DAL.put(BDIDES_DAL_INCREMENT) | kMemory);
    write(chip_addresses::BDICNT0, BDICNT_QSC.put(BDICNT_QSC_SIO) | BDICNT_TMD.put(BDICNT_TMD_UNIT) | BDICNT_EN.mask() | 3);
    write(chip_addresses::SIOCON, SIOCON_MODE.put(SIOCON_MODE_BDMA0));
    board.advance(10'000);
    // Relies on the RAM reading 0 at the start, so that a received 0xff stands out.
    EXPECT_EQ(ram(kMemory)[0], 0u) << "receive only: nothing before the start bit";
    write(chip_addresses::SIOCON, SIOCON_MODE.put(SIOCON_MODE_BDMA0) | SIOCON_START.mask());
    board.advance(10'000);
    EXPECT_EQ(ram(kMemory)[0], 0xffu);
    EXPECT_EQ(ram(kMemory)[2], 0xffu);
    // The fourth byte stays untouched: the channel stops at its count of 3, although the time
    // allowed is ample for more.
    EXPECT_EQ(ram(kMemory)[3], 0u);
    EXPECT_EQ(read(chip_addresses::BDCCNT0) & BDICNT_CNT.mask(), 0u);
}

}  // namespace
}  // namespace ev40
