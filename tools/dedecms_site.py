#!/usr/bin/env python3
"""A small DedeCMS 5.7 admin backend for tests and for the local demo.

It answers the admin pages that Quillvane uses the way a real DedeCMS 5.7.88
(UTF-8, PHP 8.2) answers them: the first visit of the admin directory, the
log-in form, the article list, the add-article page and the article save.
Pages are the real page bytes with the dynamic parts filled in, forms are
decoded exactly as PHP decodes an application/x-www-form-urlencoded body, and
a save is stored the way DedeCMS and its MySQL tables store it.

Use it in-process:

    site = DedeSite(password="secret")
    with SiteServer(site) as server:      # 127.0.0.1, ephemeral port
        ...  # talk to server.url + "/dede/"
        site.articles()                   # what was stored, as bytes

or run it as a program (see --help); the first line on stdout is
"listening 127.0.0.1:PORT".  Tests can read and steer it over HTTP under
/_test/ (articles, logins, requests, config, reset, age_sessions, state).

Only the Python standard library is used.
"""

from __future__ import annotations

import argparse
import base64
import calendar
import collections
import dataclasses
import datetime
import email.utils
import hashlib
import html
import json
import math
import os
import random
import re
import secrets
import signal
import sys
import threading
import time
import traceback
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path
from typing import Any, Callable, Iterable

TEMPLATE_DIR = Path(__file__).resolve().with_name("dedecms_templates")

# DedeCMS adds this fixed suffix to the name of the check cookie that goes
# with every cookie it sets (PutCookie).
COOKIE_TWIN_SUFFIX = "1BH21ANI1AGD297L1FF21LN02BGE1DNG"
# Characters checkUser() keeps of the user id and the password.
LOGIN_CHARS_RE = re.compile(rb"[^0-9a-zA-Z_@!.\-]")
# common.inc.php exits with "Request var not allow!" for any request key or
# value that starts like this.
REQUEST_GUARD_RE = re.compile(rb"^(cfg_|GLOBALS|_GET|_POST|_COOKIE|_SESSION)")
SESSION_ID_CHARS = "0123456789abcdefghijklmnopqrstuv"  # PHP, 5 bits per char
PHP_SESSION_ID_RE = re.compile(r"^[a-zA-Z0-9,\-]{1,256}$")
CAPTCHA_BLOCK = (
    "\t   <dt>\u9a8c\u8bc1\u7801\uff1a</dt>\r\n"
    '\t   <dd><input id="vdcode" type="text" name="validate" '
    'style="text-transform:uppercase;"/>'
    '<img id="vdimgck" src="../include/vdimgck.php" alt="" /></dd>\r\n'
).encode()

MSG_LOGIN_OK = "成功登录，正在转向管理管理主页！"
MSG_BAD_PASSWORD = "你的密码错误!"
MSG_NO_USER = "你的用户名不存在!"
MSG_INCOMPLETE = "用户和密码没填写完整!"
MSG_BAD_CAPTCHA = "验证码不正确!"
MSG_NO_TYPEID = "请指定文档的栏目！"
MSG_NO_CHANNEL = "文档为非指定的类型，请检查你发布内容的表单是否合法！"
MSG_WRONG_CHANNEL = "你所选择的栏目与当前模型不相符，请选择白色的选项！"
MSG_EMPTY_TITLE = "标题不能为空"
MSG_BAD_CATALOG = "对不起，你指的栏目可能有误！"

DEFAULT_CATEGORIES: list[dict[str, Any]] = [
    {"id": 1, "name": "新闻中心", "parent": 0, "dir": "/a/news"},
    {"id": 2, "name": "国内新闻", "parent": 1, "dir": "/a/news/guonei"},
    {"id": 3, "name": "技术文章", "parent": 0, "dir": "/a/tech"},
    {"id": 4, "name": "公司公告", "parent": 0, "dir": "/a/notice"},
]

# Widths of the dede_archives columns a save writes (characters), and whether
# the column is CHAR (MySQL drops trailing spaces of CHAR values).
ARCHIVE_COLUMNS = {
    "title": (60, True),
    "shorttitle": (36, True),
    "writer": (20, True),
    "source": (30, True),
    "keywords": (30, True),
    "description": (255, False),
}
MEDIUMTEXT_BYTES = 16 * 1024 * 1024 - 1
# Bounds that keep a long demo or benchmark run from growing without end.
MAX_SESSIONS = 100_000
MAX_LOGGED_REQUESTS = 2000
MAX_LOGGED_BODY = 256 * 1024


# --------------------------------------------------------------------------
# PHP behaviour
# --------------------------------------------------------------------------

_HEX = b"0123456789abcdefABCDEF"


def php_urldecode(data: bytes, plus_is_space: bool = True) -> bytes:
    """urldecode(): "+" is a space, "%XX" (either case) a byte, any other "%" stays."""
    if b"%" not in data and (not plus_is_space or b"+" not in data):
        return data
    out = bytearray()
    i, n = 0, len(data)
    while i < n:
        c = data[i]
        if c == 0x2B and plus_is_space:
            out.append(0x20)
        elif c == 0x25 and i + 2 < n and data[i + 1] in _HEX and data[i + 2] in _HEX:
            out.append(int(data[i + 1:i + 3], 16))
            i += 2
        else:
            out.append(c)
        i += 1
    return bytes(out)


def php_urlencode(data: bytes | str) -> str:
    """urlencode(): letters, digits and "-_." stay, space is "+", the rest %XX."""
    if isinstance(data, str):
        data = data.encode("utf-8")
    return urllib.parse.quote_plus(data, safe="-_.")


PhpValue = Any  # bytes, or dict for a PHP array (keys bytes or int)


def _php_var_path(name: bytes) -> tuple[bytes, list[bytes | None]] | None:
    """How php_register_variable() reads a variable name: base name and array indexes."""
    nul = name.find(b"\0")
    if nul >= 0:
        name = name[:nul]
    name = name.lstrip(b" ")
    if not name:
        return None
    base = bytearray()
    i = 0
    while i < len(name):
        c = name[i]
        if c == 0x5B:  # "["
            break
        base.append(0x5F if c in (0x20, 0x2E) else c)
        i += 1
    if i == len(name):
        return bytes(base), []
    if not base:
        return None
    indexes: list[bytes | None] = []
    rest = name[i:]
    first = True
    while rest.startswith(b"["):
        close = rest.find(b"]", 1)
        if close < 0:
            if first:
                # An unterminated "[" is no array: it becomes "_" and the rest is kept.
                return bytes(base) + b"_" + rest[1:], []
            break
        idx = rest[1:close]
        indexes.append(None if idx == b"" else idx)
        rest = rest[close + 1:]
        first = False
    return bytes(base), indexes


def _php_key(idx: bytes) -> bytes | int:
    if re.fullmatch(rb"-?(0|[1-9][0-9]{0,17})", idx) and idx != b"-0":
        return int(idx)
    return idx


def _php_store(target: dict, base: bytes, indexes: list[bytes | None], value: bytes,
               first_wins: bool) -> None:
    if not indexes:
        if first_wins and base in target:
            return
        target[base] = value
        return
    node = target.get(base)
    if not isinstance(node, dict):
        if first_wins and base in target:
            return
        node = {}
        target[base] = node
    for depth, idx in enumerate(indexes):
        last = depth == len(indexes) - 1
        if idx is None:
            ints = [k for k in node if isinstance(k, int)]
            key: bytes | int = max(ints) + 1 if ints else 0
        else:
            key = _php_key(idx)
        if last:
            node[key] = value
        else:
            child = node.get(key)
            if not isinstance(child, dict):
                child = {}
                node[key] = child
            node = child


def parse_form_pairs(data: bytes) -> list[tuple[bytes, bytes]]:
    """The decoded (name, value) pairs of a urlencoded text in order, as PHP splits them.

    "&" separates fields, the first "=" splits name from value, a field
    without "=" has an empty value and empty names are skipped.
    """
    pairs = []
    for seg in data.split(b"&"):
        if not seg:
            continue
        name, eq, value = seg.partition(b"=")
        name = php_urldecode(name)
        if not name:
            continue
        pairs.append((name, php_urldecode(value) if eq else b""))
    return pairs


def parse_php_form(data: bytes) -> dict[bytes, PhpValue]:
    """$_POST / $_GET for a urlencoded text: a repeated field's last value wins."""
    result: dict[bytes, PhpValue] = {}
    for name, value in parse_form_pairs(data):
        path = _php_var_path(name)
        if path is not None:
            _php_store(result, path[0], path[1], value, first_wins=False)
    return result


def parse_php_cookies(header_values: Iterable[str | bytes]) -> dict[bytes, PhpValue]:
    """$_COOKIE: ";"-separated items, the first of a repeated name wins."""
    result: dict[bytes, PhpValue] = {}
    for raw in header_values:
        if isinstance(raw, str):
            raw = raw.encode("latin-1", "replace")
        for seg in raw.split(b";"):
            seg = seg.lstrip(b" \t\r\n")
            if not seg:
                continue
            name, eq, value = seg.partition(b"=")
            name = php_urldecode(name)
            path = _php_var_path(name)
            if path is None:
                continue
            _php_store(result, path[0], path[1],
                       php_urldecode(value, plus_is_space=False) if eq else b"",
                       first_wins=True)
    return result


def php_empty(value: PhpValue) -> bool:
    """empty(): missing, "", "0" and an empty array are empty."""
    if value is None:
        return True
    if isinstance(value, dict):
        return not value
    return value in (b"", b"0")


_NUMERIC_RE = re.compile(rb"^[ \t\n\r\v\f]*[+-]?(\d+(\.\d*)?|\.\d+)([eE][+-]?\d+)?[ \t\n\r\v\f]*$")
_LEADING_NUMERIC_RE = re.compile(rb"^[ \t\n\r\v\f]*[+-]?(\d+(\.\d*)?|\.\d+)([eE][+-]?\d+)?")


def php_numeric(value: bytes) -> float | None:
    """The number of a numeric string (PHP 8 rules), else None."""
    if _NUMERIC_RE.match(value):
        return float(value)
    return None


def php_loose_equals_zero(value: PhpValue) -> bool:
    """$value == 0 in PHP 8."""
    if value is None:
        return True
    if isinstance(value, dict):
        return False
    num = php_numeric(value)
    if num is not None:
        return num == 0
    return value == b"0"


def php_loose_equals(a: bytes, b: bytes) -> bool:
    """$a == $b for two strings in PHP 8: numeric strings compare as numbers."""
    na, nb = php_numeric(a), php_numeric(b)
    if na is not None and nb is not None:
        return na == nb
    return a == b


def php_trim(data: bytes) -> bytes:
    return data.strip(b" \t\n\r\0\x0b")


def php_htmlspecialchars(data: bytes) -> bytes:
    """htmlspecialchars() with PHP 8.1+ defaults (ENT_QUOTES | ENT_SUBSTITUTE, UTF-8)."""
    text = data.decode("utf-8", "replace")
    text = (text.replace("&", "&amp;").replace('"', "&quot;").replace("'", "&#039;")
            .replace("<", "&lt;").replace(">", "&gt;"))
    return text.encode("utf-8")


def _utf8_chars(data: bytes) -> list[bytes] | None:
    """The characters of a UTF-8 text, or None when it is not valid UTF-8."""
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError:
        return None
    return [ch.encode("utf-8") for ch in text]


def cn_substr_utf8(data: bytes, length: int) -> bytes:
    """DedeCMS cn_substr_utf8(): keeps characters while the cut is shorter than
    length + the next character's size; an invalid UTF-8 text gives ""."""
    if not data:
        return b""
    chars = _utf8_chars(data)
    if chars is None:
        return b""
    out = bytearray()
    for ch in chars:
        if len(out) < length + len(ch):
            out += ch
        else:
            break
    return bytes(out)


_HTML2TEXT_BLOCKS = re.compile(rb"<sty(.*?)\/style>|<scr(.*?)\/script>|<!--(.*?)-->",
                               re.IGNORECASE | re.DOTALL)
_HTML2TEXT_ENTITY = re.compile(rb"&([^;&]*)(;|&)")
_HTML2TEXT_SPACES = re.compile(rb"[ ]+")


def html2text(data: bytes) -> bytes:
    """DedeCMS Html2Text(): tags become a space, control bytes go, entities go."""
    data = _HTML2TEXT_BLOCKS.sub(b"", data)
    out = bytearray()
    in_tag = False
    for c in data:
        if in_tag:
            if c == 0x3E:
                in_tag = False
        elif c == 0x3C:
            in_tag = True
            out.append(0x20)
        elif c > 31:
            out.append(c)
    text = bytes(out).replace("\u3000".encode(), b" ")
    text = _HTML2TEXT_ENTITY.sub(b"", text)
    return _HTML2TEXT_SPACES.sub(b" ", text)


class PhpFatalError(Exception):
    """An uncaught PHP error: the real site answers HTTP 500 with an empty body."""


class _SavedThenFatal(PhpFatalError):
    """PHP stopped after the article was stored; the answer waits like a save."""

    def __init__(self, delay_ms: float):
        super().__init__("count(): Argument #1 must be of type Countable|array, null given")
        self.delay_ms = delay_ms


def _php_int_arg(value: bytes | int) -> int:
    """An int argument of a built-in function in PHP 8 (coercive typing)."""
    if isinstance(value, int):
        return value
    m = _LEADING_NUMERIC_RE.match(value)
    if not m:
        raise PhpFatalError("TypeError: must be of type int, string given")
    return int(float(m.group(0)))


def php_mktime_utc_offset(hour, minute, second, month, day, year, utc_offset_hours: int) -> int:
    """mktime() in a fixed GMT+N zone, with PHP's overflow of months, days and times."""
    h, mi, s = _php_int_arg(hour), _php_int_arg(minute), _php_int_arg(second)
    mo, d, y = _php_int_arg(month), _php_int_arg(day), _php_int_arg(year)
    if 0 <= y < 70:
        y += 2000
    elif 70 <= y <= 100:
        y += 1900
    months = y * 12 + (mo - 1)
    yy, mm = divmod(months, 12)
    days = (datetime.date(yy, mm + 1, 1) - datetime.date(1970, 1, 1)).days + (d - 1)
    return days * 86400 + h * 3600 + mi * 60 + s - utc_offset_hours * 3600


def dede_getmktime(dtime: bytes | None, utc_offset_hours: int) -> bytes | int | None:
    """DedeCMS GetMkTime(): a text of digits is returned as it is, anything else is
    read as a local date and time; a non-numeric part is a PHP TypeError."""
    if dtime is None or not re.search(rb"[^0-9]", dtime):
        return dtime
    text = dtime.decode("utf-8", "surrogateescape").strip(" \t\n\r\0\x0b")
    text = re.sub(r"[\r\n\t]|日|秒", " ", text)
    text = text.replace("年", "-").replace("月", "-").replace("时", ":").replace("分", ":")
    text = re.sub(r"[ ]+", " ", text).strip(" \t\n\r\0\x0b")
    ds = text.split(" ")
    ymd = ds[0].split("-")
    if len(ymd) < 2:
        ymd = ds[0].split(".")
    dt: list[Any] = [1970, 1, 1, 0, 0, 0]
    for k in range(min(3, len(ymd))):
        dt[k] = ymd[k]
    if len(str(dt[0])) == 2:
        dt[0] = "20" + str(dt[0])
    if len(ds) > 1:
        hms = ds[1].split(":")
        for k in range(min(3, len(hms))):
            dt[3 + k] = hms[k]
    for k, v in enumerate(dt):
        if re.sub(r"^0+", "", str(v).strip(" \t\n\r\0\x0b")) == "":
            dt[k] = 0
    args = [v if isinstance(v, int) else v.encode("utf-8", "surrogateescape") for v in dt]
    try:
        mt = php_mktime_utc_offset(args[3], args[4], args[5], args[1], args[2], args[0],
                                   utc_offset_hours)
    except (OverflowError, ValueError):
        return int(time.time())
    return mt if mt else int(time.time())


def mysql_int(value: PhpValue, lo: int, hi: int) -> int:
    """A value written into an integer column by MySQL in non-strict mode."""
    if value is None or isinstance(value, dict):
        return max(lo, min(hi, 0))
    if isinstance(value, int):
        num = float(value)
    else:
        m = _LEADING_NUMERIC_RE.match(value)
        num = float(m.group(0)) if m else 0.0
    if math.isnan(num):
        num = 0.0
    num = math.floor(num + 0.5) if num >= 0 else -math.floor(-num + 0.5)
    return int(max(lo, min(hi, num)))


def mysql_number(value: bytes) -> float:
    """How MySQL reads a string compared with a number column."""
    m = _LEADING_NUMERIC_RE.match(value)
    return float(m.group(0)) if m else 0.0


_FOUR_BYTE_RE = re.compile(rb"[\xf0-\xf4][\x80-\xbf]{3}")


def mysql_utf8mb3(data: bytes) -> bytes:
    """What a utf8 (3-byte) MySQL column keeps: 4-byte characters and invalid bytes become "?"."""
    text = data.decode("utf-8", "replace")
    return "".join("?" if (ord(ch) > 0xFFFF or ch == "\ufffd") else ch
                   for ch in text).encode("utf-8")


def mysql_column(data: bytes, width: int, is_char: bool) -> bytes:
    """A text column of `width` characters: longer values are cut (non-strict mode) and
    CHAR values lose their trailing spaces when read back."""
    text = data.decode("utf-8", "surrogateescape")
    if len(text) > width:
        text = text[:width]
    if is_char:
        text = text.rstrip(" ")
    return text.encode("utf-8", "surrogateescape")


# --------------------------------------------------------------------------
# Pages
# --------------------------------------------------------------------------

def _load_templates() -> dict[str, bytes]:
    pages = {}
    for name in ("showmsg", "login", "content_list", "article_add", "article_saved"):
        pages[name] = (TEMPLATE_DIR / f"{name}.html").read_bytes()
    return pages


TEMPLATES = _load_templates()


def fill(template: str, **values: bytes | str | int) -> bytes:
    page = TEMPLATES[template]
    for key, value in values.items():
        if isinstance(value, int):
            value = str(value)
        if isinstance(value, str):
            value = value.encode("utf-8")
        page = page.replace(b"{{" + key.encode() + b"}}", value)
    return page


def html_attr(data: bytes) -> bytes:
    return html.escape(data.decode("utf-8", "replace"), quote=True).encode("utf-8")


def show_msg(msg: str, gourl: str | bytes, limittime: int = 0) -> bytes:
    """DedeCMS ShowMsg(): a page that writes the message and moves on with JavaScript."""
    if isinstance(gourl, bytes):
        gourl = gourl.decode("utf-8", "replace")
    litime = limittime or 1000
    if gourl == "-1":
        gourl = "javascript:history.go(-1);"
        if limittime == 0:
            litime = 5000
    # The real page writes the target unescaped; quotes here could break out of
    # the script, so they are escaped.
    gourl_b = gourl.replace("\\", "\\\\").replace("'", "\\'").replace("<", "%3C").replace(
        ">", "%3E").replace("\r", "").replace("\n", "")
    return fill("showmsg", MSG=msg, GOURL=gourl_b, TIME=litime)


# --------------------------------------------------------------------------
# Site state
# --------------------------------------------------------------------------

@dataclasses.dataclass
class Category:
    id: int
    name: str
    parent: int = 0
    dir: str = ""
    channel: int = 1
    ispart: int = 0
    sortrank: int = 50

    @staticmethod
    def from_obj(obj: dict[str, Any]) -> "Category":
        if not isinstance(obj, dict):
            raise ValueError("a category is an object")
        unknown = set(obj) - {"id", "name", "parent", "dir", "channel", "ispart", "sortrank"}
        if unknown:
            raise ValueError(f"unknown category keys: {sorted(unknown)}")
        cat = Category(id=int(obj["id"]), name=str(obj["name"]), parent=int(obj.get("parent", 0)),
                       dir=str(obj.get("dir", "")), channel=int(obj.get("channel", 1)),
                       ispart=int(obj.get("ispart", 0)), sortrank=int(obj.get("sortrank", 50)))
        if not 0 < cat.id <= 65535:
            raise ValueError("category id must be 1..65535")
        if not cat.dir:
            cat.dir = f"/a/c{cat.id}"
        return cat

    def to_obj(self) -> dict[str, Any]:
        return dataclasses.asdict(self)


@dataclasses.dataclass
class Article:
    """One stored article: the dede_archives / dede_addonarticle row, text as bytes."""
    id: int
    typeid: int
    channel: int
    title: bytes
    shorttitle: bytes
    writer: bytes
    source: bytes
    keywords: bytes
    description: bytes
    body: bytes
    pubdate: int
    pubdate_text: str                      # pubdate in the site's zone
    senddate: int
    sortrank: int
    ismake: int
    arcrank: int
    click: int
    url: str
    session: str
    fields: dict[bytes, PhpValue]          # $_POST as PHP saw it
    pairs: list[tuple[bytes, bytes]]       # every decoded field in order
    raw_body: bytes                        # the request body as received

    TEXT_FIELDS = ("title", "shorttitle", "writer", "source", "keywords", "description", "body")

    def to_json(self) -> dict[str, Any]:
        out: dict[str, Any] = {
            "id": self.id, "typeid": self.typeid, "channel": self.channel,
            "pubdate": self.pubdate, "senddate": self.senddate, "sortrank": self.sortrank,
            "ismake": self.ismake, "arcrank": self.arcrank, "click": self.click,
            "url": self.url, "session": self.session,
        }
        for name in self.TEXT_FIELDS:
            out.update(_bytes_json(name, getattr(self, name)))
        out["pubdate_text"] = self.pubdate_text
        out["fields"] = _php_json(self.fields)
        out["pairs"] = [{**_bytes_json("name", n), **_bytes_json("value", v)} for n, v in self.pairs]
        out["raw_body_b64"] = base64.b64encode(self.raw_body).decode("ascii")
        return out


def _bytes_json(name: str, data: bytes) -> dict[str, str]:
    return {name: data.decode("utf-8", "replace"),
            name + "_b64": base64.b64encode(data).decode("ascii")}


def _php_json(value: PhpValue) -> Any:
    if isinstance(value, dict):
        return [{"key": k if isinstance(k, int) else k.decode("utf-8", "replace"),
                 "key_b64": None if isinstance(k, int) else base64.b64encode(k).decode("ascii"),
                 "value": _php_json(v)} for k, v in value.items()]
    return _bytes_json("text", value)


@dataclasses.dataclass
class Session:
    sid: str
    user_id: int | None = None
    user_name: str = ""
    login_time: int = 0
    last_active: float = 0.0
    csrf_token: str = ""
    opened_add_form: bool = False


@dataclasses.dataclass
class Response:
    status_line: bytes
    header_lines: list[bytes]
    body: bytes

    @property
    def status(self) -> int:
        return int(self.status_line.split(b" ")[1])

    def header(self, name: str) -> list[str]:
        """Values of every header line with this name (any case)."""
        out = []
        for line in self.header_lines:
            key, _, value = line.partition(b":")
            if key.decode("latin-1").strip().lower() == name.lower():
                out.append(value.decode("latin-1").strip())
        return out

    def to_bytes(self, head_only: bool = False) -> bytes:
        head = self.status_line + b"\r\n" + b"".join(h + b"\r\n" for h in self.header_lines) + b"\r\n"
        return head if head_only else head + self.body


DEFAULT_CONFIG: dict[str, Any] = {
    "admin_dir": "/dede/",
    "account": "admin",
    "password": None,            # required; checked against the allowed characters
    "categories": DEFAULT_CATEGORIES,
    "captcha": False,            # admin log-in captcha switch
    "captcha_code": "dede",      # the code a log-in must send as "validate" when it is on
    "csrf_cookie": "",           # name of the CSRF token cookie; "" makes a site-specific one
    "session_timeout": 1800.0,   # seconds without a request; <= 0: never
    "utf8mb3": False,            # store like utf8 (3-byte) tables: 4-byte characters -> "?"
    "mysql_columns": True,       # cut texts to the column widths of dede_archives
    "title_maxlen": 60,          # cfg_title_maxlen
    "description_len": 240,      # cfg_auot_description
    "cli_time": 8,               # cfg_cli_time: the site's zone, hours east of UTC
    "request_guard": True,       # "Request var not allow!" for cfg_/GLOBALS/... keys and values
    "post_max_size": 8 * 1024 * 1024,  # php.ini: larger bodies give an empty $_POST
    "php8_form_bug": False,      # first save of a session that never opened the add form: 500
    "delay_ms": 0,               # added to every answer
    "save_delay_ms": 0,          # added to every article save
}


def _check_config(cfg: dict[str, Any]) -> dict[str, Any]:
    out = dict(cfg)
    unknown = set(out) - set(DEFAULT_CONFIG)
    if unknown:
        raise ValueError(f"unknown settings: {sorted(unknown)}")
    admin_dir = str(out["admin_dir"])
    if not (admin_dir.startswith("/") and admin_dir.endswith("/") and len(admin_dir) > 1):
        raise ValueError("admin_dir must start and end with '/'")
    if "//" in admin_dir or any(c in admin_dir for c in "?#%\r\n "):
        raise ValueError("admin_dir must be a plain path")
    out["admin_dir"] = admin_dir
    out["account"] = str(out["account"])
    if not out["account"] or LOGIN_CHARS_RE.search(out["account"].encode()):
        raise ValueError("account must be non-empty and use only 0-9 a-z A-Z _ @ ! . -")
    pw = out["password"]
    if not isinstance(pw, str) or not pw or LOGIN_CHARS_RE.search(pw.encode()):
        raise ValueError("password must be non-empty and use only 0-9 a-z A-Z _ @ ! . -")
    cats = [c if isinstance(c, Category) else Category.from_obj(c) for c in out["categories"]]
    ids = [c.id for c in cats]
    if len(set(ids)) != len(ids):
        raise ValueError("category ids must be unique")
    out["categories"] = cats
    for key in ("captcha", "utf8mb3", "mysql_columns", "request_guard", "php8_form_bug"):
        if not isinstance(out[key], bool):
            raise ValueError(f"{key} must be true or false")
    out["captcha_code"] = str(out["captcha_code"])
    out["csrf_cookie"] = str(out["csrf_cookie"])
    if out["csrf_cookie"] and not re.fullmatch(r"[0-9A-Za-z_]{1,64}", out["csrf_cookie"]):
        raise ValueError("csrf_cookie must be a plain cookie name")
    for key in ("session_timeout", "delay_ms", "save_delay_ms"):
        value = out[key]
        if isinstance(value, bool) or not isinstance(value, (int, float)) or math.isnan(value):
            raise ValueError(f"{key} must be a number")
        if value < 0 and key != "session_timeout":
            raise ValueError(f"{key} must be >= 0")
        out[key] = float(value)
    for key in ("title_maxlen", "description_len", "cli_time", "post_max_size"):
        value = out[key]
        if isinstance(value, bool) or not isinstance(value, int):
            raise ValueError(f"{key} must be an integer")
    return out


class DedeSite:
    """The backend's state (settings, sessions, stored articles) and its pages.

    Thread-safe: any number of threads may call handle() and the other methods.
    """

    def __init__(self, clock: Callable[[], float] | None = None,
                 sleep: Callable[[float], None] | None = None, **config: Any):
        """Settings as in DEFAULT_CONFIG (password is required); clock and sleep
        replace time.time and time.sleep, for tests."""
        cfg = dict(DEFAULT_CONFIG)
        cfg.update(config)
        self._lock = threading.RLock()
        self._config = _check_config(cfg)
        self._cookie_encode = secrets.token_hex(16)
        self._rand = random.Random()
        self._clock: Callable[[], float] = clock or time.time
        self._sleep: Callable[[float], None] = sleep or time.sleep
        self._reset_data()

    # ---- state -------------------------------------------------------------

    def _reset_data(self) -> None:
        self._sessions: dict[str, Session] = {}
        self._articles: list[Article] = []
        self._next_id = 1
        self._orphan_ids: list[int] = []
        self._logins: list[dict[str, Any]] = []
        self._requests: collections.deque[dict[str, Any]] = collections.deque(maxlen=MAX_LOGGED_REQUESTS)
        self._request_seq = 0

    def reset(self) -> None:
        """Forgets articles, sessions, log-ins and the request log; keeps the settings."""
        with self._lock:
            self._reset_data()

    def configure(self, **changes: Any) -> dict[str, Any]:
        """Changes settings (see DEFAULT_CONFIG); returns them without the password."""
        with self._lock:
            cfg = dict(self._config)
            cfg.update(changes)
            self._config = _check_config(cfg)
            return self.config()

    def restore_defaults(self, password: str) -> dict[str, Any]:
        with self._lock:
            cfg = dict(DEFAULT_CONFIG)
            cfg["password"] = password
            self._config = _check_config(cfg)
            return self.config()

    def config(self) -> dict[str, Any]:
        with self._lock:
            out = {k: v for k, v in self._config.items() if k != "password"}
            out["categories"] = [c.to_obj() for c in self._config["categories"]]
            return out

    def articles(self) -> list[Article]:
        with self._lock:
            return list(self._articles)

    def logins(self) -> list[dict[str, Any]]:
        with self._lock:
            return [dict(x) for x in self._logins]

    def requests(self, since: int = 0) -> list[dict[str, Any]]:
        with self._lock:
            return [dict(r) for r in self._requests if r["seq"] > since]

    def state(self) -> dict[str, Any]:
        with self._lock:
            now = self._clock()
            return {
                "articles": len(self._articles),
                "next_id": self._next_id,
                "orphan_ids": list(self._orphan_ids),
                "sessions": [{"sid": s.sid, "logged_in": s.user_id is not None,
                              "idle_seconds": round(now - s.last_active, 3)}
                             for s in self._sessions.values()],
                "csrf_cookie": self._csrf_name,
            }

    def age_sessions(self, seconds: float) -> None:
        """Moves every session's last activity back, as if it had been idle that long."""
        with self._lock:
            for s in self._sessions.values():
                s.last_active -= seconds

    # ---- cookies -----------------------------------------------------------

    @property
    def _csrf_name(self) -> str:
        return (self._config["csrf_cookie"] or
                "_csrf_name_" + hashlib.md5(self._cookie_encode.encode()).hexdigest()[:8])

    def _twin(self, value: str) -> str:
        return hashlib.md5((self._cookie_encode + value).encode()).hexdigest()[:16]

    def _set_cookie(self, name: str, value: str, max_age: int, now: float) -> list[bytes]:
        expires = email.utils.formatdate(now + max_age, usegmt=True)
        lines = []
        for n, v in ((name, value), (name + COOKIE_TWIN_SUFFIX, self._twin(value))):
            lines.append(f"Set-Cookie: {n}={v}; expires={expires}; Max-Age={max_age}; path=/".encode())
        return lines

    @staticmethod
    def _drop_cookie(name: str) -> list[bytes]:
        return [f"Set-Cookie: {n}=deleted; expires=Thu, 01 Jan 1970 00:00:01 GMT; Max-Age=0; path=/".encode()
                for n in (name, name + COOKIE_TWIN_SUFFIX)]

    # ---- request handling --------------------------------------------------

    def handle(self, method: str, target: str, headers: list[tuple[str, str]], body: bytes = b"",
               client: str = "") -> Response:
        """Answers one HTTP request (target is the request line's path and query)."""
        cfg = self._config
        now = self._clock()
        try:
            resp, extra_delay = self._dispatch(method.upper(), target, headers, body, now)
        except _SavedThenFatal as exc:
            resp, extra_delay = self._fatal(headers, now), exc.delay_ms
        except PhpFatalError:
            resp, extra_delay = self._fatal(headers, now), 0.0
        self._log_request(method, target, headers, body, resp, client, now)
        delay = (cfg["delay_ms"] + extra_delay) / 1000.0
        if delay > 0:
            self._sleep(delay)
        return resp

    def _log_request(self, method, target, headers, body, resp, client, now) -> None:
        admin_login = urllib.parse.urlsplit(target).path == self._config["admin_dir"] + "login.php"
        logged_target, logged_body = target, body
        if admin_login:
            logged_body = _redact_field(body, b"pwd")
            path, q, query = target.partition("?")
            if q:
                logged_target = path + "?" + _redact_field(query.encode("latin-1"), b"pwd").decode("latin-1")
        with self._lock:
            self._request_seq += 1
            self._requests.append({
                "seq": self._request_seq, "time": now, "client": client, "method": method,
                "target": logged_target, "headers": [[k, v] for k, v in headers],
                "body_b64": base64.b64encode(logged_body[:MAX_LOGGED_BODY]).decode("ascii"),
                "body_length": len(logged_body),
                "status": resp.status,
            })

    def _base_headers(self, headers: list[tuple[str, str]], now: float) -> list[bytes]:
        lines = []
        host = _header(headers, "host")
        if host is not None:
            lines.append(b"Host: " + host.encode("latin-1", "replace"))
        lines += [b"Date: " + email.utils.formatdate(now, usegmt=True).encode(),
                  b"Connection: close", b"X-Powered-By: PHP/8.2.36"]
        return lines

    def _fatal(self, headers, now) -> Response:
        lines = self._base_headers(headers, now) + [
            b"Content-Type: text/html; charset=utf-8", b"Expires: Thu, 19 Nov 1981 08:52:00 GMT",
            b"Pragma: no-cache", b"Cache-Control:private"]
        return Response(b"HTTP/1.0 500 Internal Server Error", lines, b"")

    def _dispatch(self, method, target, headers, body, now) -> tuple[Response, float]:
        cfg = self._config
        path, _, query = target.partition("?")
        path = path.split("#", 1)[0]
        if path.startswith("/_test/") or path == "/_test":
            return self._not_found(headers, now, path), 0.0
        admin = cfg["admin_dir"]
        pages = {"": "index.php", "index.php": "index.php", "login.php": "login.php",
                 "content_list.php": "content_list.php", "catalog_do.php": "catalog_do.php",
                 "article_add.php": "article_add.php"}
        if path == admin[:-1]:
            page = "dir-without-slash"
        elif path.startswith(admin) and path[len(admin):] in pages:
            page = pages[path[len(admin):]]
        else:
            return self._not_found(headers, now, path), 0.0

        req = _PhpRequest(method, target, path, query.encode("latin-1", "replace"), headers, body,
                          cfg["post_max_size"])
        if cfg["request_guard"] and req.guard_hit():
            lines = self._base_headers(headers, now) + [b"Content-type: text/html; charset=UTF-8"]
            return Response(b"HTTP/1.1 200 OK", lines, b"Request var not allow!"), 0.0

        with self._lock:
            session, new_session = self._session_start(req, now)
            if page == "login.php":
                return self._login_php(req, session, new_session, now)
            return self._admin_page(page, req, session, new_session, now)

    def _not_found(self, headers, now, path) -> Response:
        lines = self._base_headers(headers, now) + [b"Content-Type: text/html; charset=UTF-8"]
        esc = html.escape(path).encode("utf-8", "replace")
        body = (b"<!doctype html><html><head><title>404 Not Found</title></head><body>"
                b"<h1>Not Found</h1><p>The requested resource <code class=\"url\">" + esc +
                b"</code> was not found on this server.</p></body></html>")
        return Response(b"HTTP/1.1 404 Not Found", lines, body)

    def _session_start(self, req: "_PhpRequest", now: float) -> tuple[Session, bool]:
        raw = req.cookies.get(b"PHPSESSID")
        sid = raw.decode("latin-1") if isinstance(raw, bytes) else ""
        session = self._sessions.get(sid) if sid else None
        if session is not None:
            return session, False
        if len(self._sessions) >= MAX_SESSIONS:
            # PHP keeps session files until a clean-up; here the least recently used tenth goes.
            oldest = sorted(self._sessions.values(), key=lambda x: x.last_active)[:MAX_SESSIONS // 10]
            for old in oldest:
                del self._sessions[old.sid]
        if sid and PHP_SESSION_ID_RE.match(sid):
            # PHP (use_strict_mode off) adopts an unknown id without a new cookie.
            session = Session(sid=sid, last_active=now)
            self._sessions[sid] = session
            return session, False
        while True:
            sid = "".join(secrets.choice(SESSION_ID_CHARS) for _ in range(26))
            if sid not in self._sessions:
                break
        session = Session(sid=sid, last_active=now)
        self._sessions[sid] = session
        return session, True

    def _session_lines(self, session: Session, new_session: bool) -> list[bytes]:
        return [f"Set-Cookie: PHPSESSID={session.sid}; path=/".encode()] if new_session else []

    # ---- login.php -----------------------------------------------------------

    def _login_php(self, req, session, new_session, now) -> tuple[Response, float]:
        cfg = self._config
        lines = self._base_headers(req.headers, now) + [b"Content-Type: text/html; charset=utf-8"]
        lines += self._session_lines(session, new_session)
        lines += [b"Expires: Thu, 19 Nov 1981 08:52:00 GMT",
                  b"Cache-Control: no-store, no-cache, must-revalidate", b"Pragma: no-cache"]
        v = req.vars
        if _scalar(v.get(b"dopost")) != b"login":
            gotopage = _scalar(v.get(b"gotopage")) or b""
            page = fill("login", GOTOPAGE=html_attr(gotopage),
                        CAPTCHA=CAPTCHA_BLOCK if cfg["captcha"] else b"")
            return Response(b"HTTP/1.1 200 OK", lines, page), 0.0

        userid = v.get(b"userid")
        pwd = v.get(b"pwd")
        record: dict[str, Any] = {
            "time": now, "session": session.sid,
            **_bytes_json("userid", _scalar(userid) or b""),
            "pwd_sha256": hashlib.sha256(_scalar(pwd) or b"").hexdigest(),
            "pwd_length": len(_scalar(pwd) or b""),
        }
        if cfg["captcha"]:
            validate = _scalar(v.get(b"validate"))
            validate = b"" if php_empty(validate) else php_trim(validate).lower()
            if validate == b"" or validate != cfg["captcha_code"].encode().lower():
                return self._login_answer(lines, record, "captcha", MSG_BAD_CAPTCHA, "login.php")
        if php_empty(userid) or php_empty(pwd):
            return self._login_answer(lines, record, "incomplete", MSG_INCOMPLETE, "login.php")
        result = self._check_user(_scalar(userid) or b"", _scalar(pwd) or b"")
        if result == -1:
            return self._login_answer(lines, record, "no_user", MSG_NO_USER, "login.php")
        if result == -2:
            return self._login_answer(lines, record, "bad_password", MSG_BAD_PASSWORD, "login.php")
        session.user_id = 1
        session.user_name = cfg["account"]
        session.login_time = int(now)
        session.last_active = now
        lines += self._set_cookie("DedeUserID", "1", 86400, now)
        lines += self._set_cookie("DedeLoginTime", str(int(now)), 86400, now)
        gotopage = _scalar(v.get(b"gotopage"))
        target = gotopage if not php_empty(gotopage) else b"index.php"
        return self._login_answer(lines, record, "ok", MSG_LOGIN_OK, target)

    def _login_answer(self, lines, record, result, message, gourl) -> tuple[Response, float]:
        record["result"] = result
        record["message"] = message
        self._logins.append(record)
        return Response(b"HTTP/1.1 200 OK", lines, show_msg(message, gourl, 1000)), 0.0

    def _check_user(self, userid: bytes, pwd: bytes) -> int:
        """checkUser(): 1 ok, -1 no such user, -2 wrong password."""
        name = LOGIN_CHARS_RE.sub(b"", userid)
        password = LOGIN_CHARS_RE.sub(b"", pwd)
        # "userid LIKE '<name>'" on a case-insensitive column: "_" is any one character.
        pattern = "".join("." if ch == "_" else re.escape(ch) for ch in name.decode("ascii"))
        if not re.fullmatch(pattern, self._config["account"], re.IGNORECASE | re.DOTALL):
            return -1
        stored = hashlib.md5(self._config["password"].encode()).hexdigest()[5:25]
        if hashlib.md5(password).hexdigest()[5:25] != stored:
            return -2
        return 1

    # ---- pages behind the log-in check -------------------------------------

    def _admin_page(self, page, req, session, new_session, now) -> tuple[Response, float]:
        cfg = self._config
        admin = cfg["admin_dir"]
        lines = self._base_headers(req.headers, now) + [b"Content-Type: text/html; charset=utf-8"]
        lines += self._session_lines(session, new_session)
        lines += [b"Expires: Thu, 19 Nov 1981 08:52:00 GMT", b"Pragma: no-cache"]
        timeout = cfg["session_timeout"]
        if session.user_id is not None and timeout > 0 and now - session.last_active > timeout:
            # The log-in expired: DedeCMS logs the session out and drops its cookies.
            session.user_id = None
            for name in ("dedeAdmindir", "DedeUserID", "DedeLoginTime"):
                lines += self._drop_cookie(name)
        if session.user_id is not None:
            session.last_active = now
        lines.append(b"Cache-Control:private")
        if req.method in ("GET", "HEAD") and php_empty(_scalar(req.cookies.get(self._csrf_name.encode()))):
            # A page view hands out the CSRF token cookie when the browser has none.
            if not session.csrf_token:
                session.csrf_token = secrets.token_hex(16)
            lines += self._set_cookie(self._csrf_name, session.csrf_token, 7200, now)
        if page == "dir-without-slash":
            if session.user_id is None:
                lines.append(b"location:" + self._login_url(req.path.encode()))
            else:
                lines.append(b"location:" + admin.encode())
            return Response(b"HTTP/1.1 301 Moved Permanently", lines, b""), 0.0
        if session.user_id is None:
            lines.append(b"location:" + self._login_url(req.request_uri))
            return Response(b"HTTP/1.1 302 Found", lines, b""), 0.0

        backurl = b""
        goback = _scalar(req.cookies.get(b"ENV_GOBACK_URL"))
        if not php_empty(goback):
            backurl = (b"<a href='" + html_attr(goback) + "'>[<u>记忆的列表页</u>]</a> &nbsp;".encode())
        v = req.vars
        if page == "index.php":
            return Response(b"HTTP/1.1 200 OK", lines, self._index_page()), 0.0
        if page == "content_list.php":
            lines.append(b"Set-Cookie: ENV_GOBACK_URL=" + php_urlencode(req.request_uri).encode() +
                         b"; expires=" + email.utils.formatdate(now + 3600, usegmt=True).encode() +
                         b"; Max-Age=3600; path=/")
            count = len(self._articles)
            body = fill("content_list", OPTIONS=self._list_options(), COUNT=count,
                        PAGES=max(1, math.ceil(count / 30)))
            return Response(b"HTTP/1.1 200 OK", lines, body), 0.0
        if page == "catalog_do.php":
            return self._catalog_do(lines, v), 0.0
        # article_add.php
        if _scalar(v.get(b"dopost")) != b"save":
            return Response(b"HTTP/1.1 200 OK", lines, self._add_form(session, v, backurl, now)), 0.0
        return self._save(lines, req, session, backurl, now)

    def _login_url(self, uri: bytes) -> bytes:
        return (self._config["admin_dir"] + "login.php?gotopage=" + php_urlencode(uri)).encode()

    def _index_page(self) -> bytes:
        return ("<html>\r\n<head>\r\n<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">\r\n"
                "<title>织梦内容管理系统 V57_UTF8_SP2</title>\r\n</head>\r\n<body>\r\n"
                "<a href='content_list.php?channelid=1'>文档管理</a>\r\n"
                "<a href='catalog_do.php?channelid=1&cid=0&dopost=addArchives'>添加文档</a>\r\n"
                "</body>\r\n</html>\r\n").encode()

    def _catalog_do(self, lines, v) -> Response:
        dopost = _scalar(v.get(b"dopost"))
        channelid = _scalar(v.get(b"channelid"))
        cid = _scalar(v.get(b"cid"))
        if dopost != b"addArchives":
            return Response(b"HTTP/1.1 200 OK", lines, show_msg(MSG_BAD_CATALOG, "-1"))
        if php_empty(cid) and php_empty(channelid):
            lines.append(b"location:article_add.php")
            return Response(b"HTTP/1.1 302 Found", lines, b"")
        if not php_empty(channelid):
            channel = mysql_number(channelid) if channelid is not None else 0
        else:
            cat = self._category_by_text(cid or b"")
            channel = cat.channel if cat else 0
        if channel != 1:
            return Response(b"HTTP/1.1 200 OK", lines, show_msg(MSG_BAD_CATALOG, "-1"))
        location = (b"location:article_add.php?channelid=" + (channelid or b"") +
                    b"&cid=" + (cid or b""))
        if b"\r" in location or b"\n" in location:
            # PHP's header() refuses a line break: no redirect, empty page.
            return Response(b"HTTP/1.1 200 OK", lines, b"")
        lines.append(location)
        return Response(b"HTTP/1.1 302 Found", lines, b"")

    # ---- categories ----------------------------------------------------------

    def _categories(self) -> list[Category]:
        return self._config["categories"]

    def _children(self, parent: int) -> list[Category]:
        return sorted((c for c in self._categories() if c.parent == parent and c.ispart != 2),
                      key=lambda c: c.sortrank)

    def _category_by_text(self, text: bytes) -> Category | None:
        number = mysql_number(text)
        for cat in self._categories():
            if cat.id == number:
                return cat
        return None

    def _option_list(self, selid: int, channeltype: int) -> bytes:
        """GetOptionList() of the add-article page."""
        out = []
        if selid > 0:
            row = next((c for c in self._categories() if c.id == selid), None)
            if row is not None and row.ispart == 1:
                out.append(f"<option value='{row.id}' class='option1' selected='selected'>{row.name}(封面频道)</option>\r\n")
            elif row is not None:
                out.append(f"<option value='{row.id}' selected='selected'>{row.name}</option>\r\n")
            else:
                out.append("<option value='' selected='selected'></option>\r\n")
        for top in self._children(0):
            sons: list[str] = []
            self._son_options(top.id, "─", channeltype, sons)
            if sons:
                if top.ispart == 1:
                    out.append(f"<option value='{top.id}' class='option1'>{top.name}(封面频道)</option>\r\n")
                elif not channeltype and top.ispart != 0:
                    out.append(f"<option value='{top.id}' class='option2'>{top.name}</option>\r\n")
                else:
                    out.append(f"<option value='{top.id}' class='option3'>{top.name}</option>\r\n")
                out += sons
            elif top.ispart == 0 and (not channeltype or top.channel == channeltype):
                out.append(f"<option value='{top.id}' class='option3'>{top.name}</option>\r\n")
        return "".join(out).encode("utf-8")

    def _son_options(self, parent: int, step: str, channeltype: int, out: list[str]) -> None:
        for row in self._children(parent):
            if row.channel == channeltype and row.ispart == 1:
                out.append(f"<option value='{row.id}' class='option1'>{step}{row.name}</option>\r\n")
            elif (row.channel == channeltype and row.ispart == 0) or not channeltype:
                out.append(f"<option value='{row.id}' class='option3'>{step}{row.name}</option>\r\n")
            self._son_options(row.id, step + "─", channeltype, out)

    def _list_options(self) -> bytes:
        """The category choice of the article list's search form."""
        out: list[str] = []

        def walk(parent: int, depth: int) -> None:
            for cat in self._children(parent):
                out.append(f"<option value='{cat.id}'>{'─' * depth}{cat.name}</option>\r\n")
                walk(cat.id, depth + 1)
        walk(0, 0)
        return "".join(out).encode("utf-8")

    # ---- article_add.php -----------------------------------------------------

    def _add_form(self, session: Session, v, backurl: bytes, now: float) -> bytes:
        session.opened_add_form = True
        channelid = mysql_int(_scalar(v.get(b"channelid")), -2**31, 2**31 - 1)
        cid = mysql_int(_scalar(v.get(b"cid")), -2**31, 2**31 - 1)
        if cid > 0 and channelid == 0:
            cat = next((c for c in self._categories() if c.id == cid), None)
            channelid = cat.channel if cat else 0
        elif channelid == 0:
            channelid = 1
        pubdate = time.strftime("%Y-%m-%d %H:%M:%S", time.gmtime(now + self._config["cli_time"] * 3600))
        return fill("article_add", PHPSESSID=session.sid, CID=cid, CHANNELID=channelid,
                    BACKURL=backurl, OPTIONS=self._option_list(cid, channelid),
                    CLICK=self._rand.randint(50, 200), PUBDATE=pubdate)

    def _msg(self, lines, message: str) -> tuple[Response, float]:
        return Response(b"HTTP/1.1 200 OK", lines, show_msg(message, "-1")), 0.0

    def _save(self, lines, req, session, backurl, now) -> tuple[Response, float]:
        cfg = self._config
        v = req.vars
        typeid = v.get(b"typeid")
        channelid = v.get(b"channelid")
        if php_empty(typeid):
            return self._msg(lines, MSG_NO_TYPEID)
        if php_empty(channelid):
            return self._msg(lines, MSG_NO_CHANNEL)
        if not self._check_channel(typeid, channelid):
            return self._msg(lines, MSG_WRONG_CHANNEL)
        for key in (b"title", b"body", b"source", b"keywords", b"writer", b"description", b"pubdate"):
            if isinstance(v.get(key), dict):
                raise PhpFatalError(f"TypeError: {key.decode()} is an array")
        writer = v.get(b"writer")
        writer = cfg["account"].encode() if php_empty(writer) else writer
        source = v.get(b"source")
        source = "未知".encode() if php_empty(source) else source
        pubdate = dede_getmktime(v.get(b"pubdate"), cfg["cli_time"])
        if pubdate == b"":
            raise PhpFatalError("TypeError: Unsupported operand types: string + int")
        senddate = int(now)
        ishtml = v.get(b"ishtml")
        ismake = -1 if php_loose_equals_zero(ishtml) else 0
        title = (v.get(b"title") or b"").replace(b'"', "＂".encode())
        title = php_htmlspecialchars(cn_substr_utf8(title, cfg["title_maxlen"]))
        shorttitle = cn_substr_utf8(v.get(b"shorttitle") or b"", 36)
        writer = cn_substr_utf8(writer, 20)
        source = cn_substr_utf8(source, 30)
        description = cn_substr_utf8(v.get(b"description") or b"", cfg["description_len"])
        keywords = cn_substr_utf8(v.get(b"keywords") or b"", 60)
        click_raw = v.get(b"click")
        click = self._rand.randint(50, 200) if php_empty(click_raw) else mysql_int(click_raw, 0, 16777215)
        typeid_num = mysql_int(typeid, 0, 65535)

        arc_id = self._next_id
        self._next_id += 1
        if php_trim(title) == b"":
            self._orphan_ids.append(arc_id)
            return self._msg(lines, MSG_EMPTY_TITLE)

        body = v.get(b"body") or b""
        if description == b"" and cfg["description_len"] > 0:
            description = cn_substr_utf8(html2text(body), cfg["description_len"])
            description = php_trim(re.sub(rb"#p#|#e#", b"", description))

        def column(name: str, value: bytes) -> bytes:
            if cfg["utf8mb3"]:
                value = mysql_utf8mb3(value)
            if cfg["mysql_columns"]:
                width, is_char = ARCHIVE_COLUMNS[name]
                value = mysql_column(value, width, is_char)
            return value

        stored_body = mysql_utf8mb3(body) if cfg["utf8mb3"] else body
        if cfg["mysql_columns"]:
            stored_body = stored_body[:MEDIUMTEXT_BYTES]
        pub = mysql_int(pubdate, 0, 2**32 - 1)
        cat = self._category_by_text(typeid)
        if ismake == -1:
            url = f"/plus/view.php?aid={arc_id}"
        else:
            local = time.gmtime(senddate + cfg["cli_time"] * 3600)
            base = cat.dir if cat else ""
            url = f"{base}/{time.strftime('%Y', local)}/{time.strftime('%m%d', local)}/{arc_id}.html"
        failing = cfg["php8_form_bug"] and not session.opened_add_form
        article = Article(
            id=arc_id, typeid=typeid_num, channel=mysql_int(channelid, -32768, 32767),
            title=column("title", title), shorttitle=column("shorttitle", shorttitle),
            writer=column("writer", writer), source=column("source", source),
            keywords=column("keywords", keywords), description=column("description", description),
            body=stored_body, pubdate=pub, senddate=senddate, sortrank=pub,
            pubdate_text=time.strftime("%Y-%m-%d %H:%M:%S", time.gmtime(pub + cfg["cli_time"] * 3600)),
            ismake=ismake if (ismake == -1 or failing) else 1,
            arcrank=mysql_int(v.get(b"arcrank"), -32768, 32767), click=click, url=url,
            session=session.sid, fields=req.post, pairs=req.post_pairs, raw_body=req.body)
        self._articles.append(article)
        delay = cfg["save_delay_ms"]
        if failing:
            # PHP 8 stops on count(null) after storing the row: HTTP 500, empty body.
            session.opened_add_form = True
            raise _SavedThenFatal(delay)
        session.opened_add_form = True
        page = fill("article_saved", TYPEID=html_attr(typeid), AID=arc_id, ARTURL=url, BACKURL=backurl)
        return Response(b"HTTP/1.1 200 OK", lines, page), delay

    def _check_channel(self, typeid: PhpValue, channelid: PhpValue) -> bool:
        """CheckChannel(): the category exists, takes articles and has the form's model."""
        if php_loose_equals_zero(typeid):
            return True
        if isinstance(typeid, dict) or isinstance(channelid, dict):
            return False
        cat = self._category_by_text(typeid)
        if cat is None or cat.ispart != 0:
            return False
        return php_loose_equals(str(cat.channel).encode(), channelid)


def _header(headers: list[tuple[str, str]], name: str) -> str | None:
    for k, v in headers:
        if k.lower() == name:
            return v
    return None


def _scalar(value: PhpValue) -> bytes | None:
    return value if isinstance(value, bytes) else None


def _redact_field(data: bytes, field: bytes) -> bytes:
    """The form text with the value of every `field` field replaced (passwords stay out of logs)."""
    out = []
    for seg in data.split(b"&"):
        name, eq, _value = seg.partition(b"=")
        if eq and php_urldecode(name).lstrip(b" ") == field:
            seg = name + b"=[redacted]"
        out.append(seg)
    return b"&".join(out)


class _PhpRequest:
    """The request as DedeCMS sees it: $_GET, $_POST, $_COOKIE and the registered globals."""

    def __init__(self, method, target, path, query: bytes, headers, body: bytes, post_max_size: int):
        self.method = method
        self.path = path
        self.request_uri = target.encode("latin-1", "replace")
        self.headers = headers
        self.body = body
        self.get = parse_php_form(query)
        self.post: dict[bytes, PhpValue] = {}
        self.post_pairs: list[tuple[bytes, bytes]] = []
        ctype = re.split(r"[;, ]", (_header(headers, "content-type") or "").strip(), maxsplit=1)[0].lower()
        if method == "POST" and ctype == "application/x-www-form-urlencoded" and len(body) <= post_max_size:
            self.post = parse_php_form(body)
            self.post_pairs = parse_form_pairs(body)
        self.cookies = parse_php_cookies(v for k, v in headers if k.lower() == "cookie")
        # common.inc.php registers GET, then POST, then COOKIE as globals: later wins.
        self.vars: dict[bytes, PhpValue] = {**self.get, **self.post, **self.cookies}

    def guard_hit(self) -> bool:
        request = {**self.get, **self.post}
        return _guard(request) or _guard(self.cookies)


def _guard(value: PhpValue) -> bool:
    if isinstance(value, dict):
        for k, v in value.items():
            if k == b"nvarname":
                continue
            if isinstance(k, bytes) and REQUEST_GUARD_RE.match(k):
                return True
            if _guard(v):
                return True
        return False
    return isinstance(value, bytes) and bool(REQUEST_GUARD_RE.match(value))


# --------------------------------------------------------------------------
# HTTP server
# --------------------------------------------------------------------------

MAX_BODY = 64 * 1024 * 1024


class _Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server: "_Server"

    def log_message(self, format: str, *args: Any) -> None:  # noqa: A002 - base signature
        if self.server.verbose:
            sys.stderr.write("%s - %s\n" % (self.address_string(), format % args))

    def _read_body(self) -> bytes | None:
        if "chunked" in (self.headers.get("Transfer-Encoding") or "").lower():
            chunks, total = [], 0
            while True:
                line = self.rfile.readline(1024)
                if not line:
                    return None
                try:
                    size = int(line.split(b";", 1)[0].strip(), 16)
                except ValueError:
                    return None
                if size == 0:
                    while self.rfile.readline(65537) not in (b"\r\n", b"\n", b""):
                        pass
                    return b"".join(chunks)
                total += size
                if total > MAX_BODY:
                    return None
                chunks.append(self.rfile.read(size))
                self.rfile.readline(1024)
        length = self.headers.get("Content-Length")
        if length is None:
            return b""
        try:
            n = int(length)
        except ValueError:
            return None
        if n < 0 or n > MAX_BODY:
            return None
        return self.rfile.read(n)

    def _serve(self) -> None:
        self.close_connection = True
        body = self._read_body()
        if body is None:
            self._raw(b"HTTP/1.1 400 Bad Request", [b"Connection: close", b"Content-Length: 0"], b"")
            return
        headers = [(k, v) for k, v in self.headers.items()]
        site = self.server.site
        try:
            if self.path.startswith("/_test/") and self.server.test_api:
                status, payload = _test_api(site, self.command, self.path, body, self.server)
                data = json.dumps(payload, ensure_ascii=True).encode("ascii")
                self._raw(b"HTTP/1.1 " + status.encode(),
                          [b"Content-Type: application/json", b"Connection: close",
                           b"Content-Length: " + str(len(data)).encode()], data)
                return
            resp = site.handle(self.command, self.path, headers, body, self.client_address[0])
        except Exception:  # noqa: BLE001 - answer and keep serving
            traceback.print_exc()
            self._raw(b"HTTP/1.1 500 Internal Server Error", [b"Connection: close", b"Content-Length: 0"], b"")
            return
        self.wfile.write(resp.to_bytes(head_only=self.command == "HEAD"))
        self.wfile.flush()

    def _raw(self, status: bytes, lines: list[bytes], body: bytes) -> None:
        self.wfile.write(status + b"\r\n" + b"".join(h + b"\r\n" for h in lines) + b"\r\n" + body)
        self.wfile.flush()

    do_GET = do_POST = do_HEAD = do_PUT = do_DELETE = do_OPTIONS = do_PATCH = _serve


def _test_api(site: DedeSite, method: str, target: str, body: bytes, server: "_Server") -> tuple[str, Any]:
    parts = urllib.parse.urlsplit(target)
    route = parts.path[len("/_test/"):].strip("/")
    query = urllib.parse.parse_qs(parts.query)
    try:
        payload = json.loads(body.decode("utf-8")) if body.strip() else {}
    except (UnicodeDecodeError, json.JSONDecodeError) as exc:
        return "400 Bad Request", {"error": f"bad JSON: {exc}"}
    try:
        if route == "articles" and method == "GET":
            return "200 OK", [a.to_json() for a in site.articles()]
        if route == "logins" and method == "GET":
            return "200 OK", site.logins()
        if route == "requests" and method == "GET":
            since = int(query.get("since", ["0"])[0])
            return "200 OK", site.requests(since)
        if route == "state" and method == "GET":
            return "200 OK", site.state()
        if route == "config" and method == "GET":
            return "200 OK", site.config()
        if route == "config" and method == "POST":
            if not isinstance(payload, dict):
                return "400 Bad Request", {"error": "a JSON object of settings is expected"}
            if payload.pop("defaults", False):
                site.restore_defaults(site._config["password"])
            return "200 OK", site.configure(**payload)
        if route == "reset" and method == "POST":
            site.reset()
            return "200 OK", {"ok": True}
        if route == "age_sessions" and method == "POST":
            site.age_sessions(float(payload.get("seconds", 0)))
            return "200 OK", {"ok": True}
    except (ValueError, TypeError, KeyError) as exc:
        return "400 Bad Request", {"error": str(exc)}
    return "404 Not Found", {"error": f"no such test endpoint: {method} {parts.path}"}


class _Server(ThreadingHTTPServer):
    daemon_threads = True
    request_queue_size = 128
    allow_reuse_address = True

    def __init__(self, addr, site: DedeSite, test_api: bool, verbose: bool):
        self.site = site
        self.test_api = test_api
        self.verbose = verbose
        super().__init__(addr, _Handler)

    def handle_error(self, request, client_address) -> None:
        if self.verbose:
            super().handle_error(request, client_address)


LOOPBACK_HOSTS = ("127.0.0.1", "localhost")


class SiteServer:
    """Serves a DedeSite on the loopback interface from a background thread."""

    def __init__(self, site: DedeSite | None = None, port: int = 0, host: str = "127.0.0.1",
                 test_api: bool = True, verbose: bool = False, **config: Any):
        if host not in LOOPBACK_HOSTS:
            raise ValueError("the test site only listens on the loopback interface")
        self.site = site if site is not None else DedeSite(**config)
        self._server = _Server(("127.0.0.1", port), self.site, test_api, verbose)
        self._thread: threading.Thread | None = None

    @property
    def port(self) -> int:
        return self._server.server_address[1]

    @property
    def url(self) -> str:
        """The site's address, scheme and host, without a trailing slash."""
        return f"http://127.0.0.1:{self.port}"

    def start(self) -> "SiteServer":
        self._thread = threading.Thread(target=self._server.serve_forever, name="dedecms-site",
                                        kwargs={"poll_interval": 0.05}, daemon=True)
        self._thread.start()
        return self

    def stop(self) -> None:
        if self._thread is not None:
            self._server.shutdown()
            self._thread.join()
            self._thread = None
        self._server.server_close()

    def __enter__(self) -> "SiteServer":
        return self.start()

    def __exit__(self, *exc: Any) -> None:
        self.stop()


# --------------------------------------------------------------------------
# Command line
# --------------------------------------------------------------------------

def _parse_args(argv: list[str]) -> argparse.Namespace:
    p = argparse.ArgumentParser(
        description="Local DedeCMS 5.7 admin backend for Quillvane's tests and demo.")
    p.add_argument("--host", default="127.0.0.1", help="loopback only (default 127.0.0.1)")
    p.add_argument("--port", type=int, default=8088, help="0 picks a free port (default 8088)")
    p.add_argument("--admin-dir", default="/dede/", help="admin directory (default /dede/)")
    p.add_argument("--account", default="admin", help="admin account (default admin)")
    p.add_argument("--password", default=None,
                   help="admin password (or env QV_DEMO_PASSWORD); without either a random one "
                        "is made and printed on the second line")
    p.add_argument("--captcha", action="store_true", help="switch the log-in captcha on")
    p.add_argument("--captcha-code", default="dede", help="the captcha's code (default dede)")
    p.add_argument("--session-timeout", type=float, default=1800.0,
                   help="seconds a log-in lasts without requests; 0: forever (default 1800)")
    p.add_argument("--utf8mb3", action="store_true",
                   help="store like utf8 (3-byte) MySQL tables: 4-byte characters become '?'")
    p.add_argument("--delay-ms", type=float, default=0.0, help="delay added to every answer")
    p.add_argument("--save-delay-ms", type=float, default=0.0, help="delay added to every save")
    p.add_argument("--categories", metavar="JSON_FILE",
                   help='categories as a JSON list of {"id", "name", "parent", "dir"}')
    p.add_argument("--no-categories", action="store_true", help="a site without categories")
    p.add_argument("--no-test-api", action="store_true", help="do not serve /_test/")
    p.add_argument("--verbose", action="store_true", help="log every request on stderr")
    return p.parse_args(argv)


def main(argv: list[str] | None = None) -> int:
    args = _parse_args(sys.argv[1:] if argv is None else argv)
    if args.host not in LOOPBACK_HOSTS:
        print("dedecms_site: only the loopback interface is allowed (--host 127.0.0.1)", file=sys.stderr)
        return 2
    password = args.password or os.environ.get("QV_DEMO_PASSWORD")
    generated = not password
    if generated:
        password = secrets.token_urlsafe(9)
    categories: Any = DEFAULT_CATEGORIES
    if args.no_categories:
        categories = []
    elif args.categories:
        categories = json.loads(Path(args.categories).read_text(encoding="utf-8"))
    try:
        site = DedeSite(admin_dir=args.admin_dir, account=args.account, password=password,
                        categories=categories, captcha=args.captcha, captcha_code=args.captcha_code,
                        session_timeout=args.session_timeout, utf8mb3=args.utf8mb3,
                        delay_ms=args.delay_ms, save_delay_ms=args.save_delay_ms)
        server = SiteServer(site, port=args.port, test_api=not args.no_test_api, verbose=args.verbose)
    except (ValueError, OSError) as exc:
        print(f"dedecms_site: {exc}", file=sys.stderr)
        return 2
    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    signal.signal(signal.SIGINT, lambda *_: stop.set())
    server.start()
    print(f"listening 127.0.0.1:{server.port}", flush=True)
    if generated:
        print(f"password {password}", flush=True)
    print(f"admin http://127.0.0.1:{server.port}{args.admin_dir} account {args.account}",
          file=sys.stderr, flush=True)
    while not stop.wait(0.5):
        pass
    server.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
