// Every dummy handler reached the way the board reaches it, under the write guard: processor
// exceptions planted in SDRAM, interrupts raised by unmasking a source and making it pending
// in the interrupt controller (and a few through their own device). Each must report its own
// message and address on the console and blink its code on the 7-segment display, and the
// emulator must keep running the blink until the call's budget ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "devices/interrupts.h"
#include "devices/segs_display.h"
#include "devices/touch_panel.h"
#include "harness/firmware_test.h"
#include "../support/board_registers.h"
#include "../support/trace_capture.h"
#include "reliability_support.h"

namespace {

using namespace rel;
using ev40::Interrupt;
using ev40::Mode;

using board_registers::kEXTINT;
using board_registers::kINTCON;
using board_registers::kINTMOD;
using board_registers::kINTMSK;
using board_registers::kPCONE;
using board_registers::kPCONG;
using board_registers::kPDATE;
using board_registers::kWTCON;

constexpr uint32_t kWTDAT = chip_addresses::WTDAT, kWTCNT = chip_addresses::WTCNT;
constexpr uint32_t kGlobal = 1u << 26;
constexpr uint32_t kIntconVectoredIrq = 0x1, kIntconNonVectoredIrq = 0x5, kIntconFiq = 0x4;
// The report leaves UART0 in a few ms; a half-period of the blink (100,000 passes of an empty
// loop) takes tens of ms, so 250 ms show the digit, the blank display and the digit again.
constexpr uint64_t kObserveCycles = 250 * kCyclesPerMs;

struct Handler {
    const char* source;
    uint32_t code;
    const char* digit;  // what the display shows for the code
};

std::string report(const std::string& source, uint32_t address)
{
    return "\n\n*** ERROR FATAL: ejecutando isr_" + source + "_dummy\n*** DIRECCION: 0x" + hex(address);
}

class Faults : public ev40::FirmwareTest {
protected:
    Faults() : FirmwareTest(ev40::BoardOptions{.load_pictures = false, .bus_errors = ev40::BusErrorPolicy::Abort}) {}
    void SetUp() override
    {
        board.call("sys_init");
        spin(2 * kCyclesPerMs);  // the banner's last bytes leave the FIFO
        banner_ = board.console().size();
    }
    void spin(uint64_t cycles)
    {
        plant(board, kScratch + 0x100, {kBranchSelf});
        EXPECT_THROW(board.call_address(kScratch + 0x100, {}, cycles), ev40::CallError);
    }
    // Runs planted code that never returns by itself; the handler's blink ends the call.
    void run_planted(const std::vector<uint32_t>& code, std::vector<uint32_t> args = {})
    {
        plant(board, kScratch, code);
        try {
            board.call_address(kScratch, args, kObserveCycles);
            FAIL() << "the planted code returned";
        } catch (const ev40::CallError& e) {
            const std::string what = e.what();
            EXPECT_NE(what.find("cycle budget exhausted"), std::string::npos) << what;
        }
    }
    void expect_report(const Handler& h, uint32_t address, Mode mode)
    {
        EXPECT_EQ(board.console().substr(banner_), report(h.source, address));
        EXPECT_EQ(board.cpu().cpsr() & 0x1f, uint32_t(mode)) << "the blink runs in the exception's mode";
        // The digit and a blank display alternate: digit, blank, digit at least.
        std::vector<std::string> shown;
        for (const ev40::SegsChange& c : board.devices().segs().history())
            if (shown.empty() || shown.back() != ev40::SegsDisplay::decode(c.pattern))
                shown.push_back(ev40::SegsDisplay::decode(c.pattern));
        std::vector<std::string> blink;
        for (auto it = std::find(shown.begin(), shown.end(), h.digit); it != shown.end(); ++it) blink.push_back(*it);
        ASSERT_GE(blink.size(), 3u) << "shown: " << ::testing::PrintToString(shown);
        EXPECT_EQ(blink[0], h.digit);
        EXPECT_EQ(blink[1], "blank");
        EXPECT_EQ(blink[2], h.digit);
    }
    // Unmasks one source (and the global bit), in IRQ or FIQ mode, and makes it pending.
    void raise(Interrupt source, bool fiq)
    {
        const uint32_t bit = chip::bit(source);
        board.bus().cpu_write(kINTMOD, fiq ? bit : 0, 4);
        board.bus().cpu_write(kINTMSK, ~(kGlobal | bit) & 0x07ffffff, 4);
        board.devices().interrupts().request(source);
    }
    size_t banner_ = 0;
};

struct ExceptionCase {
    const char* name;
    Handler handler;
    std::vector<uint32_t> code;  // planted at kScratch, called with r0 = 0, r1 = kUnmapped
    uint32_t reported;
    Mode mode;
};

class Exceptions : public Faults, public ::testing::WithParamInterface<ExceptionCase> {};

TEST_P(Exceptions, ReportTheirOwnHandler)
{
    const ExceptionCase& c = GetParam();
    run_planted(c.code, {0, kUnmapped});
    expect_report(c.handler, c.reported, c.mode);
}

INSTANTIATE_TEST_SUITE_P(
    Planted, Exceptions,
    ::testing::Values(
        ExceptionCase{"Undefined", {"UNDEF", 0x1, "1"}, {kNop, kUndefined}, kScratch + 8, Mode::Undefined},
        ExceptionCase{"SoftwareInterrupt", {"SWI", 0x0, "0"}, {kNop, kSwi0}, kScratch + 8, Mode::Supervisor},
        ExceptionCase{"DataAbortOnALoad", {"DABORT", 0x5, "5"}, {kNop, kNop, kLdrR0FromR1}, kScratch + 8, Mode::Abort},
        ExceptionCase{"DataAbortOnAStore", {"DABORT", 0x5, "5"}, {kStrR0ToR1}, kScratch, Mode::Abort},
        ExceptionCase{"PrefetchAbort", {"PABORT", 0x4, "4"}, {kNop, kBxR1}, kUnmapped, Mode::Abort}),
    [](const auto& info) { return std::string(info.param.name); });

// A write to ROM under the abort policy is a data abort too, reported at the store.
TEST_F(Faults, AWriteToRomIsADataAbort)
{
    run_planted({kNop, kStrR0ToR1}, {0, kRomBase + 0x100});
    expect_report({"DABORT", 0x5, "5"}, kScratch + 4, Mode::Abort);
}

struct SourceCase {
    Interrupt source;
    Handler handler;
};

class Sources : public Faults, public ::testing::WithParamInterface<SourceCase> {};

// Vectored: the controller sends the core to the source's own address, the ROM through its slot.
TEST_P(Sources, ReportTheInterruptedInstruction)
{
    const SourceCase& c = GetParam();
    ASSERT_EQ(board.bus().cpu_read(kINTCON, 4) & 0x7, kIntconVectoredIrq) << "as sys_init leaves it";
    raise(c.source, false);
    run_planted({kBranchSelf});
    expect_report(c.handler, kScratch, Mode::Irq);
}

INSTANTIATE_TEST_SUITE_P(
    All, Sources,
    ::testing::Values(SourceCase{Interrupt::ADC, {"ADC", 0xb, "b"}}, SourceCase{Interrupt::RTC, {"RTC", 0xa, "A"}},
                      SourceCase{Interrupt::UTXD1, {"UTXD1", 0xc, "C"}}, SourceCase{Interrupt::UTXD0, {"UTXD0", 0x9, "9"}},
                      SourceCase{Interrupt::SIO, {"SIO", 0xf, "F"}}, SourceCase{Interrupt::IIC, {"IIC", 0xc, "C"}},
                      SourceCase{Interrupt::URXD1, {"URXD1", 0xc, "C"}}, SourceCase{Interrupt::URXD0, {"URXD0", 0x8, "8"}},
                      SourceCase{Interrupt::TIMER5, {"TIMER5", 0xe, "E"}},
                      SourceCase{Interrupt::TIMER4, {"TIMER4", 0xe, "E"}},
                      SourceCase{Interrupt::TIMER3, {"TIMER3", 0xe, "E"}},
                      SourceCase{Interrupt::TIMER2, {"TIMER2", 0xe, "E"}},
                      SourceCase{Interrupt::TIMER1, {"TIMER1", 0xe, "E"}},
                      SourceCase{Interrupt::TIMER0, {"TIMER0", 0xe, "E"}},
                      SourceCase{Interrupt::UERR01, {"UERR01", 0xc, "C"}}, SourceCase{Interrupt::WDT, {"WDT", 0xe, "E"}},
                      SourceCase{Interrupt::BDMA1, {"BDMA1", 0xd, "d"}}, SourceCase{Interrupt::BDMA0, {"BDMA0", 0xd, "d"}},
                      SourceCase{Interrupt::ZDMA1, {"ZDMA1", 0xd, "d"}}, SourceCase{Interrupt::ZDMA0, {"ZDMA0", 0xd, "d"}},
                      SourceCase{Interrupt::TICK, {"TICK", 0xa, "A"}}, SourceCase{Interrupt::EINT4567, {"PB", 0x6, "6"}},
                      SourceCase{Interrupt::EINT3, {"ETHERNET", 0xf, "F"}}, SourceCase{Interrupt::EINT2, {"TS", 0xb, "b"}},
                      SourceCase{Interrupt::EINT1, {"KEYPAD", 0x7, "7"}}, SourceCase{Interrupt::EINT0, {"USB", 0xf, "F"}}),
    [](const auto& info) { return std::string(info.param.handler.source); });

// In the peripheral trace: a stale request that timer0_open_ms clears as it installs the
// handler, then the timer's own at its underflow, taken by the core at the planted loop.
TEST_F(Faults, ATimer0InterruptIsRaisedClearedAndTakenInTheTrace)
{
    ev40::testing::TraceCapture capture(board, {.blocks = {&chip_registers::INTC}});
    board.devices().interrupts().request(Interrupt::TIMER0);  // masked, so only pending
    board.call("timer0_open_ms", board.symbol("isr_TIMER0_dummy"), 1, 0);
    run_planted({kBranchSelf});
    std::vector<std::string> seen;
    for (const std::string& line : capture.lines())
        if (line.find(" IRQ ") != std::string::npos || line.find(" EXC ") != std::string::npos)
            seen.push_back(line.substr(line.find(' ') + 1));
    char taken_at[32];
    std::snprintf(taken_at, sizeof taken_at, "EXC IRQ from 0x%08x", kScratch);
    const std::vector<std::string> expected = {"IRQ raised TIMER0", "IRQ cleared TIMER0", "IRQ raised TIMER0",
                                               "IRQ taken TIMER0", taken_at};
    EXPECT_EQ(seen, expected);
    expect_report({"TIMER0", 0xe, "E"}, kScratch, Mode::Irq);
}

// Non-vectored, every IRQ goes through the IRQ slot.
TEST_F(Faults, NonVectoredIrqReachesTheIrqHandler)
{
    board.bus().cpu_write(kINTCON, kIntconNonVectoredIrq, 4);
    raise(Interrupt::TIMER1, false);
    run_planted({kBranchSelf});
    expect_report({"IRQ", 0x2, "2"}, kScratch, Mode::Irq);
}

TEST_F(Faults, FiqReachesTheFiqHandler)
{
    board.bus().cpu_write(kINTCON, kIntconFiq, 4);
    board.cpu().set_cpsr(board.cpu().cpsr() & ~ev40::Psr::kFiqDisable);
    raise(Interrupt::URXD1, true);
    run_planted({kBranchSelf});
    expect_report({"FIQ", 0x3, "3"}, kScratch, Mode::Fiq);
}

// Sources raised by their own device rather than by the controller's API.
TEST_F(Faults, TheWatchdogInterruptReachesItsHandler)
{
    board.bus().cpu_write(kINTMSK, ~(kGlobal | chip::bit(Interrupt::WDT)) & 0x07ffffff, 4);
    board.bus().cpu_write(kWTDAT, 100, 4);
    board.bus().cpu_write(kWTCNT, 100, 4);
    board.bus().cpu_write(kWTCON, 0x20 | 0x04, 4);  // running, interrupt, no reset
    run_planted({kBranchSelf});
    expect_report({"WDT", 0xe, "E"}, kScratch, Mode::Irq);
}

// The plates in standby and PG2 as EINT2 on a falling edge, as the touch-screen set-up leaves
// them; the pen then pulls the line low.
TEST_F(Faults, APenDownReachesTheTouchScreenHandler)
{
    board.bus().cpu_write(kPCONE, (board.bus().cpu_read(kPCONE, 4) & ~0xff00u) | 0x5500, 4);
    board.bus().cpu_write(kPDATE, 0xb0, 4);
    board.bus().cpu_write(kPCONG, board.bus().cpu_read(kPCONG, 4) | 0x30, 4);
    board.bus().cpu_write(kEXTINT, (board.bus().cpu_read(kEXTINT, 4) & ~0x700u) | 0x200, 4);
    board.bus().cpu_write(kINTMSK, ~(kGlobal | chip::bit(Interrupt::EINT2)) & 0x07ffffff, 4);
    board.devices().touch().press(160, 120);
    run_planted({kBranchSelf});
    expect_report({"TS", 0xb, "b"}, kScratch, Mode::Irq);
}

}  // namespace
