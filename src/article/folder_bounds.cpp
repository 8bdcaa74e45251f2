/*
 * Resolves the folder and then the file with canonical, stopping at the first that fails, and
 * compares the two results element by element to tell inside from outside.
 */
#include "article/folder_bounds.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

// Comparing whole elements keeps "/a/bc" from passing as inside "/a/b". The folder itself is not
// inside: the file must have an element left over.
bool IsInside(const fs::path& folder, const fs::path& file) {
  auto f = folder.begin();
  auto p = file.begin();
  for (; f != folder.end(); ++f, ++p) {
    if (f->empty()) continue;  // the trailing separator's empty element
    if (p == file.end() || *f != *p) return false;
  }
  return p != file.end();
}

}  // namespace

FolderBound ResolveInFolder(const fs::path& folder, const fs::path& file) {
  FolderBound bound;
  const fs::path resolvedFolder = fs::canonical(folder.empty() ? fs::path(".") : folder, bound.error);
  if (bound.error) {
    bound.where = FolderBound::Where::kFolderUnusable;
    return bound;
  }
  bound.resolved = fs::canonical(file, bound.error);
  if (bound.error) {
    bound.where = FolderBound::Where::kFileUnusable;
    bound.resolved.clear();
    return bound;
  }
  // A link may lead anywhere; only where it ends counts.
  bound.where = IsInside(resolvedFolder, bound.resolved) ? FolderBound::Where::kInside
                                                         : FolderBound::Where::kOutside;
  return bound;
}

}  // namespace qv
