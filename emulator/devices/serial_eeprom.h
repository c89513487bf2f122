// The board's serial EEPROM on the IIC bus, a 24C-series part whose kind, device address,
// size, page and write cycle the board's description gives (hardware/s3cev40.toml: a 24C08,
// 1 KB in four blocks of 256 bytes, 16-byte pages, a 5 ms write cycle, at 0xa0).
//
// Modelled, as the 24C-series data sheets give it: the device address 1010 A2 A1 A0 and the
// read bit, where a part of more than 256 bytes takes the low address bits as its block (the
// word address's high bits: P1 P0 on a 24C08); byte and page writes, the word address then up
// to a page of bytes, latched and written at the STOP, a byte past the page's end wrapping to
// its start and replacing what was latched there; the write cycle after each, in which the
// part takes no part in the bus (no acknowledge, so a master polls for its end); random reads
// (the word address written alone, a repeated START, a read), current-address and sequential
// reads (the address counter goes on past each byte, rolling over at the end of the part); the
// master's missing acknowledge ending a read.
// Readings chosen: a START instead of the STOP abandons the bytes latched (no write cycle); a
// STOP after the word address alone writes nothing; after a write the counter stands past the
// last byte written, within its page; a current-address read takes no block from the address
// byte; the part answers each byte as of its first bit (iic_bus.h).
// Not modelled: the write-protect pin (not wired), the cells' wear, power lost in a write cycle,
// a failure at an SCL faster than the part takes (reported).
// The contents outlive a board reset (the part is not reset with the chip) and live in save
// states; the listener set with on_changed is told each time they change (a write cycle's
// bytes, a state loaded, contents given), so that whoever keeps them in a file can write it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "devices/device.h"
#include "devices/iic_bus.h"

namespace ev40 {

struct EepromPart {
    const char* part;  // "24C08"
    uint8_t address;   // the address byte with the read bit and the block bits clear
    uint32_t size;     // bytes
    uint32_t page;     // bytes
    uint32_t write_cycle_us;
    uint32_t max_scl_hz;  // the fastest SCL it takes
};

// The board's, from its description.
EepromPart board_eeprom();

class SerialEeprom : public BoardPart, public IicPart {
public:
    SerialEeprom(DeviceContext context, EepromPart part);

    const char* name() const { return "EEPROM"; }
    const EepromPart& part() const { return part_; }
    // The bus's side: cleared, the contents and a write cycle under way kept.
    void reset() override;
    void save(StateWriter& out) const override;
    void load(StateReader& in) override;

    void start() override;
    bool address(uint8_t byte) override;
    bool write(uint8_t byte) override;
    uint8_t read() override;
    void acknowledged(bool ack) override;
    void stop() override;

    const std::vector<uint8_t>& contents() const { return memory_; }
    // Throws std::invalid_argument for another size than the part's.
    void set_contents(const std::vector<uint8_t>& bytes);
    void on_changed(std::function<void()> listener) { changed_ = std::move(listener); }
    // The master's SCL for a byte: one faster than the part takes is reported (once a rate),
    // and answered all the same.
    void clocked_at(uint32_t scl_hz);

    // What an inspector shows: where the address counter stands, and a write cycle under way.
    uint32_t address_counter() const { return counter_; }
    bool in_write_cycle() const;
    uint64_t write_cycle_end_ps() const { return busy_until_ps_; }
    // "idle", "addressed", "latching 3 bytes", "reading", "write cycle".
    std::string activity() const;

private:
    enum class Phase : uint8_t { Idle, WordAddress, Latching, Reading };

    uint32_t blocks() const { return part_.size > 256 ? part_.size / 256 : 1; }
    uint32_t block_bits() const { return (blocks() - 1) << 1; }
    void commit();
    void changed() const;

    DeviceContext context_;
    EepromPart part_;
    std::vector<uint8_t> memory_;
    std::function<void()> changed_;

    Phase phase_ = Phase::Idle;
    uint32_t counter_ = 0;  // the address counter
    uint32_t block_ = 0;    // the block the address byte of a write named
    uint32_t page_base_ = 0;
    std::vector<uint8_t> latched_;  // a page
    uint32_t latched_mask_ = 0;     // which of its bytes a write latched
    uint64_t busy_until_ps_ = 0;    // the end of the write cycle
    uint32_t reported_scl_hz_ = 0;  // a report only, not state
};

}  // namespace ev40
