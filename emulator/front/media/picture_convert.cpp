/*
 * Turns a PNG or JPEG photo into a 16-grey BMP. The picture is decoded to floats from 0 (black) to
 * 1 (white), scaled and cropped to fill the target, dithered to 16 levels and packed two pixels to
 * a byte. Each step returns a new buffer and leaves its input alone, so the steps can be used
 * singly; photo_to_bmp chains them.
 */
#include "front/media/picture_convert.h"

#include <stb_image.h>

#include <algorithm>
#include <cmath>

#include "core/diagnostics.h"
#include "front/cli/user_files.h"
#include "front/media/png_file.h"

namespace ev40 {

namespace {
// File header, info header and 16 palette entries of 4 bytes: 118. It must equal what encode_bmp4
// emits before the pixels.
constexpr uint32_t kBmpPixelOffset = 14 + 40 + 16 * 4;

bool is_png(const std::vector<uint8_t>& b)
{
    static const uint8_t sig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    return b.size() >= 8 && std::equal(sig, sig + 8, b.begin());
}
bool is_jpeg(const std::vector<uint8_t>& b) { return b.size() >= 3 && b[0] == 0xff && b[1] == 0xd8 && b[2] == 0xff; }

// Low byte first, as BMP stores its numbers: 0x1234 becomes 34 12.
void put16(std::vector<uint8_t>& out, uint32_t v)
{
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}
void put32(std::vector<uint8_t>& out, uint32_t v)
{
    put16(out, v & 0xffff);
    put16(out, v >> 16);
}

// Sample of the source at a fractional position, bilinear (for enlarging).
float bilinear(const GreyPicture& p, float x, float y)
{
    // Whole coordinates are pixel centres here; a position beyond the outermost centres takes the
    // edge pixel's value.
    x = std::clamp(x, 0.0f, float(p.width - 1));
    y = std::clamp(y, 0.0f, float(p.height - 1));
    const int x0 = int(x), y0 = int(y);
    // In the last column x0 + 1 would lie outside the picture; fx is 0 there, so repeating the
    // column changes nothing.
    const int x1 = std::min(x0 + 1, p.width - 1), y1 = std::min(y0 + 1, p.height - 1);
    const float fx = x - float(x0), fy = y - float(y0);
    auto at = [&](int xx, int yy) { return p.value[size_t(yy) * size_t(p.width) + size_t(xx)]; };
    return (at(x0, y0) * (1 - fx) + at(x1, y0) * fx) * (1 - fy) + (at(x0, y1) * (1 - fx) + at(x1, y1) * fx) * fy;
}

// Mean of the source over [x0, x1) x [y0, y1), partial pixels weighted (for shrinking).
float area_mean(const GreyPicture& p, float x0, float y0, float x1, float y1)
{
    double sum = 0, weight = 0;
    for (int y = int(std::floor(y0)); y < int(std::ceil(y1)); ++y) {
        // The part of this row inside the range: for 1.5 to 4.0, row 1 weighs 0.5 and rows 2 and 3
        // weigh 1 each.
        const double wy = std::min<double>(y + 1, y1) - std::max<double>(y, y0);
        for (int x = int(std::floor(x0)); x < int(std::ceil(x1)); ++x) {
            const double wx = std::min<double>(x + 1, x1) - std::max<double>(x, x0);
            // Rounding in the caller can push the range slightly past the edge, so the index is
            // clamped while the weight stays.
            const int cx = std::clamp(x, 0, p.width - 1), cy = std::clamp(y, 0, p.height - 1);
            sum += wx * wy * p.value[size_t(cy) * size_t(p.width) + size_t(cx)];
            weight += wx * wy;
        }
    }
    return weight > 0 ? float(sum / weight) : 0.0f;
}
}  // namespace

GreyPicture decode_photo(const std::vector<uint8_t>& bytes, const std::string& name)
{
    // stb_image can decode other formats as well; this test keeps the input to these two.
    if (!is_png(bytes) && !is_jpeg(bytes))
        throw ImageFileError(name + ": not a PNG or JPEG picture");
    int w = 0, h = 0, channels = 0;
    // A header may claim any size: a few bytes would otherwise cost gigabytes to decode.
    if (stbi_info_from_memory(bytes.data(), int(bytes.size()), &w, &h, &channels) &&
        uint64_t(w) * uint64_t(h) > kMaxPhotoPixels)
        throw ImageFileError(name + ": " + std::to_string(w) + " x " + std::to_string(h) +
                             " pixels; pictures up to " + std::to_string(kMaxPhotoPixels / 1000000) +
                             " megapixels are taken");
    // The final 4 asks for RGBA whatever the file holds, so the loop below can step by 4 bytes;
    // `channels` receives the file's own count. Damaged headers that the size test above could not
    // read fail here.
    unsigned char* rgba = stbi_load_from_memory(bytes.data(), int(bytes.size()), &w, &h, &channels, 4);
    if (!rgba) throw ImageFileError(name + ": cannot decode the picture (" + printable(stbi_failure_reason()) + ")");
    GreyPicture out{w, h, std::vector<float>(size_t(w) * size_t(h))};
    for (size_t i = 0; i < out.value.size(); ++i) {
        const unsigned char* px = rgba + 4 * i;
        // The weights add up to 1, so white stays 1.0 and the result keeps within 0 to 1.
        const float luma = (0.299f * px[0] + 0.587f * px[1] + 0.114f * px[2]) / 255.0f;
        const float alpha = px[3] / 255.0f;
        out.value[i] = luma * alpha + (1.0f - alpha);  // transparent parts on white paper
    }
    stbi_image_free(rgba);
    return out;
}

GreyPicture read_photo(const std::string& path)
{
    try {
        return decode_photo(read_input_file(path, "picture", kMaxPhotoFileBytes), path);
    } catch (const UserFileError& e) {
        throw ImageFileError(e.what());
    }
}

GreyPicture cover_and_crop(const GreyPicture& p, int width, int height)
{
    // The larger ratio fills both sides; what overflows on the other axis is cropped equally from
    // both ends. For 640 x 640 into 320 x 240 the ratios are 0.5 and 0.375, so scale is 0.5, the
    // source rectangle 640 x 480, top 80 and step 2.
    const float scale = std::max(float(width) / float(p.width), float(height) / float(p.height));
    // The source rectangle that becomes the output, centred.
    const float src_w = float(width) / scale, src_h = float(height) / scale;
    const float left = (float(p.width) - src_w) / 2, top = (float(p.height) - src_h) / 2;
    const float step = 1.0f / scale;  // source pixels per output pixel
    GreyPicture out{width, height, std::vector<float>(size_t(width) * size_t(height))};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // The top left corner of this output pixel in the source. Shrinking averages the whole
            // area it covers. Enlarging samples its centre, less 0.5 because bilinear() counts
            // from pixel centres: with step 0.5 and left 0, the first sample is at 0.25 - 0.5 =
            // -0.25, which clamps to 0.
            const float sx = left + float(x) * step, sy = top + float(y) * step;
            out.value[size_t(y) * size_t(width) + size_t(x)] =
                step > 1.0f ? area_mean(p, sx, sy, sx + step, sy + step)
                            : bilinear(p, sx + step / 2 - 0.5f, sy + step / 2 - 0.5f);
        }
    return out;
}

// Floyd-Steinberg dithering: each pixel's rounding error is passed on to neighbours not yet
// visited, so areas keep their mean grey. A value of 7.4 becomes 7, and of the error 0.4 the pixel
// to the right gets 0.175 and the one below 0.125.
std::vector<uint8_t> sixteen_levels(const GreyPicture& p)
{
    std::vector<float> work(p.value.size());
    for (size_t i = 0; i < work.size(); ++i) work[i] = std::clamp(p.value[i], 0.0f, 1.0f) * 15.0f;
    std::vector<uint8_t> out(work.size());
    const size_t w = size_t(p.width);
    for (size_t y = 0; y < size_t(p.height); ++y)
        for (size_t x = 0; x < w; ++x) {
            const size_t i = y * w + x;
            // Clamped again because errors passed on can carry a value below 0 or above 15.
            const float level = std::clamp(std::round(work[i]), 0.0f, 15.0f);
            out[i] = uint8_t(level);
            const float err = work[i] - level;
            // Shares that would fall outside the picture are dropped; without the tests on x they
            // would land in a neighbouring row.
            if (x + 1 < w) work[i + 1] += err * 7 / 16;
            if (y + 1 < size_t(p.height)) {
                if (x > 0) work[i + w - 1] += err * 3 / 16;
                work[i + w] += err * 5 / 16;
                if (x + 1 < w) work[i + w + 1] += err * 1 / 16;
            }
        }
    return out;
}

std::vector<uint8_t> encode_bmp4(const std::vector<uint8_t>& indices, int width, int height)
{
    // BMP rows are padded to 4 bytes. With a width that is a multiple of 8, width / 2 already is
    // one (320 gives 160), so the pixel loop writes no padding.
    if (width <= 0 || height <= 0 || width % 8 != 0 || indices.size() != size_t(width) * size_t(height))
        throw ImageFileError("a 4-bit BMP for the firmware needs a width that is a multiple of 8 (got " +
                             std::to_string(width) + " x " + std::to_string(height) + ")");
    // For 320 x 240 this is 160 * 240 = 38400, and the file is 38518 bytes long.
    const uint32_t pixel_bytes = uint32_t(width / 2) * uint32_t(height);
    std::vector<uint8_t> out;
    out.reserve(kBmpPixelOffset + pixel_bytes);
    out.push_back('B');
    out.push_back('M');
    put32(out, kBmpPixelOffset + pixel_bytes);
    put32(out, 0);
    put32(out, kBmpPixelOffset);
    put32(out, 40);
    put32(out, uint32_t(width));
    put32(out, uint32_t(height));  // positive: bottom-up
    put16(out, 1);
    put16(out, 4);
    put32(out, 0);  // no compression
    put32(out, pixel_bytes);
    put32(out, 2835);  // 72 dpi
    put32(out, 2835);
    put32(out, 16);
    put32(out, 16);
    // Index 0 is black and 15 white (15 * 17 = 255), the reverse of the panel's levels, where 0 is
    // white.
    for (int v = 0; v < 16; ++v) {
        const uint8_t g = uint8_t(v * 17);
        out.insert(out.end(), {g, g, g, 0});
    }
    // Last row first, to agree with the positive height in the header.
    for (int y = height - 1; y >= 0; --y)
        for (int x = 0; x < width; x += 2) {
            const size_t i = size_t(y) * size_t(width) + size_t(x);
            // The left pixel goes in the high half: 3 and 10 pack to 0x3a. Indices must be at most
            // 15, or the right one would spill into the left.
            out.push_back(uint8_t(indices[i] << 4 | indices[i + 1]));
        }
    return out;
}

std::vector<uint8_t> photo_to_bmp(const std::string& path, int width, int height)
{
    // An unsuitable width is refused only in the last step, after the photo has been read and
    // dithered.
    return encode_bmp4(sixteen_levels(cover_and_crop(read_photo(path), width, height)), width, height);
}

}  // namespace ev40
