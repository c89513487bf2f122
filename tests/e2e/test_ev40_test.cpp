// `ev40 test`: scripts as tests on boards side by side, their lines and count, the JUnit
// report as a CI system's parser reads it, and the golden pictures rewritten on request.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../support/scratch_dir.h"
#include "../support/shell_command.h"
#include "front/media/png_file.h"

namespace ev40 {
namespace {

// The number of the first line of a source file of the repository that holds `text`.
int source_line_of(const std::string& file, const std::string& text)
{
    std::ifstream in(std::string(EV40_SOURCE_DIR) + "/" + file);
    int number = 0;
    for (std::string line; std::getline(in, line);) {
        // Counted before the comparison, so the first line is 1, the numbering that lcov's records
        // use as well.
        ++number;
        if (line.find(text) != std::string::npos) return number;
    }
    // Marks the test failed without stopping it; the 0 returned is a line no source has, so a
    // later search for it finds nothing.
    ADD_FAILURE() << file << " has no line with " << text;
    return 0;
}

namespace fs = std::filesystem;

using ev40::testing::kEv40;
using ev40::testing::kFirmware;
// An image that prints "ready", then ends with status 0 once it is sent a carriage return, which
// lets a script check an exit as well as console text.
const std::string kEcho = std::string(EV40_TEST_IMAGES_DIR) + "/console_echo.elf";

// Runs `ev40 test` inside a scratch directory with a "suite" folder. Most tests fill that folder
// with small scripts, call ev40_test() and compare its status and text: 0 when the scripts pass, 1
// when one fails, 2 when one could not be run at all.
class Ev40Test : public testing::ScratchDir {
protected:
    void SetUp() override
    {
        // The base goes first because dir_, used on the next line, is its member.
        ScratchDir::SetUp();
        fs::create_directories(dir_ / "suite");
    }
    testing::ShellOutput ev40_test(const std::string& args) const
    {
        // Running from the scratch directory makes the printed names relative,
        // "suite/a_echo.script", which the expected lines rely on. The output folder is given as a
        // full path, so pictures land in the same place whatever the current directory.
        return testing::run_shell("cd " + dir_.string() + " && " + kEv40 + " test --out " + path("out") + " " + args +
                                  " 2>&1");
    }
    // Two scripts that pass, one that fails, each naming its image.
    void write_suite() const
    {
        // The letters in front fix the order of the result lines.
        write("suite/a_echo.script", "# image: " + kEcho + "\nexpect-console \"ready\"\nsend \"\\r\"\nexpect-exit 0\n");
        write("suite/b_banner.script", "# image: " + kFirmware + "\nexpect-console \"Embest S3CEV40\"\nwait-idle\n"
                                       "expect-pixel 0 0 0\n");
        // Fails on its fourth line, the image comment counting as the first: b_banner finds level
        // 0 at the same pixel, and this one asks for 15.
        write("suite/c_wrong.script", "# image: " + kFirmware + "\nwait-console \"Embest\"\nwait-idle\nexpect-pixel 0 0 15\n");
        // Shows that a folder gives up its scripts alone; were this file taken as one, the counts
        // would no longer match.
        write("suite/notes.txt", "not a script\n");
    }
};

// The result lines without their times: "PASS NAME".
std::string without_times(const std::string& text)
{
    // The search for a space starts at 5, just past "PASS ", so "PASS suite/a.script 0.1 s virtual
    // ..." is cut after the script's name. FAIL lines and the count pass through whole, so their
    // wording is still compared.
    std::istringstream in(text);
    std::string out;
    for (std::string line; std::getline(in, line);)
        out += (line.rfind("PASS ", 0) == 0 ? line.substr(0, line.find(' ', 5)) : line) + "\n";
    return out;
}

TEST_F(Ev40Test, PrintsALinePerScriptInOrderThenTheCount)
{
    write_suite();
    const testing::ShellOutput o = ev40_test("suite");
    EXPECT_EQ(o.status, 1) << o.text;
    // Starting below zero makes a number that was not read fail the checks further down too.
    double virtual_s = -1, host_s = -1;
    const size_t line = o.text.find("PASS suite/b_banner.script ");
    ASSERT_NE(line, std::string::npos) << o.text;
    // sscanf counts the numbers it converted, so 2 proves the text up to the second number; the
    // words after it are not covered by the count.
    EXPECT_EQ(std::sscanf(o.text.c_str() + line, "PASS suite/b_banner.script %lf s virtual %lf s host\n", &virtual_s, &host_s), 2)
        << o.text;
    EXPECT_GT(virtual_s, 0);
    EXPECT_GT(host_s, 0);
    // Compared as one text, this fixes the order, the wording of the failure and the absence of
    // any other line, notes.txt included.
    EXPECT_EQ(without_times(o.text),
              "PASS suite/a_echo.script\n"
              "PASS suite/b_banner.script\n"
              "FAIL suite/c_wrong.script:4: expected level 15 at (0, 0), found level 0\n"
              "2 passed, 1 failed\n");
}

TEST_F(Ev40Test, ExitsZeroWhenEveryScriptPasses)
{
    write_suite();
    // Files named one by one stand in for the folder, so the failing c_wrong beside them is left
    // out.
    const testing::ShellOutput o = ev40_test("suite/a_echo.script suite/b_banner.script");
    EXPECT_EQ(o.status, 0) << o.text;
    // The newline in front keeps a count such as "12 passed" from matching.
    EXPECT_NE(o.text.find("\n2 passed, 0 failed\n"), std::string::npos) << o.text;
}

// A script names its image on its first line; --image names the image of every script.
TEST_F(Ev40Test, ImageOfTheCommandLineOverTheScriptsOwn)
{
    write("suite/elsewhere.script", "# image: /nonexistent.elf\nexpect-console \"Embest S3CEV40\"\n");
    write("suite/none.script", "expect-console \"Embest S3CEV40\"\n");
    // Both scripts are at fault in different ways and both messages are expected from one run, so
    // the first must not hide the second. The status is 2, not 1, because neither script got as
    // far as a check.
    const testing::ShellOutput own = ev40_test("suite");
    EXPECT_EQ(own.status, 2) << own.text;
    EXPECT_NE(own.text.find("ev40: suite/elsewhere.script: cannot load: /nonexistent.elf: "), std::string::npos) << own.text;
    EXPECT_NE(own.text.find("ev40: suite/none.script: no image: name one with --image or on the first line, "
                            "# image: FILE"),
              std::string::npos)
        << own.text;
    // The same two scripts now pass: the option fills in the missing image and also wins over the
    // one that names a file that does not exist.
    const testing::ShellOutput given = ev40_test("--image " + kFirmware + " suite");
    EXPECT_EQ(given.status, 0) << given.text;
    EXPECT_NE(given.text.find("2 passed, 0 failed"), std::string::npos) << given.text;
}

TEST_F(Ev40Test, ManyJobsGiveTheResultsOfOne)
{
    write_suite();
    // Four more that pass, so that four jobs have enough to share: with the three of write_suite()
    // that makes seven, 6 passed and 1 failed.
    for (int i = 0; i < 4; ++i) write("suite/d_more" + std::to_string(i) + ".script",
                                    "# image: " + kFirmware + "\nwait-idle\nexpect-segs blank\n");
    const testing::ShellOutput one = ev40_test("--jobs 1 suite");
    const testing::ShellOutput many = ev40_test("--jobs 4 suite");
    EXPECT_EQ(one.status, 1);
    EXPECT_EQ(many.status, 1);
    EXPECT_NE(one.text.find("6 passed, 1 failed"), std::string::npos) << one.text;
    // Times differ from run to run and are taken out first. What is left must match line by line,
    // so results have to be printed in suite order, not in the order in which the jobs finish.
    EXPECT_EQ(without_times(many.text), without_times(one.text));
}

// What a CI system reads: Python's own XML parser, the counts, the names, the failure.
TEST_F(Ev40Test, JUnitReportReadsBackWithTheRightCounts)
{
    write_suite();
    const testing::ShellOutput o = ev40_test("--junit " + path("report.xml") + " suite");
    // A failing script must not keep the report from being written.
    ASSERT_EQ(o.status, 1) << o.text;
    // Times vary, so the reader prints whether they are above zero, not their values. The failure
    // is tested with "is not None" because ElementTree treats an element without children as
    // false, and a failure holding just text would look absent.
    write("read.py",
          "import sys, xml.etree.ElementTree as ET\n"
          "root = ET.parse(sys.argv[1]).getroot()\n"
          "suite = root.find('testsuite')\n"
          "print(root.tag, suite.get('tests'), suite.get('failures'))\n"
          "for case in suite.findall('testcase'):\n"
          "    failure = case.find('failure')\n"
          "    virtual = case.find('properties/property[@name=\"virtual_seconds\"]').get('value')\n"
          "    print(case.get('name'), float(case.get('time')) > 0, float(virtual) > 0,\n"
          "          failure.get('message') if failure is not None else 'ok')\n");
    // With stderr in the same text, a Python traceback shows up in the failure message instead of
    // a bare mismatch.
    const testing::ShellOutput read = testing::run_shell("python3 " + path("read.py") + " " + path("report.xml") + " 2>&1");
    EXPECT_EQ(read.status, 0) << read.text;
    EXPECT_EQ(read.text,
              "testsuites 3 1\n"
              "suite/a_echo.script True True ok\n"
              "suite/b_banner.script True True ok\n"
              "suite/c_wrong.script True True suite/c_wrong.script:4: expected level 15 at (0, 0), found level 0\n");
}

// Written, then passing; a golden picture that no longer fits fails until it is written again.
TEST_F(Ev40Test, UpdateGoldenWritesWhatTheScriptsThenCompare)
{
    // The picture is named relative to the script, so this one lies in suite/golden although the
    // command runs one folder up.
    write("suite/screen.script", "wait-idle\nexpect-screen golden/calibration.png\n");
    fs::create_directories(dir_ / "suite/golden");
    const std::string golden = path("suite/golden/calibration.png");
    const std::string args = "--image " + kFirmware + " suite/screen.script";

    // A picture that does not exist yet is status 2, kept apart from the status 1 of a picture
    // that differs.
    const testing::ShellOutput missing = ev40_test(args);
    EXPECT_EQ(missing.status, 2) << missing.text;
    EXPECT_NE(missing.text.find("cannot open the golden picture"), std::string::npos) << missing.text;

    const testing::ShellOutput update = ev40_test("--update-golden " + args);
    EXPECT_EQ(update.status, 0) << update.text;
    const RgbPicture written = read_png(golden);
    EXPECT_EQ(written.width, 320);
    EXPECT_EQ(written.height, 240);
    // Without the option, the run now compares with the picture just written and must match it.
    EXPECT_EQ(ev40_test(args).status, 0);

    RgbPicture changed = written;
    // Pixel 5000 is column 200 of row 15, as 15 times 320 plus 200 gives 5000. The screen must not
    // be black there already, or the change would be none and the next run would pass.
    changed.pixels[5000] = Rgb{0, 0, 0};
    write_png(golden, changed.width, changed.height, changed.pixels);
    const testing::ShellOutput differs = ev40_test(args);
    EXPECT_EQ(differs.status, 1) << differs.text;
    // The path of the difference picture is the output folder, then the script's path without its
    // extension, then the golden picture's name with ".diff" put in.
    EXPECT_NE(differs.text.find("found 1 pixels differing, see " + path("out") + "/suite/screen/calibration.diff.png"),
              std::string::npos)
        << differs.text;
    // The run that rewrites passes even though the old picture no longer fits. The comparison
    // after it shows that the changed pixel is gone and that the board draws the same screen each
    // time.
    EXPECT_EQ(ev40_test("--update-golden " + args).status, 0);
    EXPECT_EQ(read_png(golden).pixels, written.pixels);
}

// The names a run prints ("PASS a.script", "FAIL b.script:3: ..."), in order, without times.
std::vector<std::string> script_names(const std::string& text)
{
    std::vector<std::string> names;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        // Leaves out the closing count and anything else that is not a result.
        if (line.rfind("PASS ", 0) != 0 && line.rfind("FAIL ", 0) != 0) continue;
        const std::string rest = line.substr(5);
        // find_first_of stops at either character, not at the pair: a PASS line is cut at the
        // space before its times, a FAIL line at the colon before its line number.
        names.push_back(rest.substr(0, rest.find_first_of(": ")));
    }
    return names;
}

// The parts of a suite hold every script once, whatever their number; adding a script moves
// no other from its part; the parts' JUnit reports, put together, are the whole suite's.
TEST_F(Ev40Test, ShardsSplitTheSuiteStablyAndTheirReportsMerge)
{
    for (int i = 0; i < 12; ++i)
        write("suite/s" + std::to_string(i) + ".script", "# image: " + kEcho + "\nexpect-console \"ready\"\n");
    const testing::ShellOutput whole = ev40_test("suite");
    ASSERT_EQ(whole.status, 0) << whole.text;
    // Kept in printed order and compared below with a sorted list, so the suite itself has to run
    // in byte order: s0, s1, s10, s11, s2 and so on.
    std::vector<std::string> all = script_names(whole.text);
    ASSERT_EQ(all.size(), 12u);

    std::vector<std::string> united;
    std::vector<std::vector<std::string>> parts;
    // Parts are numbered from 1, as in "1/3", while the vector of parts starts at 0.
    for (int k = 1; k <= 3; ++k) {
        const testing::ShellOutput part =
            ev40_test("--shard " + std::to_string(k) + "/3 --junit " + path("part" + std::to_string(k) + ".xml") + " suite");
        ASSERT_EQ(part.status, 0) << part.text;
        parts.push_back(script_names(part.text));
        united.insert(united.end(), parts.back().begin(), parts.back().end());
        EXPECT_LT(parts.back().size(), 12u) << "one part took the whole suite";
    }
    std::sort(united.begin(), united.end());
    // Equality of the sorted lists rules out both a script left out and a script run in two parts.
    EXPECT_EQ(united, all);

    // Sorts between s11 and s2, not at the end. A split by position in the list would therefore
    // shift s2 and those after it into other parts, and the loop below would notice.
    write("suite/s12.script", "# image: " + kEcho + "\nexpect-console \"ready\"\n");
    for (int k = 1; k <= 3; ++k) {
        std::vector<std::string> after = script_names(ev40_test("--shard " + std::to_string(k) + "/3 suite").text);
        // Taken out of whichever part received it; the others must still be the same names in the
        // same order.
        std::erase(after, "suite/s12.script");
        EXPECT_EQ(after, parts[size_t(k - 1)]) << "part " << k;
    }

    // Moves the testsuite elements of the reports under one new root and prints how many there
    // are, their names, the number of cases and the number of distinct cases. The last two agree
    // only if no script is reported twice.
    write("merge.py",
          "import sys, xml.etree.ElementTree as ET\n"
          "merged = ET.Element('testsuites')\n"
          "for name in sys.argv[1:]:\n"
          "    merged.extend(ET.parse(name).getroot().findall('testsuite'))\n"
          "cases = sorted(c.get('name') for c in merged.iter('testcase'))\n"
          "print(len(merged), [s.get('name') for s in merged], len(cases), len(set(cases)))\n");
    const testing::ShellOutput merged = testing::run_shell("python3 " + path("merge.py") + " " + path("part1.xml") + " " +
                                                           path("part2.xml") + " " + path("part3.xml") + " 2>&1");
    // The suite's name carries its part, so the three stay distinguishable once merged.
    EXPECT_EQ(merged.text, "3 ['ev40 1/3', 'ev40 2/3', 'ev40 3/3'] 12 12\n");
}

// What a CI system shows of a script: its console's last lines, and when a failure came.
TEST_F(Ev40Test, JUnitCarriesTheConsoleAndTheVirtualTimeOfAFailure)
{
    write_suite();
    ASSERT_EQ(ev40_test("--junit " + path("report.xml") + " suite").status, 1);
    // The echo script shows the console of a test that passed: "ready" and "bye" are both in it,
    // after a first line that starts with "virtual ". In the failing script's text it is the
    // second line that gives the time, between "at " and " s of virtual time".
    write("read.py",
          "import sys, xml.etree.ElementTree as ET\n"
          "cases = {c.get('name'): c for c in ET.parse(sys.argv[1]).getroot().iter('testcase')}\n"
          "echo = cases['suite/a_echo.script'].find('system-out').text\n"
          "print('ready' in echo and 'bye' in echo, echo.splitlines()[0].startswith('virtual '))\n"
          "failure = cases['suite/c_wrong.script'].find('failure').text\n"
          "print(failure.splitlines()[1].startswith('at ') and failure.endswith(' s of virtual time'))\n");
    const testing::ShellOutput read = testing::run_shell("python3 " + path("read.py") + " " + path("report.xml") + " 2>&1");
    EXPECT_EQ(read.text, "True True\nTrue\n");
}

// Two failing scripts of one name in two folders leave their pictures apart.
TEST_F(Ev40Test, ScriptsOfOneNameKeepTheirPicturesApart)
{
    for (const std::string folder : {"suite/left", "suite/right"}) {
        fs::create_directories(dir_ / folder);
        // Both scripts name "g.png", and as the name is relative to the script, each folder gets
        // its own picture.
        write(folder + "/screen.script", "wait-idle\nexpect-screen g.png\n");
    }
    ASSERT_EQ(ev40_test("--update-golden --image " + kFirmware + " suite/left suite/right").status, 0);
    for (const std::string folder : {"suite/left", "suite/right"}) {
        RgbPicture golden = read_png(path(folder + "/g.png"));
        // As before, the screen must not be black at this pixel, column 10 of the top row, or the
        // scripts would pass and leave no difference picture.
        golden.pixels[10] = Rgb{0, 0, 0};
        write_png(path(folder + "/g.png"), golden.width, golden.height, golden.pixels);
    }
    const testing::ShellOutput o = ev40_test("--image " + kFirmware + " suite/left suite/right");
    EXPECT_EQ(o.status, 1) << o.text;
    // With the script's bare name as the folder, both would write screen/g.diff.png and one would
    // be lost; the folders of the path keep them apart.
    EXPECT_TRUE(fs::is_regular_file(dir_ / "out/suite/left/screen/g.diff.png")) << o.text;
    EXPECT_TRUE(fs::is_regular_file(dir_ / "out/suite/right/screen/g.diff.png")) << o.text;
}

// "# image:" from the current directory, as the scenarios name theirs, or else beside the
// script: a suite runs from its own folder too.
TEST_F(Ev40Test, TheImageIsFoundBesideTheScript)
{
    // The scratch directory itself holds no echo.elf, so the first run can find the image only
    // beside the script.
    fs::copy_file(kEcho, dir_ / "suite/echo.elf");
    write("suite/beside.script", "# image: echo.elf\nexpect-console \"ready\"\n");
    EXPECT_EQ(ev40_test("suite/beside.script").status, 0);
    // ev40_test() would change to the scratch directory, so the command is spelled out to start in
    // the suite's folder.
    const testing::ShellOutput inside =
        testing::run_shell("cd " + path("suite") + " && " + kEv40 + " test --out " + path("out") + " beside.script 2>&1");
    EXPECT_EQ(inside.status, 0) << inside.text;
}

TEST_F(Ev40Test, AScriptOverItsHostTimeFails)
{
    // The wait is the first command, so the limit runs out there however slowly the board starts.
    write("suite/long.script", "# image: " + kFirmware + "\nwait 3000000\n");
    // Running out of host time counts as a failure of the script, status 1, and the message names
    // the line and the command it was stopped at.
    const testing::ShellOutput o = ev40_test("--script-timeout 0.05 suite/long.script");
    EXPECT_EQ(o.status, 1) << o.text;
    EXPECT_NE(o.text.find("FAIL suite/long.script: the host-time limit of 0.05 s (--script-timeout) ran out at "
                          "suite/long.script:2 wait"),
              std::string::npos)
        << o.text;
}

// The scripts' coverage added up, as lcov and genhtml read it: a line two scripts ran counts
// the runs of both.
TEST_F(Ev40Test, CoverageOfAllTheScriptsReadsInLcovAndGenhtml)
{
    write("suite/a.script", "# image: " + kFirmware + "\nexpect-console \"Embest S3CEV40\"\n");
    write("suite/b.script", "# image: " + kFirmware + "\nwait-idle\n");
    // Three runs of the same two scripts, once together and once each alone, so the sum in the
    // shared tracefile can be checked against its parts.
    ASSERT_EQ(ev40_test("--coverage " + path("both.info") + " suite").status, 0);
    ASSERT_EQ(ev40_test("--coverage " + path("a.info") + " suite/a.script").status, 0);
    ASSERT_EQ(ev40_test("--coverage " + path("b.info") + " suite/b.script").status, 0);
    // lcov and genhtml have to be installed; without them the shell's status is not 0 and the test
    // fails.
    const testing::ShellOutput summary = testing::run_shell("lcov --summary " + path("both.info") + " 2>&1");
    EXPECT_EQ(summary.status, 0) << summary.text;
    EXPECT_NE(summary.text.find("lines......: "), std::string::npos) << summary.text;
    const testing::ShellOutput html = testing::run_shell("genhtml -q -o " + path("html") + " " + path("both.info") + " 2>&1");
    EXPECT_EQ(html.status, 0) << html.text;
    EXPECT_TRUE(fs::is_regular_file(dir_ / "html/index.html"));
    // The count of the UART's wait for room, in each tracefile.
    const std::string wait_line = "DA:" + std::to_string(source_line_of("firmware/bsp/src/uart.cpp",
                                                                        "while (UFSTAT0 & UFSTAT0_TX_FULL_MASK)")) + ",";
    auto count = [this, &wait_line](const std::string& file) {
        std::ifstream in(path(file));
        bool uart = false;
        for (std::string line; std::getline(in, line);) {
            if (line.rfind("SF:", 0) == 0) uart = line.find("/bsp/src/uart.cpp") != std::string::npos;
            if (uart && line.rfind(wait_line, 0) == 0) return std::stoull(line.substr(wait_line.size()));
        }
        // Of the type std::stoull returns, since a lambda without a declared return type must
        // deduce the same one from each return. A line that is not found counts as never run.
        return 0ull;
    };
    // Without this, three counts of zero would satisfy the sum below. The sum also relies on a
    // script running the same way each time.
    EXPECT_GT(count("a.info"), 0u);
    EXPECT_EQ(count("both.info"), count("a.info") + count("b.info"));
}

// The example of a failure kept beside the scenarios, out of their suite.
TEST(Scenarios, TheFailingExampleSaysWhereAndWhatItFound)
{
    // A full path, so the names in the output are full paths as well and the expected text is
    // built from it. This test has no scratch directory, and its pictures go to a fixed folder
    // under the system's temporary one.
    const std::string dir = std::string(EV40_SOURCE_DIR) + "/scenarios/failing";
    const testing::ShellOutput o =
        testing::run_shell(kEv40 + " test --image " + kFirmware + " --out " + (fs::temp_directory_path() / "ev40_failing").string() +
                           " " + dir + " 2>&1");
    EXPECT_EQ(o.status, 1) << o.text;
    // The banner's last lines, whatever the addresses of this build.
    const std::string head = "FAIL " + dir + "/wrong-version.script:4: expected \"Varn Firmware 0.02\" on the console "
                             "within 1000 ms, found the last lines \"    Dir. de inicio ... 0x";
    const std::string tail = "\" / \"" + std::string(43, '*') + "\"\n0 passed, 1 failed\n";
    // A search from the end that is limited to position 0 asks whether the text starts with head.
    EXPECT_EQ(o.text.rfind(head, 0), 0u) << o.text;
    // Must stop the test: with a shorter text the unsigned subtraction below would wrap around and
    // substr would throw.
    ASSERT_GE(o.text.size(), tail.size()) << o.text;
    EXPECT_EQ(o.text.substr(o.text.size() - tail.size()), tail) << o.text;
    // The address of the line before lies between head and this piece, which is why the message is
    // checked in three pieces and not as one text.
    EXPECT_NE(o.text.find("\" / \"    Dir. de fin ...... 0x"), std::string::npos) << o.text;
}

}  // namespace
}  // namespace ev40
