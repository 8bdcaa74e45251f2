// Whether a file stays inside a folder once every symbolic link on its way is resolved: a link
// placed in a shared folder must not carry a read (and what the read sends to a site) elsewhere.
#pragma once

#include <filesystem>
#include <system_error>

namespace qv {

struct FolderBound {
  enum class Where {
    kInside,          // `resolved` is the file, with no link left, inside the folder
    kOutside,         // the file resolves to a place outside the folder
    kFolderUnusable,  // the folder itself cannot be resolved (`error`)
    kFileUnusable,    // the file cannot be resolved: missing, a dangling link, a loop (`error`)
  };
  Where where = Where::kFileUnusable;
  std::filesystem::path resolved;
  std::error_code error;
};

// Resolves `folder` (empty: the current one) and `file` (as given, not taken relative to
// `folder`) and tells whether the file lies inside the folder. On Windows, where the standard
// library reads no links, this compares the paths made absolute and normal.
FolderBound ResolveInFolder(const std::filesystem::path& folder, const std::filesystem::path& file);

}  // namespace qv
