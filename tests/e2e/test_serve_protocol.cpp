// `ev40 serve` on its socket, as pages and strangers reach it: the page and its files, the
// WebSocket only for the page's own Host and Origin, what a viewer is sent, one viewer in
// control and the others watching, a bad message or a stalled viewer costing only its own
// connection, states saved and loaded through the socket, and bad options refused.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "../support/busy_board.h"
#include "../support/serve_process.h"
#include "../support/shell_command.h"
#include "../support/state_body.h"
#include "../support/websocket_client.h"
#include "board/board.h"
#include "front/serve/json_value.h"
#include "front/serve/wire_protocol.h"
#include "history/state_file.h"

namespace ev40 {
namespace {

using testing::kEv40;
using testing::kFirmware;
using testing::run_shell;
using testing::ServeProcess;
using testing::WebSocketClient;

using Client = std::unique_ptr<WebSocketClient>;
constexpr int kWaitMs = 20000;  // host time: the bound of a failing wait, not a measure

// Reads messages until one satisfies `want` (text messages parsed), within kWaitMs.
std::optional<JsonValue> next_text(WebSocketClient& c, const std::function<bool(const JsonValue&)>& want)
{
    // A bound of its own, because a steady stream of unwanted messages would never let a single
    // receive time out. A last receive begun just before the end may still wait its full time.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (std::chrono::steady_clock::now() < end) {
        const std::optional<WebSocketClient::Message> m = c.receive(kWaitMs);
        // Nothing received, so there is no answer to wait for.
        if (!m) return std::nullopt;
        // Messages passed over are gone for good, the binary ones and the unwanted texts alike.
        // Callers therefore have to ask for messages in the order the server sends them.
        if (m->binary) continue;
        JsonValue v = parse_json(m->data);
        if (want(v)) return v;
    }
    return std::nullopt;
}
// A message without "t" does not match, rather than being looked into. The type is captured by
// value, so the returned function may outlive the argument.
std::function<bool(const JsonValue&)> of_type(const std::string& type)
{
    return [type](const JsonValue& v) { return v.find("t") && v.find("t")->string == type; };
}
// For messages that carry "seconds", such as a status; the field is used without a check that it
// is there.
double seconds_of(const JsonValue& status) { return status.find("seconds")->number; }

// Each test gets a server of its own, started with the fixture. Viewers are thus counted afresh,
// and the first page a test opens is the one in control.
class Served : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test's body from running against a server that has no
    // port.
    void SetUp() override { ASSERT_NE(serve_.port(), 0) << serve_.standard_error(); }
    // Gives a null pointer when the handshake fails, so tests check the client before they use it.
    Client page(int receive_buffer = 0) { return WebSocketClient::open_as_page(serve_.port(), receive_buffer); }

    ServeProcess serve_{{kFirmware}};
};

// A search with rfind from position 0 can match only at the very start, which makes it a test for
// a prefix, here the status line. These plain requests are answered although their Host is "x";
// the rules for Host and Origin are tested on the WebSocket below.
TEST_F(Served, ServesThePageAndNothingElse)
{
    const std::string index = testing::http_request(serve_.port(), "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(index.rfind("HTTP/1.1 200", 0), 0u) << index.substr(0, 200);
    EXPECT_NE(index.find("content-security-policy: default-src 'none'"), std::string::npos);
    EXPECT_NE(index.find("<canvas id=\"panel\""), std::string::npos);
    for (const char* file : {"/page.js", "/page.css"})
        EXPECT_EQ(testing::http_request(serve_.port(), std::string("GET ") + file + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n").rfind("HTTP/1.1 200", 0), 0u)
            << file;
    // An unknown path is answered with 404, and a method other than those for reading with 405,
    // even on a path that exists.
    EXPECT_EQ(testing::http_request(serve_.port(), "GET /etc/passwd HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n").rfind("HTTP/1.1 404", 0), 0u);
    EXPECT_EQ(testing::http_request(serve_.port(), "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\nConnection: close\r\n\r\n").rfind("HTTP/1.1 405", 0), 0u);
}

// A handshake to be refused: the path and extra header lines it is sent with, and a piece of the
// line the server must log about it. The name becomes part of the test's name.
struct Stranger {
    const char* name;
    const char* path;
    const char* headers;  // with %PORT% for the port
    const char* logged;
};

class StrangeHandshakes : public Served, public ::testing::WithParamInterface<Stranger> {};

TEST_P(StrangeHandshakes, AreRefusedAndLogged)
{
    std::string headers = GetParam().headers;
    const std::string port = std::to_string(serve_.port());
    // The port is known only once the server runs, so it is filled in here; 6 is the length of the
    // marker. The search starts over each time and ends because a port's digits never form a new
    // marker.
    for (size_t at; (at = headers.find("%PORT%")) != std::string::npos;) headers.replace(at, 6, port);
    std::string response;
    // A null client is the refusal; the server's response is kept only to be shown if the
    // handshake went through after all.
    EXPECT_FALSE(WebSocketClient::open(serve_.port(), GetParam().path, headers, &response)) << response;
    const Client good = page();  // the server goes on for its own page
    ASSERT_TRUE(good);
    EXPECT_TRUE(next_text(*good, of_type("hello")));
    EXPECT_NE(serve_.standard_error().find(GetParam().logged), std::string::npos) << serve_.standard_error();
}

// Each case breaks one rule: a foreign Origin, no Origin, and a proper Origin at the wrong path.
// GoogleTest takes only letters, digits and underscores in these names, hence names without
// spaces.
INSTANTIATE_TEST_SUITE_P(
    Serve, StrangeHandshakes,
    ::testing::Values(Stranger{"OtherSite", "/ws", "Origin: http://evil.example\r\n", "is not the page's own"},
                      Stranger{"NoOrigin", "/ws", "", "no Origin header"},
                      Stranger{"ElsewhereThanWs", "/socket", "Origin: http://127.0.0.1:%PORT%\r\n", "not at /ws"}),
    [](const auto& info) { return std::string(info.param.name); });

// A page whose name was rebound to 127.0.0.1 comes with its own name as Host.
TEST_F(Served, RefusesAReboundName)
{
    // Written to a bare socket, so that the test chooses the Host line itself.
    const int fd = testing::connect_loopback(serve_.port());
    ASSERT_GE(fd, 0);
    const std::string port = std::to_string(serve_.port());
    // Host and Origin name the same site here, so comparing the two with each other would find
    // nothing wrong. The server has to hold Host against its own address.
    testing::send_all(fd, "GET /ws HTTP/1.1\r\nHost: evil.example:" + port +
                              "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                              "Sec-WebSocket-Version: 13\r\nOrigin: http://evil.example:" + port + "\r\n\r\n");
    char buf[256] = {};
    pollfd p{fd, POLLIN, 0};
    // One byte is left out of the read, so the zeroed buffer always ends in a terminator. Silence
    // for five seconds counts as no bytes, and an error of recv, which is -1, is raised to 0
    // below.
    const ssize_t n = poll(&p, 1, 5000) == 1 ? recv(fd, buf, sizeof buf - 1, 0) : 0;
    close(fd);
    // Status 101 would mean that the connection was upgraded. An empty answer passes this check
    // too, so the log line below is what proves the refusal.
    EXPECT_EQ(std::string(buf, size_t(std::max<ssize_t>(n, 0))).find("101"), std::string::npos) << buf;
    const Client good = page();
    ASSERT_TRUE(good && next_text(*good, of_type("hello")));
    EXPECT_NE(serve_.standard_error().find("is a name, not this server's address"), std::string::npos);
}

// Follows what a new viewer is sent: the greeting, its role, a whole picture, the console's text
// and a status. Each wait drops what it passes over, so the order of the steps matters.
TEST_F(Served, AViewerGetsTheBoard)
{
    const Client c = page();
    ASSERT_TRUE(c);
    // Taken with receive and not next_text, because the greeting must be the very first message.
    const std::optional<WebSocketClient::Message> hello = c->receive(kWaitMs);
    ASSERT_TRUE(hello && !hello->binary);
    const JsonValue h = parse_json(hello->data);
    EXPECT_EQ(h.find("t")->string, "hello");
    EXPECT_EQ(h.find("image")->string, "varn.elf");
    EXPECT_EQ(h.find("palette")->items.size(), 16u);
    EXPECT_EQ(h.find("palette")->items[15].string, "#000000");
    EXPECT_EQ(h.find("blocks")->items[0].string, "lcd");
    const std::optional<JsonValue> role = next_text(*c, of_type("role"));
    ASSERT_TRUE(role);
    EXPECT_EQ(role->find("role")->string, "control");
    std::optional<WebSocketClient::Message> frame;
    // Drops text messages up to the first binary one. It also ends when nothing more comes, which
    // the next check tells apart.
    while ((frame = c->receive(kWaitMs)) && !frame->binary) {
    }
    ASSERT_TRUE(frame);
    EXPECT_EQ(uint8_t(frame->data[0]), 1) << "the first frame is a key frame";
    // A panel of 320 by 240 has 76800 pixels; with 16 colours a pixel takes 4 bits, which makes
    // 38400 bytes. Two bytes stand before them, the first of which was checked above.
    EXPECT_EQ(frame->data.size(), 2 + 38400u);
    std::string console;
    // The banner may arrive cut into several messages, so the pieces are joined and the search is
    // made in the whole text so far.
    ASSERT_TRUE(next_text(*c, [&](const JsonValue& v) {
        if (v.find("t")->string == "console") console += v.find("text")->string;
        return console.find("Varn Firmware 0.01") != std::string::npos;
    })) << console;
    const std::optional<JsonValue> status = next_text(*c, of_type("status"));
    ASSERT_TRUE(status);
    EXPECT_EQ(status->find("state")->string, "running");
    EXPECT_EQ(status->find("fields")->items.size(), 5u);
}

TEST_F(Served, TheOldestViewerControlsTheOthersWatch)
{
    const Client first = page();
    // The first viewer's role is awaited before the second connects, which settles who is the
    // oldest.
    ASSERT_TRUE(first && next_text(*first, of_type("role")));
    const Client second = page();
    ASSERT_TRUE(second);
    const std::optional<JsonValue> role = next_text(*second, of_type("role"));
    ASSERT_TRUE(role);
    EXPECT_EQ(role->find("role")->string, "watch");
    EXPECT_EQ(role->find("viewers")->number, 2);

    // A command from a watcher is answered with a notice and changes nothing: the connection stays
    // open, and the next status still says running.
    second->send_text(R"({"t":"pause","on":true})");
    const std::optional<JsonValue> notice = next_text(*second, of_type("notice"));
    ASSERT_TRUE(notice);
    EXPECT_NE(notice->find("text")->string.find("another viewer controls the board"), std::string::npos);
    EXPECT_EQ(next_text(*second, of_type("status"))->find("state")->string, "running");

    second->send_text(R"({"t":"inspect","block":"zdma0"})");  // looking is for everyone
    const std::optional<JsonValue> registers = next_text(*second, of_type("registers"));
    ASSERT_TRUE(registers);
    EXPECT_EQ(registers->find("block")->string, "zdma0");
    EXPECT_EQ(registers->find("rows")->items[0].find("name")->string, "ZDCON0");
}

TEST_F(Served, ControlPassesToTheNextViewer)
{
    // Not const like the other clients, since it is let go in the middle of the test.
    Client first = page();
    ASSERT_TRUE(first && next_text(*first, of_type("role")));
    const Client second = page();
    ASSERT_TRUE(second && next_text(*second, of_type("role")));
    // Destroying the client ends its connection. The second viewer's first role was already read
    // above, so the next one it gets is the change.
    first.reset();
    const std::optional<JsonValue> role = next_text(*second, of_type("role"));
    ASSERT_TRUE(role);
    EXPECT_EQ(role->find("role")->string, "control");
    EXPECT_EQ(role->find("viewers")->number, 1);
}

// A message the server must not accept, sent as binary or as text, with the WebSocket close code
// and a piece of the reason expected in return. Code 1008 stands for a broken policy and 1009 for
// a message too big to process.
struct BadTraffic {
    const char* name;
    bool binary;
    std::string message;
    uint16_t code;
    const char* reason;
};

class BadTrafficCases : public Served, public ::testing::WithParamInterface<BadTraffic> {};

// The viewer that sent it is closed with the reason, which the log says too; the other viewer
// and the board go on.
TEST_P(BadTrafficCases, ClosesOnlyThatViewer)
{
    const BadTraffic& c = GetParam();
    // The watcher connects first and so holds control, which makes the other one viewer 2, the
    // number looked for in the log. Only a viewer without control fits the case of a state sent by
    // a watcher.
    const Client watcher = page();
    ASSERT_TRUE(watcher && next_text(*watcher, of_type("role")));
    const Client bad = page();
    ASSERT_TRUE(bad && next_text(*bad, of_type("role")));
    const double before = seconds_of(*next_text(*watcher, of_type("status")));
    ASSERT_TRUE(c.binary ? bad->send_binary(c.message) : bad->send_text(c.message));
    // Reads away what was still on its way until nothing more comes; closed() then tells a real
    // close from a wait that ran out.
    while (bad->receive(kWaitMs)) {
    }
    EXPECT_TRUE(bad->closed());
    EXPECT_EQ(bad->close_code(), c.code);
    EXPECT_NE(bad->close_reason().find(c.reason), std::string::npos) << bad->close_reason();
    EXPECT_NE(serve_.standard_error().find(std::string("closed viewer 2: ") + c.reason), std::string::npos)
        << serve_.standard_error();
    std::optional<JsonValue> later;
    // Half a second of the board's time, not the host's, must pass after the message. The loop
    // also ends when the messages stop, and then the check below fails.
    while ((later = next_text(*watcher, of_type("status"))) && seconds_of(*later) < before + 0.5) {
    }
    ASSERT_TRUE(later) << "the board runs on";
}

// The 5000 blanks are not JSON either, yet the reason is their size, so the size is judged first.
// The state from a watcher is only two bytes long and still ends with 1009, since that viewer may
// send no binary message. The pen message is good JSON with x beyond the 320 pixels of the panel.
INSTANTIATE_TEST_SUITE_P(
    Serve, BadTrafficCases,
    ::testing::Values(BadTraffic{"NotJson", false, "hello?", 1008, "not JSON"},
                      BadTraffic{"WrongSchema", false, R"({"t":"pen","action":"press","x":999,"y":0})", 1008,
                                 "\"x\" must be a whole number"},
                      BadTraffic{"TooLarge", false, std::string(5000, ' '), 1009, "a message of more than 4096 bytes"},
                      BadTraffic{"StateFromAWatcher", true, std::string(1, char(kLoadStateMessage)) + "x", 1009,
                                 "a binary message, which this viewer may not send"}),
    [](const auto& info) { return std::string(info.param.name); });

// A viewer that never reads fills its socket; the board and the other viewer go on.
TEST_F(Served, AStalledViewerDoesNotStallTheBoard)
{
    // A small receive buffer fills soon: one key frame of 38402 bytes is already more than nine
    // times the 4096 asked for. This client connects first and is in control, so the board must
    // not wait even for the viewer that commands it.
    const Client stalled = page(4096);
    ASSERT_TRUE(stalled);
    const Client reader = page();
    ASSERT_TRUE(reader);
    const double start = seconds_of(*next_text(*reader, of_type("status")));
    std::optional<JsonValue> status;
    // Counted in the board's time, so a board held up by the stalled client would end the loop
    // with no status.
    while ((status = next_text(*reader, of_type("status"))) && seconds_of(*status) < start + 3) {
    }
    ASSERT_TRUE(status) << "three virtual seconds went by for the viewer that reads";
}

// An input comes back as the line "cycle action", with the cycle and the time also in fields of
// their own.
TEST_F(Served, InputsComeBackWithTheirCycle)
{
    const Client c = page();
    ASSERT_TRUE(c && next_text(*c, of_type("role")));
    c->send_text(R"({"t":"pen","action":"press","x":1,"y":2})");
    std::optional<JsonValue> entered = next_text(*c, of_type("entered"));
    ASSERT_TRUE(entered);
    const std::string input = entered->find("input")->string;
    // For "1234567 press 1 2" the first space parts the cycle from the action. The part before it
    // must equal the "cycle" field, which is turned from a double into a whole number to be
    // written without decimals.
    EXPECT_EQ(input.substr(input.find(' ')), " press 1 2");
    EXPECT_EQ(std::to_string(uint64_t(entered->find("cycle")->number)), input.substr(0, input.find(' ')));
    EXPECT_GT(entered->find("seconds")->number, 0);
    c->send_text(R"({"t":"pen","action":"release"})");
    entered = next_text(*c, of_type("entered"));
    ASSERT_TRUE(entered);
    EXPECT_NE(entered->find("input")->string.find(" release"), std::string::npos);
    // A status sent before the release may still be on its way; one after it shows the pen up.
    EXPECT_TRUE(next_text(*c, [](const JsonValue& v) { return v.find("t")->string == "status" && !v.find("pen")->boolean; }));
}

// Pauses and saves, tries a load that must fail, runs on, then loads the saved state and expects
// the earlier time again.
TEST_F(Served, StatesSavedAndLoadedThroughTheSocket)
{
    const Client c = page();
    ASSERT_TRUE(c && next_text(*c, of_type("role")));
    c->send_text(R"({"t":"pause","on":true})");
    // Statuses sent before the pause took effect may still arrive and are passed over. The time of
    // the first paused one is the time the saved state holds.
    std::optional<JsonValue> status;
    while ((status = next_text(*c, of_type("status"))) && status->find("state")->string != "paused") {
    }
    ASSERT_TRUE(status);
    const double saved_at = seconds_of(*status);
    c->send_text(R"({"t":"save-state"})");
    // Frames are binary as well, so the first byte decides whether a message is the state.
    std::optional<WebSocketClient::Message> state;
    while ((state = c->receive(kWaitMs)) && !(state->binary && uint8_t(state->data[0]) == kStateMessage)) {
    }
    ASSERT_TRUE(state);
    // Compared from position 1, behind the byte that tells the kind of message.
    EXPECT_EQ(state->data.compare(1, 4, "EV40"), 0) << "a state file's magic";

    // From the viewer in control, a state that cannot be read brings only a notice. The same
    // connection is used for all that follows.
    c->send_binary(std::string(1, char(kLoadStateMessage)) + "not a state");
    std::optional<JsonValue> notice = next_text(*c, of_type("notice"));
    ASSERT_TRUE(notice);
    EXPECT_NE(notice->find("text")->string.find("cannot load the state: the uploaded state"), std::string::npos)
        << notice->find("text")->string;

    c->send_text(R"({"t":"pause","on":false})");
    // The board runs a second past the saved moment so that the load can be seen: saved at 4, it
    // goes on to 5 and must then report less than 4.5.
    while ((status = next_text(*c, of_type("status"))) && seconds_of(*status) < saved_at + 1) {
    }
    ASSERT_TRUE(status);
    // The byte for a sent state is taken off and the one for a state to load put in its place; the
    // rest goes back unchanged.
    c->send_binary(std::string(1, char(kLoadStateMessage)) + state->data.substr(1));
    // Notices with other texts are passed over, so only the word that the load succeeded ends the
    // wait.
    notice = next_text(*c, [](const JsonValue& v) {
        return v.find("t")->string == "notice" && v.find("text")->string.rfind("state loaded", 0) == 0;
    });
    ASSERT_TRUE(notice);
    status = next_text(*c, of_type("status"));
    EXPECT_LT(seconds_of(*status), saved_at + 0.5) << "back at the saved moment";
}

// A hand-made state (a genuine one with ZDMA0's units changed past what a count holds, sealed
// again) is refused with the field named, and the board runs on from where it was.
TEST_F(Served, AHandMadeStateIsRefusedNamingTheField)
{
    // Built inside the test from the same firmware the server runs, so the state fits the server's
    // board in all but the one value changed below.
    std::unique_ptr<Board> board = testing::busy_board(kFirmware);
    testing::StateBody body(board->save_state());
    // Walks past the head of the ZDMA0 section and the event stored first in it; what is changed
    // lies four bytes further on. A change in the layout of that section would move this position.
    const size_t channel = body.after_event(body.after_section(body.section("board/devices/ZDMA0")));
    body.set_u32(channel + 4, 0x40000001);  // the units of the request
    // Sealed after the change, so that the file is whole again and the refusal comes from the
    // value itself.
    const std::vector<uint8_t> file = seal_state_file(*board, body.bytes);

    const Client c = page();
    ASSERT_TRUE(c && next_text(*c, of_type("role")));
    std::optional<JsonValue> status = next_text(*c, of_type("status"));
    ASSERT_TRUE(status);
    const double before = seconds_of(*status);
    c->send_binary(std::string(1, char(kLoadStateMessage)) + std::string(file.begin(), file.end()));
    const std::optional<JsonValue> notice = next_text(*c, of_type("notice"));
    ASSERT_TRUE(notice);
    // The number is 0x40000001 in decimal, and the limit of 1048575 is 2 to the power of 20, less
    // one. The whole text is compared, so the section, the field, the value and the limit must all
    // be in it.
    EXPECT_EQ(notice->find("text")->string,
              "cannot load the state: the uploaded state: board/devices/ZDMA0: request units 1073741825 out of range "
              "(at most 1048575)");
    status = next_text(*c, of_type("status"));
    ASSERT_TRUE(status);
    EXPECT_GE(seconds_of(*status), before) << "the board as it was, not the state's moment";
}

TEST_F(Served, StopsOnSigintAsAStoppedRun)
{
    const Client c = page();
    // The greeting shows that the server is up and has a viewer attached when it is stopped.
    ASSERT_TRUE(c && next_text(*c, of_type("hello")));
    EXPECT_EQ(serve_.stop(), 0);
    EXPECT_NE(serve_.standard_error().find("ev40: stopped at pc"), std::string::npos) << serve_.standard_error();
}

// Arguments that must keep the server from starting, and a piece of the message that has to
// explain it.
struct BadOption {
    const char* name;
    std::vector<std::string> arguments;
    const char* says;
};

class ServeOptions : public ::testing::TestWithParam<BadOption> {};

TEST_P(ServeOptions, BadValuesEndWithStatus2)
{
    std::string command = kEv40 + " serve " + kFirmware;
    // The quotes keep each argument one word for the shell, which works as long as no argument
    // holds a single quote itself.
    for (const std::string& a : GetParam().arguments) command += " '" + a + "'";
    // Both streams are captured together, so the message is found whichever one it is written to.
    const testing::ShellOutput out = run_shell(command + " 2>&1");
    EXPECT_EQ(out.status, 2) << out.text;
    EXPECT_NE(out.text.find(GetParam().says), std::string::npos) << out.text;
}

INSTANTIATE_TEST_SUITE_P(
    Serve, ServeOptions,
    ::testing::Values(BadOption{"PortTooLarge", {"--port", "65536"}, "--port"},
                      BadOption{"PortNotANumber", {"--port", "eighty"}, "--port"},
                      BadOption{"BindAName", {"--bind", "localhost"}, "--bind \"localhost\": expected an IP address"},
                      BadOption{"BindNoAddress", {"--bind", "300.1.2.3"}, "expected an IP address"},
                      BadOption{"BindNotHere", {"--bind", "192.0.2.1", "--port", "0"}, "serve: cannot"},
                      BadOption{"WindowOption", {"--window"}, "--window"},
                      BadOption{"SpeedNone", {"--speed", "fast"}, "--speed"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ServeOptionsPort, InUseEndsWithStatus2)
{
    // Kept alive through the whole test, so its port is still taken when the second server asks
    // for it.
    ServeProcess first({kFirmware});
    ASSERT_NE(first.port(), 0);
    const testing::ShellOutput out =
        run_shell(kEv40 + " serve " + kFirmware + " --port " + std::to_string(first.port()) + " 2>&1");
    EXPECT_EQ(out.status, 2) << out.text;
    EXPECT_NE(out.text.find("serve: cannot"), std::string::npos) << out.text;
}

TEST(ServeOptionsBind, AnythingButTheLoopbackIsWarnedOf)
{
    ServeProcess open({kFirmware, "--bind", "0.0.0.0"});
    ASSERT_NE(open.port(), 0) << open.standard_error();
    const Client c = WebSocketClient::open_as_page(open.port());
    ASSERT_TRUE(c);
    EXPECT_NE(open.standard_error().find("warning: serving on 0.0.0.0: anyone who reaches"), std::string::npos)
        << open.standard_error();
}

}  // namespace
}  // namespace ev40
