"""The test site's article editing against the captured edit exchanges (52-62, GBK 12-22)."""

from __future__ import annotations

import re
import unittest

from test_dedecms_site import GBK_FIXTURES, SiteTestCase, ds, load_exchange

SID = "s" * 26
COOKIE = f"PHPSESSID={SID}"
GOBACK = COOKIE + "; ENV_GOBACK_URL=%2Fdede%2Fcontent_list.php%3Fchannelid%3D1"


def form_norm(body: bytes) -> bytes:
    """The parts of the edit form that differ by session and by the time it was opened."""
    body = re.sub(rb'"PHPSESSID": "[^"]*"', b'"PHPSESSID": "*"', body)
    return re.sub(rb'name="pubdate" value="[^"]*"', b'name="pubdate" value="*"', body)


class EditTest(SiteTestCase):
    charset = "utf-8"
    fixtures = None
    first = 52  # the number of the edit set-up capture

    def setUp(self):
        super().setUp()
        if self.charset != "utf-8":
            self.site.configure(charset=self.charset)
        self.clock.t = 1797552091.0  # when the captures were made
        self.login()

    def exchange(self, number: int, suffix: str = "-"):
        name = f"{number - 52 + self.first:02d}{suffix}"
        return load_exchange(name) if self.fixtures is None else load_exchange(name, self.fixtures)

    def replay(self, number: int, suffix: str = "-", cookie: str = GOBACK):
        ex = self.exchange(number, suffix)
        req = ex.requests[0]
        return ex, self.req(req.method, req.target, req.body, cookie)

    def set_up_article(self):
        self.req("GET", "/dede/article_add.php?channelid=1", cookie=COOKIE)
        _, got = self.replay(52)
        self.assertIn(ds.encode_text("成功发布文章", self.charset), got.body)
        return self.site.articles()[0]

    def test_archives_do_redirects_to_the_form_and_the_form_is_as_captured(self):
        self.set_up_article()
        ex, got = self.replay(53)
        self.assertEqual(got.status_line, b"HTTP/1.1 302 Found")
        self.assertIn(b"location:article_edit.php?aid=1", got.header_lines if hasattr(got, "header_lines") else got.to_bytes())
        ex, got = self.replay(54)
        self.assertEqual(got.status_line, ex.hops[-1].status_line)
        self.assertEqual(form_norm(got.body), form_norm(ex.hops[-1].body))

    def test_the_save_overwrites_every_column_and_answers_as_captured(self):
        before = self.set_up_article()
        url, senddate = before.url, before.senddate
        ex, got = self.replay(55)
        self.assertEqual(got.body, ex.hops[-1].body)
        after = self.site.articles()[0]
        self.assertEqual((after.id, after.url, after.senddate, after.click), (1, url, senddate, 100))
        self.assertEqual(after.title, ds.encode_text("编辑后的标题", self.charset))
        self.assertEqual(after.to_json()["flag"], "h,c")
        # The form's 更新时间 (its own opening time) is taken as the new pubdate.
        sent = re.search(rb"&pubdate=([^&]*)", ex.requests[0].body).group(1)
        self.assertEqual(after.pubdate_text.encode(), sent.replace(b"+", b" ").replace(b"%3A", b":"))
        self.assertTrue(self.site.page(url)["exists"])

    def test_a_field_left_out_empties_its_column(self):
        self.set_up_article()
        self.req("POST", "/dede/article_edit.php",
                 b"dopost=save&channelid=1&id=1&title=T&typeid=3&body=B&pubdate=1797552097", COOKIE)
        a = self.site.articles()[0]
        self.assertEqual((a.click, a.to_json()["flag"], a.ismake, a.url, a.pubdate),
                         (0, "", -1, "/plus/view.php?aid=1", 1797552097))

    def test_empty_tags_keep_the_old_tags_and_digits_keep_the_pubdate(self):
        self.set_up_article()
        ex, got = self.replay(58)
        self.assertIn(ds.encode_text("成功更改文章", self.charset), got.body)
        sent = int(re.search(rb"&pubdate=(\d+)&", ex.requests[0].body).group(1))
        a = self.site.articles()[0]
        self.assertEqual(a.to_json()["tags"], ["甲", "乙"])
        self.assertEqual((a.pubdate, a.sortrank), (sent, sent))

    def test_a_category_change_gives_a_new_address_and_leaves_the_old_page(self):
        old = self.set_up_article().url
        ex, got = self.replay(59)
        a = self.site.articles()[0]
        self.assertEqual(a.typeid, 4)
        self.assertTrue(a.url.startswith("/a/notice/"))
        self.assertIn(b"<a href='" + a.url.encode() + b"' target='_blank'>", got.body)
        self.assertTrue(self.site.page(old)["exists"])
        self.assertTrue(self.site.page(a.url)["exists"])

    def test_a_missing_article(self):
        self.set_up_article()
        ex, got = self.replay(60)
        self.assertEqual((got.status_line, got.body), (ex.hops[-1].status_line, b""))
        ex, got = self.replay(60, "b-")
        self.assertEqual(got.body, ex.hops[-1].body)
        ex, got = self.replay(60, "c-")
        self.assertIn(ds.encode_text("成功更改文章", self.charset), got.body)
        self.assertIn(b"/plus/view.php?aid=99999", got.body)
        self.assertEqual(len(self.site.articles()), 1)
        self.assertEqual(self.site.edits()["stray_tag_rows"], 2)

    def test_a_save_without_the_form_opened_is_stored(self):
        self.set_up_article()
        self.login(sid="t" * 26)
        ex, got = self.replay(61, cookie="PHPSESSID=" + "t" * 26)
        self.assertIn(ds.encode_text("成功更改文章", self.charset), got.body)
        self.assertEqual(self.site.articles()[0].edits, 1)

    def test_an_expired_session_stores_nothing(self):
        self.set_up_article()
        self.clock.t += 1801
        ex, got = self.replay(62)
        self.assertEqual(got.status_line, b"HTTP/1.1 302 Found")
        self.assertIn(b"location:/dede/login.php?gotopage=%2Fdede%2Farticle_edit.php", got.to_bytes())
        self.assertEqual(self.site.articles()[0].edits, 0)

    def test_the_title_search_shows_the_aid(self):
        self.set_up_article()
        self.replay(55)
        ex, got = self.replay(57)
        self.assertIn(b"archives_do.php?aid=1&dopost=editArchives", got.body)
        self.assertIn(b'value="1"', got.body)

    def test_a_person_edits_on_the_site(self):
        self.set_up_article()
        out = self.site.edit_on_site(1, {"body": "<p>有人改了</p>", "click": 7})
        self.assertEqual((out["body"], out["click"], out["edits"]), ("<p>有人改了</p>", 7, 1))
        form = self.req("GET", "/dede/article_edit.php?aid=1", cookie=COOKIE).body
        self.assertIn(ds.encode_text("&lt;p&gt;有人改了&lt;/p&gt;", self.charset), form)
        with self.assertRaises(ValueError):
            self.site.edit_on_site(1, {"id": 5})


class GbkEditTest(EditTest):
    charset = "gbk"
    fixtures = GBK_FIXTURES
    first = 12


if __name__ == "__main__":
    unittest.main()
