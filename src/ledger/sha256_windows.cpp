/*
 * Computes SHA-256 with CNG, carrying one hash handle from the constructor through the updates to
 * the digest. Every hash shares one provider handle, while each owns its own handle and the buffer
 * behind it. Failing to open or start throws from the constructor.
 */
#include <windows.h>
#include <bcrypt.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "ledger/sha256.h"

namespace qv {

struct Sha256::Context {
  BCRYPT_HASH_HANDLE hash = nullptr;
  std::vector<UCHAR> object;  // the hash's state, held by the caller as CNG asks
};

namespace {

// The provider is opened once and kept: opening it is the slow part of a hash.
BCRYPT_ALG_HANDLE Algorithm() {
  // A failed open is kept too, as null, so every later constructor throws as well.
  static const BCRYPT_ALG_HANDLE algorithm = [] {
    BCRYPT_ALG_HANDLE handle = nullptr;
    if (BCryptOpenAlgorithmProvider(&handle, BCRYPT_SHA256_ALGORITHM, nullptr, 0) < 0) {
      handle = nullptr;
    }
    return handle;
  }();
  return algorithm;
}

}  // namespace

void Sha256::Free::operator()(Context* context) const {
  // The handle goes before the delete, which releases the buffer holding its state.
  if (context->hash != nullptr) BCryptDestroyHash(context->hash);
  delete context;
}

Sha256::Sha256() : context_(new Context) {
  const BCRYPT_ALG_HANDLE algorithm = Algorithm();
  DWORD size = 0;
  ULONG got = 0;
  if (algorithm == nullptr ||
      BCryptGetProperty(algorithm, BCRYPT_OBJECT_LENGTH, reinterpret_cast<PUCHAR>(&size),
                        sizeof size, &got, 0) < 0) {
    throw std::runtime_error("SHA-256 is not available");
  }
  context_->object.resize(size);
  if (BCryptCreateHash(algorithm, &context_->hash, context_->object.data(), size, nullptr, 0, 0) <
      0) {
    // Unwinding runs Free on context_, and null keeps it from destroying a hash that was never
    // created.
    context_->hash = nullptr;
    throw std::runtime_error("SHA-256 is not available");
  }
}

Sha256::~Sha256() = default;

void Sha256::Update(std::string_view bytes) {
  // CNG takes at most 4 GiB a call.
  constexpr size_t kMostPerCall = 1u << 30;
  // Empty input makes no call; 2.5 GiB takes three.
  while (!bytes.empty()) {
    const size_t n = std::min(bytes.size(), kMostPerCall);
    BCryptHashData(context_->hash,
                   reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data())), static_cast<ULONG>(n),
                   0);
    bytes.remove_prefix(n);
  }
}

std::array<std::uint8_t, 32> Sha256::Finish() {
  std::array<std::uint8_t, 32> digest{};
  BCryptFinishHash(context_->hash, digest.data(), static_cast<ULONG>(digest.size()), 0);
  return digest;
}

}  // namespace qv
