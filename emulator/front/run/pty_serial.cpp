#include "front/run/pty_serial.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace ev40 {

namespace {
[[noreturn]] void fail(const char* what)
{
    throw std::runtime_error(std::string("cannot open a pseudo-terminal for the serial console: ") + what + " (" +
                             std::strerror(errno) + ")");
}
}  // namespace

PtySerial::PtySerial()
{
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0) fail("posix_openpt");
    if (grantpt(master_) != 0 || unlockpt(master_) != 0) {
        ::close(master_);
        fail("grantpt/unlockpt");
    }
    const char* name = ptsname(master_);
    if (!name) {
        ::close(master_);
        fail("ptsname");
    }
    path_ = name;
    slave_ = ::open(path_.c_str(), O_RDWR | O_NOCTTY);
    if (slave_ < 0) {
        ::close(master_);
        fail(path_.c_str());
    }
    // Raw: no echo, no line editing, no newline translation; the firmware ends lines with \n.
    termios tio{};
    if (tcgetattr(slave_, &tio) == 0) {
        cfmakeraw(&tio);
        cfsetispeed(&tio, B115200);
        cfsetospeed(&tio, B115200);
        tcsetattr(slave_, TCSANOW, &tio);
    }
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
}

PtySerial::~PtySerial()
{
    if (slave_ >= 0) ::close(slave_);
    if (master_ >= 0) ::close(master_);
}

void PtySerial::wait_for_terminal(const std::function<bool()>& give_up)
{
    using namespace std::chrono_literals;
    // The master side reports a hang-up while nobody holds the other side open: let go of
    // ours and wait for that to end. The pty keeps its raw settings meanwhile.
    ::close(slave_);
    slave_ = -1;
    for (;;) {
        if (give_up()) return;
        pollfd p{master_, POLLIN, 0};
        if (::poll(&p, 1, 0) >= 0 && !(p.revents & POLLHUP)) break;
        std::this_thread::sleep_for(20ms);  // a hang-up ends poll at once: no waiting on it
    }
    slave_ = ::open(path_.c_str(), O_RDWR | O_NOCTTY);
    terminal_opened_ = true;
    // A terminal program sets its modes just after it opens the device, which may discard
    // what arrived before: give it that moment.
    std::this_thread::sleep_for(100ms);
}

void PtySerial::drain()
{
    using namespace std::chrono_literals;
    if (!terminal_opened_ || slave_ < 0) return;
    // Bytes reach the terminal's queue a moment after they are written: empty means empty
    // for a while, not once.
    auto quiet = 0ms;
    for (auto waited = 0ms; waited < 5000ms && quiet < 100ms; waited += 10ms) {
        int queued = 0;
        if (::ioctl(slave_, FIONREAD, &queued) != 0) return;
        quiet = queued == 0 ? quiet + 10ms : 0ms;
        std::this_thread::sleep_for(10ms);
    }
}

void PtySerial::transmit(uint8_t byte)
{
    ssize_t n;
    do n = ::write(master_, &byte, 1);
    while (n < 0 && errno == EINTR);
}

std::vector<uint8_t> PtySerial::receive(size_t room)
{
    std::vector<uint8_t> out;
    uint8_t buf[256];
    while (out.size() < room) {
        const ssize_t n = ::read(master_, buf, std::min(sizeof buf, room - out.size()));
        if (n > 0) {
            out.insert(out.end(), buf, buf + n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        return out;  // EAGAIN: nothing more now
    }
    return out;
}

}  // namespace ev40
