// System registers of the S3C44B0X: what the firmware writes, read back as written (inside the
// register's fields; read-only fields keep their value), with the chip's reset values.
//   - system configuration: SYSCFG (cache mode in CM, readable: the banner prints it; write
//     buffer in WE), NCACHBE0, NCACHBE1: each write configures the chip's cache (core/cache.h),
//     which then decides what the core's accesses cost and how much of the internal memory
//     is SRAM. CM 2, reserved, is reported and taken as the cache off. The cache's state is
//     saved and reset with these registers;
//   - bus priorities: SBUSCON (the current priorities, the S_ fields, read-only on the chip, are
//     stored as written: the arbitration that would set them is not modelled);
//   - memory controller: BWSCON, BANKCON0-7, REFRESH, BANKSIZE, MRSRB6, MRSRB7.
// Not modelled: the bus arbitration, the bank timings and the refresh. Accesses to an offset
// with no register are reported.
//
// StorageWindow keeps any register of a block nothing here uses (RTC, IIC, IIS, SIO, BDMA)
// as written, so a program that touches one reads back what it wrote.
#pragma once

#include <cstdint>
#include <map>

#include "core/cache.h"
#include "devices/device.h"
#include "devices/register_file.h"

namespace ev40 {

// A block of registers kept as storage, on its register file.
class RegisterBlock : public Device {
public:
    RegisterBlock(DeviceContext context, const char* name, const chip_registers::Block& block)
        : name_(name), registers_(context.diagnostics, name, block)
    {
    }

    const char* name() const override { return name_; }
    void reset() override { registers_.reset(); }
    void save(StateWriter& out) const override;
    void load(StateReader& in) override;
    uint32_t read(uint32_t offset, unsigned size) override { return registers_.read(offset, size); }
    void write(uint32_t offset, uint32_t value, unsigned size) override { registers_.write(offset, value, size); }
    const RegisterFile* registers_of(const chip_registers::Block& block) override { return registers_.of(block); }

protected:
    const char* name_;
    RegisterFile registers_;
};

// The system configuration (SYSCFG), and with it the cache.
class SystemConfig : public RegisterBlock {
public:
    explicit SystemConfig(DeviceContext context);

    void reset() override;
    void save(StateWriter& out) const override;
    void load(StateReader& in) override;
    // CM: 0 cache off, 1 4 KB cache, 2 reserved, 3 8 KB cache.
    uint32_t cache_mode() const { return registers_.value(chip::SYSCFG::SYSCFG_CM); }

private:
    void configure_cache();

    Diagnostics& diagnostics_;
    const Clock& clock_;
    UnifiedCache& cache_;
};

// The bus priorities (SBUS).
class BusPriorities : public RegisterBlock {
public:
    explicit BusPriorities(DeviceContext context);
};

class StorageWindow : public Device {
public:
    explicit StorageWindow(const char* name) : name_(name) {}
    const char* name() const override { return name_; }
    void reset() override { values_.clear(); }
    void save(StateWriter& out) const override;
    void load(StateReader& in) override;
    uint32_t read(uint32_t offset, unsigned size) override;
    void write(uint32_t offset, uint32_t value, unsigned size) override;

private:
    const char* name_;
    std::map<uint32_t, uint32_t> values_;
};

}  // namespace ev40
