// Differential runs of generated loops: the shapes fast-forward accepts and their near
// misses, each planted and called on two boards that have lived the same history, one
// skipping and one running every pass. Any difference the program could see (registers, all
// of SDRAM, the cycle count, the devices' registers, the console) at the end or at any event
// on the way is a fault of the skipping.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "board/board.h"
#include "devices/system_regs.h"

namespace loop_fuzz {

// Bytes read as choices (a fuzzer's input, or bytes from a seeded generator); zeros once
// they run out, so every input makes a case.
class Choices {
public:
    Choices(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    uint32_t byte();
    uint32_t word();
    uint32_t below(uint32_t n);  // [0, n)
    bool one_in(uint32_t n) { return below(n) == 0; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

struct LoopCase {
    std::vector<uint32_t> code;  // called with no arguments; returns with bx lr
    uint64_t event_period = 0;   // a periodic event: the mailbox word counts, the pen toggles; 0: none
    std::string shape;           // what was generated, for a report
    // Fast-forward goes on with what it learnt of the case before (whose loop sat at the
    // same address); otherwise it starts afresh, as it does often enough to skip here.
    bool carry_over = true;
};

// Where the planted code and the words it polls or steps through live.
constexpr uint32_t kCode = 0x0c400000;
constexpr uint32_t kMailbox = 0x0c401000;  // the word the periodic event increments
constexpr uint32_t kBuffer = 0x0c402000;   // loads, stores and swaps away from the stack
constexpr uint64_t kBudget = 60000;        // cycles a case may run

LoopCase generate(Choices& choices);

class DifferentialBoards {
public:
    // Both boards with SYSCFG at `syscfg`: 0 the cache off, as the board starts.
    explicit DifferentialBoards(const std::string& elf_path, uint32_t syscfg = 0);
    ~DifferentialBoards();
    // "" when both boards agree throughout, else the first difference.
    std::string run(const LoopCase& c);
    uint64_t skipped_cycles() const;
    uint64_t replayed_passes() const;  // the skipping side's

private:
    struct Side;
    std::string elf_path_;
    uint32_t syscfg_;
    std::unique_ptr<Side> exact_, fast_;
};

// The fixed series the test suite runs (and the benchmark counts): inputs from a generator
// of a fixed seed, on one pair of boards.
constexpr int kSeriesCases = 10000;
struct SeriesResult {
    int cases = 0;
    std::vector<std::string> differences;  // "case N: ..." for each, the first few
    uint64_t skipped_cycles = 0;
};
SeriesResult run_series(const std::string& elf_path, int cases = kSeriesCases, uint32_t syscfg = 0);

}  // namespace loop_fuzz
