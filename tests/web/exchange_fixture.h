// Shared pieces of the HTTP exchange tests.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/local_servers.h"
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

// TLS tests against nginx, with a throw-away certificate authority made once per suite.
class TlsExchangeTest : public ExchangeTest {
 protected:
  static void SetUpTestSuite() {
    if (!NginxServer::Available() || !OpensslAvailable()) return;
    dir_ = new TempDir;
    files_ = new TlsFiles;
    ready_ = MakeTestCertificates(dir_->path(), *files_);
  }
  static void TearDownTestSuite() {
    delete files_;
    delete dir_;
    files_ = nullptr;
    dir_ = nullptr;
  }
  void SetUp() override {
    ExchangeTest::SetUp();
    if (!NginxServer::Available()) GTEST_SKIP() << "nginx is missing: " << NginxServer::kProgram;
    if (!OpensslAvailable()) GTEST_SKIP() << "openssl is missing: /usr/bin/openssl";
    ASSERT_TRUE(ready_) << "could not make the test certificates";
  }
  inline static TempDir* dir_ = nullptr;
  inline static TlsFiles* files_ = nullptr;
  inline static bool ready_ = false;
};

}  // namespace qv::test
