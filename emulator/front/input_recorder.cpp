/*
 * Logs a run's inputs as text, one event to a line after a header. Events come from the session's
 * input callback and, after watch(), from the debugger target's change callback; both end in
 * write(). finish() adds the end event and closes the log, after which write() ignores what
 * arrives.
 */
#include "front/input_recorder.h"

#include <cerrno>
#include <cstring>

#include "debug/gdb_target.h"
#include "front/board_io.h"
#include "front/session.h"
#include "front/user_files.h"

namespace ev40 {

namespace {
InputEvent::Kind kind_of(DebuggerChange::Kind kind)
{
    switch (kind) {
    case DebuggerChange::Kind::Memory: return InputEvent::Kind::Memory;
    case DebuggerChange::Kind::Register: return InputEvent::Kind::Register;
    case DebuggerChange::Kind::Reset: return InputEvent::Kind::Reset;
    }
    return InputEvent::Kind::Reset;
}
}  // namespace

InputRecorder::InputRecorder(const std::string& path, Session& session) : path_(path), session_(session)
{
    out_.open(path, std::ios::binary | std::ios::trunc);
    if (!out_) throw UserFileError(path, std::string("cannot create the input log: ") + std::strerror(errno));
    out_ << kInputLogHeader << "\n# the inputs of a run of " << session.board().image().path()
         << ", each at the MCLK cycle it entered the board\n" << std::flush;
    // Registered last: no event can precede the header, and a constructor that throws leaves no
    // callback to a dead object.
    session.on_input([this](const InputEvent& e) { write(e); });
}

InputRecorder::~InputRecorder() { session_.on_input({}); }

void InputRecorder::watch(GdbTarget& target)
{
    // The callback holds `this`, and the destructor clears only the session's, so the target must
    // not report changes once the recorder is gone.
    target.on_change([this](const DebuggerChange& change) {
        Board& board = session_.board();
        InputEvent e;
        e.kind = kind_of(change.kind);
        e.cycle = board_io::instruction_cycle(board);
        e.pc = board.cpu().pc();
        e.address = change.address;
        e.value = change.value;
        e.bytes.assign(change.bytes.begin(), change.bytes.end());
        write(e);
    });
}

void InputRecorder::write(const InputEvent& event)
{
    if (finished_) return;
    out_ << format_input_event(event) << "\n" << std::flush;  // a crash loses nothing already taken
}

void InputRecorder::finish()
{
    if (finished_) return;
    InputEvent end;
    end.cycle = board_io::instruction_cycle(session_.board());
    write(end);
    // Set before the close is checked, so a second call neither writes another end nor throws
    // again.
    finished_ = true;
    out_.close();
    // Stream errors stick, so a write that failed earlier in the run is reported here too.
    if (!out_) throw UserFileError(path_, "the input log could not be written whole");
}

}  // namespace ev40
