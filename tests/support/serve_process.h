// `ev40 serve` as a child process on a port the system picks: started with the arguments
// given, its address read from the line it prints, stopped with SIGINT (as Ctrl-C would) or
// waited for, its standard error kept in a file for the tests to read.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "shell_command.h"

namespace ev40::testing {

class ServeProcess {
public:
    explicit ServeProcess(const std::vector<std::string>& arguments)
    {
        static int started = 0;
        error_file_ = (std::filesystem::temp_directory_path() /
                       ("ev40_serve_" + std::to_string(getpid()) + "_" + std::to_string(started++) + ".err"))
                          .string();
        int out[2];
        if (pipe(out) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            close(out[0]);
            dup2(out[1], STDOUT_FILENO);
            if (!freopen(error_file_.c_str(), "w", stderr)) _exit(126);
            std::vector<std::string> args = {kEv40, "serve"};
            args.insert(args.end(), arguments.begin(), arguments.end());
            args.push_back("--port");
            args.push_back("0");
            std::vector<char*> argv;
            for (std::string& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(kEv40.c_str(), argv.data());
            _exit(127);
        }
        close(out[1]);
        out_ = fdopen(out[0], "r");
        char line[512];
        // "ev40: serving the board at http://127.0.0.1:PORT/ (Ctrl-C stops)"
        while (out_ && std::fgets(line, sizeof line, out_)) {
            const std::string text = line;
            const size_t at = text.find("http://127.0.0.1:");
            if (at == std::string::npos) continue;
            port_ = uint16_t(std::stoi(text.substr(at + 17)));
            url_ = text.substr(at, text.find(' ', at) - at);
            break;
        }
    }
    ~ServeProcess()
    {
        if (pid_ > 0 && status_ == -2) stop();
        if (out_) std::fclose(out_);
        std::filesystem::remove(error_file_);
    }
    ServeProcess(const ServeProcess&) = delete;
    ServeProcess& operator=(const ServeProcess&) = delete;

    pid_t pid() const { return pid_; }
    uint16_t port() const { return port_; }
    const std::string& url() const { return url_; }
    // SIGINT, then its exit status.
    int stop()
    {
        if (pid_ > 0 && status_ == -2) kill(pid_, SIGINT);
        return wait();
    }
    // Its exit status (-1 if it did not exit normally) once it has ended by itself.
    int wait()
    {
        if (pid_ > 0 && status_ == -2) {
            int status = 0;
            waitpid(pid_, &status, 0);
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        return status_;
    }
    // Whether it has ended, within the host time given.
    bool ended_within(std::chrono::milliseconds time)
    {
        const auto end = std::chrono::steady_clock::now() + time;
        while (status_ == -2 && std::chrono::steady_clock::now() < end) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return status_ != -2;
    }
    std::string standard_error() const
    {
        std::ifstream in(error_file_);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // What it printed on standard output after the address (read once it has ended).
    std::string rest_of_output()
    {
        std::string text;
        char buf[4096];
        while (out_ && std::fgets(buf, sizeof buf, out_)) text += buf;
        return text;
    }

private:
    pid_t pid_ = -1;
    int status_ = -2;  // -2 while it runs
    FILE* out_ = nullptr;
    uint16_t port_ = 0;
    std::string url_;
    std::string error_file_;
};

}  // namespace ev40::testing
