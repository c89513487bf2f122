#include "core/fast_forward/read_slice.h"

#include <algorithm>
#include <bit>

#include "core/fast_forward/arm_instruction.h"

namespace ev40 {

namespace {
constexpr uint32_t kN = 1u << 31, kZ = 1u << 30, kC = 1u << 29, kV = 1u << 28;
constexpr uint64_t kWrap = 1ull << 32;
constexpr uint32_t kSign = 1u << 31;

enum class Bit { Zero, One, Unknown };
struct Flags {
    Bit n = Bit::Unknown, z = Bit::Unknown, c = Bit::Unknown, v = Bit::Unknown;
};
struct Value {
    bool known = false;
    ValueRange range;
};

Bit bit(bool b) { return b ? Bit::One : Bit::Zero; }
ValueRange point(uint32_t v) { return {v, v}; }
Bit sign_of(ValueRange r) { return r.high < kSign ? Bit::Zero : r.low >= kSign ? Bit::One : Bit::Unknown; }
Bit zero_of(ValueRange r) { return r.low > 0 ? Bit::Zero : r.high == 0 ? Bit::One : Bit::Unknown; }

// The range as signed numbers, where it does not straddle the sign.
bool signed_range(ValueRange r, int64_t& low, int64_t& high)
{
    if (sign_of(r) == Bit::Unknown) return false;
    low = int64_t(int32_t(r.low));
    high = int64_t(int32_t(r.high));
    return true;
}

// The bits of a range's values that may differ: up to the highest bit in which its ends differ.
uint32_t varying_bits(ValueRange x)
{
    const uint32_t d = x.low ^ x.high;
    return d ? ~0u >> std::countl_zero(d) : 0;
}

// Signed overflow of a result whose exact signed bounds are [low, high].
Bit overflow_of(int64_t low, int64_t high)
{
    constexpr int64_t kMin = -(int64_t(1) << 31), kMax = (int64_t(1) << 31) - 1;
    if (low >= kMin && high <= kMax) return Bit::Zero;
    if (low > kMax || high < kMin) return Bit::One;
    return Bit::Unknown;
}

// x + y + carry over ranges: a range again where every sum carries out alike.
bool add(ValueRange x, ValueRange y, uint32_t carry, ValueRange& r, Bit& c, Bit& v)
{
    const uint64_t low = uint64_t(x.low) + y.low + carry, high = uint64_t(x.high) + y.high + carry;
    if (high < kWrap) {
        r = {uint32_t(low), uint32_t(high)};
        c = Bit::Zero;
    } else if (low >= kWrap) {
        r = {uint32_t(low - kWrap), uint32_t(high - kWrap)};
        c = Bit::One;
    } else {
        return false;
    }
    int64_t xl, xh, yl, yh;
    v = signed_range(x, xl, xh) && signed_range(y, yl, yh) ? overflow_of(xl + yl + carry, xh + yh + carry) : Bit::Unknown;
    return true;
}

// x - y: x + ~y + 1, with ~y over a range turning it round.
bool subtract(ValueRange x, ValueRange y, ValueRange& r, Bit& c, Bit& v)
{
    return add(x, {~y.high, ~y.low}, 1, r, c, v);
}

// x op k for a logical op, where the result is again a range: k either leaves the varying low
// bits alone (they keep their order) or covers them all.
bool logical(uint32_t op, ValueRange x, uint32_t k, ValueRange& r)
{
    const uint32_t low_bits = varying_bits(x);
    const bool clear = (k & low_bits) == 0, full = (k & low_bits) == low_bits;
    switch (op) {
    case 0: case 8:  // AND, TST
        if (clear) r = point(x.low & k);
        else if (full) r = {x.low & k, x.high & k};
        else return false;
        return true;
    case 12:  // ORR
        if (clear) r = {x.low | k, x.high | k};
        else if (full) r = point(x.low | k);
        else return false;
        return true;
    case 1: case 9:  // EOR, TEQ
        if (clear) r = {x.low ^ k, x.high ^ k};
        else if (full) r = {x.high ^ k, x.low ^ k};
        else return false;
        return true;
    default:
        return false;
    }
}

// The shifted operand over a range, for a shift by an immediate amount.
bool shift(uint32_t w, ValueRange x, ValueRange& r, Bit& carry, bool& carry_is_c)
{
    const uint32_t type = field(w, 5, 2), amount = field(w, 7, 5);
    carry_is_c = false;
    if (x.low == x.high) {
        const uint32_t v = x.low;
        if (type == 3 && amount == 0) return false;  // RRX takes the carry in
        r = point(arm::shifted(v, type, amount, false));
        if (type == 0 && amount == 0) carry_is_c = true;
        else if (type == 0) carry = bit(v >> (32 - amount) & 1);
        else carry = bit(amount ? (v >> (amount - 1) & 1) : (v >> 31));
        return true;
    }
    const uint32_t n = amount ? amount : 32;  // LSR, ASR #0 mean #32
    switch (type) {
    case 0:
        if (amount == 0) {
            r = x;
            carry_is_c = true;
            return true;
        }
        // Only bits all the values share may go out at the top: the rest keep their order.
        if (varying_bits(x) >> (32 - amount)) return false;
        r = {x.low << amount, x.high << amount};
        carry = bit(x.low >> (32 - amount) & 1);
        return true;
    case 1:
        r = n == 32 ? point(0) : ValueRange{x.low >> n, x.high >> n};
        carry = n == 32 ? sign_of(x) : Bit::Unknown;
        return true;
    case 2:
        if (sign_of(x) == Bit::Unknown) return false;
        r = n == 32 ? point(x.low >= kSign ? ~0u : 0)
                    : ValueRange{uint32_t(int32_t(x.low) >> n), uint32_t(int32_t(x.high) >> n)};
        carry = n == 32 ? sign_of(x) : Bit::Unknown;
        return true;
    default:
        return false;
    }
}

bool read_step(const ReadSlice::Step& s, const std::vector<ValueRange>& ranges, Value regs[16])
{
    if (s.read >= ranges.size()) return false;
    ValueRange r = ranges[s.read];
    if (s.extend) {
        const uint32_t top = 1u << (s.extend - 1), ones = ~0u << s.extend;
        if (r.high >= 2 * top) return false;
        if (r.low >= top) r = {r.low | ones, r.high | ones};
        else if (r.high >= top) return false;
    }
    regs[s.dst] = {true, r};
    return true;
}

bool data_step(const ReadSlice::Step& s, Value regs[16], Flags& flags)
{
    const uint32_t w = s.word, op = arm::opcode(w);
    if (s.src >= 16 || !regs[s.src].known) return false;
    ValueRange a, b;
    Bit shifter_carry = Bit::Unknown;
    bool carry_is_c = true;  // a constant operand's carry is the pass's own, not fed by the reads
    if (s.src_is_operand2) {
        if (!shift(w, regs[s.src].range, b, shifter_carry, carry_is_c)) return false;
        a = point(s.other);
    } else {
        a = regs[s.src].range;
        b = point(s.other);
    }
    ValueRange r;
    Bit c = Bit::Unknown, v = Bit::Unknown;
    bool arithmetic = true;
    switch (op) {
    case 0: case 8: case 1: case 9: case 12:  // AND TST EOR TEQ ORR
        arithmetic = false;
        if (!(s.src_is_operand2 ? logical(op, b, a.low, r) : logical(op, a, b.low, r))) return false;
        break;
    case 14:  // BIC
        arithmetic = false;
        if (!(s.src_is_operand2 ? logical(0, {~b.high, ~b.low}, a.low, r) : logical(0, a, ~b.low, r))) return false;
        break;
    case 13: arithmetic = false; r = b; break;                     // MOV
    case 15: arithmetic = false; r = {~b.high, ~b.low}; break;     // MVN
    case 2: case 10: if (!subtract(a, b, r, c, v)) return false; break;  // SUB CMP
    case 3: if (!subtract(b, a, r, c, v)) return false; break;           // RSB
    case 4: case 11: if (!add(a, b, 0, r, c, v)) return false; break;    // ADD CMN
    default: return false;  // the carry in: ADC, SBC, RSC
    }
    if (!arm::is_compare(w)) regs[arm::rd(w)] = {true, r};
    if (arm::sets_flags(w)) {
        flags.n = sign_of(r);
        flags.z = zero_of(r);
        if (arithmetic) {
            flags.c = c;
            flags.v = v;
        } else if (!carry_is_c) {
            flags.c = shifter_carry;
        }
    }
    return true;
}

// The condition under every setting of the flags it cannot pin down: one answer or none.
bool condition_known(uint32_t cond, const Bit bits[4], bool& holds)
{
    // The usual case: every flag pinned down.
    uint32_t known = 0;
    bool all_known = true;
    for (unsigned i = 0; i < 4; ++i) {
        if (bits[i] == Bit::Unknown) all_known = false;
        else if (bits[i] == Bit::One) known |= 1u << (31 - i);
    }
    if (all_known) {
        holds = arm::condition_holds(cond, known);
        return true;
    }
    bool seen[2] = {false, false};
    for (uint32_t combo = 0; combo < 16; ++combo) {
        uint32_t cpsr = 0;
        bool consistent = true;
        for (unsigned i = 0; i < 4; ++i) {
            const bool set = combo >> i & 1;
            if (bits[i] != Bit::Unknown && set != (bits[i] == Bit::One)) consistent = false;
            if (set) cpsr |= 1u << (31 - i);
        }
        if (consistent) seen[arm::condition_holds(cond, cpsr) ? 1 : 0] = true;
    }
    if (seen[0] == seen[1]) return false;
    holds = seen[1];
    return true;
}

// The flags as a condition sees them: those the reads fed as evaluated, the others as the pass had them.
void flags_seen(uint32_t fed, uint32_t cpsr, const Flags& flags, Bit bits[4])
{
    const auto flag = [&](uint32_t mask, Bit value) { return (fed & mask) ? value : bit(cpsr & mask); };
    bits[0] = flag(kN, flags.n);
    bits[1] = flag(kZ, flags.z);
    bits[2] = flag(kC, flags.c);
    bits[3] = flag(kV, flags.v);
}

// True when the branch goes as it went in the traced pass, whatever the values.
bool branch_step(const ReadSlice::Step& s, const Flags& flags)
{
    Bit bits[4];
    flags_seen(s.flags_fed, s.cpsr, flags, bits);
    bool holds = false;
    return condition_known(arm::cond(s.word), bits, holds) && holds == s.taken;
}

bool select_step(const ReadSlice::Step& s, Value regs[16], const Flags& flags)
{
    const uint32_t imm = arm::rotated_immediate(s.word);
    const ValueRange moved = point(arm::opcode(s.word) == 15 ? ~imm : imm);
    if (s.dst_fed && !regs[s.dst].known) return false;
    const ValueRange kept = s.dst_fed ? regs[s.dst].range : point(s.other);
    Bit bits[4];
    flags_seen(s.flags_fed, s.cpsr, flags, bits);
    bool holds = false;
    ValueRange r;
    if (condition_known(arm::cond(s.word), bits, holds)) r = holds ? moved : kept;
    else r = {std::min(moved.low, kept.low), std::max(moved.high, kept.high)};  // either
    regs[s.dst] = {true, r};
    return true;
}

}  // namespace

bool slice_holds(const ReadSlice& slice, const std::vector<ValueRange>& ranges)
{
    using Kind = ReadSlice::Step::Kind;
    if (!slice.followed) return false;
    // What comes after the last branch cannot change the way the pass goes.
    size_t end = slice.steps.size();
    while (end > 0 && slice.steps[end - 1].kind != Kind::Branch) --end;
    Value regs[16];
    Flags flags;
    for (size_t i = 0; i < end; ++i) {
        const ReadSlice::Step& s = slice.steps[i];
        const bool ok = s.kind == Kind::Read     ? read_step(s, ranges, regs)
                        : s.kind == Kind::Data   ? data_step(s, regs, flags)
                        : s.kind == Kind::Select ? select_step(s, regs, flags)
                                                 : branch_step(s, flags);
        if (!ok) return false;
    }
    return true;
}

}  // namespace ev40
