// The cache's tag and LRU areas of the S3C44B0X (user's manual, "Unified cache and internal
// SRAM"), in the chip's internal memory after the 8 KB the cache and the SRAM share:
//   0x10002000-0x100027ff  tags of set 0, one word per line index, 16 bytes apart
//   0x10002800, 0x10003000, 0x10003800  the same for sets 1, 2 and 3
//   0x10004000-0x100047ff  the LRU area: one word per line index, 16 bytes apart
// A program flushes the cache by writing 0 to each of the LRU area's 128 words, which leaves
// no line of that index valid; it may read and write the tags, which is how the chip lets a
// program look into the cache. The words' layout is UnifiedCache's (core/cache.h): the
// manual maps the areas but leaves their bits to the chip. Readings chosen: any word of a
// 16-byte entry is its word (the index is decoded from address bits 10..4), narrow accesses
// read and merge into it, and the areas answer whatever the cache mode (a program set to
// flush leaves the cache off while it does). The rest of the window, 0x10004800-0x10004fff,
// has nothing: accesses there are reported. The cache's state is SYSCFG's to save.
#pragma once

#include <cstdint>
#include <optional>

#include "devices/device.h"

namespace ev40 {

class UnifiedCache;

class CacheAreas : public Device {
public:
    explicit CacheAreas(DeviceContext context);

    const char* name() const override { return "cache tag and LRU areas"; }
    void reset() override {}
    void save(StateWriter& out) const override;
    void load(StateReader& in) override;
    uint32_t read(uint32_t offset, unsigned size) override;
    void write(uint32_t offset, uint32_t value, unsigned size) override;

private:
    // The entry's word, and which it is: a tag (way 0-3) or the LRU word (way 4); none past them.
    struct Entry {
        uint32_t way, index;
    };
    std::optional<Entry> entry_at(uint32_t offset) const;
    uint32_t word(const Entry& e) const;

    Diagnostics& diagnostics_;
    UnifiedCache& cache_;
};

}  // namespace ev40
