#include "board/board_devices.h"

#include "core/bus.h"
#include "devices/clock_power.h"
#include "devices/interrupts.h"
#include "devices/ports.h"
#include "devices/pwm_timers.h"
#include "devices/segs_display.h"
#include "devices/system_regs.h"
#include "devices/watchdog.h"

namespace ev40 {

namespace {
// Register windows (base addresses of the chip's register map).
constexpr uint32_t kInterruptsBase = 0x01e00000;
constexpr uint32_t kClockPowerBase = 0x01d80000;
constexpr uint32_t kWatchdogBase = 0x01d30000;
constexpr uint32_t kPortsBase = 0x01d20000;
constexpr uint32_t kTimersBase = 0x01d50000;
constexpr uint32_t kRtcBase = 0x01d70000;
constexpr uint32_t kIicBase = 0x01d60000;
constexpr uint32_t kIisBase = 0x01d18000;
constexpr uint32_t kSioBase = 0x01d14000;
constexpr uint32_t kBdmaBase = 0x01f80000;
constexpr uint32_t kWindow = 0x4000;

// CLKCON enable bits of the peripherals.
constexpr int kTimerClock = 3, kSioClock = 5, kBdmaClock = 7, kGpioClock = 10, kRtcClock = 11, kIicClock = 13,
              kIisClock = 14;

// Clock gating of the windows. The blocks at 0x01d00000-0x01dfffff sit on the peripheral bus
// behind the bridge that CLKCON bit 7 clocks, so they need it besides their own bit; the
// watchdog has no bit of its own. The clock and power registers are exempt, or a program
// could never switch a clock back on. The system-bus blocks (system configuration, bus and
// memory control, interrupt controller, ZDMA, LCD, bridge DMA) are reached directly.
constexpr ClockGate on_bridge(int bit) { return ClockGate{bit, true}; }
constexpr ClockGate kUngated{};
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
          ports(c, interrupts), segs(c, ports), timers(c, interrupts), system(c)
    {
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
    StorageWindow rtc{"RTC"};
    StorageWindow iic{"IIC"};
    StorageWindow iis{"IIS"};
    StorageWindow sio{"SIO"};
    StorageWindow bdma{"bridge DMA"};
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
    for (StorageWindow* w : {&d.rtc, &d.iic, &d.iis, &d.sio, &d.bdma}) w->reset();
}

void BoardDevices::map(Bus& bus)
{
    Impl& d = *impl_;
    bus.map_device(SystemRegisters::kConfigBase, kWindow, d.system.config(), kUngated);
    bus.map_device(SystemRegisters::kBusControlBase, kWindow, d.system.bus_control(), kUngated);
    bus.map_device(SystemRegisters::kMemoryBase, kWindow, d.system.memory_controller(), kUngated);
    bus.map_device(kInterruptsBase, kWindow, d.interrupts, kUngated);
    bus.map_device(kClockPowerBase, kWindow, d.clock_power, kUngated);
    bus.map_device(kWatchdogBase, kWindow, d.watchdog, on_bridge(-1));
    bus.map_device(kPortsBase, kWindow, d.ports, on_bridge(kGpioClock));
    bus.map_device(kTimersBase, kWindow, d.timers, on_bridge(kTimerClock));
    bus.map_device(kRtcBase, kWindow, d.rtc, on_bridge(kRtcClock));
    bus.map_device(kIicBase, kWindow, d.iic, on_bridge(kIicClock));
    bus.map_device(kIisBase, kWindow, d.iis, on_bridge(kIisClock));
    bus.map_device(kSioBase, kWindow, d.sio, on_bridge(kSioClock));
    bus.map_device(kBdmaBase, kWindow, d.bdma, ClockGate{kBdmaClock, false});
    bus.map_device(MemoryRegion::kSegsBase, MemoryRegion::kSegsSize, d.segs, kUngated);
}

bool BoardDevices::irq_line() const { return impl_->interrupts.irq_line(); }
bool BoardDevices::fiq_line() const { return impl_->interrupts.fiq_line(); }
uint32_t BoardDevices::irq_vector() const { return impl_->interrupts.irq_vector(); }
bool BoardDevices::core_idle() const { return impl_->clock_power.core_idle(); }
bool BoardDevices::wake_possible() const { return impl_->interrupts.any_source_unmasked(); }

ClockPower& BoardDevices::clock_power() { return impl_->clock_power; }
InterruptController& BoardDevices::interrupts() { return impl_->interrupts; }
Watchdog& BoardDevices::watchdog() { return impl_->watchdog; }
Ports& BoardDevices::ports() { return impl_->ports; }
SegsDisplay& BoardDevices::segs() { return impl_->segs; }
SystemRegisters& BoardDevices::system_regs() { return impl_->system; }
PwmTimers& BoardDevices::timers() { return impl_->timers; }

}  // namespace ev40
