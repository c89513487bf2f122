/*
 * Turns the text of an input log into checked events and turns events back into the same syntax.
 * Parsing takes the header line first, then origin lines until the first event, then events in
 * order of cycle. Each line is split into tokens, its keyword is looked up in a table, and
 * LineReader checks every field by position. The first mistake ends the parse with an
 * InputLogError carrying the file and line. The formatting functions use the same tables of names,
 * so both directions share one spelling.
 */
#include "front/recording/input_log.h"

#include <cstdio>
#include <sstream>

#include "core/diagnostics.h"
#include "debug/gdb_target.h"
#include "debug/rsp_packet.h"
#include "devices/uart.h"
#include "front/cli/user_files.h"
#include "front/scripts/line_tokens.h"

namespace ev40 {

namespace {
constexpr int kScreenWidth = 320;
constexpr int kScreenHeight = 240;
// A debugger writes at most a packet's worth at once; far more is surely a mistake.
constexpr size_t kMaxMemoryBytes = 1u << 16;
// Past this the board's clock would run for years.
constexpr uint64_t kMaxCycle = 1ull << 62;

// Register names with GDB's numbers for them, used both to read and to write events. The numbers
// jump from 15 to 25 because GDB's numbering puts the CPSR there.
struct Register {
    const char* name;
    uint32_t number;
};
constexpr Register kRegisters[] = {
    {"r0", 0}, {"r1", 1}, {"r2", 2}, {"r3", 3}, {"r4", 4}, {"r5", 5}, {"r6", 6}, {"r7", 7}, {"r8", 8},
    {"r9", 9}, {"r10", 10}, {"r11", 11}, {"r12", 12}, {"sp", 13}, {"lr", 14}, {"pc", 15}, {"cpsr", 25},
};

// One row per event kind: the word in the file, the kind, and the syntax quoted in error messages.
// A new kind needs a row here and a case in the switches of parse_event and format_input_event.
struct EventSyntax {
    const char* name;
    InputEvent::Kind kind;
    const char* usage;
};
constexpr EventSyntax kEvents[] = {
    {"press", InputEvent::Kind::Press, "CYCLE press X Y"},
    {"move", InputEvent::Kind::Move, "CYCLE move X Y"},
    {"release", InputEvent::Kind::Release, "CYCLE release"},
    {"serial", InputEvent::Kind::Serial, "CYCLE serial \"TEXT\""},
    {"memory", InputEvent::Kind::Memory, "CYCLE memory ADDRESS HEX at PC"},
    {"register", InputEvent::Kind::Register, "CYCLE register NAME VALUE at PC"},
    {"reset", InputEvent::Kind::Reset, "CYCLE reset at PC"},
    {"end", InputEvent::Kind::End, "CYCLE end"},
};

const EventSyntax& syntax_of(InputEvent::Kind kind)
{
    for (const EventSyntax& e : kEvents)
        if (e.kind == kind) return e;
    // Each kind has a row, so this serves only a value outside the enum.
    return kEvents[0];
}

std::string register_name(uint32_t number)
{
    for (const Register& r : kRegisters)
        if (r.number == number) return r.name;
    // The parser does not accept this name, so an event with such a number cannot be read back.
    return "r?";
}

// Checked access to the tokens of one line by index, where 0 is the first word. Messages are
// worded as what was expected, followed by what was found. It keeps references to the file name
// and the tokens, so both must outlive it.
class LineReader {
public:
    LineReader(const std::string& file, int line, const std::vector<Token>& tokens, const char* usage)
        : file_(file), line_(line), tokens_(tokens), usage_(usage)
    {
    }

    [[noreturn]] void fail(const std::string& message) const { throw InputLogError(file_, line_, message); }

    // The word at `n`, or a mistake naming `what` was missing.
    const Token& word(size_t n, const std::string& what) const
    {
        if (n >= tokens_.size()) fail(what + " (" + usage_ + ")");
        // Quotes mark serial text only; a quoted number or keyword is refused.
        if (tokens_[n].quoted) fail(what + " without quotes, found \"" + tokens_[n].text + "\"");
        return tokens_[n];
    }
    uint64_t decimal(size_t n, const std::string& what, uint64_t max) const
    {
        const std::string& t = word(n, what).text;
        // Any 19-digit number fits in 64 bits, so std::stoull below cannot overflow. Testing for
        // digits also keeps out the signs and leading spaces it would accept.
        if (t.empty() || t.size() > 19 || t.find_first_not_of("0123456789") != std::string::npos)
            fail(what + " as a whole number, found \"" + t + "\"");
        const uint64_t v = std::stoull(t);
        if (v > max) fail(what + " up to " + std::to_string(max) + ", found " + t);
        return v;
    }
    uint32_t word32(size_t n, const std::string& what) const
    {
        const std::string& t = word(n, what).text;
        uint32_t value = 0;
        // A text shorter than two characters already fails the comparison, so substr(2) is never
        // reached out of range.
        if (t.compare(0, 2, "0x") != 0 || !rsp::parse_hex(std::string_view(t).substr(2), value))
            fail(what + " as 0x and up to 8 hexadecimal digits, found \"" + t + "\"");
        return value;
    }
    std::string bytes_in_hex(size_t n, const std::string& what) const
    {
        const std::string& t = word(n, what).text;
        std::vector<uint8_t> bytes;
        if (t.empty() || !rsp::from_hex(t, bytes)) fail(what + " as pairs of hexadecimal digits, found \"" + t + "\"");
        if (bytes.size() > kMaxMemoryBytes)
            fail(what + " of up to " + std::to_string(kMaxMemoryBytes) + " bytes, found " + std::to_string(bytes.size()));
        // The string is a plain byte container here and may hold zero bytes, as InputEvent keeps
        // serial and memory bytes in one field.
        return std::string(bytes.begin(), bytes.end());
    }
    uint32_t register_number(size_t n) const
    {
        const std::string& t = word(n, "NAME").text;
        for (const Register& r : kRegisters)
            if (t == r.name) return r.number;
        fail("NAME as r0..r12, sp, lr, pc or cpsr, found \"" + t + "\"");
    }
    std::string text(size_t n) const
    {
        // Does its own check for a missing token because word() refuses quoted ones, while this
        // field must be quoted.
        if (n >= tokens_.size()) fail(std::string("the text in double quotes (") + usage_ + ")");
        const Token& t = tokens_[n];
        if (!t.quoted) fail("the text in double quotes, found " + t.text);
        if (t.text.empty()) fail("a text that is not empty");
        // More would be lost on the line: the far end queues no more ahead of the program.
        if (t.text.size() > Uart::kPendingLimit)
            fail("a text of up to " + std::to_string(Uart::kPendingLimit) + " bytes, what UART0's line queues ahead, "
                 "found " + std::to_string(t.text.size()));
        return t.text;
    }
    std::string digest(size_t n) const
    {
        const std::string& t = word(n, "SHA256").text;
        // Accepting lower case only gives each digest a single spelling.
        if (t.size() != 64 || t.find_first_not_of("0123456789abcdef") != std::string::npos)
            fail("SHA256 as 64 lower-case hexadecimal digits, found \"" + t + "\"");
        return t;
    }
    // "at PC" from `n`; the line ends after it.
    uint32_t halted_at(size_t n) const
    {
        // Takes two tokens. For a memory event `n` is 4: "at" is token 4, the PC token 5, and a
        // token 6 is an error.
        if (word(n, "at PC").text != "at") fail("at PC (" + std::string(usage_) + "), found \"" + tokens_[n].text + "\"");
        const uint32_t pc = word32(n + 1, "PC");
        ends_after(n + 1);
        return pc;
    }
    void ends_after(size_t n) const
    {
        // `n` is the index of the last token allowed.
        if (tokens_.size() > n + 1)
            fail(std::string("the end of the line (") + usage_ + "), found \"" + tokens_[n + 1].text + "\"");
    }

private:
    const std::string& file_;
    int line_;
    const std::vector<Token>& tokens_;
    const char* usage_;
};

// Works in two stages: the cycle and the keyword are read with a general usage text, then a second
// reader carries the usage of the event found, so that later messages show the right syntax.
InputEvent parse_event(const std::string& file, int line, const std::vector<Token>& tokens)
{
    const LineReader cycle_reader(file, line, tokens, "CYCLE EVENT ...");
    InputEvent e;
    e.line = line;
    e.cycle = cycle_reader.decimal(0, "CYCLE", kMaxCycle);
    const EventSyntax* syntax = nullptr;
    if (tokens.size() > 1 && !tokens[1].quoted)
        for (const EventSyntax& s : kEvents)
            if (tokens[1].text == s.name) syntax = &s;
    if (!syntax)
        cycle_reader.fail("an event (press, move, release, serial, memory, register, reset, end) after the cycle" +
                          (tokens.size() > 1 ? ", found \"" + tokens[1].text + "\"" : std::string()));
    const LineReader r(file, line, tokens, syntax->usage);
    e.kind = syntax->kind;
    using Kind = InputEvent::Kind;
    switch (e.kind) {
    case Kind::Press:
    case Kind::Move:
        // The largest values are 319 and 239, the last pixel of each direction.
        e.x = int(r.decimal(2, "X", kScreenWidth - 1));
        e.y = int(r.decimal(3, "Y", kScreenHeight - 1));
        r.ends_after(3);
        break;
    case Kind::Serial:
        e.bytes = r.text(2);
        r.ends_after(2);
        break;
    case Kind::Memory:
        e.address = r.word32(2, "ADDRESS");
        e.bytes = r.bytes_in_hex(3, "HEX");
        // Added in 64 bits, since a 32-bit sum would wrap to a small number. Four bytes at
        // 0xfffffffc end exactly at the limit and pass; five are refused.
        if (uint64_t(e.address) + e.bytes.size() > (1ull << 32)) r.fail("bytes past the end of the address space");
        e.pc = r.halted_at(4);
        break;
    case Kind::Register:
        // For this kind `address` holds the register's number, which format_input_event turns back
        // into its name.
        e.address = r.register_number(2);
        e.value = r.word32(3, "VALUE");
        // Other registers take any 32-bit value; the CPSR's mode bits must name a mode.
        if (e.address == GdbTarget::kCpsrNumber && !GdbTarget::names_a_mode(e.value))
            r.fail("a CPSR whose mode bits name a mode (0x10 usr, 0x11 fiq, 0x12 irq, 0x13 svc, 0x17 abt, 0x1b und, "
                   "0x1f sys), found " + hex32(e.value));
        e.pc = r.halted_at(4);
        break;
    case Kind::Reset:
        e.pc = r.halted_at(2);
        break;
    case Kind::Release:
    case Kind::End:
        r.ends_after(1);
        break;
    }
    return e;
}

// An origin line ("image SHA256", "pictures SHA256", "from main", "from state SHA256"), if
// the line is one.
bool parse_origin(const std::string& file, int line, const std::vector<Token>& tokens, InputLogOrigin& origin)
{
    struct Field {
        const char* word;
        std::string InputLogOrigin::*member;
        const char* usage;
    };
    // The pointer to member lets one piece of code check and fill whichever field the keyword
    // selects.
    static constexpr Field kFields[] = {{"image", &InputLogOrigin::image, "image SHA256"},
                                        {"pictures", &InputLogOrigin::pictures, "pictures SHA256"},
                                        {"from", &InputLogOrigin::from, "from main | from state SHA256"}};
    const Field* f = nullptr;
    // Needs at least one token; parse_input_log skips lines without any before calling.
    for (const Field& candidate : kFields)
        if (!tokens[0].quoted && tokens[0].text == candidate.word) f = &candidate;
    // Nothing is reported here: the caller goes on to read the line as an event, and that produces
    // the message if it is neither.
    if (!f) return false;
    const std::string word = f->word;
    std::string* field = &(origin.*(f->member));
    const LineReader r(file, line, tokens, f->usage);
    // Each accepted line leaves its field filled, so an empty field means the keyword has not been
    // seen yet.
    if (!field->empty()) r.fail("a second \"" + word + "\" line");
    if (word != "from") {
        *field = r.digest(1);
        r.ends_after(1);
    } else if (r.word(1, "main or state").text == "main") {
        *field = "main";
        r.ends_after(1);
    } else {
        // The word() call in the condition above has already made sure that token 1 exists. Only
        // the digest is stored for a state; 64 hexadecimal digits cannot be mistaken for "main".
        if (tokens[1].text != "state") r.fail("main or state SHA256 after from, found \"" + tokens[1].text + "\"");
        *field = r.digest(2);
        r.ends_after(2);
    }
    return true;
}

// Tells a log of another format version from a file that is no input log. "ev40-inputs 2" is
// reported as version 2, and anything without that first word as a missing header.
[[noreturn]] void bad_header(const std::string& file, int line, const std::string& found)
{
    const std::string format = "ev40-inputs";
    // Searching backwards from position 0 can match only at the start of the line.
    if (found.rfind(format + " ", 0) == 0)
        throw InputLogError(file, line, "format version " + found.substr(format.size() + 1) +
                                            " is not known; this ev40 reads \"" + kInputLogHeader + "\"");
    throw InputLogError(file, line, std::string("the header \"") + kInputLogHeader + "\" on the first line, found \"" +
                                        found + "\"");
}
}  // namespace

const char* input_event_name(InputEvent::Kind kind) { return syntax_of(kind).name; }

// Builds the line that parse_event reads: a press at cycle 1200 on pixel (10, 20) becomes "1200
// press 10 20". The fields are not checked here, so values out of range are written as they are.
std::string format_input_event(const InputEvent& e)
{
    std::string out = std::to_string(e.cycle) + " " + input_event_name(e.kind);
    using Kind = InputEvent::Kind;
    switch (e.kind) {
    case Kind::Press:
    case Kind::Move: out += " " + std::to_string(e.x) + " " + std::to_string(e.y); break;
    case Kind::Serial: out += " " + quote_for_line(e.bytes); break;
    case Kind::Memory: out += " " + hex32(e.address) + " " + rsp::to_hex(e.bytes); break;
    case Kind::Register: out += " " + register_name(e.address) + " " + hex32(e.value); break;
    case Kind::Release:
    case Kind::Reset:
    case Kind::End: break;
    }
    if (e.from_debugger()) out += " at " + hex32(e.pc);
    return out;
}

// Escaping covers the whole message, as both the file name and quoted pieces of the line can
// contain unprintable bytes.
InputLogError::InputLogError(const std::string& file, int line, const std::string& message)
    : std::runtime_error(printable(file + ":" + std::to_string(line) + ": " + message))
{
}

std::string format_input_log_origin(const InputLogOrigin& origin)
{
    std::string out;
    if (!origin.image.empty()) out += "image " + origin.image + "\n";
    if (!origin.pictures.empty()) out += "pictures " + origin.pictures + "\n";
    // Adds back the word "state" that parse_origin drops when it stores the digest.
    if (origin.from == "main") out += "from main\n";
    else if (!origin.from.empty()) out += "from state " + origin.from + "\n";
    return out;
}

InputLog parse_input_log(const std::string& text, const std::string& file)
{
    InputLog log;
    std::vector<InputEvent>& events = log.events;
    std::istringstream in(text);
    std::string line;
    int number = 0;
    bool header = false;
    while (std::getline(in, line)) {
        ++number;
        if (!header) {
            // The header is compared as a whole, so the carriage return of a Windows line ending
            // has to go first.
            if (!line.empty() && line.back() == '\r') line.pop_back();
            // Must be the very first line: even a blank line or a comment ahead of it is refused.
            if (line != kInputLogHeader) bad_header(file, number, line);
            header = true;
            continue;
        }
        std::vector<Token> tokens;
        try {
            tokens = line_tokens(line);
        } catch (const TokenError& e) {
            // Token errors know only the column; the file and line are added here.
            throw InputLogError(file, number, std::string(e.what()) + " (column " + std::to_string(e.column()) + ")");
        }
        if (tokens.empty()) continue;
        // Origin lines count only before the first event. After it, the same words go to
        // parse_event and fail there as a bad cycle.
        if (events.empty() && parse_origin(file, number, tokens, log.origin)) continue;
        // Checked after the skip of empty lines, so blank ones may still follow the end. A log
        // without an end event is accepted as well.
        if (!events.empty() && events.back().kind == InputEvent::Kind::End)
            throw InputLogError(file, number, "nothing after the end of the run (line " +
                                                  std::to_string(events.back().line) + ")");
        InputEvent e = parse_event(file, number, tokens);
        // Equal cycles are allowed, and such events keep their order in the file.
        if (!events.empty() && e.cycle < events.back().cycle)
            throw InputLogError(file, number, "cycle " + std::to_string(e.cycle) + " before the cycle " +
                                                  std::to_string(events.back().cycle) + " of line " +
                                                  std::to_string(events.back().line) +
                                                  ": events come in the order of time");
        events.push_back(std::move(e));
    }
    // Reached without a header only when the text is empty, as the loop then never runs.
    if (!header) bad_header(file, 1, "");
    return log;
}

InputLog load_input_log(const std::string& path)
{
    std::vector<uint8_t> bytes;
    try {
        bytes = read_input_file(path, "input log", kMaxInputLogBytes);
    } catch (const UserFileError& e) {
        // Passes on the reason alone, because InputLogError puts the path in front itself.
        throw InputLogError(path, 0, e.reason());
    }
    return parse_input_log(std::string(bytes.begin(), bytes.end()), path);
}

}  // namespace ev40
