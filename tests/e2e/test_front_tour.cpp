// The headless choice of `make run`, end to end: the ev40 program on the firmware image.
#include <gtest/gtest.h>

#include "../support/shell_command.h"


#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>

namespace {

namespace fs = std::filesystem;

using ev40::testing::kEv40;
using ev40::testing::kFirmware;

// The redirection is appended to the command text, so error output lands in the same string that
// the checks search and that a failure prints.
ev40::testing::ShellOutput run(const std::string& command) { return ev40::testing::run_shell(command + " 2>&1"); }

// A file that cannot be opened reads as an empty string rather than an error, so the picture
// comparisons below mean something only together with the is_regular_file checks.
std::string file_bytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string pack_name(int n)
{
    // Numbers below ten get a leading zero: 1 gives pack-01.png.
    char name[32];
    std::snprintf(name, sizeof name, "pack-%02d.png", n);
    return name;
}

// One run for all the checks: the tour takes two virtual minutes.
TEST(HeadlessTour, DefaultRunOfMakeRun)
{
    const fs::path out = fs::temp_directory_path() / ("ev40_tour_" + std::to_string(::getpid()));
    // Pictures left under the same process number by an earlier, interrupted run would satisfy the
    // existence checks, so the directory is emptied first.
    fs::remove_all(out);
    // No display: headless, with the tour that make run asks for.
    const ev40::testing::ShellOutput result =
        run("env -u DISPLAY -u WAYLAND_DISPLAY " + kEv40 + " run " + kFirmware + " --tour --out " + out.string());

    EXPECT_EQ(result.status, 0) << result.text;
    EXPECT_NE(result.text.find("Plataforma ......... Embest S3CEV40"), std::string::npos) << result.text.substr(0, 2000);
    EXPECT_NE(result.text.find("main returned"), std::string::npos) << result.text;
    EXPECT_NE(result.text.find("pack 29/29 shown"), std::string::npos) << result.text;
    EXPECT_NE(result.text.find("packs shown:   29 of 29"), std::string::npos) << result.text;
    EXPECT_NE(result.text.find("speed:"), std::string::npos) << result.text;

    for (const char* f : {"calibration.png", "title.png", "menu.png", "contact-sheet.png", "transitions.gif"})
        EXPECT_TRUE(fs::is_regular_file(out / f)) << f;
    // Together with the check for pack 30, this pins the album at exactly 29 pictures.
    for (int n = 1; n <= 29; ++n) EXPECT_TRUE(fs::is_regular_file(out / pack_name(n))) << n;
    EXPECT_FALSE(fs::exists(out / pack_name(30)));
    EXPECT_EQ(file_bytes(out / "transitions.gif").substr(0, 6), "GIF89a");

    // The album alternates its two pictures: neighbours differ, every other one repeats.
    for (int n = 1; n < 29; ++n)
        EXPECT_NE(file_bytes(out / pack_name(n)), file_bytes(out / pack_name(n + 1))) << n;
    // The loop has shown that 1 and 2 differ, so equality of 1 and 3 means the picture came back,
    // not that it never changed.
    EXPECT_EQ(file_bytes(out / pack_name(1)), file_bytes(out / pack_name(3)));
    EXPECT_NE(file_bytes(out / "title.png"), file_bytes(out / pack_name(1)));
    EXPECT_NE(file_bytes(out / "calibration.png"), file_bytes(out / "title.png"));
    // The checks above are EXPECTs, which carry on after a failure, so this clean-up is still
    // reached.
    fs::remove_all(out);
}

// The environment field holds arguments for env, either "-u NAME" to unset a variable or
// "NAME=value" to set it.
struct MakeRunCase {
    const char* name;
    const char* environment;
    const char* run_args;
    bool tour;  // make run adds --tour
};

// GoogleTest prints the parameter through this operator when a case fails.
std::ostream& operator<<(std::ostream& out, const MakeRunCase& c) { return out << c.environment << " " << c.run_args; }

class MakeRun : public ::testing::TestWithParam<MakeRunCase> {};

// ev40 alone runs an image plainly headless; make run keeps the photo frame's tour there.
TEST_P(MakeRun, AddsTheTourWhenHeadlessAndNothingElseDrivesTheStylus)
{
    const MakeRunCase& c = GetParam();
    // With -n make prints the recipe instead of carrying it out, so demo.script need not exist.
    // The single quotes keep "--script demo.script" together as one RUN_ARGS value.
    const ev40::testing::ShellOutput o = run(std::string("env ") + c.environment + " make -s -n -C " + EV40_SOURCE_DIR +
                                             " run RUN_ARGS='" + c.run_args + "'");
    const size_t line = o.text.find("build/emulator/ev40 run build/firmware/varn.elf");
    // This must be an ASSERT: substr would throw if given npos as its start.
    ASSERT_NE(line, std::string::npos) << o.text;
    const std::string command = o.text.substr(line, o.text.find('\n', line) - line);
    // Comparing two booleans catches a missing --tour as well as an unwanted one.
    EXPECT_EQ(command.find("--tour") != std::string::npos, c.tour) << command;
    EXPECT_NE(command.find(c.run_args), std::string::npos) << command;
}

// ForcedHeadless has a display and still expects the tour, while OwnScript and ForcedWindow have
// none and expect no tour.
INSTANTIATE_TEST_SUITE_P(
    Table, MakeRun,
    ::testing::Values(MakeRunCase{"NoDisplay", "-u DISPLAY -u WAYLAND_DISPLAY", "", true},
                      MakeRunCase{"Display", "DISPLAY=:9", "", false},
                      MakeRunCase{"ForcedHeadless", "DISPLAY=:9", "--headless", true},
                      MakeRunCase{"OwnScript", "-u DISPLAY -u WAYLAND_DISPLAY", "--script demo.script", false},
                      MakeRunCase{"ForcedWindow", "-u DISPLAY -u WAYLAND_DISPLAY", "--window", false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
