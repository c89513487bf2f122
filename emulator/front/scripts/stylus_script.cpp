/*
 * Turns the text of a script into a list of checked commands, or throws a ScriptError with the
 * file, line and column to blame. Each line is split into tokens, its first token is looked up in
 * a table of commands, and the arguments are checked by small helpers that share one LineParser
 * for their errors. Two rules reach across lines: the pen's state is followed from command to
 * command, and the waits that are certain are added up once all lines are read. The first error
 * ends the parse, so a caller gets a whole list or none.
 */
#include "front/scripts/stylus_script.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "board/memory_map.h"
#include "core/diagnostics.h"
#include "front/cli/user_files.h"
#include "front/media/file_extension.h"
#include "front/media/panel_picture.h"
#include "front/scripts/line_tokens.h"

namespace ev40 {

// what() reads "a.script:3:7: message"; line and column are also kept as numbers.
ScriptError::ScriptError(const std::string& file, int line, int column, const std::string& message)
    : std::runtime_error(file + ":" + std::to_string(line) + ":" + std::to_string(column) + ": " + message),
      line_(line), column_(column)
{
}

namespace {

// Coordinates run from 0 to one less than these, so X ends at 319 and Y at 239.
constexpr int kScreenWidth = 320;
constexpr int kScreenHeight = 240;
// A day of virtual time: longer waits are surely a typo.
constexpr uint64_t kMaxMs = 24ull * 3600 * 1000;

// Knows where a line stands, so that helpers need to pass only a column and a message. It holds
// references to the file name and the line's text and must not outlive either; the parse loop
// makes a new one for each line.
class LineParser {
public:
    LineParser(const std::string& file, int line, const std::string& text) : file_(file), line_(line), text_(text) {}

    [[noreturn]] void fail(int column, const std::string& message) const
    {
        throw ScriptError(file_, line_, column, message);
    }

    // The column to blame when an argument is missing, as there is no token to point at.
    int end_column() const { return line_end_column(text_); }

    // A TokenError knows only its column; going through fail() adds the file and the line.
    std::vector<Token> tokens() const
    {
        try {
            return line_tokens(text_);
        } catch (const TokenError& e) {
            fail(e.column(), e.what());
        }
    }

private:
    const std::string& file_;
    int line_;
    const std::string& text_;
};

// Ties a command's word to its kind and to the usage text that its error messages quote.
struct CommandSyntax {
    const char* name;
    StylusCommand::Kind kind;
    const char* usage;
};

// The lookup is by name, so the order here is free. A new command also needs its case in
// parse_line, where without one it would accept no arguments, and its name in the message for
// unknown commands.
const CommandSyntax kCommands[] = {
    {"tap", StylusCommand::Kind::Tap, "tap X Y [HOLD_MS]"},
    {"press", StylusCommand::Kind::Press, "press X Y"},
    {"move", StylusCommand::Kind::Move, "move X Y"},
    {"release", StylusCommand::Kind::Release, "release"},
    {"wait", StylusCommand::Kind::Wait, "wait MS"},
    {"wait-console", StylusCommand::Kind::WaitConsole, "wait-console \"TEXT\" [within MS]"},
    {"wait-idle", StylusCommand::Kind::WaitIdle, "wait-idle [within MS]"},
    {"snapshot", StylusCommand::Kind::Snapshot, "snapshot FILE.png"},
    {"send", StylusCommand::Kind::Send, "send \"TEXT\""},
    {"expect-console", StylusCommand::Kind::ExpectConsole, "expect-console \"TEXT\" [within MS]"},
    {"expect-no-console", StylusCommand::Kind::ExpectNoConsole, "expect-no-console \"TEXT\" for MS"},
    {"expect-screen", StylusCommand::Kind::ExpectScreen, "expect-screen FILE.png [tolerance N]"},
    {"expect-pixel", StylusCommand::Kind::ExpectPixel, "expect-pixel X Y LEVEL"},
    {"expect-region", StylusCommand::Kind::ExpectRegion, "expect-region X Y W H LEVEL"},
    {"expect-segs", StylusCommand::Kind::ExpectSegs, "expect-segs CHAR|blank"},
    {"expect-led", StylusCommand::Kind::ExpectLed, "expect-led PB9|PB10 on|off"},
    {"expect-exit", StylusCommand::Kind::ExpectExit, "expect-exit STATUS|code N [within MS]"},
    {"expect-var", StylusCommand::Kind::ExpectVar, "expect-var SYMBOL VALUE"},
    {"expect-mem", StylusCommand::Kind::ExpectMem, "expect-mem ADDR VALUE [MASK]"},
    {"within", StylusCommand::Kind::Within, "within MS"},
};

constexpr const char* kUtf8Bom = "\xef\xbb\xbf";

// What the 7-segment digit can show: the hexadecimal digits.
constexpr const char* kSegsCharacters = "0123456789ABCDEF";

// Takes plain digits only: no sign, no hexadecimal, no quotes. `what` opens the error message, so
// X given as 320 reads "X from 0 to 319, found 320".
uint64_t number(const LineParser& p, const Token& t, const std::string& what, uint64_t min, uint64_t max)
{
    // At most 12 digits, that is 999999999999 at the most, fits 64 bits, so stoull below cannot
    // throw.
    if (t.quoted || t.text.empty() || t.text.size() > 12 || t.text.find_first_not_of("0123456789") != std::string::npos)
        p.fail(t.column, what + " as a whole number, found \"" + t.text + "\"");
    const uint64_t v = std::stoull(t.text);
    if (v < min || v > max)
        p.fail(t.column, what + " from " + std::to_string(min) + " to " + std::to_string(max) + ", found " + t.text);
    return v;
}

// A whole number as C writes it: decimal, or hexadecimal after 0x; with `negative_ok` a minus
// sign before a decimal one. Returns its bits (two's complement for a negative one).
uint64_t integer(const LineParser& p, const Token& t, const std::string& what, bool negative_ok, uint64_t max,
                 bool& negative)
{
    const std::string& text = t.text;
    // Where no negative number is allowed the minus sign stays in the text, and the check for
    // allowed characters refuses it.
    negative = negative_ok && !text.empty() && text[0] == '-';
    const std::string digits = negative ? text.substr(1) : text;
    // Needs a digit after the prefix: a bare "0x" counts as decimal and is refused for its x.
    const bool hex = digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X');
    const std::string body = hex ? digits.substr(2) : digits;
    const char* allowed = hex ? "0123456789abcdefABCDEF" : "0123456789";
    // 16 hexadecimal digits are exactly 64 bits. 20 decimal digits can be too many, which the
    // ERANGE check catches. A minus sign before 0x is refused here.
    if (t.quoted || body.empty() || body.size() > (hex ? 16u : 20u) || body.find_first_not_of(allowed) != std::string::npos ||
        (negative && hex))
        p.fail(t.column, what + " as a whole number (decimal" + (negative_ok ? ", negative" : "") + " or 0x hexadecimal), found \"" +
                             text + "\"");
    // strtoull sets errno on overflow but does not clear it on success, so an old value would look
    // like an error. The base is given outright, so 010 is ten and not octal.
    errno = 0;
    const uint64_t v = std::strtoull(body.c_str(), nullptr, hex ? 16 : 10);
    // `max` holds for numbers without a minus sign. A negative one may have a magnitude up to
    // 2^63, the lowest value of a signed 64-bit integer.
    const uint64_t limit = negative ? uint64_t(1) << 63 : max;
    if (errno == ERANGE || v > limit)
        p.fail(t.column, what + " of at most " + (negative ? "-" + std::to_string(limit) : std::to_string(limit)) +
                             ", found " + text);
    // Negates in unsigned arithmetic, which is defined for 2^63 too: 5 becomes 0xFFFFFFFFFFFFFFFB,
    // the bits of -5.
    return negative ? ~v + 1 : v;
}

// A symbol as C and the assembler name one.
std::string symbol_name(const LineParser& p, const Token& t)
{
    // The characters a symbol may start with; digits are allowed from the second one on.
    const std::string first = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ_.$";
    if (t.quoted || t.text.empty() || first.find(t.text[0]) == std::string::npos ||
        t.text.find_first_not_of(first + "0123456789") != std::string::npos)
        p.fail(t.column, "a symbol of the image (letters, digits, _ . $), found \"" + t.text + "\"");
    return t.text;
}

// A word's address the board holds in memory: ROM or SDRAM, 4-aligned.
uint32_t memory_address(const LineParser& p, const Token& t)
{
    bool negative = false;
    const uint32_t a = uint32_t(integer(p, t, "ADDR", false, UINT32_MAX, negative));
    // All four bytes of the word must lie in the region, so the last address allowed is 4 below
    // its end.
    const bool in_rom = a < MemoryRegion::kRomSize - 3;
    // Added in 64 bits: 0xFFFFFFFC + 4 would wrap to 0 in 32 bits and seem to lie below the end of
    // SDRAM.
    const bool in_ram = a >= MemoryRegion::kRamBase && uint64_t(a) + 4 <= uint64_t(MemoryRegion::kRamBase) + MemoryRegion::kRamSize;
    if (!in_rom && !in_ram)
        p.fail(t.column, "ADDR in ROM (" + hex32(0) + " up) or SDRAM (" + hex32(MemoryRegion::kRamBase) + " to " +
                             hex32(MemoryRegion::kRamBase + MemoryRegion::kRamSize - 4) + "), found " + t.text);
    if (a % 4) p.fail(t.column, "ADDR of a word, a multiple of 4, found " + t.text);
    return a;
}

// The optional "KEYWORD VALUE" at tokens[at] (e.g. "within MS"); returns how many tokens it took.
size_t optional_number(const LineParser& p, const std::vector<Token>& tokens, size_t at, const char* usage,
                       const std::string& keyword, const std::string& what, uint64_t min, uint64_t max, uint64_t& value)
{
    // `value` stays untouched when the line ends here, so the caller puts the default in it
    // beforehand. Anything other than the keyword is an error, not a sign that the option is
    // absent.
    if (tokens.size() <= at) return 0;
    const Token& word = tokens[at];
    if (word.quoted || word.text != keyword)
        p.fail(word.column, "\"" + keyword + " " + what + "\" or the end of the line (" + usage + "), found \"" +
                                word.text + "\"");
    if (tokens.size() <= at + 1) p.fail(p.end_column(), what + " after " + keyword + " (" + usage + ")");
    value = number(p, tokens[at + 1], what, min, max);
    return 2;
}

// The optional "within MS" of a wait at tokens[at]; returns how many tokens it took.
size_t wait_bound(const LineParser& p, const std::vector<Token>& tokens, size_t at, const char* usage, uint32_t& ms,
                  uint32_t default_ms = kDefaultWaitBoundMs)
{
    // The count returned goes into the caller's max_args. The longest bound, 86400000 ms, fits the
    // 32 bits of `ms`.
    uint64_t value = default_ms;
    const size_t taken = optional_number(p, tokens, at, usage, "within", "MS", 1, kMaxMs, value);
    ms = uint32_t(value);
    return taken;
}

// A text in double quotes, not empty.
std::string quoted_text(const LineParser& p, const Token& t)
{
    if (!t.quoted) p.fail(t.column, "the text in double quotes, found " + t.text);
    if (t.text.empty()) p.fail(t.column, "a text that is not empty");
    return t.text;
}

std::string png_name(const LineParser& p, const Token& t)
{
    // Takes quoted and bare tokens alike.
    if (!has_extension(t.text, ".png")) p.fail(t.column, "a file name ending in .png, found \"" + t.text + "\"");
    return t.text;
}

// A golden picture lies in the script's folder or below it: --update-golden writes it, and
// must not reach a file elsewhere.
std::string golden_name(const LineParser& p, const Token& t)
{
    const std::string name = png_name(p, t);
    const std::filesystem::path path(name);
    // Compares whole parts of the path: sub/a..b.png passes, while a/../b.png is refused although
    // it would stay inside the folder.
    const bool climbs = std::any_of(path.begin(), path.end(), [](const std::filesystem::path& part) { return part == ".."; });
    if (path.is_absolute() || climbs)
        p.fail(t.column, "a golden picture named inside the script's folder, found \"" + t.text + "\"");
    return name;
}

// One of `words`, as its index.
int choice(const LineParser& p, const Token& t, std::initializer_list<const char*> words, const char* usage)
{
    int index = 0;
    std::string names;
    // The position of a word in the list is the result, so the caller's order carries meaning. The
    // names gather on the way for the message, as in "PB9 or PB10".
    for (const char* w : words) {
        if (!t.quoted && t.text == w) return index;
        names += (index++ ? " or " : "") + std::string(w);
    }
    p.fail(t.column, names + " (" + usage + "), found \"" + t.text + "\"");
}

// "blank", or one character the digit can show, in either case.
std::string segs_character(const LineParser& p, const Token& t, const char* usage)
{
    // An empty string stands for the blank digit, so it is a valid result and no error.
    if (!t.quoted && t.text == "blank") return "";
    const std::string digits = kSegsCharacters;
    // The cast to uint8_t is needed because toupper is undefined for a negative char. A lower-case
    // b is accepted and stored as B.
    if (!t.quoted && t.text.size() == 1 && digits.find(char(std::toupper(uint8_t(t.text[0])))) != std::string::npos)
        return std::string(1, char(std::toupper(uint8_t(t.text[0]))));
    p.fail(t.column, std::string("a hexadecimal digit 0..9, A..F or blank (") + usage + "), found \"" + t.text + "\"");
}

// Needs at least one token. Each case fills the fields its command uses and sets max_args to the
// number of arguments it accepts; the check after the switch then refuses whatever is left over.
StylusCommand parse_line(const LineParser& p, const std::vector<Token>& tokens)
{
    const Token& head = tokens[0];
    const CommandSyntax* syntax = nullptr;
    for (const CommandSyntax& c : kCommands)
        if (!head.quoted && head.text == c.name) syntax = &c;
    if (!syntax)
        p.fail(head.column,
               "a command (tap, press, move, release, wait, wait-console, wait-idle, snapshot, send, within, expect-console, "
               "expect-no-console, expect-screen, expect-pixel, expect-region, expect-segs, expect-led, expect-exit, "
               "expect-var, expect-mem), "
               "found \"" + head.text + "\"");

    StylusCommand cmd;
    cmd.kind = syntax->kind;
    size_t max_args = 0;
    // Arguments count from 1, as token 0 is the command itself. A missing one is reported at the
    // end of the line together with the usage.
    auto arg = [&](size_t n, const std::string& what) -> const Token& {
        if (n >= tokens.size()) p.fail(p.end_column(), what + " (" + syntax->usage + ")");
        return tokens[n];
    };
    using Kind = StylusCommand::Kind;
    switch (cmd.kind) {
    case Kind::Tap:
    case Kind::Press:
    case Kind::Move:
        cmd.x = int(number(p, arg(1, "X"), "X", 0, kScreenWidth - 1));
        cmd.y = int(number(p, arg(2, "Y"), "Y", 0, kScreenHeight - 1));
        max_args = 2;
        // Only a tap has a hold time. It may be 0, and it has a default when left out.
        if (cmd.kind == Kind::Tap) {
            cmd.ms = kDefaultTapHoldMs;
            if (tokens.size() > 3) cmd.ms = uint32_t(number(p, tokens[3], "HOLD_MS", 0, kMaxMs));
            max_args = 3;
        }
        break;
    case Kind::Wait:
        cmd.ms = uint32_t(number(p, arg(1, "MS"), "MS", 0, kMaxMs));
        max_args = 1;
        break;
    case Kind::WaitConsole:
        cmd.text = quoted_text(p, arg(1, "the text in double quotes"));
        // One for the text plus what wait_bound took: `wait-console "OK" within 500` gives 1 + 2 =
        // 3, which covers its four tokens.
        max_args = 1 + wait_bound(p, tokens, 2, syntax->usage, cmd.ms);
        break;
    case Kind::ExpectConsole:
        cmd.text = quoted_text(p, arg(1, "the text in double quotes"));
        // Differs from wait-console only in the kind and in the bound that holds when none is
        // given.
        max_args = 1 + wait_bound(p, tokens, 2, syntax->usage, cmd.ms, kDefaultExpectBoundMs);
        break;
    case Kind::ExpectNoConsole: {
        cmd.text = quoted_text(p, arg(1, "the text in double quotes"));
        // Unlike within, this part has no default and must be written out.
        const Token& word = arg(2, "for MS");
        if (word.quoted || word.text != "for")
            p.fail(word.column, std::string("for MS (") + syntax->usage + "), found \"" + word.text + "\"");
        cmd.ms = uint32_t(number(p, arg(3, "MS after for"), "MS", 1, kMaxMs));
        max_args = 3;
        break;
    }
    case Kind::Send:
        cmd.text = quoted_text(p, arg(1, "the text in double quotes"));
        max_args = 1;
        break;
    case Kind::ExpectScreen: {
        cmd.text = golden_name(p, arg(1, "a file name ending in .png"));
        uint64_t tolerance = 0;
        // The limit is 320 * 240 = 76800; without the option the tolerance is 0.
        max_args = 1 + optional_number(p, tokens, 2, syntax->usage, "tolerance", "N", 0,
                                       uint64_t(kScreenWidth) * kScreenHeight, tolerance);
        cmd.value = int(tolerance);
        break;
    }
    case Kind::ExpectPixel:
        cmd.x = int(number(p, arg(1, "X"), "X", 0, kScreenWidth - 1));
        cmd.y = int(number(p, arg(2, "Y"), "Y", 0, kScreenHeight - 1));
        cmd.value = int(number(p, arg(3, "LEVEL"), "LEVEL", 0, kGreyLevels - 1));
        max_args = 3;
        break;
    case Kind::ExpectRegion:
        cmd.x = int(number(p, arg(1, "X"), "X", 0, kScreenWidth - 1));
        cmd.y = int(number(p, arg(2, "Y"), "Y", 0, kScreenHeight - 1));
        // The limit depends on the X already parsed, which keeps the region on the panel: with X
        // 300, W may be at most 20. X is at most 319, so the range is never empty.
        cmd.width = int(number(p, arg(3, "W"), "W", 1, uint64_t(kScreenWidth - cmd.x)));
        cmd.height = int(number(p, arg(4, "H"), "H", 1, uint64_t(kScreenHeight - cmd.y)));
        cmd.value = int(number(p, arg(5, "LEVEL"), "LEVEL", 0, kGreyLevels - 1));
        max_args = 5;
        break;
    case Kind::ExpectSegs:
        cmd.text = segs_character(p, arg(1, "CHAR or blank"), syntax->usage);
        max_args = 1;
        break;
    case Kind::ExpectLed:
        cmd.led = unsigned(choice(p, arg(1, "PB9 or PB10"), {"PB9", "PB10"}, syntax->usage));
        // The words are listed off first so that the index is the value itself, 0 for off and 1
        // for on.
        cmd.value = choice(p, arg(2, "on or off"), {"off", "on"}, syntax->usage);
        max_args = 2;
        break;
    case Kind::ExpectExit: {
        const Token& first = arg(1, "STATUS or code N");
        // The bare word code selects the exit code form; without it the argument must be a run
        // status. A quoted "code" is taken for a status and refused as no number.
        cmd.code = !first.quoted && first.text == "code";
        if (cmd.code) {
            bool negative = false;
            // The narrowing to 32 bits brings the sign back: -1 arrives as 64 one bits and ends as
            // -1.
            cmd.value = int(int32_t(uint32_t(integer(p, arg(2, "N after code"), "N", true, INT32_MAX, negative))));
        } else {
            cmd.value = int(number(p, first, "STATUS", 0, kMaxRunStatus));
        }
        const size_t taken = cmd.code ? 2 : 1;
        // The bound starts after one or two tokens: in `expect-exit code 3 within 100` it is
        // looked for at token 3, and max_args becomes 4.
        max_args = taken + wait_bound(p, tokens, 1 + taken, syntax->usage, cmd.ms, kDefaultExpectBoundMs);
        break;
    }
    case Kind::ExpectVar:
        cmd.text = symbol_name(p, arg(1, "SYMBOL"));
        // The sign is kept beside the bits because -1 and 18446744073709551615 have the same 64
        // bits. Whether the value suits the variable's size can be checked only once the image is
        // known.
        cmd.expected = integer(p, arg(2, "VALUE"), "VALUE", true, UINT64_MAX, cmd.negative);
        max_args = 2;
        break;
    case Kind::ExpectMem: {
        bool negative = false;
        cmd.address = memory_address(p, arg(1, "ADDR"));
        cmd.expected = integer(p, arg(2, "VALUE"), "VALUE", false, UINT32_MAX, negative);
        // Without a MASK the command keeps the mask it was created with.
        if (tokens.size() > 3) cmd.mask = uint32_t(integer(p, tokens[3], "MASK", false, UINT32_MAX, negative));
        max_args = 3;
        break;
    }
    case Kind::Within:
        // The bound of the whole script has a limit of its own, apart from that of a single wait.
        cmd.ms = uint32_t(number(p, arg(1, "MS"), "MS", 1, kMaxScriptBoundMs));
        max_args = 1;
        break;
    case Kind::WaitIdle:
        max_args = wait_bound(p, tokens, 1, syntax->usage, cmd.ms);
        break;
    case Kind::Snapshot:
        cmd.text = png_name(p, arg(1, "a file name ending in .png"));
        max_args = 1;
        break;
    case Kind::Release:
        break;
    }
    // In `press 1 2 3` max_args is 2, so four tokens are one too many and the message points at
    // the 3.
    if (tokens.size() > max_args + 1)
        p.fail(tokens[max_args + 1].column, std::string("the end of the line (") + syntax->usage + "), found \"" +
                                                tokens[max_args + 1].text + "\"");
    return cmd;
}

// The pen can only be moved or lifted while it is down, and pressed or tapped while it is up.
void check_pen_state(const LineParser& p, const StylusCommand& cmd, int column, bool& down)
{
    using Kind = StylusCommand::Kind;
    switch (cmd.kind) {
    case Kind::Tap:
    case Kind::Press:
        if (down) p.fail(column, "release first: the pen is already down");
        // A press leaves the pen down. A tap lifts it again by itself, so another tap or a press
        // may follow directly.
        down = cmd.kind == Kind::Press;
        break;
    case Kind::Move:
    case Kind::Release:
        if (!down) p.fail(column, "press first: the pen is up");
        // A move keeps the pen down, a release lifts it.
        down = cmd.kind == Kind::Move;
        break;
    default:
        break;
    }
}

// The waits a script names for certain (wait, a tap's hold, expect-no-console) must fit in its
// bound: a script of them that could never end in it is refused before it runs.
void check_bound(const std::vector<StylusCommand>& commands, const std::string& file)
{
    const uint64_t bound = script_bound_ms(commands);
    uint64_t total = 0;
    using Kind = StylusCommand::Kind;
    for (const StylusCommand& c : commands) {
        // Waits that can end early, such as wait-console, are left out, since their bound says
        // nothing certain about the time they take.
        if (c.kind != Kind::Wait && c.kind != Kind::Tap && c.kind != Kind::ExpectNoConsole) continue;
        total += c.ms;
        // Checked after each addition so that the error names the line that goes past the bound.
        // Reaching it exactly is allowed: with a bound of 1000 ms, waits of 600 and 400 pass, and
        // 1 ms more fails. The column is 1 because a command keeps only its line.
        if (total > bound)
            throw ScriptError(file, c.line, 1, "the script's waits add up to " + std::to_string(total) +
                                                   " ms here, past its bound of " + std::to_string(bound) +
                                                   " ms of virtual time (a first line within MS raises it)");
    }
}
}  // namespace

uint32_t script_bound_ms(const std::vector<StylusCommand>& commands)
{
    // Looking at the first command is enough for a parsed script, as the parser refuses within
    // anywhere else. An empty script gets the default.
    return !commands.empty() && commands[0].kind == StylusCommand::Kind::Within ? commands[0].ms : kDefaultScriptBoundMs;
}

std::vector<StylusCommand> parse_stylus_script(const std::string& text, const std::string& file)
{
    std::vector<StylusCommand> commands;
    // A byte order mark left in place would become part of the first token, and that command would
    // not be recognised.
    std::istringstream in(text.rfind(kUtf8Bom, 0) == 0 ? text.substr(3) : text);
    std::string line;
    int number = 0;
    bool pen_down = false;
    while (std::getline(in, line)) {
        // Counts lines without tokens too, so the numbers agree with those in an editor.
        ++number;
        const LineParser p(file, number, line);
        const std::vector<Token> tokens = p.tokens();
        if (tokens.empty()) continue;
        // Tested after the skip of empty lines, so blank lines may follow expect-exit but no
        // further command.
        if (!commands.empty() && commands.back().kind == StylusCommand::Kind::ExpectExit)
            p.fail(tokens[0].column, "the end of the script after expect-exit (line " +
                                         std::to_string(commands.back().line) + "): the run is over there");
        StylusCommand cmd = parse_line(p, tokens);
        cmd.line = number;
        // First means first among the commands; lines without tokens may come before it. This also
        // refuses a second within.
        if (cmd.kind == StylusCommand::Kind::Within && !commands.empty())
            p.fail(tokens[0].column, "within MS as the script's first command, before line " +
                                         std::to_string(commands.front().line));
        check_pen_state(p, cmd, tokens[0].column, pen_down);
        commands.push_back(std::move(cmd));
    }
    // Has to wait for the whole list, as the bound comes from the first command and the sum from
    // all of them.
    check_bound(commands, file);
    return commands;
}

std::vector<StylusCommand> load_stylus_script(const std::string& path)
{
    std::vector<uint8_t> bytes;
    try {
        bytes = read_input_file(path, "script", kMaxScriptBytes);
    } catch (const UserFileError& e) {
        throw ScriptError(path, 0, 0, e.reason());
    }
    return parse_stylus_script(std::string(bytes.begin(), bytes.end()), path);
}

}  // namespace ev40
