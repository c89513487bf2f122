// The loader's check of a BMP for one of the four picture slots, on arbitrary bytes: a file
// the firmware cannot read as a 4-bit picture of the slot's size must be refused with a
// LoadError; one it accepts must fit the slot's room and hold the rows the firmware reads.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "board/loader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    const auto& slots = ev40::picture_slots();
    const ev40::PictureSlot& slot = slots[data[0] % slots.size()];
    const std::vector<uint8_t> bmp(data + 1, data + size);
    try {
        ev40::check_picture(bmp, slot, slot.name);
        // What the firmware will read of it: the pixel rows from the offset at byte 10.
        const uint64_t offset = uint32_t(bmp[10] | bmp[11] << 8 | bmp[12] << 16 | uint32_t(bmp[13]) << 24);
        if (bmp.size() > slot.room || offset + uint64_t(slot.width / 2) * slot.height > bmp.size()) __builtin_trap();
    } catch (const ev40::LoadError&) {
    }
    return 0;
}
