#include "core/bus.h"

#include <algorithm>
#include <cstring>

#include "core/clock.h"
#include "core/diagnostics.h"
#include "core/bus_target.h"

namespace ev40 {

Bus::Bus(const Clock& clock, Diagnostics& diagnostics)
    : clock_(clock), diagnostics_(diagnostics),
      rom_(MemoryRegion::kRomSize, 0xff), ram_(MemoryRegion::kRamSize, 0)
{
}

void Bus::map_device(uint32_t base, uint32_t size, BusTarget& device, ClockGate gate)
{
    if (base == MemoryRegion::kSegsBase) {
        segs_window_ = {base, &device, gate};
        return;
    }
    for (uint32_t a = base; a < base + size; a += 1u << kPageShift)
        io_pages_[(a - MemoryRegion::kIoBase) >> kPageShift] = {base, &device, gate};
}

const Bus::Window* Bus::window_for(uint32_t address) const
{
    if (address - MemoryRegion::kIoBase < MemoryRegion::kIoSize) {
        const Window& w = io_pages_[(address - MemoryRegion::kIoBase) >> kPageShift];
        return w.device ? &w : nullptr;
    }
    if (address - MemoryRegion::kSegsBase < MemoryRegion::kSegsSize && segs_window_.device)
        return &segs_window_;
    return nullptr;
}

bool Bus::clock_running(const Window& w) const
{
    if (w.gate.enable_bit >= 0 && !(clkcon_ & (1u << w.gate.enable_bit))) return false;
    if (w.gate.behind_bridge && !(clkcon_ & (1u << 7))) return false;
    return true;
}

void Bus::record(uint32_t address, uint32_t value, unsigned size, bool write)
{
    if (logging_)
        log_.push_back({address, value, uint8_t(size), write, clock_.cycles(), pc_ ? pc_() : 0});
}

uint32_t Bus::dispatch_read(uint32_t address, unsigned size, bool from_cpu)
{
    const Window* w = window_for(address);
    if (!w) {
        diagnostics_.warn("read of " + hex32(address) + ": no register at this address");
        return 0;
    }
    if (!clock_running(*w)) {
        diagnostics_.warn(std::string("read of ") + hex32(address) + ": " + w->device->name() +
                          " has its clock switched off in CLKCON");
        return 0;
    }
    (void)from_cpu;
    return w->device->read(address - w->base, size);
}

void Bus::dispatch_write(uint32_t address, uint32_t value, unsigned size, bool from_cpu)
{
    const Window* w = window_for(address);
    if (!w) {
        diagnostics_.warn("write of " + hex32(value) + " to " + hex32(address) +
                          ": no register at this address");
        return;
    }
    if (!clock_running(*w)) {
        diagnostics_.warn(std::string("write to ") + hex32(address) + ": " + w->device->name() +
                          " has its clock switched off in CLKCON");
        return;
    }
    (void)from_cpu;
    w->device->write(address - w->base, value, size);
}

uint64_t Bus::stable_until(uint32_t address) const
{
    const Window* w = window_for(address);
    if (!w || !clock_running(*w)) return 0;
    return w->device->stable_until(address - w->base);
}

uint32_t Bus::cpu_read(uint32_t address, unsigned size)
{
    const uint32_t value = dispatch_read(address, size, true);
    record(address, value, size, false);
    return value;
}

void Bus::cpu_write(uint32_t address, uint32_t value, unsigned size)
{
    record(address, value, size, true);
    dispatch_write(address, value, size, true);
}

bool Bus::in_ram(uint32_t address, uint32_t length) const
{
    return address >= MemoryRegion::kRamBase &&
           uint64_t(address) + length <= uint64_t(MemoryRegion::kRamBase) + MemoryRegion::kRamSize;
}

bool Bus::in_rom(uint32_t address, uint32_t length) const
{
    return uint64_t(address) + length <= MemoryRegion::kRomSize;
}

bool Bus::master_read8_outside_ram(uint32_t address, uint8_t& value)
{
    if (in_rom(address, 1)) {
        value = rom_[address];
        return true;
    }
    if (window_for(address)) {
        value = uint8_t(dispatch_read(address, 1, false));
        return true;
    }
    diagnostics_.warn("bus master read of " + hex32(address) + ": nothing answers there");
    return false;
}

bool Bus::master_write8_outside_ram(uint32_t address, uint8_t value)
{
    if (window_for(address)) {
        dispatch_write(address, value, 1, false);
        return true;
    }
    diagnostics_.warn("bus master write to " + hex32(address) +
                      (in_rom(address, 1) ? ": ROM cannot be written" : ": nothing answers there"));
    return false;
}

void Bus::watch_writes(uint32_t address, uint32_t length) { watched_.push_back({address, length}); }

void Bus::unwatch_writes(uint32_t address, uint32_t length)
{
    const auto w = std::find_if(watched_.begin(), watched_.end(),
                                [&](const Range& r) { return r.address == address && r.length == length; });
    if (w != watched_.end()) watched_.erase(w);
}

bool Bus::master_wrote_watched(const char* master, uint32_t address, uint32_t length)
{
    for (const Range& r : watched_) {
        if (address >= r.address + r.length || address + length <= r.address) continue;
        if (watch_hit_) watch_hit_(master, std::max(address, r.address));
        return true;
    }
    return false;
}

bool Bus::peek(uint32_t address, void* out, uint32_t length) const
{
    if (in_ram(address, length)) {
        std::memcpy(out, ram_.data() + (address - MemoryRegion::kRamBase), length);
        return true;
    }
    if (in_rom(address, length)) {
        std::memcpy(out, rom_.data() + address, length);
        return true;
    }
    return false;
}

bool Bus::poke(uint32_t address, const void* data, uint32_t length)
{
    if (in_ram(address, length)) {
        std::memcpy(ram_.data() + (address - MemoryRegion::kRamBase), data, length);
        return true;
    }
    if (in_rom(address, length)) {
        std::memcpy(rom_.data() + address, data, length);
        return true;
    }
    return false;
}

}  // namespace ev40
