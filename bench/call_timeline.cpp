/*
 * Records the calls main makes to chosen functions by hooking their first instructions in Unicorn.
 * on_delay() adds up pauses in pause_ms_, and on_entry() hands the sum to the next recorded call
 * and clears it. A call's pause_ms thus covers the time since the recorded call before it.
 */
#include "call_timeline.h"

#include <stdexcept>

namespace ev40::bench {

CallTimeline::CallTimeline(Board& board, const std::vector<std::string>& functions) : board_(board)
{
    const auto main_symbol = board.image().symbol("main");
    main_begin_ = main_symbol->value;
    main_end_ = main_symbol->value + main_symbol->size;
    auto watch = [this](uint32_t address, void* callback, const std::string& name) {
        uc_hook h;
        // Begin and end are the same address, so the hook fires just for blocks that start there.
        if (uc_hook_add(board_.cpu().engine(), &h, UC_HOOK_BLOCK, callback, this, address, address) != UC_ERR_OK)
            throw std::runtime_error("cannot watch " + name);
        hooks_.push_back(h);
    };
    for (const std::string& name : functions) {
        const uint32_t address = board.symbol(name);
        // Two names at one address get one hook, under the first name; a second hook would record
        // each call twice.
        if (names_.emplace(address, name).second) watch(address, reinterpret_cast<void*>(on_entry), name);
    }
    watch(board.symbol("sw_delay_ms"), reinterpret_cast<void*>(on_delay), "sw_delay_ms");
}

CallTimeline::~CallTimeline()
{
    // The hooks hold this object's address, and the board must still exist here to remove them.
    for (uc_hook h : hooks_) uc_hook_del(board_.cpu().engine(), h);
}

void CallTimeline::on_entry(uc_engine*, uint64_t address, uint32_t, void* self)
{
    auto& t = *static_cast<CallTimeline*>(self);
    Cpu& cpu = t.board_.cpu();
    const uint32_t lr = cpu.reg(14);
    // At a function's entry lr holds the return address, which lies inside main when main made the
    // call.
    if (lr < t.main_begin_ || lr >= t.main_end_) return;  // only main's own calls
    // A loop back to an effect's first instruction keeps main's return address: not a call
    // (main calls the time-out wait between any two effects).
    const std::string& name = t.names_[uint32_t(address)];
    if (!t.calls_.empty() && t.calls_.back().function == name && name.rfind("efecto", 0) == 0) return;
    t.calls_.push_back({name, cpu.reg(0), cpu.reg(1), cpu.reg(2), t.board_.clock().picoseconds(), t.pause_ms_});
    t.pause_ms_ = 0;
}

void CallTimeline::on_delay(uc_engine*, uint64_t, uint32_t, void* self)
{
    auto& t = *static_cast<CallTimeline*>(self);
    // Delays count whoever calls them, so an effect's own pauses are included. The low 16 bits of
    // the argument are taken as the milliseconds.
    t.pause_ms_ += t.board_.cpu().reg(0) & 0xffff;
}

std::vector<TimedCall> CallTimeline::calls_of(const std::string& function) const
{
    std::vector<TimedCall> out;
    for (const TimedCall& c : calls_)
        if (c.function == function) out.push_back(c);
    return out;
}

int CallTimeline::next(const std::string& function, size_t from) const
{
    for (size_t i = from; i < calls_.size(); ++i)
        if (calls_[i].function == function) return int(i);
    return -1;
}

}  // namespace ev40::bench
