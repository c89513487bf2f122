/*
 * Offers a stdio stream whose buffered blocks come back to write_cookie(), which holds them
 * against the limit and writes them to fd_. The block that would pass the limit goes to
 * cut_at_last_line(), and later ones are accepted but dropped. A failed write is remembered in
 * error_, which refuses further blocks and is reported by close().
 */
#include "front/run/trace_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "front/cli/user_files.h"

namespace ev40 {

TraceFile::TraceFile(const std::string& path, uint64_t limit_bytes) : path_(path), limit_(limit_bytes)
{
    check_output_file(path, "trace");
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd_ < 0) throw UserFileError(path, std::string("cannot write the trace (") + std::strerror(errno) + ")");
    // No close function is given, so fclose() leaves fd_ open for close() to close and check
    // itself.
    const cookie_io_functions_t io{nullptr, write_cookie, nullptr, nullptr};
    stream_ = fopencookie(this, "w", io);
    if (!stream_) {
        ::close(fd_);
        throw UserFileError(path, std::string("cannot write the trace (") + std::strerror(errno) + ")");
    }
    std::setvbuf(stream_, nullptr, _IOFBF, 1 << 20);
}

TraceFile::~TraceFile() { close(); }

bool TraceFile::write_all(const char* bytes, size_t size)
{
    for (size_t done = 0; done < size;) {
        const ssize_t n = ::write(fd_, bytes + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error_ = errno;
            return false;
        }
        done += size_t(n);
    }
    written_ += size;
    const void* newline = memrchr(bytes, '\n', size);
    // With 100 bytes written before, a block of 50 whose last line feed is at index 39 gives 150 -
    // (50 - 39 - 1) = 140.
    if (newline) whole_lines_ = written_ - (size - size_t(static_cast<const char*>(newline) - bytes) - 1);
    return true;
}

// The bytes that fit go in up to their last line feed; a line begun before them and not
// ended within the limit is taken back.
void TraceFile::cut_at_last_line(const char* bytes, size_t size)
{
    cut_ = true;
    const void* newline = memrchr(bytes, '\n', size);
    if (newline) {
        write_all(bytes, size_t(static_cast<const char*>(newline) - bytes) + 1);
        return;
    }
    if (whole_lines_ < written_ && ::ftruncate(fd_, off_t(whole_lines_)) != 0) error_ = errno;
}

ssize_t TraceFile::write_cookie(void* self, const char* bytes, size_t size)
{
    TraceFile& file = *static_cast<TraceFile*>(self);
    if (file.error_) return -1;
    if (file.cut_) return ssize_t(size);  // dropped: the file has ended
    // written_ never passes limit_, so the subtraction below cannot wrap.
    if (file.written_ + size > file.limit_) {
        file.cut_at_last_line(bytes, size_t(file.limit_ - file.written_));
        // Claiming the full size keeps stdio from taking the cut for a write error.
        return file.error_ ? -1 : ssize_t(size);
    }
    return file.write_all(bytes, size) ? ssize_t(size) : -1;
}

std::string TraceFile::close()
{
    if (!stream_) return "";
    // fclose() sends the last buffered bytes through write_cookie(), so it must come before fd_ is
    // closed and error_ is read.
    const bool flushed = std::fclose(stream_) == 0;
    stream_ = nullptr;
    const int close_error = ::close(fd_) == 0 ? 0 : errno;
    fd_ = -1;
    const int error = error_ ? error_ : close_error;
    if (flushed && error == 0) return "";
    return std::string("the trace could not be written in full (") + std::strerror(error ? error : EIO) + ")";
}

}  // namespace ev40
