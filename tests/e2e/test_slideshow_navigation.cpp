// Touches during the show: the left and right zones move by one pack, the centre zone opens
// the menu, whose "SALIR" button ends main with a white screen and the panel on.
#include <string>

#include "slideshow_fixture.h"

namespace {

using ev40::e2e::Call;
using ev40::e2e::kPacks;
using ev40::e2e::SlideshowTest;
namespace screen = ev40::screen;

// The helpers read progress from the recorded calls. menu_open() counts on the title page's
// ts_getpos being recorded already, so a test calls start_show() before any of them.
class NavigationTest : public SlideshowTest {
protected:
    // Touches (x, y) 500 ms into the display of the current pack, and runs until the next
    // transition starts or the menu waits for its touch.
    void touch_during_show(int x, int y)
    {
        // Both counts are taken before the tap is queued, so either outcome shows as growth: a
        // side zone adds a transition, the centre adds a ts_getpos call. The bound of 10000 ends
        // the wait if neither comes.
        const size_t before = transitions().size();
        const size_t menus = calls_of("ts_getpos").size();
        pen.tap_at(500, x, y, 100);
        run_until([&] { return transitions().size() > before || calls_of("ts_getpos").size() > menus; }, 10000);
    }
    bool menu_open() const { return calls_of("ts_getpos").size() > 1; }  // the first is the title page's

    // The menu over pack 0's photo.
    screen::Screen menu_screen() const
    {
        // Built in drawing order, since later shapes cover earlier ones: photo, white band,
        // outlines, captions. The band stops at row 228 while the outlines go on to 239, so the
        // lowest rows of the buttons frame the photo and not white.
        screen::Screen s = ev40::e2e::photo_of(board, ev40::e2e::kARBOL);
        s.rect(0, 179, 319, 228, screen::kWhite);
        for (auto [x0, x1] : {std::pair{0, 100}, {219, 319}}) {
            s.rect(x0, 179, x1, 179, screen::kBlack);
            s.rect(x0, 239, x1, 239, screen::kBlack);
            s.rect(x0, 179, x0, 239, screen::kBlack);
            s.rect(x1, 179, x1, 239, screen::kBlack);
        }
        s.text(8, 196, screen::kBlack, "SALIR", font, 2);
        s.text(236, 202, screen::kBlack, "CONTINUAR", font);
        return s;
    }
};

struct ZoneCase {
    const char* name;
    int x, y;
    int next;  // pack played next from pack 0, or -1 for the menu
};

class ZoneTest : public NavigationTest, public ::testing::WithParamInterface<ZoneCase> {};

TEST_P(ZoneTest, TouchDuringPackZero)
{
    start_show();
    touch_during_show(GetParam().x, GetParam().y);
    if (GetParam().next < 0) {
        ASSERT_TRUE(menu_open());
        // Still only the transition that brought pack 0 in: opening the menu plays none.
        EXPECT_EQ(transitions().size(), 1u);
        // The screen compared is the one stored with the menu's own ts_getpos call, so it is what
        // was shown as the menu began to wait.
        EXPECT_EQ(screen::diff(menu_screen(), calls_of("ts_getpos").back().screen), "");
    } else {
        ASSERT_EQ(transitions().size(), 2u);
        EXPECT_FALSE(menu_open());
        EXPECT_EQ(pack_of(transitions().back()), GetParam().next);
        // The touch cut the display short: the next transition follows its release.
        EXPECT_LT(transitions().back().ms - calls_of("ts_timeout_getpos").front().ms, 1000.0);
    }
}

// The cases pin the zone borders to the pixel: x = 140 still goes back, 141 and 179 open the menu,
// 180 goes forward. The corner and bottom-row cases show that y plays no part there.
INSTANTIATE_TEST_SUITE_P(Zones, ZoneTest,
                         ::testing::Values(ZoneCase{"Left140GoesBack", 140, 120, kPacks - 1},
                                           ZoneCase{"TopLeftGoesBack", 10, 5, kPacks - 1},
                                           ZoneCase{"BottomLeftGoesBack", 10, 235, kPacks - 1},
                                           ZoneCase{"Centre141OpensMenu", 141, 120, -1},
                                           ZoneCase{"Centre179OpensMenu", 179, 120, -1},
                                           ZoneCase{"CentreBottomOpensMenu", 160, 239, -1},
                                           ZoneCase{"Right180GoesForward", 180, 120, 1},
                                           ZoneCase{"FarRightGoesForward", 319, 0, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(NavigationTest, BackAndForthFromTheLastPack)
{
    start_show();
    touch_during_show(20, 120);  // 0 -> 28
    ASSERT_EQ(pack_of(transitions().back()), kPacks - 1);
    // The second ts_timeout_getpos call marks the start of pack 28's display. Without this wait
    // the next tap would be timed from within the transition.
    run_until([&] { return calls_of("ts_timeout_getpos").size() >= 2; }, 20000);
    touch_during_show(300, 120);  // 28 -> 0
    // The opening transition, the step back and the step forward, so the packs wrap round in both
    // directions.
    ASSERT_EQ(transitions().size(), 3u);
    EXPECT_EQ(pack_of(transitions().back()), 0);
}

struct MenuCase {
    const char* name;
    int x, y;
    bool ends;
};

class MenuTest : public NavigationTest, public ::testing::WithParamInterface<MenuCase> {};

TEST_P(MenuTest, TouchInTheMenu)
{
    start_show();
    touch_during_show(160, 120);
    ASSERT_TRUE(menu_open());
    // Counted while the menu is open, so a larger count later means that a new display has begun
    // after it.
    const size_t waits = calls_of("ts_timeout_getpos").size();
    pen.tap_at(200, GetParam().x, GetParam().y, 100);
    if (GetParam().ends) {
        // The condition never holds, so the run can end only by itself or at the bound. The
        // outcome then tells whether main returned.
        const auto r = run_until([] { return false; }, 5000);
        ASSERT_EQ(r.outcome, ev40::Outcome::MainReturned) << r.message;
        EXPECT_EQ(screen::diff(screen::Screen{}, screen::read(board)), "") << "the screen is cleared to white";
        EXPECT_EQ(board.bus().cpu_read(ev40::e2e::kLCDCON1, 4) & 1, 1u) << "the panel stays on";
        EXPECT_EQ(transitions().size(), 1u);
    } else {
        // Waiting for the next display, not just the next transition, lets the replayed transition
        // finish before the calls are examined.
        run_until([&] { return calls_of("ts_timeout_getpos").size() > waits; }, 20000);
        ASSERT_EQ(transitions().size(), 2u);
        EXPECT_EQ(pack_of(transitions().back()), 0) << "the same pack plays again";
        const auto restores = calls_of("lcd_putPhoto");
        ASSERT_EQ(restores.size(), 1u);
        // lcd_putPhoto must get the same first argument as pack 0's first transition, and the
        // screen stored at the second transition must be the bare photo, with no trace of the
        // menu.
        EXPECT_EQ(restores[0].r0, transitions().front().r0) << "its photo is restored first";
        EXPECT_EQ(screen::diff(ev40::e2e::photo_of(board, ev40::e2e::kARBOL), transitions().back().screen), "");
        EXPECT_EQ(calls_of("ts_timeout_getpos").back().r2, 3000u) << "with its full display time";
    }
}

// The outline itself does not belong to the button: x from 1 to 99 and y from 180 to 238 end the
// show, so (99, 180) ends it while (100, 200) does not. A touch elsewhere, on CONTINUAR or on the
// photo, resumes it.
INSTANTIATE_TEST_SUITE_P(Touches, MenuTest,
                         ::testing::Values(MenuCase{"SalirCentre", 50, 200, true},
                                           MenuCase{"SalirTopRightInside", 99, 180, true},
                                           MenuCase{"SalirBottomLeftInside", 1, 238, true},
                                           MenuCase{"SalirLeftOutline", 0, 200, false},
                                           MenuCase{"SalirRightOutline", 100, 200, false},
                                           MenuCase{"SalirTopOutline", 50, 179, false},
                                           MenuCase{"SalirBottomOutline", 50, 239, false},
                                           MenuCase{"Continuar", 270, 210, false},
                                           MenuCase{"PhotoAbove", 160, 20, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
