// New files under names nobody else has taken, as mkstemps makes them on every system.
#pragma once

#include <string>

namespace qv::cli {

// `path` (UTF-8 on Windows) ends in "XXXXXX" and then `suffixLength` more characters; the X's are
// replaced to make a name that does not exist yet, and the file is made there (mode 0600; on
// Windows with its folder's access list). Its descriptor, or -1 (errno says why).
int CreateTempFile(std::string& path, int suffixLength);

// Removes the file `path` (UTF-8 on Windows) names; false when it could not.
bool RemoveFile(const std::string& path);

}  // namespace qv::cli
