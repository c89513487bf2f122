// The records a reader of the core's blocks keeps of each block (the profiler's, coverage's),
// found again by the block's address, state and size with one compare in the common case: a
// direct-mapped cache in front of the reader's own list.
#pragma once

#include <cstdint>
#include <vector>

namespace ev40 {

class BlockIndexCache {
public:
    // The index `make(address, size, thumb)` gave the block the first time it was seen.
    template <typename Make>
    uint32_t find(uint32_t address, uint32_t size, bool thumb, Make make)
    {
        const uint32_t key = address | (thumb ? 1u : 0u);
        Entry& e = entries_[(address >> 1) & (kEntries - 1)];
        if (e.key == key && e.size == size) [[likely]]
            return e.index;
        e = {key, size, make(address, size, thumb)};
        return e.index;
    }

private:
    struct Entry {
        uint32_t key = UINT32_MAX, size = 0, index = 0;
    };
    static constexpr uint32_t kEntries = 1u << 14;
    std::vector<Entry> entries_ = std::vector<Entry>(kEntries);
};

}  // namespace ev40
