/*
 * Plays a person's part by polling the frame buffer and pressing the touch panel when the expected
 * picture is there. look() reschedules itself every 50 ms of virtual time, takes a fresh copy of
 * the screen and tests it for what the current stage waits for. tap() presses and leaves it to the
 * release event to lift the pen and enter the next stage, so a stage lasts until its touch has
 * ended. During the album, watch_album() counts packs from hashes of the whole screen.
 */
#include "album_user.h"

#include <string_view>

#include "devices/touch_panel.h"

namespace ev40::bench {

namespace {
constexpr uint8_t kWhite = 0x0, kBlack = 0xf;
// Two 4-bit pixels a byte: 320 pixels make 160 bytes a row, and 240 rows make the 38400 bytes
// below.
constexpr int kRowBytes = 160;
constexpr uint32_t kScreenBytes = 38400;
constexpr uint64_t kMsPs = Clock::kPicosPerSecond / 1000;
constexpr uint64_t kLookPs = 50 * kMsPs;    // how often the user looks at the panel
constexpr uint64_t kHoldPs = 150 * kMsPs;   // a touch
constexpr uint64_t kGapPs = 150 * kMsPs;    // the pen stays up at least this long between touches
constexpr uint64_t kStillPs = 500 * kMsPs;  // a picture this still is a pack being shown
constexpr int kCrossHalf = 5;               // PX_ERROR of the firmware's touch-screen header
}  // namespace

AlbumUser::AlbumUser(Board& board, int packs)
    : board_(board), packs_wanted_(packs), lcd_buffer_(board.symbol("lcd_buffer")),
      look_event_("user looks", 0, [this](uint64_t) { look(); }),
      release_event_("user lifts the pen", 0, [this](uint64_t) {
          board_.devices().touch().release();
          pen_down_ = false;
          pen_up_ps_ = board_.clock().picoseconds();
          stage_ = after_release_;
      })
{
    board_.scheduler().schedule_in(look_event_, 0);
}

AlbumUser::~AlbumUser()
{
    // Both events' callbacks hold this object's address, so neither may stay queued after it is
    // gone.
    board_.scheduler().cancel(look_event_);
    board_.scheduler().cancel(release_event_);
}

std::string AlbumUser::describe() const
{
    // Indexed by the stage's number: the order must follow the Stage enum.
    static const char* const kNames[] = {"top-left mark", "bottom-right mark", "cross", "title page",
                                         "album",         "menu",              "done"};
    return std::string(kNames[int(stage_)]) + ", " + std::to_string(packs_) + " packs shown";
}

// Reads the copy in screen_, so screen_hash() has to run first. The left pixel of a pair is the
// high nibble: (3, 1) is byte 161, low nibble.
uint8_t AlbumUser::pixel(int x, int y) const
{
    const uint8_t b = screen_[y * kRowBytes + x / 2];
    return x % 2 ? b & 0xf : b >> 4;
}

// Both corners are inclusive: (0, 0, 3, 3) tests 16 pixels.
bool AlbumUser::all(int x0, int y0, int x1, int y1, uint8_t grey) const
{
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x)
            if (pixel(x, y) != grey) return false;
    return true;
}

bool AlbumUser::any(int x0, int y0, int x1, int y1, uint8_t grey) const
{
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x)
            if (pixel(x, y) == grey) return true;
    return false;
}

// Besides hashing, this refreshes the copy that pixel(), all() and any() read.
uint64_t AlbumUser::screen_hash() const
{
    board_.bus().peek(lcd_buffer_, screen_, kScreenBytes);
    return std::hash<std::string_view>{}(std::string_view(reinterpret_cast<const char*>(screen_), kScreenBytes));
}

void AlbumUser::tap(int x, int y, Stage next)
{
    board_.devices().touch().press(x, y);
    pen_down_ = true;
    after_release_ = next;
    board_.scheduler().schedule_in(release_event_, board_.clock().cycles_for_picoseconds(kHoldPs));
}

void AlbumUser::watch_album(uint64_t hash, uint64_t now_ps)
{
    // A changed picture restarts the wait. One first seen at 1000 ms counts at the first look from
    // 1500 ms on, and later looks skip it because it equals shown_hash_.
    if (hash != last_hash_) {
        last_hash_ = hash;
        still_since_ps_ = now_ps;
        return;
    }
    if (now_ps - still_since_ps_ < kStillPs || hash == shown_hash_) return;
    shown_hash_ = hash;  // consecutive packs alternate between the two photos
    ++packs_;
}

void AlbumUser::look()
{
    const uint64_t now = board_.clock().picoseconds();
    // Queued before the early return below, which would otherwise end the polling.
    if (stage_ != Stage::Done) board_.scheduler().schedule_in(look_event_, board_.clock().cycles_for_picoseconds(kLookPs));
    if (pen_down_ || now - pen_up_ps_ < kGapPs) return;
    const uint64_t hash = screen_hash();
    switch (stage_) {
    case Stage::TopLeftMark:
        if (all(0, 0, 3, 3, kBlack)) tap(1, 1, Stage::BottomRightMark);
        break;
    case Stage::BottomRightMark:
        // The first mark must also have turned white, which shows that its touch was taken.
        if (all(316, 236, 319, 239, kBlack) && all(0, 0, 3, 3, kWhite)) tap(318, 238, Stage::Cross);
        break;
    case Stage::Cross:
        if (all(160 - kCrossHalf, 120, 160 + kCrossHalf, 120, kBlack) && all(316, 236, 319, 239, kWhite))
            tap(160, 120, Stage::Title);
        break;
    case Stage::Title:
        if (all(0, 0, 3, 3, kBlack)) {  // the cross was missed: the dialogue starts again
            // Set without a touch, so the next look finds the mark and presses it.
            stage_ = Stage::TopLeftMark;
            break;
        }
        // The captions are drawn and the calibration's text has gone.
        if (any(20, 134, 259, 145, kBlack) && all(0, 200, 319, 231, kWhite) && all(155, 120, 165, 120, kWhite)) {
            title_ps_ = now;
            shown_hash_ = hash;  // the title page is not a pack
            tap(200, 200, Stage::Album);
        }
        break;
    case Stage::Album:
        watch_album(hash, now);
        // The stage stays Album until the pen lifts; pen_down_ keeps look() from pressing twice.
        if (packs_ >= packs_wanted_) tap(160, 120, Stage::Menu);
        break;
    case Stage::Menu:
        // The band between the two buttons is white and the "SALIR" outline is drawn.
        if (all(101, 181, 218, 228, kWhite) && all(0, 179, 100, 179, kBlack)) tap(50, 200, Stage::Done);
        break;
    case Stage::Done:
        break;
    }
}

}  // namespace ev40::bench
