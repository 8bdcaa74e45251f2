/*
 * Draws random boundaries until one occurs in no part's value, then writes the parts between
 * delimiters made from it. The returned header line names that same boundary, so header and body
 * must be sent together.
 */
#include "web/multipart.h"

#include <random>

namespace qv {
namespace {

std::string RandomBoundary() {
  static constexpr char kChars[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937_64 engine{std::random_device{}()};
  // Both bounds are inclusive and sizeof counts the terminating NUL, so 63 - 2 gives indexes 0 to
  // 61.
  std::uniform_int_distribution<size_t> pick(0, sizeof kChars - 2);
  std::string boundary = "----QuillvaneFormBoundary";
  for (int i = 0; i < 16; ++i) boundary.push_back(kChars[pick(engine)]);
  return boundary;
}

std::string HeaderSafe(std::string text) {
  for (char& c : text) {
    // A quote would end the quoted name early, and a line break would start another header line.
    if (c == '"' || c == '\r' || c == '\n' || c == '\\') c = '_';
  }
  return text;
}

}  // namespace

MultipartBody BuildMultipart(const std::vector<MultipartPart>& parts) {
  std::string boundary;
  for (;;) {
    boundary = RandomBoundary();
    bool clash = false;
    for (const MultipartPart& part : parts) {
      if (part.value.find(boundary) != std::string::npos) clash = true;
    }
    if (!clash) break;
  }
  MultipartBody out;
  out.contentTypeHeader = "Content-Type: multipart/form-data; boundary=" + boundary;
  size_t size = 0;
  // The 160 is only an allowance for delimiter and header lines; longer names make the string
  // grow.
  for (const MultipartPart& part : parts) size += part.value.size() + 160;
  out.body.reserve(size + boundary.size() + 8);
  for (const MultipartPart& part : parts) {
    out.body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" +
                HeaderSafe(part.name) + "\"";
    if (part.fileName) {
      out.body += "; filename=\"" + HeaderSafe(*part.fileName) + "\"\r\nContent-Type: " +
                  HeaderSafe(part.contentType);
    }
    out.body += "\r\n\r\n";
    out.body += part.value;
    // This line end belongs to the delimiter that follows, not to the value.
    out.body += "\r\n";
  }
  out.body += "--" + boundary + "--\r\n";
  return out;
}

}  // namespace qv
