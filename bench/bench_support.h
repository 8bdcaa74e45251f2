// What several benchmarks share: the median of repeated timings and generated article text.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

namespace qv::bench {

inline double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// About `bytes` of Chinese text with line breaks, the same for the same seed.
inline std::string ChineseText(int seed, size_t bytes) {
  static const char* const kWords[] = {"新闻", "技术", "文章", "发布", "成功", "中国", "网站",
                                       "内容", "管理", "系统", "，",   "。",   "测试", "数据"};
  std::string out;
  unsigned x = static_cast<unsigned>(seed) * 2654435761u + 1;
  while (out.size() < bytes) {
    x = x * 1103515245u + 12345u;
    out += kWords[(x >> 16) % (sizeof kWords / sizeof *kWords)];
    if ((x >> 8) % 37 == 0) out += "\r\n";
  }
  return out;
}

}  // namespace qv::bench
