// The board's device table: every block of the chip answers where the description puts it, the
// inspector finds the registers of every block, an address between them is reported once, a
// part is found by its type and block, and the pen on the touch panel outlives a board reset.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include <chip_addresses.h>
#include <chip_registers.h>

#include "board/board_devices.h"
#include "device_board.h"
#include "devices/ports.h"
#include "devices/touch_panel.h"
#include "devices/uart.h"

namespace ev40 {
namespace {

class DeviceTableTest : public ::testing::Test {
protected:
    test::DeviceBoard board;
    BoardDevices devices{board.context(), BoardHooks{}};
    DeviceTableTest() { devices.map(board.bus); }

    // PE4-PE7 as outputs, driving the plates' standby arrangement: a pressed pen pulls PG2 low.
    void plates_in_standby()
    {
        board.bus.cpu_write(chip_addresses::PCONE, 0x5500, 4);
        board.bus.cpu_write(chip_addresses::PDATE, 0xb0, 4);
    }
    bool pen_down_line() { return devices.ports().pin_level(Port::G, Ports::kPenDownPin); }
};

using namespace chip_registers;

class EveryBlock : public DeviceTableTest, public ::testing::WithParamInterface<const Block*> {};

TEST_P(EveryBlock, AnswersAtItsRegistersAndIsInspectedWhereModelled)
{
    const Block& block = *GetParam();
    for (size_t i = 0; i < block.register_count; ++i) board.bus.cpu_read(block.base + block.registers[i].offset, 4);
    EXPECT_FALSE(board.reported("no register at this address"));
    EXPECT_NE(devices.registers_of(block), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Chip, EveryBlock, ::testing::ValuesIn(kBlocks),
                         [](const auto& info) { return std::string(info.param->name); });

TEST_F(DeviceTableTest, AnAddressNoRegisterAnswersIsReportedOnceAndReadsZero)
{
    const uint32_t gap = chip_addresses::RTCCON + 0x04, unmapped = 0x01d7f000 + 0x10000;
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(board.bus.cpu_read(gap, 4), 0u);
        EXPECT_TRUE(board.bus.unanswered());
        board.bus.cpu_write(unmapped, 1, 4);
        EXPECT_TRUE(board.bus.unanswered());
    }
    ASSERT_EQ(board.diagnostics.reports().size(), 2u) << "once per address";
    EXPECT_EQ(board.diagnostics.reports()[0].text,
              "read of 0x01d70044 (4 bytes): no register at this address (RTC offset 0x00000044)");
    EXPECT_EQ(board.diagnostics.reports()[1].text, "write of 0x00000001 to 0x01d8f000 (4 bytes): no register at this address");
    board.bus.cpu_read(chip_addresses::RTCCON, 4);
    EXPECT_FALSE(board.bus.unanswered());
}

TEST_F(DeviceTableTest, APartIsFoundByItsTypeAndBlock)
{
    EXPECT_STREQ(devices.part<Uart>(&UART1).name(), "UART1");
    EXPECT_EQ(&devices.part<Uart>(), &devices.uart0()) << "the first of its type";
    EXPECT_THROW(devices.part<Uart>(&LCD), std::logic_error);
}

// IIC's byte ends raise its interrupt source, and the board's EEPROM answers on its bus.
TEST_F(DeviceTableTest, TheEepromAnswersOnIicWhoseInterruptReachesTheController)
{
    board.bus.cpu_write(chip_addresses::IICCON, 0xa0, 4);  // acknowledge and interrupt on, fastest clock
    board.bus.cpu_write(chip_addresses::IICSTAT, 0x10, 4);
    board.bus.cpu_write(chip_addresses::IICDS, 0xa0, 4);
    board.bus.cpu_write(chip_addresses::IICSTAT, 0xf0, 4);
    board.advance(10 * 16);
    EXPECT_TRUE(board.bus.cpu_read(chip_addresses::INTPND, 4) & (1u << unsigned(chip::Interrupt::IIC)));
    EXPECT_FALSE(board.bus.cpu_read(chip_addresses::IICSTAT, 4) & 1) << "the EEPROM acknowledged its address";
}

TEST_F(DeviceTableTest, ThePenStaysOnThePanelThroughABoardReset)
{
    devices.touch().press(100, 100);
    plates_in_standby();
    EXPECT_FALSE(pen_down_line());
    devices.reset();
    EXPECT_TRUE(devices.touch().pressed());
    EXPECT_TRUE(pen_down_line()) << "the reset leaves the plates undriven";
    plates_in_standby();
    EXPECT_FALSE(pen_down_line()) << "the pen is still pressed";
}

}  // namespace
}  // namespace ev40
