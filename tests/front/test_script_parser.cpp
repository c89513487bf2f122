/*
 * Feeds short scripts to parse_stylus_script and compares the commands that come back, or the
 * ScriptError thrown, with what each script should give. The tests of good scripts index the
 * returned vector in script order after an ASSERT on its size, so a command inserted in a script
 * shifts the indexes of those after it. A table of bad scripts drives one parameterized test,
 * which checks the error's position through its accessors and again in its message. The last test
 * takes the other entry, load_stylus_script, with a path that cannot be opened.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "../support/test_name.h"
#include "front/scripts/stylus_script.h"

namespace ev40 {
namespace {

using Kind = StylusCommand::Kind;

// The commands have to form a valid pen sequence as well: tap needs the pen up, move and release
// need a press before them. With the move line placed after release, the parser would refuse the
// whole script.
TEST(StylusScript, ParsesEveryCommand)
{
    const std::string text =
        "# calibration\n"
        "\n"
        "tap 0 0\n"
        "tap 319 239 50   # long hold\n"
        "press 10 20\n"
        "  move 30 40\n"
        "release\n"
        "wait 1500\n"
        "wait-console \"say \\\"hi\\\"\\n\"\n"
        "wait-console \"a # is text\"\n"
        "wait-idle\n"
        "snapshot out/title.png\n"
        "wait-console \"SALIR\" within 2500 # bounded\n"
        "wait-idle within 1\n";
    const std::vector<StylusCommand> c = parse_stylus_script(text, "s.txt");
    // Fourteen lines less the comment line and the blank one leave twelve commands.
    ASSERT_EQ(c.size(), 12u);
    EXPECT_EQ(c[0].kind, Kind::Tap);
    // No hold time is written, so the default one is filled in.
    EXPECT_EQ(c[0].ms, kDefaultTapHoldMs);
    EXPECT_EQ(c[0].line, 3);
    EXPECT_EQ(c[1].kind, Kind::Tap);
    EXPECT_EQ(c[1].x, 319);
    EXPECT_EQ(c[1].y, 239);
    EXPECT_EQ(c[1].ms, 50u);
    EXPECT_EQ(c[2].kind, Kind::Press);
    EXPECT_EQ(c[3].kind, Kind::Move);
    EXPECT_EQ(c[3].x, 30);
    EXPECT_EQ(c[3].y, 40);
    EXPECT_EQ(c[4].kind, Kind::Release);
    EXPECT_EQ(c[5].kind, Kind::Wait);
    EXPECT_EQ(c[5].ms, 1500u);
    EXPECT_EQ(c[6].kind, Kind::WaitConsole);
    // There are two layers of escapes here: the compiler removes one, and the script still holds a
    // backslash before each inner quote and before the n. The parser turns these into two quotes
    // and one newline.
    EXPECT_EQ(c[6].text, "say \"hi\"\n");
    // Inside quotes a # starts no comment.
    EXPECT_EQ(c[7].text, "a # is text");
    EXPECT_EQ(c[8].kind, Kind::WaitIdle);
    EXPECT_EQ(c[9].kind, Kind::Snapshot);
    EXPECT_EQ(c[9].text, "out/title.png");
    EXPECT_EQ(c[9].line, 12);
    // A wait without `within` still gets a time limit, so `ms` is set for both kinds of wait.
    EXPECT_EQ(c[6].ms, kDefaultWaitBoundMs);
    EXPECT_EQ(c[8].ms, kDefaultWaitBoundMs);
    EXPECT_EQ(c[10].kind, Kind::WaitConsole);
    EXPECT_EQ(c[10].text, "SALIR");
    EXPECT_EQ(c[10].ms, 2500u);
    EXPECT_EQ(c[11].kind, Kind::WaitIdle);
    EXPECT_EQ(c[11].ms, 1u);
}

// expect-exit has to stay the last line of this script, since the parser takes no command after
// it.
TEST(StylusScript, ParsesEveryExpectation)
{
    const std::string text =
        "send \"menu\\r\"\n"
        "expect-console \"ok\"\n"
        "expect-console \"done\" within 200\n"
        "expect-no-console \"error\" for 300\n"
        "expect-screen golden/title.png\n"
        "expect-screen menu.png tolerance 12 # a little\n"
        "expect-pixel 319 239 15\n"
        "expect-region 10 20 310 220 0\n"
        "expect-segs a\n"
        "expect-segs blank\n"
        "expect-led PB9 on\n"
        "expect-led PB10 off\n"
        "expect-exit 5 within 50\n";
    const std::vector<StylusCommand> c = parse_stylus_script(text, "s.txt");
    ASSERT_EQ(c.size(), 13u);
    EXPECT_EQ(c[0].kind, Kind::Send);
    EXPECT_EQ(c[0].text, "menu\r");
    EXPECT_EQ(c[1].kind, Kind::ExpectConsole);
    // An expectation takes its default bound from another constant than the waits do; the line
    // after this shows `within` replacing it.
    EXPECT_EQ(c[1].ms, kDefaultExpectBoundMs);
    EXPECT_EQ(c[2].ms, 200u);
    EXPECT_EQ(c[3].kind, Kind::ExpectNoConsole);
    EXPECT_EQ(c[3].text, "error");
    // Here the time follows `for` and, unlike `within`, cannot be left out.
    EXPECT_EQ(c[3].ms, 300u);
    EXPECT_EQ(c[4].kind, Kind::ExpectScreen);
    EXPECT_EQ(c[4].text, "golden/title.png");
    // Without `tolerance` the value is 0.
    EXPECT_EQ(c[4].value, 0);
    EXPECT_EQ(c[5].value, 12);
    EXPECT_EQ(c[6].kind, Kind::ExpectPixel);
    EXPECT_EQ(c[6].x, 319);
    EXPECT_EQ(c[6].y, 239);
    EXPECT_EQ(c[6].value, 15);
    EXPECT_EQ(c[7].kind, Kind::ExpectRegion);
    // 10 + 310 = 320 and 20 + 220 = 240, so this region reaches the right and bottom edges exactly
    // and is the largest allowed from that corner.
    EXPECT_EQ(c[7].width, 310);
    EXPECT_EQ(c[7].height, 220);
    EXPECT_EQ(c[7].value, 0);
    EXPECT_EQ(c[8].kind, Kind::ExpectSegs);
    // The digit is written in lower case and stored in upper case. `blank` becomes an empty text,
    // so a reader of `text` must allow for length 0.
    EXPECT_EQ(c[8].text, "A");
    EXPECT_EQ(c[9].text, "");
    EXPECT_EQ(c[10].kind, Kind::ExpectLed);
    // `led` is an index and not the port's bit number: PB9 gives 0 and PB10 gives 1. `value` is 1
    // for on and 0 for off.
    EXPECT_EQ(c[10].led, 0u);
    EXPECT_EQ(c[10].value, 1);
    EXPECT_EQ(c[11].led, 1u);
    EXPECT_EQ(c[11].value, 0);
    EXPECT_EQ(c[12].kind, Kind::ExpectExit);
    EXPECT_EQ(c[12].value, 5);
    EXPECT_EQ(c[12].ms, 50u);
    EXPECT_EQ(c[12].line, 13);
}

// `within` on a line of its own bounds the whole script and has to be its first command. At the
// end of a wait or an expectation the same word bounds that command alone.
TEST(StylusScript, ParsesVariablesMemoryAndBounds)
{
    const std::string text =
        "within 7200000   # two virtual hours\n"
        "expect-var lcd_ready 1\n"
        "expect-var offset -2\n"
        "expect-var flags 0xFF\n"
        "expect-mem 0x0c100000 0xe92d4070\n"
        "expect-mem 0x00000100 0x13 0xff\n"
        "expect-exit code -1 within 100\n";
    const std::vector<StylusCommand> c = parse_stylus_script(text, "s");
    ASSERT_EQ(c.size(), 7u);
    EXPECT_EQ(c[0].kind, Kind::Within);
    // Two hours are 2 * 3600 * 1000 = 7200000 ms, which is above the default that a script without
    // `within` gets, as the last check of this test shows.
    EXPECT_EQ(script_bound_ms(c), 7'200'000u);
    EXPECT_EQ(c[1].kind, Kind::ExpectVar);
    EXPECT_EQ(c[1].text, "lcd_ready");
    EXPECT_EQ(c[1].expected, 1u);
    EXPECT_FALSE(c[1].negative);
    // A negative value is kept as its 64-bit two's complement, here 18446744073709551614. That
    // large number could also be written as a positive value, and `negative` tells the two apart.
    EXPECT_EQ(c[2].expected, uint64_t(-2));
    EXPECT_TRUE(c[2].negative);
    EXPECT_EQ(c[3].expected, 255u);
    EXPECT_EQ(c[4].kind, Kind::ExpectMem);
    EXPECT_EQ(c[4].address, 0x0c100000u);
    EXPECT_EQ(c[4].expected, 0xe92d4070u);
    // A mask left out means all 32 bits set.
    EXPECT_EQ(c[4].mask, 0xffffffffu);
    EXPECT_EQ(c[5].mask, 0xffu);
    EXPECT_EQ(c[6].kind, Kind::ExpectExit);
    // `code` tells this form from a plain STATUS. The number after the word code may be negative,
    // while a STATUS has to lie from 0 to 11.
    EXPECT_TRUE(c[6].code);
    EXPECT_EQ(c[6].value, -1);
    EXPECT_EQ(c[6].ms, 100u);
    EXPECT_EQ(script_bound_ms(parse_stylus_script("wait 1\n", "s")), kDefaultScriptBoundMs);
}

// An editor's UTF-8 byte-order mark before the first line is not part of it.
TEST(StylusScript, AByteOrderMarkAtTheStartIsTakenAsNone)
{
    // One mark is dropped and no more: the table below has a script with two, and the second is
    // refused at column 1, so the dropped one does not count toward the column either.
    const std::vector<StylusCommand> c = parse_stylus_script("\xef\xbb\xbfwait 5\ntap 1 2\n", "s");
    ASSERT_EQ(c.size(), 2u);
    EXPECT_EQ(c[0].kind, Kind::Wait);
    EXPECT_EQ(c[0].ms, 5u);
}

TEST(StylusScript, EmptyAndCommentOnlyScriptsHaveNoCommands)
{
    EXPECT_TRUE(parse_stylus_script("", "s").empty());
    // Spaces and tabs are skipped, both before a # and on a line that holds nothing else.
    EXPECT_TRUE(parse_stylus_script("# nothing\n   \n\t# more\n", "s").empty());
}

TEST(StylusScript, SendTakesAnyByteAsHexEscapes)
{
    const std::vector<StylusCommand> c = parse_stylus_script("send \"\\x1b[A\\x00\\xFF\"\n", "s");
    ASSERT_EQ(c.size(), 1u);
    // The length is given because a plain C string would end at the zero byte: 1b, [, A, 00 and ff
    // make five bytes.
    EXPECT_EQ(c[0].text, std::string("\x1b[A\x00\xff", 5));
}

// One script the parser must refuse, with the position and a piece of the message it must give.
struct BadScript {
    const char* text;
    int line;
    // Counted from 1. A wrong word is reported at its first character and a missing one just past
    // the last word: `tap 1` lacks its Y at column 6, and `snapshot   # none` lacks its name at
    // column 9, not at the comment. A bad escape is reported at its backslash, not at the opening
    // quote.
    int column;
    const char* expected;  // part of the message
};
// gtest finds this by argument-dependent lookup and prints the script with a failing case; without
// it the report would show the raw bytes of the struct.
std::ostream& operator<<(std::ostream& out, const BadScript& b) { return out << '"' << b.text << '"'; }

class StylusScriptErrors : public ::testing::TestWithParam<BadScript> {};

// Parses one row's script and expects a ScriptError. The position is checked twice, as numbers and
// as the prefix of the message, so the accessors and the text cannot drift apart.
TEST_P(StylusScriptErrors, NamesFileLineColumnAndWhatWasExpected)
{
    const BadScript& bad = GetParam();
    try {
        parse_stylus_script(bad.text, "demo.script");
        // Reached when nothing was thrown. An exception of another type passes the catch below,
        // and gtest reports that as a failure as well.
        FAIL() << "accepted: " << bad.text;
    } catch (const ScriptError& e) {
        EXPECT_EQ(e.line(), bad.line) << e.what();
        EXPECT_EQ(e.column(), bad.column) << e.what();
        const std::string what = e.what();
        const std::string prefix =
            "demo.script:" + std::to_string(bad.line) + ":" + std::to_string(bad.column) + ": ";
        // The prefix must stand at the very start, whereas the expected piece may be anywhere in
        // the message.
        EXPECT_EQ(what.rfind(prefix, 0), 0u) << what;
        EXPECT_NE(what.find(bad.expected), std::string::npos) << what;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, StylusScriptErrors,
    ::testing::Values(
        BadScript{"tapp 1 2\n", 1, 1, "a command (tap, press"},
        BadScript{"wait 10\n  jump\n", 2, 3, "found \"jump\""},
        BadScript{"tap 1\n", 1, 6, "Y (tap X Y [HOLD_MS])"},
        BadScript{"tap\n", 1, 4, "X (tap X Y [HOLD_MS])"},
        BadScript{"tap 320 5\n", 1, 5, "X from 0 to 319, found 320"},
        BadScript{"tap 5 240\n", 1, 7, "Y from 0 to 239"},
        BadScript{"tap -1 5\n", 1, 5, "X as a whole number, found \"-1\""},
        BadScript{"tap 1 2 fast\n", 1, 9, "HOLD_MS as a whole number"},
        BadScript{"tap 1 2 3 4\n", 1, 11, "the end of the line (tap X Y [HOLD_MS])"},
        BadScript{"release now\n", 1, 9, "the end of the line (release)"},
        BadScript{"wait\n", 1, 5, "MS (wait MS)"},
        BadScript{"wait 1.5\n", 1, 6, "MS as a whole number"},
        BadScript{"wait 99999999999\n", 1, 6, "MS from 0 to 86400000"},
        BadScript{"wait-console banner\n", 1, 14, "the text in double quotes"},
        BadScript{"wait-console \"open\n", 1, 14, "a closing quote"},
        BadScript{"wait-console \"\"\n", 1, 14, "not empty"},
        BadScript{"wait-console \"a\\q\"\n", 1, 16, "an escape"},
        BadScript{"send \"a\\x4g\"\n", 1, 8, "\\xNN (two hexadecimal digits)"},
        BadScript{"wait-console \"a\"b\n", 1, 17, "after the closing quote"},
        BadScript{"wait-console \"a\" \"b\"\n", 1, 18, "the end of the line"},
        BadScript{"wait-console \"a\" soon\n", 1, 18, "\"within MS\" or the end of the line"},
        BadScript{"wait-console \"a\" within\n", 1, 24, "MS after within"},
        BadScript{"wait-console \"a\" within 1 2\n", 1, 27, "the end of the line"},
        BadScript{"wait-idle 500\n", 1, 11, "\"within MS\" or the end of the line (wait-idle [within MS])"},
        BadScript{"wait-idle within  # none\n", 1, 17, "MS after within"},
        BadScript{"wait-idle within 0\n", 1, 18, "MS from 1 to 86400000, found 0"},
        BadScript{"wait-idle within 99999999999\n", 1, 18, "MS from 1 to 86400000"},
        BadScript{"wait-idle within \"5\"\n", 1, 18, "MS as a whole number"},
        BadScript{"snapshot shot.bmp\n", 1, 10, "a file name ending in .png"},
        BadScript{"snapshot   # none\n", 1, 9, "a file name ending in .png"},
        BadScript{"move 1 2\n", 1, 1, "press first"},
        BadScript{"press 1 2\nrelease\nrelease\n", 3, 1, "press first"},
        BadScript{"press 1 2\n  tap 3 4\n", 2, 3, "release first"},
        BadScript{"press 1 2\npress 3 4\n", 2, 1, "release first"},
        BadScript{"snap\"shot\" x.png\n", 1, 5, "a quote inside a word"},
        BadScript{"send hello\n", 1, 6, "the text in double quotes"},
        BadScript{"send \"\"\n", 1, 6, "not empty"},
        BadScript{"send \"a\" \"b\"\n", 1, 10, "the end of the line (send \"TEXT\")"},
        BadScript{"expect-console\n", 1, 15, "the text in double quotes (expect-console \"TEXT\" [within MS])"},
        BadScript{"expect-console \"a\" within 0\n", 1, 27, "MS from 1 to 86400000, found 0"},
        BadScript{"expect-no-console \"a\"\n", 1, 22, "for MS (expect-no-console \"TEXT\" for MS)"},
        BadScript{"expect-no-console \"a\" during 5\n", 1, 23, "for MS (expect-no-console \"TEXT\" for MS), found \"during\""},
        BadScript{"expect-no-console \"a\" for\n", 1, 26, "MS after for"},
        BadScript{"expect-no-console \"a\" for 0\n", 1, 27, "MS from 1 to 86400000, found 0"},
        BadScript{"expect-screen title.bmp\n", 1, 15, "a file name ending in .png"},
        BadScript{"expect-screen t.png tolerance\n", 1, 30, "N after tolerance"},
        BadScript{"expect-screen t.png tolerance 76801\n", 1, 31, "N from 0 to 76800"},
        BadScript{"expect-screen t.png fuzzy 2\n", 1, 21, "\"tolerance N\" or the end of the line"},
        BadScript{"expect-screen ../notes.png\n", 1, 15,
                  "a golden picture named inside the script's folder, found \"../notes.png\""},
        BadScript{"expect-screen goldens/../../notes.png\n", 1, 15, "a golden picture named inside the script's folder"},
        BadScript{"expect-screen /tmp/notes.png\n", 1, 15, "a golden picture named inside the script's folder"},
        BadScript{"expect-pixel 320 0 1\n", 1, 14, "X from 0 to 319, found 320"},
        BadScript{"expect-pixel 0 0\n", 1, 17, "LEVEL (expect-pixel X Y LEVEL)"},
        BadScript{"expect-pixel 0 0 16\n", 1, 18, "LEVEL from 0 to 15, found 16"},
        BadScript{"expect-region 300 0 21 1 0\n", 1, 21, "W from 1 to 20, found 21"},
        BadScript{"expect-region 0 200 1 41 0\n", 1, 23, "H from 1 to 40, found 41"},
        BadScript{"expect-region 0 0 0 1 0\n", 1, 19, "W from 1 to 320, found 0"},
        BadScript{"expect-segs G\n", 1, 13, "a hexadecimal digit 0..9, A..F or blank (expect-segs CHAR|blank), found \"G\""},
        BadScript{"expect-segs 12\n", 1, 13, "a hexadecimal digit"},
        BadScript{"expect-led PB8 on\n", 1, 12, "PB9 or PB10 (expect-led PB9|PB10 on|off), found \"PB8\""},
        BadScript{"expect-led PB9 lit\n", 1, 16, "off or on (expect-led PB9|PB10 on|off), found \"lit\""},
        BadScript{"expect-exit\n", 1, 12, "STATUS or code N (expect-exit STATUS|code N [within MS])"},
        BadScript{"expect-exit 12\n", 1, 13, "STATUS from 0 to 11, found 12"},
        BadScript{"expect-exit code\n", 1, 17, "N after code"},
        BadScript{"expect-exit code three\n", 1, 18, "N as a whole number (decimal, negative or 0x hexadecimal), found \"three\""},
        BadScript{"expect-exit code 3 soon\n", 1, 20, "\"within MS\" or the end of the line"},
        BadScript{"expect-var\n", 1, 11, "SYMBOL (expect-var SYMBOL VALUE)"},
        BadScript{"expect-var 9lives 1\n", 1, 12, "a symbol of the image (letters, digits, _ . $), found \"9lives\""},
        BadScript{"expect-var count\n", 1, 17, "VALUE (expect-var SYMBOL VALUE)"},
        BadScript{"expect-var count 0x\n", 1, 18, "VALUE as a whole number"},
        BadScript{"expect-var count -0x5\n", 1, 18, "VALUE as a whole number"},
        BadScript{"expect-var count 18446744073709551616\n", 1, 18, "VALUE of at most 18446744073709551615"},
        BadScript{"expect-var count -9223372036854775809\n", 1, 18, "VALUE of at most -9223372036854775808"},
        BadScript{"expect-var count 1 2\n", 1, 20, "the end of the line (expect-var SYMBOL VALUE)"},
        BadScript{"expect-mem 0x01d00000 1\n", 1, 12, "ADDR in ROM (0x00000000 up) or SDRAM (0x0c000000 to 0x0c7ffffc), found 0x01d00000"},
        BadScript{"expect-mem 0x0c7ffffd 1\n", 1, 12, "ADDR in ROM"},
        BadScript{"expect-mem 0x0c100002 1\n", 1, 12, "ADDR of a word, a multiple of 4, found 0x0c100002"},
        BadScript{"expect-mem 0x0c100000 0x100000000\n", 1, 23, "VALUE of at most 4294967295"},
        BadScript{"expect-mem 0x0c100000 -1\n", 1, 23, "VALUE as a whole number (decimal or 0x hexadecimal)"},
        BadScript{"expect-mem 0x0c100000 1 0xff 2\n", 1, 30, "the end of the line (expect-mem ADDR VALUE [MASK])"},
        BadScript{"within\n", 1, 7, "MS (within MS)"},
        BadScript{"within 0\n", 1, 8, "MS from 1 to 1000000000, found 0"},
        BadScript{"wait 10\nwithin 100\n", 2, 1, "within MS as the script's first command, before line 1"},
        BadScript{"within 1000\nwait 600\ntap 1 1 300\nwait 200\n", 4, 1,
                  "the script's waits add up to 1100 ms here, past its bound of 1000 ms of virtual time"},
        BadScript{"wait 86400000\n", 1, 1, "the script's waits add up to 86400000 ms here, past its bound of 3600000 ms"},
        BadScript{"\xef\xbb\xbf\xef\xbb\xbfwait 1\n", 1, 1, "a command"},
        BadScript{"expect-exit 0\n# done\nwait 5\n", 3, 1, "the end of the script after expect-exit (line 1)"},
        BadScript{"expect-segs\"4\"\n", 1, 12, "a quote inside a word"}),
    [](const auto& info) {
        const BadScript& c = info.param;
        // gtest wants unique names made of letters, digits and underscores, so the text goes
        // through test_name, and the position is added to help keep similar scripts apart.
        return ev40::testing::test_name(std::string(c.text) + " at " + std::to_string(c.line) + ":" +
                                        std::to_string(c.column));
    });

// A file that cannot be opened is reported with the same exception type as a bad script, so a
// caller needs one catch for both.
TEST(StylusScript, UnreadableFileIsAnError)
{
    try {
        load_stylus_script("/nonexistent/dir/demo.script");
        FAIL();
    } catch (const ScriptError& e) {
        // No line was read, so both numbers are 0, a position that no real line or column can have
        // as these count from 1.
        EXPECT_NE(std::string(e.what()).find("/nonexistent/dir/demo.script:0:0: cannot open the script"),
                  std::string::npos)
            << e.what();
    }
}

}  // namespace
}  // namespace ev40
