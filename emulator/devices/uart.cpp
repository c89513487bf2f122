/*
 * Models the serial line lazily: frames are finished in catch_up(), which register accesses, bytes
 * from the far end and two scheduled events call. An outgoing byte goes from write_utxh() to
 * tx_fifo_, is loaded by start_shift(), and reaches the sink in catch_up_transmit(). An incoming
 * byte waits in pending_ for its whole frame, moves to rx_fifo_ in catch_up_receive(), and leaves
 * through read_urxh(). shifting_ and frame_in_ say whether shift_end_ and frame_end_ mean
 * anything. Whatever may unblock a line must call its start function again, since an idle line has
 * no event to wake it.
 */
#include "devices/uart.h"

#include <algorithm>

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

// Indexed by the raw trigger field, so each table has one entry for every value the field can
// hold.
constexpr size_t kRxTrigger[UFCON_RX_TRIG.max() + 1] = {4, 8, 12, 16};
constexpr size_t kTxTrigger[UFCON_TX_TRIG.max() + 1] = {0, 4, 8, 12};
constexpr int kEventPriority = 10;
// A frame of 12 bits (start, eight data, parity, two stop) at the slowest divisor.
constexpr uint64_t kLongestFrame = 16 * (uint64_t(UBRDIV_UBRDIV.max()) + 1) * 12;
}  // namespace

// Both events ignore how late they run, because frame ends are kept as absolute cycles.
Uart::Uart(DeviceContext context, const chip_registers::Block& block)
    : context_(context), name_(block.name), registers_(context.diagnostics, block.name, block),
      tx_event_(std::string(block.name) + " transmit", kEventPriority, [this](uint64_t) { catch_up(); }),
      rx_event_(std::string(block.name) + " receive", kEventPriority, [this](uint64_t) { catch_up(); })
{
    declare_registers();
}

// UERSTAT reads its stored 0. A change of the line settings may let a waiting byte move.
void Uart::declare_registers()
{
    // The value is stored first because line_settings_changed() reads the new mode, frame length
    // and capacity from the registers.
    const auto setting = [this](RegisterFile::Name reg) {
        return [this, reg](uint32_t value) {
            registers_.store(reg, value);
            line_settings_changed();
        };
    };
    registers_.on_write(ULCON, setting(ULCON))
        .on_write(UCON, setting(UCON))
        .on_write(UFCON,
                  [this](uint32_t value) {
                      // The FIFO resets clear themselves.
                      registers_.store(UFCON, UFCON_TX_FIFO_RESET.set(UFCON_RX_FIFO_RESET.set(value, 0), 0));
                      // The reset bits are tested in the written value, since the stored copy has
                      // them cleared. Emptying the FIFO before line_settings_changed() lets a byte
                      // held back by a full FIFO start at once.
                      if (UFCON_RX_FIFO_RESET.test(value)) rx_fifo_.clear();
                      if (UFCON_TX_FIFO_RESET.test(value)) tx_fifo_.clear();
                      line_settings_changed();
                  })
        .on_write(UMCON, setting(UMCON))
        .on_write(UBRDIV, setting(UBRDIV))
        .on_read(UTRSTAT, [this] { return utrstat(); })
        .on_read(UFSTAT, [this] { return ufstat(); })
        .on_read(UMSTAT, [] { return kCtsActive; })
        .on_write(UTXH, [this](uint32_t value) { write_utxh(uint8_t(value)); })
        .on_read(URXH, [this] { return uint32_t(read_urxh()); })
        .read_changes_state(URXH);
}

void Uart::reset()
{
    context_.scheduler.cancel(tx_event_);
    context_.scheduler.cancel(rx_event_);
    registers_.reset();
    tx_fifo_.clear();
    rx_fifo_.clear();
    shifting_ = false;
    frame_in_ = false;
    last_received_ = 0;
    // The far end's queue is not the chip's: what it still has to send waits for the receiver.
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

// Only the end of a frame is stored, so the start is worked back from it with the current line
// settings.
Uart::Frame Uart::frame(bool active, uint64_t end, uint8_t byte) const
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
            uint8_t(registers_.value(ULCON_STB) == ULCON_STB_TWO ? 2 : 1)};
}

size_t Uart::capacity() const { return registers_.test(UFCON_FIFO_EN) ? kFifoSize : 1; }
// Each step of WL below BITS8 drops one high bit: a 5-bit word is three steps below, which turns
// 0xFF into 0x1F.
uint8_t Uart::data_mask() const { return uint8_t(UTXH_DATA.max() >> (ULCON_WL_BITS8 - registers_.value(ULCON_WL))); }
bool Uart::transmit_enabled() const { return registers_.value(UCON_TX_MODE) != UCON_TX_MODE_DISABLED; }
bool Uart::receive_enabled() const { return registers_.value(UCON_RX_MODE) != UCON_RX_MODE_DISABLED; }

// While the last byte is being shifted out, the buffer already counts as empty but the transmitter
// does not.
uint32_t Uart::utrstat() const
{
    return UTRSTAT_RX_READY.put(!rx_fifo_.empty()) | UTRSTAT_TX_BUF_EMPTY.put(tx_fifo_.empty()) |
           UTRSTAT_TX_EMPTY.put(tx_fifo_.empty() && !shifting_);
}

// The counts wrap at 16, which the full flags tell apart from 0.
uint32_t Uart::ufstat() const
{
    if (!registers_.test(UFCON_FIFO_EN)) return 0;
    return UFSTAT_RX_COUNT.put(uint32_t(rx_fifo_.size())) | UFSTAT_TX_COUNT.put(uint32_t(tx_fifo_.size())) |
           UFSTAT_RX_FULL.put(rx_fifo_.size() >= kFifoSize) | UFSTAT_TX_FULL.put(tx_fifo_.size() >= kFifoSize);
}

// Every access first brings the line up to now.
uint32_t Uart::read(uint32_t offset, unsigned size)
{
    catch_up();
    return registers_.read(offset, size);
}

void Uart::write(uint32_t offset, uint32_t value, unsigned size)
{
    // Frames due by now must finish under the old settings; otherwise the new word length or
    // trigger level would apply to bytes already through.
    catch_up();
    registers_.write(offset, value, size);
}

// A frame under way keeps the end it was given; new settings set the length from the next frame
// on.
void Uart::line_settings_changed()
{
    const uint64_t now = context_.clock.cycles();
    if (!shifting_) start_shift(now);
    if (!frame_in_) start_frame_in(now);
}

void Uart::write_utxh(uint8_t byte)
{
    // With the FIFO off, an idle enabled transmitter still accepts two quick writes: the first
    // moves straight to the shift register, the second fills the holding register, and a third is
    // lost.
    if (tx_fifo_.size() >= capacity()) {
        context_.diagnostics.warn(std::string(name_) + ": byte " + hex32(byte) +
                                  " written to UTXH with the transmit FIFO full; lost");
        return;
    }
    tx_fifo_.push_back(byte);
    if (!shifting_) start_shift(context_.clock.cycles());
}

uint8_t Uart::read_urxh()
{
    if (rx_fifo_.empty()) {
        context_.diagnostics.warn(std::string(name_) + ": URXH read with nothing received");
        return last_received_;
    }
    last_received_ = rx_fifo_.front();
    rx_fifo_.pop_front();
    // The byte just taken may have been what kept the line waiting, so the next frame starts from
    // now, not from the end of the last one.
    if (!frame_in_) start_frame_in(context_.clock.cycles());
    return last_received_;
}

bool Uart::receive(uint8_t byte)
{
    // Finishing due frames first takes their bytes off pending_, so the limit is tested against
    // the true queue length.
    catch_up();
    if (pending_.size() >= kPendingLimit) return false;
    pending_.push_back(byte);
    if (!frame_in_) start_frame_in(context_.clock.cycles());
    return true;
}

bool Uart::receive(std::string_view bytes)
{
    bool all = true;
    // receive() stands left of && so that every byte is offered even after one has been refused.
    for (char c : bytes) all = receive(uint8_t(c)) && all;
    return all;
}

void Uart::catch_up()
{
    const uint64_t now = context_.clock.cycles();
    catch_up_transmit(now);
    catch_up_receive(now);
}

void Uart::start_shift(uint64_t at)
{
    // These conditions make a call harmless when nothing can be sent, so callers need not test for
    // a byte or an enabled transmitter.
    if (shifting_ || tx_fifo_.empty() || !transmit_enabled()) return;
    shift_byte_ = tx_fifo_.front();
    tx_fifo_.pop_front();
    shifting_ = true;
    shift_end_ = at + frame_cycles();
    context_.scheduler.schedule_at(tx_event_, shift_end_);
    context_.bus.events().signals(name_);
    // Called after the pop, so the trigger level is compared with the bytes still queued, without
    // the one being shifted.
    transmit_fifo_fell();
}

void Uart::catch_up_transmit(uint64_t now)
{
    // Several frames may be due. With 5600-cycle frames, the first ending at 5600 and now at
    // 12000, two bytes leave and a third is left to end at 16800.
    while (shifting_ && shift_end_ <= now) {
        // Must be cleared before start_shift(), which does nothing while a frame is marked as
        // going out.
        shifting_ = false;
        context_.bus.events().uart(BoardEventKind::UartTx, name_, uint8_t(shift_byte_ & data_mask()));
        if (sink_) sink_(shift_byte_ & data_mask());
        start_shift(shift_end_);  // the next byte follows at once
    }
}

// Each pass takes the current frame's own end as the time, so it sends one byte and loads the next
// without moving the clock. With the transmitter disabled it stops after the current frame and
// leaves the FIFO as it is.
void Uart::drain_transmitter()
{
    while (shifting_) catch_up_transmit(shift_end_);
}

void Uart::start_frame_in(uint64_t at)
{
    // Room in the FIFO is checked here only; catch_up_receive() adds the byte without testing
    // again.
    if (frame_in_ || pending_.empty() || !receive_enabled() || rx_fifo_.size() >= capacity()) return;
    frame_in_ = true;
    frame_end_ = at + frame_cycles();
    context_.scheduler.schedule_at(rx_event_, frame_end_);
    context_.bus.events().signals(name_);
}

void Uart::catch_up_receive(uint64_t now)
{
    while (frame_in_ && frame_end_ <= now) {
        frame_in_ = false;
        // The byte stays at the front of pending_ until its frame ends, which is where receiving()
        // finds it.
        rx_fifo_.push_back(pending_.front() & data_mask());
        context_.bus.events().uart(BoardEventKind::UartRx, name_, uint8_t(rx_fifo_.back()));
        pending_.pop_front();
        receive_fifo_grew();
        start_frame_in(frame_end_);
    }
}

void Uart::transmit_fifo_fell()
{
    if (registers_.value(UCON_TX_MODE) != UCON_TX_MODE_INT_POLL || !interrupts_.transmit) return;
    const size_t level = registers_.test(UFCON_FIFO_EN) ? kTxTrigger[registers_.value(UFCON_TX_TRIG)] : 0;
    // Equality gives one pulse on the way down: at level 4, going from 5 to 4 requests an
    // interrupt, going from 4 to 3 does not.
    if (tx_fifo_.size() == level) interrupts_.transmit();
}

void Uart::receive_fifo_grew()
{
    if (registers_.value(UCON_RX_MODE) != UCON_RX_MODE_INT_POLL || !interrupts_.receive) return;
    const size_t level = registers_.test(UFCON_FIFO_EN) ? kRxTrigger[registers_.value(UFCON_RX_TRIG)] : 1;
    // At level 8 only the step from 7 to 8 requests an interrupt; the count must drop below 8 and
    // rise again for another.
    if (rx_fifo_.size() == level) interrupts_.receive();
}

// The status moves when a frame has left or come in; URXH's read takes the byte, and the other
// registers change only when written.
std::optional<PredictedRead> Uart::predict(uint32_t offset, unsigned size, uint64_t cycle) const
{
    uint64_t until = UINT64_MAX;
    const uint32_t reg = word_offset(offset);
    if (reg == UTRSTAT.offset || reg == UFSTAT.offset) {
        // The flags and counts can change at the end cycle itself, so the prediction holds through
        // the cycle before the earlier of the two ends.
        if (shifting_) until = std::min(until, shift_end_ - 1);
        if (frame_in_) until = std::min(until, frame_end_ - 1);
    }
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
    // load() reads the fields in this same order, so the two must change together.
    out.begin(name_);
    registers_.save(out);
    out.event(tx_event_);
    out.event(rx_event_);
    save_queue(out, tx_fifo_);
    out.boolean(shifting_);
    out.u8(shift_byte_);
    out.u64(shift_end_);
    save_queue(out, rx_fifo_);
    save_queue(out, pending_);
    out.boolean(frame_in_);
    out.u64(frame_end_);
    out.u8(last_received_);
    out.end();
}

void Uart::load(StateReader& in)
{
    in.begin(name_);
    registers_.load(in);
    // No frame in progress can end later than one longest frame from now.
    const uint64_t latest = context_.clock.cycles() + kLongestFrame;
    in.event(tx_event_, context_.scheduler, kLongestFrame);
    in.event(rx_event_, context_.scheduler, kLongestFrame);
    tx_fifo_ = load_queue(in, kFifoSize);
    shifting_ = in.boolean();
    shift_byte_ = in.u8();
    shift_end_ = in.u64();
    if (shifting_) in.at_most(shift_end_, latest, "end of the frame going out");
    rx_fifo_ = load_queue(in, kFifoSize);
    pending_ = load_queue(in, kPendingLimit);
    frame_in_ = in.boolean();
    // catch_up_receive() takes pending_.front() without a test, so a frame coming in needs a
    // queued byte.
    in.check(!frame_in_ || !pending_.empty(), "a frame coming in with no byte queued by the far end");
    frame_end_ = in.u64();
    if (frame_in_) in.at_most(frame_end_, latest, "end of the frame coming in");
    last_received_ = in.u8();
    in.end();
}

}  // namespace ev40
