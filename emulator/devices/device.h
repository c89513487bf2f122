// The shape every peripheral model shares: registers read and written by offset inside the
// device's window, a reset to the documented values, and a name for reports.
#pragma once

#include <cstdint>

#include "core/bus_target.h"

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

// A peripheral model: what the bus sees of it, and a reset to the documented values.
class Device : public BusTarget {
public:
    virtual void reset() = 0;
};

}  // namespace ev40
