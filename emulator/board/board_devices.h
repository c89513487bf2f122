// The S3C44B0X's peripherals and the S3CEV40's board parts, wired together.
// The board's run loop sees the devices only through this class; tests and front ends reach
// each model through its accessor.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "devices/device.h"

namespace ev40 {

class Adc;
class Bus;
class StateReader;
class StateWriter;
class ClockPower;
class InterruptController;
class LcdController;
class Ports;
class PwmTimers;
class SegsDisplay;
class SystemRegisters;
class TouchPanel;
class Uart;
class Watchdog;
class Zdma;

// What the devices tell the board's run loop.
struct BoardHooks {
    std::function<void()> interrupt_lines_changed;  // the core must look at IRQ/FIQ now
    std::function<void()> idle_changed;             // CLKCON's idle bit stopped the core
    std::function<void(const std::string&)> board_reset;  // e.g. the watchdog expired
    std::function<void(uint8_t)> uart0_transmit;          // a byte left UART0's shift register
};

class BoardDevices {
public:
    BoardDevices(DeviceContext context, BoardHooks hooks);
    ~BoardDevices();

    void reset();
    void map(Bus& bus);
    void save(StateWriter& out) const;
    void load(StateReader& in);

    // Lines to the core.
    bool irq_line() const;
    bool fiq_line() const;
    // Where the core goes to take the IRQ it is about to take: 0x18 in non-vectored mode,
    // the source's vector in vectored mode.
    uint32_t irq_vector() const;
    // CLKCON's idle bit: the core does not run until an unmasked interrupt is pending.
    bool core_idle() const;
    // False when every interrupt source is masked, so nothing could ever end the idle.
    bool wake_possible() const;

    // The device models.
    ClockPower& clock_power();
    InterruptController& interrupts();
    Watchdog& watchdog();
    Ports& ports();
    SegsDisplay& segs();
    SystemRegisters& system_regs();
    PwmTimers& timers();
    Zdma& zdma();
    // No bus master is writing SDRAM: a fast-forward may rely on memory staying as it is.
    bool memory_quiet() const;
    LcdController& lcd();
    Adc& adc();
    TouchPanel& touch();
    Uart& uart0();
    Uart& uart1();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace ev40
