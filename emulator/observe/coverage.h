// Line coverage of a run: how often each source line of the program ran and how often each
// of its functions was entered, from the DWARF line table the profiler reads (source_lines.h),
// written in the lcov tracefile format that lcov and genhtml read.
//
// A line's count is the number of times the core ran a block holding any of its instructions
// (once a block, however the compiler interleaved the lines); the passes fast-forward skipped count as run, as if the core had run them: at a Skip
// event the last pass is found among the blocks just run (the shortest run of blocks that
// repeats, inside the loop's addresses) and counted that many times more. The rest of a block
// a stop cut short (a store to a device register, an exception taken there) counts once, with
// the block. A function's count is how often its first instruction ran. Lines of the ROM
// stand-in have no source and are not counted.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/board_events.h"
#include "core/cpu.h"
#include "observe/block_index_cache.h"
#include "observe/source_lines.h"

namespace ev40 {

class Board;

// Counts by source file: what runs of one image or several add up to.
struct CoverageData {
    struct Function {
        uint32_t line = 0;  // of its first instruction
        uint64_t count = 0;
    };
    struct File {
        std::map<uint32_t, uint64_t> lines;          // every line with instructions, run or not
        std::map<std::string, Function> functions;   // by name
    };
    std::map<std::string, File> files;

    void merge(const CoverageData& other);
};

class Coverage final : public ExecutionObserver, private BoardEventListener {
public:
    // Starts counting on the board from now; throws LoadError when the image's line table
    // cannot be read.
    explicit Coverage(Board& board);
    ~Coverage() override;
    Coverage(const Coverage&) = delete;
    Coverage& operator=(const Coverage&) = delete;

    // Stops counting; the counts so far.
    CoverageData finish();

    void on_block(uint32_t address, uint32_t size, bool thumb, uint32_t cycles) override;
    void on_exception(ExceptionKind, uint32_t) override {}

private:
    struct Block {
        uint32_t address, size;
        uint32_t nominal;              // cycles, as the core costs it
        uint32_t first_line, lines;    // into line_runs_
        uint32_t first_entry, entries; // into entry_runs_
    };
    static constexpr size_t kRecent = 512;     // blocks kept to find a skipped loop's pass
    static constexpr size_t kLongestPass = 128;

    void on_board_event(const BoardEvent& event) override;
    uint32_t make_block(uint32_t address, uint32_t size, bool cost_thumb);
    void count(uint32_t block, uint64_t times);
    void count_skipped(uint32_t first, uint32_t last, uint64_t passes);
    bool inside(uint32_t block, uint32_t address) const;

    Board& board_;
    SourceLines sources_;
    bool attached_ = true;
    std::vector<Block> blocks_;
    std::vector<uint32_t> line_runs_;   // line ids
    std::vector<uint32_t> entry_runs_;  // function ids
    BlockIndexCache cache_;
    std::map<std::pair<uint32_t, uint32_t>, uint32_t> line_ids_;  // (file, line)
    std::vector<SourceLine> line_of_;
    std::vector<uint64_t> line_counts_;
    std::unordered_map<uint32_t, uint32_t> function_ids_;  // by start address
    std::vector<uint64_t> function_counts_;
    std::vector<uint32_t> recent_;  // ring of the last blocks counted
    size_t recent_next_ = 0, recent_count_ = 0;
    uint32_t previous_ = UINT32_MAX;
    uint32_t cut_ = UINT32_MAX;  // a block a stop cut short before an exception, its rest to come
};

// The tracefile: one record per source file (TN, SF, FN/FNDA, FNF/FNH, DA, LF/LH), files in
// name order. Files that are not on this machine (a C library's sources) are left out: genhtml
// could show nothing of them.
std::string lcov_tracefile(const CoverageData& data, const std::string& test_name);

}  // namespace ev40
