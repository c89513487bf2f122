/*
 * Shows a running board in an SDL window and turns mouse and keyboard input into stylus, button
 * and run control. run_window() calls pump() until it returns false, and each round takes the
 * events, runs the board for a short budget, feeds the sound, refreshes the open side views, draws
 * and presents. The event handling mostly changes flags and the pacer in Impl, which run_board()
 * then acts on in the same round. SDL is started in the constructor and shut down in the
 * destructor, except when the X connection is lost: then a jump out of the loop leaves SDL
 * untouched from there on.
 */
#include "front/window/panel_window.h"

#include <SDL.h>
#include <X11/Xlib.h>
#include <stb_easy_font.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <csetjmp>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "front/media/png_file.h"
#include "front/run/board_io.h"
#include "front/run/interruption.h"
#include "front/run/rewind.h"
#include "front/run/run_ending.h"
#include "front/run/signal_strip.h"
#include "front/run/status_text.h"
#include "front/window/strip_view.h"
#include "history/state_file.h"

namespace ev40 {

namespace {
constexpr int kMargin = 12;
constexpr int kSideWidth = 150;
constexpr int kTextScale = 2;
// 18 pixels at scale 2. The window's height and every text row in draw() are counted in it, so the
// two stay in step.
constexpr int kLineHeight = 9 * kTextScale;
constexpr SDL_Color kBackground{0x30, 0x30, 0x38, 0xff};
constexpr SDL_Color kText{0xe0, 0xe0, 0xe0, 0xff};
constexpr SDL_Color kHelpText{0xa0, 0xa0, 0xa8, 0xff};
constexpr int kHelpGap = kMargin / 2;  // between the status line and the key help
constexpr int kInspectorWidth = 330;   // per scale of its text: beside the 7-segment column while open
constexpr int kInspectorPadding = 6;
constexpr int kInspectorLineHeight = 10;  // per scale of its text
constexpr SDL_Color kInspectorBackground{0x26, 0x26, 0x2c, 0xff};
constexpr SDL_Color kChangedText{0xff, 0xd0, 0x40, 0xff};
constexpr SDL_Color kSegmentOn{0xff, 0x30, 0x20, 0xff};
constexpr SDL_Color kSegmentOff{0x48, 0x28, 0x28, 0xff};
constexpr SDL_Color kLedOn{0x30, 0xff, 0x40, 0xff};
constexpr SDL_Color kLedOff{0x20, 0x40, 0x20, 0xff};
constexpr SDL_Color kButtonUp{0x58, 0x58, 0x64, 0xff};
constexpr SDL_Color kButtonDown{0xc8, 0xc8, 0xd8, 0xff};
constexpr SDL_Color kButtonDownText{0x20, 0x20, 0x28, 0xff};
// The push buttons' row under the panel: buttons 1..4 side by side.
constexpr int kButtonWidth = 88;
constexpr int kButtonHeight = 26;
constexpr int kButtonGap = 10;
constexpr int kButtonRow = kButtonHeight + kMargin;
constexpr uint64_t kMicrosecondPs = Clock::kPicosPerSecond / 1000000;
constexpr uint64_t kStripSpanPs = 2000 * kMicrosecondPs;  // the strip's time at first: 2 ms
// The lower end of the zoom range; the upper end is SignalStrip::kKeptPs, see zoom_strip().
constexpr uint64_t kShortestStripPs = 10 * kMicrosecondPs;
// Host time per round spent running the board, so events and drawing keep up at any speed.
constexpr auto kRunBudget = std::chrono::milliseconds(12);
// Longer than kRunBudget by 4 ms, which is what a paced round has left for events, drawing and
// saving before it runs late.
constexpr auto kRoundPeriod = std::chrono::milliseconds(16);

void set_colour(SDL_Renderer* r, SDL_Color c) { SDL_SetRenderDrawColor(r, c.r, c.g, c.b, c.a); }

// Draws text as filled rectangles, one for each quad that stb_easy_font makes, so no font texture
// is needed. The position is the text's top left corner in window pixels.
void draw_text(SDL_Renderer* r, int x, int y, const std::string& text, SDL_Color colour = kText,
               int scale = kTextScale)
{
    std::vector<char> vertices(text.size() * 1024 + 64);  // quads of 64 bytes, a dozen per glyph at most
    // The font functions take a pointer to non-const characters, hence the copy.
    std::string copy = text;
    const int quads = stb_easy_font_print(0, 0, copy.data(), nullptr, vertices.data(), int(vertices.size()));
    set_colour(r, colour);
    for (int q = 0; q < quads; ++q) {
        float* v = reinterpret_cast<float*>(vertices.data() + q * 64);  // 4 vertices of 16 bytes
        // Each vertex is x, y, z and a colour, four bytes each, so floats 0 and 1 are the first
        // corner and floats 8 and 9 the third, the one opposite. A quad from (1, 2) to (3, 3) at
        // scale 2 becomes a 4 x 2 rectangle, 2 right of and 4 below the text's origin.
        const float x0 = v[0], y0 = v[1], x1 = v[8], y1 = v[9];
        SDL_Rect rect{x + int(x0 * scale), y + int(y0 * scale), int((x1 - x0) * scale), int((y1 - y0) * scale)};
        SDL_RenderFillRect(r, &rect);
    }
}

// Segment rectangles of a digit in a 60 x 100 box: a, b, c, d, e, f, g, and the point.
struct Segment {
    // The segment's bit in the latch, where 0 means lit.
    unsigned bit;
    SDL_Rect rect;
};
const Segment kSegments[] = {
    {7, {8, 0, 44, 8}},    // a
    {6, {52, 8, 8, 40}},   // b
    {5, {52, 56, 8, 40}},  // c
    {3, {8, 96, 44, 8}},   // d
    {2, {0, 56, 8, 40}},   // e
    {0, {0, 8, 8, 40}},    // f
    {1, {8, 48, 44, 8}},   // g
    {4, {66, 96, 8, 8}},   // dp
};

// Width in pixels at kTextScale. It is the measure for wrapping the status and help lines, so
// those must be drawn at that same scale or they overrun the room they were wrapped for.
int text_width(const std::string& text)
{
    std::string copy = text;
    return stb_easy_font_width(copy.data()) * kTextScale;
}

// The usable width of the screen the window is on; a screen SDL cannot measure takes any.
int screen_width(SDL_Window* window)
{
    SDL_Rect usable{};
    const int display = SDL_GetWindowDisplayIndex(window);
    // The index is tested first, so a failed lookup is not passed on to the bounds call. INT_MAX
    // leaves the inspector's placement without a limit from the screen.
    if (display < 0 || SDL_GetDisplayUsableBounds(display, &usable) != 0 || usable.w <= 0) return INT_MAX;
    return usable.w;
}

// The widest the status line gets, for the lines the window keeps for it.
StatusFacts widest_status()
{
    // These are sample values, not live ones: the constructor wraps them once to fix how many
    // status lines the window reserves, so its height does not change as the real values grow.
    return StatusFacts{99999.999, "999.9x", "fast-forward", "realtime", true, 319, 239, 0, "lcd_putPhoto+0xfff", ""};
}

// What each key does, one field a key.
std::vector<std::string> key_help_fields()
{
    // The texts must be kept in step with the keys in handle(), and with S, which pump() takes
    // itself. They are separate fields so that wrap_fields() can break lines between them.
    return {"mouse: stylus",  "1-4 or click: buttons", "space: pause/resume", "F: fast-forward", "hold R: rewind",
            "S: save panel", "Shift+S: save window", "I: registers (Tab: next block)", "L: signals (-/+: zoom)",
            "F5: save state", "F9: load it", "Q/Esc: quit"};
}

// Gives the first free name, counting from 1 on each call, so existing pictures are kept and gaps
// are filled: with panel-001.png and panel-003.png present the result is panel-002.png. The number
// is padded to three digits and simply grows longer from 1000 on.
std::string next_screenshot_name(const std::string& dir, const char* kind)
{
    for (int i = 1;; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "%s-%03d.png", kind, i);
        const std::string path = dir + "/" + name;
        if (!std::filesystem::exists(path)) return path;
    }
}

// The X server went away (killed, or the window's connection cut). Xlib calls this inside
// whatever SDL call met it, and ends the process once it returns: it jumps back to the
// window's loop instead, which ends the run as Q does, every file finished, and calls SDL no
// more. No object with a destructor lives in the frames it leaves (the loop's round and the
// SDL and Xlib calls below it).
std::jmp_buf display_lost_jump;
// True only while run_window() is inside its loop. A jump to display_lost_jump is defined only as
// long as the function that called setjmp has not returned.
bool display_watched = false;
bool display_lost = false;

int on_display_lost(Display*)
{
    // Set before the jump, so that the code after setjmp can tell a lost display from a closed
    // window. Being static, the flag keeps its value across the jump.
    display_lost = true;
    if (display_watched) std::longjmp(display_lost_jump, 1);
    return 0;
}

// The video driver SDL has initialised, and whether it draws nowhere (evdev is the dummy
// driver with keyboard input).
std::string video_driver()
{
    // SDL gives null while no video driver is initialised, and a std::string must not be built
    // from null.
    const char* name = SDL_GetCurrentVideoDriver();
    return name ? name : "";
}
bool invisible(const std::string& driver) { return driver == "offscreen" || driver == "dummy" || driver == "evdev"; }

// The display the environment names, with the variable in front for use in messages. DISPLAY wins
// when both are set, and a variable that is set but empty counts as not set.
std::string named_display()
{
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if (display && *display) return std::string("DISPLAY=") + display;
    if (wayland && *wayland) return std::string("WAYLAND_DISPLAY=") + wayland;
    return "";
}
}  // namespace

// Tells in advance why no window can be shown, or gives an empty string if one can. It starts
// SDL's video only as a probe and shuts SDL down again on each path that started it, so it belongs
// before a PanelWindow exists, not during its life.
std::string window_unavailable()
{
    const std::string display = named_display();
    if (display.empty()) return "no display: DISPLAY and WAYLAND_DISPLAY are not set";
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        // Copied before SDL_Quit(), which may discard the message; the driver's name below is
        // likewise held as a string of its own.
        const std::string error = SDL_GetError();
        SDL_Quit();
        return "SDL cannot open the display (" + display + "): " + error;
    }
    const std::string driver = video_driver();
    SDL_Quit();
    if (!invisible(driver)) return "";
    // Tells a silent driver asked for by the user from one SDL fell back to, since the remedy
    // differs.
    const char* chosen = std::getenv("SDL_VIDEODRIVER");
    if (chosen && *chosen) return std::string("SDL_VIDEODRIVER=") + chosen + " selects a video driver that shows nothing";
    return "the display " + display + " cannot be reached (SDL falls back to its " + driver +
           " driver, which shows nothing)";
}

// Everything the window keeps between rounds. The context is held by reference and must outlive
// the window, while the options are a copy. The SDL pointers stay null until PanelWindow's
// constructor fills them.
struct PanelWindow::Impl {
    RunContext& context;
    WindowOptions options;
    Pacer pacer;
    // The speed to return to when fast-forward is switched off; fast-forward itself replaces the
    // pacer's speed.
    Speed chosen_speed;
    bool fast_forward = false;
    Rewind rewind;
    bool rewinding = false;  // R or Backspace held
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    SDL_Texture* panel = nullptr;
    int panel_x = kMargin, panel_y = kMargin;
    int width = 0, height = 0;
    // Lines reserved for the status text, fixed at construction; draw() shows no more than these.
    int status_lines = 0;
    std::vector<std::string> help;
    RecentSpeed recent_speed;
    bool quit = false;
    // The mouse holds the stylus. This is narrower than session.pen_down(), which is also
    // consulted before a press, so motion and release act only on a press that began with the
    // mouse.
    bool stylus_down = false;
    unsigned mouse_button = 0;  // the push button the mouse holds, 0 for none
    std::chrono::steady_clock::time_point finished_at{};
    bool finished_seen = false;
    std::vector<std::string> status;
    std::unique_ptr<RegisterInspector> inspector;  // while open
    WindowSound sound;
    InspectorPlace inspector_place;
    std::unique_ptr<SignalStrip> strip;            // while open
    uint64_t strip_span_ps = kStripSpanPs;

    // The pacer is given the session's present time rather than zero, since the session may
    // already have advanced when the window opens.
    Impl(RunContext& c, const WindowOptions& o)
        : context(c), options(o), pacer(o.speed, c.session().now_ps()), chosen_speed(o.speed), rewind(c.session(), c.history())
    {
    }

    // Turns window pixels into panel pixels. At scale 2, x = 100 gives (100 - 12) / 2 = 44. The
    // clamp keeps a stylus dragged off the panel at its nearest edge instead of giving coordinates
    // outside it.
    void panel_point(int wx, int wy, int& x, int& y) const
    {
        x = std::clamp((wx - panel_x) / options.scale, 0, kPanelWidth - 1);
        y = std::clamp((wy - panel_y) / options.scale, 0, kPanelHeight - 1);
    }
    // Needed beside panel_point(), whose clamp would turn a click anywhere in the window into a
    // press on the panel's edge. The right and bottom edges are exclusive.
    bool on_panel(int wx, int wy) const
    {
        return wx >= panel_x && wy >= panel_y && wx < panel_x + kPanelWidth * options.scale &&
               wy < panel_y + kPanelHeight * options.scale;
    }
    // Numbers start at 1. Buttons keep their size at every panel scale and stand 98 pixels apart,
    // so button 3 starts at x = 12 + 2 * 98 = 208. Hit testing, drawing and button_to_window()
    // share this rectangle.
    SDL_Rect button_rect(unsigned number) const
    {
        return {panel_x + int(number - 1) * (kButtonWidth + kButtonGap), panel_y + kPanelHeight * options.scale + kMargin,
                kButtonWidth, kButtonHeight};
    }
    // The push button at a point of the window, 0 for none.
    unsigned button_at(int wx, int wy) const
    {
        for (unsigned n = 1; n <= board_io::kButtons; ++n) {
            const SDL_Rect r = button_rect(n);
            if (wx >= r.x && wy >= r.y && wx < r.x + r.w && wy < r.y + r.h) return n;
        }
        return 0;
    }

    // Based on the width without the inspector, so status and help wrap the same whether it is
    // open or not.
    int text_room() const { return width - 2 * kMargin; }
    // An inspector that is not placed beside the window adds nothing here and is drawn over the
    // usual width.
    int full_width() const { return width + (inspector && inspector_place.beside ? inspector_place.width : 0); }
    // A title line, one row for each signal and a margin, or 0 while closed, so full_height()
    // needs no case of its own.
    int strip_height() const { return strip ? kLineHeight + int(strip->rows().size()) * kStripRowHeight + kMargin : 0; }
    int full_height() const { return height + strip_height(); }
    void toggle_inspector();
    void draw_inspector();
    void toggle_strip();
    void zoom_strip(bool in);
    void draw_strip_area();
    std::vector<std::string> status_fields() const;
    void report_save(const std::function<std::string()>& save);
    void handle(const SDL_Event& e);
    // F5 and F9: one save state of the run, in the screenshots' directory.
    std::string state_path() const { return options.screenshot_dir + "/window.state"; }
    void save_state();
    void load_state();
    void run_board();
    // The sound keeps to the board only at real time, the board running.
    bool sound_in_step() const
    {
        return !rewinding && !fast_forward && !pacer.paused() && pacer.speed().factor == 1.0 &&
               !context.session().finished();
    }
    void step_back();
    void draw();
    void draw_digit(int left, int top);
    void draw_leds(int left, int top);
    void draw_buttons();
};

// Starts SDL, lays out the window and creates window, renderer and texture. The destructor does
// not run for a constructor that throws, so the failures after SDL has started clean up here
// before throwing.
PanelWindow::PanelWindow(RunContext& context, const WindowOptions& options)
    : impl_(std::make_unique<Impl>(context, options))
{
    Impl& s = *impl_;
    context.board().expect_outside_inputs();  // the mouse and the keys
    // The software renderer draws into the window's surface; left to itself SDL backs that
    // surface with an OpenGL texture, which on a display without a GPU (Xvfb, llvmpipe) costs
    // half a core at 60 frames a second. Plain X11 shared-memory images cost next to nothing.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0)
        throw std::runtime_error(std::string("cannot open a window: ") + SDL_GetError());
    if (const std::string driver = video_driver(); invisible(driver)) {
        SDL_Quit();
        throw std::runtime_error("cannot open a window: SDL's " + driver + " video driver shows nothing");
    }
    // Three margins: left of the panel, between it and the side column, and right of that column.
    // It must be set before the wrapping below, which reads it through text_room().
    s.width = kMargin * 3 + kPanelWidth * options.scale + kSideWidth;
    s.help = wrap_fields(key_help_fields(), s.text_room(), text_width);
    s.status_lines = int(wrap_fields(ev40::status_fields(widest_status()), s.text_room(), text_width).size());
    // Follows the layout in draw() from top to bottom: panel, button row, reserved status lines,
    // gap, help. A row added there needs its height here too; as it stands, 24 pixels remain under
    // the last help line.
    s.height = kMargin * 2 + kPanelHeight * options.scale + kButtonRow + kMargin +
               (s.status_lines + int(s.help.size())) * kLineHeight + kHelpGap + kMargin;
    const std::string title = "ev40 - " + std::filesystem::path(context.board().image().path()).filename().string() +
                              " on the S3CEV40";
    s.window = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, s.width, s.height,
                                SDL_WINDOW_SHOWN);
    // Each step is tried only if the one before worked, so testing the texture alone covers all
    // three, and SDL's error text still belongs to the step that failed.
    if (s.window) s.renderer = SDL_CreateRenderer(s.window, -1, SDL_RENDERER_SOFTWARE);
    if (s.renderer)
        s.panel = SDL_CreateTexture(s.renderer, SDL_PIXELFORMAT_RGB24, SDL_TEXTUREACCESS_STREAMING, kPanelWidth,
                                    kPanelHeight);
    // Only SDL's x11 driver talks through Xlib. The handler is set for the whole process, not for
    // this window alone.
    if (s.panel && video_driver() == "x11") XSetIOErrorHandler(on_display_lost);
    if (!s.panel) {
        // Copied first, because the destroy calls and SDL_Quit() may change or clear the message.
        const std::string error = SDL_GetError();
        if (s.renderer) SDL_DestroyRenderer(s.renderer);
        if (s.window) SDL_DestroyWindow(s.window);
        SDL_Quit();
        throw std::runtime_error("cannot open a window: " + error);
    }
    // The callback refers to Impl, whose address is stable because it lives on the heap. It must
    // be unhooked before Impl goes, which the destructor does first.
    context.on_sound([&s](const SoundFrame& frame) { s.sound.add(frame); });
}

PanelWindow::~PanelWindow()
{
    impl_->context.on_sound({});
    impl_->sound.close();
    // Texture, renderer, window: the reverse of their creation. Destroying the renderer frees its
    // textures too, so the texture cannot come after it.
    SDL_DestroyTexture(impl_->panel);
    SDL_DestroyRenderer(impl_->renderer);
    SDL_DestroyWindow(impl_->window);
    SDL_Quit();  // all of it: the video subsystem alone leaves its D-Bus connection open
}

// Aims at the middle of the scaled pixel, so that panel_point() leads back to the same one: at
// scale 3, x = 10 gives 12 + 30 + 1 = 43, and (43 - 12) / 3 is 10 again.
void PanelWindow::panel_to_window(int x, int y, int& wx, int& wy) const
{
    wx = impl_->panel_x + x * impl_->options.scale + impl_->options.scale / 2;
    wy = impl_->panel_y + y * impl_->options.scale + impl_->options.scale / 2;
}

void PanelWindow::button_to_window(unsigned number, int& wx, int& wy) const
{
    const SDL_Rect r = impl_->button_rect(number);
    wx = r.x + r.w / 2;
    wy = r.y + r.h / 2;
}

bool PanelWindow::paused() const { return impl_->pacer.paused(); }

// Null while the inspector is closed. The pointer is good only until the inspector is toggled or
// the window destroyed.
const RegisterInspector* PanelWindow::inspector() const { return impl_->inspector.get(); }

WindowSound::State PanelWindow::sound() const { return impl_->sound.state(); }
const SignalStrip* PanelWindow::strip() const { return impl_->strip.get(); }

std::string PanelWindow::status() const { return join_fields(impl_->status_fields()); }

std::vector<std::string> PanelWindow::Impl::status_fields() const
{
    Session& session = context.session();
    Board& board = session.board();
    const board_io::PenState pen = board_io::pen(board);
    // Read once, so the address and the function name shown come from the same value.
    const uint32_t pc = board.cpu().pc();
    // The states can overlap, and the first match is shown: a paused run being rewound reads
    // "rewinding".
    return ev40::status_fields({board.clock().seconds(), recent_speed.ratio(),
                                rewinding          ? "rewinding"
                                : pacer.paused()   ? "paused"
                                : fast_forward     ? "fast-forward"
                                                   : "running",
                                describe_speed(pacer.speed()), pen.down, pen.x, pen.y, pc,
                                demangled_function(board.image().describe_address(pc)),
                                session.finished() ? session.result().message : ""});
}

// A picture that cannot be written is reported; the run goes on.
void PanelWindow::Impl::report_save(const std::function<std::string()>& save)
{
    try {
        const std::string file = save();
        std::cerr << "ev40: saved " << file << "\n";
    } catch (const std::exception& e) {
        std::cerr << "ev40: cannot save a picture into " << options.screenshot_dir << ": " << e.what() << "\n";
    }
}

void PanelWindow::Impl::save_state()
{
    try {
        // The state file may be the first thing written there, before any screenshot has made the
        // directory. An existing directory is no error.
        std::filesystem::create_directories(options.screenshot_dir);
        save_state_file(context.board(), state_path());
        std::cerr << "ev40: state saved to " << state_path() << " at " << context.board().where() << " (F9 loads it)\n";
    } catch (const std::exception& e) {
        std::cerr << "ev40: cannot save the state: " << e.what() << "\n";
    }
}

void PanelWindow::Impl::load_state()
{
    Session& session = context.session();
    try {
        // Comes before any change to the window's own fields, so after a failed load they still
        // match what they described before.
        session.load_state(state_path());
    } catch (const std::exception& e) {
        std::cerr << "ev40: cannot load the state: " << e.what() << "\n";
        return;
    }
    // The press belonged to the run just left: the mouse's later release must not lift a stylus in
    // the loaded one.
    stylus_down = false;
    rewind.clear();  // its states are of the run left
    finished_seen = session.finished();
    pacer.set_speed(pacer.speed(), session.now_ps());  // paced on from the loaded moment
    std::cerr << "ev40: state loaded from " << state_path() << ", at " << context.board().where() << "\n";
}

// Applies one event. Stylus and button input goes to the session at once, while pause, speed,
// rewind and quit only set what run_board() and pump() look at later in the round.
void PanelWindow::Impl::handle(const SDL_Event& e)
{
    Session& session = context.session();
    int x = 0, y = 0;
    switch (e.type) {
    case SDL_QUIT: quit = true; break;
    case SDL_MOUSEBUTTONDOWN:
        // A press is ignored while the stylus is already down, so the mouse does not take it over
        // from a driver that holds it.
        if (e.button.button == SDL_BUTTON_LEFT && on_panel(e.button.x, e.button.y) && !session.pen_down()) {
            panel_point(e.button.x, e.button.y, x, y);
            session.pen_press(x, y);
            stylus_down = true;
        } else if (const unsigned n = button_at(e.button.x, e.button.y); e.button.button == SDL_BUTTON_LEFT && n) {
            session.button(n, true);
            // Remembered so that the release reaches this button even if the mouse has moved off
            // it by then.
            mouse_button = n;
        }
        break;
    case SDL_MOUSEMOTION:
        if (stylus_down) {
            panel_point(e.motion.x, e.motion.y, x, y);
            session.pen_move(x, y);
        }
        break;
    case SDL_MOUSEBUTTONUP:
        if (e.button.button == SDL_BUTTON_LEFT && stylus_down) {
            session.pen_release();
            stylus_down = false;
        }
        if (e.button.button == SDL_BUTTON_LEFT && mouse_button) {
            session.button(mouse_button, false);
            mouse_button = 0;
        }
        break;
    case SDL_KEYDOWN:
        switch (e.key.keysym.sym) {
        case SDLK_q:
        case SDLK_ESCAPE: quit = true; break;
        case SDLK_SPACE:
            if (pacer.paused()) pacer.resume(session.now_ps());
            else pacer.pause();
            break;
        case SDLK_f:
            fast_forward = !fast_forward;
            // Speed{0} stands for running unpaced. The session's time goes along so that pacing
            // starts from the present moment.
            pacer.set_speed(fast_forward ? Speed{0} : chosen_speed, session.now_ps());
            break;
        case SDLK_i: toggle_inspector(); break;
        case SDLK_l: toggle_strip(); break;
        case SDLK_MINUS:
        case SDLK_KP_MINUS: zoom_strip(false); break;
        // On many keyboards plus is the shifted equals key, so the unshifted key zooms too.
        case SDLK_EQUALS:
        case SDLK_PLUS:
        case SDLK_KP_PLUS: zoom_strip(true); break;
        case SDLK_TAB:
            if (inspector) inspector->next_block();
            break;
        case SDLK_r:
        case SDLK_BACKSPACE: rewinding = true; break;
        case SDLK_F5: save_state(); break;
        case SDLK_F9: load_state(); break;
        case SDLK_1:
        case SDLK_2:
        case SDLK_3:
        // The digit keys' codes are consecutive characters, so the difference is the button's
        // number: '3' - '0' is 3.
        case SDLK_4: session.button(unsigned(e.key.keysym.sym - SDLK_0), true); break;
        default: break;
        }
        break;
    case SDL_KEYUP:
        if (e.key.keysym.sym == SDLK_r || e.key.keysym.sym == SDLK_BACKSPACE) rewinding = false;
        if (e.key.keysym.sym >= SDLK_1 && e.key.keysym.sym <= SDLK_4)
            session.button(unsigned(e.key.keysym.sym - SDLK_0), false);
        break;
    default: break;
    }
}

void PanelWindow::Impl::step_back()
{
    // With no step taken the pacer is left alone. It is left alone while paused as well, since the
    // space key hands resume() the session's time when the run goes on.
    if (!rewind.step_back()) return;
    // Time runs on from the moment reached, paced from now.
    if (!pacer.paused()) pacer.set_speed(pacer.speed(), context.session().now_ps());
}

// Gives the board its share of one round: a single step back while rewinding, otherwise ticks
// until the target, the time budget or the end of the run is reached.
void PanelWindow::Impl::run_board()
{
    Session& session = context.session();
    // Tested ahead of pause and end, so a paused or finished run can still be rewound.
    if (rewinding) {
        step_back();
        return;
    }
    if (pacer.paused() || session.finished()) return;
    const auto stop_at = std::chrono::steady_clock::now() + kRunBudget;
    // The largest value stands for no timeout: std::min() below then picks the pacer's target.
    uint64_t deadline = UINT64_MAX;
    // Seconds to picoseconds, so a timeout of 2.5 is 2,500,000,000,000.
    if (options.timeout_seconds > 0) deadline = uint64_t(options.timeout_seconds * double(Clock::kPicosPerSecond));
    // One target a round: chasing the wall clock step by step would keep a core busy at real
    // time, each tiny step costing about what it emulates. The panel lags by a round at most.
    const uint64_t target = std::min(pacer.target_ps(), deadline);
    // The host clock is looked at only between ticks, so one long tick can overrun the budget.
    while (std::chrono::steady_clock::now() < stop_at && !session.finished() && session.now_ps() < target) {
        // Called ahead of the tick, while the session still stands at the moment the tick will
        // leave.
        rewind.record();
        context.tick(target);
        const StylusDriver* driver = context.driver();
        // Tested after each tick, because the loop's own condition would end only this round; quit
        // makes pump() end the whole run. The driver may be null, when nothing but the user moves
        // the stylus.
        if (session.now_ps() >= deadline || (driver && !driver->failure().empty()) || context.output_failed()) {
            quit = true;
            break;
        }
    }
}

// The window widens by the inspector's column while it is open.
void PanelWindow::Impl::toggle_inspector()
{
    if (inspector) inspector.reset();
    else inspector = std::make_unique<RegisterInspector>(context.board());
    // Placed anew at each toggle, as the window may have moved to another screen. It must precede
    // the resize, because full_width() reads the result.
    inspector_place = place_inspector(width, screen_width(window), kInspectorWidth, kTextScale);
    SDL_SetWindowSize(window, full_width(), full_height());
}

// The window grows by the strip's rows while it is open; nothing is recorded while it is closed.
void PanelWindow::Impl::toggle_strip()
{
    if (strip) {
        strip.reset();
    } else {
        // A copy, so the options keep their choice for the next opening. An empty choice means the
        // default signals.
        std::vector<bool> chosen = options.strip_signals;
        if (chosen.empty()) chosen = parse_signal_selection(kDefaultStripSignals);
        strip = std::make_unique<SignalStrip>(context.board(), std::move(chosen));
    }
    SDL_SetWindowSize(window, full_width(), full_height());
}

void PanelWindow::Impl::zoom_strip(bool in)
{
    if (!strip) return;
    // Halves or doubles the time shown. From 2 ms, seven steps in give 15.625 us and the eighth
    // stops at 10 us instead of 7.8. Zooming out from there gives 20, 40 and so on, so it does not
    // pass through 2 ms again.
    strip_span_ps = std::clamp(in ? strip_span_ps / 2 : strip_span_ps * 2, kShortestStripPs, SignalStrip::kKeptPs);
}

void PanelWindow::Impl::draw_strip_area()
{
    SDL_Rect area{0, height, full_width(), strip_height()};
    set_colour(renderer, kInspectorBackground);
    SDL_RenderFillRect(renderer, &area);
    char title[96];
    // Picoseconds over 1e9 are milliseconds, and %g drops needless zeros: 2,000,000,000 shows as
    // 2.
    std::snprintf(title, sizeof title, "SIGNALS, THE LAST %g MS (- AND +: ZOOM)", double(strip_span_ps) / 1e9);
    draw_text(renderer, kMargin, height + 4, title, kHelpText);
    // Starts 4 pixels under the title line and takes off the same 22 pixels from the height,
    // leaving room for the rows and 8 pixels below them.
    const SDL_Rect rows{kMargin, height + kLineHeight + 4, width - 2 * kMargin, strip_height() - kLineHeight - 4};
    draw_strip(renderer, *strip, rows, strip_span_ps,
               [this](int x, int y, const std::string& text) { draw_text(renderer, x, y, text, kText, 1); });
}

void PanelWindow::Impl::draw_inspector()
{
    const InspectorPlace& at = inspector_place;
    SDL_Rect column{at.left, 0, at.width, height};
    set_colour(renderer, kInspectorBackground);
    SDL_RenderFillRect(renderer, &column);
    const int padding = kInspectorPadding * at.text_scale, line_height = kInspectorLineHeight * at.text_scale;
    // text_width() will not do here: it is tied to kTextScale, while the inspector's text scale
    // depends on the room found for it.
    const TextMeasure measure = [scale = at.text_scale](const std::string& text) {
        std::string copy = text;
        return stb_easy_font_width(copy.data()) * scale;
    };
    int y = kMargin;
    for (const RegisterInspector::Line& line : inspector->lines(at.width - 2 * padding, measure)) {
        // Lines that no longer fit whole above the bottom margin are dropped, not squeezed.
        if (y + line_height > height - kMargin) break;
        draw_text(renderer, at.left + padding, y, line.text, line.changed ? kChangedText : kText, at.text_scale);
        y += line_height;
    }
}

void PanelWindow::Impl::draw_digit(int left, int top)
{
    // A latch of 0x9f has only bits 6 and 5 clear, which lights the two right-hand segments, b and
    // c: the digit 1.
    const uint8_t latch = board_io::segs_latch(context.board());
    for (const Segment& seg : kSegments) {
        set_colour(renderer, (latch >> seg.bit & 1) == 0 ? kSegmentOn : kSegmentOff);  // active low
        SDL_Rect r{left + seg.rect.x, top + seg.rect.y, seg.rect.w, seg.rect.h};
        SDL_RenderFillRect(renderer, &r);
    }
}

void PanelWindow::Impl::draw_leds(int left, int top)
{
    for (unsigned led = 0; led < 2; ++led) {
        const int x = left + int(led) * 64;
        set_colour(renderer, board_io::led_lit(context.board(), led) ? kLedOn : kLedOff);
        SDL_Rect r{x, top, 20, 20};
        SDL_RenderFillRect(renderer, &r);
        draw_text(renderer, x - 4, top + 26, led == 0 ? "PB9" : "PB10");
    }
}

// Each button as the user holds it, with its number and its pin.
void PanelWindow::Impl::draw_buttons()
{
    // Indexed by n - 1, so it needs an entry for each of board_io::kButtons; raising that count
    // without adding a pin here would read past the end.
    static constexpr const char* kPins[] = {"PG4", "PG5", "PG6", "PG7"};
    for (unsigned n = 1; n <= board_io::kButtons; ++n) {
        // Asked of the board rather than taken from mouse_button, so a button held by its key
        // shows as well.
        const bool held = board_io::button_held(context.board(), n);
        const SDL_Rect r = button_rect(n);
        set_colour(renderer, held ? kButtonDown : kButtonUp);
        SDL_RenderFillRect(renderer, &r);
        draw_text(renderer, r.x + 8, r.y + 5, std::to_string(n) + " " + kPins[n - 1], held ? kButtonDownText : kText);
    }
}

// Paints the whole window anew, later parts over earlier ones, but does not present it: pump()
// does that, and save_window() reads the pixels instead.
void PanelWindow::Impl::draw()
{
    set_colour(renderer, kBackground);
    SDL_RenderClear(renderer);
    const std::vector<Rgb> pixels = panel_rgb(board_io::panel(context.board()));
    // The pitch of three bytes a pixel relies on Rgb being exactly three bytes without padding,
    // matching the texture's RGB24 format.
    SDL_UpdateTexture(panel, nullptr, pixels.data(), kPanelWidth * 3);
    SDL_Rect dst{panel_x, panel_y, kPanelWidth * options.scale, kPanelHeight * options.scale};
    SDL_RenderCopy(renderer, panel, nullptr, &dst);

    const int side = panel_x + dst.w + kMargin;
    draw_text(renderer, side, kMargin, "7-SEG");
    draw_digit(side + 10, kMargin + kLineHeight + 6);
    draw_text(renderer, side, kMargin + kLineHeight + 130, "LEDS");
    draw_leds(side + 6, kMargin + 2 * kLineHeight + 136);

    draw_buttons();
    int text_y = panel_y + dst.h + kButtonRow + kMargin;
    // A status that wraps to more lines than were reserved is cut off, or it would run into the
    // help text.
    for (size_t line = 0; line < status.size() && line < size_t(status_lines); ++line) {
        draw_text(renderer, kMargin, text_y, status[line]);
        text_y += kLineHeight;
    }
    // Counted from the reserved lines, not from those just drawn, so the help stays put when the
    // status gets shorter.
    text_y = panel_y + dst.h + kButtonRow + kMargin + status_lines * kLineHeight + kHelpGap;
    for (const std::string& line : help) {
        draw_text(renderer, kMargin, text_y, line, kHelpText);
        text_y += kLineHeight;
    }
    // Drawn after the panel and texts, because without room beside the window its column lies over
    // them.
    if (inspector) draw_inspector();
    if (strip) draw_strip_area();
}

// Runs one round and returns false when the window should close. The board runs after the events
// and before the refreshes and drawing, so the picture shows the effect of this round's input.
bool PanelWindow::pump()
{
    Impl& s = *impl_;
    const auto round_start = std::chrono::steady_clock::now();
    SDL_Event e;
    // S is only noted here and saved after the board has run, so several presses within one round
    // give one picture.
    bool panel_shot = false, window_shot = false;
    while (SDL_PollEvent(&e)) {
        if (e.type == SDL_KEYDOWN && e.key.keysym.sym == SDLK_s)
            ((e.key.keysym.mod & KMOD_SHIFT) ? window_shot : panel_shot) = true;
        else s.handle(e);
    }
    // The round is still completed with quit set: the last state is drawn and presented before
    // pump() returns false.
    if (interruption() || display_lost) s.quit = true;
    s.run_board();
    s.sound.play(s.sound_in_step());
    s.recent_speed.sample(s.pacer.host_seconds(), s.context.board().clock().seconds());
    Session& session = s.context.session();
    if (session.finished() && !s.finished_seen) {
        // Lets the end be reported once instead of in each round of the time the window stays
        // open.
        s.finished_seen = true;
        s.finished_at = std::chrono::steady_clock::now();
        std::cerr << "ev40: " << session.result().message << "\n";
        if (session.result().outcome == Outcome::Killed) s.quit = true;  // the debugger ended it: no lingering
    }
    if (panel_shot) s.report_save([this] { return save_panel(); });
    if (window_shot) s.report_save([this] { return save_window(); });
    s.status = wrap_fields(s.status_fields(), s.text_room(), text_width);
    // Both side views take in the board's new state here, ahead of draw(), which only shows what
    // they hold.
    if (s.inspector) s.inspector->refresh();
    if (s.strip) s.strip->refresh();
    s.draw();
    SDL_RenderPresent(s.renderer);
    if (s.quit) return false;
    if (s.finished_seen &&
        std::chrono::steady_clock::now() - s.finished_at >= std::chrono::duration<double>(s.options.linger_seconds))
        return false;
    // Without vsync (a virtual display), keep to about 60 rounds a second.
    if (!s.pacer.speed().unpaced() || s.pacer.paused() || session.finished())
        std::this_thread::sleep_until(round_start + kRoundPeriod);
    return true;
}

// Saves the panel as the board drives it, one picture pixel for each panel pixel, whatever the
// window's scale. Errors are thrown; for the S key report_save() catches them.
std::string PanelWindow::save_panel()
{
    Impl& s = *impl_;
    // Made before the name is chosen and the file written, since write_panel_png() gets a path
    // inside it.
    std::filesystem::create_directories(s.options.screenshot_dir);
    const std::string path = next_screenshot_name(s.options.screenshot_dir, "panel");
    write_panel_png(path, board_io::panel(s.context.board()));
    return path;
}

std::string PanelWindow::save_window()
{
    Impl& s = *impl_;
    s.status = wrap_fields(s.status_fields(), s.text_room(), text_width);
    // Drawn again because SDL does not promise that the back buffer keeps its contents once
    // presented.
    s.draw();
    const int width = s.full_width(), height = s.full_height();
    std::vector<Rgb> pixels(size_t(width) * size_t(height));
    // The null rectangle means the whole window, so the buffer is sized with the same full_width()
    // and full_height() as the window itself, open side views included.
    if (SDL_RenderReadPixels(s.renderer, nullptr, SDL_PIXELFORMAT_RGB24, pixels.data(), width * 3) != 0)
        throw ImageFileError(std::string("cannot read the window's pixels: ") + SDL_GetError());
    std::filesystem::create_directories(s.options.screenshot_dir);
    const std::string path = next_screenshot_name(s.options.screenshot_dir, "window");
    write_png(path, width, height, pixels);
    return path;
}

int run_window(RunContext& context, const WindowOptions& options)
{
    auto window = std::make_unique<PanelWindow>(context, options);
    // setjmp returns 0 at first and 1 when on_display_lost() jumps back, which skips the loop. The
    // window pointer is not changed in between, so its value is still defined after the jump.
    if (setjmp(display_lost_jump) == 0) {
        display_watched = true;
        while (window->pump()) {
        }
    }
    // Ends the watch before the window is destroyed: a jump back from within its destructor would
    // arrive here with the window half gone.
    display_watched = false;
    if (display_lost) (void)window.release();  // SDL stopped inside a call: it is not called again
    // Closes the window before the run's ending is worked out. After release() there is nothing
    // left to destroy, and the Impl kept alive means the sound callback still refers to a live
    // object.
    window.reset();
    if (display_lost)
        std::cerr << "ev40: the display's connection was lost at " << context.board().where()
                  << "; the run ends as if the window was closed\n";
    return end_watched_run(context, options.timeout_seconds, display_lost ? "" : "window closed");
}

}  // namespace ev40
