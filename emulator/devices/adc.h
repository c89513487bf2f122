// The S3C44B0X's 10-bit analogue-to-digital converter with its eight multiplexed inputs.
//
// Modelled: ADCCON ENABLE_START (written 1 to start a conversion, reads 1 until the
// conversion begins, then 0), READ_START (a read of ADCDAT starts the next conversion),
// INPUT_SELECT, SLEEP (a start is not honoured while set), FLAG (read-only: set when a
// conversion ends, cleared when the next one begins); ADCPSR's prescaler; ADCDAT the last
// result (read-only); the converter's interrupt request at the end of every conversion.
// Timing: the converter clock is MCLK / (2 x (PRESCALER + 1)); a conversion begins at the
// first converter clock after the start and takes 16 converter clocks. With the firmware's
// prescaler 19 that is 40 MCLK cycles to begin and 640 to convert: 10 us at 64 MHz, the
// chip's 100 ksamples/s. The input is held when the conversion begins; inputs come from the
// board (a function per input), an input with nothing connected reads 0.
// Reset: ADCCON 0x20 (asleep), ADCPSR 0, ADCDAT 0.
// Not modelled: the wake-up time after sleep (the firmware waits 10 ms), the converter's
// clock switched off mid-conversion.
// Reading chosen: a start during a conversion restarts it on the selected input (reported).
#pragma once

#include <array>
#include <cstdint>
#include <functional>

#include "core/scheduler.h"
#include "devices/device.h"
#include "devices/register_file.h"

namespace ev40 {

class Adc : public Device {
public:
    static constexpr int kInputs = 8;
    static constexpr uint32_t kClocksPerConversion = 16;
    using Input = std::function<uint16_t()>;

    explicit Adc(DeviceContext context);

    const char* name() const override { return "ADC"; }
    void reset() override;
    void save(StateWriter& out) const override;
    void load(StateReader& in) override;
    uint32_t read(uint32_t offset, unsigned size) override;
    void write(uint32_t offset, uint32_t value, unsigned size) override;
    bool answers(uint32_t offset) const override { return registers_.name_at(offset) != nullptr; }
    std::optional<PredictedRead> predict(uint32_t offset, unsigned size, uint64_t cycle) const override;
    const RegisterFile* registers_of(const chip_registers::Block& block) override { return registers_.of(block); }

    void set_input(int n, Input source) { inputs_[size_t(n)] = std::move(source); }
    void set_interrupt_request(std::function<void()> request) { interrupt_ = std::move(request); }

    // MCLK cycles of one converter clock, and of a conversion.
    uint64_t clock_cycles() const { return 2 * (uint64_t(registers_.value(chip::ADC::ADCPSR_PRESCALER)) + 1); }
    uint64_t conversion_cycles() const { return kClocksPerConversion * clock_cycles(); }

private:
    enum class Phase { Idle, Starting, Converting };

    void declare_registers();
    uint32_t read_adcdat();
    void write_adccon(uint32_t value);
    void start();
    void catch_up();
    void begin();
    void end();
    uint16_t sample() const;

    DeviceContext context_;
    RegisterFile registers_;
    Event event_;
    std::array<Input, kInputs> inputs_;
    std::function<void()> interrupt_;

    Phase phase_ = Phase::Idle;
    uint64_t phase_end_ = 0;  // cycle at which the current phase is over
    uint16_t held_ = 0;       // the input as held for the conversion under way
};

}  // namespace ev40
