/*
 * Sorts each access into plain memory or a device register and carries it out. Register accesses
 * by the core and by bus masters share one path: window_for finds the page, answering checks the
 * word, the clock gate is tested, and the device gets an offset from its own base. unanswered_
 * carries the outcome back: the entry points clear it before dispatching and a miss sets it, so it
 * tells of the latest register access only. peek and poke never reach a device.
 */
#include "core/bus.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "core/clock.h"
#include "core/diagnostics.h"
#include "core/bus_target.h"

namespace ev40 {

// map_ is declared before the memories, the cache and the written-page records, so it is filled
// first; they must take their sizes from map_, as the parameter has been moved from by then.
Bus::Bus(const Clock& clock, Diagnostics& diagnostics, MemoryMap map)
    : diagnostics_(diagnostics), events_(clock), map_(std::move(map)), rom_(map_.rom.size, 0xff),
      ram_(map_.ram.size, 0), sram_(map_.sram.size, 0),
      cache_({map_.sram.base, map_.registers.base, map_.registers.size, map_.sram.base, map_.sram.size}),
      rom_written_(map_.rom.size, false), ram_written_(map_.ram.size, true), sram_written_(map_.sram.size, true)
{
    // The page count rounds up: a window of 0x1800 bytes gets (0x1800 + 0xfff) >> 12 = 2 pages.
    // Pages start without a device.
    for (const Span& window : map_.device_windows)
        regions_.push_back({window, std::vector<Window>((window.size + (1u << kPageShift) - 1) >> kPageShift)});
}

void Bus::map_device(uint32_t base, uint32_t size, BusTarget& device, ClockGate gate)
{
    const auto region = std::find_if(regions_.begin(), regions_.end(), [&](const Region& r) {
        return base >= r.span.base && uint64_t(base) + size <= uint64_t(r.span.base) + r.span.size;
    });
    if (region == regions_.end())
        throw std::logic_error(std::string("mapping ") + device.name() + " at " + hex32(base) +
                               ": outside the memory map's device windows");
    // The OR has low bits set if either base does, so one test covers both. Page indexes are taken
    // relative to the region's base, which therefore has to be aligned too.
    if ((base | region->span.base) & kPageMask)
        throw std::logic_error(std::string("mapping ") + device.name() + " at " + hex32(base) + ": not on a page");
    for (uint32_t a = base; a < base + size; a += 1u << kPageShift) {
        // Each page keeps the device's base, not its own, so offsets run on across pages: the
        // first word of a device's second page is offset 0x1000.
        Window w{base, &device, gate, {}};
        for (uint32_t word = 0; word < w.answered.size(); ++word)
            w.answered[word] = device.answers(a + 4 * word - base);
        region->pages[(a - region->span.base) >> kPageShift] = w;
    }
}

const Bus::Window* Bus::window_for(uint32_t address) const
{
    for (const Region& r : regions_) {
        // One unsigned comparison checks both ends: with base 0x1000, address 0xff0 gives
        // 0xfffffff0, which is beyond any window's size.
        if (address - r.span.base >= r.span.size) continue;
        const Window& w = r.pages[(address - r.span.base) >> kPageShift];
        return w.device ? &w : nullptr;
    }
    return nullptr;
}

// A gate of 0 always passes. A gate of 0x3 with only 0x1 enabled leaves 0x1, which differs from
// 0x3, so the window is stopped.
bool Bus::clock_running(const Window& w) const { return (clocks_ & w.gate.clocks) == w.gate.clocks; }

// An address of a device window that no device, or no register of its device, answers.
const Bus::Window* Bus::answering(uint32_t address, uint32_t value, unsigned size, bool write)
{
    const Window* w = window_for(address);
    // One bit stands for a whole word, so a byte access at page offset 6 tests bit 1, like an
    // access at offset 4.
    if (w && w->answered[(address & kPageMask) / 4]) [[likely]]
        return w;
    report_unanswered(w, address, value, size, write);
    return nullptr;
}

// Apart from the path every register access takes, so that the check costs a lookup there.
void Bus::report_unanswered(const Window* w, uint32_t address, uint32_t value, unsigned size, bool write)
{
    // Set before the duplicate check, so that a repeated access still counts as unanswered though
    // only the first is reported. Reads and writes share the set: a write after a reported read of
    // the same address is silent.
    unanswered_ = true;
    if (!unanswered_reported_.insert(address).second) return;
    std::string what = write ? "write of " + hex32(value) + " to " + hex32(address) : "read of " + hex32(address);
    what += " (" + std::to_string(size) + " bytes): no register at this address";
    if (w) what += std::string(" (") + w->device->name() + " offset " + hex32(address - w->base) + ")";
    diagnostics_.warn(what);
}

uint32_t Bus::dispatch_read(uint32_t address, unsigned size, bool from_cpu)
{
    const Window* w = answering(address, 0, size, false);
    if (!w) return 0;
    // A stopped device reads 0 and loses writes, but its register exists, so unanswered_ stays
    // false and the core sees no bus error.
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
    const Window* w = answering(address, value, size, true);
    if (!w) return;
    if (!clock_running(*w)) {
        diagnostics_.warn(std::string("write to ") + hex32(address) + ": " + w->device->name() +
                          " has its clock switched off in CLKCON");
        return;
    }
    (void)from_cpu;
    w->device->write(address - w->base, value, size);
}

std::optional<PredictedRead> Bus::predict(uint32_t address, unsigned size, uint64_t cycle) const
{
    const Window* w = window_for(address);
    if (!w || !clock_running(*w)) return std::nullopt;
    return w->device->predict(address - w->base, size, cycle);
}

uint32_t Bus::cpu_read(uint32_t address, unsigned size)
{
    unanswered_ = false;
    const uint32_t value = dispatch_read(address, size, true);
    // Emitted after the dispatch because the event carries the value read. Testing for a listener
    // first saves the call for the program counter.
    if (events_.listening(BoardEventKind::RegisterRead)) [[unlikely]]
        events_.register_read(address, value, size, pc_ ? pc_() : 0);
    return value;
}

void Bus::cpu_write(uint32_t address, uint32_t value, unsigned size)
{
    // Emitted before the dispatch, so events the device emits while taking the write come after it
    // in the stream.
    if (events_.listening(BoardEventKind::RegisterWrite)) [[unlikely]]
        events_.register_write(address, value, size, pc_ ? pc_() : 0);
    unanswered_ = false;
    dispatch_write(address, value, size, true);
}

bool Bus::in_ram(uint32_t address, uint32_t length) const
{
    // The sum is taken in 64 bits: in 32 bits, 0xfffffff0 + 0x20 would wrap to 0x10 and pass as
    // lying below the end.
    return address >= map_.ram.base && uint64_t(address) + length <= uint64_t(map_.ram.base) + map_.ram.size;
}

bool Bus::in_rom(uint32_t address, uint32_t length) const
{
    return address >= map_.rom.base && uint64_t(address) + length <= uint64_t(map_.rom.base) + map_.rom.size;
}

bool Bus::in_sram(uint32_t address, uint32_t length) const
{
    return address >= map_.sram.base && uint64_t(address) + length <= uint64_t(map_.sram.base) + map_.sram.size;
}

bool Bus::master_read8_outside_ram(uint32_t address, uint8_t& value)
{
    if (in_rom(address, 1)) {
        value = rom_[address - map_.rom.base];
        return true;
    }
    if (window_for(address)) {
        unanswered_ = false;
        value = uint8_t(dispatch_read(address, 1, false));
        return !unanswered_;
    }
    diagnostics_.warn("bus master read of " + hex32(address) +
                      (in_sram(address, 1) ? ": the internal SRAM is the core's alone" : ": nothing answers there"));
    return false;
}

bool Bus::master_write8_outside_ram(uint32_t address, uint8_t value)
{
    if (window_for(address)) {
        unanswered_ = false;
        dispatch_write(address, value, 1, false);
        return !unanswered_;
    }
    diagnostics_.warn("bus master write to " + hex32(address) +
                      (in_rom(address, 1)    ? ": ROM cannot be written"
                       : in_sram(address, 1) ? ": the internal SRAM is the core's alone"
                                             : ": nothing answers there"));
    return false;
}

bool Bus::master_read(uint32_t address, unsigned size, uint32_t& value)
{
    // A 1 or 2 byte copy fills only part of the word, so the rest must already be zero. It also
    // leaves 0 behind when nothing answers.
    value = 0;
    // The ranges are tested here because peek alone would also serve the internal SRAM, which bus
    // masters may not reach.
    if (in_ram(address, size) || in_rom(address, size)) return peek(address, &value, size);
    if (window_for(address)) {
        unanswered_ = false;
        value = dispatch_read(address, size, false);
        return !unanswered_;
    }
    diagnostics_.warn("bus master read of " + hex32(address) + ": nothing answers there");
    return false;
}

bool Bus::master_write(uint32_t address, uint32_t value, unsigned size)
{
    // Only SDRAM goes on to poke, which by itself would also write ROM and the internal SRAM.
    if (in_ram(address, size)) return poke(address, &value, size);
    if (window_for(address)) {
        unanswered_ = false;
        dispatch_write(address, value, size, false);
        return !unanswered_;
    }
    diagnostics_.warn("bus master write to " + hex32(address) +
                      (in_rom(address, size) ? ": ROM cannot be written" : ": nothing answers there"));
    return false;
}

void Bus::watch_writes(uint32_t address, uint32_t length) { watched_.push_back({address, length}); }

void Bus::unwatch_writes(uint32_t address, uint32_t length)
{
    const auto w = std::find_if(watched_.begin(), watched_.end(),
                                [&](const Range& r) { return r.address == address && r.length == length; });
    // Removes a single entry with exactly this address and length, so a range watched twice stays
    // watched until it is unwatched twice.
    if (w != watched_.end()) watched_.erase(w);
}

bool Bus::master_wrote_watched(const char* master, uint32_t address, uint32_t length)
{
    for (const Range& r : watched_) {
        // Both ranges are half-open, so neighbours do not touch: a write of 4 bytes at 0x100
        // misses a watch at 0x104. With a watch at 0x102 it hits, and the larger start, 0x102, is
        // reported. The first match ends the search, giving one hit at most per call.
        if (address >= r.address + r.length || address + length <= r.address) continue;
        if (watch_hit_) watch_hit_(master, std::max(address, r.address));
        return true;
    }
    return false;
}

bool Bus::peek(uint32_t address, void* out, uint32_t length) const
{
    // The range must lie wholly inside one memory; otherwise nothing is copied and out is left as
    // it was.
    if (in_ram(address, length)) {
        std::memcpy(out, ram_.data() + (address - map_.ram.base), length);
        return true;
    }
    if (in_rom(address, length)) {
        std::memcpy(out, rom_.data() + (address - map_.rom.base), length);
        return true;
    }
    if (in_sram(address, length)) {
        std::memcpy(out, sram_.data() + (address - map_.sram.base), length);
        return true;
    }
    return false;
}

bool Bus::poke(uint32_t address, const void* data, uint32_t length)
{
    if (in_ram(address, length)) {
        std::memcpy(ram_.data() + (address - map_.ram.base), data, length);
        // Each copy is noted as an offset into its own memory, not as a bus address. Without the
        // note, the change would be missing from what ram_writes and saved_ram hand out.
        ram_written_.note(address - map_.ram.base, length);
        return true;
    }
    if (in_rom(address, length)) {
        std::memcpy(rom_.data() + (address - map_.rom.base), data, length);
        rom_written_.note(address - map_.rom.base, length);
        return true;
    }
    if (in_sram(address, length)) {
        std::memcpy(sram_.data() + (address - map_.sram.base), data, length);
        sram_written_.note(address - map_.sram.base, length);
        return true;
    }
    return false;
}

}  // namespace ev40
