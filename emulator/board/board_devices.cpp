#include "board/board_devices.h"

#include <chip_registers.h>

#include "board/memory_map.h"
#include "core/bus.h"
#include "core/state_io.h"
#include "devices/adc.h"
#include "devices/clock_power.h"
#include "devices/interrupts.h"
#include "devices/lcd_controller.h"
#include "devices/ports.h"
#include "devices/pwm_timers.h"
#include "devices/segs_display.h"
#include "devices/system_regs.h"
#include "devices/touch_panel.h"
#include "devices/uart.h"
#include "devices/watchdog.h"
#include "devices/zdma.h"

namespace ev40 {

namespace {
// Register windows, at the blocks' bases in the chip's register map. The RTC's window starts
// 0x40 below its first register.
constexpr uint32_t kInterruptsBase = chip_registers::INTC.base;
constexpr uint32_t kClockPowerBase = chip_registers::CLOCK_POWER.base;
constexpr uint32_t kWatchdogBase = chip_registers::WATCHDOG.base;
constexpr uint32_t kPortsBase = chip_registers::PORTS.base;
constexpr uint32_t kTimersBase = chip_registers::PWM.base;
constexpr uint32_t kRtcBase = chip_registers::RTC.base - 0x40;
constexpr uint32_t kIicBase = chip_registers::IIC.base;
constexpr uint32_t kIisBase = chip_registers::IIS.base;
constexpr uint32_t kSioBase = chip_registers::SIO.base;
constexpr uint32_t kBdmaBase = chip_registers::BDMA0.base;
constexpr uint32_t kZdmaBase = chip_registers::ZDMA0.base;
constexpr uint32_t kLcdBase = chip_registers::LCD.base;
constexpr uint32_t kAdcBase = chip_registers::ADC.base;
constexpr uint32_t kUart0Base = chip_registers::UART0.base;
constexpr uint32_t kUart1Base = chip_registers::UART1.base;
constexpr uint32_t kWindow = 0x4000;

// Clock gating of the windows, the CLKCON bits the board's description gives each block: the
// blocks on the peripheral bus need the bridge's clock besides their own enable (the watchdog
// has none of its own). The clock and power registers are exempt, or a program could never
// switch a clock back on. The system-bus blocks (system configuration, bus and memory control,
// interrupt controller) have no enable.
constexpr ClockGate clocked(uint32_t clocks) { return ClockGate{clocks}; }
constexpr ClockGate kUngated{};

// The ports' window as the bus sees it: a write may switch the touch plates, and the panel's
// pen-down line must follow at once.
class PortsWithPlates : public Device {
public:
    PortsWithPlates(Ports& ports, TouchPanel& touch) : ports_(ports), touch_(touch) {}
    const char* name() const override { return ports_.name(); }
    void reset() override { ports_.reset(); }
    uint32_t read(uint32_t offset, unsigned size) override { return ports_.read(offset, size); }
    void write(uint32_t offset, uint32_t value, unsigned size) override
    {
        ports_.write(offset, value, size);
        touch_.plates_changed();
    }
    std::optional<PredictedRead> predict(uint32_t offset, unsigned size, uint64_t cycle) const override
    {
        return ports_.predict(offset, size, cycle);
    }

private:
    Ports& ports_;
    TouchPanel& touch_;
};
}  // namespace

struct BoardDevices::Impl {
    Impl(DeviceContext c, BoardHooks h)
        : context(c), hooks(std::move(h)), interrupts(c),
          clock_power(c, [this] { return interrupts.request_pending(); },
                      [this] {
                          if (hooks.idle_changed) hooks.idle_changed();
                      }),
          watchdog(c, interrupts, [this](const std::string& why) {
              if (hooks.board_reset) hooks.board_reset(why);
          }),
          ports(c, interrupts), segs(c, ports), timers(c, interrupts), system(c), zdma(c), lcd(c), adc(c),
          uart0(c, "UART0"), uart1(c, "UART1"), ports_window(ports, touch)
    {
        wire_board_parts();
        // A line that falls needs nothing of the core; one that rises must be seen at once.
        interrupts.set_lines_listener([this] {
            clock_power.interrupts_changed();
            if ((interrupts.irq_line() || interrupts.fiq_line()) && hooks.interrupt_lines_changed)
                hooks.interrupt_lines_changed();
        });
    }

    DeviceContext context;
    BoardHooks hooks;
    InterruptController interrupts;
    ClockPower clock_power;
    Watchdog watchdog;
    Ports ports;
    SegsDisplay segs;
    PwmTimers timers;
    SystemRegisters system;
    Zdma zdma;
    LcdController lcd;
    Adc adc;
    TouchPanel touch;
    Uart uart0;
    Uart uart1;
    PortsWithPlates ports_window;
    StorageWindow rtc{"RTC"};
    StorageWindow iic{"IIC"};
    StorageWindow iis{"IIS"};
    StorageWindow sio{"SIO"};
    StorageWindow bdma{"bridge DMA"};

    void wire_board_parts()
    {
        zdma.channel(0).set_interrupt_request([this] { interrupts.request(IrqSource::Zdma0); });
        zdma.channel(1).set_interrupt_request([this] { interrupts.request(IrqSource::Zdma1); });
        lcd.set_before_fetch([this] { zdma.catch_up(); });
        adc.set_interrupt_request([this] { interrupts.request(IrqSource::Adc); });
        adc.set_input(0, [this] { return touch.ain0(); });  // Y plate
        adc.set_input(1, [this] { return touch.ain1(); });  // X plate
        touch.set_plate_drive([this] { return ports.plate_drive(); });
        touch.set_events(context.bus.events());
        touch.set_pen_line_listener([this](bool level) { ports.drive_input(Port::G, 2, level); });
        uart0.set_transmit_sink([this](uint8_t byte) {
            if (hooks.uart0_transmit) hooks.uart0_transmit(byte);
        });
        uart0.set_interrupt_requests({.receive = [this] { interrupts.request(IrqSource::Urxd0); },
                                      .transmit = [this] { interrupts.request(IrqSource::Utxd0); }});
        uart1.set_interrupt_requests({.receive = [this] { interrupts.request(IrqSource::Urxd1); },
                                      .transmit = [this] { interrupts.request(IrqSource::Utxd1); }});
    }
};

BoardDevices::BoardDevices(DeviceContext context, BoardHooks hooks)
    : impl_(std::make_unique<Impl>(context, std::move(hooks)))
{
}

BoardDevices::~BoardDevices() = default;

void BoardDevices::reset()
{
    Impl& d = *impl_;
    d.interrupts.reset();
    d.clock_power.reset();
    d.watchdog.reset();
    d.ports.reset();
    d.segs.reset();
    d.timers.reset();
    d.system.reset();
    d.ports.drive_input(Port::G, 2, d.touch.pen_line());  // the pen is not the chip's to reset
    d.zdma.reset();
    d.lcd.reset();
    d.adc.reset();
    d.uart0.reset();
    d.uart1.reset();
    for (StorageWindow* w : {&d.rtc, &d.iic, &d.iis, &d.sio, &d.bdma}) w->reset();
}

// Every device with a state, in the one order a state holds them.
template <typename Impl, typename Visit>
void for_each_stateful(Impl& d, Visit visit)
{
    visit(d.interrupts);
    visit(d.clock_power);
    visit(d.watchdog);
    visit(d.ports);
    visit(d.segs);
    visit(d.timers);
    visit(d.system);
    visit(d.zdma);
    visit(d.lcd);
    visit(d.adc);
    visit(d.touch);
    visit(d.uart0);
    visit(d.uart1);
    for (auto* w : {&d.rtc, &d.iic, &d.iis, &d.sio, &d.bdma}) visit(*w);
}

void BoardDevices::save(StateWriter& out) const
{
    out.begin("devices");
    for_each_stateful(*impl_, [&out](const auto& device) { device.save(out); });
    out.end();
}

void BoardDevices::load(StateReader& in)
{
    in.begin("devices");
    for_each_stateful(*impl_, [&in](auto& device) { device.load(in); });
    in.end();
}

void BoardDevices::map(Bus& bus)
{
    Impl& d = *impl_;
    bus.map_device(chip_registers::SYSCFG.base, kWindow, d.system.config(), kUngated);
    bus.map_device(chip_registers::SBUS.base, kWindow, d.system.bus_control(), kUngated);
    bus.map_device(chip_registers::MEMCON.base, kWindow, d.system.memory_controller(), kUngated);
    bus.map_device(kInterruptsBase, kWindow, d.interrupts, kUngated);
    bus.map_device(kClockPowerBase, kWindow, d.clock_power, kUngated);
    bus.map_device(kWatchdogBase, kWindow, d.watchdog, clocked(board_addresses::WATCHDOG_CLOCKS));
    bus.map_device(kPortsBase, kWindow, d.ports_window, clocked(board_addresses::PORTS_CLOCKS));
    bus.map_device(kTimersBase, kWindow, d.timers, clocked(board_addresses::PWM_CLOCKS));
    bus.map_device(kRtcBase, kWindow, d.rtc, clocked(board_addresses::RTC_CLOCKS));
    bus.map_device(kIicBase, kWindow, d.iic, clocked(board_addresses::IIC_CLOCKS));
    bus.map_device(kIisBase, kWindow, d.iis, clocked(board_addresses::IIS_CLOCKS));
    bus.map_device(kSioBase, kWindow, d.sio, clocked(board_addresses::SIO_CLOCKS));
    bus.map_device(kBdmaBase, kWindow, d.bdma, clocked(board_addresses::BDMA0_CLOCKS));
    bus.map_device(kZdmaBase, kWindow, d.zdma, clocked(board_addresses::ZDMA0_CLOCKS));
    bus.map_device(kLcdBase, kWindow, d.lcd, clocked(board_addresses::LCD_CLOCKS));
    bus.map_device(kAdcBase, kWindow, d.adc, clocked(board_addresses::ADC_CLOCKS));
    bus.map_device(kUart0Base, kWindow, d.uart0, clocked(board_addresses::UART0_CLOCKS));
    bus.map_device(kUart1Base, kWindow, d.uart1, clocked(board_addresses::UART1_CLOCKS));
    bus.map_device(MemoryRegion::kSegsBase, MemoryRegion::kSegsSize, d.segs, kUngated);
}

bool BoardDevices::irq_line() const { return impl_->interrupts.irq_line(); }
bool BoardDevices::fiq_line() const { return impl_->interrupts.fiq_line(); }
uint32_t BoardDevices::irq_vector() const { return impl_->interrupts.irq_vector(); }
bool BoardDevices::memory_quiet() const { return !impl_->zdma.busy(); }

bool BoardDevices::core_idle() const { return impl_->clock_power.core_idle(); }
bool BoardDevices::wake_possible() const { return impl_->interrupts.any_source_unmasked(); }

ClockPower& BoardDevices::clock_power() { return impl_->clock_power; }
InterruptController& BoardDevices::interrupts() { return impl_->interrupts; }
Watchdog& BoardDevices::watchdog() { return impl_->watchdog; }
Ports& BoardDevices::ports() { return impl_->ports; }
SegsDisplay& BoardDevices::segs() { return impl_->segs; }
SystemRegisters& BoardDevices::system_regs() { return impl_->system; }
PwmTimers& BoardDevices::timers() { return impl_->timers; }
Zdma& BoardDevices::zdma() { return impl_->zdma; }
LcdController& BoardDevices::lcd() { return impl_->lcd; }
Adc& BoardDevices::adc() { return impl_->adc; }
TouchPanel& BoardDevices::touch() { return impl_->touch; }
Uart& BoardDevices::uart0() { return impl_->uart0; }
Uart& BoardDevices::uart1() { return impl_->uart1; }

const RegisterFile* BoardDevices::registers_of(const chip_registers::Block& block)
{
    Impl& d = *impl_;
    // The channels move their data lazily: what their registers show is brought up to now.
    if (&block == &chip_registers::ZDMA0 || &block == &chip_registers::ZDMA1) d.zdma.catch_up();
    const std::pair<const chip_registers::Block*, const RegisterFile*> files[] = {
        {&chip_registers::SYSCFG, &d.system.config().registers()},
        {&chip_registers::SBUS, &d.system.bus_control().registers()},
        {&chip_registers::MEMCON, &d.system.memory_controller().registers()},
        {&chip_registers::UART0, &d.uart0.registers()},
        {&chip_registers::UART1, &d.uart1.registers()},
        {&chip_registers::PORTS, &d.ports.registers()},
        {&chip_registers::WATCHDOG, &d.watchdog.registers()},
        {&chip_registers::ADC, &d.adc.registers()},
        {&chip_registers::PWM, &d.timers.registers()},
        {&chip_registers::CLOCK_POWER, &d.clock_power.registers()},
        {&chip_registers::INTC, &d.interrupts.registers()},
        {&chip_registers::ZDMA0, &d.zdma.channel(0).registers()},
        {&chip_registers::ZDMA1, &d.zdma.channel(1).registers()},
        {&chip_registers::LCD, &d.lcd.registers()},
    };
    for (const auto& [b, file] : files)
        if (b == &block) return file;
    return nullptr;
}

}  // namespace ev40
