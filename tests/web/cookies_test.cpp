/*
 * Exercises the cookie text helpers MergeCookies, CookieName and RemoveDuplicateItems, first with
 * fixed tables and then with random input. MergeCookies writes to both of its arguments: the old
 * text becomes the merged result and the new text loses its spaces, so the tests copy their inputs
 * before a call and check the variables after it. The random tests have no expected texts and
 * check properties that must hold for whatever the generator gives.
 */
#include "web/cookies.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

namespace qv {
namespace {

using namespace std::string_literals;

struct MergeCase {
  std::string oldCookies;
  std::string newCookies;
  std::string result;
  std::string newAfter;  // the caller's new text afterwards: its spaces removed
};

TEST(MergeCookies, Table) {
  const std::string ws = "\xA1\xA1";  // full-width space
  // In the third row the new items b=3 and c=4 come first, then the old items whose names they did
  // not use, so b=2 goes and a=1 stays. A repeated name is treated by side: the old text keeps its
  // first a, the new text keeps both a=1 and a=2. The row with NUL bytes needs the s suffix, since
  // a plain literal would already end there.
  const MergeCase cases[] = {
      {"a=1; b=2", "", "a=1; b=2", ""},
      {"a=1;b=2", "", "a=1; b=2", ""},
      {"a=1; b=2", "b=3; c=4", "b=3; c=4; a=1", "b=3;c=4"},
      {"a=1; b=2", "a=deleted", "b=2", "a=deleted"},
      {"", "a=1; a=1", "a=1", "a=1;a=1"},
      {"", "a=1; a=2", "a=1; a=2", "a=1;a=2"},
      {"a=1; a=2", "", "a=1", ""},
      {"x=a b", "", "x=ab", ""},
      {"", "", "", ""},
      // Further rows: order, deletion and odd items.
      {"a=1; b=2; c=3", "c=9; a=8", "c=9; a=8; b=2", "c=9;a=8"},
      {"a=1; b=2", "b=deleted; c=3", "c=3; a=1", "b=deleted;c=3"},
      {"a=1", "a=deleted; a=2", "a=2", "a=deleted;a=2"},
      {"a=deleted; b=1", "", "b=1", ""},
      {"a=1", "a=undeleted", "a=undeleted", "a=undeleted"},
      {"a=1", "deleted", "deleted; a=1", "deleted"},  // no "=" before "deleted"
      {"flag; a=1", "flag", "flag; a=1", "flag"},     // bare words keep their place by name
      {" a = 1 ;" + ws + "b=2" + ws, "", "a=1; b=2", ""},
      {"a=1", "A=2", "A=2; a=1", "A=2"},  // names compare exactly
      {"a=1; b=2", "b=2", "b=2; a=1", "b=2"},
      {"a=1;;b=2", "", "a=1; ; b=2", ""},  // an empty item is kept once, as the split gives it
      {"a=1\0b=2"s, "c=3\0d=4"s, "c=3; a=1", "c=3"},
  };
  for (const auto& c : cases) {
    Text oldCookies = c.oldCookies;
    Text newCookies = c.newCookies;
    const Text result = MergeCookies(oldCookies, newCookies);
    EXPECT_EQ(result, c.result) << "old '" << c.oldCookies << "' new '" << c.newCookies << "'";
    EXPECT_EQ(oldCookies, c.result) << "old variable, old '" << c.oldCookies << "'";
    EXPECT_EQ(newCookies, c.newAfter) << "new variable, new '" << c.newCookies << "'";
  }
}

TEST(MergeCookies, MergingATextWithItselfChangesNothing) {
  Text site = "PHPSESSID=abc; DedeUserID=1; DedeLoginTime=2";
  Text same = site;
  EXPECT_EQ(MergeCookies(site, same), "PHPSESSID=abc; DedeUserID=1; DedeLoginTime=2");
  Text again = site;
  EXPECT_EQ(MergeCookies(site, again), "PHPSESSID=abc; DedeUserID=1; DedeLoginTime=2");
}

TEST(MergeCookies, ResultHasTheStatedProperties) {
  // Random cookie texts over a small alphabet so that names collide often.
  std::mt19937 rng(20240611);
  // " a" becomes "a" once spaces are removed, so names that differ in the input can meet in the
  // merge.
  const std::string names[] = {"a", "b", "c", "A", " a", "d "};
  const std::string values[] = {"1", "2", "deleted", "", "x y", "\xA1\xA1v"};
  const auto randomText = [&] {
    std::string t;
    const int n = static_cast<int>(rng() % 5);
    for (int i = 0; i < n; ++i) {
      if (i > 0) t += (rng() % 2) ? "; " : ";";
      t += names[rng() % 6];
      if (rng() % 4 != 0) t += "=" + values[rng() % 6];
    }
    return t;
  };
  for (int round = 0; round < 2000; ++round) {
    Text oldCookies = randomText();
    Text newCookies = randomText();
    const Text oldBefore = oldCookies;
    const Text newBefore = newCookies;
    const Text merged = MergeCookies(oldCookies, newCookies);
    SCOPED_TRACE("old '" + oldBefore + "' new '" + newBefore + "' -> '" + merged + "'");
    EXPECT_EQ(oldCookies, merged);
    EXPECT_EQ(newCookies, RemoveSpaces(newBefore));
    const TextList items = Split(merged, "; ");
    for (size_t i = 0; i < items.size(); ++i) {
      EXPECT_EQ(items[i].find(' '), std::string::npos);
      EXPECT_EQ(Find(items[i], "\xA1\xA1"), -1);
      // The length test keeps size() - 8 from wrapping around on a short item, where substr would
      // throw. A bare "deleted" has 7 bytes and may stay.
      EXPECT_FALSE(items[i].size() >= 8 && items[i].substr(items[i].size() - 8) == "=deleted");
      for (size_t j = 0; j < i; ++j) EXPECT_NE(items[i], items[j]);
    }
    // Every new item that is not a deletion is in the result, in the server's order, first.
    size_t at = 0;
    TextList seen;
    for (const Text& item : Split(RemoveSpaces(newBefore), ";")) {
      if (item.size() >= 8 && item.substr(item.size() - 8) == "=deleted") continue;
      if (std::find(seen.begin(), seen.end(), item) != seen.end()) continue;  // a repeat goes
      seen.push_back(item);
      while (at < items.size() && items[at] != item) ++at;
      // at moves forward and is not reset, so an item that is present but out of order also drives
      // it to the end and fails here.
      EXPECT_LT(at, items.size()) << "missing new item " << item;
    }
    // Merging the result into itself changes nothing.
    Text again = merged;
    Text copy = merged;
    EXPECT_EQ(MergeCookies(again, copy), merged);
  }
}

// The name ends at the first "=" that is a character of its own. In the last row 0xB0 takes the
// following "=" as its second byte, so the name runs on to the "=" after x.
TEST(CookieName, Table) {
  EXPECT_EQ(CookieName("  name  =value"), "name");
  EXPECT_EQ(CookieName("word"), "word");
  EXPECT_EQ(CookieName(" word "), "word");
  EXPECT_EQ(CookieName("a=b=c"), "a");
  EXPECT_EQ(CookieName("=v"), "");
  EXPECT_EQ(CookieName(""), "");
  EXPECT_EQ(CookieName("\xA1\xA1n\xA1\xA1=v"), "n");
  EXPECT_EQ(CookieName("\xB0=x=1"), "\xB0=x");  // "=" as the second byte of a character
}

// The first of equal items stays. "a,,b,,c" splits into a, empty, b, empty, c, and the second
// empty item is a repeat, which gives "a,,b,c".
TEST(RemoveDuplicateItems, Table) {
  EXPECT_EQ(RemoveDuplicateItems("", "; "), "");
  EXPECT_EQ(RemoveDuplicateItems("a; b; a; c; b", "; "), "a; b; c");
  EXPECT_EQ(RemoveDuplicateItems("a; A", "; "), "a; A");
  EXPECT_EQ(RemoveDuplicateItems("a;a", "; "), "a;a");
  EXPECT_EQ(RemoveDuplicateItems("a,,b,,c", ","), "a,,b,c");
  EXPECT_EQ(RemoveDuplicateItems("x; ", "; "), "x");
  EXPECT_EQ(RemoveDuplicateItems("abc", ""), "abc");
}

TEST(CookieRoutines, RandomBytesGiveDefinedResults) {
  std::mt19937 rng(7);
  for (int round = 0; round < 3000; ++round) {
    std::string a(rng() % 40, '\0');
    std::string b(rng() % 40, '\0');
    // The table holds 8 bytes, NUL included, so the index reaches each of them but not the
    // terminator.
    for (char& c : a) c = static_cast<char>("a=; \xA1\xB0\0x"[rng() % 8]);
    for (char& c : b) c = static_cast<char>(rng() & 0xFF);
    Text oldCookies = a;
    Text newCookies = b;
    const Text merged = MergeCookies(oldCookies, newCookies);
    EXPECT_EQ(oldCookies, merged);
    EXPECT_EQ(merged.find('\0'), std::string::npos);
    (void)CookieName(b);
    (void)RemoveDuplicateItems(a, b);
  }
}

}  // namespace
}  // namespace qv
