"""Editing a stored article as DedeCMS 5.7.88 does it (captures 52-62, GBK 12-22).

archives_do.php?aid=N&dopost=editArchives only redirects to article_edit.php?aid=N (HTTP 500
with an empty body for an id that does not exist). article_edit.php shows the edit form with
every column of the article (its 更新时间 field holds the time the form was opened, not the
stored one) or "读取档案基本信息出错!" for a missing id. Its save overwrites every column from
the POST: a field left out empties it (click 0, flags gone, a missing ishtml turns the article
dynamic), an empty tags field keeps the old tags, a pubdate of digits is taken as a unix time,
and it answers "成功更改文章！" even for an id that does not exist. The save re-makes the
article's own page only (no task frame); a category change gives a new address and leaves the
old static page where it was.

The other releases' edit forms and answers (5.8's UIkit form, the fields older releases lack,
their line ends) come from release_pages.py; what each form holds is in releases.py.
"""

from __future__ import annotations

import re
import time
from typing import Any

from .forms import MSG_NO_CHANNEL, MSG_NO_TYPEID, MSG_WRONG_CHANNEL
from .pages import TEMPLATE_DIR, _gbk_page
from .php import (PhpFatalError, _scalar, cn_substr, dede_getmktime, html2text, mysql_int,
                  php_empty, php_htmlspecialchars, php_loose_equals_zero, php_trim)
from .response import Response
from .uploads import FLAG_ORDER, save_extras

EDIT_PAGES = ("article_edit.php", "archives_do.php")
MSG_NO_ARCHIVE = "读取档案基本信息出错!"
FLAG_NAMES = {"h": "头条", "c": "推荐", "f": "幻灯", "a": "特荐", "s": "滚动", "b": "加粗",
              "p": "图片", "j": "跳转"}
RANK_NAMES = {0: "开放浏览", -1: "待审核稿件", 10: "注册会员", 50: "中级会员", 100: "高级会员"}
# Columns a person may change on the site through the test API, and their kinds.
SITE_EDITABLE = {"title": "text", "shorttitle": "text", "writer": "text", "source": "text",
                 "keywords": "text", "description": "text", "body": "text", "click": "int",
                 "typeid": "int", "flag": "str", "tags": "str", "litpic": "str"}


def _load(name: str, charset: str) -> bytes:
    page = (TEMPLATE_DIR / f"{name}.html").read_bytes()
    return page if charset == "utf-8" else _gbk_page(page)


_TEMPLATES = {cs: {name: _load(name, cs) for name in ("article_edit", "article_edited")}
              for cs in ("utf-8", "gbk")}
_PLACEHOLDER_RE = re.compile(rb"\{\{([A-Z0-9_]+)\}\}")


def _fill(template: bytes, **values: bytes | str | int) -> bytes:
    parts = {k.encode(): v if isinstance(v, bytes) else str(v).encode() for k, v in values.items()}
    return _PLACEHOLDER_RE.sub(lambda m: parts.get(m.group(1), m.group(0)), template)


def _is_edit_request(path: str, query: str, admin_dir: str) -> bool:
    """archives_do.php serves uploads too: only its editArchives request is the edit's."""
    if path == admin_dir + "article_edit.php":
        return True
    return path == admin_dir + "archives_do.php" and re.search(r"(^|&)dopost=editArchives(&|$)", query) is not None


class EditMixin:
    """archives_do.php?dopost=editArchives and article_edit.php (part of DedeSite)."""

    def _reset_edits(self) -> None:
        self._edit_log: list[dict[str, Any]] = []
        self._stray_tag_rows = 0

    def _is_edit_request(self, path: str, query: str) -> bool:
        return _is_edit_request(path, query, self._config["admin_dir"])

    def _article_by_id(self, aid: int):
        return next((a for a in self._articles if a.id == aid), None)

    def _edit_page(self, page, req, session, lines, backurl, now) -> tuple[Response, float]:
        v = req.vars
        if page == "archives_do.php":
            aid = mysql_int(_scalar(v.get(b"aid")), 0, 2**31 - 1)
            if self._article_by_id(aid) is None:
                # PHP 8 stops on the missing row: HTTP 500, empty body.
                raise PhpFatalError("TypeError: archives_do.php:39")
            lines.append(b"location:article_edit.php?aid=%d" % aid)
            return Response(b"HTTP/1.1 302 Found", lines, b""), 0.0
        if req.method == "POST":
            # 5.8's include/uploadsafe.inc.php runs first: a chosen files[] stops PHP 8, as does
            # GetMkTime() on its own datetime-local pubdate; litpic_b64 is written as a file.
            self._release_save(req)
        if _scalar(v.get(b"dopost")) != b"save":
            aid = mysql_int(_scalar(v.get(b"aid")), 0, 2**31 - 1)
            article = self._article_by_id(aid)
            if article is None:
                return Response(b"HTTP/1.1 200 OK", lines, self._show_msg(MSG_NO_ARCHIVE, "-1")), 0.0
            return Response(b"HTTP/1.1 200 OK", lines, self._edit_form(session, article, now)), 0.0
        return self._edit_save(lines, req, session, backurl, now)

    # ---- the form ------------------------------------------------------------------

    def _columns(self, article) -> dict[str, Any]:
        """The columns the form shows beside the article's own attributes."""
        cs = self._cs
        extras = save_extras(article.fields, article.body, cs)

        def field(name: str, default: bytes = b"") -> bytes:
            value = article.fields.get(name.encode())
            return value if isinstance(value, bytes) else default
        columns = {
            "flag": extras["flag"], "litpic": extras["litpic"].encode(cs),
            "tags": ",".join(extras["tags"]).encode(cs), "weight": extras["weight"],
            "redirecturl": field("redirecturl"), "typeid2": field("typeid2"),
            "voteid": mysql_int(field("voteid"), 0, 2**31 - 1), "notpost": mysql_int(field("notpost"), 0, 1),
            "color": field("color"), "money": mysql_int(field("money"), 0, 2**31 - 1),
            "filename": field("filename"), "templet": field("templet"),
        }
        for key, value in article.columns.items():  # what an edit or a person changed since
            if key == "tags":
                columns["tags"] = ",".join(value).encode(cs)
            elif key == "litpic":
                columns["litpic"] = value.encode(cs)
            else:
                columns[key] = value
        return columns

    def _edit_form(self, session, article, now: float) -> bytes:
        cs = self._cs
        cols = self._columns(article)
        letters = cols["flag"].split(",") if cols["flag"] else []
        boxes = []
        for c in FLAG_ORDER:
            checked = "  checked='checked'" if c in letters else ""
            click = " onclick='ShowUrlTr()'" if c == "j" else ""
            boxes.append(f"<input class='np' type='checkbox' name='flags[]' id='flags{c}' value='{c}'"
                         f"{checked}{click} />{FLAG_NAMES[c]}[{c}]")
        pubdate = time.strftime("%Y-%m-%d %H:%M:%S", time.gmtime(now + self._config["cli_time"] * 3600))
        attr = self._attr
        page = self._release_edit_form(_TEMPLATES[cs]["article_edit"])
        omit = str(self._config["edit_form_omits"]).encode()
        if omit:
            page = page.replace(b"name='" + omit + b"'", b"name='" + omit + b"_'").replace(
                b'name="' + omit + b'"', b'name="' + omit + b'_"')
        return _fill(
            page, PHPSESSID=session.sid, AID=article.id,
            TITLE=article.title, SHORTTITLE=attr(article.shorttitle), FLAGS=self._text("".join(boxes)),
            REDIRECTURL=attr(cols["redirecturl"]), TAGS=attr(cols["tags"]), WEIGHT=cols["weight"],
            PICNAME=attr(cols["litpic"]), SOURCE=attr(article.source), WRITER=attr(article.writer),
            OPTIONS=self._option_list(article.typeid, article.channel), TYPEID2=attr(cols["typeid2"]),
            BODY=attr(article.body), VOTEID=cols["voteid"],
            NOTPOST0=b"" if cols["notpost"] else b" checked='1'",
            NOTPOST1=b" checked='1'" if cols["notpost"] else b"",
            CLICK=article.click, COLOR=attr(cols["color"]), ARCRANK=article.arcrank,
            RANKNAME=self._text(RANK_NAMES.get(article.arcrank, "开放浏览")),
            ISHTML1=b"" if article.ismake == -1 else b" checked",
            ISHTML0=b" checked" if article.ismake == -1 else b"",
            PUBDATE=pubdate, PUBDATE_LOCAL=pubdate[:16].replace(" ", "T"), MONEY=cols["money"],
            KEYWORDS=attr(article.keywords),
            DESCRIPTION=attr(article.description), FILENAME=attr(cols["filename"]),
            TEMPLET=attr(cols["templet"]))

    def _edited_page(self) -> bytes:
        return self._release_edited(_TEMPLATES[self._cs]["article_edited"])

    # ---- the save -------------------------------------------------------------------

    def _edit_save(self, lines, req, session, backurl, now) -> tuple[Response, float]:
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
        aid = mysql_int(_scalar(v.get(b"id")), 0, 2**31 - 1)
        pubdate = dede_getmktime(_scalar(v.get(b"pubdate")), cfg["cli_time"], cs)
        if pubdate == b"":
            raise PhpFatalError("TypeError: Unsupported operand types: string + int")
        extras = save_extras(req.post, v.get(b"body") or b"", cs)
        article = self._article_by_id(aid)
        with self._lock:
            self._edit_log.append({"seq": len(self._edit_log) + 1, "aid": aid, "session": session.sid,
                                   "stored": article is not None})
        if article is None:
            # The UPDATE meets no row, yet the answer is the same; the tag sync adds rows for the id.
            if extras["tags"]:
                self._stray_tag_rows += len(extras["tags"])
            page = _fill(self._edited_page(), TYPEID=self._attr(typeid), AID=aid,
                         ARTURL=f"/plus/view.php?aid={aid}", BACKURL=backurl)
            return Response(b"HTTP/1.1 200 OK", lines, page), 0.0

        title = (v.get(b"title") or b"").replace(b'"', self._text("＂"))
        title = php_htmlspecialchars(cn_substr(title, cfg["title_maxlen"], cs), cs)
        body = v.get(b"body") or b""
        description = cn_substr(v.get(b"description") or b"", cfg["description_len"], cs)
        if description == b"" and cfg["description_len"] > 0:
            description = cn_substr(html2text(body, cs), cfg["description_len"], cs)
            description = php_trim(re.sub(rb"#p#|#e#", b"", description))
        ismake = -1 if php_loose_equals_zero(v.get(b"ishtml")) else 1
        pub = mysql_int(pubdate, 0, 2**32 - 1)
        sortup = mysql_int(_scalar(v.get(b"sortup")), 0, 65535)
        typeid_num = mysql_int(typeid, 0, 65535)
        cat = self._category_by_text(typeid)
        if ismake == -1:
            url = f"/plus/view.php?aid={aid}"
        else:
            local = time.gmtime(article.senddate + cfg["cli_time"] * 3600)
            url = f"{cat.dir if cat else ''}/{time.strftime('%Y', local)}/{time.strftime('%m%d', local)}/{aid}.html"
        old_tags = self._columns(article)["tags"]
        with self._lock:
            article.title = title
            article.shorttitle = cn_substr(v.get(b"shorttitle") or b"", 36, cs)
            article.writer = cn_substr(v.get(b"writer") or b"", 20, cs)
            article.source = cn_substr(v.get(b"source") or b"", 30, cs)
            article.keywords = cn_substr(v.get(b"keywords") or b"", 60, cs)
            article.description = description
            article.body = body
            article.typeid = typeid_num
            article.pubdate = pub
            article.sortrank = pub + sortup * 86400
            article.pubdate_text = time.strftime("%Y-%m-%d %H:%M:%S", time.gmtime(pub + cfg["cli_time"] * 3600))
            article.ismake = ismake
            article.arcrank = mysql_int(_scalar(v.get(b"arcrank")), -32768, 32767)
            article.click = mysql_int(_scalar(v.get(b"click")), 0, 16777215)
            article.url = url
            article.fields = req.post
            article.pairs = req.post_pairs
            article.raw_body = req.body
            # An empty tags field leaves the tags as they were.
            article.columns = {"tags": extras["tags"] if extras["tags"] else
                               [t for t in old_tags.decode(cs, "replace").split(",") if t]}
            article.edits += 1
        self._make_article_page(article)
        if self._take_fault("drop_after_store") is not None:
            return Response.drop(), cfg["save_delay_ms"]
        page = _fill(self._edited_page(), TYPEID=self._attr(typeid), AID=aid, ARTURL=url,
                     BACKURL=backurl)
        return Response(b"HTTP/1.1 200 OK", lines, page), cfg["save_delay_ms"]

    # ---- what tests do and read ------------------------------------------------------

    def edit_on_site(self, aid: int, changes: dict[str, Any]) -> dict[str, Any]:
        """A person's edit in the backend: the given columns changed (texts as UTF-8 strings),
        the article's page made again."""
        cs = self._cs
        with self._lock:
            article = self._article_by_id(aid)
            if article is None:
                raise ValueError(f"no article {aid}")
            for key, value in changes.items():
                kind = SITE_EDITABLE.get(key)
                if kind is None:
                    raise ValueError(f"column {key} cannot be changed here")
                if kind == "int":
                    setattr(article, key, int(value))
                elif kind == "text":
                    setattr(article, key, str(value).encode(cs, "replace"))
                elif key == "tags":
                    article.columns = {**article.columns, "tags": [t for t in str(value).split(",") if t]}
                else:
                    article.columns = {**article.columns, key: str(value)}
            article.edits += 1
        self._make_article_page(article)
        return article.to_json()

    def article(self, aid: int) -> dict[str, Any]:
        with self._lock:
            article = self._article_by_id(aid)
            if article is None:
                return {"id": aid, "exists": False}
            return {"exists": True, **article.to_json()}

    def edits(self) -> dict[str, Any]:
        with self._lock:
            return {"saves": [dict(e) for e in self._edit_log], "stray_tag_rows": self._stray_tag_rows}


def test_api(site, route: str, method: str, query: dict[str, list[str]],
             payload: Any = None) -> tuple[str, Any] | None:
    """The /_test/ routes of editing; nothing for another route."""
    if route == "article" and method == "GET":
        return "200 OK", site.article(int(query.get("id", ["0"])[0]))
    if route == "edit_article" and method == "POST":
        payload = payload or {}
        changes = payload.get("changes", {})
        if not isinstance(changes, dict):
            raise ValueError("changes is an object of columns")
        return "200 OK", site.edit_on_site(int(payload.get("id", 0)), changes)
    if route == "edits" and method == "GET":
        return "200 OK", site.edits()
    return None
