#include "board/board_devices.h"

#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

#include <chip_addresses.h>
#include <chip_registers.h>

#include "core/bus.h"
#include "core/state_io.h"
#include "devices/adc.h"
#include "devices/bdma.h"
#include "devices/cache_areas.h"
#include "devices/clock_power.h"
#include "devices/iic.h"
#include "devices/iis.h"
#include "devices/interrupts.h"
#include "devices/lcd_controller.h"
#include "devices/ports.h"
#include "devices/push_buttons.h"
#include "devices/pwm_timers.h"
#include "devices/rtc.h"
#include "devices/segs_display.h"
#include "devices/serial_eeprom.h"
#include "devices/sio.h"
#include "devices/system_regs.h"
#include "devices/touch_panel.h"
#include "devices/uart.h"
#include "devices/watchdog.h"
#include "devices/zdma.h"

namespace ev40 {

namespace {
using chip_registers::Block;

// Each block's window: 16 KB of the register space from the 4 KB page its registers start in.
// A device gets offsets from there: the RTC's registers start 0x40 into their page.
constexpr uint32_t kWindow = 0x4000;
constexpr uint32_t kPage = 0x1000;

// Where a part answers on the bus: one of the chip's blocks, a board window, or nowhere.
struct Place {
    const Block* block = nullptr;
    Span window{};
    ClockGate gate{};
};

// A block of the chip, clocked by the CLKCON bits the board's description gives it: the blocks
// on the peripheral bus need the bridge's clock besides their own enable (the watchdog has none
// of its own). The clock and power registers are exempt, or a program could never switch a
// clock back on. The system-bus blocks (system configuration, bus and memory control,
// interrupt controller) have no enable.
Place chip_block(const Block& block, uint32_t clocks = 0)
{
    return {&block, {block.base & ~(kPage - 1), kWindow}, ClockGate{clocks}};
}

Place board_window(uint32_t base, uint32_t size) { return {nullptr, {base, size}, {}}; }

Place off_the_bus() { return {}; }

// One row of the device table.
struct Row {
    Place place;
    std::unique_ptr<BoardPart> part;
    const std::type_info* type;  // the part's own
    Device* device;              // the part as the bus sees it; nullptr off the bus
};
}  // namespace

struct BoardDevices::Impl {
    Impl(DeviceContext context, BoardHooks hooks);

    // Adds a row to the table: Part(args...) at its place. Its order in the table is the
    // order of the reset and of the state.
    template <typename Part, typename... Args>
    Part& add(Place place, Args&&... args)
    {
        auto part = std::make_unique<Part>(std::forward<Args>(args)...);
        Part& added = *part;
        Device* device = nullptr;
        if constexpr (std::is_base_of_v<Device, Part>) device = &added;
        rows.push_back({place, std::move(part), &typeid(Part), device});
        return added;
    }

    BoardHooks hooks;
    std::vector<Row> rows;
    // What the board's run loop asks of at every slice.
    InterruptController* interrupts = nullptr;
    ClockPower* clock_power = nullptr;
    Zdma* zdma = nullptr;
    Bdma* bdma = nullptr;
};

// The device table: every part of the board, where it answers, and the wiring between parts.
BoardDevices::Impl::Impl(DeviceContext c, BoardHooks h) : hooks(std::move(h))
{
    using namespace chip_registers;
    using namespace board_addresses;
    InterruptController& ic = add<InterruptController>(chip_block(INTC), c);
    interrupts = &ic;
    clock_power = &add<ClockPower>(chip_block(CLOCK_POWER), c, [&ic] { return ic.request_pending(); },
                                   [this] {
                                       if (hooks.idle_changed) hooks.idle_changed();
                                   });
    add<Watchdog>(chip_block(WATCHDOG, WATCHDOG_CLOCKS), c, ic, [this](const std::string& why) {
        if (hooks.board_reset) hooks.board_reset(why);
    });
    Ports& ports = add<Ports>(chip_block(PORTS, PORTS_CLOCKS), c, ic);
    add<PushButtons>(off_the_bus(), c, ports);
    add<SegsDisplay>(board_window(SEGS, SEGS_SIZE), c, ports);
    PwmTimers& timers = add<PwmTimers>(chip_block(PWM, PWM_CLOCKS), c, ic);
    add<SystemConfig>(chip_block(SYSCFG), c);
    add<CacheAreas>(board_window(CACHE_BASE, CACHE_SIZE), c);
    add<BusPriorities>(chip_block(SBUS), c);
    add<RegisterBlock>(chip_block(MEMCON), c, "memory controller", MEMCON);
    zdma = &add<Zdma>(chip_block(ZDMA0, ZDMA0_CLOCKS), c);
    LcdController& lcd = add<LcdController>(chip_block(LCD, LCD_CLOCKS), c);
    Adc& adc = add<Adc>(chip_block(ADC, ADC_CLOCKS), c);
    TouchPanel& touch = add<TouchPanel>(off_the_bus());
    Uart& uart0 = add<Uart>(chip_block(UART0, UART0_CLOCKS), c, UART0);
    Uart& uart1 = add<Uart>(chip_block(UART1, UART1_CLOCKS), c, UART1);
    Rtc& rtc = add<Rtc>(chip_block(RTC, RTC_CLOCKS), c, ic);
    IicController& iic = add<IicController>(chip_block(IIC, IIC_CLOCKS), c);
    SerialEeprom& eeprom = add<SerialEeprom>(off_the_bus(), c, board_eeprom());
    IisInterface& iis = add<IisInterface>(chip_block(IIS, IIS_CLOCKS), c);
    Sio& sio = add<Sio>(chip_block(SIO, SIO_CLOCKS), c, ic);
    bdma = &add<Bdma>(chip_block(BDMA0, BDMA0_CLOCKS), c);

    // A line that falls needs nothing of the core; one that rises must be seen at once.
    ic.set_lines_listener([this] {
        clock_power->interrupts_changed();
        if ((interrupts->irq_line() || interrupts->fiq_line()) && hooks.interrupt_lines_changed)
            hooks.interrupt_lines_changed();
    });
    clock_power->set_time_base_listener([&rtc] { rtc.time_base_changed(); });
    zdma->channel(0).set_interrupt_request([&ic] { ic.request(Interrupt::ZDMA0); });
    zdma->channel(1).set_interrupt_request([&ic] { ic.request(Interrupt::ZDMA1); });
    lcd.set_before_fetch([this] { zdma->catch_up(); });
    adc.set_interrupt_request([&ic] { ic.request(Interrupt::ADC); });
    adc.set_input(0, [&touch] { return touch.ain0(); });  // Y plate
    adc.set_input(1, [&touch] { return touch.ain1(); });  // X plate
    // A write to the ports may switch the touch plates: the pen-down line follows at once.
    touch.set_plate_drive([&ports] { return ports.plate_drive(); });
    ports.set_plates_listener([&touch] { touch.plates_changed(); });
    touch.set_events(c.bus.events());
    touch.set_pen_line_listener([&ports](bool level) { ports.drive_input(Port::G, Ports::kPenDownPin, level); });
    uart0.set_transmit_sink([this](uint8_t byte) {
        if (hooks.uart0_transmit) hooks.uart0_transmit(byte);
    });
    uart1.set_transmit_sink([this](uint8_t byte) {
        if (hooks.uart1_transmit) hooks.uart1_transmit(byte);
    });
    uart0.set_interrupt_requests({.receive = [&ic] { ic.request(Interrupt::URXD0); },
                                  .transmit = [&ic] { ic.request(Interrupt::UTXD0); },
                                  .error = [&ic] { ic.request(Interrupt::UERR01); },
                                  .receive_level = [&ic](bool on) { ic.set_level(Interrupt::URXD0, on); },
                                  .transmit_level = [&ic](bool on) { ic.set_level(Interrupt::UTXD0, on); }});
    uart1.set_interrupt_requests({.receive = [&ic] { ic.request(Interrupt::URXD1); },
                                  .transmit = [&ic] { ic.request(Interrupt::UTXD1); },
                                  .error = [&ic] { ic.request(Interrupt::UERR01); },
                                  .receive_level = [&ic](bool on) { ic.set_level(Interrupt::URXD1, on); },
                                  .transmit_level = [&ic](bool on) { ic.set_level(Interrupt::UTXD1, on); }});
    iic.set_interrupt_request([&ic] { ic.request(Interrupt::IIC); });
    iic.bus().attach(eeprom);
    iic.set_scl_listener([&eeprom](uint32_t hz) { eeprom.clocked_at(hz); });
    // IIS's FIFOs are the request sources IIS_TX and IIS_RX of the ZDMA channels.
    for (int n = 0; n < 2; ++n) {
        zdma->channel(n).set_request_source(chip::ZDMA::ZDICNT_QSC_IIS_TX, &iis.transmit_request());
        zdma->channel(n).set_request_source(chip::ZDMA::ZDICNT_QSC_IIS_RX, &iis.receive_request());
    }
    for (DmaRequest* request : {&iis.transmit_request(), &iis.receive_request()})
        request->connect([this] { zdma->request_rose(); });
    iis.set_sound_sink([this](const SoundFrame& frame) {
        if (hooks.sound) hooks.sound(frame);
    });
    // The bridge DMA's request sources, in BDICNT's order: the channel's UART, SIO, the timer, IIS.
    bdma->channel(0).set_sources({&uart0, &sio, &timers, &iis});
    bdma->channel(1).set_sources({&uart1, &sio, &timers, &iis});
    bdma->channel(0).set_interrupt_request([&ic] { ic.request(Interrupt::BDMA0); });
    bdma->channel(1).set_interrupt_request([&ic] { ic.request(Interrupt::BDMA1); });
    for (DmaRequester* source : std::initializer_list<DmaRequester*>{&uart0, &uart1, &sio, &timers, &iis})
        source->set_dma_listener([this] { bdma->request_changed(); });
}

BoardDevices::BoardDevices(DeviceContext context, BoardHooks hooks)
    : impl_(std::make_unique<Impl>(context, std::move(hooks)))
{
}

BoardDevices::~BoardDevices() = default;

void BoardDevices::reset()
{
    for (Row& row : impl_->rows) row.part->reset();
}

void BoardDevices::save(StateWriter& out) const
{
    out.begin("devices");
    for (const Row& row : impl_->rows) row.part->save(out);
    out.end();
}

void BoardDevices::load(StateReader& in)
{
    in.begin("devices");
    for (Row& row : impl_->rows) row.part->load(in);
    in.end();
}

void BoardDevices::map(Bus& bus)
{
    for (Row& row : impl_->rows)
        if (row.device) bus.map_device(row.place.window.base, row.place.window.size, *row.device, row.place.gate);
}

bool BoardDevices::irq_line() const { return impl_->interrupts->irq_line(); }
bool BoardDevices::fiq_line() const { return impl_->interrupts->fiq_line(); }
uint32_t BoardDevices::irq_vector() const { return impl_->interrupts->irq_vector(); }
bool BoardDevices::memory_quiet() const { return !impl_->zdma->busy() && !impl_->bdma->writes_memory(); }

bool BoardDevices::core_idle() const { return impl_->clock_power->core_idle(); }
bool BoardDevices::wake_possible() const { return impl_->interrupts->any_source_unmasked(); }

BoardPart& BoardDevices::find(const chip_registers::Block* block, const std::type_info& type)
{
    for (Row& row : impl_->rows)
        if ((!block || row.place.block == block) && *row.type == type) return *row.part;
    throw std::logic_error(std::string("the board has no such part") + (block ? std::string(" for ") + block->name : ""));
}

ClockPower& BoardDevices::clock_power() { return *impl_->clock_power; }
InterruptController& BoardDevices::interrupts() { return *impl_->interrupts; }
Watchdog& BoardDevices::watchdog() { return part<Watchdog>(); }
Ports& BoardDevices::ports() { return part<Ports>(); }
SegsDisplay& BoardDevices::segs() { return part<SegsDisplay>(); }
SystemConfig& BoardDevices::system_config() { return part<SystemConfig>(); }
PwmTimers& BoardDevices::timers() { return part<PwmTimers>(); }
Zdma& BoardDevices::zdma() { return *impl_->zdma; }
LcdController& BoardDevices::lcd() { return part<LcdController>(); }
Adc& BoardDevices::adc() { return part<Adc>(); }
TouchPanel& BoardDevices::touch() { return part<TouchPanel>(); }
Uart& BoardDevices::uart0() { return part<Uart>(&chip_registers::UART0); }
Uart& BoardDevices::uart1() { return part<Uart>(&chip_registers::UART1); }
IicController& BoardDevices::iic() { return part<IicController>(); }
SerialEeprom& BoardDevices::eeprom() { return part<SerialEeprom>(); }
IisInterface& BoardDevices::iis() { return part<IisInterface>(); }
Rtc& BoardDevices::rtc() { return part<Rtc>(); }
PushButtons& BoardDevices::buttons() { return part<PushButtons>(); }
Bdma& BoardDevices::bdma() { return *impl_->bdma; }
Sio& BoardDevices::sio() { return part<Sio>(); }

const RegisterFile* BoardDevices::registers_of(const chip_registers::Block& block)
{
    for (Row& row : impl_->rows)
        if (row.device)
            if (const RegisterFile* file = row.device->registers_of(block)) return file;
    return nullptr;
}

}  // namespace ev40
