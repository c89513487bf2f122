/*
 * Moves sound one half frame at a time, each half driven by a scheduler event: entries leave the
 * transmit FIFO for the sound sink and silence enters the receive FIFO. Setting EN reaches
 * start(), which schedules the first slot(); each slot() schedules the next until stop() cancels
 * it. Flags and counts are worked out from the FIFOs at each read, not stored. Accesses and half
 * frames that change a FIFO end in update_requests(), which keeps the DMA requests in step. For
 * signal readers, timing() takes a snapshot from which lines_at() and next_change() compute the
 * lines without touching the device.
 */
#include "devices/iis.h"

#include <cmath>

#include "core/bus.h"
#include "core/clock.h"
#include "core/cycle_cost.h"
#include "core/diagnostics.h"
#include "core/state_io.h"
#include "devices/register_access.h"

namespace ev40 {

namespace {
using namespace chip::IIS;

constexpr int kEventPriority = 10;
constexpr uint32_t kFsMultiple[2] = {256, 384};  // by CODECLK_FS
constexpr unsigned kSclkMultiple[4] = {16, 32, 48, 32};  // by SCLK_FS; the fourth is not given
// iiscon() works these bits out at each read, so they are masked out of what is written and of
// what is stored.
constexpr uint32_t kStatusBits = IISCON_TX_READY.mask() | IISCON_RX_READY.mask() | IISCON_LR_INDEX.mask();
// The FIFO counts lie outside this mask, so a write to IISFCON cannot alter them.
constexpr uint32_t kWritableFcon = IISFCON_RX_EN.mask() | IISFCON_TX_EN.mask() | IISFCON_RX_DMA_MODE.mask() |
                                   IISFCON_TX_DMA_MODE.mask();

// Prescaler values 0 to 7 divide by 2 to 16, 8 to 15 by 1 to 15, the odd factors.
uint32_t prescaler_factor(uint32_t value) { return value < 8 ? 2 * (value + 1) : 2 * (value - 8) + 1; }
// A frame at the slowest prescaler (16) and 384 fs: each half frame's event is due within it.
constexpr uint64_t kLongestFrame = 16 * uint64_t(kFsMultiple[1]);
}  // namespace

// The event and the register handlers capture `this`, so the object must stay at one address for
// as long as they can be called.
IisInterface::IisInterface(DeviceContext context)
    : context_(context), registers_(context.diagnostics, name(), chip_registers::IIS),
      slot_event_("IIS half frame", kEventPriority, [this](uint64_t late) { slot(late); })
{
    declare_registers();
    reset();
}

// Only registers whose reads or writes do more than store a value get handlers. IISMOD and IISPSR
// have none: their values are looked up where they are needed, so a new rate or format needs no
// further step here.
void IisInterface::declare_registers()
{
    registers_.on_read(IISCON, [this] { return iiscon(); })
        .on_write(IISCON, [this](uint32_t value) { write_iiscon(value); })
        .on_read(IISFCON, [this] { return iisfcon(); })
        .on_write(IISFCON, [this](uint32_t value) { write_iisfcon(value); })
        .on_read(IISFIF, [this] { return uint32_t(read_entry()); })
        .on_write(IISFIF, [this](uint32_t value) { write_entry(uint16_t(value)); })
        .merges_into_stored(IISFIF)
        .read_changes_state(IISFIF);
}

// Cancelling the event is what makes running() false. update_requests() comes last because it
// judges the requests from the registers and FIFOs just cleared. The sound sink stays connected.
void IisInterface::reset()
{
    context_.scheduler.cancel(slot_event_);
    registers_.reset();
    tx_fifo_.clear();
    rx_fifo_.clear();
    next_left_ = true;
    right_index_ = true;
    have_left_ = false;
    left_ = 0;
    slot_start_ = 0;
    slot_word_ = 0;
    carried_bit_ = false;
    underrun_ = false;
    update_requests();
}

// MCLK cycles in a frame: the prescaler's factor times the fs multiple. With PSA 2 the factor is
// 6, and at 384 fs that gives 2304 cycles, so 1152 for each half. With the prescaler off the
// factor is 1. Both multiples are even, so a frame always halves exactly.
uint64_t IisInterface::frame_cycles() const
{
    const uint32_t divider = registers_.test(IISCON_PSR_EN) ? prescaler_factor(registers_.value(IISPSR_PSA)) : 1;
    return uint64_t(divider) * kFsMultiple[registers_.value(IISMOD_CODECLK_FS)];
}

double IisInterface::sample_rate_hz() const { return double(context_.clock.mclk_hz()) / double(frame_cycles()); }

uint32_t IisInterface::iiscon() const
{
    // A FIFO that is switched off is never ready, whichever way it faces.
    const bool tx_ready = registers_.test(IISFCON_TX_EN) && !tx_fifo_.empty();
    const bool rx_ready = registers_.test(IISFCON_RX_EN) && rx_fifo_.size() < kFifoEntries;
    return (registers_.value(IISCON) & ~kStatusBits) | IISCON_TX_READY.put(tx_ready) | IISCON_RX_READY.put(rx_ready) |
           IISCON_LR_INDEX.put(right_index_);
}

uint32_t IisInterface::iisfcon() const
{
    return (registers_.value(IISFCON) & kWritableFcon) | IISFCON_TX_COUNT.put(uint32_t(tx_fifo_.size())) |
           IISFCON_RX_COUNT.put(uint32_t(rx_fifo_.size()));
}

// The flags read from the FIFOs and the interface: only the settings are stored.
void IisInterface::write_iiscon(uint32_t value)
{
    const bool was_on = registers_.test(IISCON_EN);
    registers_.store(IISCON, value & ~kStatusBits);
    const bool on = registers_.test(IISCON_EN);
    // Only a change of EN starts or stops the interface. Writing IISCON again with EN still set,
    // to alter a DMA or idle bit for instance, leaves the half frame under way alone.
    if (on && !was_on) start();
    else if (!on && was_on) stop();
    // The DMA enables live in this register too, so the requests are judged again even when EN did
    // not change.
    update_requests();
}

// The settings are stored first, since the enables tested next are the new ones. A FIFO left
// disabled is emptied by each such write, and its request then falls in update_requests().
void IisInterface::write_iisfcon(uint32_t value)
{
    registers_.store(IISFCON, value & kWritableFcon);
    if (!registers_.test(IISFCON_TX_EN)) tx_fifo_.clear();
    if (!registers_.test(IISFCON_RX_EN)) rx_fifo_.clear();
    update_requests();
}

void IisInterface::write_entry(uint16_t entry)
{
    // The register keeps the value written even when the FIFO does not take the entry.
    registers_.store(IISFIF, entry);
    if (!registers_.test(IISFCON_TX_EN)) {
        context_.diagnostics.warn("IIS: IISFIF written with the transmit FIFO off (IISFCON bit 9): the entry is lost");
        return;
    }
    if (tx_fifo_.size() >= kFifoEntries) {
        context_.diagnostics.warn("IIS: IISFIF written with the transmit FIFO full (8 entries): the entry is lost");
        return;
    }
    tx_fifo_.push_back(entry);
    update_requests();
}

uint16_t IisInterface::read_entry()
{
    if (rx_fifo_.empty()) {
        context_.diagnostics.warn("IIS: IISFIF read with the receive FIFO empty: it gives 0");
        return 0;
    }
    const uint16_t entry = rx_fifo_.front();
    rx_fifo_.pop_front();
    // Taking the last entry drops the receive request, so this must follow the pop.
    update_requests();
    return entry;
}

// Sets up the first frame and schedules it. The two warnings about odd clock settings do not
// prevent the start; slave mode does.
void IisInterface::start()
{
    if (registers_.value(IISMOD_MODE) == IISMOD_MODE_SLAVE) {
        context_.diagnostics.warn("IIS: started in slave mode (IISMOD bit 8), but the board's codec drives no clock: "
                                  "nothing is sent or received");
        // EN stays set in the register but no event is scheduled, so running() is false. Switching
        // IISMOD to master later starts nothing by itself: EN has to go from 0 to 1 again.
        return;
    }
    if (registers_.value(IISMOD_SCLK_FS) == IISMOD_SCLK_FS_FS48 &&
        registers_.value(IISMOD_CODECLK_FS) == IISMOD_CODECLK_FS_FS256)
        context_.diagnostics.warn("IIS: a bit clock of 48 fs with a master clock of 256 fs (IISMOD): 256 is no "
                                  "multiple of 48; the frames keep 256 fs");
    if (data_bits() > bits_per_channel())
        context_.diagnostics.warn("IIS: 16-bit samples on a bit clock of 16 fs (IISMOD) carry 8 bits a channel: "
                                  "their low bytes are not sent");
    // A start always begins with a left half and with nothing carried over from an earlier run.
    next_left_ = true;
    have_left_ = false;
    slot_word_ = 0;
    carried_bit_ = false;
    // This lies in the future: until then lines_at() sees a cycle before the start and holds SCLK
    // and SDO low.
    slot_start_ = context_.clock.cycles() + frame_cycles() / 2;
    context_.scheduler.schedule_at(slot_event_, slot_start_);
    context_.bus.events().signals(name());
}

// The FIFOs are left as they are, so entries still waiting are sent after the next start. Dropping
// have_left_ keeps an old left sample from being paired with a new right one.
void IisInterface::stop()
{
    context_.scheduler.cancel(slot_event_);
    right_index_ = true;
    have_left_ = false;
    slot_word_ = 0;
    carried_bit_ = false;
    context_.bus.events().signals(name());
}

// TX_IDLE pauses sending without stopping the half frames: slot() goes on running, and entries
// stay in the FIFO.
bool IisInterface::transmitting() const
{
    const uint32_t mode = registers_.value(IISMOD_TXRX_MODE);
    return (mode == IISMOD_TXRX_MODE_TRANSMIT || mode == IISMOD_TXRX_MODE_BOTH) && !registers_.test(IISCON_TX_IDLE);
}

bool IisInterface::receiving() const
{
    const uint32_t mode = registers_.value(IISMOD_TXRX_MODE);
    return (mode == IISMOD_TXRX_MODE_RECEIVE || mode == IISMOD_TXRX_MODE_BOTH) && !registers_.test(IISCON_RX_IDLE);
}

// One half frame: the channel's entry out of the transmit FIFO (and a frame to the codec once
// both halves are out), silence into the receive FIFO.
void IisInterface::slot(uint64_t cycles_late)
{
    const bool left = next_left_;
    // The event may be handled some cycles late. Taking the lateness off gives the cycle it was
    // due, so delays do not add up from one half frame to the next.
    slot_start_ = context_.clock.cycles() - cycles_late;
    right_index_ = !left;
    // Must be read before slot_word_ is replaced below: it is the lowest bit of the word of the
    // half frame that just ended.
    carried_bit_ = slot_word_ & 1;
    slot_word_ = 0;
    if (transmitting()) {
        const uint16_t entry = take_transmit();
        slot_word_ = sent_word(entry);
        if (left) {
            left_ = sample(entry);
            have_left_ = true;
        } else if (have_left_) {
            // A frame reaches the sink only if its left half was sent as well. When sending
            // resumes at a right half, that entry is taken from the FIFO but no frame is
            // delivered.
            have_left_ = false;
            if (sink_) sink_({left_, sample(entry), uint32_t(std::lround(sample_rate_hz()))});
        }
    } else {
        // A pause between the halves abandons the frame.
        have_left_ = false;
    }
    if (receiving()) put_receive(0);
    next_left_ = !left;
    // The length is worked out afresh here, so a new prescaler or fs setting decides when the next
    // half frame comes.
    context_.scheduler.schedule_at(slot_event_, slot_start_ + frame_cycles() / 2);
    // The lines first: a DMA channel the requests start tells the board's events too.
    context_.bus.events().signals(name());
    update_requests();
}

// Gives the next entry, or 0 when there is none. underrun_ limits the warning to one for each run
// of empty half frames; the first entry found afterwards arms it again. A disabled FIFO is kept
// empty, so sending with it off counts as an underrun too.
uint16_t IisInterface::take_transmit()
{
    if (tx_fifo_.empty()) {
        if (!underrun_)
            context_.diagnostics.warn("IIS: the transmit FIFO ran empty while sending (an underrun): silence is sent "
                                      "until entries come");
        underrun_ = true;
        return 0;
    }
    underrun_ = false;
    const uint16_t entry = tx_fifo_.front();
    tx_fifo_.pop_front();
    return entry;
}

// With the FIFO off the entry is dropped without a warning. When it is full the new entry is lost
// and the eight older ones stay. The caller updates the requests.
void IisInterface::put_receive(uint16_t entry)
{
    if (!registers_.test(IISFCON_RX_EN)) return;
    if (rx_fifo_.size() >= kFifoEntries) {
        context_.diagnostics.warn("IIS: the receive FIFO is full (an overrun): a sample received is lost");
        return;
    }
    rx_fifo_.push_back(entry);
}

unsigned IisInterface::data_bits() const { return registers_.value(IISMOD_DATA_BITS) == IISMOD_DATA_BITS_BITS16 ? 16 : 8; }
// Each frame carries two channels, so 16, 32 and 48 fs give 8, 16 and 24 bits a channel.
unsigned IisInterface::bits_per_channel() const { return kSclkMultiple[registers_.value(IISMOD_SCLK_FS)] / 2; }

// The bits of an entry that reach the line: the sample's own, its high ones on a short channel.
uint32_t IisInterface::sent_word(uint16_t entry) const
{
    // In 8-bit mode the high byte is ignored: 0x1280 sends 0x80. A 16-bit 0x1234 on an 8-bit
    // channel is shifted down to 0x12.
    const uint32_t word = data_bits() == 16 ? entry : entry & 0xffu;
    return data_bits() > bits_per_channel() ? word >> (data_bits() - bits_per_channel()) : word;
}

// Moves the bits sent to the top of 16, so the sink hears what the line carried. An 8-bit 0x80
// becomes 0x8000, or -32768; a 16-bit 0x1234 cut to 8 bits becomes 0x1200.
int16_t IisInterface::sample(uint16_t entry) const
{
    const unsigned sent = std::min(data_bits(), bits_per_channel());
    const uint32_t word = sent_word(entry);
    return int16_t(uint16_t(word << (16 - sent)));  // two's complement, scaled to 16 bits
}

IisInterface::Timing IisInterface::timing() const
{
    Timing t;
    t.running = running();
    t.start = slot_start_;
    t.half_frame = frame_cycles() / 2;
    t.next = running() ? slot_event_.when() : UINT64_MAX;
    t.bits_per_channel = bits_per_channel();
    t.sent_bits = std::min(data_bits(), bits_per_channel());
    t.left = !right_index_;
    t.left_high = registers_.test(IISMOD_LR_POLARITY);
    t.iis_format = registers_.value(IISMOD_FORMAT) == IISMOD_FORMAT_IIS;
    t.word = slot_word_;
    t.carried = carried_bit_;
    return t;
}

// The bit clock's halves share the half frame out evenly: half j of it begins at j H / 2B of its
// H cycles, for B bits a channel.
IisInterface::Lines IisInterface::lines_at(const Timing& t, uint64_t cycle)
{
    // LRCK is high when the channel under way is the one the polarity bit makes high. Stopped, the
    // channel counts as right, so the line rests high with the bit clear and low with it set.
    const bool lrck = t.left == t.left_high;
    if (!t.running || cycle < t.start || cycle >= t.start + t.half_frame) return {lrck, false, false};
    const uint64_t halves = 2 * uint64_t(t.bits_per_channel);
    // Finds the last half whose rounded-down start is not after this cycle. With H = 128 and 24
    // bits there are 48 halves, starting at 0, 2, 5, 8 and so on: cycle 1 gives 95 / 128 = 0,
    // cycle 2 gives 143 / 128 = 1. Adding 1 and taking 1 off again is what matches that rounding.
    const uint64_t half = ((cycle - t.start + 1) * halves - 1) / t.half_frame;
    // IIS format: the first bit one bit clock after the LRCK edge, the last word's last bit in
    // that first bit clock; MSB-justified: the first bit at the edge.
    const int64_t bit = int64_t(half / 2) - (t.iis_format ? 1 : 0);
    // The highest bit goes first, and once the sent bits run out the line is 0. In IIS format with
    // 16 bits on a 16-bit channel, `bit` runs from -1 to 14, so the word's lowest bit is left for
    // the next half frame.
    const bool sdo = bit < 0 ? t.carried
                             : bit < int64_t(t.sent_bits) && (t.word >> (t.sent_bits - 1 - unsigned(bit)) & 1);
    // SCLK is low in the first half of each bit and high in the second, so SDO changes as the
    // clock falls and holds still as it rises.
    return {lrck, (half & 1) != 0, sdo};
}

uint64_t IisInterface::next_change(const Timing& t, uint64_t cycle)
{
    if (!t.running || cycle + 1 >= t.start + t.half_frame) return UINT64_MAX;
    if (cycle < t.start) return t.start;
    const uint64_t halves = 2 * uint64_t(t.bits_per_channel);
    const uint64_t half = ((cycle - t.start + 1) * halves - 1) / t.half_frame;
    // The same rounding as in lines_at(), so the two agree: with H = 128 and 48 halves, cycle 2 is
    // in half 1 and the next starts at 2 * 128 / 48 = 5. After the last half this reaches the end
    // of the half frame, and the answer is none.
    const uint64_t next = t.start + (half + 1) * t.half_frame / halves;
    return next < t.start + t.half_frame ? next : UINT64_MAX;
}

IisInterface::Lines IisInterface::lines() const { return lines_at(timing(), context_.clock.cycles()); }

// EN plays no part, so DMA can fill the FIFO before the interface is started.
bool IisInterface::transmit_wants_dma() const
{
    return registers_.test(IISCON_TX_DMA) && registers_.test(IISFCON_TX_EN) &&
           registers_.value(IISFCON_TX_DMA_MODE) == IISFCON_TX_DMA_MODE_DMA && tx_fifo_.size() < kFifoEntries;
}

// Nor does EN matter here: entries left after a stop can still be fetched by DMA.
bool IisInterface::receive_wants_dma() const
{
    return registers_.test(IISCON_RX_DMA) && registers_.test(IISFCON_RX_EN) &&
           registers_.value(IISFCON_RX_DMA_MODE) == IISFCON_RX_DMA_MODE_DMA && !rx_fifo_.empty();
}

// Call after any change to the FIFOs, their enables or the DMA settings. The bridge DMA sees both
// requests as one, so it is told only when their combination changes: if one falls as the other
// rises, dma_request_changed() is not called.
void IisInterface::update_requests()
{
    const bool before = dma_requesting(0);
    tx_request_.set(transmit_wants_dma());
    rx_request_.set(receive_wants_dma());
    if (dma_requesting(0) != before) dma_request_changed();
}

bool IisInterface::dma_requesting(unsigned) const { return tx_request_.active() || rx_request_.active(); }

// The FIFOs change at the half frames while the interface runs, else only by accesses.
uint64_t IisInterface::dma_request_stable_until() const { return running() ? slot_event_.when() - 1 : UINT64_MAX; }

// The flags and counts change at the half frames while the interface runs, and by writes.
std::optional<PredictedRead> IisInterface::predict(uint32_t offset, unsigned size, uint64_t cycle) const
{
    // The cycle before the next half frame is the last one for which the present values are sure
    // to hold.
    const uint64_t until = running() ? slot_event_.when() - 1 : UINT64_MAX;
    return registers_.predict_held(offset, size, cycle, until);
}

namespace {
void save_fifo(StateWriter& out, const std::deque<uint16_t>& fifo)
{
    out.u32(uint32_t(fifo.size()));
    for (uint16_t entry : fifo) out.u16(entry);
}

void load_fifo(StateReader& in, std::deque<uint16_t>& fifo)
{
    // The count is checked against the FIFO's size before it sets the length, as the rest of the
    // code relies on at most eight entries.
    fifo.resize(in.below(IisInterface::kFifoEntries + 1, "IIS FIFO count"));
    for (uint16_t& entry : fifo) entry = in.u16();
}
}  // namespace

// load() must read the same fields in the same order. The requests are not written, since they
// follow from the registers and FIFOs.
void IisInterface::save(StateWriter& out) const
{
    out.begin(name());
    registers_.save(out);
    out.event(slot_event_);
    save_fifo(out, tx_fifo_);
    save_fifo(out, rx_fifo_);
    out.boolean(next_left_);
    out.boolean(right_index_);
    out.boolean(have_left_);
    out.u16(uint16_t(left_));
    out.u64(slot_start_);
    out.u32(slot_word_);
    out.boolean(carried_bit_);
    out.boolean(underrun_);
    out.end();
}

void IisInterface::load(StateReader& in)
{
    in.begin(name());
    registers_.load(in);
    in.event(slot_event_, context_.scheduler, kLongestFrame);
    load_fifo(in, tx_fifo_);
    load_fifo(in, rx_fifo_);
    next_left_ = in.boolean();
    right_index_ = in.boolean();
    have_left_ = in.boolean();
    left_ = int16_t(in.u16());
    slot_start_ = in.u64();
    // A running interface's half frame began at most a frame ago: the dump draws its lines from there.
    const uint64_t now = context_.clock.cycles();
    if (slot_event_.scheduled())
        in.check(slot_start_ <= now && now - slot_start_ <= kLongestFrame + kMaxBlockCycles,
                 "start of the half frame under way");
    slot_word_ = in.u32();
    carried_bit_ = in.boolean();
    underrun_ = in.boolean();
    in.end();
    // The channels serving the requests come back with their own state.
    tx_request_.restore(transmit_wants_dma());
    // Both requests are worked out only now because they depend on the registers and FIFOs loaded
    // above.
    rx_request_.restore(receive_wants_dma());
}

}  // namespace ev40
