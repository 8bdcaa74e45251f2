// Shared pieces of the HTTP exchange tests.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "web/web_testing.h"

namespace qv::test {

inline constexpr const char* kDefaultAgent = "Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1)";

// Every test starts with an empty client cookie store and short waits, and leaves the process
// settings as it found them.
class ExchangeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    web_testing::ClearStore();
    web_testing::SetDefaultTimeouts(std::chrono::milliseconds(2000), std::chrono::seconds(1));
  }
  void TearDown() override {
    web_testing::RestoreDefaultTimeouts();
    web_testing::SetCaFile("");
    web_testing::SetConnectionReuse(true);
    web_testing::ClearStore();
  }
};

// A request as bytes: the request line, the header lines in order, the blank line, the body.
inline std::string Wire(const std::string& requestLine, const std::vector<std::string>& lines,
                        const std::string& body = "") {
  std::string out = requestLine + "\r\n";
  for (const auto& l : lines) out += l + "\r\n";
  return out + "\r\n" + body;
}

inline std::string Join(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += (out.empty() ? "" : "\r\n") + l;
  return out;
}

}  // namespace qv::test
