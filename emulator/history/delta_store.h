// A row of board states, oldest first, kept compressed: the newest whole, each older one as a
// zstd delta against the one after it (most of a state, SDRAM above all, is the same a tenth
// of a second later), at least every kKeyEvery-th on its own so that reading any one
// decompresses at most that many. Going back one state after another decompresses one each:
// the last one read is kept whole. The oldest can be dropped for ever, nothing leans on it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

namespace ev40 {

class DeltaStore {
public:
    static constexpr size_t kKeyEvery = 16;
    using Bytes = std::vector<uint8_t>;

    DeltaStore();
    ~DeltaStore();
    DeltaStore(const DeltaStore&) = delete;
    DeltaStore& operator=(const DeltaStore&) = delete;

    void push_back(Bytes state);
    // The state at `index` as it was pushed (0 is the oldest).
    const Bytes& at(size_t index) const;
    void pop_front();
    void pop_back();
    void clear();
    size_t size() const { return older_.size() + (has_newest_ ? 1 : 0); }
    bool empty() const { return !has_newest_; }
    // What the row holds in memory: the compressed states, the newest and the last one read.
    size_t bytes() const { return compressed_bytes_ + newest_.size() + read_.size(); }

private:
    struct Entry {
        Bytes compressed;
        size_t size;  // uncompressed
        bool key;     // compressed on its own
    };
    Bytes compress(const Bytes& state, const Bytes* base) const;
    Bytes decompress(const Entry& entry, const Bytes* base) const;
    // From the newest or the nearest key state after `index`, back through the deltas.
    void read(size_t index) const;

    struct Contexts;
    Contexts* zstd_;
    std::deque<Entry> older_;
    size_t compressed_bytes_ = 0;
    Bytes newest_;
    bool has_newest_ = false;
    mutable Bytes read_;
    mutable size_t read_index_ = SIZE_MAX;
};

}  // namespace ev40
