// The remote-serial-protocol framing: checksums, escapes, hex, and the splitting of a byte
// stream into packets, acknowledgements and interrupts, malformed input included.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "debug/rsp_packet.h"

namespace ev40::rsp {
namespace {

TEST(RspFraming, ChecksumIsTheByteSumModulo256)
{
    // The two digits are the payload's bytes summed and cut to eight bits: "OK" is 0x4f + 0x4b =
    // 0x9a, and two 0xff bytes give 0x1fe, which leaves fe.
    const struct { std::string payload; std::string framed; } kCases[] = {
        {"", "$#00"},
        {"OK", "$OK#9a"},
        {"qSupported", "$qSupported#37"},
        {"\xff\xff", "$\xff\xff#fe"},  // wraps around
    };
    for (const auto& c : kCases) {
        EXPECT_EQ(frame(c.payload), c.framed) << c.payload;
        // Reads the expected sum back from the last two characters of the framed text, so
        // checksum() and frame() are held to the same literal.
        EXPECT_EQ(checksum(c.payload), uint8_t(std::stoul(c.framed.substr(c.framed.size() - 2), nullptr, 16)));
    }
}

TEST(RspFraming, BinaryEscapesRoundTrip)
{
    // An escaped byte becomes '}' followed by the byte XOR 0x20: '$' (0x24) turns into 0x04 and
    // '}' (0x7d) into ']' (0x5d). The NUL case passes its length, since a string built from the
    // bare literal would end at the NUL.
    const struct { std::string raw; std::string escaped; } kCases[] = {
        {"abc", "abc"},
        {"$", "}\x04"},
        {"#", "}\x03"},
        {"}", "}]"},
        {"*", "}\x0a"},
        {std::string("a\0b", 3), std::string("a\0b", 3)},
        {"$#}*", "}\x04}\x03}]}\x0a"},
    };
    for (const auto& c : kCases) {
        EXPECT_EQ(escape_binary(c.raw), c.escaped);
        std::string back;
        ASSERT_TRUE(unescape_binary(c.escaped, back));
        EXPECT_EQ(back, c.raw);
    }
    std::string out;
    EXPECT_FALSE(unescape_binary("ab}", out)) << "a dangling escape";
}

TEST(RspFraming, HexParsing)
{
    // Nine digits are refused rather than cut to 32 bits, and so are the sign and the leading
    // space that strtoul would accept.
    const struct { const char* text; bool ok; uint32_t value; } kNumbers[] = {
        {"0", true, 0},         {"c100000", true, 0x0c100000}, {"FFFFFFFF", true, 0xffffffff},
        {"", false, 0},         {"123456789", false, 0},       {"12g", false, 0},
        {"-1", false, 0},       {" 1", false, 0},
    };
    for (const auto& n : kNumbers) {
        // A start value that no row expects, so a parse that reports success without storing its
        // result fails the comparison below.
        uint32_t v = 0xdead;
        EXPECT_EQ(parse_hex(n.text, v), n.ok) << n.text;
        if (n.ok) {
            EXPECT_EQ(v, n.value) << n.text;
        }
    }
    std::vector<uint8_t> bytes;
    EXPECT_TRUE(from_hex("00ff7A", bytes));
    EXPECT_EQ(bytes, (std::vector<uint8_t>{0x00, 0xff, 0x7a}));
    EXPECT_FALSE(from_hex("abc", bytes)) << "odd length";
    EXPECT_FALSE(from_hex("zz", bytes));

    // The least significant byte comes first: 0x0c100000 is sent as 00 00 10 0c.
    EXPECT_EQ(register_hex(0x0c100000), "0000100c") << "target byte order";
    uint32_t r = 0;
    EXPECT_TRUE(parse_register_hex("0000100c", r));
    EXPECT_EQ(r, 0x0c100000u);
    // One digit short, then the full eight with a last character that is not hex.
    EXPECT_FALSE(parse_register_hex("0000100", r));
    EXPECT_FALSE(parse_register_hex("0000100x", r));
    EXPECT_EQ(to_hex("OK\n"), "4f4b0a");
}

using Kind = PacketReader::Event::Kind;

struct StreamCase {
    const char* name;
    std::vector<std::string> chunks;  // fed one after the other
    std::vector<std::pair<Kind, std::string>> events;
};

class RspStream : public ::testing::TestWithParam<StreamCase> {};

TEST_P(RspStream, SplitsIntoEvents)
{
    // The limit of 16 lets the ten characters of "qSupported" through, while the 19 of the
    // Oversized case exceed it.
    PacketReader reader(16);
    std::vector<std::pair<Kind, std::string>> seen;
    for (const std::string& chunk : GetParam().chunks) {
        // Events are drained after each chunk, so in SplitAcrossReads the reader has to keep the
        // partial packet, even a half-read checksum, from one feed() to the next.
        reader.feed(chunk);
        while (auto e = reader.next()) seen.emplace_back(e->kind, e->payload);
    }
    EXPECT_EQ(seen, GetParam().events);
}

// After a bad or oversized packet the reader must find the next good one. In RestartInsidePacket
// the second '$' ends "$g" as a BadPacket and opens the packet that follows; noise outside a
// packet gives no event.
INSTANTIATE_TEST_SUITE_P(
    Cases, RspStream,
    ::testing::Values(
        StreamCase{"Packet", {"$OK#9a"}, {{Kind::Packet, "OK"}}},
        StreamCase{"TwoPackets", {"$qSupported#37$g#67"}, {{Kind::Packet, "qSupported"}, {Kind::Packet, "g"}}},
        StreamCase{"UpperCaseChecksum", {"$OK#9A"}, {{Kind::Packet, "OK"}}},
        StreamCase{"SplitAcrossReads", {"$q", "Supp", "orted#3", "7"}, {{Kind::Packet, "qSupported"}}},
        StreamCase{"AcksAndInterrupt", {"+-\x03+"}, {{Kind::Ack, ""}, {Kind::Nak, ""}, {Kind::Interrupt, ""}, {Kind::Ack, ""}}},
        StreamCase{"WrongChecksum", {"$OK#9b$OK#9a"}, {{Kind::BadPacket, ""}, {Kind::Packet, "OK"}}},
        StreamCase{"ChecksumNotHex", {"$OK#zz"}, {{Kind::BadPacket, ""}}},
        StreamCase{"NoiseBetweenPackets", {"xyz\n$OK#9a!"}, {{Kind::Packet, "OK"}}},
        StreamCase{"RestartInsidePacket", {"$g$OK#9a"}, {{Kind::BadPacket, ""}, {Kind::Packet, "OK"}}},
        StreamCase{"InterruptByteInsidePacketIsData", {"$\x03#03"}, {{Kind::Packet, "\x03"}}},
        StreamCase{"Oversized", {"$0123456789abcdefXYZ#00", "$OK#9a"}, {{Kind::Oversized, ""}, {Kind::Packet, "OK"}}},
        StreamCase{"EmptyPacket", {"$#00"}, {{Kind::Packet, ""}}},
        StreamCase{"Unfinished", {"$OK#9"}, {}}),
    [](const ::testing::TestParamInfo<StreamCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ev40::rsp
