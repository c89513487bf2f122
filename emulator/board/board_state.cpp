// The board's save state: the clock, the scheduler's order, the core, ROM, SDRAM and the
// internal SRAM, every device (the cache's state with SYSCFG), and what the run has produced so far (console, how it ended). Taken and restored
// between two runs of the core, never inside one.
#include "board/board.h"
#include "board/memory_map.h"
#include "core/state_io.h"

namespace ev40 {

namespace {
constexpr uint32_t kOutcomes = uint32_t(Outcome::Killed) + 1;
constexpr uint32_t kExceptionKinds = uint32_t(ExceptionKind::Fiq) + 1;
// Room for everything besides ROM and SDRAM (devices, events, the console of a long run).
constexpr size_t kRestOfState = 1u << 20;

// A part of the state, saved or loaded as `io` is a writer or a reader (the core saves its
// banked registers by switching modes: not const).
template <typename Part>
void part(StateWriter& out, Part& p)
{
    p.save(out);
}
template <typename Part>
void part(StateReader& in, Part& p)
{
    p.load(in);
}
}  // namespace

// The state's parts in their one order, for the writer and the reader alike.
template <typename Io>
void Board::state_parts(Io& io)
{
    io.begin("board");
    part(io, clock_);
    part(io, scheduler_);
    part(io, cpu_);
    io.begin("memory");
    io.memory(bus_.saved_rom());
    io.memory(bus_.saved_ram());
    io.memory(bus_.saved_sram());
    io.end();
    part(io, *devices_);
    run_state(io);
    io.end();
}

std::vector<uint8_t> Board::save_state()
{
    StateWriter out;
    out.reserve(MemoryRegion::kRomSize + MemoryRegion::kRamSize + kRestOfState);
    state_parts(out);
    return out.take();
}

void Board::write_state(StateWriter& out) { state_parts(out); }

void Board::run_state(StateWriter& out) const
{
    out.begin("run");
    out.text(console_);
    out.boolean(reset_requested_);
    out.text(reset_reason_);
    out.boolean(last_exception_.has_value());
    out.u32(last_exception_ ? uint32_t(last_exception_->kind) : 0);
    out.u32(last_exception_ ? last_exception_->at : 0);
    out.boolean(in_main_);
    out.boolean(finished_);
    out.u32(uint32_t(final_.outcome));
    out.text(final_.message);
    out.u32(final_.return_value);
    out.end();
}

void Board::run_state(StateReader& in)
{
    in.begin("run");
    console_ = in.text();
    reset_requested_ = in.boolean();
    reset_reason_ = in.text();
    const bool exception = in.boolean();
    const auto kind = ExceptionKind(in.below(kExceptionKinds, "exception kind"));
    const uint32_t at = in.u32();
    in.check(exception || (uint32_t(kind) == 0 && at == 0), "an exception's kind or address with none taken");
    last_exception_.reset();
    if (exception) last_exception_ = TakenException{kind, at};
    in_main_ = in.boolean();
    finished_ = in.boolean();
    final_.outcome = Outcome(in.below(kOutcomes, "outcome"));
    final_.message = in.text();
    final_.return_value = in.u32();
    in.end();
}

void Board::apply_state(const std::vector<uint8_t>& state)
{
    StateReader in(state);
    state_parts(in);
    if (!in.at_end()) in.fail("bytes after the end of the state");
}

void Board::load_state(const std::vector<uint8_t>& state)
{
    // A state that turns out bad half-way leaves the board as it was, with the events that
    // front ends had scheduled.
    const std::vector<uint8_t> before = save_state();
    const std::vector<Scheduler::Pending> pending = scheduler_.pending();
    const uint64_t left = clock_.cycles();
    try {
        apply_state(state);
    } catch (const StateError&) {
        apply_state(before);
        scheduler_.put_back(pending);
        forget_code();
        throw;
    }
    forget_code();
    bus_.events().state_replaced(left);
}

void Board::forget_code()
{
    cpu_.invalidate_code(MemoryRegion::kRomBase, MemoryRegion::kRomSize);
    cpu_.invalidate_code(MemoryRegion::kRamBase, MemoryRegion::kRamSize);
    cpu_.invalidate_code(MemoryRegion::kSramBase, MemoryRegion::kSramSize);
    // What the loop detector learnt was of the other run.
    cpu_.set_fast_forward(options_.fast_forward);
}

}  // namespace ev40
