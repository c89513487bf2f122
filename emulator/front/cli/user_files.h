// Files named on the command line. An input is read only when it is a regular file of at most
// a stated size (a directory, /dev/zero or a FIFO would otherwise fail deep inside a reader, or
// never end); an output is written to a temporary file beside it and renamed into place, so a
// failure never leaves half a file under the name asked for.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace ev40 {

// what(): "PATH: reason"; reason() without the path, for messages that place it themselves.
class UserFileError : public std::runtime_error {
public:
    UserFileError(const std::string& path, const std::string& reason)
        : std::runtime_error(path + ": " + reason), reason_(reason) {}
    const std::string& reason() const { return reason_; }

private:
    std::string reason_;
};

// `what` names the file in messages ("picture", "script"); throws UserFileError.
void check_input_file(const std::string& path, const std::string& what, uint64_t max_bytes);
std::vector<uint8_t> read_input_file(const std::string& path, const std::string& what, uint64_t max_bytes);

// Throws UserFileError when `output` names the same file as `input` (also through a link).
void check_not_same_file(const std::string& input, const std::string& output);
// Throws UserFileError unless write_file_replacing could write `path` now: the name is not
// a directory's and its directory takes a new file. `what` names it ("profile").
void check_output_file(const std::string& path, const std::string& what);
// Replaces `path` with `bytes` whole, or leaves it as it was; throws UserFileError.
void write_file_replacing(const std::string& path, const std::vector<uint8_t>& bytes);

}  // namespace ev40
