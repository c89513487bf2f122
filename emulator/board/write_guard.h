// The memory the program owns, for the write guard: a store of the core anywhere else in
// SDRAM is a fault of the program (a stray pointer, a buffer overrun) and ends the run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "board/elf_image.h"

namespace ev40 {

class WriteGuard {
public:
    // The image's initialised and zero-initialised data, the frame buffer, the stacks of
    // every mode (from above the pictures up to the top of the FIQ stack: the supervisor
    // stack holds the album) and the handler table.
    static WriteGuard for_image(const ElfImage& image);

    void allow(uint32_t address, uint32_t length, std::string what);
    bool allowed(uint32_t address, unsigned size) const;

    struct Region {
        uint32_t begin, end;
        std::string what;
    };
    const std::vector<Region>& regions() const { return regions_; }

private:
    std::vector<Region> regions_;
};

}  // namespace ev40
