/*
 * Observes the blocks the emulated CPU executes and keeps a log of main's calls to the named
 * functions. on_block looks up the block's address, and on_entry checks the return address before
 * it stores the arguments with the virtual time. Pauses add up in pause_ms_ until a call is
 * logged, which takes the sum and sets it back to zero.
 */
#include "call_timeline.h"

namespace ev40::bench {

CallTimeline::CallTimeline(Board& board, const std::vector<std::string>& functions) : board_(board)
{
    const auto main_symbol = board.image().symbol("main");
    main_begin_ = main_symbol->value;
    main_end_ = main_symbol->value + main_symbol->size;
    for (const std::string& name : functions) names_.emplace(board.symbol(name), name);
    delay_ = board.symbol("sw_delay_ms");
    board_.cpu().add_observer(*this);
}

CallTimeline::~CallTimeline() { board_.cpu().remove_observer(*this); }

void CallTimeline::on_block(uint32_t address, uint32_t, bool, uint32_t)
{
    const auto watched = names_.find(address);
    // A watched call is logged before its own pause is added, so a logged sw_delay_ms(20) counts
    // its 20 ms towards the next call.
    if (watched != names_.end()) on_entry(watched->second);
    // Delays count whoever called them, not only main.
    if (address == delay_) pause_ms_ += board_.cpu().reg(0) & 0xffff;
}

void CallTimeline::on_entry(const std::string& name)
{
    Cpu& cpu = board_.cpu();
    const uint32_t lr = cpu.reg(14);
    if (lr < main_begin_ || lr >= main_end_) return;  // only main's own calls
    // A loop back to an effect's first instruction keeps main's return address: not a call
    // (main calls the time-out wait between any two effects).
    if (!calls_.empty() && calls_.back().function == name && name.rfind("efecto", 0) == 0) return;
    calls_.push_back({name, cpu.reg(0), cpu.reg(1), cpu.reg(2), board_.clock().picoseconds(), pause_ms_});
    pause_ms_ = 0;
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
