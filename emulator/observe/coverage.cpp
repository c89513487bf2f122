/*
 * Counts whole blocks as the core runs them, and reaches lines and functions through tables built
 * once per block. on_block() finds the block in the cache, make_block() lists its lines and
 * function entries the first time, and count() adds to them. A ring of the latest blocks lets a
 * Skip event be charged to the loop it stands for. finish() detaches and sums the counts by source
 * path, merge() adds runs together, and lcov_tracefile() turns the sum into text.
 */
#include "observe/coverage.h"

#include <cctype>
#include <filesystem>
#include <set>

#include "board/board.h"
#include "core/cycle_cost.h"

namespace ev40 {

// A file, line or function that only `other` has is created at zero and then added to, so a line
// never run stays listed with 0. A function's line is taken from `other`.
void CoverageData::merge(const CoverageData& other)
{
    for (const auto& [path, file] : other.files) {
        File& mine = files[path];
        for (const auto& [line, count] : file.lines) mine.lines[line] += count;
        for (const auto& [name, f] : file.functions) {
            Function& m = mine.functions[name];
            m.line = f.line;
            m.count += f.count;
        }
    }
}

Coverage::Coverage(Board& board)
    : board_(board), sources_(SourceLines::read(board.image())), recent_(kRecent)
{
    for (const ElfFunction& f : board.image().functions()) {
        if (!sources_.at(f.start).line) continue;  // no source: a ROM label, an assembler symbol
        // The id is the next index of function_counts_. A second name at the same address keeps
        // the first id, so finish() gives both names the same count.
        function_ids_.emplace(f.start, uint32_t(function_counts_.size()));
        function_counts_.push_back(0);
    }
    board_.cpu().add_observer(*this);
    board_.events().subscribe(*this, event_kind(BoardEventKind::Skip));
}

Coverage::~Coverage()
{
    if (!attached_) return;
    board_.cpu().remove_observer(*this);
    board_.events().unsubscribe(*this);
}

// The start itself does not count as inside: a jump back to the first instruction is a new run,
// not the rest of a cut one. For a block at 0x100 of 0x20 bytes, 0x110 is inside, 0x100 and 0x120
// are not.
bool Coverage::inside(uint32_t b, uint32_t address) const
{
    const Block& k = blocks_[b];
    return address > k.address && address < k.address + k.size;
}

void Coverage::on_block(uint32_t address, uint32_t size, bool thumb, uint32_t cycles)
{
    const uint32_t b =
        cache_.find(address, size, thumb, [this](uint32_t a, uint32_t s, bool t) { return make_block(a, s, t); });
    // Charged less than its cost: a stop cut the block before short, and its rest was counted
    // with it. The rest comes now, or after the exception whose entry took the credit.
    const bool credited = cycles < blocks_[b].nominal;
    bool rest = false;
    if (previous_ != UINT32_MAX && credited && inside(previous_, address)) {
        rest = true;
    } else if (cut_ != UINT32_MAX && inside(cut_, address)) {
        rest = true;
    } else if (credited && previous_ != UINT32_MAX && cut_ == UINT32_MAX) {
        // The credit came with a block outside the previous one, so the previous block is
        // remembered until its rest runs. A cut already waiting is not overwritten.
        cut_ = previous_;
    }
    // The rest stays out of the ring as well, so a loop's passes compare equal whether or not a
    // stop cut one of their blocks.
    if (rest) {
        cut_ = UINT32_MAX;
    } else {
        count(b, 1);
        recent_[recent_next_] = b;
        recent_next_ = (recent_next_ + 1) % kRecent;
        recent_count_ = std::min(recent_count_ + 1, kRecent);
    }
    // A rest becomes the previous block too, so a further stop inside it is matched against its
    // own range.
    previous_ = b;
}

void Coverage::on_board_event(const BoardEvent& event)
{
    if (event.kind == BoardEventKind::Skip) count_skipped(event.skip.first, event.skip.last, event.skip.passes);
}

void Coverage::count_skipped(uint32_t first, uint32_t last, uint64_t passes)
{
    // recent(0) is the block counted last, recent(1) the one before it. Adding kRecent - 1 first
    // keeps the index from going below zero.
    auto recent = [this](size_t i) { return recent_[(recent_next_ + kRecent - 1 - i) % kRecent]; };
    size_t in_loop = 0;
    while (in_loop < recent_count_ && blocks_[recent(in_loop)].address >= first && blocks_[recent(in_loop)].address <= last)
        ++in_loop;
    // The last pass: the shortest run of blocks the one before it repeats.
    for (size_t p = 1; p <= kLongestPass && 2 * p <= in_loop; ++p) {
        // With B, A, B, A, latest first, p = 1 fails (B against A) and p = 2 fits, so A and B each
        // get `passes` more. A block that comes twice in the pass is counted twice.
        bool repeats = true;
        for (size_t i = 0; i < p && repeats; ++i) repeats = recent(i) == recent(i + p);
        if (!repeats) continue;
        for (size_t i = 0; i < p; ++i) count(recent(i), passes);
        return;
    }
    // No pass seen twice (a loop found from few passes): each block of it once a pass.
    std::set<uint32_t> seen;
    for (size_t i = 0; i < std::min(in_loop, kLongestPass); ++i)
        if (seen.insert(recent(i)).second) count(recent(i), passes);
}

void Coverage::count(uint32_t b, uint64_t times)
{
    // A block's lines and entries are consecutive slices of the shared run tables. make_block()
    // only appends to those, so the indexes stay valid.
    const Block& k = blocks_[b];
    for (uint32_t i = k.first_line; i < k.first_line + k.lines; ++i) line_counts_[line_runs_[i]] += times;
    for (uint32_t i = k.first_entry; i < k.first_entry + k.entries; ++i) function_counts_[entry_runs_[i]] += times;
}

uint32_t Coverage::make_block(uint32_t address, uint32_t size, bool cost_thumb)
{
    // As the profiler does: the core costs an even-sized Thumb block as ARM code.
    const bool thumb = board_.cpu().cpsr() & Psr::kThumb;
    Block k{address, size, 0, uint32_t(line_runs_.size()), 0, uint32_t(entry_runs_.size()), 0};
    const uint32_t step = thumb ? 2 : 4;
    std::set<uint32_t> in_block;  // a line counts once a block, however the compiler mixed it in
    for (uint32_t a = address; a < address + size; a += step) {
        uint32_t word = 0;
        board_.bus().peek(a, &word, step);
        // When the two flags disagree, nominal stays 0. No cycle count is below that, so
        // on_block() never takes such a block for a credited one.
        if (cost_thumb == thumb) k.nominal += thumb ? thumb_instruction_cycles(uint16_t(word)) : arm_instruction_cycles(word);
        if (const auto f = function_ids_.find(a); f != function_ids_.end()) {
            entry_runs_.push_back(f->second);
            ++k.entries;
        }
        const SourceLine where = sources_.at(a);
        if (!where.line) continue;
        auto [it, added] = line_ids_.emplace(std::make_pair(where.file, where.line), uint32_t(line_of_.size()));
        if (added) {
            line_of_.push_back(where);
            line_counts_.push_back(0);
        }
        if (!in_block.insert(it->second).second) continue;
        line_runs_.push_back(it->second);
        ++k.lines;
    }
    blocks_.push_back(k);
    return uint32_t(blocks_.size() - 1);
}

CoverageData Coverage::finish()
{
    if (attached_) {
        board_.cpu().remove_observer(*this);
        board_.events().unsubscribe(*this);
        attached_ = false;
    }
    CoverageData data;
    const std::vector<std::string>& files = sources_.files();
    // Adding 0 creates the entry, which is how lines that never ran get into the result.
    for (const SourceLine& l : sources_.lines()) data.files[files[l.file]].lines[l.line] += 0;
    for (size_t i = 0; i < line_of_.size(); ++i) data.files[files[line_of_[i].file]].lines[line_of_[i].line] += line_counts_[i];
    for (const ElfFunction& f : board_.image().functions()) {
        const auto id = function_ids_.find(f.start);
        if (id == function_ids_.end()) continue;
        const SourceLine where = sources_.at(f.start);
        CoverageData::Function& out = data.files[files[where.file]].functions[*f.name];
        out.line = where.line;
        // Functions of the same name in one file share an entry, and their counts add up.
        out.count += function_counts_[id->second];
    }
    return data;
}

std::string lcov_tracefile(const CoverageData& data, const std::string& test_name)
{
    std::string name = test_name;  // lcov takes letters, digits and underscores there
    // The cast keeps bytes above 0x7f from reaching isalnum() as negative values, which it does
    // not accept. "run-2.a" becomes "run_2_a".
    for (char& c : name)
        if (!std::isalnum(uint8_t(c))) c = '_';
    std::string out;
    for (const auto& [path, file] : data.files) {
        // With an error code, a path that cannot be examined is skipped instead of throwing.
        std::error_code error;
        if (!std::filesystem::is_regular_file(path, error)) continue;
        out += "TN:" + name + "\nSF:" + path + "\n";
        size_t hit = 0;
        for (const auto& [name, f] : file.functions) out += "FN:" + std::to_string(f.line) + "," + name + "\n";
        for (const auto& [name, f] : file.functions) {
            out += "FNDA:" + std::to_string(f.count) + "," + name + "\n";
            hit += f.count ? 1 : 0;
        }
        out += "FNF:" + std::to_string(file.functions.size()) + "\nFNH:" + std::to_string(hit) + "\n";
        hit = 0;
        for (const auto& [line, count] : file.lines) {
            out += "DA:" + std::to_string(line) + "," + std::to_string(count) + "\n";
            hit += count ? 1 : 0;
        }
        out += "LF:" + std::to_string(file.lines.size()) + "\nLH:" + std::to_string(hit) + "\nend_of_record\n";
    }
    return out;
}

}  // namespace ev40
