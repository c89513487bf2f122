// The page's messages as `ev40 serve` reads them (each of one schema, anything else refused
// with a reason), the panel's frames (a delta applied to what the viewer had gives the new
// panel, and is never larger than a key frame), the JSON reader underneath, and who may open
// the WebSocket (Host and Origin).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "front/serve/json_value.h"
#include "front/serve/origin_check.h"
#include "front/serve/panel_frames.h"
#include "front/serve/wire_protocol.h"
#include "history/state_file.h"

namespace ev40 {
namespace {

// One message the parser must accept, with the fields it should fill in. Fields that a message
// does not carry are expected to be 0, false or empty.
struct GoodMessage {
    const char* name;
    const char* text;
    ClientMessage::Kind kind;
    int x, y;
    bool on;
    const char* bytes;
    // Last and with a default so that rows about other messages can leave it out. 0 is no valid
    // button, as these run from 1 to 4.
    unsigned button = 0;
};

class ClientMessages : public ::testing::TestWithParam<GoodMessage> {};

TEST_P(ClientMessages, AreRead)
{
    const GoodMessage& c = GetParam();
    const ClientMessage m = parse_client_message(false, c.text);
    EXPECT_EQ(m.kind, c.kind);
    EXPECT_EQ(m.x, c.x);
    EXPECT_EQ(m.y, c.y);
    EXPECT_EQ(m.on, c.on);
    EXPECT_EQ(m.button, c.button);
    // An inspect message carries its text in `block`, the others in `bytes`; the row's `bytes`
    // column stands for either.
    EXPECT_EQ(m.kind == ClientMessage::Kind::Inspect ? m.block : m.bytes, c.bytes);
}

// Some rows shuffle the members or add spaces, as neither may matter. In SerialLatin1 each
// character becomes one byte of its own number, whether escaped or written as UTF-8: the é arrives
// as two bytes and leaves as e9.
INSTANTIATE_TEST_SUITE_P(
    Schemas, ClientMessages,
    ::testing::Values(
        GoodMessage{"Press", R"({"t":"pen","action":"press","x":0,"y":239})", ClientMessage::Kind::Pen, 0, 239, false, ""},
        GoodMessage{"Move", R"({"action":"move","x":319,"y":0,"t":"pen"})", ClientMessage::Kind::Pen, 319, 0, false, ""},
        GoodMessage{"Release", R"({"t":"pen","action":"release"})", ClientMessage::Kind::Pen, 0, 0, false, ""},
        GoodMessage{"Serial", R"({"t":"serial","text":"hi\r"})", ClientMessage::Kind::Serial, 0, 0, false, "hi\r"},
        GoodMessage{"SerialLatin1", R"({"t":"serial","text":"\u00ff\u0001é"})", ClientMessage::Kind::Serial, 0, 0,
                    false, "\xff\x01\xe9"},
        GoodMessage{"ButtonPress", R"({"t":"button","number":1,"down":true})", ClientMessage::Kind::Button, 0, 0, true,
                    "", 1},
        GoodMessage{"ButtonRelease", R"({"down":false,"number":4,"t":"button"})", ClientMessage::Kind::Button, 0, 0,
                    false, "", 4},
        GoodMessage{"Pause", R"({"t":"pause","on":true})", ClientMessage::Kind::Pause, 0, 0, true, ""},
        GoodMessage{"FastForward", R"({"t":"fast-forward","on":false})", ClientMessage::Kind::FastForward, 0, 0,
                    false, ""},
        GoodMessage{"Rewind", R"( {"t" : "rewind", "on" : true} )", ClientMessage::Kind::Rewind, 0, 0, true, ""},
        GoodMessage{"SaveState", R"({"t":"save-state"})", ClientMessage::Kind::SaveState, 0, 0, false, ""},
        GoodMessage{"Inspect", R"({"t":"inspect","block":"zdma0"})", ClientMessage::Kind::Inspect, 0, 0, false,
                    "zdma0"}),
    [](const auto& info) { return std::string(info.param.name); });

struct BadMessage {
    const char* name;
    const char* text;
    const char* reason;  // a part of the error
};

class BadClientMessages : public ::testing::TestWithParam<BadMessage> {};

// Looks for a piece of the reason and not just for the exception, so a message refused on other
// grounds than the row means still fails.
TEST_P(BadClientMessages, AreRefusedWithTheirReason)
{
    try {
        parse_client_message(false, GetParam().text);
        FAIL() << "accepted " << GetParam().text;
    } catch (const WireError& e) {
        EXPECT_NE(std::string(e.what()).find(GetParam().reason), std::string::npos) << e.what();
    }
}

// The checks are strict in both directions: a missing member is refused, and so is one the schema
// does not know, even x on a release. A value of the right meaning but the wrong type, such as 1
// for true or "2" for 2, is not converted.
INSTANTIATE_TEST_SUITE_P(
    Schemas, BadClientMessages,
    ::testing::Values(
        BadMessage{"NotJson", "pause", "not JSON"},
        BadMessage{"Truncated", R"({"t":"pause","on":tr)", "not JSON"},
        BadMessage{"NotAnObject", R"(["pause"])", "not a JSON object"},
        BadMessage{"NoType", R"({"on":true})", "no message type"},
        BadMessage{"UnknownType", R"({"t":"reboot"})", "unknown message type \"reboot\""},
        BadMessage{"ExtraMember", R"({"t":"pause","on":true,"x":1})", "no member \"x\""},
        BadMessage{"MissingMember", R"({"t":"pause"})", "without \"on\""},
        BadMessage{"WrongType", R"({"t":"pause","on":1})", "true or false"},
        BadMessage{"OutsideThePanel", R"({"t":"pen","action":"press","x":320,"y":0})", "from 0 to 319"},
        BadMessage{"Negative", R"({"t":"pen","action":"move","x":3,"y":-1})", "from 0 to 239"},
        BadMessage{"Fraction", R"({"t":"pen","action":"move","x":3.5,"y":1})", "whole number"},
        BadMessage{"UnknownAction", R"({"t":"pen","action":"hover","x":1,"y":1})", "press, move or release"},
        BadMessage{"ReleaseWithPlace", R"({"t":"pen","action":"release","x":1})", "no member \"x\""},
        BadMessage{"ButtonZero", R"({"t":"button","number":0,"down":true})", "\"number\" must be a whole number from 1 to 4"},
        BadMessage{"ButtonFive", R"({"t":"button","number":5,"down":true})", "from 1 to 4"},
        BadMessage{"ButtonWithoutDown", R"({"t":"button","number":2})", "\"button\" without \"down\""},
        BadMessage{"ButtonDownNotAFlag", R"({"t":"button","number":2,"down":"yes"})", "true or false"},
        BadMessage{"ButtonNumberAsText", R"({"t":"button","number":"2","down":true})", "whole number"},
        BadMessage{"WideCharacter", R"({"t":"serial","text":"\u20ac"})", "beyond U+00FF"},
        BadMessage{"EmptySerial", R"({"t":"serial","text":""})", "1 to 1024 bytes"},
        BadMessage{"Nested", R"({"t":"inspect","block":{"name":"lcd"}})", "nested deeper"},
        BadMessage{"DuplicateKey", R"({"t":"pause","on":true,"on":false})", "twice"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ClientMessageLimits, TextAndBinary)
{
    EXPECT_THROW(parse_client_message(false, std::string(kMaxTextMessageBytes + 1, ' ')), WireError);
    EXPECT_THROW(parse_client_message(true, std::string(1, char(9)) + "xx"), WireError);  // no state
    EXPECT_THROW(parse_client_message(true, ""), WireError);
    // The first byte of a binary message is its type and is cut off; the rest is the state.
    const ClientMessage m = parse_client_message(true, std::string(1, char(kLoadStateMessage)) + "abc");
    EXPECT_EQ(m.kind, ClientMessage::Kind::LoadState);
    EXPECT_EQ(m.bytes, "abc");
    // One byte for the type and then the largest state file.
    EXPECT_EQ(client_message_limit(true), 1 + kMaxStateFileBytes);
    // An empty block name is accepted. Inspecting does not count as control, while saving a state
    // does.
    EXPECT_FALSE(parse_client_message(false, R"({"t":"inspect","block":""})").controls());
    EXPECT_TRUE(parse_client_message(false, R"({"t":"save-state"})").controls());
}

TEST(Json, ReadsWhatTheMessagesUse)
{
    const JsonValue v = parse_json(R"({"a":[1,-2.5e1,true,null],"b":"x\"\\\/\n\u00e9\ud83d\ude00"})");
    ASSERT_EQ(v.type, JsonValue::Type::Object);
    const JsonValue* a = v.find("a");
    ASSERT_TRUE(a);
    ASSERT_EQ(a->items.size(), 4u);
    // -2.5e1 is -25, which a double holds exactly, so comparing for equality is sound.
    EXPECT_EQ(a->items[1].number, -25);
    EXPECT_TRUE(a->items[2].boolean);
    EXPECT_EQ(a->items[3].type, JsonValue::Type::Null);
    // The result is UTF-8: U+00E9 becomes c3 a9, and the surrogate pair d83d de00 joins into
    // U+1F600, the four bytes f0 9f 98 80.
    EXPECT_EQ(v.find("b")->string, "x\"\\/\n\xc3\xa9\xf0\x9f\x98\x80");
    EXPECT_EQ(v.find("c"), nullptr);
}

TEST(Json, RefusesWhatIsNotJson)
{
    // Among these are trailing commas, a leading zero, a point with no digits after it, half a
    // surrogate pair from either side, a raw newline in a string, text after the value, and a
    // number too large for a double.
    for (const char* text : {"", "{", "[1,]", "{\"a\":1,}", "01", "1.", "\"\\x\"", "\"\\ud800\"", "\"a\nb\"", "[1] 2",
                             "nul", "1e999", "{\"a\" 1}", "\"\\udc00\""})
        EXPECT_THROW(parse_json(text), JsonError) << text;
    // The second argument is the deepest nesting allowed: four arrays exceed 3, three do not.
    EXPECT_THROW(parse_json("[[[[1]]]]", 3), JsonError);
    EXPECT_NO_THROW(parse_json("[[[1]]]", 3));
}

TEST(Json, QuotesEveryByte)
{
    std::string all;
    for (int b = 0; b < 256; ++b) all += char(b);
    // Covers quotes, backslashes, control characters and the zero byte in one round trip.
    const JsonValue back = parse_json(json_quote_bytes(all));
    // Read back as UTF-8: each byte is the character of its number.
    std::string expected;
    for (int b = 0; b < 256; ++b) {
        if (b < 0x80) expected += char(b);
        else {
            // The shift binds before the or. For 0xe9 the top two bits give 0xc3 and the low six
            // give 0xa9 in the next byte.
            expected += char(0xc0 | b >> 6);
            expected += char(0x80 | (b & 0x3f));
        }
    }
    EXPECT_EQ(back.string, expected);
}

// Makes a lit panel of one level, with `dots` as (x, y) pairs set to the level `dot`. Coordinates
// are not checked and must lie on the panel.
PanelPicture picture_with(uint8_t background, std::vector<std::pair<int, int>> dots = {}, uint8_t dot = 0)
{
    PanelPicture p;
    p.on = true;
    std::fill(p.level.begin(), p.level.end(), background);
    for (auto [x, y] : dots) p.level[size_t(y) * kPanelWidth + size_t(x)] = dot;
    return p;
}

TEST(PanelFrames, PackTwoPixelsAByteFirstHigh)
{
    PanelPicture p = picture_with(0);
    p.level[0] = 0xa;
    p.level[1] = 0x5;
    p.level[kPanelWidth * kPanelHeight - 1] = 0xf;
    const PackedPanel packed = pack_panel(p);
    EXPECT_EQ(packed.bytes.size(), 38400u);
    // Pixel 0 goes to the high half of the byte and pixel 1 to the low half, so 0xa and 0x5 make
    // 0xa5. The panel's 320 * 240 pixels fill 38400 bytes.
    EXPECT_EQ(packed.bytes[0], 0xa5);
    EXPECT_EQ(packed.bytes.back(), 0x0f);
    EXPECT_TRUE(packed.on);
}

struct FrameCase {
    const char* name;
    PanelPicture before, after;
    // Two bytes of header, then for each run four bytes of position and length and the run's own
    // bytes.
    size_t at_most;  // bytes of the message
};

class PanelFrameCases : public ::testing::TestWithParam<FrameCase> {};

TEST_P(PanelFrameCases, ApplyToTheNewPanel)
{
    const FrameCase& c = GetParam();
    const PackedPanel before = pack_panel(c.before), after = pack_panel(c.after);
    const std::string message = encode_frame(before, after);
    EXPECT_LE(message.size(), c.at_most);
    EXPECT_LE(message.size(), 2 + kPackedPanelBytes);
    // apply_frame gives an empty optional for a message it refuses, which never equals a panel, so
    // a refusal fails here too.
    EXPECT_EQ(apply_frame(before, message), after);
}

// The close dots fall in bytes 5 and 8 of their row. One run over bytes 5 to 8 costs 4 + 4 = 8,
// less than the 2 * (4 + 1) = 10 of two runs, so the gap has to be bridged. When every pixel
// changes, a run would add 4 bytes to the whole panel, so the limit is a key frame's size.
INSTANTIATE_TEST_SUITE_P(
    Deltas, PanelFrameCases,
    ::testing::Values(FrameCase{"Unchanged", picture_with(3), picture_with(3), 2},
                      FrameCase{"OnePixel", picture_with(3), picture_with(3, {{100, 100}}), 2 + 4 + 1},
                      FrameCase{"TwoCloseDotsOneRun", picture_with(3), picture_with(3, {{10, 5}, {16, 5}}), 2 + 4 + 4},
                      FrameCase{"TwoFarDotsTwoRuns", picture_with(3), picture_with(3, {{0, 0}, {319, 239}}),
                                2 + 2 * (4 + 1)},
                      FrameCase{"Everything", picture_with(3), picture_with(12), 2 + kPackedPanelBytes},
                      FrameCase{"SwitchedOff", picture_with(3), PanelPicture{}, 2 + kPackedPanelBytes}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PanelFrames, KeyFrameWithoutBaseAndBrokenMessagesRefused)
{
    const PackedPanel p = pack_panel(picture_with(7, {{5, 5}}));
    const std::string key = encode_frame(std::nullopt, p);
    EXPECT_EQ(uint8_t(key[0]), kKeyFrame);
    EXPECT_EQ(apply_frame(std::nullopt, key), p);
    // The two panels differ in one pixel, so the delta ends with the single byte of its run, and
    // dropping the last byte leaves that run without data.
    const std::string delta = encode_frame(p, pack_panel(picture_with(7)));
    EXPECT_FALSE(apply_frame(std::nullopt, delta));                  // nothing to apply it to
    EXPECT_FALSE(apply_frame(p, key.substr(0, key.size() - 1)));     // a key frame cut short
    EXPECT_FALSE(apply_frame(p, delta.substr(0, delta.size() - 1)));  // a run cut short
    // Position and length are stored low byte first: ff 95 is 38399, the last byte of the panel,
    // and 2 0 is a length of 2, which would write one byte beyond the end.
    std::string past_end = {char(kDeltaFrame), 1, char(0xff), char(0x95), 2, 0, 1, 2};  // 38399 + 2
    EXPECT_FALSE(apply_frame(p, past_end));
}

struct OriginCase {
    const char* name;
    const char* bind;
    const char* host;
    const char* origin;
    bool allowed;
};

class WebSocketOrigins : public ::testing::TestWithParam<OriginCase> {};

TEST_P(WebSocketOrigins, AreCheckedAgainstTheServedAddress)
{
    const OriginCase& c = GetParam();
    // The answer is empty when the connection is allowed and otherwise says why not. The served
    // port is 8040 in every row.
    const std::string problem = origin_problem(c.host, c.origin, ServedAddress{c.bind, 8040});
    EXPECT_EQ(problem.empty(), c.allowed) << problem;
}

INSTANTIATE_TEST_SUITE_P(
    HostAndOrigin, WebSocketOrigins,
    ::testing::Values(
        OriginCase{"Loopback", "127.0.0.1", "127.0.0.1:8040", "http://127.0.0.1:8040", true},
        OriginCase{"LocalhostOnLoopback", "127.0.0.1", "localhost:8040", "http://localhost:8040", true},
        OriginCase{"OtherSite", "127.0.0.1", "127.0.0.1:8040", "http://evil.example", false},
        OriginCase{"NoOrigin", "127.0.0.1", "127.0.0.1:8040", "", false},
        OriginCase{"NullOrigin", "127.0.0.1", "127.0.0.1:8040", "null", false},
        OriginCase{"HttpsOrigin", "127.0.0.1", "127.0.0.1:8040", "https://127.0.0.1:8040", false},
        OriginCase{"ReboundName", "127.0.0.1", "evil.example:8040", "http://evil.example:8040", false},
        OriginCase{"OtherPort", "127.0.0.1", "127.0.0.1:8041", "http://127.0.0.1:8041", false},
        OriginCase{"NoHost", "127.0.0.1", "", "http://127.0.0.1:8040", false},
        OriginCase{"BadPort", "127.0.0.1", "127.0.0.1:80x", "http://127.0.0.1:80x", false},
        OriginCase{"OtherAddress", "127.0.0.1", "127.0.0.2:8040", "http://127.0.0.2:8040", false},
        OriginCase{"AnyAddressLiteral", "0.0.0.0", "192.0.2.7:8040", "http://192.0.2.7:8040", true},
        OriginCase{"AnyAddressName", "0.0.0.0", "lab.example:8040", "http://lab.example:8040", false},
        OriginCase{"Ipv6", "::1", "[::1]:8040", "http://[::1]:8040", true},
        OriginCase{"Ipv6Unbracketed", "::", "::1:8040", "http://::1:8040", false},
        OriginCase{"CaseOfLocalhost", "127.0.0.1", "LocalHost:8040", "http://localhost:8040", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WebSocketOrigins, BindAddresses)
{
    EXPECT_TRUE(is_loopback("127.0.0.1"));
    EXPECT_TRUE(is_loopback("127.8.0.1"));
    EXPECT_TRUE(is_loopback("::1"));
    EXPECT_FALSE(is_loopback("0.0.0.0"));
    EXPECT_TRUE(is_unspecified("0.0.0.0"));
    EXPECT_TRUE(is_unspecified("::"));
    // A name is no literal even if it resolves to loopback, and 256 does not fit in one part of an
    // IPv4 address.
    EXPECT_FALSE(is_ip_literal("localhost"));
    EXPECT_FALSE(is_ip_literal("256.1.1.1"));
}

}  // namespace
}  // namespace ev40
