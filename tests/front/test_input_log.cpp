// The input log's text: what the recorder writes reads back the same, and a mistake in a log
// someone edited is named by file and line before any run.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "../support/test_name.h"
#include "front/recording/input_log.h"

namespace ev40 {
namespace {

using Kind = InputEvent::Kind;

// The remaining fields keep their defaults, so the round trip also shows that a kind which does
// not write a field reads back with that default.
InputEvent event(Kind kind, uint64_t cycle)
{
    InputEvent e;
    e.kind = kind;
    e.cycle = cycle;
    return e;
}

TEST(InputLog, ReadsBackWhatItWrites)
{
    // Includes zero, the line feed, the quote and the backslash, which have to be escaped for the
    // event to stay on one line of text.
    std::string every_byte;
    for (int b = 0; b < 256; ++b) every_byte.push_back(char(b));
    std::vector<InputEvent> events;
    events.push_back(event(Kind::Memory, 756));
    events.back().address = 0x0c10496d;
    // The length is given because the second byte is zero; without it the string would end after
    // 0x56.
    events.back().bytes = std::string("\x56\x00\xff\x6e", 4);
    events.back().pc = 0x0c100000;
    events.push_back(event(Kind::Register, 756));
    // For a register event the address field holds a register number: 25 is written as cpsr, and
    // 13 is sp in the next test.
    events.back().address = 25;
    events.back().value = 0x600000d3;
    events.back().pc = 0x0c100000;
    events.push_back(event(Kind::Press, 74934767));
    // The largest coordinates the parser accepts; 320 and 240 are refused in the table of errors
    // below.
    events.back().x = 319;
    events.back().y = 239;
    events.push_back(event(Kind::Move, 74934800));
    events.push_back(event(Kind::Release, 87736562));
    // The same cycle as the release before it: events may share a cycle, and only a step back in
    // time is an error.
    events.push_back(event(Kind::Serial, 87736562));
    events.back().bytes = every_byte;
    events.push_back(event(Kind::Reset, 90000000));
    events.back().pc = 0x0c103654;
    events.push_back(event(Kind::End, 609938032));

    std::string text = std::string(kInputLogHeader) + "\n# a comment\n\n";
    for (const InputEvent& e : events) text += format_input_event(e) + "\n";
    const std::vector<InputEvent> back = parse_input_log(text, "a.log").events;
    // Fatal, because the loop indexes both vectors by the same i.
    ASSERT_EQ(back.size(), events.size()) << text;
    for (size_t i = 0; i < events.size(); ++i) {
        SCOPED_TRACE(format_input_event(events[i]));
        EXPECT_EQ(back[i].kind, events[i].kind);
        EXPECT_EQ(back[i].cycle, events[i].cycle);
        EXPECT_EQ(back[i].x, events[i].x);
        EXPECT_EQ(back[i].y, events[i].y);
        EXPECT_EQ(back[i].bytes, events[i].bytes);
        EXPECT_EQ(back[i].address, events[i].address);
        EXPECT_EQ(back[i].value, events[i].value);
        EXPECT_EQ(back[i].pc, events[i].pc);
        EXPECT_EQ(back[i].line, int(i) + 4);
    }
    // The round trip alone would still pass if writer and parser changed together. These literal
    // lines pin the text format itself, so that stored logs stay readable.
    EXPECT_EQ(format_input_event(events[1]), "756 register cpsr 0x600000d3 at 0x0c100000");
    EXPECT_EQ(format_input_event(events[0]), "756 memory 0x0c10496d 5600ff6e at 0x0c100000");
}

TEST(InputLog, HandWrittenEventsAndCommentsAfterThem)
{
    // One text covers what an editor or a person may produce: a carriage return before the line
    // feed, a comment after an event, escapes inside quotes and capital hexadecimal digits. After
    // the C++ escapes are resolved, the serial text in the log is a\"b\r\x1b, which stands for
    // five bytes.
    const std::vector<InputEvent> e = parse_input_log(
        "ev40-inputs 1\r\n100 press 1 1   # the first mark\n100 serial \"a\\\"b\\r\\x1b\"\n200 register sp 0x0C7FF000 at 0x0c100004\n",
        "h.log").events;
    ASSERT_EQ(e.size(), 3u);
    EXPECT_EQ(e[0].x, 1);
    EXPECT_EQ(e[1].bytes, "a\"b\r\x1b");
    EXPECT_EQ(e[2].address, 13u);
    EXPECT_EQ(e[2].value, 0x0c7ff000u);
    // A header with no events is a valid log, so the end event is not required.
    EXPECT_TRUE(parse_input_log("ev40-inputs 1\n", "empty.log").events.empty());
}

struct BadLog {
    const char* text;  // after the header line, unless it starts with "!"
    int line;
    const char* expected;  // part of the message
};
std::ostream& operator<<(std::ostream& out, const BadLog& b) { return out << '"' << b.text << '"'; }

class InputLogErrors : public ::testing::TestWithParam<BadLog> {};

TEST_P(InputLogErrors, NameFileLineAndWhatIsWrong)
{
    const BadLog& bad = GetParam();
    // The mark is removed and the rest becomes the whole file, which lets a case have a wrong
    // header; "!" alone is an empty file.
    const std::string text = bad.text[0] == '!' ? std::string(bad.text + 1) : std::string(kInputLogHeader) + "\n" + bad.text;
    try {
        parse_input_log(text, "bug.log");
        FAIL() << "accepted: " << text;
    } catch (const InputLogError& e) {
        const std::string what = e.what();
        // The prefix must be exact, file and line included, while the description after it need
        // only contain the expected part.
        EXPECT_EQ(what.rfind("bug.log:" + std::to_string(bad.line) + ": ", 0), 0u) << what;
        EXPECT_NE(what.find(bad.expected), std::string::npos) << what;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, InputLogErrors,
    ::testing::Values(
        BadLog{"!", 1, "the header \"ev40-inputs 1\" on the first line, found \"\""},
        BadLog{"!100 press 1 1\n", 1, "the header \"ev40-inputs 1\" on the first line, found \"100 press 1 1\""},
        BadLog{"!ev40-inputs 2\n100 end\n", 1, "format version 2 is not known; this ev40 reads \"ev40-inputs 1\""},
        BadLog{"press 1 1\n", 2, "CYCLE as a whole number, found \"press\""},
        BadLog{"-5 release\n", 2, "CYCLE as a whole number, found \"-5\""},
        BadLog{"99999999999999999999 end\n", 2, "CYCLE as a whole number"},
        BadLog{"9000000000000000000 end\n", 2, "CYCLE up to 4611686018427387904"},
        BadLog{"100\n", 2, "an event (press, move, release, serial, memory, register, reset, end) after the cycle"},
        BadLog{"100 tap 1 1\n", 2, "an event (press, move, release, serial, memory, register, reset, end) after the cycle, found \"tap\""},
        BadLog{"100 press 320 0\n", 2, "X up to 319, found 320"},
        BadLog{"100 move 0 240\n", 2, "Y up to 239, found 240"},
        BadLog{"100 press 1\n", 2, "Y (CYCLE press X Y)"},
        BadLog{"100 press 1 2 3\n", 2, "the end of the line (CYCLE press X Y), found \"3\""},
        BadLog{"100 release now\n", 2, "the end of the line (CYCLE release)"},
        BadLog{"100 serial hello\n", 2, "the text in double quotes, found hello"},
        BadLog{"100 serial \"\"\n", 2, "a text that is not empty"},
        BadLog{"100 serial \"\\x4\"\n", 2, "an escape"},
        BadLog{"100 serial \"open\n", 2, "a closing quote"},
        BadLog{"100 memory 0c100000 00 at 0x0c100000\n", 2, "ADDRESS as 0x and up to 8 hexadecimal digits, found \"0c100000\""},
        BadLog{"100 memory 0x0c100000 0 at 0x0c100000\n", 2, "HEX as pairs of hexadecimal digits, found \"0\""},
        BadLog{"100 memory 0x0c100000 zz at 0x0c100000\n", 2, "HEX as pairs of hexadecimal digits"},
        BadLog{"100 memory 0xffffffff 0000 at 0x0c100000\n", 2, "bytes past the end of the address space"},
        BadLog{"100 memory 0x0c100000 00\n", 2, "at PC (CYCLE memory ADDRESS HEX at PC)"},
        BadLog{"100 memory 0x0c100000 00 by 0x0c100000\n", 2, "at PC (CYCLE memory ADDRESS HEX at PC), found \"by\""},
        BadLog{"100 register r16 0x0 at 0x0c100000\n", 2, "NAME as r0..r12, sp, lr, pc or cpsr, found \"r16\""},
        BadLog{"100 register r0 0x123456789 at 0x0c100000\n", 2, "VALUE as 0x and up to 8 hexadecimal digits"},
        BadLog{"100 register r0 0x1 at 0x0c100000 again\n", 2, "the end of the line (CYCLE register NAME VALUE at PC), found \"again\""},
        BadLog{"100 reset\n", 2, "at PC (CYCLE reset at PC)"},
        BadLog{"100 release\n\n# later\n50 press 1 1\n", 5, "cycle 50 before the cycle 100 of line 2: events come in the order of time"},
        BadLog{"100 end\n200 press 1 1\n", 3, "nothing after the end of the run (line 2)"},
        BadLog{"100 \"press\" 2 2\n", 2, "an event (press"},
        BadLog{"100 press \"1\" 1\n", 2, "X without quotes"}),
    [](const auto& info) { return ev40::testing::test_name(std::string(info.param.text) + " line " + std::to_string(info.param.line)); });

TEST(InputLog, UnreadableFileIsAnErrorAtLineZero)
{
    try {
        load_input_log("/nonexistent/dir/bug.log");
        FAIL();
    } catch (const InputLogError& e) {
        // No line was read, so the position is given as 0, in the same form of file, line and
        // message as the other errors.
        EXPECT_NE(std::string(e.what()).find("/nonexistent/dir/bug.log:0: cannot open the input log"), std::string::npos)
            << e.what();
    }
}

}  // namespace
}  // namespace ev40
