// `ev40 new`: the template copied with the project's name in it, this build's SDK named in
// sdk.mk, and every refusal before anything is written. (tests/sdk builds and tests the project.)
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "../support/scratch_dir.h"
#include "../support/shell_command.h"

namespace ev40 {
namespace {

namespace fs = std::filesystem;

using ev40::testing::kEv40;
// Taken from the build tree, so the SDK has to be staged there before these tests run. The copy
// test walks this tree instead of keeping a list, so a file added to the template is checked
// without a change here.
const fs::path kTemplate = fs::path(EV40_BINARY_DIR) / "sdk" / "share" / "ev40" / "template";

// Gives the bytes of a file unchanged. A file that cannot be opened gives an empty string, not an
// error: a search for wanted text then fails as it should, but a search for unwanted text would
// pass, so the caller has to check first that the file exists.
std::string read(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class Ev40New : public testing::ScratchDir {
protected:
    testing::ShellOutput ev40_new(const std::string& args) const
    {
        // The directory is changed first so that relative arguments land in the scratch directory.
        // The arguments reach the shell unquoted, so a name with a space needs its own quotes;
        // stderr is folded in because refusals are looked for in the same text.
        return testing::run_shell("cd " + dir_.string() + " && " + kEv40 + " new " + args + " 2>&1");
    }
};

TEST_F(Ev40New, CopiesTheTemplateNamedAfterTheDirectory)
{
    const testing::ShellOutput o = ev40_new("blinky");
    ASSERT_EQ(o.status, 0) << o.text;
    EXPECT_NE(o.text.find("made blinky, a program for the S3CEV40 named blinky\n  cd blinky\n  make "), std::string::npos)
        << o.text;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(kTemplate)) {
        const fs::path copy = dir_ / "blinky" / fs::relative(entry.path(), kTemplate);
        // Ends the test here, since a missing copy would read as empty and pass the placeholder
        // check below.
        ASSERT_TRUE(fs::exists(copy)) << copy;
        // Pictures must come through byte for byte. Other files may differ from the template where
        // the name went in, so for them the test looks for a placeholder left behind.
        if (entry.path().extension() == ".png") {
            EXPECT_EQ(read(copy), read(entry.path())) << copy;
        } else if (entry.is_regular_file()) {
            EXPECT_EQ(read(copy).find("@NAME@"), std::string::npos) << copy;
        }
    }
    EXPECT_NE(read(dir_ / "blinky/CMakeLists.txt").find("ev40_add_firmware(blinky SOURCES"), std::string::npos);
    EXPECT_NE(read(dir_ / "blinky/tests/pen.script").find("# image: build/blinky.elf\n"), std::string::npos);
    // The newline closes the match, so a longer path that merely starts like this one does not
    // pass.
    EXPECT_NE(read(dir_ / "blinky/sdk.mk").find("EV40_CMAKE_DIR = " + (fs::path(EV40_BINARY_DIR) / "sdk").string() +
                                                "/lib/cmake/ev40\n"),
              std::string::npos)
        << read(dir_ / "blinky/sdk.mk");
}

TEST_F(Ev40New, TakesAGivenNameAnEmptyDirectoryAndMissingParents)
{
    fs::create_directory(dir_ / "empty");
    // With --name the directory keeps its own name, "empty", while the targets inside are called
    // after "lamp".
    EXPECT_EQ(ev40_new("empty --name lamp").status, 0);
    EXPECT_NE(read(dir_ / "empty/Makefile").find("--target lamp_scenarios"), std::string::npos);
    fs::create_directory(dir_ / "here");
    // A "." carries no name, so the project has to take that of the current directory, "here".
    EXPECT_EQ(testing::run_shell("cd " + path("here") + " && " + kEv40 + " new .").status, 0);
    EXPECT_NE(read(dir_ / "here/Makefile").find("--target here_scenarios"), std::string::npos);
    // Neither "projects" nor "boards" exists yet, and the trailing slash must not leave the
    // project with an empty name.
    EXPECT_EQ(ev40_new("projects/boards/clock/").status, 0);
    EXPECT_TRUE(fs::is_regular_file(dir_ / "projects/boards/clock/src/main.c"));
}

TEST_F(Ev40New, GivesTheProjectThePermissionsOfTheUmask)
{
    // The umask is set in the command's own shell. With 027 a directory comes to 0777 less 027,
    // 0750, and a plain file to 0666 less 027, 0640; modes copied straight from the template would
    // not follow it.
    ASSERT_EQ(testing::run_shell("cd " + dir_.string() + " && umask 027 && " + kEv40 + " new kept").status, 0);
    EXPECT_EQ(fs::status(dir_ / "kept").permissions(), fs::perms(0750));
    EXPECT_EQ(fs::status(dir_ / "kept/Makefile").permissions(), fs::perms(0640));
}

// One refused command line. The name becomes the test's suffix, so gtest wants it free of spaces
// and punctuation; the message leaves out the "ev40 new: " prefix and the final newline, which the
// test adds.
struct Refusal {
    std::string name;
    std::string args;
    std::string message;
};

class Ev40NewRefuses : public Ev40New, public ::testing::WithParamInterface<Refusal> {};

// Nothing is written: the user's file stays as it was, and no half-made project is left beside it.
TEST_P(Ev40NewRefuses, WithStatusTwoAndWritesNothing)
{
    fs::create_directory(dir_ / "mine");
    write("mine/notes.txt", "my notes\n");
    write("a-file", "not a directory\n");
    const testing::ShellOutput o = ev40_new(GetParam().args);
    EXPECT_EQ(o.status, 2) << o.text;
    // The whole output is compared, so an extra line or a second message fails too.
    EXPECT_EQ(o.text, "ev40 new: " + GetParam().message + "\n");
    EXPECT_EQ(read(dir_ / "mine/notes.txt"), "my notes\n");
    // The two are "mine" and "a-file"; a "new-one" left behind would make three.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 2);
}

// The limit is tried one past its edge: 65 letters against 64 allowed. The hint about --name
// belongs to the case where the name came from the directory, and is absent where --name was
// already given.
INSTANTIATE_TEST_SUITE_P(
    Cases, Ev40NewRefuses,
    ::testing::Values(
        Refusal{"ADirectoryWithFiles", "mine", "\"mine\": exists and is not empty"},
        Refusal{"AFile", "a-file", "\"a-file\": exists and is not a directory"},
        Refusal{"ANameWithASpace", "'my board'",
                "\"my board\": a project's name is a letter, then letters, digits, '_' or '-', at most 64 in all "
                "(or give one with --name)"},
        Refusal{"ANameStartingWithADigit", "new-one --name 2nd",
                "\"2nd\": a project's name is a letter, then letters, digits, '_' or '-', at most 64 in all"},
        Refusal{"ANameWithADot", "new-one --name a.b",
                "\"a.b\": a project's name is a letter, then letters, digits, '_' or '-', at most 64 in all"},
        Refusal{"ANameTooLong", "new-one --name " + std::string(65, 'a'),
                "\"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\": a project's name is a letter, "
                "then letters, digits, '_' or '-', at most 64 in all"}),
    [](const auto& info) { return info.param.name; });

TEST_F(Ev40New, WithoutADirectoryEndsWithStatusTwo)
{
    const testing::ShellOutput o = ev40_new("");
    EXPECT_EQ(o.status, 2);
    EXPECT_NE(o.text.find("directory is required"), std::string::npos) << o.text;
}

}  // namespace
}  // namespace ev40
