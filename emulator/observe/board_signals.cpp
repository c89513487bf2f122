/*
 * Turns board events into a time-ordered stream of level changes for a sink. An event first plays
 * the modelled waves up to its cycle, then the device it names is read again; both paths end in
 * emit(), which queues the change by cycle and repeats it on the pin that carries the signal.
 * After each event flush() hands on what lies before horizon(), because a frame can be learnt
 * after it began. Cycles become picoseconds through anchors taken from the clock. The record ends
 * once, by finish() or when a state from an earlier time is put back.
 */
#include "observe/board_signals.h"

#include <chip_addresses.h>

#include <algorithm>
#include <cstring>

#include "devices/iic.h"
#include "devices/iis.h"
#include "devices/interrupts.h"
#include "devices/lcd_controller.h"
#include "devices/ports.h"
#include "devices/segs_display.h"
#include "devices/bdma.h"
#include "devices/zdma.h"

namespace ev40 {

namespace {
using namespace chip::PORTS;

// Signal numbers index vectors from 0, so the largest value stands for "no pin carries this
// source".
constexpr uint32_t kNone = UINT32_MAX;

// The pin functions whose signals the board's model makes (user's manual, "I/O ports").
struct PinFunction {
    Port port;
    unsigned pin;
    // Compared with the pin's current configuration, so a pin set to a function that has no row
    // here shows as Unknown.
    uint32_t config;
    int source;  // a wave's output, or -1 for an input the board drives
};
constexpr int kBoardInput = -1;
// A source number indexes source_signal_ and routed_pin_, so it must agree with the constants the
// constructor fills source_signal_ by. Each wave appears in one row only, which is why one routed
// pin per source is enough.
constexpr PinFunction kFunctions[] = {
    {Port::E, 1, PCONE_PE1_FUNCTION1, 5},  // TxD0
    {Port::E, 2, PCONE_PE2_FUNCTION1, 6},  // RxD0
    {Port::E, 3, PCONE_PE3_FUNCTION1, 0},  // TOUT0 ... TOUT4
    {Port::E, 4, PCONE_PE4_FUNCTION1, 1},
    {Port::E, 5, PCONE_PE5_FUNCTION1, 2},
    {Port::E, 6, PCONE_PE6_FUNCTION1, 3},
    {Port::E, 7, PCONE_PE7_FUNCTION1, 4},
    {Port::D, 7, PCOND_PD7_FUNCTION1, 7},  // VFRAME
    {Port::F, 0, PCONF_PF0_FUNCTION1, 8},  // IICSCL, IICSDA
    {Port::F, 1, PCONF_PF1_FUNCTION1, 9},
    {Port::F, 5, PCONF_PF5_FUNCTION3, 10},  // IISLRCK, IISCLK, IISDO
    {Port::F, 8, PCONF_PF8_FUNCTION3, 11},
    {Port::F, 6, PCONF_PF6_FUNCTION3, 12},
    {Port::G, 0, PCONG_PG0_FUNCTION2, kBoardInput},  // EINT0 ... EINT7
    {Port::G, 1, PCONG_PG1_FUNCTION2, kBoardInput},
    {Port::G, 2, PCONG_PG2_FUNCTION2, kBoardInput},
    {Port::G, 3, PCONG_PG3_FUNCTION2, kBoardInput},
    {Port::G, 4, PCONG_PG4_FUNCTION2, kBoardInput},
    {Port::G, 5, PCONG_PG5_FUNCTION2, kBoardInput},
    {Port::G, 6, PCONG_PG6_FUNCTION2, kBoardInput},
    {Port::G, 7, PCONG_PG7_FUNCTION2, kBoardInput},
};
constexpr unsigned kRxd0Pin = 2;  // PE2: the far end drives it whenever the chip does not

// The latch bit of each segment, in the list's order a ... g, dp.
constexpr uint8_t kSegmentBits[BoardSignalList::kSegments] = {
    board_addresses::SEGS_A, board_addresses::SEGS_B, board_addresses::SEGS_C, board_addresses::SEGS_D,
    board_addresses::SEGS_E, board_addresses::SEGS_F, board_addresses::SEGS_G, board_addresses::SEGS_DP};

Level level_of(bool high) { return high ? Level::High : Level::Low; }

// Compares the text, so a part name matches wherever its string is stored.
bool part_is(const char* part, const char* name) { return std::strcmp(part, name) == 0; }
}  // namespace

BoardSignals::BoardSignals(Board& board, SignalSink& sink, std::vector<bool> kept)
    : board_(board), list_(board_signals_list()), sink_(sink), kept_(std::move(kept)),
      timers_([this](unsigned o, uint64_t cycle, Level level) { emit(cycle, list_.timer_outputs + o, level); }),
      vframe_([this](unsigned, uint64_t cycle, Level level) { emit(cycle, list_.vframe, level); }),
      iic_([this](unsigned line, uint64_t cycle, Level level) { emit(cycle, list_.iic_scl + line, level); }),
      iis_([this](unsigned line, uint64_t cycle, Level level) { emit(cycle, list_.iis_lrck + line, level); })
{
    const size_t n = list_.signals.size();
    // A list of the wrong length, an empty one included, means that every signal is kept.
    if (kept_.size() != n) kept_.assign(n, true);
    for (unsigned t = 0; t < BoardSignalList::kTimerOutputs; ++t) source_signal_[kTout0 + t] = list_.timer_outputs + t;
    source_signal_[kTxd0] = list_.txd[0];
    source_signal_[kRxd0] = list_.rxd[0];
    source_signal_[kVframe] = list_.vframe;
    for (unsigned line = 0; line < 2; ++line) source_signal_[kIicScl + line] = list_.iic_scl + line;
    for (unsigned line = 0; line < 3; ++line) source_signal_[kIisLrck + line] = list_.iis_lrck + line;
    routed_pin_.fill(kNone);
    // The per-signal arrays must have their size before read_all(), whose emit() calls index them.
    levels_.assign(n, Level::Unknown);
    latest_.assign(n, 0);
    handed_.assign(n, Level::Unknown);
    reset_waves();
    now_ = board_.clock().cycles();
    // picoseconds() needs at least one anchor, so this comes before the first time handed to the
    // sink.
    take_anchor();
    read_all();
    // What was made at the start is where the record begins.
    while (!pending_.empty()) {
        // The starting levels go to the sink as one picture in begin(), not as changes. Taking
        // them into handed_ also lets flush() drop a later change that merely repeats them.
        handed_[pending_.front().signal] = pending_.front().level;
        pending_.pop_front();
    }
    sink_.begin(picoseconds(now_), handed_);
    board_.events().subscribe(*this, event_kind(BoardEventKind::Signals) | event_kind(BoardEventKind::IrqRaised) |
                                         event_kind(BoardEventKind::IrqCleared) |
                                         event_kind(BoardEventKind::StateReplaced));
}

BoardSignals::~BoardSignals()
{
    // end_at() and on_state_replaced() have already unsubscribed once the record is ended.
    // Destruction does not call the sink's end(); finish() has to be called for that.
    if (!ended_) board_.events().unsubscribe(*this);
}

void BoardSignals::reset_waves()
{
    lines_.clear();
    busy_.clear();
    for (unsigned u = 0; u < BoardSignalList::kUarts; ++u) {
        // The order matters: read_uart() finds a UART's transmit line at 2 * uart and its receive
        // line right after it.
        for (const uint32_t signal : {list_.txd[u], list_.rxd[u]})
            lines_.emplace_back([this, signal](unsigned, uint64_t cycle, Level level) { emit(cycle, signal, level); });
    }
    for (unsigned c = 0; c < BoardSignalList::kDmaChannels; ++c)
        busy_.emplace_back(
            [this, c](unsigned, uint64_t cycle, Level level) { emit(cycle, list_.dma_busy + c, level); });
    iic_ = IicLines([this](unsigned line, uint64_t cycle, Level level) { emit(cycle, list_.iic_scl + line, level); });
    iis_ = IisLines([this](unsigned line, uint64_t cycle, Level level) { emit(cycle, list_.iis_lrck + line, level); });
}

void BoardSignals::on_board_event(const BoardEvent& e)
{
    switch (e.kind) {
    case BoardEventKind::Signals:
        // The waves are played up to the event before the device is read, so that changes due
        // earlier are made under the old settings.
        at(e.cycle);
        on_signals(e.signals.part);
        break;
    case BoardEventKind::IrqRaised:
    case BoardEventKind::IrqCleared:
        at(e.cycle);
        read_interrupts();
        break;
    // Returns past the common flush, since a replaced state does its own flushing and may have
    // ended the record.
    case BoardEventKind::StateReplaced: on_state_replaced(e.state.left_cycle); return;
    default: return;
    }
    flush(horizon());
}

void BoardSignals::at(uint64_t cycle)
{
    // Time here never runs backwards: an event with an older cycle is treated as happening at
    // now_.
    now_ = std::max(now_, cycle);
    advance(now_);
}

// Every wave's changes up to `cycle`, in time order.
void BoardSignals::advance(uint64_t cycle)
{
    // Each turn fires the single earliest change among all waves, then asks them all again, since
    // firing one moves its next change. The loop ends only if fire() moves that wave's next() on.
    for (;;) {
        uint64_t next = timers_.next();
        int which = -1;  // -1 timers, 0.. lines, then vframe, then busy lines, then IIC, then IIS
        const auto consider = [&](uint64_t t, int w) {
            // On a tie the wave considered first wins, so timers go before serial lines and IIS
            // comes last.
            if (t < next) {
                next = t;
                which = w;
            }
        };
        for (size_t i = 0; i < lines_.size(); ++i) consider(lines_[i].next(), int(i));
        consider(vframe_.next(), int(lines_.size()));
        for (size_t i = 0; i < busy_.size(); ++i) consider(busy_[i].next(), int(lines_.size() + 1 + i));
        // With two UARTs and four DMA channels, the serial lines are 0 to 3, VFRAME is 4, the busy
        // lines are 5 to 8, IIC is 9 and IIS is 10. The dispatch below must undo the same
        // numbering.
        const int iic = int(lines_.size() + 1 + busy_.size()), iis = iic + 1;
        consider(iic_.next(), iic);
        consider(iis_.next(), iis);
        if (next == kNoChange || next > cycle) return;
        if (which < 0) timers_.fire(next);
        else if (size_t(which) < lines_.size()) lines_[size_t(which)].fire(next);
        else if (size_t(which) == lines_.size()) vframe_.fire(next);
        else if (which == iic) iic_.fire(next);
        else if (which == iis) iis_.fire(next);
        else busy_[size_t(which) - lines_.size() - 1].fire(next);
    }
}

void BoardSignals::on_signals(const char* part)
{
    // A part not named in this chain changes no signal here and is passed over.
    if (part_is(part, chip_registers::PORTS.name)) read_pins();
    else if (part_is(part, chip_registers::PWM.name)) timers_.set(board_.devices().timers(), now_);
    else if (part_is(part, chip_registers::UART0.name)) read_uart(0);
    else if (part_is(part, chip_registers::UART1.name)) read_uart(1);
    else if (part_is(part, chip_registers::INTC.name)) read_interrupts();
    else if (part_is(part, chip_registers::ZDMA0.name)) read_dma(0);
    else if (part_is(part, chip_registers::ZDMA1.name)) read_dma(1);
    else if (part_is(part, chip_registers::BDMA0.name)) read_dma(2);
    else if (part_is(part, chip_registers::BDMA1.name)) read_dma(3);
    else if (part_is(part, chip_registers::LCD.name)) read_lcd();
    else if (part_is(part, chip_registers::IIC.name)) read_iic();
    else if (part_is(part, chip_registers::IIS.name)) read_iis();
    else if (part_is(part, SegsDisplay::kPart)) read_segs();
    else if (part_is(part, chip_registers::CLOCK_POWER.name)) take_anchor();
}

void BoardSignals::read_all()
{
    timers_.set(board_.devices().timers(), now_);
    for (unsigned u = 0; u < BoardSignalList::kUarts; ++u) read_uart(u);
    read_lcd();
    read_iic();
    read_iis();
    read_pins();  // after the waves it mirrors
    read_interrupts();
    for (unsigned c = 0; c < BoardSignalList::kDmaChannels; ++c) read_dma(c);
    read_segs();
}

void BoardSignals::read_pins()
{
    const Ports& ports = board_.devices().ports();
    // Routes are rebuilt from nothing on each read, so a pin switched to another function stops
    // following its old source.
    routed_pin_.fill(kNone);
    for (unsigned p = 0; p < BoardSignalList::kPorts; ++p) {
        const Port port = Port(p);
        for (unsigned pin = 0; pin < list_.pin_count[p]; ++pin) {
            const uint32_t signal = list_.first_pin[p] + pin;
            const PinMode mode = ports.pin_mode(port, pin);
            int source = kBoardInput;
            // Inputs and outputs can be read directly; a pin in function mode stays unknown until
            // a row of kFunctions matches its configuration.
            bool known = mode != PinMode::Function;
            if (mode == PinMode::Function) {
                for (const PinFunction& f : kFunctions)
                    if (f.port == port && f.pin == pin && f.config == ports.pin_config(port, pin)) {
                        source = f.source;
                        known = true;
                    }
            } else if (mode == PinMode::Input && port == Port::E && pin == kRxd0Pin) {
                source = kRxd0;
            }
            Level level = Level::Unknown;
            if (!known) level = Level::Unknown;
            else if (mode == PinMode::Output || source == kBoardInput) level = level_of(ports.pin_level(port, pin));
            else {
                // From here on emit() repeats the source's changes on this pin. The pin also takes
                // the source's present level at once, as the source may not change again for a
                // long time.
                routed_pin_[size_t(source)] = signal;
                level = levels_[source_signal_[size_t(source)]];
            }
            emit(now_, signal, level);
        }
    }
    for (unsigned led = 0; led < BoardSignalList::kLeds; ++led)
        emit(now_, list_.leds + led, level_of(ports.led_lit(led)));
}

void BoardSignals::read_interrupts()
{
    const InterruptController& ic = board_.devices().interrupts();
    const uint32_t pending = ic.pending();
    for (unsigned bit = 0; bit < chip::kInterruptSources; ++bit)
        emit(now_, list_.pending + bit, level_of((pending >> bit) & 1));
    // Both lines are active low: an asserted interrupt line is shown as Low.
    emit(now_, list_.nirq, level_of(!ic.irq_line()));
    emit(now_, list_.nfiq, level_of(!ic.fiq_line()));
}

void BoardSignals::read_uart(unsigned uart)
{
    const Uart& u = uart == 0 ? board_.devices().uart0() : board_.devices().uart1();
    SerialLine& tx = lines_[2 * uart];
    SerialLine& rx = lines_[2 * uart + 1];
    // Both frames are added before the waves advance, so that edges of the two directions come out
    // in time order.
    tx.add(u.transmitting());
    rx.add(u.receiving());
    // A frame that began before now is on the line from its start.
    advance(now_);
    // Emitted even if no edge was due, which gives a line without a frame its first level; emit()
    // drops it when nothing differs.
    emit(now_, list_.txd[uart], tx.level());
    emit(now_, list_.rxd[uart], rx.level());
}

// Channels 0 and 1 are ZDMA's, 2 and 3 the bridge DMA's.
void BoardSignals::read_dma(unsigned channel)
{
    if (channel < 2) {
        ZdmaChannel& c = board_.devices().zdma().channel(int(channel));
        // An idle channel has no end to wait for, so kNoChange keeps it out of the search in
        // advance().
        busy_[channel].set(c.busy(), c.busy() ? c.request_end() : kNoChange, now_);
    } else {
        BdmaChannel& c = board_.devices().bdma().channel(channel - 2);
        busy_[channel].set(c.moving(), c.moving() ? c.unit_end() : kNoChange, now_);
    }
    emit(now_, list_.dma_busy + channel, busy_[channel].level());  // known from the start
}

void BoardSignals::read_lcd()
{
    LcdController& lcd = board_.devices().lcd();
    vframe_.set(lcd.enabled(), lcd.frame_origin(), lcd.frame_cycles(), lcd.line_cycles(), now_);
    emit(now_, list_.vframe, vframe_.level());  // known from the start
}

void BoardSignals::read_iic()
{
    iic_.set(board_.devices().iic().wave(), now_);
    for (unsigned line = 0; line < 2; ++line) emit(now_, list_.iic_scl + line, iic_.level(line));  // known from the start
}

void BoardSignals::read_iis()
{
    iis_.set(board_.devices().iis().timing(), now_);
    // The new timing can bring changes due by now_, so they are played at their own cycles before
    // the levels are read.
    advance(now_);
    for (unsigned line = 0; line < 3; ++line) emit(now_, list_.iis_lrck + line, iis_.level(line));
}

void BoardSignals::read_segs()
{
    const uint8_t latch = board_.devices().segs().latch();
    // Lit is High: a latch of 0xFF gives Low for all the segments, and 0 gives High.
    for (unsigned s = 0; s < BoardSignalList::kSegments; ++s)
        emit(now_, list_.segments + s, level_of(!(latch & kSegmentBits[s])));  // lit while its bit is 0
}

void BoardSignals::take_anchor()
{
    const Clock& clock = board_.clock();
    const Anchor anchor{clock.cycles(), clock.picoseconds(), clock.mclk_hz()};
    // An anchor is needed only when the rate differs or the last one no longer predicts the
    // clock's time. Below, anchors at or after the new cycle are dropped first, which keeps the
    // list strictly ascending, as the search in picoseconds() requires.
    if (!anchors_.empty() && anchors_.back().hz == anchor.hz && picoseconds(anchor.cycle) == anchor.ps) return;
    while (!anchors_.empty() && anchors_.back().cycle >= anchor.cycle) anchors_.pop_back();
    anchors_.push_back(anchor);
}

uint64_t BoardSignals::picoseconds(uint64_t cycle) const
{
    auto a = anchors_.rbegin();
    while (a + 1 != anchors_.rend() && a->cycle > cycle) ++a;
    // A cycle older than the first anchor gets that anchor's time, as the subtraction is clamped
    // to 0 and cannot wrap.
    const uint64_t n = cycle - std::min(cycle, a->cycle);
    // The product needs 128 bits: at 10^12 picoseconds a second, 64 bits would overflow after
    // about 18.4 million cycles, well under a second at 66 MHz.
    return a->ps + uint64_t((unsigned __int128)n * Clock::kPicosPerSecond / a->hz);
}

// A change made at `cycle`; a pin that carries the signal changes with it.
void BoardSignals::emit(uint64_t cycle, uint32_t signal, Level level)
{
    // A frame learnt late must not undo what a pin already showed after its start.
    if (cycle < latest_[signal] || level == levels_[signal]) return;
    // Changes before handed_until_ have already gone to the sink, so a late one is moved up to it:
    // with handed_until_ at 500, a change at 480 is recorded at 500.
    cycle = std::max(cycle, handed_until_);
    levels_[signal] = level;
    latest_[signal] = cycle;
    if (pending_.empty() || pending_.back().cycle <= cycle) {
        pending_.push_back({cycle, signal, level});
    } else {
        // A late change goes behind those of the same cycle, so equal cycles stay in the order
        // they were emitted; flush() relies on this to find the last one.
        auto at = pending_.end();
        while (at != pending_.begin() && std::prev(at)->cycle > cycle) --at;
        pending_.insert(at, {cycle, signal, level});
    }
    // The pin's change is an ordinary emit() of its own signal. It goes no deeper, because the
    // sources are the waves' signals and not pins.
    for (unsigned s = 0; s < kSources; ++s)
        if (source_signal_[s] == signal && routed_pin_[s] != kNone) emit(cycle, routed_pin_[s], level);
}

// A frame may still begin at the end of the one on a line, and IIS's next half frame at the
// end of this one: nothing from there on is settled.
uint64_t BoardSignals::horizon() const
{
    // With now_ at 1000 and a frame ending at 900, the result is 900: changes from 900 on wait.
    // With nothing active it is at most now_, and changes at now_ itself wait too, since more may
    // come in the same cycle.
    uint64_t horizon = now_;
    horizon = std::min(horizon, board_.devices().iis().timing().next);
    for (const Uart* u : {&board_.devices().uart0(), &board_.devices().uart1()})
        for (const Uart::Frame& f : {u->transmitting(), u->receiving()})
            if (f.active) horizon = std::min(horizon, f.end);
    return horizon;
}

void BoardSignals::flush(uint64_t before)
{
    handed_until_ = std::max(handed_until_, before);
    // The bound is exclusive, so callers that want the changes of a cycle included pass that cycle
    // plus one.
    while (!pending_.empty() && pending_.front().cycle < before) {
        const Change c = pending_.front();
        pending_.pop_front();
        // Of a signal's changes at one cycle, the last stands.
        bool later = false;
        // pending_ is sorted, so the changes of one cycle are neighbours and the search stops at
        // the first later cycle.
        for (auto it = pending_.begin(); it != pending_.end() && it->cycle == c.cycle && !later; ++it)
            later = it->signal == c.signal;
        // A signal that goes from Low to High and back within one cycle leaves no trace: High is
        // superseded, and Low equals what was handed on.
        if (later || c.level == handed_[c.signal]) continue;
        handed_[c.signal] = c.level;
        // Signals that are not kept are left out only here; they still have to pass through emit()
        // because a kept pin may follow them.
        if (kept_[c.signal]) sink_.change(picoseconds(c.cycle), c.signal, c.level);
    }
}

void BoardSignals::settle()
{
    if (ended_) return;
    // Waves move on without board events, so they are played up to the clock's present cycle
    // before handing on.
    at(board_.clock().cycles());
    flush(horizon());
}

void BoardSignals::finish()
{
    if (ended_) return;
    // The clock may stand behind now_, and the end must not come before changes already made.
    end_at(std::max(now_, board_.clock().cycles()));
}

void BoardSignals::end_at(uint64_t cycle)
{
    at(cycle);
    // Nothing more can be learnt after the end, so the horizon is ignored and the changes of the
    // last cycle go out as well.
    flush(cycle + 1);
    sink_.end(picoseconds(cycle));
    board_.events().unsubscribe(*this);
    ended_ = true;
}

// The waves of the state left stop where it was left; those of the state put back start at its time.
void BoardSignals::on_state_replaced(uint64_t left)
{
    // The waves of the state left ran up to where it was left, with its time base.
    at(left);
    // The clock already belongs to the state put back, while the anchors still describe the one
    // left until take_anchor() below.
    const uint64_t cycle = board_.clock().cycles();
    if (cycle < now_) {
        char when[64];
        std::snprintf(when, sizeof when, "%.6f s", double(board_.clock().picoseconds()) / double(Clock::kPicosPerSecond));
        ended_early_ = std::string("the board went back to ") + when + " (a state put back), and a record cannot go back";
        // The remaining changes are handed on with the old anchors, and the sink is ended at the
        // last cycle reached before the jump.
        flush(now_ + 1);
        sink_.end(picoseconds(now_));
        board_.events().unsubscribe(*this);
        ended_ = true;
        return;
    }
    // No more frames can come from the state left, so all it made is handed on before now_ and the
    // anchors move to the new state.
    flush(now_ + 1);
    now_ = cycle;
    take_anchor();
    reset_waves();
    timers_ = TimerOutputs([this](unsigned o, uint64_t c, Level level) { emit(c, list_.timer_outputs + o, level); });
    // Every level is read afresh from the new state, and emit() passes on only those that differ
    // from the levels before the jump.
    read_all();
    flush(horizon());
}

}  // namespace ev40
