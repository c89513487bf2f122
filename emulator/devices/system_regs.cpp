/*
 * Keeps register values in two ways: RegisterBlock goes through a RegisterFile with its field
 * rules, StorageWindow through a sparse map keyed by word offset. SystemRegisters joins three such
 * blocks and passes reset, save and load on to them.
 */
#include "devices/system_regs.h"

#include "core/state_io.h"
#include "devices/register_access.h"

namespace ev40 {

uint32_t StorageWindow::read(uint32_t offset, unsigned size)
{
    // Uses find() so that reading an untouched word gives 0 without adding it to the map, and so
    // to the saved state.
    const auto it = values_.find(word_offset(offset));
    return it == values_.end() ? 0 : narrow_read(it->second, offset, size);
}

void StorageWindow::write(uint32_t offset, uint32_t value, unsigned size)
{
    // A new word starts at 0 before the merge: byte 0x12 written to offset 5 stores 0x1200 under
    // key 4.
    uint32_t& stored = values_[word_offset(offset)];
    stored = narrow_write(stored, offset, value, size);
}

SystemRegisters::SystemRegisters(DeviceContext context)
    : config_(context, "system configuration", chip_registers::SYSCFG),
      bus_control_(context, "bus priorities", chip_registers::SBUS),
      memory_(context, "memory controller", chip_registers::MEMCON)
{
    bus_control_.registers().also_writable("SBUSCON", 0xff00);
    reset();
}

void SystemRegisters::reset()
{
    config_.reset();
    bus_control_.reset();
    memory_.reset();
}

void RegisterBlock::save(StateWriter& out) const
{
    out.begin(name_);
    registers_.save(out);
    out.end();
}

void RegisterBlock::load(StateReader& in)
{
    in.begin(name_);
    registers_.load(in);
    in.end();
}

void StorageWindow::save(StateWriter& out) const
{
    out.begin(name_);
    out.u32(uint32_t(values_.size()));
    for (const auto& [offset, value] : values_) {
        out.u32(offset);
        out.u32(value);
    }
    out.end();
}

void StorageWindow::load(StateReader& in)
{
    in.begin(name_);
    values_.clear();
    for (uint32_t n = in.count(8); n > 0; --n) {
        // Read in a statement of its own because an assignment evaluates its right side first,
        // which would take the value before the offset.
        const uint32_t offset = in.u32();
        values_[offset] = in.u32();
    }
    in.end();
}

void SystemRegisters::save(StateWriter& out) const
{
    config_.save(out);
    bus_control_.save(out);
    memory_.save(out);
}

// The blocks must be loaded in the order save() wrote them.
void SystemRegisters::load(StateReader& in)
{
    config_.load(in);
    bus_control_.load(in);
    memory_.load(in);
}

}  // namespace ev40
