// Conversions from several threads at once, the lookup tables built by whichever comes first.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "text/codepage.h"

namespace qv {
namespace {

const std::string kChengGongUtf8 = "\xE6\x88\x90\xE5\x8A\x9F";  // 成功
const std::string kChengGong936 = "\xB3\xC9\xB9\xA6";

TEST(Utf8ToAnsi, ConcurrentFirstUseIsSafe) {
  // Several threads converting at once, the tables possibly built by any of them.
  std::vector<std::thread> threads;
  std::vector<Text> results(4);
  std::vector<std::string> back(4);
  for (size_t t = 0; t < results.size(); ++t) {
    threads.emplace_back([&results, &back, t] {
      for (int i = 0; i < 200; ++i) {
        results[t] = Utf8ToAnsi("x" + kChengGongUtf8);
        back[t] = AnsiToUtf8(results[t]);
      }
    });
  }
  for (auto& th : threads) th.join();
  for (const auto& r : results) EXPECT_EQ(r, "x" + kChengGong936);
  for (const auto& b : back) EXPECT_EQ(b, "x" + kChengGongUtf8);
}

}  // namespace
}  // namespace qv
