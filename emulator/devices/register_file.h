// The register window of a device, built from the chip's generated table of the device's block
// (chip_registers.h, from hardware/s3c44b0x.svd). It does what every register shares: decoding by
// offset, byte and half-word accesses merged into the word registers (all of these blocks honour
// them), the read-only and write-only rules, reserved bits (outside every field) reading 0 and
// read-only fields keeping their value, and one format for accesses the chip would not honour:
//   read of <device> offset 0x...: no register there
//   write of 0x... to <device> offset 0x...: no register there
//   read of write-only NAME, a write-only <device> register at offset 0x...
//   write of 0x... to read-only NAME, a read-only <device> register at offset 0x...
// The file is the only storage of the registers' values; the device keeps the behaviour: a
// register reads what the file stores unless the device gives a read function, and a write is
// stored unless the device gives a write function, which then gets the value merged, masked to
// the writable bits (read-only fields as stored) and, for a write-one-to-clear register, the
// bits to clear. Registers and fields are named by the generated constants (chip::BLOCK::NAME),
// so a misspelt one does not compile.
#pragma once

#include <chip_registers.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "core/bus_target.h"

namespace ev40 {

class Diagnostics;
class StateReader;
class StateWriter;

class RegisterFile {
public:
    using ReadFunction = std::function<uint32_t()>;
    using WriteFunction = std::function<void(uint32_t value)>;
    using Name = chip::RegisterName;

    // device: the name reports give the device ("watchdog").
    RegisterFile(Diagnostics& diagnostics, const char* device, const chip_registers::Block& block);

    // Side effects of a register, by its generated name (chip::WATCHDOG::WTCON). A name of
    // another layout than the block's is a bug: it throws.
    RegisterFile& on_read(Name reg, ReadFunction read);
    RegisterFile& on_write(Name reg, WriteFunction write);
    // Narrow writes merge into the stored value (a latch) rather than into what a read returns.
    RegisterFile& merges_into_stored(Name reg);
    // Bits a write may change beyond what the chip's fields allow, where the model chooses so.
    RegisterFile& also_writable(Name reg, uint32_t bits);
    // A register whose read does something (takes a byte, starts a conversion): not peeked.
    RegisterFile& read_changes_state(Name reg);

    uint32_t read(uint32_t offset, unsigned size);
    void write(uint32_t offset, uint32_t value, unsigned size);

    // Every stored register back to its reset value.
    void reset();
    // The stored values, by register name (a section of their own in the device's).
    void save(StateWriter& out) const;
    void load(StateReader& in);

    // The one place a register's value is kept: what a read gives unless the device computes
    // it, what a write stores unless the device takes it.
    uint32_t value(Name reg) const { return entries_[reg.index].stored; }
    void store(Name reg, uint32_t value) { entries_[reg.index].stored = value; }
    // A field of a stored value, and whether any of its bits is set.
    uint32_t value(chip::FieldName field) const { return field.get(value(field.reg)); }
    bool test(chip::FieldName field) const { return field.test(value(field.reg)); }
    uint32_t reset_value(Name reg) const { return entries_[reg.index].info->reset; }

    // This file if it is the one of `block`, else nullptr.
    const RegisterFile* of(const chip_registers::Block& block) const { return &block == &block_ ? this : nullptr; }
    // The register's name at an offset inside the window, nullptr where there is none.
    const char* name_at(uint32_t offset) const;
    // What a word read of the register at `offset` returns, for a debugger or an inspector
    // that must not disturb the device: false for no register, a write-only one, or one whose
    // read changes state.
    bool peek(uint32_t offset, uint32_t& value) const;
    // A read of `size` bytes at `offset` made at `cycle`, for a register that keeps what it
    // reads now until `until` (BusTarget::predict): none past that, or where peek() has none.
    std::optional<PredictedRead> predict_held(uint32_t offset, unsigned size, uint64_t cycle, uint64_t until) const;

private:
    struct Entry {
        const chip_registers::Register* info;
        uint32_t bits;      // inside a field
        uint32_t writable;  // inside a field a write may change
        uint32_t stored;
        ReadFunction read;
        WriteFunction write;
        bool merges_into_stored = false;
        bool read_changes_state = false;
    };

    Entry* find(uint32_t offset);
    const Entry* find(uint32_t offset) const;
    Entry& named(Name reg);
    uint32_t current(const Entry& e) const { return e.read ? e.read() : e.stored; }
    uint32_t merge_base(const Entry& e) const;

    Diagnostics& diagnostics_;
    const char* device_;
    const chip_registers::Block& block_;
    std::vector<Entry> entries_;
    std::vector<int> by_word_;  // entry per word of the block, -1 where none
};

}  // namespace ev40
