// One of the S3C44B0X's two UARTs (the UART0 and UART1 blocks of the chip description): its FIFOs and
// line timing, with the board's far end (the console) as a sink of transmitted bytes and a
// source of received ones.
//
// Modelled: ULCON word length (bits 1..0), stop bits (bit 2) and parity (bits 5..3), which
// make the character frame; UCON receive and transmit modes (bits 1..0, 3..2: 00 disabled);
// UFCON FIFO enable (bit 0: 16-byte FIFOs, else one-byte holding registers), FIFO resets
// (bits 1 and 2, self-clearing) and trigger levels (bits 5..4 receive 4/8/12/16 bytes, 7..6
// transmit empty/4/8/12); UFSTAT counts (receive 3..0, transmit 7..4, in FIFO mode) and full
// flags (receive 8, transmit 9); UTRSTAT receive data ready (0), transmit buffer empty (1),
// transmitter empty (2); UTXH queues a byte, URXH yields one; UBRDIV the bit time.
// Timing: a bit lasts 16 x (UBRDIV + 1) MCLK cycles and a frame start + data + parity + stop
// bits (10 at 8N1), so UART0 at the firmware's UBRDIV 34 sends a byte every 5600 cycles,
// 87.5 us at 64 MHz. The transmitter takes the next byte from the FIFO as soon as the
// previous one has left the shift register; UFSTAT counts the bytes still in the FIFO, not
// the one being shifted out. Received bytes queue behind the FIFO in a pending queue and each
// enters the FIFO one frame after the line is free and the FIFO has room, as if the far end
// honoured flow control: the receiver never overruns. The far end queues at most
// kPendingLimit bytes ahead; beyond that a byte is refused (lost).
// Interrupt requests (pulses, in the interrupt-or-polling modes): transmit when the FIFO falls
// to its trigger level (holding register: when it empties), receive when the FIFO reaches its
// trigger level (holding register: every byte).
// Reset: every register 0 but UTRSTAT 0x6 (both transmitter flags empty).
// Not modelled: receive errors (the far end sends clean frames: UERSTAT reads 0), the receive
// time-out, break, loop-back, infra-red, automatic flow control (UMCON kept as written,
// UMSTAT reads CTS active), the DMA request modes (they move bytes as the polled mode does),
// the shifting of a byte with the UART's clock switched off.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>

#include "core/scheduler.h"
#include "devices/device.h"
#include "devices/register_file.h"

namespace ev40 {

class Uart : public Device {
public:
    // A character frame on one of the lines, as the model times it: the start bit from `start`,
    // then the data bits (LSB first), the parity bit and the stop bits, bit_cycles each, to `end`.
    // A frame starts when the previous one ends or when a byte can go, and may be learnt of
    // only at the next catch-up: never before the end of the frame on the line before it.
    struct Frame {
        bool active = false;
        uint64_t start = 0, end = 0, bit_cycles = 0;
        uint8_t byte = 0;
        uint8_t data_bits = 8;
        uint8_t parity = 0;  // ULCON's PMD: below ODD none, ODD, EVEN, FORCED1, FORCED0
        uint8_t stop_bits = 1;
    };

    static constexpr size_t kFifoSize = 16;
    static constexpr size_t kPendingLimit = 4096;  // what the far end may queue ahead

    struct InterruptRequests {
        std::function<void()> receive;
        std::function<void()> transmit;
    };

    // block: the chip's UART0 or UART1, whose name the UART takes.
    Uart(DeviceContext context, const chip_registers::Block& block);

    const char* name() const override { return name_; }
    void reset() override;
    void save(StateWriter& out) const override;
    void load(StateReader& in) override;
    uint32_t read(uint32_t offset, unsigned size) override;
    void write(uint32_t offset, uint32_t value, unsigned size) override;
    std::optional<PredictedRead> predict(uint32_t offset, unsigned size, uint64_t cycle) const override;
    const RegisterFile* registers_of(const chip_registers::Block& block) override { return registers_.of(block); }

    // The far end: where transmitted bytes go as they leave the shift register, and bytes it sends.
    void set_transmit_sink(std::function<void(uint8_t)> sink) { sink_ = std::move(sink); }
    // False when the far end's queue is full and the byte is lost.
    bool receive(uint8_t byte);
    bool receive(std::string_view bytes);
    void set_interrupt_requests(InterruptRequests requests) { interrupts_ = std::move(requests); }
    // The program has stopped for good, the line has not: what the shift register and the
    // FIFO hold goes to the sink now, as it would leave over the next frames.
    void drain_transmitter();

    uint64_t bit_cycles() const;
    uint64_t frame_cycles() const;
    // The frame being sent on TxD, and the one the far end is sending on RxD.
    Frame transmitting() const { return frame(shifting_, shift_end_, shift_byte_ & data_mask()); }
    Frame receiving() const { return frame(frame_in_, frame_end_, pending_.empty() ? 0 : pending_.front() & data_mask()); }
    size_t transmit_fifo_count() const { return tx_fifo_.size(); }
    size_t receive_fifo_count() const { return rx_fifo_.size(); }
    size_t pending_receive() const { return pending_.size(); }

private:
    void declare_registers();
    Frame frame(bool active, uint64_t end, uint8_t byte) const;
    uint32_t utrstat() const;
    uint32_t ufstat() const;
    void line_settings_changed();
    void write_utxh(uint8_t byte);
    uint8_t read_urxh();
    void catch_up();
    void catch_up_transmit(uint64_t now);
    void catch_up_receive(uint64_t now);
    void start_shift(uint64_t at);
    void start_frame_in(uint64_t at);
    size_t capacity() const;
    uint8_t data_mask() const;
    bool transmit_enabled() const;
    bool receive_enabled() const;
    void transmit_fifo_fell();
    void receive_fifo_grew();

    DeviceContext context_;
    const char* name_;
    RegisterFile registers_;
    Event tx_event_;
    Event rx_event_;
    std::function<void(uint8_t)> sink_;
    InterruptRequests interrupts_;

    std::deque<uint8_t> tx_fifo_;
    bool shifting_ = false;
    uint8_t shift_byte_ = 0;
    uint64_t shift_end_ = 0;
    std::deque<uint8_t> rx_fifo_;
    std::deque<uint8_t> pending_;  // from the far end, not yet on the line
    bool frame_in_ = false;        // the first pending byte is on the line
    uint64_t frame_end_ = 0;
    uint8_t last_received_ = 0;
};

}  // namespace ev40
