#include "app/picture_decoding.h"

#include <algorithm>
#include <climits>

#define STBI_ONLY_JPEG
#define STBI_ONLY_PNG
#define STBI_ONLY_GIF
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>

namespace qv {
namespace {

// A captcha is a few kilobytes; anything past this is not a picture to show.
constexpr size_t kMaxPictureBytes = 1 << 24;
constexpr int kMaxSide = 4096;

}  // namespace

QImage DecodePictureWithoutQt(std::string_view bytes) {
  if (bytes.empty() || bytes.size() > kMaxPictureBytes) return {};
  const auto* data = reinterpret_cast<const stbi_uc*>(bytes.data());
  const int length = static_cast<int>(bytes.size());
  int width = 0, height = 0, channels = 0;
  // The size is read first, so a header that claims a huge picture is refused before decoding.
  if (!stbi_info_from_memory(data, length, &width, &height, &channels) || width <= 0 ||
      height <= 0 || width > kMaxSide || height > kMaxSide) {
    return {};
  }
  stbi_uc* pixels = stbi_load_from_memory(data, length, &width, &height, &channels, 4);
  if (pixels == nullptr) return {};
  QImage image(pixels, width, height, width * 4, QImage::Format_RGBA8888);
  QImage owned = image.copy();  // stb's buffer is freed below
  stbi_image_free(pixels);
  return owned;
}

QImage DecodePicture(std::string_view bytes) {
  if (bytes.empty() || bytes.size() > kMaxPictureBytes) return {};
  QImage picture;
  if (picture.loadFromData(reinterpret_cast<const uchar*>(bytes.data()),
                           static_cast<int>(bytes.size())) &&
      !picture.isNull()) {
    return picture;
  }
  return DecodePictureWithoutQt(bytes);
}

}  // namespace qv
