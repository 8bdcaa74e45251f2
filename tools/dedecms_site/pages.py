"""The admin pages: the real page bytes with their dynamic parts filled in."""

from __future__ import annotations

import email.utils
import html
import math
import re
import secrets
import time
from pathlib import Path

from .config import Category
from .php import _scalar, mysql_int, mysql_like_contains, mysql_number, php_empty, php_urlencode
from .response import CHARSETS, PAGE_CHARSET, Response, content_type_line  # noqa: F401
from .session_state import Session

TEMPLATE_DIR = Path(__file__).resolve().with_name("templates")
# The log-in form's captcha field and image, as the real page has them.
CAPTCHA_BLOCK = (
    "\t   <dt>验证码：</dt>\r\n"
    '\t   <dd><input id="vdcode" type="text" name="validate" style="text-transform:uppercase;"/>'
    '<img id="vdimgck" align="absmiddle" onClick="this.src=this.src+\'?\'" style="cursor: pointer;" '
    'alt="看不清？点击更换" src="../include/vdimgck.php"/>\r\n'
    '           <a href="#" onClick="changeAuthCode();">看不清？ </a></dd>\r\n'
    "\t\t"
)

MSG_LOGIN_OK = "成功登录，正在转向管理管理主页！"
MSG_BAD_PASSWORD = "你的密码错误!"
MSG_NO_USER = "你的用户名不存在!"
MSG_INCOMPLETE = "用户和密码没填写完整!"
MSG_BAD_CAPTCHA = "验证码不正确!"
MSG_BAD_CATALOG = "对不起，你指的栏目可能有误！"


def encode_text(text: str, charset: str = "utf-8") -> bytes:
    """A text of the site (message, category name) in the edition's bytes; a character GBK
    lacks becomes "?", as the GBK database stores it."""
    return text.encode("utf-8") if charset == "utf-8" else text.encode("gbk", "replace")


def _gbk_page(page: bytes) -> bytes:
    """The GBK edition's page: the same markup in GBK bytes, gb2312 in its meta line."""
    text = page.decode("utf-8")
    text = text.replace("charset=utf-8", "charset=gb2312").replace("V57_UTF8_SP2", "V57_GBK_SP2")
    return text.encode("gbk")


def _load_templates() -> dict[str, dict[str, bytes]]:
    pages: dict[str, dict[str, bytes]] = {"utf-8": {}, "gbk": {}}
    for name in ("showmsg", "login", "content_list", "content_list_row", "article_add",
                 "article_saved"):
        page = (TEMPLATE_DIR / f"{name}.html").read_bytes()
        pages["utf-8"][name] = page
        pages["gbk"][name] = _gbk_page(page)
    return pages


TEMPLATES = _load_templates()
_PLACEHOLDER_RE = re.compile(rb"\{\{([A-Z_]+)\}\}")
# The page makers (updates.py).
UPDATE_PAGE_NAMES = ("task_do.php", "makehtml_list.php", "makehtml_list_action.php", "makehtml_homepage.php")
# content_list.php shows 30 articles a page.
LIST_PAGE_SIZE = 30


def fill(template: str, charset: str = "utf-8", **values: bytes | str | int) -> bytes:
    """A template of the edition with {{KEY}} parts replaced in one pass (a value that holds
    "{{...}}" stays as it is); texts are encoded for the edition, bytes go in as they are."""
    parts: dict[bytes, bytes] = {}
    for key, value in values.items():
        if isinstance(value, int):
            value = str(value)
        if isinstance(value, str):
            value = encode_text(value, charset)
        parts[key.encode()] = value
    return _PLACEHOLDER_RE.sub(lambda m: parts.get(m.group(1), m.group(0)), TEMPLATES[charset][template])


def html_attr(data: bytes, charset: str = "utf-8") -> bytes:
    if charset == "utf-8":
        return html.escape(data.decode("utf-8", "replace"), quote=True).encode("utf-8")
    return (data.replace(b"&", b"&amp;").replace(b"<", b"&lt;").replace(b">", b"&gt;")
            .replace(b'"', b"&quot;").replace(b"'", b"&#x27;"))


def show_msg(msg: str, gourl: str | bytes, limittime: int = 0, charset: str = "utf-8",
             page: bytes | None = None) -> bytes:
    """DedeCMS ShowMsg(): a page that writes the message and moves on with JavaScript."""
    if isinstance(gourl, str):
        gourl = gourl.encode("utf-8")
    elif charset == "utf-8":
        gourl = gourl.decode("utf-8", "replace").encode("utf-8")
    litime = limittime or 1000
    if gourl == b"-1":
        gourl = b"javascript:history.go(-1);"
        if limittime == 0:
            litime = 5000
    # The real page writes the target unescaped; quotes here could break out of
    # the script, so they are escaped.
    gourl = gourl.replace(b"\\", b"\\\\").replace(b"'", b"\\'").replace(b"<", b"%3C").replace(
        b">", b"%3E").replace(b"\r", b"").replace(b"\n", b"")
    if page is not None:  # another release's message page
        values = {b"MSG": encode_text(msg, charset), b"GOURL": gourl, b"TIME": str(litime).encode()}
        return _PLACEHOLDER_RE.sub(lambda m: values.get(m.group(1), m.group(0)), page)
    return fill("showmsg", charset, MSG=msg, GOURL=gourl, TIME=litime)


class PagesMixin:
    """The pages behind the log-in check (part of DedeSite)."""

    @property
    def _cs(self) -> str:
        """The edition's charset: "utf-8" or "gbk"."""
        return self._config["charset"]

    def _text(self, text: str) -> bytes:
        return encode_text(text, self._cs)

    def _page(self, template: str, **values: bytes | str | int) -> bytes:
        return fill(template, self._cs, **values)

    def _show_msg(self, msg: str, gourl: str | bytes, limittime: int = 0) -> bytes:
        return show_msg(msg, gourl, limittime, self._cs, self._release_template("showmsg"))

    def _attr(self, data: bytes) -> bytes:
        return html_attr(data, self._cs)

    # ---- pages behind the log-in check -------------------------------------

    def _admin_page(self, page, req, session, new_session, now) -> tuple[Response, float]:
        cfg = self._config
        admin = cfg["admin_dir"]
        lines = self._base_headers(req.headers, now) + [content_type_line(self._cs)]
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
        if (self._release.csrf_cookies and req.method in ("GET", "HEAD") and
                php_empty(_scalar(req.cookies.get(self._csrf_name.encode())))):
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
            backurl = b"<a href='" + self._attr(goback) + self._text("'>[<u>记忆的列表页</u>]</a> &nbsp;")
        v = req.vars
        if page == "index.php":
            return Response(b"HTTP/1.1 200 OK", lines, self._index_page()), 0.0
        if page == "content_list.php":
            lines.append(b"Set-Cookie: ENV_GOBACK_URL=" + php_urlencode(req.request_uri).encode() +
                         b"; expires=" + email.utils.formatdate(now + 3600, usegmt=True).encode() +
                         b"; Max-Age=3600; path=/")
            return Response(b"HTTP/1.1 200 OK", lines, self._content_list(v)), 0.0
        if page == "catalog_do.php":
            return self._catalog_do(lines, v), 0.0
        if page in UPDATE_PAGE_NAMES:
            return self._update_page(page, req, lines), 0.0
        if page in ("article_edit.php", "archives_do.php"):
            return self._edit_page(page, req, session, lines, backurl, now)
        # article_add.php
        if _scalar(v.get(b"dopost")) != b"save":
            return Response(b"HTTP/1.1 200 OK", lines, self._add_form(session, v, backurl, now)), 0.0
        return self._save(lines, req, session, backurl, now)

    def _content_list(self, v) -> bytes:
        """content_list.php: the newest articles first, 30 a page, narrowed by channelid, cid
        and keyword (CONCAT(title, writer) LIKE '%keyword%': the stored, HTML-escaped title)."""
        cfg = self._config
        channelid = _scalar(v.get(b"channelid"))
        cid = mysql_int(_scalar(v.get(b"cid")), -2**31, 2**31 - 1)
        keyword = _scalar(v.get(b"keyword")) or b""
        rows = [a for a in self._articles if a.arcrank > -2]
        if not php_empty(channelid):
            rows = [a for a in rows if a.channel == mysql_number(channelid)]
        if cid != 0:
            ids = self._son_ids(cid)
            rows = [a for a in rows if a.typeid in ids]
        if keyword:
            found = mysql_like_contains(keyword, self._cs)
            rows = [a for a in rows if found(a.title + a.writer)]
        rows.sort(key=lambda a: a.id, reverse=True)
        count = len(rows)
        pageno = max(1, mysql_int(_scalar(v.get(b"pageno")), -2**31, 2**31 - 1))
        shown = rows[(pageno - 1) * LIST_PAGE_SIZE:pageno * LIST_PAGE_SIZE]
        names = {c.id: c.name for c in self._categories()}
        html_state = {1: "已生成", -1: "仅动态"}
        rank_names = {0: "开放浏览", -1: "待审核稿件", 10: "注册会员", 50: "中级会员", 100: "高级会员"}
        out = []
        for a in shown:
            out.append(self._page(
                "content_list_row", ID=a.id, TITLE=a.title, TYPEID=a.typeid,
                DATE=time.strftime("%Y-%m-%d", time.gmtime(a.senddate + cfg["cli_time"] * 3600)),
                TYPENAME=names.get(a.typeid, ""), CLICK=a.click,
                HTML=html_state.get(a.ismake, "<font color='red'>未生成</font>"),
                RANK=rank_names.get(a.arcrank, "不限"),
                CHECKED="<font color='red'>未审核</font>" if a.arcrank == -1 else "审核通过",
                PUBLISHER=cfg["account"]))
        return self._page("content_list", ROWS=b"".join(out), OPTIONS=self._list_options(),
                          COUNT=count, PAGES=math.ceil(count / LIST_PAGE_SIZE),
                          KEYWORD=self._attr(keyword))

    def _son_ids(self, cid: int) -> set[int]:
        """GetSonIds(): a category and every category below it."""
        ids, todo = {cid}, [cid]
        while todo:
            parent = todo.pop()
            for cat in self._categories():
                if cat.parent == parent and cat.id not in ids:
                    ids.add(cat.id)
                    todo.append(cat.id)
        return ids

    def _login_url(self, uri: bytes) -> bytes:
        # 5.6 and 5.7 SP1 send a relative address.
        folder = "" if self._release.relative_login_redirect else self._config["admin_dir"]
        return (folder + "login.php?gotopage=" + php_urlencode(uri)).encode()

    def _index_page(self) -> bytes:
        page = ("<html>\r\n<head>\r\n<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">\r\n"
                "<title>织梦内容管理系统 V57_UTF8_SP2</title>\r\n</head>\r\n<body>\r\n"
                "<a href='content_list.php?channelid=1'>文档管理</a>\r\n"
                "<a href='catalog_do.php?channelid=1&cid=0&dopost=addArchives'>添加文档</a>\r\n"
                "</body>\r\n</html>\r\n").encode()
        return page if self._cs == "utf-8" else _gbk_page(page)

    def _catalog_do(self, lines, v) -> Response:
        dopost = _scalar(v.get(b"dopost"))
        channelid = _scalar(v.get(b"channelid"))
        cid = _scalar(v.get(b"cid"))
        if dopost != b"addArchives":
            return Response(b"HTTP/1.1 200 OK", lines, self._show_msg(MSG_BAD_CATALOG, "-1"))
        if php_empty(cid) and php_empty(channelid):
            lines.append(b"location:article_add.php")
            return Response(b"HTTP/1.1 302 Found", lines, b"")
        if not php_empty(channelid):
            channel = mysql_number(channelid) if channelid is not None else 0
        else:
            cat = self._category_by_text(cid or b"")
            channel = cat.channel if cat else 0
        if channel != 1:
            return Response(b"HTTP/1.1 200 OK", lines, self._show_msg(MSG_BAD_CATALOG, "-1"))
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
        return self._text("".join(out))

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
        return self._text("".join(out))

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
        values = dict(PHPSESSID=session.sid, CID=cid, CHANNELID=channelid, BACKURL=backurl,
                      OPTIONS=self._option_list(cid, channelid), CLICK=self._rand.randint(50, 200),
                      PUBDATE=pubdate)
        page = self._release_add_form(**values)
        return page if page is not None else self._page("article_add", **values)

