// Where ev40 finds the files that come with it. Installed, they lie in PREFIX/share/ev40 beside
// PREFIX/bin/ev40; the build tree lays the same out in build/sdk (sdk/stage.cmake), beside
// build/emulator/ev40 and the test programs in build/tests.
#pragma once

#include <optional>
#include <string>

namespace ev40 {

// PREFIX of the installed or staged SDK the running program belongs to (the directory holding
// share/ev40), or nothing.
std::optional<std::string> sdk_prefix();
// PREFIX/relative when that is a directory.
std::optional<std::string> sdk_directory(const std::string& relative);

}  // namespace ev40
