// IIC's and IIS's lines among the board's signals: a program's EEPROM traffic decoded by
// sigrok's I2C decoder from the value-change dump (the reads, the write, the acknowledge polling
// through the write cycle), the same record with every pass run, and a tone decoded by sigrok's
// I2S decoder, its LRCK edges half a frame apart.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "../support/probe_board.h"
#include "../support/scratch_dir.h"
#include "../support/shell_command.h"
#include "../support/sigrok_annotations.h"
#include "observe/board_signals.h"
#include "observe/vcd_writer.h"

namespace ev40 {
namespace {

constexpr uint64_t kCyclePs = 125000;  // the test programs leave MCLK at 8 MHz

struct Change {
    uint64_t ps;
    uint32_t signal;
    Level level;
    bool operator==(const Change&) const = default;
};

class Recorded final : public SignalSink {
public:
    void begin(uint64_t, const std::vector<Level>&) override {}
    void change(uint64_t ps, uint32_t signal, Level level) override { changes.push_back({ps, signal, level}); }
    void end(uint64_t) override {}
    std::vector<Change> changes;
};

class SerialBusSignals : public ev40::testing::ScratchDir {
protected:
    // A run of the program to its end, its signals of `scopes` into FILE.vcd and a record.
    std::vector<Change> record(const std::string& image, const std::string& scopes, const std::string& file,
                               bool fast_forward = true)
    {
        BoardOptions options = probe_options();
        options.fast_forward = fast_forward;
        Board board(test_image(image), options);
        const std::vector<bool> kept = parse_signal_selection(scopes);
        std::FILE* out = std::fopen(file.c_str(), "w");
        EXPECT_NE(out, nullptr);
        Recorded recorded;
        {
            VcdWriter vcd(out, kept);
            BoardSignals dump(board, vcd, kept);
            BoardSignals signals(board, recorded, kept);
            EXPECT_EQ(board.run().outcome, Outcome::MainReturned);
            dump.finish();
            signals.finish();
        }
        std::fclose(out);
        return recorded.changes;
    }
    static std::vector<std::string> decoded(const std::string& file, const std::string& decoder)
    {
        return ev40::testing::sigrok_annotations(file, kCyclePs, decoder);
    }
};

uint32_t signal_named(const std::string& name)
{
    const BoardSignalList& list = board_signals_list();
    for (size_t i = 0; i < list.signals.size(); ++i)
        if (list.signals[i].name == name) return uint32_t(i);
    ADD_FAILURE() << "no signal " << name;
    return 0;
}

// The counter's run: the count read (a random read), written back one more, the part polled
// until its write cycle is over, the count read again.
TEST_F(SerialBusSignals, TheEepromTrafficIsDecodedFromSclAndSda)
{
    const std::string file = path("eeprom.vcd");
    const std::vector<Change> skipping = record("eeprom_counter", "iic", file);
    size_t polls = 0;
    const std::vector<std::string> folded = ev40::testing::folded_polls(decoded(file, ev40::testing::kI2cDecoder), polls);
    const std::vector<std::string> read = {"Start", "Address write: 50", "ACK", "Data write: 00", "ACK",
                                           "Start repeat", "Address read: 50", "ACK"};
    std::vector<std::string> expected = read;
    for (const char* l : {"Data read: FF", "NACK", "Stop", "Start", "Address write: 50", "ACK", "Data write: 00", "ACK",
                          "Data write: 01", "ACK", "Stop", "polled", "Start", "Address write: 50", "ACK", "Stop"})
        expected.push_back(l);
    expected.insert(expected.end(), read.begin(), read.end());
    for (const char* l : {"Data read: 01", "NACK", "Stop"}) expected.push_back(l);
    EXPECT_EQ(folded, expected);
    // 5 ms of write cycle, a poll every 10 bit times of 32 us and its STOP: some fifteen.
    EXPECT_GE(polls, 12u);
    EXPECT_LE(polls, 16u);

    EXPECT_EQ(record("eeprom_counter", "iic", path("exact.vcd"), false), skipping) << "the same with every pass run";
}

// The tone at 31250 frames a second (a frame of 256 cycles at 8 MHz): LRCK changes every 128
// cycles until the program stops the interface, and the samples sigrok reads are the
// program's, +8000 and -8000 in turns of 25 frames.
TEST_F(SerialBusSignals, TheTonesSamplesAreDecodedFromTheIisLines)
{
    const std::string file = path("tone.vcd");
    const std::vector<Change> changes = record("iis_tone", "iis", file);
    std::vector<uint64_t> lrck;
    for (const Change& c : changes)
        if (c.signal == signal_named("IISLRCK")) lrck.push_back(c.ps);
    ASSERT_GT(lrck.size(), 30000u) << "half a second of half frames";
    // The last edge is the stop's: LRCK back at the right channel's level, mid-way.
    for (size_t i = 1; i + 1 < lrck.size(); ++i) ASSERT_EQ(lrck[i] - lrck[i - 1], 128 * kCyclePs) << "edge " << i;

    const std::vector<std::string> samples = decoded(file, "-P i2s:sck=IISSCLK:ws=IISLRCK:sd=IISSDO -A i2s");
    ASSERT_GT(samples.size(), 30000u);
    size_t run = 0;
    std::string last;
    for (size_t i = 0; i + 1 < samples.size(); i += 2) {
        ASSERT_EQ(samples[i].substr(0, 14), "Left channel: ") << i;
        ASSERT_EQ(samples[i + 1].substr(samples[i + 1].find(':')), samples[i].substr(samples[i].find(':')))
            << "left and right alike, frame " << i / 2;
        const std::string value = samples[i].substr(14);
        ASSERT_TRUE(value == "00001f40" || value == "0000e0c0") << value;
        if (value != last && !last.empty()) {
            EXPECT_TRUE(run == 25 || i / 2 == run) << "a turn of " << run << " frames before frame " << i / 2;
            run = 0;
        }
        last = value;
        ++run;
    }
}

}  // namespace
}  // namespace ev40
