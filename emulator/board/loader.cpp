#include "board/loader.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "board/memory_map.h"
#include "core/bus.h"
#include "core/diagnostics.h"
#include "rom/rom_layout.h"

namespace ev40 {

const std::vector<PictureSlot>& picture_slots()
{
    static const std::vector<PictureSlot> slots = {
        {"ARBOL", 0x0c210000, 0x10000, 320, 240},
        {"PICACHU", 0x0c220000, 0x60000, 320, 240},
        {"MINIARBOL", 0x0c280000, 0x8000, 128, 96},
        // Nothing follows; keep clear of the album, which grows down from the stack.
        {"MINIPICACHU", 0x0c288000, 0x8000, 128, 96},
    };
    return slots;
}

namespace {
struct Range {
    std::string name;
    uint32_t begin;
    uint64_t end;  // exclusive
};

// "0x0c210000-0x0c21ffff", the last byte included.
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

void load_image(Bus& bus, const ElfImage& image)
{
    for (const ElfSegment& seg : image.segments()) check_place(bus, image, seg);
    const auto main = image.symbol("main");
    if (!main) throw LoadError(image.path() + ": the image has no symbol main");
    if (main->value & 1)
        throw LoadError(image.path() + ": main is Thumb code (" + hex32(main->value) + "); the ROM enters main at " +
                        hex32(kImageLoadAddress) + " in ARM state: build main for ARM (-marm), other functions may be "
                        "Thumb");
    if ((main->value & ~1u) != kImageLoadAddress || image.entry() != kImageLoadAddress)
        throw LoadError(image.path() + ": not linked at " + hex32(kImageLoadAddress) + " (main at " +
                        hex32(main->value) + ", entry " + hex32(image.entry()) + ")");
    for (const ElfSegment& seg : image.segments()) {
        bus.poke(seg.address, seg.bytes.data(), seg.file_size);
        const std::vector<uint8_t> zeros(seg.memory_size - seg.file_size, 0);
        if (!zeros.empty()) bus.poke(seg.address + seg.file_size, zeros.data(), uint32_t(zeros.size()));
    }
}

namespace {
uint32_t le32(const std::vector<uint8_t>& b, size_t at)
{
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}
uint16_t le16(const std::vector<uint8_t>& b, size_t at) { return uint16_t(b[at] | b[at + 1] << 8); }
}  // namespace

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
        if (i < given.size()) {
            check_picture(given[i], slot, slot.name);
            load_picture(bus, slot, given[i]);
        } else {
            load_picture(bus, slot, read_picture(directory + "/" + slot.name + ".bmp", slot));
        }
    }
}

}  // namespace ev40
