// Pictures the site sends (the log-in captcha: JPEG on DedeCMS, PNG or GIF on some sites).
#pragma once

#include <QImage>
#include <string_view>

namespace qv {

// Qt's own image readers first. Where Qt has no reader for the format (the Windows build carries
// no JPEG plugin), stb_image decodes JPEG, PNG and GIF. A null image when neither can.
QImage DecodePicture(std::string_view bytes);

// stb_image alone, so that the fallback is tested where Qt reads every format.
QImage DecodePictureWithoutQt(std::string_view bytes);

}  // namespace qv
