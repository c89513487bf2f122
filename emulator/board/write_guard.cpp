#include "board/write_guard.h"

#include "rom/rom_layout.h"

namespace ev40 {

namespace {
// Above the last picture the loader places (MINIPICACHU at 0x0c288000, 6262 bytes).
constexpr uint32_t kStackAreaBottom = 0x0c290000;
constexpr uint32_t kHandlerTableEnd = ISR_TABLE + 0x100;
}  // namespace

WriteGuard WriteGuard::for_image(const ElfImage& image)
{
    WriteGuard guard;
    for (const char* name : {".data", ".bss", ".lcdbuffer"})
        if (const ElfSection* s = image.section(name); s && s->size) guard.allow(s->address, s->size, name);
    guard.allow(kStackAreaBottom, ROM_FIQSTACK - kStackAreaBottom, "the stacks");
    guard.allow(ISR_TABLE, kHandlerTableEnd - ISR_TABLE, "the handler table");
    return guard;
}

void WriteGuard::allow(uint32_t address, uint32_t length, std::string what)
{
    regions_.push_back({address, address + length, std::move(what)});
}

bool WriteGuard::allowed(uint32_t address, unsigned size) const
{
    for (const Region& r : regions_)
        if (address >= r.begin && uint64_t(address) + size <= r.end) return true;
    return false;
}

}  // namespace ev40
