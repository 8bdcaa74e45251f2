// SHA-256, for the content hashes the ledger keeps of every article file: OpenSSL's libcrypto, or
// Windows' own CNG (bcrypt) there.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace qv {

class Sha256 {
 public:
  Sha256();  // throws std::runtime_error when the library cannot start a digest
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void Update(std::string_view bytes);
  // The digest of everything given so far; the object must not be updated afterwards.
  std::array<std::uint8_t, 32> Finish();
  // Finish as lower-case hex.
  std::string FinishHex();

  struct Context;  // the library's own, per system

 private:
  struct Free {
    void operator()(Context* context) const;
  };
  std::unique_ptr<Context, Free> context_;
};

// Lower-case hex digest of `bytes`.
std::string Sha256Hex(std::string_view bytes);

}  // namespace qv
