// I/O ports: configuration and data registers, inputs and outputs, and the board signals on
// them (LEDs on PB9/PB10, touch plates on PE4-7, pen-down on PG2, nGCS1, UART0, LCD).
#include <gtest/gtest.h>

#include "device_board.h"
#include "devices/interrupts.h"
#include "devices/ports.h"

namespace ev40 {
namespace {

// Writes the port registers by offset through Ports and checks both what reads back and what the
// rest of the board would see on the pins. The fixture joins the ports to an interrupt controller
// on a test board, so a level driven onto a pin can be followed into a pending request. A data
// register reads the latch for output pins and the pin level for inputs, so what a test sees
// depends on the configuration in force at the time of the read. Several tests therefore begin
// with the full board configuration, and the others set just the fields they need from the reset
// state.
constexpr uint32_t kPcona = 0x00, kPconb = 0x08, kPdatb = 0x0c, kPconc = 0x10, kPcond = 0x1c, kPcone = 0x28,
                   kPdate = 0x2c, kPupe = 0x30, kPconf = 0x34, kPdatf = 0x38, kPcong = 0x40, kPdatg = 0x44;

class PortsTest : public ::testing::Test {
protected:
    test::DeviceBoard board;
    InterruptController ic{board.context()};
    Ports ports{board.context(), ic};

    // The board configuration written by the start-up's second pass.
    void board_configuration()
    {
        // For ports B, C, E, F and G the data register is written before the configuration, so a
        // pin that becomes an output starts from a high latch. The LED test relies on this: its
        // history must hold no entry from the configuration itself.
        const std::pair<uint32_t, uint32_t> writes[] = {
            {0x04, 0xffffffff}, {kPcona, 0xfe},     {kPdatb, 0xffffffff}, {kPconb, 0x14f},
            {0x14, 0xffffffff}, {kPconc, 0x5ff555ff}, {0x18, 0x94fb},     {0x20, 0xffffffff},
            {kPcond, 0xaaaa},   {0x24, 0xff},       {kPdate, 0xffffffff}, {kPcone, 0x255a9},
            {kPupe, 0xfb},      {kPdatf, 0xffffffff}, {kPconf, 0x251a},   {0x3c, 0x74},
            {kPdatg, 0xffffffff}, {kPcong, 0xf5ff}, {0x48, 0x30},         {0x4c, 7},
            {0x50, 0x22000220},
        };
        for (const auto& [offset, value] : writes) ports.write(offset, value, 4);
    }
};

TEST_F(PortsTest, ResetValues)
{
    const std::pair<uint32_t, uint32_t> expected[] = {
        {kPcona, 0x3ff}, {kPconb, 0x7ff}, {kPconc, 0xaaaaaaaa}, {kPcond, 0}, {kPcone, 0},
        {kPconf, 0},     {kPcong, 0},     {0x4c, 0x4},          {0x50, 0},   {0x54, 0},
    };
    for (const auto& [offset, value] : expected) EXPECT_EQ(ports.read(offset, 4), value) << "offset " << offset;
    // PCONG is 0 after reset, which makes all eight pins inputs with nothing driving them.
    EXPECT_EQ(ports.read(kPdatg, 4), 0xffu) << "undriven inputs read high";
}

TEST_F(PortsTest, TheBoardConfigurationReadsBackAndRoutesTheBoardSignals)
{
    board_configuration();
    EXPECT_EQ(ports.read(kPconb, 4), 0x14fu);
    EXPECT_EQ(ports.read(kPconc, 4), 0x5ff555ffu);
    EXPECT_EQ(ports.read(kPcone, 4), 0x255a9u);
    EXPECT_EQ(ports.read(kPconf, 4), 0x251au);
    EXPECT_EQ(ports.read(kPupe, 4), 0xfbu);
    EXPECT_TRUE(ports.ngcs1_selected());
    EXPECT_TRUE(ports.uart0_pins_routed());
    EXPECT_TRUE(ports.lcd_pins_routed());
    // In 0x255a9 the two-bit fields of PE4 to PE7, bits 15..8, are all 01, output, and the latch
    // was written with ones, so the four plate pins drive high: 0xf0.
    EXPECT_EQ(ports.plate_drive(), 0xf0u);
    EXPECT_EQ(ports.pin_mode(Port::G, 2), PinMode::Function);
    EXPECT_EQ(ports.pin_mode(Port::E, 0), PinMode::Output);
    EXPECT_EQ(ports.pin_mode(Port::B, 9), PinMode::Output);
    // The fields of PCONF change width: PF0 to PF4 take two bits, PF5 to PF7 three. A decoder that
    // used two bits throughout would look for PF5 at bits 11..10 and PF6 at 13..12.
    EXPECT_EQ(ports.pin_config(Port::F, 4), 1u) << "PF4: bits 9..8";
    EXPECT_EQ(ports.pin_config(Port::F, 5), 1u) << "PF5: 3-bit field, bits 12..10";
    EXPECT_EQ(ports.pin_config(Port::F, 6), 1u) << "PF6: bits 15..13";
    EXPECT_EQ(ports.pin_mode(Port::F, 7), PinMode::Input);
}

TEST_F(PortsTest, DataRegistersReadOutputsFromTheLatchAndInputsFromThePins)
{
    ports.write(kPcone, 0x1 << 8 | 0x1 << 10, 4);  // PE4, PE5 outputs, the rest inputs
    ports.write(kPdate, 0x10, 4);
    ports.drive_input(Port::E, 0, false);
    // Nine pins all high give 0x1ff; taking away PE5 (0x20) and PE0 (0x01) leaves 0x1de.
    EXPECT_EQ(ports.read(kPdate, 4), 0x1deu) << "PE4 1, PE5 0 from the latch; PE0 driven low; the rest high";
    ports.release_input(Port::E, 0);
    EXPECT_EQ(ports.read(kPdate, 4) & 1, 1u);
}

TEST_F(PortsTest, ThePenDownLineReadsOnPdatgBit2)
{
    board_configuration();
    EXPECT_EQ(ports.read(kPdatg, 4) & 4, 4u);
    ports.drive_input(Port::G, 2, false);  // pressed
    EXPECT_EQ(ports.read(kPdatg, 4) & 4, 0u);
    // The comparison covers the whole pending word, so a request from another source would also
    // fail it.
    EXPECT_EQ(ic.pending(), chip::bit(Interrupt::EINT2)) << "falling edge on EINT2";
}

struct PlateCase {
    uint32_t pdate;
    uint8_t drive;
};

class PlateDrive : public PortsTest, public ::testing::WithParamInterface<PlateCase> {};

TEST_P(PlateDrive, Pe4ToPe7DriveThePlates)
{
    board_configuration();
    // The configuration has already made PE4 to PE7 outputs, so the drive is the written value
    // masked with 0xf0; 0x1ff gives 0xf0 and 0x0f gives 0.
    ports.write(kPdate, GetParam().pdate, 4);
    EXPECT_EQ(ports.plate_drive(), GetParam().drive);
}

INSTANTIATE_TEST_SUITE_P(Arrangements, PlateDrive,
                         ::testing::Values(PlateCase{0x00, 0x00}, PlateCase{0x60, 0x60}, PlateCase{0x90, 0x90},
                                           PlateCase{0x1ff, 0xf0}, PlateCase{0x0f, 0x00}),
                         [](const auto& info) { return "Pdate" + std::to_string(info.param.pdate); });

TEST_F(PortsTest, PlatesOnPinsThatAreNotOutputsAreNotDriven)
{
    ports.write(kPdate, 0xf0, 4);
    // The latch holds ones for all four plate pins, but the drive counts a bit just when its pin
    // is an output, leaving 0x10 of 0xf0.
    ports.write(kPcone, 0x1 << 8, 4);  // only PE4 an output
    EXPECT_EQ(ports.plate_drive(), 0x10u);
}

TEST_F(PortsTest, TheLedsFollowPb9AndPb10WithTheirTimes)
{
    board_configuration();
    EXPECT_FALSE(ports.led_lit(0));
    // The LEDs light on a low level, so a zero in the latch turns both on at cycle 0.
    ports.write(kPdatb, 0, 4);
    EXPECT_TRUE(ports.led_lit(0));
    EXPECT_TRUE(ports.led_lit(1));
    board.advance(1000);
    ports.write(kPdatb, 0x600, 4);
    board.advance(1000);
    // PB9 stays high and PB10 goes low, so LED 1 alone changes.
    ports.write(kPdatb, 0x200, 4);  // PB10 alone lit
    const auto& h = ports.led_history();
    // Two entries come from lighting both LEDs, two from putting both out at cycle 1000, and one
    // from LED 1 at cycle 2000. A write that leaves an LED as it was adds none.
    ASSERT_EQ(h.size(), 5u);
    EXPECT_EQ(h[0].led, 0u);
    EXPECT_TRUE(h[0].lit);
    EXPECT_EQ(h[2].cycle, 1000u);
    EXPECT_FALSE(h[2].lit);
    // At 8 MHz a cycle lasts 125,000 ps.
    EXPECT_EQ(h[2].picoseconds, 1000u * 125'000);
    EXPECT_EQ(h[4].led, 1u);
    EXPECT_TRUE(h[4].lit);
    ports.write(kPconb, 0x7ff, 4);  // PB10 back to its function: not driven
    EXPECT_FALSE(ports.led_lit(1));
}

TEST_F(PortsTest, Pb6CarriesNgcs1OnlyInItsFunction)
{
    // 0x10f and 0x14f differ in bit 6 alone, the PB6 field.
    ports.write(kPconb, 0x10f, 4);
    EXPECT_FALSE(ports.ngcs1_selected());
    ports.write(kPconb, 0x14f, 4);
    EXPECT_TRUE(ports.ngcs1_selected());
}

TEST_F(PortsTest, RegistersKeepOnlyTheirPinsAndUnknownOffsetsAreReported)
{
    ports.write(kPcona, 0xffffffff, 4);
    EXPECT_EQ(ports.read(kPcona, 4), 0x3ffu);
    ports.write(kPcong, 0xffffffff, 4);
    EXPECT_EQ(ports.read(kPcong, 4), 0xffffu);
    // Five two-bit fields and three three-bit fields make 22 bits, hence 0x3fffff.
    ports.write(kPconf, 0xffffffff, 4);
    EXPECT_EQ(ports.read(kPconf, 4), 0x3fffffu);
    ports.write(0x58, 1, 4);
    EXPECT_TRUE(board.reported("no register"));
}

TEST_F(PortsTest, AByteWriteChangesOnlyItsByte)
{
    ports.write(kPconc, 0x11223344, 4);
    // Offset 1 selects bits 15..8, so 0x33 becomes 0xaa and the other three bytes stay.
    ports.write(kPconc + 1, 0xaa, 1);
    EXPECT_EQ(ports.read(kPconc, 4), 0x1122aa44u);
    EXPECT_EQ(ports.read(kPconc + 2, 2), 0x1122u);
}

TEST_F(PortsTest, AByteWriteToDataKeepsTheOtherBytesOfTheLatch)
{
    constexpr uint32_t kPdatc = 0x14;
    ports.write(kPconc, 0x55550000, 4);  // PC0-7 inputs, PC8-15 outputs
    ports.write(kPdatc, 0xffff, 4);
    ports.drive_input(Port::C, 3, false);
    EXPECT_EQ(ports.read(kPdatc, 4), 0xfff7u);
    // The byte write must merge into the latch. Merging into the value just read, 0xfff7, would
    // store PC3's driven low level and leave 0x00f7 in place of 0x00ff.
    ports.write(kPdatc + 1, 0x00, 1);
    ports.write(kPconc, 0x55555555, 4);  // all outputs: the latch shows
    EXPECT_EQ(ports.read(kPdatc, 4), 0x00ffu) << "PC3's latch bit, not the level read on the pin";
}

}  // namespace
}  // namespace ev40
