// The board in a window (SDL2): the panel at an integer scale in its 16 greys (dark while the
// display is off), the 7-segment digit and the LEDs on PB9/PB10 beside it, the four push
// buttons under it, a status line (virtual time, speed against real time over the last second,
// running or paused, the pen, the function the core is in) and the key help, both wrapped to
// the window's width. The mouse is the stylus: press, drag, release on the panel; pressed on a
// drawn button, it holds that button until released, as keys 1 to 4 do. Keys: space pauses and
// resumes, F toggles fast-forward, R or Backspace held runs time backwards (front/run/rewind.h),
// S saves the panel (320 x 240 PNG), Shift+S the whole window, I opens and closes the register
// inspector at the right (Tab: its next block), L the strip of signals below (- and + zoom out
// and in), Q or Escape quits. The sound the board sends plays while the board runs at real
// time (window_sound.h).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "front/run/pacing.h"
#include "front/run/run_context.h"
#include "front/run/register_inspector.h"
#include "front/window/window_sound.h"
#include "front/run/signal_strip.h"

namespace ev40 {

struct WindowOptions {
    int scale = 3;
    Speed speed{1};
    std::string screenshot_dir = ".";
    double linger_seconds = 2.0;  // host time the final status stays up after main returns
    double timeout_seconds = 0;   // virtual; 0 = none
    std::vector<bool> strip_signals;  // the strip's (key L) signals; empty: kDefaultStripSignals
};

// Why SDL cannot open a window anyone sees here, or "" when it can: no display named, none
// reachable, or only a video driver that draws nowhere (offscreen, dummy), which SDL falls
// back to when the display named is stale.
std::string window_unavailable();

class PanelWindow {
public:
    // Throws std::runtime_error when SDL cannot open the window, or only an invisible one.
    PanelWindow(RunContext& context, const WindowOptions& options);
    ~PanelWindow();
    PanelWindow(const PanelWindow&) = delete;
    PanelWindow& operator=(const PanelWindow&) = delete;

    // One round: events, the board advanced (paced, at most a frame's worth of host time),
    // the window drawn. False when the window is closing.
    bool pump();
    // The panel as it shows now (panel-NNN.png) or the whole window (window-NNN.png) into the
    // screenshot directory; returns the file name.
    std::string save_panel();
    std::string save_window();
    // Where a panel pixel is in the window (the centre of its scaled square), and push button
    // 1..4 (the centre of its drawing).
    void panel_to_window(int x, int y, int& wx, int& wy) const;
    void button_to_window(unsigned number, int& wx, int& wy) const;
    // The status line's fields, one after another.
    std::string status() const;
    bool paused() const;
    // The register inspector while it is open, nullptr while closed.
    const RegisterInspector* inspector() const;
    // The sound as the last round left it.
    WindowSound::State sound() const;
    // The strip of signals while it is open, nullptr while closed.
    const SignalStrip* strip() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The whole run in a window; returns the process exit status.
int run_window(RunContext& context, const WindowOptions& options);

}  // namespace ev40
