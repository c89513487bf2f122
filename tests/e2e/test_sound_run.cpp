// The sound through `ev40 run --audio`: a program's tone through IIS, fed by ZDMA, as a WAV file
// at the rate it programs and with the frequency it plays, the same with every pass run; a
// program that sends no sound gives an empty WAV; bad values are refused before the run.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "../support/scratch_dir.h"
#include "../support/shell_command.h"
#include "../support/wav_reader.h"

namespace ev40 {
namespace {

using ev40::testing::kEv40;
using ev40::testing::run_shell;

const std::string kImages = EV40_TEST_IMAGES_DIR;

class SoundRun : public ev40::testing::ScratchDir {
protected:
    ev40::testing::ShellOutput run(const std::string& image, const std::string& args)
    {
        return run_shell(kEv40 + " run " + kImages + "/" + image + ".elf --headless " + args + " 2>&1");
    }
};

// 31250 frames a second, a square wave of 50 frames: 625 Hz, for half a second.
TEST_F(SoundRun, ATonesRateAndFrequencyAreWhatTheProgramPlays)
{
    const std::string wav = path("tone.wav");
    const ev40::testing::ShellOutput o = run("iis_tone", "--audio " + wav);
    ASSERT_EQ(o.status, 0) << o.text;
    EXPECT_NE(o.text.find(wav), std::string::npos) << "among the files written: " << o.text;
    const ev40::testing::WavSound sound = ev40::testing::read_wav(wav);
    EXPECT_EQ(sound.rate_hz, 31250u);
    EXPECT_EQ(sound.channels, 2u);
    EXPECT_EQ(sound.bits, 16u);
    EXPECT_NEAR(double(sound.frames()) / sound.rate_hz, 0.5, 0.01);
    EXPECT_NEAR(sound.crossings_per_second(0) / 2, 625.0, 2.0);
    EXPECT_NEAR(sound.crossings_per_second(1) / 2, 625.0, 2.0);
    for (size_t i = 0; i + 1 < sound.samples.size(); i += 2) {
        ASSERT_EQ(sound.samples[i], sound.samples[i + 1]) << "left and right alike, frame " << i / 2;
        ASSERT_EQ(std::abs(sound.samples[i]), 8000) << "frame " << i / 2;
    }
}

TEST_F(SoundRun, EveryPassRunGivesTheSameSound)
{
    ASSERT_EQ(run("iis_tone", "--audio " + path("skipping.wav")).status, 0);
    ASSERT_EQ(run("iis_tone", "--audio " + path("exact.wav") + " --exact").status, 0);
    EXPECT_EQ(ev40::testing::read_wav(path("skipping.wav")).samples, ev40::testing::read_wav(path("exact.wav")).samples);
}

TEST_F(SoundRun, AProgramWithoutSoundGivesAnEmptyWav)
{
    const std::string wav = path("silent.wav");
    ASSERT_EQ(run("hello_uart", "--audio " + wav).status, 0);
    const ev40::testing::WavSound sound = ev40::testing::read_wav(wav);
    EXPECT_EQ(sound.frames(), 0u);
    EXPECT_EQ(sound.channels, 2u);
}

struct Refusal {
    const char* name;
    std::string file;  // relative to the scratch directory
    const char* says;
};

class AudioRefusals : public SoundRun, public ::testing::WithParamInterface<Refusal> {};

TEST_P(AudioRefusals, AreStatusTwoBeforeTheRun)
{
    std::filesystem::create_directory(path("dir.wav"));
    const ev40::testing::ShellOutput o = run("iis_tone", "--audio " + path(GetParam().file));
    EXPECT_EQ(o.status, 2) << o.text;
    EXPECT_NE(o.text.find(GetParam().says), std::string::npos) << o.text;
    EXPECT_EQ(o.text.find("main returned"), std::string::npos) << "nothing ran: " << o.text;
}

INSTANTIATE_TEST_SUITE_P(
    Values, AudioRefusals,
    ::testing::Values(Refusal{"NotAWavName", "tone.mp3", "expected a file name ending in .wav"},
                      Refusal{"InADirectoryThatIsNot", "missing/tone.wav", "does not exist"},
                      Refusal{"ADirectory", "dir.wav", "a directory"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ev40
