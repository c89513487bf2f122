// Recording the panel as an animated GIF (giflib). The 16 grey levels and the colour of the
// switched-off panel fit one global palette, so frames are stored without loss. Only the
// rectangle that changed is stored for each frame, and a frame that changes nothing only
// lengthens the one before it; delays follow virtual time in hundredths of a second, at least
// two of them (browsers show a frame of one for a tenth of a second), a shorter frame giving
// its place to the next. Once the file reaches its limit the frame written is its last: the
// file is closed as at the end, and what comes after is not recorded.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "front/media/panel_picture.h"

namespace ev40 {

class GifRecorder {
public:
    // Creates the file; throws ImageFileError naming it.
    explicit GifRecorder(const std::string& path, uint64_t limit_bytes = UINT64_MAX);
    ~GifRecorder();
    GifRecorder(const GifRecorder&) = delete;
    GifRecorder& operator=(const GifRecorder&) = delete;

    // The panel as it appears at virtual time `ps` (times must not go back).
    void add(const PanelPicture& picture, uint64_t ps);
    // Writes the last frame, ending at `ps`, and closes the file. Safe to call twice.
    void finish(uint64_t ps);
    const std::string& path() const { return path_; }
    // The limit ended the file, at this virtual time.
    bool cut() const { return cut_ps_ != 0; }
    uint64_t cut_ps() const { return cut_ps_; }
    uint64_t limit() const { return limit_; }

private:
    struct Impl;
    void write_pending(uint64_t end_ps);
    void close();

    std::string path_;
    uint64_t limit_;
    uint64_t cut_ps_ = 0;
    std::unique_ptr<Impl> impl_;
    int frames_ = 0;
};

}  // namespace ev40
