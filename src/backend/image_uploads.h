// Image uploads as the add-article page makes them: a body image through the editor's image
// dialog (its answer names the stored image's address), a thumbnail through the form's local
// upload (its answer names the path the form then sends as picname). Each image is uploaded once
// per run, whatever the number of articles that show it.
#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "article/images.h"
#include "backend/program_state.h"
#include "backend/site_pages.h"
#include "backend/site_release.h"

namespace qv {

// Posts the image with the session's cookies to the site of its log-in, the way that site's shape
// says (its editor's upload page; a thumbnail that goes inside the save comes back as its data:
// URL, nothing sent).
UploadAnswer UploadImage(ProgramState& session, const SiteOfSession& site, UploadKind kind,
                         const ImageFile& image);

// Whether an upload's address is a thumbnail that goes inside the save (litpic_b64).
bool IsInlineThumbnail(std::string_view url);

// The uploads of one run. Two articles that show one image at the same time wait for one upload;
// a refused upload is tried again by the next article that needs it.
class ImageUploads {
 public:
  UploadAnswer Upload(UploadKind kind, const std::string& resolvedPath,
                      const std::function<UploadAnswer()>& upload);

 private:
  struct Entry {
    bool busy = false;
    std::string url;
  };
  std::mutex mutex_;
  std::condition_variable done_;
  std::map<std::pair<UploadKind, std::string>, Entry> entries_;
};

}  // namespace qv
