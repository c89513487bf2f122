// The S3C44B0X's peripherals and the S3CEV40's board parts, in one table and wired together.
// The board's run loop sees the devices only through this class; tests and front ends reach
// each model through its accessor or by its type and block (part<Uart>(&UART1)).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <typeinfo>

#include <chip_registers.h>

#include "devices/device.h"
#include "devices/iis.h"

namespace ev40 {

class Adc;
class Bdma;
class Bus;
class ClockPower;
class IicController;
class IisInterface;
class InterruptController;
class LcdController;
class Ports;
class PushButtons;
class PwmTimers;
class Rtc;
class SegsDisplay;
class SerialEeprom;
class Sio;
class SystemConfig;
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
    std::function<void(uint8_t)> uart1_transmit;          // and UART1's
    std::function<void(const SoundFrame&)> sound;         // a frame IIS sent the codec
};

class BoardDevices {
public:
    BoardDevices(DeviceContext context, BoardHooks hooks);
    ~BoardDevices();

    // Every part, in the table's order.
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
    // No bus master is writing SDRAM (or may, on its next request): a fast-forward may rely on
    // memory staying as it is.
    bool memory_quiet() const;

    // The part of the table whose own type is Part; of those, the one that models `block` if given.
    // Throws std::logic_error when the table has none.
    template <typename Part>
    Part& part(const chip_registers::Block* block = nullptr)
    {
        return static_cast<Part&>(find(block, typeid(Part)));
    }

    // The device models the front ends and tests use most.
    ClockPower& clock_power();
    InterruptController& interrupts();
    Watchdog& watchdog();
    Ports& ports();
    SegsDisplay& segs();
    SystemConfig& system_config();
    PwmTimers& timers();
    Zdma& zdma();
    LcdController& lcd();
    Adc& adc();
    TouchPanel& touch();
    Uart& uart0();
    Uart& uart1();
    IicController& iic();
    SerialEeprom& eeprom();
    IisInterface& iis();
    Rtc& rtc();
    PushButtons& buttons();
    Bdma& bdma();
    Sio& sio();
    // The registers of a block of the chip, for inspection (RegisterFile::peek).
    const RegisterFile* registers_of(const chip_registers::Block& block);

private:
    BoardPart& find(const chip_registers::Block* block, const std::type_info& type);

    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace ev40
