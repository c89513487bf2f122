/*
 * Interprets one pass of a loop's ARM blocks on a register array handed in by the caller,
 * answering device register reads in order from a list and keeping stores in a side buffer, so the
 * machine itself is only looked at. Control goes from run() or trace() through replay() to step(),
 * which picks a handler for each instruction. The handlers go through get(), set(), flags_read()
 * and flags_write(), which note what the pass takes in before writing it; replay() compares those
 * inputs at the end to tell whether the next pass would be the same. While tracing, a second set
 * of marks follows the values that came from reads, and each use of them becomes a step of the
 * slice.
 */
#include "core/fast_forward/pass_replay.h"

#include <algorithm>
#include <bit>

#include "core/fast_forward/arm_instruction.h"

namespace ev40 {

namespace {
constexpr uint32_t kN = 1u << 31, kZ = 1u << 30, kC = 1u << 29, kV = 1u << 28;
constexpr uint32_t kFlags = kN | kZ | kC | kV;
constexpr uint32_t kThumb = 1u << 5;
constexpr unsigned kPc = 15, kLr = 14;

// For a subtraction `carry` has the ARM sense: set means no borrow.
struct Sum {
    uint32_t value;
    bool carry, overflow;
};

// Subtraction comes here as x + ~y + 1: 5 - 3 is 5 + 0xfffffffc + 1 = 0x100000002, value 2 with
// carry set, while 3 - 5 gives 0xfffffffe with carry clear.
Sum add_with_carry(uint32_t x, uint32_t y, bool carry_in)
{
    const uint64_t wide = uint64_t(x) + y + (carry_in ? 1 : 0);
    const uint32_t value = uint32_t(wide);
    // Overflow is when both operands differ in sign from the result, as 0x7fffffff + 1 =
    // 0x80000000 does.
    return {value, (wide >> 32) != 0, (((x ^ value) & (y ^ value)) >> 31) != 0};
}

uint32_t nz(uint32_t value) { return (value & kN) | (value == 0 ? kZ : 0); }

// The flags a condition looks at.
uint32_t condition_flags(uint32_t cond)
{
    // Indexed by condition, in pairs of opposites (EQ/NE, CS/CC and so on). The masks are kept
    // narrow because each flag looked at becomes an input of the pass: one too many and a pass
    // that merely changes that flag would no longer count as repeating.
    static constexpr uint32_t kUsed[14] = {kZ, kZ, kC, kC, kN, kN, kV, kV, kC | kZ, kC | kZ, kN | kV, kN | kV,
                                           kZ | kN | kV, kZ | kN | kV};
    return cond < 14 ? kUsed[cond] : 0;
}

// AND, EOR, TST, TEQ, ORR, MOV, BIC and MVN: they leave V alone and take C from the shifter, where
// the other opcodes set all four flags.
bool is_logical(uint32_t op) { return op <= 1 || (op >= 8 && op != 10 && op != 11); }

// MOV or MVN of an immediate to a register other than the PC, flags untouched.
bool is_select(uint32_t w)
{
    const uint32_t op = arm::opcode(w);
    return arm::is_data_processing(w) && arm::immediate_operand(w) && (op == 13 || op == 15) &&
           !arm::sets_flags(w) && arm::rd(w) != kPc;
}
}  // namespace

// `code` holds the words of the blocks back to back in the order of `blocks`, since replay() walks
// it with one running index.
PassReplay::PassReplay(std::vector<Block> blocks, std::vector<uint32_t> code, Peek peek, Writable writable)
    : blocks_(std::move(blocks)), code_(std::move(code)), peek_(std::move(peek)), writable_(std::move(writable))
{
}

// Advances `regs` in place, and leaves them changed even when the pass does not repeat, so a
// caller that needs the old state must keep a copy. Stores are different: those of a repeating
// pass stay in the buffer for the next run to see, those of any other pass are dropped.
PassReplay::Outcome PassReplay::run(uint32_t regs[17], const std::vector<Read>& reads)
{
    stores_before_ = stores_;
    const Outcome outcome = replay(regs, reads);
    if (outcome != Outcome::Repeats) stores_ = stores_before_;
    return outcome;
}

// Runs the pass while recording how its reads decide its branches. For LDR r0,[r1]; TST r0,#1; BEQ
// head, with r1 at a device register, the slice gets a Read step into r0, a Data step from r0 with
// 1 as the other operand, and a Branch step with the way it went.
PassReplay::Outcome PassReplay::trace(uint32_t regs[17], const std::vector<Read>& reads, ReadSlice& slice)
{
    // Cleared first, so that a pass that fails leaves a slice that is neither followed nor
    // carried.
    slice.followed = slice.carried = false;
    slice.steps.clear();  // keeping its storage: a slice is traced at every skip
    slice_ = &slice;
    fed_regs_ = fed_flags_ = 0;
    untraceable_ = false;
    const Outcome outcome = run(regs, reads);
    slice_ = nullptr;
    // What the reads fed must be written again by the next pass before it looks at it.
    const bool traced = outcome == Outcome::Repeats && !untraceable_;
    // regs_read_ and flags_input_ hold what the pass looked at before writing it, which the next
    // pass will look at too. If r0 is compared at the head and loaded from a device at the end, r0
    // is in both masks and the value is carried over.
    const bool left_for_next = (fed_regs_ & regs_read_) || (fed_flags_ & flags_input_);
    slice.followed = traced && !left_for_next;
    slice.carried = traced && left_for_next;
    // run() does not reset these marks, so they must not outlast the trace.
    fed_regs_ = fed_flags_ = 0;
    return outcome;
}

// Repeats means that the pass went through the blocks in order, used up the reads and ended with
// its own inputs unchanged. Leaves means it took another way or changed an input; Unsupported
// means something in it could not be interpreted.
PassReplay::Outcome PassReplay::replay(uint32_t regs[17], const std::vector<Read>& reads)
{
    uint32_t start[17];
    std::copy(regs, regs + 17, start);
    regs_ = regs;
    reads_ = &reads;
    next_read_ = 0;
    regs_read_ = regs_written_ = flags_input_ = flags_written_ = 0;
    loaded_.clear();
    stored_.clear();
    touched_memory_ = false;
    if (regs[16] & kThumb) return Outcome::Unsupported;
    size_t word = 0;
    for (size_t b = 0; b < blocks_.size(); ++b) {
        const Block& block = blocks_[b];
        Branch branch;
        for (uint32_t pc = block.address; pc < block.address + block.size; pc += 4, ++word) {
            // Checked before the next instruction, so a branch taken by the last one of a block
            // passes.
            if (branch.taken) return Outcome::Leaves;  // out of the middle of a block
            if (!step(code_[word], pc, branch)) return Outcome::Unsupported;
        }
        const uint32_t next = branch.taken ? branch.target : block.address + block.size;
        // The index wraps, so the last block has to lead back to the first; a loop of one block
        // has to lead to itself.
        if (next != blocks_[(b + 1) % blocks_.size()].address) return Outcome::Leaves;
    }
    // A pass that makes fewer reads than the watched one is another pass. One that makes more
    // fails in load() instead.
    if (next_read_ != reads.size()) return Outcome::Leaves;
    regs[kPc] = blocks_[0].address;
    // The next pass is this pass again if it finds what this one read first as this one did.
    for (unsigned r = 0; r < kPc; ++r)
        if ((regs_read_ >> r & 1) && regs[r] != start[r]) return Outcome::Leaves;
    // XOR leaves the flags that changed; those the pass set before looking at them do not matter.
    if ((regs[16] ^ start[16]) & flags_input_) return Outcome::Leaves;
    // These are the bytes the pass loaded before storing to them itself, compared with memory as
    // its stores leave it. A stack counter loaded as 5 and stored back as 6 therefore ends in
    // Leaves.
    for (const auto& [address, value] : loaded_) {
        bool ok = true;
        if (memory_byte(address, ok) != value) return Outcome::Leaves;
    }
    return Outcome::Repeats;
}

// A register counts as an input only when it is read before the pass has written it. The PC reads
// 8 ahead; callers that give 0 for `pc` have ruled r15 out beforehand.
uint32_t PassReplay::get(unsigned r, uint32_t pc)
{
    if (r == kPc) return pc + 8;
    if (!(regs_written_ >> r & 1)) regs_read_ |= 1u << r;
    return regs_[r];
}

// The new value is taken as not coming from a read, so a handler whose result does depend on one
// must call feed() after set(), not before.
void PassReplay::set(unsigned r, uint32_t value)
{
    regs_written_ |= 1u << r;
    fed_regs_ &= ~(1u << r);
    regs_[r] = value;
}

uint32_t PassReplay::flags_read(uint32_t mask)
{
    flags_input_ |= mask & ~flags_written_;
    return regs_[16] & mask;
}

// Also drops the marks of the flags written, so trace_data(), which sets them, has to come after
// this.
void PassReplay::flags_write(uint32_t mask, uint32_t value)
{
    flags_written_ |= mask;
    fed_flags_ &= ~mask;
    regs_[16] = (regs_[16] & ~mask) | (value & mask);
}

// False means the instruction cannot be replayed; one whose condition fails is done and returns
// true.
bool PassReplay::step(uint32_t w, uint32_t pc, Branch& branch)
{
    const uint32_t cond = arm::cond(w);
    if (cond == 0xf || arm::is_undefined(w) || arm::is_swap(w)) return false;
    if (cond != 0xe) {
        const bool holds = arm::condition_holds(cond, flags_read(condition_flags(cond)));
        if (slice_ && (fed_flags_ & condition_flags(cond))) {
            // Only a plain branch may depend on the reads, and a move of a constant.
            if (is_select(w)) {
                // Recorded before the move runs, as the step needs the value the register holds if
                // the condition fails.
                trace_select(w);
                const bool done = !holds || data_processing(w, pc, branch);
                feed(arm::rd(w));  // it holds one value or the other as the reads decide
                return done;
            }
            // A branch with link is excluded as well: it would write LR or not as the reads
            // decide.
            if (!arm::is_branch(w) || (w >> 24 & 1)) {
                untraceable_ = true;
            } else {
                ReadSlice::Step step;
                step.kind = ReadSlice::Step::Kind::Branch;
                step.word = w;
                step.flags_fed = fed_flags_;
                // The flags that do not come from the reads are needed too: a condition may mix
                // both kinds.
                step.cpsr = regs_[16];
                step.taken = holds;
                slice_->steps.push_back(step);
            }
        }
        if (!holds) return true;
    }
    if (arm::is_branch(w)) {
        if (w >> 24 & 1) set(kLr, pc + 4);
        // The shift left by 8 brings the sign of the 24-bit word offset to bit 31, the arithmetic
        // shift right by 6 leaves it in bytes. For 0xeafffffe that is 0xfffffe00, then -8, so the
        // target is the branch itself.
        branch = {true, pc + 8 + uint32_t(int32_t(w << 8) >> 6)};
        return true;
    }
    if (arm::is_branch_exchange(w)) {
        const uint32_t target = get(arm::rm(w), pc);
        if (target & 3) return false;  // to Thumb code
        if (fed(arm::rm(w))) untraceable_ = true;
        branch = {true, target};
        return true;
    }
    // Multiplies, half-word transfers and status accesses lie within the encoding space of data
    // processing, so they are sorted out before it.
    if (arm::is_multiply(w) || arm::is_long_multiply(w)) return multiply(w);
    if (arm::is_half_transfer(w)) return half_transfer(w, pc);
    if (arm::is_extension(w)) return false;
    if (arm::is_single_transfer(w)) return single_transfer(w, pc);
    if (arm::is_block_transfer(w)) return block_transfer(w, branch);
    if (arm::is_status_access(w)) {
        if ((w & 0x0fbf0fff) != 0x010f0000 || arm::rd(w) == kPc) return false;  // MRS of the CPSR only
        if (fed_flags_) untraceable_ = true;
        set(arm::rd(w), flags_read(kFlags) | (regs_[16] & ~kFlags));
        return true;
    }
    if (arm::is_data_processing(w)) return data_processing(w, pc, branch);
    return false;
}

// Gives the second operand and the carry the shifter puts out. `carry_is_c` says that this carry
// is just the C flag passed on; C is then looked at directly, not through flags_read(), so that
// passing it on does not make it an input of the pass.
bool PassReplay::shifter_operand(uint32_t w, uint32_t pc, uint32_t& value, bool& carry, bool& carry_is_c)
{
    const bool c = regs_[16] & kC;
    carry_is_c = false;
    if (arm::immediate_operand(w)) {
        value = arm::rotated_immediate(w);
        // An immediate without rotation leaves C as it was; a rotated one puts its bit 31 there.
        const bool rotated = field(w, 8, 4) != 0;
        carry = rotated ? value >> 31 : c;
        carry_is_c = !rotated;
        return true;
    }
    const unsigned rm = arm::rm(w);
    const uint32_t type = field(w, 5, 2);
    if (w >> 4 & 1) {  // shifted by a register: the PC would read 12 ahead
        const unsigned rs = field(w, 8, 4);
        if (rm == kPc || rs == kPc || arm::rn(w) == kPc || arm::rd(w) == kPc) return false;
        // Only the low byte of the register counts: 0x100 shifts by nothing and leaves C alone.
        const uint32_t amount = get(rs, pc) & 0xff;
        const uint32_t v = get(rm, pc);
        if (amount == 0) {
            value = v;
            carry = c;
            carry_is_c = true;
            return true;
        }
        // Amounts of 32 and more are valid here but undefined for C++ shifts, hence the separate
        // cases. LSL by 32 gives 0 with bit 0 as the carry; by 33 both are 0.
        switch (type) {
        case 0:
            value = amount < 32 ? v << amount : 0;
            carry = amount < 32 ? (v >> (32 - amount) & 1) : amount == 32 ? (v & 1) : 0;
            break;
        case 1:
            value = amount < 32 ? v >> amount : 0;
            carry = amount < 32 ? (v >> (amount - 1) & 1) : amount == 32 ? (v >> 31) : 0;
            break;
        case 2:
            value = amount < 32 ? uint32_t(int32_t(v) >> amount) : (v >> 31 ? ~0u : 0);
            carry = amount < 32 ? (v >> (amount - 1) & 1) : (v >> 31);
            break;
        default: {
            // Rotating by 32 leaves the value whole but still puts bit 31 into the carry.
            const uint32_t n = amount & 31;
            value = n ? (v >> n | v << (32 - n)) : v;
            carry = n ? (v >> (n - 1) & 1) : (v >> 31);
            break;
        }
        }
        return true;
    }
    const uint32_t amount = field(w, 7, 5);
    const uint32_t v = get(rm, pc);
    // ROR #0 encodes RRX: C enters at the top and becomes part of the value, so here it is an
    // input.
    if (type == 3 && amount == 0) {  // RRX
        value = arm::shifted(v, 3, 0, flags_read(kC) != 0);
        carry = v & 1;
        return true;
    }
    value = arm::shifted(v, type, amount, c);
    if (type == 0) {
        carry = amount ? (v >> (32 - amount) & 1) : c;
        carry_is_c = amount == 0;
    } else {
        carry = amount ? (v >> (amount - 1) & 1) : (v >> 31);  // LSR, ASR #0 mean #32
    }
    return true;
}

bool PassReplay::data_processing(uint32_t w, uint32_t pc, Branch& branch)
{
    const uint32_t op = arm::opcode(w);
    const bool s = arm::sets_flags(w);
    const unsigned rd = arm::rd(w);
    if (rd == kPc && s) return false;  // the SPSR restored
    uint32_t b = 0;
    bool shifter_carry = false, carry_is_c = false;
    if (!shifter_operand(w, pc, b, shifter_carry, carry_is_c)) return false;
    const bool moves = op == 13 || op == 15;  // MOV, MVN take no first operand
    const uint32_t a = moves ? 0 : get(arm::rn(w), pc);
    // Taken before the result is written, because set() clears the mark: in ADD r0, r0, #1 source
    // and destination are the same register.
    const bool rn_fed = !moves && fed(arm::rn(w));
    const bool register_shift = !arm::immediate_operand(w) && (w >> 4 & 1);
    const bool operand2_fed = !arm::immediate_operand(w) && (fed(arm::rm(w)) || (register_shift && fed(field(w, 8, 4))));
    const bool rrx = !arm::immediate_operand(w) && !register_shift && field(w, 4, 3) == 6 && field(w, 7, 5) == 0;
    if ((op == 5 || op == 6 || op == 7 || rrx) && (fed_flags_ & kC)) untraceable_ = true;  // the carry in
    uint32_t result = 0;
    bool logical = true;
    Sum sum{};
    const auto arithmetic = [&](uint32_t x, uint32_t y, bool carry_in) {
        sum = add_with_carry(x, y, carry_in);
        logical = false;
        return sum.value;
    };
    // A lambda, so that C becomes an input only for the opcodes that call it.
    const auto carry_in = [&] { return flags_read(kC) != 0; };
    switch (op) {
    case 0: case 8: result = a & b; break;   // AND, TST
    case 1: case 9: result = a ^ b; break;   // EOR, TEQ
    case 12: result = a | b; break;           // ORR
    case 13: result = b; break;               // MOV
    case 14: result = a & ~b; break;          // BIC
    case 15: result = ~b; break;              // MVN
    case 2: case 10: result = arithmetic(a, ~b, true); break;  // SUB, CMP
    case 3: result = arithmetic(b, ~a, true); break;           // RSB
    case 4: case 11: result = arithmetic(a, b, false); break;  // ADD, CMN
    case 5: result = arithmetic(a, b, carry_in()); break;      // ADC
    case 6: result = arithmetic(a, ~b, carry_in()); break;     // SBC
    default: result = arithmetic(b, ~a, carry_in()); break;    // RSC
    }
    if (s) {
        if (logical) {
            flags_write(kN | kZ, nz(result));
            // A carry merely passed on is not written, so C still counts as unwritten if a later
            // instruction looks at it.
            if (!carry_is_c) flags_write(kC, shifter_carry ? kC : 0);
        } else {
            flags_write(kFlags, nz(result) | (sum.carry ? kC : 0) | (sum.overflow ? kV : 0));
        }
    }
    // After the flags are written, which wipes the marks this call may set on them.
    if (slice_) trace_data(w, a, b, carry_is_c, rn_fed, operand2_fed);
    if (arm::is_compare(w)) return true;
    if (rd == kPc) {
        if (result & 3) return false;
        branch = {true, result};
        return true;
    }
    set(rd, result);
    if (rn_fed || operand2_fed) feed(rd);
    return true;
}

// Records an instruction with one operand fed by the reads and the other a plain value, `other`.
// If it sets flags, those that now depend on the reads are marked, for the conditions that follow.
void PassReplay::trace_data(uint32_t w, uint32_t a, uint32_t b, bool carry_is_c, bool rn_fed, bool operand2_fed)
{
    if (!rn_fed && !operand2_fed) return;
    const bool register_shift = !arm::immediate_operand(w) && (w >> 4 & 1);
    // A step has room for one fed source: adding two values read, shifting a fed value by a
    // register or by a fed amount, and jumping to a fed result all end the tracing.
    if ((rn_fed && operand2_fed) || (operand2_fed && register_shift) || (arm::rd(w) == kPc && !arm::is_compare(w))) {
        untraceable_ = true;
        return;
    }
    ReadSlice::Step step;
    step.kind = ReadSlice::Step::Kind::Data;
    step.dst = arm::rd(w);
    step.word = w;
    step.src = rn_fed ? arm::rn(w) : arm::rm(w);
    step.src_is_operand2 = operand2_fed;
    // `b` is the operand after its shift, so the step need not repeat that; for MOV and MVN `a` is
    // 0.
    step.other = rn_fed ? b : a;
    slice_->steps.push_back(step);
    if (!arm::sets_flags(w)) return;
    // Arithmetic feeds all four flags. After a logical operation V keeps its mark, and C gains one
    // only if the shifter made it from the fed operand.
    if (!is_logical(arm::opcode(w))) fed_flags_ |= kFlags;
    else fed_flags_ |= kN | kZ | (!carry_is_c && operand2_fed ? kC : 0);
}

bool PassReplay::multiply(uint32_t w)
{
    if (arm::sets_flags(w)) return false;
    const unsigned rm = field(w, 0, 4), rs = field(w, 8, 4), low = field(w, 12, 4), high = field(w, 16, 4);
    if (rm == kPc || rs == kPc || low == kPc || high == kPc) return false;
    const bool accumulate = w >> 21 & 1;
    // All four fields count, even one that is only overwritten or, in MUL, unused: this may give
    // up a trace needlessly but does not miss a dependence.
    if (fed(rm) || fed(rs) || fed(low) || fed(high)) untraceable_ = true;
    const uint32_t x = get(rm, 0), y = get(rs, 0);
    if (arm::is_multiply(w)) {  // MUL, MLA: Rd in bits 19-16, Rn in 15-12
        set(high, x * y + (accumulate ? get(low, 0) : 0));
        return true;
    }
    if (low == high) return false;
    const bool is_signed = w >> 22 & 1;
    // The signed product is formed in 64 bits and the sum below is unsigned, so accumulating wraps
    // modulo 2^64.
    uint64_t product = is_signed ? uint64_t(int64_t(int32_t(x)) * int64_t(int32_t(y))) : uint64_t(x) * y;
    if (accumulate) product += uint64_t(get(high, 0)) << 32 | get(low, 0);
    set(low, uint32_t(product));
    set(high, uint32_t(product >> 32));
    return true;
}

bool PassReplay::single_transfer(uint32_t w, uint32_t pc)
{
    // Post-indexed forms write the base back without the W bit; with it they are the forms refused
    // below.
    const bool pre = w >> 24 & 1, up = w >> 23 & 1, byte = w >> 22 & 1, writeback = (w >> 21 & 1) || !pre;
    const unsigned rn = arm::rn(w), rd = arm::rd(w);
    if ((!pre && (w >> 21 & 1)) || rd == kPc) return false;  // LDRT, STRT; the PC
    if (writeback && (rn == kPc || rn == rd)) return false;
    uint32_t offset = arm::transfer_offset(w, 0, false);
    if (arm::offset_from_register(w)) {
        if (arm::rm(w) == kPc) return false;
        // C is asked for only with RRX, so other offsets do not make it an input.
        const bool rrx = field(w, 5, 2) == 3 && field(w, 7, 5) == 0;
        offset = arm::transfer_offset(w, get(arm::rm(w), pc), rrx && flags_read(kC));
    }
    const uint32_t base = get(rn, pc);
    const uint32_t moved = up ? base + offset : base - offset;
    const uint32_t address = pre ? moved : base;
    const unsigned size = byte ? 1 : 4;
    if (address & (size - 1)) return false;
    // Before any register is written, as loading or writing back clears the marks looked at here.
    trace_transfer(w);
    if (arm::is_load(w)) {
        uint32_t value = 0;
        if (!load(address, size, value)) return false;
        if (writeback) set(rn, moved);
        set(rd, value);
        // Follows set(), which would clear the mark this puts on `rd`.
        trace_read(rd, 0);
        return true;
    }
    if (!store(address, size, get(rd, pc))) return false;
    if (writeback) set(rn, moved);
    return true;
}

bool PassReplay::half_transfer(uint32_t w, uint32_t pc)
{
    const bool pre = w >> 24 & 1, up = w >> 23 & 1, writeback = (w >> 21 & 1) || !pre;
    const unsigned rn = arm::rn(w), rd = arm::rd(w);
    const uint32_t kind = field(w, 5, 2);  // 1 half-word, 2 signed byte, 3 signed half-word
    if ((!pre && (w >> 21 & 1)) || rd == kPc || (!arm::is_load(w) && kind != 1)) return false;
    if (writeback && (rn == kPc || rn == rd)) return false;
    uint32_t offset = arm::transfer_offset(w, 0, false);
    if (arm::offset_from_register(w)) {
        if (arm::rm(w) == kPc) return false;
        offset = arm::transfer_offset(w, get(arm::rm(w), pc), false);
    }
    const uint32_t base = get(rn, pc);
    const uint32_t moved = up ? base + offset : base - offset;
    const uint32_t address = pre ? moved : base;
    // Only the signed byte form moves one byte; unsigned bytes go through single_transfer().
    const unsigned size = kind == 2 ? 1 : 2;
    if (address & (size - 1)) return false;
    trace_transfer(w);
    if (arm::is_load(w)) {
        uint32_t value = 0;
        if (!load(address, size, value)) return false;
        // Widened by sign: a byte 0x80 becomes 0xffffff80.
        if (kind == 2) value = uint32_t(int32_t(int8_t(value)));
        if (kind == 3) value = uint32_t(int32_t(int16_t(value)));
        if (writeback) set(rn, moved);
        set(rd, value);
        trace_read(rd, kind == 2 ? 8 : kind == 3 ? 16 : 0);
        return true;
    }
    if (!store(address, size, get(rd, pc) & 0xffff)) return false;
    if (writeback) set(rn, moved);
    return true;
}

bool PassReplay::block_transfer(uint32_t w, Branch& branch)
{
    const bool pre = w >> 24 & 1, up = w >> 23 & 1, writeback = w >> 21 & 1;
    const unsigned rn = arm::rn(w);
    const uint32_t list = w & 0xffff;
    if ((w >> 22 & 1) || list == 0 || rn == kPc) return false;  // user-bank or SPSR forms
    if ((writeback && (list >> rn & 1)) || (!arm::is_load(w) && (list >> kPc & 1))) return false;
    const uint32_t n = uint32_t(std::popcount(list));
    const uint32_t base = get(rn, 0);
    // What the reads fed may neither address memory nor go into it; a read into many registers
    // is not followed.
    if (fed(rn) || (!arm::is_load(w) && (fed_regs_ & list))) untraceable_ = true;
    // The lowest register goes to the lowest address in all four modes, so the loop below can
    // always count up. With base 0x1000 and three registers the start is 0x1000 (after, up),
    // 0x1004 (before, up), 0xff4 (before, down) or 0xff8 (after, down).
    uint32_t address = up ? (pre ? base + 4 : base) : (pre ? base - 4 * n : base - 4 * n + 4);
    if (address & 3) return false;
    for (unsigned r = 0; r < 16; ++r) {
        if (!(list >> r & 1)) continue;
        uint32_t value = 0;
        if (!arm::is_load(w)) {
            if (!store(address, 4, get(r, 0))) return false;
        } else {
            if (!load(address, 4, value)) return false;
            if (answered_by_read_) untraceable_ = true;
            if (r != kPc) set(r, value);
            else if (value & 3) return false;  // to Thumb code
            else branch = {true, value};
        }
        address += 4;
    }
    // The base moves by the whole list, whichever of before or after is chosen.
    if (writeback) set(rn, up ? base + 4 * n : base - 4 * n);
    return true;
}

// What replayed passes stored comes before real memory. `ok` is written only when real memory is
// asked, so the caller sets it to true first.
uint8_t PassReplay::memory_byte(uint32_t address, bool& ok) const
{
    const auto stored = std::find_if(stores_.rbegin(), stores_.rend(), [&](const auto& s) { return s.first == address; });
    if (stored != stores_.rend()) return stored->second;
    uint8_t byte = 0;
    ok = peek_(address, &byte, 1);
    return byte;
}

// Must see the state before the move: the register's old value, whether the reads fed it, and the
// flags that choose between it and the constant.
void PassReplay::trace_select(uint32_t w)
{
    ReadSlice::Step step;
    step.kind = ReadSlice::Step::Kind::Select;
    step.dst = arm::rd(w);
    step.word = w;
    step.dst_fed = fed(step.dst);
    step.other = regs_[step.dst];
    step.flags_fed = fed_flags_;
    step.cpsr = regs_[16];
    slice_->steps.push_back(step);
}

void PassReplay::trace_transfer(uint32_t w)
{
    // What the reads fed may neither address memory nor go into it.
    const bool offset_fed = arm::offset_from_register(w) && fed(arm::rm(w));
    // The steps recorded connect registers and flags, so a value from a read could not be followed
    // through memory.
    if (fed(arm::rn(w)) || offset_fed || (!arm::is_load(w) && fed(arm::rd(w)))) untraceable_ = true;
}

void PassReplay::trace_read(unsigned rd, unsigned extend)
{
    if (!slice_ || !answered_by_read_) return;
    ReadSlice::Step step;
    step.kind = ReadSlice::Step::Kind::Read;
    step.dst = rd;
    // load() has already moved on to the next read, hence the one less.
    step.read = unsigned(next_read_ - 1);
    step.extend = extend;
    slice_->steps.push_back(step);
    feed(rd);
}

// Memory is tried first; an address that cannot be peeked is taken for a device register and
// answered by the next listed read. `answered_by_read_` tells the caller which it was, until the
// next load.
bool PassReplay::load(uint32_t address, unsigned size, uint32_t& value)
{
    answered_by_read_ = false;
    uint32_t v = 0;
    bool ok = true;
    if (stores_.empty()) {  // the common pass, which stores nothing: memory as it stands, in one look
        uint8_t bytes[4] = {};
        ok = peek_(address, bytes, size);
        for (unsigned i = 0; i < size; ++i) v |= uint32_t(bytes[i]) << (8 * i);
    } else {
        for (unsigned i = 0; i < size && ok; ++i) v |= uint32_t(memory_byte(address + i, ok)) << (8 * i);
    }
    if (ok) {
        touched_memory_ = true;
        for (unsigned i = 0; i < size; ++i) {
            const uint32_t a = address + i;
            // A byte is noted once, with the value first found, and not at all if this pass stored
            // it: only then is it an input. stored_ is this pass's, whereas stores_ also holds
            // what earlier passes left.
            const bool known = std::find(stored_.begin(), stored_.end(), a) != stored_.end() ||
                               std::any_of(loaded_.begin(), loaded_.end(), [&](const auto& l) { return l.first == a; });
            if (!known) loaded_.push_back({a, uint8_t(v >> (8 * i))});
        }
        value = v;
        return true;
    }
    // A register: the next read the pass makes, as the watched pass made it.
    if (next_read_ >= reads_->size()) return false;
    const Read& read = (*reads_)[next_read_++];
    // Reads must come in the listed order with the same address and size; otherwise the pass is
    // not the watched one and cannot be answered.
    if (read.address != address || read.size != size) return false;
    value = read.value;
    answered_by_read_ = true;
    return true;
}

// Stores go to the buffer alone. One to an address that is not writable, such as a device
// register, makes the pass unsupported, since its effect could not be held back.
bool PassReplay::store(uint32_t address, unsigned size, uint32_t value)
{
    if (!writable_(address, size)) return false;
    touched_memory_ = true;
    for (unsigned i = 0; i < size; ++i) {
        const uint32_t a = address + i;
        const uint8_t byte = uint8_t(value >> (8 * i));
        if (std::find(stored_.begin(), stored_.end(), a) == stored_.end()) stored_.push_back(a);
        // One entry for each address, overwritten in place, so the buffer does not grow as passes
        // storing to the same words are replayed one after another.
        const auto old = std::find_if(stores_.begin(), stores_.end(), [&](const auto& s) { return s.first == a; });
        if (old != stores_.end()) old->second = byte;
        else stores_.push_back({a, byte});
    }
    return true;
}

}  // namespace ev40
