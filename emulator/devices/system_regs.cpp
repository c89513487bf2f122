#include "devices/system_regs.h"

#include <string>

#include "core/bus.h"
#include "core/clock.h"
#include "core/diagnostics.h"
#include "core/state_io.h"

namespace ev40 {

SystemConfig::SystemConfig(DeviceContext context)
    : RegisterBlock(context, "system configuration", chip_registers::SYSCFG), diagnostics_(context.diagnostics),
      clock_(context.clock), cache_(context.bus.cache())
{
    using namespace chip::SYSCFG;
    for (const chip::RegisterName reg : {SYSCFG, NCACHBE0, NCACHBE1})
        registers_.on_write(reg, [this, reg](uint32_t value) {
            registers_.store(reg, value);
            configure_cache();
        });
}

void SystemConfig::configure_cache()
{
    using namespace chip::SYSCFG;
    const uint32_t cm = cache_mode();
    UnifiedCache::Config config;
    config.mode = cm == SYSCFG_CM_FULL ? UnifiedCache::Mode::Full
                  : cm == SYSCFG_CM_HALF ? UnifiedCache::Mode::Half
                                         : UnifiedCache::Mode::Off;
    if (cm != SYSCFG_CM_DISABLED && config.mode == UnifiedCache::Mode::Off)
        diagnostics_.warn("SYSCFG: cache mode " + std::to_string(cm) + " is reserved; the cache stays off");
    config.write_buffer = registers_.test(SYSCFG_WE);
    constexpr uint32_t kBlock = 4096;
    const chip::RegisterName areas[] = {NCACHBE0, NCACHBE1};
    for (size_t i = 0; i < 2; ++i) {
        const uint32_t value = registers_.value(areas[i]);
        config.non_cacheable[i] = {NCACHBE0_START.get(value) * kBlock, NCACHBE0_END.get(value) * kBlock};
    }
    cache_.configure(config);
}

void SystemConfig::reset()
{
    RegisterBlock::reset();
    cache_.reset();
    configure_cache();
}

void SystemConfig::save(StateWriter& out) const
{
    out.begin(name_);
    registers_.save(out);
    cache_.save(out);
    out.end();
}

void SystemConfig::load(StateReader& in)
{
    in.begin(name_);
    registers_.load(in);
    cache_.load(in, clock_.cycles());
    in.end();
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
