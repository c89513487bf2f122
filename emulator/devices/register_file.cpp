/*
 * Holds the stored values of one device's registers and carries out whole and narrow reads and
 * writes on them. The chip's table gives each register's fields, access and reset value, from
 * which the constructor derives masks of existing and writable bits; an offset finds its entry
 * through a per-word index. A device attaches handlers and exceptions by register name; write then
 * merges a narrow value, masks it and passes it to the handler or stores it. Accesses the table
 * does not allow only warn, while a register name that does not fit the table throws.
 */
#include "devices/register_file.h"

#include <stdexcept>
#include <string>

#include "core/diagnostics.h"
#include "core/state_io.h"
#include "devices/register_access.h"

namespace ev40 {

namespace {
using chip_registers::Access;

// A shift by 32 is undefined for a 32-bit value, so full-width registers are a case of their own.
uint32_t width_mask(unsigned bits) { return bits >= 32 ? 0xffffffffu : (1u << bits) - 1; }

uint32_t field_bits(const chip_registers::Register& r, bool writable_only)
{
    // A register without described fields counts as one field of its full size.
    if (r.field_count == 0) return r.access == Access::ReadOnly && writable_only ? 0 : width_mask(r.size);
    uint32_t bits = 0;
    for (size_t i = 0; i < r.field_count; ++i) {
        const chip_registers::Field& f = r.fields[i];
        if (!writable_only || f.access != Access::ReadOnly) bits |= width_mask(f.width) << f.shift;
    }
    return bits;
}
}  // namespace

RegisterFile::RegisterFile(Diagnostics& diagnostics, const char* device, const chip_registers::Block& block)
    : diagnostics_(diagnostics), device_(device), block_(block), by_word_((block.size + 3) / 4, -1)
{
    entries_.reserve(block.register_count);
    for (size_t i = 0; i < block.register_count; ++i) {
        const chip_registers::Register& r = block.registers[i];
        entries_.push_back({&r, field_bits(r, false), field_bits(r, true), r.reset, {}, {}, false, false});
        // The position in entries_ equals the row in the chip's table, which named() relies on.
        // Words left at -1 have no register.
        by_word_[r.offset / 4] = int(i);
    }
}

void RegisterFile::save(StateWriter& out) const
{
    out.begin("registers");
    out.u32(uint32_t(entries_.size()));
    for (const Entry& e : entries_) {
        out.text(e.info->name);
        out.u32(e.stored);
    }
    out.end();
}

void RegisterFile::load(StateReader& in)
{
    in.begin("registers");
    if (in.u32() != entries_.size()) in.fail(std::string("not the register set of the ") + device_);
    for (Entry& e : entries_) {
        if (in.text() != e.info->name) in.fail(std::string("register ") + e.info->name + " expected");
        e.stored = in.bits_within(in.u32(), e.bits, e.info->name);
    }
    in.end();
}

RegisterFile& RegisterFile::on_read(Name reg, ReadFunction read)
{
    named(reg).read = std::move(read);
    return *this;
}

RegisterFile& RegisterFile::on_write(Name reg, WriteFunction write)
{
    named(reg).write = std::move(write);
    return *this;
}

RegisterFile& RegisterFile::merges_into_stored(Name reg)
{
    named(reg).merges_into_stored = true;
    return *this;
}

RegisterFile& RegisterFile::also_writable(Name reg, uint32_t bits)
{
    Entry& e = named(reg);
    // The bits join both masks: with writable alone, load would check the stored value against a
    // mask that lacks them.
    e.bits |= bits;
    e.writable |= bits;
    return *this;
}

RegisterFile& RegisterFile::read_changes_state(Name reg)
{
    named(reg).read_changes_state = true;
    return *this;
}

void RegisterFile::reset()
{
    for (Entry& e : entries_) e.stored = e.info->reset;
}

RegisterFile::Entry* RegisterFile::find(uint32_t offset)
{
    const uint32_t word = offset / 4;
    return word < by_word_.size() && by_word_[word] >= 0 ? &entries_[size_t(by_word_[word])] : nullptr;
}

const RegisterFile::Entry* RegisterFile::find(uint32_t offset) const
{
    return const_cast<RegisterFile*>(this)->find(offset);
}

RegisterFile::Entry& RegisterFile::named(Name reg)
{
    // Both the row and the offset must match, which catches a name taken from another block's
    // table unless the two happen to coincide.
    if (reg.index >= entries_.size() || entries_[reg.index].info->offset != reg.offset)
        throw std::logic_error(std::string(device_) + ": no register at offset " + hex32(reg.offset) + ", row " +
                               std::to_string(reg.index) + " of the chip's table of " + block_.name);
    return entries_[reg.index];
}

const char* RegisterFile::name_at(uint32_t offset) const
{
    const Entry* e = find(offset);
    return e ? e->info->name : nullptr;
}

bool RegisterFile::peek(uint32_t offset, uint32_t& value) const
{
    const Entry* e = find(offset);
    // Looking at a register must have no effect, so one whose read changes state gives no value;
    // predict_held then predicts nothing either.
    if (!e || e->info->access == Access::WriteOnly || e->read_changes_state) return false;
    value = current(*e);
    return true;
}

std::optional<PredictedRead> RegisterFile::predict_held(uint32_t offset, unsigned size, uint64_t cycle,
                                                      uint64_t until) const
{
    uint32_t value = 0;
    if (cycle > until || !peek(offset, value)) return std::nullopt;
    return PredictedRead{narrow_read(value, offset, size), until};
}

// A write-one-to-clear or write-only register holds nothing a narrow write could keep.
uint32_t RegisterFile::merge_base(const Entry& e) const
{
    if (e.info->one_to_clear || e.info->access == Access::WriteOnly) return 0;
    return e.merges_into_stored ? e.stored : current(e);
}

uint32_t RegisterFile::read(uint32_t offset, unsigned size)
{
    const Entry* e = find(offset);
    if (!e) {
        diagnostics_.warn(std::string("read of ") + device_ + " offset " + hex32(offset) + ": no register there");
        return 0;
    }
    if (e->info->access == Access::WriteOnly) {
        diagnostics_.warn(std::string("read of write-only ") + e->info->name + ", a write-only " + device_ +
                          " register at offset " + hex32(offset));
        return 0;
    }
    return narrow_read(current(*e), offset, size);
}

void RegisterFile::write(uint32_t offset, uint32_t value, unsigned size)
{
    Entry* e = find(offset);
    if (!e) {
        diagnostics_.warn("write of " + hex32(value) + " to " + device_ + " offset " + hex32(offset) +
                          ": no register there");
        return;
    }
    if (e->info->access == Access::ReadOnly) {
        diagnostics_.warn("write of " + hex32(value) + " to read-only " + e->info->name + ", a read-only " + device_ +
                          " register at offset " + hex32(offset));
        return;
    }
    // Writing byte 0xab at byte offset 1 over 0x11223344 gives 0x1122ab44; the other bytes are
    // written back as if by a word write.
    const uint32_t merged = narrow_write(merge_base(*e), offset, value, size);
    // Existing bits that are not writable keep their stored value; bits outside both masks are
    // dropped.
    const uint32_t kept = e->stored & e->bits & ~e->writable;
    const uint32_t masked = (merged & e->writable) | kept;
    // A handler replaces the store: it gets the full masked word and must store it itself if the
    // value is to be kept, as the timers' write_tcon does.
    if (e->write)
        e->write(masked);
    else
        e->stored = masked;
}

}  // namespace ev40
