/*
 * Compares the body BuildMultipart makes from a text part and a file part byte for byte, using the
 * boundary read from its own header because that changes from call to call.
 */
#include "web/multipart.h"

#include <gtest/gtest.h>

#include <string>

namespace qv {
namespace {

TEST(Multipart, PartsInOrderUnderABoundaryNoValueHolds) {
  // The length is given because the data holds a null byte: 8 signature bytes, the null, then
  // "--x" make 12.
  const std::string file = std::string("\x89PNG\r\n\x1A\n\0--x", 12);
  const MultipartBody m = BuildMultipart({{"dopost", "uploadLitpic", std::nullopt, {}},
                                          {"litpic", file, "a\"b.png", "image/png"}});
  const std::string head = "Content-Type: multipart/form-data; boundary=";
  ASSERT_EQ(m.contentTypeHeader.rfind(head, 0), 0u);
  const std::string boundary = m.contentTypeHeader.substr(head.size());
  EXPECT_GE(boundary.size(), 30u);
  // The quote in a"b.png becomes an underscore, as it would otherwise end the filename value
  // early.
  EXPECT_EQ(m.body,
            "--" + boundary + "\r\nContent-Disposition: form-data; name=\"dopost\"\r\n\r\n"
            "uploadLitpic\r\n--" + boundary +
            "\r\nContent-Disposition: form-data; name=\"litpic\"; filename=\"a_b.png\"\r\n"
            "Content-Type: image/png\r\n\r\n" + file + "\r\n--" + boundary + "--\r\n");
  // Two bodies get two boundaries: a file cannot be made to hold the next one.
  EXPECT_NE(BuildMultipart({}).contentTypeHeader, m.contentTypeHeader);
}

}  // namespace
}  // namespace qv
