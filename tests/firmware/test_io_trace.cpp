// The peripheral trace of the real image: register accesses named from the chip description,
// in the firmware's order, with their fields, and the board's events between them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "board/board.h"
#include "chip_addresses.h"
#include "harness/firmware_test.h"
#include "../support/trace_capture.h"
#include "screen_model.h"

namespace {

using ev40::testing::columns;
using ev40::testing::TraceCapture;

constexpr uint32_t kPhoto = 0x0c500000;

// Columns of an access line: time, pc, function+offset, R|W, width, register, value, fields.
struct Access {
    std::string function, kind, width, reg, value, fields;
};

std::vector<Access> accesses(const std::vector<std::string>& lines)
{
    std::vector<Access> out;
    for (const std::string& line : lines) {
        const std::vector<std::string> c = columns(line);
        if (c.size() < 7 || (c[3] != "R" && c[3] != "W")) continue;
        std::string fields;
        for (size_t i = 7; i < c.size(); ++i) fields += (i > 7 ? " " : "") + c[i];
        out.push_back({c[2], c[3], c[4], c[5], c[6], fields});
    }
    return out;
}

// The lines that are not register accesses, without their time column.
std::vector<std::string> events(const std::vector<std::string>& lines)
{
    std::vector<std::string> out;
    for (const std::string& line : lines) {
        const std::vector<std::string> c = columns(line);
        if (c.size() >= 4 && (c[3] == "R" || c[3] == "W")) continue;
        out.push_back(line.substr(line.find(' ') + 1));
    }
    return out;
}

class IoTraceTest : public ev40::FirmwareTest {
protected:
    IoTraceTest() : FirmwareTest(ev40::BoardOptions{.load_pictures = false}) {}
    uint32_t buffer() const { return board.symbol("lcd_buffer"); }
};

// The controller's programming as the firmware makes it, after the clock enable of power_on.
TEST_F(IoTraceTest, LcdInitIsItsRegisterWritesInFirmwareOrderNamed)
{
    TraceCapture capture(board);
    board.call("lcd_init");
    std::vector<std::string> written;
    for (const Access& a : accesses(capture.lines()))
        if (a.kind == "W") written.push_back(a.reg);
    const std::vector<std::string> expected = {
        "CLKCON", "PCOND", "PUPD", "DITHMODE", "DP1_2", "DP4_7", "DP3_5", "DP2_3", "DP5_7", "DP3_4", "DP4_5",
        "DP6_7", "REDLUT", "GREENLUT", "BLUELUT", "LCDCON2", "LCDCON3", "LCDSADDR1", "LCDSADDR2", "LCDSADDR3",
        "LCDCON1", "LCDCON1"};
    EXPECT_EQ(written, expected);
    const std::vector<Access> all = accesses(capture.lines());
    const auto lcdcon1 = std::find_if(all.begin(), all.end(), [](const Access& a) { return a.reg == "LCDCON1"; });
    ASSERT_NE(lcdcon1, all.end());
    EXPECT_EQ(lcdcon1->function.rfind("lcd_init+0x", 0), 0u) << lcdcon1->function;
    EXPECT_EQ(lcdcon1->width, "32");
    EXPECT_EQ(lcdcon1->value, "0x0001c020");
    EXPECT_EQ(lcdcon1->fields, "DISMODE=1 CLKVAL=28") << "the fields the write changed from reset";
    EXPECT_EQ(all.back().fields, "") << "lcd_off writes LCDCON1 as it is: nothing changes";
}

// One whole-buffer copy: the channel's registers with their fields, the transfer's start and
// end, and the polls of its count as the first, one LOOP line, and the last.
TEST_F(IoTraceTest, PutPhotoTracesTheZdma0ProgrammingWithItsFields)
{
    board.write_bytes(kPhoto, std::vector<uint8_t>(ev40::screen::kSize, 0x5a));
    TraceCapture capture(board);
    board.call("lcd_putPhoto", kPhoto);
    const std::vector<std::string> lines = capture.lines();
    std::vector<std::string> programming;
    for (const Access& a : accesses(lines))
        if (a.reg != "ZDCCNT0") programming.push_back(a.kind + " " + a.reg + " " + a.value + " " + a.fields);
    char dst[96];
    std::snprintf(dst, sizeof dst, "W ZDIDES0 0x%08x ADDR=0x%x DAL=1 OPT=2", 0x90000000 | buffer(), buffer());
    const std::vector<std::string> expected = {
        "W ZDISRC0 0x1c500000 ADDR=0xc500000 DAL=1", dst, "W ZDICNT0 0x24009600 CNT=0x9600 TMD=1 QTY=2",
        "R ZDICNT0 0x24009600 CNT=0x9600 TMD=1 QTY=2", "W ZDICNT0 0x24109600 EN=1", "W ZDCON0 0x00000001 CMD=1"};
    EXPECT_EQ(programming, expected);
    std::snprintf(dst, sizeof dst, "0x%08x", buffer());
    const std::vector<std::string> e = events(lines);
    ASSERT_EQ(e.size(), 3u) << ::testing::PrintToString(e);
    EXPECT_EQ(e[0], "DMA start ZDMA0 0x0c500000 " + std::string(dst) + " 38400");
    EXPECT_EQ(e[1].rfind("LOOP ", 0), 0u) << e[1];
    EXPECT_NE(e[1].find("(R ZDCCNT0 x "), std::string::npos) << e[1];
    EXPECT_EQ(e[2], "DMA end ZDMA0 0x0c500000 " + std::string(dst) + " 38400");
    EXPECT_EQ(accesses(lines).back().fields, "TMD=1 QTY=2") << "the last poll finds the count run out";
}

// A write is compared with what the channel holds: at the end of a copy the channel clears
// its enable bit itself, so the next copy's first ZDICNT0 write changes only the count.
TEST_F(IoTraceTest, AWriteShowsTheFieldsItChangesInTheDevice)
{
    board.allow_writes(0x0c600000, 64);
    board.call("zdma_copy", kPhoto, 0x0c600000, 64, 1);
    TraceCapture capture(board);
    board.call("zdma_copy", kPhoto, 0x0c600000, 32, 1);
    const std::vector<Access> all = accesses(capture.lines());
    const auto first = std::find_if(all.begin(), all.end(), [](const Access& a) { return a.reg == "ZDICNT0"; });
    ASSERT_NE(first, all.end());
    EXPECT_EQ(first->value, "0x24000020");
    EXPECT_EQ(first->fields, "CNT=0x20");
}

// I_ISPC is write-one-to-clear: every bit written is named, the same write twice as well.
TEST_F(IoTraceTest, AWriteOneToClearShowsEveryBitWritten)
{
    TraceCapture capture(board);
    board.bus().cpu_write(chip_addresses::I_ISPC, 0x2000, 4);
    board.bus().cpu_write(chip_addresses::I_ISPC, 0x2000, 4);
    for (const Access& a : accesses(capture.lines())) EXPECT_EQ(a.reg + " " + a.fields, "I_ISPC TIMER0=1");
}

// Copies that step alike, as a row shift's do, are their first two in full, one REPEAT line for
// those between, whose steps give each of them back, and the last in full; copies that do not
// step alike are each in full.
TEST_F(IoTraceTest, CopiesThatStepAlikeFoldIntoOneRepeatLine)
{
    board.allow_writes(0x0c600000, 0x1000);
    for (const bool alike : {true, false}) {
        TraceCapture capture(board);
        uint32_t last_source = 0;
        for (uint32_t k = 0; k < 10; ++k) {
            last_source = kPhoto + (alike ? k * 0x40 : k * k * 0x40);
            board.call("zdma_copy", last_source, 0x0c600000 + k * 0x40, 32, 1);
        }
        const std::vector<std::string> lines = capture.lines();
        std::vector<std::string> sources;
        for (const Access& a : accesses(lines))
            if (a.kind == "W" && a.reg == "ZDISRC0") sources.push_back(a.value);
        const auto repeat = std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return l.find(" REPEAT ") != std::string::npos; });
        if (!alike) {
            EXPECT_EQ(sources.size(), 10u);
            EXPECT_EQ(repeat, lines.end()) << *repeat;
            continue;
        }
        ASSERT_NE(repeat, lines.end());
        const std::vector<std::string> c = columns(*repeat);
        ASSERT_GT(c.size(), 6u) << *repeat;
        EXPECT_EQ(c[3], "times") << *repeat;
        EXPECT_NE(repeat->find("ZDISRC0 +0x40"), std::string::npos) << *repeat;
        EXPECT_NE(repeat->find("ZDIDES0 +0x40"), std::string::npos) << *repeat;
        EXPECT_NE(repeat->find("DMA start ZDMA0 +0x40 +0x40 +0x0"), std::string::npos) << *repeat;
        // The first copy differs (its count write changes more fields): the group starts after it.
        EXPECT_EQ(sources.size() + std::stoul(c[2]), 10u) << *repeat;
        EXPECT_LE(sources.size(), 4u);
        char last[16];
        std::snprintf(last, sizeof last, "0x%08x", 0x10000000 | last_source);
        EXPECT_EQ(sources.back(), last);
    }
}

// The banner leaves through UART0 while sys_init polls the FIFO: fast-forward skips the
// passes that wait for room, and the trace has one line for them instead of one per read.
TEST(IoTraceSkips, ASkippedPollingLoopIsOneSkipLine)
{
    ev40::Board board(ev40::firmware_elf_path(), ev40::guarded({.load_pictures = false, .fast_forward = true}));
    TraceCapture capture(board);
    board.call("sys_init");
    const std::vector<std::string> lines = capture.lines();
    const auto skip = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
        return l.find(" SKIP ") != std::string::npos;
    });
    ASSERT_NE(skip, lines.end());
    const std::vector<std::string> c = columns(*skip);
    ASSERT_GE(c.size(), 9u) << *skip;
    EXPECT_EQ(c[3], "passes");
    EXPECT_EQ(c[5].find(".."), 10u) << "PC..PC: " << c[5];
    const uint32_t first = uint32_t(std::stoul(c[5].substr(0, 10), nullptr, 16));
    EXPECT_EQ(board.image().describe_address(first).rfind("uart0_", 0), 0u) << *skip;
    EXPECT_EQ(c[6], "(R");
    EXPECT_EQ(c[7], "UFSTAT0");
    EXPECT_EQ(c[8], "x");
    EXPECT_EQ(c[9].substr(0, c[2].size() + 1), c[2] + ")") << "one read a pass: as many reads as passes";
}

}  // namespace
