// Reads a captured DedeCMS exchange (tests/tools/fixtures/*/NN-name.http): '#' lines describe the
// request, the raw answer starts at the first line beginning with "HTTP/"; with redirects followed,
// every hop's status line and headers come in order before the final body.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

namespace qv::testing {

struct CapturedAnswer {
  std::string headers;   // every hop's header block, as a client that followed them reports it
  std::string body;      // the final body, raw bytes
  long status = 0;       // the final status
  std::string location;  // the final hop's location header, if any
};

inline std::string FixturePath(std::string_view folder, std::string_view file) {
  return std::string(QV_SOURCE_DIR) + "/tests/tools/fixtures/" + std::string(folder) + "/" +
         std::string(file);
}

inline std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << "cannot open " << path;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// `folder` is "dedecms" or "dedecms-gbk".
inline CapturedAnswer ReadCapturedAnswer(std::string_view folder, std::string_view file) {
  const std::string text = ReadWholeFile(FixturePath(folder, file));
  CapturedAnswer answer;
  size_t pos = text.compare(0, 5, "HTTP/") == 0 ? 0 : text.find("\nHTTP/");
  if (pos != 0 && pos != std::string::npos) ++pos;  // past the line break
  EXPECT_NE(pos, std::string::npos) << file << ": no answer";
  if (pos == std::string::npos) return answer;
  while (text.compare(pos, 5, "HTTP/") == 0) {
    size_t end = text.find("\r\n\r\n", pos);
    size_t separator = 4;
    if (end == std::string::npos) {
      end = text.size();
      separator = 0;
    }
    const std::string block = text.substr(pos, end - pos);
    answer.headers += block + "\r\n\r\n";
    answer.status = std::stol(block.substr(block.find(' ') + 1, 3));
    answer.location.clear();
    size_t line = 0;
    while (line < block.size()) {
      size_t next = block.find("\r\n", line);
      if (next == std::string::npos) next = block.size();
      const std::string header = block.substr(line, next - line);
      if (header.size() > 9) {
        std::string name = header.substr(0, 9);
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (name == "location:") {
          size_t v = 9;
          while (v < header.size() && header[v] == ' ') ++v;
          answer.location = header.substr(v);
        }
      }
      line = next + 2;
    }
    pos = end + separator;
  }
  answer.body = text.substr(std::min(pos, text.size()));
  return answer;
}

}  // namespace qv::testing
