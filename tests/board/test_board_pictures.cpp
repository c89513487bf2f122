// Pictures handed to the board in BoardOptions: loaded in place of the files, checked like
// them, and loaded again by a reset.
#include <gtest/gtest.h>

#include "board/loader.h"
#include "harness/firmware_test.h"

namespace ev40 {
namespace {

std::vector<uint8_t> sample(const PictureSlot& slot)
{
    return read_picture(default_pictures_dir() + "/" + slot.name + ".bmp", slot);
}

// The sample with every pixel byte inverted: a valid picture that differs from the file.
std::vector<uint8_t> inverted_sample(const PictureSlot& slot)
{
    std::vector<uint8_t> bmp = sample(slot);
    const uint32_t pixels = uint32_t(bmp[10] | bmp[11] << 8 | bmp[12] << 16 | uint32_t(bmp[13]) << 24);
    for (size_t i = pixels; i < bmp.size(); ++i) bmp[i] = uint8_t(~bmp[i]);
    return bmp;
}

std::vector<uint8_t> memory_at(Board& board, const PictureSlot& slot, size_t length)
{
    std::vector<uint8_t> bytes(length);
    EXPECT_TRUE(board.bus().peek(slot.address, bytes.data(), uint32_t(length)));
    return bytes;
}

TEST(GivenPictures, ReplaceTheirSlotsAndSurviveAReset)
{
    const std::vector<PictureSlot>& slots = picture_slots();
    BoardOptions options;
    options.pictures = {inverted_sample(slots[0]), inverted_sample(slots[1])};
    Board board(firmware_elf_path(), options);
    for (size_t i = 0; i < 2; ++i) {
        const std::vector<uint8_t> zeros(options.pictures[i].size(), 0);
        board.bus().poke(slots[i].address, zeros.data(), uint32_t(zeros.size()));  // what a program might do
    }

    board.reset();

    for (size_t i = 0; i < slots.size(); ++i) {
        const std::vector<uint8_t> expected = i < 2 ? options.pictures[i] : sample(slots[i]);
        EXPECT_EQ(memory_at(board, slots[i], expected.size()), expected) << slots[i].name;
    }
}

TEST(GivenPictures, AreCheckedAgainstTheirSlot)
{
    BoardOptions options;
    options.pictures = {sample(picture_slots()[2])};  // 128 x 96 where ARBOL is 320 x 240
    try {
        Board board(firmware_elf_path(), options);
        FAIL() << "loaded";
    } catch (const LoadError& e) {
        EXPECT_NE(std::string(e.what()).find("must be 320 x 240"), std::string::npos) << e.what();
    }
}

TEST(GivenPictures, MoreThanTheSlotsAreRefused)
{
    BoardOptions options;
    for (const PictureSlot& slot : picture_slots()) options.pictures.push_back(sample(slot));
    options.pictures.push_back(options.pictures.front());
    EXPECT_THROW(Board(firmware_elf_path(), options), LoadError);
}

}  // namespace
}  // namespace ev40
