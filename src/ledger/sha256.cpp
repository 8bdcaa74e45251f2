/*
 * Spells a digest as 64 lower-case hex digits, high half of each byte first: 0xA5 becomes "a5".
 */
#include "ledger/sha256.h"

namespace qv {

std::string Sha256::FinishHex() {
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(64);
  for (const std::uint8_t b : Finish()) {
    hex.push_back(kHex[b >> 4]);
    hex.push_back(kHex[b & 15]);
  }
  return hex;
}

std::string Sha256Hex(std::string_view bytes) {
  Sha256 hash;
  hash.Update(bytes);
  return hash.FinishHex();
}

}  // namespace qv
