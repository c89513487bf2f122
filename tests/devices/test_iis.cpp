// The IIS-bus interface as a program drives it: the sample rate its prescaler gives, the FIFOs'
// levels, flags and losses, the data sizes and directions, its DMA requests served by a ZDMA
// channel (round and round with an auto-reload, and receiving into memory, reported over the
// whole count with the cache on), and its lines.
#include "devices/iis.h"

#include <gtest/gtest.h>

#include <chip_addresses.h>

#include <string>
#include <vector>

#include "core/cache.h"
#include "device_board.h"
#include "devices/zdma.h"

namespace ev40 {
namespace {

constexpr uint32_t IISCON = chip::IIS::IISCON.offset, IISMOD = chip::IIS::IISMOD.offset;
constexpr uint32_t IISPSR = chip::IIS::IISPSR.offset, IISFCON = chip::IIS::IISFCON.offset;
constexpr uint32_t IISFIF = chip::IIS::IISFIF.offset;
// IISCON
constexpr uint32_t kEnable = 0x1, kPrescaler = 0x2, kRxIdle = 0x4, kTxIdle = 0x8, kRxDma = 0x10, kTxDma = 0x20;
// kTxReady reads 1 while the transmit FIFO holds entries and 0 when it is empty. kRxReady reads 1
// while the receive FIFO still has room and 0 when it is full, so it does not mean that a sample
// is waiting.
constexpr uint32_t kRxReady = 0x40, kTxReady = 0x80, kRight = 0x100;
// IISMOD
constexpr uint32_t kSlave = 0x100, kTransmit = 0x80, kReceive = 0x40, kBoth = 0xc0, kBits16 = 0x8, kFs384 = 0x4;
constexpr uint32_t kSclk32 = 0x1, kSclk16 = 0x0;
// IISFCON
constexpr uint32_t kTxFifo = 0x200, kRxFifo = 0x100, kTxByDma = 0x800, kRxByDma = 0x400;

class IisTest : public ::testing::Test {
protected:
    test::DeviceBoard board;
    IisInterface iis{board.context()};
    std::vector<SoundFrame> frames;
    std::vector<uint64_t> frame_cycles;

    IisTest()
    {
        // Register accesses in the tests bypass the bus. The mapping is for bus masters: a ZDMA
        // channel given the address of IISFIF reaches iis through it.
        board.bus.map_device(chip_registers::IIS.base, 0x1000, iis);
        // The two vectors grow together, so frame_cycles[i] is the clock at which frames[i] was
        // delivered. Delivery comes as the right half begins, once both entries of the frame have
        // been taken.
        iis.set_sound_sink([this](const SoundFrame& f) {
            frames.push_back(f);
            frame_cycles.push_back(board.clock.cycles());
        });
    }
    // 16-bit stereo at prescaler A 0 (factor 2), 256 fs: a frame every 512 cycles.
    void transmit(uint32_t mod = kTransmit | kBits16 | kSclk32, uint32_t fcon = kTxFifo)
    {
        iis.write(IISMOD, mod, 4);
        iis.write(IISPSR, 0x00, 4);
        // The FIFO has to be enabled before the first put(), since an entry written to a disabled
        // FIFO is reported and not kept. IISCON is left alone, so a test can fill the FIFO before
        // enable() starts the clock.
        iis.write(IISFCON, fcon, 4);
    }
    // Writes the whole register, so a bit not passed in con is cleared. A test already using
    // kTxDma must pass it again here or its DMA requests stop.
    void enable(uint32_t con = 0) { iis.write(IISCON, con | kPrescaler | kEnable, 4); }
    void put(uint16_t entry) { iis.write(IISFIF, entry, 2); }
    uint32_t fcon() { return iis.read(IISFCON, 4); }
    // The levels are four-bit fields, wide enough for a full FIFO of 8. With kTxFifo set and eight
    // entries the register holds 0x280, and 0x280 >> 4 & 0xf gives 8.
    uint32_t tx_count() { return fcon() >> 4 & 0xf; }
    uint32_t rx_count() { return fcon() & 0xf; }
};

TEST_F(IisTest, ResetValues)
{
    EXPECT_EQ(iis.read(IISCON, 4), 0x100u) << "the right channel's index, both FIFOs off";
    EXPECT_EQ(iis.read(IISMOD, 4), 0u);
    EXPECT_EQ(iis.read(IISFCON, 4), 0u);
}

struct RateCase {
    const char* name;
    uint32_t psr, con, mod;
    // The prescaler factor times 256 or 384, or the bare multiple when the prescaler is off. The
    // expected rate is 64,000,000 divided by this: 64,000,000 / 3072 is 20833.33.
    uint64_t frame;   // MCLK cycles
    double rate_hz;   // at 64 MHz
};

class IisRates : public IisTest, public ::testing::WithParamInterface<RateCase> {};

TEST_P(IisRates, TheFrameIsThePrescaledClockOver256Or384)
{
    const RateCase& c = GetParam();
    board.clock.set_mclk(64'000'000);
    transmit(kTransmit | kBits16 | kSclk32 | c.mod);
    // Has to follow transmit(), which sets the prescaler to 0. IISCON is then written directly
    // because enable() would force kPrescaler on and spoil the NoPrescaler case.
    iis.write(IISPSR, c.psr, 4);
    iis.write(IISCON, c.con | kEnable, 4);
    EXPECT_EQ(iis.frame_cycles(), c.frame);
    EXPECT_NEAR(iis.sample_rate_hz(), c.rate_hz, 0.01);
    board.advance(4 * c.frame);
    ASSERT_GE(frames.size(), 3u);
    EXPECT_EQ(frame_cycles[1] - frame_cycles[0], c.frame);
    // Compares with the absolute clock, which works because nothing has advanced the board before
    // the interface is enabled.
    EXPECT_EQ(frame_cycles[0], c.frame) << "half a frame to start, then the left and right halves";
    EXPECT_EQ(frames[0].rate_hz, uint32_t(c.rate_hz + 0.5));
}

// The factor is not simply the prescaler field plus one: 0x55 gives 12 (12 x 256 = 3072), 0x99
// gives 3 (3 x 384 = 1152), 0x00 gives 2 and 0xff gives 15. The last case keeps 0x55 in IISPSR
// with the prescaler off, and the frame is 256 cycles, so the factor is ignored.
INSTANTIATE_TEST_SUITE_P(
    Prescaler, IisRates,
    ::testing::Values(RateCase{"EvenFactor12", 0x55, kPrescaler, 0, 3072, 20833.33},
                      RateCase{"OddFactor3At384", 0x99, kPrescaler, kFs384, 1152, 55555.56},
                      RateCase{"Factor2", 0x00, kPrescaler, 0, 512, 125000},
                      RateCase{"Factor15", 0xff, kPrescaler, 0, 3840, 16666.67},
                      RateCase{"NoPrescaler", 0x55, 0, 0, 256, 250000}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(IisTest, TheTransmitFifoHoldsEightEntriesAndDrainsTwoAFrame)
{
    transmit();
    EXPECT_FALSE(iis.read(IISCON, 4) & kTxReady) << "empty";
    for (uint16_t i = 0; i < 8; ++i) put(uint16_t(0x100 * (i + 1)));
    EXPECT_EQ(tx_count(), 8u);
    EXPECT_TRUE(iis.read(IISCON, 4) & kTxReady);
    // A ninth entry is dropped and leaves the queued ones untouched: the frames checked below
    // still run from 0x100 to 0x800.
    put(0x9999);
    EXPECT_TRUE(board.reported("transmit FIFO full (8 entries): the entry is lost"));
    enable();
    board.advance(256);
    EXPECT_EQ(tx_count(), 7u) << "the left half began";
    EXPECT_FALSE(iis.read(IISCON, 4) & kRight);
    board.advance(256);
    EXPECT_EQ(tx_count(), 6u);
    EXPECT_TRUE(iis.read(IISCON, 4) & kRight);
    // Brings the clock to 2048 cycles. Frames are delivered at 512, 1024, 1536 and 2048, the last
    // one taking entries 0x700 and 0x800, so the FIFO is now empty but nothing has yet asked it
    // for more.
    board.advance(3 * 512);
    ASSERT_EQ(frames.size(), 4u);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(frames[size_t(i)].left, int16_t(0x100 * (2 * i + 1)));
        EXPECT_EQ(frames[size_t(i)].right, int16_t(0x100 * (2 * i + 2)));
    }
    EXPECT_FALSE(board.reported("underrun"));
    // The left half that begins at cycle 2304 finds no entry, which is the first real underrun.
    board.advance(2 * 512);
    EXPECT_TRUE(board.reported("the transmit FIFO ran empty while sending"));
    EXPECT_EQ(frames.back().left, 0) << "silence";
    const size_t reports = board.diagnostics.reports().size();
    board.advance(10 * 512);
    EXPECT_EQ(board.diagnostics.reports().size(), reports) << "reported once";
}

struct SampleCase {
    const char* name;
    uint32_t mod;
    uint16_t entry;
    int16_t sample;
};

class IisSamples : public IisTest, public ::testing::WithParamInterface<SampleCase> {};

TEST_P(IisSamples, EntriesBecomeSixteenBitSamples)
{
    transmit(kTransmit | GetParam().mod);
    put(GetParam().entry);
    put(GetParam().entry);
    enable();
    // The one frame is delivered at cycle 512 and the next would come at 1024, so stopping at 768
    // leaves exactly one in the vector.
    board.advance(512 + 256);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].left, GetParam().sample);
    EXPECT_EQ(frames[0].right, GetParam().sample);
}

// An 8-bit entry uses its low byte, moved up to the top of the sample: 0x12f0 becomes 0xf000. At
// 16 fs there are only 8 bit clocks a channel, so a 16-bit entry loses its low byte: 0x1234
// becomes 0x1200.
INSTANTIATE_TEST_SUITE_P(
    DataSizes, IisSamples,
    ::testing::Values(SampleCase{"Bits16", kBits16 | kSclk32, 0x8001, int16_t(0x8001)},
                      SampleCase{"Bits8InTheLowByte", kSclk32, 0x12f0, int16_t(0xf000)},
                      SampleCase{"Bits16OnA16FsClockKeepTheirHighByte", kBits16 | kSclk16, 0x1234, int16_t(0x1200)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(IisTest, ReceivingTheCodecsSilenceFillsTheReceiveFifo)
{
    transmit(kReceive | kBits16 | kSclk32, kRxFifo);
    EXPECT_TRUE(iis.read(IISCON, 4) & kRxReady) << "room";
    enable();
    // One entry arrives per half frame, at cycles 256, 512, 768 and 1024, which makes four.
    board.advance(256 + 3 * 256);
    EXPECT_EQ(rx_count(), 4u);
    EXPECT_TRUE(frames.empty()) << "nothing sent";
    EXPECT_EQ(iis.read(IISFIF, 2), 0u);
    EXPECT_EQ(rx_count(), 3u);
    // The read above popped one entry, leaving 3. Six more arrivals would make 9, one beyond the
    // capacity of 8, so the last is lost and the overrun is reported.
    board.advance(6 * 256);
    EXPECT_EQ(rx_count(), 8u);
    EXPECT_FALSE(iis.read(IISCON, 4) & kRxReady) << "full";
    EXPECT_TRUE(board.reported("receive FIFO is full (an overrun)"));
}

TEST_F(IisTest, IdleDirectionsPause)
{
    transmit(kBoth | kBits16 | kSclk32, kTxFifo | kRxFifo);
    for (int i = 0; i < 8; ++i) put(0x1111);
    enable(kTxIdle | kRxIdle);
    board.advance(8 * 512);
    EXPECT_EQ(tx_count(), 8u);
    EXPECT_EQ(rx_count(), 0u);
    EXPECT_TRUE(frames.empty());
    // Clears just the two idle bits and keeps the enable and prescaler bits as they were. The next
    // 512 cycles hold two half frames, so two entries leave one FIFO and two enter the other.
    iis.write(IISCON, iis.read(IISCON, 4) & ~(kTxIdle | kRxIdle), 4);
    board.advance(512);
    EXPECT_EQ(tx_count(), 6u);
    EXPECT_EQ(rx_count(), 2u);
}

TEST_F(IisTest, ClearingAFifosEnableEmptiesIt)
{
    transmit();
    put(1);
    put(2);
    // Switching the FIFO off discards the two queued entries, so a program must refill it after
    // turning it on again.
    iis.write(IISFCON, 0, 4);
    EXPECT_EQ(tx_count(), 0u);
    put(3);
    EXPECT_TRUE(board.reported("transmit FIFO off"));
}

TEST_F(IisTest, SlaveModeMovesNothing)
{
    transmit(kSlave | kTransmit | kBits16 | kSclk32);
    put(1);
    enable();
    board.advance(10 * 512);
    EXPECT_FALSE(iis.running());
    EXPECT_EQ(tx_count(), 1u);
    EXPECT_TRUE(board.reported("slave mode"));
}

struct RequestCase {
    const char* name;
    uint32_t con, fcon;
    bool transmit, receive;
};

class IisRequests : public IisTest, public ::testing::WithParamInterface<RequestCase> {};

TEST_P(IisRequests, AreUpWhileTheirFifoWantsServiceByDma)
{
    const RequestCase& c = GetParam();
    // IISMOD is not set and kEnable stays clear, so the request depends on the DMA bits and the
    // FIFO's state, not on the interface running. That lets a channel fill the FIFO before sound
    // starts.
    iis.write(IISFCON, c.fcon, 4);
    iis.write(IISCON, c.con, 4);
    EXPECT_EQ(iis.transmit_request().active(), c.transmit);
    EXPECT_EQ(iis.receive_request().active(), c.receive);
}

// A transmit request needs kTxDma, kTxFifo and kTxByDma together, and three of the cases each
// leave one of them out. The receive case has its three bits set but an empty FIFO, so there is
// nothing to fetch.
INSTANTIATE_TEST_SUITE_P(
    Settings, IisRequests,
    ::testing::Values(RequestCase{"TransmitByDma", kTxDma, kTxFifo | kTxByDma, true, false},
                      RequestCase{"TransmitFifoByTheCore", kTxDma, kTxFifo, false, false},
                      RequestCase{"TransmitRequestsOff", 0, kTxFifo | kTxByDma, false, false},
                      RequestCase{"TransmitFifoOff", kTxDma, kTxByDma, false, false},
                      RequestCase{"ReceiveEmpty", kRxDma, kRxFifo | kRxByDma, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(IisTest, TheTransmitRequestFallsWhenTheFifoIsFull)
{
    transmit(kTransmit | kBits16 | kSclk32, kTxFifo | kTxByDma);
    iis.write(IISCON, kTxDma, 4);
    for (int i = 0; i < 7; ++i) put(1);
    EXPECT_TRUE(iis.transmit_request().active());
    put(1);
    EXPECT_FALSE(iis.transmit_request().active());
}

TEST_F(IisTest, TheLinesFollowTheFrame)
{
    transmit(kTransmit | kBits16 | kSclk32 | 0x10);  // MSB-justified: the first bit at the LRCK edge
    // The left entry has only its first bit set and the right entry only its last, so SDO shows at
    // a glance which bit is on the line.
    put(0x8000);
    put(0x0001);
    enable();
    EXPECT_TRUE(iis.lines().lrck) << "stopped, LRCK rests at the right channel's level";
    board.advance(256);
    // 16 bits a channel in 256 cycles: 16 cycles a bit.
    IisInterface::Lines at = iis.lines();
    EXPECT_FALSE(at.lrck) << "left: LRCK low";
    EXPECT_FALSE(at.sclk);
    EXPECT_TRUE(at.sdo) << "the first bit, the sign";
    board.advance(8);
    EXPECT_TRUE(iis.lines().sclk);
    board.advance(8);
    EXPECT_FALSE(iis.lines().sdo);
    // The clock is 16 cycles into the left half. 256 - 16 cycles reach the start of the right
    // half, and 15 x 16 more reach its sixteenth bit.
    board.advance(256 - 16 + 15 * 16);
    EXPECT_TRUE(iis.lines().lrck) << "right";
    EXPECT_TRUE(iis.lines().sdo) << "its last bit";
}

// A ZDMA channel serving the requests, as a program plays a buffer round and round.
class IisDmaTest : public IisTest {
protected:
    Zdma zdma{board.context()};
    int terminal_counts = 0;
    static constexpr uint32_t kBuffer = 0x0c400000;

    IisDmaTest()
    {
        for (int n = 0; n < 2; ++n) {
            // Both channels know both request lines, and the request source field that program()
            // writes picks the one a channel follows.
            zdma.channel(n).set_request_source(chip::ZDMA::ZDICNT_QSC_IIS_TX, &iis.transmit_request());
            zdma.channel(n).set_request_source(chip::ZDMA::ZDICNT_QSC_IIS_RX, &iis.receive_request());
        }
        // A channel waits while its request is low, so the rising edge has to tell the ZDMA to go
        // on. Without this the transmit FIFO would not be topped up after it had once been full.
        iis.transmit_request().connect([this] { zdma.request_rose(); });
        iis.receive_request().connect([this] { zdma.request_rose(); });
        zdma.channel(1).set_interrupt_request([this] { ++terminal_counts; });
    }
    // Gives a host pointer straight into the board's RAM, past the bus and the cache. There is no
    // range check, so the address must lie in RAM.
    uint16_t* ram16(uint32_t address) { return reinterpret_cast<uint16_t*>(board.bus.ram() + (address - MemoryRegion::kRamBase)); }
    // Channel 1: half-words, handshake, unit transfers, an interrupt at terminal count.
    void program(uint32_t qsc, uint32_t src, uint32_t src_dir, uint32_t dst, uint32_t dst_dir, uint32_t bytes,
                 bool reload)
    {
        const uint32_t base = Zdma::kChannelStride;
        // Direction 1 is used for the memory buffer, whose address advances, and 3 for IISFIF,
        // whose address stays put. The callers swap the two between sending and receiving.
        zdma.write(base + 0x04, 1u << 30 | src_dir << 28 | src, 4);
        zdma.write(base + 0x08, dst_dir << 28 | dst, 4);
        const uint32_t count = qsc << 30 | 0u << 28 | 1u << 26 | 3u << 22 | (reload ? 1u << 21 : 0) | bytes;
        zdma.write(base + 0x0c, count, 4);
        // The same count goes in a second time with bit 20 added, so the addresses, count and
        // options are already in place when the channel is armed. The count is in bytes: 8 means
        // four half-words.
        zdma.write(base + 0x0c, count | 1u << 20, 4);
        zdma.write(base + 0x00, 0x1, 4);
    }
};

TEST_F(IisDmaTest, AChannelPlaysABufferRoundAndRoundWithAnAutoReload)
{
    for (uint16_t i = 0; i < 8; ++i) *ram16(kBuffer + 2 * i) = uint16_t(1000 * (i + 1));
    transmit(kTransmit | kBits16 | kSclk32, kTxFifo | kTxByDma);
    program(chip::ZDMA::ZDICNT_QSC_IIS_TX, kBuffer, 1, chip_addresses::IISFIF, 3, 16, true);
    // Raises the request with the interface still stopped, so nothing drains the FIFO. The 16-byte
    // buffer is exactly its eight entries, which gives one terminal count.
    iis.write(IISCON, kTxDma, 4);
    board.advance(100);
    EXPECT_EQ(tx_count(), 8u) << "the channel filled the FIFO, a unit at a time";
    EXPECT_EQ(terminal_counts, 1) << "the whole buffer moved";
    enable(kTxDma);
    // Ends at cycle 6400, where the 13th frame's left half has just taken an entry whose refill
    // has not come yet. That is why 12 frames are recorded and the level is 7.
    board.advance(256 + 12 * 512);
    ASSERT_EQ(frames.size(), 12u);
    for (size_t f = 0; f < frames.size(); ++f) {
        // Eight half-words make four stereo frames, so the pattern repeats every four. Frame 5 has
        // f % 4 = 1 and plays 3000 on the left and 4000 on the right.
        EXPECT_EQ(frames[f].left, int16_t(1000 * (2 * (f % 4) + 1))) << "frame " << f;
        EXPECT_EQ(frames[f].right, int16_t(1000 * (2 * (f % 4) + 2))) << "frame " << f;
    }
    EXPECT_FALSE(board.reported("underrun"));
    EXPECT_EQ(tx_count(), 7u) << "refilled as each half frame takes one";
    EXPECT_GE(terminal_counts, 3);
}

TEST_F(IisDmaTest, AChannelTakesTheReceivedSamplesIntoMemory)
{
    // Received silence is 0, so the buffer starts at 0xffff to tell a written half-word from an
    // untouched one.
    for (uint16_t i = 0; i < 6; ++i) *ram16(kBuffer + 2 * i) = 0xffff;
    transmit(kReceive | kBits16 | kSclk32, kRxFifo | kRxByDma);
    program(chip::ZDMA::ZDICNT_QSC_IIS_RX, chip_addresses::IISFIF, 3, kBuffer, 1, 8, false);
    enable(kRxDma);
    // Seven entries arrive in this time. The channel moves four, its 8 bytes, and without a reload
    // the other three stay in the FIFO.
    board.advance(256 + 6 * 256);
    EXPECT_EQ(terminal_counts, 1);
    for (uint16_t i = 0; i < 4; ++i) EXPECT_EQ(*ram16(kBuffer + 2 * i), 0u) << "entry " << i;
    EXPECT_EQ(*ram16(kBuffer + 8), 0xffffu) << "past the count";
    EXPECT_EQ(rx_count(), 3u) << "the channel stopped at its terminal count";
}

// A channel armed for the receive FIFO's requests, with the cache on: the whole count it will
// write over them is the range reported, once.
TEST_F(IisDmaTest, ACachedDestinationIsReportedOverTheWholeCount)
{
    // The cache must be on before program(), because the report is made when the channel is armed,
    // before any sample has arrived.
    board.bus.cache().configure(UnifiedCache::Config{.mode = UnifiedCache::Mode::Full});
    transmit(kReceive | kBits16 | kSclk32, kRxFifo | kRxByDma);
    program(chip::ZDMA::ZDICNT_QSC_IIS_RX, chip_addresses::IISFIF, 3, kBuffer, 1, 8, false);
    // A reference to the live list, so the size check at the end also sees reports made during the
    // transfers.
    const std::vector<Report>& reports = board.diagnostics.reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(reports[0].text.find("ZDMA1 writes 0x0c400000-0x0c400007 with the cache on"), std::string::npos)
        << reports[0].text;
    enable(kRxDma);
    board.advance(256 + 6 * 256);
    EXPECT_EQ(terminal_counts, 1);
    EXPECT_EQ(reports.size(), 1u);
}

TEST_F(IisDmaTest, WithTheRequestSourceOfAPinAStartMovesAtOnce)
{
    *ram16(kBuffer) = 0x4242;
    // Leaves out kTxByDma and writes no kTxDma, so the IIS transmit request stays low and cannot
    // be what moves the half-word.
    transmit(kTransmit | kBits16 | kSclk32, kTxFifo);
    program(chip::ZDMA::ZDICNT_QSC_NXDREQ0, kBuffer, 1, chip_addresses::IISFIF, 3, 2, false);
    board.advance(100);
    EXPECT_EQ(tx_count(), 1u) << "a software request: the IIS's own requests are off";
}

}  // namespace
}  // namespace ev40
