// The files ev40 is given and makes. An input is read only when it is a regular file of at
// most a stated size (a directory, /dev/zero or a FIFO would otherwise fail deep inside a
// reader, or never end). An output, whole or written as the run goes, goes only onto a regular
// file or a new name: a name that holds a directory, a device, a pipe or a socket is refused,
// never replaced (as root, a rename would put a plain file where /dev/null was). A whole file
// is written to a temporary file beside it and renamed into place, so that a failure never
// leaves half a file under the name asked for.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace ev40 {

// what(): "PATH: reason"; reason() without the path, for messages that place it themselves.
class FileError : public std::runtime_error {
public:
    FileError(const std::string& path, const std::string& reason)
        : std::runtime_error(path + ": " + reason), reason_(reason) {}
    const std::string& reason() const { return reason_; }

private:
    std::string reason_;
};

// `what` names the file in messages ("picture", "script"); throws FileError.
void check_input_file(const std::string& path, const std::string& what, uint64_t max_bytes);
std::vector<uint8_t> read_input_file(const std::string& path, const std::string& what, uint64_t max_bytes);
// Throws FileError when `output` names the same file as `input` (also through a link).
void check_not_same_file(const std::string& input, const std::string& output);

// Throws FileError unless `path` could be written now: its directory exists and takes a new
// file, and the name is new or a regular file that may be written. `what` names the file in
// the reason ("profile").
void check_output_file(const std::string& path, const std::string& what);
// Replaces `path` with `bytes` whole, or leaves it as it was; throws FileError.
void write_file_replacing(const std::string& path, const std::vector<uint8_t>& bytes);
// Whether both names are one file (device and inode: also through a link); false when either
// does not exist.
bool same_file(const std::string& a, const std::string& b);
// "a directory", "a character device", ...: what a name holds that is not a regular file.
std::string kind_of_file(unsigned mode);

}  // namespace ev40
