#include "front/run_command.h"

#include <cstdio>
#include <iostream>

#include "debug/gdb_server.h"

namespace ev40 {

namespace {
constexpr int kLoadFailure = 2;
}

int run_command(const RunOptions& options)
{
    BoardOptions board_options;
    board_options.pictures_dir = options.pictures_dir;
    if (!parse_mode(options.start_mode, board_options.start_mode)) {
        std::cerr << "ev40: unknown start mode \"" << options.start_mode
                  << "\" (svc, irq, fiq, abt, und, usr or sys)\n";
        return kLoadFailure;
    }
    board_options.bus_errors = options.bus_errors == "abort" ? BusErrorPolicy::Abort : BusErrorPolicy::Stop;

    std::unique_ptr<Board> board;
    try {
        board = std::make_unique<Board>(options.image, board_options);
    } catch (const LoadError& e) {
        std::cerr << "ev40: cannot load: " << e.what() << "\n";
        return kLoadFailure;
    }
    board->diagnostics().set_sink([](const Report& r) { std::cerr << "ev40: " << r.format() << "\n"; });
    if (options.serial == "stdio")
        board->set_console_sink([](uint8_t byte) {
            std::fputc(byte, stdout);
            if (byte == '\n') std::fflush(stdout);
        });

    const RunResult result =
        options.gdb_port >= 0
            ? run_with_gdb(*board, GdbServerOptions{uint16_t(options.gdb_port), options.gdb_wait},
                           RunLimits{options.timeout_seconds})
            : board->run(RunLimits{options.timeout_seconds});
    std::fflush(stdout);
    if (result.outcome == Outcome::MainReturned)
        std::cerr << "ev40: " << result.message << " (r0 = " << result.return_value << ")\n";
    else
        std::cerr << "ev40: " << result.message << "\n";
    return result.exit_code();
}

}  // namespace ev40
