// Interrupt controller: pending, masks, the clears, the lines to the core, vectored
// addresses and priorities; the external lines on port G; and a timer-0 interrupt reaching
// its handler slot through the vectored address on a real board.
#include <gtest/gtest.h>

#include "board/board.h"
#include "device_board.h"
#include "devices/interrupts.h"
#include "devices/ports.h"

namespace ev40 {
namespace {

using namespace chip::INTC;

using IC = InterruptController;

class InterruptsTest : public ::testing::Test {
protected:
    test::DeviceBoard board;
    InterruptController ic{board.context()};

    // Writes the whole mask, so sources left out of bits become masked again even if an earlier
    // call had opened them. The global mask bit is cleared as well, since no source gets through
    // while it is set.
    void unmask(uint32_t bits) { ic.write(INTMSK.offset, 0x07ffffff & ~(bits | INTMSK_GLOBAL.mask()), 4); }
    void vectored() { ic.write(INTCON.offset, 0x1, 4); }  // vectored, IRQ line on, FIQ line off
};

TEST_F(InterruptsTest, ResetValues)
{
    // INTCON resets to 0x7, which is non-vectored with both the IRQ and FIQ lines off. With INTMSK
    // fully set too, a program must change both registers before an interrupt can reach the core.
    const std::pair<uint32_t, uint32_t> expected[] = {
        {INTCON.offset, 0x7},       {INTPND.offset, 0},          {INTMOD.offset, 0}, {INTMSK.offset, 0x07ffffff},
        {I_PSLV.offset, 0x1b1b1b1b}, {I_PMST.offset, 0x1f1b},      {I_ISPR.offset, 0},  {F_ISPR.offset, 0},
    };
    for (const auto& [offset, value] : expected) EXPECT_EQ(ic.read(offset, 4), value) << "offset " << offset;
    EXPECT_FALSE(ic.irq_line());
    EXPECT_FALSE(ic.any_source_unmasked());
}

struct VectorCase {
    Interrupt source;
    uint32_t vector;
};

class InterruptVectors : public InterruptsTest, public ::testing::WithParamInterface<VectorCase> {};

TEST_P(InterruptVectors, AnUnmaskedSourceSendsTheCoreToItsVector)
{
    vectored();
    unmask(chip::bit(GetParam().source));
    ic.request(GetParam().source);
    EXPECT_TRUE(ic.irq_line());
    EXPECT_EQ(ic.irq_vector(), GetParam().vector);
    // I_ISPR shows the source being served as a single bit. Here it is the one source requested.
    EXPECT_EQ(ic.read(I_ISPR.offset, 4), chip::bit(GetParam().source));
    // Bit 2 of INTCON turns vectoring off while the source is still pending, and the core then
    // goes to the ordinary ARM IRQ vector at 0x18.
    ic.write(INTCON.offset, 0x5, 4);  // non-vectored
    EXPECT_EQ(ic.irq_vector(), 0x18u);
}

// The vectors come in groups 0x20 apart with six slots of 4 bytes each, so two addresses are
// skipped between groups: TICK at 0x34 is followed by ZDMA0 at 0x40. RTC and ADC each stand alone
// in their group.
INSTANTIATE_TEST_SUITE_P(
    EverySource, InterruptVectors,
    ::testing::Values(VectorCase{Interrupt::EINT0, 0x20}, VectorCase{Interrupt::EINT1, 0x24}, VectorCase{Interrupt::EINT2, 0x28},
                      VectorCase{Interrupt::EINT3, 0x2c}, VectorCase{Interrupt::EINT4567, 0x30}, VectorCase{Interrupt::TICK, 0x34},
                      VectorCase{Interrupt::ZDMA0, 0x40}, VectorCase{Interrupt::ZDMA1, 0x44}, VectorCase{Interrupt::BDMA0, 0x48},
                      VectorCase{Interrupt::BDMA1, 0x4c}, VectorCase{Interrupt::WDT, 0x50}, VectorCase{Interrupt::UERR01, 0x54},
                      VectorCase{Interrupt::TIMER0, 0x60}, VectorCase{Interrupt::TIMER1, 0x64}, VectorCase{Interrupt::TIMER2, 0x68},
                      VectorCase{Interrupt::TIMER3, 0x6c}, VectorCase{Interrupt::TIMER4, 0x70}, VectorCase{Interrupt::TIMER5, 0x74},
                      VectorCase{Interrupt::URXD0, 0x80}, VectorCase{Interrupt::URXD1, 0x84}, VectorCase{Interrupt::IIC, 0x88},
                      VectorCase{Interrupt::SIO, 0x8c}, VectorCase{Interrupt::UTXD0, 0x90}, VectorCase{Interrupt::UTXD1, 0x94},
                      VectorCase{Interrupt::RTC, 0xa0}, VectorCase{Interrupt::ADC, 0xc0}),
    [](const auto& info) { return "Vector" + std::to_string(info.param.vector); });

TEST_F(InterruptsTest, TheHighestPriorityPendingSourceWins)
{
    vectored();
    unmask(chip::kAllInterrupts);
    // Ordered from the lowest priority to the highest, so each new request has to take the vector
    // from the one before it, which is still pending.
    const std::pair<Interrupt, uint32_t> arrivals[] = {
        {Interrupt::ADC, 0xc0}, {Interrupt::TIMER5, 0x74}, {Interrupt::TIMER0, 0x60},
        {Interrupt::UERR01, 0x54}, {Interrupt::EINT3, 0x2c}, {Interrupt::EINT0, 0x20},
    };
    for (const auto& [source, vector] : arrivals) {
        ic.request(source);
        EXPECT_EQ(ic.irq_vector(), vector);
    }
    ic.write(I_ISPC.offset, chip::bit(Interrupt::EINT0), 4);
    EXPECT_EQ(ic.irq_vector(), 0x2cu) << "the next one down once the first is cleared";
}

TEST_F(InterruptsTest, MasksAndTheLineEnablesKeepTheLineLow)
{
    vectored();
    ic.request(Interrupt::TIMER0);
    EXPECT_FALSE(ic.irq_line()) << "masked after reset";
    EXPECT_EQ(ic.pending(), chip::bit(Interrupt::TIMER0)) << "pending all the same";
    // Opens the source's own bit but leaves the global bit set, to show that both have to be
    // clear. unmask() below clears the two together.
    ic.write(INTMSK.offset, 0x07ffffff & ~chip::bit(Interrupt::TIMER0), 4);
    EXPECT_FALSE(ic.irq_line()) << "global mask still set";
    unmask(chip::bit(Interrupt::TIMER0));
    EXPECT_TRUE(ic.irq_line());
    // 0x3 keeps vectored mode and sets bit 1. The line drops although the source is pending and
    // unmasked, while request_pending() does not depend on the line enables.
    ic.write(INTCON.offset, 0x3, 4);
    EXPECT_FALSE(ic.irq_line()) << "INTCON bit 1 switches the IRQ line off";
    EXPECT_TRUE(ic.request_pending()) << "the request still wakes an idle core";
}

TEST_F(InterruptsTest, FiqSourcesUseTheFiqLineAndFIspc)
{
    ic.write(INTCON.offset, 0x4, 4);  // both lines on
    // Sends TIMER1 to FIQ. A source in FIQ mode raises the FIQ line and not the IRQ line, and is
    // acknowledged through F_ISPC.
    ic.write(INTMOD.offset, chip::bit(Interrupt::TIMER1), 4);
    unmask(chip::bit(Interrupt::TIMER1) | chip::bit(Interrupt::TIMER2));
    ic.request(Interrupt::TIMER1);
    EXPECT_TRUE(ic.fiq_line());
    EXPECT_FALSE(ic.irq_line());
    EXPECT_EQ(ic.read(F_ISPR.offset, 4), chip::bit(Interrupt::TIMER1));
    // Writes ones to the whole register, so the FIQ source survives because of its mode and not
    // because its bit was left out.
    ic.write(I_ISPC.offset, 0xffffffff, 4);
    EXPECT_TRUE(ic.fiq_line()) << "I_ISPC leaves FIQ sources alone";
    ic.write(F_ISPC.offset, chip::bit(Interrupt::TIMER1), 4);
    EXPECT_FALSE(ic.fiq_line());
}

TEST_F(InterruptsTest, IIspcClearsOnlyTheBitsWritten)
{
    ic.request(Interrupt::TIMER0);
    ic.request(Interrupt::TIMER3);
    ic.write(I_ISPC.offset, chip::bit(Interrupt::TIMER3), 4);
    EXPECT_EQ(ic.pending(), chip::bit(Interrupt::TIMER0));
    ic.write(I_ISPC.offset, 0xffffffff, 4);
    EXPECT_EQ(ic.pending(), 0u);
}

TEST_F(InterruptsTest, ALevelSourceRequestsAgainWhileActive)
{
    ic.set_level(Interrupt::EINT0, true);
    // The source is still active, so the clear takes effect and the request is raised again at
    // once. A handler has to quiet the device before it clears the pending bit.
    ic.write(I_ISPC.offset, chip::bit(Interrupt::EINT0), 4);
    EXPECT_EQ(ic.pending(), chip::bit(Interrupt::EINT0));
    ic.set_level(Interrupt::EINT0, false);
    ic.write(I_ISPC.offset, chip::bit(Interrupt::EINT0), 4);
    EXPECT_EQ(ic.pending(), 0u);
}

TEST_F(InterruptsTest, TheListenerHearsEveryLineChange)
{
    int calls = 0;
    ic.set_lines_listener([&] { ++calls; });
    vectored();
    unmask(chip::bit(Interrupt::TIMER0));
    // Changing the mode and the mask with nothing pending moves neither line, so the listener is
    // not called.
    EXPECT_EQ(calls, 0);
    ic.request(Interrupt::TIMER0);
    EXPECT_EQ(calls, 1);
    ic.request(Interrupt::TIMER0);
    EXPECT_EQ(calls, 1) << "no change, no call";
    // Clearing the source drops the line, and the listener hears falls as well as rises.
    ic.write(I_ISPC.offset, chip::bit(Interrupt::TIMER0), 4);
    EXPECT_EQ(calls, 2);
}

TEST_F(InterruptsTest, BadAccessesAreReported)
{
    // The write is reported and ignored: no source becomes pending through INTPND.
    ic.write(INTPND.offset, 1, 4);
    EXPECT_TRUE(board.reported("read-only interrupt controller register"));
    EXPECT_EQ(ic.pending(), 0u);
    ic.read(I_ISPC.offset, 4);
    EXPECT_TRUE(board.reported("write-only I_ISPC"));
    ic.write(0x30, 1, 4);
    EXPECT_TRUE(board.reported("no register"));
}

// The external lines, driven through the pins of port G.
class ExternalLinesTest : public InterruptsTest {
protected:
    Ports ports{board.context(), ic};
    static constexpr uint32_t kPcong = 0x40, kExtint = 0x50, kExtintpnd = 0x54;

    // Two bits per pin, with 3 choosing the external interrupt function, so 0xffff sets the eight
    // pins of the port to it.
    void eint_pins() { ports.write(kPcong, 0xffff, 4); }
};

TEST_F(ExternalLinesTest, AFallingEdgeOnPg2RequestsEint2)
{
    eint_pins();
    // Four bits per line, with EINT0 in the lowest digit: the third digit from the right is 2, a
    // falling edge for EINT2. Lines whose digit is 0 are low-level triggered and stay quiet
    // because undriven pins rest high.
    ports.write(kExtint, 0x22000220, 4);  // the board's setting: EINT2 falling edge
    ports.drive_input(Port::G, 2, true);
    EXPECT_EQ(ic.pending(), 0u);
    ports.drive_input(Port::G, 2, false);
    EXPECT_EQ(ic.pending(), chip::bit(Interrupt::EINT2));
    ic.write(I_ISPC.offset, chip::bit(Interrupt::EINT2), 4);
    ports.drive_input(Port::G, 2, true);
    EXPECT_EQ(ic.pending(), 0u) << "the rising edge does not count";
}

struct TriggerCase {
    uint32_t trigger;
    // What a mode should answer to. There is no field for a high level, because such a line would
    // request while resting high and break the first check; it has its own test further down.
    bool low_requests, falling_requests, rising_requests;
};

class ExternalTriggers : public ExternalLinesTest, public ::testing::WithParamInterface<TriggerCase> {};

TEST_P(ExternalTriggers, EachTriggerModeOnEint1)
{
    const TriggerCase& c = GetParam();
    eint_pins();
    ports.write(kExtint, c.trigger << 4, 4);
    const uint32_t bit = chip::bit(Interrupt::EINT1);
    // Clears whatever selecting the trigger may have left pending, so the checks that follow see
    // just the changes made here.
    ic.write(I_ISPC.offset, bit, 4);
    EXPECT_EQ(ic.pending() & bit, 0u) << "nothing while the line rests high";
    ports.drive_input(Port::G, 1, false);
    EXPECT_EQ((ic.pending() & bit) != 0, c.falling_requests || c.low_requests);
    ports.drive_input(Port::G, 1, true);
    ic.write(I_ISPC.offset, bit, 4);
    // A second fall, cleared while the line is still low. An edge request is gone after the clear,
    // but a low level raises its request again.
    ports.drive_input(Port::G, 1, false);
    ic.write(I_ISPC.offset, bit, 4);
    EXPECT_EQ((ic.pending() & bit) != 0, c.low_requests) << "only a level holds after a clear";
    ports.drive_input(Port::G, 1, true);
    // In low-level mode the bit is still pending from the low phase: letting the line go high does
    // not withdraw a request already made. It takes a write to I_ISPC.
    EXPECT_EQ((ic.pending() & bit) != 0, c.rising_requests || c.low_requests);
}

INSTANTIATE_TEST_SUITE_P(Modes, ExternalTriggers,
                         ::testing::Values(TriggerCase{0, true, false, false}, TriggerCase{2, false, true, false},
                                           TriggerCase{3, false, true, false}, TriggerCase{4, false, false, true},
                                           TriggerCase{5, false, false, true}, TriggerCase{6, false, true, true},
                                           TriggerCase{7, false, true, true}),
                         [](const auto& info) { return "Trigger" + std::to_string(info.param.trigger); });

TEST_F(ExternalLinesTest, AHighLevelHoldsOnlyWhileHigh)
{
    eint_pins();
    ports.write(kExtint, 1u << 4, 4);
    const uint32_t bit = chip::bit(Interrupt::EINT1);
    // Selecting the high-level trigger is enough to request, with no pin driven.
    EXPECT_EQ(ic.pending() & bit, bit) << "the undriven line rests high";
    ports.drive_input(Port::G, 1, false);
    ic.write(I_ISPC.offset, bit, 4);
    EXPECT_EQ(ic.pending() & bit, 0u);
}

TEST_F(ExternalLinesTest, Eint4To7ShareBit21ThroughExtintpnd)
{
    eint_pins();
    ports.write(kExtint, 0x22220000, 4);
    ports.drive_input(Port::G, 5, false);
    ports.drive_input(Port::G, 7, false);
    // The register counts from EINT4, so EINT5 is bit 1 and EINT7 is bit 3, together 0xa.
    EXPECT_EQ(ports.read(kExtintpnd, 4), 0xau);
    EXPECT_EQ(ic.pending(), chip::bit(Interrupt::EINT4567));
    // Writing a one clears that bit, here EINT5's. Bit 3 remains and keeps the shared source
    // active, so the I_ISPC write below does not get rid of it.
    ports.write(kExtintpnd, 0x2, 4);
    ic.write(I_ISPC.offset, chip::bit(Interrupt::EINT4567), 4);
    EXPECT_EQ(ic.pending(), chip::bit(Interrupt::EINT4567)) << "EINT7 still pending";
    // EXTINTPND has to be cleared before I_ISPC. In the other order the shared source would still
    // be active and would pend again.
    ports.write(kExtintpnd, 0xffffffff, 4);
    ic.write(I_ISPC.offset, chip::bit(Interrupt::EINT4567), 4);
    EXPECT_EQ(ic.pending(), 0u);
}

TEST_F(ExternalLinesTest, APinNotInItsEintFunctionRequestsNothing)
{
    ports.write(kExtint, 0x2, 4);  // EINT0 falling edge
    ports.write(kPcong, 0x0, 4);   // PG0 input
    ports.drive_input(Port::G, 0, false);
    EXPECT_EQ(ic.pending(), 0u);
    // Returns the pin high before it gets its interrupt function, so that the next low is a real
    // falling edge.
    ports.drive_input(Port::G, 0, true);
    ports.write(kPcong, 0x3, 4);
    ports.drive_input(Port::G, 0, false);
    EXPECT_EQ(ic.pending(), chip::bit(Interrupt::EINT0));
}

std::string test_program(const std::string& name) { return std::string(EV40_TEST_IMAGES_DIR) + "/" + name + ".elf"; }

TEST(InterruptsOnTheBoard, Timer0ReachesItsHandlerSlotThroughTheVectoredAddress)
{
    Board board(test_program("timer0_irq"), BoardOptions{.load_pictures = false});
    const uint64_t start = board.clock().cycles();
    // The limit of one second ends the run if the program does not return from main, for example
    // because no interrupt arrives.
    const RunResult r = board.run(RunLimits{.max_seconds = 1});
    ASSERT_EQ(r.outcome, Outcome::MainReturned) << r.message;
    EXPECT_EQ(r.return_value, 3u) << "three interrupts counted by the handler in slot pISR_TIMER0";
    // Covers the whole run, start-up code included. Three periods of 2000 cycles need at least
    // 6000, and staying under 8000 shows that no fourth period went by.
    const uint64_t elapsed = board.clock().cycles() - start;
    EXPECT_GE(elapsed, 3u * 2000) << "one every 1000 ticks of 2 cycles";
    EXPECT_LT(elapsed, 4u * 2000);
}

}  // namespace
}  // namespace ev40
