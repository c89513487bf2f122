// ARM semihosting: the calls a program makes to the computer it runs under, as debuggers and
// emulators of ARM targets serve them (ARM's "Semihosting for AArch32 and AArch64", version
// 2): the operation in r0, its argument in r1 (mostly the address of a block of words), the
// result back in r0. The board hands over `svc 0x123456` (ARM) and `svc 0xab` (Thumb).
//
// Served: the console (SYS_WRITEC, SYS_WRITE0, SYS_READC; SYS_OPEN of ":tt", which a C library
// opens for its standard streams: read, write, append for stdin, stdout, stderr), the feature
// file ":semihosting-features" (exit with a code; stdout and stderr apart), SYS_READ,
// SYS_WRITE, SYS_CLOSE, SYS_ISTTY, SYS_SEEK and SYS_FLEN on those and on files, SYS_HEAPINFO,
// SYS_CLOCK, SYS_TIME, SYS_ELAPSED, SYS_TICKFREQ, SYS_ERRNO, SYS_ISERROR, SYS_GET_CMDLINE,
// SYS_EXIT and SYS_EXIT_EXTENDED. Files only below a root directory (host_files.h), also for
// SYS_REMOVE and SYS_RENAME; SYS_SYSTEM and SYS_TMPNAM are refused, an unknown operation
// answers -1. Every refusal is named to the user once per kind.
//
// Time is the board's virtual time, so that runs repeat: SYS_CLOCK and SYS_ELAPSED count from
// power-on (SYS_ELAPSED in microseconds, SYS_TICKFREQ), SYS_TIME from 2000-01-01 00:00 UTC.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "semihosting/host_files.h"

namespace ev40 {

// What the calls work on: the program's memory, the board's clock, and the user's terminal
// for notes.
class SemihostingTarget {
public:
    virtual ~SemihostingTarget() = default;
    // False where the program has no memory.
    virtual bool read(uint32_t address, void* out, uint32_t length) = 0;
    virtual bool write(uint32_t address, const void* bytes, uint32_t length) = 0;
    virtual uint64_t elapsed_us() const = 0;  // virtual microseconds since power-on
    virtual void note(const std::string& text) = 0;
};

struct SemihostingConsole {
    // Stream 1 is the standard output, 2 the standard error.
    std::function<void(int stream, std::string_view bytes)> write;
    // A byte of the standard input, or -1 at its end.
    std::function<int()> read;
};

struct SemihostingSetup {
    std::string root;          // files below it; "" = no file calls
    std::string command_line;  // SYS_GET_CMDLINE
    // SYS_HEAPINFO: heap base, heap limit, stack base (its top), stack limit.
    std::array<uint32_t, 4> heap_info{};
};

class Semihosting {
public:
    static constexpr uint32_t kArmSvc = 0x123456;
    static constexpr uint32_t kThumbSvc = 0xab;
    static constexpr size_t kMaxHandles = 64;

    struct Exit {
        int code;
        std::string how;
    };
    struct Result {
        uint32_t r0;
        std::optional<Exit> exit;  // the program ends
    };

    Semihosting(SemihostingTarget& target, SemihostingConsole console, SemihostingSetup setup);
    ~Semihosting();
    Semihosting(const Semihosting&) = delete;
    Semihosting& operator=(const Semihosting&) = delete;

    Result call(uint32_t operation, uint32_t argument);

private:
    struct Handle;
    using Words = std::vector<uint32_t>;

    // The argument block's words; false (errno EFAULT) where memory is missing.
    bool block(uint32_t address, size_t count, Words& words);
    bool text(uint32_t address, uint32_t length, std::string& out);
    uint32_t fail(int error);  // errno for SYS_ERRNO; the result -1
    // SYS_READ's and SYS_WRITE's result after a failure: the bytes not moved.
    uint32_t unmoved(int error, uint32_t count);
    void refuse(const std::string& call, std::string_view name, const std::string& why);

    uint32_t open(uint32_t argument);
    uint32_t close(uint32_t argument);
    uint32_t write(uint32_t argument);
    uint32_t read(uint32_t argument);
    uint32_t write0(uint32_t argument);
    uint32_t readc();
    uint32_t istty(uint32_t argument);
    uint32_t seek(uint32_t argument);
    uint32_t flen(uint32_t argument);
    uint32_t remove(uint32_t argument);
    uint32_t rename(uint32_t argument);
    uint32_t elapsed(uint32_t argument);
    uint32_t command_line(uint32_t argument);
    uint32_t heap_info(uint32_t argument);
    Exit exit(uint32_t reason, uint32_t subcode, const char* call);

    Handle* handle(uint32_t number);
    uint32_t add_handle(std::unique_ptr<Handle> h);

    SemihostingTarget& target_;
    SemihostingConsole console_;
    SemihostingSetup setup_;
    HostFiles files_;
    std::vector<std::unique_ptr<Handle>> handles_;  // handle n is handles_[n - 1]
    int errno_ = 0;
    std::set<std::string> noted_;
};

}  // namespace ev40
