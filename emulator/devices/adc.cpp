#include "devices/adc.h"

#include <algorithm>

#include "core/clock.h"
#include "core/diagnostics.h"
#include "core/state_io.h"
#include "devices/register_access.h"

namespace ev40 {

namespace {
constexpr uint32_t ADCCON = 0x00;
constexpr uint32_t ADCPSR = 0x04;
constexpr uint32_t ADCDAT = 0x08;

constexpr uint32_t kStart = 1u << 0;
constexpr uint32_t kReadStart = 1u << 1;
constexpr uint32_t kSleep = 1u << 5;
constexpr uint32_t kEndFlag = 1u << 6;
constexpr uint32_t kStored = 0x3e;  // bits 5..1: the start bit and the end flag are the converter's
constexpr uint16_t kFullScale = 1023;
constexpr int kEventPriority = 10;
}  // namespace

Adc::Adc(DeviceContext context)
    : context_(context), registers_(context.diagnostics, name(), chip_registers::ADC),
      event_("ADC conversion", kEventPriority, [this](uint64_t) { catch_up(); })
{
    declare_registers();
    reset();
}

void Adc::declare_registers()
{
    registers_
        .on_read("ADCCON",
                 [this] { return adccon_ | (phase_ == Phase::Starting ? kStart : 0) | (ended_ ? kEndFlag : 0); })
        .on_write("ADCCON", [this](uint32_t value) { write_adccon(value); })
        .on_read("ADCPSR", [this] { return adcpsr_; })
        .on_write("ADCPSR", [this](uint32_t value) { adcpsr_ = value; })
        .on_read("ADCDAT", [this] { return read_adcdat(); })
        .read_changes_state("ADCDAT");
}

void Adc::reset()
{
    context_.scheduler.cancel(event_);
    adccon_ = registers_.reset_value(ADCCON);
    adcpsr_ = registers_.reset_value(ADCPSR);
    adcdat_ = registers_.reset_value(ADCDAT);
    ended_ = false;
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
    const uint32_t value = adcdat_;
    if (adccon_ & kReadStart) start();
    return value;
}

void Adc::write_adccon(uint32_t value)
{
    adccon_ = value & kStored;
    if (!(value & kStart)) {
        if (phase_ == Phase::Starting) {  // the start bit written 0 before it was taken
            context_.scheduler.cancel(event_);
            phase_ = Phase::Idle;
        }
        return;
    }
    if (adccon_ & kSleep) {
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

void Adc::catch_up()
{
    const uint64_t now = context_.clock.cycles();
    if (phase_ == Phase::Starting && now >= phase_end_) begin();
    if (phase_ == Phase::Converting && now >= phase_end_) end();
}

void Adc::begin()
{
    ended_ = false;
    held_ = sample();
    phase_ = Phase::Converting;
    phase_end_ += conversion_cycles();
    context_.scheduler.schedule_at(event_, phase_end_);
}

void Adc::end()
{
    context_.scheduler.cancel(event_);
    adcdat_ = held_;
    ended_ = true;
    phase_ = Phase::Idle;
    if (interrupt_) interrupt_();
}

// Every register holds until the converter's next phase; a read of the result changes nothing
// unless read-start is set, when it starts a conversion.
std::optional<PredictedRead> Adc::predict(uint32_t offset, unsigned size, uint64_t cycle) const
{
    const uint64_t until = phase_ == Phase::Idle ? UINT64_MAX : phase_end_ - 1;
    if (word_offset(offset) != ADCDAT) return registers_.predict_held(offset, size, cycle, until);
    if ((adccon_ & kReadStart) || cycle > until) return std::nullopt;
    return PredictedRead{narrow_read(adcdat_, offset, size), until};
}

uint16_t Adc::sample() const
{
    const Input& input = inputs_[field(adccon_, 2, 3)];
    return input ? std::min<uint16_t>(input(), kFullScale) : 0;
}

void Adc::save(StateWriter& out) const
{
    out.begin(name());
    registers_.save(out);
    out.event(event_);
    out.u32(adccon_);
    out.u32(adcpsr_);
    out.u32(adcdat_);
    out.boolean(ended_);
    out.u32(uint32_t(phase_));
    out.u64(phase_end_);
    out.u16(held_);
    out.end();
}

void Adc::load(StateReader& in)
{
    in.begin(name());
    registers_.load(in);
    in.event(event_, context_.scheduler);
    adccon_ = in.u32();
    adcpsr_ = in.u32();
    adcdat_ = in.u32();
    ended_ = in.boolean();
    phase_ = Phase(in.below(3, "ADC phase"));
    phase_end_ = in.u64();
    held_ = in.u16();
    in.end();
}

}  // namespace ev40
