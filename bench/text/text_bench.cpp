// Speed of Utf8ToAnsi against glibc's iconv program (iconv -c -f UTF-8 -t GBK), measured in the
// same run on the same generated file: tens of MB of Chinese text mixed with ASCII. Prints the
// median MB/s of several runs of each and the ratio ours / iconv, for the conversion in memory
// and for the same work iconv does (read the file, convert, write to /dev/null). Also checks
// that both produce the same bytes.
//
//   text_bench [runs=7] [megabytes=32]
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "text/codepage.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

void AppendUtf8(std::string& out, char32_t u) {
  if (u < 0x80) {
    out += static_cast<char>(u);
  } else if (u < 0x800) {
    out += static_cast<char>(0xC0 | (u >> 6));
    out += static_cast<char>(0x80 | (u & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (u >> 12));
    out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (u & 0x3F));
  }
}

// Article-like text: runs of CJK ideographs (all in 936) with full-width punctuation, some ASCII
// words, numbers and line breaks.
std::string MakeText(size_t bytes) {
  std::mt19937 rng(2024);
  const char32_t punctuation[] = {0xFF0C, 0x3002, 0x3001, 0xFF1A, 0x201C, 0x201D, 0xFF01};
  const char* words[] = {"DedeCMS", "http://example.com/", "2024", "PHP", "CSS", "OK", "v5.7"};
  std::string out;
  out.reserve(bytes + 64);
  while (out.size() < bytes) {
    const int sentence = 8 + static_cast<int>(rng() % 30);
    for (int i = 0; i < sentence; ++i) AppendUtf8(out, 0x4E00 + rng() % (0x9FA5 - 0x4E00));
    switch (rng() % 6) {
      case 0:
        out += ' ';
        out += words[rng() % 7];
        out += ' ';
        break;
      case 1:
        out += "\r\n";
        break;
      default:
        AppendUtf8(out, punctuation[rng() % 7]);
    }
  }
  return out;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Runs the iconv program on the file with its output going to `outPath`; the seconds it took.
double RunIconv(const std::string& inPath, const char* outPath) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, outPath, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::string a0 = "iconv", a1 = "-c", a2 = "-f", a3 = "UTF-8", a4 = "-t", a5 = "GBK";
  std::string a6 = inPath;
  char* argv[] = {a0.data(), a1.data(), a2.data(), a3.data(),
                  a4.data(), a5.data(), a6.data(), nullptr};
  const auto start = Clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, "iconv", &actions, nullptr, argv, environ) != 0) {
    std::fprintf(stderr, "cannot start iconv\n");
    std::exit(1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  posix_spawn_file_actions_destroy(&actions);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "iconv failed\n");
    std::exit(1);
  }
  return seconds;
}

std::string ReadFile(const std::string& path) {
  std::string data;
  if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
    std::fseek(f, 0, SEEK_END);
    data.resize(static_cast<size_t>(std::ftell(f)));
    std::fseek(f, 0, SEEK_SET);
    data.resize(std::fread(data.data(), 1, data.size(), f));
    std::fclose(f);
  }
  return data;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  const size_t megabytes = argc > 2 ? static_cast<size_t>(std::max(1, std::atoi(argv[2]))) : 32;
  const std::string text = MakeText(megabytes * 1024 * 1024);
  const double mb = static_cast<double>(text.size()) / (1024.0 * 1024.0);

  char inPath[] = "/tmp/qv_text_bench_XXXXXX";
  const int fd = mkstemp(inPath);
  if (fd < 0 || write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
    std::fprintf(stderr, "cannot write the input file\n");
    return 1;
  }
  close(fd);
  char outPath[] = "/tmp/qv_text_bench_out_XXXXXX";
  const int outFd = mkstemp(outPath);
  close(outFd);

  // Same bytes from both (the generated text holds nothing that either must replace).
  RunIconv(inPath, outPath);
  const bool same = ReadFile(outPath) == qv::Utf8ToAnsi(text);
  unlink(outPath);

  std::vector<double> ours, oursFile, theirs;
  size_t sink = 0;
  for (int r = 0; r < runs; ++r) {
    auto start = Clock::now();
    const qv::Text ansi = qv::Utf8ToAnsi(text);
    ours.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    sink += ansi.size();

    // The iconv program's whole job: read the file, convert, write the result.
    start = Clock::now();
    {
      const qv::Text converted = qv::Utf8ToAnsi(ReadFile(inPath));
      std::FILE* devNull = std::fopen("/dev/null", "wb");
      std::fwrite(converted.data(), 1, converted.size(), devNull);
      std::fclose(devNull);
      sink += converted.size();
    }
    oursFile.push_back(std::chrono::duration<double>(Clock::now() - start).count());

    theirs.push_back(RunIconv(inPath, "/dev/null"));
  }
  unlink(inPath);

  const double oursMbS = mb / Median(ours);
  const double oursFileMbS = mb / Median(oursFile);
  const double iconvMbS = mb / Median(theirs);
  std::printf("input: %.1f MB of UTF-8 (Chinese with some ASCII), %d runs, medians\n", mb, runs);
  std::printf("outputs identical to iconv: %s\n", same ? "yes" : "NO");
  std::printf("Utf8ToAnsi in memory            : %8.1f MB/s\n", oursMbS);
  std::printf("Utf8ToAnsi file -> /dev/null    : %8.1f MB/s\n", oursFileMbS);
  std::printf("iconv -c -f UTF-8 -t GBK program: %8.1f MB/s\n", iconvMbS);
  std::printf("ratio in memory / iconv         : %8.2f\n", oursMbS / iconvMbS);
  std::printf("ratio file / iconv              : %8.2f\n", oursFileMbS / iconvMbS);
  return sink == 0 || !same ? 1 : 0;
}
