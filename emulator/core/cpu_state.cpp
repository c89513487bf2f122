// The core's part of a save state: every mode's banked registers and SPSR, the CPSR, r0-r15,
// and the cycles charged ahead for instructions that did not run. Unicorn's own context is
// not saved: it is host memory, and everything that decides the future is in these.
#include <iterator>

#include "core/cpu.h"
#include "core/cycle_cost.h"
#include "core/diagnostics.h"
#include "core/state_io.h"

namespace ev40 {

namespace {
// User and System share their bank; FIQ banks r8-r14, the others r13-r14.
constexpr Mode kBankedModes[] = {Mode::User, Mode::Fiq, Mode::Irq, Mode::Supervisor, Mode::Abort, Mode::Undefined};
constexpr const char* kSpsrNames[] = {"", "SPSR_fiq", "SPSR_irq", "SPSR_svc", "SPSR_abt", "SPSR_und"};
// The bits a status register keeps: the flags, the engine's abort mask, I, F, T and the mode.
constexpr uint32_t kPsrBits = 0xf00001ff;

bool valid_mode(uint32_t cpsr)
{
    const uint32_t mode = cpsr & Psr::kModeMask;
    if (mode == uint32_t(Mode::System)) return true;
    for (Mode m : kBankedModes)
        if (mode == uint32_t(m)) return true;
    return false;
}
}  // namespace

void Cpu::save(StateWriter& out)
{
    out.begin("core");
    const uint32_t current = cpsr();
    for (Mode mode : kBankedModes) {
        set_cpsr((current & ~Psr::kModeMask) | uint32_t(mode));
        for (unsigned n = 8; n <= 14; ++n) out.u32(reg(n));
        out.u32(mode == Mode::User ? 0 : spsr());
    }
    set_cpsr(current);
    out.u32(current);
    for (unsigned n = 0; n < 16; ++n) out.u32(reg(n));
    out.u32(credit_);
    out.end();
}

void Cpu::load(StateReader& in)
{
    in.begin("core");
    uint32_t banks[std::size(kBankedModes)][8];
    for (auto& bank : banks)
        for (uint32_t& v : bank) v = in.u32();
    // A mode's SPSR is 0 until an exception enters it: only its bits are held to the rule.
    for (size_t m = 1; m < std::size(kBankedModes); ++m) in.bits_within(banks[m][7], kPsrBits, kSpsrNames[m]);
    const uint32_t current = in.bits_within(in.u32(), kPsrBits, "CPSR");
    if (!valid_mode(current)) in.fail("CPSR " + hex32(current) + " holds no processor mode");
    uint32_t regs[16];
    for (uint32_t& v : regs) v = in.u32();
    const uint32_t alignment = current & Psr::kThumb ? 1 : 3;
    if (regs[15] & alignment)
        in.fail("PC " + hex32(regs[15]) + " is not on an instruction of the " +
                (current & Psr::kThumb ? "Thumb" : "ARM") + " state");
    credit_ = uint32_t(in.at_most(in.u32(), kMaxBlockCycles, "cycles charged ahead"));
    choose_block_path();
    in.end();
    // Each mode's bank, then the current mode's view of all sixteen over it.
    for (size_t m = 0; m < std::size(kBankedModes); ++m) {
        set_cpsr((current & ~Psr::kModeMask) | uint32_t(kBankedModes[m]));
        for (unsigned n = 8; n <= 14; ++n) set_reg(n, banks[m][n - 8]);
        if (kBankedModes[m] != Mode::User) set_spsr(banks[m][7]);
    }
    set_cpsr(current);
    for (unsigned n = 0; n < 16; ++n) set_reg(n, regs[n]);
}

}  // namespace ev40
