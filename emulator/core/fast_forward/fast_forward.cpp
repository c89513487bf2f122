#include "core/fast_forward/fast_forward.h"

#include <algorithm>

#include "core/fast_forward/arm_instruction.h"
#include "core/board_events.h"

namespace ev40 {

namespace {

using arm::cond;
using arm::condition_holds;
using arm::is_block_transfer;
using arm::is_branch;
using arm::is_branch_exchange;
using arm::is_data_processing;
using arm::is_half_transfer;
using arm::is_load;
using arm::is_single_transfer;
using arm::is_status_access;

constexpr unsigned kSp = 13;
constexpr unsigned kCpsr = 16;
constexpr uint32_t kMaxPeriod = 16;
// In cycles: about 64 blocks, and 4096.
constexpr uint32_t kSearchInterval = 512;
constexpr uint32_t kLongestInterval = 1u << 15;
// Searches for which a loop found not to wait is passed over: one measured long without a
// skip, and one whose shape or passes show it cannot wait.
constexpr uint32_t kPassOverAWhile = 64;
constexpr uint32_t kPassOverLong = 1u << 14;
constexpr uint32_t kAway = 256;      // blocks away from the head after which the loop is left
constexpr unsigned kPatience = 16;  // head visits without a skip before giving up
// Bytes above the stack pointer compared between passes of a polling loop: the frame of the
// function that polls. Stores below the stack pointer belong to the calls of one pass.
constexpr uint32_t kFrameBytes = 256;

// Anything a polling loop may do: compute, branch, load, and store only on the stack.
bool pure_for_polling(uint32_t w)
{
    if (cond(w) == 0xf) return false;
    if (is_branch(w) || is_branch_exchange(w)) return true;
    if (is_status_access(w)) return !(w >> 21 & 1);  // MRS only
    if (is_data_processing(w)) return true;
    if (arm::is_multiply(w) || arm::is_long_multiply(w)) return true;
    if (is_single_transfer(w) || is_half_transfer(w) || is_block_transfer(w))
        return is_load(w) || arm::rn(w) == kSp;
    return false;  // swaps, coprocessor, SWI, undefined
}

// The flags CMP a, b sets.
uint32_t compare_flags(uint32_t a, uint32_t b)
{
    const uint32_t r = a - b;
    const bool n = r >> 31, z = r == 0, c = a >= b, v = ((a ^ b) & (a ^ r)) >> 31;
    return uint32_t(n) << 31 | uint32_t(z) << 30 | uint32_t(c) << 29 | uint32_t(v) << 28;
}

}  // namespace

void FastForward::set_enabled(bool on)
{
    enabled_ = on;
    start_over();
}

void FastForward::start_over()
{
    phase_ = Phase::Searching;
    head_ = kNoHead;
    watching_ = false;
    passes_seen_.clear();
    accesses_.clear();
    replay_.reset();
    schedule_search();
}

void FastForward::schedule_search()
{
    recording_ = false;
    search_at_ = machine_.now() + interval_;
}

void FastForward::measure_afresh()
{
    watching_ = false;
    passes_seen_.clear();
    accesses_.clear();
}

void FastForward::report_skip(uint64_t passes, uint64_t cycles, const std::vector<Access>& reads) const
{
    if (!events_ || !events_->listening(BoardEventKind::Skip)) return;
    std::vector<SkippedRead> counted;
    for (const Access& read : reads) {
        auto same = std::find_if(counted.begin(), counted.end(),
                                 [&](const SkippedRead& c) { return c.address == read.address; });
        if (same == counted.end()) counted.push_back({read.address, 1});
        else ++same->per_pass;
    }
    uint32_t first = UINT32_MAX, last = 0;
    for (const auto& [address, size] : blocks_) {
        first = std::min(first, address);
        last = std::max(last, address + size - 4);
    }
    events_->skip({passes, cycles, first, last, counted.data(), uint32_t(counted.size())});
}

void FastForward::give_up(uint32_t searches)
{
    reject(loop_key_, searches);
    pass_over_longer();
    start_over();
}

void FastForward::pass_over_longer()
{
    // The program likely runs on in the loop: the next search can wait longer.
    interval_ = std::min(2 * interval_, kLongestInterval);
    schedule_search();
}

uint32_t FastForward::loop_key(uint32_t period) const
{
    // The same whichever of its blocks the loop is found at.
    uint32_t key = period;
    for (uint32_t i = 0; i < period; ++i) key += ring_address(i) * 0x9e3779b1u;
    return key;
}

void FastForward::reject(uint32_t key, uint32_t searches)
{
    rejected_[(key ^ key >> 16) % kRejected] = {key, searches_ + searches};
}

bool FastForward::rejected(uint32_t key) const
{
    const auto& [rejected_key, until] = rejected_[(key ^ key >> 16) % kRejected];
    return rejected_key == key && int32_t(until - searches_) > 0;
}

bool FastForward::on_block(uint32_t address, uint32_t, uint64_t& cycles, uint64_t deadline)
{
    if (phase_ == Phase::Searching) {
        search(address);
        return false;
    }
    if (address != head_) {
        if (--countdown_ == 0) start_over();  // the program has left the loop
        // A pass that goes through other code (an interrupt's handler, the loop left and
        // entered again) may come back to the head as it started and still not be a pass of
        // the loop: what that code stores was never looked at.
        else if (!std::any_of(blocks_.begin(), blocks_.end(), [&](const auto& b) { return b.first == address; }))
            measure_afresh();
        return false;
    }
    countdown_ = kAway;
    bool apply_needed = false;
    on_head(cycles, deadline, apply_needed);
    return apply_needed;
}

void FastForward::search(uint32_t address)
{
    ++searches_;
    schedule_search();
    for (uint32_t period = 1; period <= kMaxPeriod; ++period) {
        bool repeats = true;
        for (uint32_t i = 1; i <= 2 * period && repeats; ++i)
            repeats = ring_address(i - 1) == ring_address(i - 1 + period);
        if (!repeats) continue;
        const uint32_t key = loop_key(period);
        if (rejected(key)) {
            pass_over_longer();
            return;
        }
        if (machine_.in_thumb()) {  // neither the loops' shapes nor the replay read Thumb code
            reject(key, kPassOverLong);
            pass_over_longer();
            return;
        }
        const uint32_t size = ring_size(0);
        if (period == 1 && block_is_counting_loop(address, size)) {
            counting_ = true;
        } else if (loop_is_pure_polling(period)) {
            counting_ = false;
        } else {
            reject(key, kPassOverLong);
            pass_over_longer();
            return;
        }
        head_ = address;
        loop_key_ = key;
        phase_ = Phase::Measuring;
        countdown_ = kAway;
        interval_ = kSearchInterval;
        passes_ = 0;
        heads_tried_ = 0;
        passes_seen_.clear();
        accesses_.clear();
        blocks_.clear();
        for (uint32_t i = 1; i <= period; ++i)
            blocks_.push_back({ring_address(i - 1), ring_size(i - 1)});
        code_ = read_code();
        replay_.reset();
        if (!counting_) prepare_replay();
        return;
    }
}

void FastForward::start_at_next_block()
{
    // blocks_ runs backwards from the head, so the pass's second block is the last entry.
    std::rotate(blocks_.begin(), blocks_.end() - 1, blocks_.end());
    head_ = blocks_[0].first;
    code_ = read_code();
    prepare_replay();
    ++heads_tried_;
    passes_ = 0;
    measure_afresh();
}

void FastForward::prepare_replay()
{
    // blocks_ runs backwards from the head: the head, the pass's last block, ..., its second.
    std::vector<PassReplay::Block> order{{blocks_[0].first, blocks_[0].second}};
    for (size_t i = blocks_.size() - 1; i >= 1; --i) order.push_back({blocks_[i].first, blocks_[i].second});
    std::vector<uint32_t> code;
    for (const PassReplay::Block& b : order) append_words(b.address, b.size, code);
    replay_ = std::make_unique<PassReplay>(std::move(order), std::move(code), machine_.peek, machine_.writable);
}

void FastForward::append_words(uint32_t address, uint32_t size, std::vector<uint32_t>& out) const
{
    const size_t at = out.size();
    const uint32_t words = (size + 3) / 4;
    out.resize(at + words);
    machine_.read_words(address, out.data() + at, words);
}

std::vector<uint32_t> FastForward::read_code() const
{
    std::vector<uint32_t> code;
    for (const auto& [address, size] : blocks_) append_words(address, size, code);
    return code;
}

bool FastForward::code_unchanged() const
{
    code_now_.clear();
    for (const auto& [address, size] : blocks_) append_words(address, size, code_now_);
    return code_now_ == code_;
}

bool FastForward::loop_is_pure_polling(uint32_t period) const
{
    for (uint32_t i = 1; i <= period; ++i) {
        const uint32_t start = ring_address(i - 1);
        const uint32_t size = ring_size(i - 1);
        if (size % 4) return false;  // ARM state only
        for (uint32_t a = start; a < start + size; a += 4)
            if (!pure_for_polling(machine_.read_word(a))) return false;
    }
    return true;
}

bool FastForward::block_is_counting_loop(uint32_t address, uint32_t size)
{
    if (size % 4 || size < 8) return false;
    word_offsets_.clear();
    const uint32_t last = machine_.read_word(address + size - 4);
    // The block ends in a conditional branch back to its own start.
    if (!is_branch(last) || (last >> 24 & 1) || cond(last) >= 0xe) return false;
    const int32_t offset = int32_t(last << 8) >> 6;
    if (address + size - 4 + 8 + uint32_t(offset) != address) return false;
    condition_ = cond(last);

    // The exit is computed from what the compared registers hold at the end of a pass, so
    // nothing after the compare may change them.
    bool have_compare = false;
    auto overwrites_compared = [&](uint32_t rd) {
        return have_compare && (rd == compare_reg_ || (operand_is_reg_ && rd == operand_reg_));
    };
    for (uint32_t a = address; a < address + size - 4; a += 4) {
        const uint32_t w = machine_.read_word(a);
        if (cond(w) != 0xe) return false;  // every instruction but the branch runs
        const uint32_t rd = arm::rd(w), rn = arm::rn(w);
        if (is_single_transfer(w)) {
            // LDR/STR word, [sp, #imm], no writeback
            if ((w >> 25 & 1) || !(w >> 24 & 1) || (w >> 22 & 1) || (w >> 21 & 1) || rn != kSp || rd >= 13)
                return false;
            const uint32_t off = field(w, 0, 12);
            const uint32_t signed_off = (w >> 23 & 1) ? off : uint32_t(-int32_t(off));
            if (!is_load(w) && std::find(word_offsets_.begin(), word_offsets_.end(), signed_off) == word_offsets_.end())
                word_offsets_.push_back(signed_off);
            if (is_load(w) && overwrites_compared(rd)) have_compare = false;
            continue;
        }
        if (!is_data_processing(w)) return false;
        const uint32_t op = arm::opcode(w);
        const bool immediate = arm::immediate_operand(w);
        if (!immediate && field(w, 4, 8) != 0) return false;  // register operand, no shift
        if (op == 10) {  // CMP
            compare_reg_ = rn;
            operand_is_reg_ = !immediate;
            operand_reg_ = arm::rm(w);
            operand_imm_ = arm::rotated_immediate(w);
            if (compare_reg_ >= 13 || (operand_is_reg_ && operand_reg_ >= 13)) return false;
            have_compare = true;
            continue;
        }
        // ADD, SUB, RSB, MOV without flags, writing r0..r12
        if ((op != 4 && op != 2 && op != 3 && op != 13) || arm::sets_flags(w) || rd >= 13) return false;
        if (overwrites_compared(rd)) have_compare = false;
    }
    return have_compare;
}

void FastForward::take_pass(Pass& pass, uint64_t cycles, uint64_t deadline)
{
    machine_.read_registers(pass.regs);
    pass.start = cycles;
    pass.deadline = deadline;
    pass.timing = timing_state_ ? timing_state_() : std::array<uint64_t, 4>{};
    if (counting_) {
        pass.words.clear();
        for (uint32_t off : word_offsets_) pass.words.push_back(machine_.read_word(pass.regs[kSp] + off));
    } else {
        pass.words.resize(kFrameBytes / 4);  // every word read over
        machine_.read_words(pass.regs[kSp], pass.words.data(), kFrameBytes / 4);
    }
}

void FastForward::on_register_access(uint32_t address, uint32_t value, unsigned size, bool write)
{
    if (accesses_.size() >= 64 || write) {
        // Not the loop's own: it writes no register (neither do its calls). An interrupt
        // handler came between its passes.
        measure_afresh();
        return;
    }
    const uint64_t now = machine_.now();
    const std::optional<PredictedRead> held = machine_.predict(address, size, now);
    accesses_.push_back({address, value, held ? held->stable_until : 0, size, now - passes_seen_.back().start});
}

void FastForward::on_head(uint64_t& cycles, uint64_t deadline, bool& apply_needed)
{
    if (!code_unchanged()) {
        start_over();
        return;
    }
    if (++passes_ > kPatience * 4 && !counting_) {
        // Measured often without a single skip: this loop is not waiting.
        give_up(kPassOverAWhile);
        return;
    }
    take_pass(passes_seen_.add(), cycles, deadline);

    if (counting_) {
        if (!accesses_.empty()) {  // an interrupt handler's: the loop reads only the stack
            measure_afresh();
            return;
        }
        if (passes_seen_.size() == 3 && plan_counting(cycles, deadline)) apply_needed = true;
        if (passes_ > kPatience) give_up(kPassOverAWhile);
        watching_ = true;
        return;
    }
    if (only_computes()) {
        give_up(kPassOverAWhile);
        return;
    }
    const size_t n = passes_seen_.size();
    const uint64_t pass_cycles = n >= 2 ? passes_seen_[n - 1].start - passes_seen_[n - 2].start : 0;
    skip_polling(cycles, deadline);
    // Only registers and stack words change: done here, before the head block runs.
    if (plan_predicted(cycles, deadline, pass_cycles)) apply(cycles);
    accesses_.clear();
    watching_ = !passes_seen_.empty();  // after a jump, from the next head on
}

bool FastForward::only_computes() const
{
    if (passes_seen_.size() < 2 || !watching_ || !accesses_.empty()) return false;
    const Pass& a = passes_seen_[passes_seen_.size() - 2];
    const Pass& b = passes_seen_.back();
    return undisturbed(a, b) && (!std::equal(a.regs, a.regs + 17, b.regs) || a.words != b.words);
}

void FastForward::skip_polling(uint64_t& cycles, uint64_t deadline)
{
    // The pass just ended left the registers and the poller's frame as it found them, and
    // every register it read keeps the value it read for a while: each further pass in that
    // while would be this same pass.
    if (passes_seen_.size() < 2 || !watching_) return;
    const Pass& a = passes_seen_[passes_seen_.size() - 2];
    const Pass& b = passes_seen_.back();
    if (!undisturbed(a, b) || !std::equal(a.regs, a.regs + 17, b.regs) || a.words != b.words) return;
    uint64_t until = deadline;
    for (const Access& access : accesses_) until = std::min(until, access.stable_until);
    if (!memory_quiet()) return;
    const uint64_t pass_cycles = b.start - a.start;
    if (pass_cycles == 0 || until <= cycles) return;
    const uint64_t passes = (until - cycles) / pass_cycles;
    if (passes == 0) return;
    report_skip(passes, passes * pass_cycles, accesses_);
    cycles += passes * pass_cycles;
    skipped_ += passes * pass_cycles;
    passes_ = 0;
    passes_seen_.back().start = cycles;  // the next pass starts at the new time
}

void FastForward::take_stretches(uint32_t state[17], uint64_t& t, uint64_t deadline, uint64_t pass_cycles)
{
    if (accesses_.empty() || !slice_.followed) return;
    // The longest stretch that fits before the deadline and keeps clear of the pass leaving
    // the loop and of changes the devices cannot bound, taken at once, and again from where
    // it ends. A stretch holds wherever a longer one from the same pass does, so the longest
    // is found by halving the passes between one that holds and one that does not.
    for (;;) {
        const uint64_t most = (deadline - t) / pass_cycles;
        if (most < 2) return;
        uint64_t holds = 1, fails = most + 1;  // 1: no stretch
        if (stretch_holds(slice_, t, most, pass_cycles)) holds = most;
        else fails = most;
        while (fails - holds > 1) {
            const uint64_t mid = holds + (fails - holds) / 2;
            (stretch_holds(slice_, t, mid, pass_cycles) ? holds : fails) = mid;
        }
        if (holds < 2 || !take_stretch(state, t, holds, pass_cycles)) return;
    }
}

bool FastForward::stretch_holds(const ReadSlice& slice, uint64_t t, uint64_t passes, uint64_t pass_cycles)
{
    const uint64_t last = t + (passes - 1) * pass_cycles;
    ranges_.clear();
    for (const Access& a : accesses_) {
        if (a.stable_until >= last + a.offset) {  // a register that keeps its value, as most do
            ranges_.push_back({a.value, a.value});
            continue;
        }
        const auto predict = [&](uint64_t cycle) { return machine_.predict(a.address, a.size, cycle); };
        const std::optional<ValueRange> range = predict_range(predict, t + a.offset, last + a.offset);
        if (!range) return false;
        ranges_.push_back(*range);
    }
    return slice_holds(slice, ranges_);
}

bool FastForward::take_stretch(uint32_t state[17], uint64_t& t, uint64_t passes, uint64_t pass_cycles)
{
    // The registers and stack as the last pass leaves them: that pass replayed with its own reads.
    const uint64_t last = t + (passes - 1) * pass_cycles;
    for (size_t k = 0; k < accesses_.size(); ++k) {
        const Access& a = accesses_[k];
        reads_[k].value = a.value;
        if (a.stable_until >= last + a.offset) continue;
        const std::optional<PredictedRead> p = machine_.predict(a.address, a.size, last + a.offset);
        if (!p) return false;
        reads_[k].value = p->value;
    }
    uint32_t next[17];
    std::copy(state, state + 17, next);
    ++replayed_passes_;
    if (replay_->run(next, reads_) != PassReplay::Outcome::Repeats) return false;
    if (replay_->touched_memory() && !memory_quiet()) {
        replay_->undo_last_run();
        return false;
    }
    std::copy(next, next + 17, state);
    t = last + pass_cycles;
    return true;
}

bool FastForward::replay_agrees(const Pass& from, const Pass& to)
{
    uint32_t regs[17];
    std::copy(from.regs, from.regs + 17, regs);
    replay_->forget_stores();
    // Followed as it runs, so that stretches of the passes after it can be taken at once.
    ++replayed_passes_;
    const PassReplay::Outcome outcome = replay_->trace(regs, reads_, slice_);
    // The PC a block hook reads is where the core last synchronised it, not the block's start.
    regs[15] = to.regs[15];
    if (outcome == PassReplay::Outcome::Unsupported || !std::equal(regs, regs + 17, to.regs)) return false;
    for (const auto& [address, value] : replay_->stores()) {
        uint8_t now = 0;
        if (!machine_.peek(address, &now, 1) || now != value) return false;
    }
    replay_->forget_stores();
    return true;
}

bool FastForward::plan_predicted(uint64_t cycles, uint64_t deadline, uint64_t pass_cycles)
{
    if (!replay_ || !watching_ || pass_cycles == 0 || passes_seen_.size() < 2) return false;
    const Pass& from = passes_seen_[passes_seen_.size() - 2];
    const Pass& to = passes_seen_.back();
    // No event came during the watched pass, and the next pass fits before the next one.
    if (from.deadline < from.start + pass_cycles || !same_timing(from, to) || cycles + pass_cycles > deadline)
        return false;
    const bool quiet = memory_quiet();
    reads_.clear();
    for (const Access& a : accesses_) reads_.push_back({a.address, a.size, a.value});
    if (!replay_agrees(from, to)) {
        replay_.reset();  // the replay does not model this loop as the core runs it
        return false;
    }
    if (slice_.carried && heads_tried_ + 1 < blocks_.size()) {
        start_at_next_block();
        return false;
    }
    known_.clear();
    for (const Access& a : accesses_) known_.push_back({a.value, a.stable_until});
    uint32_t state[17];
    std::copy(to.regs, to.regs + 17, state);
    uint64_t t = cycles;
    take_stretches(state, t, deadline, pass_cycles);
    // Runs of passes whose reads all return the same values, each replayed once.
    while (t + pass_cycles <= deadline) {
        uint64_t passes = (deadline - t) / pass_cycles;
        bool predicted = true;
        for (size_t k = 0; k < accesses_.size() && predicted; ++k) {
            const uint64_t at = t + accesses_[k].offset;
            if (at > known_[k].until) {
                const std::optional<PredictedRead> p = machine_.predict(accesses_[k].address, accesses_[k].size, at);
                predicted = p && p->stable_until >= at;
                if (p) known_[k] = {p->value, p->stable_until};
            }
            reads_[k].value = known_[k].value;
            if (predicted) passes = std::min(passes, (known_[k].until - at) / pass_cycles + 1);
        }
        if (!predicted) break;
        uint32_t next[17];
        std::copy(state, state + 17, next);
        ++replayed_passes_;
        if (replay_->run(next, reads_) != PassReplay::Outcome::Repeats) break;  // this pass runs on the core
        if (replay_->touched_memory() && !quiet) {
            replay_->undo_last_run();
            break;
        }
        std::copy(next, next + 17, state);
        t += passes * pass_cycles;
    }
    if (t == cycles) return false;
    std::copy(state, state + 17, pending_regs_);
    pending_words_.clear();
    pending_bytes_ = replay_->stores();
    pending_cpsr_ = true;
    pending_cycles_ = t - cycles;
    pending_passes_ = pending_cycles_ / pass_cycles;  // what the Skip event tells
    pending_ = true;
    return true;
}

uint64_t FastForward::first_exit(const uint32_t start[17], const uint32_t delta[17], uint64_t limit) const
{
    // Pass k (k = 0 is the pass about to start) compares what the register holds at its end.
    const uint32_t d = delta[compare_reg_];
    const uint32_t v0 = start[compare_reg_] + d;
    const uint32_t od = operand_is_reg_ ? delta[operand_reg_] : 0;
    const uint32_t w0 = operand_is_reg_ ? start[operand_reg_] + od : operand_imm_;
    auto continues = [&](uint64_t k) {
        return condition_holds(condition_, compare_flags(v0 + uint32_t(k) * d, w0 + uint32_t(k) * od));
    };
    if (!continues(0)) return 0;
    // The compare sees the difference v - w move by e per pass. Equality depends on that
    // difference alone; an ordered compare also changes when an operand wraps.
    const uint32_t e = d - od;
    const uint32_t gap0 = v0 - w0;
    const bool equality = condition_ == 0x0 || condition_ == 0x1;
    if (equality && e == 0) return limit + 1;
    if (condition_ == 0x1) {  // NE: falls through when v - w reaches 0
        // (k * e == -gap0) mod 2^32: e = 2^s * odd; solvable when 2^s divides gap0.
        unsigned s = 0;
        while (!((e >> s) & 1)) ++s;
        if (uint32_t(-gap0) & ((1u << s) - 1)) return limit + 1;
        const uint32_t odd = e >> s;
        uint32_t inverse = odd;  // Newton's iteration for the inverse modulo 2^32
        for (int i = 0; i < 5; ++i) inverse *= 2 - odd * inverse;
        const uint64_t modulus = 1ull << (32 - s);
        const uint64_t k = (uint64_t((uint32_t(-gap0) >> s) * inverse)) & (modulus - 1);
        return k <= limit ? k : limit + 1;
    }
    // Ordered comparisons move monotonically while neither operand wraps.
    const bool is_signed = condition_ >= 0xa;
    const int64_t vs = is_signed ? int64_t(int32_t(v0)) : int64_t(v0);
    const int64_t ws = is_signed ? int64_t(int32_t(w0)) : int64_t(w0);
    const int64_t dv = int32_t(d), dw = int32_t(od);
    const int64_t low_bound = is_signed ? INT32_MIN : 0, high_bound = is_signed ? INT32_MAX : UINT32_MAX;
    auto steps_in_range = [&](int64_t start_value, int64_t step) -> uint64_t {
        if (step > 0) return uint64_t((high_bound - start_value) / step);
        if (step < 0) return uint64_t((start_value - low_bound) / -step);
        return UINT64_MAX;
    };
    const uint64_t safe = std::min({limit, steps_in_range(vs, dv), steps_in_range(ws, dw)});
    if (continues(safe)) return safe + 1;  // all of them, or all before an operand wraps
    uint64_t lo = 0, hi = safe;  // continues(lo), !continues(hi)
    while (hi - lo > 1) {
        const uint64_t mid = lo + (hi - lo) / 2;
        (continues(mid) ? lo : hi) = mid;
    }
    return hi;
}

bool FastForward::plan_counting(uint64_t cycles, uint64_t deadline)
{
    const Pass& p1 = passes_seen_[0];
    const Pass& p2 = passes_seen_[1];
    const Pass& p3 = passes_seen_[2];
    const uint64_t pass_cycles = p3.start - p2.start;
    if (pass_cycles == 0 || p2.start - p1.start != pass_cycles) return false;
    if (!undisturbed(p1, p2) || !undisturbed(p2, p3)) return false;
    uint32_t delta[17];
    for (unsigned r = 0; r < 17; ++r) {
        delta[r] = p3.regs[r] - p2.regs[r];
        if (p2.regs[r] - p1.regs[r] != delta[r]) return false;
    }
    if (delta[kSp] || delta[15] || delta[kCpsr]) return false;
    std::vector<uint32_t> word_delta(p3.words.size());
    for (size_t i = 0; i < p3.words.size(); ++i) {
        word_delta[i] = p3.words[i] - p2.words[i];
        if (p2.words[i] - p1.words[i] != word_delta[i]) return false;
    }
    if (!memory_quiet()) return false;

    // Only conditions under which a counter's passes continue and then stop for good.
    static const uint32_t kOrderedOrEqual[] = {0x0, 0x1, 0x2, 0x3, 0x8, 0x9, 0xa, 0xb, 0xc, 0xd};
    if (std::find(std::begin(kOrderedOrEqual), std::end(kOrderedOrEqual), condition_) == std::end(kOrderedOrEqual))
        return false;
    const uint64_t most = deadline > cycles ? (deadline - cycles) / pass_cycles : 0;
    if (most < 2) return false;
    const uint64_t exit = first_exit(p3.regs, delta, most);
    const uint64_t low = std::min(exit, most - 1);
    // Jump to the start of pass `low`: it and the passes after it run on the core.
    const uint64_t jump = low;
    if (jump == 0) return false;
    for (unsigned r = 0; r < 17; ++r) pending_regs_[r] = p3.regs[r] + uint32_t(jump) * delta[r];
    pending_words_.clear();
    for (size_t i = 0; i < word_offsets_.size(); ++i)
        pending_words_.push_back({p3.regs[kSp] + word_offsets_[i], p3.words[i] + uint32_t(jump) * word_delta[i]});
    pending_bytes_.clear();
    pending_cpsr_ = false;
    pending_cycles_ = jump * pass_cycles;
    pending_passes_ = jump;
    pending_ = true;
    return true;
}

void FastForward::apply(uint64_t& cycles)
{
    if (!pending_) return;
    pending_ = false;
    report_skip(pending_passes_, pending_cycles_, accesses_);  // a counting loop reads none
    // The core's registers are still those of the pass just taken: only what the jump changes is written.
    const uint32_t* now = passes_seen_.empty() ? nullptr : passes_seen_.back().regs;
    for (unsigned n = 0; n < 15; ++n)
        if (!now || now[n] != pending_regs_[n]) machine_.write_register(n, pending_regs_[n]);
    if (pending_cpsr_ && (!now || now[kCpsr] != pending_regs_[kCpsr])) machine_.write_cpsr(pending_regs_[kCpsr]);
    for (const auto& [address, value] : pending_words_) machine_.write_word(address, value);
    for (const auto& [address, value] : pending_bytes_) machine_.write_byte(address, value);
    cycles += pending_cycles_;
    skipped_ += pending_cycles_;
    // The same loop goes on (or ends) from here: measure it afresh.
    passes_seen_.clear();
    passes_ = 0;
}

}  // namespace ev40
