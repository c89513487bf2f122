// The S3C44B0X's IIS-bus interface (user's manual, "IIS-bus interface"): stereo samples to the
// board's audio codec and from it, through two FIFOs of eight entries.
//
// Modelled:
//   IISCON  EN starts and stops the interface; PSR_EN the prescaler (without it the interface
//           runs from MCLK itself); TX_IDLE and RX_IDLE pause a direction; TX_DMA and RX_DMA
//           the FIFOs' DMA requests; TX_READY (the transmit FIFO holds entries), RX_READY (the
//           receive FIFO has room) and LR_INDEX (the channel being sent), read-only.
//   IISMOD  master or slave; transmit, receive or both; 8 or 16 bits a channel; 256 or 384 fs;
//           the bit clock at 16, 32 or 48 fs; the format and LRCK's polarity (the lines only).
//   IISPSR  prescaler A, the interface's clock: MCLK divided by 2, 4, ... 16 for 0 to 7 and by
//           1, 3, ... 15 for 8 to 15; prescaler B, the codec's master clock, kept.
//   IISFCON the FIFOs' enables and access modes (by the core or by DMA), their counts.
//   IISFIF  a write puts an entry into the transmit FIFO, a read takes one from the receive FIFO.
// Timing: the sample rate fs is the interface's clock / 256 (or 384), and each frame of 1/fs
//   sends the left channel's entry, then the right's, each taken from the transmit FIFO as its
//   half of the frame begins (MCLK 64 MHz, prescaler A 5 for a factor of 12, and 256 fs make
//   20833 Hz). The first half begins half a frame after EN is set. Receiving, the codec's input
//   is silence: each half frame puts an entry of 0 into the receive FIFO.
// DMA: the transmit request (dma_request.h) is up while TX_DMA, the FIFO's DMA access and its
//   enable are set and it has room; the receive request while it holds entries. ZDMA takes
//   each as a request source of its own (IIS_TX, IIS_RX); the bridge DMA, whose BDICNT names
//   one IIS source, sees either.
// Sound: each frame sent goes to the sound sink as two 16-bit samples with the rate (8-bit
//   samples scaled by 256). The codec is transparent: its control interface is not described
//   (hardware/s3cev40.toml).
// Lines: LRCK, SCLK and SDO as they stand (lines()), from the timing of the half frame under
//   way (timing(), lines_at() and next_change() for a reader of the board's signals, which hears
//   of each half frame as it begins: a signals event).
// Readings chosen: an empty transmit FIFO sends 0 (an underrun, reported once until entries
//   come again); an entry written to a full FIFO is lost, a read of an empty one gives 0 (both
//   reported); TX_READY and RX_READY read 0 while their FIFO is off (hence IISCON's reset value
//   0x100); clearing a FIFO's enable empties it; in 8-bit mode an entry holds one sample in its
//   low byte; a bit clock too slow for the samples (16 bits at 16 fs) sends their high bits; in
//   slave mode nothing drives the clock lines (the codec does not), so nothing moves; stopping
//   drops a frame half sent and keeps the FIFOs.
// Not modelled: the codec's own clock (CODECLK is not checked against fs).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>

#include "core/scheduler.h"
#include "devices/device.h"
#include "devices/dma_request.h"
#include "devices/register_file.h"

namespace ev40 {

// A frame of sound as the codec receives it.
struct SoundFrame {
    int16_t left, right;
    uint32_t rate_hz;  // the sample rate it was sent at, rounded
    bool operator==(const SoundFrame&) const = default;
};

class IisInterface : public Device, public DmaRequester {
public:
    static constexpr size_t kFifoEntries = 8;

    explicit IisInterface(DeviceContext context);

    const char* name() const override { return "IIS"; }
    void reset() override;
    void save(StateWriter& out) const override;
    void load(StateReader& in) override;
    uint32_t read(uint32_t offset, unsigned size) override { return registers_.read(offset, size); }
    void write(uint32_t offset, uint32_t value, unsigned size) override { registers_.write(offset, value, size); }
    std::optional<PredictedRead> predict(uint32_t offset, unsigned size, uint64_t cycle) const override;
    bool answers(uint32_t offset) const override { return registers_.name_at(offset) != nullptr; }
    const RegisterFile* registers_of(const chip_registers::Block& block) override { return registers_.of(block); }

    // To the bridge DMA (BDICNT's IIS source): the transmit or the receive request, whichever is
    // up; which way a unit goes is the channel's BDIDES, for the program to match to IISFCON.
    bool dma_requesting(unsigned channel) const override;
    uint64_t dma_request_stable_until() const override;

    DmaRequest& transmit_request() { return tx_request_; }
    DmaRequest& receive_request() { return rx_request_; }
    void set_sound_sink(std::function<void(const SoundFrame&)> sink) { sink_ = std::move(sink); }

    bool running() const { return slot_event_.scheduled(); }
    // MCLK cycles of one frame (a left and a right sample), and the rate they give.
    uint64_t frame_cycles() const;
    double sample_rate_hz() const;
    size_t transmit_count() const { return tx_fifo_.size(); }
    size_t receive_count() const { return rx_fifo_.size(); }

    struct Lines {
        bool lrck, sclk, sdo;
    };
    Lines lines() const;
    // The half frame under way (or the first, once started): from `start`, `half_frame` cycles of
    // one channel's `word`, its `sent_bits` most significant first on a bit clock of
    // `bits_per_channel` bits a channel; the next one begins at `next`, not known before.
    struct Timing {
        bool running = false;
        uint64_t start = 0, half_frame = 1, next = UINT64_MAX;
        unsigned bits_per_channel = 16, sent_bits = 16;
        bool left = false, left_high = false, iis_format = true;
        uint32_t word = 0;
        bool carried = false;  // in IIS format, the last bit of the word before, sent first
    };
    Timing timing() const;
    // The lines at a cycle of that half frame (past it, as its end left them), and the next cycle
    // after `cycle` at which one changes within it (UINT64_MAX: none).
    static Lines lines_at(const Timing& timing, uint64_t cycle);
    static uint64_t next_change(const Timing& timing, uint64_t cycle);

private:
    void declare_registers();
    uint32_t iiscon() const;
    uint32_t iisfcon() const;
    void write_iiscon(uint32_t value);
    void write_iisfcon(uint32_t value);
    void write_entry(uint16_t entry);
    uint16_t read_entry();
    void start();
    void stop();
    void slot(uint64_t cycles_late);
    bool transmitting() const;
    bool receiving() const;
    uint16_t take_transmit();
    void put_receive(uint16_t entry);
    int16_t sample(uint16_t entry) const;
    unsigned data_bits() const;
    unsigned bits_per_channel() const;
    uint32_t sent_word(uint16_t entry) const;
    bool transmit_wants_dma() const;
    bool receive_wants_dma() const;
    void update_requests();

    DeviceContext context_;
    RegisterFile registers_;
    Event slot_event_;
    DmaRequest tx_request_{"IIS_TX"};
    DmaRequest rx_request_{"IIS_RX"};
    std::function<void(const SoundFrame&)> sink_;

    std::deque<uint16_t> tx_fifo_;
    std::deque<uint16_t> rx_fifo_;
    bool next_left_ = true;      // the next half frame is the left channel's
    bool right_index_ = true;    // LR_INDEX: the channel of the half frame under way
    bool have_left_ = false;     // the left half of this frame was sent
    int16_t left_ = 0;
    uint64_t slot_start_ = 0;    // the cycle the half frame under way began
    uint32_t slot_word_ = 0;     // what SDO sends in it
    bool carried_bit_ = false;   // the last bit of the half frame before's word
    bool underrun_ = false;      // reported, until the FIFO has entries again
};

}  // namespace ev40
