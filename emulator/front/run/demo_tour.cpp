/*
 * Drives a fixed visit of the photo frame through four phases that only move forward. poll() plays
 * the opening script, waits for enough packs, then plays the closing script, while frame()
 * collects pictures during the album phase alone. The two meet in packs_: frame() fills it and
 * poll() reads its size to decide when to open the menu. finish() is called apart from both, to
 * write what needs the whole collection.
 */
#include "front/run/demo_tour.h"

#include <cstdio>

#include "front/media/contact_sheet.h"
#include "front/media/png_file.h"
#include "front/run/session.h"
#include "front/scripts/stylus_script.h"

namespace ev40 {

namespace {
// The calibration marks: a 4 x 4 square in the top-left corner, one in the bottom-right
// corner, then a cross at the centre; after them the title page waits for any touch.
std::string intro_script(const std::string& dir)
{
    // The waits let the program settle after a tap before the next tap or snapshot. The last tap
    // leaves the title page, so its snapshot has to come before.
    return "wait-idle\n"
           "snapshot " + dir + "/calibration.png\n"
           "tap 1 1\n"
           "wait-idle\n"
           "tap 318 238\n"
           "wait-idle\n"
           "tap 160 120\n"
           "wait-idle\n"
           "snapshot " + dir + "/title.png\n"
           "tap 160 120\n";
}

// The centre zone opens the menu; "SALIR" is the button at the bottom left.
std::string outro_script(const std::string& dir)
{
    return "tap 160 120\n"
           "wait-idle\n"
           "snapshot " + dir + "/menu.png\n"
           "tap 50 200\n";
}
}  // namespace

DemoTour::DemoTour(Session& session, std::string out_dir, Progress progress)
    : out_dir_(std::move(out_dir)), progress_(std::move(progress)),
      intro_(parse_stylus_script(intro_script(out_dir_), "built-in tour"), "built-in tour"),
      outro_(parse_stylus_script(outro_script(out_dir_), "built-in tour"), "built-in tour")
{
    session.on_frame([this](const PanelPicture& p, uint64_t ps) { frame(p, ps); });
}

DemoTour::~DemoTour() = default;

std::string DemoTour::current() const
{
    switch (phase_) {
    case Phase::Intro: return "calibration and title page: " + intro_.current();
    case Phase::Album: return "album: " + std::to_string(packs_.size()) + " of " + std::to_string(kAlbumPacks) + " packs shown";
    case Phase::Outro: return "menu: " + outro_.current();
    case Phase::Done: return "\"SALIR\" touched";
    }
    return "";
}

void DemoTour::poll(Session& session)
{
    if (phase_ == Phase::Intro) {
        intro_.poll(session);
        if (!intro_.done()) return;
        for (const std::string& f : intro_.files_written()) files_.push_back(f);
        // The title page may still be on the panel when the album phase begins; held as the last
        // still picture, it is not counted as the first pack.
        last_still_ = session.last_frame();  // the title page: not a pack
        still_.forget();
        // Made only now, so calibration is not in the GIF; frame() ignores frames until the phase
        // changes on the next line.
        gif_ = std::make_unique<GifRecorder>(out("transitions.gif"));
        phase_ = Phase::Album;
        progress_("calibrated, title page touched; the album plays");
    }
    // Frames arrive between polls and may add packs, hence "at least". There is no return here, so
    // the closing script starts in this same call.
    if (phase_ == Phase::Album && packs_.size() >= size_t(kAlbumPacks)) phase_ = Phase::Outro;
    if (phase_ == Phase::Outro) {
        outro_.poll(session);
        if (!outro_.done()) return;
        for (const std::string& f : outro_.files_written()) files_.push_back(f);
        phase_ = Phase::Done;
    }
}

void DemoTour::frame(const PanelPicture& picture, uint64_t ps)
{
    if (phase_ != Phase::Album) return;
    if (gif_) {
        gif_->add(picture, ps);
        // Tested before this frame can add a pack, so the GIF ends with the first frame after the
        // one that completed the sixth pack.
        if (packs_.size() >= size_t(kGifPacks)) close_gif(ps);
    }
    // The detector is asked first so that it sees every frame of the album. The comparison then
    // keeps a picture that is still unchanged from being counted again.
    if (still_.frame(picture, ps) && !(picture == last_still_)) pack_shown(picture);
}

void DemoTour::pack_shown(const PanelPicture& picture)
{
    last_still_ = picture;
    packs_.push_back(picture);
    char name[32];
    // The picture is already in the list, so numbering starts at 1: the first file is pack-01.png.
    std::snprintf(name, sizeof name, "pack-%02zu.png", packs_.size());
    write_panel_png(out(name), picture);
    files_.push_back(out(name));
    char line[64];
    std::snprintf(line, sizeof line, "pack %2zu/%d shown", packs_.size(), kAlbumPacks);
    progress_(line);
}

void DemoTour::close_gif(uint64_t ps)
{
    // Both frame() and finish() come here; after the first closing gif_ is empty and the file is
    // not listed twice.
    if (!gif_) return;
    gif_->finish(ps);
    files_.push_back(gif_->path());
    gif_.reset();
}

void DemoTour::finish(uint64_t ps)
{
    close_gif(ps);
    // A run that ended before any pack has no sheet to write.
    if (!packs_.empty()) {
        write_contact_sheet(out("contact-sheet.png"), packs_);
        files_.push_back(out("contact-sheet.png"));
    }
}

}  // namespace ev40
