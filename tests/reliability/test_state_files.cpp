// Save-state files that do not belong to the run: of another image, other pictures, another
// format version, cut short or damaged. `ev40 run --load-state` refuses each before the
// firmware starts, with status 2 and one line naming the file and what is wrong with it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "../support/scratch_dir.h"
#include "../support/shell_command.h"

namespace {

using ev40::testing::kEv40;
using ev40::testing::kFirmware;

const std::string kImages = EV40_TEST_IMAGES_DIR;
const std::string kPicture = std::string(EV40_SOURCE_DIR) + "/tests/front/data/bands.png";

using Bytes = std::vector<char>;

Bytes read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const std::string& path, const Bytes& bytes)
{
    std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}

struct BadState {
    const char* name;
    std::string saved_with;                // the run that saves the state: image and options
    std::function<void(Bytes&)> damage;    // done to the file then
    std::string loaded_with;               // options of the run that loads it
    std::string message;
};
std::ostream& operator<<(std::ostream& out, const BadState& s) { return out << s.name; }

constexpr size_t kVersionOffset = 8;  // after the magic
constexpr size_t kBodyOffset = 12 + 5 * 32 + 8 + 4;

const BadState kBadStates[] = {
    {"OfAnotherImage", kImages + "/console_echo.elf", nullptr, "", "a state of another image than this board's"},
    {"OfOtherPictures", kFirmware + " --photos " + kPicture + " " + kPicture, nullptr, "",
     "a state of another picture ARBOL than this board's"},
    {"OfAnotherVersion", kFirmware, [](Bytes& b) { b[kVersionOffset] = 99; }, "",
     "a state of format version 99; this ev40 reads 3"},
    {"CutShort", kFirmware, [](Bytes& b) { b.resize(b.size() / 2); }, "", "truncated"},
    {"CutInItsHeader", kFirmware, [](Bytes& b) { b.resize(20); }, "", "truncated"},
    {"Damaged", kFirmware, [](Bytes& b) { b[kBodyOffset + (b.size() - kBodyOffset) / 2] ^= 0x5a; }, "",
     "the compressed state is damaged"},
    {"WithBytesAfterIt", kFirmware, [](Bytes& b) { b.push_back(0); }, "", "bytes after the end of the state"},
};

class StateFileRefused : public ev40::testing::ScratchDir, public ::testing::WithParamInterface<BadState> {};

TEST_P(StateFileRefused, BeforeTheRunWithStatusTwo)
{
    const BadState& c = GetParam();
    const std::string state = path("board.state");
    const ev40::testing::ShellOutput saved = ev40::testing::run_shell(
        kEv40 + " run " + c.saved_with + " --headless --serial none --timeout 0.2 --save-state-at 0.1:" + state + " 2>&1");
    ASSERT_EQ(saved.status, 3) << saved.text;  // the time-out
    if (c.damage) {
        Bytes bytes = read_file(state);
        c.damage(bytes);
        write_file(state, bytes);
    }
    const Bytes before = read_file(state);
    const ev40::testing::ShellOutput o = ev40::testing::run_shell(kEv40 + " run " + kFirmware + " --headless --timeout 1 " +
                                                                  c.loaded_with + " --load-state " + state + " 2>&1");
    EXPECT_EQ(o.status, 2) << o.text;
    EXPECT_NE(o.text.find("--load-state: " + state + ": "), std::string::npos) << o.text;
    EXPECT_NE(o.text.find(c.message), std::string::npos) << o.text;
    EXPECT_EQ(o.text.find("Embest"), std::string::npos) << "the firmware ran: " << o.text;
    EXPECT_EQ(read_file(state), before) << "the state file was changed";
}

INSTANTIATE_TEST_SUITE_P(Table, StateFileRefused, ::testing::ValuesIn(kBadStates),
                         [](const auto& info) { return std::string(info.param.name); });

// The round trip through a file: a run loaded from a state continues on the clock of the
// first, and gives the panel that run gave at the same board time.
class StateFile : public ev40::testing::ScratchDir {};

TEST_F(StateFile, RoundTripGivesTheSamePanel)
{
    const std::string state = path("a.state"), first = path("first.png"), loaded = path("loaded.png");
    const ev40::testing::ShellOutput a = ev40::testing::run_shell(
        kEv40 + " run " + kFirmware + " --headless --serial none --timeout 3 --save-state-at 1500ms:" + state +
        " --snapshot-at 2.5:" + first + " 2>&1");
    ASSERT_EQ(a.status, 3) << a.text;
    const ev40::testing::ShellOutput b = ev40::testing::run_shell(
        kEv40 + " run " + kFirmware + " --headless --serial none --timeout 1.5 --load-state " + state +
        " --snapshot-at 2.5:" + loaded + " 2>&1");
    ASSERT_EQ(b.status, 3) << b.text;
    EXPECT_NE(b.text.find("3000."), std::string::npos) << "--timeout counts from the loaded moment: " << b.text;
    EXPECT_EQ(read_file(loaded), read_file(first));
}

}  // namespace
