// The bus between the core, the bus masters (DMA, LCD) and the devices, over the memory map
// the board gives it: ROM and SDRAM as plain memory, register windows dispatched to whatever the
// board maps there, clocked by the enables the board's clock device sets. Anything else is a
// bus error. The core's register accesses are the first events of the board's event stream,
// with their virtual time and program counter: the trace, the front end's wait for a touch
// and the tests' records of writes and polls all read them there.
#pragma once

#include <bitset>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/board_events.h"
#include "core/bus_target.h"
#include "core/cache.h"
#include "core/state_io.h"
#include "core/written_pages.h"

namespace ev40 {

class Clock;
class Diagnostics;

struct Span {
    uint32_t base = 0;
    uint32_t size = 0;
};

// A board's address space: ROM (read-only to the program), SDRAM, and the windows whose
// accesses go to devices; the chip's internal memory, which its cache shares with the SRAM
// (none: no cache), where the external banks end, and the special function registers, which
// are never cached.
struct MemoryMap {
    Span rom;
    Span ram;
    std::vector<Span> device_windows;
    Span sram{};
    Span registers{};
};

// How a window's registers are clocked: the clock-enable bits that must all be set for them
// to answer (none: always).
struct ClockGate {
    uint32_t clocks = 0;
};

class Bus {
public:
    Bus(const Clock& clock, Diagnostics& diagnostics, MemoryMap map);

    const MemoryMap& memory_map() const { return map_; }

    // ROM and SDRAM to write as the caller likes: all of it then counts as written. Readers
    // take the const ones.
    uint8_t* rom()
    {
        rom_written_.note_all();
        return rom_.data();
    }
    uint8_t* ram()
    {
        ram_written_.note_all();
        return ram_.data();
    }
    const uint8_t* rom() const { return rom_.data(); }
    const uint8_t* ram() const { return ram_.data(); }
    // The internal SRAM, the core's alone: its stores there are not watched, so all of it
    // always counts as written.
    uint8_t* sram() { return sram_.data(); }
    const uint8_t* sram() const { return sram_.data(); }
    // [address, address + length) of SDRAM, all inside it, for a bus master to write.
    uint8_t* ram_to_write(uint32_t address, uint32_t length)
    {
        ram_written_.note(address - map_.ram.base, length);
        return ram_.data() + (address - map_.ram.base);
    }
    // What was written to each since a moment (the core notes its own stores into SDRAM), and
    // the memories as a save state takes them.
    WrittenPages& rom_writes() { return rom_written_; }
    WrittenPages& ram_writes() { return ram_written_; }
    SavedMemory saved_rom() { return {rom_.data(), map_.rom.size, rom_written_}; }
    SavedMemory saved_ram() { return {ram_.data(), map_.ram.size, ram_written_}; }
    SavedMemory saved_sram() { return {sram_.data(), map_.sram.size, sram_written_}; }
    // The chip's cache and write buffer: what the core's accesses cost, and what a bus
    // master's writes into cached lines would do.
    UnifiedCache& cache() { return cache_; }
    const UnifiedCache& cache() const { return cache_; }

    // Registers a device for [base, base + size), in 4 KB steps inside one of the map's
    // device windows; throws std::logic_error outside them.
    void map_device(uint32_t base, uint32_t size, BusTarget& device, ClockGate gate = {});
    // The clock enables as the gating sees them; the board's clock device updates them.
    void set_clock_enables(uint32_t value) { clocks_ = value; }
    void set_pc_source(std::function<uint32_t()> pc) { pc_ = std::move(pc); }
    // The board's event stream; the core's register accesses are its first events.
    BoardEvents& events() { return events_; }

    // A register access by the core (from the MMIO callbacks). One at an address no register
    // answers is reported, once per address, and reads 0.
    uint32_t cpu_read(uint32_t address, unsigned size);
    void cpu_write(uint32_t address, uint32_t value, unsigned size);
    // The last of those found no register: for the core, a bus error.
    bool unanswered() const { return unanswered_; }

    // See BusTarget::predict; none for an address no running device answers.
    std::optional<PredictedRead> predict(uint32_t address, unsigned size, uint64_t cycle) const;

    // Accesses by a bus master (DMA, LCD): SDRAM and ROM directly, registers through the
    // devices. Returns false, and reports, for an address nothing answers.
    // SDRAM, the usual case, is inline: the DMA channels call these for every byte.
    bool master_read8(uint32_t address, uint8_t& value)
    {
        if (address - map_.ram.base < map_.ram.size) [[likely]] {
            value = ram_[address - map_.ram.base];
            return true;
        }
        return master_read8_outside_ram(address, value);
    }
    bool master_write8(uint32_t address, uint8_t value)
    {
        if (address - map_.ram.base < map_.ram.size) [[likely]] {
            ram_[address - map_.ram.base] = value;
            ram_written_.note_at(address - map_.ram.base);
            return true;
        }
        return master_write8_outside_ram(address, value);
    }

    // A bus master's access of 1, 2 or 4 bytes at once: memory as above, a register as one
    // access of that size (a read of URXH takes one byte, not one per byte of the unit).
    bool master_read(uint32_t address, unsigned size, uint32_t& value);
    bool master_write(uint32_t address, uint32_t value, unsigned size);

    // Ranges a debugger watches for writes. The core catches its own stores; a bus master
    // asks after each transfer unit, and a hit is handed to whoever stops the core.
    void watch_writes(uint32_t address, uint32_t length);
    void unwatch_writes(uint32_t address, uint32_t length);
    bool writes_watched() const { return !watched_.empty(); }
    void set_watch_hit(std::function<void(const char* master, uint32_t address)> hit) { watch_hit_ = std::move(hit); }
    // After `master` wrote [address, address + length): true, and the hit reported with the
    // first watched address in it, when it touched a watched range.
    bool master_wrote_watched(const char* master, uint32_t address, uint32_t length);

    bool in_ram(uint32_t address, uint32_t length) const;
    bool in_rom(uint32_t address, uint32_t length) const;
    bool in_sram(uint32_t address, uint32_t length) const;
    // Plain memory for the loader, the harness and the debugger; false if not SDRAM, ROM or
    // the internal memory (all of it, whatever part the cache takes).
    bool peek(uint32_t address, void* out, uint32_t length) const;
    bool poke(uint32_t address, const void* data, uint32_t length);

private:
    static constexpr uint32_t kPageShift = 12;  // 4 KB register pages
    static constexpr uint32_t kPageMask = (1u << kPageShift) - 1;

    struct Window {
        uint32_t base = 0;
        BusTarget* device = nullptr;
        ClockGate gate;
        // The page's words its device answers at, asked once when mapped: the check comes
        // with every access.
        std::bitset<(1u << kPageShift) / 4> answered;
    };
    // A device window of the map, in pages.
    struct Region {
        Span span;
        std::vector<Window> pages;
    };
    bool master_read8_outside_ram(uint32_t address, uint8_t& value);
    bool master_write8_outside_ram(uint32_t address, uint8_t value);
    const Window* window_for(uint32_t address) const;
    // The window whose device answers at `address`, nullptr (reported) where none does.
    const Window* answering(uint32_t address, uint32_t value, unsigned size, bool write);
    [[gnu::cold, gnu::noinline]] void report_unanswered(const Window* w, uint32_t address, uint32_t value,
                                                         unsigned size, bool write);
    bool clock_running(const Window& window) const;
    uint32_t dispatch_read(uint32_t address, unsigned size, bool from_cpu);
    void dispatch_write(uint32_t address, uint32_t value, unsigned size, bool from_cpu);
    Diagnostics& diagnostics_;
    BoardEvents events_;
    MemoryMap map_;
    std::vector<uint8_t> rom_;
    std::vector<uint8_t> ram_;
    std::vector<uint8_t> sram_;
    UnifiedCache cache_;
    WrittenPages rom_written_;
    WrittenPages ram_written_;
    WrittenPages sram_written_;
    std::vector<Region> regions_;
    uint32_t clocks_ = ~0u;  // until a clock device says otherwise
    bool unanswered_ = false;
    std::unordered_set<uint32_t> unanswered_reported_;
    std::function<uint32_t()> pc_;
    struct Range { uint32_t address, length; };
    std::vector<Range> watched_;
    std::function<void(const char*, uint32_t)> watch_hit_;
};

}  // namespace ev40
