"""How PHP 8 and MySQL treat the values DedeCMS works with: empty(), numeric strings,
htmlspecialchars(), DedeCMS's text cutting and date parsing, and what MySQL columns keep."""

from __future__ import annotations

import datetime
import math
import re
import time
import urllib.parse
from typing import Any, Callable


def php_urlencode(data: bytes | str) -> str:
    """urlencode(): letters, digits and "-_." stay, space is "+", the rest %XX."""
    if isinstance(data, str):
        data = data.encode("utf-8")
    return urllib.parse.quote_plus(data, safe="-_.")


PhpValue = Any  # bytes, or dict for a PHP array (keys bytes or int)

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


def php_htmlspecialchars(data: bytes, charset: str = "utf-8") -> bytes:
    """dede_htmlspecialchars(): htmlspecialchars() with PHP 8.1+ defaults (ENT_QUOTES |
    ENT_SUBSTITUTE, UTF-8); the GBK edition asks for ENT_COMPAT and ISO-8859-1, so its bytes
    pass unchanged and single quotes stay."""
    if charset == "gbk":
        return (data.replace(b"&", b"&amp;").replace(b'"', b"&quot;")
                .replace(b"<", b"&lt;").replace(b">", b"&gt;"))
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


def cn_substr_gbk(data: bytes, length: int) -> bytes:
    """DedeCMS cn_substr() of the double-byte editions: a byte above 0x80 starts a two-byte
    character; the cut keeps whole characters within `length` bytes."""
    n = len(data)
    if n < 1:
        return b""
    if n < length or length == 0:
        length = n
    end = length - 1
    out = bytearray()
    ch = b""
    i = 0
    while i < n:
        out += ch
        if data[i] > 0x80:
            if n > i + 1:
                ch = data[i:i + 2]
            # A lead byte at the very end keeps the previous character, as the PHP loop does.
            i += 1
        else:
            ch = data[i:i + 1]
        if i >= end:
            if len(out) + len(ch) <= length:
                out += ch
            break
        i += 1
    return bytes(out)


def cn_substr(data: bytes, length: int, charset: str = "utf-8") -> bytes:
    """cn_substr(): the edition's text cut."""
    return cn_substr_gbk(data, length) if charset == "gbk" else cn_substr_utf8(data, length)


_HTML2TEXT_BLOCKS = re.compile(rb"<sty(.*?)\/style>|<scr(.*?)\/script>|<!--(.*?)-->",
                               re.IGNORECASE | re.DOTALL)
_HTML2TEXT_ENTITY = re.compile(rb"&([^;&]*)(;|&)")
_HTML2TEXT_SPACES = re.compile(rb"[ ]+")


def html2text(data: bytes, charset: str = "utf-8") -> bytes:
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
    text = bytes(out).replace("\u3000".encode(charset), b" ")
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


def dede_getmktime(dtime: bytes | None, utc_offset_hours: int,
                   charset: str = "utf-8") -> bytes | int | None:
    """DedeCMS GetMkTime(): a text of digits is returned as it is, anything else is
    read as a local date and time; a non-numeric part is a PHP TypeError."""
    if dtime is None or not re.search(rb"[^0-9]", dtime):
        return dtime
    text = dtime.decode(charset, "surrogateescape").strip(" \t\n\r\0\x0b")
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
    args = [v if isinstance(v, int) else v.encode(charset, "surrogateescape") for v in dt]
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


def mysql_like_contains(pattern: bytes, charset: str = "utf-8") -> Callable[[bytes], bool]:
    """column LIKE '%pattern%' on a case-insensitive column: "%" is any text, "_" any one
    character, a backslash takes the next character as it is; letters match either case."""
    text = pattern.decode(charset, "surrogateescape")
    regex, i = [], 0
    while i < len(text):
        ch = text[i]
        if ch == "\\" and i + 1 < len(text):
            regex.append(re.escape(text[i + 1]))
            i += 2
            continue
        regex.append(".*" if ch == "%" else "." if ch == "_" else re.escape(ch))
        i += 1
    compiled = re.compile("".join(regex), re.IGNORECASE | re.DOTALL)
    return lambda value: compiled.search(value.decode(charset, "surrogateescape")) is not None


def gbk_chars(data: bytes) -> list[bytes]:
    """The characters of a GBK text as MySQL's gbk columns count them; a byte that starts no
    valid pair counts alone."""
    out = []
    i, n = 0, len(data)
    while i < n:
        c = data[i]
        if 0x81 <= c <= 0xFE and i + 1 < n and 0x40 <= data[i + 1] <= 0xFE and data[i + 1] != 0x7F:
            out.append(data[i:i + 2])
            i += 2
        else:
            out.append(data[i:i + 1])
            i += 1
    return out


def mysql_column(data: bytes, width: int, is_char: bool, charset: str = "utf-8") -> bytes:
    """A text column of `width` characters: longer values are cut (non-strict mode) and
    CHAR values lose their trailing spaces when read back."""
    if charset == "gbk":
        out = b"".join(gbk_chars(data)[:width])
        return out.rstrip(b" ") if is_char else out
    text = data.decode("utf-8", "surrogateescape")
    if len(text) > width:
        text = text[:width]
    if is_char:
        text = text.rstrip(" ")
    return text.encode("utf-8", "surrogateescape")


def _header(headers: list[tuple[str, str]], name: str) -> str | None:
    for k, v in headers:
        if k.lower() == name:
            return v
    return None


def _scalar(value: PhpValue) -> bytes | None:
    return value if isinstance(value, bytes) else None
