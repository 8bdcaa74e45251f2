// A folder of files made for one test and removed afterwards.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace qv::testing {

class TempFolder {
 public:
  TempFolder() {
    std::string templ = (std::filesystem::temp_directory_path() / "qv-import-XXXXXX").string();
    char* made = ::mkdtemp(templ.data());
    path_ = made != nullptr ? std::filesystem::path(made) : std::filesystem::path();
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
  // The folder's native text with a trailing "/", as the import writes paths.
  std::string Prefix() const { return path_.native() + "/"; }

  // Creates `name` (native bytes, may include a subfolder) holding `content`.
  std::filesystem::path Write(std::string_view name, std::string_view content = "") const {
    const std::filesystem::path file = path_ / std::filesystem::path(std::string(name));
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << content;
    return file;
  }
  std::filesystem::path MakeFolder(std::string_view name) const {
    const std::filesystem::path dir = path_ / std::filesystem::path(std::string(name));
    std::filesystem::create_directories(dir);
    return dir;
  }
  std::filesystem::path MakeFifo(std::string_view name) const {
    const std::filesystem::path fifo = path_ / std::filesystem::path(std::string(name));
    ::mkfifo(fifo.c_str(), 0600);
    return fifo;
  }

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
