#include "devices/system_regs.h"

#include "core/state_io.h"

namespace ev40 {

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

}  // namespace ev40
