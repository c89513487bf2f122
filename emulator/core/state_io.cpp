/*
 * Writes state as a flat run of bytes and reads it back under checks. The writer appends to one
 * buffer and fills in each section's length when the section ends; the reader takes its bytes
 * through take, which stops at the end of the innermost open section. Fields carry no type or tag,
 * so reads must follow the writes in the same order. An event is checked against the scheduler's
 * clock and order counter, so both must be restored before it is read.
 */
#include "core/state_io.h"

#include <algorithm>
#include <cstring>

#include "core/cycle_cost.h"
#include "core/diagnostics.h"
#include "core/scheduler.h"
#include "core/written_pages.h"

namespace ev40 {

void StateWriter::begin(const std::string& section)
{
    text(section);
    open_.push_back({bytes_.size(), skipped_});
    u32(0);  // the length, once the section is complete
}

void StateWriter::end()
{
    const Open open = open_.back();
    open_.pop_back();
    // Only the fields count: the 4 bytes of the length itself come off, and what the outlet took
    // since begin is added, so the length is the same with or without an outlet. A placeholder at
    // 20, 50 bytes now in the buffer and 100 taken by the outlet give 50 - 20 - 4 + 100 = 126.
    const uint32_t length = uint32_t(bytes_.size() - open.at - 4 + (skipped_ - open.skipped));
    for (int i = 0; i < 4; ++i) bytes_[open.at + size_t(i)] = uint8_t(length >> (8 * i));
}

void StateWriter::u16(uint16_t v)
{
    u8(uint8_t(v));
    u8(uint8_t(v >> 8));
}

void StateWriter::u32(uint32_t v)
{
    for (int i = 0; i < 4; ++i) u8(uint8_t(v >> (8 * i)));
}

void StateWriter::u64(uint64_t v)
{
    u32(uint32_t(v));
    u32(uint32_t(v >> 32));
}

void StateWriter::f64(double v)
{
    uint64_t bits;
    // The bit pattern is stored, not a rounded or printed value, so the number comes back exactly.
    std::memcpy(&bits, &v, sizeof bits);
    u64(bits);
}

void StateWriter::text(const std::string& s)
{
    u32(uint32_t(s.size()));
    bytes_.insert(bytes_.end(), s.begin(), s.end());
}

void StateWriter::bytes(const uint8_t* data, size_t size)
{
    u32(uint32_t(size));
    bytes_.insert(bytes_.end(), data, data + size);
}

namespace {
constexpr size_t kPage = WrittenPages::kPageBytes;
}  // namespace

bool page_is_zero(const uint8_t* page, size_t size)
{
    // Comparing the page with itself one byte further on shows each byte equal to the one before
    // it; with the first zero, all are. The size must be at least 1, since the first byte is read
    // regardless.
    return page[0] == 0 && std::memcmp(page, page + 1, size - 1) == 0;
}

void append_page_record(const uint8_t* page, size_t size, bool zero, std::vector<uint8_t>& out)
{
    out.push_back(zero ? 0 : 1);
    if (!zero) out.insert(out.end(), page, page + size);
}

void StateWriter::memory(const SavedMemory& memory)
{
    u32(memory.size);
    if (outlet_) {
        // The gap is a place in this buffer, while the outlet is told the place in the whole
        // state. With 300 bytes here and 5000 taken earlier, the gap is at 300 and the records
        // start at 5300. The size field stays in the buffer, before the gap.
        gaps_.push_back(bytes_.size());
        skipped_ += outlet_->memory(memory, bytes_.size() + skipped_);
        return;
    }
    for (size_t at = 0; at < memory.size; at += kPage) {
        const size_t n = std::min(kPage, memory.size - at);
        append_page_record(memory.data + at, n, page_is_zero(memory.data + at, n), bytes_);
    }
}

void StateWriter::event(const Event& e)
{
    text(e.name());
    boolean(e.scheduled());
    if (!e.scheduled()) return;
    u64(e.when());
    u64(e.sequence());
}

void StateReader::fail(const std::string& what) const
{
    std::string path;
    // A section joins the path only once its header is accepted, so a bad header is reported under
    // the section around it.
    for (const Open& s : sections_) path += (path.empty() ? "" : "/") + s.name;
    throw StateError((path.empty() ? "" : path + ": ") + what);
}

const uint8_t* StateReader::take(size_t n)
{
    // Compared with what is left, not as pos_ + n, which could wrap for a huge n. pos_ never
    // passes limit(), so the subtraction cannot wrap either.
    if (n > limit() - pos_)
        fail("truncated: " + std::to_string(n) + " bytes wanted, " + std::to_string(limit() - pos_) + " left");
    const uint8_t* p = data_ + pos_;
    pos_ += n;
    return p;
}

void StateReader::begin(const std::string& section)
{
    const std::string name = text();
    if (name != section) fail("section '" + section + "' expected, found '" + printable(name.substr(0, 40)) + "'");
    const uint32_t length = u32();
    // Checked against the enclosing section before the new one is pushed, so a nested section
    // never ends beyond its parent.
    if (length > limit() - pos_)
        fail("section '" + section + "' claims " + std::to_string(length) + " bytes, " +
             std::to_string(limit() - pos_) + " left");
    sections_.push_back({section, pos_ + length});
}

void StateReader::end()
{
    // A reader that takes fewer fields than were written is caught here, rather than misreading
    // the next section.
    if (pos_ != limit()) fail(std::to_string(limit() - pos_) + " bytes left over at the end of the section");
    sections_.pop_back();
}

uint8_t StateReader::u8() { return *take(1); }

bool StateReader::boolean()
{
    const uint8_t v = u8();
    if (v > 1) fail("a flag holds " + std::to_string(v));
    return v;
}

uint16_t StateReader::u16()
{
    const uint8_t* p = take(2);
    return uint16_t(p[0] | p[1] << 8);
}

uint32_t StateReader::u32()
{
    const uint8_t* p = take(4);
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint64_t StateReader::u64()
{
    // The low half is read in a statement of its own: within one expression the order of the two
    // u32 calls would be unspecified.
    const uint64_t low = u32();
    return low | uint64_t(u32()) << 32;
}

double StateReader::f64()
{
    const uint64_t bits = u64();
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

std::string StateReader::text()
{
    const uint32_t n = count(1);
    const uint8_t* p = take(n);
    return std::string(reinterpret_cast<const char*>(p), n);
}

void StateReader::bytes(uint8_t* out, size_t size)
{
    const uint32_t n = u32();
    // Both this check and take's throw before the copy, so a failure leaves the caller's buffer
    // untouched.
    if (n != size) fail(std::to_string(n) + " bytes where " + std::to_string(size) + " belong");
    std::memcpy(out, take(n), n);
}

std::vector<uint8_t> StateReader::bytes()
{
    const uint32_t n = count(1);
    const uint8_t* p = take(n);
    return std::vector<uint8_t>(p, p + n);
}

void StateReader::memory(const SavedMemory& memory)
{
    // Noted first: a state that fails half-way has still changed the memory.
    memory.written.note_all();
    uint8_t* const out = memory.data;
    const size_t size = memory.size;
    const uint32_t n = u32();
    if (n != size) fail("a memory of " + std::to_string(n) + " bytes where " + std::to_string(size) + " belong");
    for (size_t at = 0; at < size; at += kPage) {
        const size_t len = std::min(kPage, size - at);
        // A page saved as a flag alone must still be cleared, because the memory holds whatever it
        // had before the load.
        if (boolean())
            std::memcpy(out + at, take(len), len);
        else
            std::memset(out + at, 0, len);
    }
}

uint32_t StateReader::count(size_t item_bytes)
{
    const uint32_t n = u32();
    // Dividing what is left avoids the overflow that n * item_bytes could have. With 100 bytes
    // left and items of 8, a count of 12 passes and 13 fails. An item size of 0 skips the check.
    if (item_bytes && n > (limit() - pos_) / item_bytes)
        fail("truncated: a count of " + std::to_string(n) + " does not fit in the " + std::to_string(limit() - pos_) +
             " bytes left");
    return n;
}

uint32_t StateReader::below(uint32_t limit_value, const char* what)
{
    const uint32_t v = u32();
    if (v >= limit_value) fail(std::string(what) + " " + std::to_string(v) + " is out of range");
    return v;
}

uint64_t StateReader::at_most(uint64_t value, uint64_t max, const std::string& what) const
{
    if (value > max) fail(what + " " + std::to_string(value) + " out of range (at most " + std::to_string(max) + ")");
    return value;
}

uint32_t StateReader::bits_within(uint32_t value, uint32_t allowed, const std::string& what) const
{
    // With 0x0f allowed, 0x13 fails because bit 4 remains after masking.
    if (value & ~allowed) fail(what + " " + hex32(value) + " sets bits outside " + hex32(allowed));
    return value;
}

uint64_t StateReader::not_after(uint64_t cycle, uint64_t now, const std::string& what) const
{
    if (cycle > now) fail(what + " " + std::to_string(cycle) + " after the present (cycle " + std::to_string(now) + ")");
    return cycle;
}

void StateReader::event(Event& e, Scheduler& scheduler, uint64_t longest_wait)
{
    const std::string name = text();
    const std::string what = "event '" + e.name() + "'";
    if (name != e.name()) fail(what + " expected, found '" + printable(name.substr(0, 40)) + "'");
    // An unscheduled event has no cycle or order after its flag, and any schedule it has now must
    // go.
    if (!boolean()) {
        scheduler.cancel(e);
        return;
    }
    const uint64_t when = u64();
    const uint64_t sequence = u64();
    const uint64_t now = scheduler.now();
    const std::string at = what + " at cycle " + std::to_string(when) + " is more than ";
    // The order is tested before subtracting, since unsigned cycles would wrap. With the clock at
    // 1000 and a longest wait of 500, an event may be due up to cycle 1500.
    if (when < now && now - when > kMaxBlockCycles)
        fail(at + std::to_string(kMaxBlockCycles) + " cycles before the clock's " + std::to_string(now));
    if (when > now && when - now > longest_wait)
        fail(at + std::to_string(longest_wait) + " cycles after the clock's " + std::to_string(now));
    // With the counter at 7, orders 0 to 6 pass. A higher one could equal the number of an event
    // scheduled later, and the tie between them would have no fixed order.
    if (sequence >= scheduler.next_sequence())
        fail(what + " in scheduling order " + std::to_string(sequence) + ", not yet given out (the scheduler's next is " +
             std::to_string(scheduler.next_sequence()) + ")");
    // Reached only when every check has passed, so a refused event keeps the schedule it had.
    scheduler.restore(e, when, sequence);
}

}  // namespace ev40
