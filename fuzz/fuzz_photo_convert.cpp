// The image tools' photo conversion on arbitrary bytes: decoding (PNG or JPEG), scaling to
// cover a target and cropping, 16 levels by error diffusion, the BMP encoding. A file that is
// not a picture must be refused with an ImageFileError.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "front/media/picture_convert.h"
#include "front/media/png_file.h"

namespace {
// Small targets keep every execution fast; the first byte picks one.
struct Target {
    int width, height;
};
constexpr Target kTargets[] = {{8, 1}, {16, 8}, {128, 96}};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    const Target t = kTargets[data[0] % 3];
    try {
        const ev40::GreyPicture picture = ev40::decode_photo(std::vector<uint8_t>(data + 1, data + size), "fuzz");
        const ev40::GreyPicture fitted = ev40::cover_and_crop(picture, t.width, t.height);
        const std::vector<uint8_t> bmp = ev40::encode_bmp4(ev40::sixteen_levels(fitted), t.width, t.height);
        if (bmp.size() != 118 + size_t(t.width) * size_t(t.height) / 2) __builtin_trap();
    } catch (const ev40::ImageFileError&) {
    }
    return 0;
}
