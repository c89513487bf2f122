#include "front/media/gif_recorder.h"

#include <fcntl.h>
#include <gif_lib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "core/clock.h"
#include "front/media/png_file.h"

namespace ev40 {

namespace {
constexpr int kOffIndex = kGreyLevels;  // palette entry of the dark panel
constexpr int kPaletteSize = 32;        // a power of two above the 17 colours

struct Rect {
    int x0, y0, x1, y1;  // half-open
};

uint8_t index_of(const PanelPicture& p, int x, int y) { return p.on ? p.at(x, y) : uint8_t(kOffIndex); }

std::optional<Rect> changed_rect(const PanelPicture& before, const PanelPicture& after)
{
    Rect r{kPanelWidth, kPanelHeight, 0, 0};
    for (int y = 0; y < kPanelHeight; ++y)
        for (int x = 0; x < kPanelWidth; ++x)
            if (index_of(before, x, y) != index_of(after, x, y)) {
                r.x0 = std::min(r.x0, x);
                r.y0 = std::min(r.y0, y);
                r.x1 = std::max(r.x1, x + 1);
                r.y1 = std::max(r.y1, y + 1);
            }
    if (r.x1 == 0) return std::nullopt;
    return r;
}

uint64_t centiseconds(uint64_t ps) { return (ps + Clock::kPicosPerSecond / 200) / (Clock::kPicosPerSecond / 100); }
}  // namespace

struct GifRecorder::Impl {
    GifFileType* gif = nullptr;
    PanelPicture written;   // what the file shows after the frames written so far
    PanelPicture pending;   // the next frame, not written until its duration is known
    bool has_pending = false;
    uint64_t pending_ps = 0;
    uint64_t written_cs = 0;  // end of the frames written, in centiseconds of virtual time
};

GifRecorder::GifRecorder(const std::string& path) : path_(path), impl_(std::make_unique<Impl>())
{
    int error = 0;
    // giflib's own open would make the file private to the user; a picture is for sharing.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (fd < 0) throw ImageFileError(path + ": cannot create the GIF (" + std::strerror(errno) + ")");
    impl_->gif = EGifOpenFileHandle(fd, &error);
    if (!impl_->gif) {
        ::close(fd);
        throw ImageFileError(path + ": cannot create the GIF (" + GifErrorString(error) + ")");
    }
    GifColorType colours[kPaletteSize] = {};
    for (int i = 0; i < kGreyLevels; ++i) {
        const Rgb c = level_colour(uint8_t(i));
        colours[i] = {c.r, c.g, c.b};
    }
    const Rgb off = panel_off_colour();
    colours[kOffIndex] = {off.r, off.g, off.b};
    ColorMapObject* map = GifMakeMapObject(kPaletteSize, colours);
    EGifSetGifVersion(impl_->gif, true);
    const bool ok = map && EGifPutScreenDesc(impl_->gif, kPanelWidth, kPanelHeight, 8, kOffIndex, map) == GIF_OK;
    GifFreeMapObject(map);
    // Loop for ever (the NETSCAPE2.0 application extension).
    const unsigned char app[] = "NETSCAPE2.0";
    const unsigned char loop[] = {1, 0, 0};
    if (!ok || EGifPutExtensionLeader(impl_->gif, APPLICATION_EXT_FUNC_CODE) != GIF_OK ||
        EGifPutExtensionBlock(impl_->gif, 11, app) != GIF_OK || EGifPutExtensionBlock(impl_->gif, 3, loop) != GIF_OK ||
        EGifPutExtensionTrailer(impl_->gif) != GIF_OK) {
        const int e = impl_->gif->Error;
        EGifCloseFile(impl_->gif, &error);
        impl_->gif = nullptr;
        throw ImageFileError(path + ": cannot write the GIF (" + GifErrorString(e) + ")");
    }
}

GifRecorder::~GifRecorder()
{
    if (impl_->gif) {
        int error = 0;
        EGifCloseFile(impl_->gif, &error);
    }
}

void GifRecorder::add(const PanelPicture& picture, uint64_t ps)
{
    if (!impl_->gif) return;
    if (impl_->has_pending && picture == impl_->pending) return;
    if (impl_->has_pending) write_pending(ps);
    else impl_->written_cs = centiseconds(ps);
    impl_->pending = picture;
    impl_->pending_ps = ps;
    impl_->has_pending = true;
}

void GifRecorder::write_pending(uint64_t end_ps)
{
    Impl& s = *impl_;
    const uint64_t end_cs = std::max(centiseconds(end_ps), s.written_cs + 1);
    const int delay = int(std::min<uint64_t>(end_cs - s.written_cs, 0xffff));
    // The first frame is stored whole; later ones only where they differ from the file.
    Rect r{0, 0, kPanelWidth, kPanelHeight};
    if (frames_ > 0) {
        const std::optional<Rect> changed = changed_rect(s.written, s.pending);
        r = changed ? *changed : Rect{0, 0, 1, 1};
    }
    GraphicsControlBlock gcb{};
    gcb.DisposalMode = DISPOSE_DO_NOT;
    gcb.DelayTime = delay;
    gcb.TransparentColor = NO_TRANSPARENT_COLOR;
    GifByteType ext[4];
    const size_t ext_len = EGifGCBToExtension(&gcb, ext);
    bool ok = EGifPutExtension(s.gif, GRAPHICS_EXT_FUNC_CODE, int(ext_len), ext) == GIF_OK &&
              EGifPutImageDesc(s.gif, r.x0, r.y0, r.x1 - r.x0, r.y1 - r.y0, false, nullptr) == GIF_OK;
    std::vector<GifPixelType> line(size_t(r.x1 - r.x0));
    for (int y = r.y0; ok && y < r.y1; ++y) {
        for (int x = r.x0; x < r.x1; ++x) line[size_t(x - r.x0)] = index_of(s.pending, x, y);
        ok = EGifPutLine(s.gif, line.data(), int(line.size())) == GIF_OK;
    }
    if (!ok) throw ImageFileError(path_ + ": cannot write the GIF (" + GifErrorString(s.gif->Error) + ")");
    s.written = s.pending;
    s.written_cs = end_cs;
    ++frames_;
}

void GifRecorder::finish(uint64_t ps)
{
    if (!impl_->gif) return;
    if (impl_->has_pending) write_pending(ps);
    impl_->has_pending = false;
    int error = 0;
    const int result = EGifCloseFile(impl_->gif, &error);
    impl_->gif = nullptr;
    if (result != GIF_OK) throw ImageFileError(path_ + ": cannot write the GIF (" + GifErrorString(error) + ")");
}

}  // namespace ev40
