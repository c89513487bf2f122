/*
 * Writes a run's inputs to a text log, one flushed line per event, and cuts the log back when the
 * board's time goes back. Session inputs and the debugger's changes both end in write(), which
 * notes the cycle and file offset of the line. forget_after() uses those notes to find where to
 * cut. finish() adds the closing event, after which further events and cuts are ignored.
 */
#include "front/recording/input_recorder.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "debug/gdb_target.h"
#include "front/cli/user_files.h"
#include "front/run/session.h"

namespace ev40 {

namespace {
InputEvent::Kind kind_of(DebuggerChange::Kind kind)
{
    switch (kind) {
    case DebuggerChange::Kind::Memory: return InputEvent::Kind::Memory;
    case DebuggerChange::Kind::Register: return InputEvent::Kind::Register;
    case DebuggerChange::Kind::Reset: return InputEvent::Kind::Reset;
    }
    // Reached only for a value outside the enumeration; without it the function would end with no
    // return value.
    return InputEvent::Kind::Reset;
}
}  // namespace

InputRecorder::InputRecorder(const std::string& path, Session& session, const InputLogOrigin& origin)
    : path_(path), session_(session)
{
    // This check has to come before the open below, which truncates whatever the path names.
    check_output_file(path, "input log");  // a regular file or a new name: never a device
    out_.open(path, std::ios::binary | std::ios::trunc);
    if (!out_) throw UserFileError(path, std::string("cannot create the input log: ") + std::strerror(errno));
    out_ << kInputLogHeader << "\n# the inputs of a run of " << session.board().image().path()
         << ", each at the MCLK cycle it entered the board\n" << format_input_log_origin(origin) << std::flush;
    session.on_input([this](const InputEvent& e) { write(e); });
    session.on_went_back([this] { forget_after(session_.board().instruction_cycle()); });
}

InputRecorder::~InputRecorder()
{
    // The callbacks hold this object's address, so the session must drop them before the object
    // goes.
    session_.on_input({});
    session_.on_went_back({});
}

void InputRecorder::watch(GdbTarget& target)
{
    // Callbacks on the target pass through the same write() and forget_after() as the session's,
    // so both sources share one file and one list of offsets.
    target.on_went_back([this] { forget_after(session_.board().instruction_cycle()); });
    target.on_change([this](const DebuggerChange& change) {
        Board& board = session_.board();
        InputEvent e;
        e.kind = kind_of(change.kind);
        e.cycle = board.instruction_cycle();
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
    // The offset is taken before the line is written, so it marks the line's first byte, where a
    // later cut must fall.
    written_.push_back({event.cycle, std::streamoff(out_.tellp())});
    out_ << format_input_event(event) << "\n" << std::flush;  // a crash loses nothing already taken
}

void InputRecorder::forget_after(uint64_t cycle)
{
    if (finished_) return;
    // Events at exactly `cycle` stay. With lines at cycles 100, 250 and 400, going back to 250
    // cuts the file at the start of the line for 400. The search relies on the list being in cycle
    // order.
    auto first = std::find_if(written_.begin(), written_.end(), [cycle](const Written& w) { return w.cycle > cycle; });
    if (first == written_.end()) return;
    const std::streamoff start = first->start;
    written_.erase(first, written_.end());
    // Closing first puts buffered text into the file before its size changes.
    out_.close();
    std::error_code error;
    std::filesystem::resize_file(path_, uintmax_t(start), error);
    // Opening with in and out together keeps the contents; out alone would empty the file.
    out_.open(path_, std::ios::binary | std::ios::in | std::ios::out);
    out_.seekp(0, std::ios::end);
    // Set after the open, because a successful open clears the stream's error state.
    if (error) out_.setstate(std::ios::badbit);  // finish() says the log is not whole
}

void InputRecorder::finish()
{
    if (finished_) return;
    InputEvent end;
    end.cycle = session_.board().instruction_cycle();
    // Must come before finished_ is set, or write() would drop this last event.
    write(end);
    finished_ = true;
    out_.close();
    if (!out_) throw UserFileError(path_, "the input log could not be written whole");
}

}  // namespace ev40
