// The board's memory map as the core and the bus masters see it:
//   0x00000000-0x001fffff  ROM, 2 MB (read-only to the program)
//   0x01c00000-0x01ffffff  special function registers, dispatched to the device models
//   0x02140000             the 7-segment latch (bank 1)
//   0x0c000000-0x0c7fffff  SDRAM, 8 MB
// Anything else is a bus error. Register accesses can be logged with their virtual time and
// program counter, so tests can check the order of writes and polls.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ev40 {

class Clock;
class BusTarget;
class Diagnostics;

struct MemoryRegion {
    static constexpr uint32_t kRomBase = 0x00000000;
    static constexpr uint32_t kRomSize = 2u << 20;
    static constexpr uint32_t kRamBase = 0x0c000000;
    static constexpr uint32_t kRamSize = 8u << 20;
    static constexpr uint32_t kIoBase = 0x01c00000;
    static constexpr uint32_t kIoSize = 0x00400000;
    static constexpr uint32_t kSegsBase = 0x02140000;
    static constexpr uint32_t kSegsSize = 0x1000;
};

struct BusAccess {
    uint32_t address;
    uint32_t value;
    uint8_t size;
    bool write;
    uint64_t cycle;
    uint32_t pc;
};

// How a window's registers are clocked: the CLKCON enable bit of the peripheral (or none),
// and whether it sits behind the peripheral-bus bridge, which also needs CLKCON bit 7.
struct ClockGate {
    int enable_bit = -1;
    bool behind_bridge = false;
};

class Bus {
public:
    Bus(const Clock& clock, Diagnostics& diagnostics);

    uint8_t* rom() { return rom_.data(); }
    uint8_t* ram() { return ram_.data(); }
    const uint8_t* ram() const { return ram_.data(); }

    // Registers a device for [base, base + size); base and size in 16 KB steps inside the
    // register range, or the latch page.
    void map_device(uint32_t base, uint32_t size, BusTarget& device, ClockGate gate = {});
    // CLKCON as the clock gating sees it; the clock and power device updates it.
    void set_clkcon(uint32_t value) { clkcon_ = value; }
    void set_pc_source(std::function<uint32_t()> pc) { pc_ = std::move(pc); }

    // A register access by the core (from the MMIO callbacks).
    uint32_t cpu_read(uint32_t address, unsigned size);
    void cpu_write(uint32_t address, uint32_t value, unsigned size);

    // See BusTarget::stable_until; 0 for an address no running device answers.
    uint64_t stable_until(uint32_t address) const;

    // Accesses by a bus master (DMA, LCD): SDRAM and ROM directly, registers through the
    // devices. Returns false, and reports, for an address nothing answers.
    // SDRAM, the usual case, is inline: the DMA channels call these for every byte.
    bool master_read8(uint32_t address, uint8_t& value)
    {
        if (address - MemoryRegion::kRamBase < MemoryRegion::kRamSize) [[likely]] {
            value = ram_[address - MemoryRegion::kRamBase];
            return true;
        }
        return master_read8_outside_ram(address, value);
    }
    bool master_write8(uint32_t address, uint8_t value)
    {
        if (address - MemoryRegion::kRamBase < MemoryRegion::kRamSize) [[likely]] {
            ram_[address - MemoryRegion::kRamBase] = value;
            return true;
        }
        return master_write8_outside_ram(address, value);
    }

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
    // Plain memory for the loader, the harness and the debugger; false if not SDRAM or ROM.
    bool peek(uint32_t address, void* out, uint32_t length) const;
    bool poke(uint32_t address, const void* data, uint32_t length);

    // Register access log.
    void set_logging(bool on) { logging_ = on; }
    const std::vector<BusAccess>& log() const { return log_; }
    void clear_log() { log_.clear(); }

private:
    struct Window {
        uint32_t base = 0;
        BusTarget* device = nullptr;
        ClockGate gate;
    };
    bool master_read8_outside_ram(uint32_t address, uint8_t& value);
    bool master_write8_outside_ram(uint32_t address, uint8_t value);
    const Window* window_for(uint32_t address) const;
    bool clock_running(const Window& window) const;
    uint32_t dispatch_read(uint32_t address, unsigned size, bool from_cpu);
    void dispatch_write(uint32_t address, uint32_t value, unsigned size, bool from_cpu);
    void record(uint32_t address, uint32_t value, unsigned size, bool write);

    static constexpr uint32_t kPageShift = 14;  // 16 KB register pages
    static constexpr size_t kIoPages = MemoryRegion::kIoSize >> kPageShift;

    const Clock& clock_;
    Diagnostics& diagnostics_;
    std::vector<uint8_t> rom_;
    std::vector<uint8_t> ram_;
    std::array<Window, kIoPages> io_pages_{};
    Window segs_window_;
    uint32_t clkcon_ = 0x7ff8;
    std::function<uint32_t()> pc_;
    bool logging_ = false;
    std::vector<BusAccess> log_;
    struct Range { uint32_t address, length; };
    std::vector<Range> watched_;
    std::function<void(const char*, uint32_t)> watch_hit_;
};

}  // namespace ev40
