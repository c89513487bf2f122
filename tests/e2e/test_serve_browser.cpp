// The page of `ev40 serve` in a real browser (Debian's Chromium, headless, over DevTools), as
// a person uses it: the banner in the console, the three calibration marks clicked on the
// canvas, the title page pixel for pixel as the scenarios' golden picture, a touch into the
// album, pause and rewind, a state saved (downloaded) and loaded back (uploaded), typing
// into the console of a program that echoes, and the push buttons of a counter. Screenshots of the page go to
// build/tests/serve-*.png. Skipped, saying why, where no browser can start.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "../support/headless_browser.h"
#include "../support/serve_process.h"
#include "front/media/png_file.h"

namespace ev40 {
namespace {

namespace fs = std::filesystem;
using testing::HeadlessBrowser;
using testing::kFirmware;
using testing::ServeProcess;

// The canvas's pixels, six hex digits each, row by row.
constexpr const char* kCanvasPixels = R"((() => {
  const d = document.getElementById('panel').getContext('2d').getImageData(0, 0, 320, 240).data;
  const hex = [];
  for (let i = 0; i < d.length; i += 4) hex.push(((d[i] << 16) | (d[i + 1] << 8) | d[i + 2]).toString(16).padStart(6, '0'));
  return hex.join('');
})())";

// Puts a picture into the form kCanvasPixels builds in the page, so that the two can be compared
// as one string: red, green and blue of each pixel in that order, lower-case and padded with
// zeros. A pixel of 255, 0, 16 becomes "ff0010".
std::string picture_hex(const RgbPicture& p)
{
    std::string out;
    // Six digits and the terminator need seven bytes, as long as each channel stays below 256.
    char buf[8];
    for (const Rgb& c : p.pixels) {
        std::snprintf(buf, sizeof buf, "%02x%02x%02x", c.r, c.g, c.b);
        out += buf;
    }
    return out;
}

// Tests that share one browser but each start a server of their own and point the page at it with
// open(). The helpers either act as a user would, with mouse and keys, or read the page's ev40
// object. They wait for the page to show an effect before they go on, since the board, the socket
// and the page run at their own pace.
class PageInBrowser : public ::testing::Test {
protected:
    // Started once for the suite. A browser that fails to start still leaves an object here, whose
    // trouble() says why.
    static void SetUpTestSuite() { browser_ = new HeadlessBrowser; }
    static void TearDownTestSuite()
    {
        delete browser_;
        browser_ = nullptr;
    }
    void SetUp() override
    {
        // Skipping in SetUp keeps the test's body from running, so no test drives a browser that
        // did not start.
        if (!browser_->trouble().empty()) GTEST_SKIP() << "no browser test: " << browser_->trouble();
    }

    HeadlessBrowser& page() { return *browser_; }
    // Port 0 stands for a server that did not come up. A failed ASSERT in here leaves this
    // function, not the test that called it.
    void open(ServeProcess& serve)
    {
        ASSERT_NE(serve.port(), 0) << serve.standard_error();
        page().open(serve.url());
        // The undefined check comes first because the page's script may not have run yet. Control
        // is needed as well as a frame, for a page that only watches may not pause the board.
        ASSERT_TRUE(page().wait_for("window.ev40 !== undefined && ev40.role === 'control' && ev40.frames > 0"))
            << serve.standard_error();
    }
    // The panel pixel's level is shown (by its colour, 0 white .. 15 black).
    std::string pixel_is(int x, int y, int level)
    {
        // The sixteen levels are 17 apart, so that level 0 gives 255, level 4 gives 187 and level
        // 15 gives 0.
        const int v = 255 - level * 17;
        // Returns script for wait_for to poll, not an answer. The test is wrapped in a function
        // called on the spot, so that several can be joined with &&.
        return "(() => { const d = document.getElementById('panel').getContext('2d').getImageData(" + std::to_string(x) +
               "," + std::to_string(y) + ",1,1).data; return d[0] === " + std::to_string(v) + " && d[1] === " +
               std::to_string(v) + "; })()";
    }
    // A touch on the canvas at a panel pixel, held for a while as a finger would.
    void tap_panel(int x, int y)
    {
        // The canvas may be shown larger or smaller than its 320 pixels, so its place is measured
        // at each tap.
        const JsonValue box = page().evaluate(
            "(() => { const r = document.getElementById('panel').getBoundingClientRect(); return [r.left, r.top, r.width]; })()");
        // One scale serves both directions, which holds while the canvas keeps its 4:3 shape. Half
        // a pixel is added to hit the middle: with the box at 20, 50 and 640 wide, the scale is 2
        // and panel pixel (1, 1) is clicked at 23, 53.
        const double scale = box.items[2].number / 320;
        const double px = box.items[0].number + (x + 0.5) * scale, py = box.items[1].number + (y + 0.5) * scale;
        page().mouse("mouseMoved", px, py);
        page().mouse("mousePressed", px, py);
        // The length is checked first, since an empty list has no last entry to look into.
        ASSERT_TRUE(page().wait_for("ev40.inputs.length > 0 && ev40.inputs.at(-1).input.includes('press')"));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        page().mouse("mouseReleased", px, py);
        // With a release as the last entry, the next tap's wait for a press cannot be met by the
        // press of this one.
        ASSERT_TRUE(page().wait_for("ev40.inputs.at(-1).input.includes('release')"));
    }
    // A press on the element with the mouse, held until the board holds the push button.
    void hold_button(unsigned number)
    {
        // Buttons count from 1, as the ids of their elements do.
        const std::vector<double> at = centre_of("button-" + std::to_string(number));
        page().mouse("mouseMoved", at[0], at[1]);
        page().mouse("mousePressed", at[0], at[1]);
        // Letting go only after the board shows the button held keeps the press from being over
        // before it was seen. The wait for the release below does the same for two presses in a
        // row.
        ASSERT_TRUE(page().wait_for(button_shown(number, true)));
        page().mouse("mouseReleased", at[0], at[1]);
        ASSERT_TRUE(page().wait_for(button_shown(number, false)));
    }
    // The board holds button N (or not), and the page shows it so.
    static std::string button_shown(unsigned number, bool held)
    {
        const std::string n = std::to_string(number), on = held ? "true" : "false";
        // The status array counts from 0, so button 4 is buttons[3]. Both the board's report and
        // the element's own state must agree.
        return "ev40.status.buttons[" + std::to_string(number - 1) + "] === " + on +
               " && document.getElementById('button-" + n + "').getAttribute('aria-pressed') === '" + on + "'";
    }
    // Sends one half of a keystroke, so that a test can look at the page while the key is down.
    // For digits and capital letters the character code is also the virtual key code, which is why
    // callers pass '1'.
    void key_event(const char* type, const std::string& key, int code)
    {
        page().call("Input.dispatchKeyEvent", std::string("{\"type\":\"") + type + "\",\"key\":" + json_quote_bytes(key) +
                                                  ",\"windowsVirtualKeyCode\":" + std::to_string(code) + "}");
    }
    // A click made by script needs no position but cannot be held. What works only while pressed,
    // such as rewind, takes mouse events at centre_of() instead.
    void click(const std::string& id) { page().evaluate("document.getElementById('" + id + "').click()"); }
    std::vector<double> centre_of(const std::string& id)
    {
        const JsonValue box = page().evaluate("(() => { const r = document.getElementById('" + id +
                                              "').getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2]; })()");
        return {box.items[0].number, box.items[1].number};
    }
    // The board's time in the last status the page received, not the time at the moment of asking.
    double seconds() { return page().evaluate("ev40.status.seconds").number; }
    void screenshot(const std::string& name)
    {
        const std::string path = std::string(EV40_BINARY_DIR) + "/tests/serve-" + name + ".png";
        page().screenshot(path);
        std::printf("screenshot: %s\n", path.c_str());
    }

    // Owned by the suite's set-up and tear-down, and valid only between the two.
    static HeadlessBrowser* browser_;
};
HeadlessBrowser* PageInBrowser::browser_ = nullptr;

// One session in which each step starts from what the last one left: the title page comes only
// after the three marks, and the state is saved at the moment the rewind stopped.
TEST_F(PageInBrowser, CalibrateTitleAlbumPauseRewindAndStates)
{
    ServeProcess serve({kFirmware});
    open(serve);
    EXPECT_TRUE(page().wait_for("document.getElementById('role').textContent.startsWith('You control the board')"));
    ASSERT_TRUE(page().wait_for("document.getElementById('console').textContent.includes('Embest S3CEV40')"))
        << "the banner, as text in the page";
    // Each mark must be on the panel before it is touched, and the touch goes to the very pixel
    // that was checked.
    ASSERT_TRUE(page().wait_for(pixel_is(1, 1, 15))) << "the top-left mark";
    screenshot("calibration");
    tap_panel(1, 1);
    // Both halves are needed: the old mark gone and the new one drawn.
    ASSERT_TRUE(page().wait_for(pixel_is(1, 1, 0) + " && " + pixel_is(318, 238, 15))) << "the bottom-right mark";
    tap_panel(318, 238);
    // A second black pixel five to the left tells the cross from a single dot.
    ASSERT_TRUE(page().wait_for(pixel_is(160, 120, 15) + " && " + pixel_is(155, 120, 15))) << "the cross";
    tap_panel(160, 120);

    const std::string title = picture_hex(read_png(std::string(EV40_SOURCE_DIR) + "/scenarios/title.png"));
    ASSERT_TRUE(page().wait_for(std::string(kCanvasPixels) + " === '" + title + "'")) << "the title page, as its golden";
    screenshot("title");

    tap_panel(160, 120);  // into the album
    ASSERT_TRUE(page().wait_for(std::string(kCanvasPixels) + " !== '" + title + "'")) << "the first photo comes in";

    click("pause");
    ASSERT_TRUE(page().wait_for("ev40.status.state === 'paused' && document.getElementById('pause').textContent === 'Resume'"));
    // Read twice with host time passing between; as the value must not move at all, the two are
    // compared exactly.
    const double paused_at = seconds();
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_EQ(seconds(), paused_at) << "time stands still while paused";

    const std::vector<double> rewind = centre_of("rewind");
    page().mouse("mouseMoved", rewind[0], rewind[1]);
    page().mouse("mousePressed", rewind[0], rewind[1]);
    // Rewinding lasts while the mouse is down. It is let go once at least half a second is undone:
    // paused at 12, the wait ends below 11.5.
    ASSERT_TRUE(page().wait_for("ev40.status.state === 'rewinding' && ev40.status.seconds < " + std::to_string(paused_at - 0.5)));
    page().mouse("mouseReleased", rewind[0], rewind[1]);
    // Letting go leads back to the pause, so the time read next stands still while the state is
    // saved.
    ASSERT_TRUE(page().wait_for("ev40.status.state === 'paused'"));
    const double saved_at = seconds();
    EXPECT_LT(saved_at, paused_at);

    const fs::path downloads = page().dir() / "downloads";
    fs::create_directories(downloads);
    // Must come before the click, so that the download lands in the directory searched below.
    page().call("Browser.setDownloadBehavior",
                "{\"behavior\":\"allow\",\"downloadPath\":" + json_quote_bytes(downloads.string()) + "}", false);
    click("save-state");
    fs::path state;
    // Gives up after 200 rounds of 50 ms, about ten seconds. Chromium keeps an unfinished download
    // under another extension, so a non-empty .state file is a finished one.
    for (int i = 0; i < 200 && state.empty(); ++i) {
        for (const auto& entry : fs::directory_iterator(downloads))
            if (entry.path().extension() == ".state" && entry.file_size() > 0) state = entry.path();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_FALSE(state.empty()) << "the state is downloaded";

    click("pause");  // resume
    // The board runs a full second past the saved moment, so that the load has something to undo.
    // Saved at 10, it passes 11 here and must be below 10.5 after the load.
    ASSERT_TRUE(page().wait_for("ev40.status.seconds > " + std::to_string(saved_at + 1)));
    // A page's script may not choose the file of a file input, so DevTools does it, by node id.
    // The ids are cast to int because std::to_string would write a double as "5.000000".
    const JsonValue document = page().call("DOM.getDocument");
    const JsonValue input = page().call("DOM.querySelector", "{\"nodeId\":" + std::to_string(int(document.find("root")->find("nodeId")->number)) +
                                                                 ",\"selector\":\"#load-state\"}");
    page().call("DOM.setFileInputFiles", "{\"files\":[" + json_quote_bytes(state.string()) +
                                             "],\"nodeId\":" + std::to_string(int(input.find("nodeId")->number)) + "}");
    ASSERT_TRUE(page().wait_for("document.getElementById('notice').textContent.startsWith('state loaded')"))
        << page().evaluate("document.getElementById('notice').textContent").string;
    EXPECT_TRUE(page().wait_for("ev40.status.seconds < " + std::to_string(saved_at + 0.5)));
    screenshot("album");
}

TEST_F(PageInBrowser, TheConsoleTypesIntoUart0)
{
    ServeProcess serve({std::string(EV40_TEST_IMAGES_DIR) + "/console_echo.elf"});
    open(serve);
    ASSERT_TRUE(page().wait_for("document.getElementById('console').textContent.includes('ready')"));
    // open() waited only for a frame, so the status may still be missing and is checked before its
    // fields.
    ASSERT_TRUE(page().wait_for("ev40.status && ev40.status.digit === '4' && ev40.status.leds[0] && !ev40.status.leds[1]"))
        << "the digit and the LEDs";
    EXPECT_TRUE(page().wait_for("document.getElementById('led-pb9').classList.contains('lit')"));
    // Typed keys go to the element that has the focus.
    page().evaluate("document.getElementById('console').focus()");
    page().key("h", "h", 'H');
    page().key("i", "i", 'I');
    ASSERT_TRUE(page().wait_for("document.getElementById('console').textContent.includes('hi')"))
        << page().evaluate("document.getElementById('console').textContent").string;
    screenshot("console");
    page().key("Enter", "\r", 13);
    ASSERT_TRUE(page().wait_for("document.getElementById('console').textContent.includes('bye')"));
    // Bounds the wait for the program's end, so that a server that goes on fails the test here
    // before its exit status is asked for.
    ASSERT_TRUE(serve.ended_within(std::chrono::seconds(30)));
    EXPECT_EQ(serve.wait(), 0) << serve.standard_error();
    EXPECT_TRUE(page().wait_for("!ev40.connected && document.getElementById('role').textContent.startsWith('Disconnected')"));
}

// Button 1 counts on the digit, pressed with the mouse and with key 1; button 4 ends the
// program. The presses enter the board as the window's do: recorded with --record-inputs, and
// the log replays headless to the same count.
TEST_F(PageInBrowser, PushButtonsCountOnTheDigitAndReplayFromTheirLog)
{
    // The process id keeps two runs at the same time from sharing a log.
    const fs::path scratch = fs::temp_directory_path() / ("ev40_serve_buttons_" + std::to_string(getpid()));
    fs::create_directories(scratch);
    const std::string log = (scratch / "buttons.log").string();
    const std::string counter = std::string(EV40_TEST_IMAGES_DIR) + "/button_counter.elf";
    ServeProcess serve({counter, "--record-inputs", log});
    open(serve);
    ASSERT_TRUE(page().wait_for("ev40.status && ev40.status.digit === '0'")) << serve.standard_error();
    hold_button(1);
    // The count is awaited after each press, so a lost press is noticed where it happened.
    ASSERT_TRUE(page().wait_for("ev40.status.digit === '1'"));
    hold_button(1);
    ASSERT_TRUE(page().wait_for("ev40.status.digit === '2'"));
    key_event("keyDown", "1", '1');
    ASSERT_TRUE(page().wait_for(button_shown(1, true))) << "key 1 holds button 1";
    screenshot("buttons");
    key_event("keyUp", "1", '1');
    ASSERT_TRUE(page().wait_for(button_shown(1, false) + " && ev40.status.digit === '3'"));
    // Searches the whole list, as the last entry is a release by now.
    EXPECT_TRUE(page().evaluate("ev40.inputs.some((i) => i.input.includes('button 1 press'))").boolean);
    // Returns only when the release was shown too, and the log is expected to hold that release.
    hold_button(4);
    ASSERT_TRUE(serve.ended_within(std::chrono::seconds(30)));
    EXPECT_EQ(serve.wait(), 0) << serve.standard_error();
    // Two presses by mouse and one by key make 3, which the program returns from main; the
    // server's own status is still 0.
    EXPECT_NE(serve.standard_error().find("main returned 3"), std::string::npos) << serve.standard_error();

    // Read only after the server has ended, when nothing more is written to the log.
    std::stringstream recorded;
    recorded << std::ifstream(log).rdbuf();
    EXPECT_NE(recorded.str().find(" button 1 press\n"), std::string::npos) << recorded.str();
    EXPECT_NE(recorded.str().find(" button 4 release\n"), std::string::npos) << recorded.str();
    // The same program fed from the log alone, without browser or server. Both output streams are
    // joined, since the count and the line about main are looked for in one text.
    const testing::ShellOutput replay =
        testing::run_shell(testing::kEv40 + " run " + counter + " --headless --replay-inputs " + log + " 2>&1");
    EXPECT_EQ(replay.status, 0) << replay.text;
    EXPECT_NE(replay.text.find("3 presses\n"), std::string::npos) << replay.text;
    EXPECT_NE(replay.text.find("main returned 3"), std::string::npos) << replay.text;
    fs::remove_all(scratch);
}

}  // namespace
}  // namespace ev40
