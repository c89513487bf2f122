// Peripheral clock gating: which CLKCON bits power_on and power_off touch for each device
// group, how many accesses they make, and the bridge bit that follows the devices behind it.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "board/board.h"
#include "harness/firmware_test.h"
#include "../support/access_recorder.h"
#include "../support/board_registers.h"

namespace {

using board_registers::kCLKCON;

// Each value is both the argument of the power functions and the device's bit number in CLKCON:
// UART0 = 8 is mask 0x0100, GPIO = 10 is 0x0400.
enum : uint8_t { TIMER = 3, ZDMA = 4, SIO = 5, LCD = 6, BDMA = 7, UART0 = 8, GPIO = 10, RTC = 11, ADC = 12, IIS = 14 };

class PowerTest : public ev40::FirmwareTest {
protected:
    ev40::testing::AccessRecorder recorder{board.events()};
    PowerTest() : FirmwareTest(ev40::BoardOptions{.load_pictures = false}) {}
    void set_clkcon(uint32_t v) { board.bus().cpu_write(kCLKCON, v, 4); }
    uint32_t clkcon() { return board.bus().cpu_read(kCLKCON, 4); }
    // Calls a function and returns how many CLKCON reads and writes it made.
    std::pair<int, int> logged_call(const std::string& fn, uint8_t device)
    {
        recorder.clear();
        // Only the call itself is recorded, so the preload before it and the check read after it
        // stay out of the counts.
        recorder.start();
        board.call(fn, device);
        recorder.stop();
        int reads = 0, writes = 0;
        for (const auto& a : recorder.accesses()) {
            EXPECT_EQ(a.address, kCLKCON) << "only CLKCON is touched";
            (a.write ? writes : reads)++;
        }
        return {reads, writes};
    }
};

// One call with CLKCON preloaded to before. For power_off the counts also tell whether the bridge,
// bit 7, was cleared along with a device behind it: ADC from 0x1080 loses bit 12, leaves no user
// and so loses bit 7 too, with three reads and two writes. From 0x1480 the ports' bit 10 still
// needs the bridge, so 0x0480 remains after two reads and one write. Device numbers that do
// nothing must cause no access at all.
struct PowerCase {
    const char* name;
    const char* function;
    uint8_t device;
    uint32_t before;
    uint32_t after;
    int reads;
    int writes;
};

// CLKCON's power-mode bits 0-2 stay 0 here: setting the idle bit would stop the core.
const PowerCase kCases[] = {
    {"OnGroupASetsDeviceBridgeAndPorts", "power_on", UART0, 0x0000, 0x0580, 1, 1},
    {"OnGroupAKeepsOtherBits", "power_on", LCD, 0x5010, 0x54d0, 1, 1},
    {"OnGroupBSetsDeviceAndBridge", "power_on", GPIO, 0x0000, 0x0480, 1, 1},
    {"OnRtcSetsDeviceAndBridge", "power_on", RTC, 0x0000, 0x0880, 1, 1},
    {"OnGroupCSetsDeviceAlone", "power_on", ZDMA, 0x0000, 0x0010, 1, 1},
    {"OnBridgeAlone", "power_on", BDMA, 0x0000, 0x0080, 1, 1},
    {"OnDeviceZeroDoesNothing", "power_on", 0, 0x1234 & ~7u, 0x1234 & ~7u, 0, 0},
    {"OnDevice15DoesNothing", "power_on", 15, 0x0000, 0x0000, 0, 0},
    {"OnDevice255DoesNothing", "power_on", 255, 0x0008, 0x0008, 0, 0},
    {"OffLastDeviceAlsoStopsBridge", "power_off", ADC, 0x1080, 0x0000, 3, 2},
    {"OffKeepsBridgeWhilePortsClocked", "power_off", ADC, 0x1480, 0x0480, 2, 1},
    {"OffKeepsBridgeWhileAnyGroupABDeviceOn", "power_off", TIMER, 0x4088, 0x4080, 2, 1},
    {"OffIgnoresZdmaWhenCountingUsers", "power_off", LCD, 0x00d0, 0x0010, 3, 2},
    {"OffNeverClearsPortsForAnotherDevice", "power_off", UART0, 0x7ff8, 0x7ef8, 2, 1},
    {"OffPortsThemselves", "power_off", GPIO, 0x0480, 0x0000, 3, 2},
    {"OffZdmaLeavesBridgeAlone", "power_off", ZDMA, 0x0090, 0x0080, 1, 1},
    {"OffBridgeEvenWithDevicesOn", "power_off", BDMA, 0x1580, 0x1500, 1, 1},
    {"OffDeviceTwoDoesNothing", "power_off", 2, 0x7ff8, 0x7ff8, 0, 0},
    {"OffDevice15DoesNothing", "power_off", 15, 0x7ff8, 0x7ff8, 0, 0},
    {"OffHighestDevice", "power_off", IIS, 0x4080, 0x0000, 3, 2},
};

// A fixture of its own, so the table drives TEST_P while the status test stays a plain TEST_F on
// PowerTest.
class PowerCases : public PowerTest, public ::testing::WithParamInterface<PowerCase> {};

TEST_P(PowerCases, ChangeExactlyTheirBits)
{
    const PowerCase& c = GetParam();
    set_clkcon(c.before);
    const auto [reads, writes] = logged_call(c.function, c.device);
    EXPECT_EQ(clkcon(), c.after) << std::hex << "before 0x" << c.before;
    EXPECT_EQ(reads, c.reads);
    EXPECT_EQ(writes, c.writes);
}

// gtest makes the row's name part of the test name, so each must be unique and hold only letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Clkcon, PowerCases, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PowerTest, StatusIsTheDeviceBit)
{
    set_clkcon(0x0000);
    // From 0 this leaves 0x04c0, bits 6, 7 and 10. Switching the LCD off later gives 0x0480, as
    // the ports' bit keeps the bridge on.
    board.call("power_on", LCD);
    EXPECT_EQ(board.call("power_status", LCD), 1u);
    EXPECT_EQ(board.call("power_status", GPIO), 1u) << "switched on along with the LCD";
    EXPECT_EQ(board.call("power_status", SIO), 0u);
    board.call("power_off", LCD);
    EXPECT_EQ(board.call("power_status", LCD), 0u);
    EXPECT_EQ(board.call("power_status", BDMA), 1u) << "the ports still need the bridge";
    // Replaces the whole register with bit 14 alone; the status must then be 1, not the mask
    // 0x4000.
    set_clkcon(0x4000);
    EXPECT_EQ(board.call("power_status", IIS), 1u);
    EXPECT_EQ(board.call("power_status", TIMER), 0u);
}

}  // namespace
