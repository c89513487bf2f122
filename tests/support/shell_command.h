// Running a program as a user would, from a shell, and collecting what it printed.
#pragma once

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <string>

namespace ev40::testing {

// This build's emulator and firmware image, as the tests that run ev40 name them.
inline const std::string kEv40 = std::string(EV40_BINARY_DIR) + "/emulator/ev40";
inline const std::string kFirmware = std::string(EV40_BINARY_DIR) + "/firmware/varn.elf";

struct ShellOutput {
    int status;        // the exit status, or -1 if the command did not exit normally
    std::string text;  // its standard output (redirect standard error in the command to see it)
};

inline ShellOutput run_shell(const std::string& command)
{
    ShellOutput out{-1, ""};
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    std::array<char, 4096> buf;
    size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), pipe)) > 0) out.text.append(buf.data(), n);
    const int status = pclose(pipe);
    out.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return out;
}

}  // namespace ev40::testing
