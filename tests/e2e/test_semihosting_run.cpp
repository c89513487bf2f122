// Programs built on newlib's start-up code with --specs=rdimon.specs, through ev40 as a user
// runs them: printf on the terminal, exit(3) as ev40's status 11, files below the root only,
// in ARM and in Thumb state.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "../support/scratch_dir.h"
#include "../support/shell_command.h"

namespace ev40 {
namespace {

namespace fs = std::filesystem;
using testing::kEv40;

std::string newlib_image(const std::string& program, const std::string& state)
{
    return std::string(EV40_TEST_IMAGES_DIR) + "/newlib_" + program + "_" + state + ".elf";
}

class SemihostedRun : public testing::ScratchDir, public ::testing::WithParamInterface<const char*> {
protected:
    // Standard output and standard error apart.
    testing::ShellOutput run(const std::string& args, std::string& errors) const
    {
        const std::string err = path("stderr.txt");
        const testing::ShellOutput o = testing::run_shell("cd " + dir_.string() + " && " + kEv40 + " run " + args + " 2>" + err);
        std::ifstream in(err);
        errors.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        return o;
    }
};

TEST_P(SemihostedRun, PrintsAndExitsWithItsCode)
{
    std::string errors;
    const testing::ShellOutput o = run(newlib_image("hello_exit", GetParam()) + " --headless --semihosting", errors);
    EXPECT_EQ(o.status, 11) << errors;
    EXPECT_EQ(o.text, "hello from newlib, 42\n");
    EXPECT_NE(errors.find("to the error stream\n"), std::string::npos) << errors;
    EXPECT_NE(errors.find("ev40: the program exited with code 3 (SYS_EXIT_EXTENDED, application exit) at pc 0x0c1"),
              std::string::npos)
        << errors;
}

// Without --semihosting the SVC is the program's own, and it has no handler for it.
TEST_P(SemihostedRun, WithoutSemihostingTheCallIsAnUnhandledException)
{
    std::string errors;
    const testing::ShellOutput o = run(newlib_image("hello_exit", GetParam()) + " --headless", errors);
    EXPECT_EQ(o.status, 5) << errors;
    EXPECT_EQ(o.text, "");
}

TEST_P(SemihostedRun, FilesStayBelowTheRoot)
{
    fs::create_directories(dir_ / "root");
    std::string errors;
    const testing::ShellOutput o =
        run(newlib_image("files_in_root", GetParam()) + " --headless --semihosting --semihosting-root root", errors);
    EXPECT_EQ(o.status, 0) << errors;
    EXPECT_EQ(o.text, "read back: kept inside\noutside: refused\n");
    EXPECT_TRUE(fs::is_regular_file(dir_ / "root/note.txt"));
    EXPECT_FALSE(fs::exists(dir_ / "escaped.txt"));
    EXPECT_NE(errors.find("semihosting: SYS_OPEN \"../escaped.txt\" refused: a \"..\" in the name"), std::string::npos)
        << errors;
}

// A script reads what the program printed and checks its code.
TEST_P(SemihostedRun, AScriptSeesTheConsoleAndTheExitCode)
{
    const std::string script = write("exit.script", "expect-console \"from newlib, 42\"\nexpect-exit code 3\n");
    std::string errors;
    const testing::ShellOutput o =
        run(newlib_image("hello_exit", GetParam()) + " --headless --semihosting --script " + script, errors);
    EXPECT_EQ(o.status, 0) << errors;
}

INSTANTIATE_TEST_SUITE_P(States, SemihostedRun, ::testing::Values("arm", "thumb"));

}  // namespace
}  // namespace ev40
