// What one pass of a polling loop computes from the values its register reads return: the
// steps fed by those values, in order, and the branches whose conditions they decide. Where the
// device can bound the values a stretch of passes will read (a DMA count running down), the
// steps are evaluated over the bounds at once: if every value sends the pass the way the traced
// pass went, the whole stretch repeats, and no pass of it needs replaying on its own.
//
// The evaluation is over ranges of unsigned values and is exact or says it cannot tell: a
// step whose result over a range is not again a range it can name (a mask that cuts through
// the bits that vary, a carry that may or may not come) makes the answer "cannot tell".
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/bus_target.h"

namespace ev40 {

struct ReadSlice {
    struct Step {
        // Select: a move of a constant on a condition the reads decide (`movcc r0, #0`);
        // Branch: a branch on such a condition.
        enum class Kind { Read, Data, Select, Branch };
        Kind kind = Kind::Read;
        unsigned dst = 0;     // the register written (Read, Select; Data other than a compare)
        unsigned read = 0;    // Read: which of the pass's register reads, in order
        unsigned extend = 0;  // Read: 8 or 16 for a sign-extending load, else 0
        uint32_t word = 0;    // Data, Select, Branch: the instruction
        unsigned src = 0;     // Data: the register holding what the reads fed
        bool src_is_operand2 = false;  // Data: it is the shifted operand, not the first
        // Data: the other operand's value, shifted, as the pass had it; Select: the register's
        // value before, unless the reads fed it (dst_fed).
        uint32_t other = 0;
        bool dst_fed = false;
        // Select, Branch: the CPSR flags the reads fed then, and the CPSR for the others.
        uint32_t flags_fed = 0, cpsr = 0;
        bool taken = false;  // Branch: as the traced pass took it
    };
    bool followed = false;  // whether the pass could be followed so (PassReplay::trace)
    // Not followed only because what the reads fed is still live where the pass starts, for
    // the next pass to find: a pass started at another of the loop's blocks may be followed.
    bool carried = false;
    std::vector<Step> steps;
};

// Whether every combination of read values within `ranges` (one per read of the pass) makes
// each branch the reads decide go as it went in the traced pass; false also where it cannot
// tell or the pass could not be followed.
bool slice_holds(const ReadSlice& slice, const std::vector<ValueRange>& ranges);

}  // namespace ev40
