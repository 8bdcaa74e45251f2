/*
 * Computes SHA-256 through OpenSSL's EVP interface: the constructor starts the digest, updates
 * feed it and finishing ends it, with Sha256Hex doing all three for one block of bytes.
 */
#include "cli/sha256.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace qv::cli {

void Sha256::Free::operator()(evp_md_ctx_st* context) const { EVP_MD_CTX_free(context); }

Sha256::Sha256() : context_(EVP_MD_CTX_new()) {
  // If starting the digest fails, the throw still frees the context, because the member that owns
  // it is already constructed.
  if (!context_ || EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("SHA-256 is not available");
  }
}

Sha256::~Sha256() = default;

void Sha256::Update(std::string_view bytes) {
  // Cannot fail for a started SHA-256 digest: it only buffers and compresses blocks.
  EVP_DigestUpdate(context_.get(), bytes.data(), bytes.size());
}

std::array<std::uint8_t, 32> Sha256::Finish() {
  std::array<std::uint8_t, 32> digest{};
  unsigned int length = 0;
  EVP_DigestFinal_ex(context_.get(), digest.data(), &length);
  return digest;
}

std::string Sha256Hex(std::string_view bytes) {
  Sha256 hash;
  hash.Update(bytes);
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(64);
  for (const std::uint8_t b : hash.Finish()) {
    // High half first: byte 0x3f gives "3f".
    hex.push_back(kHex[b >> 4]);
    hex.push_back(kHex[b & 15]);
  }
  return hex;
}

}  // namespace qv::cli
