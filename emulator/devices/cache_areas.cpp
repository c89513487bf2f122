/*
 * Gives a program word access to the cache's tags and LRU state. An offset is first turned into a
 * way and an index by entry_at, then the word is read from or written to UnifiedCache, which holds
 * all the state. Offsets past the LRU area are reported, read as 0 and ignore writes.
 */
#include "devices/cache_areas.h"

#include "core/bus.h"
#include "core/diagnostics.h"
#include "core/state_io.h"
#include "devices/register_access.h"

namespace ev40 {

namespace {
constexpr uint32_t kEntryBytes = UnifiedCache::kLineBytes;
constexpr uint32_t kTagAreaBytes = UnifiedCache::kWays * UnifiedCache::kIndices * kEntryBytes;
constexpr uint32_t kLruAreaBytes = UnifiedCache::kIndices * kEntryBytes;
constexpr uint32_t kLruWay = UnifiedCache::kWays;
}  // namespace

CacheAreas::CacheAreas(DeviceContext context) : diagnostics_(context.diagnostics), cache_(context.bus.cache()) {}

std::optional<CacheAreas::Entry> CacheAreas::entry_at(uint32_t offset) const
{
    // Each way takes 128 * 16 = 0x800 bytes, so offset 0x810 is way 1, index 1. The low four bits
    // do not matter.
    if (offset < kTagAreaBytes) return Entry{offset / (UnifiedCache::kIndices * kEntryBytes), offset / kEntryBytes % UnifiedCache::kIndices};
    if (offset < kTagAreaBytes + kLruAreaBytes) return Entry{kLruWay, (offset - kTagAreaBytes) / kEntryBytes};
    return std::nullopt;
}

uint32_t CacheAreas::word(const Entry& e) const
{
    return e.way == kLruWay ? cache_.lru_word(e.index) : cache_.tag_word(e.way, e.index);
}

uint32_t CacheAreas::read(uint32_t offset, unsigned size)
{
    const std::optional<Entry> e = entry_at(offset);
    if (!e) {
        diagnostics_.warn("read of the cache's areas at offset " + hex32(offset) + ": past the LRU area, nothing there");
        return 0;
    }
    return narrow_read(word(*e), offset, size);
}

void CacheAreas::write(uint32_t offset, uint32_t value, unsigned size)
{
    const std::optional<Entry> e = entry_at(offset);
    if (!e) {
        diagnostics_.warn("write of " + hex32(value) + " to the cache's areas at offset " + hex32(offset) +
                          ": past the LRU area, nothing there");
        return;
    }
    // A narrow write is merged into the current word first, because the cache takes whole words
    // only.
    const uint32_t merged = narrow_write(word(*e), offset, value, size);
    if (e->way == kLruWay) cache_.set_lru_word(e->index, merged);
    else cache_.set_tag_word(e->way, e->index, merged);
}

void CacheAreas::save(StateWriter& out) const
{
    // An empty section, which load must still step over to stay in line with the stream.
    out.begin(name());
    out.end();
}

void CacheAreas::load(StateReader& in)
{
    in.begin(name());
    in.end();
}

}  // namespace ev40
