/*
 * Holds registers that the firmware writes and reads back, and acts on just one group of them: a
 * write to a system configuration register is stored and then turned into a new cache
 * configuration. RegisterBlock supplies the storage and its saved form through a register file,
 * and SystemConfig adds the cache to both. StorageWindow instead keeps a sparse map of words.
 */
#include "devices/system_regs.h"

#include <string>

#include "core/bus.h"
#include "core/clock.h"
#include "core/diagnostics.h"
#include "core/state_io.h"
#include "devices/register_access.h"

namespace ev40 {

uint32_t StorageWindow::read(uint32_t offset, unsigned size)
{
    // find() adds no entry for a word never written, so reads do not enlarge the saved state.
    const auto it = values_.find(word_offset(offset));
    return it == values_.end() ? 0 : narrow_read(it->second, offset, size);
}

void StorageWindow::write(uint32_t offset, uint32_t value, unsigned size)
{
    // A missing word is created as 0, which gives a narrow write a defined value to merge into.
    uint32_t& stored = values_[word_offset(offset)];
    stored = narrow_write(stored, offset, value, size);
}

SystemConfig::SystemConfig(DeviceContext context)
    : RegisterBlock(context, "system configuration", chip_registers::SYSCFG), diagnostics_(context.diagnostics),
      clock_(context.clock), cache_(context.bus.cache())
{
    using namespace chip::SYSCFG;
    for (const chip::RegisterName reg : {SYSCFG, NCACHBE0, NCACHBE1})
        registers_.on_write(reg, [this, reg](uint32_t value) {
            // The store comes first because configure_cache() takes its settings from the
            // registers, not from the value written.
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
        // The fields count 4 KB blocks, so a START of 0xc00 means address 0xc00000. NCACHBE0's
        // field positions are used for both registers.
        config.non_cacheable[i] = {NCACHBE0_START.get(value) * kBlock, NCACHBE0_END.get(value) * kBlock};
    }
    cache_.configure(config);
}

void SystemConfig::reset()
{
    RegisterBlock::reset();
    cache_.reset();
    // Comes last, so that the configuration follows from the registers' reset values.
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
    // The cache reads back its own state, so configure_cache() is not run here.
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
    // Words absent from the saved state must read 0 again.
    values_.clear();
    for (uint32_t n = in.count(8); n > 0; --n) {
        const uint32_t offset = in.u32();
        // Lookups go by word offset, so an entry off a word boundary would never be found.
        in.check(offset % 4 == 0, "a word at offset " + std::to_string(offset) + ", not on a word");
        values_[offset] = in.u32();
    }
    in.end();
}

}  // namespace ev40
