#include "ledger/sha256.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace qv {
namespace {

// Context is never defined here: the pointer is libcrypto's context, only ever cast back.
EVP_MD_CTX* Evp(Sha256::Context* context) { return reinterpret_cast<EVP_MD_CTX*>(context); }

}  // namespace

void Sha256::Free::operator()(Context* context) const { EVP_MD_CTX_free(Evp(context)); }

Sha256::Sha256() : context_(reinterpret_cast<Context*>(EVP_MD_CTX_new())) {
  if (!context_ || EVP_DigestInit_ex(Evp(context_.get()), EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("SHA-256 is not available");
  }
}

Sha256::~Sha256() = default;

void Sha256::Update(std::string_view bytes) {
  // Cannot fail for a started SHA-256 digest: it only buffers and compresses blocks.
  EVP_DigestUpdate(Evp(context_.get()), bytes.data(), bytes.size());
}

std::array<std::uint8_t, 32> Sha256::Finish() {
  std::array<std::uint8_t, 32> digest{};
  unsigned int length = 0;
  EVP_DigestFinal_ex(Evp(context_.get()), digest.data(), &length);
  return digest;
}

}  // namespace qv
