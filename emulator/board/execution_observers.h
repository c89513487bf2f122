// The readers of the core's blocks and exceptions (the profiler, coverage), any number at once:
// the core takes one observer, so with one reader it is that reader itself, and with more this
// fan-out, which tells each in the order they came.
#pragma once

#include <vector>

#include "core/cpu.h"

namespace ev40 {

class ExecutionObservers final : public ExecutionObserver {
public:
    explicit ExecutionObservers(Cpu& cpu) : cpu_(cpu) {}
    void add(ExecutionObserver& observer);
    void remove(ExecutionObserver& observer);

    void on_block(uint32_t address, uint32_t size, bool thumb, uint32_t cycles) override;
    void on_exception(ExceptionKind kind, uint32_t link) override;

private:
    void install();

    Cpu& cpu_;
    std::vector<ExecutionObserver*> observers_;
};

}  // namespace ev40
