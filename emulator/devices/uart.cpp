#include "devices/uart.h"

#include <algorithm>
#include <cstring>

#include "core/bus.h"
#include "core/clock.h"
#include "core/diagnostics.h"
#include "core/state_io.h"
#include "devices/register_access.h"

namespace ev40 {

namespace {
using namespace chip::UART;

// UMSTAT: the far end always lets the UART send.
constexpr uint32_t kCtsActive = UMSTAT_CTS.put(1);

constexpr size_t kRxTrigger[UFCON_RX_TRIG.max() + 1] = {4, 8, 12, 16};
constexpr size_t kTxTrigger[UFCON_TX_TRIG.max() + 1] = {0, 4, 8, 12};
constexpr uint64_t kTimeOutFrames = 3;
constexpr int kEventPriority = 10;
// A frame of 12 bits (start, eight data, parity, two stop) at the slowest divisor.
constexpr uint64_t kLongestFrame = 16 * (uint64_t(UBRDIV_UBRDIV.max()) + 1) * 12;
}  // namespace

Uart::Uart(DeviceContext context, const chip_registers::Block& block)
    : context_(context), name_(block.name), registers_(context.diagnostics, block.name, block),
      tx_event_(std::string(block.name) + " transmit", kEventPriority, [this](uint64_t) { catch_up(); }),
      rx_event_(std::string(block.name) + " receive", kEventPriority, [this](uint64_t) { catch_up(); }),
      time_out_event_(std::string(block.name) + " time-out", kEventPriority, [this](uint64_t) { catch_up(); })
{
    declare_registers();
}

// A change of the line settings may let a waiting byte move.
void Uart::declare_registers()
{
    const auto setting = [this](RegisterFile::Name reg) {
        return [this, reg](uint32_t value) {
            registers_.store(reg, value);
            if (!shifting_) start_shift(context_.clock.cycles());
            schedule_time_out();
            update();
        };
    };
    registers_.on_write(ULCON, setting(ULCON))
        .on_write(UCON, [this](uint32_t value) { write_ucon(value); })
        .on_write(UFCON, [this](uint32_t value) { write_ufcon(value); })
        .on_write(UMCON, setting(UMCON))
        .on_write(UBRDIV, setting(UBRDIV))
        .on_read(UTRSTAT, [this] { return utrstat(); })
        .on_read(UFSTAT, [this] { return ufstat(); })
        .on_read(UMSTAT, [] { return kCtsActive; })
        .on_read(UERSTAT, [this] { return read_uerstat(); })
        .read_changes_state(UERSTAT)
        .on_write(UTXH, [this](uint32_t value) { write_utxh(uint8_t(value)); })
        .on_read(URXH, [this] { return uint32_t(read_urxh()); })
        .read_changes_state(URXH);
}

void Uart::reset()
{
    context_.scheduler.cancel(tx_event_);
    context_.scheduler.cancel(time_out_event_);
    registers_.reset();
    tx_fifo_.clear();
    rx_fifo_.clear();
    shifting_ = false;
    break_out_ = false;
    time_out_ = false;
    time_out_at_ = UINT64_MAX;
    last_received_ = 0;
    update();
    // The far end is not the chip: a frame it has on the line goes on.
}

uint64_t Uart::bit_cycles() const { return 16 * (uint64_t(registers_.value(UBRDIV_UBRDIV)) + 1); }

// Data bits from 5 (BITS5) up; a parity bit for every PMD of the form 1xx.
uint64_t Uart::frame_cycles() const
{
    const uint32_t data = 5 + registers_.value(ULCON_WL);
    const uint32_t parity = registers_.value(ULCON_PMD) >= ULCON_PMD_ODD ? 1 : 0;
    const uint32_t stop = registers_.value(ULCON_STB) == ULCON_STB_TWO ? 2 : 1;
    return bit_cycles() * (1 + data + parity + stop);
}

Uart::Frame Uart::frame(bool active, uint64_t end, uint8_t byte, LineFault fault) const
{
    if (!active) return {};
    const uint64_t length = frame_cycles();
    return {true,
            end - length,
            end,
            bit_cycles(),
            byte,
            uint8_t(5 + registers_.value(ULCON_WL)),
            uint8_t(registers_.value(ULCON_PMD)),
            uint8_t(registers_.value(ULCON_STB) == ULCON_STB_TWO ? 2 : 1),
            fault};
}

Uart::Frame Uart::transmitting() const
{
    return frame(shifting_, shift_end_, shift_byte_ & data_mask(), break_out_ ? LineFault::Break : LineFault::None);
}

Uart::Frame Uart::receiving() const
{
    if (pending_.empty()) return {};
    return frame(far_busy_, far_end_, pending_.front().byte & data_mask(), pending_.front().fault);
}

bool Uart::fifo_mode() const { return registers_.test(UFCON_FIFO_EN); }
size_t Uart::capacity() const { return fifo_mode() ? kFifoSize : 1; }
uint8_t Uart::data_mask() const { return uint8_t(UTXH_DATA.max() >> (ULCON_WL_BITS8 - registers_.value(ULCON_WL))); }
bool Uart::transmit_enabled() const { return registers_.value(UCON_TX_MODE) != UCON_TX_MODE_DISABLED; }
bool Uart::receive_enabled() const { return registers_.value(UCON_RX_MODE) != UCON_RX_MODE_DISABLED; }
uint32_t Uart::dma_mode() const
{
    return std::strcmp(name_, chip_registers::UART0.name) == 0 ? UCON_RX_MODE_BDMA0 : UCON_RX_MODE_BDMA1;
}

uint32_t Uart::utrstat() const
{
    return UTRSTAT_RX_READY.put(!rx_fifo_.empty()) | UTRSTAT_TX_BUF_EMPTY.put(tx_fifo_.empty()) |
           UTRSTAT_TX_EMPTY.put(tx_fifo_.empty() && !shifting_);
}

// The counts wrap at 16, which the full flags tell apart from 0.
uint32_t Uart::ufstat() const
{
    if (!fifo_mode()) return 0;
    return UFSTAT_RX_COUNT.put(uint32_t(rx_fifo_.size())) | UFSTAT_TX_COUNT.put(uint32_t(tx_fifo_.size())) |
           UFSTAT_RX_FULL.put(rx_fifo_.size() >= kFifoSize) | UFSTAT_TX_FULL.put(tx_fifo_.size() >= kFifoSize);
}

uint32_t Uart::read_uerstat()
{
    const uint32_t errors = registers_.value(UERSTAT);
    registers_.store(UERSTAT, 0);
    return errors;
}

// Every access first brings the line up to now.
uint32_t Uart::read(uint32_t offset, unsigned size)
{
    catch_up();
    return registers_.read(offset, size);
}

void Uart::write(uint32_t offset, uint32_t value, unsigned size)
{
    catch_up();
    registers_.write(offset, value, size);
}

const RegisterFile* Uart::registers_of(const chip_registers::Block& block)
{
    if (!registers_.of(block)) return nullptr;
    catch_up();
    return &registers_;
}

void Uart::write_ucon(uint32_t value)
{
    registers_.store(UCON, value);
    const uint32_t other = dma_mode() == UCON_RX_MODE_BDMA0 ? UCON_RX_MODE_BDMA1 : UCON_RX_MODE_BDMA0;
    if (!mode_said_ && (UCON_RX_MODE.get(value) == other || UCON_TX_MODE.get(value) == other)) {
        mode_said_ = true;
        context_.diagnostics.warn(std::string(name_) + ": UCON " + hex32(value) + " asks for the bridge DMA channel of " +
                                  "the other UART, which does not serve this one: no DMA request");
    }
    if (!shifting_) start_shift(context_.clock.cycles());
    schedule_time_out();
    update();
}

void Uart::write_ufcon(uint32_t value)
{
    // The FIFO resets clear themselves.
    registers_.store(UFCON, UFCON_TX_FIFO_RESET.set(UFCON_RX_FIFO_RESET.set(value, 0), 0));
    if (UFCON_RX_FIFO_RESET.test(value)) {
        rx_fifo_.clear();
        time_out_ = false;
    }
    if (UFCON_TX_FIFO_RESET.test(value)) tx_fifo_.clear();
    if (!shifting_) start_shift(context_.clock.cycles());
    schedule_time_out();
    update();
}

void Uart::write_utxh(uint8_t byte)
{
    if (tx_fifo_.size() >= capacity()) {
        context_.diagnostics.warn(std::string(name_) + ": byte " + hex32(byte) +
                                  " written to UTXH with the transmit FIFO full; lost");
        return;
    }
    tx_fifo_.push_back(byte);
    if (!shifting_) start_shift(context_.clock.cycles());
    update();
}

uint8_t Uart::read_urxh()
{
    if (rx_fifo_.empty()) {
        context_.diagnostics.warn(std::string(name_) + ": URXH read with nothing received");
        return last_received_;
    }
    last_received_ = rx_fifo_.front();
    rx_fifo_.pop_front();
    if (rx_fifo_.empty()) time_out_ = false;
    schedule_time_out();
    update();
    return last_received_;
}

bool Uart::receive(uint8_t byte, LineFault fault)
{
    catch_up();
    if (pending_.size() >= kPendingLimit) return false;
    pending_.push_back({byte, fault});
    if (!far_busy_) start_far_frame(context_.clock.cycles());
    return true;
}

bool Uart::receive(std::string_view bytes)
{
    bool all = true;
    for (char c : bytes) all = receive(uint8_t(c)) && all;
    return all;
}

// The line's moments in the order they come: a frame out, a frame in, the time-out.
void Uart::catch_up()
{
    const uint64_t now = context_.clock.cycles();
    for (;;) {
        const uint64_t out = shifting_ ? shift_end_ : UINT64_MAX;
        const uint64_t in = far_busy_ ? far_end_ : UINT64_MAX;
        const uint64_t quiet = time_out_at_;
        const uint64_t next = std::min({out, in, quiet});
        if (next > now) return;
        if (next == out) shift_ended();
        else if (next == in) far_frame_ended();
        else timed_out();
    }
}

void Uart::start_shift(uint64_t at)
{
    if (shifting_ || !transmit_enabled()) return;
    break_out_ = registers_.test(UCON_SEND_BREAK);
    if (!break_out_) {
        if (tx_fifo_.empty()) return;
        shift_byte_ = tx_fifo_.front();
        tx_fifo_.pop_front();
    }
    shifting_ = true;
    shift_end_ = at + frame_cycles();
    context_.scheduler.schedule_at(tx_event_, shift_end_);
    context_.bus.events().signals(name_);
    if (!break_out_) transmit_fifo_fell();
}

void Uart::shift_ended()
{
    shifting_ = false;
    const bool loop_back = registers_.test(UCON_LOOPBACK);
    if (break_out_) {
        registers_.store(UCON, UCON_SEND_BREAK.set(registers_.value(UCON), 0));
        context_.bus.events().uart_line(name_, "break sent");
        if (loop_back) frame_received({0, LineFault::Break}, shift_end_);
    } else {
        const uint8_t byte = shift_byte_ & data_mask();
        context_.bus.events().uart(BoardEventKind::UartTx, name_, byte);
        if (loop_back) frame_received({byte, LineFault::None}, shift_end_);
        else if (sink_) sink_(byte);
    }
    start_shift(shift_end_);  // the next byte follows at once
    update();
}

void Uart::drain_transmitter()
{
    while (shifting_) shift_ended();
}

void Uart::start_far_frame(uint64_t at)
{
    if (far_busy_ || pending_.empty()) return;
    far_busy_ = true;
    far_end_ = at + frame_cycles();
    context_.scheduler.schedule_at(rx_event_, far_end_);
    context_.bus.events().signals(name_);
}

void Uart::far_frame_ended()
{
    far_busy_ = false;
    const FarFrame frame = pending_.front();
    pending_.pop_front();
    if (!registers_.test(UCON_LOOPBACK)) frame_received(frame, far_end_);
    start_far_frame(far_end_);
    update();
}

void Uart::frame_received(const FarFrame& frame, uint64_t at)
{
    if (!receive_enabled()) {
        if (!lost_said_)
            context_.diagnostics.warn(std::string(name_) + ": a byte arrived with the receiver off (UCON's receive "
                                      "mode 00): lost, as are the others until it is on");
        lost_said_ = true;
        return;
    }
    last_frame_in_ = at;
    time_out_ = false;
    if (frame.fault == LineFault::Break) {
        line_error(UERSTAT_BREAK, "break received");
    } else if (rx_fifo_.size() >= capacity()) {
        // The FIFO drops the new byte; the holding register takes it over the old one.
        if (!fifo_mode()) rx_fifo_.back() = frame.byte & data_mask();
        line_error(UERSTAT_OVERRUN, "overrun");
    } else {
        rx_fifo_.push_back(frame.byte & data_mask());
        context_.bus.events().uart(BoardEventKind::UartRx, name_, rx_fifo_.back());
        if (frame.fault == LineFault::Parity) line_error(UERSTAT_PARITY, "parity error");
        if (frame.fault == LineFault::Frame) line_error(UERSTAT_FRAME, "frame error");
        receive_fifo_grew();
    }
    schedule_time_out();
}

void Uart::line_error(chip::FieldName bit, const char* what)
{
    registers_.store(UERSTAT, registers_.value(UERSTAT) | bit.mask());
    context_.bus.events().uart_line(name_, what);
    if (registers_.test(UCON_RX_ERR_INT) && interrupts_.error) interrupts_.error();
}

// In FIFO mode with the time-out on, 3 frame times after the last frame while bytes wait.
uint64_t Uart::time_out_due() const
{
    if (!fifo_mode() || !registers_.test(UCON_RX_TIMEOUT) || rx_fifo_.empty() || time_out_) return UINT64_MAX;
    return last_frame_in_ + kTimeOutFrames * frame_cycles();
}

void Uart::schedule_time_out()
{
    const uint64_t at = time_out_due();
    time_out_at_ = at == UINT64_MAX ? at : std::max(at, context_.clock.cycles());
    if (at == UINT64_MAX) context_.scheduler.cancel(time_out_event_);
    else context_.scheduler.schedule_at(time_out_event_, time_out_at_);
}

void Uart::timed_out()
{
    context_.scheduler.cancel(time_out_event_);
    time_out_at_ = UINT64_MAX;
    time_out_ = true;
    if (registers_.value(UCON_RX_MODE) == UCON_RX_MODE_INT_POLL && !registers_.test(UCON_RX_INT_TYPE) &&
        interrupts_.receive)
        interrupts_.receive();
    update();
}

void Uart::transmit_fifo_fell()
{
    if (registers_.value(UCON_TX_MODE) != UCON_TX_MODE_INT_POLL || registers_.test(UCON_TX_INT_TYPE) ||
        !interrupts_.transmit)
        return;
    const size_t level = fifo_mode() ? kTxTrigger[registers_.value(UFCON_TX_TRIG)] : 0;
    if (tx_fifo_.size() == level) interrupts_.transmit();
}

void Uart::receive_fifo_grew()
{
    if (registers_.value(UCON_RX_MODE) != UCON_RX_MODE_INT_POLL || registers_.test(UCON_RX_INT_TYPE) ||
        !interrupts_.receive)
        return;
    const size_t level = fifo_mode() ? kRxTrigger[registers_.value(UFCON_RX_TRIG)] : 1;
    if (rx_fifo_.size() == level) interrupts_.receive();
}

void Uart::update()
{
    const bool rx_int = registers_.value(UCON_RX_MODE) == UCON_RX_MODE_INT_POLL && registers_.test(UCON_RX_INT_TYPE);
    const bool tx_int = registers_.value(UCON_TX_MODE) == UCON_TX_MODE_INT_POLL && registers_.test(UCON_TX_INT_TYPE);
    const size_t rx_level = fifo_mode() ? kRxTrigger[registers_.value(UFCON_RX_TRIG)] : 1;
    const size_t tx_level = fifo_mode() ? kTxTrigger[registers_.value(UFCON_TX_TRIG)] : 0;
    const bool rx = rx_int && (rx_fifo_.size() >= rx_level || (time_out_ && !rx_fifo_.empty()));
    const bool tx = tx_int && tx_fifo_.size() <= tx_level;
    if (rx != rx_level_ && interrupts_.receive_level) interrupts_.receive_level(rx);
    if (tx != tx_level_ && interrupts_.transmit_level) interrupts_.transmit_level(tx);
    rx_level_ = rx;
    tx_level_ = tx;
    const bool dma = dma_requesting(dma_mode() == UCON_RX_MODE_BDMA0 ? 0 : 1);
    if (dma == dma_request_) return;
    dma_request_ = dma;
    dma_request_changed();
}

bool Uart::dma_requesting(unsigned channel) const
{
    const uint32_t mode = dma_mode();
    if (channel != (mode == UCON_RX_MODE_BDMA0 ? 0u : 1u)) return false;
    return (registers_.value(UCON_RX_MODE) == mode && !rx_fifo_.empty()) ||
           (registers_.value(UCON_TX_MODE) == mode && tx_fifo_.size() < capacity());
}

uint64_t Uart::dma_request_stable_until() const
{
    uint64_t until = UINT64_MAX;
    if (shifting_) until = std::min(until, shift_end_ - 1);
    if (far_busy_) until = std::min(until, far_end_ - 1);
    return until;
}

// The status moves when a frame has left or come in; UCON's break bit when the break has
// ended; URXH's and UERSTAT's reads change the UART, and the other registers change only
// when written.
std::optional<PredictedRead> Uart::predict(uint32_t offset, unsigned size, uint64_t cycle) const
{
    uint64_t until = UINT64_MAX;
    const uint32_t reg = word_offset(offset);
    if (reg == UTRSTAT.offset || reg == UFSTAT.offset) until = dma_request_stable_until();
    if (reg == UCON.offset && shifting_ && break_out_) until = shift_end_ - 1;
    return registers_.predict_held(offset, size, cycle, until);
}

namespace {
void save_queue(StateWriter& out, const std::deque<uint8_t>& queue)
{
    out.bytes(std::vector<uint8_t>(queue.begin(), queue.end()));
}

std::deque<uint8_t> load_queue(StateReader& in, size_t limit)
{
    const std::vector<uint8_t> bytes = in.bytes();
    if (bytes.size() > limit) in.fail(std::to_string(bytes.size()) + " bytes queued, at most " + std::to_string(limit));
    return std::deque<uint8_t>(bytes.begin(), bytes.end());
}
}  // namespace

void Uart::save(StateWriter& out) const
{
    out.begin(name_);
    registers_.save(out);
    out.event(tx_event_);
    out.event(rx_event_);
    out.event(time_out_event_);
    save_queue(out, tx_fifo_);
    out.boolean(shifting_);
    out.boolean(break_out_);
    out.u8(shift_byte_);
    out.u64(shift_end_);
    save_queue(out, rx_fifo_);
    out.u64(last_frame_in_);
    out.boolean(time_out_);
    out.u64(time_out_at_);
    out.u32(uint32_t(pending_.size()));
    for (const FarFrame& f : pending_) {
        out.u8(f.byte);
        out.u32(uint32_t(f.fault));
    }
    out.boolean(far_busy_);
    out.u64(far_end_);
    out.u8(last_received_);
    out.boolean(rx_level_);
    out.boolean(tx_level_);
    out.boolean(dma_request_);
    out.end();
}

void Uart::load(StateReader& in)
{
    in.begin(name_);
    registers_.load(in);
    const uint64_t now = context_.clock.cycles(), latest = now + kLongestFrame;
    in.event(tx_event_, context_.scheduler, kLongestFrame);
    in.event(rx_event_, context_.scheduler, kLongestFrame);
    in.event(time_out_event_, context_.scheduler, kTimeOutFrames * kLongestFrame);
    tx_fifo_ = load_queue(in, kFifoSize);
    shifting_ = in.boolean();
    break_out_ = in.boolean();
    shift_byte_ = in.u8();
    shift_end_ = in.u64();
    if (shifting_) in.at_most(shift_end_, latest, "end of the frame going out");
    rx_fifo_ = load_queue(in, kFifoSize);
    last_frame_in_ = in.not_after(in.u64(), now, "last frame in");
    time_out_ = in.boolean();
    time_out_at_ = in.u64();
    if (time_out_at_ != UINT64_MAX) in.at_most(time_out_at_, now + kTimeOutFrames * kLongestFrame, "receive time-out");
    pending_.resize(in.count(5));
    if (pending_.size() > kPendingLimit) in.fail(std::to_string(pending_.size()) + " frames queued by the far end");
    for (FarFrame& f : pending_) {
        f.byte = in.u8();
        f.fault = LineFault(in.below(uint32_t(LineFault::Break) + 1, "line fault"));
    }
    far_busy_ = in.boolean();
    in.check(!far_busy_ || !pending_.empty(), "a frame coming in with no byte queued by the far end");
    far_end_ = in.u64();
    if (far_busy_) in.at_most(far_end_, latest, "end of the frame coming in");
    last_received_ = in.u8();
    rx_level_ = in.boolean();
    tx_level_ = in.boolean();
    dma_request_ = in.boolean();
    in.end();
}

}  // namespace ev40
