// A user of the photo frame on the board's virtual clock, who looks only at the panel (the
// frame buffer) as a person would: touches the calibration marks once the dialogue draws
// them, touches the title page, watches the album play one round (a pack counts as shown
// when a new picture has stayed still for half a second), then opens the menu in the centre
// zone and touches "SALIR".
#pragma once

#include <cstdint>
#include <string>

#include "board/board.h"
#include "core/scheduler.h"

namespace ev40::bench {

class AlbumUser {
public:
    enum class Stage { TopLeftMark, BottomRightMark, Cross, Title, Album, Menu, Done };

    explicit AlbumUser(Board& board, int packs = 29);
    ~AlbumUser();
    AlbumUser(const AlbumUser&) = delete;
    AlbumUser& operator=(const AlbumUser&) = delete;

    Stage stage() const { return stage_; }
    int packs_shown() const { return packs_; }
    // Virtual time at which the title page was first seen (0 until then).
    uint64_t title_seen_ps() const { return title_ps_; }
    std::string describe() const;

private:
    void look();
    void tap(int x, int y, Stage next);
    void watch_album(uint64_t hash, uint64_t now_ps);
    uint64_t screen_hash() const;
    uint8_t pixel(int x, int y) const;
    bool all(int x0, int y0, int x1, int y1, uint8_t grey) const;
    bool any(int x0, int y0, int x1, int y1, uint8_t grey) const;

    Board& board_;
    const int packs_wanted_;
    const uint32_t lcd_buffer_;
    Event look_event_;
    Event release_event_;
    Stage stage_ = Stage::TopLeftMark;
    Stage after_release_ = Stage::TopLeftMark;
    bool pen_down_ = false;
    uint64_t pen_up_ps_ = 0;
    uint64_t title_ps_ = 0;
    // Still-picture detection of the album.
    uint64_t last_hash_ = 0, still_since_ps_ = 0, shown_hash_ = 0;
    int packs_ = 0;
    mutable uint8_t screen_[38400] = {};
};

}  // namespace ev40::bench
