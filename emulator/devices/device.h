// The shape every peripheral model shares: registers read and written by offset inside the
// device's window, a reset to the documented values, its state saved and restored, and a name
// for reports. A part of the board that does not say what it saves does not build.
#pragma once

#include <cstdint>

#include <chip_registers.h>

#include "core/bus_target.h"

namespace ev40 {

class Bus;
class Clock;
class Diagnostics;
class RegisterFile;
class Scheduler;
class StateReader;
class StateWriter;

// What a device may use of the board: the clock, the event scheduler, reports, and the bus
// (for bus masters such as the DMA channels and the LCD controller).
struct DeviceContext {
    Clock& clock;
    Scheduler& scheduler;
    Diagnostics& diagnostics;
    Bus& bus;
};

// What every part of the board has, on the bus or not: a reset, and a state that a save state
// holds (in a section of its own, state_io.h) and gives back.
class BoardPart {
public:
    virtual ~BoardPart() = default;
    virtual void reset() = 0;
    virtual void save(StateWriter& out) const = 0;
    virtual void load(StateReader& in) = 0;
};

// A peripheral model or a board part on the bus.
class Device : public BusTarget, public BoardPart {
public:
    // The registers of one of the chip's blocks as the device holds them, up to now, for an
    // inspector (RegisterFile::peek); nullptr for a block it keeps no register file of.
    virtual const RegisterFile* registers_of(const chip_registers::Block& block)
    {
        (void)block;
        return nullptr;
    }
};

}  // namespace ev40
