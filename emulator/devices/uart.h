// One of the S3C44B0X's two UARTs (user's manual, "UART"; the UART0 and UART1 blocks of the chip
// description): its FIFOs and line timing, with the board's far end (the console, a pty, a
// script) as a sink of transmitted bytes and a source of received ones.
//
// Modelled: ULCON word length, stop bits and parity, which make the character frame; UCON's
// receive and transmit modes (00 off, 01 interrupt or polling, 10 or 11 a request to the bridge
// DMA channel of the same number as the UART: BDMA0 for UART0, BDMA1 for UART1; the other value
// is reported and requests nothing), send break, loop-back, the receive error interrupt, the
// receive time-out and the pulse or level type of each interrupt; UFCON's FIFOs (16 bytes, else
// one-byte holding registers), their self-clearing resets and trigger levels; UFSTAT, UTRSTAT;
// UERSTAT's overrun, parity, frame and break bits, cleared by its read; UTXH, URXH, UBRDIV.
// Timing: a bit lasts 16 x (UBRDIV + 1) MCLK cycles and a frame start + data + parity + stop
// bits (10 at 8N1), so UART0 at the firmware's UBRDIV 34 sends a byte every 5600 cycles, 87.5 us
// at 64 MHz. The transmitter takes the next byte from the FIFO as soon as the previous one has
// left the shift register; UFSTAT counts the bytes still in the FIFO, not the one shifting out.
// The far end sends its bytes one frame after another at the line's pace (the UART's own
// settings), whether the program reads them or not, as a terminal does: a byte that arrives
// with the receive FIFO full is lost and sets the overrun bit (with the holding register, the
// new byte takes the old one's place, "overwritten" as the manual puts it); a byte that arrives
// with the receiver off is lost (reported once). The far end queues at most kPendingLimit bytes
// ahead; beyond that a byte is refused. A far end may also send a frame with a parity or a frame
// error (the byte enters the FIFO and sets its bit) or a break (sets the break bit, no byte).
// Send break: the transmitter holds the line low for one frame once the byte shifting out has
// left, then clears UCON's bit; with loop-back the receiver sees it. Loop-back: the transmitted
// frames go to the receiver instead of the far end, and the far end's frames reach nothing.
// Interrupts, in the interrupt-or-polling modes. Pulse type: transmit when the FIFO falls to its
// trigger level (holding register: when it empties), receive when the FIFO reaches its trigger
// level (holding register: every byte) and at a receive time-out. Level type: transmit while the
// FIFO is at or below its level (holding register: empty), receive while the FIFO is at or above
// its level (holding register: full) or a time-out stands. The receive time-out (FIFO mode,
// UCON bit 7): the FIFO holds data and no frame has come for 3 frame times (of the current
// settings) since the last; it stands until the FIFO is empty or a frame comes. The error
// interrupt is a pulse at every error, whatever the modes (UERR01, shared by both UARTs).
// DMA modes: the request to the channel is active while the receive FIFO holds a byte or the
// transmit FIFO has room, so that each unit moves one byte.
// Reset: every register 0 but UTRSTAT 0x6 (both transmitter flags empty).
// Not modelled: infra-red mode (reported), automatic flow control (UMCON kept as written,
// UMSTAT reads CTS active), the shifting of a byte with the UART's clock switched off.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>

#include "core/scheduler.h"
#include "devices/device.h"
#include "devices/dma_request.h"
#include "devices/register_file.h"

namespace ev40 {

class Uart : public Device, public DmaRequester {
public:
    // What the far end puts on the line besides a clean frame.
    enum class LineFault : uint8_t { None, Parity, Frame, Break };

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
        LineFault fault = LineFault::None;  // Break: the line low throughout
    };

    static constexpr size_t kFifoSize = 16;
    static constexpr size_t kPendingLimit = 4096;  // what the far end may queue ahead

    struct InterruptRequests {
        std::function<void()> receive = {};  // pulses
        std::function<void()> transmit = {};
        std::function<void()> error = {};
        std::function<void(bool active)> receive_level = {};  // level-type requests
        std::function<void(bool active)> transmit_level = {};
    };

    // block: the chip's UART0 or UART1, whose name the UART takes.
    Uart(DeviceContext context, const chip_registers::Block& block);

    const char* name() const override { return name_; }
    void reset() override;
    void save(StateWriter& out) const override;
    void load(StateReader& in) override;
    uint32_t read(uint32_t offset, unsigned size) override;
    void write(uint32_t offset, uint32_t value, unsigned size) override;
    bool answers(uint32_t offset) const override { return registers_.name_at(offset) != nullptr; }
    std::optional<PredictedRead> predict(uint32_t offset, unsigned size, uint64_t cycle) const override;
    const RegisterFile* registers_of(const chip_registers::Block& block) override;

    bool dma_requesting(unsigned channel) const override;
    uint64_t dma_request_stable_until() const override;

    // The far end: where transmitted bytes go as they leave the shift register, and what it sends.
    void set_transmit_sink(std::function<void(uint8_t)> sink) { sink_ = std::move(sink); }
    // False when the far end's queue is full and the frame is refused.
    bool receive(uint8_t byte, LineFault fault = LineFault::None);
    bool receive(std::string_view bytes);
    void set_interrupt_requests(InterruptRequests requests) { interrupts_ = std::move(requests); }
    // The program has stopped for good, the line has not: what the shift register and the
    // FIFO hold goes to the sink now, as it would leave over the next frames.
    void drain_transmitter();

    uint64_t bit_cycles() const;
    uint64_t frame_cycles() const;
    // The frame being sent on TxD, and the one the far end is sending on RxD.
    Frame transmitting() const;
    Frame receiving() const;
    size_t transmit_fifo_count() const { return tx_fifo_.size(); }
    size_t receive_fifo_count() const { return rx_fifo_.size(); }
    size_t pending_receive() const { return pending_.size(); }

private:
    struct FarFrame {
        uint8_t byte;
        LineFault fault;
    };

    void declare_registers();
    Frame frame(bool active, uint64_t end, uint8_t byte, LineFault fault) const;
    uint32_t utrstat() const;
    uint32_t ufstat() const;
    uint32_t read_uerstat();
    void write_ucon(uint32_t value);
    void write_ufcon(uint32_t value);
    void write_utxh(uint8_t byte);
    uint8_t read_urxh();
    void catch_up();
    void start_shift(uint64_t at);
    void shift_ended();
    void start_far_frame(uint64_t at);
    void far_frame_ended();
    void frame_received(const FarFrame& frame, uint64_t at);
    void line_error(chip::FieldName bit, const char* what);
    void timed_out();
    void schedule_time_out();
    uint64_t time_out_due() const;
    size_t capacity() const;
    bool fifo_mode() const;
    uint8_t data_mask() const;
    bool transmit_enabled() const;
    bool receive_enabled() const;
    uint32_t dma_mode() const;  // the UCON mode value that requests this UART's channel
    void transmit_fifo_fell();
    void receive_fifo_grew();
    void update();  // the level-type requests and the DMA request, after every change

    DeviceContext context_;
    const char* name_;
    RegisterFile registers_;
    Event tx_event_;
    Event rx_event_;
    Event time_out_event_;
    std::function<void(uint8_t)> sink_;
    InterruptRequests interrupts_;

    std::deque<uint8_t> tx_fifo_;
    bool shifting_ = false;     // a byte, or a break, is on the transmit line
    bool break_out_ = false;    // that is a break
    uint8_t shift_byte_ = 0;
    uint64_t shift_end_ = 0;
    std::deque<uint8_t> rx_fifo_;
    uint64_t last_frame_in_ = 0;  // when the receiver last took a frame
    bool time_out_ = false;       // a receive time-out stands
    uint64_t time_out_at_ = UINT64_MAX;  // when one will, if no frame comes first
    std::deque<FarFrame> pending_;   // from the far end, not yet on the line
    bool far_busy_ = false;       // the first pending frame is on the line
    uint64_t far_end_ = 0;
    uint8_t last_received_ = 0;
    bool rx_level_ = false, tx_level_ = false;  // the level-type requests as last driven
    bool dma_request_ = false;
    bool lost_said_ = false, mode_said_ = false;  // reports, not the board's state
};

}  // namespace ev40
