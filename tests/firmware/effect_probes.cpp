#include "effect_probes.h"

#include <stdexcept>

#include "../support/arm_code.h"

namespace ev40 {

namespace {

// Free SDRAM between the BMP images and the stack: the trampoline, and in a page of its own (so
// that its stores never land on a page of translated code) the record: count, stop_at, then
// five words per entry.
constexpr uint32_t kTrampoline = 0x0c500000;
constexpr uint32_t kRecord = kTrampoline + 0x1000;
constexpr uint32_t kLogWords = 5;
constexpr uint32_t kCapacity = (0x20000 - 8) / (4 * kLogWords);

constexpr uint32_t kReturn = arm_code::kBxLr;

std::vector<uint32_t> trampoline(uint32_t tail, uint32_t back)
{
    return {
        0xe92d000f,  // push {r0-r3}
        0xe59fc044,  // ldr ip, rec
        0xe59c0000,  // ldr r0, [ip]          count
        0xe2800001,  // add r0, r0, #1
        0xe58c0000,  // str r0, [ip]
        0xe59c1004,  // ldr r1, [ip, #4]      stop_at
        0xe1500001,  // cmp r0, r1
        0x0a00000a,  // beq stop
        0xe2400001,  // sub r0, r0, #1
        0xe0800100,  // add r0, r0, r0, lsl #2
        0xe08c0100,  // add r0, ip, r0, lsl #2
        0xe2800008,  // add r0, r0, #8        &log[count]
        0xe89d100e,  // ldm sp, {r1, r2, r3, ip}
        0xe8a0100e,  // stmia r0!, {r1, r2, r3, ip}
        0xe59d1010,  // ldr r1, [sp, #16]     the caller's first stack word
        0xe5801000,  // str r1, [r0]
        0xe8bd000f,  // pop {r0-r3}
        tail,        // the displaced instruction, or bx lr
        0xe59ff004,  // ldr pc, back
        0xe7f000f0,  // stop: undefined instruction
        kRecord,     // rec
        back,        // back: the function's second instruction
    };
}

// An instruction that names r15 in a register field reads the PC and cannot be moved.
bool reads_pc(uint32_t instruction)
{
    return ((instruction >> 16) & 0xf) == 0xf || ((instruction >> 12) & 0xf) == 0xf ||
           (instruction & 0xf) == 0xf;
}

}  // namespace

EntryProbe::EntryProbe(Board& board, const std::string& function, Mode mode, uint32_t stop_at)
    : board_(board), function_(board.symbol(function)), original_(board.read32(function_)),
      stop_at_(stop_at)
{
    if (mode == Mode::Chain && reads_pc(original_))
        throw std::runtime_error(function + " starts with an instruction that cannot be displaced");
    const auto code = trampoline(mode == Mode::Chain ? original_ : kReturn, function_ + 4);
    arm_code::plant(board_, kTrampoline, code);
    board_.write32(kRecord, 0);
    board_.write32(kRecord + 4, stop_at == 0 ? 0xffffffffu : stop_at);
    board_.write32(function_, 0xea000000u | (((kTrampoline - (function_ + 8)) >> 2) & 0x00ffffffu));
    board_.cpu().invalidate_code(kTrampoline, uint32_t(4 * code.size()));
    board_.cpu().invalidate_code(function_, 4);
}

EntryProbe::~EntryProbe()
{
    board_.write32(function_, original_);
    board_.cpu().invalidate_code(function_, 4);
}

uint32_t EntryProbe::entries() const { return board_.read32(kRecord); }

std::vector<EntryProbe::Args> EntryProbe::args() const
{
    uint32_t logged = entries();
    if (stop_at_ != 0 && logged == stop_at_) logged--;  // the stopping entry is not logged
    if (logged > kCapacity) throw std::runtime_error("entry log overflowed");
    std::vector<Args> all(logged);
    for (uint32_t i = 0; i < logged; i++)
        for (uint32_t w = 0; w < kLogWords; w++)
            all[i][w] = board_.read32(kRecord + 8 + 4 * (kLogWords * i + w));
    return all;
}

std::vector<uint32_t> EntryProbe::first_args() const
{
    std::vector<uint32_t> first;
    for (const Args& a : args()) first.push_back(a[0]);
    return first;
}

namespace {

Frame read_frame(uc_engine* uc, uint32_t lcd)
{
    Frame frame(kLcdBufferSize);
    if (uc_mem_read(uc, lcd, frame.data(), frame.size()) != UC_ERR_OK)
        throw std::runtime_error("cannot read lcd_buffer");
    return frame;
}

}  // namespace

LastByteProbe::LastByteProbe(Board& board) : board_(board), lcd_(board.symbol("lcd_buffer"))
{
    // Any store that covers the last byte starts within the last word.
    const uint32_t last = lcd_ + kLcdBufferSize - 1;
    hook_ = board_.cpu().add_store_hook(last - 3, last, on_write, this);
}

LastByteProbe::~LastByteProbe() { board_.cpu().remove_hook(hook_); }

void LastByteProbe::on_write(uc_engine* uc, uc_mem_type, uint64_t address, int size, int64_t value,
                             void* self)
{
    auto* probe = static_cast<LastByteProbe*>(self);
    const uint64_t end = address + uint64_t(size);
    if (end != probe->lcd_ + kLcdBufferSize) return;
    // The hook runs before the store: apply it to the picture.
    Frame frame = read_frame(uc, probe->lcd_);
    for (int b = 0; b < size; b++)
        frame[address - probe->lcd_ + uint64_t(b)] = uint8_t(uint64_t(value) >> (8 * b));
    probe->frames_.push_back(std::move(frame));
}

}  // namespace ev40
