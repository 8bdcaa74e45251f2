"""Tests of the DedeCMS test site against real DedeCMS 5.7.88 exchanges.

The fixtures in fixtures/dedecms/ are requests sent to a real DedeCMS and the
raw answers it gave; each is replayed against the test site and the answer
compared, header line by header line and byte for byte where the real page
has no random parts.
"""

from __future__ import annotations

import base64
import dataclasses
import email.utils
import http.client
import io
import json
import os
import re
import signal
import socket
import subprocess
import struct
import sys
import threading
import time
import unittest
import zlib
from pathlib import Path

HERE = Path(__file__).resolve().parent
ROOT = HERE.parents[1]
sys.path.insert(0, str(ROOT / "tools"))

import dedecms_site as ds  # noqa: E402

FIXTURES = HERE / "fixtures" / "dedecms"
GBK_FIXTURES = HERE / "fixtures" / "dedecms-gbk"
PASSWORD = "DedePass2026"  # the fixture site's admin password
CATEGORY_RE = re.compile(r"<option value='(\d+)' class='option(\d+)'>(.*?)</option>", re.I | re.M)
TWIN = ds.COOKIE_TWIN_SUFFIX


# --------------------------------------------------------------------------
# Fixture files
# --------------------------------------------------------------------------

@dataclasses.dataclass
class Req:
    method: str
    target: str
    headers: list[tuple[str, str]]
    body: bytes = b""


@dataclasses.dataclass
class Hop:
    status_line: bytes
    header_lines: list[bytes]
    body: bytes


@dataclasses.dataclass
class Exchange:
    name: str
    requests: list[Req]
    hops: list[Hop]
    db: dict[str, str]
    new_ids: str | None


def load_exchange(name: str, fixtures: Path = FIXTURES) -> Exchange:
    path = next(fixtures.glob(name + "*.http"))
    data = path.read_bytes()
    split = data.index(b"\nHTTP/") + 1
    comment, raw = data[:split].decode("utf-8"), data[split:]
    requests: list[Req] = []
    db: dict[str, str] = {}
    new_ids = None
    body = None
    in_db = False
    for line in comment.split("\n"):
        if line.startswith("# > "):
            text = line[4:]
            m = re.match(r"^([A-Z]+) (\S+) HTTP/1\.1$", text)
            if m:
                requests.append(Req(m.group(1), m.group(2), []))
            elif text.strip():
                key, _, value = text.partition(": ")
                requests[-1].headers.append((key, value))
        elif re.match(r"^# body( \([^)]*\))?: ", line):
            body = line.split(": ", 1)[1].encode("utf-8")
        elif line.startswith("# ---- DB after"):
            in_db = True
        elif line.startswith("# ---- response"):
            in_db = False
        elif in_db and line.startswith("# new dede_arctiny ids:"):
            new_ids = line.split(":", 1)[1].strip()
        elif in_db and re.match(r"^#\s+\w+: ", line):
            key, _, value = line[1:].strip().partition(": ")
            db[key] = value
    if body is not None:
        requests[0].body = body
        length = dict((k.lower(), v) for k, v in requests[0].headers).get("content-length")
        assert length is None or int(length) == len(body), (name, length, len(body))
    hops = []
    while True:
        end = raw.index(b"\r\n\r\n")
        head, rest = raw[:end].split(b"\r\n"), raw[end + 4:]
        if rest.startswith(b"HTTP/"):
            hops.append(Hop(head[0], head[1:], b""))
            raw = rest
            continue
        hops.append(Hop(head[0], head[1:], rest))
        break
    return Exchange(name, requests, hops, db, new_ids)


def hop_time(hop: Hop) -> float:
    for line in hop.header_lines:
        if line.startswith(b"Date: "):
            return email.utils.parsedate_to_datetime(line[6:].decode()).timestamp()
    raise AssertionError("no Date line")


def norm_header(line: bytes) -> str:
    """A header line with the parts that are random on either site masked."""
    text = line.decode("latin-1")
    if text.startswith("Date: "):
        return "Date: *"
    m = re.match(r"^Set-Cookie: ([^=]+)=([^;]*)(.*)$", text)
    if not m:
        return text
    name, value, attrs = m.groups()
    name = re.sub(r"^_csrf_name_[0-9a-f]{8}", "_csrf_name_*", name)
    if name == "PHPSESSID":
        assert re.fullmatch(r"[0-9a-v]{26}", value), value
        value = "*"
    elif name.startswith("_csrf_name_*"):
        assert re.fullmatch(r"[0-9a-f]{32}" if name == "_csrf_name_*" else r"[0-9a-f]{16}", value), value
        value = "*"
    elif name.endswith(TWIN) and value != "deleted":
        assert re.fullmatch(r"[0-9a-f]{16}", value), value
        value = "*"
    return f"Set-Cookie: {name}={value}{attrs}"


def norm_body(body: bytes) -> bytes:
    body = re.sub(rb"name='click' value='\d+'", b"name='click' value='*'", body)
    # An article list row's click count (random when the save sent none).
    body = re.sub(rb"(<td><a href='content_list.php\?cid=\d+'>[^<]*</a></td>\r\n\t<td>)\d+(</td>)", rb"\1*\2", body)
    return re.sub(rb"<span>\xe5\x85\xb1 \d+ \xe9\xa1\xb5/\d+\xe6\x9d\xa1", b"<span>*", body)


def jpeg_size(data: bytes) -> tuple[int, int]:
    """Width and height from a JPEG's SOF0 segment."""
    at = data.index(b"\xff\xc0")
    height, width = struct.unpack(">HH", data[at + 5:at + 9])
    return width, height


def image_gray(ctype: str, data: bytes) -> tuple[int, int, list[int]]:
    """A captcha image as width, height and grey levels: JPEG through Pillow, PNG (8-bit RGB,
    no filters, as the site writes it) decoded here."""
    if ctype == "image/jpeg":
        from PIL import Image
        img = Image.open(io.BytesIO(data))
        assert img.format == "JPEG"
        img = img.convert("L")
        return img.width, img.height, list(img.getdata())
    assert ctype == "image/png", ctype
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    at, idat, width, height = 8, b"", 0, 0
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        chunk = data[at + 8:at + 8 + length]
        assert zlib.crc32(kind + chunk) & 0xFFFFFFFF == struct.unpack(">I", data[at + 8 + length:at + 12 + length])[0]
        if kind == b"IHDR":
            width, height, depth, color = struct.unpack(">IIBB", chunk[:10])
            assert (depth, color) == (8, 2)
        elif kind == b"IDAT":
            idat += chunk
        at += 12 + length
    raw = zlib.decompress(idat)
    gray = []
    for y in range(height):
        row = raw[y * (width * 3 + 1):(y + 1) * (width * 3 + 1)]
        assert row[0] == 0
        gray += [(row[1 + 3 * x] * 299 + row[2 + 3 * x] * 587 + row[3 + 3 * x] * 114) // 1000 for x in range(width)]
    return width, height, gray


def read_captcha(ctype: str, data: bytes, length: int = 4) -> str:
    """Reads the characters off a captcha image: in each character's place, the glyph and
    position (within the drawing's jitter) that best match the dark pixels."""
    cap = ds.captcha
    width, height, gray = image_gray(ctype, data)
    dark = [[gray[y * width + x] < 140 for x in range(width)] for y in range(height)]
    text = ""
    for i in range(length):
        slot = cap.SLOT_X0 + i * cap.SLOT_STEP
        best = None
        for ch, glyph in cap.GLYPHS.items():
            for jx in range(-cap.JITTER_X, cap.JITTER_X + 1):
                for jy in range(-cap.JITTER_Y, cap.JITTER_Y + 1):
                    x0, y0, miss = slot + jx, cap.TOP + jy, 0
                    for y in range(height):
                        for x in range(slot - cap.JITTER_X, slot + 5 * cap.SCALE + cap.JITTER_X):
                            r, c = (y - y0) // cap.SCALE, (x - x0) // cap.SCALE
                            ink = y >= y0 and x >= x0 and r < 7 and c < 5 and glyph[r][c] == "#"
                            miss += ink != dark[y][x]
                    if best is None or miss < best[0]:
                        best = (miss, ch)
        text += best[1]
    return text


HAVE_JPEG = ds.captcha.draw("AB")[0] == "image/jpeg"


class Clock:
    def __init__(self, t: float = 1797435464.0):
        self.t = t

    def __call__(self) -> float:
        return self.t


# --------------------------------------------------------------------------
# PHP decoding and DedeCMS text rules
# --------------------------------------------------------------------------

class PhpDecodingTest(unittest.TestCase):
    def test_urldecode_table(self):
        table = [
            (b"a+b", b"a b"),
            (b"C++", b"C  "),
            (b"C%2B%2B", b"C++"),
            (b"100%", b"100%"),
            (b"100%25", b"100%"),
            (b"50%off", b"50%off"),          # "%of" is no escape
            (b"x%20y", b"x y"),
            (b"%e4%B8%ad", "中".encode()),     # hex either case
            (b"%4", b"%4"),
            (b"%zz%", b"%zz%"),
            (b"%%41", b"%A"),
            (b"%00", b"\0"),
            (b"%FF", b"\xff"),
            ("中😀".encode(), "中😀".encode()),
        ]
        for raw, want in table:
            with self.subTest(raw=raw):
                self.assertEqual(ds.php_urldecode(raw), want)

    def test_form_table(self):
        table = [
            (b"title=a&nbsp;b", {b"title": b"a", b"nbsp;b": b""}),
            (b"title=a&b=c", {b"title": b"a", b"b": b"c"}),
            (b"&channelid=1&&x", {b"channelid": b"1", b"x": b""}),
            (b"a=1&a=2", {b"a": b"2"}),
            (b"=v&%3D=w", {b"=": b"w"}),
            (b"a=b=c", {b"a": b"b=c"}),
            (b"t%69tle=x", {b"title": b"x"}),
            (b"a.b=1&c d=2&+e=3", {b"a_b": b"1", b"c_d": b"2", b"e": b"3"}),
            (b"f[]=1&f[]=2&g[k]=v", {b"f": {0: b"1", 1: b"2"}, b"g": {b"k": b"v"}}),
            (b"h[=q", {b"h_": b"q"}),
        ]
        for raw, want in table:
            with self.subTest(raw=raw):
                self.assertEqual(ds.parse_php_form(raw), want)

    def test_fixture_bodies_decode_to_the_stored_values(self):
        # The raw and the percent-encoded form of each pair must give the body
        # the real site stored (the title is stored escaped, checked elsewhere).
        for n in range(15, 27):
            ex = load_exchange(f"{n}-")
            with self.subTest(fixture=ex.name):
                fields = ds.parse_php_form(ex.requests[0].body)
                body = fields[b"body"]
                if n in (23, 24):  # the fixture tables turned the emoji into "?"
                    body = ds.mysql_utf8mb3(body)
                self.assertEqual(body.hex().upper(), ex.db["body_hex"])

    def test_cookie_parsing_keeps_the_first_and_does_not_turn_plus_into_space(self):
        cookies = ds.parse_php_cookies(["PHPSESSID=one; a=x+y%20z", "PHPSESSID=two"])
        self.assertEqual(cookies[b"PHPSESSID"], b"one")
        self.assertEqual(cookies[b"a"], b"x+y z")

    def test_title_rules(self):
        table = [
            (b"a&nbsp;b", b"a&amp;nbsp;b"),
            (b"a&b=c", b"a&amp;b=c"),
            (b"<b>'x'</b>", b"&lt;b&gt;&#039;x&#039;&lt;/b&gt;"),
        ]
        for raw, want in table:
            with self.subTest(raw=raw):
                self.assertEqual(ds.php_htmlspecialchars(raw), want)
        self.assertEqual(len(ds.cn_substr_utf8(b"x" * 100, 60)), 61)
        self.assertEqual(ds.cn_substr_utf8(("中" * 30).encode(), 60), ("中" * 21).encode())
        self.assertEqual(ds.cn_substr_utf8(b"ab\xff", 60), b"")

    def test_html2text_as_the_fixture_descriptions(self):
        self.assertEqual(ds.html2text(b"a&nbsp;b"), b"ab")
        self.assertEqual(ds.html2text(b'<a href="/a/x y.html">x y</a> 50%off'), b" x y 50%off")
        self.assertEqual(ds.html2text(b"<p>x</p>\r\n<script>bad()</script>y"), b" x y")

    def test_getmktime(self):
        self.assertEqual(ds.dede_getmktime(b"2026-12-16 10:00:00", 8), 1797386400)
        self.assertEqual(ds.dede_getmktime(b"2026-12-16", 8), 1797350400)
        self.assertEqual(ds.dede_getmktime("2026年12月16日 10时00分00秒".encode(), 8), 1797386400)
        self.assertEqual(ds.dede_getmktime(b"26-12-16 10:00:00", 8), 1797386400)
        self.assertEqual(ds.dede_getmktime(b"1797386400", 8), b"1797386400")
        self.assertEqual(ds.dede_getmktime(b"", 8), b"")
        with self.assertRaises(ds.PhpFatalError):
            ds.dede_getmktime("2026-12-16 上午10:00:00".encode(), 8)


# --------------------------------------------------------------------------
# Replays of the real exchanges
# --------------------------------------------------------------------------

class ReplayMixin:
    """Sends a capture's requests to self.site and compares the answers with the real ones."""
    maxDiff = None

    def send(self, req: Req, hop: Hop | None = None) -> ds.Response:
        if hop is not None:
            self.clock.t = hop_time(hop)
        return self.site.handle(req.method, req.target, req.headers, req.body)

    def check(self, ex: Exchange) -> list[ds.Response]:
        self.assertEqual(len(ex.requests), len(ex.hops), ex.name)
        answers = []
        for req, hop in zip(ex.requests, ex.hops):
            got = self.send(req, hop)
            answers.append(got)
            self.assertEqual(got.status_line, hop.status_line, ex.name)
            self.assertEqual([norm_header(h) for h in got.header_lines],
                             [norm_header(h) for h in hop.header_lines], ex.name)
            self.assertEqual(norm_body(got.body), norm_body(hop.body), ex.name)
        return answers


class FixtureReplayTest(ReplayMixin, unittest.TestCase):
    def setUp(self):
        self.clock = Clock()
        # The fixture site's tables are utf8 (3-byte).
        self.site = ds.DedeSite(password=PASSWORD, clock=self.clock, sleep=lambda s: None, utf8mb3=True,
                                csrf_cookie="_csrf_name_772bfe4b")

    def check_row(self, ex: Exchange, article: ds.Article) -> None:
        db = ex.db
        self.assertEqual(article.id, int(db["id"]))
        self.assertEqual(article.typeid, int(db["typeid"]))
        self.assertEqual(article.title.hex().upper(), db["title_hex"])
        self.assertEqual(article.body.hex().upper(), db["body_hex"])
        self.assertEqual(article.source.decode(), db["source"])
        self.assertEqual(article.keywords.decode(), db["keywords"])
        self.assertEqual(article.writer.decode(), db["writer"])
        self.assertEqual(article.description.decode(), db["description"])
        self.assertEqual(time.strftime("%Y-%m-%d %H:%M:%S", time.gmtime(article.pubdate)),
                         db["pubdate_server_tz"])
        self.assertEqual(article.ismake, int(db["ismake"]))

    def login(self, sid: str) -> None:
        body = f"gotopage=&dopost=login&adminstyle=newdedecms&userid=admin&pwd={PASSWORD}".encode()
        got = self.site.handle("POST", "/dede/login.php",
                               [("Host", "127.0.0.1:8088"), ("Cookie", f"PHPSESSID={sid}"),
                                ("Content-Type", "application/x-www-form-urlencoded")], body)
        self.assertIn(ds.MSG_LOGIN_OK.encode(), got.body)

    def test_whole_capture_in_order(self):
        names = ["01-", "01b-", "02-", "03-", "04-", "05-", "06-", "07-", "08-", "09-"]
        names += [f"{n}-" for n in range(10, 29)]
        for name in names:
            ex = load_exchange(name)
            with self.subTest(fixture=ex.name):
                before = len(self.site.articles())
                self.check(ex)
                stored = self.site.articles()[before:]
                if ex.new_ids in (None, "NULL"):
                    self.assertEqual(stored, [])
                elif ex.db:
                    self.assertEqual(len(stored), 1)
                    self.check_row(ex, stored[0])
                else:  # the empty title: the id is used up, nothing stored
                    self.assertEqual(stored, [])
                    self.assertIn(int(ex.new_ids), self.site.state()["orphan_ids"])
        # 30: a fresh log-in that saves without opening the form first.
        ex30 = load_exchange("30-")
        sid30 = re.search(r"PHPSESSID=(\w+)", dict(ex30.requests[0].headers)["Cookie"]).group(1)
        self.login(sid30)
        with self.subTest(fixture=ex30.name):
            self.check(ex30)
            self.check_row(ex30, self.site.articles()[-1])
        # 31 and 32: the same session after 1801 idle seconds.
        self.site.age_sessions(1801)
        for name in ("31-", "32-"):
            ex = load_exchange(name)
            with self.subTest(fixture=ex.name):
                before = len(self.site.articles())
                self.check(ex)
                self.assertEqual(len(self.site.articles()), before)

    def test_title_search(self):
        self.site.configure(csrf_cookie="_csrf_name_c5a71b2f")  # this capture's site
        ex = load_exchange("39-")
        sid = re.search(r"PHPSESSID=(\w+)", dict(ex.requests[0].headers)["Cookie"]).group(1)
        self.clock.t = hop_time(ex.hops[0])
        self.login(sid)
        got = self.site.handle("POST", "/dede/article_add.php",
                               [("Cookie", f"PHPSESSID={sid}"), ("Content-Type", "application/x-www-form-urlencoded")],
                               SiteTestCase.form(title=b"%E6%A3%80%E7%B4%A2%E6%B5%8B%E8%AF%95+R%26D+%E6%8A%A5%E5%91%8A",
                                                 extra=b"&click=150"))
        self.assertIn("成功发布文章".encode(), got.body)
        [found] = self.check(ex)
        self.assertIn("<span>共 1 页/1条记录</span>".encode(), found.body)

    def test_save_that_php8_breaks_after_storing(self):
        self.site.configure(php8_form_bug=True)
        ex = load_exchange("29-")
        sid = re.search(r"PHPSESSID=(\w+)", dict(ex.requests[0].headers)["Cookie"]).group(1)
        self.login(sid)
        self.check(ex)
        article = self.site.articles()[-1]
        self.assertEqual((article.title, article.body, article.ismake), (b"T29", b"B29", 0))
        # The session has run the save code once: the next save answers normally.
        got = self.send(ex.requests[0])
        self.assertIn("成功发布文章".encode(), got.body)

    def test_add_form_categories_match_the_program_pattern(self):
        ex = load_exchange("08-")
        self.login("1nuedasnrdkvmr3ppa1sd6qvk8")
        got = self.check(ex)[-1]
        found = [(m.group(1), m.group(2), m.group(3)) for m in CATEGORY_RE.finditer(got.body.decode())]
        self.assertEqual(found, [("1", "3", "新闻中心"), ("2", "3", "─国内新闻"),
                                 ("3", "3", "技术文章"), ("4", "3", "公司公告")])


class GbkReplayTest(ReplayMixin, unittest.TestCase):
    """The GBK edition's captures (fixtures/dedecms-gbk/), replayed in order."""

    SID = "94hrsacblidhlnii8cpjis7f18"

    def setUp(self):
        self.clock = Clock()
        self.site = ds.DedeSite(password=PASSWORD, clock=self.clock, sleep=lambda s: None, charset="gbk",
                                csrf_cookie="_csrf_name_a73d0178")

    def replay(self, name: str) -> list[ds.Response]:
        return self.check(load_exchange(name, GBK_FIXTURES))

    def test_log_in_list_add_form_and_saves(self):
        for name in ("01-", "02-", "03-", "04-"):
            with self.subTest(fixture=name):
                self.replay(name)
        self.assertEqual([x["result"] for x in self.site.logins()], ["bad_password", "ok"])
        form = self.replay("05-")[-1]
        found = [(m.group(1), m.group(2), m.group(3))
                 for m in CATEGORY_RE.finditer(form.body.decode("gbk"))]
        self.assertEqual(found, [("1", "3", "新闻中心"), ("2", "3", "─国内新闻"),
                                 ("3", "3", "技术文章"), ("4", "3", "公司公告")])
        self.assertIn(bytes.fromhex("A9A4B9FAC4DAD0C2CEC5"), form.body)  # ─国内新闻 in GBK
        self.replay("06-")
        [article] = self.site.articles()
        gbk = lambda text: text.encode("gbk")  # noqa: E731
        self.assertEqual(article.title, bytes.fromhex("D6D0CEC4B1EACCE2"))
        self.assertEqual(article.body, gbk("<p>这是一篇中文正文，用于测试GBK编码的文章发布。</p>"
                                           "<p>第二段：内容管理系统。</p>"))
        self.assertEqual((article.source, article.writer, article.keywords),
                         (gbk("本站"), gbk("编辑"), gbk("测试,中文")))
        self.assertEqual(article.description,
                         gbk("这是一篇中文正文，用于测试GBK编码的文章发布。 第二段：内容管理系统。"))
        self.assertEqual((article.typeid, article.pubdate, article.ismake, article.url),
                         (3, 1797386400, -1, "/plus/view.php?aid=1"))
        self.replay("07-")
        self.assertEqual(len(self.site.articles()), 1)
        self.replay("08-")                              # the list with the new article
        data = json.loads(json.dumps(article.to_json()))
        self.assertEqual((data["title"], base64.b64decode(data["title_b64"]), data["charset"]),
                         ("中文标题", bytes.fromhex("D6D0CEC4B1EACCE2"), "gbk"))


class GbkSiteTest(unittest.TestCase):
    """What the GBK site stores of values a browser or Quillvane may send."""

    def setUp(self):
        self.clock = Clock()
        self.site = ds.DedeSite(password="Secret_1", clock=self.clock, sleep=lambda s: None, charset="gbk")
        self.sid = "g" * 26
        got = self.site.handle("POST", "/dede/login.php", HOST + FORM + [("Cookie", f"PHPSESSID={self.sid}")],
                               b"dopost=login&userid=admin&pwd=Secret_1")
        self.assertIn(ds.MSG_LOGIN_OK.encode("gbk"), got.body)
        self.assertEqual(got.header("Content-Type"), ["text/html; charset=gb2312"])

    def save(self, **kw) -> ds.Response:
        return self.site.handle("POST", "/dede/article_add.php", HOST + FORM + [("Cookie", f"PHPSESSID={self.sid}")],
                                SiteTestCase.form(**kw))

    @staticmethod
    def pct(text: str, charset: str = "gbk") -> bytes:
        return "".join(f"%{b:02X}" for b in text.encode(charset)).encode()

    def test_stored_values(self):
        gbk = lambda text: text.encode("gbk")  # noqa: E731
        cases = [
            # (title sent, body sent, title stored, body stored)
            (self.pct("&#128512;"), self.pct("a&#128512;b"), b"&amp;#128512;", b"a&#128512;b"),
            (self.pct("中文") + b"+%27q%27+%22x%22+%3Cb%3E", b"x", gbk("中文 'q' ＂x＂ &lt;b&gt;"), b"x"),
            (self.pct("中文", "utf-8"), self.pct("正文", "utf-8"), "中文".encode(), "正文".encode()),
            (self.pct("标" * 31), b"y", gbk("标" * 30), b"y"),
            (b"a" + self.pct("标" * 30), b"y", b"a" + gbk("标" * 29), b"y"),
            (b"x" * 70, b"y", b"x" * 60, b"y"),
        ]
        for title, body, want_title, want_body in cases:
            with self.subTest(title=title[:24]):
                got = self.save(title=title, body=body)
                self.assertIn("成功发布文章".encode("gbk"), got.body)
                article = self.site.articles()[-1]
                self.assertEqual((article.title, article.body), (want_title, want_body))

    def test_messages_and_defaults_are_gbk(self):
        got = self.save(typeid=b"0")
        self.assertIn(ds.MSG_NO_TYPEID.encode("gbk"), got.body)
        self.assertIn(b'content="text/html; charset=gb2312"', got.body)
        self.save(extra=b"&source=")
        self.assertEqual(self.site.articles()[-1].source, "未知".encode("gbk"))
        self.save(pubdate="2026年12月16日 10时00分00秒".encode("gbk"))
        self.assertEqual(self.site.articles()[-1].pubdate, 1797386400)

    def test_category_names_in_gbk(self):
        self.site.configure(categories=[{"id": 5, "name": "体育"}, {"id": 6, "name": "足球", "parent": 5}])
        page = self.site.handle("GET", "/dede/article_add.php?channelid=1&cid=0",
                                HOST + [("Cookie", f"PHPSESSID={self.sid}")]).body
        self.assertIn("<option value='6' class='option3'>─足球</option>".encode("gbk"), page)
        self.assertNotIn("体育".encode(), page)


class CaptchaReplayTest(ReplayMixin, unittest.TestCase):
    """Captures 33-38: the same site with the log-in captcha on."""

    SID = "lk567p714bpljmbboqnoh26dn3"

    def setUp(self):
        self.clock = Clock()
        self.site = ds.DedeSite(password=PASSWORD, clock=self.clock, sleep=lambda s: None, captcha=True,
                                csrf_cookie="_csrf_name_c5a71b2f")

    def check_image(self, ex: Exchange) -> ds.Response:
        [req], [hop] = ex.requests, ex.hops
        got = self.send(req, hop)
        self.assertEqual(got.status_line, hop.status_line)
        want = [norm_header(h) for h in hop.header_lines]
        if not HAVE_JPEG:  # without Pillow the site sends a PNG
            want[-1] = "content-type:image/png"
        self.assertEqual([norm_header(h) for h in got.header_lines], want)
        self.assertEqual(hop.body[:2], b"\xff\xd8")
        width, height, _ = image_gray(got.header("content-type")[0], got.body)
        self.assertEqual((width, height), jpeg_size(hop.body))
        return got

    def test_captcha_capture_in_order(self):
        for name in ("33-", "34-", "35-"):
            with self.subTest(fixture=name):
                self.check(load_exchange(name))
        self.assertIn(b'<input id="vdcode" type="text" name="validate"', self.site.handle(
            "GET", "/dede/login.php", HOST).body)
        ex36 = load_exchange("36-")
        self.check_image(ex36)
        code = self.site.captcha()["sessions"][self.SID]
        self.assertRegex(code, r"^[A-Z0-9]{4}$")
        self.check(load_exchange("37-"))               # a wrong code, and the code is spent
        self.assertEqual(self.site.captcha()["sessions"], {})
        self.check_image(ex36)                          # a new image, then its code as typed
        code = self.site.captcha()["sessions"][self.SID]
        ex38 = load_exchange("38-")
        ex38.requests[0].body = ex38.requests[0].body.replace(b"validate=LMWC", b"validate=" + code.encode())
        self.check(ex38)
        self.assertEqual([x["result"] for x in self.site.logins()], ["captcha", "captcha", "ok"])


# --------------------------------------------------------------------------
# Behaviour beyond the captured exchanges
# --------------------------------------------------------------------------

HOST = [("Host", "127.0.0.1:8088")]
FORM = [("Content-Type", "application/x-www-form-urlencoded")]


class SiteTestCase(unittest.TestCase):
    def setUp(self):
        self.clock = Clock()
        self.sleeps: list[float] = []
        self.site = ds.DedeSite(password="Secret_1", clock=self.clock, sleep=self.sleeps.append)

    def req(self, method, target, body=b"", cookie=None, headers=None):
        hdrs = list(HOST) + (list(FORM) if method == "POST" else [])
        if cookie:
            hdrs.append(("Cookie", cookie))
        hdrs += headers or []
        return self.site.handle(method, target, hdrs, body)

    def login(self, sid="s" * 26, userid=b"admin", pwd=b"Secret_1", extra=b""):
        body = b"gotopage=&dopost=login&adminstyle=newdedecms&userid=" + userid + b"&pwd=" + pwd + extra
        return self.req("POST", "/dede/login.php", body, f"PHPSESSID={sid}")

    @staticmethod
    def form(title=b"T", body=b"B", typeid=b"3", pubdate=b"2026-12-16 10:00:00", extra=b""):
        return (b"&channelid=1&dopost=save&title=" + title + b"&source=S&keywords=K&typeid=" + typeid +
                b"&description=&remote=1&autolitpic=1&sptype=hand&body=" + body +
                b"&notpost=0&click=&pubdate=" + pubdate + b"&ishtml=1" + extra)

    def save(self, sid="s" * 26, **kw):
        return self.req("POST", "/dede/article_add.php", self.form(**kw), f"PHPSESSID={sid}")


class LoginTest(SiteTestCase):
    def test_login_check_table(self):
        table = [
            (b"admin", b"Secret_1", ds.MSG_LOGIN_OK),
            (b"ADMIN", b"Secret_1", ds.MSG_LOGIN_OK),          # the column ignores case
            (b"adm_n", b"Secret_1", ds.MSG_LOGIN_OK),          # LIKE: "_" is any character
            (b"ad%20min", b"Secret_1", ds.MSG_LOGIN_OK),       # other characters are dropped
            (b"admin", "Secr中et_1".encode(), ds.MSG_LOGIN_OK),
            (b"admin", b"Secret_2", ds.MSG_BAD_PASSWORD),
            (b"admin", b"secret_1", ds.MSG_BAD_PASSWORD),
            (b"root", b"Secret_1", ds.MSG_NO_USER),
            (b"admin", b"", ds.MSG_INCOMPLETE),
            (b"admin", b"0", ds.MSG_INCOMPLETE),               # PHP's empty("0")
            (b"", b"Secret_1", ds.MSG_INCOMPLETE),
        ]
        for n, (userid, pwd, message) in enumerate(table):
            with self.subTest(userid=userid, pwd=pwd):
                got = self.login(sid=f"{n:026d}", userid=userid, pwd=pwd)
                self.assertEqual(got.status, 200)
                self.assertIn(message.encode(), got.body)
                cookies = got.header("Set-Cookie")
                if message == ds.MSG_LOGIN_OK:
                    self.assertEqual([c.split("=")[0] for c in cookies],
                                     ["DedeUserID", "DedeUserID" + TWIN, "DedeLoginTime", "DedeLoginTime" + TWIN])
                else:
                    self.assertEqual(cookies, [])
                    self.assertNotIn("成功".encode(), got.body)

    def test_login_goes_to_gotopage(self):
        got = self.login(extra=b"&gotopage=content_list.php")
        self.assertIn(b"location='content_list.php'", got.body)

    def test_captcha_switch(self):
        self.site.configure(captcha=True, captcha_code="Ab12")
        page = self.req("GET", "/dede/login.php").body
        self.assertIn(b'name="validate"', page)
        for extra, ok in ((b"", False), (b"&validate=zz", False), (b"&validate=ab12", True),
                          (b"&validate=+AB12+", True)):
            with self.subTest(validate=extra):
                got = self.login(sid="c" * 25 + str(int(ok)), extra=extra)
                if ok:
                    self.assertIn(ds.MSG_LOGIN_OK.encode(), got.body)
                else:
                    self.assertIn(ds.MSG_BAD_CAPTCHA.encode(), got.body)
                    self.assertEqual(got.header("Set-Cookie"), [])
        self.site.configure(captcha=False)
        self.assertNotIn(b'name="validate"', self.req("GET", "/dede/login.php").body)

    def test_logins_are_recorded_without_the_password(self):
        self.login(pwd=b"Secret_1")
        self.login(pwd=b"nope")
        logins = self.site.logins()
        self.assertEqual([x["result"] for x in logins], ["ok", "bad_password"])
        self.assertEqual(logins[0]["pwd_sha256"], __import__("hashlib").sha256(b"Secret_1").hexdigest())
        self.assertNotIn("Secret_1", json.dumps(logins))
        self.assertNotIn("Secret_1", json.dumps(self.site.requests()))


class CaptchaTest(SiteTestCase):
    """The random captcha: one code per image, bound to the session, spent by every check."""

    def setUp(self):
        super().setUp()
        self.site.configure(captcha=True)

    def image(self, sid: str | None = "s" * 26, query: str = "") -> ds.Response:
        got = self.req("GET", "/include/vdimgck.php" + query, cookie=f"PHPSESSID={sid}" if sid else None)
        self.assertEqual(got.status, 200)
        return got

    def code(self, sid: str = "s" * 26) -> str:
        return self.site.captcha()["sessions"][sid]

    def attempt(self, validate: bytes | None, sid: str = "s" * 26, pwd: bytes = b"Secret_1") -> bytes:
        extra = b"" if validate is None else b"&validate=" + validate
        return self.login(sid=sid, pwd=pwd, extra=extra).body

    def test_code_belongs_to_the_session_of_the_image(self):
        self.image("a" * 26)
        self.image("b" * 26)
        code_a, code_b = self.code("a" * 26), self.code("b" * 26)
        self.assertIn(ds.MSG_BAD_CAPTCHA.encode(), self.attempt(code_a.encode(), sid="b" * 26))
        self.assertIn(ds.MSG_LOGIN_OK.encode(), self.attempt(code_a.encode(), sid="a" * 26))
        # b's code was spent by its failed attempt.
        self.assertIn(ds.MSG_BAD_CAPTCHA.encode(), self.attempt(code_b.encode(), sid="b" * 26))

    def test_every_checked_attempt_spends_the_code(self):
        table = [
            (lambda code: b"zzzz", b"Secret_1", ds.MSG_BAD_CAPTCHA),
            (lambda code: code, b"wrong_1", ds.MSG_BAD_PASSWORD),
            (lambda code: code, b"", ds.MSG_INCOMPLETE),
            (lambda code: code, b"Secret_1", ds.MSG_LOGIN_OK),
        ]
        for make, pwd, message in table:
            with self.subTest(message=message):
                self.image()
                code = self.code().encode()
                self.assertIn(message.encode(), self.attempt(make(code), pwd=pwd))
                self.assertNotIn("s" * 26, self.site.captcha()["sessions"])
                self.assertIn(ds.MSG_BAD_CAPTCHA.encode(), self.attempt(code))
        self.assertEqual([x["result"] for x in self.site.logins()],
                         ["captcha", "captcha", "bad_password", "captcha", "incomplete", "captcha",
                          "ok", "captcha"])

    def test_each_image_has_a_new_code_and_the_query_changes_nothing(self):
        codes = []
        for query in ("", "?tag=1797450142123", "?", "?tag=1797450142123"):
            self.image(query=query)
            codes.append(self.code())
        self.assertTrue(all(a != b for a, b in zip(codes, codes[1:])), codes)
        self.assertIn(ds.MSG_BAD_CAPTCHA.encode(), self.attempt(codes[-2].encode()))
        self.image()
        self.assertIn(ds.MSG_LOGIN_OK.encode(), self.attempt(self.code().encode()))
        state = self.site.captcha()
        self.assertEqual(state["images"], 5)
        self.assertIsNone(state["fixed"])

    def test_code_is_trimmed_and_case_blind(self):
        for typed in (lambda c: c.lower(), lambda c: c.upper(), lambda c: b"+%20" + c.lower() + b"%09+"):
            self.image()
            code = self.code().encode()
            self.assertIn(ds.MSG_LOGIN_OK.encode(), self.attempt(typed(code)))
        self.image()
        self.assertIn(ds.MSG_BAD_CAPTCHA.encode(), self.attempt(b""))
        self.assertIn(ds.MSG_BAD_CAPTCHA.encode(), self.attempt(None))

    def test_image_without_a_session_starts_one(self):
        got = self.image(sid=None)
        [cookie] = got.header("Set-Cookie")
        sid = re.fullmatch(r"PHPSESSID=([0-9a-v]{26}); path=/", cookie).group(1)
        self.assertEqual(self.site.captcha()["last_session"], sid)
        self.assertEqual(self.site.captcha()["last"], self.code(sid))
        self.assertEqual([line.split(b":")[0] for line in got.header_lines][-5:],
                         [b"Set-Cookie", b"Pragma", b"Cache-Control", b"Expires", b"content-type"])
        self.assertIn(ds.MSG_LOGIN_OK.encode(), self.attempt(self.code(sid).encode(), sid=sid))
        self.assertEqual(self.image(sid=sid).header("Set-Cookie"), [])

    def test_image_shows_its_code(self):
        for n in range(4):
            got = self.image(sid=f"{n:026d}")
            ctype = got.header("content-type")[0]
            self.assertEqual(ctype, "image/jpeg" if HAVE_JPEG else "image/png")
            self.assertEqual(read_captcha(ctype, got.body), self.code(f"{n:026d}"))
        for code in ("AB12", "WXYZ", "0O1I"):
            with self.subTest(code=code):
                ctype, data = ds.captcha.draw(code, allow_jpeg=False)
                self.assertEqual(read_captcha(ctype, data), code)

    def test_fixed_code(self):
        self.site.configure(captcha_code="Ab12")
        self.assertIn(ds.MSG_LOGIN_OK.encode(), self.attempt(b"ab12"))   # no image needed
        self.assertIn(ds.MSG_LOGIN_OK.encode(), self.attempt(b"AB12"))   # and never spent
        got = self.image()
        self.assertEqual(read_captcha(got.header("content-type")[0], got.body), "AB12")
        self.assertEqual(self.site.captcha()["fixed"], "Ab12")
        self.assertIn(ds.MSG_BAD_CAPTCHA.encode(), self.attempt(b"ab13"))
        with self.assertRaises(ValueError):
            self.site.configure(captcha_code="a b")

    def test_image_path_follows_the_admin_directory(self):
        self.site.configure(admin_dir="/cms/admin7/")
        self.assertEqual(self.req("GET", "/include/vdimgck.php").status, 404)
        self.assertEqual(self.req("GET", "/cms/include/vdimgck.php").status, 200)


class SessionTest(SiteTestCase):
    def list_page(self, sid="s" * 26):
        return self.req("GET", "/dede/content_list.php?channelid=1", cookie=f"PHPSESSID={sid}")

    def test_idle_timeout_is_sliding(self):
        self.login()
        self.clock.t += 1799
        self.assertEqual(self.list_page().status, 200)     # renews the session
        self.clock.t += 1799
        self.assertEqual(self.list_page().status, 200)
        self.clock.t += 1801
        expired = self.list_page()
        self.assertEqual(expired.status, 302)
        self.assertEqual([c.split("=")[0] for c in expired.header("Set-Cookie") if not c.startswith("_csrf")],
                         ["dedeAdmindir", "dedeAdmindir" + TWIN, "DedeUserID", "DedeUserID" + TWIN,
                          "DedeLoginTime", "DedeLoginTime" + TWIN])
        again = self.save()
        self.assertEqual(again.status, 302)
        self.assertEqual(again.header("Set-Cookie"), [])
        self.assertEqual(again.header("location"), ["/dede/login.php?gotopage=%2Fdede%2Farticle_add.php"])
        self.assertEqual(self.site.articles(), [])

    def test_tiny_and_disabled_timeouts(self):
        self.site.configure(session_timeout=0.5)
        self.login()
        self.clock.t += 0.4
        self.assertIn("成功发布文章".encode(), self.save().body)
        self.clock.t += 0.6
        self.assertEqual(self.save().status, 302)
        self.site.configure(session_timeout=0)
        self.login()
        self.clock.t += 10 ** 6
        self.assertIn("成功发布文章".encode(), self.save().body)
        self.assertEqual(len(self.site.articles()), 2)

    def test_unknown_session_id_is_adopted_and_bad_one_replaced(self):
        got = self.req("GET", "/dede/login.php", cookie="PHPSESSID=abc")
        self.assertEqual(got.header("Set-Cookie"), [])
        got = self.req("GET", "/dede/login.php", cookie="PHPSESSID=a b")
        self.assertEqual(len(got.header("Set-Cookie")), 1)

    def test_login_state_lives_in_the_session_only(self):
        self.login(sid="x" * 26)
        self.assertIn("成功发布文章".encode(), self.save(sid="x" * 26).body)
        self.assertEqual(self.save(sid="y" * 26).status, 302)


class SaveTest(SiteTestCase):
    def setUp(self):
        super().setUp()
        self.login()

    def test_rejections(self):
        table = [
            (dict(typeid=b"0"), ds.MSG_NO_TYPEID),
            (dict(typeid=b""), ds.MSG_NO_TYPEID),
            (dict(typeid=b"-1"), ds.MSG_WRONG_CHANNEL),
            (dict(typeid=b"99"), ds.MSG_WRONG_CHANNEL),
            (dict(typeid=b"abc"), ds.MSG_WRONG_CHANNEL),
            (dict(title=b""), ds.MSG_EMPTY_TITLE),
            (dict(title=b"+%20+"), ds.MSG_EMPTY_TITLE),
        ]
        for kw, message in table:
            with self.subTest(**{k: v.decode() for k, v in kw.items()}):
                got = self.save(**kw)
                self.assertEqual(got.status, 200)
                self.assertIn(message.encode(), got.body)
                self.assertNotIn("成功".encode(), got.body)
        self.assertEqual(self.site.articles(), [])
        self.assertEqual(self.site.state()["orphan_ids"], [1, 2])

    def test_stored_values(self):
        cases = [
            # (title sent, body sent, title stored, body stored)
            (b"a%26b%3Dc", b"a%26b%3Dc", b"a&amp;b=c", b"a&b=c"),
            (b"%22q%22+%3Cb%3E", b"x", "＂q＂ &lt;b&gt;".encode(), b"x"),
            (b"C++", b"C++", b"C", b"C  "),
            ("中文😀".encode(), "正文😀".encode(), "中文😀".encode(), "正文😀".encode()),
            (b"x" * 70, b"y", b"x" * 60, b"y"),
            (b"%E4%B8%AD" * 30, b"y", "中" * 21, b"y"),
        ]
        for title, body, want_title, want_body in cases:
            with self.subTest(title=title[:20]):
                self.assertIn("成功发布文章".encode(), self.save(title=title, body=body).body)
                article = self.site.articles()[-1]
                want_title = want_title.encode() if isinstance(want_title, str) else want_title
                self.assertEqual(article.title, want_title)
                self.assertEqual(article.body, want_body)

    def test_every_byte_of_a_body_arrives(self):
        sent = bytes(range(1, 256)) + "\r\n中文 &=+%😀".encode()
        encoded = "".join(f"%{b:02X}" for b in sent).encode()
        self.save(body=encoded)
        self.assertEqual(self.site.articles()[-1].body, sent)

    def test_utf8mb3_switch(self):
        self.site.configure(utf8mb3=True)
        self.save(title="标题😀后".encode(), body="<p>正文😀后</p>".encode())
        article = self.site.articles()[-1]
        self.assertEqual(article.title, "标题?后".encode())
        self.assertEqual(article.body, "<p>正文?后</p>".encode())
        self.assertEqual(article.description, "正文?后".encode())
        # The exact received values stay available.
        self.assertEqual(article.fields[b"body"], "<p>正文😀后</p>".encode())

    def test_received_pairs_keep_the_raw_split(self):
        self.save(title=b"a&nbsp;b")
        article = self.site.articles()[-1]
        self.assertIn((b"nbsp;b", b""), article.pairs)
        self.assertEqual(article.raw_body, self.form(title=b"a&nbsp;b"))

    def test_pubdate_forms(self):
        self.save(pubdate=b"1797386400")
        self.assertEqual(self.site.articles()[-1].pubdate, 1797386400)
        for bad in (b"", "2026-12-16 上午 10:00:00".encode()):
            with self.subTest(pubdate=bad):
                got = self.save(pubdate=bad)
                self.assertEqual(got.status_line, b"HTTP/1.0 500 Internal Server Error")
                self.assertEqual(got.body, b"")
        self.assertEqual(len(self.site.articles()), 1)

    def test_request_guard(self):
        got = self.save(body=b"GLOBALS%5Bx%5D")
        self.assertEqual(got.body, b"Request var not allow!")
        got = self.save(extra=b"&cfg_x=1")
        self.assertEqual(got.body, b"Request var not allow!")
        self.assertEqual(self.site.articles(), [])
        self.site.configure(request_guard=False)
        self.assertIn("成功发布文章".encode(), self.save(body=b"GLOBALS").body)

    def test_oversized_post_is_ignored_like_php(self):
        self.site.configure(post_max_size=100)
        got = self.save(body=b"x" * 200)
        self.assertEqual(got.status, 200)
        self.assertNotIn("成功".encode(), got.body)
        self.assertIn("增加文章".encode(), got.body)
        self.assertEqual(self.site.articles(), [])

    def test_save_delay(self):
        self.site.configure(save_delay_ms=250)
        self.save()
        self.req("GET", "/dede/login.php")
        self.assertEqual(self.sleeps, [0.25])

    def test_article_url_follows_the_category_and_date(self):
        self.save(typeid=b"2")
        self.assertEqual(self.site.articles()[-1].url, "/a/news/guonei/2026/1216/1.html")
        self.save(extra=b"&ishtml=0")
        self.assertEqual(self.site.articles()[-1].url, "/plus/view.php?aid=2")
        self.assertEqual(self.site.articles()[-1].ismake, -1)


class PagesTest(SiteTestCase):
    def test_catalog_do_table(self):
        self.login()
        table = [
            ("channelid=1&cid=0&dopost=addArchives", 302, "article_add.php?channelid=1&cid=0"),
            ("channelid=1&cid=2&dopost=addArchives", 302, "article_add.php?channelid=1&cid=2"),
            ("cid=0&dopost=addArchives", 302, "article_add.php"),
            ("cid=3&dopost=addArchives", 302, "article_add.php?channelid=&cid=3"),
            ("channelid=2&cid=0&dopost=addArchives", 200, None),
            ("channelid=1&dopost=listArchives", 200, None),
        ]
        for query, status, location in table:
            with self.subTest(query=query):
                got = self.req("GET", "/dede/catalog_do.php?" + query, cookie="PHPSESSID=" + "s" * 26)
                self.assertEqual(got.status, status)
                self.assertEqual(got.header("location"), [location] if location else [])

    def test_content_list_remembers_itself(self):
        self.login()
        got = self.req("GET", "/dede/content_list.php?channelid=1", cookie="PHPSESSID=" + "s" * 26)
        self.assertIn("文档管理".encode(), got.body)
        goback = [c for c in got.header("Set-Cookie") if c.startswith("ENV_GOBACK_URL=")]
        self.assertEqual(len(goback), 1)
        self.assertTrue(goback[0].startswith("ENV_GOBACK_URL=%2Fdede%2Fcontent_list.php%3Fchannelid%3D1;"))
        self.assertIn("<option value='2'>─国内新闻</option>".encode(), got.body)

    def test_login_page_and_unknown_paths(self):
        page = self.req("GET", "/dede/login.php?gotopage=%2Fdede%2F%22x").body
        self.assertIn(b'name="gotopage" value="/dede/&quot;x"', page)
        self.assertEqual(self.req("GET", "/dede/sys_info.php").status, 404)
        self.assertEqual(self.req("GET", "/_test/articles").status, 404)  # only the server answers it

    def test_request_guard_reads_cookies_too(self):
        self.assertEqual(self.req("GET", "/dede/login.php", cookie="x=_SESSION").body, b"Request var not allow!")
        self.assertEqual(self.req("GET", "/dede/login.php?GLOBALS=1").body, b"Request var not allow!")

    def test_other_admin_directory(self):
        self.site.configure(admin_dir="/admin7/")
        got = self.req("GET", "/admin7/")
        self.assertEqual(got.header("location"), ["/admin7/login.php?gotopage=%2Fadmin7%2F"])
        self.assertEqual(self.req("GET", "/dede/").status, 404)
        with self.assertRaises(ValueError):
            self.site.configure(admin_dir="admin7")


class SearchTest(SiteTestCase):
    """content_list.php's title search and list."""

    ARC_RE = re.compile(rb'<input name="arcID" type="checkbox" id="arcID" value="(\d+)" class="np" />')
    TITLE_RE = re.compile(rb"<u>(.*?)</u>")

    def setUp(self):
        super().setUp()
        self.login()

    def listing(self, query: bytes, charset: str = "utf-8") -> tuple[list[int], list[str], bytes]:
        got = self.req("GET", "/dede/content_list.php?channelid=1" + query.decode("latin-1"), cookie="PHPSESSID=" + "s" * 26)
        self.assertEqual(got.status, 200)
        ids = [int(m) for m in self.ARC_RE.findall(got.body)]
        titles = [m.decode(charset) for m in self.TITLE_RE.findall(got.body) if not m.startswith("记忆".encode(charset))]
        return ids, titles, got.body

    def test_keyword_table(self):
        for title, typeid in ((b"%E6%A3%80%E7%B4%A2%E6%B5%8B%E8%AF%95+R%26D+%E6%8A%A5%E5%91%8A", b"3"),
                              (b"Other+news", b"2"), (b"C%2B%2B+%E5%85%A5%E9%97%A8", b"1"),
                              (b"100%25+done", b"4")):
            self.assertIn("成功发布文章".encode(), self.save(title=title, typeid=typeid).body)
        table = [
            ("检索测试", [1]),
            ("检索测试 R&amp;D 报告", [1]),       # the stored title is HTML-escaped
            ("检索测试 R&D", []),
            ("r&amp;d", [1]),                      # letters match either case
            ("OTHER", [2]),
            ("", [4, 3, 2, 1]),
            ("admin", [4, 3, 2, 1]),               # the writer is searched too
            ("C++", [3]),
            ("100\\%", [4]),                      # an escaped % is a percent sign
            ("%done", [4]),
            ("o_her", [2]),
            ("nothing", []),
        ]
        for keyword, want in table:
            with self.subTest(keyword=keyword):
                ids, _, page = self.listing(b"&keyword=" + ds.php_urlencode(keyword).encode())
                self.assertEqual(ids, want)
                self.assertIn(f"<span>共 {1 if want else 0} 页/{len(want)}条记录</span>".encode(), page)
                self.assertIn(b"name='keyword' value='" + ds.html_attr(keyword.encode()) + b"'", page)
        ids, titles, page = self.listing(b"&keyword=%E6%A3%80%E7%B4%A2")
        self.assertEqual(titles, ["检索测试 R&amp;D 报告"])
        self.assertIn("<td><a href='content_list.php?cid=3'>技术文章</a></td>".encode(), page)
        self.assertIn(b"oncontextmenu=\"ShowMenu(event,this,1,'", page)
        self.assertEqual(self.listing(b"&cid=1")[0], [3, 2])        # a category and the ones below it

    def test_pages_of_thirty(self):
        for n in range(31):
            self.save(title=f"t{n + 1}".encode())
        ids, _, page = self.listing(b"")
        self.assertEqual(ids, list(range(31, 1, -1)))
        self.assertIn("<span>共 2 页/31条记录</span>".encode(), page)
        self.assertEqual(self.listing(b"&pageno=2")[0], [1])
        self.assertEqual(self.listing(b"&keyword=t3")[0], [31, 30, 3])

    def test_gbk_keyword(self):
        self.site.configure(charset="gbk")
        pct = lambda text: "".join(f"%{b:02X}" for b in text.encode("gbk")).encode()  # noqa: E731
        self.save(title=pct("中文标题 R&D"))
        self.save(title=pct("其他"))
        ids, titles, page = self.listing(b"&keyword=" + pct("中文"), "gbk")
        self.assertEqual((ids, titles), ([1], ["中文标题 R&amp;D"]))
        self.assertIn(b"name='keyword' value='" + "中文".encode("gbk") + b"'", page)
        self.assertIn(b'charset=gb2312', page)
        self.assertEqual(self.listing(b"&keyword=" + pct("中文标题 R&D"), "gbk")[0], [])

    def test_search_needs_a_log_in(self):
        got = self.req("GET", "/dede/content_list.php?channelid=1&keyword=x", cookie="PHPSESSID=" + "n" * 26)
        self.assertEqual(got.status, 302)


class CategoryTest(SiteTestCase):
    def form_page(self):
        self.login()
        sid = "s" * 26
        hop = self.req("GET", "/dede/catalog_do.php?channelid=1&cid=0&dopost=addArchives", cookie=f"PHPSESSID={sid}")
        self.assertEqual(hop.status, 302)
        self.assertEqual(hop.header("location"), ["article_add.php?channelid=1&cid=0"])
        return self.req("GET", "/dede/article_add.php?channelid=1&cid=0", cookie=f"PHPSESSID={sid}").body.decode()

    def test_configured_tree(self):
        self.site.configure(categories=[
            {"id": 7, "name": "B", "sortrank": 2},
            {"id": 5, "name": "A", "sortrank": 1},
            {"id": 8, "name": "A1", "parent": 5},
            {"id": 9, "name": "A1x", "parent": 8},
            {"id": 10, "name": "Pics", "channel": 2},
            {"id": 11, "name": "Cover", "ispart": 1},
        ])
        found = [(m.group(1), m.group(2), m.group(3)) for m in CATEGORY_RE.finditer(self.form_page())]
        self.assertEqual(found, [("5", "3", "A"), ("8", "3", "─A1"), ("9", "3", "──A1x"), ("7", "3", "B")])
        for typeid, ok in ((b"9", True), (b"10", False), (b"11", False)):
            with self.subTest(typeid=typeid):
                self.assertEqual("成功发布文章".encode() in self.save(typeid=typeid).body, ok)

    def test_no_categories(self):
        self.site.configure(categories=[])
        page = self.form_page()
        self.assertEqual(CATEGORY_RE.findall(page), [])
        self.assertIn("<option value='0'>请选择栏目...</option>", page)
        self.assertIn(ds.MSG_WRONG_CHANNEL.encode(), self.save().body)


# --------------------------------------------------------------------------
# Over HTTP
# --------------------------------------------------------------------------

def http_request(port, method, target, body=None, headers=None):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    try:
        conn.request(method, target, body=body, headers=headers or {})
        resp = conn.getresponse()
        return resp.status, resp.getheaders(), resp.read()
    finally:
        conn.close()


class HttpTest(unittest.TestCase):
    def setUp(self):
        self.server = ds.SiteServer(password="Secret_1").start()
        self.port = self.server.port

    def tearDown(self):
        self.server.stop()

    def login(self, sid):
        status, _, body = http_request(
            self.port, "POST", "/dede/login.php",
            b"gotopage=&dopost=login&adminstyle=newdedecms&userid=admin&pwd=Secret_1",
            {"Cookie": f"PHPSESSID={sid}", "Content-Type": "application/x-www-form-urlencoded"})
        self.assertIn(ds.MSG_LOGIN_OK.encode(), body)

    def save(self, sid, title, body):
        form = SiteTestCase.form(title=title, body=body)
        return http_request(self.port, "POST", "/dede/article_add.php", form,
                            {"Cookie": f"PHPSESSID={sid}", "Content-Type": "application/x-www-form-urlencoded"})

    def test_first_visit_on_the_wire(self):
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=10)
        conn.request("GET", "/dede/")
        resp = conn.getresponse()
        self.assertEqual(resp.status, 302)
        self.assertEqual(resp.getheader("Connection"), "close")
        self.assertIsNone(resp.getheader("Content-Length"))
        self.assertEqual(resp.getheader("location"), "/dede/login.php?gotopage=%2Fdede%2F")
        self.assertEqual(resp.read(), b"")
        conn.close()

    def test_read_back_and_test_endpoints(self):
        self.login("h" * 26)
        title = "中文 %26 😀".encode()
        status, _, page = self.save("h" * 26, title, "x%2By%25 ok😀".encode())
        self.assertEqual(status, 200)
        self.assertIn("成功发布文章".encode(), page)
        _, _, data = http_request(self.port, "GET", "/_test/articles")
        [article] = json.loads(data)
        self.assertEqual(base64.b64decode(article["body_b64"]), "x+y% ok😀".encode())
        self.assertEqual(base64.b64decode(article["title_b64"]), "中文 &amp; 😀".encode())
        self.assertEqual(article["pubdate"], 1797386400)
        self.assertEqual(base64.b64decode(article["raw_body_b64"]), SiteTestCase.form(
            title=title, body="x%2By%25 ok😀".encode()))
        _, _, data = http_request(self.port, "GET", "/_test/logins")
        self.assertEqual(json.loads(data)[0]["result"], "ok")
        _, _, data = http_request(self.port, "GET", "/_test/requests")
        logged = json.loads(data)
        self.assertIn(b"pwd=[redacted]", base64.b64decode(logged[0]["body_b64"]))
        status, _, data = http_request(self.port, "POST", "/_test/config",
                                       json.dumps({"captcha": True, "session_timeout": 5}))
        self.assertEqual((status, json.loads(data)["captcha"]), (200, True))
        self.assertNotIn("password", json.loads(data))
        status, _, _ = http_request(self.port, "POST", "/_test/config", json.dumps({"nope": 1}))
        self.assertEqual(status, 400)
        http_request(self.port, "POST", "/_test/age_sessions", json.dumps({"seconds": 6}))
        status, _, _ = self.save("h" * 26, b"T", b"B")
        self.assertEqual(status, 302)
        http_request(self.port, "POST", "/_test/reset")
        _, _, data = http_request(self.port, "GET", "/_test/articles")
        self.assertEqual(json.loads(data), [])

    def test_expect_100_continue_and_head(self):
        self.login("e" * 26)
        body = SiteTestCase.form(body=b"x" * (2 * 1024 * 1024))
        with socket.create_connection(("127.0.0.1", self.port), timeout=10) as sock:
            sock.sendall(b"POST /dede/article_add.php HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                         b"Cookie: PHPSESSID=" + b"e" * 26 + b"\r\n"
                         b"Content-Type: application/x-www-form-urlencoded\r\n"
                         b"Content-Length: " + str(len(body)).encode() + b"\r\nExpect: 100-continue\r\n\r\n")
            interim = b""
            while not interim.endswith(b"\r\n\r\n"):
                chunk = sock.recv(1)
                self.assertTrue(chunk, "closed before the interim answer")
                interim += chunk
            self.assertEqual(interim, b"HTTP/1.1 100 Continue\r\n\r\n")
            sock.sendall(body)
            answer = b""
            while chunk := sock.recv(65536):
                answer += chunk
        self.assertTrue(answer.startswith(b"HTTP/1.1 200 OK\r\n"))
        self.assertIn("成功发布文章".encode(), answer)
        self.assertEqual(len(self.server.site.articles()[-1].body), 2 * 1024 * 1024)
        status, _, data = http_request(self.port, "HEAD", "/dede/login.php")
        self.assertEqual((status, data), (200, b""))

    def test_concurrent_saves(self):
        clients, per_client = 16, 20
        for c in range(clients):
            self.login(f"{c:026d}")
        errors = []

        def client(c):
            try:
                for i in range(per_client):
                    status, _, page = self.save(f"{c:026d}", f"t{c}-{i}".encode(), f"b{c}-{i}".encode())
                    if status != 200 or "成功发布文章".encode() not in page:
                        errors.append((c, i, status))
            except Exception as exc:  # noqa: BLE001 - reported below
                errors.append((c, repr(exc)))
        threads = [threading.Thread(target=client, args=(c,)) for c in range(clients)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(timeout=120)
        self.assertEqual(errors, [])
        articles = self.server.site.articles()
        self.assertEqual(sorted(a.id for a in articles), list(range(1, clients * per_client + 1)))
        self.assertEqual({(a.title, a.body) for a in articles},
                         {(f"t{c}-{i}".encode(), f"b{c}-{i}".encode())
                          for c in range(clients) for i in range(per_client)})


def raw_exchange(port: int, request: bytes) -> bytes:
    """Sends raw request bytes and returns every byte of the answer until the site closes."""
    with socket.create_connection(("127.0.0.1", port), timeout=10) as sock:
        sock.sendall(request)
        data = b""
        try:
            while chunk := sock.recv(65536):
                data += chunk
        except ConnectionResetError:
            pass
    return data


class FaultTest(unittest.TestCase):
    """Faults of saves, over the wire."""

    SID = "f" * 26

    def setUp(self):
        self.server = ds.SiteServer(password="Secret_1").start()
        self.addCleanup(self.server.stop)
        self.port = self.server.port
        _, _, body = http_request(self.port, "POST", "/dede/login.php", b"dopost=login&userid=admin&pwd=Secret_1",
                                  {"Cookie": f"PHPSESSID={self.SID}",
                                   "Content-Type": "application/x-www-form-urlencoded"})
        self.assertIn(ds.MSG_LOGIN_OK.encode(), body)

    def config(self, **settings) -> dict:
        status, _, data = http_request(self.port, "POST", "/_test/config", json.dumps(settings))
        self.assertEqual(status, 200, data)
        return json.loads(data)

    def get(self, route: str):
        return json.loads(http_request(self.port, "GET", "/_test/" + route)[2])

    def save(self, title: bytes, expect_100: bool = False) -> bytes:
        body = SiteTestCase.form(title=title)
        head = (b"POST /dede/article_add.php HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: PHPSESSID=" +
                self.SID.encode() + b"\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                b"Content-Length: " + str(len(body)).encode() + b"\r\n" +
                (b"Expect: 100-continue\r\n" if expect_100 else b"") + b"\r\n")
        return raw_exchange(self.port, head + body)

    def test_each_fault_for_the_next_saves(self):
        table = [
            # setting, first answer bytes (None: nothing at all), stored, fault name
            ("drop_saves", None, False, "drop"),
            ("fail_saves_503", b"HTTP/1.1 503 Service Unavailable\r\n", False, "503"),
            ("fail_saves_500_after_store", b"HTTP/1.0 500 Internal Server Error\r\n", True, "500_after_store"),
            ("drop_after_store", None, True, "drop_after_store"),
        ]
        for n, (setting, answer, stored, fault) in enumerate(table):
            with self.subTest(setting=setting):
                http_request(self.port, "POST", "/_test/reset")
                http_request(self.port, "POST", "/dede/login.php", b"dopost=login&userid=admin&pwd=Secret_1",
                             {"Cookie": f"PHPSESSID={self.SID}", "Content-Type": "application/x-www-form-urlencoded"})
                self.assertEqual(self.config(**{setting: 2})[setting], 2)
                answers = [self.save(f"t{n}-{i}".encode(), expect_100=(i == 1)) for i in range(3)]
                # The second save asked for "100 Continue": a dropped save gets not even that.
                interim = b"HTTP/1.1 100 Continue\r\n\r\n"
                if answer is not None:
                    self.assertTrue(answers[1].startswith(interim))
                    answers[1] = answers[1][len(interim):]
                for got in answers[:2]:
                    if answer is None:
                        self.assertEqual(got, b"")
                    else:
                        self.assertTrue(got.startswith(answer), got[:80])
                        if setting == "fail_saves_500_after_store":
                            self.assertTrue(got.endswith(b"\r\n\r\n"), got)  # empty body
                self.assertTrue(answers[2].startswith(b"HTTP/1.1 200 OK\r\n"))
                self.assertIn("成功发布文章".encode(), answers[2])
                self.assertEqual(self.get("config")[setting], 0)
                titles = [base64.b64decode(a["title_b64"]) for a in self.get("articles")]
                want = [f"t{n}-{i}".encode() for i in range(3) if stored or i == 2]
                self.assertEqual(titles, want)
                saves = self.get("saves")
                self.assertEqual([(s["title"], s["stored"], s["fault"], s["session"]) for s in saves],
                                 [(f"t{n}-{i}", stored or i == 2, fault if i < 2 else None, self.SID)
                                  for i in range(3)])
                self.assertEqual([s["status"] for s in saves][2], 200)
                self.assertEqual([s["status"] for s in saves][:2], [0, 0] if answer is None else
                                 [int(answer.split(b" ")[1])] * 2)
                self.assertEqual([s["id"] is not None for s in saves], [stored, stored, True])

    def test_faults_count_saves_only(self):
        self.config(fail_saves_503=1)
        status, _, _ = http_request(self.port, "GET", "/dede/content_list.php?channelid=1",
                                    headers={"Cookie": f"PHPSESSID={self.SID}"})
        self.assertEqual(status, 200)
        self.assertTrue(self.save(b"x").startswith(b"HTTP/1.1 503 "))
        self.assertTrue(self.save(b"y").startswith(b"HTTP/1.1 200 "))
        status, _, _ = http_request(self.port, "POST", "/_test/config", json.dumps({"drop_saves": -1}))
        self.assertEqual(status, 400)


class SessionLockTest(unittest.TestCase):
    """session_lock: the requests of one session run one after the other."""

    def setUp(self):
        self.gate = threading.Event()
        self.entered = threading.Event()
        self.site = ds.DedeSite(password="Secret_1", sleep=self.sleep, session_lock=True, save_delay_ms=50)
        for sid in ("a" * 26, "b" * 26):
            got = self.site.handle("POST", "/dede/login.php", HOST + FORM + [("Cookie", f"PHPSESSID={sid}")],
                                   b"dopost=login&userid=admin&pwd=Secret_1")
            self.assertIn(ds.MSG_LOGIN_OK.encode(), got.body)

    def sleep(self, seconds: float) -> None:
        # The first save stays in its save delay until the test lets it go.
        if threading.current_thread().name == "held":
            self.entered.set()
            self.assertTrue(self.gate.wait(20))

    def save(self, sid: str, title: bytes) -> threading.Thread:
        def run():
            got = self.site.handle("POST", "/dede/article_add.php", HOST + FORM + [("Cookie", f"PHPSESSID={sid}")],
                                   SiteTestCase.form(title=title))
            self.assertIn("成功发布文章".encode(), got.body)
        thread = threading.Thread(target=run, name="held" if title == b"held" else "free")
        thread.start()
        self.addCleanup(thread.join, 20)
        self.addCleanup(self.gate.set)
        return thread

    def test_same_session_waits_other_session_does_not(self):
        held = self.save("a" * 26, b"held")
        self.assertTrue(self.entered.wait(20))
        other = self.save("b" * 26, b"other")
        other.join(20)
        self.assertFalse(other.is_alive())          # another session is not held up
        same = self.save("a" * 26, b"same")
        same.join(0.3)
        self.assertTrue(same.is_alive())            # waits for the held one
        self.gate.set()
        held.join(20)
        same.join(20)
        records = {s["title"]: s for s in self.site.saves()}
        self.assertGreaterEqual(records["same"]["t_start_ms"], records["held"]["t_end_ms"])
        self.assertLess(records["other"]["t_end_ms"], records["held"]["t_end_ms"])
        self.assertLessEqual(records["same"]["t_ms"], records["same"]["t_start_ms"])
        self.assertEqual([s["session"] for s in self.site.saves()], ["a" * 26, "b" * 26, "a" * 26])

    def test_without_the_lock_nothing_waits(self):
        self.site.configure(session_lock=False)
        held = self.save("a" * 26, b"held")
        self.assertTrue(self.entered.wait(20))
        same = self.save("a" * 26, b"same")
        same.join(20)
        self.assertFalse(same.is_alive())
        self.gate.set()
        held.join(20)

    def test_saves_of_one_session_over_http_never_overlap(self):
        site = ds.DedeSite(password="Secret_1", session_lock=True, save_delay_ms=40)
        with ds.SiteServer(site) as server:
            http_request(server.port, "POST", "/dede/login.php", b"dopost=login&userid=admin&pwd=Secret_1",
                         {"Cookie": "PHPSESSID=" + "c" * 26, "Content-Type": "application/x-www-form-urlencoded"})
            threads = [threading.Thread(target=http_request, args=(
                server.port, "POST", "/dede/article_add.php", SiteTestCase.form(title=f"t{i}".encode()),
                {"Cookie": "PHPSESSID=" + "c" * 26, "Content-Type": "application/x-www-form-urlencoded"}))
                for i in range(4)]
            for t in threads:
                t.start()
            for t in threads:
                t.join(30)
            _, _, data = http_request(server.port, "GET", "/_test/saves")
        saves = sorted(json.loads(data), key=lambda s: s["t_start_ms"])
        self.assertEqual(len(saves), 4)
        self.assertTrue(all(s["stored"] and s["status"] == 200 for s in saves))
        for a, b in zip(saves, saves[1:]):
            self.assertGreaterEqual(b["t_start_ms"], a["t_end_ms"])
        self.assertEqual(len(site.logins()), 1)
        self.assertEqual(site.logins()[0]["session"], "c" * 26)
        self.assertIsInstance(site.logins()[0]["t_ms"], float)


class ProgramTest(unittest.TestCase):
    def start(self, *args, env=None):
        proc = subprocess.Popen([sys.executable, "-B", str(ROOT / "tools" / "dedecms_site.py"), "--port", "0", *args],
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env)
        self.addCleanup(proc.stdout.close)
        self.addCleanup(lambda: proc.poll() is None and (proc.kill(), proc.wait()))
        lines = []
        reader = threading.Thread(target=lambda: lines.append(proc.stdout.readline().decode()))
        reader.start()
        reader.join(timeout=20)
        self.assertTrue(lines, "no first line")
        m = re.fullmatch(r"listening 127\.0\.0\.1:(\d+)\n", lines[0])
        self.assertIsNotNone(m, lines[0])
        return proc, int(m.group(1))

    def test_runs_and_stops_on_sigterm(self):
        env = dict(os.environ, QV_DEMO_PASSWORD="From_env1")
        proc, port = self.start(env=env)
        status, _, body = http_request(port, "POST", "/dede/login.php",
                                       b"dopost=login&userid=admin&pwd=From_env1",
                                       {"Content-Type": "application/x-www-form-urlencoded"})
        self.assertIn(ds.MSG_LOGIN_OK.encode(), body)
        proc.send_signal(signal.SIGTERM)
        self.assertEqual(proc.wait(timeout=20), 0)

    def test_without_a_password_one_is_made_and_shown(self):
        env = {k: v for k, v in os.environ.items() if k != "QV_DEMO_PASSWORD"}
        proc, port = self.start(env=env)
        line = []
        reader = threading.Thread(target=lambda: line.append(proc.stdout.readline().decode()))
        reader.start()
        reader.join(timeout=20)
        password = re.fullmatch(r"password (\S+)\n", line[0]).group(1)
        _, _, body = http_request(port, "POST", "/dede/login.php",
                                  b"dopost=login&userid=admin&pwd=" + password.encode(),
                                  {"Content-Type": "application/x-www-form-urlencoded"})
        self.assertIn(ds.MSG_LOGIN_OK.encode(), body)
        proc.send_signal(signal.SIGINT)
        self.assertEqual(proc.wait(timeout=20), 0)

    def test_gbk_edition_option(self):
        proc, port = self.start("--password", "Secret_1", "--charset", "gbk")
        status, headers, body = http_request(port, "POST", "/dede/login.php",
                                             b"dopost=login&userid=admin&pwd=Secret_1",
                                             {"Content-Type": "application/x-www-form-urlencoded"})
        self.assertEqual(dict(headers)["Content-Type"], "text/html; charset=gb2312")
        self.assertIn(ds.MSG_LOGIN_OK.encode("gbk"), body)
        _, _, data = http_request(port, "GET", "/_test/config")
        self.assertEqual(json.loads(data)["charset"], "gbk")
        proc.send_signal(signal.SIGTERM)
        self.assertEqual(proc.wait(timeout=20), 0)

    def test_captcha_options(self):
        for args, fixed in ((["--captcha"], None), (["--captcha", "--captcha-code", "Qv7x"], "Qv7x")):
            with self.subTest(args=args):
                proc, port = self.start("--password", "Secret_1", *args)
                status, headers, image = http_request(port, "GET", "/include/vdimgck.php?tag=5")
                self.assertEqual(status, 200)
                sid = re.match(r"PHPSESSID=(\w+);", dict(headers)["Set-Cookie"]).group(1)
                _, _, data = http_request(port, "GET", "/_test/captcha")
                state = json.loads(data)
                self.assertEqual(set(state), {"sessions", "last", "last_session", "images", "fixed"})
                self.assertEqual((state["images"], state["last_session"], state["fixed"]), (1, sid, fixed))
                code = state["sessions"][sid]
                self.assertEqual(state["last"], code)
                self.assertEqual(read_captcha(dict(headers)["content-type"], image, len(code)), code.upper())
                form = {"Content-Type": "application/x-www-form-urlencoded", "Cookie": f"PHPSESSID={sid}"}
                _, _, body = http_request(port, "POST", "/dede/login.php",
                                          b"dopost=login&userid=admin&pwd=Secret_1&validate=" + code.lower().encode(),
                                          form)
                self.assertIn(ds.MSG_LOGIN_OK.encode(), body)
                proc.send_signal(signal.SIGTERM)
                self.assertEqual(proc.wait(timeout=20), 0)

    def test_fault_and_lock_options(self):
        proc, port = self.start("--password", "Secret_1", "--session-lock", "--drop-saves", "1",
                                "--fail-saves-503", "2", "--fail-saves-500-after-store", "3",
                                "--drop-after-store", "4")
        _, _, data = http_request(port, "GET", "/_test/config")
        config = json.loads(data)
        self.assertEqual([config[k] for k in ("session_lock", "drop_saves", "fail_saves_503",
                                              "fail_saves_500_after_store", "drop_after_store")],
                         [True, 1, 2, 3, 4])
        proc.send_signal(signal.SIGTERM)
        self.assertEqual(proc.wait(timeout=20), 0)

    def test_refuses_other_interfaces(self):
        result = subprocess.run([sys.executable, "-B", str(ROOT / "tools" / "dedecms_site.py"),
                                 "--host", "0.0.0.0", "--password", "x"], capture_output=True, timeout=20)
        self.assertEqual(result.returncode, 2)


if __name__ == "__main__":
    unittest.main()
