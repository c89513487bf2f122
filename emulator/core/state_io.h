// The saved form of the board's state: little-endian fields in named sections, so that a
// state that does not fit says which part is wrong. A section is its name, its length and
// its fields; sections nest (the board holds the devices, a device its events).
//
// The reader never reads past its input or past the section it is in: a short, long or
// misnamed section, or a value out of range, throws StateError naming the section path
// ("board/devices/UART0: ..."). Scheduled events are saved by name with their cycle and
// scheduling order, never as pointers, and come back into the scheduler with both.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace ev40 {

class Event;
class Scheduler;
class WrittenPages;

class StateError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A memory as a state takes it and puts it back: its bytes, and what notes the writes to them.
struct SavedMemory {
    uint8_t* data;
    uint32_t size;
    WrittenPages& written;
};

// What takes a writer's memories in its place (a compressor that keeps their pages between
// saves): the writer's bytes then have a gap where each memory's records belong.
class MemoryOutlet {
public:
    virtual ~MemoryOutlet() = default;
    // The memory's records would start `at` bytes into the whole state; returns how many
    // bytes they take (StateWriter::memory's layout).
    virtual size_t memory(const SavedMemory& memory, size_t at) = 0;
};

// A page's record in a memory, as StateWriter::memory writes one for each of its pages (of
// WrittenPages::kPageBytes, the last perhaps shorter): a flag, then the page unless it is all
// zero.
bool page_is_zero(const uint8_t* page, size_t size);
void append_page_record(const uint8_t* page, size_t size, bool zero, std::vector<uint8_t>& out);

class StateWriter {
public:
    // With an outlet, memories go to it instead of into the bytes.
    explicit StateWriter(MemoryOutlet* outlet = nullptr) : outlet_(outlet) {}

    void begin(const std::string& section);
    void end();

    void u8(uint8_t v) { bytes_.push_back(v); }
    void boolean(bool v) { u8(v ? 1 : 0); }
    void u16(uint16_t v);
    void u32(uint32_t v);
    void u64(uint64_t v);
    void f64(double v);
    void text(const std::string& s);
    void bytes(const uint8_t* data, size_t size);
    void bytes(const std::vector<uint8_t>& data) { bytes(data.data(), data.size()); }
    // A memory: its size, then its pages, those all zero as a flag alone.
    void memory(const SavedMemory& memory);
    // Whether the event is scheduled, and if so its cycle and order.
    void event(const Event& e);

    // Room for this many bytes at once: a state of megabytes grows without copies.
    void reserve(size_t size) { bytes_.reserve(size); }
    const std::vector<uint8_t>& data() const { return bytes_; }
    std::vector<uint8_t> take() { return std::move(bytes_); }
    // With an outlet: where in the bytes each memory's records belong, in order.
    const std::vector<size_t>& gaps() const { return gaps_; }

private:
    MemoryOutlet* outlet_;
    std::vector<uint8_t> bytes_;
    struct Open {
        size_t at;       // where the section's length goes
        size_t skipped;  // the outlet's bytes before it
    };
    std::vector<Open> open_;
    std::vector<size_t> gaps_;
    size_t skipped_ = 0;  // bytes the outlet took
};

class StateReader {
public:
    StateReader(const uint8_t* data, size_t size) : data_(data), end_(size) {}
    explicit StateReader(const std::vector<uint8_t>& data) : StateReader(data.data(), data.size()) {}

    // Enters the next section, which must carry this name.
    void begin(const std::string& section);
    // Leaves it: every byte of it must have been read.
    void end();

    uint8_t u8();
    bool boolean();
    uint16_t u16();
    uint32_t u32();
    uint64_t u64();
    double f64();
    std::string text();
    void bytes(uint8_t* out, size_t size);   // exactly size bytes
    std::vector<uint8_t> bytes();           // as many as were written
    void memory(const SavedMemory& memory);  // of exactly its size, all of it noted as written
    // A count of items of at least `item_bytes` each, checked against what is left.
    uint32_t count(size_t item_bytes);
    // A value that must be below `limit` (an enum, an index).
    uint32_t below(uint32_t limit, const char* what);
    // A value just read, held against what its part could hold; each returns the value, or
    // fails naming the field ("timer0 count held 65536 out of range (at most 65535)").
    uint64_t at_most(uint64_t value, uint64_t max, const std::string& what) const;
    uint32_t bits_within(uint32_t value, uint32_t allowed, const std::string& what) const;
    // A moment of the past: not after the clock's cycle `now`.
    uint64_t not_after(uint64_t cycle, uint64_t now, const std::string& what) const;
    void check(bool ok, const std::string& what) const
    {
        if (!ok) fail(what);
    }
    // The event as saved: scheduled again at its cycle and in its order, or cancelled. It is
    // due at most `longest_wait` cycles after the clock, at most a block's cycles before it
    // (what the core runs past an event before it fires), and in an order the scheduler has
    // given out.
    void event(Event& e, Scheduler& scheduler, uint64_t longest_wait);

    bool at_end() const { return pos_ == end_ && sections_.empty(); }
    [[noreturn]] void fail(const std::string& what) const;

private:
    const uint8_t* take(size_t n);
    size_t limit() const { return sections_.empty() ? end_ : sections_.back().end; }

    struct Open {
        std::string name;
        size_t end;
    };
    const uint8_t* data_;
    size_t end_;
    size_t pos_ = 0;
    std::vector<Open> sections_;
};

}  // namespace ev40
