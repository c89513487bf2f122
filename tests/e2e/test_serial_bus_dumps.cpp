// `ev40 run --vcd` of the serial buses read by sigrok-cli as an engineer reads a logic analyzer's
// capture: a program's page write and sequential read of the EEPROM decoded by the I2C decoder
// (the device address, each acknowledge, each byte) and by the 24xx EEPROM decoder stacked on
// it; a tone's IIS lines decoded by the I2S decoder, sample for sample what --audio writes.
#include <gtest/gtest.h>

#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

#include "../support/scratch_dir.h"
#include "../support/shell_command.h"
#include "../support/sigrok_annotations.h"
#include "../support/wav_reader.h"

namespace ev40 {
namespace {

using ev40::testing::kEv40;
using ev40::testing::run_shell;
using ev40::testing::sigrok_annotations;

const std::string kImages = EV40_TEST_IMAGES_DIR;
constexpr uint64_t kCyclePs = 125000;  // the test programs leave MCLK at 8 MHz

class SerialBusDumps : public ev40::testing::ScratchDir {
protected:
    ev40::testing::ShellOutput run(const std::string& image, const std::string& args)
    {
        return run_shell(kEv40 + " run " + kImages + "/" + image + ".elf --headless " + args + " 2>&1");
    }
};

std::vector<std::string> lines_of(std::initializer_list<const char*> lines) { return {lines.begin(), lines.end()}; }

// Four bytes written at 0x120 (block 1: device address 0x51) in one page write, the write cycle
// polled through, the four read back from 0x120 with one random read going on sequentially.
TEST_F(SerialBusDumps, AnEepromPageWriteAndReadAreDecodedFromTheDump)
{
    const std::string vcd = path("eeprom.vcd"), eeprom = path("eeprom.bin");
    const ev40::testing::ShellOutput o = run("eeprom_page", "--eeprom " + eeprom + " --vcd " + vcd + " --vcd-signals iic");
    ASSERT_EQ(o.status, 0) << o.text;
    EXPECT_NE(o.text.find("page: 65 76 34 30\n"), std::string::npos) << o.text;

    size_t polls = 0;
    const std::vector<std::string> bus =
        ev40::testing::folded_polls(sigrok_annotations(vcd, kCyclePs, ev40::testing::kI2cDecoder), polls);
    EXPECT_EQ(bus, lines_of({"Start", "Address write: 51", "ACK", "Data write: 20", "ACK", "Data write: 65", "ACK",
                             "Data write: 76", "ACK", "Data write: 34", "ACK", "Data write: 30", "ACK", "Stop",
                             "polled", "Start", "Address write: 50", "ACK", "Stop",
                             "Start", "Address write: 51", "ACK", "Data write: 20", "ACK", "Start repeat",
                             "Address read: 51", "ACK", "Data read: 65", "ACK", "Data read: 76", "ACK",
                             "Data read: 34", "ACK", "Data read: 30", "NACK", "Stop"}));
    // 5 ms of write cycle, a poll every 10 bit times of 32 us and its STOP.
    EXPECT_GE(polls, 12u);
    EXPECT_LE(polls, 16u);

    // The EEPROM decoder reads the polls not answered as warnings, and the one answered and
    // stopped at once as a master that gave up.
    const std::vector<std::string> operations = sigrok_annotations(
        vcd, kCyclePs, "-P i2c:scl=IICSCL:sda=IICSDA,eeprom24xx -A eeprom24xx=ops:warnings");
    std::vector<std::string> expected = {"Page write (addr=20, 4 bytes): 65 76 34 30"};
    expected.insert(expected.end(), polls, "Warning: No reply from slave!");
    expected.push_back("Warning: Slave replied, but master aborted!");
    expected.push_back("Sequential random read (addr=20, 4 bytes): 65 76 34 30");
    EXPECT_EQ(operations, expected);
    const std::vector<std::string> bits =
        sigrok_annotations(vcd, kCyclePs, "-P i2c:scl=IICSCL:sda=IICSDA,eeprom24xx -A eeprom24xx=bits-bytes");
    ASSERT_GE(bits.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(bits.begin(), bits.begin() + 5),
              lines_of({"Control code bits: 1010", "Address bit 2: 0", "Address bit 1: 0", "Address bit 0: 1",
                        "R/W bit: write"}))
        << "the block's bit where a 24C08's A0 pin would be";
}

// The tone's frames as the I2S decoder reads them from IISLRCK, IISSCLK and IISSDO are the WAV's
// frames, the same number in the same order.
TEST_F(SerialBusDumps, AToneDecodedFromTheDumpIsTheSoundWritten)
{
    const std::string vcd = path("tone.vcd"), wav = path("tone.wav");
    const ev40::testing::ShellOutput o = run("iis_tone", "--audio " + wav + " --vcd " + vcd + " --vcd-signals iis");
    ASSERT_EQ(o.status, 0) << o.text;
    const ev40::testing::WavSound sound = ev40::testing::read_wav(wav);
    ASSERT_EQ(sound.channels, 2u);
    ASSERT_GT(sound.frames(), 15000u) << "half a second at 31250 frames a second";

    const std::vector<std::string> decoded =
        sigrok_annotations(vcd, kCyclePs, "-P i2s:sck=IISSCLK:ws=IISLRCK:sd=IISSDO -A i2s");
    ASSERT_EQ(decoded.size(), sound.samples.size()) << "a line a channel a frame";
    for (size_t i = 0; i < decoded.size(); ++i) {
        char expected[40];
        std::snprintf(expected, sizeof expected, "%s channel: %08x", i % 2 ? "Right" : "Left",
                      unsigned(uint16_t(sound.samples[i])));
        ASSERT_EQ(decoded[i], expected) << "sample " << i;
    }
}

}  // namespace
}  // namespace ev40
