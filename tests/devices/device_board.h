// The parts of the board a device model needs, without a core: the clock, the scheduler,
// reports and the bus with its SDRAM. Time passes only through advance(), which fires the
// events on their cycles as the board's run loop does.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "board/memory_map.h"
#include "core/bus.h"
#include "core/clock.h"
#include "core/diagnostics.h"
#include "core/scheduler.h"
#include "devices/device.h"

namespace ev40::test {

struct DeviceBoard {
    Clock clock;
    Scheduler scheduler{clock};
    Diagnostics diagnostics{clock};
    Bus bus{clock, diagnostics, s3cev40_memory_map()};

    DeviceContext context() { return {clock, scheduler, diagnostics, bus}; }

    void advance(uint64_t cycles)
    {
        const uint64_t end = clock.cycles() + cycles;
        for (;;) {
            scheduler.run_due();
            const uint64_t next = scheduler.next_deadline();
            if (next > end) break;
            clock.advance(next - clock.cycles());
        }
        clock.advance(end - clock.cycles());
        scheduler.run_due();
    }

    // What `device` predicts now of a read at each of the next `cycles` cycles (up to the first
    // it cannot tell), against the reads as those cycles come: the same value, kept at least to
    // the predicted last cycle. Returns how many cycles were predicted.
    size_t expect_predictions_hold(BusTarget& device, uint32_t offset, unsigned size, uint64_t cycles)
    {
        const uint64_t start = clock.cycles();
        std::vector<PredictedRead> predicted;
        while (predicted.size() < cycles) {
            const std::optional<PredictedRead> p = device.predict(offset, size, start + predicted.size());
            if (!p) break;
            predicted.push_back(*p);
        }
        for (size_t i = 0; i < predicted.size(); ++i) {
            const uint64_t cycle = start + i;
            advance(cycle - clock.cycles());
            EXPECT_EQ(device.read(offset, size), predicted[i].value) << "at cycle " << cycle;
            EXPECT_GE(predicted[i].stable_until, cycle);
            for (uint64_t j = i + 1; j < predicted.size() && start + j <= predicted[i].stable_until; ++j)
                EXPECT_EQ(predicted[j].value, predicted[i].value) << "kept from cycle " << cycle << " to " << start + j;
        }
        return predicted.size();
    }

    // Reads at every cycle of [now, now + cycles] lie within the bounds the device gives for them,
    // and those bounds are the reads at the two ends. False where the device gives none.
    bool expect_range_holds(BusTarget& device, uint32_t offset, unsigned size, uint64_t cycles)
    {
        const uint64_t from = clock.cycles(), to = from + cycles;
        const std::optional<ValueRange> bounds = device.predict_range(offset, size, from, to);
        if (!bounds) return false;
        const ValueRange& range = *bounds;
        uint32_t first = 0, last = 0;
        for (uint64_t cycle = from; cycle <= to; ++cycle) {
            advance(cycle - clock.cycles());
            const uint32_t value = device.read(offset, size);
            EXPECT_GE(value, range.low) << "at cycle " << cycle;
            EXPECT_LE(value, range.high) << "at cycle " << cycle;
            if (cycle == from) first = value;
            last = value;
        }
        EXPECT_EQ(range.low, std::min(first, last));
        EXPECT_EQ(range.high, std::max(first, last));
        return true;
    }

    bool reported(const std::string& words) const
    {
        for (const Report& r : diagnostics.reports())
            if (r.text.find(words) != std::string::npos) return true;
        return false;
    }
};

}  // namespace ev40::test
