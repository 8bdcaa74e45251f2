// The local images of an article: the <img src> references of its HTML body that name files
// next to it, the checks that keep an upload inside the article's folder, and the rewrite of the
// references to the addresses the site gave.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

// One <img src="..."> value in an HTML text.
struct ImageReference {
  size_t offset = 0;  // of the value in the text, without its quotes
  size_t length = 0;
  std::string value;  // with character references and percent escapes decoded
};

// Every <img> tag's src value, in text order.
std::vector<ImageReference> FindImageReferences(std::string_view html);

// Whether a reference names a file next to the article rather than an address: no scheme
// ("http:", "data:"...), no "//host", not empty. `rootedIsAddress`: a value starting with "/" is
// a path on the site (an HTML body's own), not a file here.
bool IsLocalReference(std::string_view value, bool rootedIsAddress);

// The text with each reference's value replaced by the matching entry of `urls` (same order and
// count as `references`); a value that must not change is given back unchanged.
std::string ReplaceImageReferences(std::string_view html,
                                   const std::vector<ImageReference>& references,
                                   const std::vector<std::string>& urls);

// Upper bound of one image upload.
inline constexpr size_t kMaxImageBytes = 8 * 1024 * 1024;

// An image file as it is uploaded.
struct ImageFile {
  std::filesystem::path path;  // resolved: no symlink, inside the article's folder
  std::string bytes;
  std::string uploadName;   // the file's name with the extension its contents call for
  std::string contentType;  // "image/jpeg", "image/png", "image/gif"
  std::string error;        // UTF-8, why it cannot be uploaded; empty when it can
};

// Reads the image `reference` names, relative to `articleFolder`. Refused: an absolute path, a
// path (also through a symlink) that leads out of the folder, a missing or unreadable file,
// something that is not a regular file, a file over kMaxImageBytes, contents that are no JPEG,
// PNG or GIF.
ImageFile ReadLocalImage(const std::filesystem::path& articleFolder, std::string_view reference);

// The type of an image by its first bytes; empty when it is none of JPEG, PNG, GIF.
std::string SniffImageType(std::string_view bytes);

}  // namespace qv
