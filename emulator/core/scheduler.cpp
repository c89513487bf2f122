/*
 * Holds pointers to the scheduled events in an unsorted queue and scans it again for the earliest
 * deadline after a change, so that the core has only a cached horizon to compare with. run_due
 * picks the due events one by one, by cycle, priority and sequence. Event and scheduler refer to
 * each other, and whichever goes first unhooks itself from the other. When a state is read, load
 * comes before the events, as it empties the queue and sets the counter they are checked against.
 */
#include "core/scheduler.h"

#include <algorithm>

#include "core/clock.h"
#include "core/state_io.h"

namespace ev40 {

Event::~Event()
{
    if (scheduled_ && scheduler_) scheduler_->cancel(*this);
}

void Scheduler::schedule_at(Event& event, uint64_t cycle)
{
    // An event sits in one queue at most; left in its former scheduler's queue, it would be found
    // there with the new cycle.
    if (event.scheduler_ && event.scheduler_ != this) event.scheduler_->cancel(event);
    cancel(event);
    event.scheduler_ = this;
    event.scheduled_ = true;
    event.when_ = cycle;
    // Scheduling again takes a new number, so a moved event fires after those of its cycle and
    // priority already waiting.
    event.sequence_ = sequence_++;
    queue_.push_back(&event);
    update_deadline();
}

void Scheduler::restore(Event& event, uint64_t cycle, uint64_t sequence)
{
    // As schedule_at, but the order is the saved one: the counter is restored on its own.
    if (event.scheduler_ && event.scheduler_ != this) event.scheduler_->cancel(event);
    cancel(event);
    event.scheduler_ = this;
    event.scheduled_ = true;
    event.when_ = cycle;
    event.sequence_ = sequence;
    queue_.push_back(&event);
    update_deadline();
}

std::vector<Scheduler::Pending> Scheduler::pending() const
{
    std::vector<Pending> out;
    for (Event* e : queue_) out.push_back({e, e->when_, e->sequence_});
    return out;
}

void Scheduler::put_back(const std::vector<Pending>& pending)
{
    // Pending carries no counter: the value on entry is the one kept.
    const uint64_t sequence = sequence_;
    clear();
    for (const Pending& p : pending) restore(*p.event, p.cycle, p.sequence);
    sequence_ = sequence;
}

void Scheduler::save(StateWriter& out) const
{
    out.begin("scheduler");
    out.u64(sequence_);
    out.end();
}

void Scheduler::load(StateReader& in)
{
    clear();
    in.begin("scheduler");
    sequence_ = in.u64();
    in.end();
}

uint64_t Scheduler::now() const { return clock_.cycles(); }

void Scheduler::schedule_in(Event& event, uint64_t cycles)
{
    schedule_at(event, clock_.cycles() + cycles);
}

void Scheduler::cancel(Event& event)
{
    if (!event.scheduled_) return;
    event.scheduled_ = false;
    queue_.erase(std::remove(queue_.begin(), queue_.end(), &event), queue_.end());
    update_deadline();
}

void Scheduler::update_deadline()
{
    next_deadline_ = kNever;
    for (const Event* e : queue_) next_deadline_ = std::min(next_deadline_, e->when_);
    update_horizon();
}

void Scheduler::set_slice_end(uint64_t cycle)
{
    slice_end_ = cycle;
    update_horizon();
}

void Scheduler::set_core_mark(uint64_t cycle)
{
    core_mark_ = cycle;
    update_horizon();
}

void Scheduler::update_horizon()
{
    // With a deadline of 900, a slice end of 1000 and a mark of 700, horizon_ is 900 and
    // block_horizon_ 700.
    horizon_ = std::min(next_deadline_, slice_end_);
    block_horizon_ = std::min(horizon_, core_mark_);
}

void Scheduler::run_due()
{
    // Read once: what a callback schedules up to this cycle still fires in this call, anything
    // later waits.
    const uint64_t now = clock_.cycles();
    for (;;) {
        Event* first = nullptr;
        for (Event* e : queue_) {
            if (e->when_ > now) continue;
            if (!first || e->when_ < first->when_ ||
                (e->when_ == first->when_ &&
                 (e->priority_ < first->priority_ ||
                  (e->priority_ == first->priority_ && e->sequence_ < first->sequence_))))
                first = e;
        }
        if (!first) return;
        const uint64_t late = now - first->when_;
        // Off the queue before its callback runs, so that the callback can schedule the same event
        // again.
        cancel(*first);
        first->callback_(late);
    }
}

Scheduler::~Scheduler() { clear(); }

void Scheduler::clear()
{
    for (Event* e : queue_) {
        e->scheduled_ = false;
        e->scheduler_ = nullptr;  // an event may outlive this scheduler
    }
    queue_.clear();
    update_deadline();
}

}  // namespace ev40
