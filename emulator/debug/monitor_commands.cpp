/*
 * Implements the text commands that a debugger sends with "monitor". run_monitor_command() splits
 * the line into words, finds the first word in kCommands and returns the text its function
 * produces. A row marked `resets` also tells the session that the program under the debugger has
 * been replaced, so such a function must throw Refused when it left the board alone. Bad arguments
 * give a usage line, and failures of file commands are caught and put into the reply.
 */
#include "debug/monitor_commands.h"

#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <exception>
#include <stdexcept>
#include <sstream>
#include <vector>

#include "board/board.h"
#include "board/chip_blocks.h"
#include "debug/gdb_target.h"
#include "devices/ports.h"
#include "devices/segs_display.h"
#include "history/state_file.h"
#include "devices/serial_eeprom.h"
#include "observe/eeprom_view.h"
#include "observe/io_trace.h"
#include "observe/register_view.h"

namespace ev40 {

namespace {
using Words = std::vector<std::string>;

// A command that changes the board when it works, refused with the board unchanged: its
// reply does not tell the debugger that the program changed.
struct Refused {
    // Becomes the whole reply; run_monitor_command() catches it and sends it without the reset
    // mark.
    std::string text;
};

struct Command {
    const char* name;
    const char* usage;
    std::string (*run)(GdbTarget& target, const Words& words);
    // Applies whenever `run` returns normally, whatever its text says. Only a Refused exception
    // holds it back.
    bool resets = false;
};

// The moment the instruction at the PC starts (Board::instruction_cycle).
std::string show_time(GdbTarget& target, const Words&)
{
    Board& board = target.board();
    const Clock& clock = board.clock();
    const uint64_t cycle = board.instruction_cycle();
    char text[128];
    // The division to seconds is for display only; the cycle count beside it is the exact figure.
    std::snprintf(text, sizeof text, "virtual time %.6f s (%" PRIu64 " cycles), MCLK %u Hz\n",
                  double(clock.picoseconds_at(cycle)) / double(Clock::kPicosPerSecond), cycle, clock.mclk_hz());
    return text;
}

std::string show_segs(GdbTarget& target, const Words&)
{
    const SegsDisplay& segs = target.board().devices().segs();
    char text[96];
    std::snprintf(text, sizeof text, "7-segment display shows \"%s\"%s (latch 0x%02x)\n", segs.shows().c_str(),
                  segs.decimal_point_lit() ? " with the point lit" : "", segs.latch());
    return text;
}

std::string show_leds(GdbTarget& target, const Words&)
{
    const Ports& ports = target.board().devices().ports();
    std::string out;
    for (unsigned led = 0; led < 2; ++led)
        out += "LED " + std::to_string(led) + " (PB" + std::to_string(9 + led) + ") " +
               (ports.led_lit(led) ? "on" : "off") + "\n";
    return out;
}

// Accepts a decimal number from low to high, both included. `value` may be overwritten even when
// the result is false, so callers use it only after true.
bool parse_int(const std::string& text, int low, int high, int& value)
{
    try {
        size_t used = 0;
        value = std::stoi(text, &used);
        // stoi() stops at the first character it cannot use, so "12x" would pass as 12 without the
        // comparison of lengths. Text with no number, or one too large for int, throws and ends in
        // the handler.
        return used == text.size() && value >= low && value <= high;
    } catch (const std::exception&) {
        return false;
    }
}

const std::string kNoPanelTools = "this run has no panel tools\n";

std::string pen(GdbTarget& target, const Words& words)
{
    const PanelTools& panel = target.panel();
    if (!panel.available()) return kNoPanelTools;
    if (words.size() == 2 && words[1] == "release") {
        panel.pen_release();
        return "pen released\n";
    }
    int x = 0, y = 0;
    // The word count is tested first, which keeps the indexing within bounds. A wrong verb, a
    // non-number and a point off the panel all end in the usage line, and the pen does not move.
    if (words.size() == 4 && (words[1] == "press" || words[1] == "move") &&
        parse_int(words[2], 0, panel.width - 1, x) && parse_int(words[3], 0, panel.height - 1, y)) {
        if (words[1] == "press") panel.pen_press(x, y);
        else panel.pen_move(x, y);
        return "pen " + std::string(words[1] == "press" ? "pressed" : "moved") + " at (" + std::to_string(x) + ", " +
               std::to_string(y) + ")\n";
    }
    // The limits come from the panel itself, the same ones parse_int() was given.
    return "usage: pen press X Y | pen move X Y | pen release (X 0.." + std::to_string(panel.width - 1) + ", Y 0.." +
           std::to_string(panel.height - 1) + ")\n";
}

std::string button(GdbTarget& target, const Words& words)
{
    const PanelTools& panel = target.panel();
    if (!panel.available()) return kNoPanelTools;
    int number = 0;
    // Numbers are 1 to 4 as the user types them, and go to the panel unchanged. The action word is
    // checked here, so below anything but "press" can only be "release".
    if (words.size() == 3 && parse_int(words[1], 1, 4, number) && (words[2] == "press" || words[2] == "release")) {
        panel.button(unsigned(number), words[2] == "press");
        return "button " + words[1] + (words[2] == "press" ? " pressed\n" : " released\n");
    }
    return "usage: button N press | button N release (N 1..4, on PG4..PG7: EINT4..EINT7)\n";
}

bool ends_in_png(const std::string& name)
{
    // A bare ".png" has four characters and no name before the ending, so it is refused.
    if (name.size() <= 4) return false;
    std::string end = name.substr(name.size() - 4);
    // tolower() is undefined for negative values, which a plain char may hold, hence the cast.
    // "A.PNG" is accepted.
    for (char& c : end) c = char(std::tolower(static_cast<unsigned char>(c)));
    return end == ".png";
}

std::string png(GdbTarget& target, const Words& words)
{
    const PanelTools& panel = target.panel();
    if (!panel.available()) return kNoPanelTools;
    if (words.size() != 2 || !ends_in_png(words[1])) return "usage: png FILE.png (a name ending in .png)\n";
    // Asked before writing, so that a file the run must keep is not overwritten.
    if (const std::string problem = target.output_problem(words[1], "picture"); !problem.empty())
        return "cannot write the picture: " + problem + "\n";
    // The check above does not rule out a failure during the write itself, so that is reported as
    // well.
    try {
        panel.write_png(words[1]);
    } catch (const std::exception& e) {
        return std::string("cannot write the picture: ") + e.what() + "\n";
    }
    return "panel written to " + words[1] + "\n";
}

// Both endings return normally, even when main was not reached: the board has been reset by then,
// and the session must learn of it through the row's `resets` mark.
std::string reset_board(GdbTarget& target, const Words&)
{
    std::string kept;
    const RunResult r = target.reset(&kept);
    const std::string note = kept.empty() ? "" : "the image was not loaded again: " + kept + "\n";
    // A debug stop is what halting at main looks like. Any other outcome means the program ended
    // on the way, and its message says why.
    if (r.outcome != Outcome::DebugStop) return note + "reset, but main was not reached: " + r.message + "\n";
    return note + "board reset; halted at main (" + target.board().where() + ")\n";
}

std::string regs(GdbTarget& target, const Words& words)
{
    if (words.size() != 2) return "usage: regs BLOCK (blocks: " + chip_blocks::user_names() + ")\n";
    const chip_registers::Block* block = chip_blocks::find(words[1]);
    // The reply lists the valid names, so a typing error can be put right without another command.
    if (!block) return "unknown block \"" + words[1] + "\" (blocks: " + chip_blocks::user_names() + ")\n";
    return format_registers(read_registers(target.board(), *block));
}

// Takes numbers from 0 to `limit`, and unlike parse_int() leaves `value` alone on failure.
bool parse_number(const std::string& text, uint32_t limit, uint32_t& value)
{
    try {
        size_t used = 0;
        // Base 0 lets the prefix decide: "16" and "0x10" are both sixteen, while a leading zero
        // means octal, so "010" is eight.
        const unsigned long v = std::stoul(text, &used, 0);
        // Compared while still an unsigned long; where that type has 64 bits, 0x100000000 would
        // otherwise be cut to 0 and pass.
        if (used != text.size() || v > limit) return false;
        value = uint32_t(v);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// The EEPROM's contents, all of them, from an address, or a stretch.
std::string eeprom(GdbTarget& target, const Words& words)
{
    const uint32_t size = target.board().devices().eeprom().part().size;
    // These defaults cover the whole part, and each argument given replaces one of them.
    uint32_t first = 0, length = size;
    // Each word is looked at only if the count says it is there. The address must lie inside the
    // part, and the length runs from 1 to its full size.
    const bool parsed = words.size() <= 3 && (words.size() < 2 || parse_number(words[1], size - 1, first)) &&
                        (words.size() < 3 || (parse_number(words[2], size, length) && length > 0));
    if (!parsed)
        return "usage: eeprom [ADDRESS [LENGTH]] (ADDRESS 0.." + std::to_string(size - 1) + ", decimal or 0x...)\n";
    std::string out = eeprom_summary(target.board()) + "\n";
    // A length reaching past the end is shortened, not refused: in a part of 512 bytes, address
    // 500 with length 512 shows the last 12. As first is at most size - 1, the difference is at
    // least 1.
    for (const std::string& line : eeprom_dump(target.board(), first, std::min(length, size - first), true))
        out += line + "\n";
    return out;
}

std::string trace(GdbTarget& target, const Words& words)
{
    const std::string usage = "usage: trace on [BLOCK,BLOCK,...] | trace off\n";
    // Past this test the second word is "on" or "off", and a third can only be a block list after
    // "on".
    if (words.size() < 2 || words.size() > 3 || (words[1] != "on" && words[1] != "off") ||
        (words[1] == "off" && words.size() != 2))
        return usage;
    IoTrace* io = target.trace();
    if (!io) return "this run writes no peripheral trace: start ev40 with --trace-io FILE\n";
    if (words[1] == "off") {
        io->set_on(false);
        // Flushed so that what was traced up to now can be read from the file while the board
        // stays halted.
        io->flush();
        return "peripheral trace off\n";
    }
    // The list is parsed before the trace is switched on, so a bad name leaves it as it was.
    // Without a list, the blocks chosen earlier stay in force.
    if (words.size() == 3) {
        try {
            io->set_blocks(parse_trace_blocks(words[2]));
        } catch (const std::invalid_argument& e) {
            return std::string(e.what()) + "\n";
        }
    }
    io->set_on(true);
    std::string blocks;
    // Reports the filter actually in force, not the words typed; an empty one is shown as "every
    // block".
    for (const chip_registers::Block* b : io->filter().blocks) blocks += (blocks.empty() ? "" : ",") + chip_blocks::user_name(*b);
    return "peripheral trace on (" + (blocks.empty() ? std::string("every block") : blocks) + ")\n";
}

std::string save_state(GdbTarget& target, const Words& words)
{
    // Words are split at white space, so a file name containing a space has too many words and
    // ends here.
    if (words.size() != 2) return "usage: save FILE\n";
    if (const std::string problem = target.output_problem(words[1], "state"); !problem.empty())
        return "cannot save the state: " + problem + "\n";
    try {
        save_state_file(target.board(), words[1]);
    } catch (const std::exception& e) {
        return std::string("cannot save the state: ") + e.what() + "\n";
    }
    return "board state saved to " + words[1] + " (" + target.board().where() + ")\n";
}

// Its row is marked `resets`, because a loaded state replaces the running program. Every failure
// therefore throws Refused instead of returning text, or the session would report a new halt for a
// board that did not change.
std::string load_state(GdbTarget& target, const Words& words)
{
    if (words.size() != 2) throw Refused{"usage: load FILE\n"};
    try {
        load_state_file(target.board(), words[1]);
    } catch (const std::exception& e) {
        throw Refused{std::string("cannot load the state: ") + e.what() + "; the board is as it was\n"};
    }
    // Called only after the load has succeeded: it tells the observer that inputs taken after the
    // restored moment no longer belong to the run.
    target.went_back();
    return "board state loaded from " + words[1] + "; halted at " + target.board().where() + "\n";
}

// Declared ahead because kCommands names it and its body walks kCommands.
std::string help(GdbTarget& target, const Words& words);

// The help text lists the rows in this order. Each usage string repeats the command's name and is
// padded by hand to line up the descriptions.
const Command kCommands[] = {
    {"help", "help                this list", help},
    {"time", "time                virtual time and master clock", show_time},
    {"segs", "segs                what the 7-segment display shows", show_segs},
    {"leds", "leds                the two LEDs on PB9 and PB10", show_leds},
    {"pen", "pen press X Y       stylus down at a screen pixel (also: pen move X Y, pen release)", pen},
    {"button", "button N press      push button N (1..4) down and held (also: button N release)", button},
    {"png", "png FILE.png        a picture of the panel as it is now", png},
    {"regs", "regs BLOCK          a block's registers, values and fields (regs zdma0)", regs},
    {"trace", "trace on|off [LIST] the peripheral trace of --trace-io, of the blocks listed", trace},
    {"eeprom", "eeprom [ADDR [LEN]]  the serial EEPROM: what it does and its contents", eeprom},
    {"reset", "reset               reset the board and halt at main", reset_board, true},
    {"save", "save FILE           a save state of the whole board into FILE", save_state},
    {"load", "load FILE           the board as a save state of this image has it", load_state, true},
};

std::string help(GdbTarget&, const Words&)
{
    std::string out = "ev40 monitor commands:\n";
    for (const Command& c : kCommands) out += "  " + std::string(c.usage) + "\n";
    return out;
}

Words split(const std::string& line)
{
    Words words;
    std::istringstream in(line);
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}
}  // namespace

MonitorReply run_monitor_command(GdbTarget& target, const std::string& line)
{
    const Words words = split(line);
    // A bare "monitor" shows the list of commands.
    if (words.empty()) return {help(target, words)};
    for (const Command& c : kCommands) {
        // The whole name must match in the same case; abbreviations are not recognised.
        if (words[0] != c.name) continue;
        try {
            return {c.run(target, words), c.resets};
        } catch (const Refused& refused) {
            return {refused.text};
        }
    }
    return {"unknown monitor command \"" + words[0] + "\"; try \"monitor help\"\n"};
}

}  // namespace ev40
