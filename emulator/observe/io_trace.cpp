/*
 * Turns board events into trace lines and folds polling loops so that they do not flood the
 * output. Register accesses go through on_access(), which keeps a copy of each register's value
 * even for accesses that are filtered out; other events are filtered by kept() and written
 * directly. Reads pass through fold_read(), which detects a repeating sequence and then only
 * counts it, and fold_skip() adds the passes fast-forward skipped. Whatever else is to be written
 * must call end_fold() first, or the lines would be out of time order.
 */
#include "observe/io_trace.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "board/board.h"
#include "board/chip_blocks.h"
#include "devices/register_access.h"
#include "devices/register_file.h"

namespace ev40 {

namespace {
// Returns null for an unknown name. kept() then finds no match in a list of blocks, but an empty
// list still keeps the event.
const chip_registers::Block* block_named(const char* name)
{
    for (const chip_registers::Block* block : chip_registers::kBlocks)
        if (std::strcmp(block->name, name) == 0) return block;
    return nullptr;
}
}  // namespace

// Splits at commas and keeps the blocks in order of first mention, so a name given twice appears
// once. The first unknown name throws, and nothing is returned for the names before it.
std::vector<const chip_registers::Block*> parse_trace_blocks(const std::string& list)
{
    std::vector<const chip_registers::Block*> blocks;
    size_t start = 0;
    for (;;) {
        const size_t comma = list.find(',', start);
        const std::string name = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        const chip_registers::Block* block = chip_blocks::find(name);
        if (!block)
            throw std::invalid_argument("unknown block \"" + name + "\" (blocks: " + chip_blocks::user_names() + ")");
        if (std::find(blocks.begin(), blocks.end(), block) == blocks.end()) blocks.push_back(block);
        if (comma == std::string::npos) return blocks;
        start = comma + 1;
    }
}

IoTrace::IoTrace(Board& board, std::FILE* out, IoTraceFilter filter)
    : board_(board), writer_(out), filter_(std::move(filter))
{
}

IoTrace::~IoTrace()
{
    // Writes out a loop still being folded and unsubscribes, so that the board does not call a
    // destroyed listener.
    set_on(false);
    writer_.flush();
}

void IoTrace::set_on(bool on)
{
    if (on == on_) return;
    // The fold must be written before the flush. Clearing the recent reads keeps those from before
    // a pause from forming a loop with those after it.
    end_fold();
    recent_.clear();
    writer_.flush();
    on_ = on;
    // The signals' changes and a state replaced are the value-change dump's, no lines here.
    constexpr BoardEventKinds kTraced =
        kAllBoardEvents & ~(event_kind(BoardEventKind::Signals) | event_kind(BoardEventKind::StateReplaced));
    if (on) board_.events().subscribe(*this, kTraced);
    else board_.events().unsubscribe(*this);
}

void IoTrace::set_blocks(std::vector<const chip_registers::Block*> blocks) { filter_.blocks = std::move(blocks); }

IoTrace::Known& IoTrace::known(uint32_t address)
{
    // Accesses of any width share the entry of their aligned word: 0x...01 and 0x...02 both lead
    // to 0x...00. The value starts at the register's reset value, or 0 where no register is known.
    const uint32_t word = address & ~3u;
    auto it = known_.find(word);
    if (it != known_.end()) return it->second;
    const chip_blocks::Located at = chip_blocks::locate(word);
    return known_.emplace(word, Known{at.block, at.reg, at.reg ? at.reg->reset : 0}).first->second;
}

// What the device holds now, before a write reaches it.
uint32_t IoTrace::held(const Known& k, uint32_t address) const
{
    // Falls back on the remembered value when the device has no register file or cannot be peeked.
    // The word must already have been through known(), since at() throws otherwise.
    const RegisterFile* file = k.reg ? board_.devices().registers_of(*k.block) : nullptr;
    uint32_t value = 0;
    return file && file->peek(k.reg->offset, value) ? value : known_.at(address & ~3u).value;
}

bool IoTrace::kept(const chip_registers::Block* block) const
{
    return filter_.blocks.empty() ||
           std::find(filter_.blocks.begin(), filter_.blocks.end(), block) != filter_.blocks.end();
}

bool IoTrace::kept(const BoardEvent& e)
{
    switch (e.kind) {
    case BoardEventKind::RegisterRead:
    case BoardEventKind::RegisterWrite: return kept(known(e.access.address).block);
    case BoardEventKind::IrqRaised:
    case BoardEventKind::IrqTaken:
    case BoardEventKind::IrqCleared: return kept(&chip_registers::INTC);
    case BoardEventKind::DmaStart:
    case BoardEventKind::DmaEnd: return kept(block_named(e.dma.channel));
    case BoardEventKind::LcdFrame: return e.frame.refresh && kept(&chip_registers::LCD);  // refreshes only
    case BoardEventKind::UartTx:
    case BoardEventKind::UartRx: return kept(block_named(e.uart.channel));
    case BoardEventKind::Skip:
        // A skipped loop that read no registers belongs to no block and passes any filter.
        // Otherwise one register of a kept block is enough.
        if (e.skip.read_count == 0) return true;
        for (uint32_t i = 0; i < e.skip.read_count; ++i)
            if (kept(known(e.skip.reads[i].address).block)) return true;
        return false;
    case BoardEventKind::Exception:
    case BoardEventKind::PenDown:
    case BoardEventKind::PenUp: return true;
    case BoardEventKind::Signals:  // the value-change dump's, not a line of the trace
    case BoardEventKind::StateReplaced: return false;
    }
    return true;
}

const std::string& IoTrace::function_at(uint32_t pc)
{
    // Names are looked up once per pc, because a polling loop asks for the same few again and
    // again. An address exactly at a symbol gets "+0x0", so named places have the same form.
    auto it = functions_.find(pc);
    if (it != functions_.end()) return it->second;
    std::string name = board_.image().describe_address(pc);
    if (name.empty()) name = "?";
    else if (name.find('+') == std::string::npos) name += "+0x0";
    return functions_.emplace(pc, std::move(name)).first->second;
}

TraceRegister IoTrace::where(uint32_t address)
{
    const Known& k = known(address);
    return {k.block, k.reg, address};
}

void IoTrace::on_board_event(const BoardEvent& e)
{
    // Accesses go ahead of the time and block filters because on_access() has to learn from those
    // left out too.
    if (e.kind == BoardEventKind::RegisterRead || e.kind == BoardEventKind::RegisterWrite) {
        on_access(e);
        return;
    }
    // An event that is filtered out returns before end_fold(), so it does not break up a loop
    // being folded.
    if (e.picoseconds < filter_.from_ps || !kept(e)) return;
    if (e.kind == BoardEventKind::Skip && fold_skip(e)) return;
    end_fold();
    recent_.clear();
    write_event(e);
}

void IoTrace::write_event(const BoardEvent& e)
{
    if (e.kind == BoardEventKind::Skip) {
        write_skip(e);
        return;
    }
    TraceLine line;
    line.type = TraceLine::Type::Event;
    line.ps = e.picoseconds;
    line.event = e;
    writer_.add(std::move(line));
}

// Accesses before the start, and of blocks left out, still tell what the registers hold.
void IoTrace::on_access(const BoardEvent& e)
{
    const RegisterAccessEvent& a = e.access;
    const bool write = e.kind == BoardEventKind::RegisterWrite;
    Known& k = known(a.address);
    // Before a write, the device is asked for the old value, since it may have changed the
    // register itself since the last access.
    const uint32_t old = write ? held(k, a.address) : k.value;
    const uint32_t word = narrow_write(old, a.address, a.value, a.bits / 8);
    const bool one_to_clear = k.reg && k.reg->one_to_clear;
    // What a write-one-to-clear register holds afterwards is not what was written.
    if (!(write && one_to_clear)) k.value = word;
    if (e.picoseconds < filter_.from_ps || !kept(k.block)) return;
    if (!write) {
        fold_read(e);
        return;
    }
    end_fold();
    recent_.clear();
    // Normally the marked fields are those that changed: 0x0f to 0x0d marks 0x02. For a
    // write-one-to-clear register they are the ones written, moved to their place in the word: a
    // byte of 0x04 at offset 1 marks 0x0400.
    write_access(e, word, one_to_clear ? a.value << 8 * (a.address & 3) : old ^ word);
}

void IoTrace::write_access(const BoardEvent& e, uint32_t word, uint32_t bits)
{
    const RegisterAccessEvent& a = e.access;
    TraceLine line;
    line.ps = e.picoseconds;
    line.write = e.kind == BoardEventKind::RegisterWrite;
    line.bits = a.bits;
    line.pc = a.pc;
    line.value = a.value;
    line.word = word;
    line.field_bits = bits;
    // The line points into the functions_ cache instead of copying the name, so the entry must
    // stay in place while the line is in use.
    line.function = &function_at(a.pc);
    line.where = where(a.address);
    writer_.add(std::move(line));
}

// A read's fields are those its value sets.
void IoTrace::write_read(const BoardEvent& e)
{
    const unsigned shift = 8 * (e.access.address & 3);
    // A 32-bit read is handled apart because shifting 1u by 32 is undefined. A byte of 0x81 read
    // at offset 1 gives the mask 0xff00 and the word 0x8100.
    const uint32_t mask = e.access.bits >= 32 ? ~0u : ((1u << e.access.bits) - 1) << shift;
    const uint32_t word = (e.access.value << shift) & mask;
    write_access(e, word, word);
}

void IoTrace::write_skip(const BoardEvent& e)
{
    const SkipEvent& s = e.skip;
    TraceLine line;
    line.type = TraceLine::Type::Skip;
    line.ps = e.picoseconds;
    line.passes = s.passes;
    line.first = s.first;
    line.last = s.last;
    // Reads are given for the whole skip: 1000 passes of 2 reads each show as 2000.
    for (uint32_t i = 0; i < s.read_count; ++i) line.reads.push_back({where(s.reads[i].address), s.passes * s.reads[i].per_pass});
    writer_.add(std::move(line));
}

namespace {
bool same_place(const BoardEvent& a, const BoardEvent& b)
{
    // The value is left out on purpose of the comparison: a loop that polls a changing register is
    // still the same loop.
    return a.access.pc == b.access.pc && a.access.address == b.access.address && a.access.bits == b.access.bits;
}
}  // namespace

// While a loop is being folded, a read at one of its places is only counted; one anywhere else
// ends the fold and is then treated as an ordinary read. Ordinary reads are written at once and
// remembered. Reads A, B, A, B are thus all written, the fourth establishes a loop of period 2,
// and folding starts with the fifth.
void IoTrace::fold_read(const BoardEvent& e)
{
    if (!loop_.empty()) {
        const auto place = std::find_if(loop_.begin(), loop_.end(), [&](const Place& p) { return same_place(p.read, e); });
        if (place != loop_.end()) {
            ++place->count;
            loop_from_ps_ = std::min(loop_from_ps_, e.picoseconds);
            // latest_ slides along with as many reads as a pass has, for end_fold() to write in
            // full.
            if (latest_.size() == loop_.size()) latest_.erase(latest_.begin());
            latest_.push_back(e);
            return;
        }
        end_fold();
    }
    write_read(e);
    // Two passes of the longest period are all the search below can compare, so older reads are
    // dropped.
    if (recent_.size() == 2 * kMaxPeriod) recent_.erase(recent_.begin());
    recent_.push_back(e);
    // The last `period` reads repeat the `period` before them: a loop, from its next pass on.
    const size_t n = recent_.size();
    for (size_t period = 1; 2 * period <= n; ++period) {
        bool repeats = true;
        for (size_t i = 0; i < period && repeats; ++i) repeats = same_place(recent_[n - period + i], recent_[n - 2 * period + i]);
        if (!repeats) continue;
        loop_first_ = UINT32_MAX;
        loop_last_ = 0;
        for (size_t i = n - period; i < n; ++i) {
            // Counts start at 0 because the reads that revealed the loop have already been
            // written.
            loop_.push_back({recent_[i], 0});
            loop_first_ = std::min(loop_first_, recent_[i].access.pc);
            loop_last_ = std::max(loop_last_, recent_[i].access.pc);
        }
        loop_from_ps_ = UINT64_MAX;
        skipped_ = 0;
        recent_.clear();
        return;
    }
}

// Passes of the loop being folded that fast-forward skipped: they read its registers only.
bool IoTrace::fold_skip(const BoardEvent& e)
{
    const SkipEvent& skip = e.skip;
    if (loop_.empty() || skip.read_count == 0) return false;
    // Counts are collected first and applied only when each kept register belongs to the loop. A
    // skip that is turned down leaves the fold untouched, and on_board_event() then ends it and
    // writes the skip as its own line.
    std::vector<std::pair<Place*, uint64_t>> counted;
    for (uint32_t i = 0; i < skip.read_count; ++i) {
        const uint32_t address = skip.reads[i].address;
        if (!kept(known(address).block)) continue;  // left out of the trace, and so of the loop
        // Matched by address alone, as a skip's reads are given by register, and the first place
        // with that address takes the count.
        const auto place = std::find_if(loop_.begin(), loop_.end(), [&](const Place& p) { return p.read.access.address == address; });
        if (place == loop_.end()) return false;
        counted.push_back({&*place, skip.passes * skip.reads[i].per_pass});
    }
    for (const auto& [place, reads] : counted) place->count += reads;
    skipped_ += skip.passes;
    loop_from_ps_ = std::min(loop_from_ps_, e.picoseconds);
    loop_first_ = std::min(loop_first_, skip.first);
    loop_last_ = std::max(loop_last_, skip.last);
    return true;
}

void IoTrace::end_fold()
{
    if (loop_.empty()) return;
    // The latest pass is written in full: what the loop read last, and so why it ended.
    for (const BoardEvent& e : latest_)
        for (Place& p : loop_)
            if (same_place(p.read, e)) {
                // Each read in latest_ was counted once at the first matching place, so taking it
                // off there cannot go below zero.
                --p.count;
                break;
            }
    // With a loop of A and B folded for 5 passes, both counts drop from 5 to 4: the loop line says
    // 4 passes, and the last A and B follow in full. If only the latest pass was folded, the
    // counts are 0 and no loop line is written.
    uint64_t passes = 0;
    for (const Place& p : loop_) passes = std::max(passes, p.count);
    if (passes) {
        TraceLine line;
        line.type = TraceLine::Type::Loop;
        line.ps = loop_from_ps_;
        line.passes = passes;
        line.skipped = skipped_;
        line.first = loop_first_;
        line.last = loop_last_;
        for (const Place& p : loop_) line.reads.push_back({where(p.read.access.address), p.count});
        writer_.add(std::move(line));
    }
    // These come after the loop line because they happened last, and latest_ holds them in time
    // order.
    for (const BoardEvent& e : latest_) write_read(e);
    loop_.clear();
    latest_.clear();
}

}  // namespace ev40
