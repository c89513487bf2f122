// System registers: reset values, storage of what is written within each register's bits,
// the cache mode, and the blocks whose behaviour is not modelled.
#include <gtest/gtest.h>

#include "board/board_devices.h"
#include "chip_addresses.h"
#include "device_board.h"
#include "devices/system_regs.h"
#include "core/cache.h"
#include "core/diagnostics.h"

namespace ev40 {
namespace {

// The board is declared before the devices because they are built from its context. Mapping them
// on the bus lets the tests reach each register by its chip address with cpu_read and cpu_write,
// the way a program does.
class SystemRegsTest : public ::testing::Test {
protected:
    test::DeviceBoard board;
    BoardDevices devices{board.context(), BoardHooks{}};
    SystemRegsTest() { devices.map(board.bus); }
};

struct RegisterCase {
    const char* name;
    uint32_t address;
    uint32_t reset;
    uint32_t written;
    // Differs from the value written where a bit is not stored: BWSCON takes 0x11111111 and gives
    // 0x11111110, as bit 0 stays clear, and MRSRB7 keeps only its low ten bits, so 0xffffffff
    // reads 0x3ff.
    uint32_t reads;
};

class SystemRegisterValues : public SystemRegsTest, public ::testing::WithParamInterface<RegisterCase> {};

TEST_P(SystemRegisterValues, ResetValueThenStoredAsWritten)
{
    const RegisterCase& c = GetParam();
    // The reset value has to be read before the write. Each case gets a fixture of its own, so
    // nothing written by an earlier case can hide it.
    EXPECT_EQ(board.bus.cpu_read(c.address, 4), c.reset);
    board.bus.cpu_write(c.address, c.written, 4);
    EXPECT_EQ(board.bus.cpu_read(c.address, 4), c.reads);
    // Bits that are dropped are dropped silently: neither the accesses nor a value wider than the
    // register may leave a report.
    EXPECT_TRUE(board.diagnostics.reports().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Registers, SystemRegisterValues,
    ::testing::Values(RegisterCase{"SYSCFG", chip_addresses::SYSCFG, 0x01, 0x0, 0x0}, RegisterCase{"NCACHBE0", chip_addresses::NCACHBE0, 0, 0x12345678, 0x12345678},
                      RegisterCase{"NCACHBE1", chip_addresses::NCACHBE1, 0, 0xc0001000, 0xc0001000},
                      RegisterCase{"SBUSCON", chip_addresses::SBUSCON, 0x80001b1b, 0x8000001b, 0x8000001b},
                      RegisterCase{"BWSCON", chip_addresses::BWSCON, 0, 0x11111111, 0x11111110},
                      RegisterCase{"BANKCON0", chip_addresses::BANKCON0, 0x700, 0x0700, 0x0700},
                      RegisterCase{"BANKCON6", chip_addresses::BANKCON6, 0x18008, 0x18000, 0x18000},
                      RegisterCase{"REFRESH", chip_addresses::REFRESH, 0xac0000, 0x008e0459, 0x008e0459},
                      RegisterCase{"BANKSIZE", chip_addresses::BANKSIZE, 0, 0x16, 0x16},
                      RegisterCase{"MRSRB6", chip_addresses::MRSRB6, 0, 0x20, 0x20},
                      RegisterCase{"MRSRB7", chip_addresses::MRSRB7, 0, 0xffffffff, 0x3ff}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SystemRegsTest, TheCacheModeIsKeptAndReadable)
{
    // The mode is SYSCFG bits 2..1, so 0x6 gives 3 and 0x4 gives 2. The register side hands back
    // the reserved 2 as written, although the cache itself is then configured as off.
    const std::pair<uint32_t, uint32_t> cases[] = {{0x0, 0}, {0x2, 1}, {0x6, 3}, {0x4, 2}};
    for (const auto& [syscfg, mode] : cases) {
        // The writes follow one another on the same board, so each mode must replace the one
        // before; the last case also goes down from 3 to 2.
        board.bus.cpu_write(chip_addresses::SYSCFG, syscfg, 4);
        EXPECT_EQ(devices.system_config().cache_mode(), mode) << "SYSCFG " << syscfg;
    }
}

// Each write of SYSCFG configures the cache: its mode from CM (2, reserved, is reported and
// taken as off), the write buffer from WE, and with the mode the part of the 8 KB left as SRAM.
struct CacheModeCase {
    const char* name;
    uint32_t syscfg;
    UnifiedCache::Mode mode;
    bool write_buffer;
    // The cache takes its part from the bottom: half leaves the SRAM from 0x1000 up, and full
    // gives 0x2000, the end of the 8 KB, so none is left.
    uint32_t sram_low;  // the SRAM left starts here in the 8 KB
    bool reported;
};

class CacheModes : public SystemRegsTest, public ::testing::WithParamInterface<CacheModeCase> {};

TEST_P(CacheModes, ConfigureTheCache)
{
    const CacheModeCase& c = GetParam();
    board.bus.cpu_write(chip_addresses::SYSCFG, c.syscfg, 4);
    const UnifiedCache& cache = board.bus.cache();
    EXPECT_EQ(cache.config().mode, c.mode);
    EXPECT_EQ(cache.config().write_buffer, c.write_buffer);
    EXPECT_EQ(cache.sram_low(), c.sram_low);
    // Compared with the flag rather than only expected true, so a report in any mode other than
    // the reserved one fails too.
    EXPECT_EQ(board.reported("cache mode 2 is reserved; the cache stays off"), c.reported);
}

INSTANTIATE_TEST_SUITE_P(
    Syscfg, CacheModes,
    ::testing::Values(CacheModeCase{"off", 0x0, UnifiedCache::Mode::Off, false, 0, false},
                      CacheModeCase{"half", 0x2, UnifiedCache::Mode::Half, false, 0x1000, false},
                      CacheModeCase{"reserved", 0x4, UnifiedCache::Mode::Off, false, 0, true},
                      CacheModeCase{"full", 0x6, UnifiedCache::Mode::Full, false, 0x2000, false},
                      CacheModeCase{"write_buffer_alone", 0x8, UnifiedCache::Mode::Off, true, 0, false},
                      CacheModeCase{"full_and_write_buffer", 0xe, UnifiedCache::Mode::Full, true, 0x2000, false}),
    [](const auto& info) { return std::string(info.param.name); });

// NCACHBE0/1 name [START, END) in 4 KB blocks; the registers and the internal memory are
// never cached.
TEST_F(SystemRegsTest, TheNonCacheableAreasAreWhatNcachbeNames)
{
    // The low half-word is the first block and the high half-word the block after the last, both
    // in units of 0x1000: 0xc100 gives 0x0c100000, and 0xc110 gives 0x0c110000, which is already
    // outside.
    board.bus.cpu_write(chip_addresses::NCACHBE0, 0xc110c100, 4);  // 0x0c100000-0x0c10ffff
    board.bus.cpu_write(chip_addresses::NCACHBE1, 0xc300c2f0, 4);  // 0x0c2f0000-0x0c2fffff
    board.bus.cpu_write(chip_addresses::SYSCFG, 0x6, 4);
    const UnifiedCache& cache = board.bus.cache();
    // Addresses on both sides of the edges catch an end taken as inclusive: 0x0c10ffff is the last
    // byte left out and 0x0c110000 is cacheable again. The last two lie in neither area and must
    // be refused all the same.
    const std::pair<uint32_t, bool> cases[] = {
        {0x0c0fffff, true},  {0x0c100000, false}, {0x0c10ffff, false}, {0x0c110000, true},
        {0x0c2effff, true},  {0x0c2f0000, false}, {0x0c300000, true},  {0x00001000, true},
        {chip_addresses::PDATG, false}, {0x10000000, false}};
    for (const auto& [address, cacheable] : cases) EXPECT_EQ(cache.cacheable(address), cacheable) << hex32(address);
}

TEST_F(SystemRegsTest, AnOffsetWithoutRegisterIsReported)
{
    // A write to one block and a read from the other, so both directions are covered; the text of
    // the report tells which block the address fell in.
    board.bus.cpu_write(chip_addresses::BWSCON + 0x3c, 1, 4);
    EXPECT_TRUE(board.reported("memory controller offset"));
    board.bus.cpu_read(chip_addresses::SYSCFG + 0xc, 4);
    EXPECT_TRUE(board.reported("system configuration offset"));
}

}  // namespace
}  // namespace ev40
