// `ev40 new DIR [--name NAME]`: a new program for the board, made from the SDK's template.
#pragma once

#include <string>

namespace ev40 {

// A letter, then at most 63 letters, digits, '_' or '-': a CMake target and a file name.
bool valid_project_name(const std::string& name);

// Copies the template into DIR (new, or an empty directory) with every @NAME@ in its text files
// replaced by the project's name (DIR's own name unless `name` is given), and writes sdk.mk
// naming this ev40's SDK. Returns the exit status; errors are one line on standard error.
int new_command(const std::string& directory, const std::string& name);

}  // namespace ev40
