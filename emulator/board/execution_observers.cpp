/*
 * Keeps the list of observers and, after each addition or removal, points the core at nothing, at
 * the sole observer, or at this object, which passes the calls on.
 */
#include "board/execution_observers.h"

#include <algorithm>

namespace ev40 {

void ExecutionObservers::add(ExecutionObserver& observer)
{
    // Only the pointer is kept, so an observer must be removed before it is destroyed.
    observers_.push_back(&observer);
    install();
}

void ExecutionObservers::remove(ExecutionObserver& observer)
{
    observers_.erase(std::remove(observers_.begin(), observers_.end(), &observer), observers_.end());
    install();
}

void ExecutionObservers::install()
{
    // One reader is told directly: the profiler's figures do not pay for the fan-out.
    cpu_.set_observer(observers_.empty() ? nullptr : observers_.size() == 1 ? observers_[0] : this);
}

void ExecutionObservers::on_block(uint32_t address, uint32_t size, bool thumb, uint32_t cycles)
{
    for (ExecutionObserver* o : observers_) o->on_block(address, size, thumb, cycles);
}

void ExecutionObservers::on_exception(ExceptionKind kind, uint32_t link)
{
    for (ExecutionObserver* o : observers_) o->on_exception(kind, link);
}

}  // namespace ev40
