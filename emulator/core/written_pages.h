// Which pages of a memory were written since a moment, for savers that redo only what changed
// (a state file compresses again only the pages written since its last save).
//
// Every writer from the host notes what it writes (the bus's poke, the bus masters, a state
// put back); the core's stores reach the memory without the host, so the core watches them
// (watch_stores_with) and notes a page at its first store after each moment. Until it does,
// every page counts as written since any moment.
//
// Moments come from one counter for all memories: a moment taken before a memory was made is
// older than every write noted in it, so a saver that finds a new memory where its old one was
// redoes everything.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace ev40 {

class WrittenPages {
public:
    static constexpr uint32_t kPageBits = 12;
    static constexpr uint32_t kPageBytes = 1u << kPageBits;

    // `core_stores`: the core can store into the memory (SDRAM, not ROM).
    WrittenPages(uint32_t size, bool core_stores);
    WrittenPages(const WrittenPages&) = delete;
    WrittenPages& operator=(const WrittenPages&) = delete;

    uint32_t pages() const { return uint32_t(written_.size()); }

    // [offset, offset + length) of the memory was written; inside the memory.
    void note(uint32_t offset, uint32_t length)
    {
        if (length == 0) return;
        for (uint32_t p = offset >> kPageBits; p <= (offset + length - 1) >> kPageBits; ++p) written_[p] = now_;
    }
    void note_at(uint32_t offset) { written_[offset >> kPageBits] = now_; }
    // The whole memory was replaced (a state put back, a caller's own writes).
    void note_all();

    // A moment: a page written after it is written_since it. Taken between runs of the core.
    uint64_t moment();
    bool written_since(uint32_t page, uint64_t moment) const { return !all_noted_ || written_[page] > moment; }
    // The moment of the last note_all: the pages written since are the program's own.
    uint64_t replaced_whole() const { return replaced_; }

    // The core's stores: `watch_again` makes the core note each page at its next store (it is
    // called at every moment); null while nothing watches them.
    void watch_stores_with(std::function<void()> watch_again);

private:
    void advance();

    std::vector<uint64_t> written_;  // per page, the moment its last write was noted in
    uint64_t now_;
    uint64_t replaced_;
    std::function<void()> watch_again_;
    bool all_noted_;  // every write reaches note
};

}  // namespace ev40
