// The profile of a run written in the formats other tools read, chosen by the file's name:
//   callgrind.out.NAME or NAME.callgrind  callgrind_annotate, KCachegrind: event Cycles per
//                                         source line, calls with their inclusive cycles
//   NAME.folded                           collapsed stacks, one "a;b;c CYCLES" a line
//                                         (flame graphs, speedscope)
//   NAME.json                             Chrome's trace-event format (Perfetto, chrome://tracing):
//                                         function spans in virtual microseconds, and the
//                                         devices' tracks beside them
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "observe/device_tracks.h"
#include "observe/profiler.h"

namespace ev40 {

enum class ProfileFormat { Callgrind, Folded, ChromeTrace };

std::optional<ProfileFormat> profile_format(const std::string& path);
// What profile_format takes, for messages.
inline constexpr const char* kProfileNames = "callgrind.out.NAME, NAME.callgrind, NAME.folded or NAME.json";

std::string callgrind_text(const Profile& profile, const std::string& command);
std::string folded_text(const Profile& profile);
std::string chrome_trace_text(const Profile& profile, const std::vector<DeviceEvent>& devices);

// Writes the file whole or not at all; throws UserFileError.
void write_profile(const std::string& path, const Profile& profile, const std::string& command,
                   const std::vector<DeviceEvent>& devices);

// The run's cycles, then the `rows` functions with the most self cycles: share, calls.
std::string profile_summary(const Profile& profile, size_t rows = 10);

}  // namespace ev40
