"""Form decoding as PHP does it ($_GET, $_POST, $_COOKIE and the registered globals) and the
storage of an article the way DedeCMS's article_add.php and its MySQL tables store it."""

from __future__ import annotations

import base64
import dataclasses
import re
import time
from typing import Any, Iterable

from .pages import Response
from .php import (ARCHIVE_COLUMNS, MEDIUMTEXT_BYTES, PhpFatalError, PhpValue, _SavedThenFatal,
                  cn_substr, dede_getmktime, html2text, mysql_column, mysql_int, mysql_utf8mb3,
                  php_empty, php_htmlspecialchars, php_loose_equals, php_loose_equals_zero, php_trim, _header)

# common.inc.php exits with "Request var not allow!" for any request key or
# value that starts like this.
REQUEST_GUARD_RE = re.compile(rb"^(cfg_|GLOBALS|_GET|_POST|_COOKIE|_SESSION)")

MSG_NO_TYPEID = "请指定文档的栏目！"
MSG_NO_CHANNEL = "文档为非指定的类型，请检查你发布内容的表单是否合法！"
MSG_WRONG_CHANNEL = "你所选择的栏目与当前模型不相符，请选择白色的选项！"
MSG_EMPTY_TITLE = "标题不能为空"

# How /_test/saves names the fault a save met.
FAULT_NAMES = {"drop_saves": "drop", "fail_saves_503": "503",
               "fail_saves_500_after_store": "500_after_store", "drop_after_store": "drop_after_store"}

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
        self.save_record: dict[str, Any] | None = None  # set when the request is an article save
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
    charset: str = "utf-8"                 # the edition's charset: what the stored bytes are

    TEXT_FIELDS = ("title", "shorttitle", "writer", "source", "keywords", "description", "body")

    def to_json(self) -> dict[str, Any]:
        out: dict[str, Any] = {
            "id": self.id, "typeid": self.typeid, "channel": self.channel,
            "pubdate": self.pubdate, "senddate": self.senddate, "sortrank": self.sortrank,
            "ismake": self.ismake, "arcrank": self.arcrank, "click": self.click,
            "url": self.url, "session": self.session,
        }
        cs = self.charset
        for name in self.TEXT_FIELDS:
            out.update(_bytes_json(name, getattr(self, name), cs))
        out["pubdate_text"] = self.pubdate_text
        out["charset"] = cs
        out["fields"] = _php_json(self.fields, cs)
        out["pairs"] = [{**_bytes_json("name", n, cs), **_bytes_json("value", v, cs)}
                        for n, v in self.pairs]
        out["raw_body_b64"] = base64.b64encode(self.raw_body).decode("ascii")
        from .uploads import save_extras  # noqa: PLC0415 - uploads imports this module
        out.update(save_extras(self.fields, self.body, cs))
        return out


def _bytes_json(name: str, data: bytes, charset: str = "utf-8") -> dict[str, str]:
    """A text as `name` (readable, in the edition's charset) and `name_b64` (the exact bytes)."""
    return {name: data.decode(charset, "replace"),
            name + "_b64": base64.b64encode(data).decode("ascii")}


def _php_json(value: PhpValue, charset: str = "utf-8") -> Any:
    if isinstance(value, dict):
        return [{"key": k if isinstance(k, int) else k.decode(charset, "replace"),
                 "key_b64": None if isinstance(k, int) else base64.b64encode(k).decode("ascii"),
                 "value": _php_json(v, charset)} for k, v in value.items()]
    return _bytes_json("text", value, charset)


class SaveMixin:
    """article_add.php's save (part of DedeSite)."""

    def _msg(self, lines, message: str) -> tuple[Response, float]:
        return Response(b"HTTP/1.1 200 OK", lines, self._show_msg(message, "-1")), 0.0

    def _save(self, lines, req, session, backurl, now) -> tuple[Response, float]:
        cfg = self._config
        cs = self._cs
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
        source = self._text("未知") if php_empty(source) else source
        pubdate = dede_getmktime(v.get(b"pubdate"), cfg["cli_time"], cs)
        if pubdate == b"":
            raise PhpFatalError("TypeError: Unsupported operand types: string + int")
        senddate = int(now)
        ishtml = v.get(b"ishtml")
        ismake = -1 if php_loose_equals_zero(ishtml) else 0
        title = (v.get(b"title") or b"").replace(b'"', self._text("＂"))
        title = php_htmlspecialchars(cn_substr(title, cfg["title_maxlen"], cs), cs)
        shorttitle = cn_substr(v.get(b"shorttitle") or b"", 36, cs)
        writer = cn_substr(writer, 20, cs)
        source = cn_substr(source, 30, cs)
        description = cn_substr(v.get(b"description") or b"", cfg["description_len"], cs)
        keywords = cn_substr(v.get(b"keywords") or b"", 60, cs)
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
            description = cn_substr(html2text(body, cs), cfg["description_len"], cs)
            description = php_trim(re.sub(rb"#p#|#e#", b"", description))

        # utf8 (3-byte) tables only exist on the UTF-8 edition; the GBK one stores bytes as sent.
        utf8mb3 = cfg["utf8mb3"] and cs == "utf-8"

        def column(name: str, value: bytes) -> bytes:
            if utf8mb3:
                value = mysql_utf8mb3(value)
            if cfg["mysql_columns"]:
                width, is_char = ARCHIVE_COLUMNS[name]
                value = mysql_column(value, width, is_char, cs)
            return value

        stored_body = mysql_utf8mb3(body) if utf8mb3 else body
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
        fault = self._take_fault("fail_saves_500_after_store", "drop_after_store")
        failing = (cfg["php8_form_bug"] and not session.opened_add_form) or fault == "fail_saves_500_after_store"
        article = Article(
            id=arc_id, typeid=typeid_num, channel=mysql_int(channelid, -32768, 32767),
            title=column("title", title), shorttitle=column("shorttitle", shorttitle),
            writer=column("writer", writer), source=column("source", source),
            keywords=column("keywords", keywords), description=column("description", description),
            body=stored_body, pubdate=pub, senddate=senddate, sortrank=pub,
            pubdate_text=time.strftime("%Y-%m-%d %H:%M:%S", time.gmtime(pub + cfg["cli_time"] * 3600)),
            ismake=ismake if (ismake == -1 or failing) else 1,
            arcrank=mysql_int(v.get(b"arcrank"), -32768, 32767), click=click, url=url,
            session=session.sid, fields=req.post, pairs=req.post_pairs, raw_body=req.body,
            charset=cs)
        self._articles.append(article)
        if req.save_record is not None:
            req.save_record.update(stored=True, id=arc_id, session=session.sid,
                                   fault=FAULT_NAMES.get(fault or ""))
        delay = cfg["save_delay_ms"]
        if fault == "drop_after_store":
            session.opened_add_form = True
            return Response.drop(), delay
        if failing:
            # PHP 8 stops on count(null) after storing the row: HTTP 500, empty body.
            session.opened_add_form = True
            raise _SavedThenFatal(delay)
        session.opened_add_form = True
        self._make_article_page(article)
        page = self._page("article_saved", TYPEID=self._attr(typeid), AID=arc_id, ARTURL=url, BACKURL=backurl,
                          TASKS=self._task_frame(typeid, arc_id))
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

