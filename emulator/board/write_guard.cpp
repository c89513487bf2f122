/*
 * Lists the address ranges the program may write, built from an image's sections and the board's
 * fixed areas, and tests stores against that list.
 */
#include "board/write_guard.h"

#include "board/loader.h"
#include "rom/rom_layout.h"

namespace ev40 {

WriteGuard WriteGuard::for_image(const ElfImage& image)
{
    WriteGuard guard;
    // The stacks lie above the room of the last picture the loader places.
    const PictureSlot& last = picture_slots().back();
    const uint32_t stack_area_bottom = last.address + last.room;
    for (const char* name : {".data", ".bss", ".lcdbuffer"})
        if (const ElfSection* s = image.section(name); s && s->size) guard.allow(s->address, s->size, name);
    guard.allow(stack_area_bottom, FIQSTACK - stack_area_bottom, "the stacks");
    guard.allow(ISR_TABLE, ISR_TABLE_END - ISR_TABLE, "the handler table");
    return guard;
}

void WriteGuard::allow(uint32_t address, uint32_t length, std::string what)
{
    regions_.push_back({address, address + length, std::move(what)});
}

bool WriteGuard::allowed(uint32_t address, unsigned size) const
{
    // The whole store must fit in a single region: 4 bytes starting 2 bytes before a region's end
    // are not covered by it, even if another region follows directly.
    for (const Region& r : regions_)
        if (address >= r.begin && uint64_t(address) + size <= r.end) return true;
    return false;
}

}  // namespace ev40
