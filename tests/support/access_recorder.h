// The core's register accesses as the board's event stream carries them, recorded for a test
// to look at afterwards: the order of writes and polls, their values, cycles and program
// counters. It records only between start() and stop(), as a logic analyser would be armed.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "core/board_events.h"

namespace ev40::testing {

struct RecordedAccess {
    uint32_t address;
    uint32_t value;
    uint8_t size;  // bytes
    bool write;
    uint64_t cycle;
    uint32_t pc;
};

class AccessRecorder final : public BoardEventListener {
public:
    explicit AccessRecorder(BoardEvents& events) : events_(events) {}
    ~AccessRecorder() { stop(); }
    AccessRecorder(const AccessRecorder&) = delete;
    AccessRecorder& operator=(const AccessRecorder&) = delete;

    // Records from now on, after what it holds already.
    void start()
    {
        events_.subscribe(*this, event_kind(BoardEventKind::RegisterRead) | event_kind(BoardEventKind::RegisterWrite));
    }
    // Records no more; what it holds stays.
    void stop() { events_.unsubscribe(*this); }
    void clear() { accesses_.clear(); }
    const std::vector<RecordedAccess>& accesses() const { return accesses_; }

    // The writes among them, in order, as (address, value).
    std::vector<std::pair<uint32_t, uint32_t>> writes() const
    {
        std::vector<std::pair<uint32_t, uint32_t>> out;
        for (const RecordedAccess& a : accesses_)
            if (a.write) out.emplace_back(a.address, a.value);
        return out;
    }

    void on_board_event(const BoardEvent& e) override
    {
        accesses_.push_back({e.access.address, e.access.value, uint8_t(e.access.bits / 8),
                             e.kind == BoardEventKind::RegisterWrite, e.cycle, e.access.pc});
    }

private:
    BoardEvents& events_;
    std::vector<RecordedAccess> accesses_;
};

}  // namespace ev40::testing
