// What the bus needs of whatever answers in a window: registers read and written by offset
// inside it, a name for reports, and how long a read keeps its value (for fast-forward).
#pragma once

#include <cstdint>

namespace ev40 {

// What a read of a register will return at a later cycle, and the last cycle it keeps that value.
struct PredictedRead {
    uint32_t value = 0;
    uint64_t stable_until = 0;
};

// The least and greatest value reads of a register return over a stretch of cycles.
struct ValueRange {
    uint32_t low = 0, high = 0;
};

class BusTarget {
public:
    virtual ~BusTarget() = default;
    virtual const char* name() const = 0;
    // size is 1, 2 or 4 bytes; offset is relative to the start of the window.
    virtual uint32_t read(uint32_t offset, unsigned size) = 0;
    virtual void write(uint32_t offset, uint32_t value, unsigned size) = 0;
    // The last cycle at which a read of the register at `offset` still returns what it
    // returns now, if nothing writes the device meanwhile: one before the value's next
    // change, UINT64_MAX when it cannot change by itself, 0 when the device cannot tell (or
    // the read itself changes it). Fast-forward of polling loops skips passes whose reads
    // fall at or before that cycle, so it must never be later.
    virtual uint64_t stable_until(uint32_t offset) const
    {
        (void)offset;
        return 0;
    }
    // A read of `size` bytes at `offset` made at `cycle` (now or later, before the device's
    // next event, with nothing writing the device meanwhile): what it returns and how long it
    // keeps that. False when the device cannot tell. Fast-forward uses it to advance a
    // polling loop over passes whose reads change on the device's own schedule (a count, a
    // DMA transfer), so it must be exactly what the reads would give.
    virtual bool predict(uint32_t offset, unsigned size, uint64_t cycle, PredictedRead& out) const
    {
        (void)offset, (void)size, (void)cycle, (void)out;
        return false;
    }
    // Bounds for every read of the register at `offset` at a cycle of [from, to], which
    // predict() answers for too: what lets fast-forward take a stretch of passes at once.
    virtual bool predict_range(uint32_t offset, unsigned size, uint64_t from, uint64_t to, ValueRange& out) const
    {
        (void)offset, (void)size, (void)from, (void)to, (void)out;
        return false;
    }
};

}  // namespace ev40
