// The whole image from main: banner, calibration dialogue, title page, the album on the
// supervisor stack, and the show played with no touch.
#include <string>

#include "slideshow_fixture.h"

namespace {

using ev40::e2e::Call;
using ev40::e2e::kAlbum;
using ev40::e2e::kPacks;
using ev40::e2e::SlideshowTest;
namespace screen = ev40::screen;

TEST_F(SlideshowTest, BannerComesFirstOnTheConsole)
{
    run_until([&] { return pen.contacts().size() >= 1; }, 20000);
    const std::string& console = board.console();
    EXPECT_EQ(console.rfind(std::string(43, '*') + "\n\nVarn Firmware 0.01", 0), 0u) << console.substr(0, 120);
}

TEST_F(SlideshowTest, CalibrationThenTitlePage)
{
    start_show();
    EXPECT_EQ(pen.contacts().size(), 4u) << "three calibration touches and one on the title page";
    const auto title = calls_of("ts_getpos");
    ASSERT_EQ(title.size(), 1u);

    screen::Screen expected;
    ev40::e2e::put_bmp(board, expected, ev40::e2e::kMINIARBOL, 20, 20, 128, 96);
    ev40::e2e::put_bmp(board, expected, ev40::e2e::kMINIPICACHU, 168, 20, 128, 96);
    expected.text(20, 130, screen::kBlack, "Demostracion del marco digital", font);
    expected.text(20, 146, screen::kBlack, "pulsa la pantalla para continuar", font);
    EXPECT_EQ(screen::diff(expected, title[0].screen), "");
    EXPECT_EQ(board.bus().cpu_read(ev40::e2e::kLCDCON1, 4) & 1, 1u) << "the panel is on";
    EXPECT_EQ(board.call("ts_status"), 1u) << "the touch screen is on";
}

TEST_F(SlideshowTest, AlbumLivesOnTheSupervisorStack)
{
    start_show();
    const auto first = transitions().front();
    const uint32_t album_low = ev40::e2e::kSVCSTACK - 40 * pack_stride - 64 * 1024;
    EXPECT_GT(first.r0, album_low);
    EXPECT_LT(first.r0 + 40 * pack_stride, ev40::e2e::kSVCSTACK);
    EXPECT_GT(first.r0, board.symbol("_image_end"));
}

// No touch: packs 0 to 28 and then 0 again, each shown for 3000 ms after its transition.
TEST_F(SlideshowTest, PlaysTheAlbumInALoop)
{
    start_show();
    run_transitions(kPacks + 2, 400000);
    const auto played = transitions();
    const auto waits = calls_of("ts_timeout_getpos");
    ASSERT_GE(waits.size(), size_t(kPacks + 1));
    const screen::Screen arbol = ev40::e2e::photo_of(board, ev40::e2e::kARBOL);
    const screen::Screen picachu = ev40::e2e::photo_of(board, ev40::e2e::kPICACHU);
    for (int n = 0; n <= kPacks; n++) {
        SCOPED_TRACE("transition " + std::to_string(n));
        const int pack = n % kPacks;
        EXPECT_EQ(pack_of(played[n]), pack);
        EXPECT_EQ(played[n].function, kAlbum[pack].effect);
        EXPECT_EQ(played[n].r1, kAlbum[pack].sense);
        // The wait follows its transition, with the photo on the screen and 3000 ms to run.
        EXPECT_GT(waits[n].ms, played[n].ms);
        EXPECT_EQ(waits[n].r2, 3000u);
        EXPECT_EQ(screen::diff(pack % 2 ? picachu : arbol, waits[n].screen), "");
        const double shown = played[n + 1].ms - waits[n].ms;
        EXPECT_GE(shown, 3000.0);
        EXPECT_LT(shown, 3001.0);
    }
    EXPECT_EQ(pen.contacts().size(), 4u);
}

// The null effect shows pack 0 at once: the title page gives way to the first photo.
TEST_F(SlideshowTest, FirstPhotoReplacesTheTitlePage)
{
    start_show();
    const auto wait = calls_of("ts_timeout_getpos").front();
    EXPECT_EQ(screen::diff(ev40::e2e::photo_of(board, ev40::e2e::kARBOL), wait.screen), "");
    EXPECT_LT(wait.ms - transitions().front().ms, 50.0);
}

}  // namespace
