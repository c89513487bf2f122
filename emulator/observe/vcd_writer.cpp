/*
 * Writes signal changes as a VCD text file, limited to a time window. begin supplies the starting
 * levels, change is called for each later change, and end closes the dump with a last time.
 * levels_ is kept up to date before the window opens, so start_dump can give the right values
 * whenever it runs. All output passes through put into buffer_, and drain moves it to the file and
 * records failures.
 */
#include "observe/vcd_writer.h"

#include <algorithm>
#include <cstring>

namespace ev40 {

namespace {
constexpr size_t kBufferBytes = 1 << 20;
constexpr char kFirstCode = '!', kCodes = '~' - '!' + 1;  // the printable characters

// Writes n in base 94, lowest digit first, so each number gets its own code: 0 is "!", 93 is "~",
// and 94 takes two characters, "!" and then the one after it.
std::string code(size_t n)
{
    std::string text;
    do {
        text += char(kFirstCode + n % kCodes);
        n /= kCodes;
    } while (n);
    return text;
}

char value_char(Level level) { return level == Level::High ? '1' : level == Level::Low ? '0' : 'x'; }
}  // namespace

VcdWriter::VcdWriter(std::FILE* out, std::vector<bool> kept, VcdWindow window, std::string comment)
    : out_(out), kept_(std::move(kept)), window_(window), comment_(std::move(comment)), buffer_(kBufferBytes)
{
    const size_t n = board_signals_list().signals.size();
    // A list of the wrong length, an empty one included, means every signal is kept. Codes are
    // then given out to kept signals only, which keeps them short.
    if (kept_.size() != n) kept_.assign(n, true);
    codes_.resize(n);
    for (size_t i = 0, next = 0; i < n; ++i)
        if (kept_[i]) codes_[i] = code(next++);
}

VcdWriter::~VcdWriter() { drain(); }

void VcdWriter::begin(uint64_t ps, const std::vector<Level>& levels)
{
    // Needs one level per board signal, in the order of the signal list, as start_dump uses the
    // same index for kept_ and codes_.
    levels_ = levels;
    if (ps >= window_.from_ps) start_dump(ps);
}

void VcdWriter::change(uint64_t ps, uint32_t signal, Level level)
{
    if (ended_) return;
    // The dump opens at the window's start, before this change is applied. With from_ps 1000 and
    // changes at 900 and 1200, it begins at #1000 with the level set at 900, and #1200 follows.
    if (!started_ && ps >= window_.from_ps) start_dump(window_.from_ps);
    if (started_ && ps > window_.until_ps) {
        end(ps);
        return;
    }
    levels_[signal] = level;
    if (!started_) return;
    write_time(ps);
    write_value(signal, level);
}

void VcdWriter::end(uint64_t ps)
{
    if (ended_) return;
    const uint64_t at = std::min(ps, window_.until_ps);
    // A run that stops before the window opens still gets a header and one set of values, at the
    // time it stopped.
    if (!started_) start_dump(std::min(at, window_.from_ps));
    write_time(std::max(at, last_ps_));
    ended_ = true;
    drain();
}

void VcdWriter::start_dump(uint64_t ps)
{
    started_ = true;
    write_header();
    write_time(ps);
    put("$dumpvars\n");
    for (size_t i = 0; i < levels_.size(); ++i)
        if (kept_[i]) write_value(uint32_t(i), levels_[i]);
    put("$end\n");
}

void VcdWriter::write_header()
{
    put("$version ev40 $end\n");
    if (!comment_.empty()) put("$comment " + comment_ + " $end\n");
    put("$timescale 1 ps $end\n$scope module board $end\n");
    const std::vector<SignalInfo>& signals = board_signals_list().signals;
    const char* scope = nullptr;
    for (size_t i = 0; i < signals.size(); ++i) {
        if (!kept_[i]) continue;
        // A scope is opened whenever the name differs from that of the kept signal before, so a
        // block without kept signals gets none.
        if (!scope || std::strcmp(scope, signals[i].scope) != 0) {
            if (scope) put("$upscope $end\n");
            scope = signals[i].scope;
            put(std::string("$scope module ") + scope + " $end\n");
        }
        put("$var wire 1 " + codes_[i] + " " + signals[i].name + " $end\n");
    }
    if (scope) put("$upscope $end\n");
    put("$upscope $end\n$enddefinitions $end\n");
}

void VcdWriter::write_time(uint64_t ps)
{
    // Changes at the same time share one time line. last_ps_ starts as UINT64_MAX, so a first time
    // of 0 is still written.
    if (ps == last_ps_) return;
    last_ps_ = ps;
    char text[24];
    char* end = text + sizeof text;
    char* p = end;
    *--p = '\n';
    do {
        *--p = char('0' + ps % 10);
        ps /= 10;
    } while (ps);
    *--p = '#';
    put(p, size_t(end - p));
}

void VcdWriter::write_value(uint32_t signal, Level level)
{
    put(value_char(level));
    put(codes_[signal]);
    put('\n');
}

void VcdWriter::put(char c)
{
    if (used_ == buffer_.size()) drain();
    buffer_[used_++] = c;
}

void VcdWriter::put(const char* text, size_t length)
{
    // What is buffered must go out first, or a text too long for the buffer would overtake it.
    if (used_ + length > buffer_.size()) drain();
    if (length > buffer_.size()) {
        if (std::fwrite(text, 1, length, out_) != length) failed_ = true;
        bytes_ += length;
        return;
    }
    std::memcpy(buffer_.data() + used_, text, length);
    used_ += length;
}

void VcdWriter::drain()
{
    if (used_ && std::fwrite(buffer_.data(), 1, used_, out_) != used_) failed_ = true;
    bytes_ += used_;
    used_ = 0;
    // Flushing brings out write errors that stdio would otherwise report later; failed_ stays set
    // once it is.
    if (std::fflush(out_) != 0) failed_ = true;
}

}  // namespace ev40
