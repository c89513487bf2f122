// File names the front end writes by their kind: a picture (.png) or a recording (.gif).
#pragma once

#include <string>
#include <string_view>

namespace ev40 {

// True when `name` ends in `extension` (".png", ".gif") with at least one character before it.
inline bool has_extension(const std::string& name, std::string_view extension)
{
    return name.size() > extension.size() &&
           name.compare(name.size() - extension.size(), extension.size(), extension) == 0;
}

}  // namespace ev40
