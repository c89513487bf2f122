/*
 * Keeps a sequence of states in which an older entry can be rebuilt from the one after it.
 * push_back compresses the state that was newest against the one arriving, and at() undoes the
 * deltas back to the index asked for, through a cache of one state (read_, read_index_). The calls
 * that drop states must keep that cache and compressed_bytes_ in line with older_. A reference
 * from at() holds only until another index is read or the row changes.
 */
#include "history/delta_store.h"

#include <memory>
#include <stdexcept>
#include <string>

#include <zstd.h>

namespace ev40 {

namespace {
// Fast over small: a state is saved every few hundred milliseconds of a run.
constexpr int kLevel = 1;

void check(size_t result, const char* what)
{
    if (ZSTD_isError(result)) throw std::runtime_error(std::string(what) + ": " + ZSTD_getErrorName(result));
}

// A window that reaches back over a whole base state, so that a delta finds its matches.
int window_log_for(size_t size)
{
    // The window is made to span base and state together, within zstd's limits: for 10,000,000
    // bytes, 2^24 is below 20,000,000, so the log is 25.
    const ZSTD_bounds bounds = ZSTD_cParam_getBounds(ZSTD_c_windowLog);
    int log = bounds.lowerBound;
    while (log < bounds.upperBound && (size_t(1) << log) < 2 * size) ++log;
    return log;
}
}  // namespace

struct DeltaStore::Contexts {
    ZSTD_CCtx* compress = ZSTD_createCCtx();
    ZSTD_DCtx* decompress = ZSTD_createDCtx();
    ~Contexts()
    {
        ZSTD_freeCCtx(compress);
        ZSTD_freeDCtx(decompress);
    }
};

DeltaStore::DeltaStore() : zstd_(new Contexts)
{
    if (!zstd_->compress || !zstd_->decompress) {
        // The destructor does not run when the constructor throws, so the contexts are freed here;
        // zstd's free functions accept null.
        delete zstd_;
        throw std::runtime_error("zstd: cannot create its contexts");
    }
}

DeltaStore::~DeltaStore() { delete zstd_; }

DeltaStore::Bytes DeltaStore::compress(const Bytes& state, const Bytes* base) const
{
    ZSTD_CCtx* c = zstd_->compress;
    // The context is shared by all calls, so settings and any base left from the last one are
    // cleared first.
    check(ZSTD_CCtx_reset(c, ZSTD_reset_session_and_parameters), "zstd reset");
    check(ZSTD_CCtx_setParameter(c, ZSTD_c_compressionLevel, kLevel), "zstd level");
    check(ZSTD_CCtx_setParameter(c, ZSTD_c_windowLog, window_log_for(state.size())), "zstd window");
    // zstd only refers to the base and uses it for the next frame alone, so the base must stay
    // unchanged until the compression below is done.
    if (base) check(ZSTD_CCtx_refPrefix(c, base->data(), base->size()), "zstd base");
    // Left uninitialised, the bound costs memory only where the output is written.
    const size_t bound = ZSTD_compressBound(state.size());
    const std::unique_ptr<uint8_t[]> buffer(new uint8_t[bound]);
    const size_t n = ZSTD_compress2(c, buffer.get(), bound, state.data(), state.size());
    check(n, "zstd compression of a state");
    return Bytes(buffer.get(), buffer.get() + n);
}

DeltaStore::Bytes DeltaStore::decompress(const Entry& entry, const Bytes* base) const
{
    ZSTD_DCtx* d = zstd_->decompress;
    check(ZSTD_DCtx_reset(d, ZSTD_reset_session_and_parameters), "zstd reset");
    // The same log as in compress(), since entry.size is the size that was compressed; without it
    // the decoder could refuse a window above its default limit.
    check(ZSTD_DCtx_setParameter(d, ZSTD_d_windowLogMax, window_log_for(entry.size)), "zstd window");
    if (base) check(ZSTD_DCtx_refPrefix(d, base->data(), base->size()), "zstd base");
    Bytes out(entry.size);
    const size_t n = ZSTD_decompressDCtx(d, out.data(), out.size(), entry.compressed.data(), entry.compressed.size());
    check(n, "zstd decompression of a state");
    if (n != entry.size) throw std::runtime_error("zstd: a state came back with another size");
    return out;
}

void DeltaStore::push_back(Bytes state)
{
    if (has_newest_) {
        // Counts the deltas at the end of the row since the last key. After 15 of them 15 + 1
        // reaches kKeyEvery, so the 16th entry is a key.
        size_t since_key = 0;
        while (since_key < older_.size() && !older_[older_.size() - 1 - since_key].key) ++since_key;
        const bool key = since_key + 1 >= kKeyEvery;
        // The base is the arriving state, so this entry can be read only while its successor can
        // be rebuilt.
        Entry entry{compress(newest_, key ? nullptr : &state), newest_.size(), key};
        compressed_bytes_ += entry.compressed.size();
        older_.push_back(std::move(entry));
    }
    newest_ = std::move(state);
    has_newest_ = true;
}

const DeltaStore::Bytes& DeltaStore::at(size_t index) const
{
    if (index >= size()) throw std::out_of_range("no state " + std::to_string(index) + " in the row");
    if (index == older_.size()) return newest_;
    if (read_index_ != index) read(index);
    return read_;
}

void DeltaStore::read(size_t index) const
{
    // One step back from the cached state: read_ is itself the base, and is replaced only once the
    // new state is complete.
    if (read_index_ == index + 1) {
        read_ = decompress(older_[index], older_[index].key ? nullptr : &read_);
        read_index_ = index;
        return;
    }
    // Looks towards newer states for a start that needs no base: a key, or the newest state if no
    // key comes first.
    size_t from = index;
    while (from < older_.size() && !older_[from].key) ++from;
    Bytes state = from == older_.size() ? newest_ : decompress(older_[from], nullptr);
    while (from > index) {
        --from;
        state = decompress(older_[from], &state);
    }
    read_ = std::move(state);
    read_index_ = index;
}

void DeltaStore::pop_front()
{
    if (older_.empty()) {
        pop_back();
        return;
    }
    compressed_bytes_ -= older_.front().compressed.size();
    older_.pop_front();
    // Indices shift down by one with the front gone, so the cached state moves with them, or is
    // dropped when it was the front itself.
    if (read_index_ == 0) {
        read_ = Bytes();
        read_index_ = SIZE_MAX;
    } else if (read_index_ != SIZE_MAX) {
        --read_index_;
    }
}

void DeltaStore::clear()
{
    older_.clear();
    compressed_bytes_ = 0;
    newest_ = Bytes();
    has_newest_ = false;
    read_ = Bytes();
    read_index_ = SIZE_MAX;
}

void DeltaStore::pop_back()
{
    if (!has_newest_) return;
    if (older_.empty()) {
        newest_ = Bytes();
        has_newest_ = false;
    } else {
        const size_t index = older_.size() - 1;
        // The state before must be rebuilt while newest_ is still there, as it may be the base of
        // the delta; it then becomes the new newest, held whole.
        if (read_index_ != index) read(index);
        newest_ = std::move(read_);
        compressed_bytes_ -= older_.back().compressed.size();
        older_.pop_back();
    }
    read_ = Bytes();
    read_index_ = SIZE_MAX;
}

}  // namespace ev40
