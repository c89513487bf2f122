// The headless default of `make run`, end to end: the ev40 program on the firmware image.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

namespace fs = std::filesystem;

const std::string kEv40 = std::string(EV40_BINARY_DIR) + "/emulator/ev40";
const std::string kFirmware = std::string(EV40_BINARY_DIR) + "/firmware/varn.elf";

struct Output {
    int status;
    std::string text;
};

Output run(const std::string& command)
{
    Output out{-1, ""};
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return out;
    std::array<char, 4096> buf;
    size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), pipe)) > 0) out.text.append(buf.data(), n);
    const int status = pclose(pipe);
    out.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return out;
}

std::string file_bytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string pack_name(int n)
{
    char name[32];
    std::snprintf(name, sizeof name, "pack-%02d.png", n);
    return name;
}

class HeadlessTour : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        out_dir_ = fs::temp_directory_path() / ("ev40_tour_" + std::to_string(::getpid()));
        fs::remove_all(out_dir_);
        // No DISPLAY: the run must choose the headless tour by itself.
        result_ = run("env -u DISPLAY -u WAYLAND_DISPLAY " + kEv40 + " run " + kFirmware + " --out " + out_dir_.string());
    }
    static void TearDownTestSuite() { fs::remove_all(out_dir_); }

    static fs::path out_dir_;
    static Output result_;
};
fs::path HeadlessTour::out_dir_;
Output HeadlessTour::result_;

TEST_F(HeadlessTour, EndsWithStatusZeroAndASummary)
{
    EXPECT_EQ(result_.status, 0) << result_.text;
    EXPECT_NE(result_.text.find("main returned"), std::string::npos) << result_.text;
    EXPECT_NE(result_.text.find("packs shown:   29 of 29"), std::string::npos) << result_.text;
    EXPECT_NE(result_.text.find("pack 29/29 shown"), std::string::npos) << result_.text;
    EXPECT_NE(result_.text.find("speed:"), std::string::npos) << result_.text;
}

TEST_F(HeadlessTour, PrintsTheBannerOnTheTerminal)
{
    EXPECT_NE(result_.text.find("Plataforma ......... Embest S3CEV40"), std::string::npos) << result_.text.substr(0, 2000);
}

TEST_F(HeadlessTour, WritesEveryPicture)
{
    for (const char* f : {"calibration.png", "title.png", "menu.png", "contact-sheet.png", "transitions.gif"})
        EXPECT_TRUE(fs::is_regular_file(out_dir_ / f)) << f;
    for (int n = 1; n <= 29; ++n) EXPECT_TRUE(fs::is_regular_file(out_dir_ / pack_name(n))) << n;
    EXPECT_FALSE(fs::exists(out_dir_ / pack_name(30)));
    EXPECT_EQ(file_bytes(out_dir_ / "transitions.gif").substr(0, 6), "GIF89a");
}

TEST_F(HeadlessTour, PacksAlternateBetweenTheTwoPictures)
{
    // The album alternates its two pictures, so neighbours differ and every other one repeats.
    for (int n = 1; n < 29; ++n)
        EXPECT_NE(file_bytes(out_dir_ / pack_name(n)), file_bytes(out_dir_ / pack_name(n + 1))) << n;
    EXPECT_EQ(file_bytes(out_dir_ / pack_name(1)), file_bytes(out_dir_ / pack_name(3)));
    EXPECT_NE(file_bytes(out_dir_ / "title.png"), file_bytes(out_dir_ / pack_name(1)));
    EXPECT_NE(file_bytes(out_dir_ / "calibration.png"), file_bytes(out_dir_ / "title.png"));
}

}  // namespace
