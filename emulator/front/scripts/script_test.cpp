#include "front/scripts/script_test.h"

#include <chrono>

#include "board/elf_image.h"
#include "front/cli/user_files.h"
#include "front/media/png_file.h"
#include "front/run/run_context.h"
#include "front/scripts/script_player.h"
#include "front/scripts/stylus_script.h"

namespace ev40 {

namespace {
constexpr const char* kImagePrefix = "# image:";

// Plays the script to its end, its failure, or the end of the board's run.
void play(RunContext& context, const ScriptPlayer& player)
{
    Session& session = context.session();
    while (!session.finished() && !player.done() && player.failure().empty())
        context.tick(session.now_ps() + Session::kStepPs);
}

// The verdict once the script has been played.
void judge(Session& session, const ScriptPlayer& player, ScriptTestResult& result)
{
    if (!player.failure().empty()) {
        result.failure = player.failure();
        return;
    }
    if (session.finished() && !player.expected_the_end() && session.result().exit_code() != 0) {
        result.failure = result.script + ": the run ended " + (player.done() ? "" : "before the script did ") +
                         "(status " + std::to_string(session.result().exit_code()) + "): " + session.result().message;
        return;
    }
    if (!player.done()) {
        result.failure = result.script + ": main returned before the script's end (" + player.current() + ")";
        return;
    }
    result.passed = true;
}

std::unique_ptr<Board> make_board(const std::string& image, const ScriptTestSetup& setup, ScriptTestResult& result)
{
    BoardOptions options;
    options.pictures_dir = setup.pictures_dir;
    options.fast_forward = true;
    auto board = std::make_unique<Board>(image, options);
    board->diagnostics().set_sink([&result](const Report& r) { result.notes.push_back(r.format()); });
    return board;
}
}  // namespace

std::string script_image(const std::string& text)
{
    const std::string first = text.substr(0, text.find('\n'));
    if (first.rfind(kImagePrefix, 0) != 0) return "";
    const size_t begin = first.find_first_not_of(" \t", std::string(kImagePrefix).size());
    const size_t end = first.find_last_not_of(" \t\r");
    return begin == std::string::npos ? "" : first.substr(begin, end + 1 - begin);
}

ScriptTestResult run_script_test(const std::string& script, const ScriptTestSetup& setup)
{
    ScriptTestResult result;
    result.script = script;
    const auto start = std::chrono::steady_clock::now();
    try {
        const std::vector<uint8_t> bytes = read_input_file(script, "script", kMaxScriptBytes);
        const std::string text(bytes.begin(), bytes.end());
        std::vector<StylusCommand> commands = parse_stylus_script(text, script);
        const std::string image = setup.image.empty() ? script_image(text) : setup.image;
        if (image.empty()) {
            result.failure = script + ": no image: name one with --image or on the first line, # image: FILE";
            return result;
        }
        if (const std::string problem = script_files_problem(commands, script, setup.update_golden); !problem.empty()) {
            result.failure = problem;
            return result;
        }
        RunContext context(make_board(image, setup, result), RunSetup{Serial::None, "", {}, ""});
        auto player = std::make_unique<ScriptPlayer>(std::move(commands), script,
                                                     ScriptPlayerOptions{setup.out_dir, setup.update_golden});
        const ScriptPlayer& played = *player;
        context.set_driver(std::move(player));
        play(context, played);
        context.finish();
        judge(context.session(), played, result);
        result.virtual_seconds = context.board().clock().seconds();
    } catch (const ScriptError& e) {
        result.failure = std::string("bad script: ") + e.what();
    } catch (const UserFileError& e) {
        result.failure = e.what();
    } catch (const LoadError& e) {
        result.failure = script + ": cannot load: " + e.what();
    } catch (const ImageFileError& e) {
        result.failure = script + ": " + e.what();
    } catch (const std::exception& e) {
        result.failure = script + ": internal error: " + e.what();
    }
    result.host_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return result;
}

}  // namespace ev40
