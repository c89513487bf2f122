/*
 * Closes a watched run, reports its files and failures, and chooses the exit status. finish() has
 * to come before output_failures() is read, since it can add to that list. The first case that
 * applies decides: a signal, an unwritten file, the stylus driver's failure, the time-out, the
 * watcher's stop, and last the board's own result.
 */
#include "front/run/run_ending.h"

#include <iostream>

#include "front/cli/exit_status.h"
#include "front/run/interruption.h"

namespace ev40 {

int end_watched_run(RunContext& context, double timeout_seconds, const std::string& stopped)
{
    end_console_line();
    const std::vector<std::string> files = context.finish();
    for (const std::string& f : files) std::cout << "wrote " << f << "\n";
    for (const std::string& failure : context.output_failures()) std::cerr << "ev40: " << failure << "\n";
    if (interruption()) {
        std::cerr << "ev40: interrupted by " << interruption_name() << " at " << context.board().where() << "\n";
        return 0;  // ev40 ends by the signal
    }
    if (!context.output_failures().empty()) return kUsageError;
    Session& session = context.session();
    if (const StylusDriver* driver = context.driver(); driver && !driver->failure().empty()) {
        std::cerr << "ev40: " << driver->failure() << " (at " << context.board().where() << ")\n";
        return driver->failure_status();
    }
    // A board that ended by itself is not reported as timed out, even past the limit; a limit of 0
    // means none.
    if (!session.finished() && timeout_seconds > 0 &&
        session.now_ps() >= uint64_t(timeout_seconds * double(Clock::kPicosPerSecond))) {
        std::cerr << "ev40: time-out after " << timeout_seconds << " virtual seconds at " << context.board().where()
                  << "\n";
        return kTimedOut;
    }
    if (!session.finished()) {
        if (!stopped.empty()) std::cerr << "ev40: " << stopped << " at " << context.board().where() << "\n";
        return 0;
    }
    return session.result().exit_code();
}

}  // namespace ev40
