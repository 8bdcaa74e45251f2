// A folder of empty article files for the import benchmarks, and the baseline they are measured
// against: `find DIR -maxdepth 1 -name '*.txt' | wc -l` over the same folder in the same run.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace qv::bench {

class BenchFolder {
 public:
  explicit BenchFolder(int files) {
    std::string templ = "/tmp/qv-bench-import-XXXXXX";
    if (::mkdtemp(templ.data()) == nullptr) {
      std::perror("mkdtemp");
      std::exit(1);
    }
    path_ = templ;
    char name[64];
    for (int i = 0; i < files; ++i) {
      std::snprintf(name, sizeof name, "/article_%06d.txt", i);
      const int fd = ::open((path_ + name).c_str(), O_CREAT | O_WRONLY, 0644);
      if (fd < 0) {
        std::perror("open");
        std::exit(1);
      }
      ::close(fd);
    }
  }
  ~BenchFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

inline double Milliseconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

template <typename F>
double TimeMs(F&& f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return Milliseconds(std::chrono::steady_clock::now() - start);
}

inline double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Runs the find baseline once; gives its time and checks its count.
inline double FindBaselineMs(const std::string& folder, long expected) {
  const std::string command = "find '" + folder + "' -maxdepth 1 -name '*.txt' | wc -l";
  long count = -1;
  const double ms = TimeMs([&] {
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr || std::fscanf(pipe, "%ld", &count) != 1) count = -1;
    if (pipe != nullptr) ::pclose(pipe);
  });
  if (count != expected) {
    std::fprintf(stderr, "find counted %ld files, expected %ld\n", count, expected);
    std::exit(1);
  }
  return ms;
}

inline double PeakResidentMb() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB on Linux
}

}  // namespace qv::bench
