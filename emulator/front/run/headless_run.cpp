/*
 * Steps a session towards virtual-time targets until it ends or something stops it, then turns the
 * outcome into messages and an exit status. The loop asks the pacer how far the board may go and
 * hands that to context.tick(), looking for reasons to stop between ticks. Every way out of the
 * loop meets the same closing steps: the driver's failure is taken up, the outputs are finished,
 * the cause goes to standard error and the status is chosen.
 */
#include "front/run/headless_run.h"

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <thread>

#include "front/cli/exit_status.h"
#include "front/run/interruption.h"

namespace ev40 {

namespace {
// Gives, for example, "virtual 12.0 s, host 6.0 s, 2.00x".
std::string timing(Session& session, const Pacer& pacer)
{
    char buf[96];
    const double virt = session.board().clock().seconds();
    const double host = pacer.host_seconds();
    std::snprintf(buf, sizeof buf, "virtual %.1f s, host %.1f s, %s", virt, host, format_ratio(virt, host).c_str());
    return buf;
}

void print_summary(RunContext& context, const Pacer& pacer, const std::vector<std::string>& files)
{
    Session& s = context.session();
    std::ostringstream out;
    out << "\n--- summary ---\n";
    if (DemoTour* tour = context.tour())
        out << "packs shown:   " << tour->packs_shown() << " of " << DemoTour::kAlbumPacks << "\n";
    char line[128];
    const double virt = s.board().clock().seconds();
    const double host = pacer.host_seconds();
    std::snprintf(line, sizeof line, "virtual time:  %.3f s\nhost time:     %.3f s\nspeed:         %s real time\n",
                  virt, host, format_ratio(virt, host).c_str());
    out << line;
    out << "files written: " << files.size() << "\n";
    for (const std::string& f : files) out << "  " << f << "\n";
    std::cout << out.str() << std::flush;
}
}  // namespace

int run_headless(RunContext& context, const HeadlessLimits& limits)
{
    Session& session = context.session();
    Pacer pacer(limits.speed, session.now_ps());
    // Counted from the session's present time, not from zero. Without a limit the deadline is the
    // largest value, so the comparison and the min below need no special case.
    const uint64_t deadline = limits.timeout_seconds > 0
                                  ? session.now_ps() + uint64_t(limits.timeout_seconds * double(Clock::kPicosPerSecond))
                                  : UINT64_MAX;
    std::string stop;
    bool timed_out = false;
    int driver_status = 0;  // the driver could not go on: `stop` says where and why
    while (!session.finished()) {
        if (interruption()) {
            stop = "interrupted by " + interruption_name();
            break;
        }
        if (context.output_failed()) {
            stop = "a file could not be written";
            break;
        }
        StylusDriver* driver = context.driver();
        if (driver && driver->done() && limits.stop_when_driver_done) {
            stop = driver->end_of_inputs() + "; main still running";
            break;
        }
        // Leaves `stop` empty, as the code after the loop fills it from the driver whichever way
        // the loop ended.
        if (driver && !driver->failure().empty()) break;
        if (session.now_ps() >= deadline) {
            stop = "time-out after " + std::to_string(limits.timeout_seconds) + " virtual seconds" +
                   (driver && !driver->done() ? " (" + driver->current() + ")" : "");
            timed_out = true;
            break;
        }
        // Unpaced, the pacer's target is UINT64_MAX, so this cap is what keeps a tick from being
        // asked to go past the deadline.
        const uint64_t target = std::min(pacer.target_ps(), deadline);
        // Paced and ahead of the host: sleep a little and go round again, so that signals and
        // failures are still looked at.
        if (target <= session.now_ps()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        context.tick(target);
    }
    // Also when the board's run ended: an expectation may have failed with it.
    if (StylusDriver* driver = context.driver(); driver && !driver->failure().empty()) {
        stop = driver->failure();
        driver_status = driver->failure_status();
        timed_out = driver_status == kTimedOut;
    }
    end_console_line();
    const std::vector<std::string> files = context.finish();
    // A driver's failure is reported first, even if the session has finished as well.
    if (driver_status != 0) {
        std::cerr << "ev40: " << stop << " (at " << context.board().where() << "; " << timing(session, pacer) << ")\n";
    } else if (session.finished()) {
        std::cerr << "ev40: " << session.result().message << " (" << timing(session, pacer) << ")\n";
    } else {
        std::cerr << "ev40: " << stop << " at " << context.board().where() << "; last console line "
                  << context.board().last_console_line() << " (" << timing(session, pacer) << ")\n";
    }
    for (const std::string& failure : context.output_failures()) std::cerr << "ev40: " << failure << "\n";
    const bool outputs_failed = !context.output_failures().empty();
    if (DemoTour* tour = context.tour()) {
        print_summary(context, pacer, files);
        if (outputs_failed) return kUsageError;
        // Being through is not enough: every pack must have been shown and the session must have
        // ended by main returning.
        const bool complete = tour->done() && tour->packs_shown() == DemoTour::kAlbumPacks && session.finished() &&
                              session.result().outcome == Outcome::MainReturned;
        if (!complete) {
            std::cerr << "ev40: the tour did not complete: " << tour->current() << "\n";
            // Time-out first, then the program's own non-zero code; a session that ended with 0
            // but missed packs still gives kTourIncomplete.
            if (timed_out) return kTimedOut;
            return session.finished() && session.result().exit_code() != 0 ? session.result().exit_code()
                                                                           : kTourIncomplete;
        }
        return 0;
    }
    if (!files.empty()) {
        std::cout << "files written:\n";
        for (const std::string& f : files) std::cout << "  " << f << "\n";
    }
    if (outputs_failed) return kUsageError;
    if (driver_status != 0) return driver_status;
    // A script that expected the end makes it a success, whatever the program's exit code.
    if (session.finished())
        return context.driver() && context.driver()->expected_the_end() ? 0 : session.result().exit_code();
    // Reached with the session unfinished: a run stopped by a signal or by the script's end gives
    // 0.
    return timed_out ? kTimedOut : 0;
}

}  // namespace ev40
