// The ev40 command line: help texts, and options refused before anything runs.
#include <gtest/gtest.h>

#include "../support/gdb_child.h"
#include "../support/shell_command.h"
#include "../support/test_name.h"
#include "../support/virtual_display.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

using ev40::testing::kEv40;
using ev40::testing::kFirmware;

// Joins ev40's standard error to its standard output, so a test finds the program's console and
// ev40's own messages in one text. The arguments pass through a shell, which is why a row can give
// an empty value as two single quotes. Tests that must tell the two streams apart, or set
// variables ahead of the program, call run_shell directly.
ev40::testing::ShellOutput run(const std::string& args) { return ev40::testing::run_shell(kEv40 + " " + args + " 2>&1"); }

// This process's scratch directory, made at the first use and removed as the process ends: the
// tables below write their files (one of 5 MiB) in every process that lists or runs a test.
const fs::path& scratch()
{
    // A static inside the function is built at the first call, whoever makes it. The constants
    // further down call scratch() while the program is still starting, so the directory has to
    // exist whenever they ask for it, and they all get the same one.
    static const struct Directory {
        // Each process's own, made as the program starts (the refusal table's rows need it): a
        // process that was killed leaves its immutable directory behind, and the pid comes again.
        fs::path path = fs::temp_directory_path() /
                        ("ev40_cli_" + std::to_string(getpid()) + "_" +
                         std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
        // The directory is made as part of the construction, so a path handed out by scratch() can
        // be written to at once. The helpers below open files directly in it and would get nothing
        // written if it were not there.
        Directory() { fs::create_directories(path); }
        ~Directory()
        {
            // With an error_code remove_all reports a failure instead of throwing. An exception
            // leaving this destructor at the end of the process would terminate it and spoil the
            // result of tests that had passed.
            std::error_code ignored;
            fs::remove_all(path, ignored);
        }
    } directory;
    return directory.path;
}

// Writes the file anew and returns its path. The stream is a temporary, closed at the end of its
// statement, so the content is on disk before a command can read it. The same name gives the same
// path and the last content wins: a row may call this twice to build both its arguments and its
// message, as late.log does, but two rows with different contents need different names. A folder
// inside the name must exist already.
std::string temp_file(const std::string& name, const std::string& content)
{
    const fs::path path = scratch() / name;
    std::ofstream(path) << content;
    return path.string();
}

TEST(Ev40Help, NamesBothCommands)
{
    // Asks for the help of the program itself, without a command. Status 0 matters as much as the
    // words: help that was asked for is a success, while a wrong command line ends with status 2
    // in the tables below.
    const ev40::testing::ShellOutput o = run("--help");
    EXPECT_EQ(o.status, 0);
    for (const char* word : {"run", "convert", "S3CEV40"}) EXPECT_NE(o.text.find(word), std::string::npos) << word;
}

TEST(Ev40Help, RunListsEveryOption)
{
    const ev40::testing::ShellOutput o = run("run --help");
    EXPECT_EQ(o.status, 0);
    // The list mixes option names with pieces of the help's prose, such as the exit statuses and
    // the keys of the window. They are matched as plain substrings of the output, so rewording or
    // wrapping the help inside one of these phrases fails the test even though the option is still
    // there.
    for (const char* option : {"--headless", "--window", "--speed", "--script", "--tour", "--out", "--serial",
                               "--record", "--snapshot-at", "--save-state-at", "--load-state", "--photos", "--images",
                               "--scale", "--timeout", "--start-mode", "--bus-errors", "--gdb", "--serial-wait",
                               "--record-inputs", "--replay-inputs", "end:FILE.png", "--trace-io", "--trace-io-only",
                               "--trace-io-from", "--vcd", "--vcd-from", "--vcd-for", "--vcd-signals", "--profile", "space pause/resume",
                               "runs the image plainly", "make run adds --tour", "Exit status", "1 the tour",
                               "8 emulator error", "--semihosting", "--semihosting-root", "--coverage",
                               "11 the program exited", "R or Backspace held rewinds", "--record-limit", "--trace-io-limit",
                               "standard input on its receive line", "a shell reports 130 or 143"})
        EXPECT_NE(o.text.find(option), std::string::npos) << option;
}

TEST(Ev40Help, ConvertNamesItsSize)
{
    const ev40::testing::ShellOutput o = run("convert --help");
    EXPECT_EQ(o.status, 0);
    EXPECT_NE(o.text.find("--size"), std::string::npos);
}

// Arguments for a run of the firmware without a window. Callers append their options after it, so
// a row shows just what is peculiar to it; run_of below does the same for an image of the caller's
// choice.
std::string headless(const std::string& args) { return "run " + kFirmware + " --headless " + args; }

const std::string kImages = EV40_TEST_IMAGES_DIR;
const std::string kPicture = std::string(EV40_SOURCE_DIR) + "/tests/front/data/bands.png";

// A file of `size` bytes that takes no room (a hole): over a limit, without writing it.
std::string sparse_file(const std::string& name, uint64_t size)
{
    // The file is first created empty, since resize_file works on a file that exists, and then
    // stretched. The size is what the refusal quotes: 65ull << 20 is 65 x 1048576 = 68157440
    // bytes, the figure expected for huge.log, one MiB above the 64 MiB taken.
    const fs::path path = scratch() / name;
    std::ofstream(path).close();
    fs::resize_file(path, size);
    return path.string();
}

// A directory of this process's own with nothing in it (the temporary directory and its parent
// may hold other runs' scripts).
std::string empty_directory(const std::string& name)
{
    const fs::path path = scratch() / name;
    // Removing the directory first makes a second call with the same name give an empty one again.
    // The name can carry a file's extension: round.json and run.vcd are directories whose names
    // pass the check of the ending, so the row reaches the check that the output is not a
    // directory.
    fs::remove_all(path);
    fs::create_directories(path);
    return path.string();
}

// A script in a folder of its own (a golden picture is found beside it), with `golden`
// copied in as golden.png when given; returns the script's path.
std::string script_in_folder(const std::string& name, const std::string& text, const std::string& golden = "")
{
    // Each caller passes its own folder name, because the files inside have fixed names: two
    // scripts sharing a folder would overwrite each other's test.script and golden.png. The golden
    // file is copied byte for byte without looking at it, so a text file can be passed to get a
    // golden that is no picture.
    const fs::path dir = scratch() / name;
    fs::create_directories(dir);
    if (!golden.empty()) fs::copy_file(golden, dir / "golden.png", fs::copy_options::overwrite_existing);
    std::ofstream(dir / "test.script") << text;
    return (dir / "test.script").string();
}

// A PNG whose second chunk is a critical one of an unknown type, named by a byte above ASCII.
std::string png_with_unknown_chunk()
{
    // The last part of the literal is split before BCD on purpose. A hexadecimal escape takes in
    // as many hexadecimal digits as follow it, and B, C and D are such digits, so written in one
    // piece the escape would swallow them.
    static const char bytes[] = "\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x01\0\0\0\x01\x08\0\0\0\0\x3a\x7e\x9b\x55"
                                "\0\0\0\0\xc9" "BCD\0\0\0\0";
    // The length is given explicitly because the bytes contain NULs, at the first of which a
    // string built from the bare pointer would end. The 1 taken off is the NUL the compiler adds
    // to the literal.
    return temp_file("odd.png", std::string(bytes, sizeof bytes - 1));
}

// One command line that must be refused, with the evidence to look for. The rows are shared by two
// tables, the first mostly about values and files that are wrong, the second about outputs that
// would land on an input, a device or a place that takes no file. The fields with defaults come
// last, so a plain row gives its name, arguments and message and stops there.
struct Refusal {
    // Becomes the last part of the test's name through the lambda at the end of each table.
    // GoogleTest takes letters, digits and underscores there and wants the names within a table to
    // differ.
    const char* name;
    std::string args;  // after "ev40"
    // Looked for as a substring of the output, not compared with the whole of it. A row can
    // therefore leave out a scratch path that changes from process to process and start at the
    // file's name, as with "bad.script:3:9: ".
    std::string message;
    std::string env = "";  // variables set or removed for the run, as env(1) takes them
    // Checked through file_identity before and after the run. Left empty, the check is skipped; a
    // path that does not exist yet is allowed too and would then have to stay missing.
    std::string keeps = "";  // a file (or device node) the refusal leaves as it was
    // A fixture only root can make (a device node, an immutable directory): the row is skipped
    // where it is empty.
    std::string fixture = "none needed";
};
// GoogleTest prints a parameter with this operator when it lists or reports a test, so a failing
// row shows its command line.
std::ostream& operator<<(std::ostream& out, const Refusal& r) { return out << r.args; }

// What a file is, to tell whether it was changed: its kind and its bytes (a device's none).
std::string file_identity(const std::string& path)
{
    // lstat does not follow a symbolic link, so a link put in the place of a file shows as a
    // change of kind and not as the content it leads to. A path that is not there gives "missing",
    // which makes a file created or deleted by the run visible in the comparison as well.
    struct stat st{};
    if (lstat(path.c_str(), &st) != 0) return "missing";
    // Whatever is not a regular file is described by its type bits and is not opened: reading a
    // device such as /dev/zero would have no end. A character device gives "kind 8192", from
    // S_IFCHR, octal 020000. Had a run replaced the device with a regular file, the text would be
    // that file's content instead.
    if (!S_ISREG(st.st_mode)) return "kind " + std::to_string(st.st_mode & S_IFMT);
    // Binary mode and stream buffer iterators take the bytes as they are, with no white space
    // skipped. Later tests also use this function as a plain reader of a whole file, for the trace
    // and the GIF.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The fixture holds nothing of its own. It gives the test body a name to which two tables, Table
// and Outputs, are attached, so a change in the body applies to the rows of both.
class RefusedBeforeTheRun : public ::testing::TestWithParam<Refusal> {};

// Status 2 and one line saying what is wrong, in plain ASCII, and no banner: the firmware
// never started, and the file the option named is as it was.
TEST_P(RefusedBeforeTheRun, WithStatusTwoAndTheReason)
{
    const Refusal& r = GetParam();
    // Skipping here protects more than the result. With an immutable directory that could not be
    // made, the row's path collapses from "<dir>/io.trace" to "/io.trace", in the root of the file
    // system, and the command must not be run with that. The default text "none needed" is not
    // empty, so rows without such a fixture go on.
    if (r.fixture.empty()) GTEST_SKIP() << "its fixture can be made only by root";
    // Taken before the command starts, as there is nothing to compare with afterwards. It is an
    // empty text when the row names no file, and the comparison at the end is then left out too.
    const std::string before = r.keeps.empty() ? "" : file_identity(r.keeps);
    // The row's variables have to stand ahead of the program's name, which run() has no place for.
    // With an empty env field the command env simply starts ev40 in the environment it was given.
    const ev40::testing::ShellOutput o = ev40::testing::run_shell("env " + r.env + " " + kEv40 + " " + r.args + " 2>&1");
    EXPECT_EQ(o.status, 2) << o.text;
    EXPECT_NE(o.text.find(GetParam().message), std::string::npos) << o.text;
    // "Embest" belongs to the banner the firmware prints on its console, the text other tests wait
    // for with wait-console. Its absence shows that the refusal came before the board ran, not
    // just before the run was over.
    EXPECT_EQ(o.text.find("Embest"), std::string::npos) << o.text;
    // Newline and the range 0x20 to 0x7e are accepted, so a tab, an escape or a byte above ASCII
    // fails. That is why the odd PNG's chunk name is expected as the four characters \xc9 followed
    // by BCD: the raw byte would be reported here as "byte 201". The conversion to uint8_t keeps
    // that figure positive where char is signed.
    for (const char c : o.text) EXPECT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7f)) << "byte " << int(uint8_t(c));
    if (!r.keeps.empty()) {
        EXPECT_EQ(file_identity(r.keeps), before) << r.keeps << " was changed";
    }
}

// All rows are built before the first test runs, files included, so a fixture's name may be shared
// only by rows that write the same content. Places in messages count from 1: in "tap 1 1 x" the x
// is the ninth character of the third line, hence 3:9. The NUL row gives the length 31 itself, 14
// + 14 + 3 bytes, because the text would otherwise end at the NUL. Names such as x.log are not
// created here: those rows expect the clash of options to be reported, not the absent file.
INSTANTIATE_TEST_SUITE_P(
    Table, RefusedBeforeTheRun,
    ::testing::Values(
        Refusal{"ScriptWithABadLine", headless("--script " + temp_file("bad.script", "wait-idle\n\ntap 1 1 x\n")),
                "bad.script:3:9: HOLD_MS as a whole number"},
        Refusal{"ScriptMissing", headless("--script /nonexistent.script"), "/nonexistent.script:0:0: cannot open the script"},
        Refusal{"ScriptIsADevice", headless("--script /dev/zero"), "/dev/zero:0:0: a character device, not a file"},
        Refusal{"ScriptIsADirectory", headless("--script " + fs::temp_directory_path().string()), ":0:0: a directory, not a file"},
        Refusal{"ScriptOverTheLimit", headless("--script " + temp_file("huge.script", std::string(5 << 20, '#'))),
                "huge.script:0:0: 5242880 bytes; a script of up to 4 MiB is taken"},
        Refusal{"UnknownSpeed", headless("--speed fast"), "--speed \"fast\": expected realtime, max"},
        Refusal{"SnapshotTimeNotANumber", headless("--snapshot-at soon:x.png"), "--snapshot-at \"soon:x.png\""},
        Refusal{"RecordNotAGif", headless("--record film.mp4"), "expected a file name ending in .gif"},
        Refusal{"PhotoNotAPicture", headless("--photos " + temp_file("text.png", "not a picture") + " " + temp_file("t2.png", "")),
                "text.png: not a PNG or JPEG picture"},
        Refusal{"PhotoMissing", headless("--photos /nonexistent.jpg /nonexistent.jpg"), "/nonexistent.jpg: cannot open the picture"},
        Refusal{"PhotoIsADirectory", headless("--photos /tmp " + kPicture), "/tmp: a directory, not a file; the picture must be a file"},
        Refusal{"PhotoIsADevice", headless("--photos /dev/zero /dev/zero"), "/dev/zero: a character device, not a file"},
        Refusal{"PhotoErrorEscapesItsBytes", headless("--photos " + png_with_unknown_chunk() + " " + kPicture),
                "odd.png: cannot decode the picture (\\xc9BCD PNG chunk not known)"},
        Refusal{"ImageIsADirectory", "run /tmp --headless", "cannot load: /tmp: a directory, not a file; the firmware image must be a file"},
        Refusal{"ImageMissingFromTheCommand", "run --headless", "image is required"},
        Refusal{"UnknownOption", headless("--frobnicate"), "--frobnicate"},
        Refusal{"ScaleOutOfRange", headless("--scale 9"), "--scale"},
        Refusal{"TimeoutTooLarge", headless("--timeout 1e10"), "--timeout 1e+10: expected 0 (never) or virtual seconds up to 1000000"},
        Refusal{"TimeoutHuge", headless("--timeout 1e300"), "--timeout 1e+300: expected 0 (never)"},
        Refusal{"TimeoutInfinite", headless("--timeout inf"), "--timeout inf: expected 0 (never)"},
        Refusal{"TimeoutNotANumber", headless("--timeout nan"), "--timeout nan: expected 0 (never)"},
        Refusal{"TimeoutNegative", headless("--timeout -1"), "--timeout -1: expected 0 (never)"},
        Refusal{"TimeoutNotAFigure", headless("--timeout soon"), "--timeout"},
        Refusal{"OutNamesAFile", headless("--tour --out " + temp_file("a_file", "")), "--out \"" + temp_file("a_file", "") + "\": not a directory"},
        Refusal{"RecordIntoAMissingDirectory", headless("--record /nonexistent/film.gif"), "--record \"/nonexistent/film.gif\": the directory \"/nonexistent\" does not exist"},
        Refusal{"SnapshotIntoAMissingDirectory", headless("--snapshot-at 1:/nonexistent/a.png"), "the directory \"/nonexistent\" does not exist"},
        Refusal{"ScriptSnapshotIntoAMissingDirectory", headless("--script " + temp_file("shot_nowhere.script", "wait 10\nsnapshot /nonexistent/a.png\n")),
                "shot_nowhere.script:2: snapshot \"/nonexistent/a.png\": the directory \"/nonexistent\" does not exist"},
        Refusal{"SaveStateTimeNotANumber", headless("--save-state-at soon:x.state"), "--save-state-at \"soon:x.state\""},
        Refusal{"SaveStateWithoutAFile", headless("--save-state-at 1:"), "--save-state-at \"1:\": expected TIME:FILE"},
        Refusal{"SaveStateIntoAMissingDirectory", headless("--save-state-at 1:/nonexistent/a.state"),
                "--save-state-at \"1:/nonexistent/a.state\": the directory \"/nonexistent\" does not exist"},
        Refusal{"LoadStateMissing", headless("--load-state /nonexistent.state"), "--load-state: /nonexistent.state"},
        Refusal{"LoadStateNotAState", headless("--load-state " + temp_file("text.state", "not a state")),
                "text.state: not an ev40 state file"},
        Refusal{"SerialWaitWithoutPty", headless("--serial-wait"), "--serial-wait needs --serial pty"},
        Refusal{"InputLogOutOfOrder", headless("--replay-inputs " + temp_file("late.log", "ev40-inputs 1\n100 press 1 1\n50 release\n")),
                "bad input log: " + temp_file("late.log", "ev40-inputs 1\n100 press 1 1\n50 release\n") +
                    ":3: cycle 50 before the cycle 100 of line 2: events come in the order of time"},
        Refusal{"InputLogWithABadLine", headless("--replay-inputs " + temp_file("bad.log", "ev40-inputs 1\n# pen\n100 press 1 1 1\n")),
                "bad.log:3: the end of the line (CYCLE press X Y), found \"1\""},
        Refusal{"InputLogWithoutItsHeader", headless("--replay-inputs " + temp_file("bare.log", "100 end\n")),
                "bare.log:1: the header \"ev40-inputs 1\" on the first line"},
        Refusal{"InputLogMissing", headless("--replay-inputs /nonexistent.log"), "/nonexistent.log:0: cannot open the input log"},
        Refusal{"InputLogIsADirectory", headless("--replay-inputs /tmp"), "/tmp:0: a directory, not a file"},
        Refusal{"InputLogOfAnotherImage",
                headless("--replay-inputs " + temp_file("other_image.log", "ev40-inputs 1\nimage " + std::string(64, 'a') +
                                                                                "\n100 end\n")),
                "bad input log: " + (scratch() / "other_image.log").string() +
                    ": a log of a run of another image than this board's (" + kFirmware + ")"},
        Refusal{"InputLogOfOtherPictures",
                headless("--replay-inputs " + temp_file("other_pictures.log", "ev40-inputs 1\npictures " +
                                                                                  std::string(64, 'b') + "\n100 end\n")),
                "other_pictures.log: a log of a run with other pictures than this board's"},
        Refusal{"InputLogOfARunFromAState",
                headless("--replay-inputs " + temp_file("from_state.log", "ev40-inputs 1\nfrom state " + std::string(64, 'c') +
                                                                              "\n100 end\n")),
                "from_state.log: a log of a run from a save state (SHA-256 " + std::string(64, 'c') +
                    "); give that state with --load-state"},
        Refusal{"InputLogWithABadDigest",
                headless("--replay-inputs " + temp_file("bad_digest.log", "ev40-inputs 1\nimage 12ab\n")),
                "bad_digest.log:2: SHA256 as 64 lower-case hexadecimal digits, found \"12ab\""},
        Refusal{"InputLogSerialTextLongerThanTheLineQueues",
                headless("--replay-inputs " + temp_file("long_serial.log", "ev40-inputs 1\n100 serial \"" +
                                                                               std::string(4097, 'x') + "\"\n")),
                "long_serial.log:2: a text of up to 4096 bytes, what UART0's line queues ahead, found 4097"},
        Refusal{"InputLogCpsrOfNoMode",
                headless("--replay-inputs " + temp_file("no_mode.log", "ev40-inputs 1\n100 register cpsr 0x00000000 at "
                                                                           "0x0c100000\n")),
                "no_mode.log:2: a CPSR whose mode bits name a mode"},
        Refusal{"InputLogWithANulByte",
                headless("--replay-inputs " + temp_file("nul.log", std::string("ev40-inputs 1\n100 press 1 1 \0x\n", 31))),
                "nul.log:2: the end of the line (CYCLE press X Y), found \"\\x00x\""},
        Refusal{"InputLogOverTheLimit", headless("--replay-inputs " + sparse_file("huge.log", 65ull << 20)),
                "huge.log:0: 68157440 bytes; an input log of up to 64 MiB is taken"},
        Refusal{"ReplayWithAScript", headless("--replay-inputs x.log --script x.script"), "--replay-inputs excludes --script and --tour"},
        Refusal{"ReplayWithTheDebugger", headless("--replay-inputs x.log --gdb 0"), "--replay-inputs excludes --gdb"},
        Refusal{"ReplayWhileRecording", headless("--replay-inputs x.log --record-inputs y.log"),
                "--replay-inputs and --record-inputs exclude each other"},
        Refusal{"RecordInputsIntoAMissingDirectory", headless("--record-inputs /nonexistent/i.log"),
                "--record-inputs \"/nonexistent/i.log\": the directory \"/nonexistent\" does not exist"},
        Refusal{"RecordInputsOverTheImage", headless("--record-inputs " + kFirmware),
                "--record-inputs \"" + kFirmware + "\": is the input " + kFirmware + " itself"},
        Refusal{"ProfileOfAnUnknownKind", headless("--profile round.txt"),
                "--profile \"round.txt\": expected a file name callgrind.out.NAME, NAME.callgrind, NAME.folded or NAME.json"},
        Refusal{"ProfileIntoAMissingDirectory", headless("--profile /nonexistent/round.folded"),
                "--profile \"/nonexistent/round.folded\": the directory \"/nonexistent\" does not exist"},
        Refusal{"ProfileWhereNothingCanBeWritten", headless("--profile /sys/round.json"),
                "--profile \"/sys/round.json\": cannot write the profile there (Permission denied)"},
        Refusal{"ProfileNamesADirectory", headless("--profile " + empty_directory("round.json")),
                "round.json\": a directory, not a file; the profile must be a file"},
        Refusal{"TraceOfAnUnknownBlock", headless("--trace-io " + temp_file("t1.trace", "") + " --trace-io-only lcd,dsp"),
                "--trace-io-only \"lcd,dsp\": unknown block \"dsp\" (blocks: syscfg, "},
        Refusal{"TraceOfAnEmptyBlockName", headless("--trace-io " + temp_file("t2.trace", "") + " --trace-io-only lcd,"),
                "unknown block \"\""},
        Refusal{"TraceFromNotATime", headless("--trace-io " + temp_file("t3.trace", "") + " --trace-io-from soon"),
                "--trace-io-from \"soon\": expected a virtual time in seconds (or with ms)"},
        Refusal{"TraceIntoAMissingDirectory", headless("--trace-io /nonexistent/io.trace"),
                "--trace-io \"/nonexistent/io.trace\": the directory \"/nonexistent\" does not exist"},
        Refusal{"TraceIntoADirectory", headless("--trace-io " + fs::temp_directory_path().string()),
                "a directory, not a file; the trace must be a file"},
        Refusal{"TraceOnlyWithoutTraceIo", headless("--trace-io-only lcd"), "--trace-io-only requires --trace-io"},
        Refusal{"SemihostingRootMissing", headless("--semihosting --semihosting-root /nonexistent"),
                "--semihosting-root \"/nonexistent\": not a directory"},
        Refusal{"SemihostingRootAFile", headless("--semihosting --semihosting-root " + temp_file("root_file", "")),
                "root_file\": not a directory"},
        Refusal{"SemihostingRootWithoutSemihosting", headless("--semihosting-root /tmp"),
                "--semihosting-root requires --semihosting"},
        Refusal{"ScriptWaitsPastItsBound", headless("--script " + temp_file("long.script", "within 1000\nwait 600\nwait 600\n")),
                "long.script:3:1: the script's waits add up to 1200 ms here, past its bound of 1000 ms of virtual time"},
        Refusal{"ScriptOfAVariableTheImageHasNot", headless("--script " + temp_file("var.script", "expect-var no_such_thing 1\n")),
                "var.script:1: expect-var no_such_thing: no such symbol in " + kFirmware},
        Refusal{"ScriptOfAFunctionAsAVariable", headless("--script " + temp_file("fn.script", "expect-var lcd_init 1\n")),
                "fn.script:1: expect-var lcd_init: a function, not a variable"},
        Refusal{"ScriptWithAGoldenThatIsNoPicture",
                headless("--script " + script_in_folder("text_golden", "expect-screen golden.png\n", temp_file("text.txt", "text"))),
                "test.script:1: expect-screen \"golden.png\": "},
        Refusal{"VcdNotAVcdFile", headless("--vcd run.txt"), "--vcd \"run.txt\": expected a file name ending in .vcd"},
        Refusal{"VcdIntoAMissingDirectory", headless("--vcd /nonexistent/run.vcd"),
                "--vcd \"/nonexistent/run.vcd\": the directory \"/nonexistent\" does not exist"},
        Refusal{"VcdNamesADirectory", headless("--vcd " + empty_directory("run.vcd")), "run.vcd\": a directory, not a file"},
        Refusal{"VcdWhereNothingCanBeWritten", headless("--vcd /sys/run.vcd"), "--vcd \"/sys/run.vcd\": cannot write"},
        Refusal{"VcdFromNotATime", headless("--vcd " + temp_file("f.vcd", "") + " --vcd-from soon"),
                "--vcd-from \"soon\": expected a virtual time in seconds (or with ms)"},
        Refusal{"VcdForNothing", headless("--vcd " + temp_file("n.vcd", "") + " --vcd-for 0"),
                "--vcd-for \"0\": expected a virtual time above 0 in seconds (or with ms)"},
        Refusal{"VcdOfAnUnknownSignal", headless("--vcd " + temp_file("u.vcd", "") + " --vcd-signals uart0,TOUT9"),
                "--vcd-signals \"uart0,TOUT9\": no signal or scope \"TOUT9\" (scopes: ports, leds, segs, timers, uart0, uart1, iic, iis, intc, dma, lcd;"},
        Refusal{"VcdOfAnEmptySignalName", headless("--vcd " + temp_file("e.vcd", "") + " --vcd-signals TXD0,"),
                "--vcd-signals \"TXD0,\": an empty name in the list"},
        Refusal{"VcdSignalsWithoutVcd", headless("--vcd-signals uart0"), "--vcd-signals requires --vcd"},
        Refusal{"StripOfAnUnknownSignal", headless("--strip-signals TXD0,RTS0"), "--strip-signals \"TXD0,RTS0\": no signal or scope \"RTS0\""},
        Refusal{"CoverageNotAnInfoFile", headless("--coverage run.txt"), "--coverage \"run.txt\": expected a file name ending in .info"},
        Refusal{"CoverageIntoAMissingDirectory", headless("--coverage /nonexistent/run.info"),
                "--coverage \"/nonexistent/run.info\": the directory \"/nonexistent\" does not exist"},
        Refusal{"TestScriptMissing", "test --image " + kFirmware + " /nonexistent.script", "/nonexistent.script: cannot open the script"},
        Refusal{"TestScriptUnparsable", "test --image " + kFirmware + " " + temp_file("broken.script", "wait 1\ntap 1\n"),
                "bad script: " + temp_file("broken.script", "wait 1\ntap 1\n") + ":2:6: Y (tap X Y [HOLD_MS])"},
        Refusal{"TestGoldenNotAPng",
                "test --image " + kFirmware + " " + script_in_folder("test_text_golden", "expect-screen golden.png\n", temp_file("t.txt", "text")),
                "test.script:1: expect-screen \"golden.png\": "},
        Refusal{"TestGoldenOfTheWrongSize",
                "test --image " + kFirmware + " " + script_in_folder("test_small_golden", "expect-screen golden.png\n", kPicture),
                "golden.png: 64 x 48 pixels; a golden picture has the panel's 320 x 240"},
        Refusal{"TestImageNotFoundNamesBothPlaces",
                "test " + script_in_folder("lost_image", "# image: lost.elf\nwait 1\n"),
                "test.script:1: # image: lost.elf: no such file (tried lost.elf from the current directory and "},
        Refusal{"TestOneBadScriptStopsThemAll",
                "test --image " + kFirmware + " " + temp_file("fine.script", "wait 1\n") + " " + temp_file("bad2.script", "jump\n"),
                "1 of 2 scripts cannot run; none was run"},
        Refusal{"TestShardNotKOfN", "test --shard 3 x.script", "--shard \"3\": expected K/N, the K-th of N parts"},
        Refusal{"TestShardPastItsCount", "test --shard 5/4 x.script", "--shard \"5/4\": expected K/N"},
        Refusal{"TestShardZero", "test --shard 0/4 x.script", "--shard \"0/4\": expected K/N"},
        Refusal{"TestShardSigned", "test --shard +1/4 x.script", "--shard \"+1/4\": expected K/N"},
        Refusal{"TestScriptTimeoutNegative", "test --script-timeout -1 x.script", "--script-timeout: expected host seconds"},
        Refusal{"TestCoverageNotAnInfoFile", "test --coverage c.txt x.script", "--coverage \"c.txt\": expected a file name ending in .info"},
        Refusal{"TraceLimitOfNothing", headless("--trace-io " + temp_file("t4.trace", "") + " --trace-io-limit 0"),
                "--trace-io-limit: Value 0 not in range 1 to 1048576"},
        Refusal{"RecordLimitWithoutARecording", headless("--record-limit 5"), "--record-limit requires --record"},
        Refusal{"EmptyLoadState", headless("--load-state ''"), "--load-state: an empty value; give one"},
        Refusal{"EmptyTrace", headless("--trace-io ''"), "--trace-io: an empty value; give one"},
        Refusal{"EmptyTimeout", headless("--timeout ''"), "--timeout: an empty value; give one"},
        Refusal{"TimeoutJustOverTheLimit", headless("--timeout 1000001"),
                "--timeout 1000001: expected 0 (never) or virtual seconds up to 1000000"},
        Refusal{"UnknownCommand", "frobnicate", "ev40: unknown command \"frobnicate\"; the commands are "},
        Refusal{"TestWithoutScripts", "test", "scripts is required"},
        Refusal{"TestScriptsOfAnEmptyDirectory", "test " + empty_directory("no_scripts"), "no *.script files in the directory"},
        Refusal{"TestJobsZero", "test --jobs 0 x.script", "--jobs"},
        Refusal{"TestJUnitIntoAMissingDirectory", "test --junit /nonexistent/r.xml x.script",
                "--junit \"/nonexistent/r.xml\": the directory \"/nonexistent\" does not exist"},
        Refusal{"ConvertADirectory", "convert /tmp out.bmp --size 320x240", "/tmp: a directory, not a file; the picture must be a file"},
        Refusal{"ConvertADevice", "convert /dev/zero out.bmp --size 320x240", "/dev/zero: a character device, not a file"},
        Refusal{"ConvertToANameNotBmp", "convert " + kPicture + " " + temp_file("o.png", "") + " --size 320x240", "o.png\": expected a file name ending in .bmp"},
        Refusal{"ConvertToABadSize", "convert " + kPicture + " out.bmp --size 321x240", "--size \"321x240\""},
        Refusal{"ConvertWithoutSize", "convert " + kPicture + " out.bmp", "--size is required"},
        Refusal{"ConvertErrorEscapesItsBytes", "convert " + png_with_unknown_chunk() + " out.bmp --size 8x8", "(\\xc9BCD PNG chunk not known)"},
        // A window nobody sees would be paced in real time for ever.
        Refusal{"WindowWithoutDisplay", "run " + kFirmware + " --window", "--window: no display: DISPLAY and WAYLAND_DISPLAY are not set",
                "-u DISPLAY -u WAYLAND_DISPLAY"},
        Refusal{"WindowOnAStaleDisplay", "run " + kFirmware + " --window",
                "--window: the display DISPLAY=:7919 cannot be reached (SDL falls back to its offscreen driver",
                "-u WAYLAND_DISPLAY DISPLAY=:7919"},
        Refusal{"WindowOnTheDummyDriver", "run " + kFirmware + " --window", "--window: SDL_VIDEODRIVER=dummy selects a video driver that shows nothing",
                "DISPLAY=:7919 SDL_VIDEODRIVER=dummy"}),
    [](const auto& info) { return std::string(info.param.name); });

// Fixtures of the outputs' table, in this process's scratch directory.
std::string copy_of(const std::string& from, const std::string& name)
{
    // Gives a test a copy it may risk. When an input is also named as the output and the refusal
    // failed to come, the copy in the scratch directory would be lost and not the build's image or
    // the picture in the source tree.
    const fs::path to = scratch() / name;
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    return to.string();
}

// A character device like /dev/null under a name of our own; "" where only root can make one.
std::string device_node(const std::string& name)
{
    const fs::path path = scratch() / name;
    // mknod fails on a name that exists, so without this removal a second call with the same name
    // would return an empty path and pass for a machine where the node cannot be made.
    fs::remove(path);
    // Making a device node needs a privilege ordinary users lack, so failure is an expected
    // outcome, told by the empty path. The rows of the outputs' table pass kNode as their fixture
    // even when their argument is another node: if one could be made, the others are taken to be
    // possible too.
    return mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0 ? path.string() : "";
}

// A directory that cannot take a new file even for root: immutable (chattr +i), until the
// process ends; "" where that cannot be had.
std::string immutable_directory()
{
    // Built once however many rows ask, so the flag is set a single time and later calls just
    // return the path. It also settles the order at the end of the process, for which see the path
    // below.
    static const struct Immutable {
        // Calling scratch() here finishes the scratch directory's construction before this
        // object's own. Statics are destroyed in the reverse order, so the flag is cleared first
        // and the scratch directory removed afterwards; the other way round the removal would meet
        // a directory it cannot delete.
        fs::path path = scratch() / "immutable";
        bool made = false;
        Immutable()
        {
            // The directory must exist before the flag can be set, because set() opens it to have
            // a descriptor for the ioctl calls.
            fs::create_directories(path);
            made = set(FS_IMMUTABLE_FL);
        }
        // Clears the flag so that the scratch directory's destructor can delete this one. It runs
        // even when setting the flag had failed; then there is nothing to clear and the result is
        // ignored.
        ~Immutable() { set(0); }
        // Sets the flag when given FS_IMMUTABLE_FL and clears it when given 0, and tells whether
        // both ioctl calls succeeded. The file system may not support these flags, or the process
        // may lack the privilege; either gives false and no exception.
        bool set(int flag) const
        {
            const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY);
            int flags = 0;
            bool done = fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
            // The flags are read, changed and written back because the call replaces the whole
            // word: writing the one flag alone would drop the others the file system had set. For
            // example, 0x80000 becomes 0x80010 when setting, the immutable flag being 0x10, and
            // goes back to 0x80000 when clearing.
            flags = (flags & ~FS_IMMUTABLE_FL) | flag;
            // The chain through done keeps this call from running after a failed read, when flags
            // would hold just the new bit and not the directory's real ones.
            done = done && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
            if (fd >= 0) close(fd);
            return done;
        }
    } directory;
    // An empty text stands for "not to be had here". A row that uses this directory must pass the
    // same call as its fixture, which is what makes the test skip it.
    return directory.made ? directory.path.string() : "";
}

// These constants are set up in the order they are written, as the program starts, and some use
// earlier ones: the link needs this copy's path. Keep a constant below whatever it is built from.
// This copy serves as image and as output in the same row, so the firmware of the build is not put
// at risk.
const std::string kImageCopy = copy_of(kFirmware, "own.elf");
const std::string kPhoto = copy_of(kPicture, "photo.png");
const std::string kNode = device_node("null");
// A regular file used as if it were a directory: "in_the_way/io.trace" cannot be opened, and the
// system's reason is "Not a directory". Unlike the immutable directory this needs no privilege, so
// those rows run for any user.
const std::string kInTheWay = temp_file("in_the_way", "");
// A state, a script, an input log and a directory of pictures, as a run reads them; the
// outputs' checks come before any of them is read.
const std::string kStateInput = temp_file("input.state", "a state");
// An input log under a profile's extension. --profile takes a name by its ending, so with .log the
// row would be refused for the name and the check that the output is the replayed log would not be
// reached.
const std::string kLogInput = temp_file("input.folded", "ev40-inputs 1\n100 end\n");
// The same device for --record, which wants a name ending in .gif: the script carries that ending
// so that the refusal is about the input being overwritten.
const std::string kScriptAsGif = temp_file("script.gif", "wait 10\n");
// The picture is put in place before the script that names it, in the same folder, as golden
// pictures are looked up beside their script. The script makes golden.png an input of the run
// although the command line does not name it, which is what the row about the snapshot tests.
const std::string kGoldenScript = [] {
    copy_of(kPicture, "golden.png");
    return temp_file("golden.script", "expect-screen golden.png\n");
}();
// A complete folder for --images. The row aims its trace at ARBOL.bmp inside it, so a file reached
// through a directory option has to count as an input just like one named directly.
const std::string kPictures = [] {
    const fs::path dir = scratch() / "pictures";
    fs::create_directories(dir);
    for (const char* name : {"ARBOL", "PICACHU", "MINIARBOL", "MINIPICACHU"})
        fs::copy_file(std::string(EV40_SOURCE_DIR) + "/assets/" + name + ".bmp", dir / (std::string(name) + ".bmp"),
                      fs::copy_options::overwrite_existing);
    return dir.string();
}();
const std::string kLinkToTheImage = [] {
    const fs::path link = scratch() / "link.trace";
    // create_symlink throws when the name is taken, so an earlier link is removed first. remove
    // acts on the link itself and leaves the image it points to.
    fs::remove(link);
    fs::create_symlink(kImageCopy, link);
    return link.string();
}();

// A picture beside a folder of scripts, which a golden picture named "../notes.png" in one of
// them would reach.
const std::string kNotes = temp_file("notes.png", "my notes");
// The folder is made first because temp_file does not create one. From scripts/, the name
// ../notes.png leads to kNotes in the scratch directory: an existing file, so the refusal is about
// where the picture lies and not about a missing one.
const std::string kClimbingScript = [] {
    fs::create_directories(scratch() / "scripts");
    return temp_file("scripts/climbs.script", "expect-screen ../notes.png\n");
}();

const std::string kSamplePicture = std::string(EV40_BINARY_DIR) + "/sdk/share/ev40/assets/PICACHU.bmp";
// Like headless(), with the image as a parameter, for rows in which the image itself is what an
// output would overwrite.
std::string run_of(const std::string& image, const std::string& args) { return "run " + image + " --headless " + args; }

// Outputs named on the command line that are one of the run's inputs, a device or a place that
// cannot take a file: each refused before the run, the input or device as it was.
INSTANTIATE_TEST_SUITE_P(
    Outputs, RefusedBeforeTheRun,
    ::testing::Values(
        Refusal{"TraceOverTheImage", run_of(kImageCopy, "--trace-io " + kImageCopy),
                "--trace-io \"" + kImageCopy + "\": is the input " + kImageCopy + " itself", "", kImageCopy},
        Refusal{"TraceThroughALinkToTheImage", run_of(kImageCopy, "--trace-io " + kLinkToTheImage),
                "is the input " + kImageCopy + " itself", "", kImageCopy},
        Refusal{"SaveStateOverTheImage", run_of(kImageCopy, "--save-state-at 0.1:" + kImageCopy),
                "is the input " + kImageCopy + " itself", "", kImageCopy},
        Refusal{"SaveStateOverTheLoadedState", run_of(kFirmware, "--load-state " + kStateInput + " --save-state-at 1:" + kStateInput),
                "is the input " + kStateInput + " itself", "", kStateInput},
        Refusal{"RecordInputsOverTheLoadedState", run_of(kFirmware, "--load-state " + kStateInput + " --record-inputs " + kStateInput),
                "--record-inputs \"" + kStateInput + "\": is the input", "", kStateInput},
        Refusal{"RecordOverTheScript", run_of(kFirmware, "--script " + kScriptAsGif + " --record " + kScriptAsGif),
                "--record \"" + kScriptAsGif + "\": is the input", "", kScriptAsGif},
        Refusal{"ProfileOverTheReplayedLog", run_of(kFirmware, "--replay-inputs " + kLogInput + " --profile " + kLogInput),
                "--profile \"" + kLogInput + "\": is the input", "", kLogInput},
        Refusal{"SnapshotOverAPhoto", run_of(kFirmware, "--photos " + kPhoto + " " + kPicture + " --snapshot-at 0.1:" + kPhoto),
                "is the input " + kPhoto + " itself", "", kPhoto},
        Refusal{"SnapshotOverAGoldenPicture", run_of(kFirmware, "--script " + kGoldenScript + " --snapshot-at 1:" + (scratch() / "golden.png").string()),
                "golden.png itself", "", (scratch() / "golden.png").string()},
        Refusal{"TraceOverAPictureOfTheImages", run_of(kFirmware, "--images " + kPictures + " --trace-io " + kPictures + "/ARBOL.bmp"),
                "is the input " + kPictures + "/ARBOL.bmp itself", "", kPictures + "/ARBOL.bmp"},
        // The samples ev40 loads by default: the build's copy in its SDK, beside the program.
        Refusal{"TraceOverTheSamplePictures", run_of(kFirmware, "--trace-io " + kSamplePicture),
                "assets/PICACHU.bmp itself", "", kSamplePicture},
        Refusal{"TraceIntoDevFull", run_of(kFirmware, "--trace-io /dev/full"),
                "--trace-io \"/dev/full\": a character device, not a file; the trace goes to a regular file or a new name",
                "", "/dev/full"},
        Refusal{"SaveStateOnADeviceNode", run_of(kFirmware, "--save-state-at 0.1:" + kNode),
                "a character device, not a file; the state goes to a regular file", "", kNode, kNode},
        Refusal{"ProfileOnADeviceNode", run_of(kFirmware, "--profile " + device_node("node.folded")),
                "a character device, not a file; the profile goes to a regular file", "", (scratch() / "node.folded").string(), kNode},
        Refusal{"RecordOnADeviceNode", run_of(kFirmware, "--record " + device_node("node.gif")),
                "a character device, not a file; the GIF goes to a regular file", "", (scratch() / "node.gif").string(), kNode},
        Refusal{"RecordInputsOnADeviceNode", run_of(kFirmware, "--record-inputs " + kNode),
                "a character device, not a file; the input log goes to a regular file", "", kNode, kNode},
        Refusal{"SnapshotOnADeviceNode", run_of(kFirmware, "--snapshot-at end:" + device_node("node.png")),
                "a character device, not a file; the picture goes to a regular file", "", (scratch() / "node.png").string(), kNode},
        Refusal{"ConvertOntoADeviceNode", "convert " + kPicture + " " + device_node("node.bmp") + " --size 128x96",
                "a character device, not a file", "", (scratch() / "node.bmp").string(), kNode},
        Refusal{"TraceWithAFileInTheWay", run_of(kFirmware, "--trace-io " + kInTheWay + "/io.trace"),
                "--trace-io \"" + kInTheWay + "/io.trace\": cannot write the trace there (Not a directory)"},
        Refusal{"RecordWithAFileInTheWay", run_of(kFirmware, "--record " + kInTheWay + "/a.gif"),
                "cannot write the GIF there (Not a directory)"},
        Refusal{"SnapshotWithAFileInTheWay", run_of(kFirmware, "--snapshot-at 1:" + kInTheWay + "/a.png"),
                "cannot write the picture there (Not a directory)"},
        Refusal{"SaveStateWithAFileInTheWay", run_of(kFirmware, "--save-state-at 1:" + kInTheWay + "/a.state"),
                "cannot write the state there (Not a directory)"},
        Refusal{"ProfileWithAFileInTheWay", run_of(kFirmware, "--profile " + kInTheWay + "/a.folded"),
                "cannot write the profile there (Not a directory)"},
        Refusal{"RecordInputsWithAFileInTheWay", run_of(kFirmware, "--record-inputs " + kInTheWay + "/a.log"),
                "cannot write the input log there (Not a directory)"},
        Refusal{"TraceIntoAnImmutableDirectory", run_of(kFirmware, "--trace-io " + immutable_directory() + "/io.trace"),
                "cannot write the trace there (Operation not permitted)", "", "", immutable_directory()},
        Refusal{"SaveStateIntoAnImmutableDirectory", run_of(kFirmware, "--save-state-at 1:" + immutable_directory() + "/a.state"),
                "cannot write the state there (Operation not permitted)", "", "", immutable_directory()},
        Refusal{"GoldenPictureOutsideTheScriptsFolder",
                run_of(kFirmware, "--script " + kClimbingScript),
                "climbs.script:1:15: a golden picture named inside the script's folder, found \"../notes.png\"", "",
                kNotes},
        Refusal{"TestJUnitWhereNothingCanBeWritten", "test --junit /sys/r.xml " + std::string(EV40_SOURCE_DIR) + "/scenarios",
                "--junit \"/sys/r.xml\": cannot write the JUnit report there (Permission denied)"}),
    [](const auto& info) { return std::string(info.param.name); });

// --update-golden writes only inside the script's folder: a golden named outside it is the
// script's mistake, and the file there stays as it was.
TEST(Ev40TestGoldens, UpdateGoldenWritesNothingOutsideTheScriptsFolder)
{
    // Run through the test command, since --update-golden would write the picture where a plain
    // comparison reads it. The output directory lies in the scratch directory, so whatever the
    // command leaves there goes away with the process.
    const ev40::testing::ShellOutput o =
        run("test --update-golden --image " + kFirmware + " --out " + (scratch() / "golden_out").string() + " " + kClimbingScript);
    EXPECT_NE(o.status, 0) << o.text;
    EXPECT_NE(o.text.find("a golden picture named inside the script's folder, found \"../notes.png\""),
              std::string::npos)
        << o.text;
    // Compared with the text the fixture was written with and not with a reading taken before the
    // run. A deleted file would give "missing" and an overwritten one the bytes of a picture, so
    // both are caught.
    EXPECT_EQ(file_identity(kNotes), "my notes");
}

// A script and how the run that plays it must end. The row holds the script's text, and the test
// body turns it into a file.
struct ScriptEnd {
    const char* name;
    std::string script;
    int status;
    // Pieces of the output, each of which must be there, in whatever order. Splitting the
    // expectation leaves out what varies between them, such as the exact address after "at pc
    // 0x0c1".
    std::vector<std::string> says;
};

std::ostream& operator<<(std::ostream& out, const ScriptEnd& c) { return out << c.name; }

class ScriptRunsEnd : public ::testing::TestWithParam<ScriptEnd> {};

// A headless run ends with its script: at once when it holds no command, with status 3 and
// the place of the wait when the console or the idle program never comes.
TEST_P(ScriptRunsEnd, WithTheScriptOrWhereAWaitRanOut)
{
    const ScriptEnd& c = GetParam();
    // The file is named after the row, so the rows can expect messages that begin with their own
    // name, such as "ConsoleTextThatNeverComes.script:2:", and no two rows share a file.
    const std::string script = temp_file(std::string(c.name) + ".script", c.script);
    const ev40::testing::ShellOutput o = run("run " + kFirmware + " --headless --serial none --script " + script);
    EXPECT_EQ(o.status, c.status) << o.text;
    for (const std::string& s : c.says) EXPECT_NE(o.text.find(s), std::string::npos) << s << " in: " << o.text;
    fs::remove(script);
}

// The quotation marks are part of the text because the message quotes the console's last line.
// This row of asterisks is what the firmware has printed last while it waits, both 300 ms after
// the banner and at the end of a whole virtual minute.
const std::string kStars = "\"*******************************************\"";

// The figures are virtual time: a wait without "within" runs out after 60000 ms, hence "virtual
// 60.0 s". In the row with "nev\\ter" the script itself holds a backslash and a t, which it reads
// as a tab, and the message shows that tab escaped as \x09. The idle row allows 10 ms, so little
// that the firmware is still busy sending its first text through the UART when the wait ends.
INSTANTIATE_TEST_SUITE_P(
    Table, ScriptRunsEnd,
    ::testing::Values(
        ScriptEnd{"Empty", "", 0, {"script finished; main still running", "(virtual 0.0 s"}},
        ScriptEnd{"OnlyComments", "# nothing\n\n   # to do\n", 0, {"script finished", "(virtual 0.0 s"}},
        ScriptEnd{"ConsoleTextThatNeverComes", "wait-console \"Embest S3CEV40\"\nwait-console \"nev\\ter\" within 300\n", 3,
                  {"ConsoleTextThatNeverComes.script:2: waited 300 ms for \"nev\\x09er\"; the console's last line was " +
                       kStars,
                   "(at pc 0x0c1"}},
        ScriptEnd{"ConsoleTextWithinTheDefaultMinute", "wait-console \"never\"\n", 3,
                  {".script:1: waited 60000 ms for \"never\"; the console's last line was " + kStars,
                   "virtual 60.0 s"}},
        ScriptEnd{"IdleThatNeverComes", "wait-idle within 10\n", 3,
                  {".script:1: waited 10 ms for the program to wait for a touch; the console's last line was \"Marco",
                   "(uart0_"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Neither --headless nor --window is given, so ev40 chooses by itself, and a display that cannot
// be reached makes it run without a window. With --window the same display is refused, as the row
// WindowOnAStaleDisplay expects: a fallback is fine for a default but not for an explicit wish.
TEST(Ev40Run, AStaleDisplayRunsHeadless)
{
    const std::string script = temp_file("stale_display.script", "wait-console \"Embest S3CEV40\"\n");
    const ev40::testing::ShellOutput o = ev40::testing::run_shell(
        "env -u WAYLAND_DISPLAY DISPLAY=:7919 " + kEv40 + " run " + kFirmware + " --serial none --script " + script + " 2>&1");
    EXPECT_EQ(o.status, 0) << o.text;
    EXPECT_NE(o.text.find("script finished; main still running"), std::string::npos) << o.text;
    fs::remove(script);
}

// The input survives a conversion into itself, and a conversion that fails leaves nothing
// half-written behind.
TEST(Ev40Convert, NeverDestroysItsInputNorLeavesAPartialOutput)
{
    const fs::path dir = scratch() / "convert";
    fs::remove_all(dir);
    // One call makes the test's folder and, inside it, a directory with the name of an output. It
    // passes the check of the .bmp ending, so the conversion has to notice that no file can be put
    // there.
    fs::create_directories(dir / "taken.bmp");
    const fs::path photo = dir / "photo.bmp";  // a PNG under a .bmp name
    fs::copy_file(kPicture, photo);
    fs::create_symlink(photo, dir / "link.bmp");
    // md5sum reads from its standard input and so prints no file name; the two texts can be
    // compared as they are, without picking the digest out.
    const std::string before = ev40::testing::run_shell("md5sum < " + photo.string()).text;

    // The input is named as the output once directly and once through a link. The message must
    // give the photo's own path both times, which for the link requires following it; a comparison
    // of the two names alone would let the second conversion destroy the photo.
    for (const std::string& output : {photo.string(), (dir / "link.bmp").string()}) {
        const ev40::testing::ShellOutput o = run("convert " + photo.string() + " " + output + " --size 320x240");
        EXPECT_EQ(o.status, 2) << o.text;
        EXPECT_NE(o.text.find("is the input " + photo.string() + " itself"), std::string::npos) << o.text;
    }
    EXPECT_EQ(ev40::testing::run_shell("md5sum < " + photo.string()).text, before);

    // The input here is good and just the output's place is wrong, so this shows what a conversion
    // leaves behind when it ends without a result.
    const ev40::testing::ShellOutput o = run("convert " + photo.string() + " " + (dir / "taken.bmp").string() + " --size 320x240");
    EXPECT_EQ(o.status, 2) << o.text;
    EXPECT_NE(o.text.find("taken.bmp: a directory, not a file"), std::string::npos) << o.text;
    // The folder should hold what was put there: photo.bmp, link.bmp and the directory taken.bmp.
    // A fourth entry would be a leftover of the failed conversion, under whatever name it was
    // written.
    size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++entries;
    EXPECT_EQ(entries, 3u) << "a temporary file was left behind";

    // The good conversion comes last so that its output does not enter the count above. It also
    // shows that the photo, after the refused attempts to write over it, can still be read as a
    // picture.
    const ev40::testing::ShellOutput good = run("convert " + photo.string() + " " + (dir / "new.bmp").string() + " --size 128x96");
    EXPECT_EQ(good.status, 0) << good.text;
    EXPECT_EQ(fs::file_size(dir / "new.bmp"), 6262u);
    fs::remove_all(dir);
}

// Path of one of the small test programs, by its name without the extension. They stand in for the
// firmware where a row needs a program that ends, fails or hangs in one particular way.
std::string image(const char* name) { return kImages + "/" + name + ".elf"; }
// Just forms a path in the scratch directory and creates nothing, so ev40 meets a name that does
// not exist yet. It is used for files as well as directories: late.png is one.
std::string out_dir(const char* name) { return (scratch() / name).string(); }

// Unlike a Refusal, a row here may run the board to its end, and the status is part of the row.
// One piece of text is checked beside it, so that a right status for a wrong reason does not pass.
struct StatusCase {
    const char* name;
    std::string args;  // after "ev40"
    int status;
    std::string says;
};
std::ostream& operator<<(std::ostream& out, const StatusCase& c) { return out << c.args; }

class ExitStatus : public ::testing::TestWithParam<StatusCase> {};

// Every status of the README's table, as a user meets it.
TEST_P(ExitStatus, IsTheDocumentedOne)
{
    const StatusCase& c = GetParam();
    const ev40::testing::ShellOutput o = run(c.args);
    EXPECT_EQ(o.status, c.status) << o.text;
    EXPECT_NE(o.text.find(c.says), std::string::npos) << o.text;
}

// The image watchdog_spin appears under several statuses: a script of 100 ms ends it with 0, a
// limit of 1 virtual second with 3, and left alone it is reset by its watchdog with 7. Its
// watchdog must therefore expire later than one second. In flood.log both texts come at cycle 100:
// the first 4096 bytes fill the queue, so the 10 that follow are lost. In after_the_end.log the
// release and the second press count as the 2 events not fed, and the end marker does not.
INSTANTIATE_TEST_SUITE_P(
    Table, ExitStatus,
    ::testing::Values(
        StatusCase{"MainReturned", "run " + image("hello_uart") + " --headless", 0, "main returned 0 at pc 0x00001008"},
        StatusCase{"ScriptCompleted", "run " + image("watchdog_spin") + " --headless --script " +
                                          temp_file("short.script", "wait 100\n"),
                   0, "script finished; main still running"},
        StatusCase{"SnapshotPastTheEndIsReported", "run " + image("hello_uart") + " --headless --snapshot-at 5:" +
                                                       out_dir("late.png"),
                   0, "late.png at 5.000 s not taken: the run ended at 0.00"},
        StatusCase{"TourNotCompleted", "run " + image("hello_uart") + " --headless --tour --out " + out_dir("tour_plain"),
                   1, "the tour did not complete"},
        StatusCase{"ExpectationFailed", "run " + image("hello_uart") + " --headless --script " +
                                            temp_file("expect.script", "expect-console \"goodbye\"\n"),
                   1, "expect.script:1: expected \"goodbye\" on the console within 5000 ms, found the last lines "
                      "\"hello from a plain image\""},
        StatusCase{"BadOption", "run " + image("hello_uart") + " --bus-errors maybe", 2, "--bus-errors"},
        StatusCase{"FileThatCannotBeLoaded", "run /nonexistent.elf --headless", 2, "/nonexistent.elf: cannot open"},
        StatusCase{"TimeOut", "run " + image("watchdog_spin") + " --headless --timeout 1", 3, "time-out after 1"},
        StatusCase{"ScriptWaitRanOut", "run " + image("watchdog_spin") + " --headless --script " +
                                           temp_file("never.script", "wait-console \"never\" within 50\n"),
                   3, "never.script:1: waited 50 ms for \"never\""},
        StatusCase{"TourTimeOut", "run " + kFirmware + " --headless --tour --timeout 1 --out " + out_dir("tour_timeout"),
                   3, "time-out after 1"},
        StatusCase{"BusError", "run " + image("unmapped_read") + " --headless", 4, "bus error"},
        StatusCase{"UnhandledException", "run " + image("undefined_instruction") + " --headless", 5,
                   "no handler installed (UND mode"},
        StatusCase{"IdleForEver", "run " + image("idle_masked") + " --headless", 6, "every interrupt source masked"},
        StatusCase{"BoardReset", "run " + image("watchdog_spin") + " --headless", 7, "board reset: watchdog expired"},
        StatusCase{"ProgramJumpsToTheResetVector", "run " + image("reset_jump") + " --headless --guard", 7,
                   "board reset: jump to the reset vector from pc 0x0c100004 (main+0x4)"},
        StatusCase{"CodeRewrittenAheadInItsBlock", "run " + image("rewrite_ahead") + " --headless", 0,
                   "main returned 22 at pc"},
        StatusCase{"GuardViolation", "run " + image("stray_store") + " --headless --guard", 10,
                   "write guard: write of 4 bytes at 0x0c000000"},
        StatusCase{"MainReturnsWhileTheScriptWaits", "run " + image("hello_uart") + " --headless --script " +
                                                         temp_file("waits.script", "expect-console \"hello\"\nwait-console \"never\"\n"),
                   1, "waits.script:2: the run ended while the script waited at wait-console (main returned 0 at pc "},
        StatusCase{"ScriptBoundRanOut", "run " + kFirmware + " --headless --serial none --script " +
                                            temp_file("bounded.script", "within 100\nwait-console \"never\" within 1000\n"),
                   3, "bounded.script:2: the script's bound of 100 ms of virtual time ran out at wait-console"},
        StatusCase{"ProgramExitedWithACode", "run " + image("newlib_hello_exit_arm") + " --headless --semihosting", 11,
                   "the program exited with code 3 (SYS_EXIT_EXTENDED, application exit)"},
        StatusCase{"UnhandledInterruptNamesItsSourceAndSlot", "run " + image("unhandled_irq") + " --headless", 5,
                   "the IRQ of TIMER0 taken at pc 0x0c100058: no handler installed (IRQ mode, lr 0x0c10005c); its "
                   "handler-table slot 0x0c7fff54 holds the ROM's default"},
        StatusCase{"UnhandledSoftwareInterruptIsNotAnUndefinedInstruction", "run " + image("unhandled_swi") + " --headless",
                   5, "the software interrupt at pc 0x0c100000: no handler installed (SVC mode, lr 0x0c100004); its "
                      "handler-table slot 0x0c7fff08 holds the ROM's default"},
        StatusCase{"InputLogSetsThePcToTheResetVector",
                   "run " + image("watchdog_spin") + " --headless --replay-inputs " +
                       temp_file("pc_zero.log", "ev40-inputs 1\n756 register pc 0x00000000 at 0x0c100000\n"),
                   7, "board reset: the program resumed at the reset vector at pc 0x00000000"},
        StatusCase{"ReplayWhoseEventsComeAfterTheRunEnded",
                   "run " + image("hello_uart") + " --headless --replay-inputs " +
                       temp_file("after_the_end.log", "ev40-inputs 1\n100 press 1 1\n900000000 release\n"
                                                      "900000001 press 2 2\n950000000 end\n"),
                   1, "after_the_end.log:3: 2 events not fed, from this release at cycle 900000000: the run ended first "
                      "(main returned"},
        StatusCase{"ReplayWhoseSerialBytesTheLineCannotQueue",
                   "run " + image("watchdog_spin") + " --headless --replay-inputs " +
                       temp_file("flood.log", "ev40-inputs 1\n100 serial \"" + std::string(4096, 'a') + "\"\n100 serial \"" +
                                                  std::string(10, 'b') + "\"\n200 end\n"),
                   1, "flood.log:3: 10 of the 10 bytes of this serial event were lost: UART0's far end queues at most "
                      "4096 bytes ahead of the line"},
        // The ROM enters main with bx: main in Thumb code runs in Thumb state.
        StatusCase{"ThumbMainRuns", "run " + image("thumb_main") + " --headless", 0, "main returned"}),
    [](const auto& info) { return std::string(info.param.name); });

// Headless without a script or the tour, any image simply runs: its console on standard
// output, nothing else there, until main returns.
TEST(Ev40Run, PlainHeadlessRunPrintsTheConsoleOfAnyImage)
{
    // Standard error is thrown away so that the text compared is standard output alone; the exact
    // match then proves that ev40 puts none of its own messages there. With both display variables
    // removed the run is headless without being told to, wherever the test is started.
    const ev40::testing::ShellOutput o =
        ev40::testing::run_shell("env -u DISPLAY -u WAYLAND_DISPLAY " + kEv40 + " run " + image("hello_uart") + " 2>/dev/null");
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.text, "hello from a plain image\n");
}

// A loop timed by the program on timer 4 with the cache off and then on: main returns both
// counts, off in its high half-word. Fast-forward skips the timer's waits alike in both.
TEST(Ev40Run, ALoopTimedWithTheCacheOnRunsFasterThanOff)
{
    // The second mode starts with a blank because it is appended straight after --headless. The
    // same figures are expected in both, which is how the test shows that skipping ahead does not
    // alter what the program measures on its own timer.
    for (const char* mode : {"", " --exact"}) {
        const ev40::testing::ShellOutput o = run("run " + image("cache_timing") + " --headless" + mode);
        ASSERT_EQ(o.status, 0) << o.text;
        // An assertion and not an expectation, since the position is used to cut the number out of
        // the text and means nothing when the words are not found.
        const size_t at = o.text.find("main returned ");
        ASSERT_NE(at, std::string::npos) << o.text;
        // "main returned " is 14 characters long, so the number starts there, and stoul stops at
        // the blank after it.
        const uint32_t counts = uint32_t(std::stoul(o.text.substr(at + 14)));
        // Undoes the packing done by the program. With ideal counts the value would be 6000 x
        // 65536 + 2500 = 393218500, giving 6000 with the cache off and 2500 with it on. They are
        // kept as doubles so that the quotient below is not cut to a whole number.
        const double off = counts >> 16, on = counts & 0xffff;
        SCOPED_TRACE(mode);
        // 500 passes of 24 cycles are 12000 cycles, or 6000 ticks of a timer that counts every
        // second cycle. The 40 ticks of tolerance leave room for what the program does around the
        // loop. This absolute check is needed beside the ratio, which would stay at 2.4 if both
        // counts were wrong by the same factor.
        EXPECT_NEAR(off, 500 * 24 / 2, 40) << "24 cycles a pass from SDRAM, timer 4 at MCLK/2";
        EXPECT_NEAR(off / on, 2.4, 0.05) << "10 cycles a pass from the cache";
    }
}

// The trace keeps the blocks asked for from the time asked for: UART0's registers and bytes,
// not the interrupt controller's lines, nothing before 0.12 ms; the console is untouched.
TEST(Ev40Run, TraceIoKeepsTheBlocksAndTheTimeAsked)
{
    // The file exists, empty, before the run: an existing regular file is accepted as the trace's
    // place, unlike the devices and inputs of the refusal table.
    const std::string trace = temp_file("run.trace", "");
    const ev40::testing::ShellOutput o = run("run " + image("hello_uart") +
                                             " --headless --trace-io " + trace + " --trace-io-only uart0 --trace-io-from 0.12ms");
    EXPECT_EQ(o.status, 0) << o.text;
    EXPECT_NE(o.text.find("hello from a plain image\n"), std::string::npos) << o.text;
    std::ifstream in(trace);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    // Without this the loop below would pass on an empty trace, having checked nothing.
    ASSERT_FALSE(lines.empty());
    for (const std::string& line : lines) {
        // A line starts with its time in microseconds, which stod reads up to the first character
        // that is not part of the number. The 0.12 ms of the option are therefore 120.0 here.
        EXPECT_GE(std::stod(line), 120.0) << line;
        EXPECT_EQ(line.find("IRQ"), std::string::npos) << line;
    }
    // The program's write to the transmit register is looked for by its ending, without the time
    // in front. The value is the letter l of "hello", 0x6c or 108, shown both as the word written
    // and as the decoded field.
    EXPECT_NE(std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
                  return l.find(" W 8 UTXH0 0x0000006c DATA=108") != std::string::npos;
              }), lines.end());
    // This one is compared as a whole line, time included: the letter e, 0x65, leaves at exactly
    // 143.875 microseconds. A change in what instructions cost or in the UART's timing moves it,
    // and the figure then has to be worked out again.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "143.875000 UART0 tx 0x65"), lines.end());
    fs::remove(trace);
}

// With --serial-wait the board holds until a terminal opens the pty, which then gets the
// console from its first byte.
TEST(Ev40Run, SerialWaitHoldsTheBoardUntilATerminalOpensThePty)
{
    // popen and not run_shell, because the test has to act while ev40 is still running: it learns
    // the device's name from the output and opens it. Standard error is joined in so that the
    // waiting message arrives on the same pipe.
    FILE* ev40 = popen((kEv40 + " run " + image("hello_uart") + " --headless --serial pty --serial-wait 2>&1").c_str(), "r");
    ASSERT_NE(ev40, nullptr);
    std::string pty;
    char line[512];
    // Ends with the first line that names the device, or at the end of the output if ev40 stops
    // without naming one; the assertion after the loop tells the two apart.
    while (pty.empty() && std::fgets(line, sizeof line, ev40)) {
        const std::string text = line;
        const std::string waiting = "ev40: waiting for a terminal to open ";
        // rfind with position 0 tests whether the line starts with the words. The length taken
        // leaves out the line feed at the end: "ev40: waiting for a terminal to open /dev/pts/3"
        // and its line feed give "/dev/pts/3".
        if (text.rfind(waiting, 0) == 0) pty = text.substr(waiting.size(), text.size() - waiting.size() - 1);
    }
    ASSERT_FALSE(pty.empty());
    // Opening the device is what releases the board. O_NOCTTY keeps it from becoming the
    // controlling terminal of the test's process, which would then be exposed to the signals such
    // a terminal sends.
    const int fd = open(pty.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0) << pty;
    std::string seen;
    const std::string expected = "hello from a plain image\n";
    // Bounded by rounds: the board runs as soon as the device is open.
    for (int round = 0; round < 300 && seen.size() < expected.size(); ++round) {
        pollfd p{fd, POLLIN, 0};
        // A round without data costs 100 ms, so 300 of them give up after 30 seconds of real time
        // and the comparison below reports what had arrived. The text may come in several pieces,
        // which is why the loop goes by its length and not by a single read.
        if (poll(&p, 1, 100) <= 0) continue;
        char buf[256];
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0) seen.append(buf, size_t(n));
    }
    EXPECT_EQ(seen, expected);
    close(fd);
    // The pipe is read to its end before pclose, which waits for the program: if ev40 still had
    // much to say, it could stand blocked on a full pipe while the test waited for it.
    std::string rest;
    while (std::fgets(line, sizeof line, ev40)) rest += line;
    EXPECT_NE(rest.find("main returned"), std::string::npos) << rest;
    // pclose returns a wait status, not the exit status; WEXITSTATUS takes the program's own
    // number out of it.
    EXPECT_EQ(WEXITSTATUS(pclose(ev40)), 0);
}

// A time-out is status 3 in a window too.
TEST(Ev40Run, WindowTimeOutEndsWithStatusThree)
{
    // The display is a local object and so lasts until the test returns, longer than the run that
    // draws on it. An empty name means that there is none to use, and going on would test the
    // refusal of a missing display instead.
    const ev40::testing::VirtualDisplay display;
    ASSERT_FALSE(display.display().empty()) << "Xvfb did not start";
    // --speed max lets the virtual second pass as fast as the host can manage, where real-time
    // pace would make the test last at least that second. The window is asked for explicitly, so a
    // display that failed could not turn this quietly into a headless run.
    const ev40::testing::ShellOutput o =
        ev40::testing::run_shell("DISPLAY=" + display.display() + " " + kEv40 + " run " + image("watchdog_spin") +
                                 " --window --speed max --timeout 1 --out " + out_dir("window") + " 2>&1");
    EXPECT_EQ(o.status, 3) << o.text;
    EXPECT_NE(o.text.find("time-out after 1 virtual seconds"), std::string::npos) << o.text;
}

TEST(Ev40Run, ScriptRunEndsWithTheScriptAndWritesItsSnapshot)
{
    const std::string shot = (scratch() / "calibration.png").string();
    // The order of the script's commands matters: the banner shows that the firmware has started,
    // and waiting for the idle program then gives it time to draw, so the picture is taken while
    // it waits for a touch and not halfway through the drawing.
    const std::string script = temp_file("shot.script", "wait-console \"Embest S3CEV40\"\nwait-idle\nsnapshot " + shot + "\n");
    const ev40::testing::ShellOutput o = run("run " + kFirmware + " --headless --serial none --script " + script);
    EXPECT_EQ(o.status, 0) << o.text;
    EXPECT_NE(o.text.find("script finished; main still running"), std::string::npos) << o.text;
    // The script ending well does not by itself prove that the picture was written, so the file is
    // looked for as well.
    EXPECT_TRUE(fs::is_regular_file(shot));
    fs::remove(shot);
}

// --serial stdio: standard input, piped, reaches UART0; the answer left in the UART's FIFO as
// main returns reaches the terminal; ev40's own line starts on a line of its own.
TEST(Ev40Serial, StandardInputReachesUart0AndTheLastBytesAreNotLost)
{
    // The doubled backslash leaves \r for printf to turn into a carriage return, which ends the
    // answer. No --serial option is given: piped standard input reaches the UART by default.
    const ev40::testing::ShellOutput o =
        ev40::testing::run_shell("printf 'Ada\\r' | " + kEv40 + " run " + image("prompt_reply") + " --headless 2>&1");
    EXPECT_EQ(o.status, 0) << o.text;
    // Position 0 makes this a test of how the output begins. Since both streams share one text, it
    // also fixes their order: the whole reply comes first, and ev40's own message follows on a new
    // line although the program's reply ended without a line feed.
    EXPECT_EQ(o.text.rfind("name? hello, Ada\nev40: main returned", 0), 0u) << o.text;
}

// Piped faster than the far end queues, nothing is lost on the way: the line carries every
// byte at its pace to a program that keeps up with it (an echo by interrupt; one that polls
// and waits for each echo to leave falls behind the line and overruns, as on the board).
TEST(Ev40Serial, MoreInputThanTheLineQueuesIsAllDelivered)
{
    // More than the 4096 bytes that UART0's far end queues ahead, the figure given in the refusal
    // of long_serial.log. A reader that pushed the input in at once would lose the last 1904 of
    // the 6000 and the carriage return with them.
    const std::string many(6000, 'x');
    const ev40::testing::ShellOutput o = ev40::testing::run_shell(
        "printf '" + many + "\\r' | " + kEv40 + " run " + image("uart_echo_irq") + " --headless 2>/dev/null");
    EXPECT_EQ(o.status, 0) << o.text;
    // An exact comparison of the console, so a single byte lost, doubled or out of place fails the
    // test, as would a message of ev40 on standard output.
    EXPECT_EQ(o.text, "echo\n" + many + "\nbye\n");
}

// A prompt without a line feed shows while the program waits for the answer.
TEST(Ev40Serial, APromptShowsBeforeItsLineEnds)
{
    // A named pipe lets the test decide when the answer arrives, while the program is already
    // running. With a plain pipe from printf the answer could be there before the prompt, and a
    // prompt held back until its line was complete would go unnoticed.
    const std::string fifo = (scratch() / "answer.fifo").string();
    // mkfifo fails on a name that exists, so the name is cleared first.
    fs::remove(fifo);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // exec replaces the shell by ev40, so the process started here, whose end is awaited below, is
    // ev40 itself. The child has to be started before the pipe is opened for writing: the opening
    // on either side blocks until the other side opens too, and with nobody reading the next line
    // would wait for ever.
    ev40::testing::Child ev40({"sh", "-c", "exec " + kEv40 + " run " + image("prompt_reply") +
                                               " --headless --timeout 600 < " + fifo},
                              (scratch() / "prompt.txt").string());
    const int answer = open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(answer, 0);
    // The heart of the test: the prompt has to be in the output although it has no line feed and
    // nothing has been answered. The answer is written after this, so the prompt cannot have been
    // pushed out by the text that follows it.
    EXPECT_TRUE(ev40.wait_for_output("name? ")) << ev40.output();
    EXPECT_EQ(ev40.output().find("hello"), std::string::npos) << "still waiting: " << ev40.output();
    ASSERT_EQ(write(answer, "Bob\r", 4), 4);
    // Closing the writing end gives ev40 the end of its standard input once the answer has been
    // read.
    close(answer);
    EXPECT_EQ(ev40.wait_at_most(std::chrono::seconds(60)), 0) << ev40.output();
    EXPECT_NE(ev40.output().find("name? hello, Bob\nev40: main returned"), std::string::npos) << ev40.output();
}

// A trace that cannot be written after the run has begun (here: past the file-size limit the
// shell sets) fails the run with status 2, naming it and why.
TEST(Ev40Run, ATraceThatCannotBeWrittenLaterFailsTheRun)
{
    const std::string trace = (scratch() / "limited.trace").string();
    // Ignoring XFSZ is essential: by default that signal kills a process that writes past the
    // file-size limit. Ignored signals stay ignored across exec, so in ev40 the write fails
    // instead with the error "File too large", which it can report. The limit of 200 blocks is
    // high enough for the run to begin and far too low for a trace of 2 virtual seconds.
    const ev40::testing::ShellOutput o = ev40::testing::run_shell(
        "sh -c 'trap \"\" XFSZ; ulimit -f 200; exec " + kEv40 + " run " + kFirmware +
        " --headless --serial none --timeout 2 --trace-io " + trace + "' 2>&1");
    EXPECT_EQ(o.status, 2) << o.text;
    EXPECT_NE(o.text.find("--trace-io \"" + trace + "\": the trace could not be written in full (File too large)"),
              std::string::npos)
        << o.text;
}

// At its limit the trace ends after its last whole line, with a warning; the run goes on.
TEST(Ev40Run, TheTraceEndsAtItsLimitAfterItsLastWholeLine)
{
    const std::string trace = (scratch() / "capped.trace").string();
    // The limit is 1 MiB and the run lasts 60 virtual seconds, far more than the trace has room
    // for. Status 3 is that of the time-out, so it shows that the board ran on to its end after
    // the trace had stopped.
    const ev40::testing::ShellOutput o = run("run " + kFirmware + " --headless --serial none --timeout 60 --trace-io " +
                                             trace + " --trace-io-limit 1");
    EXPECT_EQ(o.status, 3) << "the run's own status: " << o.text;
    EXPECT_NE(o.text.find("--trace-io \"" + trace + "\": the trace ends at its limit of 1 MiB, after its last whole "
                          "line (--trace-io-limit MIB raises it)"),
              std::string::npos)
        << o.text;
    const uintmax_t size = fs::file_size(trace);
    EXPECT_LE(size, 1u << 20);
    // Together the two bounds place the size between 1044480 and 1048576 bytes. The lower one
    // would catch a trace that gave up early, for instance one that dropped a whole buffer because
    // its last line did not fit.
    EXPECT_GT(size, (1u << 20) - 4096) << "filled to its last line";
    std::ifstream in(trace);
    std::string line, last;
    while (std::getline(in, line)) last = line;
    // A line of the trace begins with its time, so a digit in front shows that the last line was
    // not started in the middle. The conversion to unsigned char is required by isdigit, which is
    // undefined for negative values.
    EXPECT_TRUE(!last.empty() && std::isdigit(static_cast<unsigned char>(last[0]))) << last;
    // getline accepts a last line without its line feed, so the end of the file is checked
    // separately: a line cut short would have passed the check above.
    EXPECT_EQ(file_identity(trace).back(), '\n');
}

// The delays of a GIF's frames, in hundredths of a second, and whether it ends with its trailer.
std::vector<int> gif_delays(const std::string& bytes, bool& whole)
{
    // Walks through the file block by block without decoding a picture. The delays are collected
    // in the order of the frames. Where the walk meets something it does not know, or runs out of
    // bytes, it stops and whole stays false, so a caller should check that before relying on the
    // list.
    std::vector<int> delays;
    whole = false;
    // A GIF opens with 6 bytes of signature and 7 describing the screen, so the blocks start at
    // 13. If the top bit of byte 10 is set, a table of colours comes first, with 3 bytes for each
    // of 2^(n+1) colours, n being the low three bits. For n = 3 that is 3 << 4 = 48 bytes and the
    // walk starts at 61; for n = 7 it is 768 and it starts at 781.
    size_t at = 13 + (bytes.size() > 10 && (bytes[10] & 0x80) ? 3u << ((bytes[10] & 7) + 1) : 0u);
    // Data in a GIF comes as pieces with a length byte in front, closed by a length of 0. From the
    // first length byte this steps over them: 3, three bytes, 0 moves by 4 and then by 1. The
    // conversion to uint8_t matters where char is signed, as a length above 127 would otherwise
    // step backwards. In a file that breaks off, the index passes the end and the outer loop
    // stops.
    const auto skip_blocks = [&bytes](size_t& i) {
        while (i < bytes.size() && bytes[i] != 0) i += uint8_t(bytes[i]) + 1;
        ++i;
    };
    while (at < bytes.size()) {
        const uint8_t kind = uint8_t(bytes[at]);
        if (kind == 0x3b) {
            // The trailer counts just when it is the last byte. Bytes after it would mean that
            // something was still written once the recording had been closed.
            whole = at + 1 == bytes.size();
            break;
        }
        if (kind == 0x21) {
            // An extension with label 0xf9 carries the timing of the frame after it. From the
            // 0x21, offset 2 holds the block's length, 3 its flags, and 4 and 5 the delay with the
            // low byte first: 0x2c 0x01 is 300, three seconds. The shift binds tighter than the |,
            // so no parentheses are needed.
            if (uint8_t(bytes[at + 1]) == 0xf9) delays.push_back(uint8_t(bytes[at + 4]) | uint8_t(bytes[at + 5]) << 8);
            // Steps over the introducer and the label to the first length byte, where skip_blocks
            // has to begin. Other extensions, such as the one for repeating, are passed over by
            // the same route.
            at += 2;
            skip_blocks(at);
        } else if (kind == 0x2c) {
            // A frame's descriptor takes 10 bytes, the last of which holds the flags. A table of
            // its own is announced and sized as the global one is, so a frame without one advances
            // by 10 + 0 + 1 = 11 and a frame with 16 colours by 10 + 48 + 1 = 59, to the first
            // length byte of its data.
            const uint8_t packed = uint8_t(bytes[at + 9]);
            at += 10 + ((packed & 0x80) ? 3u << ((packed & 7) + 1) : 0u) + 1;  // the LZW code size
            skip_blocks(at);
        } else {
            break;
        }
    }
    return delays;
}

// At its limit the recording ends with the frame that reached it, as a whole GIF, with a
// warning; no frame lasts less than 2/100 s (browsers would show it for a tenth).
TEST(Ev40Run, TheRecordingEndsAtItsLimitAsAWholeGif)
{
    const std::string gif = (scratch() / "capped.gif").string();
    // The tour keeps the picture changing, which gives the recording enough frames to reach 1 MiB.
    // At 90 virtual seconds the run is cut off before the tour is complete, hence status 3; the
    // recording has ended by then and does not end the run.
    const ev40::testing::ShellOutput o =
        run("run " + kFirmware + " --headless --tour --serial none --timeout 90 --out " + out_dir("capped_tour") +
            " --record " + gif + " --record-limit 1");
    EXPECT_NE(o.text.find("--record " + gif + ": the recording ends at its limit of 1 MiB, at "), std::string::npos)
        << o.text;
    EXPECT_EQ(o.status, 3) << "the run's own status: " << o.text;
    const std::string bytes = file_identity(gif);
    // The frame that crosses the limit is kept, so the file is at least 1048576 bytes long. The
    // upper bound adds 160 KiB for that one frame, which makes 1212416; a file beyond it would
    // have taken in further frames after the limit.
    EXPECT_GE(bytes.size(), 1u << 20);
    EXPECT_LT(bytes.size(), (1u << 20) + (160u << 10)) << "one frame past the limit at most";
    bool whole = false;
    const std::vector<int> delays = gif_delays(bytes, whole);
    EXPECT_TRUE(whole);
    // An assertion, so that the loop below cannot pass for want of frames: an empty list of delays
    // would satisfy it without a single comparison.
    ASSERT_GT(delays.size(), 10u);
    for (const int d : delays) EXPECT_GE(d, 2);
}

}  // namespace
