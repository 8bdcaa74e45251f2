// A folder of files made for one test and removed afterwards. Names are native bytes on POSIX and
// UTF-8 on Windows, as the import gives paths.
#pragma once

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>

#include "text/path_text.h"

namespace qv::testing {

// A path from the text the import uses for it, and back.
inline std::filesystem::path NativePath(std::string_view text) { return PathFromUtf8(text); }
inline std::string PathText(const std::filesystem::path& path) { return PathUtf8(path); }

class TempFolder {
 public:
  TempFolder() {
#ifdef _WIN32
    std::random_device random;
    for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
      const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                        ("qv-import-" + std::to_string(random() % 1000000000));
      std::error_code ec;
      if (std::filesystem::create_directory(dir, ec)) path_ = dir;
    }
#else
    std::string templ = (std::filesystem::temp_directory_path() / "qv-import-XXXXXX").string();
    char* made = ::mkdtemp(templ.data());
    path_ = made != nullptr ? std::filesystem::path(made) : std::filesystem::path();
#endif
  }
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // The folder's text with a trailing separator, as the import writes paths.
#ifdef _WIN32
  std::string Prefix() const { return PathText(path_) + "\\"; }
#else
  std::string Prefix() const { return path_.native() + "/"; }
#endif

  // Creates `name` (may include a subfolder) holding `content`.
  std::filesystem::path Write(std::string_view name, std::string_view content = "") const {
    const std::filesystem::path file = path_ / NativePath(name);
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << content;
    return file;
  }
  std::filesystem::path MakeFolder(std::string_view name) const {
    const std::filesystem::path dir = path_ / NativePath(name);
    std::filesystem::create_directories(dir);
    return dir;
  }
#ifndef _WIN32
  std::filesystem::path MakeFifo(std::string_view name) const {
    const std::filesystem::path fifo = path_ / std::filesystem::path(std::string(name));
    ::mkfifo(fifo.c_str(), 0600);
    return fifo;
  }
#endif

 private:
  std::filesystem::path path_;
};

// Runs a scope with another current directory.
class CurrentDirectory {
 public:
  explicit CurrentDirectory(const std::filesystem::path& dir)
      : saved_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ~CurrentDirectory() {
    std::error_code ec;
    std::filesystem::current_path(saved_, ec);
  }
  CurrentDirectory(const CurrentDirectory&) = delete;
  CurrentDirectory& operator=(const CurrentDirectory&) = delete;

 private:
  std::filesystem::path saved_;
};

}  // namespace qv::testing
