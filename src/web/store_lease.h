// Internal to src/web: exclusive use of the client cookie store for one exchange.
#pragma once

#include <curl/curl.h>

#include <mutex>

namespace qv::web_detail {

// Holds the store for one exchange: store users run one at a time, so the shared jar is never
// touched by two threads at once whatever the libcurl version's share locking.
class StoreLease {
 public:
  StoreLease();
  CURLSH* share() const { return share_; }

 private:
  std::unique_lock<std::mutex> lock_;
  CURLSH* share_;
};

}  // namespace qv::web_detail
