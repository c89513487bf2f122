/*
 * Moves RGB pictures between memory and PNG files through libpng, with the whole encoded file held
 * in a byte vector either way. On writing, the pixels go row by row through libpng into that
 * vector, and the disk is touched only once the encoding has succeeded. On reading, the size in
 * the header is checked before memory for the pixels is allocated. Failures of libpng and of the
 * file helpers both reach the caller as ImageFileError.
 */
#include "front/media/png_file.h"

#include <png.h>

#include "front/cli/user_files.h"

namespace ev40 {

namespace {
// Sixteen times the panel's: a larger picture is no picture of it, and is not decoded.
constexpr uint64_t kMaxPngPixels = 16ull * 320 * 240;

// libpng requires its error handler not to return. The message is copied into the string behind
// the error pointer first, since the jump abandons the frames the text may live in.
[[noreturn]] void png_failure(png_structp png, png_const_charp message)
{
    *static_cast<std::string*>(png_get_error_ptr(png)) = message;
    png_longjmp(png, 1);
}
void png_warning_ignored(png_structp, png_const_charp) {}

void append_bytes(png_structp png, png_bytep data, png_size_t length)
{
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}
void nothing_to_flush(png_structp) {}

// libpng reports through longjmp, so this function keeps no objects with destructors alive
// across png_ calls that may fail.
bool write_rows(std::vector<uint8_t>* out, int width, int height, const std::vector<Rgb>& pixels, std::string& error)
{
    // The address of `error` travels as libpng's error pointer, which is where png_failure stores
    // its message.
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &error, png_failure, png_warning_ignored);
    if (!png) {
        error = "out of memory";
        return false;
    }
    png_infop info = png_create_info_struct(png);
    // setjmp returns 0 at first and nonzero when png_failure jumps back, so this block cleans up
    // after any later png_ failure too. `png` and `info` are set before it and left unchanged
    // until destroyed, so their values still hold after the jump.
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        if (error.empty()) error = "out of memory";
        return false;
    }
    png_set_write_fn(png, out, append_bytes, nothing_to_flush);
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // Rows lie back to back: at width 320, row 2 starts at pixel 640, byte 1920.
    for (int y = 0; y < height; ++y)
        png_write_row(png, reinterpret_cast<png_const_bytep>(&pixels[size_t(y) * size_t(width)]));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}
}  // namespace

void write_png(const std::string& path, int width, int height, const std::vector<Rgb>& pixels)
{
    // write_rows hands the pixels to libpng as raw bytes, which needs three bytes per pixel and no
    // padding.
    static_assert(sizeof(Rgb) == 3);
    // The signs are tested before the casts, as a negative size would turn into a huge size_t.
    if (width <= 0 || height <= 0 || pixels.size() != size_t(width) * size_t(height))
        throw ImageFileError(path + ": picture of " + std::to_string(width) + " x " + std::to_string(height) +
                             " with " + std::to_string(pixels.size()) + " pixels");
    std::vector<uint8_t> bytes;
    std::string error;
    if (!write_rows(&bytes, width, height, pixels, error))
        throw ImageFileError(path + ": cannot write the PNG (" + error + ")");
    try {
        write_file_replacing(path, bytes);
    } catch (const UserFileError& e) {
        throw ImageFileError(e.what());
    }
}

RgbPicture read_png(const std::string& path)
{
    std::vector<uint8_t> bytes;
    try {
        bytes = read_input_file(path, "picture", kMaxPngFileBytes);
    } catch (const UserFileError& e) {
        throw ImageFileError(e.what());
    }
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()))
        throw ImageFileError(path + ": not a PNG picture (" + image.message + ")");
    // Palette, grey and 16-bit pictures are converted to this format by png_image_finish_read.
    image.format = PNG_FORMAT_RGB;
    RgbPicture picture;
    picture.width = int(image.width);
    picture.height = int(image.height);
    // Multiplied in 64 bits so that large sides cannot wrap. The limit is 1,228,800 pixels: 1280 x
    // 960 just passes.
    if (uint64_t(image.width) * image.height > kMaxPngPixels) {
        // Leaving before png_image_finish_read means libpng's read state has to be released by
        // hand.
        png_image_free(&image);
        throw ImageFileError(path + ": " + std::to_string(image.width) + " x " + std::to_string(image.height) +
                             " pixels, far more than a panel's");
    }
    picture.pixels.resize(size_t(image.width) * image.height);
    if (!png_image_finish_read(&image, nullptr, picture.pixels.data(), 0, nullptr))
        throw ImageFileError(path + ": cannot decode the PNG (" + image.message + ")");
    return picture;
}

void write_panel_png(const std::string& path, const PanelPicture& picture)
{
    write_png(path, kPanelWidth, kPanelHeight, panel_rgb(picture));
}

}  // namespace ev40
