/*
 * Works out the SDK's directory from the place of the running executable, and gives nothing when
 * the expected directories are not there.
 */
#include "board/install_layout.h"

#include <filesystem>

namespace ev40 {

std::optional<std::string> sdk_prefix()
{
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::path program = fs::read_symlink("/proc/self/exe", error);
    if (error) return std::nullopt;
    const fs::path bin = program.parent_path();
    // PREFIX/bin/ev40 matches the first candidate; build/emulator/ev40 gives build, then
    // build/sdk, the second.
    for (const fs::path& prefix : {bin.parent_path(), bin.parent_path() / "sdk"})
        if (fs::is_directory(prefix / "share" / "ev40", error)) return prefix.string();
    return std::nullopt;
}

std::optional<std::string> sdk_directory(const std::string& relative)
{
    const auto prefix = sdk_prefix();
    if (!prefix) return std::nullopt;
    const std::string path = *prefix + "/" + relative;
    std::error_code error;
    if (!std::filesystem::is_directory(path, error)) return std::nullopt;
    return path;
}

}  // namespace ev40
