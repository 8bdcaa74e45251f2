// The backend's address and admin directory as a person types them.
#include <gtest/gtest.h>

#include "backend/site_address.h"

namespace qv {
namespace {

TEST(AdminBaseUrl, ReadsWhatAPersonMeans) {
  struct Case {
    const char* address;
    const char* directory;
    const char* base;  // nullptr: nothing may be sent
  };
  const Case cases[] = {
      {"http://127.0.0.1:8088", "/dede/", "http://127.0.0.1:8088/dede/"},
      {"127.0.0.1:8130", "/dede/", "http://127.0.0.1:8130/dede/"},
      {"localhost:8130", "dede", "http://localhost:8130/dede/"},
      {"  http://example.com/  ", " dede/", "http://example.com/dede/"},
      {"HTTPS://example.com", "/dede", "https://example.com/dede/"},
      {"https://example.com//", "//admin//", "https://example.com/admin/"},
      {"http://example.com", "", "http://example.com/"},
      {"http://example.com", "/", "http://example.com/"},
      {"http://example.com", "a/b", "http://example.com/a/b/"},
      {"\xE3\x80\x80http://example.com\xE3\x80\x80", "/dede/", "http://example.com/dede/"},
      {"ftp://example.com", "/dede/", nullptr},
      {"file:///etc", "/dede/", nullptr},
      {"javascript://x", "/", nullptr},
      {"", "/dede/", nullptr},
      {"   ", "/dede/", nullptr},
      {"http://", "/dede/", nullptr},
      {"://example.com", "/dede/", nullptr},
  };
  for (const Case& c : cases) {
    const std::optional<std::string> base = AdminBaseUrl(c.address, c.directory);
    if (c.base == nullptr) {
      EXPECT_FALSE(base.has_value()) << c.address << " gave " << base.value_or("");
    } else {
      // The fallback text makes an address wrongly refused show up as a plain mismatch, where
      // reading an empty optional would be undefined.
      EXPECT_EQ(base.value_or("<none>"), c.base) << c.address << " + " << c.directory;
    }
  }
}

// The page's path is cut after its last slash before the reference is joined, so login.php drops
// out while a trailing "dede/" stays. A ".." at the root has nowhere to climb and is dropped. Dots
// inside a query are data and stay as written, and "//host" borrows only the page's scheme.
TEST(ResolveUrl, ResolvesAgainstThePage) {
  struct Case {
    const char* page;
    const char* reference;
    const char* url;
  };
  const Case cases[] = {
      {"http://h:1/dede/", "../include/vdimgck.php", "http://h:1/include/vdimgck.php"},
      {"http://h:1/dede/login.php", "../include/vdimgck.php", "http://h:1/include/vdimgck.php"},
      {"http://h:1/a/b/dede/", "../include/vdimgck.php", "http://h:1/a/b/include/vdimgck.php"},
      {"http://h:1/", "../include/vdimgck.php", "http://h:1/include/vdimgck.php"},
      {"http://h:1/dede/login.php", "/x/y.php?a=1", "http://h:1/x/y.php?a=1"},
      {"http://h:1/dede/login.php", "img.php?tag=../x", "http://h:1/dede/img.php?tag=../x"},
      {"http://h:1/dede/", "https://other/z.php", "https://other/z.php"},
      {"https://h/dede/", "//cdn.example/z.png", "https://cdn.example/z.png"},
      {"http://h:1/dede/", "./a/../b.php", "http://h:1/dede/b.php"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ResolveUrl(c.page, c.reference), c.url) << c.page << " + " << c.reference;
  }
}

// The origin keeps the port and ends without a slash, so a path can be appended directly.
TEST(SiteOrigin, IsSchemeAndHost) {
  EXPECT_EQ(SiteOrigin("http://127.0.0.1:8088/dede/"), "http://127.0.0.1:8088");
  EXPECT_EQ(SiteOrigin("https://example.com/"), "https://example.com");
}

}  // namespace
}  // namespace qv
