/*
 * Fills SDRAM before the program runs: the segments of an image and the BMP pictures in their
 * fixed slots. load_image checks the placement of all segments against SDRAM and the reserved
 * ranges, picks the start address, and only then writes. load_pictures takes each slot's picture
 * from memory or from a file, and both ways go through check_picture before load_picture writes.
 * Failed checks are thrown as LoadError, and picture_slots is the table both halves share.
 */
#include "board/loader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "board/memory_map.h"
#include "core/bus.h"
#include "core/diagnostics.h"
#include "rom/rom_layout.h"

namespace ev40 {

// The board's slots in their order. Nothing follows the last; the room it has keeps it clear of
// the album, which grows down from the stack.
const std::vector<PictureSlot>& picture_slots()
{
// Builds one table row from a slot's name by pasting on the suffixes of its constants: a slot X
// takes X_ADDRESS, X_ROOM, X_WIDTH and X_HEIGHT.
#define PICTURE_SLOT(name) {#name, name##_ADDRESS, name##_ROOM, name##_WIDTH, name##_HEIGHT},
    static const std::vector<PictureSlot> slots = {PICTURES(PICTURE_SLOT)};
#undef PICTURE_SLOT
    return slots;
}

namespace {
struct Range {
    std::string name;
    uint32_t begin;
    uint64_t end;  // exclusive
};

// A range as its first and last byte in hex, joined by "-".
std::string span(uint32_t begin, uint64_t end) { return hex32(begin) + "-" + hex32(uint32_t(end - 1)); }

// What the board keeps for itself in SDRAM: the pictures the loader places, the ROM's mode
// stacks and its handler table.
std::vector<Range> reserved_ranges()
{
    std::vector<Range> ranges;
    for (const PictureSlot& slot : picture_slots())
        ranges.push_back({slot.name, slot.address, uint64_t(slot.address) + slot.room});
    ranges.push_back({"the ROM's mode stacks", ROM_STACKS_BOTTOM, ROM_STACKS_TOP});
    ranges.push_back({"the handler table", ISR_TABLE, ISR_TABLE_END});
    return ranges;
}

void check_place(const Bus& bus, const ElfImage& image, const ElfSegment& seg)
{
    // The end is exclusive, so a segment may finish exactly where a reserved range begins. It is
    // summed in 64 bits so that it cannot wrap.
    const uint64_t end = uint64_t(seg.address) + seg.memory_size;
    const std::string segment = image.path() + ": segment " + span(seg.address, end);
    if (!bus.in_ram(seg.address, seg.memory_size))
        throw LoadError(segment + " lies outside SDRAM " +
                        span(MemoryRegion::kRamBase, uint64_t(MemoryRegion::kRamBase) + MemoryRegion::kRamSize));
    for (const Range& r : reserved_ranges())
        if (seg.address < r.end && end > r.begin)
            throw LoadError(segment + " overlaps " + r.name + " " + span(r.begin, r.end));
}
}  // namespace

namespace {
// Main first, as the photo frame is linked, or the entry point of an image with start-up code.
uint32_t start_address(const ElfImage& image)
{
    const auto main = image.symbol("main");
    // Bit 0 is ignored for the comparison, since it marks Thumb code, but stays in the returned
    // address.
    if (main && (main->value & ~1u) == kImageLoadAddress) return main->value;
    const uint32_t entry = image.entry();
    // The test uses file_size, not memory_size: an entry in the zero-filled part would have no
    // code from the file.
    for (const ElfSegment& seg : image.segments())
        if ((entry & ~1u) >= seg.address && (entry & ~1u) < uint64_t(seg.address) + seg.file_size) return entry;
    throw LoadError(image.path() + ": main is not first at " + hex32(kImageLoadAddress) + " (" +
                    (main ? "main at " + hex32(main->value) : std::string("no symbol main")) + ") and the entry point " +
                    hex32(entry) + " lies in none of its segments: link main first or name an entry (ENTRY(_start))");
}
}  // namespace

uint32_t load_image(Bus& bus, const ElfImage& image)
{
    // A pass of its own, so that a badly placed segment is refused before anything is written to
    // memory.
    for (const ElfSegment& seg : image.segments()) check_place(bus, image, seg);
    uint32_t lowest = UINT32_MAX;
    for (const ElfSegment& seg : image.segments())
        if (seg.memory_size) lowest = std::min(lowest, seg.address);
    if (lowest != kImageLoadAddress)
        throw LoadError(image.path() + ": not linked at " + hex32(kImageLoadAddress) + " (its first segment at " +
                        (lowest == UINT32_MAX ? std::string("none") : hex32(lowest)) + ")");
    const uint32_t start = start_address(image);
    for (const ElfSegment& seg : image.segments()) {
        if (seg.file_size) bus.poke(seg.address, seg.bytes.data(), seg.file_size);  // a segment may hold no bytes of the file
        // Memory beyond the file's bytes is written as zeros, which a program expects of .bss:
        // 0x100 bytes in the file and 0x180 in memory give 0x80 zeros.
        const std::vector<uint8_t> zeros(seg.memory_size - seg.file_size, 0);
        if (!zeros.empty()) bus.poke(seg.address + seg.file_size, zeros.data(), uint32_t(zeros.size()));
    }
    return start;
}

namespace {
uint32_t le32(const std::vector<uint8_t>& b, size_t at)
{
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}
uint16_t le16(const std::vector<uint8_t>& b, size_t at) { return uint16_t(b[at] | b[at + 1] << 8); }
}  // namespace

// The tests run in an order that matters: the size comes first so that the fixed header fields can
// be read, and the offset and dimensions are settled before the pixel data is measured with them.
void check_picture(const std::vector<uint8_t>& bmp, const PictureSlot& slot, const std::string& name)
{
    auto fail = [&](const std::string& problem) { throw LoadError(name + ": " + problem); };
    if (bmp.size() < 54) fail("too short for a BMP file (" + std::to_string(bmp.size()) + " bytes)");
    if (bmp[0] != 'B' || bmp[1] != 'M') fail("not a BMP file (no \"BM\" signature)");
    const uint32_t offset = le32(bmp, 10);
    const uint32_t info_size = le32(bmp, 14);
    if (info_size < 40) fail("unsupported BMP header (" + std::to_string(info_size) + " bytes; 40 or more expected)");
    const int32_t width = int32_t(le32(bmp, 18));
    const int32_t height = int32_t(le32(bmp, 22));
    const uint16_t bpp = le16(bmp, 28);
    const uint32_t compression = le32(bmp, 30);
    if (bpp != 4) fail(std::to_string(bpp) + " bits per pixel; the firmware reads 4");
    // A colour count of 0 stands for the full 16 of a 4-bit picture, so with a 40-byte info header
    // the headers take 14 + 40 + 4 * 16 = 118 bytes.
    const uint32_t colours = le32(bmp, 46) ? le32(bmp, 46) : 16;
    const uint64_t headers = 14 + uint64_t(info_size) + 4 * uint64_t(colours);
    if (offset < headers)
        fail("pixel data at offset " + std::to_string(offset) + " lie inside the headers and palette (" +
             std::to_string(headers) + " bytes)");
    if (compression != 0) fail("compressed BMP; the firmware reads uncompressed pixels only");
    if (height < 0) fail("top-down BMP; the firmware reads rows stored bottom-up");
    if (uint32_t(width) != slot.width || uint32_t(height) != slot.height)
        fail(std::to_string(width) + " x " + std::to_string(height) + " pixels; " + slot.name + " must be " +
             std::to_string(slot.width) + " x " + std::to_string(slot.height));
    // Two pixels share a byte: 320 x 240 needs 160 * 240 = 38400 bytes. Rows of a BMP are padded
    // to 4 bytes, which adds nothing for widths that are multiples of 8, such as 320 and 128.
    const uint64_t pixels = uint64_t(slot.width / 2) * slot.height;
    if (uint64_t(offset) + pixels > bmp.size())
        fail("short file: the pixel data at offset " + std::to_string(offset) + " need " + std::to_string(pixels) +
             " bytes, the file has " + std::to_string(bmp.size()));
    if (bmp.size() > slot.room)
        fail(std::to_string(bmp.size()) + " bytes do not fit the " + std::to_string(slot.room) + " bytes at " +
             hex32(slot.address));
}

std::vector<uint8_t> read_picture(const std::string& path, const PictureSlot& slot)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) throw LoadError(path + ": cannot open the picture (" + std::strerror(errno) + ")");
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    check_picture(bytes, slot, path);
    return bytes;
}

// Does no checks itself: the bytes must have passed check_picture for this slot, or they could run
// into the next one.
void load_picture(Bus& bus, const PictureSlot& slot, const std::vector<uint8_t>& bmp)
{
    bus.poke(slot.address, bmp.data(), uint32_t(bmp.size()));
}

void load_pictures(Bus& bus, const std::string& directory, const std::vector<std::vector<uint8_t>>& given)
{
    const std::vector<PictureSlot>& slots = picture_slots();
    if (given.size() > slots.size())
        throw LoadError(std::to_string(given.size()) + " pictures given; the board has " +
                        std::to_string(slots.size()) + " slots");
    for (size_t i = 0; i < slots.size(); ++i) {
        const PictureSlot& slot = slots[i];
        // Position decides, not content: an empty entry in given is not replaced from the
        // directory but fails check_picture as too short.
        if (i < given.size()) {
            check_picture(given[i], slot, slot.name);
            load_picture(bus, slot, given[i]);
        } else {
            load_picture(bus, slot, read_picture(directory + "/" + slot.name + ".bmp", slot));
        }
    }
}

}  // namespace ev40
