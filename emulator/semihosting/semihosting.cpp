/*
 * Answers the service requests of an emulated ARM program: an operation number and an argument
 * word come in, a result word goes back, with an exit record when the program ends. A central
 * switch hands most operations to a method that copies its argument block out of the program's
 * memory, does the work on the console, a host file or the virtual clock, and writes data back
 * through the same target interface. Open streams live in a table of handles, and the number the
 * program holds is an index into it plus one. Failures leave their cause in a shared errno value,
 * which the program can fetch with a later call.
 */
#include "semihosting/semihosting.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "core/diagnostics.h"

namespace ev40 {

namespace {
// The switch in call() works on the raw uint32_t, not on this type, so a number with no enumerator
// here is still a valid input and falls to the default case.
enum Operation : uint32_t {
    SYS_OPEN = 0x01, SYS_CLOSE = 0x02, SYS_WRITEC = 0x03, SYS_WRITE0 = 0x04, SYS_WRITE = 0x05, SYS_READ = 0x06,
    SYS_READC = 0x07, SYS_ISERROR = 0x08, SYS_ISTTY = 0x09, SYS_SEEK = 0x0a, SYS_FLEN = 0x0c, SYS_TMPNAM = 0x0d,
    SYS_REMOVE = 0x0e, SYS_RENAME = 0x0f, SYS_CLOCK = 0x10, SYS_TIME = 0x11, SYS_SYSTEM = 0x12, SYS_ERRNO = 0x13,
    SYS_GET_CMDLINE = 0x15, SYS_HEAPINFO = 0x16, SYS_EXIT = 0x18, SYS_EXIT_EXTENDED = 0x20, SYS_ELAPSED = 0x30,
    SYS_TICKFREQ = 0x31,
};

constexpr uint32_t kApplicationExit = 0x20026;
constexpr uint32_t kFailed = UINT32_MAX;  // -1
constexpr uint64_t kMicrosPerSecond = 1'000'000;
// 2000-01-01 00:00 UTC: SYS_TIME's virtual clock starts there.
constexpr uint64_t kTimeBase = 946'684'800;
// What a call moves between the program's memory and a file or the console at a time.
constexpr uint32_t kChunk = 64 * 1024;
// SYS_WRITE0 of a text with no NUL in sight stops here.
constexpr uint32_t kMaxText = 1 << 20;
// ":semihosting-features": the magic, then one byte: exit with a code, stdout and stderr apart.
constexpr uint8_t kFeatures[] = {'S', 'H', 'F', 'B', 0x03};

// Null for a reason not in the table; exit() then prints the number in hex instead.
const char* stop_reason(uint32_t reason)
{
    switch (reason) {
    case 0x20000: return "branch through zero";
    case 0x20001: return "undefined instruction";
    case 0x20002: return "software interrupt";
    case 0x20003: return "prefetch abort";
    case 0x20004: return "data abort";
    case 0x20005: return "address exception";
    case 0x20006: return "IRQ";
    case 0x20007: return "FIQ";
    case 0x20020: return "breakpoint";
    case 0x20021: return "watchpoint";
    case 0x20022: return "step complete";
    case 0x20023: return "run-time error";
    case 0x20024: return "internal error";
    case 0x20025: return "user interruption";
    case kApplicationExit: return "application exit";
    case 0x20027: return "stack overflow";
    case 0x20028: return "division by zero";
    case 0x20029: return "OS-specific";
    default: return nullptr;
    }
}

// fopen's modes by SYS_OPEN's number: r, rb, r+, r+b, w, wb, w+, w+b, a, ab, a+, a+b.
int open_flags(uint32_t mode)
{
    // The quotient picks the family (r, w, a) and bit 1 is the "+"; bit 0, the "b", changes
    // nothing on the host. Mode 6 (w+): 6 / 4 = 1 and 6 & 2 is set, so O_RDWR | O_CREAT | O_TRUNC.
    // The caller has already refused modes above 11, which would otherwise land in the append
    // case.
    switch (mode / 4) {
    case 0: return mode & 2 ? O_RDWR : O_RDONLY;
    case 1: return (mode & 2 ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC;
    default: return (mode & 2 ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
    }
}

std::string hex(uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", value);
    return text;
}
}  // namespace

// One open stream. It owns its descriptor and closes it when destroyed, so it is held by
// unique_ptr and not copied: a second copy would close the same descriptor again. Console and
// feature handles keep fd at -1 and close nothing.
struct Semihosting::Handle {
    enum class Kind { ConsoleIn, ConsoleOut, ConsoleErr, Features, File };
    Kind kind;
    int fd = -1;            // a file's
    uint32_t position = 0;  // in the feature bytes
    Handle(Kind k, int descriptor = -1) : kind(k), fd(descriptor) {}
    ~Handle()
    {
        if (fd >= 0) ::close(fd);
    }
    bool console() const { return kind == Kind::ConsoleIn || kind == Kind::ConsoleOut || kind == Kind::ConsoleErr; }
};

// files_ is built from setup_.root, not from the parameter, which has been moved from by then.
// This relies on setup_ being declared before files_ in the class.
Semihosting::Semihosting(SemihostingTarget& target, SemihostingConsole console, SemihostingSetup setup)
    : target_(target), console_(std::move(console)), setup_(std::move(setup)), files_(setup_.root)
{
}

// Defined here and not in the header because destroying handles_ needs the complete Handle type.
Semihosting::~Semihosting() = default;

// The exit part of the result stays empty except for the two exit operations; it is how the caller
// learns that the program ends. Most operations take the address of a word block as argument, but
// SYS_EXIT takes the reason itself and SYS_WRITEC and SYS_WRITE0 the address of the characters.
Semihosting::Result Semihosting::call(uint32_t operation, uint32_t argument)
{
    switch (operation) {
    case SYS_OPEN: return {open(argument), {}};
    case SYS_CLOSE: return {close(argument), {}};
    case SYS_WRITEC: {
        char c = 0;
        if (!target_.read(argument, &c, 1)) return {fail(EFAULT), {}};
        console_.write(1, std::string_view(&c, 1));
        return {0, {}};
    }
    case SYS_WRITE0: return {write0(argument), {}};
    case SYS_WRITE: return {write(argument), {}};
    case SYS_READ: return {read(argument), {}};
    case SYS_READC: return {readc(), {}};
    case SYS_ISERROR: {
        Words w;
        if (!block(argument, 1, w)) return {fail(EFAULT), {}};
        // The block holds a status word returned by an earlier call; its sign bit marks an error,
        // so 0xffffffff gives 1 and 5 gives 0.
        return {int32_t(w[0]) < 0 ? 1u : 0u, {}};
    }
    case SYS_ISTTY: return {istty(argument), {}};
    case SYS_SEEK: return {seek(argument), {}};
    case SYS_FLEN: return {flen(argument), {}};
    case SYS_REMOVE: return {remove(argument), {}};
    case SYS_RENAME: return {rename(argument), {}};
    // Hundredths of a second: 2,500,000 microseconds give 250 here, and kTimeBase + 2 from
    // SYS_TIME, which drops the fraction.
    case SYS_CLOCK: return {uint32_t(target_.elapsed_us() / 10'000), {}};
    case SYS_TIME: return {uint32_t(kTimeBase + target_.elapsed_us() / kMicrosPerSecond), {}};
    case SYS_ELAPSED: return {elapsed(argument), {}};
    case SYS_TICKFREQ: return {uint32_t(kMicrosPerSecond), {}};
    // Calls that succeed do not clear errno_, so this is the cause of the last failure, however
    // many good calls came after it.
    case SYS_ERRNO: return {uint32_t(errno_), {}};
    case SYS_GET_CMDLINE: return {command_line(argument), {}};
    case SYS_HEAPINFO: return {heap_info(argument), {}};
    case SYS_EXIT: return {0, exit(argument, 0, "SYS_EXIT")};
    case SYS_EXIT_EXTENDED: {
        Words w;
        if (!block(argument, 2, w)) return {fail(EFAULT), {}};
        return {0, exit(w[0], w[1], "SYS_EXIT_EXTENDED")};
    }
    case SYS_SYSTEM:
    case SYS_TMPNAM:
        refuse(operation == SYS_SYSTEM ? "SYS_SYSTEM" : "SYS_TMPNAM", "", "ev40 runs no host commands and names no files");
        return {fail(EACCES), {}};
    default:
        // insert() reports whether the key is new, so a program that repeats an unknown operation
        // in a loop produces one note per operation number.
        if (noted_.insert("op " + hex(operation)).second)
            target_.note("semihosting: operation " + hex(operation) + " is not served; it returns -1");
        return {fail(ENOSYS), {}};
    }
}

// Sets errno_ itself on failure, so callers can return kFailed directly. On success words has
// exactly count elements, which makes the fixed indices in the callers valid.
bool Semihosting::block(uint32_t address, size_t count, Words& words)
{
    words.assign(count, 0);
    if (target_.read(address, words.data(), uint32_t(count * 4))) return true;
    errno_ = EFAULT;
    return false;
}

// Unlike block(), leaves errno_ alone; the caller reports EFAULT. A length of 0 succeeds without
// touching memory, whatever the address. The string is allocated before the read, so callers limit
// length first.
bool Semihosting::text(uint32_t address, uint32_t length, std::string& out)
{
    out.assign(length, '\0');
    return length == 0 || target_.read(address, out.data(), length);
}

uint32_t Semihosting::fail(int error)
{
    errno_ = error;
    return kFailed;
}

uint32_t Semihosting::unmoved(int error, uint32_t count)
{
    errno_ = error;
    return count;
}

void Semihosting::refuse(const std::string& call, std::string_view name, const std::string& why)
{
    // The key leaves out the file name: refusals of different names by the same call for the same
    // reason give one note.
    if (!noted_.insert(call + why).second) return;
    target_.note("semihosting: " + call + (name.empty() ? "" : " " + quoted(name)) + " refused: " + why);
}

// The single place where a number from the program becomes a pointer. Null for 0, for a number
// past the table and for a closed slot, so callers must test it before use.
Semihosting::Handle* Semihosting::handle(uint32_t number)
{
    if (number == 0 || number > handles_.size()) return nullptr;
    return handles_[number - 1].get();
}

// Takes the lowest free slot before growing the table: with 1, 2 and 3 open, closing 2 makes the
// next open return 2. Slots are never erased, since that would renumber the later handles. When
// all kMaxHandles slots are in use, h is destroyed on return, which closes its file.
uint32_t Semihosting::add_handle(std::unique_ptr<Handle> h)
{
    for (size_t i = 0; i < handles_.size(); ++i)
        if (!handles_[i]) {
            handles_[i] = std::move(h);
            return uint32_t(i + 1);
        }
    if (handles_.size() >= kMaxHandles) return fail(EMFILE);
    handles_.push_back(std::move(h));
    return uint32_t(handles_.size());
}

uint32_t Semihosting::open(uint32_t argument)
{
    Words w;
    if (!block(argument, 3, w)) return kFailed;
    const uint32_t mode = w[1], length = w[2];
    if (mode > 11) return fail(EINVAL);
    // Checked before text() so that a huge length from the program does not become a huge
    // allocation.
    if (length > HostFiles::kMaxNameBytes) {
        refuse("SYS_OPEN", "", "a name of " + std::to_string(length) + " bytes; up to " +
                                   std::to_string(HostFiles::kMaxNameBytes) + " are taken");
        return fail(ENAMETOOLONG);
    }
    std::string name;
    if (!text(w[0], length, name)) return fail(EFAULT);
    using Kind = Handle::Kind;
    // The special names are compared before the file lookup, so they work without a root
    // directory. The mode chooses the stream: 0 to 3 input, 4 to 7 output, 8 to 11 error.
    if (name == ":tt")
        return add_handle(std::make_unique<Handle>(mode < 4 ? Kind::ConsoleIn : mode < 8 ? Kind::ConsoleOut : Kind::ConsoleErr));
    if (name == ":semihosting-features") {
        if (mode >= 4) return fail(EACCES);
        return add_handle(std::make_unique<Handle>(Kind::Features));
    }
    int error = 0;
    std::string why;
    const int fd = files_.open(name, open_flags(mode), error, why);
    if (fd < 0) {
        // An empty why means an ordinary failure such as a missing file: the program gets its
        // errno and the user sees no note.
        if (!why.empty()) refuse("SYS_OPEN", name, why);
        return fail(error);
    }
    auto file = std::make_unique<Handle>(Kind::File, fd);
    return add_handle(std::move(file));
}

uint32_t Semihosting::close(uint32_t argument)
{
    Words w;
    if (!block(argument, 1, w)) return kFailed;
    if (!handle(w[0])) return fail(EBADF);
    // Empties the slot but keeps it in the table; for a file, the Handle's destructor closes the
    // descriptor.
    handles_[w[0] - 1].reset();
    return 0;
}

// Returns the number of bytes not written, so 0 is full success. With length 100,000 the chunks
// are 65,536 and 34,464; if the host takes 10,000 of the second, the result is 100,000 - 65,536 -
// 10,000 = 24,464.
uint32_t Semihosting::write(uint32_t argument)
{
    Words w;
    if (!block(argument, 3, w)) return kFailed;
    Handle* h = handle(w[0]);
    const uint32_t length = w[2];
    if (!h || h->kind == Handle::Kind::ConsoleIn || h->kind == Handle::Kind::Features) return unmoved(EBADF, length);
    std::vector<char> chunk;
    uint32_t done = 0;
    while (done < length) {
        const uint32_t n = std::min(length - done, kChunk);
        chunk.resize(n);
        if (!target_.read(w[1] + done, chunk.data(), n)) return unmoved(EFAULT, length - done);
        if (h->console()) {
            console_.write(h->kind == Handle::Kind::ConsoleErr ? 2 : 1, std::string_view(chunk.data(), n));
        } else {
            const ssize_t written = ::write(h->fd, chunk.data(), n);
            if (written < 0) return unmoved(errno, length - done);
            if (uint32_t(written) < n) return length - done - uint32_t(written);
        }
        done += n;
    }
    return 0;
}

// Returns the number of bytes not read; the full length means the end of the input, with errno_
// untouched. Asking 100,000 of a 70,000-byte file reads 65,536, then 4,464, and returns 30,000.
uint32_t Semihosting::read(uint32_t argument)
{
    Words w;
    if (!block(argument, 3, w)) return kFailed;
    Handle* h = handle(w[0]);
    const uint32_t length = w[2];
    if (!h || h->kind == Handle::Kind::ConsoleOut || h->kind == Handle::Kind::ConsoleErr) return unmoved(EBADF, length);
    std::vector<char> chunk;
    uint32_t done = 0;
    while (done < length) {
        chunk.resize(std::min(length - done, kChunk));
        size_t got = 0;
        if (h->kind == Handle::Kind::ConsoleIn) {
            // A line at most, as a terminal gives it.
            for (int c; got < chunk.size() && (c = console_.read()) >= 0;) {
                chunk[got++] = char(c);
                if (c == '\n') break;
            }
        } else if (h->kind == Handle::Kind::Features) {
            for (; got < chunk.size() && h->position < sizeof kFeatures; ++got) chunk[got] = char(kFeatures[h->position++]);
        } else {
            const ssize_t n = ::read(h->fd, chunk.data(), chunk.size());
            if (n < 0) return unmoved(errno, length - done);
            got = size_t(n);
        }
        if (got && !target_.write(w[1] + done, chunk.data(), uint32_t(got))) return unmoved(EFAULT, length - done);
        done += uint32_t(got);
        // A short chunk means there is no more for now. Console input stops after one round even
        // when the chunk is full, because another round would wait for a further line.
        if (got < chunk.size() || h->kind == Handle::Kind::ConsoleIn) break;
    }
    return length - done;
}

uint32_t Semihosting::write0(uint32_t argument)
{
    std::string out;
    for (uint32_t i = 0; i < kMaxText; ++i) {
        char c = 0;
        // Read byte by byte because the length is unknown: a larger read could run past the NUL
        // into an address without memory and fail a valid text. On a fault, the text gathered so
        // far is still printed.
        if (!target_.read(argument + i, &c, 1)) {
            console_.write(1, out);
            return fail(EFAULT);
        }
        if (c == '\0') break;
        out.push_back(c);
    }
    console_.write(1, out);
    return 0;
}

uint32_t Semihosting::readc()
{
    const int c = console_.read();
    return c < 0 ? kFailed : uint32_t(c);
}

uint32_t Semihosting::istty(uint32_t argument)
{
    Words w;
    if (!block(argument, 1, w)) return kFailed;
    const Handle* h = handle(w[0]);
    if (!h) return fail(EBADF);
    return h->console() ? 1 : 0;
}

uint32_t Semihosting::seek(uint32_t argument)
{
    Words w;
    if (!block(argument, 2, w)) return kFailed;
    Handle* h = handle(w[0]);
    if (!h) return fail(EBADF);
    if (h->console()) return fail(ESPIPE);
    if (h->kind == Handle::Kind::Features) {
        // A position equal to the size is accepted and means the end, where a read yields nothing.
        // This keeps position within 0 to sizeof kFeatures, as the read loop expects.
        if (w[1] > sizeof kFeatures) return fail(EINVAL);
        h->position = w[1];
        return 0;
    }
    return ::lseek(h->fd, off_t(w[1]), SEEK_SET) < 0 ? fail(errno) : 0;
}

uint32_t Semihosting::flen(uint32_t argument)
{
    Words w;
    if (!block(argument, 1, w)) return kFailed;
    const Handle* h = handle(w[0]);
    if (!h) return fail(EBADF);
    if (h->console()) return 0;
    if (h->kind == Handle::Kind::Features) return sizeof kFeatures;
    struct stat st{};
    if (::fstat(h->fd, &st) != 0) return fail(errno);
    // A size above INT32_MAX would look negative to the program, like an error result, so it is
    // reported as EOVERFLOW.
    return st.st_size > INT32_MAX ? fail(EOVERFLOW) : uint32_t(st.st_size);
}

uint32_t Semihosting::remove(uint32_t argument)
{
    Words w;
    if (!block(argument, 2, w)) return kFailed;
    if (w[1] > HostFiles::kMaxNameBytes) return fail(ENAMETOOLONG);
    std::string name;
    if (!text(w[0], w[1], name)) return fail(EFAULT);
    int error = 0;
    std::string why;
    if (files_.remove(name, error, why) == 0) return 0;
    if (!why.empty()) refuse("SYS_REMOVE", name, why);
    return fail(error);
}

uint32_t Semihosting::rename(uint32_t argument)
{
    Words w;
    // Address and length of the old name, then address and length of the new one.
    if (!block(argument, 4, w)) return kFailed;
    if (w[1] > HostFiles::kMaxNameBytes || w[3] > HostFiles::kMaxNameBytes) return fail(ENAMETOOLONG);
    std::string from, to;
    if (!text(w[0], w[1], from) || !text(w[2], w[3], to)) return fail(EFAULT);
    int error = 0;
    std::string why;
    if (files_.rename(from, to, error, why) == 0) return 0;
    if (!why.empty()) refuse("SYS_RENAME", from + " -> " + to, why);
    return fail(error);
}

uint32_t Semihosting::elapsed(uint32_t argument)
{
    const uint64_t us = target_.elapsed_us();
    // Low word first; the program gets the full 64-bit count as two words.
    const uint32_t words[2] = {uint32_t(us), uint32_t(us >> 32)};
    return target_.write(argument, words, sizeof words) ? 0 : fail(EFAULT);
}

uint32_t Semihosting::command_line(uint32_t argument)
{
    Words w;
    if (!block(argument, 2, w)) return kFailed;
    const std::string& line = setup_.command_line;
    // The buffer must hold the terminating NUL too: a 10-character line needs 11 bytes. The sum is
    // done in 64 bits so that it cannot wrap. The length written back to the block's second word
    // leaves the NUL out.
    if (uint64_t(line.size()) + 1 > w[1]) return fail(EINVAL);
    const uint32_t length = uint32_t(line.size());
    if (!target_.write(w[0], line.c_str(), length + 1) || !target_.write(argument + 4, &length, 4)) return fail(EFAULT);
    return 0;
}

uint32_t Semihosting::heap_info(uint32_t argument)
{
    Words w;
    if (!block(argument, 1, w)) return kFailed;
    // The argument block holds one word, the address of the program's own four-word block, and
    // that is where the values go.
    return target_.write(w[0], setup_.heap_info.data(), sizeof setup_.heap_info) ? 0 : fail(EFAULT);
}

Semihosting::Exit Semihosting::exit(uint32_t reason, uint32_t subcode, const char* call)
{
    const char* name = stop_reason(reason);
    const std::string how = std::string(call) + ", " + (name ? name : "reason " + hex(reason));
    // Only an application exit passes its subcode on as the exit code, as a signed number: 3 gives
    // 3, 0xffffffff gives -1. SYS_EXIT supplies subcode 0, so its application exit gives code 0.
    // Every other reason ends with code 1, and a nonzero subcode appears in the text alone.
    if (reason == kApplicationExit) return {int(int32_t(subcode)), how};
    return {1, how + (subcode ? ", subcode " + std::to_string(subcode) : "")};
}

}  // namespace ev40
