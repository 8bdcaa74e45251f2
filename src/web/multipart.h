// multipart/form-data bodies, as a browser sends a form with a file in it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "text/text.h"

namespace qv {

struct MultipartPart {
  std::string name;   // the field's name (ASCII)
  Bytes value;        // the value's bytes or the file's contents
  // A file part: the file name (quotes and line breaks are replaced) and its type.
  std::optional<std::string> fileName;
  std::string contentType = "application/octet-stream";
};

struct MultipartBody {
  Text contentTypeHeader;  // "Content-Type: multipart/form-data; boundary=..."
  Bytes body;
};

// The parts in order with CRLF line ends, under a boundary that none of the values holds.
MultipartBody BuildMultipart(const std::vector<MultipartPart>& parts);

}  // namespace qv
