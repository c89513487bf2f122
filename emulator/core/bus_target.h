// What the bus needs of whatever answers in a window: registers read and written by offset
// inside it, a name for reports, and how a register's value goes on by itself (for
// fast-forward).
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>

namespace ev40 {

// What a read of a register returns at a cycle, and how later reads go on from there, if
// nothing writes the device meanwhile.
struct PredictedRead {
    enum class Trend : uint8_t { None, Falls, Rises };

    uint32_t value = 0;
    uint64_t stable_until = 0;  // the last cycle a read still returns `value`
    // Reads up to `trend_until`, as far as the device predicts them, only fall (or only rise):
    // the reads at two such cycles bound every read between. None: the device gives no bound.
    Trend trend = Trend::None;
    uint64_t trend_until = 0;
};

// The least and greatest value reads of a register return over a stretch of cycles.
struct ValueRange {
    uint32_t low = 0, high = 0;
};

// Bounds for every read at a cycle of [from, to], from `predict(cycle)`'s answers at the two
// ends: none unless the first one's trend reaches `to` and the last one keeps to it (an
// address that wrapped round does not).
template <typename Predict>
std::optional<ValueRange> predict_range(Predict predict, uint64_t from, uint64_t to)
{
    if (from > to) return std::nullopt;
    const std::optional<PredictedRead> first = predict(from);
    if (!first || first->trend == PredictedRead::Trend::None || first->trend_until < to) return std::nullopt;
    const std::optional<PredictedRead> last = predict(to);
    if (!last) return std::nullopt;
    const bool falls = first->trend == PredictedRead::Trend::Falls;
    if (falls ? last->value > first->value : last->value < first->value) return std::nullopt;
    return ValueRange{std::min(first->value, last->value), std::max(first->value, last->value)};
}

class BusTarget {
public:
    virtual ~BusTarget() = default;
    virtual const char* name() const = 0;
    // size is 1, 2 or 4 bytes; offset is relative to the start of the window.
    virtual uint32_t read(uint32_t offset, unsigned size) = 0;
    virtual void write(uint32_t offset, uint32_t value, unsigned size) = 0;
    // Whether a register answers at `offset`: an access where none does is the bus's to report
    // (and, from the core, a bus error), not the device's.
    virtual bool answers(uint32_t offset) const
    {
        (void)offset;
        return true;
    }
    // The one way a device says how a register changes by itself: what a read of `size` bytes
    // at `offset` made at `cycle` (now or later, before the device's next event, with nothing
    // writing the device meanwhile) returns, and how long it keeps that. None when the device
    // cannot tell, or when the read itself changes the device. Fast-forward of polling loops
    // skips and replays passes on what it says, so it must be exactly what the reads would
    // give, and never hold a value longer than the reads do.
    virtual std::optional<PredictedRead> predict(uint32_t offset, unsigned size, uint64_t cycle) const
    {
        (void)offset, (void)size, (void)cycle;
        return std::nullopt;
    }

    // The last cycle at which a read of the register at `offset` still returns what it returns
    // at `now`: UINT64_MAX when it cannot change by itself, 0 when the device cannot tell.
    uint64_t stable_until(uint32_t offset, uint64_t now) const
    {
        const std::optional<PredictedRead> p = predict(offset, 4, now);
        return p ? p->stable_until : 0;
    }
    // Bounds for every read of the register at `offset` at a cycle of [from, to].
    std::optional<ValueRange> predict_range(uint32_t offset, unsigned size, uint64_t from, uint64_t to) const
    {
        return ev40::predict_range([&](uint64_t cycle) { return predict(offset, size, cycle); }, from, to);
    }
};

}  // namespace ev40
