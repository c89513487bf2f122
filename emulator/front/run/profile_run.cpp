/*
 * Collects the profiler's and the devices' results once, writes each requested file from them and
 * prints the summary last, so an exception from writing a file means no summary.
 */
#include "front/run/profile_run.h"

#include <iostream>

#include "front/run/profile_files.h"

namespace ev40 {

ProfileRun::ProfileRun(Board& board, std::vector<std::string> files)
    : board_(board), files_(std::move(files)), profiler_(board), devices_(board)
{
}

std::vector<std::string> ProfileRun::finish()
{
    const Profile profile = profiler_.finish();
    const std::vector<DeviceEvent> devices = devices_.finish();
    for (const std::string& file : files_) write_profile(file, profile, "ev40 run " + board_.image().path(), devices);
    std::cerr << profile_summary(profile) << std::flush;
    return files_;
}

}  // namespace ev40
