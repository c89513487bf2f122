// The S3C44B0X's bridge DMA channels BDMA0 and BDMA1 (user's manual, "DMA"): one register window
// (the BDMA0 block), channel 1 at +0x20, each moving data between memory and the peripherals
// behind the bridge, a unit each time its request source asks.
//
// Modelled, per channel:
//   BDCON   bits 1..0 command (11 cancel: the channel stops and its enable bit clears; 01 and
//           10 are reserved, reported, and do nothing; reads 00), bits 5..4 status (read-only:
//           00 ready, 01 a transfer under way, from its first unit, 10 terminal count), bits
//           7..6 and 3..2 kept as written.
//   BDISRC  bits 31..30 unit (00 byte, 01 half-word, 10 word), 29..28 source direction (01
//           increment, 10 decrement, 11 fixed), 27..0 start address.
//   BDIDES  bits 31..30 transfer direction (01 memory to peripheral, 10 peripheral to memory,
//           11 peripheral to peripheral; 00, reserved, is reported and nothing moves),
//           29..28 destination direction, 27..0 address.
//   BDICNT  bits 31..30 request source (00 the UART of the channel's number, 01 SIO, 10 the
//           timer TCFG1 selects for DMA, 11 IIS), 27..26 transfer mode (01 a unit per request;
//           the others reserved, reported, and moved as 01), 23..22 interrupt (1x: BDMAn at
//           terminal count), bit 21 auto-reload, bit 20 enable, 19..0 count in bytes.
//           Setting the enable bit loads the current registers.
//   BDCSRC, BDCDES, BDCCNT: the current addresses and the bytes left, read-only.
// The request: while the channel is enabled with bytes left and its source asks (the UART
// while its receive FIFO holds a byte or its transmit FIFO has room, in UCON's DMA mode; the
// SIO at the end of a transfer; the timer at each underflow; IIS while its transmit FIFO wants
// an entry or its receive FIFO holds one, in IISFCON's DMA access), a unit starts; it reads its
// source and writes its destination, each as one access of the unit's size, when it completes,
// a read access and a write access later on the bus: 2 MCLK cycles of latency plus one per
// half-word each (6 cycles for a byte or a half-word, 8 for a word, as ZDMA's units). A request
// gone by then (the program read the byte itself) moves nothing. At terminal count the channel
// requests its interrupt and, without auto-reload, clears its enable bit; with it, reloads the
// current registers and serves the next requests.
// Every unit's write to SDRAM is seen by a debugger's write watch (the channel stops after it)
// and the trace names the transfer's first unit and its end (DMA start|end BDMAn).
// Not modelled: the external request bits of BDCON, the core slowed by the channel's bus cycles.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

#include "core/board_events.h"
#include "core/scheduler.h"
#include "devices/device.h"
#include "devices/dma_request.h"
#include "devices/register_file.h"

namespace ev40 {

class BdmaChannel {
public:
    static constexpr unsigned kSources = 4;  // BDICNT's QSC: UART, SIO, timer, IIS

    // number: 0 or 1, with its block (BDMA0, BDMA1) in the chip's table.
    BdmaChannel(DeviceContext context, const chip_registers::Block& block, unsigned number);
    BdmaChannel(const BdmaChannel&) = delete;
    BdmaChannel& operator=(const BdmaChannel&) = delete;

    void reset();
    void save(StateWriter& out) const;
    void load(StateReader& in);
    uint32_t read(uint32_t offset, unsigned size);
    void write(uint32_t offset, uint32_t value, unsigned size);
    const RegisterFile& registers() const { return registers_; }
    std::optional<PredictedRead> predict(uint32_t offset, unsigned size, uint64_t cycle) const;

    // The peripherals behind QSC's values (nullptr: one that never asks).
    void set_sources(std::array<DmaRequester*, kSources> sources) { sources_ = sources; }
    void set_interrupt_request(std::function<void()> request) { interrupt_ = std::move(request); }
    // A source's request may have changed: an idle channel looks again.
    void request_changed();
    // The channel may write SDRAM: enabled, with bytes left, towards it.
    bool writes_memory() const;
    // A unit under way, from its source's request to the cycle it completes.
    bool moving() const { return moving_; }
    uint64_t unit_end() const { return unit_event_.when(); }

private:
    enum class State { Ready, Running, TerminalCount };

    void declare_registers();
    uint32_t bdcon() const;
    void write_bdicnt(uint32_t value);
    void load_current();
    bool armed() const;
    DmaRequester* source() const;
    void unit_due();
    void moving_changed(bool moving);
    void move_unit();
    void finish();
    uint32_t unit_bytes() const;
    void check_modes();
    void warn_of_cached_destination() const;
    void report(BoardEventKind kind) const;

    DeviceContext context_;
    const char* name_;
    unsigned number_;
    RegisterFile registers_;
    Event unit_event_;
    std::function<void()> interrupt_;
    std::array<DmaRequester*, kSources> sources_{};

    State state_ = State::Ready;
    bool moving_ = false;  // a unit is under way, done at the event
    bool faulted_ = false;  // an access met nothing: the rest moves no data
    bool modes_said_ = false;  // a report, not the board's state
};

class Bdma : public Device {
public:
    static constexpr uint32_t kChannelStride = chip_registers::BDMA1.base - chip_registers::BDMA0.base;

    explicit Bdma(DeviceContext context);

    const char* name() const override { return "bridge DMA"; }
    void reset() override;
    void save(StateWriter& out) const override;
    void load(StateReader& in) override;
    uint32_t read(uint32_t offset, unsigned size) override;
    void write(uint32_t offset, uint32_t value, unsigned size) override;
    bool answers(uint32_t offset) const override;
    std::optional<PredictedRead> predict(uint32_t offset, unsigned size, uint64_t cycle) const override;
    const RegisterFile* registers_of(const chip_registers::Block& block) override;

    BdmaChannel& channel(unsigned n) { return channels_[n]; }
    bool writes_memory() const { return channels_[0].writes_memory() || channels_[1].writes_memory(); }
    // Any request source may have changed its requests.
    void request_changed();

private:
    std::array<BdmaChannel, 2> channels_;
};

}  // namespace ev40
