// The shape every peripheral model shares: registers read and written by offset inside the
// device's window, a reset to the documented values, and a name for reports.
#pragma once

#include <cstdint>

namespace ev40 {

class Bus;
class Clock;
class Diagnostics;
class Scheduler;

// What a device may use of the board: the clock, the event scheduler, reports, and the bus
// (for bus masters such as the DMA channels and the LCD controller).
struct DeviceContext {
    Clock& clock;
    Scheduler& scheduler;
    Diagnostics& diagnostics;
    Bus& bus;
};

class Device {
public:
    virtual ~Device() = default;
    virtual const char* name() const = 0;
    virtual void reset() = 0;
    // size is 1, 2 or 4 bytes; offset is relative to the start of the device's window.
    virtual uint32_t read(uint32_t offset, unsigned size) = 0;
    virtual void write(uint32_t offset, uint32_t value, unsigned size) = 0;
    // The last cycle at which a read of the register at `offset` still returns what it
    // returns now, if nothing writes the device meanwhile: one before the value's next
    // change, UINT64_MAX when it cannot change by itself, 0 when the device cannot tell (or
    // the read itself changes it). Fast-forward of polling loops skips passes whose reads
    // fall at or before that cycle, so it must never be later.
    virtual uint64_t stable_until(uint32_t offset) const
    {
        (void)offset;
        return 0;
    }
};

}  // namespace ev40
