#include "cli/system_calls.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>

#include "cli/platform.h"
#ifdef _WIN32
#include <shlobj.h>  // the user's known folders
#endif
#include "cli/temp_file.h"
#include "text/path_text.h"

namespace qv::cli {
namespace {

namespace fs = std::filesystem;

#ifdef _WIN32
// An environment variable as UTF-8 (getenv would give it in the ANSI code page); empty when unset.
std::string Environment(const wchar_t* name) {
  const wchar_t* value = ::_wgetenv(name);
  return value != nullptr ? Utf8FromWide(value) : std::string();
}

// A folder Windows keeps for the user; empty when it has none.
std::string KnownFolder(const KNOWNFOLDERID& id) {
  PWSTR path = nullptr;
  std::string out;
  if (::SHGetKnownFolderPath(id, 0, nullptr, &path) == S_OK) out = Utf8FromWide(path);
  ::CoTaskMemFree(path);
  return out;
}
#endif

}  // namespace

std::string HomeFolder() {
#ifdef _WIN32
  const std::string profile = Environment(L"USERPROFILE");
  return !profile.empty() ? profile : KnownFolder(FOLDERID_Profile);
#else
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  passwd entry{};
  passwd* found = nullptr;
  char buffer[4096];
  if (::getpwuid_r(::getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr) {
    return found->pw_dir;
  }
  return {};
#endif
}

fs::path UserConfigFolder() {
#ifdef _WIN32
  std::string appData = Environment(L"APPDATA");
  if (appData.empty() || PathFromUtf8(appData).is_relative())
    appData = KnownFolder(FOLDERID_RoamingAppData);
  return PathFromUtf8(appData);
#else
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/') return xdg;
  return fs::path(HomeFolder()) / ".config";
#endif
}

std::optional<std::string> TakePasswordFromEnvironment() {
  static std::optional<std::string> fromEnvironment;
#ifdef _WIN32
  // As typed, not in the ANSI code page; an empty value is how Windows removes a variable.
  if (const wchar_t* value = ::_wgetenv(L"QV_PASSWORD")) {
    fromEnvironment = Utf8FromWide(value);
    ::_wputenv(L"QV_PASSWORD=");
  }
#else
  if (const char* value = std::getenv("QV_PASSWORD")) {
    fromEnvironment = value;
    ::unsetenv("QV_PASSWORD");
  }
#endif
  return fromEnvironment;
}

void WarnIfReadable(const fs::path& path, mode_t who, const std::string& what, Console& console) {
#ifdef _WIN32
  // Windows keeps who may read a file in its access list, not in the mode bits (which say every
  // file is readable by all); a user's own folders are private by default.
  (void)path, (void)who, (void)what, (void)console;
#else
  static std::mutex mutex;
  static std::set<std::string> warned;
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || (info.st_mode & who) == 0) return;
  {
    std::lock_guard lock(mutex);
    if (!warned.insert(fs::absolute(path).lexically_normal().string()).second) return;
  }
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
  console.Err("警告：" + what + " " + path.string() + " 可被其他用户读取（权限 " + mode +
              "）：请运行 chmod 600 " + path.string());
#endif
}

double ProcessCpuSeconds() {
#ifdef _WIN32
  FILETIME created, exited, kernel, user;
  if (::GetProcessTimes(::GetCurrentProcess(), &created, &exited, &kernel, &user) == 0) return 0;
  auto seconds = [](const FILETIME& time) {  // counted in 100 ns
    return static_cast<double>((static_cast<unsigned long long>(time.dwHighDateTime) << 32) |
                               time.dwLowDateTime) /
           1e7;
  };
  return seconds(kernel) + seconds(user);
#else
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
#endif
}

bool WriteAtomically(const fs::path& path, const std::string& text, std::string& error) {
  const fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
  std::string temp = PathUtf8(dir / PathFromUtf8("." + PathUtf8(path.filename()) + ".XXXXXX"));
  const int fd = CreateTempFile(temp, 0);
  if (fd < 0) {
    error = std::strerror(errno);
    return false;
  }
#ifdef _WIN32
  // The file takes its folder's access list, as a new file there would.
  bool ok =
      WriteAll(fd, text) && ::FlushFileBuffers(reinterpret_cast<HANDLE>(::_get_osfhandle(fd)));
  if (!ok) error = std::strerror(errno);
  ::close(fd);
  if (ok && !::MoveFileExW(PathFromUtf8(temp).c_str(), path.c_str(),
                           MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    error = SystemMessage(::GetLastError());
    ok = false;
  }
#else
  bool ok = WriteAll(fd, text) && ::fsync(fd) == 0;
  if (!ok) error = std::strerror(errno);
  ok = ::fchmod(fd, 0644) == 0 && ok;
  ::close(fd);
  if (ok && ::rename(temp.c_str(), path.c_str()) != 0) {
    error = std::strerror(errno);
    ok = false;
  }
#endif
  if (!ok) RemoveFile(temp);
  return ok;
}

}  // namespace qv::cli
