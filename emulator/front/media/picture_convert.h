// Any photo (PNG or JPEG, any size) to the 4-bit grey BMP the firmware reads: scaled to cover
// the target size and cropped to it around the centre, turned to grey, reduced to 16 levels by
// error diffusion (Floyd-Steinberg), stored bottom-up with a black-to-white palette.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ev40 {

// Luminance 0 (black) .. 1 (white), row by row from the top.
struct GreyPicture {
    int width = 0;
    int height = 0;
    std::vector<float> value;
};

// Larger pictures are refused before they are decoded (a camera's photo has 12 to 50).
constexpr uint64_t kMaxPhotoPixels = 64'000'000;
// And larger files before they are read.
constexpr uint64_t kMaxPhotoFileBytes = 128ull << 20;

// Reads a PNG or JPEG file; throws ImageFileError naming the file and the reason.
GreyPicture read_photo(const std::string& path);
// The same from bytes; `name` names them in errors.
GreyPicture decode_photo(const std::vector<uint8_t>& bytes, const std::string& name);

// Scaled by the factor that makes it cover width x height, then cropped around the centre.
GreyPicture cover_and_crop(const GreyPicture& picture, int width, int height);

// Palette indices 0 (black) .. 15 (white), one per pixel, error diffusion.
std::vector<uint8_t> sixteen_levels(const GreyPicture& picture);

// A standard 4-bit uncompressed BMP: 40-byte header, 16 greys from black (index 0) to white
// (index 15), pixel data at byte 118, rows bottom-up. The width must be a multiple of 8, so
// that rows carry no padding, as the firmware reads them.
std::vector<uint8_t> encode_bmp4(const std::vector<uint8_t>& indices, int width, int height);

// The whole conversion.
std::vector<uint8_t> photo_to_bmp(const std::string& path, int width, int height);

}  // namespace ev40
