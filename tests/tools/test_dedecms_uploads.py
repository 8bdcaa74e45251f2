"""The test site's image uploads, answered as DedeCMS answers them (captures 46-50)."""

from __future__ import annotations

import sys
import unittest
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parents[1] / "tools"))

import dedecms_site as ds  # noqa: E402
from dedecms_site.uploads import parse_multipart  # noqa: E402

HOST = [("Host", "127.0.0.1:8088")]
SID = "u" * 26
PNG = b"\x89PNG\r\n\x1a\n" + b"p" * 20
JPEG = b"\xff\xd8\xff\xe0" + b"j" * 20
EDITOR = "/include/dialog/select_images_post.php?CKEditor=body&CKEditorFuncNum=2&langCode=zh-cn"


def multipart(parts: list[tuple[str, bytes, str | None, str]]) -> tuple[str, bytes]:
    boundary = "----TestBoundary7"
    body = b""
    for name, data, filename, ctype in parts:
        body += b"--" + boundary.encode() + b"\r\nContent-Disposition: form-data; name=\"" + name.encode() + b'"'
        if filename is not None:
            body += b'; filename="' + filename.encode() + b'"\r\nContent-Type: ' + ctype.encode()
        body += b"\r\n\r\n" + data + b"\r\n"
    body += b"--" + boundary.encode() + b"--\r\n"
    return f"multipart/form-data; boundary={boundary}", body


class UploadTest(unittest.TestCase):
    def setUp(self):
        self.site = ds.DedeSite(password="Secret_1", upload_max_bytes=100)

    def req(self, method, target, body=b"", ctype=None, sid=SID):
        headers = list(HOST) + [("Cookie", f"PHPSESSID={sid}")]
        if ctype:
            headers.append(("Content-Type", ctype))
        return self.site.handle(method, target, headers, body)

    def login(self):
        body = b"gotopage=&dopost=login&adminstyle=newdedecms&userid=admin&pwd=Secret_1"
        self.site.handle("POST", "/dede/login.php",
                         list(HOST) + [("Cookie", f"PHPSESSID={SID}"),
                                       ("Content-Type", "application/x-www-form-urlencoded")], body)

    def test_parse_multipart_keeps_every_byte(self):
        ctype, body = multipart([("a", b"1", None, ""), ("f", b"x\r\n--y", "f.png", "image/png")])
        parts = parse_multipart(ctype, body)
        self.assertEqual([(p["name"], p["data"], p["filename"]) for p in parts],
                         [("a", b"1", None), ("f", b"x\r\n--y", "f.png")])

    def test_editor_upload_answers_the_stored_url_and_serves_it(self):
        self.login()
        ctype, body = multipart([("upload", PNG, "a.png", "image/png")])
        got = self.req("POST", EDITOR, body, ctype)
        self.assertEqual(got.status, 200)
        self.assertRegex(got.body, rb"^<script type=\"text/javascript\">window\.parent\.CKEDITOR\.tools"
                                   rb"\.callFunction\(2, '/uploads/allimg/\d{6}/1-\d+\.png', ''\);</script>$")
        url = got.body.split(b"'")[1].decode()
        self.assertEqual(self.req("GET", url).body, PNG)
        self.assertEqual(self.req("GET", "/uploads/allimg/none.png").status, 404)
        self.assertEqual([u["url"] for u in self.site.uploads()], [url])

    def test_thumbnail_upload_opens_the_crop_window_or_sets_picname(self):
        self.login()
        ctype, body = multipart([("dopost", b"uploadLitpic", None, ""),
                                 ("litpic", JPEG, "t.jpg", "image/jpeg")])
        got = self.req("POST", "/dede/archives_do.php", body, ctype)
        self.assertIn(b"imagecut.php?f=picname&isupload=yes&file=/uploads/allimg/", got.body)
        self.site.configure(uplitpic_cut=False)
        got = self.req("POST", "/dede/archives_do.php", body, ctype)
        self.assertIn(b"parent.document.form1.picname.value = '/uploads/allimg/", got.body)

    def test_refusals(self):
        self.login()
        table = [
            (EDITOR, "upload", PNG, "a.gif.txt", "image/png", ds.uploads.MSG_BAD_EXT),
            (EDITOR, "upload", b"text", "a.png", "image/png", ds.uploads.MSG_BAD_TYPE),
            (EDITOR, "upload", PNG, "a.png", "text/plain", ds.uploads.MSG_BAD_TYPE),
            (EDITOR, "upload", PNG * 10, "a.png", "image/png", ds.uploads.MSG_NO_FILE),
            (EDITOR, "other", PNG, "a.png", "image/png", ds.uploads.MSG_NO_FILE),
            ("/dede/archives_do.php", "litpic", b"text", "a.jpg", "image/jpeg", ds.uploads.LITPIC_BAD_TYPE),
            ("/dede/archives_do.php", "litpic", JPEG * 10, "a.jpg", "image/jpeg", ds.uploads.LITPIC_NO_FILE),
        ]
        for target, field, data, name, ctype_part, message in table:
            with self.subTest(field=field, name=name, size=len(data)):
                ctype, body = multipart([("dopost", b"uploadLitpic", None, ""), (field, data, name, ctype_part)])
                got = self.req("POST", target, body, ctype)
                self.assertIn(message.encode(), got.body)
                self.assertNotIn(b"/uploads/allimg/", got.body)
        self.assertTrue(all(u["url"] == "" for u in self.site.uploads()))

    def test_uploads_need_a_log_in(self):
        ctype, body = multipart([("upload", PNG, "a.png", "image/png")])
        got = self.req("POST", EDITOR, body, ctype)
        self.assertEqual(got.status, 302)
        self.assertEqual(self.site.uploads(), [])

    def test_saved_article_shows_flags_thumbnail_tags_and_weight(self):
        self.login()
        form = ("&channelid=1&dopost=save&title=T&flags%5B%5D=h&flags%5B%5D=c&tags=%E6%A0%87%E7%AD%BE%E4%B8%80"
                "%2C%E6%A0%87%E7%AD%BE%E4%BA%8C&weight=5&picname=%2Fuploads%2Fa-L.jpg&source=S&writer=W"
                "&keywords=K&typeid=3&description=D&remote=1&autolitpic=1&sptype=hand&body=B&notpost=0"
                "&click=&pubdate=2026-12-16+10%3A00%3A00&ishtml=1").encode()
        self.site.handle("POST", "/dede/article_add.php",
                         list(HOST) + [("Cookie", f"PHPSESSID={SID}"),
                                       ("Content-Type", "application/x-www-form-urlencoded")], form)
        stored = self.site.articles()[0].to_json()
        self.assertEqual(stored["flag"], "h,c,p")
        self.assertEqual(stored["litpic"], "/uploads/a-L.jpg")
        self.assertEqual(stored["tags"], ["标签一", "标签二"])
        self.assertEqual(stored["weight"], 5)
        self.assertEqual(stored["writer"], "W")
        self.assertEqual(stored["description"], "D")


if __name__ == "__main__":
    unittest.main()
