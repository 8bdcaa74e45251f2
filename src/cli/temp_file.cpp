/*
 * Fills the X's of a template with random characters until an exclusive create succeeds, or leaves
 * that to mkstemps on POSIX. The caller owns the descriptor and finds the chosen name in `path`,
 * which it later hands to RemoveFile.
 */
#include "cli/temp_file.h"

#include <cerrno>
#include <cstdlib>
#include <random>

#include "cli/platform.h"
#include "text/path_text.h"

namespace qv::cli {

int CreateTempFile(std::string& path, int suffixLength) {
#ifdef _WIN32
  // The CRT's _mktemp has only 26 names per template; this takes random letters and digits as
  // mkstemps does, and O_EXCL makes the name ours.
  constexpr size_t kXs = 6;
  const size_t suffix = static_cast<size_t>(suffixLength);
  if (path.size() < kXs + suffix || path.compare(path.size() - suffix - kXs, kXs, "XXXXXX") != 0) {
    errno = EINVAL;
    return -1;
  }
  static const char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::random_device device;
  std::mt19937 random(device());
  // The array's size counts the closing NUL: 63 bytes, so the last index picked is 61, the final
  // '9'.
  std::uniform_int_distribution<int> pick(0, sizeof kChars - 2);
  for (int attempt = 0; attempt < 100; ++attempt) {
    for (size_t i = path.size() - suffix - kXs; i < path.size() - suffix; ++i) {
      path[i] = kChars[pick(random)];
    }
    const int fd = ::_wopen(PathFromUtf8(path).c_str(),
                            _O_RDWR | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                            _S_IREAD | _S_IWRITE);
    // Just a name already taken is worth another try; other errors go straight back with errno
    // intact.
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
#else
  return ::mkstemps(path.data(), suffixLength);  // mode 0600
#endif
}

bool RemoveFile(const std::string& path) {
#ifdef _WIN32
  return ::_wunlink(PathFromUtf8(path).c_str()) == 0;
#else
  return ::unlink(path.c_str()) == 0;
#endif
}

}  // namespace qv::cli
