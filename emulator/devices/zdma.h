// The S3C44B0X's general DMA channels ZDMA0 and ZDMA1: one register window (the ZDMA0 block),
// channel 1 at +0x20, each moving memory to memory on a software start.
//
// Modelled, per channel:
//   ZDCON   bits 1..0 command (01 start, 10 pause, 11 cancel; reads 00), bits 5..4 status
//           (read-only: 00 ready, 01 transfer under way or paused, 10 terminal count),
//           bits 7..6 and 3..2 kept as written.
//   ZDISRC  bits 31..30 unit (00 byte, 01 half-word, 10 word), 29..28 source direction
//           (01 increment, 10 decrement, 11 fixed), 27..0 start address.
//   ZDIDES  bits 31..30 option bits (kept), 29..28 destination direction, 27..0 address.
//   ZDICNT  bits 29..28 request protocol (10 whole service: a start moves the whole count;
//           00 handshake, 01 single step: a start moves one unit), 27..26 transfer mode
//           (01 unit, 10 block: bursts of four units, each burst read before it is written),
//           23..22 interrupt (1x: request at terminal count), bit 21 auto-reload, bit 20
//           enable, 19..0 count in bytes. Setting the enable bit loads the current registers.
//   ZDCSRC, ZDCDES, ZDCCNT: the current addresses and the bytes left, read-only.
// Timing: a unit completes one read and one write access on the 16-bit SDRAM bus; an access
// costs 2 MCLK cycles of row and column latency plus one per half-word, and a block burst
// pays the latency once per access of the burst. So a byte or half-word unit takes 6 cycles,
// a word 8, a block of four words 20. The copy is computed lazily: the units due by now are
// performed whenever a register is read, when the end event fires, or when an observer of
// memory (the LCD controller) asks, always unit by unit in the programmed order, so an
// overlapping move gives what the chip gives.
// Requests: with QSC naming one of the board's internal request sources (IIS_TX, IIS_RX), a start
// command arms the channel, which then moves a unit each time the source asks (dma_request.h;
// the whole count at the first request in whole service), back to back while the request stays
// up; after an auto-reload it stays armed, so a buffer plays round and round. ZDCON reads
// "transfer under way" while it is armed.
// Under a debugger's write watch the channel stops after the burst (the unit, in unit mode)
// that wrote to a watched word, and the bus reports it, so the core halts there.
// A transfer started with the cache on whose destination is cacheable is reported once per
// channel (UnifiedCache::note_master_write): the core reads what the channel wrote at once.
// Not modelled: the external request pins (nXDREQ, not wired on the board: with QSC naming them a
// start moves the units at once, as a software request), on-the-fly transfers, the
// core slowed by the channel's bus cycles, the channel's clock switched off mid-transfer.
// Readings chosen: byte and half-word accesses merge into the word registers, as on the chip's
// other blocks (the manual gives these registers no rule of their own; a narrow write to ZDCON
// merges into what it reads, so it carries no command but its own); a count that is not a
// multiple of the unit ends with the last whole unit taken as the rest; a zero count reaches terminal count at once; after terminal count
// without auto-reload the enable bit clears; with auto-reload the current registers are
// reloaded and the channel waits for the next start.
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

class StateReader;
class StateWriter;

class ZdmaChannel {
public:
    // block: the channel's registers in the chip's table (ZDMA0, ZDMA1).
    ZdmaChannel(DeviceContext context, const chip_registers::Block& block);
    ZdmaChannel(const ZdmaChannel&) = delete;
    ZdmaChannel& operator=(const ZdmaChannel&) = delete;

    void reset();
    void save(StateWriter& out) const;
    void load(StateReader& in);
    // offset inside the channel's registers.
    uint32_t read(uint32_t offset, unsigned size);
    void write(uint32_t offset, uint32_t value, unsigned size);
    const RegisterFile& registers() const { return registers_; }
    void set_interrupt_request(std::function<void()> request) { interrupt_ = std::move(request); }
    // The request source a value of ZDICNT's QSC names (the board's wiring).
    void set_request_source(uint32_t qsc, DmaRequest* source) { sources_[qsc] = source; }
    // A request source rose: an armed channel that serves it moves a unit.
    void serve();
    // Performs every unit due by now.
    void catch_up();
    bool busy() const { return state_ == State::Running; }
    // The cycle the running request ends at, its bursts not interrupted.
    uint64_t request_end() const;
    // The last cycle before the next burst changes the channel's registers.
    uint64_t stable_until() const { return state_ == State::Running ? next_burst_end_ - 1 : UINT64_MAX; }
    // A read at a later cycle (BusTarget::predict): the current registers of a running
    // transfer move with its bursts, up to its last one.
    std::optional<PredictedRead> predict(uint32_t offset, unsigned size, uint64_t cycle) const;

    // MCLK cycles of one burst of `units` units of `unit_bytes` bytes.
    static uint32_t burst_cycles(uint32_t units, uint32_t unit_bytes);

private:
    enum class State { Ready, Running, Paused, TerminalCount, Armed };
    void warn_of_cached_destination(uint32_t units) const;

    void declare_registers();
    // The registers as written, and the current address and count (their fields only).
    uint32_t zdisrc() const;
    uint32_t zdides() const;
    uint32_t zdicnt() const;
    uint32_t csrc() const;
    uint32_t cdes() const;
    uint32_t ccnt() const;
    void set_current(uint32_t csrc, uint32_t cdes, uint32_t ccnt);
    // ZDCSRC, ZDCDES or ZDCCNT (at a word offset) as it reads once `units` more units have moved.
    uint32_t word_after(uint32_t offset, uint32_t units) const;
    uint32_t zdcon() const;
    void write_zdicnt(uint32_t value);
    void command(uint32_t cmd);
    void start();
    void begin_request();
    uint32_t units_per_request() const;
    // The request source QSC names, if the board wires one: nullptr, a software request.
    const DmaRequest* source() const;
    void check_modes() const;
    void load_current();
    void schedule_end();
    void move_units_in_ram(uint64_t now);
    bool units_in_ram(uint32_t units) const;
    bool stretch_in_ram(uint32_t address, uint32_t direction, uint32_t units) const;
    void move_stretch(uint32_t units);
    // Moves the next burst; true when it wrote to memory a debugger watches.
    bool burst();
    void finish_request();
    void report(BoardEventKind kind) const;
    // Emitted whenever busy() changes (the board's signal events).
    void busy_changed() const;
    uint32_t unit_bytes() const;
    uint32_t burst_units() const;
    uint32_t units_left() const;
    uint32_t step(uint32_t address, uint32_t direction) const;
    // A unit at `address`: a register in one access of the unit's size.
    bool master_read(uint32_t address, uint32_t& value);
    bool master_write(uint32_t address, uint32_t value);

    DeviceContext context_;
    const char* name_;
    RegisterFile registers_;
    Event end_event_;
    std::function<void()> interrupt_;
    std::array<DmaRequest*, 4> sources_{};

    State state_ = State::Ready;
    uint32_t request_units_ = 0;   // units of the running request still to move
    uint64_t next_burst_end_ = 0;  // cycle at which the next burst has completed
    bool faulted_ = false;         // an access of this request met nothing: data dropped
};

class Zdma : public Device {
public:
    // Channel 1's registers follow channel 0's in the one window.
    static constexpr uint32_t kChannelStride = chip_registers::ZDMA1.base - chip_registers::ZDMA0.base;

    explicit Zdma(DeviceContext context);

    const char* name() const override { return "ZDMA"; }
    void reset() override;
    void save(StateWriter& out) const override;
    void load(StateReader& in) override;
    // The channels move their data lazily: what their registers show is brought up to now.
    const RegisterFile* registers_of(const chip_registers::Block& block) override;
    uint32_t read(uint32_t offset, unsigned size) override;
    void write(uint32_t offset, uint32_t value, unsigned size) override;
    bool answers(uint32_t offset) const override;
    std::optional<PredictedRead> predict(uint32_t offset, unsigned size, uint64_t cycle) const override;

    ZdmaChannel& channel(int n) { return channels_[size_t(n)]; }
    // A transfer is under way on either channel (SDRAM may change under the core).
    bool busy() const { return channels_[0].busy() || channels_[1].busy(); }
    void catch_up();
    // A request source wired to the channels rose.
    void request_rose();

private:
    std::array<ZdmaChannel, 2> channels_;
};

}  // namespace ev40
