// Files named on the command line, as core/files.h reads and writes them; the front end's
// name for their error.
#pragma once

#include "core/files.h"

namespace ev40 {

using UserFileError = FileError;

}  // namespace ev40
