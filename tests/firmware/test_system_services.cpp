// The system banner line by line (against the image's own sections and the processor's
// state), the bump heap's alignment, and idle sleep.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <sstream>

#include "harness/firmware_test.h"
#include "system_support.h"

namespace {

using namespace systest;

// Checks the text of the banner, the addresses handed out by getmem, and how sleep ends. The
// banner tests run sys_init, let the UART finish, change one input such as mclk, kSYSCFG or the
// status register, then print the banner again and pick out a line by its label. Expected sizes
// and addresses are worked out from the ELF sections, so the linker's symbols are checked too. The
// heap tests set the static heap_base directly, and the sleep tests compare a board with its
// sources masked with one woken by timer 0.
std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::string line;
    // A final line feed gives no extra empty line, and a last line without one is still returned,
    // so the banner test checks the closing line feed separately.
    std::istringstream in(text);
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

// Whether text has the shape: 'A' an upper-case letter, 'a' a lower-case one, '9' a digit,
// '#' a digit or a space, anything else itself.
bool has_shape(const std::string& text, const std::string& shape)
{
    if (text.size() != shape.size()) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        // The character classification functions need a value in the unsigned char range; a
        // negative char would be undefined behaviour.
        const unsigned char c = text[i];
        const bool ok = shape[i] == 'A'   ? std::isupper(c)
                        : shape[i] == 'a' ? std::islower(c)
                        : shape[i] == '9' ? std::isdigit(c)
                        : shape[i] == '#' ? (std::isdigit(c) || c == ' ')
                                          : c == shape[i];
        if (!ok) return false;
    }
    return true;
}

// "MAJOR.MINOR.PATCH", each part decimal digits.
bool is_version(const std::string& text)
{
    int parts = 1;
    bool digit_before = false;
    for (char c : text) {
        // A dot counts only straight after a digit, otherwise it falls through to the rejection.
        // 13.2.1 gives three parts, 13..1 stops at the second dot, and 13.2. reaches three parts
        // but fails at the end because no digit follows.
        if (c == '.' && digit_before) {
            ++parts;
            digit_before = false;
        } else if (std::isdigit(static_cast<unsigned char>(c))) {
            digit_before = true;
        } else {
            return false;
        }
    }
    return parts == 3 && digit_before;
}

// Both end addresses are exclusive, one past the last byte; the expected banner lines subtract 1
// before printing them.
struct ImageFigures {
    uint32_t code_start, code_end, data_start, data_end, code_size, data_size, total_size;
};

// The banner's memory figures, from the sections of the ELF file.
ImageFigures figures_from_sections(const ev40::ElfImage& image)
{
    const ev40::ElfSection* text = image.section(".text");
    const ev40::ElfSection* rodata = image.section(".rodata");
    EXPECT_TRUE(text && rodata);
    ImageFigures f{};
    f.code_start = text->address;
    f.code_end = text->address;
    f.data_end = 0;
    uint32_t data = 0;
    for (const auto& s : image.sections()) {
        // Sections that are not loaded, such as debug data, and empty ones must not stretch the
        // ranges.
        if (!s.allocated || s.size == 0) continue;
        // Code is taken as what lies below .rodata, not just .text, so other loaded sections
        // placed there raise code_end too.
        if (s.address < rodata->address) f.code_end = std::max(f.code_end, s.address + s.size);
        f.data_end = std::max(f.data_end, s.address + s.size);
        // The data size is a sum of section sizes, so alignment gaps between them are left out and
        // it can be smaller than data_end - data_start.
        if (s.name == ".rodata" || s.name == ".data" || s.name == ".bss") data += s.size;
    }
    // Rounds up to a multiple of four: an end of 0x1001 becomes 0x1004, while 0x1000 stays.
    f.data_end = (f.data_end + 3) & ~3u;
    f.data_start = f.code_end;
    f.code_size = f.code_end - f.code_start;
    f.data_size = data;
    f.total_size = f.code_size + f.data_size;
    return f;
}

std::string kb_and_bytes(uint32_t bytes)
{
    // The bracket is left open because the callers end it differently, one with a percentage. The
    // division truncates: 5000 bytes gives 4KB (5000 B.
    return std::to_string(bytes / 1024) + "KB (" + std::to_string(bytes) + " B";
}

class Banner : public ev40::FirmwareTest {
protected:
    Banner() : FirmwareTest(ev40::BoardOptions{.load_pictures = false}) {}
    void start_up()
    {
        board.call("sys_init");
        // Lets the start-up banner leave the UART completely; bytes still pending would otherwise
        // appear after the position that banner_now remembers.
        spin(board, 2 * kCyclesPerMs);
    }
    // The banner printed again now, as lines.
    std::vector<std::string> banner_now()
    {
        const size_t from = board.console().size();
        board.call("show_sys_info");
        spin(board, 2 * kCyclesPerMs);  // the last bytes leave the FIFO
        return lines_of(board.console().substr(from));
    }
    std::string after(const std::vector<std::string>& lines, const std::string& label)
    {
        // Returns the rest of the first line that starts with the label. An empty result can be a
        // genuine value, as for cache mode 2, so a missing line is reported as a failure of its
        // own.
        for (const auto& l : lines)
            if (l.rfind(label, 0) == 0) return l.substr(label.size());
        ADD_FAILURE() << "no line " << label;
        return "";
    }
};

TEST_F(Banner, StartUpPrintsEveryLineInOrder)
{
    board.call("sys_init");
    spin(board, 2 * kCyclesPerMs);
    const auto lines = lines_of(board.console());
    const ImageFigures f = figures_from_sections(board.image());
    // The figures from the sections must match the linker's symbols before they are used to build
    // the expected text.
    EXPECT_EQ(f.code_size, board.symbol("_code_size"));
    EXPECT_EQ(f.data_size, board.symbol("_data_size"));
    EXPECT_EQ(f.data_end, board.symbol("_image_end"));
    const std::string stars(43, '*');
    // The three entries in brackets are markers for lines whose text varies with the build, and
    // the loop below gives each its own check. The percentage truncates, and the product fits 32
    // bits for an image within the 8 MB of RAM.
    const std::vector<std::string> expected = {
        stars,
        "",
        "Varn Firmware 0.01",
        "(notice)",
        "",
        "(build)",
        "(compiler)",
        "- Plataforma ......... Embest S3CEV40",
        "- Procesador ......... S3C44B0X (ARM7TDMI)",
        "    Estado ........... ARM",
        "    Modo ............. SVC",
        "    Int. IRQ ......... Habilitadas",
        "    Int. FIQ ......... Deshabilitadas",
        "- Frecuencia ......... 64 MHz",
        "- Memoria Cache ...... Deshabilitada",
        "- Memoria ROM ........ 2 MB",
        "- Memoria RAM ........ 8 MB",
        "- Consola ............ UART0 (por pooling)",
        "",
        "Memoria total usada: " + kb_and_bytes(f.total_size) + ", " +
            std::to_string(f.total_size * 100 / (8 * 1024 * 1024)) + "%)",
        "- Programa ........... " + kb_and_bytes(f.code_size) + ")",
        "    Dir. de inicio ... 0x" + hex(f.code_start),
        "    Dir. de fin ...... 0x" + hex(f.code_end - 1),
        "- Datos globales ..... " + kb_and_bytes(f.data_size) + ")",
        "    Dir. de inicio ... 0x" + hex(f.data_start),
        "    Dir. de fin ...... 0x" + hex(f.data_end - 1),
        "",
        stars,
    };
    // Stops here on a length mismatch, since the loop indexes both lists; printing the console
    // shows which line is extra or absent.
    ASSERT_EQ(lines.size(), expected.size()) << board.console();
    for (size_t i = 0; i < expected.size(); ++i) {
        if (expected[i] == "(notice)") {
            EXPECT_FALSE(lines[i].empty());
        } else if (expected[i] == "(build)") {
            // The # before the day accepts a space, because the compiler's date pads single-digit
            // days: both " 7" and "17" fit.
            EXPECT_TRUE(has_shape(lines[i], "Compilado: Aaa #9 9999 (99:99:99)")) << lines[i];
        } else if (expected[i] == "(compiler)") {
            const std::string label = "- Compilador ......... GCC ";
            EXPECT_EQ(lines[i].substr(0, label.size()), label);
            EXPECT_TRUE(is_version(lines[i].substr(label.size()))) << lines[i];
        } else {
            EXPECT_EQ(lines[i], expected[i]) << "line " << i;
        }
    }
    EXPECT_EQ(board.console().back(), '\n') << "the banner ends its last line";
    EXPECT_EQ(board.console().find('\r'), std::string::npos) << "line feeds only";
}

TEST_F(Banner, FrequencyIsMclkInWholeMegahertz)
{
    start_up();
    board.write32(board.symbol("mclk"), 8000000);
    EXPECT_EQ(after(banner_now(), "- Frecuencia ......... "), "8 MHz");
    // One hertz short of 67 MHz must still print 66, which separates truncation from rounding.
    // Only the variable is written, so the figure has to come from mclk.
    board.write32(board.symbol("mclk"), 66999999);
    EXPECT_EQ(after(banner_now(), "- Frecuencia ......... "), "66 MHz");
}

TEST_F(Banner, CacheFieldOfSyscfg)
{
    start_up();
    const std::pair<uint32_t, const char*> cases[] = {{0, "Deshabilitada"}, {1, "4 KB"}, {2, ""}, {3, "8 KB"}};
    for (const auto& [mode, text] : cases) {
        // The cache field starts at bit 1, so mode 3 is written as 6. Mode 2 has no text, and the
        // count of 28 lines shows that the banner still continues after it.
        set_reg(board, kSYSCFG, mode << 1);
        const auto lines = banner_now();
        EXPECT_EQ(after(lines, "- Memoria Cache ...... "), text) << "cache mode " << mode;
        EXPECT_EQ(lines.size(), 28u) << "the banner goes on";
    }
    set_reg(board, kSYSCFG, 0);
}

struct StatusCase {
    uint32_t cpsr;
    const char* mode;
    const char* irq;
    const char* fiq;
};

class BannerStatus : public Banner, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(BannerStatus, ReadsModeAndInterruptBitsOfTheStatusRegister)
{
    const StatusCase& c = GetParam();
    start_up();
    // Set after start_up, because sys_init would replace both the mode and the interrupt bits.
    board.cpu().set_cpsr(c.cpsr);
    const auto lines = banner_now();
    EXPECT_EQ(after(lines, "    Estado ........... "), "ARM");
    EXPECT_EQ(after(lines, "    Modo ............. "), c.mode);
    EXPECT_EQ(after(lines, "    Int. IRQ ......... "), c.irq);
    EXPECT_EQ(after(lines, "    Int. FIQ ......... "), c.fiq);
}

// A set bit disables: 0x80 stands for IRQ, 0x40 for FIQ, and the low five bits give the mode. 0x92
// has 0x80 set, 0x40 clear and mode 0x12, hence IRQ mode with IRQs off and FIQs on.
INSTANTIATE_TEST_SUITE_P(
    Modes, BannerStatus,
    ::testing::Values(StatusCase{0x13, "SVC", "Habilitadas", "Habilitadas"},
                      StatusCase{0xd3, "SVC", "Deshabilitadas", "Deshabilitadas"},
                      StatusCase{0x92, "IRQ", "Deshabilitadas", "Habilitadas"},
                      StatusCase{0xd1, "FIQ", "Deshabilitadas", "Deshabilitadas"},
                      StatusCase{0xd7, "ABT", "Deshabilitadas", "Deshabilitadas"},
                      StatusCase{0xdb, "UND", "Deshabilitadas", "Deshabilitadas"},
                      StatusCase{0x5f, "SYS", "Habilitadas", "Deshabilitadas"},
                      StatusCase{0xd0, "USR", "Deshabilitadas", "Deshabilitadas"}),
    [](const auto& info) { return "Cpsr0x" + hex(info.param.cpsr); });

class Heap : public ev40::FirmwareTest {
protected:
    Heap() : FirmwareTest(ev40::BoardOptions{.load_pictures = false}) {}
    // The variable has internal linkage, so it is looked up by its mangled name; renaming it in
    // the firmware breaks these lookups.
    uint32_t heap_base() { return board.read32(board.symbol("_ZL9heap_base")); }
    void set_heap_base(uint32_t v) { board.write32(board.symbol("_ZL9heap_base"), v); }
};

TEST_F(Heap, StartsAtTheImageEnd)
{
    const uint32_t end = board.symbol("_image_end");
    EXPECT_EQ(heap_base(), end);
    EXPECT_EQ(board.call("getmem", 16), end);
    // The second block follows without a gap, because _image_end and the 16 bytes taken are both
    // multiples of four.
    EXPECT_EQ(board.call("getmem", 1), end + 16);
}

struct HeapCase {
    const char* name;
    uint32_t base;
    std::vector<std::pair<uint32_t, uint32_t>> calls;  // nbytes, block returned
    uint32_t base_after;
};

class HeapAlignment : public Heap, public ::testing::WithParamInterface<HeapCase> {};

// Rounding happens when a block is requested, not after it. From B + 3, five bytes start at B + 4
// and leave the base at B + 9; the next request rounds up to B + 12 and ends at B + 16. The final
// base may therefore be unaligned, as B + 5, and a request for zero bytes can still move it, from
// B + 1 to B + 4.
TEST_P(HeapAlignment, BlocksStartOnTheNextMultipleOfFour)
{
    const HeapCase& c = GetParam();
    set_heap_base(c.base);
    // The calls must run in the listed order, as each block depends on the base left by the
    // previous one.
    for (const auto& [nbytes, block] : c.calls) EXPECT_EQ(board.call("getmem", nbytes), block) << nbytes;
    EXPECT_EQ(heap_base(), c.base_after);
}

constexpr uint32_t B = 0x0c300000;

INSTANTIATE_TEST_SUITE_P(
    Cases, HeapAlignment,
    ::testing::Values(HeapCase{"LowBits11", B + 3, {{5, B + 4}, {4, B + 12}}, B + 16},
                      HeapCase{"LowBits10", B + 2, {{1, B + 4}}, B + 5},
                      HeapCase{"LowBits01", B + 1, {{0, B + 4}}, B + 4},
                      HeapCase{"AlignedStays", B + 8, {{3, B + 8}, {1, B + 12}}, B + 13},
                      HeapCase{"ZeroOnAligned", B, {{0, B}, {0, B}}, B}),
    [](const auto& info) { return info.param.name; });

class Sleep : public ev40::FirmwareTest {
protected:
    ev40::testing::AccessRecorder recorder{board.events()};
    Sleep() : FirmwareTest(ev40::BoardOptions{.load_pictures = false}) {}
};

TEST_F(Sleep, WithEverySourceMaskedItNeverReturns)
{
    board.call("sys_init");
    start_log(recorder);
    // sys_init leaves the interrupt sources masked, so nothing can end the idle state and the
    // board gives up on the call with CallError.
    EXPECT_THROW(board.call("sleep"), ev40::CallError);
    const auto clkcon = values_written(recorder, kCLKCON);
    // One write means that the idle bit was set and never cleared, as clearing it comes after
    // waking. The value is 0x7ffc, so the other clock bits survive.
    ASSERT_EQ(clkcon.size(), 1u);
    EXPECT_EQ(clkcon[0], 0x7ff8u | 4) << "idle bit set by a read-modify-write";
}

TEST_F(Sleep, AnInterruptWakesItAndTheIdleBitIsCleared)
{
    board.call("sys_init");
    board.call("timers_init");
    // An IRQ handler that acknowledges timer 0 and returns from the interrupt.
    plant(board, kScratch,
          {0xe92d0003 /* stmfd sp!, {r0, r1} */, 0xe59f000c /* ldr r0, [pc, #12] */,
           0xe3a01a02 /* mov r1, #0x2000 */, 0xe5801000 /* str r1, [r0] */, 0xe8bd0003 /* ldmfd sp!, {r0, r1} */,
           0xe25ef004 /* subs pc, lr, #4 */, kI_ISPC});
    // kScratch holds the handler just planted. Its ldr sits at offset 4, where pc reads as 12;
    // adding 12 gives 24, the seventh word, which holds the address kI_ISPC.
    board.call("timer0_open_ms", kScratch, 2, 0);
    const uint64_t c0 = board.clock().cycles();
    board.call("sleep");
    // Counting starts after the timer was opened, so the wait may be slightly under 2 ms; the
    // tolerance of 5 percent is 0.1 ms.
    EXPECT_NEAR(double(board.clock().cycles() - c0), 2.0 * kCyclesPerMs, 0.05 * kCyclesPerMs) << "woken by the timer";
    EXPECT_EQ(reg(board, kCLKCON) & 4, 0u);
    board.call("timer0_close");
}

}  // namespace
