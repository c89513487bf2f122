// The --trace-io file: checked and opened before the run, written through a buffer of 1 MiB
// and a count of its bytes. At its limit the file ends after its last whole line and takes
// nothing more, while the run goes on; close() says whether it was cut or could not be
// written.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace ev40 {

class TraceFile {
public:
    // Opens `path` for writing (truncated); throws UserFileError.
    TraceFile(const std::string& path, uint64_t limit_bytes);
    ~TraceFile();
    TraceFile(const TraceFile&) = delete;
    TraceFile& operator=(const TraceFile&) = delete;

    std::FILE* stream() { return stream_; }
    const std::string& path() const { return path_; }
    uint64_t limit() const { return limit_; }
    // The limit was reached: what came after it was dropped.
    bool cut() const { return cut_; }
    // Flushes and closes the file; "" when every byte asked for (up to the limit) was written,
    // else why not.
    std::string close();

private:
    static ssize_t write_cookie(void* self, const char* bytes, size_t size);
    bool write_all(const char* bytes, size_t size);
    void cut_at_last_line(const char* bytes, size_t size);

    std::string path_;
    uint64_t limit_;
    int fd_ = -1;
    std::FILE* stream_ = nullptr;
    uint64_t written_ = 0;
    uint64_t whole_lines_ = 0;  // the bytes up to the last line feed written
    bool cut_ = false;
    int error_ = 0;  // errno of the first write that failed
};

}  // namespace ev40
