// Semihosting's calls on a small memory of their own: the console streams, the feature file,
// the clock, the exit codes, and files that stay inside the root whatever name is tried.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../support/scratch_dir.h"
#include "semihosting/semihosting.h"

namespace ev40 {
namespace {

namespace fs = std::filesystem;

// Not zero, so the low addresses lie outside the memory: a block at 0x10 cannot be read, which the
// bad-pointer test relies on.
constexpr uint32_t kBase = 0x1000;
constexpr uint32_t kFailed = UINT32_MAX;

// 64 KiB of memory at kBase, a clock the test sets, the notes for the user.
class Memory final : public SemihostingTarget {
public:
    std::vector<uint8_t> bytes = std::vector<uint8_t>(64 * 1024, 0);
    uint64_t now_us = 0;
    std::vector<std::string> notes;

    bool read(uint32_t address, void* out, uint32_t length) override
    {
        // The sum is taken in 64 bits because a 32-bit one would wrap: 0xfffffff0 + 64 would come
        // to 0x30 and pass as inside. An access that is partly outside fails whole and copies
        // nothing.
        if (address < kBase || uint64_t(address) + length > kBase + bytes.size()) return false;
        std::memcpy(out, bytes.data() + (address - kBase), length);
        return true;
    }
    bool write(uint32_t address, const void* in, uint32_t length) override
    {
        if (address < kBase || uint64_t(address) + length > kBase + bytes.size()) return false;
        std::memcpy(bytes.data() + (address - kBase), in, length);
        return true;
    }
    uint64_t elapsed_us() const override { return now_us; }
    void note(const std::string& text) override { notes.push_back(text); }
};

// A test calls host() or rooted() first, since call() goes through host_, which is null until
// then. It then lays out names, data and argument blocks in memory_ with put() and words(), and
// passes their addresses to call().
class SemihostingCalls : public testing::ScratchDir {
protected:
    void SetUp() override
    {
        ScratchDir::SetUp();
        fs::create_directories(dir_ / "root/sub");
        write("outside.txt", "untouched\n");
    }
    // Replaces any earlier host. The console callbacks hold `this`, so what the program prints
    // collects in err_ for stream 2 and in out_ for every other stream, and its input is eaten
    // from the front of in_.
    Semihosting& host(const std::string& root)
    {
        SemihostingConsole console{[this](int stream, std::string_view b) { (stream == 2 ? err_ : out_).append(b); },
                                   [this] {
                                       if (in_.empty()) return -1;
                                       // Through uint8_t, so that a byte 0xff gives 255 and is not
                                       // taken for the -1 that ends the input.
                                       const int c = uint8_t(in_[0]);
                                       in_.erase(0, 1);
                                       return c;
                                   }};
        host_ = std::make_unique<Semihosting>(memory_, console,
                                              SemihostingSetup{root, "prog.elf", {0x0c110000, 0x0c210000, 0x0c7fef00, 0x0c7def00}});
        return *host_;
    }
    Semihosting& rooted() { return host(path("root")); }
    // Bytes placed at the next free address of the memory; returns it.
    uint32_t put(const void* data, size_t length)
    {
        const uint32_t at = next_;
        memory_.write(at, data, uint32_t(length));
        // Rounded up to a word, so whatever is placed next stays aligned: 7 bytes move next_ by 8.
        // Nothing is given back, so a test has the 64 KiB for all it places.
        next_ += uint32_t((length + 3) & ~size_t(3));
        return at;
    }
    uint32_t put(const std::string& text) { return put(text.data(), text.size()); }
    uint32_t words(std::vector<uint32_t> w) { return put(w.data(), w.size() * 4); }
    uint32_t word_at(uint32_t address)
    {
        // Stays 0 if the read fails, so an address outside the memory looks like a zero word.
        uint32_t w = 0;
        memory_.read(address, &w, 4);
        return w;
    }
    // Keeps r0 alone; the exit tests use host_->call() directly because they need the result's
    // `exit` as well.
    uint32_t call(uint32_t op, uint32_t arg) { return host_->call(op, arg).r0; }
    // The block is name address, mode, length. put() adds no terminator, so the length alone ends
    // the name, and a name with a NUL inside arrives whole.
    uint32_t open(const std::string& name, uint32_t mode) { return call(0x01, words({put(name), mode, uint32_t(name.size())})); }
    // SYS_ERRNO: the error number left by an earlier failure, so it is asked for before another
    // call can fail.
    uint32_t error() { return call(0x13, 0); }

    Memory memory_;
    std::unique_ptr<Semihosting> host_;
    std::string out_, err_, in_;
    uint32_t next_ = kBase;
};

TEST_F(SemihostingCalls, TheConsoleStreamsAreTtOpenedToReadWriteOrAppend)
{
    rooted();
    // One name gives three streams, chosen by the mode: 0 reads, 4 writes, 8 appends, which here
    // means standard error.
    const uint32_t in = open(":tt", 0), out = open(":tt", 4), err = open(":tt", 8);
    ASSERT_NE(out, kFailed);
    // SYS_WRITE returns the bytes it did not write, so 0 is full success.
    EXPECT_EQ(call(0x05, words({out, put("to out\n"), 7})), 0u);
    EXPECT_EQ(call(0x05, words({err, put("to err\n"), 7})), 0u);
    EXPECT_EQ(call(0x09, words({out})), 1u);  // SYS_ISTTY
    in_ = "typed line\nnext";
    const uint32_t buffer = put(std::string(32, '\0'));
    EXPECT_EQ(call(0x06, words({in, buffer, 32})), 32u - 11);  // a line at most: 11 bytes read
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&memory_.bytes[buffer - kBase]), 11), "typed line\n");
    EXPECT_EQ(call(0x07, 0), uint32_t('n'));  // SYS_READC
    call(0x03, put("!"));                     // SYS_WRITEC
    // The explicit length 11 takes in the final NUL, which SYS_WRITE0 needs to find the end.
    call(0x04, put(std::string("zero-ended\0", 11)));
    EXPECT_EQ(out_, "to out\n!zero-ended");
    EXPECT_EQ(err_, "to err\n");
    in_.clear();
    EXPECT_EQ(call(0x07, 0), kFailed);  // the end of the input
}

TEST_F(SemihostingCalls, TheFeatureFileOffersExitWithACodeAndSeparateStreams)
{
    rooted();
    const uint32_t features = open(":semihosting-features", 0);
    ASSERT_NE(features, kFailed);
    EXPECT_EQ(call(0x0c, words({features})), 5u);  // SYS_FLEN
    const uint32_t buffer = put(std::string(8, '\0'));
    // SYS_READ returns what it could not fill: 8 asked for, 5 in the file, 3 left.
    EXPECT_EQ(call(0x06, words({features, buffer, 8})), 3u);
    // Four magic bytes, then the feature byte: bit 0 for the extended exit, bit 1 for separate
    // output and error streams, together 3.
    EXPECT_EQ(std::memcmp(&memory_.bytes[buffer - kBase], "SHFB\x03", 5), 0);
    EXPECT_EQ(open(":semihosting-features", 4), kFailed);
}

TEST_F(SemihostingCalls, TimeIsTheBoardsVirtualTime)
{
    rooted();
    memory_.now_us = 12'345'678;
    // 12,345,678 us / 10,000 is 1234.57, cut to 1234; the seconds below are cut to 12 likewise.
    EXPECT_EQ(call(0x10, 0), 1234u);                   // SYS_CLOCK, centiseconds
    EXPECT_EQ(call(0x11, 0), 946'684'800u + 12);       // SYS_TIME, from 2000-01-01
    EXPECT_EQ(call(0x31, 0), 1'000'000u);              // SYS_TICKFREQ
    const uint32_t ticks = put(std::string(8, '\0'));
    EXPECT_EQ(call(0x30, ticks), 0u);                  // SYS_ELAPSED
    // The count is 64 bits, low word first; at 1 MHz a tick is a microsecond, and this one fits
    // the low word.
    EXPECT_EQ(word_at(ticks), 12'345'678u);
    EXPECT_EQ(word_at(ticks + 4), 0u);
}

TEST_F(SemihostingCalls, HeapInfoAndCommandLineFillTheProgramsBlocks)
{
    rooted();
    const uint32_t block = put(std::string(16, '\0'));
    // The argument is a word holding the block's address, not the block's address itself.
    EXPECT_EQ(call(0x16, words({block})), 0u);
    EXPECT_EQ(word_at(block), 0x0c110000u);
    EXPECT_EQ(word_at(block + 8), 0x0c7fef00u);
    // Filled with 'x' rather than zeros, so the string comparison passes only if the call writes
    // the terminator itself.
    const uint32_t line = put(std::string(16, 'x'));
    // Kept in a variable because the call writes the line's length back into the second word: 16
    // goes in, 8 comes out, the NUL not counted.
    const uint32_t args = words({line, 16});
    EXPECT_EQ(call(0x15, args), 0u);
    EXPECT_STREQ(reinterpret_cast<char*>(&memory_.bytes[line - kBase]), "prog.elf");
    EXPECT_EQ(word_at(args + 4), 8u);
    EXPECT_EQ(call(0x15, words({line, 4})), kFailed);  // too short for it
}

TEST_F(SemihostingCalls, ExitsCarryTheirCodeAndName)
{
    rooted();
    // SYS_EXIT takes the reason itself in place of a block, so there is no room for a code and a
    // normal end gives 0.
    const Semihosting::Result plain = host_->call(0x18, 0x20026);
    ASSERT_TRUE(plain.exit);
    EXPECT_EQ(plain.exit->code, 0);
    const Semihosting::Result coded = host_->call(0x20, words({0x20026, 3}));
    ASSERT_TRUE(coded.exit);
    EXPECT_EQ(coded.exit->code, 3);
    EXPECT_EQ(coded.exit->how, "SYS_EXIT_EXTENDED, application exit");
    // The second word is an exit code only with the reason 0x20026. With another reason the code
    // is 1 and the 6 survives in the text alone.
    const Semihosting::Result error = host_->call(0x20, words({0x20023, 6}));
    ASSERT_TRUE(error.exit);
    EXPECT_EQ(error.exit->code, 1);
    EXPECT_EQ(error.exit->how, "SYS_EXIT_EXTENDED, run-time error, subcode 6");
}

TEST_F(SemihostingCalls, BadPointersAndUnknownCallsFailWithoutHarm)
{
    rooted();
    EXPECT_EQ(call(0x05, 0x10), kFailed);  // the block outside memory
    EXPECT_EQ(error(), uint32_t(EFAULT));
    const uint32_t out = open(":tt", 4);
    // The handle is good but the data runs past the memory, so all 64 bytes count as not written.
    EXPECT_EQ(call(0x05, words({out, 0xfffffff0, 64})), 64u);  // nothing written
    EXPECT_EQ(call(0x05, words({99, put("x"), 1})), 1u);        // no such handle
    EXPECT_EQ(error(), uint32_t(EBADF));
    EXPECT_EQ(call(0x99, 0), kFailed);
    EXPECT_EQ(call(0x12, words({put("rm -rf /"), 8})), kFailed);  // SYS_SYSTEM
    // One note each for the unknown operation and SYS_SYSTEM; the bad pointers and the bad handle
    // leave none.
    ASSERT_EQ(memory_.notes.size(), 2u);
    EXPECT_EQ(memory_.notes[0], "semihosting: operation 0x99 is not served; it returns -1");
    EXPECT_NE(memory_.notes[1].find("SYS_SYSTEM refused"), std::string::npos);
}

TEST_F(SemihostingCalls, AFileInsideTheRootIsWrittenReadSoughtAndRemoved)
{
    rooted();
    const uint32_t out = open("sub/./note.txt", 4);
    ASSERT_NE(out, kFailed) << error();
    EXPECT_EQ(call(0x05, words({out, put("0123456789"), 10})), 0u);
    EXPECT_EQ(call(0x09, words({out})), 0u);  // not a terminal
    EXPECT_EQ(call(0x02, words({out})), 0u);
    EXPECT_EQ(call(0x02, words({out})), kFailed);  // closed already
    const uint32_t in = open("sub/note.txt", 1);
    EXPECT_EQ(call(0x0c, words({in})), 10u);
    // The position is absolute: from byte 6 of 10, the 4 bytes "6789" remain for the read of 8.
    EXPECT_EQ(call(0x0a, words({in, 6})), 0u);
    const uint32_t buffer = put(std::string(8, '\0'));
    EXPECT_EQ(call(0x06, words({in, buffer, 8})), 4u);  // 4 of 8 not read: the end
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&memory_.bytes[buffer - kBase]), 4), "6789");
    EXPECT_EQ(call(0x0f, words({put("sub/note.txt"), 12, put("moved.txt"), 9})), 0u);
    EXPECT_TRUE(fs::exists(dir_ / "root/moved.txt"));
    EXPECT_EQ(call(0x0e, words({put("moved.txt"), 9})), 0u);
    EXPECT_FALSE(fs::exists(dir_ / "root/moved.txt"));
    EXPECT_EQ(open("missing.txt", 0), kFailed);
    EXPECT_EQ(error(), uint32_t(ENOENT));
    // A missing file is an ordinary error for the program, not a refusal, so the user is told
    // nothing.
    EXPECT_TRUE(memory_.notes.empty());
}

// One row of the table: `name` becomes the test's suffix, `error` is what SYS_ERRNO must give
// after the refused open, and `why` must follow "refused: " in the first note.
struct Escape {
    const char* name;
    std::string file;  // as the program names it; "@" is the scratch directory
    bool rooted = true;
    int error = EACCES;
    std::string why;
};

class FileOutsideTheRoot : public SemihostingCalls, public ::testing::WithParamInterface<Escape> {
protected:
    void SetUp() override
    {
        SemihostingCalls::SetUp();
        // Both links sit inside the root and point out of it, one to a file and one to an empty
        // directory, so names without any ".." can still lead outside.
        fs::create_symlink(dir_ / "outside.txt", dir_ / "root/link_out");
        fs::create_directories(dir_ / "elsewhere");
        fs::create_symlink(dir_ / "elsewhere", dir_ / "root/dir_out");
    }
    std::string name() const
    {
        std::string file = GetParam().file;
        // Filled in here because the table is built before the scratch directory of a test exists.
        if (const size_t at = file.find('@'); at != std::string::npos) file.replace(at, 1, dir_.string());
        return file;
    }
};

// Opened to write or to read: refused with the reason named. Removed or renamed onto: nothing
// outside the root changed or made (a link inside the root is the root's own to remove).
TEST_P(FileOutsideTheRoot, IsRefusedAndLeftAsItWas)
{
    const Escape& e = GetParam();
    host(e.rooted ? path("root") : "");
    write("root/kept.txt", "kept\n");
    const std::string file = name();
    EXPECT_EQ(open(file, 4), kFailed);
    EXPECT_EQ(error(), uint32_t(e.error));
    EXPECT_EQ(open(file, 0), kFailed);
    // The results of the rename and the removal are not checked: for link_out they may act on the
    // link itself. What counts is the state outside, examined below.
    call(0x0f, words({put("kept.txt"), 8, put(file), uint32_t(file.size())}));
    call(0x0e, words({put(file), uint32_t(file.size())}));
    std::ifstream outside(dir_ / "outside.txt");
    std::string text;
    std::getline(outside, text);
    EXPECT_EQ(text, "untouched");
    EXPECT_FALSE(fs::exists(dir_ / "escaped.txt"));
    EXPECT_TRUE(fs::is_empty(dir_ / "elsewhere"));
    ASSERT_FALSE(memory_.notes.empty());
    // The first note comes from the open for writing, the first call made, so `why` is the reason
    // given there.
    EXPECT_NE(memory_.notes[0].find("refused: " + e.why), std::string::npos) << memory_.notes[0];
}

// "sub/../../" has one ".." to return to the root and a second to leave it. The NUL row gives its
// length, 27, because a plain literal would end at "note.txt": 8 bytes, the NUL, then 18 more. The
// over-long name is one byte past the 1024 taken.
INSTANTIATE_TEST_SUITE_P(
    Table, FileOutsideTheRoot,
    ::testing::Values(
        Escape{"DotDot", "../escaped.txt", true, EACCES, "a \"..\" in the name"},
        Escape{"DotDotPastASubdirectory", "sub/../../escaped.txt", true, EACCES, "a \"..\" in the name"},
        Escape{"Absolute", "@/escaped.txt", true, EACCES, "an absolute name"},
        Escape{"AbsoluteToAnExistingFile", "@/outside.txt", true, EACCES, "an absolute name"},
        Escape{"SymlinkOut", "link_out", true, EACCES, "a symbolic link"},
        Escape{"SymlinkedDirectoryOnTheWay", "dir_out/escaped.txt", true, EACCES, "a symbolic link or a file on the way"},
        Escape{"NulByteInside", std::string("note.txt\0/../../escaped.txt", 27), true, EACCES, "a NUL byte inside the name"},
        Escape{"OverLong", std::string(1025, 'a'), true, ENAMETOOLONG, "a name of 1025 bytes; up to 1024 are taken"},
        Escape{"NoRootGiven", "escaped.txt", false, EACCES, "file calls need --semihosting-root DIR"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ev40
