// The S3C44B0X's synchronous serial interface (user's manual, "SIO"): 8 bits a transfer, shifted
// out on SIOTxD and in from SIORxD at the SIO clock.
//
// Modelled: SIOCON's start bit starts a transfer, and reads 1 until it has ended; with the
// internal clock a transfer takes 8 periods of the SIO clock, 2 x (SBRDR + 1) MCLK cycles each.
// At its end SIODAT holds the byte received; in interrupt mode (MODE 01) the SIO requests its
// interrupt, in a DMA mode (10 BDMA0, 11 BDMA1) it asks that channel for a unit.
// The board: the SIO's pins lead nowhere on the S3CEV40 (hardware/s3cev40.toml names none), so
// the byte sent is lost and the byte received is 0xff, the undriven receive line read high.
// DMA modes: a unit is the channel's write of SIODAT (memory to SIO) or its read (SIO to
// memory). The request stands once a transfer has ended, and, in transmit-and-receive mode,
// from the moment the mode is chosen with the SIO idle, so that the first byte can be written;
// a read or a write of SIODAT takes it, and the next transfer starts by itself ITVCNT's
// interval after that, 4 x (COUNT + 1) MCLK cycles. A receive-only transfer in a DMA mode starts
// first with the start bit, as in the other modes. DCNTZ's bit n is set when BDMAn, serving
// the SIO, reaches its terminal count, and a write of it stores what is written.
// Readings chosen: the interval's unit (the manual leaves its clock unsaid) and the request at
// the mode's choice; a SIODAT written during a transfer is kept for none but the program (the
// byte shifting out was taken at the start).
// Not modelled: the external clock (nothing drives SIOCLK on this board: a transfer on it never
// ends, reported once), the bit order and the clock edge (kept: nothing on the board sees them).
#pragma once

#include <cstdint>
#include <functional>

#include "core/scheduler.h"
#include "devices/device.h"
#include "devices/dma_request.h"
#include "devices/register_file.h"

namespace ev40 {

class InterruptController;

class Sio : public Device, public DmaRequester {
public:
    static constexpr uint8_t kUndrivenByte = 0xff;

    Sio(DeviceContext context, InterruptController& interrupts);

    const char* name() const override { return "SIO"; }
    void reset() override;
    void save(StateWriter& out) const override;
    void load(StateReader& in) override;
    uint32_t read(uint32_t offset, unsigned size) override { return registers_.read(offset, size); }
    void write(uint32_t offset, uint32_t value, unsigned size) override { registers_.write(offset, value, size); }
    bool answers(uint32_t offset) const override { return registers_.name_at(offset) != nullptr; }
    std::optional<PredictedRead> predict(uint32_t offset, unsigned size, uint64_t cycle) const override;
    const RegisterFile* registers_of(const chip_registers::Block& block) override { return registers_.of(block); }

    bool dma_requesting(unsigned channel) const override;
    void dma_terminal_count(unsigned channel) override;
    uint64_t dma_request_stable_until() const override;

    // MCLK cycles of a transfer with the internal clock.
    uint64_t transfer_cycles() const;
    bool transferring() const { return phase_ == Phase::Shifting; }

private:
    enum class Phase : uint8_t { Idle, Shifting, Interval };

    void declare_registers();
    void write_siocon(uint32_t value);
    uint32_t read_siodat();
    void write_siodat(uint32_t value);
    bool dma_mode() const;
    void start();
    void event_due();
    void unit_taken();

    DeviceContext context_;
    InterruptController& interrupts_;
    RegisterFile registers_;
    Event event_;
    Phase phase_ = Phase::Idle;
    bool dma_ready_ = false;  // the DMA request stands
    bool clock_said_ = false;  // a report, not the board's state
};

}  // namespace ev40
