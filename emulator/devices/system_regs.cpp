#include "devices/system_regs.h"

#include "devices/register_access.h"

namespace ev40 {

uint32_t StorageWindow::read(uint32_t offset, unsigned size)
{
    const auto it = values_.find(word_offset(offset));
    return it == values_.end() ? 0 : narrow_read(it->second, offset, size);
}

void StorageWindow::write(uint32_t offset, uint32_t value, unsigned size)
{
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

}  // namespace ev40
