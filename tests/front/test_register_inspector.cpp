// The register inspector on IIC shows the serial EEPROM below the registers: what it does and
// its contents, the lines that changed since the last look marked.
#include "front/run/register_inspector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "board/board.h"
#include "devices/serial_eeprom.h"
#include "harness/firmware_test.h"

namespace ev40 {
namespace {

// Finds the first line whose text begins with `start`: rfind from position 0 can match nowhere
// else, so the same words further along a line do not count. The iterator points into the caller's
// vector and is its end when nothing matches, so it has to be checked before use.
std::vector<RegisterInspector::Line>::const_iterator find_line(const std::vector<RegisterInspector::Line>& lines,
                                                               const std::string& start)
{
    return std::find_if(lines.begin(), lines.end(), [&](const RegisterInspector::Line& l) { return l.text.rfind(start, 0) == 0; });
}

TEST(RegisterInspectorEeprom, IicShowsThePartBelowItsRegistersAndWhatChanged)
{
    Board board(firmware_elf_path());
    RegisterInspector inspector(board);
    ASSERT_TRUE(inspector.show("iic"));
    inspector.refresh();
    const auto chars = [](const std::string& text) { return int(text.size()); };
    std::vector<RegisterInspector::Line> lines = inspector.lines(60, chars);
    ASSERT_NE(find_line(lines, "IICCON    0x"), lines.end());
    const auto summary = find_line(lines, "EEPROM 24C08 at 0xa0");
    ASSERT_NE(summary, lines.end());
    // The search begins at the summary line because a width of 60 may push "idle" onto a line
    // after it.
    EXPECT_NE(std::find_if(summary, lines.cend(), [](const RegisterInspector::Line& l) { return l.text.find("idle") != std::string::npos; }),
              lines.cend()) << "the summary wrapped to the width";
    const auto first = find_line(lines, "0x000  ff ff");
    ASSERT_NE(first, lines.end());
    EXPECT_FALSE(first->changed) << "the first look";

    std::vector<uint8_t> contents = board.devices().eeprom().contents();
    // Byte 0x123 is the fourth of the row at 0x120, so that row should now begin ff ff ff 42 while
    // row 0x000 stays as it was.
    contents[0x123] = 0x42;
    board.devices().eeprom().set_contents(contents);
    inspector.refresh();
    // The assignment invalidates `summary` and `first`, so rows are looked up again from here on.
    lines = inspector.lines(60, chars);
    const auto written = find_line(lines, "0x120  ff ff ff 42");
    ASSERT_NE(written, lines.end());
    EXPECT_TRUE(written->changed);
    EXPECT_FALSE(find_line(lines, "0x000  ff ff")->changed);

    ASSERT_TRUE(inspector.show("lcd"));
    inspector.refresh();
    lines = inspector.lines(60, chars);
    EXPECT_EQ(find_line(lines, "EEPROM"), lines.end()) << "the EEPROM goes with IIC only";
}

}  // namespace
}  // namespace ev40
