// A save state holds everything that decides the future: a board loaded from a state taken
// at a moment T gives, after T, exactly what the uninterrupted run gives (the same console
// bytes, every refresh of the panel with its cycle, SDRAM, the registers of every mode and
// the same end). The moments are chosen to be hard, each by a condition on the board that
// is asserted to hold there, in one run of the photo frame with a user who calibrates the
// panel and touches the title page: during the PLL's lock, with UART bytes in flight, inside
// an interrupt handler, during the calibration, with the pen down, in a skipped delay loop,
// at a timer's underflow, during a ZDMA copy, in a transition, halfway through a second of
// the real-time clock with its tick and alarm on, during a bridge DMA transfer to UART1, after
// a reset, in the calibration after it with half the cache and the write buffer on (a
// debugger's SYSCFG, the internal SRAM's other half written) while fast-forward skips the
// wait, in the middle of an IIC transfer to the EEPROM and with sound playing through IIS. The
// registers of the devices a point sets going are compared too.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "../firmware/screen_model.h"
#include "../firmware/stylus.h"
#include "../support/frame_listener.h"
#include <chip_addresses.h>

#include "board/board.h"
#include "devices/iic.h"
#include "devices/iis.h"
#include "devices/interrupts.h"
#include "devices/lcd_controller.h"
#include "devices/serial_eeprom.h"
#include "devices/pwm_timers.h"
#include "devices/system_regs.h"
#include "devices/touch_panel.h"
#include "devices/uart.h"
#include "devices/zdma.h"
#include "harness/firmware_test.h"

namespace ev40 {
namespace {

constexpr uint64_t kMs = Clock::kPicosPerSecond / 1000;
constexpr uint32_t kRamBase = 0x0c000000;
constexpr uint32_t kRamSize = 8u << 20;
constexpr uint32_t kSramBase = 0x10000000;
constexpr uint32_t kSramSize = 8u << 10;

size_t hash_bytes(const uint8_t* data, size_t n)
{
    return std::hash<std::string_view>{}(std::string_view(reinterpret_cast<const char*>(data), n));
}

struct Refresh {
    uint64_t cycle, number;
    bool lit;
    size_t pixels;
    bool operator==(const Refresh&) const = default;
};

// An interrupt request of the devices the points set going, at the cycle it was raised.
struct Request {
    uint64_t cycle;
    std::string source;
    bool operator==(const Request&) const = default;
};

// What a run has shown and where it ended.
struct Outcomes {
    std::string console;
    std::vector<Refresh> refreshes;
    std::vector<Request> requests;
    size_t sdram = 0;
    size_t sram = 0;
    std::vector<uint32_t> registers;
    std::vector<uint32_t> devices;
    std::vector<uint32_t> serial;  // the IIC and IIS registers
    size_t eeprom = 0;
    std::vector<SoundFrame> sound;
    std::string where;
    Outcome outcome = Outcome::Timeout;
};

std::vector<uint32_t> serial_registers(Board& board)
{
    std::vector<uint32_t> values;
    for (const chip_registers::Block* block : {&chip_registers::IIC, &chip_registers::IIS})
        for (size_t i = 0; i < block->register_count; ++i) {
            uint32_t v = 0;
            if (board.devices().registers_of(*block)->peek(block->registers[i].offset, v)) values.push_back(v);
        }
    return values;
}

// A pen change, at the cycle it happened.
struct PenAction {
    uint64_t cycle;
    bool down;
    int x, y;
};

std::vector<uint32_t> all_registers(Board& board)
{
    std::vector<uint32_t> regs;
    for (unsigned n = 0; n < 16; ++n) regs.push_back(board.cpu().reg(n));
    regs.push_back(board.cpu().cpsr());
    for (Mode m : {Mode::Irq, Mode::Fiq, Mode::Abort, Mode::Undefined, Mode::Supervisor, Mode::System})
        for (unsigned n : {13u, 14u}) regs.push_back(board.cpu().banked(m, n));
    return regs;
}

// The registers of the RTC, UART1 and the bridge DMA, and what is pending, as a debugger reads them.
std::vector<uint32_t> device_registers(Board& board)
{
    std::vector<uint32_t> values;
    for (const chip_registers::Block* block : {&chip_registers::RTC, &chip_registers::UART1, &chip_registers::BDMA1}) {
        const RegisterFile* file = board.devices().registers_of(*block);
        for (size_t i = 0; i < block->register_count; ++i) {
            uint32_t v = 0;
            if (file && file->peek(block->registers[i].offset, v)) values.push_back(v);
        }
    }
    values.push_back(board.devices().interrupts().pending());
    return values;
}

// A board whose refreshes, sound, the requests of the RTC, UART1 and BDMA1 and the bytes UART1
// sends are recorded from now on, and whose pen follows a list of actions at their cycles (those at or after `from`). The
// firmware serves none of those requests: as a debugger would, the run clears the RTC's from
// outside, on a grid of cycles, so that each tick and alarm is raised anew.
class ReplayedRun : public BoardEventListener {
public:
    static constexpr uint64_t kClearPeriod = 100'000;

    ReplayedRun() : board(firmware_elf_path(), BoardOptions{.fast_forward = true})
    {
        board.devices().touch().set_transfer(stylus::exact_transfer());
        board.set_uart1_sink(
            [this](uint8_t byte) { requests.push_back({board.clock().cycles(), "UART1 byte " + std::to_string(byte)}); });
        board.set_sound_sink([this](const SoundFrame& f) { sound.push_back(f); });
        board.events().subscribe(*this, event_kind(BoardEventKind::IrqRaised));
        clear_from_now();
    }
    ~ReplayedRun() { board.events().unsubscribe(*this); }
    // The grid of clearings, from the next of its cycles (again after a state is loaded).
    void clear_from_now()
    {
        board.scheduler().schedule_at(clear_, (board.clock().cycles() / kClearPeriod + 1) * kClearPeriod);
    }
    void replay(const std::vector<PenAction>& actions, size_t from)
    {
        for (size_t i = from; i < actions.size(); ++i) {
            const PenAction a = actions[i];
            auto& e = events_.emplace_back(std::make_unique<Event>("pen", 0, [this, a](uint64_t) {
                if (a.down)
                    board.devices().touch().press(a.x, a.y);
                else
                    board.devices().touch().release();
            }));
            board.scheduler().schedule_at(*e, a.cycle);
        }
    }
    Outcomes finish(uint64_t end_ps)
    {
        const RunResult r = board.run_until_picoseconds(end_ps);
        const std::vector<uint8_t>& eeprom = board.devices().eeprom().contents();
        return {board.console(),
                refreshes,
                requests,
                hash_bytes(board.read_bytes(kRamBase, kRamSize).data(), kRamSize),
                hash_bytes(board.read_bytes(kSramBase, kSramSize).data(), kSramSize),
                all_registers(board),
                device_registers(board),
                serial_registers(board),
                hash_bytes(eeprom.data(), eeprom.size()),
                sound,
                board.where(),
                r.outcome};
    }

    Board board;
    std::vector<Refresh> refreshes;
    std::vector<Request> requests;
    std::vector<SoundFrame> sound;
    testing::FrameListener frames{board.events(), board.devices().lcd(), [this](const BoardEvent& e) {
        refreshes.push_back({e.cycle, e.frame.number, e.frame.lit,
                             hash_bytes(e.frame.pixels, size_t(e.frame.width) * e.frame.height)});
    }};

private:
    void on_board_event(const BoardEvent& e) override
    {
        if (e.kind != BoardEventKind::IrqRaised) return;
        const std::string source = e.interrupt.source;
        if (source == "TICK" || source == "RTC" || source == "BDMA1" || source == "UTXD1")
            requests.push_back({e.cycle, source});
    }
    void clear()
    {
        board.devices().interrupts().write(chip::INTC::I_ISPC.offset,
                                           chip::bit(Interrupt::TICK) | chip::bit(Interrupt::RTC), 4);
        board.scheduler().schedule_in(clear_, kClearPeriod);
    }

    Event clear_{"clear the RTC's requests", -1, [this](uint64_t) { clear(); }};
    std::vector<std::unique_ptr<Event>> events_;
};

// The stack pointer as main called the first transition: while the transition runs, the
// stack lies below it.
uint32_t transition_sp = 0;

bool in_transition(Board& board)
{
    return transition_sp && board.cpu().banked(Mode::Supervisor, 13) < transition_sp;
}

// The uninterrupted run, with the pen of a user who taps each mark once it shows: it records
// what the pen did, so that a loaded run can be given the same.
class OriginalRun : public ReplayedRun, public ExecutionObserver {
public:
    OriginalRun()
    {
        entrante_ = board.symbol("efectoCuadradoEntrante");
        board.cpu().add_observer(*this);
        for (stylus::Tap tap : {stylus::top_left(), stylus::bottom_right(), stylus::on_cross(160, 120)})
            taps_.push_back(tap);
        // The title page: its first caption is drawn.
        taps_.push_back({200, 200, 150, [](Board& b) {
            for (int x = 20; x < 60; ++x)
                if (stylus::black(b, x, 138)) return true;
            return false;
        }});
        board.scheduler().schedule_in(watch_, 0);
    }
    ~OriginalRun() override { board.cpu().remove_observer(*this); }

    // Runs in steps of `step_ps` until `holds` (or a bound of virtual time).
    bool run_until(const std::function<bool(OriginalRun&)>& reached, uint64_t step_ps, uint64_t bound_ps)
    {
        while (!reached(*this)) {
            if (board.clock().picoseconds() >= bound_ps) return false;
            const RunResult r = board.run_until_picoseconds(board.clock().picoseconds() + step_ps);
            if (r.outcome != Outcome::Timeout) {
                stop = r.message;
                return false;
            }
        }
        return true;
    }

    // Whether the fast-forward skipped cycles since the last time asked.
    bool skipping()
    {
        const uint64_t skipped = board.cpu().fast_forward().skipped_cycles();
        const bool more = skipped > skipped_seen_;
        skipped_seen_ = skipped;
        return more;
    }

    std::vector<PenAction> pen;
    double sound_from = 0;  // when the sound began
    std::string stop;  // why the run ended before a point, if it did
    uint64_t effect_entered_ps = 0;  // efectoCuadradoEntrante's first call

private:
    void on_block(uint32_t address, uint32_t, bool, uint32_t) override
    {
        if (address != entrante_ || effect_entered_ps) return;
        effect_entered_ps = board.clock().picoseconds();
        transition_sp = board.cpu().reg(13);
    }
    void act(bool down, int x, int y)
    {
        if (down)
            board.devices().touch().press(x, y);
        else
            board.devices().touch().release();
        pen.push_back({board.clock().cycles(), down, x, y});
    }
    void watch()
    {
        const uint64_t now = board.clock().picoseconds();
        if (!down_ && !taps_.empty() && now >= next_ps_ && taps_.front().when(board)) {
            const stylus::Tap tap = taps_.front();
            taps_.erase(taps_.begin());
            act(true, tap.x, tap.y);
            down_ = true;
            board.scheduler().schedule_in(release_, board.clock().cycles_for_picoseconds(uint64_t(tap.hold_ms) * kMs));
        }
        if (!taps_.empty()) board.scheduler().schedule_in(watch_, board.clock().cycles_for_picoseconds(2 * kMs));
    }
    void release()
    {
        act(false, 0, 0);
        down_ = false;
        next_ps_ = board.clock().picoseconds() + 150 * kMs;
    }

    std::vector<stylus::Tap> taps_;
    bool down_ = false;
    uint64_t next_ps_ = 0;
    uint64_t skipped_seen_ = 0;
    Event watch_{"pen watch", 0, [this](uint64_t) { watch(); }};
    Event release_{"pen release", 0, [this](uint64_t) { release(); }};
    uint32_t entrante_ = 0;
};

// A hard moment: how to find it in the run (steps of virtual time until the condition holds),
// and the condition as a loaded board must show it too.
struct Point {
    const char* name;
    uint64_t step_ps;
    std::function<bool(OriginalRun&)> reached;
    std::function<bool(Board&)> holds;
    std::function<void(OriginalRun&)> before = nullptr;  // done to the run first (a reset)
    bool requests_after = false;                         // the devices it sets going request interrupts
    bool sounds = false;                                 // the run after the point sends sound
};

bool in_function(Board& board, const char* name)
{
    const auto s = board.image().symbol(name);
    const uint32_t pc = board.cpu().pc();
    return s && pc >= s->value && pc < s->value + s->size;
}

bool in_irq_mode(Board& board) { return (board.cpu().cpsr() & Psr::kModeMask) == uint32_t(Mode::Irq); }

// The first mark is shown, not yet touched.
bool calibrating(Board& board) { return stylus::black(board, 3, 3) && !board.devices().touch().pressed(); }

// The loop that sw_delay_ms and the delay calibration run.
bool in_delay_loop(Board& board) { return in_function(board, "_ZL9busy_loopj"); }

bool in_sdram(Board& board) { return board.cpu().pc() >= kRamBase; }

// As a debugger would: the call in between two instructions of the program, its registers
// put back afterwards.
void open_timer0_between_instructions(Board& board)
{
    uint32_t regs[16];
    for (unsigned n = 0; n < 16; ++n) regs[n] = board.cpu().reg(n);
    board.call("timer0_open_tick", board.symbol("isr_TIMER0_dummy"), 100);
    for (unsigned n = 0; n < 16; ++n) board.cpu().set_reg(n, regs[n]);
}

// The RTC's tick twice a second and its alarm at every tenth second, set as a debugger would.
void start_rtc(Board& board)
{
    using namespace chip::RTC;
    Bus& bus = board.bus();
    bus.cpu_write(chip_addresses::TICNT, TICNT_INT_EN.mask() | 63, 4);
    bus.cpu_write(chip_addresses::ALMSEC, 0x07, 4);
    bus.cpu_write(chip_addresses::RTCALM, RTCALM_ALMEN.mask() | RTCALM_SECEN.mask(), 4);
}

// Halfway through a second of the crystal, which counts from power-on.
bool mid_second(Board& board)
{
    const uint64_t into = board.clock().picoseconds() % Clock::kPicosPerSecond;
    return into > Clock::kPicosPerSecond * 4 / 10 && into < Clock::kPicosPerSecond * 6 / 10 &&
           board.devices().registers_of(chip_registers::RTC)->value(chip::RTC::TICNT_INT_EN);
}

// 4 KB of text below the ROM's stacks sent to UART1 (at 115200 baud of 64 MHz) by BDMA1.
constexpr uint32_t kBdmaText = 0x0c7e0000, kBdmaBytes = 4096;

void start_bdma(Board& board)
{
    std::vector<uint8_t> text(kBdmaBytes);
    for (size_t i = 0; i < text.size(); ++i) text[i] = uint8_t('a' + i % 26);
    board.write_bytes(kBdmaText, text);
    using namespace chip::BDMA;
    Bus& bus = board.bus();
    bus.cpu_write(chip_addresses::UFCON1, 0x1, 4);
    bus.cpu_write(chip_addresses::ULCON1, 0x3, 4);
    bus.cpu_write(chip_addresses::UBRDIV1, 34, 4);
    bus.cpu_write(chip_addresses::UCON1, 0xc, 4);  // transmit from BDMA1
    bus.cpu_write(chip_addresses::BDISRC1, BDISRC_DAL.put(BDISRC_DAL_INCREMENT) | kBdmaText, 4);
    bus.cpu_write(chip_addresses::BDIDES1,
                  BDIDES_TDM.put(BDIDES_TDM_M2IO) | BDIDES_DAL.put(BDIDES_DAL_FIXED) | chip_addresses::UTXH1, 4);
    const uint32_t modes = BDICNT_QSC.put(BDICNT_QSC_UART) | BDICNT_TMD.put(BDICNT_TMD_UNIT) |
                           BDICNT_INTS.put(BDICNT_INTS_TERMINAL_COUNT) | kBdmaBytes;
    bus.cpu_write(chip_addresses::BDICNT1, modes, 4);
    bus.cpu_write(chip_addresses::BDICNT1, modes | BDICNT_EN.mask(), 4);
}

bool mid_bdma(Board& board)
{
    const uint32_t left = board.devices().registers_of(chip_registers::BDMA1)->value(chip::BDMA::BDCCNT);
    return left > 0 && left < kBdmaBytes / 2 && board.devices().uart1().transmit_fifo_count() > 0;
}

// As a debugger would, by the registers: a page write to the EEPROM begins, its START and
// address byte slow (IICCLK MCLK / 512, SCL / 16: 8192 cycles a bit), and waits at its pending bit.
void start_eeprom_write(Board& board)
{
    Bus& bus = board.bus();
    bus.cpu_write(chip_addresses::IICCON, 0xcf, 4);
    bus.cpu_write(chip_addresses::IICSTAT, 0x10, 4);
    bus.cpu_write(chip_addresses::IICDS, 0xa0, 4);
    bus.cpu_write(chip_addresses::IICSTAT, 0xf0, 4);
}

bool mid_iic_transfer(Board& board)
{
    const IicController& iic = board.devices().iic();
    return iic.transferring() && !iic.sda();  // past the START
}

// A square wave in memory the photo frame leaves alone, played round and round by ZDMA1 through
// IIS at 31250 frames a second.
constexpr uint32_t kSoundBuffer = 0x0c700000;
void start_sound(Board& board)
{
    for (uint32_t i = 0; i < 64; ++i) board.write32(kSoundBuffer + 4 * i, i < 32 ? 0x1f401f40u : 0xe0c0e0c0u);
    Bus& bus = board.bus();
    bus.cpu_write(chip_addresses::IISMOD, 0x89, 4);
    bus.cpu_write(chip_addresses::IISPSR, 0x33, 4);
    bus.cpu_write(chip_addresses::IISFCON, 0xa00, 4);
    bus.cpu_write(chip_addresses::ZDISRC1, 0x50000000u | kSoundBuffer, 4);
    bus.cpu_write(chip_addresses::ZDIDES1, 0x30000000u | chip_addresses::IISFIF, 4);
    bus.cpu_write(chip_addresses::ZDICNT1, 0x84200000u | 256, 4);
    bus.cpu_write(chip_addresses::ZDICNT1, 0x84300000u | 256, 4);
    bus.cpu_write(chip_addresses::ZDCON1, 0x1, 4);
    bus.cpu_write(chip_addresses::IISCON, 0x23, 4);
}

bool sound_playing(Board& board) { return board.devices().iis().running() && board.devices().iis().transmit_count() > 0; }
// As a debugger would: half the cache (CM 1) and the write buffer on, and a pattern in the
// half of the internal SRAM left.
void turn_the_cache_on(Board& board)
{
    constexpr uint32_t kHalfCacheAndWriteBuffer = 0xa;
    board.devices().system_config().write(0x00, kHalfCacheAndWriteBuffer, 4);
    for (uint32_t offset = kSramSize / 2; offset < kSramSize; offset += 4)
        board.write32(kSramBase + offset, offset * 0x9e3779b1u);
}

bool cache_on(Board& board) { return board.bus().cache().on() && board.bus().cache().config().write_buffer; }

uint64_t next_underflow(Board& board)
{
    uint64_t next = Scheduler::kNever;
    for (unsigned t = 0; t < PwmTimers::kTimers; ++t) next = std::min(next, board.devices().timers().next_underflow(t));
    return next;
}

// A timer's underflow is due, not yet delivered: the core has just stopped for it.
bool at_underflow(Board& board) { return next_underflow(board) <= board.clock().cycles(); }

bool ran_to_underflow(OriginalRun& run)
{
    const uint64_t next = next_underflow(run.board);
    if (next == Scheduler::kNever) return false;
    run.board.run_until_picoseconds(run.board.clock().picoseconds_at(next));
    return at_underflow(run.board);
}

const std::vector<Point>& points()
{
    static const std::vector<Point> kPoints = {
        {"PllLock", kMs / 100, [](OriginalRun& r) { return r.board.clock().mclk_hz() != Clock::kCrystalHz; },
         [](Board& b) { return b.clock().mclk_hz() != Clock::kCrystalHz && b.clock().seconds() < 0.1; }},
        {"UartBytesInFlight", kMs / 50,
         [](OriginalRun& r) { return r.board.devices().uart0().transmit_fifo_count() > 1; },
         [](Board& b) { return b.devices().uart0().transmit_fifo_count() > 1; }},
        {"DuringCalibration", kMs, [](OriginalRun& r) { return calibrating(r.board); }, calibrating},
        {"PenDown", kMs, [](OriginalRun& r) { return r.board.devices().touch().pressed(); },
         [](Board& b) { return b.devices().touch().pressed(); }},
        {"SkippedDelayLoop", kMs / 10, [](OriginalRun& r) { return in_delay_loop(r.board) && r.skipping(); },
         in_delay_loop},
        {"MidDmaCopy", kMs / 100, [](OriginalRun& r) { return r.board.devices().zdma().busy(); },
         [](Board& b) { return b.devices().zdma().busy(); }},
        {"MidTransition", kMs,
         [](OriginalRun& r) {
             return r.effect_entered_ps && r.board.clock().picoseconds() > r.effect_entered_ps + 100 * kMs &&
                    in_transition(r.board);
         },
         in_transition},
        {"TimerUnderflow", kMs, ran_to_underflow, at_underflow},
        {"MidSecondOfTheRtc", kMs, [](OriginalRun& r) { return mid_second(r.board); }, mid_second,
         [](OriginalRun& r) { start_rtc(r.board); }, true},
        {"MidBridgeDmaTransfer", kMs, [](OriginalRun& r) { return mid_bdma(r.board); }, mid_bdma,
         [](OriginalRun& r) { start_bdma(r.board); }, true},
        // The photo frame takes no interrupts: a debugger opens timer 0 with the firmware's
        // reporting handler, which prints from inside the handler.
        {"InsideInterruptHandler", kMs / 100, [](OriginalRun& r) { return in_irq_mode(r.board) && in_sdram(r.board); },
         [](Board& b) { return in_irq_mode(b) && in_sdram(b); },
         [](OriginalRun& r) { open_timer0_between_instructions(r.board); }},
        {"AfterReset", kMs / 50, [](OriginalRun& r) { return r.board.devices().uart0().transmit_fifo_count() > 0; },
         [](Board& b) { return b.devices().uart0().transmit_fifo_count() > 0; },
         [](OriginalRun& r) { r.board.reset(); }},
        {"CacheOnWhileCalibrating", kMs / 10,
         [](OriginalRun& r) { return cache_on(r.board) && calibrating(r.board) && r.skipping(); },
         [](Board& b) { return cache_on(b) && calibrating(b); },
         [](OriginalRun& r) { turn_the_cache_on(r.board); }},
        {"MidIicTransfer", kMs / 100, [](OriginalRun& r) { return mid_iic_transfer(r.board); }, mid_iic_transfer,
         [](OriginalRun& r) { start_eeprom_write(r.board); }},
        {"SoundPlaying", kMs, [](OriginalRun& r) { return r.board.clock().seconds() > r.sound_from + 0.05; },
         sound_playing,
         [](OriginalRun& r) {
             start_sound(r.board);
             r.sound_from = r.board.clock().seconds();
         },
         false, true},
    };
    return kPoints;
}

// The uninterrupted run, through every point in order, with the state taken at each. A point
// with something done to the run first (a reset) ends what the points before it are
// compared on: what the run had shown then.
struct Reference {
    std::vector<std::vector<uint8_t>> states;
    std::vector<size_t> refreshes_before;  // refreshes already shown at each point
    std::vector<size_t> requests_before;   // requests already raised
    std::vector<size_t> pen_before;        // pen actions already done
    std::vector<size_t> sound_before;      // frames of sound already sent
    std::vector<size_t> end_of;            // each point's end
    std::vector<std::string> failures;
    std::vector<PenAction> pen;
    struct End {
        Outcomes outcomes;
        uint64_t ps;
    };
    std::vector<End> ends;
};

const Reference& reference()
{
    static const Reference ref = [] {
        Reference r;
        OriginalRun run;
        // Each end lies three seconds of the run after the last point before it.
        auto end_here = [&] {
            run.board.run_until_picoseconds(run.board.clock().picoseconds() + 3 * Clock::kPicosPerSecond);
            const uint64_t now = run.board.clock().picoseconds();
            r.ends.push_back({run.finish(now), now});
            r.end_of.resize(r.states.size(), r.ends.size() - 1);
        };
        for (const Point& p : points()) {
            if (p.before) {
                end_here();
                p.before(run);
            }
            if (!run.run_until(p.reached, p.step_ps, run.board.clock().picoseconds() + 30 * Clock::kPicosPerSecond)) {
                r.failures.push_back(std::string(p.name) + " never reached, at " + run.board.where() + ": " + run.stop);
                r.states.emplace_back();
            } else {
                r.states.push_back(run.board.save_state());
            }
            r.refreshes_before.push_back(run.refreshes.size());
            r.requests_before.push_back(run.requests.size());
            r.pen_before.push_back(run.pen.size());
            r.sound_before.push_back(run.sound.size());
        }
        end_here();
        r.pen = run.pen;
        return r;
    }();
    return ref;
}

class StateEquivalence : public ::testing::TestWithParam<size_t> {};

TEST_P(StateEquivalence, LoadedRunContinuesAsTheUninterruptedOne)
{
    const Reference& ref = reference();
    const size_t i = GetParam();
    const Point& point = points()[i];
    ASSERT_FALSE(ref.states[i].empty()) << ::testing::PrintToString(ref.failures);

    ReplayedRun loaded;
    loaded.board.load_state(ref.states[i]);
    loaded.clear_from_now();
    ASSERT_TRUE(point.holds(loaded.board)) << point.name << " does not hold at " << loaded.board.where();
    loaded.replay(ref.pen, ref.pen_before[i]);
    const Reference::End& end = ref.ends[ref.end_of[i]];
    const Outcomes got = loaded.finish(end.ps);

    EXPECT_EQ(got.outcome, end.outcomes.outcome);
    EXPECT_EQ(got.where, end.outcomes.where);
    EXPECT_EQ(got.console, end.outcomes.console);
    const std::vector<Refresh> expected(end.outcomes.refreshes.begin() + std::ptrdiff_t(ref.refreshes_before[i]),
                                        end.outcomes.refreshes.end());
    EXPECT_GT(expected.size(), 50u) << "the run after the point shows the panel refresh";
    ASSERT_EQ(got.refreshes.size(), expected.size());
    for (size_t n = 0; n < expected.size(); ++n)
        ASSERT_EQ(got.refreshes[n], expected[n]) << "refresh " << n << " at cycle " << expected[n].cycle;
    const std::vector<Request> requests(end.outcomes.requests.begin() + std::ptrdiff_t(ref.requests_before[i]),
                                        end.outcomes.requests.end());
    ASSERT_EQ(got.requests.size(), requests.size());
    for (size_t n = 0; n < requests.size(); ++n)
        ASSERT_EQ(got.requests[n], requests[n]) << "request " << n << " of " << requests[n].source;
    if (point.requests_after) {
        EXPECT_FALSE(requests.empty()) << "the point's devices ask for something after it";
    }
    EXPECT_EQ(got.registers, end.outcomes.registers);
    EXPECT_EQ(got.devices, end.outcomes.devices);
    EXPECT_EQ(got.sdram, end.outcomes.sdram);
    EXPECT_EQ(got.serial, end.outcomes.serial);
    EXPECT_EQ(got.eeprom, end.outcomes.eeprom);
    const std::vector<SoundFrame> sound(end.outcomes.sound.begin() + std::ptrdiff_t(ref.sound_before[i]),
                                        end.outcomes.sound.end());
    EXPECT_EQ(got.sound.size(), sound.size());
    if (point.sounds) {
        EXPECT_GT(sound.size(), 90000u) << "three seconds at 31250 frames a second";
    }
    EXPECT_TRUE(got.sound == sound) << "the sound after the point";
    EXPECT_EQ(got.sram, end.outcomes.sram);
}

INSTANTIATE_TEST_SUITE_P(HardPoints, StateEquivalence, ::testing::Range<size_t>(0, points().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) { return points()[info.param].name; });

}  // namespace
}  // namespace ev40
