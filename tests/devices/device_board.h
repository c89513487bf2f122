// The parts of the board a device model needs, without a core: the clock, the scheduler,
// reports and the bus with its SDRAM. Time passes only through advance(), which fires the
// events on their cycles as the board's run loop does.
#pragma once

#include <cstdint>
#include <string>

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

    bool reported(const std::string& words) const
    {
        for (const Report& r : diagnostics.reports())
            if (r.text.find(words) != std::string::npos) return true;
        return false;
    }
};

}  // namespace ev40::test
