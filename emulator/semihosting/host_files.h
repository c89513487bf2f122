// The files a program may open on the host through semihosting: only below one root directory
// named for it. A name is taken relative to the root; an absolute name, a ".." component, a
// NUL byte inside the name, a name over kMaxNameBytes and any symbolic link on the way are
// refused, so that nothing outside the root is read, written, removed or renamed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ev40 {

class HostFiles {
public:
    static constexpr size_t kMaxNameBytes = 1024;

    // "" = no root: every file call is refused.
    explicit HostFiles(std::string root = "");
    ~HostFiles();
    HostFiles(const HostFiles&) = delete;
    HostFiles& operator=(const HostFiles&) = delete;

    const std::string& root() const { return root_; }

    // A descriptor opened with open(2)'s flags, or -1 with `error` the errno to tell the
    // program and `why` a line for the user when the name was refused (not merely missing).
    int open(std::string_view name, int flags, int& error, std::string& why) const;
    // 0, or -1 with `error` and `why` as for open.
    int remove(std::string_view name, int& error, std::string& why) const;
    int rename(std::string_view from, std::string_view to, int& error, std::string& why) const;

private:
    // The directory that holds the name's last component, opened (O_PATH) without following a
    // link on the way, and that component; -1 with `error` and `why` when refused or missing.
    int parent_of(std::string_view name, std::string& last, int& error, std::string& why) const;

    std::string root_;
    int root_fd_ = -1;
};

}  // namespace ev40
