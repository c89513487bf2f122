// The window on a virtual X display (Xvfb): the panel is visible in it and saved as it is, a
// click on it reaches the firmware as a touch and shows on the status line, and the window
// closes when asked.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>
#include <stb/stb_image.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../support/shell_command.h"
#include "../support/state_body.h"
#include "../support/virtual_display.h"
#include "board/board.h"
#include "chip_addresses.h"
#include "front/media/png_file.h"
#include "front/recording/input_recorder.h"
#include "front/recording/input_replayer.h"
#include "devices/push_buttons.h"
#include "front/run/board_io.h"
#include "front/run/headless_run.h"
#include "front/run/run_context.h"
#include "front/window/panel_window.h"
#include "front/run/rewind.h"
#include "history/state_file.h"

// SDL's X11 and input-method libraries (loaded and unloaded by SDL itself) keep a few buffers
// for the life of the process; the leak checker, when it is linked in, is told to look away
// while a window exists.
extern "C" void __lsan_disable() __attribute__((weak));
extern "C" void __lsan_enable() __attribute__((weak));
struct LeakCheckPause {
    LeakCheckPause()
    {
        if (__lsan_disable) __lsan_disable();
    }
    ~LeakCheckPause()
    {
        if (__lsan_enable) __lsan_enable();
    }
};

namespace ev40 {
namespace {

namespace fs = std::filesystem;
constexpr uint64_t kMsPs = Clock::kPicosPerSecond / 1000;
using ev40::testing::kFirmware;
using ev40::testing::VirtualDisplay;

class WindowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { xvfb_ = new VirtualDisplay; }
    static void TearDownTestSuite()
    {
        delete xvfb_;
        xvfb_ = nullptr;
    }

    void SetUp() override
    {
        setenv("SDL_VIDEODRIVER", "x11", 1);
        shots_ = fs::temp_directory_path() / ("ev40_window_" + std::to_string(getpid()));
        fs::remove_all(shots_);
        RunSetup setup;
        setup.serial = Serial::None;
        context_ = std::make_unique<RunContext>(std::make_unique<Board>(image()), setup);
        WindowOptions options;
        options.scale = 2;
        options.speed = speed();
        options.screenshot_dir = shots_.string();
        options.linger_seconds = 0;
        for (int attempt = 0; attempt < 3 && !window_; ++attempt) {
            if (attempt > 0) xvfb_->restart();
            ASSERT_FALSE(xvfb_->display().empty()) << "Xvfb did not start";
            setenv("DISPLAY", xvfb_->display().c_str(), 1);
            try {
                window_ = std::make_unique<PanelWindow>(*context_, options);
            } catch (const std::runtime_error& e) {
                std::fprintf(stderr, "%s on %s\n", e.what(), xvfb_->display().c_str());
            }
        }
        ASSERT_TRUE(window_);
    }
    void TearDown() override
    {
        window_.reset();
        context_.reset();
        fs::remove_all(shots_);
    }

    Session& session() { return context_->session(); }
    virtual std::string image() const { return kFirmware; }
    virtual Speed speed() const { return Speed{0}; }  // as fast as it goes: virtual time only

    // Pumps until the firmware waits for a touch, within a bound of virtual time.
    bool pump_until_idle(uint64_t within_ps)
    {
        session().idle().restart();
        const uint64_t end = session().now_ps() + within_ps;
        while (!session().idle().idle() && session().now_ps() < end)
            if (!window_->pump()) return false;
        return session().idle().idle();
    }
    void pump_for(uint64_t ps)
    {
        const uint64_t end = session().now_ps() + ps;
        while (session().now_ps() < end && window_->pump()) {
        }
    }
    void push_button(Uint32 type, int panel_x, int panel_y)
    {
        SDL_Event e{};
        e.type = type;
        e.button.button = SDL_BUTTON_LEFT;
        e.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
        window_->panel_to_window(panel_x, panel_y, e.button.x, e.button.y);
        SDL_PushEvent(&e);
    }
    void push_motion(int panel_x, int panel_y)
    {
        SDL_Event e{};
        e.type = SDL_MOUSEMOTION;
        e.motion.state = SDL_BUTTON_LMASK;
        window_->panel_to_window(panel_x, panel_y, e.motion.x, e.motion.y);
        SDL_PushEvent(&e);
    }
    void push_key(SDL_Keycode key, Uint16 mod = KMOD_NONE, Uint32 type = SDL_KEYDOWN)
    {
        SDL_Event e{};
        e.type = type;
        e.key.keysym.sym = key;
        e.key.keysym.mod = mod;
        SDL_PushEvent(&e);
    }

    static VirtualDisplay* xvfb_;
    LeakCheckPause leak_check_pause_;
    fs::path shots_;
    std::unique_ptr<RunContext> context_;
    std::unique_ptr<PanelWindow> window_;
};
VirtualDisplay* WindowTest::xvfb_ = nullptr;

bool corner_mark(const PanelPicture& p, int x0, int y0, uint8_t level)
{
    for (int y = y0; y < y0 + 4; ++y)
        for (int x = x0; x < x0 + 4; ++x)
            if (p.at(x, y) != level) return false;
    return true;
}

struct Png {
    int width = 0, height = 0;
    std::vector<unsigned char> rgb;
};
Png load_png(const fs::path& path)
{
    Png png;
    int n = 0;
    unsigned char* rgb = stbi_load(path.c_str(), &png.width, &png.height, &n, 3);
    if (!rgb) return png;
    png.rgb.assign(rgb, rgb + size_t(png.width) * size_t(png.height) * 3);
    stbi_image_free(rgb);
    return png;
}

TEST_F(WindowTest, SIsThePanelAsItShows)
{
    ASSERT_TRUE(pump_until_idle(20'000 * kMsPs)) << window_->status();
    push_key(SDLK_s);
    ASSERT_TRUE(window_->pump());
    push_key(SDLK_s);
    ASSERT_TRUE(window_->pump());
    ASSERT_TRUE(fs::exists(shots_ / "panel-002.png")) << "a second S does not overwrite the first";
    EXPECT_FALSE(fs::exists(shots_ / "window-001.png"));

    const Png png = load_png(shots_ / "panel-001.png");
    ASSERT_EQ(png.width, kPanelWidth);
    ASSERT_EQ(png.height, kPanelHeight);
    const PanelPicture panel = board_io::panel(context_->board());
    ASSERT_TRUE(panel.on);
    EXPECT_TRUE(corner_mark(panel, 0, 0, 15)) << "the calibration's first mark";
    const std::vector<Rgb> want = panel_rgb(panel);
    int wrong = 0;
    for (size_t i = 0; i < want.size(); ++i)
        if (png.rgb[3 * i] != want[i].r || png.rgb[3 * i + 1] != want[i].g || png.rgb[3 * i + 2] != want[i].b) ++wrong;
    EXPECT_EQ(wrong, 0);
}

TEST_F(WindowTest, ShiftSIsTheWholeWindow)
{
    ASSERT_TRUE(pump_until_idle(20'000 * kMsPs)) << window_->status();
    push_key(SDLK_s, KMOD_LSHIFT);
    ASSERT_TRUE(window_->pump());
    const fs::path shot = shots_ / "window-001.png";
    ASSERT_TRUE(fs::exists(shot));
    EXPECT_FALSE(fs::exists(shots_ / "panel-001.png"));

    const Png png = load_png(shot);
    ASSERT_GT(png.width, 2 * kPanelWidth);
    ASSERT_GT(png.height, 2 * kPanelHeight);
    const PanelPicture panel = board_io::panel(context_->board());
    ASSERT_TRUE(panel.on);
    // Every panel pixel, at its place in the window, in its grey.
    int wrong = 0;
    for (int y = 0; y < kPanelHeight; ++y)
        for (int x = 0; x < kPanelWidth; ++x) {
            int wx = 0, wy = 0;
            window_->panel_to_window(x, y, wx, wy);
            ASSERT_LT(wx, png.width);
            ASSERT_LT(wy, png.height);
            const Rgb want = level_colour(panel.at(x, y));
            const unsigned char* got = &png.rgb[3 * (size_t(wy) * size_t(png.width) + size_t(wx))];
            if (got[0] != want.r || got[1] != want.g || got[2] != want.b) ++wrong;
        }
    EXPECT_EQ(wrong, 0);
    EXPECT_TRUE(corner_mark(panel, 0, 0, 15)) << "the calibration's first mark";
}

TEST_F(WindowTest, APictureThatCannotBeSavedIsReportedAndTheRunGoesOn)
{
    fs::remove_all(shots_);
    std::FILE* f = std::fopen(shots_.c_str(), "w");  // a file where the directory should be
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    push_key(SDLK_s);
    ::testing::internal::CaptureStderr();
    const bool goes_on = window_->pump();
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(goes_on);
    EXPECT_NE(said.find("ev40: cannot save a picture into " + shots_.string() + ": "), std::string::npos) << said;
    EXPECT_TRUE(window_->pump());
}

TEST_F(WindowTest, ClickReachesTheFirmwareAsATouch)
{
    ASSERT_TRUE(pump_until_idle(20'000 * kMsPs)) << window_->status();
    pump_for(40 * kMsPs);
    ASSERT_TRUE(corner_mark(board_io::panel(context_->board()), 0, 0, 15));

    // The status line names the function the core waits in, and the pen.
    EXPECT_NE(window_->status().find("   pen up   in "), std::string::npos) << window_->status();
    push_button(SDL_MOUSEBUTTONDOWN, 1, 1);
    pump_for(200 * kMsPs);
    EXPECT_TRUE(session().pen_down());
    EXPECT_NE(window_->status().find("   pen down 1,1   "), std::string::npos) << window_->status();
    push_button(SDL_MOUSEBUTTONUP, 1, 1);
    ASSERT_TRUE(pump_until_idle(5'000 * kMsPs)) << window_->status();
    EXPECT_FALSE(session().pen_down());
    EXPECT_NE(window_->status().find("   pen up   "), std::string::npos) << window_->status();
    // The panel shows what the frame buffer held at its last refresh: let two refreshes pass
    // while the firmware waits, so the mark it drew just before is on it.
    pump_for(40 * kMsPs);

    // The firmware took the touch: the first mark is erased and the second one drawn.
    const PanelPicture panel = board_io::panel(context_->board());
    EXPECT_TRUE(corner_mark(panel, 0, 0, 0)) << context_->board().where();
    EXPECT_TRUE(corner_mark(panel, 316, 236, 15)) << context_->board().where();
}

// I opens the register inspector beside the panel: the LCD controller's registers, live,
// with their fields, those changed in the last frame marked (REDLUT, written here between two
// frames, and unmarked again a frame later); Tab goes on to ZDMA0; the window is wider by it
// while open.
TEST_F(WindowTest, IOpensTheRegisterInspectorAndTabCyclesItsBlocks)
{
    ASSERT_TRUE(pump_until_idle(20'000 * kMsPs)) << window_->status();
    EXPECT_EQ(window_->inspector(), nullptr);
    push_key(SDLK_s, KMOD_LSHIFT);
    ASSERT_TRUE(window_->pump());
    push_key(SDLK_i);
    pump_for(40 * kMsPs);
    const RegisterInspector* inspector = window_->inspector();
    ASSERT_NE(inspector, nullptr);
    EXPECT_EQ(inspector->block().name, std::string("LCD"));
    const auto chars = [](const std::string& text) { return int(text.size()); };
    const std::vector<RegisterInspector::Line> lines = inspector->lines(60, chars);
    ASSERT_GT(lines.size(), 2u);
    EXPECT_EQ(lines[0].text, "REGISTERS lcd (Tab: next block)");
    const auto lcdcon1 = std::find_if(lines.begin(), lines.end(), [](const RegisterInspector::Line& l) {
        return l.text.rfind("LCDCON1   0x", 0) == 0;
    });
    ASSERT_NE(lcdcon1, lines.end());
    ASSERT_NE(lcdcon1 + 1, lines.end());
    EXPECT_NE((lcdcon1 + 1)->text.find("ENVID=1"), std::string::npos) << (lcdcon1 + 1)->text;
    EXPECT_NE((lcdcon1 + 1)->text.find("CLKVAL=28"), std::string::npos) << (lcdcon1 + 1)->text;
    EXPECT_TRUE(inspector->changed().empty()) << "the firmware waits for a touch";
    context_->board().bus().cpu_write(chip_addresses::REDLUT, 0x5, 4);  // no use in 16 greys: shows nothing
    ASSERT_TRUE(window_->pump());
    EXPECT_EQ(inspector->changed(), std::vector<std::string>{"REDLUT"});

    push_key(SDLK_s, KMOD_LSHIFT);
    ASSERT_TRUE(window_->pump());
    const Png closed = load_png(shots_ / "window-001.png"), open = load_png(shots_ / "window-002.png");
    EXPECT_EQ(open.width, closed.width + 330);
    EXPECT_EQ(open.height, closed.height);
    ASSERT_TRUE(window_->pump());
    EXPECT_TRUE(inspector->changed().empty()) << "a frame later";

    push_key(SDLK_TAB);
    ASSERT_TRUE(window_->pump());
    EXPECT_EQ(window_->inspector()->block().name, std::string("ZDMA0"));
    push_key(SDLK_i);
    ASSERT_TRUE(window_->pump());
    EXPECT_EQ(window_->inspector(), nullptr);
}

// Keys 1 to 4 hold the push buttons while down, and the mouse holds a drawn one while pressed
// on it; each goes to the board.
TEST_F(WindowTest, KeysAndTheDrawnButtonsHoldThePushButtons)
{
    Board& board = context_->board();
    ASSERT_TRUE(window_->pump());
    push_key(SDLK_2);
    ASSERT_TRUE(window_->pump());
    EXPECT_TRUE(board_io::button_held(board, 2));
    EXPECT_TRUE(board.devices().buttons().contact_closed(2)) << "on the board";
    push_key(SDLK_2, KMOD_NONE, SDL_KEYUP);
    ASSERT_TRUE(window_->pump());
    EXPECT_FALSE(board_io::button_held(board, 2));

    SDL_Event e{};
    e.type = SDL_MOUSEBUTTONDOWN;
    e.button.button = SDL_BUTTON_LEFT;
    window_->button_to_window(4, e.button.x, e.button.y);
    SDL_PushEvent(&e);
    ASSERT_TRUE(window_->pump());
    EXPECT_TRUE(board_io::button_held(board, 4));
    EXPECT_FALSE(session().pen_down()) << "the buttons lie off the panel";
    e.type = SDL_MOUSEBUTTONUP;
    SDL_PushEvent(&e);
    ASSERT_TRUE(window_->pump());
    EXPECT_FALSE(board_io::button_held(board, 4));
}

// L opens the strip of signals below the panel: the LED pins, the timer outputs, TXD0 and nIRQ,
// a byte sent on UART0 in it at its bits; the window is taller by it while open.
TEST_F(WindowTest, LOpensTheStripOfSignalsThatShowsTheSerialLine)
{
    ASSERT_TRUE(pump_until_idle(20'000 * kMsPs)) << window_->status();
    EXPECT_EQ(window_->strip(), nullptr);
    push_key(SDLK_s, KMOD_LSHIFT);
    ASSERT_TRUE(window_->pump());
    push_key(SDLK_l);
    ASSERT_TRUE(window_->pump());
    const SignalStrip* strip = window_->strip();
    ASSERT_NE(strip, nullptr);
    std::vector<std::string> names;
    for (const SignalStrip::Row& row : strip->rows()) names.push_back(row.name);
    EXPECT_EQ(names, (std::vector<std::string>{"PB9", "PB10", "TOUT0", "TOUT1", "TOUT2", "TOUT3", "TOUT4", "TXD0", "nIRQ"}));
    context_->board().bus().cpu_write(chip_addresses::UTXH0, 'U', 1);  // 0x55: every bit a change
    pump_for(2 * kMsPs);
    const SignalStrip::Row& txd0 = strip->rows()[7];
    EXPECT_EQ(txd0.changes.size(), 10u) << "the start bit, then 0x55's bits LSB first (1 0 1 0 ...), then the stop bit";
    push_key(SDLK_s, KMOD_LSHIFT);
    ASSERT_TRUE(window_->pump());
    const Png closed = load_png(shots_ / "window-001.png"), open = load_png(shots_ / "window-002.png");
    EXPECT_EQ(open.width, closed.width);
    EXPECT_GT(open.height, closed.height + 9 * 18);
    push_key(SDLK_l);
    ASSERT_TRUE(window_->pump());
    EXPECT_EQ(window_->strip(), nullptr);
}

TEST_F(WindowTest, PauseStopsVirtualTimeAndQuitCloses)
{
    ASSERT_TRUE(window_->pump());
    push_key(SDLK_SPACE);
    ASSERT_TRUE(window_->pump());
    EXPECT_TRUE(window_->paused());
    EXPECT_NE(window_->status().find("paused"), std::string::npos) << window_->status();
    const uint64_t t = session().now_ps();
    ASSERT_TRUE(window_->pump());
    EXPECT_EQ(session().now_ps(), t);
    push_key(SDLK_SPACE);
    ASSERT_TRUE(window_->pump());
    EXPECT_FALSE(window_->paused());
    push_key(SDLK_q);
    EXPECT_FALSE(window_->pump());
}

// A session played by hand: the mouse calibrates, leaves the title page, drags across the
// first photo and Q closes the window. Its inputs, replayed headless, give the same console and
// end on the same frame.
TEST_F(WindowTest, ASessionByHandReplaysHeadlessToTheSameEnd)
{
    fs::create_directories(shots_);
    const std::string log = (shots_ / "by-hand.log").string();
    {
        InputRecorder recorder(log, session());
        for (const auto& [x, y] : {std::pair{1, 1}, {318, 238}, {160, 120}, {160, 120}}) {
            ASSERT_TRUE(pump_until_idle(20'000 * kMsPs)) << window_->status();
            push_button(SDL_MOUSEBUTTONDOWN, x, y);
            pump_for(100 * kMsPs);
            push_button(SDL_MOUSEBUTTONUP, x, y);
        }
        pump_for(4'000 * kMsPs);
        push_button(SDL_MOUSEBUTTONDOWN, 30, 100);
        for (int x = 40; x <= 90; x += 10) {
            push_motion(x, 100 + x / 10);
            ASSERT_TRUE(window_->pump());
        }
        push_button(SDL_MOUSEBUTTONUP, 90, 109);
        pump_for(3'000 * kMsPs);
        push_key(SDLK_q);
        while (window_->pump()) {
        }
        recorder.finish();
    }
    const PanelPicture by_hand = board_io::panel(context_->board());
    write_panel_png((shots_ / "by-hand.png").string(), by_hand);
    const std::vector<InputEvent> events = load_input_log(log).events;
    ASSERT_GE(events.size(), 10u);
    EXPECT_EQ(std::count_if(events.begin(), events.end(), [](const InputEvent& e) { return e.kind == InputEvent::Kind::Move; }), 6);

    RunSetup setup;
    setup.serial = Serial::None;
    RunContext replay(std::make_unique<Board>(kFirmware), setup);
    replay.set_driver(std::make_unique<InputReplayer>(events, log, replay.session()));
    EXPECT_EQ(run_headless(replay, HeadlessLimits{Speed{0}, 600, true}), 0);
    const PanelPicture replayed = board_io::panel(replay.board());
    write_panel_png((shots_ / "replayed.png").string(), replayed);
    EXPECT_EQ(replay.board().clock().cycles(), events.back().cycle);
    EXPECT_EQ(replay.board().console(), context_->board().console());
    ASSERT_TRUE(by_hand.on);
    EXPECT_TRUE(replayed.level == by_hand.level) << "the last frames differ: see " << shots_;
}

// A touch taken back by the rewind is no longer part of the run: the log keeps what the board
// went on from, and its replay ends on the title page the rewind returned to, not in the album.
TEST_F(WindowTest, ARecordingForgetsTheInputsARewindTookBack)
{
    fs::create_directories(shots_);
    const std::string log = (shots_ / "rewound.log").string();
    {
        InputRecorder recorder(log, session());
        for (const auto& [x, y] : {std::pair{1, 1}, {318, 238}, {160, 120}}) {
            ASSERT_TRUE(pump_until_idle(20'000 * kMsPs)) << window_->status();
            push_button(SDL_MOUSEBUTTONDOWN, x, y);
            pump_for(100 * kMsPs);
            push_button(SDL_MOUSEBUTTONUP, x, y);
        }
        ASSERT_TRUE(pump_until_idle(20'000 * kMsPs)) << window_->status();
        pump_for(1'000 * kMsPs);
        const uint64_t before_the_tap = session().now_ps();
        push_button(SDL_MOUSEBUTTONDOWN, 160, 120);  // leaves the title page
        pump_for(100 * kMsPs);
        push_button(SDL_MOUSEBUTTONUP, 160, 120);
        pump_for(500 * kMsPs);
        push_key(SDLK_r);
        while (session().now_ps() > before_the_tap - 300 * kMsPs) ASSERT_TRUE(window_->pump());
        SDL_Event up{};
        up.type = SDL_KEYUP;
        up.key.keysym.sym = SDLK_r;
        SDL_PushEvent(&up);
        pump_for(3'000 * kMsPs);
        push_key(SDLK_q);
        while (window_->pump()) {
        }
        recorder.finish();
    }
    const std::vector<InputEvent> events = load_input_log(log).events;
    EXPECT_EQ(std::count_if(events.begin(), events.end(), [](const InputEvent& e) { return e.kind == InputEvent::Kind::Press; }), 3)
        << "the calibration's three touches, not the one taken back";

    RunSetup setup;
    setup.serial = Serial::None;
    RunContext replay(std::make_unique<Board>(kFirmware), setup);
    replay.set_driver(std::make_unique<InputReplayer>(events, log, replay.session()));
    EXPECT_EQ(run_headless(replay, HeadlessLimits{Speed{0}, 600, true}), 0);
    EXPECT_EQ(replay.board().console(), context_->board().console());
    EXPECT_TRUE(board_io::panel(replay.board()).level == board_io::panel(context_->board()).level)
        << "the last frames differ";
}

// F5 keeps the board as it is in a state file of the screenshots' directory; F9 brings it back,
// its clock with it, and the run goes on from there.
TEST_F(WindowTest, F5SavesTheStateAndF9LoadsItBack)
{
    ASSERT_TRUE(pump_until_idle(20'000 * kMsPs)) << window_->status();
    push_key(SDLK_F5);
    ASSERT_TRUE(window_->pump());
    ASSERT_TRUE(fs::exists(shots_ / "window.state"));
    const uint64_t saved_ps = session().now_ps();
    pump_for(500 * kMsPs);
    ASSERT_GT(session().now_ps(), saved_ps);
    push_key(SDLK_F9);
    ASSERT_TRUE(window_->pump());
    EXPECT_LT(session().now_ps(), saved_ps + 100 * kMsPs) << "back at the saved moment, and on from there";
    EXPECT_TRUE(corner_mark(board_io::panel(context_->board()), 0, 0, 15)) << "the calibration's first mark again";
    EXPECT_FALSE(session().finished());
}

// F9 on a hand-made state (a genuine one with a field no board could hold, sealed again) says
// why on standard error, and the run goes on from where it was.
TEST_F(WindowTest, F9RefusesAHandMadeStateAndTheRunGoesOn)
{
    ASSERT_TRUE(pump_until_idle(20'000 * kMsPs)) << window_->status();
    ev40::testing::StateBody state(context_->board().save_state());
    state.set_u32(state.section("board/core") + 6 * 8 * 4 + 4 + 16 * 4, 0xffffffff);  // the cycles owed
    fs::create_directories(shots_);
    const std::vector<uint8_t> file = ev40::seal_state_file(context_->board(), state.bytes);
    std::ofstream(shots_ / "window.state", std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
    const uint64_t before_ps = session().now_ps();
    ::testing::internal::CaptureStderr();
    push_key(SDLK_F9);
    ASSERT_TRUE(window_->pump());
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("ev40: cannot load the state: " + (shots_ / "window.state").string() +
                        ": board/core: cycles charged ahead 4294967295 out of range"),
              std::string::npos)
        << said;
    EXPECT_GE(session().now_ps(), before_ps) << "the board as it was, not some other moment";
    EXPECT_FALSE(session().finished());
}

// The ev40 program on the same display: a script's wait that runs out ends the window's run
// as it ends a headless one, and a driver that draws nowhere is refused even where a display
// works.
ev40::testing::ShellOutput run_ev40(const std::string& env, const std::string& args)
{
    return ev40::testing::run_shell("env " + env + " " + std::string(EV40_BINARY_DIR) + "/emulator/ev40 run " +
                                    kFirmware + " --window --speed max --serial none " + args + " 2>&1");
}

TEST_F(WindowTest, AScriptWaitThatRunsOutEndsTheWindowWithStatusThree)
{
    const fs::path script = shots_.string() + ".script";
    std::FILE* f = std::fopen(script.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("wait-console \"Embest S3CEV40\"\nwait-console \"never\" within 200\n", f);
    std::fclose(f);
    const ev40::testing::ShellOutput r = run_ev40("SDL_VIDEODRIVER=x11 DISPLAY=" + xvfb_->display(), "--script " + script.string());
    fs::remove(script);
    EXPECT_EQ(r.status, 3) << r.text;
    EXPECT_NE(r.text.find(".script:2: waited 200 ms for \"never\"; the console's last line was"), std::string::npos)
        << r.text;
}

// The album played by the tour, 5 s of it again after a rewind: the same refreshes (pictures
// and virtual times) as the first time.
TEST_F(WindowTest, HoldingRRewindsAndTheAlbumPlaysOnAsTheFirstTime)
{
    fs::create_directories(shots_);
    context_->start_tour(shots_.string(), [](const std::string&) {});
    struct Frame {
        uint64_t ps;
        PanelPicture picture;
        bool operator==(const Frame&) const = default;
    };
    std::vector<Frame> frames;
    session().on_frame([&frames](const PanelPicture& p, uint64_t ps) { frames.push_back({ps, p}); });
    constexpr uint64_t kEnd = 12'000 * kMsPs, kBack = 5'000 * kMsPs;
    pump_for(kEnd - session().now_ps());
    const uint64_t end = session().now_ps();
    const std::vector<Frame> first = frames;

    push_key(SDLK_r);
    ASSERT_TRUE(window_->pump());
    EXPECT_NE(window_->status().find("rewinding"), std::string::npos) << window_->status();
    for (uint64_t back = Rewind::kStepPs; back < kBack; back += Rewind::kStepPs) ASSERT_TRUE(window_->pump());
    SDL_Event up{};
    up.type = SDL_KEYUP;
    up.key.keysym.sym = SDLK_r;
    SDL_PushEvent(&up);
    const uint64_t reached = session().now_ps();
    EXPECT_NEAR(double(reached), double(end - kBack), double(kMsPs)) << "50 steps of 0.1 s back";
    frames.clear();
    pump_for(end - session().now_ps());
    ASSERT_GT(frames.size(), 100u) << "5 s of refreshes";
    EXPECT_TRUE(frames.front().picture.on);
    EXPECT_NE(frames.front().picture, frames.back().picture) << "a transition in those 5 s";
    const auto again = std::find_if(first.begin(), first.end(), [&](const Frame& f) { return f.ps == frames[0].ps; });
    ASSERT_NE(again, first.end()) << "the first refresh after the rewind is one of the first pass";
    ASSERT_LE(size_t(first.end() - again), frames.size() + 1);
    for (size_t i = 0; again + ptrdiff_t(i) != first.end() && i < frames.size(); ++i)
        ASSERT_TRUE(frames[i] == again[ptrdiff_t(i)]) << "refresh " << i << " at " << frames[i].ps << " ps";
}

// A tone through IIS at real time, on SDL's dummy audio driver (no sound device here): it plays
// with a short queue while the board runs at real time, and is muted with its queue emptied
// while fast-forwarding or paused.
class WindowSoundTest : public WindowTest {
protected:
    void SetUp() override
    {
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        WindowTest::SetUp();
    }
    void TearDown() override
    {
        WindowTest::TearDown();
        unsetenv("SDL_AUDIODRIVER");
    }
    std::string image() const override { return std::string(EV40_TEST_IMAGES_DIR) + "/iis_tone.elf"; }
    Speed speed() const override { return Speed{1}; }
};

TEST_F(WindowSoundTest, PlaysInStepAtRealTimeAndIsMutedOtherwise)
{
    pump_for(200 * kMsPs);
    WindowSound::State sound = window_->sound();
    EXPECT_TRUE(sound.open);
    EXPECT_FALSE(sound.muted);
    EXPECT_EQ(sound.rate_hz, 31250u);
    EXPECT_LE(sound.queued_ms, double(WindowSound::kMostQueuedMs));
    push_key(SDLK_SPACE);
    ASSERT_TRUE(window_->pump());
    EXPECT_TRUE(window_->sound().muted) << "paused";
    EXPECT_EQ(window_->sound().queued_ms, 0.0);
    push_key(SDLK_SPACE);
    ASSERT_TRUE(window_->pump());
    ASSERT_TRUE(window_->pump());
    EXPECT_FALSE(window_->sound().muted) << "running again";
    push_key(SDLK_f);
    window_->pump();  // the tone may end in this round: the window then closes
    sound = window_->sound();
    EXPECT_TRUE(sound.muted) << "fast-forward";
    EXPECT_EQ(sound.queued_ms, 0.0);
}

TEST_F(WindowTest, AnInvisibleDriverIsRefusedWhereTheDisplayWorks)
{
    const ev40::testing::ShellOutput r = run_ev40("SDL_VIDEODRIVER=offscreen DISPLAY=" + xvfb_->display(), "");
    EXPECT_EQ(r.status, 2) << r.text;
    EXPECT_NE(r.text.find("--window: SDL_VIDEODRIVER=offscreen selects a video driver that shows nothing"),
              std::string::npos)
        << r.text;
}

}  // namespace
}  // namespace ev40
