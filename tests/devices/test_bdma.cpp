// The bridge DMA against the manual: each direction with its request source (a UART's FIFOs,
// a timer's underflows, IIS's transmit FIFO), each unit and address direction, terminal count
// with and without auto-reload, cancel, a request gone by the unit's end, the debugger's write
// watch, its predictions, and whether it may write SDRAM.
#include "devices/bdma.h"

#include <gtest/gtest.h>

#include <chip_addresses.h>

#include <cstring>
#include <string>
#include <vector>

#include "board/board_devices.h"
#include "core/cache.h"
#include "core/board_events.h"
#include "device_board.h"
#include "devices/interrupts.h"
#include "devices/pwm_timers.h"
#include "devices/uart.h"

namespace ev40 {
namespace {

using namespace chip::BDMA;

constexpr uint32_t kMemory = 0x0c300000;
// A bit lasts 16 * (34 + 1) = 560 cycles, and a start bit, eight data bits and a stop bit make
// 5600.
constexpr uint64_t kFrame = 16 * 35 * 10;  // UART0 at UBRDIV 34, 8N1
constexpr uint32_t kUnitCycles = 6;        // a byte unit: a read and a write access

// Keeps DMA starts and ends as text such as "start BDMA0 11" and passes over other kinds of event,
// so a test can compare the whole sequence at once.
struct DmaEvents : BoardEventListener {
    std::vector<std::string> seen;
    void on_board_event(const BoardEvent& e) override
    {
        if (e.kind == BoardEventKind::DmaStart || e.kind == BoardEventKind::DmaEnd)
            seen.push_back(std::string(e.kind == BoardEventKind::DmaStart ? "start " : "end ") + e.dma.channel + " " +
                           std::to_string(e.dma.count));
    }
};

// Sets up the full set of devices on the bus, so a channel's requests come from the real UART,
// timer and IIS models, and the tests program it through register addresses as the core would.
class BdmaTest : public ::testing::Test {
protected:
    test::DeviceBoard board;
    std::string sent;
    std::vector<SoundFrame> frames;  // what IIS sent the codec
    // Calls hooks() while the fixture is still being constructed. That works because the hooks
    // only capture this, and the two containers they fill are declared earlier.
    BoardDevices devices{board.context(), hooks()};
    BoardHooks hooks()
    {
        BoardHooks h;
        h.uart0_transmit = [this](uint8_t b) { sent.push_back(char(b)); };
        h.sound = [this](const SoundFrame& f) { frames.push_back(f); };
        return h;
    }
    DmaEvents events;

    BdmaTest()
    {
        devices.map(board.bus);
        board.bus.events().subscribe(events);
    }
    // Unsubscribes in the destructor's body, while the listener still exists: events is declared
    // last, so it is destroyed before the bus that refers to it.
    ~BdmaTest() override { board.bus.events().unsubscribe(events); }

    void write(uint32_t address, uint32_t value) { board.bus.cpu_write(address, value, 4); }
    uint32_t read(uint32_t address) { return board.bus.cpu_read(address, 4); }
    // A host pointer straight into SDRAM, going round the bus's read and write calls. The address
    // must lie in the SDRAM, as nothing checks it here.
    uint8_t* ram(uint32_t address) { return board.bus.ram() + (address - board.bus.memory_map().ram.base); }
    // UART0 at 115200 8N1 with its FIFOs, in the modes given.
    void uart0(uint32_t ucon)
    {
        write(chip_addresses::UFCON0, 0x1);
        write(chip_addresses::ULCON0, 0x3);
        write(chip_addresses::UBRDIV0, 34);
        // Written last, so the FIFOs, frame format and baud rate are in place when the modes take
        // effect.
        write(chip_addresses::UCON0, ucon);
    }
    // Channel 0: source, destination, count and modes (QSC, interrupt at terminal count, enable).
    void program(uint32_t bdisrc, uint32_t bdides, uint32_t count, uint32_t qsc, uint32_t extra = 0)
    {
        write(chip_addresses::BDISRC0, bdisrc);
        write(chip_addresses::BDIDES0, bdides);
        write(chip_addresses::BDICNT0, BDICNT_QSC.put(qsc) | BDICNT_TMD.put(BDICNT_TMD_UNIT) |
                                           BDICNT_INTS.put(BDICNT_INTS_TERMINAL_COUNT) | extra | count);
        // The enable bit goes in by a second write over the count and modes read back, so the
        // channel starts with its addresses, count and modes already set. The count is in bytes
        // whatever the unit.
        write(chip_addresses::BDICNT0, read(chip_addresses::BDICNT0) | BDICNT_EN.mask());
    }
    // Tells whether the interrupt was pending and clears it, so a second call answers for a new
    // request, as the auto-reload test needs.
    bool taken(Interrupt source)
    {
        const bool pending = devices.interrupts().pending() & chip::bit(source);
        write(chip_addresses::I_ISPC, chip::bit(source));
        return pending;
    }
    // Serves sources and destinations alike, which relies on the address direction field lying at
    // the same bits in BDISRC and BDIDES.
    uint32_t address(uint32_t dal, uint32_t a) { return BDISRC_DAL.put(dal) | a; }
};

TEST_F(BdmaTest, MemoryToTheUartSendsAByteEachTimeItsFifoHasRoom)
{
    std::memcpy(ram(kMemory), "hello, line", 11);
    uart0(0x8);  // transmit from BDMA0
    program(address(BDISRC_DAL_INCREMENT, kMemory),
            BDIDES_TDM.put(BDIDES_TDM_M2IO) | address(BDIDES_DAL_FIXED, chip_addresses::UTXH0), 11, BDICNT_QSC_UART);
    EXPECT_TRUE(devices.memory_quiet()) << "it only reads memory";
    // Eleven units of 6 cycles are 66 cycles, far less than the 5600 of one frame, so the line has
    // not yet finished its first byte.
    board.advance(11 * kUnitCycles);
    EXPECT_EQ(read(chip_addresses::BDCCNT0) & BDICNT_CNT.mask(), 0u) << "the FIFO took them all at once";
    EXPECT_FALSE(read(chip_addresses::BDICNT0) & BDICNT_EN.mask()) << "no auto-reload: the channel stops";
    EXPECT_EQ(BDCON_STE.get(read(chip_addresses::BDCON0)), BDCON_STE_TERMINAL_COUNT);
    EXPECT_TRUE(taken(Interrupt::BDMA0));
    // Eleven frames carry the bytes; the twelfth leaves room for the time before the first one
    // began.
    board.advance(12 * kFrame);
    EXPECT_EQ(sent, "hello, line");
    EXPECT_EQ(events.seen, (std::vector<std::string>{"start BDMA0 11", "end BDMA0 11"}));
    EXPECT_EQ(read(chip_addresses::BDCSRC0) & BDISRC_ADDR.mask(), kMemory + 11);
}

TEST_F(BdmaTest, ALongerTransferWaitsForTheFifoAtTheLinesPace)
{
    for (int i = 0; i < 40; ++i) ram(kMemory)[i] = uint8_t('a' + i % 26);
    uart0(0x8);
    program(address(BDISRC_DAL_INCREMENT, kMemory),
            BDIDES_TDM.put(BDIDES_TDM_M2IO) | address(BDIDES_DAL_FIXED, chip_addresses::UTXH0), 40, BDICNT_QSC_UART);
    // Twenty units would fit in these 120 cycles, but after 17 the FIFO is full and the channel
    // has to wait, with 23 bytes left.
    board.advance(20 * kUnitCycles);
    EXPECT_EQ(read(chip_addresses::BDCCNT0) & BDICNT_CNT.mask(), 40u - 17) << "a byte shifting out, sixteen queued";
    // Waiting for the line, the channel's registers hold until the UART's next frame.
    EXPECT_EQ(devices.bdma().stable_until(chip_addresses::BDCCNT0 - chip_addresses::BDCON0, board.clock.cycles()),
              kUnitCycles + kFrame - 1)
        << "the first byte went out at the end of the first unit";
    EXPECT_EQ(board.expect_predictions_hold(devices.bdma(), chip_addresses::BDCCNT0 - chip_addresses::BDCON0, 4, 200), 200u);
    board.advance(41 * kFrame);
    EXPECT_EQ(sent.size(), 40u);
    EXPECT_EQ(sent.substr(0, 4), "abcd");
}

// It writes memory behind the cache, as ZDMA does: a transfer into cacheable memory with the
// cache on is said once per channel, with its range; one into a register or a non-cacheable
// area, or with the cache off, is not.
struct CachedDestinationCase {
    // The mode and non_cacheable decide whether a report is due, and dal decides the range it
    // names.
    const char* name;
    UnifiedCache::Mode mode;
    bool non_cacheable;  // NCACHBE0 over the destination
    uint32_t dal;
    const char* report;  // "" for none
};

class BdmaCachedDestination : public BdmaTest, public ::testing::WithParamInterface<CachedDestinationCase> {};

TEST_P(BdmaCachedDestination, IsReportedOnceWithItsRange)
{
    const CachedDestinationCase& c = GetParam();
    UnifiedCache::Config config{.mode = c.mode};
    // Covers the destination at kMemory + 0x100 whichever way the channel counts.
    if (c.non_cacheable) config.non_cacheable[0] = {kMemory, kMemory + 0x1000};
    board.bus.cache().configure(config);
    uart0(0x2 | 0x4);
    // No byte is received and no time passes in either run, so the report has to come from
    // programming the channel, not from moving data.
    for (int run = 0; run < 2; ++run) {
        program(BDISRC_DST.put(BDISRC_DST_BYTE) | address(BDISRC_DAL_FIXED, chip_addresses::URXH0),
                BDIDES_TDM.put(BDIDES_TDM_IO2M) | address(c.dal, kMemory + 0x100), 16, BDICNT_QSC_UART);
        // Disables the channel, so the second run enables it afresh and could report again if the
        // channel did not remember.
        write(chip_addresses::BDICNT0, 0);
    }
    const std::vector<Report>& reports = board.diagnostics.reports();
    if (!*c.report) {
        // The message is built only when the expectation fails, so front() is not called on an
        // empty list.
        EXPECT_TRUE(reports.empty()) << reports.front().format();
        return;
    }
    ASSERT_EQ(reports.size(), 1u) << "once for the channel, not at each transfer";
    for (const char* part : {c.report, "with the cache on", "NCACHBE0/1"})
        EXPECT_NE(reports[0].text.find(part), std::string::npos) << part << " in: " << reports[0].text;
}

// Sixteen bytes from 0x0c300100 end at 0x0c30010f going up and at 0x0c3000f1 going down, the start
// itself being included; a fixed destination is a range of one address.
INSTANTIATE_TEST_SUITE_P(
    Cases, BdmaCachedDestination,
    ::testing::Values(
        CachedDestinationCase{"CacheOff", UnifiedCache::Mode::Off, false, BDIDES_DAL_INCREMENT, ""},
        CachedDestinationCase{"Increment", UnifiedCache::Mode::Full, false, BDIDES_DAL_INCREMENT,
                              "BDMA0 writes 0x0c300100-0x0c30010f"},
        CachedDestinationCase{"Decrement", UnifiedCache::Mode::Half, false, BDIDES_DAL_DECREMENT,
                              "BDMA0 writes 0x0c3000f1-0x0c300100"},
        CachedDestinationCase{"Fixed", UnifiedCache::Mode::Full, false, BDIDES_DAL_FIXED,
                              "BDMA0 writes 0x0c300100-0x0c300100"},
        CachedDestinationCase{"NonCacheableArea", UnifiedCache::Mode::Full, true, BDIDES_DAL_INCREMENT, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BdmaTest, TheUartToMemoryTakesEachByteAsItArrives)
{
    uart0(0x2 | 0x4);  // receive to BDMA0, transmit polled
    program(BDISRC_DST.put(BDISRC_DST_BYTE) | address(BDISRC_DAL_FIXED, chip_addresses::URXH0),
            BDIDES_TDM.put(BDIDES_TDM_IO2M) | address(BDIDES_DAL_INCREMENT, kMemory), 3, BDICNT_QSC_UART);
    // Nothing has arrived yet, but an enabled channel that writes memory already counts as not
    // quiet, since a request may come at any time.
    EXPECT_FALSE(devices.memory_quiet()) << "it writes memory on the UART's requests";
    devices.uart0().receive("xyz");
    // A byte arrives at the end of its frame and is in memory one unit later, so the third is
    // there at 3 * 5600 + 6 cycles.
    board.advance(3 * kFrame + kUnitCycles);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(ram(kMemory)), 3), "xyz");
    EXPECT_EQ(read(chip_addresses::UFSTAT0) & 0xf, 0u) << "the FIFO emptied as they came";
    EXPECT_TRUE(devices.memory_quiet()) << "done";
}

TEST_F(BdmaTest, PeripheralToPeripheralEchoesTheUartsBytes)
{
    uart0(0x2 | 0x4);
    program(address(BDISRC_DAL_FIXED, chip_addresses::URXH0),
            BDIDES_TDM.put(BDIDES_TDM_IO2IO) | address(BDIDES_DAL_FIXED, chip_addresses::UTXH0), 4, BDICNT_QSC_UART);
    devices.uart0().receive("echo");
    // The fourth byte arrives after four frames and needs about one more to go out again; the
    // sixth is slack.
    board.advance(6 * kFrame);
    EXPECT_EQ(sent, "echo");
}

TEST_F(BdmaTest, ARequestGoneByTheUnitsEndMovesNothing)
{
    uart0(0x2 | 0x4);
    program(address(BDISRC_DAL_FIXED, chip_addresses::URXH0),
            BDIDES_TDM.put(BDIDES_TDM_IO2M) | address(BDIDES_DAL_INCREMENT, kMemory), 3, BDICNT_QSC_UART);
    devices.uart0().receive('p');
    // Stops at the cycle the byte arrives: the request has been made, but its unit ends 6 cycles
    // later. The read below empties the FIFO in between, so the unit must leave both count and
    // memory alone.
    board.advance(kFrame);
    EXPECT_EQ(read(chip_addresses::URXH0), uint32_t('p')) << "the program takes it first";
    board.advance(kUnitCycles);
    EXPECT_EQ(read(chip_addresses::BDCCNT0) & BDICNT_CNT.mask(), 3u);
    EXPECT_EQ(ram(kMemory)[0], 0u);
}

// The count programmed is three times bytes, so three underflows finish the transfer; last shows
// which unit was moved third.
struct UnitCase {
    const char* name;
    uint32_t unit;
    uint32_t bytes;
    uint32_t direction;
    uint32_t last;  // TCMPB2 after the three units
};

class BdmaUnits : public BdmaTest, public ::testing::WithParamInterface<UnitCase> {};

// Timer 0's underflows, in TCFG1's DMA mode, each ask for a unit: memory into TCMPB2.
TEST_P(BdmaUnits, MoveOneUnitPerTimerUnderflowInTheirDirection)
{
    const UnitCase& c = GetParam();
    const uint32_t words[] = {0x11112221, 0x33334443, 0x55556665, 0x77778887, 0x9999aaa9};
    std::memcpy(ram(kMemory), words, sizeof words);
    // Going down, the first unit is read at the start address itself, so words come from kMemory +
    // 12, + 8 and + 4, and the address register ends at kMemory.
    const uint32_t start = c.direction == BDISRC_DAL_DECREMENT ? kMemory + 3 * c.bytes : kMemory;
    program(BDISRC_DST.put(c.unit) | address(c.direction, start),
            BDIDES_TDM.put(BDIDES_TDM_M2IO) | address(BDIDES_DAL_FIXED, chip_addresses::TCMPB2), 3 * c.bytes,
            BDICNT_QSC_TIMER);
    write(chip_addresses::TCFG1, chip::PWM::TCFG1_DMA.put(1));  // timer 0
    write(chip_addresses::TCNTB0, 99);
    // The manual update loads the count from TCNTB0 before the timer is started by the next write.
    write(chip_addresses::TCON, 0x2);
    write(chip_addresses::TCON, 0x9);  // auto-reload, start: an underflow every 200 cycles
    // The first underflow comes at (99 + 1) * 2 = 200 cycles and its unit ends at 206; two cycles
    // are to spare.
    board.advance(200 + kUnitCycles + 2);
    EXPECT_EQ(read(chip_addresses::BDCCNT0) & BDICNT_CNT.mask(), 2 * c.bytes) << "one unit an underflow";
    // The underflows at 400 and 600 bring the other two units, the last ending at 606, before the
    // clock stands at 608.
    board.advance(2 * 200);
    EXPECT_EQ(read(chip_addresses::TCMPB2), c.last);
    EXPECT_EQ(read(chip_addresses::BDCCNT0) & BDICNT_CNT.mask(), 0u);
    EXPECT_EQ(read(chip_addresses::BDCSRC0) & BDISRC_ADDR.mask(),
              c.direction == BDISRC_DAL_DECREMENT ? start - 3 * c.bytes : start + 3 * c.bytes);
    EXPECT_FALSE(taken(Interrupt::TIMER0)) << "the underflows went to the DMA";
}

// TCMPB2 keeps 16 bits, so the third word up, 0x55556665, reads 0x6665, and the third down,
// 0x33334443, reads 0x4443. Memory is little-endian: the third byte of 0x11112221 is 0x11, and the
// third half word is the low half of the second word.
INSTANTIATE_TEST_SUITE_P(
    Units, BdmaUnits,
    ::testing::Values(UnitCase{"Bytes", BDISRC_DST_BYTE, 1, BDISRC_DAL_INCREMENT, 0x00000011},
                      UnitCase{"HalfWords", BDISRC_DST_HALFWORD, 2, BDISRC_DAL_INCREMENT, 0x00004443},
                      UnitCase{"Words", BDISRC_DST_WORD, 4, BDISRC_DAL_INCREMENT, 0x00006665},
                      UnitCase{"WordsDown", BDISRC_DST_WORD, 4, BDISRC_DAL_DECREMENT, 0x00004443}),
    [](const auto& info) { return std::string(info.param.name); });

// IIS's transmit FIFO fed from memory by channel 0 on IIS's request: filled before the
// interface starts, refilled as each half frame takes an entry, and the frames are the buffer's.
TEST_F(BdmaTest, MemoryToIisKeepsItsTransmitFifoFull)
{
    // Sixteen half words are 32 bytes, or eight frames of a left and a right sample. Their values
    // differ, so a lost or swapped sample shows.
    uint16_t samples[16];
    for (uint16_t i = 0; i < 16; ++i) samples[i] = uint16_t(1000 * (i + 1));
    std::memcpy(ram(kMemory), samples, sizeof samples);
    write(chip_addresses::IISMOD, 0x89);   // master, transmit, 16 bits a channel, 256 fs, 32 fs
    write(chip_addresses::IISPSR, 0x00);   // prescaler A 0: MCLK / 2, a frame every 512 cycles
    write(chip_addresses::IISFCON, 0xa00); // the transmit FIFO, filled by DMA
    write(chip_addresses::IISCON, 0x20);   // its DMA request, the interface still stopped
    program(BDISRC_DST.put(BDISRC_DST_HALFWORD) | address(BDISRC_DAL_INCREMENT, kMemory),
            BDIDES_TDM.put(BDIDES_TDM_M2IO) | address(BDIDES_DAL_FIXED, chip_addresses::IISFIF), sizeof samples,
            BDICNT_QSC_IIS);
    // The FIFO holds eight half words, which take eight units or 48 cycles. With the interface
    // stopped nothing leaves it, so 16 of the 32 bytes remain to be moved.
    board.advance(8 * kUnitCycles + 10);
    EXPECT_EQ(read(chip_addresses::IISFCON) >> 4 & 0xf, 8u) << "the channel filled the FIFO, a unit each request";
    EXPECT_EQ(read(chip_addresses::BDCCNT0) & BDICNT_CNT.mask(), sizeof samples - 16);
    write(chip_addresses::IISCON, 0x23);
    // This is 4288 cycles after the start, 64 short of eight frames and a half frame (4352). All
    // eight frames have been sent by then, and the 64 cycles added at the end bring the underrun.
    board.advance(256 + 8 * 512 - 64);  // the last entry's half frame under way
    ASSERT_EQ(frames.size(), 8u);
    for (size_t f = 0; f < frames.size(); ++f) {
        EXPECT_EQ(frames[f].left, int16_t(samples[2 * f])) << "frame " << f;
        EXPECT_EQ(frames[f].right, int16_t(samples[2 * f + 1])) << "frame " << f;
    }
    EXPECT_TRUE(taken(Interrupt::BDMA0)) << "the whole buffer moved";
    EXPECT_FALSE(board.reported("underrun"));
    board.advance(64);
    EXPECT_TRUE(board.reported("underrun")) << "the buffer is over, and nothing reloads the channel";
}

TEST_F(BdmaTest, AutoReloadServesTheNextRequestsWithTheCountAgain)
{
    uart0(0x2 | 0x4);
    program(address(BDISRC_DAL_FIXED, chip_addresses::URXH0),
            BDIDES_TDM.put(BDIDES_TDM_IO2M) | address(BDIDES_DAL_INCREMENT, kMemory), 2, BDICNT_QSC_UART,
            BDICNT_AR.mask());
    // Four bytes against a count of two: "ab" ends the first pass, and "cd" must land on the same
    // two addresses in the second.
    devices.uart0().receive("abcd");
    board.advance(2 * kFrame + kUnitCycles);
    EXPECT_TRUE(taken(Interrupt::BDMA0));
    EXPECT_TRUE(read(chip_addresses::BDICNT0) & BDICNT_EN.mask());
    EXPECT_EQ(read(chip_addresses::BDCCNT0) & BDICNT_CNT.mask(), 2u) << "reloaded";
    // The first interrupt was cleared by taken(), so the one found after these two frames belongs
    // to the second pass.
    board.advance(2 * kFrame);
    EXPECT_TRUE(taken(Interrupt::BDMA0));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(ram(kMemory)), 2), "cd") << "the addresses reloaded too";
}

TEST_F(BdmaTest, CancelStopsTheChannelAndReservedValuesAreReported)
{
    uart0(0x8);
    program(address(BDISRC_DAL_INCREMENT, kMemory),
            BDIDES_TDM.put(BDIDES_TDM_M2IO) | address(BDIDES_DAL_FIXED, chip_addresses::UTXH0), 100, BDICNT_QSC_UART);
    board.advance(3 * kUnitCycles);
    write(chip_addresses::BDCON0, BDCON_CMD_CANCEL);
    // Read after the cancel. The five frames that follow would make the UART ask for more bytes,
    // so an unchanged count shows that the channel has stopped.
    const uint32_t left = read(chip_addresses::BDCCNT0) & BDICNT_CNT.mask();
    board.advance(5 * kFrame);
    EXPECT_EQ(read(chip_addresses::BDCCNT0) & BDICNT_CNT.mask(), left);
    EXPECT_FALSE(read(chip_addresses::BDICNT0) & BDICNT_EN.mask());
    EXPECT_EQ(read(chip_addresses::BDCON0) & BDCON_CMD.mask(), 0u) << "the command reads 0";
    write(chip_addresses::BDCON0, 1);
    EXPECT_TRUE(board.reported("BDCON command 1 is reserved"));
    // The destination leaves out BDIDES_TDM, so the direction field is 0. The channel reports it
    // and moves nothing: the count is still 4 after ten units' time.
    program(address(BDISRC_DAL_INCREMENT, kMemory), address(BDIDES_DAL_FIXED, chip_addresses::UTXH0), 4,
            BDICNT_QSC_UART);  // no transfer direction
    EXPECT_TRUE(board.reported("a reserved transfer direction"));
    board.advance(10 * kUnitCycles);
    EXPECT_EQ(read(chip_addresses::BDCCNT0) & BDICNT_CNT.mask(), 4u);
}

TEST_F(BdmaTest, AWatchedWriteToMemoryIsReportedAfterItsUnit)
{
    std::vector<std::pair<std::string, uint32_t>> hits;
    board.bus.set_watch_hit([&](const char* master, uint32_t a) { hits.push_back({master, a}); });
    // Watches one byte, the second of the three to be written, so the write at kMemory before it
    // must not count as a hit.
    board.bus.watch_writes(kMemory + 1, 1);
    uart0(0x2 | 0x4);
    program(address(BDISRC_DAL_FIXED, chip_addresses::URXH0),
            BDIDES_TDM.put(BDIDES_TDM_IO2M) | address(BDIDES_DAL_INCREMENT, kMemory), 3, BDICNT_QSC_UART);
    devices.uart0().receive("123");
    // Runs just to the end of the second unit, where the hit must already have been reported.
    board.advance(2 * kFrame + kUnitCycles);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0], std::make_pair(std::string("BDMA0"), kMemory + 1));
}

}  // namespace
}  // namespace ev40
