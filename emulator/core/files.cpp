/*
 * Checks the paths a user gives for input and output, reads whole files into memory under a size
 * limit, and writes results so that the old file stays until the new one is complete. Input goes
 * through one opening step that checks the open descriptor, so the checks and the reads concern
 * the same file even if the name changes meanwhile. Output goes to a temporary file in the
 * target's directory, which a rename then puts in place; the early output check creates and
 * removes that same temporary as a trial. Failures are thrown as FileError with the path and a
 * reason, often taken from errno.
 */
#include "core/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <utility>

namespace ev40 {

namespace {
// Reads errno, so it must run before any other call that could change it.
std::string system_error(const std::string& doing) { return doing + " (" + std::strerror(errno) + ")"; }

// Beside the target, since rename cannot cross file systems; the process id keeps concurrent
// processes apart.
std::string temporary_beside(const std::string& path) { return path + ".part-" + std::to_string(::getpid()); }

// The name holds nothing, or a regular file; anything else is refused.
void check_kind(const std::string& path, const std::string& what)
{
    // stat follows symbolic links, so a link is judged by its target. A failed stat passes as a
    // new name, and opening the temporary later reports any real obstacle.
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return;
    if (S_ISDIR(st.st_mode)) throw FileError(path, "a directory, not a file; the " + what + " must be a file");
    throw FileError(path, kind_of_file(st.st_mode) + ", not a file; the " + what +
                              " goes to a regular file or a new name");
}

std::string size_text(uint64_t bytes)
{
    // Whole mebibytes only, so no limit is rounded: 3145728 gives "3 MiB", 1572864 stays in bytes.
    if (bytes >= 1024 * 1024 && bytes % (1024 * 1024) == 0) return std::to_string(bytes / (1024 * 1024)) + " MiB";
    return std::to_string(bytes) + " bytes";
}

std::string with_article(const std::string& noun)
{
    return (std::string("aeiou").find(noun.empty() ? 'x' : noun[0]) == std::string::npos ? "a " : "an ") + noun;
}

// Open file descriptor, closed on every path out.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor()
    {
        if (fd_ >= 0) ::close(fd_);
    }
    // The source is left at -1, so its destructor does not close the descriptor handed over.
    Descriptor(Descriptor&& other) noexcept : fd_(other.release()) {}
    Descriptor& operator=(Descriptor&&) = delete;
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

// Opened without blocking (a FIFO would wait for a writer) and checked on the open file itself.
Descriptor open_checked(const std::string& path, const std::string& what, uint64_t max_bytes, uint64_t& size)
{
    Descriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) throw FileError(path, system_error("cannot open the " + what));
    struct stat st{};
    if (::fstat(fd.get(), &st) != 0) throw FileError(path, system_error("cannot read the " + what));
    if (!S_ISREG(st.st_mode))
        throw FileError(path, kind_of_file(st.st_mode) + ", not a file; the " + what + " must be a file");
    size = uint64_t(st.st_size);
    if (size > max_bytes)
        throw FileError(path, std::to_string(size) + " bytes; " + with_article(what) + " of up to " +
                                  size_text(max_bytes) + " is taken");
    return fd;
}

int open_temporary(const std::string& path)
{
    // O_EXCL fails on a name already taken, even by a symbolic link, rather than writing into it.
    return ::open(temporary_beside(path).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
}
}  // namespace

void check_input_file(const std::string& path, const std::string& what, uint64_t max_bytes)
{
    uint64_t size = 0;
    // The returned descriptor is a temporary, closed as this statement ends.
    open_checked(path, what, max_bytes, size);
}

std::vector<uint8_t> read_input_file(const std::string& path, const std::string& what, uint64_t max_bytes)
{
    uint64_t size = 0;
    const Descriptor fd = open_checked(path, what, max_bytes, size);
    // One byte more than the limit, in case the file grows while it is read.
    std::vector<uint8_t> bytes(size + 1);
    size_t have = 0;
    while (have < bytes.size()) {
        const ssize_t n = ::read(fd.get(), bytes.data() + have, bytes.size() - have);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw FileError(path, system_error("cannot read the " + what));
        if (n == 0) break;
        have += size_t(n);
        if (have > max_bytes)
            throw FileError(path, "grew past " + size_text(max_bytes) + " while it was read; " + with_article(what) +
                                      " of up to " + size_text(max_bytes) + " is taken");
        // Here have is at most max_bytes, so the buffer always grows. With a limit of 16 and a
        // file first seen at 10 bytes, it holds 11, then min(22, 17) = 17, and a 17th byte trips
        // the check above.
        if (have == bytes.size()) bytes.resize(std::min<uint64_t>(bytes.size() * 2, max_bytes + 1));
    }
    bytes.resize(have);
    return bytes;
}

void check_not_same_file(const std::string& input, const std::string& output)
{
    // An output that does not exist yet compares as different and passes.
    if (same_file(input, output))
        throw FileError(output, "is the input " + input + " itself; write the result to another file");
}

std::string kind_of_file(unsigned mode)
{
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISFIFO(mode)) return "a pipe";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a regular file";
}

void check_output_file(const std::string& path, const std::string& what)
{
    check_kind(path, what);
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    std::error_code error;
    if (!parent.empty() && !std::filesystem::exists(parent, error))
        throw FileError(path, "the directory \"" + parent.string() + "\" does not exist");
    // An existing file that cannot be opened for writing (read-only, immutable) is not
    // replaced behind its owner's back either.
    if (::access(path.c_str(), F_OK) == 0) {
        // Without O_TRUNC, so the trial leaves the contents alone.
        const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) throw FileError(path, system_error("cannot write the " + what));
        ::close(fd);
    }
    const int fd = open_temporary(path);
    if (fd < 0) throw FileError(path, system_error("cannot write the " + what + " there"));
    ::close(fd);
    ::unlink(temporary_beside(path).c_str());
}

void write_file_replacing(const std::string& path, const std::vector<uint8_t>& bytes)
{
    check_kind(path, "output");
    const std::string temporary = temporary_beside(path);
    const int fd = open_temporary(path);
    if (fd < 0) throw FileError(path, system_error("cannot write " + temporary));
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        done += size_t(n);
    }
    // Synced before the rename, so that after a crash the name does not lead to unwritten data. A
    // write that broke off shows as done falling short.
    const bool written = done == bytes.size() && ::fsync(fd) == 0;
    const bool closed = ::close(fd) == 0;
    if (!written || !closed || std::rename(temporary.c_str(), path.c_str()) != 0) {
        // The reason is built before unlink can overwrite errno.
        const std::string reason = system_error("cannot write");
        ::unlink(temporary.c_str());
        throw FileError(path, reason);
    }
}

bool same_file(const std::string& a, const std::string& b)
{
    struct stat sa{}, sb{};
    if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
    // Inode numbers are unique only within a device, so both must match; hard links to one file
    // do.
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace ev40
