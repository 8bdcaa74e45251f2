// What a DedeCMS site is, read once per session from what its pages show (the add-article form
// and the log-in answers), never from a version string: which editor uploads its body images,
// how its form sends a thumbnail. The releases differ there and nowhere a client could guess.
#pragma once

#include <string>
#include <string_view>

namespace qv {

// The body editor's image upload, as the add-article form sets its editor up.
enum class ImageEditor {
  kUnknown,           // the form names none of the editors below: the 5.7 way is tried
  kCkEditorCallback,  // CKEditor 3 (5.7.x): include/dialog/select_images_post.php, a script answer
  kCkEditorJson,      // CKEditor 4 (5.8): dialog/select_images_post.php, a JSON answer
  kFckEditor,         // no CKEditor (5.6, FCKeditor 2): its dialog dede_image.php, an <img> answer
};

// How the add-article form sends a thumbnail.
enum class ThumbnailWay {
  kUnknown,  // neither field: the 5.7 way is tried
  kPicname,  // a litpic upload, then its path as picname (5.6 - 5.7.x)
  kInline,   // the picture itself as a data: URL in litpic_b64, inside the save (5.8)
};

struct SiteShape {
  bool read = false;  // an add-article form was read
  ImageEditor editor = ImageEditor::kUnknown;
  ThumbnailWay thumbnail = ThumbnailWay::kUnknown;
  // The editor's upload page relative to the admin directory, as the form names it (kCkEditorJson).
  std::string uploadPage;

  bool operator==(const SiteShape&) const = default;
};

// The shape of a site from its add-article form (UTF-8).
SiteShape ReadSiteShape(std::string_view addFormUtf8);

// A short name of the shape for the log ("5.7 式（CKEditor 3，缩略图 picname）").
std::string SiteShapeText(const SiteShape& shape);

}  // namespace qv
