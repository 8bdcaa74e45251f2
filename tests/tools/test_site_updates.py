"""The test site's page makers against the captured answers (40-45b, GBK 09), and the pages it
makes for visitors."""

from __future__ import annotations

import unittest

from test_dedecms_site import GBK_FIXTURES, SiteTestCase, ds, load_exchange, norm_body

SID = "s" * 26
COOKIE = f"PHPSESSID={SID}"


class PageMakersTest(SiteTestCase):
    charset = "utf-8"

    def setUp(self):
        super().setUp()
        if self.charset != "utf-8":
            self.site.configure(charset=self.charset)
        self.login()
        self.req("GET", "/dede/article_add.php?channelid=1", cookie=COOKIE)

    def get(self, target: str) -> ds.Response:
        return self.req("GET", target, cookie=COOKIE)

    def page(self, path: str) -> dict:
        return self.site.page(path)

    def replay_body(self, name: str, fixtures=None) -> None:
        ex = load_exchange(name) if fixtures is None else load_exchange(name, fixtures)
        req = ex.requests[0]
        got = self.req(req.method, req.target, req.body, COOKIE)
        self.assertEqual(got.status_line, ex.hops[-1].status_line, name)
        self.assertEqual(norm_body(got.body), norm_body(ex.hops[-1].body), name)

    def test_prenext_chain_and_its_answer_as_captured(self):
        for title in (b"A1", b"A2"):
            self.assertIn(ds.encode_text("成功发布文章", self.charset), self.save(title=title, typeid=b"3").body)
        first = self.site.articles()[0]
        self.assertIsNone(self.page(first.url)["next"])
        self.replay_body("40-")
        self.assertEqual(self.page(first.url)["next"], {"href": self.site.articles()[1].url, "title": "A2"})

    def test_the_settings_make_the_task_frame_and_its_hops_as_captured(self):
        self.site.configure(make_index=True, make_andcat=True)
        self.save(title=b"N1", typeid=b"2")  # id 1
        self.save(title=b"X", typeid=b"3")   # ids 2 and 3 as in the capture's site
        self.save(title=b"N2", typeid=b"2")
        answer = self.save(title=b"N3", typeid=b"2").body  # id 4
        self.assertIn(b"src='task_do.php?typeid=2&aid=4&dopost=makeprenext&nextdo=makeindex,makeparenttype'",
                      answer)
        for name in ("42-", "42b-", "42c-", "42d-"):
            self.replay_body(name)
        self.assertTrue(self.page("/index.html")["exists"])
        self.assertEqual(len(self.page("/a/news/index.html")["list"]), 3)
        self.site.configure(make_prenext=False, make_index=False, make_andcat=False)
        self.assertNotIn(b"task_do.php", self.save(title=b"N4", typeid=b"2").body)
        self.assertNotIn(b"tgtable", self.save(title=b"N5", typeid=b"2").body)

    def test_list_maker_forms_and_hops_as_captured(self):
        self.replay_body("43-")
        self.save(title=b"N1", typeid=b"2")
        self.save(title=b"N2", typeid=b"2")
        self.replay_body("44-")
        self.replay_body("44b-")
        self.assertEqual([link["title"] for link in self.page("/a/news/guonei/list_2_1.html")["list"]],
                         ["N2", "N1"])

    def test_list_maker_makes_every_page_in_steps(self):
        self.site.configure(list_page_size=2)
        self.site.seed_articles(3, 9)  # 5 pages
        answer = self.get("/dede/makehtml_list_action.php?typeid=3&maxpagesize=2&upnext=0").body
        self.assertIn(ds.encode_text("栏目：3，继续进行操作...", self.charset), answer)
        self.assertIn(b"mkpage=3", answer)
        self.assertTrue(self.page("/a/tech/list_3_2.html")["exists"])
        self.assertFalse(self.page("/a/tech/list_3_3.html")["exists"])
        for target in ("mkpage=3", "mkpage=5"):
            self.get(f"/dede/makehtml_list_action.php?gotype=&uppage=0&{target}&maxpagesize=2&typeid=3"
                     f"&pageno=0&isremote=0&serviterm=")
        self.assertTrue(self.page("/a/tech/list_3_5.html")["exists"])
        self.assertEqual(len(self.page("/a/tech/list_3_5.html")["list"]), 1)

    def test_home_page_maker_as_captured(self):
        self.replay_body("45-")
        self.save(title=b"H1", typeid=b"3")
        self.replay_body("45b-")
        self.assertTrue(self.site.config()["home_static"])
        self.assertEqual([link["title"] for link in self.page("/index.html")["list"]], ["H1"])
        form = self.get("/dede/makehtml_homepage.php").body
        self.assertIn(b'value="1" checked=\'checked\' />', form)
        # showmod=0 deletes the page and makes the site dynamic again.
        answer = self.req("POST", "/dede/makehtml_homepage.php",
                          b"dopost=make&templet=default%2Findex.htm&position=..%2Findex.html&saveset=1&showmod=0",
                          COOKIE).body
        self.assertIn(ds.encode_text("采用动态浏览模式", self.charset), answer)
        self.assertFalse(self.page("/index.html")["exists"])
        self.assertFalse(self.site.config()["home_static"])

    def test_faults(self):
        self.save(title=b"F1", typeid=b"3")
        cases = {"500": 500, "drop": 0, "login": 302, "garbage": 200, "loop": 200, "offsite": 200}
        for fault, status in cases.items():
            with self.subTest(fault=fault):
                self.site.configure(page_fault=fault, page_fault_count=1, page_fault_page="")
                got = self.get("/dede/task_do.php?typeid=3&aid=1&dopost=makeprenext&nextdo=")
                self.assertEqual(got.status, status)
                if fault == "loop":
                    self.assertIn(b"location='task_do.php?typeid=3&aid=1&dopost=makeprenext&nextdo='", got.body)
                if fault == "offsite":
                    self.assertIn(b"location='http://example.invalid/", got.body)
                # Used up: the next request is answered as usual.
                self.assertIn(ds.encode_text("完成所有更新任务", self.charset),
                              self.get("/dede/task_do.php?typeid=3&aid=1&dopost=makeprenext&nextdo=").body)

    def test_not_logged_in_goes_to_the_login_page(self):
        got = self.req("GET", "/dede/task_do.php?typeid=3&aid=1&dopost=makeprenext&nextdo=",
                       cookie="PHPSESSID=" + "t" * 26)
        self.assertEqual(got.status, 302)
        self.assertEqual(self.site.pages_state()["requests"], {})


class GbkPageMakersTest(PageMakersTest):
    charset = "gbk"

    def replay_body(self, name: str, fixtures=None) -> None:
        # The GBK edition's answers are the UTF-8 ones in GBK; only 09 was captured on it.
        if name == "40-":
            super().replay_body("09-", GBK_FIXTURES)
            return
        ex = load_exchange(name)
        req = ex.requests[0]
        got = self.req(req.method, req.target, req.body, COOKIE)
        self.assertEqual(got.status_line, ex.hops[-1].status_line, name)
        expected = ex.hops[-1].body.decode("utf-8").replace("charset=utf-8", "charset=gb2312")
        self.assertEqual(norm_body(got.body), norm_body(expected.encode("gbk")), name)


if __name__ == "__main__":
    unittest.main()
