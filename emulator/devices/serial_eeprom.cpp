/*
 * Models the EEPROM as a state machine that the IIC bus drives one byte at a time. An accepted
 * device address leads either to reading or to a word address, which sets the address counter, and
 * the bytes after it collect in a page buffer. Only a STOP copies that buffer into the memory. The
 * write cycle that follows is a deadline compared with the clock, not a scheduled event, and until
 * it has passed start(), stop() and address() change nothing.
 */
#include "devices/serial_eeprom.h"

#include <chip_addresses.h>

#include <stdexcept>

#include "core/clock.h"
#include "core/diagnostics.h"
#include "core/state_io.h"

namespace ev40 {

namespace {
constexpr uint8_t kReadBit = 1;
constexpr uint8_t kErased = 0xff;
constexpr uint64_t kPicosPerMicrosecond = Clock::kPicosPerSecond / 1'000'000;
}  // namespace

EepromPart board_eeprom()
{
    using namespace board_addresses;
    // These values fill EepromPart by position, so their order must follow the struct's members.
    return {EEPROM_PART, uint8_t(EEPROM_ADDRESS), EEPROM_SIZE, EEPROM_PAGE, EEPROM_WRITE_CYCLE_US, EEPROM_MAX_SCL_HZ};
}

SerialEeprom::SerialEeprom(DeviceContext context, EepromPart part)
    : context_(context), part_(part), memory_(part.size, kErased), latched_(part.page, kErased)
{
}

void SerialEeprom::reset()
{
    phase_ = Phase::Idle;
    latched_mask_ = 0;
}

bool SerialEeprom::in_write_cycle() const { return context_.clock.picoseconds() < busy_until_ps_; }

// In its write cycle the part sees nothing of the bus: a START or STOP then is not its.
void SerialEeprom::start()
{
    if (in_write_cycle()) return;
    phase_ = Phase::Idle;
    // counter_ is left alone, so a word address written before a repeated START still serves the
    // read after it.
    latched_mask_ = 0;
}

void SerialEeprom::stop()
{
    if (in_write_cycle()) return;
    if (phase_ == Phase::Latching && latched_mask_) commit();
    phase_ = Phase::Idle;
    // Cleared only after commit(), which needs the mask to know which bytes to copy.
    latched_mask_ = 0;
}

bool SerialEeprom::address(uint8_t byte)
{
    // With 1024 bytes block_bits() is 6, so bits 2 to 0 are left out of the comparison: 0xa5
    // matches 0xa0, names block 2 and selects a read.
    if (in_write_cycle() || (byte & ~(block_bits() | kReadBit)) != part_.address) return false;
    block_ = (byte & block_bits()) >> 1;
    phase_ = byte & kReadBit ? Phase::Reading : Phase::WordAddress;
    return true;
}

bool SerialEeprom::write(uint8_t byte)
{
    if (phase_ == Phase::WordAddress) {
        // Block 2 and byte 0x35 give 0x235; with 16-byte pages the base is then 0x230. The mask
        // for the base needs a page size that is a power of two.
        counter_ = (block_ * 256 + byte) % part_.size;
        page_base_ = counter_ & ~(part_.page - 1);
        latched_mask_ = 0;
        phase_ = Phase::Latching;
        return true;
    }
    if (phase_ != Phase::Latching) return false;
    const uint32_t at = counter_ & (part_.page - 1);
    latched_[at] = byte;
    // One bit for each byte of the page, so a page can be at most 32 bytes.
    latched_mask_ |= 1u << at;
    // Only the offset in the page advances: after 0x23f comes 0x230, not 0x240.
    counter_ = page_base_ + ((at + 1) & (part_.page - 1));
    return true;
}

uint8_t SerialEeprom::read()
{
    if (phase_ != Phase::Reading) return kErased;
    const uint8_t byte = memory_[counter_];
    counter_ = (counter_ + 1) % part_.size;
    return byte;
}

void SerialEeprom::acknowledged(bool ack)
{
    if (!ack && phase_ == Phase::Reading) phase_ = Phase::Idle;
}

void SerialEeprom::commit()
{
    // Bytes not latched keep their old contents, so a short write leaves the rest of its page
    // alone.
    for (uint32_t i = 0; i < part_.page; ++i)
        if (latched_mask_ & (1u << i)) memory_[page_base_ + i] = latched_[i];
    busy_until_ps_ = context_.clock.picoseconds() + uint64_t(part_.write_cycle_us) * kPicosPerMicrosecond;
    changed();
}

void SerialEeprom::set_contents(const std::vector<uint8_t>& bytes)
{
    // read() and commit() index memory_ within part_.size, so the size must match; on a mismatch
    // the old contents stay.
    if (bytes.size() != memory_.size())
        throw std::invalid_argument(std::to_string(bytes.size()) + " bytes; the " + part_.part + " holds " +
                                    std::to_string(memory_.size()));
    memory_ = bytes;
    changed();
}

void SerialEeprom::clocked_at(uint32_t scl_hz)
{
    if (scl_hz <= part_.max_scl_hz || scl_hz == reported_scl_hz_) return;
    reported_scl_hz_ = scl_hz;
    context_.diagnostics.warn("IIC: SCL at " + std::to_string(scl_hz / 1000) + " kHz, faster than the " + part_.part +
                              " on the bus takes (" + std::to_string(part_.max_scl_hz / 1000) +
                              " kHz): a board's EEPROM may not answer; raise IICCON's TXCLKVAL or set CLKSEL");
}

void SerialEeprom::changed() const
{
    if (changed_) changed_();
}

std::string SerialEeprom::activity() const
{
    if (in_write_cycle()) return "write cycle";
    switch (phase_) {
    case Phase::Idle: return "idle";
    case Phase::WordAddress: return "addressed";
    case Phase::Latching: {
        unsigned count = 0;
        // Each round clears the lowest set bit, so 0b1011 takes three. A byte latched twice after
        // a wrap counts once.
        for (uint32_t mask = latched_mask_; mask; mask &= mask - 1) ++count;
        return "latching " + std::to_string(count) + (count == 1 ? " byte" : " bytes");
    }
    case Phase::Reading: return "reading";
    }
    return "idle";
}

void SerialEeprom::save(StateWriter& out) const
{
    out.begin(name());
    out.bytes(memory_);
    out.u32(uint32_t(phase_));
    out.u32(counter_);
    out.u32(block_);
    out.u32(page_base_);
    out.bytes(latched_);
    out.u32(latched_mask_);
    out.u64(busy_until_ps_);
    out.end();
}

void SerialEeprom::load(StateReader& in)
{
    in.begin(name());
    std::vector<uint8_t> memory = in.bytes();
    if (memory.size() != part_.size) in.fail("not the contents of a " + std::string(part_.part));
    // Phases are saved as numbers, so reordering the enumerators would change what existing states
    // mean.
    const auto phase = Phase(in.below(uint32_t(Phase::Reading) + 1, "EEPROM phase"));
    const uint32_t counter = in.below(part_.size, "EEPROM address counter");
    const uint32_t block = in.below(blocks(), "EEPROM block");
    const uint32_t page_base = in.below(part_.size, "EEPROM page");
    std::vector<uint8_t> latched = in.bytes();
    // commit() adds up to page - 1 to the base, so a base off a page boundary could run past the
    // end of the memory.
    if (latched.size() != part_.page || page_base % part_.page) in.fail("not a page of a " + std::string(part_.part));
    const uint32_t mask = in.u32();
    busy_until_ps_ = in.u64();
    in.end();
    memory_ = std::move(memory);
    phase_ = phase;
    counter_ = counter;
    block_ = block;
    page_base_ = page_base;
    latched_ = std::move(latched);
    // Drops bits beyond the page. The 64-bit shift stays defined for a 32-byte page, where a
    // 32-bit one would not.
    latched_mask_ = mask & uint32_t((uint64_t(1) << part_.page) - 1);
    changed();
}

}  // namespace ev40
