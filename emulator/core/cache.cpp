#include "core/cache.h"

#include <algorithm>

#include "core/cycle_cost.h"
#include "core/diagnostics.h"
#include "core/state_io.h"

namespace ev40 {

namespace {
// A data access on the 16-bit bus: a word is two half-words, each one bus cycle, after two of
// row and column latency when it does not follow the access before it (cycle_cost.h).
constexpr uint32_t kWordSequential = 2, kWordNonSequential = 4;
constexpr uint32_t kNarrowSequential = 1, kNarrowNonSequential = 3;

uint8_t small_below(StateReader& in, uint32_t limit, const char* what)
{
    const uint8_t value = in.u8();
    if (value >= limit) in.fail(std::string(what) + " " + std::to_string(value) + " is out of range");
    return value;
}
}  // namespace

void UnifiedCache::reset()
{
    config_ = {};
    lines_ = {};
    ++line_changes_;
    buffered_ = 0;
    next_data_ = UINT32_MAX;
    warned_.clear();
    if (config_listener_) config_listener_();
}

void UnifiedCache::configure(const Config& config)
{
    if (config == config_) return;
    config_ = config;
    ++line_changes_;
    buffered_ = 0;  // a buffer switched off or on has nothing of before to write
    if (config_listener_) config_listener_();
}

bool UnifiedCache::cacheable(uint32_t address) const
{
    if (address >= layout_.cacheable_end || address - layout_.registers_base < layout_.registers_size) return false;
    for (const Area& area : config_.non_cacheable)
        if (address >= area.start && address < area.end) return false;
    return true;
}

uint32_t UnifiedCache::sram_low() const
{
    return ways_of(config_.mode) * kWayBytes;  // the cache takes the sets from set 0 on
}

uint32_t UnifiedCache::fetch_lines(uint32_t address, uint32_t size)
{
    if (!on()) return 0;
    uint32_t cycles = 0;
    for (uint64_t line = address & ~(kLineBytes - 1); line < uint64_t(address) + std::max(size, 1u); line += kLineBytes)
        if (cacheable(uint32_t(line)) && !access_line(uint32_t(line), true)) cycles += kLineFillCycles - kHitCycles;
    return cycles;
}

uint32_t UnifiedCache::read(uint32_t address, unsigned size, uint64_t now)
{
    if (!on() || !cacheable(address)) {
        const uint32_t wait = drain(now);
        return wait + bus_cycles(address, size) - kHitCycles;
    }
    next_data_ = address + size;
    if (access_line(address, false)) return 0;
    return drain(now) + kLineFillCycles - kHitCycles;
}

uint32_t UnifiedCache::write(uint32_t address, unsigned size, uint64_t now)
{
    // Write-through: a line the store hits is updated in place, which costs nothing more.
    if (!config_.write_buffer || !cacheable(address)) {
        const uint32_t wait = drain(now);
        return wait + bus_cycles(address, size) - kHitCycles;
    }
    next_data_ = address + size;
    uint32_t stall = 0;
    while (buffered_ && buffer_[0] <= now) std::shift_left(buffer_.begin(), buffer_.begin() + buffered_--, 1);
    if (buffered_ == kWriteBufferEntries) {
        stall = uint32_t(buffer_[0] - now);
        now = buffer_[0];
        std::shift_left(buffer_.begin(), buffer_.begin() + buffered_--, 1);
    }
    // The buffer writes on while it holds anything: a store that follows the one before it in
    // memory continues the burst.
    const bool sequential = buffered_ && address == buffer_next_;
    const uint64_t start = buffered_ ? std::max(now, buffer_[buffered_ - 1]) : now;
    buffer_next_ = address + size;
    buffer_[buffered_++] = start + (size == 4 ? (sequential ? kWordSequential : kWordNonSequential)
                                              : (sequential ? kNarrowSequential : kNarrowNonSequential));
    return stall;
}

UnifiedCache::TimingState UnifiedCache::timing_state(uint64_t now) const
{
    // A store is written at most four N after the one before it, or after a stall for the
    // oldest: its time after `now` fits in 16 bits.
    uint64_t pending = 0, waiting = 0;
    for (uint32_t i = 0; i < buffered_; ++i)
        if (buffer_[i] > now) pending |= std::min<uint64_t>(buffer_[i] - now, 0xffff) << (16 * waiting++);
    return {line_changes_, next_data_, waiting ? buffer_next_ | waiting << 32 : 0, pending};
}

uint32_t UnifiedCache::drain(uint64_t now)
{
    const uint64_t last = buffered_ ? buffer_[buffered_ - 1] : 0;
    buffered_ = 0;
    return last > now ? uint32_t(last - now) : 0;
}

uint32_t UnifiedCache::bus_cycles(uint32_t address, unsigned size)
{
    const bool sequential = address == next_data_;
    next_data_ = address + size;
    if (size == 4) return sequential ? kWordSequential : kWordNonSequential;
    return sequential ? kNarrowSequential : kNarrowNonSequential;
}

bool UnifiedCache::access_line(uint32_t address, bool code)
{
    Index& ix = lines_[index_of(address)];
    const uint32_t tag = tag_of(address), ways = ways_of(config_.mode);
    for (uint32_t w = 0; w < ways; ++w)
        if ((ix.valid >> w & 1) && ix.tag[w] == tag) {
            // A block is costed again whenever the cost cache lets it go: a code hit ages
            // nothing, or what the cache holds would depend on that.
            if (code) ix.code |= uint8_t(1u << w);
            else use(ix, w);
            return true;
        }
    // An empty set of the index first, else the one used least recently.
    uint32_t victim = ways;
    for (uint32_t w = 0; w < ways && victim == ways; ++w)
        if (!(ix.valid >> w & 1)) victim = w;
    for (uint32_t i = kWays; victim == ways && i-- > 0;)
        if (ix.order[i] < ways) victim = ix.order[i];
    invalidate(index_of(address), uint8_t(1u << victim));
    ++line_changes_;
    ix.tag[victim] = tag;
    ix.valid |= uint8_t(1u << victim);
    if (code) ix.code |= uint8_t(1u << victim);
    use(ix, victim);
    return false;
}

void UnifiedCache::use(Index& ix, uint32_t way)
{
    // The set to the front, those used since it was last one place back.
    uint32_t at = 0;
    while (at + 1 < kWays && ix.order[at] != way) ++at;
    for (; at > 0; --at) ix.order[at] = ix.order[at - 1];
    ix.order[0] = uint8_t(way);
}

void UnifiedCache::invalidate(uint32_t index_number, uint8_t ways)
{
    Index& ix = lines_[index_number];
    for (uint32_t w = 0; w < kWays; ++w)
        if ((ways & ix.valid & ix.code) >> w & 1 && code_listener_) code_listener_(ix.tag[w] | index_number * kLineBytes);
    ix.valid &= uint8_t(~ways);
    ix.code &= uint8_t(~ways);
}

void UnifiedCache::set_tag_word(uint32_t way, uint32_t index, uint32_t value)
{
    // The set stays as valid as it was, now holding the line the word names.
    Index& ix = lines_[index];
    ++line_changes_;
    if ((ix.valid & ix.code) >> way & 1 && code_listener_) code_listener_(ix.tag[way] | index * kLineBytes);
    ix.code &= uint8_t(~(1u << way));
    ix.tag[way] = tag_of(value);
}

uint32_t UnifiedCache::lru_word(uint32_t index) const
{
    const Index& ix = lines_[index];
    return ix.valid | uint32_t(ix.order[0]) << 4 | uint32_t(ix.order[1]) << 6 | uint32_t(ix.order[2]) << 8 |
           uint32_t(ix.order[3]) << 10;
}

void UnifiedCache::set_lru_word(uint32_t index, uint32_t value)
{
    Index& ix = lines_[index];
    ++line_changes_;
    invalidate(index, uint8_t(ix.valid & ~value & 0xf));
    ix.valid = uint8_t(value & 0xf);
    std::array<uint8_t, kWays> order{};
    uint8_t seen = 0;
    for (uint32_t i = 0; i < kWays; ++i) {
        order[i] = uint8_t(value >> (4 + 2 * i) & 3);
        seen |= uint8_t(1u << order[i]);
    }
    // An order that is no permutation (the flush's zeros) leaves the sets in their first order.
    ix.order = seen == 0xf ? order : std::array<uint8_t, kWays>{0, 1, 2, 3};
}

void UnifiedCache::note_master_write(const char* master, uint32_t address, uint32_t length, Diagnostics& diagnostics)
{
    if (!on() || length == 0 || std::find(warned_.begin(), warned_.end(), master) != warned_.end()) return;
    const uint64_t end = uint64_t(address) + length;
    bool cached = false;
    // Cacheability changes at 4 KB boundaries at most (the areas' unit, the registers' window).
    for (uint64_t a = address; a < end && !cached; a = (a | 0xfff) + 1) cached = cacheable(uint32_t(a));
    if (!cached) return;
    warned_.emplace_back(master);
    diagnostics.warn(std::string(master) + " writes " + hex32(address) + "-" + hex32(uint32_t(end - 1)) +
                     " with the cache on (SYSCFG CM): lines of it the cache holds would be stale on the chip, "
                     "and the program would read them; make the buffer a non-cacheable area (NCACHBE0/1) or "
                     "flush the cache (zeros to the LRU area at 0x10004000) before reading it");
}

void UnifiedCache::save(StateWriter& out) const
{
    out.begin("cache");
    out.u8(uint8_t(config_.mode));
    out.boolean(config_.write_buffer);
    for (const Area& area : config_.non_cacheable) {
        out.u32(area.start);
        out.u32(area.end);
    }
    for (const Index& ix : lines_) {
        for (uint32_t tag : ix.tag) out.u32(tag);
        out.u8(ix.valid);
        out.u8(ix.code);
        for (uint8_t way : ix.order) out.u8(way);
    }
    out.u32(buffered_);
    for (uint32_t i = 0; i < buffered_; ++i) out.u64(buffer_[i]);
    out.u32(buffer_next_);
    out.u32(next_data_);
    out.u32(uint32_t(warned_.size()));
    for (const std::string& master : warned_) out.text(master);
    out.end();
}

void UnifiedCache::load(StateReader& in, uint64_t now)
{
    in.begin("cache");
    config_.mode = Mode(small_below(in, 3, "cache mode"));
    config_.write_buffer = in.boolean();
    for (Area& area : config_.non_cacheable) {
        area.start = in.u32();
        area.end = in.u32();
    }
    for (Index& ix : lines_) {
        for (uint32_t& tag : ix.tag) tag = tag_of(in.u32());
        ix.valid = small_below(in, 16, "valid bits");
        ix.code = small_below(in, 16, "code bits");
        uint8_t seen = 0;
        for (uint8_t& way : ix.order) seen |= uint8_t(1u << (way = small_below(in, kWays, "set")));
        if (seen != 0xf) in.fail("the sets' order of use is no permutation");
    }
    buffered_ = in.below(kWriteBufferEntries + 1, "write buffer entries");
    // Each store is written at most four N after the one before it, the first after an access
    // of the block the core ran last.
    const uint64_t latest = now + kMaxBlockCycles + kWriteBufferEntries * kWordNonSequential;
    for (uint32_t i = 0; i < buffered_; ++i) {
        buffer_[i] = in.at_most(in.u64(), latest, "end of a store in the write buffer");
        in.check(i == 0 || buffer_[i] >= buffer_[i - 1], "the write buffer's stores out of their order");
    }
    buffer_next_ = in.u32();
    next_data_ = in.u32();
    warned_.clear();
    for (uint32_t n = in.count(4); n > 0; --n) warned_.push_back(in.text());
    in.end();
    ++line_changes_;
    if (config_listener_) config_listener_();
}

}  // namespace ev40
