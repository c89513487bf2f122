#include "devices/uart.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "core/bus.h"
#include "core/clock.h"
#include "core/diagnostics.h"
#include "core/state_io.h"
#include "devices/register_access.h"

namespace ev40 {

namespace {
constexpr uint32_t UTRSTAT = 0x10;
constexpr uint32_t UFSTAT = 0x18;
constexpr uint32_t UTXH = 0x20;
constexpr uint32_t URXH = 0x24;

// UFCON
constexpr uint32_t kFifoEnable = 1u << 0;
constexpr uint32_t kRxFifoReset = 1u << 1;
constexpr uint32_t kTxFifoReset = 1u << 2;
// UTRSTAT
constexpr uint32_t kRxReady = 1u << 0, kTxBufferEmpty = 1u << 1, kTxEmpty = 1u << 2;
// UFSTAT
constexpr uint32_t kRxFull = 1u << 8, kTxFull = 1u << 9;
// UMSTAT
constexpr uint32_t kCtsActive = 1u << 0;
constexpr uint32_t kModeInterruptOrPolling = 1;

constexpr size_t kRxTrigger[4] = {4, 8, 12, 16};
constexpr size_t kTxTrigger[4] = {0, 4, 8, 12};
constexpr int kEventPriority = 10;

const chip_registers::Block& block_named(const char* name)
{
    for (const chip_registers::Block* block : {&chip_registers::UART0, &chip_registers::UART1})
        if (std::strcmp(block->name, name) == 0) return *block;
    throw std::logic_error(std::string("no UART named ") + name + " in the chip's table");
}
}  // namespace

Uart::Uart(DeviceContext context, const char* name)
    : context_(context), name_(name), registers_(context.diagnostics, name, block_named(name)),
      tx_event_(std::string(name) + " transmit", kEventPriority, [this](uint64_t) { catch_up(); }),
      rx_event_(std::string(name) + " receive", kEventPriority, [this](uint64_t) { catch_up(); })
{
    declare_registers(block_named(name));
}

// UERSTAT reads its stored 0. A change of the line settings may let a waiting byte move.
void Uart::declare_registers(const chip_registers::Block& block)
{
    const auto setting = [this](uint32_t& reg) {
        return [this, &reg](uint32_t value) {
            reg = value;
            line_settings_changed();
        };
    };
    const auto reg = [&block](const char* kind) { return numbered_register(kind, block); };
    registers_.on_read(reg("ULCON").c_str(), [this] { return ulcon_; })
        .on_write(reg("ULCON").c_str(), setting(ulcon_))
        .on_read(reg("UCON").c_str(), [this] { return ucon_; })
        .on_write(reg("UCON").c_str(), setting(ucon_))
        .on_read(reg("UFCON").c_str(), [this] { return ufcon_; })
        .on_write(reg("UFCON").c_str(),
                  [this](uint32_t value) {
                      ufcon_ = value & ~(kRxFifoReset | kTxFifoReset);
                      if (value & kRxFifoReset) rx_fifo_.clear();
                      if (value & kTxFifoReset) tx_fifo_.clear();
                      line_settings_changed();
                  })
        .on_read(reg("UMCON").c_str(), [this] { return umcon_; })
        .on_write(reg("UMCON").c_str(), setting(umcon_))
        .on_read(reg("UBRDIV").c_str(), [this] { return ubrdiv_; })
        .on_write(reg("UBRDIV").c_str(), setting(ubrdiv_))
        .on_read(reg("UTRSTAT").c_str(), [this] { return utrstat(); })
        .on_read(reg("UFSTAT").c_str(), [this] { return ufstat(); })
        .on_read(reg("UMSTAT").c_str(), [] { return kCtsActive; })
        .on_write(reg("UTXH").c_str(), [this](uint32_t value) { write_utxh(uint8_t(value)); })
        .on_read(reg("URXH").c_str(), [this] { return uint32_t(read_urxh()); })
        .read_changes_state(reg("URXH").c_str());
}

void Uart::reset()
{
    context_.scheduler.cancel(tx_event_);
    context_.scheduler.cancel(rx_event_);
    ulcon_ = ucon_ = ufcon_ = umcon_ = ubrdiv_ = 0;
    tx_fifo_.clear();
    rx_fifo_.clear();
    shifting_ = false;
    frame_in_ = false;
    last_received_ = 0;
    // The far end's queue is not the chip's: what it still has to send waits for the receiver.
}

uint64_t Uart::frame_cycles() const
{
    const uint32_t data = 5 + field(ulcon_, 0, 2);
    const uint32_t parity = field(ulcon_, 5, 1);  // 1xx: a parity bit
    const uint32_t stop = 1 + field(ulcon_, 2, 1);
    return bit_cycles() * (1 + data + parity + stop);
}

size_t Uart::capacity() const { return ufcon_ & kFifoEnable ? kFifoSize : 1; }
uint8_t Uart::data_mask() const { return uint8_t(0xff >> (3 - field(ulcon_, 0, 2))); }
bool Uart::transmit_enabled() const { return field(ucon_, 2, 2) != 0; }
bool Uart::receive_enabled() const { return field(ucon_, 0, 2) != 0; }

uint32_t Uart::utrstat() const
{
    return (rx_fifo_.empty() ? 0 : kRxReady) | (tx_fifo_.empty() ? kTxBufferEmpty : 0) |
           (tx_fifo_.empty() && !shifting_ ? kTxEmpty : 0);
}

uint32_t Uart::ufstat() const
{
    if (!(ufcon_ & kFifoEnable)) return 0;
    return uint32_t(rx_fifo_.size() & 0xf) | uint32_t(tx_fifo_.size() & 0xf) << 4 |
           (rx_fifo_.size() >= kFifoSize ? kRxFull : 0) | (tx_fifo_.size() >= kFifoSize ? kTxFull : 0);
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

void Uart::line_settings_changed()
{
    const uint64_t now = context_.clock.cycles();
    if (!shifting_) start_shift(now);
    if (!frame_in_) start_frame_in(now);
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
}

uint8_t Uart::read_urxh()
{
    if (rx_fifo_.empty()) {
        context_.diagnostics.warn(std::string(name_) + ": URXH read with nothing received");
        return last_received_;
    }
    last_received_ = rx_fifo_.front();
    rx_fifo_.pop_front();
    if (!frame_in_) start_frame_in(context_.clock.cycles());
    return last_received_;
}

bool Uart::receive(uint8_t byte)
{
    catch_up();
    if (pending_.size() >= kPendingLimit) return false;
    pending_.push_back(byte);
    if (!frame_in_) start_frame_in(context_.clock.cycles());
    return true;
}

bool Uart::receive(std::string_view bytes)
{
    bool all = true;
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
    if (shifting_ || tx_fifo_.empty() || !transmit_enabled()) return;
    shift_byte_ = tx_fifo_.front();
    tx_fifo_.pop_front();
    shifting_ = true;
    shift_end_ = at + frame_cycles();
    context_.scheduler.schedule_at(tx_event_, shift_end_);
    transmit_fifo_fell();
}

void Uart::catch_up_transmit(uint64_t now)
{
    while (shifting_ && shift_end_ <= now) {
        shifting_ = false;
        context_.bus.events().uart(BoardEventKind::UartTx, name_, uint8_t(shift_byte_ & data_mask()));
        if (sink_) sink_(shift_byte_ & data_mask());
        start_shift(shift_end_);  // the next byte follows at once
    }
}

void Uart::drain_transmitter()
{
    while (shifting_) catch_up_transmit(shift_end_);
}

void Uart::start_frame_in(uint64_t at)
{
    if (frame_in_ || pending_.empty() || !receive_enabled() || rx_fifo_.size() >= capacity()) return;
    frame_in_ = true;
    frame_end_ = at + frame_cycles();
    context_.scheduler.schedule_at(rx_event_, frame_end_);
}

void Uart::catch_up_receive(uint64_t now)
{
    while (frame_in_ && frame_end_ <= now) {
        frame_in_ = false;
        rx_fifo_.push_back(pending_.front() & data_mask());
        context_.bus.events().uart(BoardEventKind::UartRx, name_, uint8_t(rx_fifo_.back()));
        pending_.pop_front();
        receive_fifo_grew();
        start_frame_in(frame_end_);
    }
}

void Uart::transmit_fifo_fell()
{
    if (field(ucon_, 2, 2) != kModeInterruptOrPolling || !interrupts_.transmit) return;
    const size_t level = ufcon_ & kFifoEnable ? kTxTrigger[field(ufcon_, 6, 2)] : 0;
    if (tx_fifo_.size() == level) interrupts_.transmit();
}

void Uart::receive_fifo_grew()
{
    if (field(ucon_, 0, 2) != kModeInterruptOrPolling || !interrupts_.receive) return;
    const size_t level = ufcon_ & kFifoEnable ? kRxTrigger[field(ufcon_, 4, 2)] : 1;
    if (rx_fifo_.size() == level) interrupts_.receive();
}

uint64_t Uart::stable_until(uint32_t offset) const
{
    switch (word_offset(offset)) {
    case UTRSTAT:
    case UFSTAT: {
        uint64_t until = UINT64_MAX;
        if (shifting_) until = std::min(until, shift_end_ - 1);
        if (frame_in_) until = std::min(until, frame_end_ - 1);
        return until;
    }
    case URXH: return 0;  // a read takes the byte
    case UTXH: return 0;
    default: return UINT64_MAX;  // the other registers change only when written
    }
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
    for (uint32_t v : {ulcon_, ucon_, ufcon_, umcon_, ubrdiv_}) out.u32(v);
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
    in.event(tx_event_, context_.scheduler);
    in.event(rx_event_, context_.scheduler);
    for (uint32_t* v : {&ulcon_, &ucon_, &ufcon_, &umcon_, &ubrdiv_}) *v = in.u32();
    tx_fifo_ = load_queue(in, kFifoSize);
    shifting_ = in.boolean();
    shift_byte_ = in.u8();
    shift_end_ = in.u64();
    rx_fifo_ = load_queue(in, kFifoSize);
    pending_ = load_queue(in, kPendingLimit);
    frame_in_ = in.boolean();
    frame_end_ = in.u64();
    last_received_ = in.u8();
    in.end();
}

}  // namespace ev40
