/*
 * Compresses a board's state into a row of zstd frames and reuses those whose content has not
 * changed. The board's writer yields the small parts as plain bytes and hands each memory to
 * memory(), which keeps frames over runs of pages and remakes only those with a page written since
 * the last save. compress() then lays both out in state order, and adopt() fills the same cache
 * from a file just loaded. The cache goes by position, so the board must write its memories in the
 * same order each time.
 */
#include "history/state_frames.h"

#include <zstd.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

#include "board/board.h"
#include "core/written_pages.h"

namespace ev40 {

namespace {
// A fast level: states are saved often, and small either way (SDRAM is mostly pictures).
constexpr int kCompressionLevel = 1;

void check(size_t result, const char* what)
{
    if (ZSTD_isError(result)) throw std::runtime_error(std::string("zstd: ") + what + ": " + ZSTD_getErrorName(result));
}

uint32_t pages_of(const SavedMemory& memory)
{
    // Rounds up, so a last part shorter than a page counts as one.
    return (memory.size + WrittenPages::kPageBytes - 1) / WrittenPages::kPageBytes;
}

void append(std::vector<uint8_t>& out, const std::vector<uint8_t>& bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }

// Where a board's memories' records lie in a state it loaded, found from the records' flags
// there as the board's writer meets each memory in its order.
class RecordsInState : public MemoryOutlet {
public:
    struct Memory {
        WrittenPages* written;
        uint32_t size;
        size_t at;                  // in the state
        std::vector<size_t> pages;  // each page's record from `at`, and the end
        bool fits;                  // the records end inside the state
    };

    explicit RecordsInState(const std::vector<uint8_t>& state) : state_(state) {}

    size_t memory(const SavedMemory& memory, size_t at_in_state) override
    {
        Memory& m = memories_.emplace_back(Memory{&memory.written, memory.size, at_in_state, {}, true});
        size_t at = m.at;
        // A record is a flag byte, followed by the page's bytes unless the flag is 0. Three pages
        // of P bytes with the middle one zero start at 0, 1 + P and 2 + P, and the records end at
        // 3 + 2P. The flag is read only where it lies inside the state.
        for (size_t page = 0; page < memory.size && m.fits; page += WrittenPages::kPageBytes) {
            m.pages.push_back(at - m.at);
            m.fits = at < state_.size();
            if (m.fits) at += 1 + (state_[at] ? std::min<size_t>(WrittenPages::kPageBytes, memory.size - page) : 0);
        }
        m.pages.push_back(at - m.at);
        // Tells the writer how much of the state these records take, so that the position it gives
        // for the next memory is right.
        return at - m.at;
    }
    const std::vector<Memory>& memories() const { return memories_; }

    // The page whose record starts `offset` bytes into the memory's records (its page count
    // at their end), if a record starts there.
    static bool page_at(const Memory& m, size_t offset, uint32_t& page)
    {
        // The offsets ascend, so a binary search finds the page; an offset in the middle of a
        // record lands on a larger entry and fails the equality.
        const auto p = std::lower_bound(m.pages.begin(), m.pages.end(), offset);
        page = uint32_t(p - m.pages.begin());
        return p != m.pages.end() && *p == offset;
    }

private:
    const std::vector<uint8_t>& state_;
    std::vector<Memory> memories_;
};
}  // namespace

struct StateFrames::Context {
    ZSTD_CCtx* cctx = ZSTD_createCCtx();
    std::vector<uint8_t> out;  // room for the frame being made
    ~Context() { ZSTD_freeCCtx(cctx); }
};

StateFrames::StateFrames() : zstd_(std::make_unique<Context>())
{
    if (!zstd_->cctx) throw std::runtime_error("zstd: cannot create its context");
    // Parameters stay set on a context from one frame to the next, so compress_bytes need not set
    // them again.
    check(ZSTD_CCtx_setParameter(zstd_->cctx, ZSTD_c_compressionLevel, kCompressionLevel), "level");
    check(ZSTD_CCtx_setParameter(zstd_->cctx, ZSTD_c_checksumFlag, 1), "checksum");
}

StateFrames::~StateFrames() = default;

uint64_t StateFrames::compress(Board& board, std::vector<uint8_t>& out)
{
    try {
        // Memories are matched to their cached frames by the order they arrive in, so each pass
        // counts from the start.
        next_memory_ = 0;
        StateWriter writer(this);
        board.write_state(writer);
        const std::vector<uint8_t>& bytes = writer.data();
        const std::vector<size_t>& gaps = writer.gaps();
        // Starts with the plain bytes; the uncompressed size of each memory's frames is added
        // below to give the size of the full state.
        uint64_t total = bytes.size();
        size_t from = 0;
        for (size_t i = 0; i < gaps.size(); ++i) {
            // gaps[i] is where memory i belongs among the plain bytes: the piece before it goes
            // out first, then its frames. The piece after the last memory follows the loop.
            append_bytes(bytes.data(), from, gaps[i], i, out);
            for (const Frame& f : memories_[i].frames) {
                append(out, f.compressed);
                total += f.bytes;
            }
            from = gaps[i];
        }
        append_bytes(bytes.data(), from, bytes.size(), gaps.size(), out);
        return total;
    } catch (...) {
        // Frames half moved are no longer what they say.
        memories_.clear();
        pieces_.clear();
        throw;
    }
}

void StateFrames::append_bytes(const uint8_t* data, size_t from, size_t to, size_t piece, std::vector<uint8_t>& out)
{
    if (pieces_.size() <= piece) pieces_.resize(piece + 1);
    std::vector<Chunk>& chunks = pieces_[piece];
    // An empty piece still gets one chunk, and so one frame with no content.
    const size_t count = std::max<size_t>(1, (to - from + kChunkBytes - 1) / kChunkBytes);
    chunks.resize(count);
    for (size_t c = 0; c < count; ++c) {
        const uint8_t* bytes = data + from + c * kChunkBytes;
        const size_t n = std::min(kChunkBytes, to - from - c * kChunkBytes);
        Chunk& chunk = chunks[c];
        // Plain bytes have no record of writes, so each chunk keeps a copy to compare with. A
        // chunk without compressed bytes is new and has not been made yet.
        if (chunk.compressed.empty() || chunk.bytes.size() != n || std::memcmp(chunk.bytes.data(), bytes, n) != 0) {
            chunk.bytes.assign(bytes, bytes + n);
            chunk.compressed = compress_bytes(bytes, n);
        }
        append(out, chunk.compressed);
    }
}

void StateFrames::adopt(Board& board, const std::vector<uint8_t>& state, const uint8_t* frames, size_t size)
{
    // Cleared before any check, so an early return leaves an empty cache and the next save
    // compresses all anew.
    memories_.clear();
    pieces_.clear();
    RecordsInState found(state);
    // Writes the loaded board out again with `found` in the place of the memories, to learn where
    // their records lie in `state`.
    StateWriter writer(&found);
    board.write_state(writer);
    const std::vector<RecordsInState::Memory>& records = found.memories();
    // The same layout: the bytes around the memories as the state has them.
    const std::vector<uint8_t>& bytes = writer.data();
    size_t from = 0, in_state = 0;
    // There is one more piece of plain bytes than there are memories, hence the <=; the last round
    // has no memory to skip.
    for (size_t i = 0; i <= records.size(); ++i) {
        const size_t to = i < records.size() ? writer.gaps()[i] : bytes.size();
        // The length is checked before the comparison, so records that run past the end of the
        // state stop here too.
        if (in_state + (to - from) > state.size() || std::memcmp(bytes.data() + from, state.data() + in_state, to - from))
            return;
        in_state += to - from;
        from = to;
        if (i == records.size()) break;
        if (!records[i].fits) return;
        in_state += records[i].pages.back();
    }
    if (in_state != state.size()) return;

    // Each frame inside a memory's records must hold a run of its pages, the runs in order.
    std::vector<Memory> adopted(records.size());
    std::vector<bool> whole(records.size(), true);
    size_t content = 0;
    // `at` moves through the compressed bytes while content counts the uncompressed ones, which
    // are what the page offsets refer to.
    for (size_t at = 0; at < size;) {
        const size_t length = ZSTD_findFrameCompressedSize(frames + at, size - at);
        const unsigned long long held = ZSTD_getFrameContentSize(frames + at, size - at);
        if (ZSTD_isError(length) || held == ZSTD_CONTENTSIZE_ERROR || held == ZSTD_CONTENTSIZE_UNKNOWN) return;
        for (size_t i = 0; i < records.size(); ++i) {
            const RecordsInState::Memory& m = records[i];
            const size_t end = m.at + m.pages.back();
            // The frame lies wholly before or wholly after this memory.
            if (content + held <= m.at || content >= end) continue;
            std::vector<Frame>& runs = adopted[i].frames;
            uint32_t first = 0, last = 0;
            // The frame has to stay inside the memory, begin and end where a page's record does,
            // and carry on from the run before it. One that also takes in plain bytes around the
            // memory fails this, so a state in a single frame is generally not reused.
            if (content < m.at || content + held > end || !RecordsInState::page_at(m, content - m.at, first) ||
                !RecordsInState::page_at(m, content + held - m.at, last) || first != (runs.empty() ? 0 : runs.back().end)) {
                whole[i] = false;
                continue;
            }
            runs.push_back({first, last, size_t(held), std::vector<uint8_t>(frames + at, frames + at + length)});
        }
        content += held;
        at += length;
    }
    for (size_t i = 0; i < records.size(); ++i) {
        const RecordsInState::Memory& m = records[i];
        Memory& mine = adopted[i];
        const uint32_t pages = uint32_t(m.pages.size() - 1);
        // Runs that stop short of the last page are no use either; the emptied entry makes
        // memory() start this one afresh.
        if (!whole[i] || mine.frames.empty() || mine.frames.back().end != pages) {
            mine = Memory{};
            continue;
        }
        mine.written = m.written;
        mine.size = m.size;
        mine.zero.resize(pages);
        // Taken from the record's flag, which saves looking through the page itself.
        for (uint32_t p = 0; p < pages; ++p) mine.zero[p] = state[m.at + m.pages[p]] == 0;
        // Board and state agree at this point, so only writes from here on make a frame out of
        // date.
        mine.moment = m.written->moment();
    }
    memories_ = std::move(adopted);
}

size_t StateFrames::memory(const SavedMemory& memory, size_t)
{
    const size_t index = next_memory_++;
    if (memories_.size() <= index) memories_.resize(index + 1);
    Memory& last = memories_[index];
    const WrittenPages& written = memory.written;
    const uint32_t pages = pages_of(memory);
    std::vector<Frame> frames;
    // Cached frames count only for the same memory, known by its WrittenPages object and its size.
    // Otherwise every page is looked at, and those written since replaced_whole() are kept apart
    // as hot.
    if (last.written != &written || last.size != memory.size || last.frames.empty()) {
        last.zero.assign(pages, false);
        const uint64_t since = written.replaced_whole();
        frames_of(memory, last, 0, pages, [&](uint32_t p) { return written.written_since(p, since); },
                  [](uint32_t) { return true; }, frames);
    } else {
        // Both the hot and the changed test for a known memory: written since the last save.
        const auto since_last = [&](uint32_t p) { return written.written_since(p, last.moment); };
        for (Frame& f : last.frames) {
            uint32_t p = f.first;
            while (p < f.end && !since_last(p)) ++p;
            if (p == f.end)
                frames.push_back(std::move(f));
            else
                frames_of(memory, last, f.first, f.end, since_last, since_last, frames);
        }
        // Splitting adds frames save after save. Past the limit the memory is compressed again
        // with no page hot, which leaves cuts only after long zero runs.
        if (frames.size() > kMostFrames) {
            frames.clear();
            frames_of(memory, last, 0, pages, [](uint32_t) { return false; }, since_last, frames);
        }
    }
    size_t bytes = 0;
    for (const Frame& f : frames) bytes += f.bytes;
    last.written = &written;
    last.size = memory.size;
    // Taken after the pages have been read; the next save asks what was written since.
    last.moment = memory.written.moment();
    last.frames = std::move(frames);
    return bytes;
}

template <typename Hot, typename Changed>
void StateFrames::frames_of(const SavedMemory& memory, Memory& last, uint32_t first, uint32_t end, Hot hot,
                            Changed changed, std::vector<Frame>& out)
{
    records_.clear();
    offsets_.clear();
    hot_.assign(end - first, false);
    uint32_t last_hot = UINT32_MAX;
    for (uint32_t p = first; p < end; ++p) {
        const size_t at = size_t(p) * WrittenPages::kPageBytes;
        const size_t n = std::min(size_t(WrittenPages::kPageBytes), memory.size - at);
        // The test for zeros reads the page, so it is done only for changed pages; for the others
        // the remembered flag still holds.
        if (changed(p)) last.zero[p] = page_is_zero(memory.data + at, n);
        offsets_.push_back(records_.size());
        append_page_record(memory.data + at, n, last.zero[p], records_);
        if (!hot(p)) continue;
        // Joined to the hot page before across a short gap.
        if (last_hot != UINT32_MAX && p - last_hot <= kJoinedGap + 1)
            for (uint32_t q = last_hot + 1; q < p; ++q) hot_[q - first] = true;
        hot_[p - first] = true;
        last_hot = p;
    }
    offsets_.push_back(records_.size());
    uint32_t start = first, zeros = 0;
    for (uint32_t p = first; p <= end; ++p) {
        // A frame ends at the end of the range, where hot and cold meet, or at the first page with
        // content after kZeroRun or more zero pages. With pages 10 to 14 and only 12 hot, far from
        // other hot pages, the runs are 10-11, 12 and 13-14. Testing p == end first and p > start
        // next keeps both hot_ indices in range.
        const bool cut = p == end || (p > start && (hot_[p - first] != hot_[p - 1 - first] ||
                                                    (!last.zero[p] && zeros >= kZeroRun)));
        if (cut) {
            // The closing entry in offsets_ gives the last run its end, so no case of its own is
            // needed.
            const size_t a = offsets_[start - first], b = offsets_[p - first];
            out.push_back({start, p, b - a, compress_bytes(records_.data() + a, b - a)});
            start = p;
        }
        if (p < end) zeros = last.zero[p] ? zeros + 1 : 0;
    }
}

std::vector<uint8_t> StateFrames::compress_bytes(const uint8_t* data, size_t size)
{
    std::vector<uint8_t>& room = zstd_->out;
    // The buffer only grows and is shared by all frames; at zstd's bound for this size the output
    // fits.
    if (room.size() < ZSTD_compressBound(size)) room.resize(ZSTD_compressBound(size));
    const size_t n = ZSTD_compress2(zstd_->cctx, room.data(), room.size(), data, size);
    check(n, "compressing a state");
    // Copied out at its exact length, as the frame is cached while the buffer is used again.
    return std::vector<uint8_t>(room.begin(), room.begin() + ptrdiff_t(n));
}

}  // namespace ev40
