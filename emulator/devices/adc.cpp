#include "devices/adc.h"

#include <algorithm>

#include "core/clock.h"
#include "core/diagnostics.h"
#include "core/state_io.h"
#include "devices/register_access.h"

namespace ev40 {

namespace {
using namespace chip::ADC;

constexpr uint16_t kFullScale = ADCDAT_DATA.max();
constexpr int kEventPriority = 10;
// The longer of the converter's two phases at the slowest prescaler: the conversion.
constexpr uint64_t kLongestPhase = 2 * (uint64_t(ADCPSR_PRESCALER.max()) + 1) * Adc::kClocksPerConversion;
}  // namespace

Adc::Adc(DeviceContext context)
    : context_(context), registers_(context.diagnostics, name(), chip_registers::ADC),
      event_("ADC conversion", kEventPriority, [this](uint64_t) { catch_up(); })
{
    declare_registers();
    reset();
}

// ADCCON stores what was written and the end flag; its start bit reads the converter's phase.
void Adc::declare_registers()
{
    registers_
        .on_read(ADCCON,
                 [this] { return registers_.value(ADCCON) | ADCCON_ENABLE_START.put(phase_ == Phase::Starting); })
        .on_write(ADCCON, [this](uint32_t value) { write_adccon(value); })
        .on_read(ADCDAT, [this] { return read_adcdat(); })
        .read_changes_state(ADCDAT);
}

void Adc::reset()
{
    context_.scheduler.cancel(event_);
    registers_.reset();
    phase_ = Phase::Idle;
    phase_end_ = 0;
    held_ = 0;
}

// Every access first brings the conversion up to now.
uint32_t Adc::read(uint32_t offset, unsigned size)
{
    catch_up();
    return registers_.read(offset, size);
}

void Adc::write(uint32_t offset, uint32_t value, unsigned size)
{
    catch_up();
    registers_.write(offset, value, size);
}

// With read-start set, reading the result starts the next conversion.
uint32_t Adc::read_adcdat()
{
    const uint32_t value = registers_.value(ADCDAT);
    if (registers_.test(ADCCON_READ_START)) start();
    return value;
}

// The end flag comes in as stored, being read-only.
void Adc::write_adccon(uint32_t value)
{
    registers_.store(ADCCON, ADCCON_ENABLE_START.set(value, 0));
    if (!ADCCON_ENABLE_START.test(value)) {
        if (phase_ == Phase::Starting) {  // the start bit written 0 before it was taken
            context_.scheduler.cancel(event_);
            phase_ = Phase::Idle;
        }
        return;
    }
    if (registers_.test(ADCCON_SLEEP)) {
        context_.diagnostics.warn("ADC: start with the converter asleep (ADCCON bit 5); no conversion");
        return;
    }
    if (phase_ == Phase::Converting)
        context_.diagnostics.warn("ADC: start during a conversion; the conversion starts again");
    if (phase_ != Phase::Starting) start();
}

void Adc::start()
{
    phase_ = Phase::Starting;
    phase_end_ = context_.clock.cycles() + clock_cycles();
    context_.scheduler.schedule_at(event_, phase_end_);
}

// The order of the tests lets one late call pass through both phases. With prescaler 19 and a
// start at cycle 1000, Starting ends at 1040 and Converting at 1680; a call at 2000 runs begin()
// and then end().
void Adc::catch_up()
{
    const uint64_t now = context_.clock.cycles();
    if (phase_ == Phase::Starting && now >= phase_end_) begin();
    if (phase_ == Phase::Converting && now >= phase_end_) end();
}

void Adc::begin()
{
    registers_.store(ADCCON, ADCCON_FLAG.set(registers_.value(ADCCON), 0));
    held_ = sample();
    phase_ = Phase::Converting;
    phase_end_ += conversion_cycles();
    context_.scheduler.schedule_at(event_, phase_end_);
}

void Adc::end()
{
    context_.scheduler.cancel(event_);
    registers_.store(ADCDAT, held_);
    registers_.store(ADCCON, ADCCON_FLAG.set(registers_.value(ADCCON), 1));
    phase_ = Phase::Idle;
    if (interrupt_) interrupt_();
}

// Every register holds until the converter's next phase; a read of the result changes nothing
// unless read-start is set, when it starts a conversion.
std::optional<PredictedRead> Adc::predict(uint32_t offset, unsigned size, uint64_t cycle) const
{
    const uint64_t until = phase_ == Phase::Idle ? UINT64_MAX : phase_end_ - 1;
    if (word_offset(offset) != ADCDAT.offset) return registers_.predict_held(offset, size, cycle, until);
    if (registers_.test(ADCCON_READ_START) || cycle > until) return std::nullopt;
    return PredictedRead{narrow_read(registers_.value(ADCDAT), offset, size), until};
}

uint16_t Adc::sample() const
{
    const Input& input = inputs_[registers_.value(ADCCON_INPUT_SELECT)];
    return input ? std::min<uint16_t>(input(), kFullScale) : 0;
}

void Adc::save(StateWriter& out) const
{
    out.begin(name());
    registers_.save(out);
    out.event(event_);
    out.u32(uint32_t(phase_));
    out.u64(phase_end_);
    out.u16(held_);
    out.end();
}

void Adc::load(StateReader& in)
{
    in.begin(name());
    registers_.load(in);
    in.event(event_, context_.scheduler, kLongestPhase);
    phase_ = Phase(in.below(3, "ADC phase"));
    phase_end_ = in.u64();
    if (phase_ != Phase::Idle) in.at_most(phase_end_, context_.clock.cycles() + kLongestPhase, "phase end");
    held_ = uint16_t(in.at_most(in.u16(), kFullScale, "held input"));
    in.end();
}

}  // namespace ev40
