#include "board/board_devices.h"

#include <map>

#include "core/bus.h"

namespace ev40 {

namespace {
// Plain storage for every register until the peripheral models are wired in.
class RegisterStore : public Device {
public:
    const char* name() const override { return "registers"; }
    void reset() override { values_.clear(); }
    uint32_t read(uint32_t offset, unsigned) override { return values_[offset]; }
    void write(uint32_t offset, uint32_t value, unsigned) override { values_[offset] = value; }

private:
    std::map<uint32_t, uint32_t> values_;
};
}  // namespace

struct BoardDevices::Impl {
    RegisterStore registers;
    RegisterStore segs;
};

BoardDevices::BoardDevices(DeviceContext, BoardHooks) : impl_(std::make_unique<Impl>()) {}
BoardDevices::~BoardDevices() = default;

void BoardDevices::reset()
{
    impl_->registers.reset();
    impl_->segs.reset();
}

void BoardDevices::map(Bus& bus)
{
    bus.map_device(MemoryRegion::kIoBase, MemoryRegion::kIoSize, impl_->registers);
    bus.map_device(MemoryRegion::kSegsBase, MemoryRegion::kSegsSize, impl_->segs);
}

bool BoardDevices::irq_line() const { return false; }
bool BoardDevices::fiq_line() const { return false; }
uint32_t BoardDevices::irq_vector() const { return 0x18; }
bool BoardDevices::core_idle() const { return false; }
bool BoardDevices::wake_possible() const { return false; }

}  // namespace ev40
