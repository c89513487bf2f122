// The handler table's dummy handlers and the fatal-error report: every slot filled but the
// reset and reserved ones, each handler's message, code and address offset, real exceptions
// reaching their handler with the address of the instruction concerned, and the endless
// blink of the code digit together with PB9 and PB10.
#include <gtest/gtest.h>

#include "devices/ports.h"
#include "harness/firmware_test.h"
#include "rom/rom_layout.h"
#include "system_support.h"

namespace {

using namespace systest;
using ev40::Mode;

constexpr uint8_t kHex2Segs[16] = {0x12, 0x9f, 0x31, 0x15, 0x9c, 0x54, 0x50, 0x1f,
                                   0x10, 0x14, 0x18, 0xd0, 0x72, 0x91, 0x70, 0x78};

struct Handler {
    const char* source;
    unsigned slot;
    uint32_t code;
    uint32_t offset;  // taken from the link register
};

// In the order of installation.
const Handler kHandlers[] = {
    {"SWI", 2, 0x0, 0},      {"UNDEF", 1, 0x1, 0},    {"IRQ", 6, 0x2, 4},     {"FIQ", 7, 0x3, 4},
    {"PABORT", 3, 0x4, 4},   {"DABORT", 4, 0x5, 8},   {"ADC", 8, 0xb, 4},     {"RTC", 9, 0xa, 4},
    {"UTXD1", 10, 0xc, 4},   {"UTXD0", 11, 0x9, 4},   {"SIO", 12, 0xf, 4},    {"IIC", 13, 0xc, 4},
    {"URXD1", 14, 0xc, 4},   {"URXD0", 15, 0x8, 4},   {"TIMER5", 16, 0xe, 4}, {"TIMER4", 17, 0xe, 4},
    {"TIMER3", 18, 0xe, 4},  {"TIMER2", 19, 0xe, 4},  {"TIMER1", 20, 0xe, 4}, {"TIMER0", 21, 0xe, 4},
    {"UERR01", 22, 0xc, 4},  {"WDT", 23, 0xe, 4},     {"BDMA1", 24, 0xd, 4},  {"BDMA0", 25, 0xd, 4},
    {"ZDMA1", 26, 0xd, 4},   {"ZDMA0", 27, 0xd, 4},   {"TICK", 28, 0xa, 4},   {"PB", 29, 0x6, 4},
    {"ETHERNET", 30, 0xf, 4}, {"TS", 31, 0xb, 4},     {"KEYPAD", 32, 0x7, 4}, {"USB", 33, 0xf, 4},
};

std::string handler_name(const char* source) { return std::string("isr_") + source + "_dummy"; }

std::string report(const char* source, uint32_t address)
{
    return "\n\n*** ERROR FATAL: ejecutando " + handler_name(source) + "\n*** DIRECCION: 0x" + hex(address);
}

// Long enough for the report to leave UART0 and the blink to start.
constexpr uint64_t kReportCycles = 20 * kCyclesPerMs;

class VectorsTest : public ev40::FirmwareTest {
protected:
    ev40::testing::AccessRecorder recorder{board.events()};
    explicit VectorsTest(ev40::BusErrorPolicy policy = ev40::BusErrorPolicy::Stop)
        : FirmwareTest(ev40::BoardOptions{.load_pictures = false, .bus_errors = policy})
    {
    }
    // Started up; what the console receives from here on is the report.
    void start_up()
    {
        board.call("sys_init");
        spin(board, 2 * kCyclesPerMs);  // the banner's last bytes leave the FIFO
        banner_ = board.console().size();
        start_log(recorder);
    }
    std::string console_since_start_up() const { return board.console().substr(banner_); }
    size_t banner_ = 0;
};

TEST_F(VectorsTest, InstallFillsEverySlotButResetAndReserved)
{
    const uint32_t reset = board.read32(kISR_TABLE), reserved = board.read32(kISR_TABLE + 4 * 5);
    board.call("sys_init");
    for (const Handler& h : kHandlers)
        EXPECT_EQ(board.read32(kISR_TABLE + 4 * h.slot), board.symbol(handler_name(h.source))) << h.source;
    EXPECT_EQ(board.read32(kISR_TABLE), reset);
    EXPECT_EQ(board.read32(kISR_TABLE + 4 * 5), reserved);
}

class EachHandler : public VectorsTest, public ::testing::WithParamInterface<Handler> {};

// Entered by a call, the link register is the harness's return address.
TEST_P(EachHandler, ReportsItsNameAndAddressAndShowsItsCode)
{
    const Handler& h = GetParam();
    start_up();
    run_for(board, kReportCycles, handler_name(h.source));
    EXPECT_EQ(console_since_start_up(), report(h.source, ROM_CALL_RETURN - h.offset));
    const auto latch = values_written(recorder, kSEGS);
    ASSERT_FALSE(latch.empty());
    EXPECT_EQ(latch[0], kHex2Segs[h.code]);
    EXPECT_EQ(board.call("segs_status"), h.code);
}

INSTANTIATE_TEST_SUITE_P(All, EachHandler, ::testing::ValuesIn(kHandlers),
                         [](const auto& info) { return std::string(info.param.source); });

struct ExceptionCase {
    const char* name;
    std::vector<uint32_t> code;   // planted at kScratch and called with r1 = kUnmapped
    uint32_t reported;            // the address expected in the report
    const char* source;
    uint32_t digit;
    Mode mode;                    // the mode the handler runs in
};

class Exceptions : public VectorsTest, public ::testing::WithParamInterface<ExceptionCase> {
protected:
    Exceptions() : VectorsTest(ev40::BusErrorPolicy::Abort) {}
};

TEST_P(Exceptions, ReachTheirHandlerWithTheAddressOfTheInstruction)
{
    const ExceptionCase& c = GetParam();
    start_up();
    plant(board, kScratch, c.code);
    EXPECT_THROW(board.call_address(kScratch, {0, kUnmapped}, kReportCycles), ev40::CallError);
    EXPECT_EQ(console_since_start_up(), report(c.source, c.reported));
    const auto latch = values_written(recorder, kSEGS);
    ASSERT_FALSE(latch.empty());
    EXPECT_EQ(latch[0], kHex2Segs[c.digit]);
    EXPECT_EQ(board.cpu().cpsr() & 0x1f, uint32_t(c.mode));
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, Exceptions,
    ::testing::Values(
        // the instruction after an undefined instruction or a SWI
        ExceptionCase{"Undefined", {kNop, kUndefined, kBxLr}, kScratch + 8, "UNDEF", 0x1, Mode::Undefined},
        ExceptionCase{"SoftwareInterrupt", {kNop, kSwi0, kBxLr}, kScratch + 8, "SWI", 0x0, Mode::Supervisor},
        // the load whose access aborted
        ExceptionCase{"DataAbort", {kNop, kNop, kLdrR0FromR1, kBxLr}, kScratch + 8, "DABORT", 0x5, Mode::Abort},
        // the instruction that could not be fetched
        ExceptionCase{"PrefetchAbort", {kNop, kBxR1}, kUnmapped, "PABORT", 0x4, Mode::Abort}),
    [](const auto& info) { return info.param.name; });

TEST_F(VectorsTest, AnInterruptReportsTheInterruptedInstruction)
{
    start_up();
    board.call("timers_init");
    board.call("timer0_open_ms", board.symbol("isr_TIMER0_dummy"), 1, 0);
    banner_ = board.console().size();
    spin(board, kReportCycles);
    const auto loop = board.image().symbol("_ZL9busy_loopj");
    ASSERT_TRUE(loop);
    const std::string text = console_since_start_up();
    const std::string head = "\n\n*** ERROR FATAL: ejecutando isr_TIMER0_dummy\n*** DIRECCION: 0x";
    ASSERT_EQ(text.substr(0, head.size()), head);
    const uint32_t address = uint32_t(std::stoul(text.substr(head.size()), nullptr, 16));
    EXPECT_GE(address, loop->value) << "interrupted inside the busy loop";
    EXPECT_LT(address, loop->value + loop->size);
    EXPECT_EQ(board.cpu().cpsr() & 0x1f, uint32_t(Mode::Irq));
}

TEST_F(VectorsTest, FatalErrorBlinksTheCodeWithPB9AndPB10)
{
    start_up();
    run_for(board, 300 * kCyclesPerMs, "isr_ZDMA0_dummy");
    std::vector<ev40::testing::RecordedAccess> blink;
    for (const auto& a : recorder.accesses())
        if (a.write && (a.address == kSEGS || a.address == kPDATB || a.address == kPCONB)) blink.push_back(a);
    ASSERT_GE(blink.size(), 1 + 4 * 3u) << "three periods at least";
    EXPECT_EQ(blink[0].address, kPCONB);
    EXPECT_EQ(blink[0].value, 0x14fu);
    const Write period[4] = {{kSEGS, 0x91}, {kPDATB, 0}, {kSEGS, 0xff}, {kPDATB, 0x600}};
    for (size_t i = 1; i < blink.size(); ++i)
        EXPECT_EQ(Write(blink[i].address, blink[i].value), period[(i - 1) % 4]) << "write " << i;
    // on and off last the same count
    const uint64_t on = blink[3].cycle - blink[1].cycle, off = blink[5].cycle - blink[3].cycle;
    EXPECT_NEAR(double(on), double(off), double(on) * 0.01);
    EXPECT_GT(on, 100000u) << "100000 passes";
    EXPECT_EQ(board.call("segs_status"), 0xdu) << "the module keeps its digit";
    for (unsigned pin : {9u, 10u})
        EXPECT_EQ(board.devices().ports().pin_mode(ev40::Port::B, pin), ev40::PinMode::Output) << "PB" << pin;
}

}  // namespace
