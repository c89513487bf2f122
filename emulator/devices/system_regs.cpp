#include "devices/system_regs.h"

#include "core/state_io.h"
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

BusPriorities::BusPriorities(DeviceContext context) : RegisterBlock(context, "bus priorities", chip_registers::SBUS)
{
    using namespace chip::SBUS;
    registers_.also_writable(SBUSCON, SBUSCON_S_NBREQ.mask() | SBUSCON_S_BDMA.mask() | SBUSCON_S_ZDMA.mask() |
                                          SBUSCON_S_LCD_DMA.mask());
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
        const uint32_t offset = in.u32();
        in.check(offset % 4 == 0, "a word at offset " + std::to_string(offset) + ", not on a word");
        values_[offset] = in.u32();
    }
    in.end();
}

}  // namespace ev40
