/*
 * Opens, removes and renames host files for the emulated program, confined to names below one root
 * directory. Each call goes through parent_of, which has split_name check the text of the name and
 * then walks from root_fd_ one directory at a time without following links. The last component is
 * then used relative to the descriptor it returns. Failures return -1 with an errno value in
 * error; refusals use EACCES and explain themselves in why.
 */
#include "semihosting/host_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <vector>

namespace ev40 {

namespace {
// The name's components; false with `why` when it is not one to take below the root.
bool split_name(std::string_view name, std::vector<std::string>& parts, std::string& why)
{
    if (name.size() > HostFiles::kMaxNameBytes) {
        why = "a name of " + std::to_string(name.size()) + " bytes; up to " + std::to_string(HostFiles::kMaxNameBytes) +
              " are taken";
        return false;
    }
    // c_str() would end at the NUL, so the system would see a shorter name than the one checked.
    if (name.find('\0') != std::string_view::npos) {
        why = "a NUL byte inside the name";
        return false;
    }
    if (name.empty()) {
        why = "an empty name";
        return false;
    }
    if (name.front() == '/') {
        why = "an absolute name; names are taken below --semihosting-root";
        return false;
    }
    size_t begin = 0;
    // Empty parts and "." are dropped, so "a//./b" gives a and b. A ".." is refused wherever it
    // stands, even in "a/../b". For the last part end is name.size(), and begin then passes it and
    // ends the loop.
    while (begin <= name.size()) {
        const size_t end = std::min(name.find('/', begin), name.size());
        const std::string_view part = name.substr(begin, end - begin);
        if (part == "..") {
            why = "a \"..\" in the name, which would leave --semihosting-root";
            return false;
        }
        if (!part.empty() && part != ".") parts.emplace_back(part);
        begin = end + 1;
    }
    // Names such as "." leave nothing. parent_of relies on at least one part being there.
    if (parts.empty()) {
        why = "a name of no file";
        return false;
    }
    return true;
}

// A refusal: EACCES for the program, `why` for the user.
int refused(int& error) { return error = EACCES, -1; }
}  // namespace

HostFiles::HostFiles(std::string root) : root_(std::move(root))
{
    // O_PATH gives a handle that serves only as a starting point for the calls below it. If the
    // open fails, parent_of finds a negative descriptor and refuses every name.
    if (!root_.empty()) root_fd_ = ::open(root_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

HostFiles::~HostFiles()
{
    if (root_fd_ >= 0) ::close(root_fd_);
}

int HostFiles::parent_of(std::string_view name, std::string& last, int& error, std::string& why) const
{
    if (root_fd_ < 0) {
        why = "file calls need --semihosting-root DIR";
        return refused(error);
    }
    std::vector<std::string> parts;
    if (!split_name(name, parts, why)) return refused(error);
    // A duplicate lets the loop close each directory it leaves without closing root_fd_, and gives
    // the caller a descriptor of its own to close even for a name of one part.
    int dir = ::dup(root_fd_);
    for (size_t i = 0; i + 1 < parts.size() && dir >= 0; ++i) {
        const int next = ::openat(dir, parts[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // Saved before close, which may change errno. It means something only when next is
        // negative.
        error = errno;
        ::close(dir);
        dir = next;
    }
    if (dir < 0) {
        // O_PATH with O_NOFOLLOW opens a link itself, which O_DIRECTORY then refuses.
        if (error != ENOTDIR && error != ELOOP) return -1;
        why = "a symbolic link or a file on the way";
        return refused(error);
    }
    last = parts.back();
    return dir;
}

int HostFiles::open(std::string_view name, int flags, int& error, std::string& why) const
{
    std::string last;
    const int dir = parent_of(name, last, error, why);
    if (dir < 0) return -1;
    // Not blocking on a FIFO, and never through a link; only a regular file is handed over.
    const int fd = ::openat(dir, last.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    // Kept before close can overwrite it.
    error = errno;
    ::close(dir);
    if (fd < 0) {
        // With O_NOFOLLOW, a link as the last component fails with ELOOP; the program sees EACCES
        // instead.
        if (error == ELOOP) {
            why = "a symbolic link";
            return refused(error);
        }
        return -1;
    }
    struct stat st{};
    // The check is made on the open descriptor, not on the name, so the file examined is the very
    // one handed over. Directories and devices that opened are turned away here.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        why = "not a regular file";
        return refused(error);
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // O_NONBLOCK was needed for the open alone and has been cleared. The caller now owns the
    // descriptor.
    return fd;
}

int HostFiles::remove(std::string_view name, int& error, std::string& why) const
{
    std::string last;
    const int dir = parent_of(name, last, error, why);
    if (dir < 0) return -1;
    // Flag 0 removes files only; a directory makes the call fail.
    const int r = ::unlinkat(dir, last.c_str(), 0);  // a link itself, never what it points to
    error = errno;
    ::close(dir);
    return r;
}

int HostFiles::rename(std::string_view from, std::string_view to, int& error, std::string& why) const
{
    std::string from_last, to_last;
    const int from_dir = parent_of(from, from_last, error, why);
    if (from_dir < 0) return -1;
    const int to_dir = parent_of(to, to_last, error, why);
    // The first directory is already open here and must be closed on this way out too.
    if (to_dir < 0) {
        ::close(from_dir);
        return -1;
    }
    // An existing file under the new name is replaced, and a link is renamed itself.
    const int r = ::renameat(from_dir, from_last.c_str(), to_dir, to_last.c_str());
    error = errno;
    ::close(from_dir);
    ::close(to_dir);
    return r;
}

}  // namespace ev40
