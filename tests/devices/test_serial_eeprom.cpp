// The board's serial EEPROM as a master on its bus meets it, a byte at a time: the device
// address and its blocks, byte and page writes with the page wrap, the write cycle in which it
// answers nothing, random, current-address and sequential reads, and its contents kept through
// a reset and in a save state.
#include "devices/serial_eeprom.h"

#include <gtest/gtest.h>

#include <chip_addresses.h>

#include <string>
#include <vector>

#include "core/state_io.h"
#include "device_board.h"

namespace ev40 {
namespace {

// Plays the bus master towards a SerialEeprom attached to an IicBus, one START, byte, acknowledge
// or STOP at a time, and checks the acknowledges, the bytes read and the stored contents. A write
// latches its bytes and takes effect at the STOP, which also begins a write cycle; until the
// board's clock has passed its end the part does not answer, so tests wait or poll between
// accesses. The fixture counts the part's change callbacks, which shows when contents were really
// replaced.
constexpr uint8_t kWrite = 0xa0, kRead = 0xa1;
// Must be a power of two: in_page() masks with kPage - 1 to find the start of a page.
constexpr uint32_t kPage = 16;

class EepromTest : public ::testing::Test {
protected:
    test::DeviceBoard board;
    SerialEeprom eeprom{board.context(), board_eeprom()};
    IicBus bus;
    int changes = 0;

    // The part answers only once it is attached to the bus. The callback captures the fixture,
    // which owns the part and so lives as long as it does.
    EepromTest()
    {
        bus.attach(eeprom);
        eeprom.on_changed([this] { ++changes; });
    }

    // A write of `bytes` from `address` (its block in the address byte): the acknowledges.
    std::vector<bool> write(uint32_t address, const std::vector<uint8_t>& bytes, bool stop = true)
    {
        // Holds the device address's acknowledge, then the word address's, then one for each data
        // byte.
        std::vector<bool> acks;
        bus.start(nullptr);
        // The address has ten bits: the upper two travel in bits 1 and 2 of the device address and
        // the lower eight follow as a byte. For 0x3fe that is 0xa6, then 0xfe.
        acks.push_back(bus.address(uint8_t(kWrite | (address >> 8) << 1)));
        acks.push_back(bus.write(uint8_t(address)));
        for (uint8_t b : bytes) acks.push_back(bus.write(b));
        // Without the STOP the next START is a repeated one: a read then begins at the address
        // just sent, while data bytes already latched are dropped.
        if (stop) bus.stop();
        return acks;
    }
    std::vector<uint8_t> read_current(size_t n)
    {
        std::vector<uint8_t> out;
        bus.start(nullptr);
        // Addresses block 0 even when the counter stands in another block. The counter set by the
        // earlier write decides: read(0x3fe, ...) sends 0xa1 here and still gets bytes from block
        // 3.
        EXPECT_TRUE(bus.address(kRead));
        for (size_t i = 0; i < n; ++i) {
            out.push_back(bus.read());
            // Acknowledges every byte but the last; the missing acknowledge tells the part that
            // the read is over.
            bus.acknowledged(i + 1 < n);
        }
        bus.stop();
        return out;
    }
    // A write of the word address alone, a repeated START, then a sequential read.
    std::vector<uint8_t> read(uint32_t address, size_t n)
    {
        write(address, {}, false);
        return read_current(n);
    }
    // 5 ms, which is 40,000 cycles at 8 MHz. Needed between a write and the next use of the bus,
    // as the part acknowledges nothing before then.
    void wait_write_cycle() { board.advance(board.clock.cycles_for_picoseconds(5 * Clock::kPicosPerSecond / 1000)); }
    // Looks at the contents directly, past the bus, so it works during a write cycle and leaves
    // the address counter alone. The range must lie within the 1024 bytes.
    std::vector<uint8_t> stored(uint32_t address, size_t n) const
    {
        return {eeprom.contents().begin() + address, eeprom.contents().begin() + address + n};
    }
};

TEST_F(EepromTest, TheBoardsPartIsThe24C08OfTheDescription)
{
    const EepromPart part = board_eeprom();
    EXPECT_STREQ(part.part, "24C08");
    EXPECT_EQ(part.address, 0xa0);
    EXPECT_EQ(part.size, 1024u);
    EXPECT_EQ(part.page, kPage);
    EXPECT_EQ(part.write_cycle_us, 5000u);
    EXPECT_EQ(eeprom.contents(), std::vector<uint8_t>(1024, 0xff)) << "a new part is erased";
}

struct AddressCase {
    const char* name;
    uint8_t byte;
    bool acknowledged;
};

class EepromAddress : public EepromTest, public ::testing::WithParamInterface<AddressCase> {};

// Sends just the device address after a START; the acknowledge is the whole answer tested.
TEST_P(EepromAddress, TheDeviceAddressAndItsBlocks)
{
    bus.start(nullptr);
    EXPECT_EQ(bus.address(GetParam().byte), GetParam().acknowledged);
}

// Bits 1 and 2 choose one of four blocks of 256 bytes and bit 0 the direction, so 0xa0 to 0xa7
// belong to this part. 0xa8 differs in bit 3, which is no block bit, and is refused.
INSTANTIATE_TEST_SUITE_P(
    Bytes, EepromAddress,
    ::testing::Values(AddressCase{"Block0Write", 0xa0, true}, AddressCase{"Block0Read", 0xa1, true},
                      AddressCase{"Block3Write", 0xa6, true}, AddressCase{"Block3Read", 0xa7, true},
                      AddressCase{"A2PinHigh", 0xa8, false}, AddressCase{"OtherDevice", 0x90, false},
                      AddressCase{"GeneralCall", 0x00, false}),
    [](const auto& info) { return std::string(info.param.name); });

struct WriteCase {
    const char* name;
    uint32_t address;
    size_t count;
    // Where byte i of the write lands.
    uint32_t (*lands)(uint32_t address, size_t i);
};

class EepromWrite : public EepromTest, public ::testing::WithParamInterface<WriteCase> {};

// Compares the whole memory, not just the page, so a byte landing anywhere else fails the test.
// Every byte sent is acknowledged, even those past the end of the page.
TEST_P(EepromWrite, BytesLandInTheirPageAndWrapAtItsEnd)
{
    const WriteCase& c = GetParam();
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < c.count; ++i) bytes.push_back(uint8_t(0x10 + i));
    const std::vector<bool> acks = write(c.address, bytes);
    EXPECT_EQ(acks, std::vector<bool>(acks.size(), true));
    std::vector<uint8_t> expected(1024, 0xff);
    for (size_t i = 0; i < c.count; ++i) expected[c.lands(c.address, i)] = bytes[i];  // later bytes replace earlier
    // Checked without waiting for the write cycle: contents and callback are both due at the STOP,
    // and the callback comes once for the write however many bytes it had.
    EXPECT_EQ(eeprom.contents(), expected);
    EXPECT_EQ(changes, 1);
}

// Keeps the page and wraps the offset. From 0x03a, byte 5 lands at 0x03f and byte 6 at 0x030.
uint32_t in_page(uint32_t address, size_t i) { return (address & ~(kPage - 1)) + uint32_t((address + i) % kPage); }

// Twenty bytes from 0x3f0 fill the page and then wrap, so bytes 16 to 19 replace the first four,
// at 0x3f0 to 0x3f3.
INSTANTIATE_TEST_SUITE_P(
    Writes, EepromWrite,
    ::testing::Values(WriteCase{"Byte", 0x005, 1, in_page}, WriteCase{"WholePage", 0x120, 16, in_page},
                      WriteCase{"PageFromItsMiddleWraps", 0x03a, 10, in_page},
                      WriteCase{"MoreThanAPageReplacesItsStart", 0x3f0, 20, in_page},
                      WriteCase{"LastBlock", 0x3ff, 1, in_page}),
    [](const auto& info) { return std::string(info.param.name); });

// Polls as a program would, with START, address and STOP. The polls at 0, 800 and on to 39,200
// cycles go unanswered, which makes 50, and the one at 40,000 is acknowledged.
TEST_F(EepromTest, InItsWriteCycleThePartAnswersNothingUntilItEnds)
{
    write(0x040, {1, 2, 3});
    const uint64_t start = board.clock.cycles();
    int polls = 0;
    for (;;) {
        bus.start(nullptr);
        const bool ack = bus.address(kWrite);
        bus.stop();
        if (ack) break;
        ++polls;
        board.advance(800);  // 100 us at 8 MHz
    }
    const uint64_t took = board.clock.cycles() - start;
    EXPECT_GE(took, board.clock.cycles_for_picoseconds(5 * Clock::kPicosPerSecond / 1000));
    EXPECT_LT(took, board.clock.cycles_for_picoseconds(5 * Clock::kPicosPerSecond / 1000) + 800);
    EXPECT_EQ(polls, 50);
    EXPECT_EQ(read(0x040, 3), (std::vector<uint8_t>{1, 2, 3}));
}

// The first write fills the last two bytes of the memory and the second the first byte, so reading
// three from 0x3fe crosses from 0x3ff to 0x000. The counter then stands at 0x001, which is still
// erased.
TEST_F(EepromTest, RandomCurrentAddressAndSequentialReads)
{
    write(0x3fe, {0xaa, 0xbb});
    wait_write_cycle();
    write(0x000, {0xcc});
    wait_write_cycle();
    EXPECT_EQ(read(0x3fe, 3), (std::vector<uint8_t>{0xaa, 0xbb, 0xcc})) << "a sequential read rolls over the end";
    EXPECT_EQ(read_current(1), (std::vector<uint8_t>{0xff})) << "the counter stands past the last byte read";
    EXPECT_EQ(read(0x3ff, 1), (std::vector<uint8_t>{0xbb}));
}

// The page is filled with distinct values so that the byte read tells where the counter stands:
// 0x81 can only come from 0x021.
TEST_F(EepromTest, AfterAWriteTheCounterStandsPastItsLastByteWithinThePage)
{
    std::vector<uint8_t> page;
    for (uint8_t i = 0; i < kPage; ++i) page.push_back(uint8_t(0x80 + i));
    write(0x020, page);
    wait_write_cycle();
    write(0x02e, {7, 8, 9});  // 0x2e, 0x2f, then 0x20
    wait_write_cycle();
    EXPECT_EQ(read_current(1), std::vector<uint8_t>{0x81}) << "0x21, not 0x31";
}

// Complete data bytes alone are not enough to store anything; the STOP is what commits them. The
// acknowledge right after the repeated START shows that the part is not busy.
TEST_F(EepromTest, ARepeatedStartInsteadOfTheStopAbandonsTheBytesLatched)
{
    write(0x080, {5, 6}, false);
    bus.start(nullptr);
    EXPECT_TRUE(bus.address(kWrite)) << "no write cycle began";
    bus.stop();
    EXPECT_EQ(stored(0x080, 2), (std::vector<uint8_t>{0xff, 0xff}));
    EXPECT_EQ(changes, 0);
}

// A STOP begins a write cycle only when data bytes came before it. Here the part answers at once,
// with no wait.
TEST_F(EepromTest, AStopAfterTheWordAddressAloneWritesNothing)
{
    write(0x080, {});
    bus.start(nullptr);
    EXPECT_TRUE(bus.address(kWrite)) << "no write cycle began";
    EXPECT_EQ(changes, 0);
}

TEST_F(EepromTest, AMissingAcknowledgeEndsARead)
{
    bus.start(nullptr);
    ASSERT_TRUE(bus.address(kRead));
    bus.read();
    bus.acknowledged(false);
    EXPECT_FALSE(bus.write(0x12)) << "nor does it take a byte";
    EXPECT_EQ(bus.read(), 0xff) << "it drives nothing more";
}

// Saves with 0x42 stored, overwrites it with 0x43 and loads, so the value must come from the
// state. The reset counts as no change: two writes and one load make the three.
TEST_F(EepromTest, ContentsOutliveAResetAndComeBackWithAState)
{
    write(0x10, {0x42});
    eeprom.reset();
    EXPECT_FALSE(bus.address(kWrite)) << "the write cycle goes on through the chip's reset";
    wait_write_cycle();
    EXPECT_EQ(stored(0x10, 1), std::vector<uint8_t>{0x42});

    StateWriter out;
    eeprom.save(out);
    write(0x10, {0x43});
    wait_write_cycle();
    StateReader in(out.data());
    eeprom.load(in);
    EXPECT_EQ(stored(0x10, 1), std::vector<uint8_t>{0x42});
    EXPECT_EQ(changes, 3) << "each write cycle and the load";
}

// The size must be exactly the part's 1024 bytes. A replacement of the right size can be read over
// the bus at once, as no write cycle follows it.
TEST_F(EepromTest, ContentsOfAnotherSizeAreRefused)
{
    EXPECT_THROW(eeprom.set_contents(std::vector<uint8_t>(1000)), std::invalid_argument);
    eeprom.set_contents(std::vector<uint8_t>(1024, 0x5a));
    EXPECT_EQ(read(0x3ff, 1), std::vector<uint8_t>{0x5a});
}

// 400 kHz itself is accepted without a report, and the second call at 500 kHz adds none to the
// first.
TEST_F(EepromTest, AnSclFasterThanThePartTakesIsReportedOnce)
{
    eeprom.clocked_at(400000);
    EXPECT_TRUE(board.diagnostics.reports().empty());
    eeprom.clocked_at(500000);
    eeprom.clocked_at(500000);
    EXPECT_EQ(board.diagnostics.reports().size(), 1u);
    EXPECT_TRUE(board.reported("SCL at 500 kHz, faster than the 24C08"));
}

}  // namespace
}  // namespace ev40
