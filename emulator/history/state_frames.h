// A board's state compressed with zstd as a row of frames, each with its checksum, whose
// contents one after the other are the state (Board::save_state's bytes). A board's memories go
// in frames of runs of their pages, and a frame none of whose pages was written since the last
// compression is kept as it was: saving again redoes only the pages the program or a device
// wrote since. The rest of the board (its devices, a small part) goes in frames of kChunkBytes,
// each kept while its bytes stay the same.
//
// Frames follow what is written: the pages of a frame written since the last save are split
// off from the rest into frames of their own (with the few pages between them), and the rest
// is kept from then on. A first compression splits the pages written since the memory was put
// back whole (the program's own, after a state was loaded) from the others. Frames are also cut
// where pages follow a long run of zero pages, the memory's own parts (the program, the
// pictures, the heap). Long frames keep zstd's matches between distant pages (the pictures
// copied about the memory); a memory split into more than kMostFrames goes back to the frames
// of its parts.
//
// A state loaded from a file of this form keeps the file's frames (adopt): the next save then
// redoes only what the run changed since the load, as if the file had been this board's last.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/state_io.h"

namespace ev40 {

class Board;
class WrittenPages;

class StateFrames : private MemoryOutlet {
public:
    static constexpr size_t kMostFrames = 64;
    // Written pages this far apart or closer share a frame.
    static constexpr uint32_t kJoinedGap = 2;
    // Zero pages this many in a row or more end a frame.
    static constexpr uint32_t kZeroRun = 16;
    static constexpr size_t kChunkBytes = 16 << 10;

    StateFrames();
    ~StateFrames() override;
    StateFrames(const StateFrames&) = delete;
    StateFrames& operator=(const StateFrames&) = delete;

    // The board's state compressed, its frames appended to `out`; returns the size of the
    // state they hold.
    uint64_t compress(Board& board, std::vector<uint8_t>& out);
    // After `board` loaded `state` from `frames` (whole zstd frames, checked): the frames that
    // hold runs of a memory's pages are taken as that memory's, where all of it is in such
    // frames and the board saves the state with the same layout; else the next save does all.
    void adopt(Board& board, const std::vector<uint8_t>& state, const uint8_t* frames, size_t size);

private:
    struct Frame {
        uint32_t first, end;  // pages [first, end)
        size_t bytes;         // their records
        std::vector<uint8_t> compressed;
    };
    struct Memory {
        const WrittenPages* written = nullptr;
        uint32_t size = 0;
        uint64_t moment = 0;     // of the last compression
        std::vector<Frame> frames;
        std::vector<bool> zero;  // each page then
    };

    struct Chunk {
        std::vector<uint8_t> bytes, compressed;
    };

    size_t memory(const SavedMemory& memory, size_t at) override;
    // The writer's bytes [from, to), the `piece`th stretch of them between memories.
    void append_bytes(const uint8_t* data, size_t from, size_t to, size_t piece, std::vector<uint8_t>& out);
    // Frames of pages [first, end) anew, cut where `hot` changes (but for short gaps between hot
    // pages) and after long runs of zeros; `changed` says which pages to look at again for zeros.
    template <typename Hot, typename Changed>
    void frames_of(const SavedMemory& memory, Memory& last, uint32_t first, uint32_t end, Hot hot, Changed changed,
                   std::vector<Frame>& out);
    std::vector<uint8_t> compress_bytes(const uint8_t* data, size_t size);

    struct Context;
    std::unique_ptr<Context> zstd_;
    std::vector<Memory> memories_;
    std::vector<std::vector<Chunk>> pieces_;
    size_t next_memory_ = 0;
    std::vector<uint8_t> records_;  // of the pages being compressed
    std::vector<size_t> offsets_;   // of each page's record in records_, and the end
    std::vector<bool> hot_;
};

}  // namespace ev40
