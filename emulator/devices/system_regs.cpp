#include "devices/system_regs.h"

#include "core/diagnostics.h"
#include "devices/register_access.h"

namespace ev40 {

namespace {
std::vector<NamedRegister> config_registers()
{
    return {{"SYSCFG", 0x00, 0x01, 0xff}, {"NCACHBE0", 0x04, 0, 0xffffffff}, {"NCACHBE1", 0x08, 0, 0xffffffff}};
}

std::vector<NamedRegister> bus_control_registers() { return {{"SBUSCON", 0x00, 0x80001b1b, 0x8000ffff}}; }

std::vector<NamedRegister> memory_registers()
{
    std::vector<NamedRegister> r = {{"BWSCON", 0x00, 0, 0xfffffffe}};
    static const char* const kBankcon[] = {"BANKCON0", "BANKCON1", "BANKCON2", "BANKCON3",
                                           "BANKCON4", "BANKCON5", "BANKCON6", "BANKCON7"};
    for (uint32_t n = 0; n < 8; ++n)
        r.push_back({kBankcon[n], 0x04 + 4 * n, n < 6 ? 0x700u : 0x18008u, n < 6 ? 0x7fffu : 0x1ffffu});
    r.push_back({"REFRESH", 0x24, 0xac0000, 0xff07ff});
    r.push_back({"BANKSIZE", 0x28, 0, 0x37});
    r.push_back({"MRSRB6", 0x2c, 0, 0x7ff});
    r.push_back({"MRSRB7", 0x30, 0, 0x7ff});
    return r;
}
}  // namespace

RegisterBlock::RegisterBlock(DeviceContext context, const char* name, std::vector<NamedRegister> registers)
    : context_(context), name_(name), registers_(std::move(registers)), values_(registers_.size())
{
    reset();
}

void RegisterBlock::reset()
{
    for (size_t i = 0; i < registers_.size(); ++i) values_[i] = registers_[i].reset;
}

int RegisterBlock::find(uint32_t offset) const
{
    for (size_t i = 0; i < registers_.size(); ++i)
        if (registers_[i].offset == offset) return int(i);
    return -1;
}

uint32_t RegisterBlock::value(uint32_t offset) const
{
    const int i = find(offset);
    return i < 0 ? 0 : values_[size_t(i)];
}

uint32_t RegisterBlock::read(uint32_t offset, unsigned size)
{
    const int i = find(word_offset(offset));
    if (i < 0) {
        context_.diagnostics.warn(std::string("read of ") + name_ + " offset " + hex32(offset) + ": no register there");
        return 0;
    }
    return narrow_read(values_[size_t(i)], offset, size);
}

void RegisterBlock::write(uint32_t offset, uint32_t value, unsigned size)
{
    const int i = find(word_offset(offset));
    if (i < 0) {
        context_.diagnostics.warn("write of " + hex32(value) + " to " + name_ + " offset " + hex32(offset) +
                                  ": no register there");
        return;
    }
    const NamedRegister& r = registers_[size_t(i)];
    values_[size_t(i)] = narrow_write(values_[size_t(i)], offset, value, size) & r.bits;
}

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
    : config_(context, "system configuration", config_registers()),
      bus_control_(context, "bus priorities", bus_control_registers()),
      memory_(context, "memory controller", memory_registers())
{
}

void SystemRegisters::reset()
{
    config_.reset();
    bus_control_.reset();
    memory_.reset();
}

}  // namespace ev40
