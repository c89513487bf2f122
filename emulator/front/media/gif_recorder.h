// Recording the panel as an animated GIF (giflib). The 16 grey levels and the colour of the
// switched-off panel fit one global palette, so frames are stored without loss. Only the
// rectangle that changed is stored for each frame, and a frame that changes nothing only
// lengthens the one before it; delays follow virtual time in hundredths of a second.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "front/media/panel_picture.h"

namespace ev40 {

class GifRecorder {
public:
    // Creates the file; throws ImageFileError naming it.
    explicit GifRecorder(const std::string& path);
    ~GifRecorder();
    GifRecorder(const GifRecorder&) = delete;
    GifRecorder& operator=(const GifRecorder&) = delete;

    // The panel as it appears at virtual time `ps` (times must not go back).
    void add(const PanelPicture& picture, uint64_t ps);
    // Writes the last frame, ending at `ps`, and closes the file. Safe to call twice.
    void finish(uint64_t ps);
    const std::string& path() const { return path_; }

private:
    struct Impl;
    void write_pending(uint64_t end_ps);

    std::string path_;
    std::unique_ptr<Impl> impl_;
    int frames_ = 0;
};

}  // namespace ev40
