// A state is untrusted input: one field of a genuine state changed to what its part could not
// hold is refused with the section and the field named, and the board stays as it was. One row
// per kind of bound, in every part of the state: the clock, the scheduler's order, the core,
// the devices' registers, counts, addresses, modes, cycles and events, and the run.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "board/board.h"
#include "core/cycle_cost.h"
#include "core/state_io.h"
#include "harness/firmware_test.h"
#include "../support/busy_board.h"
#include "../support/state_body.h"

namespace ev40 {
namespace {

using testing::StateBody;

// One row of the table: change edits a copy of a genuine state in place, and says is a part of the
// message the refusal must contain. The name becomes the end of the test's name, so it has to be
// unique and made of letters and digits.
struct BadField {
    const char* name;
    std::function<void(StateBody&)> change;
    std::string says;  // the section path and the field
};
// GoogleTest finds this by argument-dependent lookup and prints the row's name, where it would
// otherwise dump the bytes of the struct.
void PrintTo(const BadField& f, std::ostream* os) { *os << f.name; }

// Places in the sections, after the fields before them.
uint64_t now(const StateBody& s) { return s.u64(s.section("board/clock")); }
size_t core(const StateBody& s) { return s.section("board/core"); }
// Byte offsets within the core's section. Six groups of eight words come before the CPSR, so it is
// at 192; the PC is the last of the sixteen words after it, at 4 + 60 further, 256; the cycles
// charged ahead follow at 260.
constexpr size_t kCpsr = 6 * 8 * 4, kPc = kCpsr + 4 + 15 * 4, kCredit = kPc + 4;
// A device's section opens with its registers as a nested section; the offset returned is that of
// the device's own first field after them.
size_t after_registers(const StateBody& s, const char* device) { return s.after_section(s.section(device)); }
size_t lcd_origin(const StateBody& s) { return s.after_event(after_registers(s, "board/devices/LCD controller")); }
// The offset of the event 'ZDMA0 end', the first thing after the channel's registers.
size_t zdma_end(const StateBody& s) { return after_registers(s, "board/devices/ZDMA0"); }
// Past that event come the channel state at 0, the request units at 4 and the next burst's end at
// 8, the offsets the DMA rows add.
size_t zdma_state(const StateBody& s) { return s.after_event(zdma_end(s)); }
// UART0's transmit and receive events, then its transmit queue, shift and receive queues.
size_t uart_frame_in(const StateBody& s)
{
    // The queues vary in length, so each is stepped over by after_text and no constant offset
    // would do. The fixed part between them is 1 + 1 + 8 bytes.
    const size_t tx_queue = s.after_event(s.after_event(after_registers(s, "board/devices/UART0")));
    const size_t rx_queue = s.after_text(tx_queue) + 1 + 1 + 8;
    return s.after_text(s.after_text(rx_queue));
}

// Values that depend on the run are left out of the expected text, which then stops at the field's
// name or at "0x". Fixed ones are spelled out: ~0 - 2^20 is the 18446744073708503039 of the first
// row. Rows about time start from now(), so they stay just outside their bound wherever the busy
// board's clock stands. In the clock's section the cycle is at 0, the MCLK at 8 and the base cycle
// at 12.
const BadField kBadFields[] = {
    {"ClockPastTheLatestState", [](StateBody& s) { s.set_u64(s.section("board/clock"), ~0ull - (1u << 20)); },
     "board/clock: the clock at cycle 18446744073708503039 is past the latest time a state may hold (10000000 s)"},
    {"ClockBaseAfterThePresent", [](StateBody& s) { s.set_u64(s.section("board/clock") + 12, now(s) + 1); },
     "board/clock: clock base cycle"},
    {"ClockAtAnotherMclk", [](StateBody& s) { s.set_u32(s.section("board/clock") + 8, 12'000'000); },
     "board/devices/clock and power control: the clock runs at 12000000 Hz where PLLCON and CLKSLOW give 64000000 Hz"},
    {"SchedulerOrderBehindItsEvents", [](StateBody& s) { s.set_u64(s.section("board/scheduler"), 0); },
     "not yet given out (the scheduler's next is 0)"},
    {"CpsrWithReservedBits", [](StateBody& s) { s.set_u32(core(s) + kCpsr, s.u32(core(s) + kCpsr) | 0x00100000); },
     "board/core: CPSR 0x"},
    {"SpsrWithReservedBits", [](StateBody& s) { s.set_u32(core(s) + (2 * 8 + 7) * 4, 0x0f000013); },
     "board/core: SPSR_irq 0x0f000013 sets bits outside 0xf00001ff"},
    {"PcBetweenArmInstructions", [](StateBody& s) { s.set_u32(core(s) + kPc, s.u32(core(s) + kPc) | 2); },
     "board/core: PC 0x"},
    {"CreditOfMoreThanABlock", [](StateBody& s) { s.set_u32(core(s) + kCredit, 0xffffffff); },
     "board/core: cycles charged ahead 4294967295 out of range (at most " + std::to_string(kMaxBlockCycles) + ")"},
    {"EventLongBeforeTheClock",
     [](StateBody& s) { s.set_u64(s.event_cycle(zdma_end(s)), now(s) - kMaxBlockCycles - 1); },
     "board/devices/ZDMA0: event 'ZDMA0 end' at cycle"},
    {"EventFurtherAheadThanItsDeviceWaits",
     [](StateBody& s) { s.set_u64(s.event_cycle(zdma_end(s)), now(s) + (1ull << 24)); },
     "cycles after the clock's"},
    {"EventInAnOrderNotGivenOut", [](StateBody& s) { s.set_u64(s.event_order(zdma_end(s)), ~0ull); },
     "board/devices/ZDMA0: event 'ZDMA0 end' in scheduling order 18446744073709551615, not yet given out"},
    {"RegisterWithBitsOutsideItsFields",
     [](StateBody& s) {
         // The register is found by name, and the stray bit is ORed in so that its genuine bits
         // stay and only the added one can be the cause of the refusal.
         const size_t wtcon = s.register_value(s.section("board/devices/watchdog"), "WTCON");
         s.set_u32(wtcon, s.u32(wtcon) | 0x00010000);
     },
     "board/devices/watchdog/registers: WTCON 0x"},
    {"ActiveLevelOfNoSource",
     [](StateBody& s) { s.set_u32(after_registers(s, "board/devices/interrupt controller"), 0x80000000); },
     "board/devices/interrupt controller: active level sources 0x80000000 sets bits outside 0x03ffffff"},
    {"TimerCountBeyondSixteenBits",
     [](StateBody& s) { s.set_u32(after_registers(s, "board/devices/PWM timers") + 1, 0x10000); },
     "board/devices/PWM timers: timer0 count held 65536 out of range (at most 65535)"},
    {"TimerBaseAfterThePresent",
     [](StateBody& s) { s.set_u64(after_registers(s, "board/devices/PWM timers") + 9, now(s) + 1); },
     "board/devices/PWM timers: timer0 base cycle"},
    {"WatchdogCountBeyondSixteenBits",
     [](StateBody& s) { s.set_u32(s.after_event(after_registers(s, "board/devices/watchdog")), 0x10000); },
     "board/devices/watchdog: count at the base cycle 65536 out of range (at most 65535)"},
    {"DmaRequestOfMoreUnitsThanACount", [](StateBody& s) { s.set_u32(zdma_state(s) + 4, 0x40000001); },
     "board/devices/ZDMA0: request units 1073741825 out of range (at most 1048575)"},
    {"DmaCurrentAddressBeyondItsField",
     [](StateBody& s) {
         // Setting bit 31 turns a source address of 0x0c... into the 0x8c... that the message is
         // expected to show.
         const size_t csrc = s.register_value(s.section("board/devices/ZDMA0"), "ZDCSRC0");
         s.set_u32(csrc, s.u32(csrc) | 0x80000000);
     },
     "board/devices/ZDMA0: ZDCSRC0 0x8c"},
    {"DmaModeOfNoState", [](StateBody& s) { s.set_u32(zdma_state(s), 7); },
     "board/devices/ZDMA0: channel state 7 is out of range"},
    {"DmaNextBurstFarAhead", [](StateBody& s) { s.set_u64(zdma_state(s) + 8, now(s) + 1000); },
     "board/devices/ZDMA0: next burst end"},
    {"PanelGreyLevelBeyondFifteen",
     [](StateBody& s) { s.bytes.at(lcd_origin(s) + 24 + 4 + 1000) = 16; },
     "board/devices/LCD controller: pixel 1000 of the last frame holds grey level 16 (at most 15)"},
    {"FrameOriginAfterThePresent", [](StateBody& s) { s.set_u64(lcd_origin(s), now(s) + 1); },
     "board/devices/LCD controller: frame origin"},
    {"UartFrameComingInWithNothingQueued", [](StateBody& s) { s.bytes.at(uart_frame_in(s)) = 1; },
     "board/devices/UART0: a frame coming in with no byte queued by the far end"},
    {"AdcHoldingMoreThanTenBits",
     [](StateBody& s) { s.set_u16(s.after_event(after_registers(s, "board/devices/ADC")) + 4 + 8, 0x0400); },
     "board/devices/ADC: held input 1024 out of range (at most 1023)"},
    {"PanelReadingBeyondTheConverter", [](StateBody& s) { s.set_u16(s.section("board/devices/touch panel"), 0xffff); },
     "board/devices/touch panel: panel transfer reading 65535 out of range (at most 1023)"},
    {"DigitChangedAfterThePresent",
     [](StateBody& s) { s.set_u64(s.section("board/devices/7-segment latch") + 1 + 4, now(s) + 1); },
     "board/devices/7-segment latch: segment change cycle"},
    {"ExceptionKindWithNoneTaken",
     [](StateBody& s) {
         // Two texts, each with one byte after it, come before the exception's kind. The busy
         // board has taken no exception, so a kind of 3 contradicts the rest of the section.
         const size_t reason = s.after_text(s.section("board/run")) + 1;
         s.set_u32(s.after_text(reason) + 1, 3);
     },
     "board/run: an exception's kind or address with none taken"},
};

// All rows share one busy board, built once for the suite, because each row only edits a saved
// copy and then checks that the board itself did not change. A row whose state does load leaves
// the board altered for the rows after it.
class StateChecks : public ::testing::TestWithParam<BadField> {
protected:
    // release() hands ownership to the static pointer, and TearDownTestSuite deletes it.
    static void SetUpTestSuite() { board_ = testing::busy_board(firmware_elf_path()).release(); }
    static void TearDownTestSuite() { delete board_; }
    static Board* board_;
};
Board* StateChecks::board_ = nullptr;

TEST_P(StateChecks, RefusedNamingTheFieldAndTheBoardKept)
{
    // Taken anew for each row, this is both the source of the edited copy and the reference for
    // the comparison at the end.
    const std::vector<uint8_t> before = board_->save_state();
    StateBody state(before);
    GetParam().change(state);
    try {
        board_->load_state(state.bytes);
        ADD_FAILURE() << "loaded";
    } catch (const StateError& e) {
        // A refusal for another reason fails here too, since the message has to name the section
        // and field of this row. An exception of another type is not caught and fails the test.
        EXPECT_NE(std::string(e.what()).find(GetParam().says), std::string::npos) << e.what();
    }
    // Compared with == inside EXPECT_TRUE because EXPECT_EQ would print both states' bytes on a
    // failure. It also catches a load that restores some parts before it refuses a later one.
    EXPECT_TRUE(board_->save_state() == before) << "the board changed";
}

INSTANTIATE_TEST_SUITE_P(EveryPart, StateChecks, ::testing::ValuesIn(kBadFields),
                         [](const ::testing::TestParamInfo<BadField>& info) { return info.param.name; });

// What the table's rows change is a genuine state that loads as it is.
TEST(StateChecks, TheBusyBoardsOwnStateLoads)
{
    // A board of its own: the shared one belongs to the parameterized suite, which GoogleTest
    // registers separately as EveryPart/StateChecks.
    std::unique_ptr<Board> board = testing::busy_board(firmware_elf_path());
    // The DMA rows need a transfer in progress, with its end event pending, to have something
    // genuine to spoil.
    ASSERT_TRUE(board->devices().zdma().busy());
    const std::vector<uint8_t> state = board->save_state();
    const StateBody body(state);
    // This word sits between the latch's first byte and the change cycle that
    // DigitChangedAfterThePresent edits.
    ASSERT_NE(body.u32(body.section("board/devices/7-segment latch") + 1), 0u) << "the display has changed";
    board->load_state(state);
    // Saving again must give the same bytes, so loading neither drops nor adjusts a field.
    EXPECT_TRUE(board->save_state() == state);
}

}  // namespace
}  // namespace ev40
