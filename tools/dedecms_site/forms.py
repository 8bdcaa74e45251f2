"""The article save and the storage of an article the way DedeCMS's article_add.php and its
MySQL tables store it (the form decoding it reads lives in request.py)."""

from __future__ import annotations

import base64
import dataclasses
import re
import time
from typing import Any

from .php import (ARCHIVE_COLUMNS, MEDIUMTEXT_BYTES, PhpFatalError, PhpValue, _SavedThenFatal,
                  cn_substr, dede_getmktime, html2text, mysql_column, mysql_int, mysql_utf8mb3,
                  php_empty, php_htmlspecialchars, php_loose_equals, php_loose_equals_zero, php_trim)
from .request import (REQUEST_GUARD_RE, _bytes_json, _guard, _php_json, _PhpRequest,  # noqa: F401
                      _redact_field, parse_form_pairs, parse_php_cookies, parse_php_form, php_urldecode)
from .response import Response

MSG_NO_TYPEID = "请指定文档的栏目！"
MSG_NO_CHANNEL = "文档为非指定的类型，请检查你发布内容的表单是否合法！"
MSG_WRONG_CHANNEL = "你所选择的栏目与当前模型不相符，请选择白色的选项！"
MSG_EMPTY_TITLE = "标题不能为空"

# How /_test/saves names the fault a save met.
FAULT_NAMES = {"drop_saves": "drop", "fail_saves_503": "503",
               "fail_saves_500_after_store": "500_after_store", "drop_after_store": "drop_after_store"}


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
    # Columns an edit set apart from the form it was saved from (flag, litpic, tags), and how
    # many edits the article had.
    columns: dict[str, Any] = dataclasses.field(default_factory=dict)
    edits: int = 0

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
        out.update(self.columns)
        out["edits"] = self.edits
        return out


class SaveMixin:
    """article_add.php's save (part of DedeSite)."""

    def _msg(self, lines, message: str) -> tuple[Response, float]:
        return Response(b"HTTP/1.1 200 OK", lines, self._show_msg(message, "-1")), 0.0

    def _save(self, lines, req, session, backurl, now) -> tuple[Response, float]:
        cfg = self._config
        cs = self._cs
        v = req.vars
        self._release_save(req)  # include/uploadsafe.inc.php runs first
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

