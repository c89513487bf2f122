/*
 * Runs IIC transfers as timed operations on the bus: a START with its address, a byte, or a STOP.
 * Register writes ask for an operation; begin talks to the parts at once, lays out the line edges
 * and schedules op_event_, and end_op publishes the result and sets the pending bit. Clearing that
 * bit in IICCON calls resume, which picks the next operation, so the program paces the transfer.
 * SlaveSide shares the same registers and pending bit when another master drives the bus.
 */
#include "devices/iic.h"

#include <cstdio>

#include "core/bus.h"
#include "core/clock.h"
#include "core/diagnostics.h"
#include "core/state_io.h"
#include "devices/register_access.h"

namespace ev40 {

namespace {
using namespace chip::IIC;

constexpr uint32_t kIicclkDivider[2] = {16, 512};  // by CLKSEL
constexpr uint8_t kReadBit = 1;
constexpr uint64_t kStartBits = 1, kByteBits = 9, kStopBits = 1;
// The longest operation, a START with its address byte, at the slowest bit time.
constexpr uint64_t kLongestOp = (kStartBits + kByteBits) * kIicclkDivider[1] * (IICCON_TXCLKVAL.max() + 1);
constexpr int kEventPriority = 10;
// The bits IICSTAT keeps of a write: BUSY reads the bus, and the flags are the interface's.
constexpr uint32_t kStatusKept = IICSTAT_MODE.mask() | IICSTAT_TXRX_EN.mask();

// The mask keeps the text to four characters and its terminator, which fits the buffer.
std::string hex8(uint32_t value)
{
    char text[8];
    std::snprintf(text, sizeof text, "0x%02x", value & 0xff);
    return text;
}
}  // namespace

IicController::IicController(DeviceContext context)
    : context_(context), registers_(context.diagnostics, name(), chip_registers::IIC),
      op_event_("IIC transfer", kEventPriority, [this](uint64_t) { end_op(); })
{
    declare_registers();
    bus_.attach(slave_);
    reset();
}

// IICSTAT's BUSY reads the bus; the rest is stored as the writes leave it.
void IicController::declare_registers()
{
    registers_.on_write(IICCON, [this](uint32_t value) { write_iiccon(value); })
        .on_read(IICSTAT, [this] { return registers_.value(IICSTAT) | IICSTAT_BUSY.put(bus_busy_); })
        .on_write(IICSTAT, [this](uint32_t value) { write_iicstat(value); })
        .on_write(IICDS, [this](uint32_t value) { write_iicds(value); })
        .on_write(IICADD, [this](uint32_t value) { write_iicadd(value); });
}

// The event is cancelled first so that end_op cannot later run on cleared state. The interrupt and
// SCL callbacks are wiring and stay in place.
void IicController::reset()
{
    context_.scheduler.cancel(op_event_);
    registers_.reset();
    bus_.release();
    op_ = Op::None;
    bus_busy_ = start_asked_ = stop_asked_ = slave_addressed_ = false;
    op_byte_ = 0;
    op_ack_ = false;
    wave_ = Wave{};
    level_[kScl] = level_[kSda] = true;
}

// With CLKSEL 0 and TXCLKVAL 4 a bit takes 16 x 5 = 80 cycles, which is 100 kHz at an MCLK of 8
// MHz.
uint64_t IicController::bit_cycles() const
{
    return uint64_t(kIicclkDivider[registers_.value(IICCON_CLKSEL)]) * (registers_.value(IICCON_TXCLKVAL) + 1);
}

// Relies on the mode values being ordered, with the master modes from master receive upward.
bool IicController::master() const { return registers_.value(IICSTAT_MODE) >= IICSTAT_MODE_MASTER_RECEIVE; }
bool IicController::receiving() const { return registers_.value(IICSTAT_MODE) == IICSTAT_MODE_MASTER_RECEIVE; }

// The pending bit only clears by a write; clearing it lets the transfer go on.
void IicController::write_iiccon(uint32_t value)
{
    const bool was_pending = pending();
    const bool interrupts_were_on = registers_.test(IICCON_INT_EN);
    // The written pending bit is kept only if it was already set, so a program can clear it but
    // never raise it. A 1 to 0 change resumes the transfer; a bit left at 1 while INT_EN goes on
    // requests the interrupt that was held back.
    registers_.store(IICCON, IICCON_INT_PENDING.set(value, was_pending && IICCON_INT_PENDING.test(value)));
    if (was_pending && !pending()) {
        resume();
    } else if (pending() && !interrupts_were_on && registers_.test(IICCON_INT_EN) && interrupt_) {
        interrupt_();
    }
}

void IicController::write_iicstat(uint32_t value)
{
    // Stored before the START or STOP is considered, because ask_start and master() read the new
    // mode and TXRX_EN from the register. Flags such as LRB survive the write.
    registers_.store(IICSTAT, (registers_.value(IICSTAT) & ~kStatusKept) | (value & kStatusKept));
    if (IICSTAT_BUSY.test(value)) ask_start();
    else if (bus_busy_ && master()) ask_stop();
}

void IicController::write_iicds(uint32_t value)
{
    if (!registers_.test(IICSTAT_TXRX_EN)) {
        context_.diagnostics.warn("IIC: IICDS written " + hex8(value) +
                                  " with the serial output off (IICSTAT bit 4 clear): not taken");
        return;
    }
    // Accepted all the same: begin_start or begin_byte has already taken its byte from IICDS, so
    // the new value cannot disturb the one on the lines.
    if (op_ == Op::Byte || op_ == Op::Start)
        context_.diagnostics.warn("IIC: IICDS written " + hex8(value) +
                                  " while a byte is shifted out: it is the next byte sent");
    registers_.store(IICDS, value);
}

void IicController::write_iicadd(uint32_t value)
{
    if (registers_.test(IICSTAT_TXRX_EN)) {
        context_.diagnostics.warn("IIC: IICADD written " + hex8(value) +
                                  " with the serial output on (IICSTAT bit 4 set): not taken");
        return;
    }
    registers_.store(IICADD, value);
}

void IicController::ask_start()
{
    if (!registers_.test(IICSTAT_TXRX_EN)) {
        context_.diagnostics.warn("IIC: START with the serial output off (IICSTAT bit 4 clear): nothing happens");
        return;
    }
    if (!master()) {
        context_.diagnostics.warn("IIC: START in a slave mode (IICSTAT bits 7..6): only a master starts a transfer");
        return;
    }
    // The lines are still owned by an operation or held by the pending bit, so the request is
    // remembered for resume. Otherwise the START begins within this register write.
    if (pending() || op_ != Op::None) {
        start_asked_ = true;  // a repeated START, once the pending bit is cleared
        return;
    }
    begin(Op::Start);
}

// A STOP follows the byte under way, once its pending bit is cleared.
void IicController::ask_stop() { stop_asked_ = true; }

// Runs when the pending bit goes from 1 to 0. A STOP wins over a START asked for at the same time,
// and either one drops both flags so that no stale request fires later. With neither asked for, a
// master on a busy bus goes on with the next byte.
void IicController::resume()
{
    if (stop_asked_ && bus_busy_ && master()) {
        stop_asked_ = start_asked_ = false;
        begin(Op::Stop);
    } else if (start_asked_ && master()) {
        start_asked_ = stop_asked_ = false;
        begin(Op::Start);
    } else if (bus_busy_ && master() && op_ == Op::None) {
        begin(Op::Byte);
    }
    // A slave waits for the other master's next byte.
}

void IicController::begin(Op op)
{
    op_ = op;
    // wave_ keeps the levels at the start of the operation, while level_ runs ahead to its end as
    // edges are added. Both must agree before the first edge.
    wave_.edges.clear();
    level_[kScl] = wave_.scl;
    level_[kSda] = wave_.sda;
    const uint64_t bits = op == Op::Start ? kStartBits + kByteBits : op == Op::Byte ? kByteBits : kStopBits;
    if (scl_listener_) scl_listener_(uint32_t(uint64_t(context_.clock.mclk_hz()) / bit_cycles()));
    if (op == Op::Start) begin_start();
    else if (op == Op::Byte) begin_byte();
    else begin_stop();
    // At 80 cycles a bit, a START ends 800 cycles from now, a byte 720 and a STOP 80. The signals
    // event comes last, when the edges are already in wave_.
    context_.scheduler.schedule_at(op_event_, context_.clock.cycles() + bits * bit_cycles());
    context_.bus.events().signals(name());
}

// START: SDA falls while SCL is high (SCL rising first when it was held low), then the address.
void IicController::begin_start()
{
    const uint64_t now = context_.clock.cycles(), t = bit_cycles();
    // For a first START both lines are already high, so edge() drops the first two calls; for a
    // repeated one they lift the lines again before SDA falls.
    edge(now, kSda, true);
    edge(now + t / 4, kScl, true);
    edge(now + t / 2, kSda, false);
    edge(now + t, kScl, false);
    const uint8_t address = uint8_t(registers_.value(IICDS));
    if (bool(address & kReadBit) != receiving())
        context_.diagnostics.warn("IIC: address byte " + hex8(address) + " asks to " +
                                  (address & kReadBit ? "read" : "write") + " in master " +
                                  (receiving() ? "receive" : "transmit") + " mode (IICSTAT " +
                                  hex8(registers_.value(IICSTAT)) + "); sent as it is");
    bus_busy_ = true;
    set_status(IICSTAT_ADDR_SLAVE, false);
    set_status(IICSTAT_ADDR_ZERO, false);
    bus_.start(&slave_);
    // The answer is known at once but waits in op_ack_, and reaches LRB when end_op runs. The
    // address bits start one bit time in, after the START itself.
    op_ack_ = bus_.address(address);
    bits(now + t, address, !op_ack_);
}

void IicController::begin_byte()
{
    const uint64_t now = context_.clock.cycles();
    if (receiving()) {
        // The byte is fetched now to draw its edges, but stays in op_byte_ until end_op, so IICDS
        // does not change early. ACK_EN is sampled here, so the program must set it before
        // clearing the pending bit.
        op_byte_ = bus_.read();
        op_ack_ = registers_.test(IICCON_ACK_EN);
        bus_.acknowledged(op_ack_);
        bits(now, op_byte_, !op_ack_);
    } else {
        const uint8_t byte = uint8_t(registers_.value(IICDS));
        op_ack_ = bus_.write(byte);
        bits(now, byte, !op_ack_);
    }
}

// STOP: SDA rises while SCL is high.
void IicController::begin_stop()
{
    // SDA is brought low first so that it has a rise to make. With 80-cycle bits, SCL rises at
    // cycle 20 and SDA at cycle 60.
    const uint64_t now = context_.clock.cycles(), t = bit_cycles();
    edge(now, kSda, false);
    edge(now + t / 4, kScl, true);
    edge(now + 3 * t / 4, kSda, true);
}

void IicController::end_op()
{
    // Folds the finished edges into plain levels, which hold until the next operation.
    wave_ = Wave{level_[kScl], level_[kSda], {}};
    const Op op = op_;
    // Cleared before set_pending, whose interrupt callback may run code that asks for another
    // operation and must find this one over.
    op_ = Op::None;
    if (op == Op::Stop) {
        bus_.stop();
        bus_busy_ = false;
    } else {
        if (op == Op::Byte && receiving()) registers_.store(IICDS, op_byte_);
        set_status(IICSTAT_LRB, !op_ack_);
        set_pending();
    }
    context_.bus.events().signals(name());
}

void IicController::set_pending()
{
    // The bit is stored before the callback runs, so whoever handles the interrupt finds it set.
    registers_.store(IICCON, IICCON_INT_PENDING.set(registers_.value(IICCON), 1));
    if (registers_.test(IICCON_INT_EN) && interrupt_) interrupt_();
}

void IicController::set_status(chip::FieldName field, bool on)
{
    registers_.store(IICSTAT, field.set(registers_.value(IICSTAT), on));
}

// Calls must come in time order: level_ holds the latest level, and level() stops at the first
// edge still to come. A call that changes nothing adds no edge.
void IicController::edge(uint64_t at, uint8_t line, bool level)
{
    if (level_[line] == level) return;
    level_[line] = level;
    wave_.edges.push_back({at, line, uint8_t(level)});
}

// Eight bits, most significant first, then the ninth (1: not acknowledged), from `at` on: each
// put on SDA while SCL is low, taken while it is high.
void IicController::bits(uint64_t at, uint8_t byte, bool ninth)
{
    const uint64_t t = bit_cycles();
    for (int i = 0; i < 9; ++i) {
        // Bit i starts i bit times after `at`. With 80-cycle bits, SDA is set at 0, SCL rises at
        // 40 and falls at 80, the cycle at which the next SDA value is placed, after the fall.
        const uint64_t from = at + uint64_t(i) * t;
        edge(from, kSda, i < 8 ? (byte >> (7 - i)) & 1 : ninth);
        edge(from + t / 2, kScl, true);
        edge(from + t, kScl, false);
    }
}

bool IicController::level(uint8_t line) const
{
    const uint64_t now = context_.clock.cycles();
    // Starts from the levels before the operation and applies the edges up to and including the
    // current cycle.
    bool at = line == kScl ? wave_.scl : wave_.sda;
    for (const Edge& e : wave_.edges) {
        if (e.cycle > now) break;
        if (e.line == line) at = e.level;
    }
    return at;
}

// The registers change only at the end of an operation on the lines, or by a write.
std::optional<PredictedRead> IicController::predict(uint32_t offset, unsigned size, uint64_t cycle) const
{
    // The cycle of the event itself is excluded, since end_op changes registers then. With no
    // event scheduled the values hold without limit.
    const uint64_t until = op_event_.scheduled() ? op_event_.when() - 1 : UINT64_MAX;
    return registers_.predict_held(offset, size, cycle, until);
}

// As a slave: another master's START and STOP clear the address flags; its address byte names
// this interface by IICADD, or everyone by 0.
void IicController::SlaveSide::start()
{
    IicController& c = owner_;
    c.slave_addressed_ = false;
    c.bus_busy_ = true;
    c.set_status(IICSTAT_ADDR_SLAVE, false);
    c.set_status(IICSTAT_ADDR_ZERO, false);
}

bool IicController::SlaveSide::address(uint8_t byte)
{
    IicController& c = owner_;
    // Refuses while the interface is in a master mode, so it does not answer an address it sends
    // itself.
    if (!c.registers_.test(IICSTAT_TXRX_EN) || c.master()) return false;
    // The read bit is shifted out: with IICADD 0x50, both 0x50 and 0x51 match. The general call
    // needs the whole byte to be 0, and a match with IICADD takes precedence over it.
    const bool mine = (byte >> 1) == (c.registers_.value(IICADD) >> 1);
    if (!mine && byte != 0) return false;
    c.set_status(mine ? IICSTAT_ADDR_SLAVE : IICSTAT_ADDR_ZERO, true);
    c.set_status(IICSTAT_LRB, false);
    c.registers_.store(IICDS, byte);
    c.slave_addressed_ = true;
    c.set_pending();
    return true;
}

bool IicController::SlaveSide::write(uint8_t byte)
{
    IicController& c = owner_;
    if (!c.slave_addressed_) return false;
    // A refused byte is still stored and still sets the pending bit; ACK_EN decides just the ninth
    // bit and LRB.
    const bool ack = c.registers_.test(IICCON_ACK_EN);
    c.registers_.store(IICDS, byte);
    c.set_status(IICSTAT_LRB, !ack);
    c.set_pending();
    return ack;
}

uint8_t IicController::SlaveSide::read()
{
    IicController& c = owner_;
    // All ones is what a released data line gives, so an interface that was not addressed adds
    // nothing.
    if (!c.slave_addressed_) return 0xff;
    const uint8_t byte = uint8_t(c.registers_.value(IICDS));
    c.set_pending();
    return byte;
}

void IicController::SlaveSide::acknowledged(bool ack) { owner_.set_status(IICSTAT_LRB, !ack); }

// Frees the bus without setting the pending bit, so a STOP requests no interrupt.
void IicController::SlaveSide::stop()
{
    IicController& c = owner_;
    c.slave_addressed_ = false;
    c.bus_busy_ = false;
    c.set_status(IICSTAT_ADDR_SLAVE, false);
    c.set_status(IICSTAT_ADDR_ZERO, false);
}

void IicController::save(StateWriter& out) const
{
    out.begin(name());
    registers_.save(out);
    out.event(op_event_);
    out.u32(uint32_t(op_));
    out.boolean(bus_busy_);
    out.boolean(start_asked_);
    out.boolean(stop_asked_);
    out.boolean(slave_addressed_);
    out.u8(op_byte_);
    out.boolean(op_ack_);
    out.boolean(wave_.scl);
    out.boolean(wave_.sda);
    out.boolean(level_[kScl]);
    out.boolean(level_[kSda]);
    out.u32(uint32_t(wave_.edges.size()));
    for (const Edge& e : wave_.edges) {
        out.u64(e.cycle);
        out.u8(e.line);
        out.u8(e.level);
    }
    // Shifted by one so that an index of -1 is stored as 0; load takes the one off again.
    out.u32(uint32_t(bus_.addressed() + 1));
    out.u32(uint32_t(bus_.master_index() + 1));
    out.end();
}

void IicController::load(StateReader& in)
{
    in.begin(name());
    registers_.load(in);
    // An operation lasts at most kLongestOp, which bounds how far ahead the restored event may
    // lie.
    in.event(op_event_, context_.scheduler, kLongestOp);
    op_ = Op(in.below(uint32_t(Op::Stop) + 1, "IIC operation"));
    bus_busy_ = in.boolean();
    start_asked_ = in.boolean();
    stop_asked_ = in.boolean();
    slave_addressed_ = in.boolean();
    op_byte_ = in.u8();
    op_ack_ = in.boolean();
    wave_.scl = in.boolean();
    wave_.sda = in.boolean();
    level_[kScl] = in.boolean();
    level_[kSda] = in.boolean();
    // An edge takes 10 bytes in the state, 8 for the cycle and 1 each for line and level.
    wave_.edges.resize(in.count(10));
    for (Edge& e : wave_.edges) {
        e.cycle = in.u64();
        e.line = in.u8();
        e.level = in.u8();
        if (e.line > kSda || e.level > 1) in.fail("not an edge of SCL or SDA");
    }
    // The range depends on the parts attached, so the board must be wired as it was at the save
    // before loading.
    const int addressed = int(in.below(uint32_t(bus_.part_count()) + 1, "IIC part addressed")) - 1;
    const int master = int(in.below(uint32_t(bus_.part_count()) + 1, "IIC master")) - 1;
    bus_.restore(addressed, master);
    in.end();
}

}  // namespace ev40
