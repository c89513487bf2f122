/*
 * Takes a snapshot of one chip block's registers through peek() and lays it out as aligned text.
 * read_registers() makes a row for each register, readable or not, and format_registers() needs
 * only those rows.
 */
#include "observe/register_view.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "board/board.h"
#include "board/chip_blocks.h"
#include "devices/register_file.h"

namespace ev40 {

namespace {
uint32_t wide_fields(const chip_registers::Register& reg)
{
    uint32_t bits = 0;
    // A one-bit field at bit 0 and a four-bit field at bit 4 give 0xf0. Width 32 is handled apart
    // because shifting 1u by 32 is undefined.
    for (size_t i = 0; i < reg.field_count; ++i)
        if (reg.fields[i].width > 1) bits |= ((reg.fields[i].width >= 32 ? ~0u : (1u << reg.fields[i].width) - 1))
                                             << reg.fields[i].shift;
    return bits;
}
}  // namespace

std::vector<RegisterRow> read_registers(Board& board, const chip_registers::Block& block)
{
    const RegisterFile* file = board.devices().registers_of(block);
    std::vector<RegisterRow> rows;
    for (size_t i = 0; i < block.register_count; ++i) {
        const chip_registers::Register& reg = block.registers[i];
        RegisterRow row{&reg, block.base + reg.offset, false, 0, ""};
        // A block without a register file gives rows that are all unreadable.
        row.readable = file && file->peek(reg.offset, row.value);
        // The mask holds the set bits plus all bits of wide fields, so a wide field is covered
        // even at zero.
        if (row.readable) row.fields = chip_blocks::fields(reg, row.value, row.value | wide_fields(reg));
        else if (reg.access == chip_registers::Access::WriteOnly) row.fields = "(write-only)";
        else row.fields = "(not read: reading it changes the device)";
        rows.push_back(std::move(row));
    }
    return rows;
}

std::string format_registers(const std::vector<RegisterRow>& rows)
{
    size_t width = 0;
    for (const RegisterRow& r : rows) width = std::max(width, std::strlen(r.reg->name));
    std::string out;
    for (const RegisterRow& r : rows) {
        // Addresses and values take 24 characters, leaving room for names of up to 71; the fields
        // are appended outside this buffer.
        char line[96];
        if (r.readable)
            std::snprintf(line, sizeof line, "%-*s  0x%08x  0x%08x", int(width), r.reg->name, r.address, r.value);
        else
            std::snprintf(line, sizeof line, "%-*s  0x%08x  %-10s", int(width), r.reg->name, r.address, "-");
        out += line;
        if (!r.fields.empty()) out += "  " + r.fields;
        out += "\n";
    }
    return out;
}

}  // namespace ev40
