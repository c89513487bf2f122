/*
 * Turns trace lines into text and folds runs of them that repeat with a constant step.
 * TraceWriter::add formats a line into text_ and keeps a copy in written_, where start_group looks
 * for two passes of the same shape side by side. Once it has them, continues checks each further
 * line against base_, steps_ and period_ps_, and lines that match are held in current_ and
 * latest_. A line that doesn't match makes end_group put out the REPEAT line, if passes were
 * folded, and hand the held lines to add again.
 */
#include "observe/trace_lines.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "board/chip_blocks.h"

namespace ev40 {

namespace {
constexpr size_t kDrainBytes = 1 << 20;
constexpr size_t kMaxNumbers = 24;

// The numbers of one line that may move from pass to pass, in an order fixed by the line's shape,
// so that two lines compare index by index. A 25th number is dropped and clears fits, and a line
// that doesn't fit is never folded.
struct Numbers {
    uint64_t n[kMaxNumbers];
    size_t count = 0;
    bool fits = true;
    void add(uint64_t v)
    {
        if (count == kMaxNumbers) fits = false;
        else n[count++] = v;
    }
};

// Digits are made from the lowest up and stored backwards from the end of text. The digits
// argument is a minimum, not a limit: 0x1a with 4 gives 0x001a, while a longer value is shown
// whole. The body runs before the test, so zero still gets one digit.
void append_hex(std::string& out, uint64_t v, int digits)
{
    char text[20];
    char* end = text + sizeof text;
    char* p = end;
    do {
        *--p = "0123456789abcdef"[v & 15];
        v >>= 4;
        --digits;
    } while (v || digits > 0);
    out += "0x";
    out.append(p, size_t(end - p));
}

void append_dec(std::string& out, uint64_t v)
{
    char text[24];
    const auto r = std::to_chars(text, text + sizeof text, v);
    out.append(text, size_t(r.ptr - text));
}

void append_signed_dec(std::string& out, int64_t v)
{
    char text[24];
    const auto r = std::to_chars(text, text + sizeof text, v);
    // to_chars writes a minus but no plus, so a step of 0 reads +0.
    if (v >= 0) out += '+';
    out.append(text, size_t(r.ptr - text));
}

void append_step_hex(std::string& out, int64_t v)
{
    out += v < 0 ? '-' : '+';
    // Negating as unsigned avoids the overflow of the smallest int64_t, whose magnitude no int64_t
    // can hold. A step of -160 comes out as -0xa0.
    append_hex(out, v < 0 ? uint64_t(0) - uint64_t(v) : uint64_t(v), 1);
}

// "SECONDS.MICROSECONDS" of picoseconds, the trace's time column.
void append_time(std::string& out, uint64_t ps)
{
    // A microsecond is 1000000 ps, so the part before the point counts whole microseconds and the
    // six digits after it are the picoseconds left: 1234567 gives 1.234567. Those digits are
    // filled from the last one back, which keeps leading zeros: 15625 gives 0.015625.
    append_dec(out, ps / 1000000);
    out += '.';
    char frac[8];
    uint64_t rest = ps % 1000000;
    for (int i = 5; i >= 0; --i) {
        frac[i] = char('0' + rest % 10);
        rest /= 10;
    }
    out.append(frac, 6);
}

const char* interrupt_verb(BoardEventKind kind)
{
    switch (kind) {
    case BoardEventKind::IrqRaised: return "raised";
    case BoardEventKind::IrqTaken: return "taken";
    default: return "cleared";
    }
}

// Equal pointers settle it at once, two nulls included; otherwise the characters decide, as one
// name may sit at two addresses.
bool same_text(const char* a, const char* b) { return a == b || std::strcmp(a, b) == 0; }

// The fields a line shows, as a set: which of the register's fields hold any of its bits.
uint64_t field_set(const TraceLine& l)
{
    if (!l.where.reg) return 0;
    uint64_t set = 0;
    for (size_t f = 0; f < l.where.reg->field_count && f < 64; ++f) {
        const chip_registers::Field& field = l.where.reg->fields[f];
        // Shifting a 32-bit one by 32 is undefined, hence the separate case for a full-width
        // field. A field of width 4 at shift 4 has the mask 0xf0, so field_bits of 0x30 puts it in
        // the set. The set has 64 bits, which is why the loop stops there.
        const uint32_t mask = (field.width >= 32 ? ~0u : (1u << field.width) - 1) << field.shift;
        if (l.field_bits & mask) set |= uint64_t(1) << f;
    }
    return set;
}

// Which registers were read, and in what order, belongs to the shape; how often is left to
// numbers_of, since the counts may move from pass to pass.
bool same_reads(const TraceLine& a, const TraceLine& b)
{
    if (a.reads.size() != b.reads.size()) return false;
    for (size_t i = 0; i < a.reads.size(); ++i)
        if (a.reads[i].where.address != b.reads[i].where.address) return false;
    return true;
}

// Everything of a line but its time and numbers: what a pass of a group repeats.
bool same_shape(const TraceLine& a, const TraceLine& b)
{
    if (a.type != b.type) return false;
    switch (a.type) {
    case TraceLine::Type::Access:
        // field_bits may differ as long as they touch the same fields; value and word are compared
        // as numbers, not here.
        return a.write == b.write && a.bits == b.bits && a.pc == b.pc && a.where.address == b.where.address &&
               field_set(a) == field_set(b);
    case TraceLine::Type::Skip: return a.first == b.first && a.last == b.last && same_reads(a, b);
    case TraceLine::Type::Loop:
        // These two tests keep apart the wordings that format chooses between: LOOP or SKIP, and
        // whether some of the passes were run. Without them a REPEAT line could stand for passes
        // worded differently from the lines above it.
        return (a.skipped > 0) == (b.skipped > 0) && (a.passes > a.skipped) == (b.passes > b.skipped) &&
               a.first == b.first && a.last == b.last && same_reads(a, b);
    case TraceLine::Type::Event: break;
    }
    const BoardEvent &x = a.event, &y = b.event;
    if (x.kind != y.kind) return false;
    switch (x.kind) {
    case BoardEventKind::IrqRaised:
    case BoardEventKind::IrqTaken:
    case BoardEventKind::IrqCleared: return same_text(x.interrupt.source, y.interrupt.source);
    case BoardEventKind::Exception: return same_text(x.exception.kind, y.exception.kind);
    case BoardEventKind::DmaStart:
    case BoardEventKind::DmaEnd: return same_text(x.dma.channel, y.dma.channel);
    case BoardEventKind::UartTx:
    case BoardEventKind::UartRx: return same_text(x.uart.channel, y.uart.channel);
    default: return true;
    }
}

// The order of the add calls is the order of the steps in a REPEAT line, so changing it changes
// the output. Lines that same_shape accepts give equally many numbers, which lets start_group and
// continues index both by the same k.
Numbers numbers_of(const TraceLine& l)
{
    Numbers n;
    switch (l.type) {
    case TraceLine::Type::Access:
        n.add(l.value);
        n.add(l.word);
        break;
    case TraceLine::Type::Skip:
    case TraceLine::Type::Loop:
        n.add(l.passes);
        for (const TraceLine::Read& r : l.reads) n.add(r.count);
        // With 100 passes of which 90 were skipped, the last number is the 10 that were run.
        if (l.type == TraceLine::Type::Loop) n.add(l.passes - l.skipped);
        break;
    case TraceLine::Type::Event:
        switch (l.event.kind) {
        case BoardEventKind::Exception: n.add(l.event.exception.from); break;
        case BoardEventKind::DmaStart:
        case BoardEventKind::DmaEnd:
            n.add(l.event.dma.source);
            n.add(l.event.dma.destination);
            n.add(l.event.dma.count);
            break;
        case BoardEventKind::LcdFrame: n.add(l.event.frame.number); break;
        case BoardEventKind::PenDown:
            // Widening through int64_t keeps the sign in arithmetic modulo 2^64: from -1 to 1 is a
            // step of 2.
            n.add(uint64_t(int64_t(l.event.pen.x)));
            n.add(uint64_t(int64_t(l.event.pen.y)));
            break;
        case BoardEventKind::UartTx:
        case BoardEventKind::UartRx: n.add(l.event.uart.byte); break;
        default: break;
        }
        break;
    }
    return n;
}

// How a line is named in a REPEAT line, and whether its numbers read best in hex.
std::string line_name(const TraceLine& l, bool& hex)
{
    hex = false;
    switch (l.type) {
    case TraceLine::Type::Access: hex = true; return trace_register_name(l.where);
    case TraceLine::Type::Skip: return "SKIP";
    case TraceLine::Type::Loop: return l.skipped ? "SKIP" : "LOOP";
    case TraceLine::Type::Event: break;
    }
    const BoardEvent& e = l.event;
    switch (e.kind) {
    case BoardEventKind::Exception: hex = true; return std::string("EXC ") + e.exception.kind;
    case BoardEventKind::DmaStart:
    case BoardEventKind::DmaEnd:
        hex = true;
        return std::string(e.kind == BoardEventKind::DmaStart ? "DMA start " : "DMA end ") + e.dma.channel;
    case BoardEventKind::LcdFrame: return "LCD frame";
    case BoardEventKind::PenDown: return "PEN down";
    case BoardEventKind::UartTx:
    case BoardEventKind::UartRx:
        hex = true;
        return std::string(e.uart.channel) + (e.kind == BoardEventKind::UartTx ? " tx" : " rx");
    // The kinds left carry no numbers, so their step lists are empty and end_group doesn't ask for
    // their names.
    default: return "";
    }
}
}  // namespace

std::string trace_register_name(const TraceRegister& r)
{
    if (r.reg) return r.reg->name;
    std::string text;
    if (r.block) {
        text = std::string(r.block->name) + "+";
        append_hex(text, r.address - r.block->base, 1);
    } else {
        append_hex(text, r.address, 8);
    }
    return text;
}

// write tests the size only after a line is appended, so text_ can run past kDrainBytes; the extra
// 4096 bytes leave room for that without a reallocation.
TraceWriter::TraceWriter(std::FILE* out) : out_(out) { text_.reserve(kDrainBytes + 4096); }

// The text still waiting goes out here, so the FILE must be open when the writer is destroyed. It
// is not closed.
TraceWriter::~TraceWriter() { flush(); }

// A line may be held and formatted much later, or compared as part of written_. It carries
// pointers to the function's name and the event's names, not their text, so those must stay valid
// until then.
void TraceWriter::add(TraceLine line)
{
    if (!base_.empty()) {
        if (continues(line)) {
            current_.push_back(std::move(line));
            // A pass is complete. The one held before it is now known not to be the last and is
            // only counted; the new one takes its place in latest_.
            if (current_.size() == base_.size()) {
                if (!latest_.empty()) ++folded_;
                latest_.swap(current_);
                current_.clear();
            }
            return;
        }
        end_group();
    }
    write(line);
    written_.push_back(std::move(line));
    // start_group looks back over two passes at most, so 64 lines are enough for groups of up to
    // 32.
    if (written_.size() > 2 * kMaxGroup) written_.pop_front();
    start_group();
}

// The latest lines written repeat the as many before them, every line a time step apart:
// the next pass is the first that may fold.
void TraceWriter::start_group()
{
    const size_t n = written_.size();
    // Sizes are tried from 1 up and the first that fits wins, so one line repeating is folded as a
    // group of one, not of two. Both passes must lie wholly in written_, hence 2 * size <= n.
    for (size_t size = 1; 2 * size <= n; ++size) {
        const size_t a = n - 2 * size, b = n - size;
        // The first lines of the two passes set the period, and every other pair must be the same
        // time apart. A period of 0 is refused, so lines at one and the same time don't form a
        // group.
        const uint64_t period = written_[b].ps - written_[a].ps;
        bool repeats = period > 0;
        for (size_t i = size; i-- > 0 && repeats;)  // from the latest, where most sizes fail at once
            repeats = written_[b + i].ps - written_[a + i].ps == period && same_shape(written_[a + i], written_[b + i]) &&
                      numbers_of(written_[b + i]).fits;
        if (!repeats) continue;
        base_.assign(written_.begin() + long(b), written_.end());
        steps_.clear();
        for (size_t i = 0; i < size; ++i) {
            const Numbers x = numbers_of(written_[a + i]), y = numbers_of(written_[b + i]);
            std::vector<uint64_t> step(x.count);
            // Steps are taken modulo 2^64, so a falling number needs no special case: from 0x1000
            // to 0xf60 stores 2^64 - 0xa0, and adding it to 0xf60 wraps round to 0xec0.
            for (size_t k = 0; k < x.count; ++k) step[k] = y.n[k] - x.n[k];
            steps_.push_back(std::move(step));
        }
        period_ps_ = period;
        folded_ = 0;
        return;
    }
}

// The line is the next of the group's next pass, its time and numbers moved on by the steps.
bool TraceWriter::continues(const TraceLine& line) const
{
    // current_ holds the lines of the pass under way, so its size is the place of the next one.
    // add empties it as soon as a pass is full, which keeps the index below base_.size().
    const size_t at = current_.size();
    // How many passes the line lies beyond base_: 1 for the first pass after it, 2 once one is
    // held in latest_, and 5 with three folded and one held.
    const uint64_t k = folded_ + (latest_.empty() ? 0 : 1) + 1;
    const TraceLine& base = base_[at];
    if (line.ps != base.ps + k * period_ps_ || !same_shape(line, base)) return false;
    const Numbers want = numbers_of(base), got = numbers_of(line);
    if (!got.fits || got.count != want.count) return false;
    // Each number is worked out from base_, not from the line a pass earlier, so errors can't add
    // up. The sum has 64 bits: a 32-bit value stepping by 0x10 from 0xfffffff0 to 0 doesn't match
    // and ends the group.
    for (size_t i = 0; i < got.count; ++i)
        if (got.n[i] != want.n[i] + k * steps_[at][i]) return false;
    return true;
}

void TraceWriter::end_group()
{
    // Of ten equal passes, the first two were written, the third to the ninth make folded_ 7, and
    // the tenth is in latest_. A third pass alone leaves folded_ at 0 and gets no REPEAT line.
    if (folded_ > 0) {
        // The first folded pass is one period after base_, the second pass.
        append_time(text_, base_[0].ps + period_ps_);
        text_ += " REPEAT ";
        append_dec(text_, folded_);
        text_ += " times every ";
        append_time(text_, period_ps_);
        text_ += " us the ";
        append_dec(text_, base_.size());
        text_ += base_.size() == 1 ? " line above" : " lines above";
        bool any = false;
        for (size_t i = 0; i < base_.size(); ++i) {
            // A line whose numbers all stand still is not named. An empty step list counts as
            // such, since all_of is true for it.
            if (std::all_of(steps_[i].begin(), steps_[i].end(), [](uint64_t s) { return s == 0; })) continue;
            bool hex = false;
            text_ += any ? ", " : " (";
            any = true;
            text_ += line_name(base_[i], hex);
            // An access's word follows its bytes: only the bytes' step is worth telling.
            const size_t shown = base_[i].type == TraceLine::Type::Access ? 1 : steps_[i].size();
            for (size_t k = 0; k < shown; ++k) {
                text_ += ' ';
                // The cast turns a wrapped step back into a negative one: 2^64 - 0xa0 is shown as
                // -0xa0.
                if (hex) append_step_hex(text_, int64_t(steps_[i][k]));
                else append_signed_dec(text_, int64_t(steps_[i][k]));
            }
        }
        text_ += any ? ")\n" : "\n";
    }
    // The held lines move to a local list because add changes latest_ and current_ itself. The
    // whole pass goes first, being older than the one under way. base_ has to be empty before the
    // loop, or add would test the lines against the group just ended.
    std::vector<TraceLine> held;
    held.swap(latest_);
    held.insert(held.end(), std::make_move_iterator(current_.begin()), std::make_move_iterator(current_.end()));
    base_.clear();
    current_.clear();
    folded_ = 0;
    // What was held back is written, and may itself begin a group.
    for (TraceLine& line : held) add(std::move(line));
}

void TraceWriter::flush()
{
    if (!base_.empty()) end_group();
    drain();
    // fwrite may leave bytes in the stream's own buffer; this passes them on to the system.
    std::fflush(out_);
}

void TraceWriter::drain()
{
    if (!text_.empty()) std::fwrite(text_.data(), 1, text_.size(), out_);
    text_.clear();
}

void TraceWriter::write(const TraceLine& line)
{
    append_time(text_, line.ps);
    text_ += ' ';
    format(line);
    if (text_.size() >= kDrainBytes) drain();
}

void TraceWriter::format(const TraceLine& l)
{
    switch (l.type) {
    case TraceLine::Type::Access: {
        append_hex(text_, l.pc, 8);
        text_ += ' ';
        text_ += l.function ? *l.function : std::string("?");
        text_ += l.write ? " W " : " R ";
        append_dec(text_, l.bits);
        text_ += ' ';
        text_ += trace_register_name(l.where);
        text_ += ' ';
        append_hex(text_, l.value, 8);
        if (l.where.reg) {
            // The fields are decoded from the whole register word, not from value, which may be
            // just the bytes of a narrower access.
            const std::string fields = chip_blocks::fields(*l.where.reg, l.word, l.field_bits);
            if (!fields.empty()) text_ += ' ' + fields;
        }
        text_ += '\n';
        return;
    }
    case TraceLine::Type::Skip:
    case TraceLine::Type::Loop: {
        text_ += l.type == TraceLine::Type::Loop && !l.skipped ? "LOOP " : "SKIP ";
        append_dec(text_, l.passes);
        text_ += " passes of ";
        append_hex(text_, l.first, 8);
        text_ += "..";
        append_hex(text_, l.last, 8);
        for (size_t i = 0; i < l.reads.size(); ++i) {
            text_ += i == 0 ? " (R " : ", R ";
            text_ += trace_register_name(l.reads[i].where);
            text_ += " x ";
            append_dec(text_, l.reads[i].count);
        }
        // Without reads no parenthesis was opened, so none is closed. With 100 passes, 90 of them
        // skipped, the line ends in "), 10 of them run".
        if (l.reads.empty()) {
            text_ += '\n';
        } else if (l.type == TraceLine::Type::Loop && l.skipped && l.passes > l.skipped) {
            text_ += "), ";
            append_dec(text_, l.passes - l.skipped);
            text_ += " of them run\n";
        } else {
            text_ += ")\n";
        }
        return;
    }
    case TraceLine::Type::Event: break;
    }
    const BoardEvent& e = l.event;
    switch (e.kind) {
    case BoardEventKind::IrqRaised:
    case BoardEventKind::IrqTaken:
    case BoardEventKind::IrqCleared:
        text_ += std::string("IRQ ") + interrupt_verb(e.kind) + " " + e.interrupt.source + "\n";
        break;
    case BoardEventKind::Exception:
        text_ += std::string("EXC ") + e.exception.kind + " from ";
        append_hex(text_, e.exception.from, 8);
        text_ += '\n';
        break;
    case BoardEventKind::DmaStart:
    case BoardEventKind::DmaEnd:
        text_ += std::string("DMA ") + (e.kind == BoardEventKind::DmaStart ? "start " : "end ") + e.dma.channel + " ";
        append_hex(text_, e.dma.source, 8);
        text_ += ' ';
        append_hex(text_, e.dma.destination, 8);
        text_ += ' ';
        append_dec(text_, e.dma.count);
        text_ += '\n';
        break;
    case BoardEventKind::LcdFrame:
        text_ += "LCD frame ";
        append_dec(text_, e.frame.number);
        text_ += '\n';
        break;
    case BoardEventKind::PenDown:
        text_ += "PEN down " + std::to_string(e.pen.x) + " " + std::to_string(e.pen.y) + "\n";
        break;
    case BoardEventKind::PenUp: text_ += "PEN up\n"; break;
    case BoardEventKind::UartTx:
    case BoardEventKind::UartRx:
        text_ += std::string(e.uart.channel) + (e.kind == BoardEventKind::UartTx ? " tx " : " rx ");
        append_hex(text_, e.uart.byte, 2);
        text_ += '\n';
        break;
    default: break;
    }
}

}  // namespace ev40
