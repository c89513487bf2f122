// The board's push buttons on PG4..PG7: the port reads them, each EXTINT mode sets EXTINTPND
// and the shared EINT4567 source on real presses and releases, and contact bounce, when on,
// chatters the same way in every run and ends as the button is held.
#include "devices/push_buttons.h"

#include <gtest/gtest.h>

#include <chip_addresses.h>

#include <vector>

#include "board/board_devices.h"
#include "core/board_events.h"
#include "device_board.h"
#include "devices/interrupts.h"
#include "devices/ports.h"

namespace ev40 {
namespace {

using namespace chip::PORTS;

// Every change of a contact, as the board's events tell it.
struct ButtonEvents : BoardEventListener {
    std::vector<std::pair<uint64_t, bool>> changes;  // cycle, closed
    void on_board_event(const BoardEvent& e) override
    {
        if (e.kind == BoardEventKind::ButtonDown || e.kind == BoardEventKind::ButtonUp)
            changes.push_back({e.cycle, e.kind == BoardEventKind::ButtonDown});
    }
};

class PushButtonsTest : public ::testing::Test {
protected:
    test::DeviceBoard board;
    // Built from the board's context, so it must be declared after the board; the buttons
    // reference below in turn needs the devices.
    BoardDevices devices{board.context(), BoardHooks{}};
    PushButtons& buttons = devices.buttons();
    // Mapping the devices on the bus lets the tests reach registers by CPU address, the way
    // firmware does, and not by calling the ports directly.
    PushButtonsTest() { devices.map(board.bus); }

    void write(uint32_t address, uint32_t value) { board.bus.cpu_write(address, value, 4); }
    uint32_t read(uint32_t address) { return board.bus.cpu_read(address, 4); }
    // PG4..PG7 as EINT4..EINT7, each with the trigger `mode`; nothing pending.
    void as_external_interrupts(uint32_t mode)
    {
        // The pins take their EINT function before the trigger mode is set, and the clear comes
        // last to drop whatever the switch itself may have latched. In high-level mode the
        // released lines pend again straight after that clear.
        write(chip_addresses::PCONG, PCONG_PG4.put(PCONG_PG4_FUNCTION2) | PCONG_PG5.put(PCONG_PG5_FUNCTION2) |
                                         PCONG_PG6.put(PCONG_PG6_FUNCTION2) | PCONG_PG7.put(PCONG_PG7_FUNCTION2));
        write(chip_addresses::EXTINT, EXTINT_EINT4.put(mode) | EXTINT_EINT5.put(mode) | EXTINT_EINT6.put(mode) |
                                          EXTINT_EINT7.put(mode));
        clear();
    }
    void clear()
    {
        // The four line bits are cleared before the shared EINT4567 request that they feed.
        write(chip_addresses::EXTINTPND, 0xf);
        write(chip_addresses::I_ISPC, chip::bit(Interrupt::EINT4567));
    }
    uint32_t extintpnd() { return read(chip_addresses::EXTINTPND); }
    bool source_pending() { return devices.interrupts().pending() & chip::bit(Interrupt::EINT4567); }
};

TEST_F(PushButtonsTest, TheInputPinsReadLowWhilePressedAndAnOutputReadsItsLatch)
{
    write(chip_addresses::PCONG, 0);  // inputs
    EXPECT_EQ(read(chip_addresses::PDATG) & 0xf0, 0xf0u) << "released: pulled high";
    buttons.press(2);
    // Button n sits on PG(n + 3), so button 2 pulls down bit 5: 0xf0 becomes 0xd0. Button 4 then
    // takes away bit 7, giving 0x50, and the release of button 2 restores 0x20.
    EXPECT_EQ(read(chip_addresses::PDATG) & 0xf0, 0xd0u) << "PG5 low";
    buttons.press(4);
    EXPECT_EQ(read(chip_addresses::PDATG) & 0xf0, 0x50u);
    buttons.release(2);
    EXPECT_EQ(read(chip_addresses::PDATG) & 0xf0, 0x70u);
    // Button 4 is still held here, so an input would read 0 on PG7; the 1 read back can come just
    // from the latch.
    write(chip_addresses::PCONG, PCONG_PG7.put(PCONG_PG7_OUTPUT));
    write(chip_addresses::PDATG, 0x80);
    EXPECT_EQ(read(chip_addresses::PDATG) & 0x80, 0x80u) << "the port drives an output, pressed or not";
    EXPECT_TRUE(buttons.held(4));
    // Buttons are numbered from 1 to 4, and a number past the last throws.
    EXPECT_THROW(buttons.press(5), std::out_of_range);
}

// The two on_ flags describe edges, the two held_ flags describe levels. A low-level case
// therefore has on_press false, though a press does make it pend, by way of held_down.
struct ModeCase {
    const char* name;
    uint32_t mode;
    bool on_press, on_release;  // EXTINTPND set by the press, by the release (after a clear)
    bool held_down, held_up;    // set again after a clear while pressed, while released
};

class ExternalInterruptModes : public PushButtonsTest, public ::testing::WithParamInterface<ModeCase> {};

// Button 3, EINT6; the other lines in the same mode and released pend by themselves only in
// high-level mode, and EINT4567 follows EXTINTPND.
TEST_P(ExternalInterruptModes, PendOnThePressesAndReleasesTheModeTakes)
{
    const ModeCase& c = GetParam();
    const uint32_t eint6 = EXTINTPND_EINT6.mask();
    as_external_interrupts(c.mode);
    // The helper has just cleared everything with the buttons released, so a bit still set means
    // that the high level pended again by itself.
    EXPECT_EQ((extintpnd() & eint6) != 0, c.held_up) << "released, cleared";
    clear();
    buttons.press(3);
    const bool pressed = c.on_press || c.held_down || c.held_up;  // a high level pends again at the clear
    EXPECT_EQ((extintpnd() & eint6) != 0, pressed) << "the press";
    EXPECT_EQ(source_pending(), extintpnd() != 0) << "EINT4567 with it";
    clear();
    // An edge mode stays quiet here because the press was consumed by the clear, while low-level
    // mode sets the bit again for as long as the pin is low.
    EXPECT_EQ((extintpnd() & eint6) != 0, c.held_down) << "pressed, cleared";
    buttons.release(3);
    // The held_down term is needed because a pending bit is latched: in low-level mode it was set
    // again at the clear before the release, and letting the button go doesn't take it back.
    EXPECT_EQ((extintpnd() & eint6) != 0, c.on_release || c.held_up || c.held_down) << "the release";
    clear();
    EXPECT_EQ((extintpnd() & eint6) != 0, c.held_up) << "released, cleared";
}

// Each kind of edge has two codes that must act alike: 2 and 3 falling, 4 and 5 rising, 6 and 7
// both. Listing them all guards against a decoder that accepts one code of a pair.
INSTANTIATE_TEST_SUITE_P(Extint, ExternalInterruptModes,
                         ::testing::Values(ModeCase{"LowLevel", 0, false, false, true, false},
                                           ModeCase{"HighLevel", 1, false, false, false, true},
                                           ModeCase{"Falling", 2, true, false, false, false},
                                           ModeCase{"FallingToo", 3, true, false, false, false},
                                           ModeCase{"Rising", 4, false, true, false, false},
                                           ModeCase{"RisingToo", 5, false, true, false, false},
                                           ModeCase{"BothEdges", 6, true, true, false, false},
                                           ModeCase{"BothEdgesToo", 7, true, true, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PushButtonsTest, APinNotInItsEintFunctionPendsNothing)
{
    as_external_interrupts(2);  // falling edge
    // EXTINT keeps its falling-edge mode, so the press makes a real falling edge on PG4; what is
    // absent is the pin's EINT function.
    write(chip_addresses::PCONG, 0);  // inputs again
    buttons.press(1);
    EXPECT_EQ(extintpnd(), 0u);
    EXPECT_FALSE(source_pending());
}

// A press and a release, bouncing, on one board; their changes.
std::vector<std::pair<uint64_t, bool>> bounced(uint64_t bounce_ps)
{
    // A new board for every call starts the clock and the devices from the same state, which is
    // what makes the lists of two calls comparable.
    test::DeviceBoard board;
    BoardDevices devices{board.context(), BoardHooks{}};
    ButtonEvents events;
    board.bus.events().subscribe(events);
    devices.buttons().set_bounce(bounce_ps);
    // Gives the press a known cycle, 1000, that the callers check.
    board.advance(1000);
    devices.buttons().press(1);
    // Runs past the whole bounce time, 5 ms being 40,000 cycles at 8 MHz, with 10 cycles to spare,
    // so the contact has settled before it is examined and before the release begins.
    board.advance(board.clock.cycles_for_picoseconds(bounce_ps) + 10);
    EXPECT_TRUE(devices.buttons().contact_closed(1)) << "ends as held";
    EXPECT_FALSE(devices.ports().pin_level(Port::G, PDATG_PG4.shift));
    devices.buttons().release(1);
    board.advance(board.clock.cycles_for_picoseconds(bounce_ps) + 10);
    EXPECT_FALSE(devices.buttons().contact_closed(1));
    // The listener is a local that dies before the board, so it is taken off the bus first.
    board.bus.events().unsubscribe(events);
    return events.changes;
}

TEST(PushButtonBounce, OffByDefaultOneEdgeEach)
{
    const auto changes = bounced(0);
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[0], std::make_pair(uint64_t(1000), true));
    EXPECT_FALSE(changes[1].second);
}

TEST(PushButtonBounce, ChattersWithinItsTimeTheSameEveryRun)
{
    constexpr uint64_t kBounce = 5'000'000'000;  // 5 ms
    const auto changes = bounced(kBounce);
    EXPECT_EQ(changes, bounced(kBounce)) << "every run the same";
    // Six is one change for the press, one for the release and two of chatter after each.
    ASSERT_GE(changes.size(), 6u) << "at least two changes after each edge";
    EXPECT_EQ(changes[0], std::make_pair(uint64_t(1000), true)) << "the press closes the contact at once";
    // 8,000,000 × 5,000,000,000 is 4 × 10^16, which fits in 64 bits, and dividing by 10^12
    // picoseconds per second gives 40,000 cycles.
    const uint64_t window = 8'000'000ull * kBounce / 1'000'000'000'000ull;  // at 8 MHz
    for (size_t i = 1; i < changes.size(); ++i) {
        // A change always flips the contact, so two equal states in a row would mean an event
        // without a change. Two changes may share a cycle, which is why the cycles are compared
        // with GE.
        EXPECT_NE(changes[i].second, changes[i - 1].second) << "change " << i;
        EXPECT_GE(changes[i].first, changes[i - 1].first);
    }
    // Finds the first change after the press's window. The window ends at cycle 41,000 and the
    // release comes at 41,010, so the two groups can't overlap.
    size_t release = 0;
    while (release < changes.size() && changes[release].first <= 1000 + window) ++release;
    // Stops the test before changes[release] is read past the end.
    ASSERT_LT(release, changes.size());
    // States alternate from closed at index 0, so even indexes are closed. An odd count before the
    // release means that the last of them was closed, for example closed, open, closed with the
    // release at index 3.
    EXPECT_EQ(release % 2, 1u) << "the press's chatter ends closed";
    EXPECT_FALSE(changes[release].second) << "the release opens it at once";
    EXPECT_LE(changes.back().first, changes[release].first + window);
}

TEST_F(PushButtonsTest, AResetLeavesAHeldButtonPressed)
{
    write(chip_addresses::PCONG, 0);
    buttons.press(1);
    // PCONG resets to 0, so PG4 is an input afterwards and its read shows the level of the pin.
    // The held button has to be driven onto the port anew, or the pin would read high like any
    // undriven input.
    devices.reset();
    EXPECT_TRUE(buttons.held(1));
    EXPECT_EQ(read(chip_addresses::PDATG) & 0x10, 0u) << "PG4 pulled low again after the ports' reset";
}

}  // namespace
}  // namespace ev40
