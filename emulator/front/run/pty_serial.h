// UART0 on a pseudo-terminal, so that a terminal program (screen, minicom, socat) can be the
// board's serial console: what the firmware sends is written to the pty, what the terminal
// types arrives on UART0's receive line.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace ev40 {

class PtySerial {
public:
    // Opens a new pty in raw mode; throws std::runtime_error when the system has none.
    PtySerial();
    ~PtySerial();
    PtySerial(const PtySerial&) = delete;
    PtySerial& operator=(const PtySerial&) = delete;

    // The device a terminal program opens, e.g. /dev/pts/3.
    const std::string& path() const { return path_; }

    // Returns once a terminal program has opened the device, or when `give_up` says so
    // (Ctrl-C).
    void wait_for_terminal(const std::function<bool()>& give_up);
    // After that wait: until the terminal has read what the board sent (at most 5 s), since
    // closing the pty hangs it up and discards what it has not read yet.
    void drain();

    // Bytes the board sent. Never blocks: with nobody reading and the pty's buffer full, the
    // bytes are dropped (as a serial line without a listener loses them).
    void transmit(uint8_t byte);
    // Bytes the terminal typed since the last call, at most `room` (the rest waits in the
    // pty for the next call); never blocks.
    std::vector<uint8_t> receive(size_t room);
    // The pty's master side, for poll() in a loop that waits for the terminal.
    int descriptor() const { return master_; }

private:
    int master_ = -1;
    int slave_ = -1;  // kept open so that output waits in the pty until a terminal opens it
    bool terminal_opened_ = false;
    std::string path_;
};

}  // namespace ev40
