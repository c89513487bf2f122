// The GDB remote-serial-protocol server of `ev40 run --gdb PORT`: one debugger at a time on
// 127.0.0.1, the board run in slices of virtual time between which the connection is
// polled (for Ctrl-C, a new client or a disconnect). While the board is halted the server
// waits on the connection and virtual time stands still.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "board/board.h"
#include "debug/gdb_session.h"
#include "debug/gdb_target.h"
#include "debug/panel_tools.h"
#include "debug/rsp_packet.h"
#include "debug/tcp_socket.h"
#include "history/timeline.h"

namespace ev40 {

struct GdbServerOptions {
    uint16_t port = 0;          // 0: any free port
    bool wait = false;          // hold at main until a debugger has attached and continued
    IoTrace* trace = nullptr;   // what `monitor trace` switches; none: no trace file
    // run(): how far virtual time may have gone by now, asked between slices (a front end's
    // pace, which also serves its console there); none: as fast as the host allows.
    std::function<uint64_t()> paced_until = {};
    // Whether the run is to end now (Ctrl-C): every wait and run returns, as if the time
    // asked for had come.
    std::function<bool()> interrupted = {};
};

class GdbServer {
public:
    // While a debugger is attached, a state of the board at least every tenth of a virtual
    // second for going back, within this memory.
    static constexpr Timeline::Limits kHistory{Clock::kPicosPerSecond / 10, size_t(192) << 20};

    // Listens at once; throws std::runtime_error if the port cannot be had. `history` is the
    // run's, which reverse execution goes back through; `panel` serves `monitor pen` and
    // `monitor png`.
    GdbServer(Board& board, Timeline& history, GdbServerOptions options, std::function<void(const std::string&)> log,
              PanelTools panel = {});
    ~GdbServer();

    uint16_t port() const { return listener_.port(); }
    GdbTarget& target() { return target_; }
    // The program's whole run, as Board::run, with a debugger in control while one is
    // attached, at the pace of options.paced_until. Ends with the program, at the time limit,
    // when the debugger kills it, or (Outcome::Timeout) when options.interrupted says so.
    RunResult run(RunLimits limits);
    // As Board::run_until_picoseconds, for front ends that run the board in steps: returns
    // Outcome::Timeout once the board has reached `ps` (however long a debugger kept it
    // halted), or the end of the run. With `wait`, the first call halts at main first.
    RunResult run_until_picoseconds(uint64_t ps);

private:
    enum class Next { Serve, Resume, Finish, Interrupted };

    bool interrupted() const { return options_.interrupted && options_.interrupted(); }
    void accept_client();
    void wait_for_client();
    void wait_for_pace();
    void forget_the_end();
    void refuse_extra_clients();
    void drop_client(const std::string& why);
    bool read_client();
    Next serve_halted();
    Next handle_event(const rsp::PacketReader::Event& event);
    void poll_while_running();
    Next handle_packet(const std::string& payload);
    void halt(const StopReason& reason);
    void send_packet(const std::string& payload);
    StopReason final_stop(const RunResult& result) const;
    void run_slice(uint64_t end_ps);
    StopReason debug_stop() const;
    void go_back(GdbSession::Action action);
    void start();
    RunResult finished();

    Board& board_;
    GdbServerOptions options_;
    std::function<void(const std::string&)> log_;
    GdbTarget target_;
    Timeline& history_;  // the run's: kept at the debugger's pace while one is attached
    TcpListener listener_;
    std::unique_ptr<TcpStream> client_;
    std::unique_ptr<GdbSession> session_;
    rsp::PacketReader reader_{GdbSession::kPacketSize};
    std::deque<std::string> queued_;   // packets that came while the board ran
    std::string last_sent_;
    bool halted_ = false;
    std::optional<RunResult> final_;   // the program can run no further
    bool killed_ = false;
    bool started_ = false;
    bool holding_ = false;             // --gdb-wait: at main until a debugger continues
};

// The server's log as `ev40 run` writes it: each line on standard error.
void log_to_stderr(const std::string& line);

}  // namespace ev40
