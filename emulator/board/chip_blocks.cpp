/*
 * Linear searches over the chip description's constant tables, by name or by address. Results
 * point into those tables, so callers own nothing and blocks can be compared by pointer, as
 * user_name does. An alias replaces the block's own name in output, while find accepts both.
 */
#include "board/chip_blocks.h"

#include <cctype>
#include <cstdio>

namespace ev40::chip_blocks {

namespace {
using chip_registers::Block;

// Names the firmware's people use for two blocks, besides the description's own.
struct Alias {
    const Block* block;
    const char* name;
};
constexpr Alias kAliases[] = {{&chip_registers::PWM, "timers"}, {&chip_registers::INTC, "int"}};

std::string lower(const char* name)
{
    std::string out(name);
    for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}
}  // namespace

const Block* find(std::string_view name)
{
    // Only the table's names are lowered, so a name typed in upper case does not match.
    for (const Alias& alias : kAliases)
        if (name == alias.name) return alias.block;
    for (const Block* block : chip_registers::kBlocks)
        if (name == lower(block->name)) return block;
    return nullptr;
}

std::string user_name(const Block& block)
{
    for (const Alias& alias : kAliases)
        if (alias.block == &block) return alias.name;
    return lower(block.name);
}

std::string user_names()
{
    std::string out;
    for (const Block* block : chip_registers::kBlocks) out += (out.empty() ? "" : ", ") + user_name(*block);
    return out;
}

Located locate(uint32_t address)
{
    for (const Block* block : chip_registers::kBlocks) {
        // Unsigned wrap-around makes an address below the base a huge difference, so one test
        // covers both ends.
        if (address - block->base >= block->size) continue;
        const uint32_t offset = (address - block->base) & ~3u;
        for (size_t i = 0; i < block->register_count; ++i)
            if (block->registers[i].offset == offset) return {block, &block->registers[i]};
        // Inside a block but on no register, the block still comes back, so a caller can name the
        // address relative to its base.
        return {block, nullptr};
    }
    return {};
}

std::string fields(const chip_registers::Register& reg, uint32_t value, uint32_t bits)
{
    std::string out;
    for (size_t i = 0; i < reg.field_count; ++i) {
        const chip_registers::Field& f = reg.fields[i];
        // Shifting 1u by 32 is undefined, hence the separate case. Width 2 at shift 5 gives 3 << 5
        // = 0x60.
        const uint32_t mask = (f.width >= 32 ? ~0u : (1u << f.width) - 1) << f.shift;
        if (!(bits & mask)) continue;
        const uint32_t v = (value & mask) >> f.shift;
        char text[48];
        std::snprintf(text, sizeof text, f.width >= 16 ? "%s=0x%x" : "%s=%u", f.name, unsigned(v));
        out += (out.empty() ? "" : " ") + std::string(text);
    }
    return out;
}

}  // namespace ev40::chip_blocks
