// The calls main makes to a set of firmware functions, each with its arguments and the
// virtual time of its first instruction, and the pauses (sw_delay_ms) taken in between:
// enough to time the slideshow's steps from outside, without touching the image.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "board/board.h"

namespace ev40::bench {

struct TimedCall {
    std::string function;
    uint32_t r0, r1, r2;
    uint64_t ps;         // virtual time at entry
    uint64_t pause_ms;   // sum of the sw_delay_ms arguments since the previous call of main's
};

class CallTimeline : public ExecutionObserver {
public:
    CallTimeline(Board& board, const std::vector<std::string>& functions);
    ~CallTimeline() override;
    CallTimeline(const CallTimeline&) = delete;
    CallTimeline& operator=(const CallTimeline&) = delete;

    const std::vector<TimedCall>& calls() const { return calls_; }
    std::vector<TimedCall> calls_of(const std::string& function) const;
    // Index in calls() of the first call of `function` at or after index `from`, or -1.
    int next(const std::string& function, size_t from) const;

private:
    void on_block(uint32_t address, uint32_t size, bool thumb, uint32_t cycles) override;
    void on_entry(const std::string& function);

    Board& board_;
    uint32_t main_begin_ = 0, main_end_ = 0;
    std::map<uint32_t, std::string> names_;
    uint32_t delay_ = 0;  // sw_delay_ms
    std::vector<TimedCall> calls_;
    uint64_t pause_ms_ = 0;
};

}  // namespace ev40::bench
