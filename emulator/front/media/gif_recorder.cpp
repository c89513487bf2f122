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
#include "core/files.h"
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

// Browsers show a frame of one hundredth of a second for a tenth: two is the shortest kept.
constexpr uint64_t kMinDelayCs = 2;

// Where giflib's output goes: the file, with a count of its bytes.
struct Output {
    int fd = -1;
    uint64_t bytes = 0;
    bool failed = false;
};

int write_counted(GifFileType* gif, const GifByteType* bytes, int length)
{
    Output& out = *static_cast<Output*>(gif->UserData);
    for (int done = 0; done < length;) {
        const ssize_t n = ::write(out.fd, bytes + done, size_t(length - done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            out.failed = true;
            return 0;
        }
        done += int(n);
    }
    out.bytes += uint64_t(length);
    return length;
}
}  // namespace

struct GifRecorder::Impl {
    Output out;
    GifFileType* gif = nullptr;
    PanelPicture written;   // what the file shows after the frames written so far
    PanelPicture pending;   // the next frame, not written until its duration is known
    bool has_pending = false;
    uint64_t pending_ps = 0;
    uint64_t written_cs = 0;  // end of the frames written, in centiseconds of virtual time
};

GifRecorder::GifRecorder(const std::string& path, uint64_t limit_bytes)
    : path_(path), limit_(limit_bytes), impl_(std::make_unique<Impl>())
{
    int error = 0;
    try {
        check_output_file(path, "GIF");  // a regular file or a new name: never a device
    } catch (const FileError& e) {
        throw ImageFileError(e.what());
    }
    // giflib's own open would make the file private to the user; a picture is for sharing.
    impl_->out.fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (impl_->out.fd < 0) throw ImageFileError(path + ": cannot create the GIF (" + std::strerror(errno) + ")");
    impl_->gif = EGifOpen(&impl_->out, write_counted, &error);
    if (!impl_->gif) {
        ::close(impl_->out.fd);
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
        ::close(impl_->out.fd);
        throw ImageFileError(path + ": cannot write the GIF (" + GifErrorString(e) + ")");
    }
}

GifRecorder::~GifRecorder()
{
    if (!impl_->gif) return;
    int error = 0;
    EGifCloseFile(impl_->gif, &error);
    ::close(impl_->out.fd);
}

void GifRecorder::add(const PanelPicture& picture, uint64_t ps)
{
    if (!impl_->gif) return;
    if (impl_->has_pending && picture == impl_->pending) return;
    if (!impl_->has_pending) impl_->written_cs = centiseconds(ps);
    else if (centiseconds(ps) >= impl_->written_cs + kMinDelayCs) write_pending(ps);
    if (!impl_->gif) return;  // the limit ended the file
    impl_->pending = picture;
    impl_->pending_ps = ps;
    impl_->has_pending = true;
}

void GifRecorder::write_pending(uint64_t end_ps)
{
    Impl& s = *impl_;
    const uint64_t end_cs = std::max(centiseconds(end_ps), s.written_cs + kMinDelayCs);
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
    if (s.out.bytes >= limit_) {
        cut_ps_ = std::max<uint64_t>(end_ps, 1);
        s.has_pending = false;
        close();
    }
}

void GifRecorder::finish(uint64_t ps)
{
    if (!impl_->gif) return;
    if (impl_->has_pending) write_pending(ps);
    impl_->has_pending = false;
    close();
}

void GifRecorder::close()
{
    if (!impl_->gif) return;
    int error = 0;
    const int result = EGifCloseFile(impl_->gif, &error);
    impl_->gif = nullptr;
    const bool closed = ::close(impl_->out.fd) == 0;
    if (result != GIF_OK || !closed || impl_->out.failed)
        throw ImageFileError(path_ + ": cannot write the GIF (" +
                             (result != GIF_OK ? GifErrorString(error) : std::strerror(errno)) + ")");
}

}  // namespace ev40
