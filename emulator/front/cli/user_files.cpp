/*
 * Reads input files whole under a size limit, and writes output files through a temporary
 * neighbour that is renamed into place. The input functions share open_checked, which opens the
 * path and tests kind and size on the descriptor; the output functions share the temporary's name.
 * The two check functions for input and output make the same opens as the real read and write but
 * keep nothing, so a caller can learn of a bad path before doing the work. Failures are thrown as
 * UserFileError with the path.
 */
#include "front/cli/user_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

namespace ev40 {

namespace {
// Reads errno when called, so it must come before any close or unlink that could overwrite it.
std::string system_error(const std::string& doing) { return doing + " (" + std::strerror(errno) + ")"; }

std::string size_text(uint64_t bytes)
{
    // Whole mebibytes only, so a limit is never rounded in a message: 8388608 gives "8 MiB",
    // 1572864 stays "1572864 bytes".
    if (bytes >= 1024 * 1024 && bytes % (1024 * 1024) == 0) return std::to_string(bytes / (1024 * 1024)) + " MiB";
    return std::to_string(bytes) + " bytes";
}

const char* kind_of(mode_t mode)
{
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISFIFO(mode)) return "a pipe";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a regular file";
}

// Open file descriptor, closed on every path out.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor()
    {
        if (fd_ >= 0) ::close(fd_);
    }
    // The source is left at -1, so just one of the two objects closes the descriptor.
    Descriptor(Descriptor&& other) noexcept : fd_(other.release()) {}
    Descriptor& operator=(Descriptor&&) = delete;
    int get() const { return fd_; }
    // Hands the descriptor to the caller, who must close it; the destructor then does nothing.
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

// Opened without blocking (a FIFO would wait for a writer) and checked on the open file itself.
Descriptor open_checked(const std::string& path, const std::string& what, uint64_t max_bytes, uint64_t& size)
{
    Descriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) throw UserFileError(path, system_error("cannot open the " + what));
    struct stat st{};
    if (::fstat(fd.get(), &st) != 0) throw UserFileError(path, system_error("cannot read the " + what));
    if (!S_ISREG(st.st_mode))
        throw UserFileError(path, std::string(kind_of(st.st_mode)) + ", not a file; the " + what + " must be a file");
    size = uint64_t(st.st_size);
    if (size > max_bytes)
        throw UserFileError(path, std::to_string(size) + " bytes; a " + what + " of up to " + size_text(max_bytes) +
                                      " is taken");
    return fd;
}
}  // namespace

void check_input_file(const std::string& path, const std::string& what, uint64_t max_bytes)
{
    uint64_t size = 0;
    // The returned Descriptor is a temporary and closes at the end of this statement.
    open_checked(path, what, max_bytes, size);
}

std::vector<uint8_t> read_input_file(const std::string& path, const std::string& what, uint64_t max_bytes)
{
    uint64_t size = 0;
    const Descriptor fd = open_checked(path, what, max_bytes, size);
    // One byte more than the limit, in case the file grows while it is read.
    std::vector<uint8_t> bytes(size + 1);
    size_t have = 0;
    // The buffer has room left at each read, since a read of zero bytes would look like the end of
    // the file. A file of 100 bytes gets a buffer of 101: one read returns 100, the next returns 0
    // and ends the loop.
    while (have < bytes.size()) {
        const ssize_t n = ::read(fd.get(), bytes.data() + have, bytes.size() - have);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw UserFileError(path, system_error("cannot read the " + what));
        if (n == 0) break;
        have += size_t(n);
        if (have > max_bytes)
            throw UserFileError(path, "grew past " + size_text(max_bytes) + " while it was read; a " + what +
                                          " of up to " + size_text(max_bytes) + " is taken");
        // Full means the file outgrew the size first seen. As `have` is at most max_bytes here,
        // the new size is always larger than the old.
        if (have == bytes.size()) bytes.resize(std::min<uint64_t>(bytes.size() * 2, max_bytes + 1));
    }
    bytes.resize(have);
    return bytes;
}

// Device and inode identify the file, so links and other spellings of the path are caught. If
// either stat fails, as for an output not made yet, there is nothing to compare.
void check_not_same_file(const std::string& input, const std::string& output)
{
    struct stat in{}, out{};
    if (::stat(input.c_str(), &in) != 0 || ::stat(output.c_str(), &out) != 0) return;
    if (in.st_dev == out.st_dev && in.st_ino == out.st_ino)
        throw UserFileError(output, "is the input " + input + " itself; write the result to another file");
}

namespace {
// In the same directory, because rename works only within one file system; the process id keeps
// concurrent runs apart.
std::string temporary_beside(const std::string& path) { return path + ".part-" + std::to_string(::getpid()); }
}  // namespace

// Creates and removes the temporary, which tests the directory without touching a file already at
// `path`.
void check_output_file(const std::string& path, const std::string& what)
{
    struct stat st{};
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        throw UserFileError(path, "a directory, not a file; the " + what + " must be a file");
    const std::string temporary = temporary_beside(path);
    Descriptor fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (fd.get() < 0) throw UserFileError(path, system_error("cannot write the " + what + " there"));
    ::unlink(temporary.c_str());
}

// Until the rename, `path` keeps its old contents, so a failure never leaves it half written. The
// result is a new file: the old one's permissions are not carried over.
void write_file_replacing(const std::string& path, const std::vector<uint8_t>& bytes)
{
    const std::string temporary = temporary_beside(path);
    Descriptor fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (fd.get() < 0) throw UserFileError(path, system_error("cannot write " + temporary));
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        done += size_t(n);
    }
    // Synced before the rename, so the final name does not come to stand for data that never
    // reached the disk.
    const bool written = done == bytes.size() && ::fsync(fd.get()) == 0;
    // Closed by hand because close can report a late write error, which the destructor would drop.
    const bool closed = ::close(fd.release()) == 0;
    if (!written || !closed || std::rename(temporary.c_str(), path.c_str()) != 0) {
        // Taken before the unlink, which may change errno.
        const std::string reason = system_error("cannot write");
        ::unlink(temporary.c_str());
        throw UserFileError(path, reason);
    }
}

}  // namespace ev40
