// Which instruction of a block made a given data access.
//
// Unicorn 2.0.1 keeps the program counter of a translated block at the block's start while the
// block runs, so inside a register callback, and at a memory fault, the PC it reports can be
// instructions early. The other registers are exact there: they hold the state just before the
// accessing instruction. This finds the instruction from them: the loads or stores of the block
// whose address, computed from those registers, covers the access and whose condition holds.
// When several match, the `occurrence`-th of them (the count of earlier accesses to the same
// address in this run of the block) is taken, skipping candidates that cannot have made it
// because a later instruction changed their address registers. ARM state only.
#pragma once

#include <cstdint>
#include <functional>

namespace ev40 {

struct DataAccess {
    uint32_t address;
    bool write;
    unsigned size;
};

struct BlockState {
    uint32_t start;
    uint32_t size;
    const uint32_t* regs;  // r0..r15 as the registers hold them (r15 is not used)
    uint32_t cpsr;
};

// Returns the address of the instruction, or the block's start when none matches.
uint32_t locate_access(const BlockState& block, const DataAccess& access, unsigned occurrence,
                       const std::function<uint32_t(uint32_t)>& fetch_word);

}  // namespace ev40
