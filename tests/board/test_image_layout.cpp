// The firmware image as the board's loader expects it, and the loader's placement of it.
#include <gtest/gtest.h>

#include "board/board.h"
#include "board/loader.h"
#include "board/memory_map.h"
#include "harness/firmware_test.h"

namespace ev40 {
namespace {

// GoogleTest builds a new fixture for each test, so every test parses the ELF again and none sees
// another's changes. Both helpers throw on a missing name: sym() through value() on an empty
// result, section() through its own exception. A renamed symbol or section therefore fails its
// test instead of comparing garbage.
class ImageLayout : public ::testing::Test {
protected:
    ElfImage image = ElfImage::load(firmware_elf_path());
    uint32_t sym(const char* name) const { return image.symbol(name).value().value; }
    const ElfSection& section(const char* name) const
    {
        const ElfSection* s = image.section(name);
        if (!s) throw std::runtime_error(std::string("no section ") + name);
        return *s;
    }
};

TEST_F(ImageLayout, MainIsTheFirstInstructionAtTheLoadAddress)
{
    // These three must agree because a start at the load address executes whatever lies there, so
    // main has to be the first thing in .text and also the entry point.
    EXPECT_EQ(sym("main"), 0x0c100000u);
    EXPECT_EQ(image.entry(), 0x0c100000u);
    EXPECT_EQ(section(".text").address, 0x0c100000u);
}

TEST_F(ImageLayout, FrameBufferSectionIsAlignedAndInsideOne4MBlock)
{
    const ElfSection& fb = section(".lcdbuffer");
    EXPECT_EQ(fb.size, 38400u);
    EXPECT_EQ(fb.address % 4, 0u);
    // Shifting by 22 leaves the number of the 4 MB block, and the last byte is taken, not the end,
    // so a buffer that finishes exactly on a boundary still passes. For example, 0x0c100000 >> 22
    // is 0x30, the block that runs up to 0x0c3fffff.
    EXPECT_EQ(fb.address >> 22, (fb.address + fb.size - 1) >> 22);
    EXPECT_EQ(sym("lcd_buffer"), fb.address);
    EXPECT_FALSE(fb.has_bits) << "the frame buffer takes no room in the file";
}

TEST_F(ImageLayout, SectionsFollowEachOtherInTheDocumentedOrder)
{
    const char* order[] = {".text", ".rodata", ".data", ".lcdbuffer", ".bss"};
    uint32_t previous_end = 0;
    for (const char* name : order) {
        const ElfSection* s = image.section(name);
        if (!s) continue;  // an empty section is dropped by the linker
        // Gaps left by alignment pass; an overlap or a swapped pair fails. A skipped section
        // leaves previous_end alone, so its neighbours are compared with each other.
        EXPECT_GE(s->address, previous_end) << name;
        previous_end = s->address + s->size;
    }
}

TEST_F(ImageLayout, LinkSymbolsAgreeWithTheSections)
{
    // Gives 0 for a section the linker dropped, where section() would throw, so the sum for
    // _data_size holds either way.
    auto size_of = [&](const char* name) {
        const ElfSection* s = image.section(name);
        return s ? s->size : 0u;
    };
    EXPECT_EQ(sym("_code_start"), 0x0c100000u);
    EXPECT_EQ(sym("_code_size"), sym("_code_end") - sym("_code_start"));
    EXPECT_EQ(sym("_data_start"), sym("_code_end"));
    EXPECT_EQ(sym("_data_size"), size_of(".rodata") + size_of(".data") + size_of(".bss"));
    // The range from _data_start to _data_end spans .lcdbuffer while _data_size does not count it,
    // hence strictly less.
    EXPECT_LT(sym("_data_size"), sym("_data_end") - sym("_data_start")) << "the frame buffer is left out";
    EXPECT_EQ(sym("_total_size"), sym("_code_size") + sym("_data_size"));
    EXPECT_EQ(sym("_image_end"), sym("_data_end"));
    // Without .bss the frame buffer is the last section in the order tested above.
    const ElfSection* last = image.section(".bss") ? image.section(".bss") : image.section(".lcdbuffer");
    EXPECT_LE(last->address + last->size, sym("_data_end"));
    EXPECT_GE(sym("_code_end"), section(".text").address + section(".text").size);
}

TEST(Loader, ZeroFillsWhatTheFileDoesNotHold)
{
    Clock clock;
    Diagnostics diagnostics(clock);
    Bus bus(clock, diagnostics, s3cev40_memory_map());
    // A pattern other than zero goes in first, so that zeros found later must have been written by
    // load_image and not left from a fresh bus.
    std::fill(bus.ram(), bus.ram() + MemoryRegion::kRamSize, 0xa5);
    const ElfImage image = ElfImage::load(firmware_elf_path());
    load_image(bus, image);
    const ElfSection* fb = image.section(".lcdbuffer");
    ASSERT_NE(fb, nullptr);
    std::vector<uint8_t> bytes(fb->size);
    ASSERT_TRUE(bus.peek(fb->address, bytes.data(), fb->size));
    EXPECT_EQ(std::count(bytes.begin(), bytes.end(), 0), long(fb->size)) << "the frame buffer starts all white";
    uint32_t first_word = 0;
    bus.peek(0x0c100000, &first_word, 4);
    // The word is put together lowest byte first: bytes 01 10 51 e2 would give 0xe2511001. The top
    // byte is widened before its shift so that a value of 0x80 or more does not reach the sign bit
    // of an int.
    EXPECT_EQ(first_word, image.segments().front().bytes[0] | image.segments().front().bytes[1] << 8 |
                              image.segments().front().bytes[2] << 16 | uint32_t(image.segments().front().bytes[3]) << 24);
}

TEST(Loader, PlacesTheFourPicturesAtTheirAddresses)
{
    Board board(firmware_elf_path());
    for (const PictureSlot& slot : picture_slots()) {
        const std::vector<uint8_t> file = read_picture(default_pictures_dir() + "/" + slot.name + ".bmp", slot);
        EXPECT_EQ(board.read_bytes(slot.address, uint32_t(file.size())), file) << slot.name;
    }
    // The loop takes its addresses from the slot table itself and would follow a slot that moved;
    // these literals pin the table.
    EXPECT_EQ(picture_slots()[0].address, 0x0c210000u);
    EXPECT_EQ(picture_slots()[1].address, 0x0c220000u);
    EXPECT_EQ(picture_slots()[2].address, 0x0c280000u);
    EXPECT_EQ(picture_slots()[3].address, 0x0c288000u);
}

}  // namespace
}  // namespace ev40
