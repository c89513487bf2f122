// Events of the devices on the virtual clock, in the manner of a game-console scheduler:
// each device owns its named events and schedules them at an absolute cycle; ties fire by
// priority, then in the order they were scheduled, so every run is the same. A callback is
// told how many cycles late it runs, so periodic events can reschedule without drift.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace ev40 {

class Clock;
class Scheduler;
class StateReader;
class StateWriter;

class Event {
public:
    using Callback = std::function<void(uint64_t cycles_late)>;
    Event(std::string name, int priority, Callback callback)
        : name_(std::move(name)), priority_(priority), callback_(std::move(callback)) {}
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;
    ~Event();  // an event that goes away leaves its scheduler's queue

    const std::string& name() const { return name_; }
    bool scheduled() const { return scheduled_; }
    uint64_t when() const { return when_; }
    uint64_t sequence() const { return sequence_; }  // its place among events due together

private:
    friend class Scheduler;
    std::string name_;
    int priority_;
    Callback callback_;
    Scheduler* scheduler_ = nullptr;  // whose queue holds it, while scheduled
    bool scheduled_ = false;
    uint64_t when_ = 0;
    uint64_t sequence_ = 0;
};

class Scheduler {
public:
    static constexpr uint64_t kNever = UINT64_MAX;

    explicit Scheduler(Clock& clock) : clock_(clock) {}
    ~Scheduler();
    Scheduler(const Scheduler&) = delete;
    Scheduler& operator=(const Scheduler&) = delete;

    void schedule_at(Event& event, uint64_t cycle);
    void schedule_in(Event& event, uint64_t cycles);
    void cancel(Event& event);
    // Cycle of the earliest event.
    uint64_t next_deadline() const { return next_deadline_; }
    // The earliest event or the end of the slice the core is given, whichever comes first:
    // where the core stops running code, one comparison before each block. It moves when an
    // event is scheduled or cancelled during the slice.
    void set_slice_end(uint64_t cycle);
    const uint64_t* horizon() const { return &horizon_; }
    // What the core compares the clock with before each block: the horizon, or earlier a
    // cycle at which the core wants to look at its blocks (fast-forward's next search). The
    // mark is no event: nothing fires there, and no state holds it.
    void set_core_mark(uint64_t cycle);
    const uint64_t* block_horizon() const { return &block_horizon_; }
    // Fires every event due at the current cycle, in order, including ones they schedule.
    void run_due();
    void clear();

    // Save states: the order counter, and an event put back with its saved cycle and order.
    void save(StateWriter& out) const;
    void load(StateReader& in);  // empties the queue: the devices then restore their events
    void restore(Event& event, uint64_t cycle, uint64_t sequence);
    // What a restored event is held against: the clock, and the order the next event gets.
    uint64_t now() const;
    uint64_t next_sequence() const { return sequence_; }
    // The queue as it stands, to put back whole (events from outside the board included)
    // when a state fails to load.
    struct Pending {
        Event* event;
        uint64_t cycle, sequence;
    };
    std::vector<Pending> pending() const;
    void put_back(const std::vector<Pending>& pending);

private:
    void update_deadline();
    void update_horizon();

    Clock& clock_;
    std::vector<Event*> queue_;  // small: a handful of devices
    uint64_t next_deadline_ = kNever;
    uint64_t slice_end_ = kNever;
    uint64_t horizon_ = kNever;
    uint64_t core_mark_ = kNever;
    uint64_t block_horizon_ = kNever;
    uint64_t sequence_ = 0;
};

}  // namespace ev40
