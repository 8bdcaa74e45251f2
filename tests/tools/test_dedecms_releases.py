"""The test site set to each DedeCMS release answers as that release's real install answered
(tests/tools/fixtures/dedecms-releases/, one folder per release)."""

from __future__ import annotations

import base64
import json
import re
import sys
import unittest
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parents[1] / "tools"))

import dedecms_site as ds  # noqa: E402
from dedecms_site.releases import RELEASES  # noqa: E402

FIXTURES = HERE / "fixtures" / "dedecms-releases"
HOST = [("Host", "127.0.0.1:8088")]
SID = "r" * 26
PNG = b"\x89PNG\r\n\x1a\n" + b"p" * 20
LOGIN = b"gotopage=&dopost=login&adminstyle=newdedecms&userid=admin&pwd="
FORM = "application/x-www-form-urlencoded"


def captured(release: str, name: str) -> tuple[list[str], bytes]:
    """The final answer of a capture: its header lines and body."""
    data = (FIXTURES / release / name).read_bytes()
    rest = data[data.index(b"\nHTTP/") + 1:]
    head = b""
    while rest.startswith(b"HTTP/"):
        end = rest.index(b"\r\n\r\n")
        head, rest = rest[:end], rest[end + 4:]
    return head.decode("latin-1").split("\r\n"), rest


def multipart(parts):
    boundary = "----ReleaseBoundary9"
    body = b""
    for name, data, filename, ctype in parts:
        body += b"--" + boundary.encode() + b'\r\nContent-Disposition: form-data; name="' + name.encode() + b'"'
        if filename is not None:
            body += b'; filename="' + filename.encode() + b'"\r\nContent-Type: ' + ctype.encode()
        body += b"\r\n\r\n" + data + b"\r\n"
    return f"multipart/form-data; boundary={boundary}", body + b"--" + boundary.encode() + b"--\r\n"


class ReleaseTest(unittest.TestCase):
    def site(self, release, **more):
        return ds.DedeSite(password="Secret_1", release=release, **more)

    def req(self, site, method, target, body=b"", ctype=None, cookies=f"PHPSESSID={SID}"):
        headers = list(HOST) + ([("Cookie", cookies)] if cookies else [])
        if ctype:
            headers.append(("Content-Type", ctype))
        return site.handle(method, target, headers, body)

    def login(self, site, password=b"Secret_1"):
        return self.req(site, "POST", "/dede/login.php", LOGIN + password, FORM)

    def test_unknown_release_and_gbk_editions_are_refused(self):
        with self.assertRaises(ValueError):
            self.site("v5.5")
        with self.assertRaises(ValueError):
            self.site("v5.6", charset="gbk")

    def test_first_visit_redirect_and_cookies(self):
        for release in RELEASES:
            with self.subTest(release=release):
                got = self.req(self.site(release), "GET", "/dede/", cookies="")
                self.assertEqual(got.status, 302)
                relative = release in ("v5.7", "v5.6")
                self.assertEqual(got.header("location"),
                                 ["login.php?gotopage=%2Fdede%2F" if relative else "/dede/login.php?gotopage=%2Fdede%2F"])
                names = [c.split("=", 1)[0] for c in got.header("set-cookie")]
                self.assertEqual(any(n.startswith("_csrf_name_") for n in names), not relative)
                if release in FIXTURE_RELEASES:
                    head, _ = captured(release, "01-first-visit.http")
                    real = [ln.split(":", 1)[1].split("=", 1)[0].strip() for ln in head
                            if ln.lower().startswith("set-cookie")]
                    self.assertEqual([n.startswith("_csrf_name_") for n in names],
                                     [n.startswith("_csrf_name_") for n in real])
                    self.assertEqual([n.endswith("__ckMd5") for n in names], [n.endswith("__ckMd5") for n in real])

    def test_login_answers_as_captured(self):
        for release in FIXTURE_RELEASES:
            with self.subTest(release=release):
                site = self.site(release)
                self.req(site, "GET", "/dede/")
                bad = self.login(site, b"WrongPass123").body
                _, real_bad = captured(release, "03-login-bad-password.http")
                if release == "v5.6":
                    self.assertTrue(bad.startswith(b'<script>alert("\xe4\xbd\xa0\xe7\x9a\x84\xe5\xaf\x86\xe7\xa0\x81\xe9\x94\x99\xe8\xaf\xaf!");</script>'))
                    self.assertIn(b"\r\n", bad)
                jump = re.search(rb"location='([^']*)'", real_bad)
                if jump:
                    self.assertIn(b"location='" + jump.group(1) + b"'", bad)
                meta = re.search(rb"charset=([a-z0-9-]+)", real_bad)
                self.assertIn(b"charset=" + meta.group(1), bad)
                ok = self.login(site)
                self.assertIn("成功登录".encode(), ok.body)
                twins = [c.split("=", 1)[0] for c in ok.header("set-cookie")]
                head, _ = captured(release, "02-login-ok.http")
                real = [ln.split(":", 1)[1].split("=", 1)[0].strip() for ln in head if ln.lower().startswith("set-cookie")]
                self.assertEqual(twins, real)

    def test_add_form_is_the_releases_own(self):
        markers = {"V5.7.80": b"name=\"picname\"", "v5.7": b"name=\"picname\"",
                   "v5.8.1": b"filebrowserImageUploadUrl:'./dialog/select_images_post.php?'",
                   "v5.6": b'<textarea name="body" rows="4"'}
        for release, marker in markers.items():
            with self.subTest(release=release):
                site = self.site(release)
                self.login(site)
                page = self.req(site, "GET", "/dede/article_add.php?channelid=1&cid=0").body
                self.assertIn(marker, page)
                self.assertIn(b"<option value='3' class='option3'>\xe6\x8a\x80\xe6\x9c\xaf\xe6\x96\x87\xe7\xab\xa0</option>", page)
                self.assertNotIn(b"{{", page)
                self.assertEqual(b'type="datetime-local"' in page, release == "v5.8.1")

    def test_editor_uploads(self):
        for release in RELEASES:
            with self.subTest(release=release):
                site = self.site(release)
                self.login(site)
                ctype, body = multipart([("upload", PNG, "a.png", "image/png")])
                old = self.req(site, "POST", "/include/dialog/select_images_post.php?CKEditor=body&CKEditorFuncNum=2",
                               body, ctype)
                if release == "v5.8.1":
                    self.assertEqual(old.status, 404)
                    token = "T" * 40
                    ctype, body = multipart([("upload", PNG, "a.png", "image/png"),
                                             ("ckCsrfToken", token.encode(), None, "")])
                    got = self.req(site, "POST", "/dede/dialog/select_images_post.php?", body, ctype,
                                   cookies=f"PHPSESSID={SID}; ckCsrfToken={token}")
                    answer = json.loads(got.body)
                    self.assertEqual(answer["uploaded"], 1)
                    self.assertEqual(site.stored_file(answer["url"]), PNG)
                    self.assertIn(b'"url":"\\/uploads\\/allimg\\/', got.body)
                    # Without the token cookie: refused in JSON.
                    got = self.req(site, "POST", "/dede/dialog/select_images_post.php?", body, ctype)
                    self.assertEqual(json.loads(got.body)["uploaded"], 0)
                elif release == "v5.6":
                    self.assertIn("你没有选择上传的文件!".encode(), old.body)
                    ctype, body = multipart([("dopost", b"upload", None, ""), ("totalform", b"1", None, ""),
                                             ("imgfile1", PNG, "a.png", "image/png")])
                    got = self.req(site, "POST", "/include/FCKeditor/editor/dialog/dede_image.php", body, ctype)
                    url = re.search(rb"<textarea name='imghtml'[^>]*><img src=\"([^\"]+)\"", got.body).group(1)
                    self.assertEqual(site.stored_file(url.decode()), PNG)
                else:
                    self.assertIn(b"callFunction(2, '/uploads/allimg/", old.body)

    def test_thumbnail_inside_the_save_on_58(self):
        site = self.site("v5.8.1")
        self.login(site)
        self.req(site, "GET", "/dede/article_add.php?channelid=1")
        # The browser-exact multipart save with a chosen file in files[]: HTTP 500, nothing stored.
        ctype, body = multipart([("channelid", b"1", None, ""), ("dopost", b"save", None, ""),
                                 ("title", b"t", None, ""), ("typeid", b"3", None, ""),
                                 ("files[]", PNG, "thumb.png", "image/png")])
        self.assertEqual(self.req(site, "POST", "/dede/article_add.php?dopost=save", body, ctype).status, 500)
        # litpic_b64 in a save without files[]: the file is written and is the thumbnail.
        data_url = b"data:image/png;base64," + base64.b64encode(PNG)
        form = (b"channelid=1&dopost=save&title=t&typeid=3&pubdate=2026-12-18+08%3A25%3A00&litpic_b64=" +
                data_url.replace(b"+", b"%2B").replace(b"/", b"%2F").replace(b"=", b"%3D"))
        got = self.req(site, "POST", "/dede/article_add.php", form, FORM)
        self.assertIn("成功发布文章".encode(), got.body)
        stored = site.articles()[-1].to_json()
        self.assertTrue(stored["litpic"].startswith("/uploads/litimg/"))
        self.assertIn("p", stored["flag"])
        self.assertEqual(site.stored_file(stored["litpic"]), PNG)
        # Its own datetime-local value: HTTP 500, nothing stored.
        before = len(site.articles())
        got = self.req(site, "POST", "/dede/article_add.php",
                       b"channelid=1&dopost=save&title=t&typeid=3&pubdate=2026-12-18T08%3A25", FORM)
        self.assertEqual(got.status, 500)
        self.assertEqual(len(site.articles()), before)

    def test_home_page_maker_of_56_has_no_showmod_and_makes_the_page(self):
        site = self.site("v5.6")
        self.login(site)
        form = self.req(site, "GET", "/dede/makehtml_homepage.php").body
        self.assertNotIn(b"showmod", form)
        _, real = captured("v5.6", "07-makehtml-homepage-form.http")
        self.assertEqual(form, real)
        got = self.req(site, "POST", "/dede/makehtml_homepage.php",
                       b"dopost=make&templet=default%2Findex.htm&position=..%2Findex.html&saveset=1", FORM)
        self.assertTrue(got.body.startswith("成功更新主页HTML：".encode()))
        self.assertTrue(site.page("/index.html")["exists"])

    def test_captcha_image_where_the_login_page_names_it(self):
        for release in RELEASES:
            with self.subTest(release=release):
                site = self.site(release, captcha=True)
                page = self.req(site, "GET", "/dede/login.php").body
                src = re.search(rb'<img id="vdimgck"[^>]*?src="([^"]+)"', page, re.S).group(1).decode()
                self.assertEqual("/dede/" + src if not src.startswith("/") else src,
                                 "/dede/.." + RELEASES[release].captcha_path)
                got = self.req(site, "GET", RELEASES[release].captcha_path + "?tag=1")
                self.assertEqual(got.status, 200)
                self.assertTrue(got.header("content-type")[0].startswith("image/"))
                code = site.captcha()["last"]
                wrong = self.req(site, "POST", "/dede/login.php", LOGIN + b"Secret_1&validate=zzzz", FORM).body
                self.assertIn("验证码不正确!".encode(), wrong)
                self.req(site, "GET", RELEASES[release].captcha_path + "?tag=2")
                code = site.captcha()["last"]
                ok = self.req(site, "POST", "/dede/login.php",
                              LOGIN + b"Secret_1&validate=" + code.encode(), FORM).body
                self.assertIn("成功登录".encode(), ok)

    def test_edit_form_data_of_each_release(self):
        for release in FIXTURE_RELEASES:
            with self.subTest(release=release):
                info = self.site(release).release_info()
                _, page = captured(release, "10-article-edit-form.http")
                names = []
                for tag in re.findall(rb"<(?:input|select|textarea)[^>]*>", page):
                    if re.search(rb"type=['\"]?(button|reset)", tag):
                        continue
                    m = re.search(rb"\sname=['\"]([^'\"]*)['\"]", tag)
                    if m and m.group(1).decode() not in names:
                        names.append(m.group(1).decode())
                self.assertEqual(info["edit_fields"], names)
                self.assertIn(info["edit_title"].encode(), page)
                _, saved = captured(release, "11-article-edit-save.http")
                self.assertIn(info["edit_ok"].encode(), saved)

    def test_edit_pages_of_each_release(self):
        def names_of(page):
            names = []
            for tag in re.findall(rb"<(?:input|select|textarea)[^>]*>", page):
                if re.search(rb"type=['\"]?(button|reset)", tag):
                    continue
                m = re.search(rb"\sname=['\"]([^'\"]*)['\"]", tag)
                if m and m.group(1).decode() not in names:
                    names.append(m.group(1).decode())
            return names

        data_url = base64.b64encode(PNG).replace(b"+", b"%2B").replace(b"/", b"%2F").replace(b"=", b"%3D")
        for release in RELEASES:
            with self.subTest(release=release):
                rel = RELEASES[release]
                site = self.site(release)
                self.login(site)
                self.req(site, "POST", "/dede/article_add.php",
                         b"channelid=1&dopost=save&title=t&typeid=3&body=b&click=5&ishtml=1"
                         b"&pubdate=2026-12-18+08%3A25%3A00", FORM)
                aid = site.articles()[-1].id
                jump = self.req(site, "GET", f"/dede/archives_do.php?aid={aid}&dopost=editArchives")
                self.assertEqual(jump.header("location"), [f"article_edit.php?aid={aid}"])
                page = self.req(site, "GET", f"/dede/article_edit.php?aid={aid}").body
                self.assertNotIn(b"{{", page)
                self.assertIn(b"<title>" + rel.edit_title.encode() + b"</title>", page)
                self.assertEqual(names_of(page), list(rel.edit_fields))
                if release in FIXTURE_RELEASES:
                    _, real = captured(release, "10-article-edit-form.http")
                    self.assertEqual(names_of(page), names_of(real))
                    self.assertEqual(b"\r\n" in page.split(b"<form", 1)[1][:400],
                                     b"\r\n" in real.split(b"<form", 1)[1][:400])
                local = re.search(rb'name="pubdate" type="datetime-local" value="(\d{4}-\d\d-\d\dT\d\d:\d\d)"', page)
                self.assertEqual(local is not None, rel.datetime_local_fatal)
                save = (f"dopost=save&channelid=1&id={aid}&title=t2&typeid=3&body=b2&click=5&ishtml=1"
                        "&pubdate=").encode()
                if rel.datetime_local_fatal:
                    # Its own value stops PHP 8; so does a chosen file in files[].
                    got = self.req(site, "POST", "/dede/article_edit.php", save + b"2026-12-18T08%3A25", FORM)
                    self.assertEqual(got.status, 500)
                    ctype, body = multipart([("dopost", b"save", None, ""), ("channelid", b"1", None, ""),
                                             ("id", str(aid).encode(), None, ""), ("typeid", b"3", None, ""),
                                             ("pubdate", b"2026-12-18 08:25:00", None, ""),
                                             ("files[]", PNG, "thumb.png", "image/png")])
                    self.assertEqual(self.req(site, "POST", "/dede/article_edit.php", body, ctype).status, 500)
                    self.assertEqual(site.articles()[-1].to_json()["title"], "t")
                thumb = b"&litpic_b64=data%3Aimage%2Fpng%3Bbase64%2C" + data_url if rel.thumbnail == "litpic_b64" else b""
                got = self.req(site, "POST", "/dede/article_edit.php",
                               save + b"2026-12-18+08%3A25%3A00" + thumb, FORM)
                self.assertEqual(got.status, 200)
                self.assertIn(rel.edit_ok.encode(), got.body)
                stored = site.articles()[-1].to_json()
                self.assertEqual((stored["id"], stored["title"]), (aid, "t2"))
                if thumb:
                    self.assertTrue(stored["litpic"].startswith("/uploads/litimg/"))
                    self.assertEqual(site.stored_file(stored["litpic"]), PNG)


FIXTURE_RELEASES = ("V5.7.80", "v5.7", "v5.8.1", "v5.6")



if __name__ == "__main__":
    unittest.main()
