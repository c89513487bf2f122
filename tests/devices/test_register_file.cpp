// The register file every device sits on: decoding by offset, narrow accesses, the access rules,
// reserved bits, the device's read and write functions, names, and the one report format.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "device_board.h"
#include "devices/register_file.h"

namespace ev40 {
namespace {

using chip_registers::Access;

// Puts the register file through its rules on a small table made up for the purpose, so that
// nothing here depends on a real device. The fixture builds the file over that table and the
// board's diagnostics; tests then access it by offset as the bus would, or by register name as a
// device model would. A register without device functions reads and stores its own value, and
// attached functions take over the read or the write. Refused accesses leave the registers alone
// and end up as text in the diagnostics, where the last tests compare them word for word.
constexpr chip_registers::Field kCtrlFields[] = {
    {"EN", 0, 1, Access::ReadWrite}, {"MODE", 4, 2, Access::ReadWrite}, {"FLAG", 7, 1, Access::ReadOnly}};
constexpr chip_registers::Field kStatFields[] = {{"LEVEL", 0, 8, Access::ReadOnly}};
constexpr chip_registers::Field kPendFields[] = {{"LINES", 0, 16, Access::ReadWrite}};
// The rows skip offset 0x10 on purpose, to have a gap inside the block. RAW has no field list and
// keeps all 32 bits. CTRL's reset value 0x81 is EN and the read-only FLAG. The last column is true
// for PEND, whose writes pass on just the bits written.
constexpr chip_registers::Register kRegisters[] = {
    {"CTRL", 0x00, 32, Access::ReadWrite, 0x00000081, kCtrlFields, 3, false},
    {"STAT", 0x04, 32, Access::ReadOnly, 0x00000012, kStatFields, 1, false},
    {"CLR", 0x08, 32, Access::WriteOnly, 0, kPendFields, 1, true},
    {"RAW", 0x0c, 32, Access::ReadWrite, 0, nullptr, 0, false},
    {"PEND", 0x14, 32, Access::ReadWrite, 0, kPendFields, 1, true},
};
constexpr chip_registers::Block kBlock = {"TEST", 0x01d00000, 0x18, kRegisters, 5};
// The block's registers as the generated names give them: offset and row.
constexpr chip::RegisterName CTRL{0x00, 0}, RAW{0x0c, 3}, PEND{0x14, 4};

class RegisterFileTest : public ::testing::Test {
protected:
    test::DeviceBoard board;
    RegisterFile file{board.diagnostics, "test block", kBlock};
};

TEST_F(RegisterFileTest, StoresInsideTheFieldsAndKeepsReadOnlyFields)
{
    EXPECT_EQ(file.read(0x00, 4), 0x81u) << "reset value";
    // Bit 0 is written as 0, MODE takes its two ones (0x30), and the 0 aimed at FLAG is ignored,
    // so 0x80 | 0x30 gives 0xb0.
    file.write(0x00, 0xffffff7e, 4);
    EXPECT_EQ(file.read(0x00, 4), 0xb0u) << "reserved bits read 0, FLAG keeps its 1, EN takes the 0";
    file.reset();
    EXPECT_EQ(file.value(CTRL), 0x81u);
    // Writing ones to reserved bits or a 0 to a read-only field is dropped without a report.
    EXPECT_TRUE(board.diagnostics.reports().empty());
}

TEST_F(RegisterFileTest, NarrowAccessesTakeAndMergeTheirBytes)
{
    file.write(0x0c, 0x11223344, 4);
    file.write(0x0d, 0xaa, 1);
    EXPECT_EQ(file.read(0x0c, 4), 0x1122aa44u);
    // Offset 0x0e selects bits 31..16, so the 0xaa stored before in bits 15..8 has to survive.
    file.write(0x0e, 0xbeef, 2);
    EXPECT_EQ(file.read(0x0c, 4), 0xbeefaa44u);
    EXPECT_EQ(file.read(0x0f, 1), 0xbeu);
    EXPECT_EQ(file.read(0x0c, 2), 0xaa44u);
}

TEST_F(RegisterFileTest, TheDeviceFunctionsGiveTheValueAndTakeTheWrite)
{
    uint32_t counter = 0x1234, written = 0;
    file.on_read(RAW, [&] { return counter; }).on_write(RAW, [&](uint32_t value) { written = value; });
    EXPECT_EQ(file.read(0x0c, 4), 0x1234u);
    file.write(0x0f, 0x56, 1);
    EXPECT_EQ(written, 0x56001234u) << "a byte write merges into the value the device reads";
    EXPECT_EQ(file.value(RAW), 0u) << "a register with a write function stores nothing by itself";
    // Makes the stored value differ from what the read function returns, so the next byte write
    // shows which one it merged into: the read value would give 0x1200.
    file.store(RAW, 0xffffffff);  // the latch
    file.merges_into_stored(RAW);
    file.write(0x0c, 0x00, 1);
    EXPECT_EQ(written, 0xffffff00u) << "merged into the latch, not into what a read returns";
}

TEST_F(RegisterFileTest, AWriteOneToClearRegisterGetsOnlyTheBitsWritten)
{
    uint32_t cleared = 0;
    file.store(PEND, 0xffff);
    file.on_write(PEND, [&](uint32_t bits) { cleared = bits; });
    // Merging this byte into the stored 0xffff would hand the device 0x1ff and clear eight more
    // lines than were asked for.
    file.write(0x15, 0x01, 1);
    EXPECT_EQ(cleared, 0x100u);
    file.write(0x14, 0xffffffff, 4);
    EXPECT_EQ(cleared, 0xffffu) << "inside the field";
}

TEST_F(RegisterFileTest, AModelMayStoreBitsTheChipKeepsReadOnly)
{
    // Without this, FLAG would keep its 1 and the register would read 0x80 after the write.
    file.also_writable(CTRL, 0x80);
    file.write(0x00, 0x00, 4);
    EXPECT_EQ(file.read(0x00, 4), 0u);
}

TEST_F(RegisterFileTest, EveryOffsetOfARegisterHasItsName)
{
    EXPECT_STREQ(file.name_at(0x00), "CTRL");
    // 0x07 is the last byte of STAT; a name covers all four bytes of its register.
    EXPECT_STREQ(file.name_at(0x07), "STAT");
    EXPECT_STREQ(file.name_at(0x14), "PEND");
    EXPECT_EQ(file.name_at(0x10), nullptr);
    EXPECT_EQ(file.name_at(0x4000), nullptr);
    EXPECT_STREQ(file.name_at(RAW.offset), "RAW");
    // Row 3 is RAW at 0x0c, so a name that pairs that row with offset 0x10 doesn't fit this block
    // and must be refused, not bound to the wrong register.
    EXPECT_THROW(file.on_read(chip::RegisterName{0x10, 3}, [] { return 0u; }), std::logic_error)
        << "a name of another block's layout";
}

struct BadAccess {
    const char* name;
    bool write;
    uint32_t offset;
    unsigned size;
    const char* report;
};

class RegisterFileReports : public RegisterFileTest, public ::testing::WithParamInterface<BadAccess> {};

TEST_P(RegisterFileReports, OneFormatNamingTheRegisterAndTheOffset)
{
    const BadAccess& c = GetParam();
    // Kept for the comparison at the end, which matters most for the case that writes to STAT
    // itself.
    const uint32_t stat = file.read(0x04, 4);
    if (c.write)
        file.write(c.offset, 0x5a, c.size);
    else
        EXPECT_EQ(file.read(c.offset, c.size), 0u);
    // Exactly one report also shows that the read of STAT above added none.
    ASSERT_EQ(board.diagnostics.reports().size(), 1u);
    EXPECT_EQ(board.diagnostics.reports()[0].text, c.report);
    EXPECT_EQ(file.read(0x04, 4), stat) << "nothing changed";
}

// The offset in a report is the one accessed, not the start of the register: the halfword read
// inside CLR says 0x0000000a, though CLR starts at 0x08.
INSTANTIATE_TEST_SUITE_P(
    Accesses, RegisterFileReports,
    ::testing::Values(
        BadAccess{"ReadOfAGap", false, 0x10, 4, "read of test block offset 0x00000010: no register there"},
        BadAccess{"ByteWriteToAGap", true, 0x13, 1,
                  "write of 0x0000005a to test block offset 0x00000013: no register there"},
        BadAccess{"PastTheBlock", false, 0x18, 4, "read of test block offset 0x00000018: no register there"},
        BadAccess{"WriteToReadOnly", true, 0x04, 4,
                  "write of 0x0000005a to read-only STAT, a read-only test block register at offset 0x00000004"},
        BadAccess{"ReadOfWriteOnly", false, 0x0a, 2,
                  "read of write-only CLR, a write-only test block register at offset 0x0000000a"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ev40
