/*
 * Builds random ARM loops and runs each on two boards, one executing every pass and one with
 * fast-forward on, to check that skipping changes nothing in the state compared. Choices turns
 * input bytes into decisions, and generate() spends them on a prologue, a counting or polling loop
 * and a text of that loop for reports. Each Side plants the code, runs it under a budget with an
 * optional periodic event, and records a snapshot at every event and at the end.
 * DifferentialBoards::run() compares the records, the RAM and the consoles. Boards that agree go
 * on to the next case with the state the last one left; after a difference both are rebuilt.
 */
#include "../support/loop_fuzz.h"

#include <array>
#include <cstring>
#include <random>
#include <sstream>

#include "../support/arm_code.h"
#include "board/memory_map.h"
#include "chip_addresses.h"
#include "core/scheduler.h"
#include "devices/adc.h"
#include "devices/interrupts.h"
#include "devices/ports.h"
#include "devices/pwm_timers.h"
#include "devices/touch_panel.h"
#include "devices/uart.h"
#include "devices/watchdog.h"
#include "devices/zdma.h"

namespace loop_fuzz {

// Input that has run out reads as zeros, so a short input still gives a complete case.
uint32_t Choices::byte() { return pos_ < size_ ? data_[pos_++] : 0; }

uint32_t Choices::word()
{
    // The first byte taken ends up on top: 12 34 56 78 gives 0x12345678.
    uint32_t w = 0;
    for (int i = 0; i < 4; ++i) w = w << 8 | byte();
    return w;
}

// Takes as few bytes as cover `n`, and none when there is nothing to choose. The remainder keeps
// the result under `n`: below(10) on the byte 255 gives 5.
uint32_t Choices::below(uint32_t n)
{
    if (n <= 1) return 0;
    const uint32_t raw = n <= 256 ? byte() : n <= 65536 ? (byte() << 8 | byte()) : word();
    return raw % n;
}

namespace {

using Code = std::vector<uint32_t>;

using arm_code::branch;
using arm_code::data_imm;
using arm_code::data_reg;
using arm_code::kAdd, arm_code::kAlways, arm_code::kAnd, arm_code::kBic, arm_code::kCmn, arm_code::kCmp,
    arm_code::kEor, arm_code::kMov, arm_code::kOrr, arm_code::kRsb, arm_code::kSub, arm_code::kTeq, arm_code::kTst;
// Registers: r0-r7 are the loop's, r8 points at what it polls, r9 at the buffer, r10 and
// r11 carry the prologue's register writes.
constexpr unsigned kPolled = 8, kPointer = 9, kAddress = 10, kValue = 11, kSp = 13;

// Indexed by the condition field of an instruction, so the order is that of the encoding. Opposite
// conditions are neighbours, which `cond ^ 1` relies on.
const char* const kConditions[] = {"eq", "ne", "cs", "cc", "mi", "pl", "vs", "vc",
                                   "hi", "ls", "ge", "lt", "gt", "le", "",   "nv"};
// Indexed by kCmp and its like, so the order must stay that of the opcode field.
const char* const kOps[] = {"and", "eor", "sub", "rsb", "add", "adc", "sbc", "rsc",
                            "tst", "teq", "cmp", "cmn", "orr", "mov", "bic", "mvn"};

// The sign of the offset goes into bit 23 and its size into the low 12 bits: -8 is stored as 8
// with bit 23 clear. With `post` the base is used as it stands and moved by the offset afterwards.
uint32_t transfer(bool load, unsigned rd, unsigned rn, int32_t offset, bool byte = false, bool post = false)
{
    const uint32_t magnitude = uint32_t(offset < 0 ? -offset : offset) & 0xfff;
    return 0xe4000000u | uint32_t(!post) << 24 | uint32_t(offset >= 0) << 23 | uint32_t(byte) << 22 |
           uint32_t(load) << 20 | rn << 16 | rd << 12 | magnitude;
}

// Changes neither the flags nor another register. 0x5500 becomes mov #0, then orr #0x55 with
// rotation field 12: a rotation right by 24, which is a shift left by 8. Zero bytes above the
// lowest emit nothing, so the length of the code depends on the value.
void load_constant(Code& code, unsigned rd, uint32_t value)
{
    code.push_back(data_imm(kMov, false, rd, 0, value & 0xff));
    // Each further byte ORed in with the rotation that puts it in place.
    for (uint32_t shift = 8, rot = 12; shift < 32; shift += 8, rot -= 4)
        if (value >> shift & 0xff) code.push_back(data_imm(kOrr, false, rd, rd, value >> shift & 0xff, rot));
}

// Overwrites r10 and r11, so a value the loop needs in either must be loaded after the last of
// these writes.
void write_register(Code& code, uint32_t address, uint32_t value)
{
    load_constant(code, kAddress, address);
    load_constant(code, kValue, value);
    code.push_back(transfer(false, kValue, kAddress, 0));
}

// Values at the edges of the signed and unsigned ranges, or anything.
uint32_t interesting(Choices& c)
{
    static const uint32_t kEdges[] = {0, 1, 2, 0x7fffffff, 0x80000000, 0xffffffff, 0xfffffffe, 0x7ffffffe, 0x80000001};
    switch (c.below(4)) {
    case 0: return kEdges[c.below(std::size(kEdges))];
    // From 4000 below an edge to 3999 above it, wrapping at 2^32, so that a counter can cross the
    // edge in the course of the loop.
    case 1: return kEdges[c.below(std::size(kEdges))] + c.below(8000) - 4000;
    case 2: return c.below(10000);
    default: return c.word();
    }
}

std::string reg(unsigned r) { return "r" + std::to_string(r); }

// The loop's body as it is generated, with a line of text per instruction.
struct Body {
    Code words;
    std::ostringstream text;
    void add(uint32_t w, const std::string& line)
    {
        words.push_back(w);
        text << "  " << line << "\n";
    }
};

// An instruction counting loops accept, or one of their near misses.
void filler(Choices& c, Body& b, bool near_miss)
{
    // Mostly r5 to r7, which leaves the counter and its operand (r0 to r3) and the step alone. The
    // wider draw may hit one of them and change the course of the loop.
    const unsigned rd = c.one_in(8) ? c.below(8) : 5 + c.below(3);  // r4 holds a step
    const unsigned rn = c.below(8), rm = c.below(8);
    const uint32_t imm = c.below(256);
    // A multiple of 4 from -64 to 60.
    const int32_t off = int32_t(c.below(32)) * 4 - 64;
    const std::string d = reg(rd) + ", ";
    // 0 to 6 are the plain instructions and 7 to 16 the near misses; 16 lands in the default.
    switch (near_miss ? 7 + c.below(10) : c.below(7)) {
    case 0: b.add(data_imm(kAdd, false, rd, rn, imm), "add " + d + reg(rn) + ", #" + std::to_string(imm)); break;
    case 1: b.add(data_reg(kSub, false, rd, rn, rm), "sub " + d + reg(rn) + ", " + reg(rm)); break;
    case 2: b.add(data_reg(kMov, false, rd, 0, rm), "mov " + d + reg(rm)); break;
    case 3: b.add(data_imm(kRsb, false, rd, rn, imm), "rsb " + d + reg(rn) + ", #" + std::to_string(imm)); break;
    case 4: b.add(transfer(false, rd, kSp, off), "str " + d + "[sp, #" + std::to_string(off) + "]"); break;
    case 5: b.add(transfer(true, rd, kSp, off), "ldr " + d + "[sp, #" + std::to_string(off) + "]"); break;
    case 6: b.add(data_reg(kAdd, false, rd, rd, rm), "add " + d + d + reg(rm)); break;
    // The near misses.
    case 7: {
        const bool load = c.one_in(2);
        // One to three bytes past a word offset.
        const int32_t odd = off + 1 + int32_t(c.below(3));
        b.add(transfer(load, rd, kSp, odd), std::string(load ? "ldr " : "str ") + d + "[sp, #" + std::to_string(odd) + "]");
        break;
    }
    case 8: {
        const bool load = c.one_in(2);
        b.add(transfer(load, rd, kPointer, off), std::string(load ? "ldr " : "str ") + d + "[r9, #" + std::to_string(off) + "]");
        break;
    }
    case 9: b.add(data_imm(kAdd, true, rd, rd, 1), "adds " + d + d + "#1"); break;
    case 10: b.add(data_reg(kAdd, false, rd, rn, rm, 0x10), "add " + d + reg(rn) + ", " + reg(rm) + ", lsl #2"); break;
    // MUL has a field order of its own: the destination in bits 16-19, the factors in bits 0-3 and
    // 8-11.
    case 11: b.add(kAlways << 28 | rd << 16 | rm << 8 | 0x90 | rn, "mul " + d + reg(rn) + ", " + reg(rm)); break;
    case 12: b.add(0xe1000090u | kPointer << 16 | rd << 12 | rm, "swp " + d + reg(rm) + ", [r9]"); break;
    case 13: b.add(transfer(false, rd, kSp, off, true), "strb " + d + "[sp, #" + std::to_string(off) + "]"); break;
    case 14: b.add(data_imm(kAdd, false, rd, rd, 1, 0, 1), "addne " + d + d + "#1"); break;
    // Post-indexed, so r9 itself moves on by 4 in every pass.
    case 15: b.add(transfer(true, rd, kPointer, 4, false, true), "ldr " + d + "[r9], #4"); break;
    default: {
        const uint32_t op = std::array{kEor, kOrr, kBic, kAnd}[c.below(4)];
        b.add(data_reg(op, false, rd, rn, rm), std::string(kOps[op]) + " " + d + reg(rn) + ", " + reg(rm));
        break;
    }
    }
}

// What a counting loop compares its counter with.
struct Compared {
    unsigned reg;
    bool immediate;
    uint32_t imm;
};

// The compare of a loop on `rn`: CMP, or as a near miss CMN, TST or TEQ.
void compare(Choices& c, Body& b, unsigned rn, Compared with, bool near_miss)
{
    // All of these write only the flags, hence the destination of 0 below.
    const uint32_t op = near_miss ? std::array{kCmn, kTst, kTeq}[c.below(3)] : kCmp;
    const unsigned operand = with.reg;
    const uint32_t imm = with.imm;
    if (with.immediate)
        b.add(data_imm(op, true, 0, rn, imm), std::string(kOps[op]) + " " + reg(rn) + ", #" + std::to_string(imm & 0xff));
    else
        b.add(data_reg(op, true, 0, rn, operand), std::string(kOps[op]) + " " + reg(rn) + ", " + reg(operand));
}

void counting_loop(Choices& c, Code& code, std::ostringstream& text)
{
    // The operand lies one to three registers after the counter, modulo 4, and so is never the
    // counter itself: counter 3 and a draw of 1 give (3 + 1 + 1) % 4 = 1.
    const unsigned counter = c.below(4), operand = (counter + 1 + c.below(3)) % 4;
    std::array<uint32_t, 8> start;  // r0-r7 before the loop
    for (uint32_t& r : start) r = interesting(c);
    // A step by an immediate or by r4, up or down; the other operand often where the
    // counter gets to in a few thousand passes.
    const bool by_register = c.one_in(4);
    // A step in r4 may be 0 or close to the ends of the range; an immediate one is 1 to 8.
    const uint32_t step = by_register ? (c.one_in(2) ? c.below(16) : interesting(c)) : 1 + c.below(8);
    const bool up = c.one_in(2);
    if (by_register) start[4] = step;
    const Compared with{operand, c.one_in(3), c.below(256)};
    if (!c.one_in(8)) {
        // Step 4 upwards for 1000 passes is a distance of 4000. Against the immediate 100 the
        // counter then starts at -3900; against a register, that register is set 4000 above the
        // counter. Downwards the distance is negated, and the unsigned arithmetic wraps as the
        // registers do.
        const uint32_t distance = (up ? 1 : -1) * step * (c.one_in(8) ? c.below(200) : 200 + c.below(2800));
        if (with.immediate) start[counter] = with.imm - distance;
        else start[operand] = start[counter] + distance;
    }

    // Most loops of a shape fast-forward takes; the others with one thing it must refuse.
    const unsigned near_miss = c.one_in(4) ? 1 + c.below(3) : 0;  // 1: before, 2: after the compare, 3: the compare
    Body body;
    const unsigned before = c.below(3), after = c.below(3);
    // Only the first filler of the group is the near miss; a group with no fillers leaves the loop
    // a plain one.
    for (unsigned i = 0; i < before; ++i) filler(c, body, near_miss == 1 && i == 0);
    if (by_register)
        body.add(data_reg(up ? kAdd : kSub, false, counter, counter, 4),
                 std::string(up ? "add " : "sub ") + reg(counter) + ", " + reg(counter) + ", r4");
    else
        body.add(data_imm(up ? kAdd : kSub, false, counter, counter, step),
                 std::string(up ? "add " : "sub ") + reg(counter) + ", " + reg(counter) + ", #" + std::to_string(step));
    // With the compare last, the fillers of the second group run between the step and the compare,
    // and may alter what is compared.
    const bool compare_last = c.one_in(2);
    if (!compare_last) compare(c, body, counter, with, near_miss == 3);
    for (unsigned i = 0; i < after; ++i) filler(c, body, near_miss == 2 && i == 0);
    if (compare_last) compare(c, body, counter, with, near_miss == 3);
    // Mostly a condition under which the counter runs towards the other operand.
    static const uint32_t kUp[] = {0x1, 0x3, 0xb, 0x9, 0xd}, kDown[] = {0x1, 0x8, 0xc, 0x2, 0xa};
    // Drawing below 14 leaves out "always" and "nv", so the closing branch is a conditional one.
    const uint32_t cond = c.one_in(8) ? c.below(14) : up ? kUp[c.below(5)] : kDown[c.below(5)];

    for (unsigned r = 0; r < 8; ++r) load_constant(code, r, start[r]);
    text << "registers:";
    for (unsigned r = 0; r < 8; ++r) text << " r" << r << "=" << arm_code::hex(start[r]);
    text << "\n1:\n" << body.text.str();
    const size_t head = code.size();
    code.insert(code.end(), body.words.begin(), body.words.end());
    // The branch is built before it is appended, so code.size() is still its own word index.
    code.push_back(branch(cond, code.size(), head));
    text << "  b" << kConditions[cond] << " 1b\n";
}

// A device register, or the mailbox, set going by the prologue and then polled: how a
// driver would wait on it.
struct Polled {
    uint32_t address;
    const char* name;
    Body test;       // from r1, the value read, to the flags
    uint32_t wait;   // the condition under which it waits on
};

// The offsets written out in the functions below count from these.
constexpr uint32_t kTimers = chip_addresses::TCFG0, kZdma0 = chip_addresses::ZDCON0, kUart0 = chip_addresses::ULCON0,
                   kAdc = chip_addresses::ADCCON, kPorts = chip_addresses::PCONA;

void compare_with(Body& test, uint32_t value)
{
    test.add(data_imm(kCmp, true, 0, 1, value), "cmp r1, #" + std::to_string(value));
}

void test_bits(Body& test, uint32_t bits)
{
    test.add(data_imm(kTst, true, 0, 1, bits), "tst r1, #" + std::to_string(bits));
}

constexpr uint32_t kEq = 0x0, kNe = 0x1, kCc = 0x3, kHi = 0x8;

Polled start_timer(Choices& c, Code& code)
{
    // Timers 0 to 4 have 12 bytes of registers each, while timer 5 has a count buffer and a count
    // at offsets of its own. In the control register timer 0 begins at bit 0 and the others at 4 +
    // 4t: timer 2 has its buffer at 0x24, its count at 0x2c and its control bits from bit 12.
    const unsigned t = c.below(6);
    const uint32_t tcntb = t == 5 ? 0x48 : 0x0c + 12 * t, tcnto = t == 5 ? 0x4c : 0x14 + 12 * t;
    const unsigned shift = t == 0 ? 0 : 4 + 4 * t;
    const uint32_t reload = c.one_in(2) ? (t == 5 ? 4u : 8u) : 0;
    write_register(code, kTimers + 0x00, c.below(256) * 0x10101);  // prescalers
    write_register(code, kTimers + 0x04, c.below(4) << (4 * t));   // this timer's divider
    write_register(code, kTimers + tcntb, 1 + c.below(600));
    // The manual update takes over the count just written, so it has to follow that write; the
    // next write drops the update bit as it sets the start bit.
    write_register(code, kTimers + 0x08, (2 | reload) << shift);  // manual update
    write_register(code, kTimers + 0x08, (1 | reload) << shift);  // start
    // Waits while the count is above the mark, or merely differs from it. In the second form a
    // pass can miss the very value and wait on.
    Polled p{kTimers + tcnto, "a timer count", {}, c.one_in(2) ? kHi : kNe};
    compare_with(p.test, c.below(8));
    return p;
}

Polled start_dma(Choices& c, Code& code)
{
    // Byte or word units, unit or block mode, from the buffer up to its second half, up or down.
    const bool words = c.one_in(3), block = c.one_in(3);
    const uint32_t unit = words ? 0x80000000u : 0, up = c.one_in(4) ? 2u << 28 : 1u << 28;
    // At most 512 words, or 2048 bytes, are moved from the middle of a 4096-byte stretch, so a
    // copy in either direction stays inside it: buffer offsets 0 to 0x1000 for the source and
    // 0x4000 to 0x5000 for the destination.
    write_register(code, kZdma0 + 0x04, unit | up | (kBuffer + 0x800));
    write_register(code, kZdma0 + 0x08, 0x80000000u | up | (kBuffer + 0x4800));
    // In bytes whatever the unit: 512 words count as 2048.
    const uint32_t count = (1 + c.below(512)) * (words ? 4 : 1);
    const uint32_t modes = block ? 0x28000000u : 0x24000000u;  // whole service
    write_register(code, kZdma0 + 0x0c, modes | count);
    write_register(code, kZdma0 + 0x0c, modes | 0x00100000u | count);  // enabled
    write_register(code, kZdma0 + 0x00, 1);                            // start
    if (c.one_in(3)) {  // a current address, until it passes a mark
        const bool source = c.one_in(2);
        Polled p{kZdma0 + (source ? 0x10u : 0x14u), source ? "the DMA source" : "the DMA destination", {}, kCc};
        // Only the low byte is compared, since the mark is an unrotated immediate of at most 255.
        // The loop waits while that byte is below the mark.
        p.test.add(data_imm(kAnd, false, 1, 1, 0xff), "and r1, r1, #255");
        compare_with(p.test, c.below(256));
        return p;
    }
    Polled p{kZdma0 + 0x18, "the DMA count", {}, kNe};
    // Rotation fields 4 and 6 turn the immediate right by 8 and 12 bits, which puts 0xff at bits
    // 24-31 and 0x0f at bits 20-23. What remains is the low 20 bits, and the loop waits until they
    // are 0.
    p.test.add(data_imm(kBic, false, 1, 1, 0xff, 4), "bic r1, r1, #0xff000000");
    p.test.add(data_imm(kBic, false, 1, 1, 0x0f, 6), "bic r1, r1, #0x00f00000");
    compare_with(p.test, 0);
    return p;
}

Polled start_uart(Choices& c, Code& code)
{
    write_register(code, kUart0 + 0x08, 1);  // FIFO on
    write_register(code, kUart0 + 0x00, 3);  // 8N1
    write_register(code, kUart0 + 0x28, c.below(40));
    write_register(code, kUart0 + 0x04, 5);
    const unsigned bytes = 1 + c.below(16);
    for (unsigned i = 0; i < bytes; ++i) write_register(code, kUart0 + 0x20, 'a' + c.below(26));
    if (c.one_in(2)) {
        Polled p{kUart0 + 0x10, "the UART status", {}, kEq};
        test_bits(p.test, c.one_in(2) ? 4 : 2);  // transmitter empty, buffer empty
        return p;
    }
    Polled p{kUart0 + 0x18, "the UART FIFO count", {}, c.one_in(2) ? kHi : kNe};
    p.test.add(data_imm(kAnd, false, 1, 1, 0xf0), "and r1, r1, #0xf0");
    // The mark is shifted to where the masked field lies: 3 is compared as 0x30.
    compare_with(p.test, c.below(4) << 4);
    return p;
}

Polled start_adc(Choices& c, Code& code)
{
    const uint32_t input = c.below(8) << 2;
    write_register(code, kAdc + 0x04, c.below(256));
    write_register(code, kAdc + 0x00, input);
    // The start bit goes in with the same input selection, as this write replaces the whole
    // register.
    write_register(code, kAdc + 0x00, input | 1);
    Polled p{kAdc + 0x00, "the ADC status", {}, kEq};
    test_bits(p.test, 0x40);  // conversion ended
    return p;
}

Polled start_polled(Choices& c, Code& code)
{
    switch (c.below(6)) {
    case 0: {
        // run() clears the mailbox and each periodic event adds one to it. With "cc" and a mark of
        // 3 the loop leaves after the third event; in a case without events the wait normally
        // lasts until the budget ends it.
        Polled p{kMailbox, "the mailbox", {}, c.one_in(2) ? kCc : kNe};
        compare_with(p.test, 1 + c.below(6));
        return p;
    }
    case 5: {
        // The plates in standby (PE4-PE7 driven 1011), PG2 an input: low with the pen down.
        write_register(code, kPorts + 0x28, 0x5500);  // PCONE
        write_register(code, kPorts + 0x2c, 0xb0);    // PDATE
        write_register(code, kPorts + 0x40, 0);       // PCONG
        // Each periodic event presses or lifts the pen: "ne" waits for it to go down, "eq" for it
        // to come up.
        Polled p{kPorts + 0x44, "the pen line", {}, c.one_in(2) ? kNe : kEq};
        test_bits(p.test, 4);
        return p;
    }
    case 1: return start_timer(c, code);
    case 2: return start_dma(c, code);
    case 3: return start_uart(c, code);
    default: return start_adc(c, code);
    }
}

// ldr r1, [r8], or a narrower read of the register's low bytes.
uint32_t read_polled(Choices& c, std::ostringstream& text)
{
    // A narrower read loses the upper bits, so the test may see less than the register holds. The
    // line goes straight into `text` and therefore stands above the listing of the loop.
    switch (c.below(4)) {
    case 0: text << "  reads with ldrh r1, [r8]\n"; return 0xe1d810b0;
    case 1: text << "  reads with ldrb r1, [r8]\n"; return transfer(true, 1, kPolled, 0, true);
    default: text << "  reads with ldr r1, [r8]\n"; return transfer(true, 1, kPolled, 0);
    }
}

void polling_loop(Choices& c, Code& code, std::ostringstream& text)
{
    Polled polled = start_polled(c, code);
    load_constant(code, kPolled, polled.address);
    // A second register read in every pass, its value kept on the stack: the pen line, or a
    // timer's count.
    const bool second = c.one_in(4);
    // Loaded only after the device is set up, because write_register() uses r11 for its values.
    if (second) load_constant(code, kValue, c.one_in(2) ? kPorts + 0x44 : kTimers + 0x14 + 12 * c.below(5));
    Body body;
    if (c.one_in(3)) {
        // The read in a function of its own, as a driver has it: the pass calls it.
        const size_t skip = code.size();
        // A placeholder, replaced below once the length of the function is known.
        code.push_back(0);  // b over it
        const size_t function = code.size();
        code.push_back(arm_code::kPushR4Lr);
        code.push_back(read_polled(c, text));
        code.push_back(transfer(false, 1, kSp, -4));  // str r1, [sp, #-4]: below the pushed words
        code.push_back(arm_code::kPopR4Pc);
        code[skip] = branch(kAlways, skip, code.size());
        text << "  (in a function: push {r4, lr}; the read; str r1, [sp, #-4]; pop {r4, pc})\n";
        body.add(0, "bl the function");
        // The call is the first word of the body, and the body will be placed at the present end
        // of the code, so code.size() is the call's own index. The 2 is there because pc reads two
        // words ahead: function at 20 and call at 24 give 20 - 24 - 2 = -6, and 26 - 6 = 20.
        // Appending to `code` before the body is placed would break the offset.
        body.words.back() = 0xeb000000u | (uint32_t(int32_t(function) - int32_t(code.size()) - 2) & 0x00ffffffu);
    } else {
        body.add(read_polled(c, text), "the read");
    }
    if (second) {
        body.add(transfer(true, 2, kValue, 0), "ldr r2, [r11]");
        // The slots at -4, -8 and -12 are distinct, so the values stored in one pass do not
        // overwrite each other.
        body.add(transfer(false, 2, kSp, -12), "str r2, [sp, #-12]");
    }
    if (c.one_in(3)) body.add(transfer(false, 1, kSp, -8), "str r1, [sp, #-8]");
    // The filler stands between the read and the test, and on its wider draw may change r1 before
    // it is tested.
    if (c.one_in(4)) filler(c, body, c.one_in(2));
    // Mostly the driver's test; sometimes any test and any condition.
    uint32_t cond = polled.wait;
    if (c.one_in(4)) {
        polled.test = Body{};
        (c.one_in(2) ? compare_with : test_bits)(polled.test, c.below(256));
        cond = c.below(14);
    }
    // The test goes in last, so that the flags the branch sees are its own.
    body.words.insert(body.words.end(), polled.test.words.begin(), polled.test.words.end());
    body.text << polled.test.text.str();

    text << "polls " << polled.name << " at " << arm_code::hex(polled.address) << "\n1:\n" << body.text.str();
    const size_t head = code.size();
    code.insert(code.end(), body.words.begin(), body.words.end());
    if (c.one_in(3)) {  // two blocks a pass
        // Flipping the lowest bit inverts a condition: hi (8) becomes ls (9). This branch leaves
        // the loop by stepping over the next word, the unconditional branch that closes it.
        code.push_back(branch(cond ^ 1, code.size(), code.size() + 2));
        code.push_back(branch(kAlways, code.size(), head));
        text << "  b" << kConditions[cond ^ 1] << " 2f\n  b 1b\n2:\n";
    } else {
        code.push_back(branch(cond, code.size(), head));
        text << "  b" << kConditions[cond] << " 1b\n";
    }
}

}  // namespace

LoopCase generate(Choices& c)
{
    LoopCase out;
    std::ostringstream text;
    // Far enough into the buffer that the fillers' offsets from -64 to 60 stay inside it.
    load_constant(out.code, kPointer, kBuffer + 0x100);
    // Timers and UART bytes an earlier case left going end each skip at their every event.
    if (!c.one_in(4)) {
        write_register(out.code, kTimers + 0x08, 0);
        write_register(out.code, kUart0 + 0x08, 0x5);  // transmit FIFO reset
    }
    // Between 100 and 20099 cycles; run() takes 0 as no event at all.
    if (c.one_in(2)) out.event_period = 100 + c.below(20000);
    out.carry_over = c.one_in(4);
    if (c.one_in(3)) polling_loop(c, out.code, text);
    else counting_loop(c, out.code, text);
    out.code.push_back(arm_code::kBxLr);
    text << "  bx lr\nevent every " << out.event_period << " cycles"
         << (out.carry_over ? ", skipping as the loop before left it\n" : "\n");
    out.shape = text.str();
    return out;
}

// What the program can see, at one moment.
struct Snapshot {
    uint64_t cycle;
    // r0 to r15, then the CPSR at index 16.
    std::array<uint32_t, 17> regs;
    std::vector<uint32_t> devices;
    bool operator==(const Snapshot&) const = default;
};

// One board with its periodic event and the record of its last run. The event's callback holds
// `this`, so a Side must stay where it was built; the owner keeps it behind a unique_ptr.
struct DifferentialBoards::Side {
    Side(const std::string& elf_path, bool fast_forward, uint32_t syscfg)
        : board(elf_path, options(fast_forward)), event("mailbox", 0, [this](uint64_t late) { bump(late); })
    {
        board.devices().watchdog().write(0x00, 0, 4);  // WTCON: thousands of cases outlast it
        board.devices().system_config().write(0x00, syscfg, 4);
    }
    static ev40::BoardOptions options(bool fast_forward)
    {
        ev40::BoardOptions o;
        o.load_pictures = false;
        o.fast_forward = fast_forward;
        return o;
    }

    Snapshot snapshot()
    {
        Snapshot s{board.clock().cycles(), {}, {}};
        for (unsigned r = 0; r < 16; ++r) s.regs[r] = board.cpu().reg(r);
        s.regs[16] = board.cpu().cpsr();
        ev40::BoardDevices& d = board.devices();
        // Reports name these values by index only: 0 to 5 are the timer counts, 6 the timer
        // control, 7 to 14 the DMA registers, 15 and 16 the UART, 17 the ADC, 18 the pending
        // interrupts and 19 the pen's port. A read added in the middle shifts those after it.
        for (uint32_t offset = 0x14; offset <= 0x44; offset += 12) s.devices.push_back(d.timers().read(offset, 4));
        s.devices.push_back(d.timers().read(0x4c, 4));
        s.devices.push_back(d.timers().read(0x08, 4));
        for (uint32_t offset : {0x00u, 0x10u, 0x14u, 0x18u, 0x20u, 0x30u, 0x34u, 0x38u})
            s.devices.push_back(d.zdma().read(offset, 4));
        s.devices.push_back(d.uart0().read(0x10, 4));
        s.devices.push_back(d.uart0().read(0x18, 4));
        s.devices.push_back(d.adc().read(0x00, 4));
        s.devices.push_back(d.interrupts().pending());
        s.devices.push_back(d.ports().read(0x44, 4));  // PDATG
        return s;
    }

    // The periodic event: the mailbox counts up, the pen goes down or up.
    void bump(uint64_t late)
    {
        uint32_t word = 0;
        board.bus().peek(kMailbox, &word, 4);
        ++word;
        board.bus().poke(kMailbox, &word, 4);
        ev40::TouchPanel& touch = board.devices().touch();
        // run() does not reset the pen, so the next case finds it as the last event left it, on
        // both boards alike.
        if (touch.pressed()) touch.release();
        else touch.press(160, 120);
        // Taken after the mailbox and the pen have changed. A skip that carried a register or
        // device wrongly up to this moment shows here, even if the end state would hide it.
        at_events.push_back(snapshot());
        // Taking off the delay keeps the events on a fixed grid: with a period of 1000, one that
        // comes 3 cycles late has its successor in 997.
        board.scheduler().schedule_in(event, period - late);
    }

    void run(const LoopCase& c)
    {
        arm_code::plant(board, kCode, c.code);
        const uint32_t zero = 0;
        board.bus().poke(kMailbox, &zero, 4);
        // A case that carries over keeps the fast-forward state the previous loop left. The exact
        // board is passed over, since this call would turn skipping on there.
        if (!c.carry_over && board.options().fast_forward) board.cpu().set_fast_forward(true);
        period = c.event_period;
        at_events.clear();
        if (period) board.scheduler().schedule_in(event, period);
        // A call that ends in an error may stop between a push and its pop; the stack pointer is
        // put back so that the next case does not start lower.
        const uint32_t sp = board.cpu().reg(kSp);
        stop = "returned";
        try {
            board.call_address(kCode, {}, kBudget, "loop");
        } catch (const ev40::CallError& e) {
            stop = e.what();
            board.cpu().set_reg(kSp, sp);
        }
        // An event still scheduled would otherwise fire during the next case.
        board.scheduler().cancel(event);
        end = snapshot();
    }

    ev40::Board board;
    ev40::Event event;
    uint64_t period = 0;
    std::vector<Snapshot> at_events;
    std::string stop;
    Snapshot end{};
};

DifferentialBoards::DifferentialBoards(const std::string& elf_path, uint32_t syscfg)
    : elf_path_(elf_path), syscfg_(syscfg), exact_(std::make_unique<Side>(elf_path, false, syscfg)),
      fast_(std::make_unique<Side>(elf_path, true, syscfg))
{
}

// Defined here, where Side is a complete type, as the destructor of unique_ptr requires.
DifferentialBoards::~DifferentialBoards() = default;

// Both figures come from the present skipping board, so they leave out what a board replaced after
// a difference had counted.
uint64_t DifferentialBoards::skipped_cycles() const { return fast_->board.cpu().fast_forward().skipped_cycles(); }
uint64_t DifferentialBoards::replayed_passes() const { return fast_->board.cpu().fast_forward().replayed_passes(); }

namespace {

// Lists only what differs, each pair as exact / skipping.
std::string describe(const Snapshot& exact, const Snapshot& fast)
{
    std::ostringstream out;
    if (exact.cycle != fast.cycle) out << " cycle " << exact.cycle << " / " << fast.cycle;
    for (unsigned r = 0; r < 17; ++r)
        if (exact.regs[r] != fast.regs[r])
            out << " " << (r == 16 ? std::string("cpsr") : reg(r)) << " " << arm_code::hex(exact.regs[r]) << " / "
                << arm_code::hex(fast.regs[r]);
    for (size_t i = 0; i < exact.devices.size(); ++i)
        if (exact.devices[i] != fast.devices[i])
            out << " device register " << i << " " << arm_code::hex(exact.devices[i]) << " / "
                << arm_code::hex(fast.devices[i]);
    return out.str();
}

}  // namespace

std::string DifferentialBoards::run(const LoopCase& c)
{
    exact_->run(c);
    fast_->run(c);
    std::ostringstream out;
    if (exact_->stop != fast_->stop) out << "stop: " << exact_->stop << " / " << fast_->stop << "\n";
    // Only events that both boards reached can be compared.
    const size_t events = std::min(exact_->at_events.size(), fast_->at_events.size());
    if (exact_->at_events.size() != fast_->at_events.size())
        out << "events: " << exact_->at_events.size() << " / " << fast_->at_events.size() << "\n";
    // A position of 0 means nothing is reported yet. The search stops at the first event that
    // differs, since later ones would mostly repeat it, and is left out when the stop or the
    // number of events already differs.
    for (size_t i = 0; i < events && out.tellp() == 0; ++i)
        if (!(exact_->at_events[i] == fast_->at_events[i]))
            out << "at event " << i << ":" << describe(exact_->at_events[i], fast_->at_events[i]) << "\n";
    if (!(exact_->end == fast_->end)) out << "at the end:" << describe(exact_->end, fast_->end) << "\n";
    // Finds stores that went wrong without showing in a register or device.
    const uint8_t* a = exact_->board.bus().ram();
    const uint8_t* b = fast_->board.bus().ram();
    if (std::memcmp(a, b, ev40::MemoryRegion::kRamSize) != 0) {
        // memcmp() has found a difference, so this ends within the RAM.
        uint32_t i = 0;
        while (a[i] == b[i]) ++i;
        out << "SDRAM differs first at " << arm_code::hex(ev40::MemoryRegion::kRamBase + i) << "\n";
    }
    if (exact_->board.console() != fast_->board.console()) out << "console differs\n";
    if (out.tellp() == 0) return "";
    // The boards have parted: the next case starts from a common state again.
    exact_ = std::make_unique<Side>(elf_path_, false, syscfg_);
    fast_ = std::make_unique<Side>(elf_path_, true, syscfg_);
    return "exact / skipping\n" + out.str() + "loop:\n" + c.shape;
}

SeriesResult run_series(const std::string& elf_path, int cases, uint32_t syscfg)
{
    constexpr size_t kInputBytes = 96, kMostDifferences = 5;
    DifferentialBoards boards(elf_path, syscfg);
    // The seed is fixed and the standard defines the sequence, so a case number stands for the
    // same input bytes in every run.
    std::mt19937 random(17);
    SeriesResult result;
    // Ends early once enough differences are collected. `cases` then counts the loops actually
    // run, the last differing one included.
    for (; result.cases < cases && result.differences.size() < kMostDifferences; ++result.cases) {
        std::vector<uint8_t> input(kInputBytes);
        for (uint8_t& b : input) b = uint8_t(random());
        Choices choices(input.data(), input.size());
        const std::string difference = boards.run(generate(choices));
        if (!difference.empty()) result.differences.push_back("case " + std::to_string(result.cases) + ": " + difference);
    }
    result.skipped_cycles = boards.skipped_cycles();
    return result;
}

}  // namespace loop_fuzz
