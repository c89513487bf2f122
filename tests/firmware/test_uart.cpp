// UART0 console: the set-up in its order, the bytes of the string and number output, and
// line, decimal and hexadecimal input, including a line longer than the buffer.
#include <gtest/gtest.h>

#include "harness/firmware_test.h"
#include "system_support.h"
#include "../support/uart_far_end.h"

namespace {

using namespace systest;

// Between the image and the pictures: memory the program does not own, so the write guard
// lets the firmware store only into the buffers a test hands over there.
constexpr uint32_t kUnownedScratch = 0x0c180000;

class UartTest : public ev40::FirmwareTest {
protected:
    // With the write guard on, a store outside the stacks, the image's data and the buffers a
    // test hands over ends the call.
    UartTest() : FirmwareTest(ev40::BoardOptions{.load_pictures = false, .guard = true}) {}
    void SetUp() override
    {
        board.call("sys_init");
        spin(board, 2 * kCyclesPerMs);
        banner_ = board.console().size();
    }
    // What the console received since start-up, once the FIFO has drained.
    std::string sent()
    {
        spin(board, 2 * kCyclesPerMs);
        return board.console().substr(banner_);
    }
    // A zero-terminated string in scratch SDRAM.
    uint32_t c_string(const std::string& s, uint32_t at = kScratch)
    {
        std::vector<uint8_t> bytes(s.begin(), s.end());
        bytes.push_back(0);
        board.write_bytes(at, bytes);
        return at;
    }
    size_t banner_ = 0;
};

TEST(UartInit, WritesItsRegistersInOrder)
{
    ev40::Board board(ev40::firmware_elf_path(), ev40::BoardOptions{.load_pictures = false});
    set_reg(board, kPCONE, 0x3ffff);
    set_reg(board, kPUPE, 0x1f0);
    set_reg(board, kCLKCON, 0x7ff8 & ~0x100u);
    AccessRecorder recorder(board.events());
    start_log(recorder);
    board.call("uart0_init");
    const std::vector<Write> expected = {
        {kCLKCON, 0x7ff8}, {kPCONE, (0x3ffff & ~0x3cu) | 0x28}, {kPUPE, 0x1f6}, {kUFCON0, 1},
        {kUMCON0, 0},      {kULCON0, 3},                        {kUBRDIV0, 0x22}, {kUCON0, 5},
    };
    EXPECT_EQ(recorder.writes(), expected);
}

struct OutputCase {
    const char* name;
    const char* function;
    uint32_t argument;  // a number, or for uart0_puts the string below
    std::string text;
    std::string sent;
};

class UartOutput : public UartTest, public ::testing::WithParamInterface<OutputCase> {};

TEST_P(UartOutput, SendsExactlyTheseBytes)
{
    const OutputCase& c = GetParam();
    const uint32_t arg = std::string(c.function) == "uart0_puts" ? c_string(c.text) : c.argument;
    board.call(c.function, arg);
    EXPECT_EQ(sent(), c.sent);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UartOutput,
    ::testing::Values(
        OutputCase{"PutsLineFeedAsIs", "uart0_puts", 0, "ab\ncd\n", "ab\ncd\n"},
        OutputCase{"PutsNoTranslation", "uart0_puts", 0, "\r\t\x7f", "\r\t\x7f"},
        OutputCase{"PutsEmpty", "uart0_puts", 0, "", ""},
        OutputCase{"PutsLongerThanTheFifo", "uart0_puts", 0, std::string(100, 'x'), std::string(100, 'x')},
        OutputCase{"PutintZero", "uart0_putint", 0, "", "0"},
        OutputCase{"PutintPositive", "uart0_putint", 1234567, "", "1234567"},
        OutputCase{"PutintNegative", "uart0_putint", uint32_t(-45), "", "-45"},
        OutputCase{"PutintMax", "uart0_putint", 2147483647u, "", "2147483647"},
        OutputCase{"PutintMin", "uart0_putint", 0x80000000u, "", "-2147483648"},
        OutputCase{"PutintMinusOne", "uart0_putint", 0xffffffffu, "", "-1"},
        OutputCase{"PuthexZero", "uart0_puthex", 0, "", "0"},
        OutputCase{"PuthexLowerCase", "uart0_puthex", 0x1a2b, "", "1a2b"},
        OutputCase{"PuthexAllDigits", "uart0_puthex", 0xffffffffu, "", "ffffffff"},
        OutputCase{"PuthexNoLeadingZeros", "uart0_puthex", 0x00c10000u, "", "c10000"}),
    [](const auto& info) { return info.param.name; });

TEST_F(UartTest, PutcharSendsOneByte)
{
    board.call("uart0_putchar", uint32_t('A'));
    board.call("uart0_putchar", 0x0au);
    EXPECT_EQ(sent(), "A\n");
}

struct InputCase {
    const char* name;
    const char* function;
    std::string typed;
    uint32_t result;
};

class UartInput : public UartTest, public ::testing::WithParamInterface<InputCase> {};

TEST_P(UartInput, ConvertsTheLine)
{
    const InputCase& c = GetParam();
    UartFarEnd typing(board, c.typed, UartFarEnd::kTyping);
    EXPECT_EQ(board.call(c.function), c.result);
    EXPECT_EQ(sent(), "") << "no echo";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UartInput,
    ::testing::Values(InputCase{"Decimal", "uart0_getint", "123\n", 123},
                      InputCase{"Negative", "uart0_getint", "-45\n", uint32_t(-45)},
                      InputCase{"EmptyLine", "uart0_getint", "\n", 0},
                      InputCase{"LoneMinus", "uart0_getint", "-\n", 0},
                      InputCase{"CarriageReturnFoldedIn", "uart0_getint", "12\r\n", 85},
                      InputCase{"WrapsAround", "uart0_getint", "4294967297\n", 1},
                      InputCase{"OnlyTheFirstLine", "uart0_getint", "7\n8\n", 7},
                      InputCase{"HexLower", "uart0_gethex", "ff\n", 255},
                      InputCase{"HexUpper", "uart0_gethex", "FF\n", 255},
                      InputCase{"HexPrefixFoldedIn", "uart0_gethex", "0x10\n", 0x4810},
                      InputCase{"HexEmpty", "uart0_gethex", "\n", 0},
                      InputCase{"HexFullWord", "uart0_gethex", "DeadBeef\n", 0xdeadbeef},
                      InputCase{"GetcharNoTranslation", "uart0_getchar", "\r", 0x0d}),
    [](const auto& info) { return info.param.name; });

TEST_F(UartTest, GetsStoresEveryByteButTheLineFeed)
{
    const uint32_t buf = kUnownedScratch;
    board.write_bytes(buf, std::vector<uint8_t>(16, 0xaa));
    board.allow_writes(buf, 256);
    UartFarEnd typing(board, "a\rb\bc\n", UartFarEnd::kTyping);
    board.call("uart0_gets", buf);
    const std::vector<uint8_t> expected = {'a', '\r', 'b', '\b', 'c', 0, 0xaa};
    EXPECT_EQ(board.read_bytes(buf, 7), expected);
}

// 300 characters: 255 are kept with the terminator, the rest of the line is dropped, and
// nothing outside the 256 bytes of the buffer changes.
TEST_F(UartTest, GetsKeepsALongLineInsideItsBuffer)
{
    const uint32_t guard = 64, buf = kUnownedScratch + guard;
    board.write_bytes(kUnownedScratch, std::vector<uint8_t>(guard + 256 + guard, 0xaa));
    std::string line;
    for (int i = 0; i < 300; ++i) line += char('A' + i % 26);
    board.allow_writes(buf, 256);
    UartFarEnd typing(board, line + "\n" + "next\n", UartFarEnd::kTyping);
    board.call("uart0_gets", buf);
    const auto kept = board.read_bytes(buf, 256);
    EXPECT_EQ(std::string(kept.begin(), kept.begin() + 255), line.substr(0, 255));
    EXPECT_EQ(kept[255], 0);
    EXPECT_EQ(board.read_bytes(kUnownedScratch, guard), std::vector<uint8_t>(guard, 0xaa)) << "below the buffer";
    EXPECT_EQ(board.read_bytes(buf + 256, guard), std::vector<uint8_t>(guard, 0xaa)) << "above the buffer";
    board.call("uart0_gets", buf);
    EXPECT_EQ(board.read_bytes(buf, 5), (std::vector<uint8_t>{'n', 'e', 'x', 't', 0})) << "the next line intact";
}

// uart0_getint's buffer is on the stack: a long line must leave the caller's frame alone.
TEST_F(UartTest, GetintWithALongLineLeavesTheCallersStackIntact)
{
    const uint32_t sp = board.cpu().reg(13) & ~7u;
    const auto callers = board.read_bytes(sp, 256);
    UartFarEnd typing(board, std::string(300, '1') + "\n" + "42\n", UartFarEnd::kTyping);
    uint32_t expected = 0;
    for (int i = 0; i < 255; ++i) expected = expected * 10 + 1;
    EXPECT_EQ(board.call("uart0_getint"), expected) << "the first 255 digits";
    EXPECT_EQ(board.read_bytes(sp, 256), callers);
    EXPECT_EQ(board.call("uart0_getint"), 42u) << "the rest of the long line was dropped";
}

}  // namespace
