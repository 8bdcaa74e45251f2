#include "article/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef _WIN32
#include <io.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "article/folder_bounds.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

std::atomic<size_t> g_opens{0};

RegularFileRead Failed(RegularFileRead read, FileReadError error, int errorNumber = 0) {
  read.error = error;
  read.errorNumber = errorNumber;
  read.bytes.clear();
  read.size = -1;
  return read;
}

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Reads the opened file's bytes as `options` say: a peek first, a head at most, a cap.
RegularFileRead ReadOpened(int fd, size_t size, const RegularFileOptions& options,
                           RegularFileRead read) {
  if (size > options.maxBytes) return Failed(std::move(read), FileReadError::kTooLarge);
  if (options.reserveFactor > 0) {
    // Pages never written cost nothing; a size beyond this is not multiplied.
    constexpr size_t kRoomUpTo = size_t{1} << 30;
    read.bytes.reserve(size < kRoomUpTo ? options.reserveFactor * size + options.reserveExtra
                                        : size);
  }
  // A peek is only asked of a reader that keeps what it reads.
  bool peeked = options.peekBytes == 0 || !options.afterPeek || !options.keepBytes;
  size_t want = peeked ? options.headBytes : std::min(options.headBytes, options.peekBytes);
  size_t done = 0;
  char buffer[64 * 1024];
  for (;;) {
    if (done >= want) {
      if (peeked) break;
      peeked = true;
      want = std::min(options.headBytes, done + options.afterPeek(read.bytes));
      continue;
    }
    const ssize_t got = ::read(fd, buffer, std::min(sizeof buffer, want - done));
    if (got > 0) {
      const std::string_view block(buffer, static_cast<size_t>(got));
      done += block.size();
      if (done > options.maxBytes) {  // grew since fstat
        return Failed(std::move(read), FileReadError::kTooLarge);
      }
      if (options.keepBytes) read.bytes.append(block);
      if (options.onBytes) options.onBytes(block);
    } else if (got == 0) {
      break;
    } else if (errno != EINTR) {
      return Failed(std::move(read), FileReadError::kReadFailed, errno);
    }
  }
  read.size = static_cast<long long>(done);
  return read;
}

}  // namespace

RegularFileRead ReadRegularFile(const fs::path& file, const RegularFileOptions& options) {
  RegularFileRead read;
  read.resolved = file;
  int noFollow = 0;
  if (!options.followLinks) {
    FolderBound bound = ResolveInFolder(options.folder, file);
    switch (bound.where) {
      case FolderBound::Where::kOutside:
        return Failed(std::move(read), FileReadError::kOutsideFolder);
      case FolderBound::Where::kFolderUnusable:
        return Failed(std::move(read), FileReadError::kFolderUnusable,
                      bound.error.default_error_condition().value());
      case FolderBound::Where::kFileUnusable:
        return Failed(std::move(read), FileReadError::kCannotOpen,
                      bound.error.default_error_condition().value());
      case FolderBound::Where::kInside:
        // No link left on the way; one put in its place since is refused by the open.
        read.resolved = std::move(bound.resolved);
#ifndef _WIN32
        noFollow = O_NOFOLLOW;
#endif
        break;
    }
  }
  g_opens.fetch_add(1, std::memory_order_relaxed);
#ifdef _WIN32
  (void)noFollow;
  const Descriptor fd(::_wopen(read.resolved.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT));
#else
  const Descriptor fd(
      ::open(read.resolved.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | noFollow));
#endif
  if (fd.get() < 0) {
    const int why = errno;
#ifdef _WIN32
    // Windows refuses to open a folder with "access denied", not with a kind of its own.
    if (std::error_code kindEc; fs::is_directory(read.resolved, kindEc)) {
      return Failed(std::move(read), FileReadError::kNotRegular);
    }
#endif
    if (why == EISDIR) return Failed(std::move(read), FileReadError::kNotRegular);
    return Failed(std::move(read), FileReadError::kCannotOpen, why);
  }
  // Checked on the opened file: a pipe or a device swapped in since the path was resolved is
  // never read.
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    return Failed(std::move(read), FileReadError::kNotRegular);
  }
  return ReadOpened(fd.get(), static_cast<size_t>(std::max<off_t>(info.st_size, 0)), options,
                    std::move(read));
}

std::string FileReadErrorText(const RegularFileRead& read) {
  switch (read.error) {
    case FileReadError::kNone:
    case FileReadError::kOutsideFolder:
      return {};
    case FileReadError::kNotRegular:
      return "不是普通文件";
    case FileReadError::kTooLarge:
      return "文件太大";
    case FileReadError::kFolderUnusable:
    case FileReadError::kCannotOpen:
    case FileReadError::kReadFailed:
      break;
  }
  switch (read.errorNumber) {
    case ENOENT:
      return "文件不存在";
    case EACCES:
    case EPERM:
      return "没有读取权限";
    case EISDIR:
      return "不是普通文件";
    default:
      return std::strerror(read.errorNumber);
  }
}

size_t RegularFileOpens() { return g_opens.load(std::memory_order_relaxed); }

}  // namespace qv
