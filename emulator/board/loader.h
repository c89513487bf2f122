// What the board's loader does before the program starts: the image into SDRAM (segments
// copied, the rest of each zero-filled) and the four BMP pictures at their addresses.
#pragma once

#include <s3cev40_board.h>

#include <cstdint>
#include <string>
#include <vector>

#include "board/elf_image.h"

namespace ev40 {

class Bus;

constexpr uint32_t kImageLoadAddress = IMAGE_LOAD_ADDRESS;

struct PictureSlot {
    const char* name;     // also the file name without ".bmp"
    uint32_t address;
    uint32_t room;        // bytes up to the next picture
    uint32_t width;
    uint32_t height;
};

// ARBOL, PICACHU (320 x 240), MINIARBOL, MINIPICACHU (128 x 96).
const std::vector<PictureSlot>& picture_slots();

// Checks that the image is linked for this board (its first segment at kImageLoadAddress, every
// segment in SDRAM clear of the pictures, the ROM's mode stacks and its handler table) and
// copies it in. Returns where the program starts: main when it is first at kImageLoadAddress, else
// the image's entry point, which must lie in one of its segments (a C library's _start).
uint32_t load_image(Bus& bus, const ElfImage& image);

// A 4-bit uncompressed bottom-up BMP of the slot's size, checked; the bytes of the file.
std::vector<uint8_t> read_picture(const std::string& path, const PictureSlot& slot);
// The same checks on bytes already in memory; `name` names them in errors.
void check_picture(const std::vector<uint8_t>& bmp, const PictureSlot& slot, const std::string& name);
void load_picture(Bus& bus, const PictureSlot& slot, const std::vector<uint8_t>& bmp);
// The four pictures: given[i] for slot i where given has one (checked, named by the slot),
// the others from DIR/NAME.bmp.
void load_pictures(Bus& bus, const std::string& directory, const std::vector<std::vector<uint8_t>>& given = {});

}  // namespace ev40
