// A peripheral trace of a board kept in memory, read back as lines.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "board/board.h"
#include "observe/io_trace.h"

namespace ev40::testing {

class TraceCapture {
public:
    explicit TraceCapture(Board& board, IoTraceFilter filter = {})
        : out_(open_memstream(&data_, &size_)), trace_(std::make_unique<IoTrace>(board, out_, std::move(filter)))
    {
        trace_->set_on(true);
    }
    ~TraceCapture()
    {
        trace_.reset();
        std::fclose(out_);
        std::free(data_);
    }
    TraceCapture(const TraceCapture&) = delete;
    TraceCapture& operator=(const TraceCapture&) = delete;

    IoTrace& trace() { return *trace_; }
    // Everything traced so far (a loop being folded is written out first); the trace goes on.
    std::vector<std::string> lines()
    {
        trace_->set_on(false);
        std::fflush(out_);
        trace_->set_on(true);
        std::vector<std::string> out;
        std::istringstream in(std::string(data_, size_));
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }

private:
    char* data_ = nullptr;
    size_t size_ = 0;
    std::FILE* out_;
    std::unique_ptr<IoTrace> trace_;
};

// The columns of a line, split at single spaces.
inline std::vector<std::string> columns(const std::string& line)
{
    std::vector<std::string> out;
    std::istringstream in(line);
    for (std::string c; in >> c;) out.push_back(c);
    return out;
}

}  // namespace ev40::testing
