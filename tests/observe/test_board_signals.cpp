// The board's signals: a timer's PWM output measured from its edges in the record and by
// sigrok's PWM decoder from the value-change dump (a table of TCNTB/TCMPB/inverter cases), its
// double buffer and dead zone, the same record with and without fast-forward, the photo frame's
// banner on TXD0 decoded by sigrok's UART decoder and timed against the bytes the program
// wrote, a serial line's frames with the far end's faults, the push buttons on their pins, and a state put back earlier ending the record.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "../support/probe_board.h"
#include "../support/scratch_dir.h"
#include "../support/shell_command.h"
#include "chip_addresses.h"
#include "devices/push_buttons.h"
#include "observe/board_signals.h"
#include "observe/signal_waves.h"
#include "observe/vcd_writer.h"

namespace ev40 {
namespace {

constexpr uint64_t kCrystalCyclePs = 125000;  // the test image leaves MCLK at 8 MHz
constexpr uint64_t kTick = 2 * kCrystalCyclePs;  // prescaler 0, divider 1/2
constexpr uint32_t kStart = 0x1, kInverter = 0x4, kReload = 0x8, kDeadZone = 0x10;

struct Change {
    uint64_t ps;
    uint32_t signal;
    Level level;
    bool operator==(const Change&) const = default;
};

class Recorded final : public SignalSink {
public:
    void begin(uint64_t ps, const std::vector<Level>& levels) override
    {
        start_ps = ps;
        start = levels;
    }
    void change(uint64_t ps, uint32_t signal, Level level) override { changes.push_back({ps, signal, level}); }
    void end(uint64_t ps) override { end_ps = ps; }

    // A signal's changes after the start.
    std::vector<Change> of(uint32_t signal) const
    {
        std::vector<Change> out;
        for (const Change& c : changes)
            if (c.signal == signal) out.push_back(c);
        return out;
    }
    // The lengths of its high pulses that began and ended in the record.
    std::vector<uint64_t> high_pulses(uint32_t signal) const
    {
        std::vector<uint64_t> widths;
        const std::vector<Change> edges = of(signal);
        for (size_t i = 0; i + 1 < edges.size(); ++i)
            if (edges[i].level == Level::High && edges[i + 1].level == Level::Low) widths.push_back(edges[i + 1].ps - edges[i].ps);
        return widths;
    }

    uint64_t start_ps = 0, end_ps = 0;
    std::vector<Level> start;
    std::vector<Change> changes;
};

const BoardSignalList& kList = board_signals_list();
uint32_t signal_named(const std::string& name)
{
    for (size_t i = 0; i < kList.signals.size(); ++i)
        if (kList.signals[i].name == name) return uint32_t(i);
    ADD_FAILURE() << "no signal " << name;
    return 0;
}

BoardOptions pwm_options(bool fast_forward)
{
    BoardOptions options = probe_options();
    options.fast_forward = fast_forward;
    return options;
}

// Timer 0 started as asked, then left to run while the program waits (for timer 4).
void run_pwm(Board& board, uint32_t tcntb, uint32_t tcmpb, uint32_t tcon, uint32_t tcfg0 = 0, uint32_t spin = 40000)
{
    board.call("pwm_start", tcntb, tcmpb, tcon, tcfg0);
    board.call("spin", spin);
}

struct PwmCase {
    const char* name;
    uint32_t tcntb, tcmpb;
    bool inverted;
};

class PwmOutputs : public ev40::testing::ScratchDir, public ::testing::WithParamInterface<PwmCase> {};

// High TCMPB + 1 ticks of every period of TCNTB + 1 (the inverter: the rest of it), in the
// record and as sigrok's PWM decoder measures the dump: TCMPB/TCNTB to within one tick.
TEST_P(PwmOutputs, HaveTheDutyOfTheirCompareAndCountBuffers)
{
    const PwmCase& c = GetParam();
    Board board(test_image("pwm_tout0"), pwm_options(true));
    Recorded record;
    const std::string file = path("pwm.vcd");
    std::FILE* out = std::fopen(file.c_str(), "w");
    ASSERT_NE(out, nullptr);
    const std::vector<bool> kept = parse_signal_selection("TOUT0,PE3");
    {
        VcdWriter vcd(out, kept);
        BoardSignals dump(board, vcd, kept);
        BoardSignals signals(board, record);
        run_pwm(board, c.tcntb, c.tcmpb, kStart | kReload | (c.inverted ? kInverter : 0));
        dump.finish();
        signals.finish();
    }
    std::fclose(out);

    const uint64_t high_ticks = c.inverted ? c.tcntb - c.tcmpb : c.tcmpb + 1;
    const uint32_t tout0 = signal_named("TOUT0");
    const std::vector<uint64_t> pulses = record.high_pulses(tout0);
    ASSERT_GT(pulses.size(), 20u);
    for (uint64_t width : pulses) EXPECT_EQ(width, high_ticks * kTick);
    const std::vector<Change> edges = record.of(tout0);
    for (size_t i = 2; i < edges.size(); ++i) EXPECT_EQ(edges[i].ps - edges[i - 2].ps, (c.tcntb + 1) * kTick);
    EXPECT_EQ(record.of(signal_named("PE3")).size(), edges.size()) << "PE3 carries TOUT0";

    const ev40::testing::ShellOutput decoded = ev40::testing::run_shell(
        "sigrok-cli -I vcd:downsample=" + std::to_string(kCrystalCyclePs) + " -i " + file +
        " -P pwm:data=TOUT0 -A pwm=duty-cycle 2>&1");
    ASSERT_EQ(decoded.status, 0) << decoded.text;
    // Its duty-cycle lines end in %; the first measures from the dump's start, before the timer ran.
    std::istringstream lines(decoded.text);
    std::string line;
    int periods = 0;
    const double expected = 100.0 * double(high_ticks) / double(c.tcntb + 1);
    while (std::getline(lines, line)) {
        const size_t colon = line.find(": ");
        if (colon == std::string::npos || line.back() != '%' || periods++ == 0) continue;
        const double duty = std::stod(line.substr(colon + 2));
        EXPECT_NEAR(duty, expected, 0.01) << line;
        EXPECT_NEAR(duty, 100.0 * (c.inverted ? c.tcntb - c.tcmpb : c.tcmpb) / c.tcntb, 100.0 / c.tcntb) << line;
    }
    EXPECT_GT(periods, 20) << decoded.text;
}

INSTANTIATE_TEST_SUITE_P(Timer0, PwmOutputs,
                         ::testing::Values(PwmCase{"Quarter", 99, 24, false}, PwmCase{"Half", 199, 99, false},
                                           PwmCase{"QuarterInverted", 99, 24, true},
                                           PwmCase{"MostOfThePeriod", 63, 55, false}, PwmCase{"OneTick", 40, 0, false},
                                           PwmCase{"OneTickInverted", 40, 0, true}),
                         [](const ::testing::TestParamInfo<PwmCase>& info) { return std::string(info.param.name); });

// A TCMPB written during a period takes effect at the next reload: the pulses are the old width
// up to the write's period, the new one after it.
TEST(PwmDoubleBuffer, ANewCompareWaitsForTheNextPeriod)
{
    Board board(test_image("pwm_tout0"), pwm_options(true));
    Recorded record;
    BoardSignals signals(board, record);
    run_pwm(board, 99, 24, kStart | kReload, 0, 10000);
    const uint64_t written_ps = board.clock().picoseconds();
    board.call("pwm_compare", 74);
    board.call("spin", 10000);
    signals.finish();

    const std::vector<uint64_t> pulses = record.high_pulses(signal_named("TOUT0"));
    size_t old_ones = 0;
    while (old_ones < pulses.size() && pulses[old_ones] == 25 * kTick) ++old_ones;
    ASSERT_GT(old_ones, 0u);
    ASSERT_LT(old_ones, pulses.size());
    for (size_t i = old_ones; i < pulses.size(); ++i) EXPECT_EQ(pulses[i], 75 * kTick);
    // The first wide pulse's period began (75 ticks before its fall, 100 before its end) after the write.
    const std::vector<Change> edges = record.of(signal_named("TOUT0"));
    size_t first_wide = 0;
    for (size_t i = 0, pulse = 0; i + 1 < edges.size(); ++i)
        if (edges[i].level == Level::High && edges[i + 1].level == Level::Low && pulse++ == old_ones) first_wide = i;
    EXPECT_GE(edges[first_wide + 1].ps - 100 * kTick, written_ps - 100 * kTick);
    EXPECT_LT(edges[first_wide].ps - 25 * kTick, written_ps + 100 * kTick);
}

// With the dead zone, TOUT0 rises that many ticks after the output and TOUT1, its inverse,
// that many after it falls: never both high, the gaps the dead zone's length.
TEST(PwmDeadZone, DelaysTheRisesOfBothOutputs)
{
    Board board(test_image("pwm_tout0"), pwm_options(true));
    Recorded record;
    BoardSignals signals(board, record);
    constexpr uint32_t kZone = 5;
    run_pwm(board, 99, 39, kStart | kReload | kDeadZone, kZone << 24);
    signals.finish();
    const uint32_t tout0 = signal_named("TOUT0"), tout1 = signal_named("TOUT1");
    const std::vector<uint64_t> high0 = record.high_pulses(tout0), high1 = record.high_pulses(tout1);
    ASSERT_GT(high0.size(), 20u);
    ASSERT_GT(high1.size(), 20u);
    for (uint64_t w : high0) EXPECT_EQ(w, (40 - kZone) * kTick);
    for (uint64_t w : high1) EXPECT_EQ(w, (60 - kZone) * kTick);
    Level level0 = record.start[tout0], level1 = record.start[tout1];
    uint64_t fell = 0;
    for (const Change& c : record.changes) {
        if (c.signal != tout0 && c.signal != tout1) continue;
        (c.signal == tout0 ? level0 : level1) = c.level;
        EXPECT_FALSE(level0 == Level::High && level1 == Level::High) << "both high at " << c.ps;
        if (c.level == Level::Low) {
            fell = c.ps;
        } else if (fell) {
            EXPECT_EQ(c.ps - fell, kZone * kTick) << "a rise at " << c.ps;
        }
    }
}

// A wait fast-forward skips is in the record at every edge, as when it runs.
TEST(PwmSkipped, RecordsTheEdgesTheRunWouldHave)
{
    std::vector<Change> edges[2];
    for (bool fast_forward : {false, true}) {
        Board board(test_image("pwm_tout0"), pwm_options(fast_forward));
        Recorded record;
        BoardSignals signals(board, record);
        run_pwm(board, 30, 10, kStart | kReload, 0, 60000);
        signals.finish();
        edges[fast_forward] = record.of(signal_named("TOUT0"));
        if (fast_forward) {
            EXPECT_GT(board.cpu().fast_forward().skipped_cycles(), 0u);
        }
    }
    EXPECT_GT(edges[0].size(), 1000u);
    EXPECT_EQ(edges[0], edges[1]);
}

// The photo frame's banner: sigrok's UART decoder on TXD0 gives the console byte for byte, and
// every edge lies within one MCLK cycle of the bit times the UART's contract gives from the
// program's writes: each byte's start bit at its UTXH0 write or at the end of the byte before.
class Banner : public ev40::testing::ScratchDir, public BoardEventListener {
protected:
    void on_board_event(const BoardEvent& e) override
    {
        if (e.kind == BoardEventKind::RegisterWrite && e.access.address == kUtxh) writes.push_back({e.picoseconds, uint8_t(e.access.value)});
    }
    static constexpr uint32_t kUtxh = 0x01d00020;
    struct Write {
        uint64_t ps;
        uint8_t byte;
    };
    std::vector<Write> writes;
};

TEST_F(Banner, IsDecodedFromTxd0AtTheModelsBitTimes)
{
    Board board(ev40::testing::kFirmware, BoardOptions{.fast_forward = true});
    const std::string file = path("banner.vcd");
    std::FILE* out = std::fopen(file.c_str(), "w");
    ASSERT_NE(out, nullptr);
    const std::vector<bool> kept = parse_signal_selection("uart0");
    Recorded record;
    {
        VcdWriter vcd(out, kept);
        BoardSignals dump(board, vcd, kept);
        BoardSignals signals(board, record);
        board.events().subscribe(*this);
        board.run_until_picoseconds(400 * Clock::kPicosPerSecond / 1000);
        board.events().unsubscribe(*this);
        dump.finish();
        signals.finish();
    }
    std::fclose(out);
    const std::string console = board.console();
    ASSERT_GT(console.size(), 500u);
    ASSERT_EQ(writes.size(), console.size());

    // 64 MHz, UBRDIV0 34: 560 cycles a bit, 114286 baud (115200 with the divider's rounding).
    constexpr uint64_t kCyclePs = 15625, kBitPs = 560 * kCyclePs;
    const ev40::testing::ShellOutput decoded = ev40::testing::run_shell(
        "sigrok-cli -I vcd:downsample=" + std::to_string(kCyclePs) + " -i " + file +
        " -P uart:tx=TXD0:baudrate=114286 -B uart=tx 2>&1");
    ASSERT_EQ(decoded.status, 0) << decoded.text;
    EXPECT_EQ(decoded.text, console);

    std::vector<uint64_t> expected;  // the model's edges, from the writes
    uint64_t line_free = 0;
    Level level = Level::High;
    for (const Write& w : writes) {
        const uint64_t start = std::max(w.ps, line_free);
        for (unsigned bit = 0; bit < 10; ++bit) {
            const Level l = bit == 0 ? Level::Low : bit == 9 ? Level::High : ((w.byte >> (bit - 1)) & 1 ? Level::High : Level::Low);
            if (l != level) expected.push_back(start + bit * kBitPs);
            level = l;
        }
        line_free = start + 10 * kBitPs;
    }
    const std::vector<Change> edges = record.of(signal_named("TXD0"));
    ASSERT_EQ(edges.size(), expected.size());
    for (size_t i = 0; i < edges.size(); ++i)
        ASSERT_LE(edges[i].ps > expected[i] ? edges[i].ps - expected[i] : expected[i] - edges[i].ps, kCyclePs)
            << "edge " << i << " at " << edges[i].ps << " ps, the model's at " << expected[i];
}

// From its start the record knows every signal but the pins in functions it does not model.
TEST(BoardSignalsStart, KnowsEverySignalButPinsOfUnmodelledFunctions)
{
    Board board(ev40::testing::kFirmware);
    Recorded record;
    BoardSignals signals(board, record);
    signals.finish();
    for (size_t i = 0; i < kList.signals.size(); ++i) {
        if (std::string(kList.signals[i].scope) == "ports") continue;
        EXPECT_NE(record.start[i], Level::Unknown) << kList.signals[i].name;
    }
    EXPECT_EQ(record.start[signal_named("ZDMA0_BUSY")], Level::Low);
    EXPECT_EQ(record.start[signal_named("VFRAME")], Level::Low);
    EXPECT_EQ(record.start[signal_named("nIRQ")], Level::High);
    EXPECT_EQ(record.start[signal_named("TXD0")], Level::High);
}

// A bridge DMA channel's busy line is high while a unit moves, from its source's request to the
// unit's end: four bytes to UART0's transmit side on its requests, 6 cycles each.
TEST(BridgeDmaBusy, IsHighWhileEachUnitMoves)
{
    using namespace chip::BDMA;
    Board board(test_image("pwm_tout0"), pwm_options(false));
    Recorded record;
    BoardSignals signals(board, record);
    board.call("spin", 100);
    constexpr uint32_t kText = 0x0c300000, kBytes = 4, kUnitCycles = 6;
    board.write_bytes(kText, {'a', 'b', 'c', 'd'});
    Bus& bus = board.bus();
    bus.cpu_write(chip_addresses::UFCON0, 0x1, 4);
    bus.cpu_write(chip_addresses::ULCON0, 0x3, 4);
    bus.cpu_write(chip_addresses::UCON0, 0x8, 4);  // transmit from BDMA0
    bus.cpu_write(chip_addresses::BDISRC0, BDISRC_DAL.put(BDISRC_DAL_INCREMENT) | kText, 4);
    bus.cpu_write(chip_addresses::BDIDES0,
                  BDIDES_TDM.put(BDIDES_TDM_M2IO) | BDIDES_DAL.put(BDIDES_DAL_FIXED) | chip_addresses::UTXH0, 4);
    const uint32_t modes = BDICNT_QSC.put(BDICNT_QSC_UART) | BDICNT_TMD.put(BDICNT_TMD_UNIT) | kBytes;
    bus.cpu_write(chip_addresses::BDICNT0, modes, 4);
    const uint64_t start_ps = board.clock().picoseconds();
    bus.cpu_write(chip_addresses::BDICNT0, modes | BDICNT_EN.mask(), 4);
    board.call("spin", 1000);
    signals.finish();

    const uint32_t busy = signal_named("BDMA0_BUSY");
    EXPECT_EQ(record.start[busy], Level::Low);
    const std::vector<Change> edges = record.of(busy);
    ASSERT_EQ(edges.size(), 2 * kBytes) << "a high span for each unit";
    EXPECT_EQ(edges[0].ps, start_ps) << "the first unit starts as the channel is enabled";
    const uint64_t unit_ps = kUnitCycles * Clock::kPicosPerSecond / board.clock().mclk_hz();
    for (size_t i = 0; i < edges.size(); i += 2) {
        EXPECT_EQ(edges[i].level, Level::High) << "unit " << i / 2;
        EXPECT_EQ(edges[i + 1].level, Level::Low) << "unit " << i / 2;
        EXPECT_EQ(edges[i + 1].ps - edges[i].ps, unit_ps) << "unit " << i / 2;
    }
    EXPECT_TRUE(record.of(signal_named("BDMA1_BUSY")).empty());
}

// A frame on a serial line bit by bit, 10 cycles a bit, and the line idle high after it: a break
// low throughout, a parity error with the other parity bit, a frame error with a low stop bit.
struct LineCase {
    const char* name;
    uint8_t byte;
    uint8_t parity;  // ULCON's PMD
    Uart::LineFault fault;
    std::vector<std::pair<uint64_t, Level>> edges;
};

class SerialLines : public ::testing::TestWithParam<LineCase> {};

TEST_P(SerialLines, CarryTheFrameBitByBit)
{
    const LineCase& c = GetParam();
    std::vector<std::pair<uint64_t, Level>> edges;
    SerialLine line([&edges](unsigned, uint64_t cycle, Level level) { edges.push_back({cycle, level}); });
    const uint64_t bits = 10 + (c.parity >= chip::UART::ULCON_PMD_ODD ? 1 : 0);
    line.add({true, 100, 100 + 10 * bits, 10, c.byte, 8, c.parity, 1, c.fault});
    for (uint64_t next = line.next(); next != kNoChange; next = line.next()) line.fire(next);
    EXPECT_EQ(edges, c.edges);
    EXPECT_EQ(line.level(), Level::High);
}

constexpr auto kLow = Level::Low, kHigh = Level::High;
INSTANTIATE_TEST_SUITE_P(
    Frames, SerialLines,
    ::testing::Values(
        LineCase{"Clean8N1", 0x01, 0, Uart::LineFault::None, {{100, kLow}, {110, kHigh}, {120, kLow}, {190, kHigh}}},
        LineCase{"EvenParity", 0x01, chip::UART::ULCON_PMD_EVEN, Uart::LineFault::None,
                 {{100, kLow}, {110, kHigh}, {120, kLow}, {190, kHigh}}},
        LineCase{"ParityError", 0x01, chip::UART::ULCON_PMD_EVEN, Uart::LineFault::Parity,
                 {{100, kLow}, {110, kHigh}, {120, kLow}, {200, kHigh}}},
        LineCase{"FrameError", 0x80, 0, Uart::LineFault::Frame, {{100, kLow}, {180, kHigh}, {190, kLow}, {200, kHigh}}},
        LineCase{"Break", 0x00, 0, Uart::LineFault::Break, {{100, kLow}, {200, kHigh}}}),
    [](const auto& info) { return std::string(info.param.name); });

// The push buttons pull PG4-PG7 low while pressed, as on the board; let go, the pull-up holds
// the pin high, whether it is an input or EINT4-EINT7.
struct ButtonPinCase {
    const char* name;
    unsigned button;
    uint32_t pcong;
};

class ButtonPins : public ::testing::TestWithParam<ButtonPinCase> {};

TEST_P(ButtonPins, AreLowWhilePressed)
{
    const ButtonPinCase& c = GetParam();
    Board board(test_image("pwm_tout0"), pwm_options(false));
    Recorded record;
    BoardSignals signals(board, record);
    board.bus().cpu_write(chip_addresses::PCONG, c.pcong, 4);
    board.call("spin", 1000);
    const uint32_t pin = signal_named("PG" + std::to_string(3 + c.button));
    const uint64_t pressed_at = board.clock().picoseconds();
    board.devices().buttons().press(c.button);
    board.call("spin", 1000);
    const uint64_t released_at = board.clock().picoseconds();
    board.devices().buttons().release(c.button);
    board.call("spin", 1000);
    signals.finish();
    EXPECT_EQ(record.start[pin], Level::High);
    EXPECT_EQ(record.of(pin), (std::vector<Change>{{pressed_at, pin, Level::Low}, {released_at, pin, Level::High}}));
}

INSTANTIATE_TEST_SUITE_P(PG4ToPG7, ButtonPins,
                         ::testing::Values(ButtonPinCase{"Button1AnInput", 1, 0x0000},
                                           ButtonPinCase{"Button1AsEint4", 1, 0x0300},
                                           ButtonPinCase{"Button2AsEint5", 2, 0x0c00},
                                           ButtonPinCase{"Button3AnInput", 3, 0x0000},
                                           ButtonPinCase{"Button4AsEint7", 4, 0xc000}),
                         [](const auto& info) { return std::string(info.param.name); });

// A record cannot go back: a state put back from before what it holds ends it there.
TEST(BoardSignalsStates, AStatePutBackEarlierEndsTheRecord)
{
    Board board(test_image("pwm_tout0"), pwm_options(true));
    Recorded record;
    BoardSignals signals(board, record);
    board.call("pwm_start", 99, 24, kStart | kReload, 0);
    const std::vector<uint8_t> state = board.save_state();
    board.call("spin", 20000);
    const uint64_t reached = board.clock().picoseconds();
    board.load_state(state);
    EXPECT_TRUE(signals.ended());
    EXPECT_NE(signals.ended_early().find("went back"), std::string::npos);
    EXPECT_GE(record.end_ps, reached - 10 * kCrystalCyclePs);
    const size_t recorded = record.changes.size();
    board.call("spin", 20000);
    signals.finish();
    EXPECT_EQ(record.changes.size(), recorded);
}

}  // namespace
}  // namespace ev40
