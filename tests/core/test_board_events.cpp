// The board's event stream: nothing is delivered while nobody listens, every listener gets
// each event of the kinds it asks for once, in order, stamped with the clock, and a listener
// that leaves gets no more.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/board_events.h"
#include "core/clock.h"

namespace ev40 {
namespace {

struct Recorder : BoardEventListener {
    std::vector<BoardEvent> events;
    void on_board_event(const BoardEvent& e) override { events.push_back(e); }
};

TEST(BoardEvents, OnlyListenersGetEventsStampedWithTheClock)
{
    Clock clock;
    BoardEvents stream(clock);
    EXPECT_FALSE(stream.listening());
    stream.register_write(0x01f00000, 1, 4, 0x0c100000);  // nobody: dropped

    Recorder a, b;
    stream.subscribe(a);
    stream.subscribe(b);
    stream.subscribe(a);  // once is enough
    EXPECT_TRUE(stream.listening());
    clock.advance(640);
    stream.register_read(0x01e80018, 0x24000000, 4, 0x0c10132c);
    stream.interrupt(BoardEventKind::IrqRaised, "TIMER0");
    stream.unsubscribe(b);
    stream.dma(BoardEventKind::DmaStart, "ZDMA0", 0x0c500000, 0x0c105e44, 38400);
    stream.unsubscribe(a);
    EXPECT_FALSE(stream.listening());
    stream.pen(true, 1, 2);

    ASSERT_EQ(a.events.size(), 3u);
    ASSERT_EQ(b.events.size(), 2u);
    EXPECT_EQ(a.events[0].kind, BoardEventKind::RegisterRead);
    EXPECT_EQ(a.events[0].cycle, 640u);
    EXPECT_EQ(a.events[0].picoseconds, 640u * 125000u) << "8 MHz until the PLL is set";
    EXPECT_EQ(a.events[0].access.address, 0x01e80018u);
    EXPECT_EQ(a.events[0].access.value, 0x24000000u);
    EXPECT_EQ(a.events[0].access.pc, 0x0c10132cu);
    EXPECT_EQ(a.events[0].access.bits, 32u);
    EXPECT_EQ(std::string(b.events[1].interrupt.source), "TIMER0");
    EXPECT_EQ(a.events[2].dma.count, 38400u);
}

// A listener of some kinds gets only those; an emitter learns of each kind whether anyone
// listens to it, so that one nobody asked for costs nothing.
TEST(BoardEvents, ListenersGetTheKindsTheyAskFor)
{
    Clock clock;
    BoardEvents stream(clock);
    Recorder accesses, everything;
    stream.subscribe(accesses, event_kind(BoardEventKind::RegisterRead) | event_kind(BoardEventKind::RegisterWrite));
    EXPECT_TRUE(stream.listening(BoardEventKind::RegisterWrite));
    EXPECT_FALSE(stream.listening(BoardEventKind::Skip));
    stream.register_write(0x01f00000, 1, 4, 0x0c100000);
    stream.signals("PWM");
    stream.subscribe(everything);
    EXPECT_TRUE(stream.listening(BoardEventKind::Skip));
    stream.signals("PWM");
    stream.register_read(0x01e80018, 0, 4, 0x0c10132c);
    stream.subscribe(accesses, event_kind(BoardEventKind::Signals));  // asks again, for other kinds
    stream.register_read(0x01e80018, 0, 4, 0x0c10132c);
    stream.signals("UART0");
    stream.unsubscribe(everything);
    EXPECT_FALSE(stream.listening(BoardEventKind::RegisterRead));

    ASSERT_EQ(accesses.events.size(), 3u);
    EXPECT_EQ(accesses.events[0].kind, BoardEventKind::RegisterWrite);
    EXPECT_EQ(accesses.events[1].kind, BoardEventKind::RegisterRead);
    EXPECT_EQ(std::string(accesses.events[2].signals.part), "UART0");
    ASSERT_EQ(everything.events.size(), 4u);
    EXPECT_EQ(everything.events[0].kind, BoardEventKind::Signals);
}

}  // namespace
}  // namespace ev40
