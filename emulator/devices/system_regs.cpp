#include "devices/system_regs.h"

#include "core/diagnostics.h"
#include "core/state_io.h"

namespace ev40 {

SystemConfig::SystemConfig(DeviceContext context) : RegisterBlock(context, "system configuration", chip_registers::SYSCFG)
{
    using namespace chip::SYSCFG;
    registers_.on_write(SYSCFG, [this, &diagnostics = context.diagnostics](uint32_t value) {
        registers_.store(SYSCFG, value);
        if (cache_said_ || SYSCFG_CM.get(value) == SYSCFG_CM_DISABLED) return;
        cache_said_ = true;
        diagnostics.warn("system configuration: SYSCFG " + hex32(value) + " turns the cache on, which ev40 does not "
                         "model: the core runs at the cost of uncached SDRAM");
    });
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

}  // namespace ev40
