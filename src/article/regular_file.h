// The one way a run reads a file it names (an article, its images, the title an import lists, the
// hash the ledger keeps): only a regular file, checked on the opened file so that a swap after the
// check cannot block a task on a pipe or a device; and unless links are followed, only a file that
// stays inside its folder once every link is resolved, so whoever can write to a shared folder
// cannot publish what else the run's user can read.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <string_view>

namespace qv {

enum class FileReadError {
  kNone,
  kOutsideFolder,   // a link leads out of the folder: nothing was read
  kFolderUnusable,  // the folder itself cannot be resolved
  kCannotOpen,      // missing, no permission, a dangling link... (`errorNumber`)
  kNotRegular,      // a folder, a pipe, a device
  kTooLarge,        // over the reader's cap
  kReadFailed,      // a read failed midway (`errorNumber`)
};

struct RegularFileRead {
  FileReadError error = FileReadError::kNone;
  int errorNumber = 0;             // errno of kCannotOpen and kReadFailed, else 0
  std::filesystem::path resolved;  // the path opened (no link left unless links were followed)
  std::string bytes;               // empty unless read
  long long size = -1;             // bytes read; -1 unless the whole file (or its head) was read
};

struct RegularFileOptions {
  // The folder the file must stay inside; unused when `followLinks`.
  std::filesystem::path folder;
  bool followLinks = false;
  // A file larger than this is refused (kTooLarge), also one that grows past it while read.
  size_t maxBytes = std::numeric_limits<size_t>::max();
  // At most this many bytes are read, the rest passed over (a title sits at the top).
  size_t headBytes = std::numeric_limits<size_t>::max();
  // Told how many more bytes to read after the first `peekBytes`: 0 stops there. Unset: all.
  size_t peekBytes = 0;
  std::function<size_t(std::string_view head)> afterPeek;
  // Each block as it is read (a hash of the very bytes the send uses).
  std::function<void(std::string_view block)> onBytes;
  // False: the bytes are only given to `onBytes`, not kept (`size` still counts them).
  bool keepBytes = true;
  // Capacity to give `bytes` before reading, as a multiple of the file's size plus a constant
  // (a form built in place); 0: as read.
  size_t reserveFactor = 0;
  size_t reserveExtra = 0;
};

// Reads `file`. Unless `options.followLinks`, the file is resolved inside `options.folder` first
// and opened without following a link put in its place since.
RegularFileRead ReadRegularFile(const std::filesystem::path& file,
                                const RegularFileOptions& options);

// How an article file that cannot be read is told (UTF-8): "文件不存在", "没有读取权限",
// "不是普通文件", else the system's own words.
std::string FileReadErrorText(const RegularFileRead& read);

// How often ReadRegularFile opened a file since the program started: a run reads each file once.
size_t RegularFileOpens();

}  // namespace qv
