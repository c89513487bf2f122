// The IIC-bus interface as a program drives it, with the board's EEPROM on its bus: bit times
// from the prescaler, START and STOP, acknowledge generation and detection, the pending bit and
// the interrupt, master transmit and receive with a repeated START, the slave modes for another
// master, the lines as they stand and as events, predictions and a state taken mid-byte.
#include "devices/iic.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/state_io.h"
#include "device_board.h"
#include "devices/serial_eeprom.h"

namespace ev40 {
namespace {

// Registers are addressed by their offsets within the block, as the controller's read and write
// take them.
constexpr uint32_t IICCON = chip::IIC::IICCON.offset, IICSTAT = chip::IIC::IICSTAT.offset;
constexpr uint32_t IICADD = chip::IIC::IICADD.offset, IICDS = chip::IIC::IICDS.offset;
// IICCON's bits above the prescaler, which is its low four bits. kPending is cleared by writing 0
// to it, and writing 1 leaves it as it stands, so a read-modify-write of another bit does not
// release a held transfer.
constexpr uint32_t kAckEn = 0x80, kClk512 = 0x40, kIntEn = 0x20, kPending = 0x10;
// IICSTAT's mode, START/STOP and output bits. kStartBit has two uses: written as 1 it asks for a
// START and as 0 for a STOP, and read back it tells whether the bus is busy.
constexpr uint32_t kMasterTx = 0xc0, kMasterRx = 0x80, kSlaveRx = 0x00, kStartBit = 0x20, kOutput = 0x10;
constexpr uint32_t kLrb = 0x1, kAddrZero = 0x2, kAddrSlave = 0x4;

// A board with the interface and the EEPROM on its bus, and the steps of a driver.
class IicTest : public ::testing::Test {
protected:
    test::DeviceBoard board;
    IicController iic{board.context()};
    SerialEeprom eeprom{board.context(), board_eeprom()};
    int interrupts = 0;

    IicTest()
    {
        iic.bus().attach(eeprom);
        iic.set_interrupt_request([this] { ++interrupts; });
    }
    void SetUp() override { configure(kAckEn | kIntEn | 0xf); }  // MCLK / 16 / 16: 256 cycles a bit

    // Leaves the interface in slave receive mode with its output on, since IICDS refuses writes
    // while the output is off. Tests that need another clock or interrupt setting call this again
    // over SetUp's values.
    void configure(uint32_t iiccon)
    {
        iic.write(IICCON, iiccon, 4);
        iic.write(IICSTAT, kOutput, 4);
    }
    uint32_t con() { return iic.read(IICCON, 4); }
    uint32_t stat() { return iic.read(IICSTAT, 4); }
    bool pending() { return con() & kPending; }
    // Cycles until the pending bit sets (bounded).
    uint64_t wait_pending()
    {
        // Advancing one cycle at a time makes the returned count exact, which the bit-time tests
        // rely on. After 100000 cycles the loop gives up and the expectation below fails, so a
        // stuck transfer cannot hang the test.
        const uint64_t from = board.clock.cycles();
        while (!pending() && board.clock.cycles() - from < 100000) board.advance(1);
        EXPECT_TRUE(pending());
        return board.clock.cycles() - from;
    }
    // Writes IICCON back with just the pending bit cleared, which lets the held transfer go on.
    void resume() { iic.write(IICCON, con() & ~kPending, 4); }
    // The address goes into IICDS first, because the START sends what the register holds. The
    // count returned covers the START bit, eight address bits and the acknowledge: 10 bit times.
    uint64_t start(uint32_t mode, uint8_t address)
    {
        iic.write(IICDS, address, 4);
        iic.write(IICSTAT, mode | kStartBit | kOutput, 4);
        return wait_pending();
    }
    // The byte is loaded while the interface still holds the bus, then released. Expects the
    // pending bit of the previous byte to be set.
    uint64_t send(uint8_t byte)
    {
        iic.write(IICDS, byte, 4);
        resume();
        return wait_pending();
    }
    uint8_t receive(bool ack)
    {
        // ACK_EN decides how the coming byte is answered, so it is set or cleared before the
        // transfer is released. The pending bit is written back as 1 here, which keeps the bus
        // held until resume().
        iic.write(IICCON, ack ? con() | kAckEn : con() & ~kAckEn, 4);
        resume();
        wait_pending();
        return uint8_t(iic.read(IICDS, 4));
    }
    // STOP: the cycles until the bus is free.
    uint64_t stop(uint32_t mode)
    {
        // The STOP is only asked for here; it goes out once resume() clears the pending bit. A
        // STOP sets no pending bit, so its end is seen by the busy bit dropping instead.
        iic.write(IICSTAT, mode | kOutput, 4);
        resume();
        const uint64_t from = board.clock.cycles();
        while ((stat() & kStartBit) && board.clock.cycles() - from < 100000) board.advance(1);
        return board.clock.cycles() - from;
    }
    // Sends the EEPROM's write address, the memory address and the data. The STOP starts the
    // EEPROM's write cycle, and until that ends the part does not acknowledge, so callers must let
    // 5 ms pass before addressing it again.
    void write_eeprom(uint8_t address, const std::vector<uint8_t>& bytes)
    {
        start(kMasterTx, 0xa0);
        send(address);
        for (uint8_t b : bytes) send(b);
        stop(kMasterTx);
    }
};

struct ClockCase {
    const char* name;
    uint32_t iiccon;
    uint64_t bit;  // MCLK cycles
};

class IicBitTimes : public IicTest, public ::testing::WithParamInterface<ClockCase> {};

// Bit 6 of IICCON picks MCLK / 512 over MCLK / 16, and the low four bits plus one divide that
// again. For 0x43 a bit is 512 x (3 + 1) = 2048 cycles, so START and address take 20480, well
// inside the bound of wait_pending().
TEST_P(IicBitTimes, StartAndAddressTakeTenBitsAByteNineAStopOne)
{
    configure(kAckEn | GetParam().iiccon);
    EXPECT_EQ(iic.bit_cycles(), GetParam().bit);
    EXPECT_EQ(start(kMasterTx, 0xa0), 10 * GetParam().bit);
    EXPECT_EQ(send(0x00), 9 * GetParam().bit);
    EXPECT_EQ(stop(kMasterTx), GetParam().bit);
    EXPECT_FALSE(pending()) << "a STOP sets no pending bit";
}

INSTANTIATE_TEST_SUITE_P(Prescaler, IicBitTimes,
                         ::testing::Values(ClockCase{"Mclk16By1", 0x0, 16}, ClockCase{"Mclk16By16", 0xf, 256},
                                           ClockCase{"Mclk512By4", kClk512 | 0x3, 2048}),
                         [](const auto& info) { return std::string(info.param.name); });

struct ConditionCase {
    const char* name;
    uint32_t iiccon;
    uint8_t address;
    uint32_t status;  // IICSTAT once the pending bit is set
    int interrupts;
};

class IicAddressing : public IicTest, public ::testing::WithParamInterface<ConditionCase> {};

// ACK_EN is left off in these cases: the acknowledge of an address comes from the addressed part,
// not from the master. The whole status is compared, 0xf0 when acknowledged and 0xf1 when not, and
// the bus stays busy either way until a STOP.
TEST_P(IicAddressing, TheAcknowledgeOfTheAddressAndThePendingBit)
{
    const ConditionCase& c = GetParam();
    configure(c.iiccon);
    start(kMasterTx, c.address);
    EXPECT_EQ(stat(), c.status);
    EXPECT_EQ(interrupts, c.interrupts);
    EXPECT_TRUE(iic.bus_busy());
}

INSTANTIATE_TEST_SUITE_P(
    Conditions, IicAddressing,
    ::testing::Values(ConditionCase{"EepromAcknowledges", kIntEn | 0xf, 0xa0, kMasterTx | kStartBit | kOutput, 1},
                      ConditionCase{"NobodyAtTheAddress", kIntEn | 0xf, 0x30, kMasterTx | kStartBit | kOutput | kLrb, 1},
                      ConditionCase{"PendingWithoutInterrupt", 0xf, 0xa0, kMasterTx | kStartBit | kOutput, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(IicTest, AnInterruptEnabledWhileTheBitIsPendingIsRequestedThen)
{
    configure(0xf);
    start(kMasterTx, 0xa0);
    EXPECT_EQ(interrupts, 0);
    // con() carries the pending bit as 1, so this write enables the interrupt without releasing
    // the transfer.
    iic.write(IICCON, con() | kIntEn, 4);
    EXPECT_EQ(interrupts, 1);
    EXPECT_TRUE(pending());
}

TEST_F(IicTest, OnlyTheInterfaceSetsThePendingBit)
{
    iic.write(IICCON, con() | kPending, 4);
    EXPECT_FALSE(pending());
}

TEST_F(IicTest, TheTransferHoldsWhileThePendingBitIsSet)
{
    start(kMasterTx, 0xa0);
    iic.write(IICDS, 0x12, 4);
    // Far longer than the 2304 cycles of a byte, so a transfer started by the IICDS write alone
    // would have ended by now. send() then replaces 0x12 with 0x34 before it releases the bus.
    board.advance(100000);
    EXPECT_FALSE(iic.transferring());
    EXPECT_FALSE(iic.scl()) << "SCL held low";
    EXPECT_EQ(send(0x34), 9 * 256u) << "the byte goes once the bit is cleared";
}

// iicstat is the state the interface is put in first; the write of value to offset is the one to
// be refused.
struct RefusalCase {
    const char* name;
    uint32_t iicstat;  // before
    uint32_t offset, value;
    const char* report;
};

class IicRefusals : public IicTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(IicRefusals, AreReportedAndChangeNothing)
{
    const RefusalCase& c = GetParam();
    iic.write(IICSTAT, c.iicstat, 4);
    iic.write(c.offset, c.value, 4);
    // A START and address take 2560 cycles at SetUp's clock, so a transfer wrongly begun would
    // have set the pending bit by now.
    board.advance(10000);
    EXPECT_TRUE(board.reported(c.report)) << c.report;
    EXPECT_FALSE(iic.bus_busy());
    EXPECT_FALSE(pending());
}

INSTANTIATE_TEST_SUITE_P(
    Writes, IicRefusals,
    ::testing::Values(RefusalCase{"StartWithTheOutputOff", kMasterTx, IICSTAT, kMasterTx | kStartBit,
                                  "START with the serial output off"},
                      RefusalCase{"StartInASlaveMode", kOutput, IICSTAT, kSlaveRx | kStartBit | kOutput,
                                  "START in a slave mode"},
                      RefusalCase{"DataWithTheOutputOff", 0, IICDS, 0xa0, "IICDS written 0xa0 with the serial output off"},
                      RefusalCase{"AddressWithTheOutputOn", kOutput, IICADD, 0x34,
                                  "IICADD written 0x34 with the serial output on"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(IicTest, AnAddressAskingToReadInTransmitModeIsSentAndReported)
{
    // Bit 0 of an address byte asks to read, which contradicts the transmit mode. The mismatch is
    // reported, but the byte still goes out and is acknowledged.
    start(kMasterTx, 0xa1);
    EXPECT_TRUE(board.reported("address byte 0xa1 asks to read in master transmit mode"));
    EXPECT_FALSE(stat() & kLrb) << "the EEPROM takes it as it comes";
}

TEST_F(IicTest, AWriteThenARandomReadWithARepeatedStart)
{
    write_eeprom(0x30, {0x11, 0x22, 0x33});
    // The bytes are in the contents as soon as the STOP is done, before the write cycle has run
    // out.
    EXPECT_EQ(std::vector<uint8_t>(eeprom.contents().begin() + 0x30, eeprom.contents().begin() + 0x33),
              (std::vector<uint8_t>{0x11, 0x22, 0x33}));
    // The write cycle: the address is not acknowledged until it ends.
    start(kMasterTx, 0xa0);
    EXPECT_TRUE(stat() & kLrb);
    stop(kMasterTx);
    // 5 ms, turned into cycles at the current clock.
    board.advance(board.clock.cycles_for_picoseconds(5 * Clock::kPicosPerSecond / 1000));

    start(kMasterTx, 0xa0);
    EXPECT_FALSE(stat() & kLrb);
    // Sends a memory address with no data after it, which sets where the read begins.
    send(0x31);
    iic.write(IICDS, 0xa1, 4);
    // No STOP comes between, so the bus is kept and the EEPROM keeps the address 0x31. The reads
    // below then return 0x22 from 0x31 and 0x33 from 0x32.
    iic.write(IICSTAT, kMasterRx | kStartBit | kOutput, 4);  // the repeated START, once resumed
    resume();
    wait_pending();
    EXPECT_FALSE(stat() & kLrb) << "the read address acknowledged";
    EXPECT_EQ(receive(true), 0x22);
    EXPECT_FALSE(stat() & kLrb) << "the master acknowledged";
    EXPECT_EQ(receive(false), 0x33);
    EXPECT_TRUE(stat() & kLrb) << "the last byte, not acknowledged";
    stop(kMasterRx);
    EXPECT_FALSE(iic.bus_busy());
    EXPECT_TRUE(iic.scl() && iic.sda()) << "a free bus";
}

// Another master on the bus, a byte at a time.
TEST_F(IicTest, AsASlaveTheInterfaceAnswersItsAddressAndTheGeneralCall)
{
    // IICADD takes a write only with the output off, so the output is switched off, the address
    // set, and the output switched on again in slave receive mode.
    iic.write(IICSTAT, 0, 4);
    iic.write(IICADD, 0x34, 4);
    iic.write(IICSTAT, kSlaveRx | kOutput, 4);
    IicBus& bus = iic.bus();

    // From here the test plays the other master by calling the bus directly. Each call completes
    // at once, and the interface answers through its status bits and the pending bit, which
    // resume() clears as a slave program would.
    bus.start(nullptr);
    EXPECT_TRUE(iic.bus_busy());
    EXPECT_TRUE(bus.address(0x34));
    EXPECT_EQ(stat() & (kAddrSlave | kAddrZero | kLrb), kAddrSlave);
    EXPECT_TRUE(pending());
    EXPECT_EQ(iic.read(IICDS, 4), 0x34u);
    resume();
    EXPECT_TRUE(bus.write(0x5a)) << "ACK_EN";
    EXPECT_EQ(iic.read(IICDS, 4), 0x5au);
    // Clears ACK_EN and the pending bit in one write, so the next byte already finds the
    // acknowledge off.
    iic.write(IICCON, con() & ~kAckEn & ~kPending, 4);
    EXPECT_FALSE(bus.write(0x5b)) << "no acknowledge without ACK_EN";
    bus.stop();
    EXPECT_FALSE(iic.bus_busy());
    EXPECT_EQ(stat() & (kAddrSlave | kAddrZero), 0u);

    resume();
    bus.start(nullptr);
    // 0x35 is the same slave address with bit 0 set, the master asking to read. The byte to be
    // sent must be in IICDS before the pending bit is cleared.
    EXPECT_TRUE(bus.address(0x35)) << "read from it";
    iic.write(IICDS, 0xc3, 4);
    resume();
    EXPECT_EQ(bus.read(), 0xc3);
    EXPECT_TRUE(pending());
    // The master declines the byte, and the interface shows it in the last-received bit just as it
    // would a refused byte of its own.
    bus.acknowledged(false);
    EXPECT_TRUE(stat() & kLrb);
    bus.stop();

    resume();
    bus.start(nullptr);
    EXPECT_TRUE(bus.address(0x00));
    EXPECT_EQ(stat() & (kAddrSlave | kAddrZero), kAddrZero);
    bus.stop();
    bus.start(nullptr);
    EXPECT_FALSE(bus.address(0x36)) << "another's address";
}

// The lines through a START and the address bits: SDA falls while SCL is high, then each bit
// is put on SDA while SCL is low.
TEST_F(IicTest, TheLinesFollowTheBitTiming)
{
    iic.write(IICDS, 0xa0, 4);
    iic.write(IICSTAT, kMasterTx | kStartBit | kOutput, 4);
    // Advances by the given cycles and returns SCL and SDA. The steps add up, so the checks below
    // fall at cycles 0, 128, 256, 384 and 512, half a bit of 256 cycles apart.
    const auto at = [this](uint64_t cycles) {
        board.advance(cycles);
        return std::pair<bool, bool>{iic.scl(), iic.sda()};
    };
    EXPECT_EQ(at(0), std::make_pair(true, true));
    EXPECT_EQ(at(128), std::make_pair(true, false)) << "START";
    EXPECT_EQ(at(128), std::make_pair(false, true)) << "SCL low, bit 7 of 0xa0 on SDA";
    EXPECT_EQ(at(128), std::make_pair(true, true)) << "bit 7 taken";
    EXPECT_EQ(at(128), std::make_pair(false, false)) << "bit 6";
}

// Keeps the cycle of each signals event that the IIC part raises; events of other kinds or parts
// are passed over.
class SignalsRecorder : public BoardEventListener {
public:
    std::vector<uint64_t> cycles;
    void on_board_event(const BoardEvent& e) override
    {
        if (e.kind == BoardEventKind::Signals && std::string(e.signals.part) == "IIC") cycles.push_back(e.cycle);
    }
};

// Writes an edge as line, level and cycle, such as SDA=0@128, so that a failed comparison can be
// read directly.
std::string edge_text(const IicController::Edge& e)
{
    return std::string(e.line == IicController::kScl ? "SCL" : "SDA") + "=" + std::to_string(e.level) + "@" +
           std::to_string(e.cycle);
}

// A reader of the board's signals hears of each operation as it begins and ends, and finds its
// edges, each at its cycle, in the interface's wave: the START's SDA falling while SCL is high,
// the STOP's SDA rising while it is high.
TEST_F(IicTest, EachOperationIsASignalsEventWithItsEdges)
{
    SignalsRecorder recorder;
    board.bus.events().subscribe(recorder);
    iic.write(IICDS, 0xa0, 4);
    iic.write(IICSTAT, kMasterTx | kStartBit | kOutput, 4);
    std::vector<IicController::Edge> edges = iic.wave().edges;
    ASSERT_GE(edges.size(), 3u);
    EXPECT_EQ(edge_text(edges[0]), "SDA=0@128");
    // Both lines change at 256, and SCL's fall is listed first. The other way round, SDA would
    // rise while SCL is high, which is a STOP.
    EXPECT_EQ(edge_text(edges[1]), "SCL=0@256");
    EXPECT_EQ(edge_text(edges[2]), "SDA=1@256") << "bit 7 of 0xa0";
    wait_pending();
    EXPECT_TRUE(iic.wave().edges.empty()) << "the lines hold while the bit is pending";
    const uint64_t stop_at = board.clock.cycles();
    iic.write(IICSTAT, kMasterTx | kOutput, 4);
    resume();
    edges = iic.wave().edges;
    ASSERT_GE(edges.size(), 2u);
    // The STOP's last two edges: SCL rises a quarter of a bit in, 64 of 256 cycles, and SDA three
    // quarters in, at 192. They are taken from the end of the list because earlier edges may come
    // before them.
    EXPECT_EQ(edge_text(edges[edges.size() - 2]), "SCL=1@" + std::to_string(stop_at + 64));
    EXPECT_EQ(edge_text(edges.back()), "SDA=1@" + std::to_string(stop_at + 192));
    board.advance(256);
    // The recorder is a local and the board outlives it, so it must be unsubscribed before the
    // test returns.
    board.bus.events().unsubscribe(recorder);
    // START and address run from 0 to 10 x 256 = 2560. No time passes before the STOP is released,
    // so stop_at is 2560 as well and that cycle appears twice: the end of one operation and the
    // beginning of the next.
    EXPECT_EQ(recorder.cycles, (std::vector<uint64_t>{0, 2560, stop_at, stop_at + 256}));
}

TEST_F(IicTest, RegistersArePredictedToTheEndOfTheByte)
{
    start(kMasterTx, 0xa0);
    iic.write(IICDS, 0x55, 4);
    resume();
    const uint64_t end = board.clock.cycles() + 9 * 256;
    // The pending bit sets at the end of the ninth bit, 2304 cycles on, so IICCON's value cannot
    // be foretold for that cycle.
    EXPECT_FALSE(iic.predict(IICCON, 4, end).has_value()) << "the byte ends then";
    EXPECT_EQ(board.expect_predictions_hold(iic, IICCON, 4, 9 * 256), 9 * 256u);
}

// A state taken mid-byte: a board loaded from it ends the byte as the one it was taken from.
TEST_F(IicTest, AStateTakenMidByteEndsTheByteAlike)
{
    write_eeprom(0x10, {0x99});
    board.advance(board.clock.cycles_for_picoseconds(5 * Clock::kPicosPerSecond / 1000));
    start(kMasterTx, 0xa0);
    send(0x10);
    iic.write(IICDS, 0xa1, 4);
    iic.write(IICSTAT, kMasterRx | kStartBit | kOutput, 4);
    resume();
    // With 256 cycles a bit, 700 falls within the second address bit, so the state has to carry a
    // partly sent byte.
    board.advance(700);  // in the repeated START's address
    StateWriter state;
    board.scheduler.save(state);  // the order the transfer's event was given, as a board's state holds it
    iic.save(state);
    eeprom.save(state);

    test::DeviceBoard other;
    // The new board is brought to the same cycle before loading, so that the transfer has as many
    // cycles left there as on the first board.
    other.clock.advance(board.clock.cycles());
    IicController iic2{other.context()};
    SerialEeprom eeprom2{other.context(), board_eeprom()};
    iic2.bus().attach(eeprom2);
    // Loading follows the order of saving: scheduler, interface, EEPROM. They share one stream, so
    // a changed order would give each part another's data.
    StateReader in(state.data());
    other.scheduler.load(in);
    iic2.load(in);
    eeprom2.load(in);
    // Both boards go through the same steps: 2560 cycles to pass the end of the address, the
    // release with ACK_EN off, then the 2304 cycles of the data byte. The second must read 0x99
    // from its own EEPROM and end with the same registers.
    for (IicController* c : {&iic, &iic2}) {
        test::DeviceBoard& b = c == &iic ? board : other;
        b.advance(10 * 256);
        c->write(IICCON, c->read(IICCON, 4) & ~kPending & ~kAckEn, 4);
        b.advance(9 * 256);
    }
    EXPECT_EQ(iic2.read(IICDS, 4), 0x99u);
    EXPECT_EQ(iic2.read(IICDS, 4), iic.read(IICDS, 4));
    EXPECT_EQ(iic2.read(IICSTAT, 4), iic.read(IICSTAT, 4));
    EXPECT_EQ(iic2.read(IICCON, 4), iic.read(IICCON, 4));
}

}  // namespace
}  // namespace ev40
