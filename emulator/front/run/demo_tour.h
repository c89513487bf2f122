// The built-in tour of the photo frame, what `make run` shows without a display: calibrate by
// touching the marks that the calibration dialogue draws, touch the title page, let the album
// play one full round, open the menu and choose "SALIR". On the way it writes into a
// directory: the calibration screen, the title page, one picture per pack shown (taken when
// the panel has been still for a second, found from the frames alone), the menu, a contact
// sheet of the packs and a GIF of the first transitions.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "front/media/gif_recorder.h"
#include "front/media/panel_picture.h"
#include "front/run/still_detector.h"
#include "front/run/stylus_driver.h"
#include "front/scripts/script_player.h"

namespace ev40 {

class DemoTour : public StylusDriver {
public:
    static constexpr int kAlbumPacks = 29;
    static constexpr int kGifPacks = 6;  // the GIF runs from the title page to the sixth pack
    static constexpr uint64_t kStillPs = Clock::kPicosPerSecond;

    // Registers with the session's frames; `progress` gets a line per step and per pack.
    using Progress = std::function<void(const std::string&)>;
    DemoTour(Session& session, std::string out_dir, Progress progress);
    ~DemoTour() override;

    void poll(Session& session) override;
    // After "SALIR" has been touched; the run then waits for main to return.
    bool done() const override { return phase_ == Phase::Done; }
    std::string current() const override;
    std::vector<std::string> files_written() const override { return files_; }

    int packs_shown() const { return int(packs_.size()); }
    // Closes the GIF and writes the contact sheet (whatever has been collected).
    void finish(uint64_t ps);

private:
    enum class Phase { Intro, Album, Outro, Done };
    void frame(const PanelPicture& picture, uint64_t ps);
    void pack_shown(const PanelPicture& picture);
    // Ends the GIF, if one is still being recorded, at `ps` and lists its file.
    void close_gif(uint64_t ps);
    std::string out(const std::string& name) const { return out_dir_ + "/" + name; }

    std::string out_dir_;
    Progress progress_;
    Phase phase_ = Phase::Intro;
    ScriptPlayer intro_;
    ScriptPlayer outro_;
    StillDetector still_{kStillPs};
    PanelPicture last_still_;
    std::vector<PanelPicture> packs_;
    std::unique_ptr<GifRecorder> gif_;
    std::vector<std::string> files_;
};

}  // namespace ev40
