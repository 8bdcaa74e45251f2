/*
 * Writes small TOML texts into a temporary folder, loads them with LoadSiteConfig and checks the
 * sites, paths, unknown keys and error text that come back. A separate test merges a hand-built
 * SiteEntry into PublishOptions through ApplySiteEntry, without reading a file. The last one
 * checks where the settings file is looked for by changing the process environment, which it has
 * to put back itself.
 */
#include "cli/site_config.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <set>
#include <string>
#include <vector>

#include "support/local_servers.h"

namespace qv::cli {
namespace {

namespace fs = std::filesystem;

class SiteConfigTest : public ::testing::Test {
 protected:
  // Each call writes to the same path and clears error_ first, so in a test that loads several
  // texts a message from an earlier one cannot satisfy a later check.
  std::optional<SiteConfig> Load(const std::string& text) {
    qv::test::WriteFile(dir_ / "sites.toml", text);
    error_.clear();
    return LoadSiteConfig(dir_ / "sites.toml", error_);
  }
  qv::test::TempDir dir_;
  std::string error_;
};

TEST_F(SiteConfigTest, SitesKeepTheOrderOfTheFileAndTheirValues) {
  const auto config = Load(R"(
[sites.zeta]
address = "https://z.example.com"
category = 12
threads = 8
sessions = 2
interval = 0

[sites.alpha]
address = "http://a.example.com"
category = "体育"
pattern = "*.md"
)");
  // ASSERT rather than EXPECT: the lines below dereference the optional, so the test must stop
  // here when loading failed.
  ASSERT_TRUE(config) << error_;
  ASSERT_EQ(config->sites.size(), 2u);
  EXPECT_EQ(config->sites[0].name, "zeta");
  // The file has the bare number 12, yet the category is read as text, so a number and a name such
  // as the one in alpha share one field.
  EXPECT_EQ(config->sites[0].category, "12");
  EXPECT_EQ(config->sites[0].threads, 8);
  EXPECT_EQ(config->sites[0].sessions, 2);
  EXPECT_EQ(config->sites[0].intervalMs, 0);
  EXPECT_EQ(config->sites[1].name, "alpha");
  EXPECT_EQ(config->sites[1].category, "体育");
  EXPECT_EQ(config->sites[1].pattern, "*.md");
  EXPECT_FALSE(config->sites[1].threads);
  // Compares addresses: Find points into config->sites instead of giving a copy, and gives null
  // for a name that is not there.
  EXPECT_EQ(config->Find("alpha"), &config->sites[1]);
  EXPECT_EQ(config->Find("beta"), nullptr);
  EXPECT_TRUE(config->unknownKeys.empty());
}

TEST_F(SiteConfigTest, PathsStartAtTheHomeFolderOrAtTheFile) {
#ifdef _WIN32
  // A Windows user's home folder is the profile; paths come back as UTF-8 with "\\".
  const wchar_t* profile = ::_wgetenv(L"USERPROFILE");
  ASSERT_NE(profile, nullptr);
  const fs::path home(profile);
  // u8string() gives UTF-8 whatever the system code page is; its char8_t units are copied into a
  // std::string to compare with the config's text.
  const auto text = [](const fs::path& path) {
    const std::u8string utf8 = path.u8string();
    return std::string(utf8.begin(), utf8.end());
  };
  // Written with forward slashes because a backslash would start an escape inside the quoted TOML
  // string.
  const std::string absolute = "D:/srv/b";
  const std::string absoluteRead = "D:\\srv\\b";
#else
  const char* homeText = std::getenv("HOME");
  ASSERT_NE(homeText, nullptr);
  const fs::path home(homeText);
  const auto text = [](const fs::path& path) { return path.string(); };
  const std::string absolute = "/srv/b";
  const std::string absoluteRead = "/srv/b";
#endif
  const auto config = Load(R"(
[sites.a]
address = "http://a.example.com"
password_file = "~/secret/a"
folder = "../articles/./a"
[sites.b]
address = "http://b.example.com"
folder = ")" + absolute + R"("
)");
  ASSERT_TRUE(config) << error_;
  EXPECT_EQ(config->sites[0].passwordFile, text((home / "secret/a").lexically_normal()));
  // Relative folders count from the folder of sites.toml, not from the current directory. With the
  // file in /tmp/t, "../articles/./a" becomes /tmp/articles/a: parent_path() stands for the ".."
  // and the "." drops out.
  EXPECT_EQ(config->sites[0].folder,
            text((fs::absolute(dir_.path()).parent_path() / "articles/a").lexically_normal()));
  EXPECT_EQ(config->sites[1].folder, absoluteRead);
}

TEST_F(SiteConfigTest, PasswordsAreRefusedWhereverTheyAre) {
  // The key is refused inside a site, at the top level with a capital letter, and in a nested
  // table under the name passwd.
  for (const std::string& text :
       {std::string("[sites.a]\naddress = \"http://a\"\npassword = \"Hunter_2\"\n"),
        std::string("Password = \"Hunter_2\"\n"),
        std::string(
            "[sites.a]\naddress = \"http://a\"\n[sites.a.login]\npasswd = \"Hunter_2\"\n")}) {
    EXPECT_FALSE(Load(text)) << text;
    EXPECT_NE(error_.find("不能写密码"), std::string::npos) << error_;
    // The message may reach a screen or a log, so it must not repeat the password itself.
    EXPECT_EQ(error_.find("Hunter_2"), std::string::npos) << error_;
  }
}

TEST_F(SiteConfigTest, UnknownKeysAreListedWithTheirLines) {
  const auto config = Load("title = \"mine\"\n[sites.a]\naddress = \"http://a\"\nthread = 2\n");
  ASSERT_TRUE(config) << error_;
  // Unknown keys do not make loading fail; they are reported with a line counted from 1 and the
  // full dotted name, so thread in [sites.a] is sites.a.thread.
  ASSERT_EQ(config->unknownKeys.size(), 2u);
  EXPECT_NE(config->unknownKeys[0].find("第 1 行：未知的键 title"), std::string::npos);
  EXPECT_NE(config->unknownKeys[1].find("第 4 行：未知的键 sites.a.thread"), std::string::npos);
}

TEST_F(SiteConfigTest, TheCommandLineWinsOptionByOption) {
  SiteEntry entry;
  entry.address = "http://a.example.com";
  entry.account = "editor";
  entry.category = "7";
  entry.folder = "/srv/a";
  entry.threads = 8;
  entry.sessions = 2;
  entry.intervalMs = 500;
  PublishOptions options;
  // Starts as the name of the entry and is replaced by the entry's address below.
  options.site.site = "a";
  options.site.account = "admin";
  options.threads = 3;
  // The options alone cannot tell a typed value from a default, so the names given on the command
  // line are passed separately: threads stays 3 against the entry's 8, while sessions takes the
  // entry's 2.
  const std::set<std::string> given = {"--account", "--threads"};
  ApplySiteEntry(
      entry, [&](const char* name) { return given.count(name) > 0; }, options);
  EXPECT_EQ(options.site.site, "http://a.example.com");
  EXPECT_EQ(options.site.account, "admin");
  EXPECT_EQ(options.site.adminDir, "/dede/");  // neither gave one
  EXPECT_EQ(options.category, "7");
  EXPECT_EQ(options.folder, "/srv/a");
  // The entry has no pattern, so the default of PublishOptions stays.
  EXPECT_EQ(options.pattern, "*.txt");
  EXPECT_EQ(options.threads, 3);
  EXPECT_EQ(options.sessions, 2);
  EXPECT_EQ(options.intervalMs, 500);
}

// The XDG base directories are where POSIX systems keep settings.
#ifndef _WIN32
TEST(SiteConfigPathTest, FollowsXdgConfigHome) {
  const char* saved = std::getenv("XDG_CONFIG_HOME");
  // Copied before setenv, which may invalidate the pointer from getenv. After that, saved serves
  // only to tell an unset variable from an empty one.
  const std::string restore = saved != nullptr ? saved : "";
  ::setenv("XDG_CONFIG_HOME", "/x/config", 1);
  EXPECT_EQ(DefaultSiteConfigPath(), fs::path("/x/config/quillvane/sites.toml"));
  // A relative value is not a base directory (the XDG rules say to ignore it).
  ::setenv("XDG_CONFIG_HOME", "relative", 1);
  const char* home = std::getenv("HOME");
  if (home != nullptr) {
    EXPECT_EQ(DefaultSiteConfigPath(), fs::path(home) / ".config/quillvane/sites.toml");
  }
  // The checks above are EXPECTs, so a failed one still gets here and later tests see the old
  // environment.
  if (saved != nullptr) {
    ::setenv("XDG_CONFIG_HOME", restore.c_str(), 1);
  } else {
    ::unsetenv("XDG_CONFIG_HOME");
  }
}
#endif

}  // namespace
}  // namespace qv::cli
