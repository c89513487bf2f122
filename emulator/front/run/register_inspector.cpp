/*
 * Keeps a snapshot of one register block and turns it into lines of text, marked where a value
 * differs from the snapshot before. refresh() reads the values from the board; lines(), changed()
 * and rows() work on what it stored, so they show nothing new until it runs again. rows_ and
 * changed_ go together by index, and eeprom_ is filled while the block is IIC. next_block() and
 * show() drop rows_ when the block changes, so that values of two blocks are not compared.
 */
#include "front/run/register_inspector.h"

#include <algorithm>
#include <cstdio>

#include "board/board.h"
#include "board/chip_blocks.h"
#include "observe/eeprom_view.h"

namespace ev40 {

namespace {
// The parts of the EEPROM's summary, each a field of its own: "EEPROM 24C08 at 0xa0", "idle", ...
std::vector<std::string> summary_fields(const std::string& summary)
{
    std::vector<std::string> fields;
    size_t start = 0;
    // Skips two characters, the separator and the space after it, so each separator needs that
    // space: "a: b, c" gives "a", "b" and "c".
    for (size_t at; (at = summary.find_first_of(",:", start)) != std::string::npos; start = at + 2)
        fields.push_back(summary.substr(start, at - start));
    fields.push_back(summary.substr(start));
    return fields;
}
}  // namespace

// The blocks the photo frame works most, first; then the rest the board models.
RegisterInspector::RegisterInspector(Board& board) : board_(board)
{
    blocks_ = {&chip_registers::LCD,   &chip_registers::ZDMA0, &chip_registers::ZDMA1,
               &chip_registers::INTC,  &chip_registers::PWM,   &chip_registers::PORTS,
               &chip_registers::UART0, &chip_registers::UART1, &chip_registers::ADC};
    // Blocks are told apart by address, so the ones listed above are not added twice.
    for (const chip_registers::Block* block : chip_registers::kBlocks)
        if (board.devices().registers_of(*block) && std::find(blocks_.begin(), blocks_.end(), block) == blocks_.end())
            blocks_.push_back(block);
}

void RegisterInspector::next_block()
{
    current_ = (current_ + 1) % blocks_.size();
    // Without this, a next block with as many registers would be compared with this one's values.
    // changed_ may stay: its readers go by the size of rows_.
    rows_.clear();
}

bool RegisterInspector::show(const std::string& name)
{
    for (size_t i = 0; i < blocks_.size(); ++i)
        if (chip_blocks::user_name(*blocks_[i]) == name) {
            // Asking for the block already shown keeps its rows, and with them the next refresh's
            // marks.
            if (i != current_) rows_.clear();
            current_ = i;
            return true;
        }
    return false;
}

std::vector<std::string> RegisterInspector::block_names() const
{
    std::vector<std::string> names;
    for (const chip_registers::Block* block : blocks_) names.push_back(chip_blocks::user_name(*block));
    return names;
}

void RegisterInspector::refresh()
{
    std::vector<RegisterRow> rows = read_registers(board_, block());
    changed_.assign(rows.size(), false);
    // Sizes differ after a change of block and at the first refresh; then nothing is marked. A
    // register that was unreadable at either look is not marked either.
    if (rows_.size() == rows.size())
        for (size_t i = 0; i < rows.size(); ++i)
            changed_[i] = rows[i].readable && rows_[i].readable && rows[i].value != rows_[i].value;
    rows_ = std::move(rows);
    refresh_eeprom();
}

// A line of the EEPROM changed when the last refresh had no line like it.
void RegisterInspector::refresh_eeprom()
{
    if (&block() != &chip_registers::IIC) {
        // Emptied so that coming back to IIC counts as a first look, with nothing marked.
        eeprom_.clear();
        return;
    }
    // The summary goes first: lines() takes the front entry for it and the rest for the dump.
    std::vector<std::string> texts = {eeprom_summary(board_)};
    for (std::string& line : eeprom_dump(board_, 0, uint32_t(-1), true)) texts.push_back(std::move(line));
    std::vector<Line> lines;
    for (std::string& text : texts) {
        // Looks for the same text anywhere in the old lines, so a line that only moved is not
        // marked.
        const bool seen = eeprom_.empty() || std::any_of(eeprom_.begin(), eeprom_.end(),
                                                         [&](const Line& old) { return old.text == text; });
        lines.push_back({std::move(text), !seen});
    }
    eeprom_ = std::move(lines);
}

std::vector<RegisterInspector::Line> RegisterInspector::lines(int width, const TextMeasure& measure) const
{
    std::vector<Line> out{{"REGISTERS " + chip_blocks::user_name(block()) + " (Tab: next block)", false}};
    for (size_t i = 0; i < rows_.size(); ++i) {
        const RegisterRow& r = rows_[i];
        char head[64];
        if (r.readable) std::snprintf(head, sizeof head, "%-9s 0x%08x", r.reg->name, r.value);
        else std::snprintf(head, sizeof head, "%-9s -", r.reg->name);
        out.push_back({head, changed_[i]});
        std::vector<std::string> fields;
        if (!r.readable) fields.push_back(r.fields);  // why it shows no value
        // Cuts the fields at spaces: "A=1 B=2" gives "A=1" with start at 4, then "B=2" with start
        // at the end, which stops the loop.
        for (size_t start = 0; r.readable && start < r.fields.size();) {
            const size_t space = r.fields.find(' ', start);
            fields.push_back(r.fields.substr(start, space == std::string::npos ? std::string::npos : space - start));
            start = space == std::string::npos ? r.fields.size() : space + 1;
        }
        // The indent is taken off the width first, so that the indented line still fits.
        for (const std::string& line : wrap_fields(fields, width - measure("  "), measure))
            out.push_back({"  " + line, changed_[i]});
    }
    if (!eeprom_.empty()) {
        out.push_back({"", false});
        // The summary is one entry, so a change in one of its parts marks all the lines it wraps
        // to.
        for (const std::string& line : wrap_fields(summary_fields(eeprom_.front().text), width, measure))
            out.push_back({line, eeprom_.front().changed});
        out.insert(out.end(), eeprom_.begin() + 1, eeprom_.end());
    }
    return out;
}

std::vector<std::string> RegisterInspector::changed() const
{
    std::vector<std::string> names;
    for (size_t i = 0; i < rows_.size(); ++i)
        if (changed_[i]) names.push_back(rows_[i].reg->name);
    return names;
}

}  // namespace ev40
