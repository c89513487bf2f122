/*
 * Turns one script path into a verdict, in two phases. Preparation reads and parses the script,
 * settles which image it uses, loads that image through the cache and checks the files and symbols
 * the commands name, stopping at the first problem. The run builds a new board, advances it step
 * by step while a ScriptPlayer drives it, and then judges the player's state together with the
 * session's result. Exceptions of a run end up as text in its result, and the coverage total that
 * runs may share is merged under a mutex.
 */
#include "front/scripts/script_test.h"

#include <chrono>
#include <filesystem>

#include "front/cli/user_files.h"
#include "front/media/png_file.h"
#include "front/run/run_context.h"
#include "front/scripts/script_player.h"
#include "semihosting/board_semihosting.h"

namespace ev40 {

namespace {
namespace fs = std::filesystem;

constexpr const char* kImagePrefix = "# image:";
constexpr const char* kUtf8Bom = "\xef\xbb\xbf";
// Far more than the 8 MiB of SDRAM an image can fill, with its symbols and debug sections.
constexpr uint64_t kMaxImageBytes = 64ull << 20;
// What a report keeps of the console.
constexpr size_t kTailLines = 40;
constexpr size_t kTailBytes = 8192;

using HostClock = std::chrono::steady_clock;

// Plays the script to its end, its failure, the end of the board's run or the host-time limit;
// returns false at the limit.
bool play(RunContext& context, const ScriptPlayer& player, double limit_seconds, HostClock::time_point start)
{
    Session& session = context.session();
    // The script's own end is tested before the clock, so a script that finishes during its last
    // step counts as in time however long that step took.
    while (!session.finished() && !player.done() && player.failure().empty()) {
        // Looked at between ticks, so a run can pass the limit by the length of one tick; a limit
        // of 0 or less switches it off.
        if (limit_seconds > 0 && std::chrono::duration<double>(HostClock::now() - start).count() > limit_seconds) return false;
        context.tick(session.now_ps() + Session::kStepPs);
    }
    return true;
}

// The verdict once the script has been played.
void judge(Session& session, const ScriptPlayer& player, ScriptTestResult& result)
{
    // The order of the checks decides which message wins: the player's failure names a line of the
    // script, so it goes before the more general reasons.
    if (!player.failure().empty()) {
        result.failure = player.failure();
        return;
    }
    // A nonzero status fails the test even when all commands are done, unless the script expected
    // the end. An end with status 0 before the script is through falls to the next check.
    if (session.finished() && !player.expected_the_end() && session.result().exit_code() != 0) {
        result.failure = result.script + ": the run ended " + (player.done() ? "" : "before the script did ") +
                         "(status " + std::to_string(session.result().exit_code()) + "): " + session.result().message;
        return;
    }
    if (!player.done()) {
        result.failure = result.script + ": the run ended before the script's end (" + player.current() + ")";
        return;
    }
    result.passed = true;
}

std::unique_ptr<Board> make_board(const ScriptTest& test, const ScriptTestSetup& setup, ScriptTestResult& result)
{
    BoardOptions options;
    options.pictures_dir = setup.pictures_dir;
    options.fast_forward = true;
    auto board = std::make_unique<Board>(test.image, options);
    // The sink keeps a reference to the result, so the result must outlive the board. In
    // run_script_test it is declared outside the try block that holds the context.
    board->diagnostics().set_sink([&result](const Report& r) { result.notes.push_back(r.format()); });
    if (setup.semihosting)
        board->set_host_calls(std::make_unique<BoardSemihosting>(*board, SemihostingConsole{}, setup.semihosting_root));
    return board;
}

// The console's last kTailLines lines, at most kTailBytes of them.
std::string console_tail(const std::string& console)
{
    // The byte limit sets the earliest start, so the first line of the tail can be cut in the
    // middle.
    size_t begin = console.size() > kTailBytes ? console.size() - kTailBytes : 0;
    size_t lines = 0;
    for (size_t i = console.size(); i > begin; --i)
        if (console[i - 1] == '\n' && i < console.size() && ++lines == kTailLines) {
            begin = i;
            break;
        }
    return console.substr(begin);
}

// "# image: FILE" from the current directory, or else beside the script.
std::string resolve_image(const std::string& named, const std::string& script, std::string& problem)
{
    std::error_code error;
    // An absolute name is returned without a look at the disk; if it is missing, loading the image
    // reports that. The error_code overloads keep exists() from throwing.
    if (fs::path(named).is_absolute() || fs::exists(named, error)) return named;
    const fs::path folder = fs::path(script).parent_path();
    const std::string beside = ((folder.empty() ? fs::path(".") : folder) / named).string();
    if (fs::exists(beside, error)) return beside;
    problem = script + ":1: # image: " + named + ": no such file (tried " + named + " from the current directory and " +
              beside + " beside the script)";
    return "";
}

// The image, read once for every script that names it.
const ElfImage* load_image_once(const std::string& image, const std::string& script, ImageCache& images,
                                std::string& problem)
{
    // The key is the path as spelled, so a.elf and ./a.elf are loaded separately. A failed load is
    // not stored, and the next script that names the image gets a message of its own.
    if (auto it = images.find(image); it != images.end()) return &it->second;
    try {
        check_input_file(image, "firmware image", kMaxImageBytes);
        // A std::map does not move its elements when others are added, so pointers handed out
        // earlier stay valid.
        return &images.emplace(image, ElfImage::load(image)).first->second;
    } catch (const UserFileError& e) {
        problem = script + ": cannot load: " + e.what();
    } catch (const LoadError& e) {
        problem = script + ": cannot load: " + e.what();
    }
    return nullptr;
}
}  // namespace

std::string script_image(const std::string& text)
{
    const size_t from = text.rfind(kUtf8Bom, 0) == 0 ? 3 : 0;
    // Without a newline find() gives npos; the count is then still huge and substr() cuts it to
    // what is there.
    const std::string first = text.substr(from, text.find('\n', from) - from);
    if (first.rfind(kImagePrefix, 0) != 0) return "";
    // Starts behind the 8 characters of the prefix. In "# image: a.elf" begin is 9 and end is 13,
    // which gives the 5 characters of a.elf; only blanks after the colon leave begin at npos and
    // the name empty.
    const size_t begin = first.find_first_not_of(" \t", std::string(kImagePrefix).size());
    const size_t end = first.find_last_not_of(" \t\r");
    return begin == std::string::npos ? "" : first.substr(begin, end + 1 - begin);
}

std::string script_out_dir(const std::string& out, const std::string& script)
{
    std::error_code error;
    const fs::path absolute = fs::absolute(script, error).lexically_normal();
    fs::path relative = absolute.lexically_relative(fs::current_path(error));
    // relative_path() drops the root, because joining OUT with an absolute path would discard OUT.
    // From /w, tests/a.script goes to OUT/tests/a and /x/a.script goes to OUT/x/a.
    if (relative.empty() || *relative.begin() == "..") relative = absolute.relative_path();
    return (fs::path(out) / relative.replace_extension()).string();
}

// Cheap steps come first: the script must parse before an image is looked for, and the image must
// load before symbols are checked against it. When a problem is returned, `test` may be partly
// filled and must not be run.
std::string prepare_script_test(const std::string& script, const ScriptTestSetup& setup, ImageCache& images,
                                ScriptTest& test)
{
    test.script = script;
    test.out_dir = script_out_dir(setup.out_dir, script);
    std::string text;
    try {
        const std::vector<uint8_t> bytes = read_input_file(script, "script", kMaxScriptBytes);
        text.assign(bytes.begin(), bytes.end());
        test.commands = parse_stylus_script(text, script);
    } catch (const UserFileError& e) {
        return e.what();
    } catch (const ScriptError& e) {
        return std::string("bad script: ") + e.what();
    }
    std::string problem;
    if (!setup.image.empty()) {
        test.image = setup.image;
    } else {
        const std::string named = script_image(text);
        if (named.empty()) return script + ": no image: name one with --image or on the first line, # image: FILE";
        test.image = resolve_image(named, script, problem);
        if (!problem.empty()) return problem;
    }
    const ElfImage* image = load_image_once(test.image, script, images, problem);
    if (!image) return problem;
    if (problem = script_files_problem(test.commands, script, setup.update_golden); !problem.empty()) return problem;
    return script_symbols_problem(test.commands, script, *image);
}

// When coverage is counted, `coverage_lock` must not be null.
ScriptTestResult run_script_test(const ScriptTest& test, const ScriptTestSetup& setup, CoverageData* coverage,
                                 std::mutex* coverage_lock)
{
    ScriptTestResult result;
    result.script = test.script;
    const auto start = HostClock::now();
    try {
        RunContext context(make_board(test, setup, result), RunSetup{Serial::None, "", {}, ""});
        std::unique_ptr<Coverage> lines;
        if (setup.coverage && coverage) lines = std::make_unique<Coverage>(context.board());
        auto player = std::make_unique<ScriptPlayer>(test.commands, test.script,
                                                     ScriptPlayerOptions{test.out_dir, setup.update_golden});
        // The context takes ownership of the player; this reference is how the loop and the
        // verdict still see its state, and it is good only while the context keeps the driver.
        const ScriptPlayer& played = *player;
        context.set_driver(std::move(player));
        const bool in_time = play(context, played, setup.host_limit_seconds, start);
        context.finish();
        result.virtual_seconds = context.board().clock().seconds();
        result.console_tail = console_tail(context.board().console());
        if (in_time) {
            judge(context.session(), played, result);
        } else {
            char limit[32];
            std::snprintf(limit, sizeof limit, "%g", setup.host_limit_seconds);
            result.failure = test.script + ": the host-time limit of " + limit + " s (--script-timeout) ran out at " +
                             played.current();
        }
        // The count is completed before the lock is taken, so other runs wait only for the merge.
        // A run that timed out still adds its lines; one that threw does not.
        if (lines) {
            const CoverageData counted = lines->finish();
            const std::lock_guard<std::mutex> lock(*coverage_lock);
            coverage->merge(counted);
        }
    } catch (const LoadError& e) {
        result.failure = test.script + ": cannot load: " + e.what();
    } catch (const ImageFileError& e) {
        result.failure = test.script + ": " + e.what();
    } catch (const std::exception& e) {
        result.failure = test.script + ": internal error: " + e.what();
    }
    // Set after the handlers, so failed runs report their time too.
    result.host_seconds = std::chrono::duration<double>(HostClock::now() - start).count();
    return result;
}

}  // namespace ev40
