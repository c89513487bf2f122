#include "effect_probes.h"

#include <stdexcept>

namespace ev40 {

namespace {

Frame read_frame(uc_engine* uc, uint32_t lcd)
{
    Frame frame(kLcdBufferSize);
    if (uc_mem_read(uc, lcd, frame.data(), frame.size()) != UC_ERR_OK)
        throw std::runtime_error("cannot read lcd_buffer");
    return frame;
}

}  // namespace

EntryProbe::EntryProbe(Board& board, const std::string& function, std::set<size_t> frames_at)
    : board_(board), address_(board.symbol(function)), lcd_(board.symbol("lcd_buffer")),
      frames_at_(std::move(frames_at))
{
    uc_engine* uc = board_.cpu().engine();
    if (uc_hook_add(uc, &hook_, UC_HOOK_CODE, reinterpret_cast<void*>(on_code), this, address_,
                    address_) != UC_ERR_OK)
        throw std::runtime_error("cannot hook " + function);
    board_.cpu().invalidate_code(address_, 4);
}

EntryProbe::~EntryProbe()
{
    uc_hook_del(board_.cpu().engine(), hook_);
    board_.cpu().invalidate_code(address_, 4);
}

void EntryProbe::on_code(uc_engine* uc, uint64_t address, uint32_t, void* self)
{
    auto* probe = static_cast<EntryProbe*>(self);
    if (address != probe->address_) return;
    Args args{};
    const int regs[4] = {UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2, UC_ARM_REG_R3};
    for (int i = 0; i < 4; i++) uc_reg_read(uc, regs[i], &args[size_t(i)]);
    uint32_t sp = 0;
    uc_reg_read(uc, UC_ARM_REG_SP, &sp);
    uc_mem_read(uc, sp, &args[4], 4);
    probe->args_.push_back(args);
    if (probe->frames_at_.count(probe->args_.size()))
        probe->frames_.emplace_back(probe->args_.size(), read_frame(uc, probe->lcd_));
}

std::vector<uint32_t> EntryProbe::first_args() const
{
    std::vector<uint32_t> first;
    for (const Args& a : args_) first.push_back(a[0]);
    return first;
}

const Frame& EntryProbe::frame_at(size_t entry) const
{
    for (const auto& [n, frame] : frames_)
        if (n == entry) return frame;
    throw std::out_of_range("entry " + std::to_string(entry) + " was not reached");
}

LastByteProbe::LastByteProbe(Board& board) : board_(board), lcd_(board.symbol("lcd_buffer"))
{
    // Any store that covers the last byte starts within the last word.
    const uint32_t last = lcd_ + kLcdBufferSize - 1;
    if (uc_hook_add(board_.cpu().engine(), &hook_, UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(on_write),
                    this, last - 3, last) != UC_ERR_OK)
        throw std::runtime_error("cannot hook writes of lcd_buffer");
}

LastByteProbe::~LastByteProbe() { uc_hook_del(board_.cpu().engine(), hook_); }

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
