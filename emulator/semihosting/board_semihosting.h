// Semihosting on the board: the SVCs of semihosting (svc 0x123456 in ARM state, svc 0xab in
// Thumb) served on the board's memory and virtual clock, the result in r0. What the program
// prints goes to the console given and into the board's console text, where scripts read it.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "board/board.h"
#include "semihosting/semihosting.h"

namespace ev40 {

// What SYS_HEAPINFO tells a program: the heap from the end of the image to the first picture
// above it (or the stack's limit), the stack from below the ROM's mode stacks down 128 KiB.
std::array<uint32_t, 4> board_heap_info(const ElfImage& image);

class BoardSemihosting final : public HostCalls, private SemihostingTarget {
public:
    // `root` as for HostFiles ("" = no file calls); console.write may be null (scripts only).
    BoardSemihosting(Board& board, SemihostingConsole console, const std::string& root);

    bool claims(uint32_t number, bool thumb) const override;
    std::optional<HostCalls::Exit> call(Board& board) override;

private:
    bool read(uint32_t address, void* out, uint32_t length) override;
    bool write(uint32_t address, const void* bytes, uint32_t length) override;
    uint64_t elapsed_us() const override;
    void note(const std::string& text) override;

    Board& board_;
    Semihosting semihosting_;
};

}  // namespace ev40
