/*
 * Checks SHA-256 in two steps: Sha256Hex is held against known digests, then the Sha256 class, fed
 * in pieces, is held against Sha256Hex. The second test therefore proves little if the first one
 * fails.
 */
#include "ledger/sha256.h"

#include <gtest/gtest.h>

#include <string>

namespace qv::cli {
namespace {

struct Vector {
  std::string input;
  const char* digest;
};

// FIPS 180-4 examples and padding edges (55, 56 and 64 bytes fill one or two blocks).
TEST(Sha256Test, KnownDigests) {
  // Padding adds one byte and an 8-byte length: 55 + 9 = 64 fills one block exactly, while 56 + 9
  // = 65 needs a second.
  const Vector vectors[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
      {std::string(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
      {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Vector& v : vectors) {
    EXPECT_EQ(Sha256Hex(v.input), v.digest) << v.input.size() << " bytes";
  }
}

TEST(Sha256Test, PiecesGiveTheDigestOfTheWhole) {
  std::string text;
  for (int i = 0; i < 3000; ++i) text.push_back(static_cast<char>(i * 7));
  // 63 and 65 make pieces straddle the 64-byte block edge; 3000 is no multiple of 65, so the last
  // piece is just 10 bytes.
  for (const size_t piece : {1u, 3u, 63u, 64u, 65u, 1000u}) {
    Sha256 hash;
    for (size_t at = 0; at < text.size(); at += piece) {
      hash.Update(std::string_view(text).substr(at, piece));
    }
    std::string hex;
    for (const std::uint8_t b : hash.Finish()) {
      hex += "0123456789abcdef"[b >> 4];
      hex += "0123456789abcdef"[b & 15];
    }
    EXPECT_EQ(hex, Sha256Hex(text)) << "pieces of " << piece;
  }
}

}  // namespace
}  // namespace qv::cli
