"""What visitors see: the static pages a DedeCMS site makes, and the admin pages that make them.

As the real site (captures 40-45b): a save with ishtml=1 writes its article page only; its answer
holds the task frame (task_do.php) that re-makes the neighbouring article pages (makeprenext), the
home page (makeindex) and the category and its parents (makeparenttype), as the settings
make_prenext, make_index and make_andcat ask. makehtml_list_action.php makes a category's list
pages (list_<id>_<n>.html and index.html), 50 pages a request, one category a request;
makehtml_homepage.php makes /index.html (showmod=1) or deletes it (showmod=0).

The made pages live in memory (path -> bytes); tests read them through /_test/pages and
/_test/page?path=... The message pages and the admin forms are the captured bytes; the visitor
pages are small pages holding the captured 上一篇/下一篇 and list markup.
"""

from __future__ import annotations

import collections
import html
import math
import re
from typing import Any

from .pages import TEMPLATE_DIR, _gbk_page, encode_text
from .response import Response
from .php import _scalar, mysql_int

UPDATE_PAGES = ("task_do.php", "makehtml_list.php", "makehtml_list_action.php", "makehtml_homepage.php")
PAGE_FAULTS = ("", "500", "drop", "login", "loop", "endless", "garbage", "offsite")
HIDE_TASK_TABLE = b"window.parent.document.getElementById('tgtable').style.display='none';\r\n"
TASK_FRAME = (
    "<table width='80%' style='border:1px dashed #cdcdcd;margin-left:20px;margin-bottom:15px' "
    "id='tgtable' align='left'><tr><td bgcolor='#EBF5C9'>&nbsp;<strong>正在进行相关内容更新，"
    "请完成前不要进行其它操作：</strong>\r\n</td></tr>\r\n<tr><td>\r\n<iframe name='stafrm' "
    "frameborder='0' id='stafrm' width='100%' height='200px' src='{src}'></iframe>\r\n</td></tr>\r\n</table>")

# The visitor pages: the default templates' markup where the captures show it.
ARTICLE_PAGE = (
    "<html>\r\n<head>\r\n<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\" />\r\n"
    "<title>{title}_{typename}</title>\r\n</head>\r\n<body>\r\n<h2>{title}</h2>\r\n"
    "<div class=\"content\">{body}</div>\r\n<div class=\"context\">\r\n<ul>\r\n"
    "<li>上一篇：{prev} </li> <li>下一篇：{next} </li>\r\n</ul>\r\n</div>\r\n</body>\r\n</html>\r\n")
LIST_PAGE = (
    "<html>\r\n<head>\r\n<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\" />\r\n"
    "<title>{typename}</title>\r\n</head>\r\n<body>\r\n<ul class=\"e2\">\r\n{items}</ul>\r\n"
    "<div class=\"dede_pages\"><ul class=\"pagelist\">{pages}</ul></div>\r\n</body>\r\n</html>\r\n")
HOME_PAGE = (
    "<html>\r\n<head>\r\n<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\" />\r\n"
    "<title>我的网站</title>\r\n</head>\r\n<body>\r\n<ul class=\"c1 ico2\">\r\n{items}</ul>\r\n"
    "</body>\r\n</html>\r\n")
HOME_ROWS = 10
MAKE_LIST_DONE = "完成所有栏目列表更新！"


def _load(name: str, charset: str) -> bytes:
    page = (TEMPLATE_DIR / f"{name}.html").read_bytes()
    return page if charset == "utf-8" else _gbk_page(page)


_TEMPLATES = {cs: {name: _load(name, cs) for name in ("showmsg_end", "makehtml_list", "makehtml_homepage")}
              for cs in ("utf-8", "gbk")}
_PLACEHOLDER_RE = re.compile(rb"\{\{([A-Z0-9_]+)\}\}")
_LINK_RE = re.compile(rb"<a href='([^']*)'>([^<]*)</a>")


def _fill(template: bytes, **values: bytes) -> bytes:
    parts = {k.encode(): v for k, v in values.items()}
    return _PLACEHOLDER_RE.sub(lambda m: parts.get(m.group(1), m.group(0)), template)


class UpdatesMixin:
    """The web root's made pages and the admin pages that make them (part of DedeSite)."""

    def _reset_pages(self) -> None:
        self._files: dict[str, bytes] = {}
        self._page_requests: collections.Counter[str] = collections.Counter()
        self._endless = 0
        # The categories a list-making job walks, by the category it started from (DedeCMS keeps
        # them in a cache file between the hops, whose URLs do not carry them).
        self._list_jobs: dict[int, list[int]] = {}

    # ---- the visitor pages ---------------------------------------------------

    def _visible(self) -> list:
        return [a for a in self._articles if a.arcrank > -1 and a.ismake != -1]

    def _cat(self, typeid: int):
        return next((c for c in self._categories() if c.id == typeid), None)

    def _enc(self, text: str) -> bytes:
        return encode_text(text, self._cs)

    def _page_text(self, template: str, **values: bytes) -> bytes:
        page = template if self._cs == "utf-8" else template.replace("charset=utf-8", "charset=gb2312")
        return _fill(_fill_braces(self._enc(page)), **{k.upper(): v for k, v in values.items()})

    def _link(self, article) -> bytes:
        return b"<a href='" + article.url.encode() + b"'>" + article.title + b"</a>"

    def _make_article_page(self, article) -> None:
        """MakeArchives(): the article's static page with its neighbours of the same category."""
        if article.ismake == -1 or not article.url.endswith(".html"):
            return
        same = [a for a in self._visible() if a.typeid == article.typeid]
        prev = max((a for a in same if a.id < article.id), key=lambda a: a.id, default=None)
        nxt = min((a for a in same if a.id > article.id), key=lambda a: a.id, default=None)
        none = self._enc("没有了")
        cat = self._cat(article.typeid)
        self._files[article.url] = self._page_text(
            ARTICLE_PAGE, title=article.title, typename=self._enc(cat.name if cat else ""),
            body=article.body, prev=self._link(prev) if prev else none,
            next=self._link(nxt) if nxt else none)

    def _make_list(self, typeid: int, first: int, count: int) -> tuple[int, int]:
        """Pages first .. first+count-1 of a category's list; gives (pages made, pages in all)."""
        cat = self._cat(typeid)
        if cat is None:
            return 0, 0
        ids = self._son_ids(typeid)
        rows = sorted((a for a in self._visible() if a.typeid in ids), key=lambda a: (-a.sortrank, -a.id))
        size = self._config["list_page_size"]
        total = max(1, math.ceil(len(rows) / size))
        last = min(total, first + count - 1)
        for page in range(first, last + 1):
            items = b"".join(b"<li>" + self._link(a) + b"</li>\r\n"
                             for a in rows[(page - 1) * size:page * size])
            pages = b"".join(b"<li><a href='list_%d_%d.html'>%d</a></li>" % (typeid, n, n)
                             for n in range(1, total + 1))
            data = self._page_text(LIST_PAGE, typename=self._enc(cat.name), items=items, pages=pages)
            self._files[f"{cat.dir}/list_{typeid}_{page}.html"] = data
            if page == 1:
                self._files[f"{cat.dir}/index.html"] = data
        return max(0, last - first + 1), total

    def _make_home(self) -> None:
        rows = sorted(self._visible(), key=lambda a: (-a.sortrank, -a.id))[:HOME_ROWS]
        items = b"".join(b"<li>" + self._link(a) + b"</li>\r\n" for a in rows)
        self._files["/index.html"] = self._page_text(HOME_PAGE, items=items)

    def _top_ids(self, typeid: int) -> list[int]:
        """GetTopids(): the category, then its parents up to the top."""
        out: list[int] = []
        cat = self._cat(typeid)
        while cat is not None and cat.id not in out:
            out.append(cat.id)
            cat = self._cat(cat.parent) if cat.parent else None
        return out

    # ---- the save's task frame -------------------------------------------------

    def _task_frame(self, typeid: bytes, aid: int) -> bytes:
        """GetUpdateTest(): the frame that runs the tasks the settings ask for, or nothing."""
        cfg = self._config
        tasks = [name for name, on in (("makeprenext", cfg["make_prenext"]), ("makeindex", cfg["make_index"]),
                                       ("makeparenttype", cfg["make_andcat"])) if on]
        if not tasks:
            return b""
        src = (b"task_do.php?typeid=" + self._attr(typeid) + b"&aid=" + str(aid).encode() +
               b"&dopost=" + tasks[0].encode() + b"&nextdo=" + ",".join(tasks[1:]).encode())
        before, _, after = TASK_FRAME.partition("{src}")
        return self._enc(before) + src + self._enc(after)

    # ---- the admin pages ---------------------------------------------------------

    def _end_msg(self, msg: bytes, hide: bool) -> bytes:
        return _fill(_TEMPLATES[self._cs]["showmsg_end"], HIDE=HIDE_TASK_TABLE if hide else b"", MSG=msg)

    def _update_fault(self, page: str, req, lines) -> Response | None:
        cfg = self._config
        if not cfg["page_fault"] or cfg["page_fault_count"] <= 0:
            return None
        if cfg["page_fault_page"] and cfg["page_fault_page"] != page:
            return None
        if cfg["page_fault"] == "newform" and page != "makehtml_homepage.php":
            return None
        self._config = {**cfg, "page_fault_count": cfg["page_fault_count"] - 1}
        kind = cfg["page_fault"]
        query = req.request_uri.decode("latin-1").partition("?")[2]
        target = page + ("?" + query if query else "")
        if kind == "500":
            return Response(b"HTTP/1.0 500 Internal Server Error", lines, b"")
        if kind == "drop":
            return Response.drop()
        if kind == "login":
            return Response(b"HTTP/1.1 302 Found", lines + [b"location:" + self._login_url(req.request_uri)], b"")
        if kind == "garbage":
            return Response(b"HTTP/1.1 200 OK", lines, b"<html><body>\x00\xff\xfe Fatal error</body></html>")
        if kind == "newform":
            static = cfg["home_static"]
            form = _fill(_TEMPLATES[self._cs]["makehtml_homepage"],
                         CHECKED0=b"" if static else b" checked='checked'",
                         CHECKED1=b"checked='checked'" if static else b"")
            return Response(b"HTTP/1.1 200 OK", lines, form.replace(
                b'<input type="hidden" name="dopost"',
                b'<input type="checkbox" name="makeall" value="1" checked>'
                b'<input type="hidden" name="dopost"', 1))
        if kind == "loop":
            return Response(b"HTTP/1.1 200 OK", lines, self._show_msg("继续执行其它任务...", target, 100))
        if kind == "offsite":
            return Response(b"HTTP/1.1 200 OK", lines, self._show_msg(
                "继续执行其它任务...", "http://example.invalid/dede/" + target, 100))
        self._endless += 1  # endless: always one more step
        return Response(b"HTTP/1.1 200 OK", lines, self._show_msg(
            "继续执行其它任务...", f"{page}?typeid=1&step={self._endless}", 100))

    def _update_page(self, page: str, req, lines) -> Response:
        v = req.vars
        key = page
        if page == "task_do.php":
            key += ":" + (_scalar(v.get(b"dopost")) or b"").decode("latin-1", "replace")
        self._page_requests[key] += 1
        fault = self._update_fault(page, req, lines)
        if fault is not None:
            return fault
        ok = b"HTTP/1.1 200 OK"
        if page == "task_do.php":
            return Response(ok, lines, self._task_do(v))
        if page == "makehtml_list.php":
            options = []

            def walk(parent: int, depth: int) -> None:
                for cat in self._children(parent):
                    options.append(f"<option value='{cat.id}'>{'─' * depth}{cat.name}</option>\r\n")
                    walk(cat.id, depth + 1)
            walk(0, 0)
            return Response(ok, lines, _fill(_TEMPLATES[self._cs]["makehtml_list"],
                                             OPTIONS=self._enc("".join(options))))
        if page == "makehtml_list_action.php":
            return Response(ok, lines, self._make_list_action(v))
        # makehtml_homepage.php
        if (other := self._release_home(v, lines)) is not None:
            return other
        if _scalar(v.get(b"dopost")) != b"make":
            static = self._config["home_static"]
            return Response(ok, lines, _fill(_TEMPLATES[self._cs]["makehtml_homepage"],
                                             CHECKED0=b"" if static else b" checked='checked'",
                                             CHECKED1=b"checked='checked'" if static else b""))
        showmod = mysql_int(_scalar(v.get(b"showmod")), 0, 1)
        if _scalar(v.get(b"saveset")) == b"1":
            self._config = {**self._config, "home_static": showmod == 1}
        if showmod == 1:
            self._make_home()
            return Response(ok, lines, self._enc("成功更新主页HTML：/var/www/dedecms/dede/../index.html<br />"
                                                 "<a href='../index.html' target='_blank'>浏览...</a><br />"))
        self._files.pop("/index.html", None)
        return Response(ok, lines, self._enc("采用动态浏览模式：<a href='../index.php' target='_blank'>"
                                             "浏览...</a><br />"))

    def _task_do(self, v) -> bytes:
        dopost = (_scalar(v.get(b"dopost")) or b"").decode("latin-1", "replace")
        nextdo = [t for t in (_scalar(v.get(b"nextdo")) or b"").decode("latin-1", "replace").split(",") if t]
        typeid = mysql_int(_scalar(v.get(b"typeid")), 0, 65535)
        aid = mysql_int(_scalar(v.get(b"aid")), 0, 2**31 - 1)

        def next_url() -> str:
            url = f"task_do.php?f=0&typeid={typeid}&aid={aid}&dopost={nextdo[0]}"
            return url + ("&nextdo=" + ",".join(nextdo[1:]) if len(nextdo) > 1 else "")

        if dopost == "makeprenext":
            same = [a for a in self._visible() if a.typeid == typeid]
            for pick in (max((a for a in same if a.id < aid), key=lambda a: a.id, default=None),
                         min((a for a in same if a.id > aid), key=lambda a: a.id, default=None)):
                if pick is not None:
                    self._make_article_page(pick)
            if nextdo:
                return self._show_msg("完成下篇文档更新任务！ 继续执行其它任务...", next_url(), 500)
            return self._end_msg(self._enc("<b>完成上下篇文档更新任务！完成所有更新任务！</b>"), True)
        if dopost == "makeindex":
            self._make_home()
            if nextdo:
                return self._show_msg("完成主页更新！ 现在跳转到其它更新任务...", next_url(), 500)
            return self._end_msg(self._enc("<b>完成主页更新！完成所有更新任务！</b>"), True)
        if dopost == "makeparenttype":
            top = self._top_ids(typeid)
            cur = mysql_int(_scalar(v.get(b"curpage")), 0, 2**31 - 1)
            if cur < len(top):
                self._make_list(top[cur], 1, 1)
            if cur + 1 < len(top):
                return self._show_msg(f"完成栏目:{top[cur]}  更新，继续更新其它栏目...",
                                      f"task_do.php?f=0&typeid={typeid}&aid={aid}&curpage={cur + 1}"
                                      f"&dopost=makeparenttype", 500)
            done = top[cur] if cur < len(top) else typeid
            return self._end_msg(self._enc(f"完成栏目:{done}  更新！<br /><b>完成栏目更新任务，完成所有更新任务！</b>"),
                                 True)
        return self._end_msg(self._enc("<b>完成所有更新任务！</b>"), True)

    def _make_list_action(self, v) -> bytes:
        typeid = mysql_int(_scalar(v.get(b"typeid")), 0, 65535)
        upnext = _scalar(v.get(b"upnext"))
        maxpagesize = max(1, mysql_int(_scalar(v.get(b"maxpagesize")), 0, 100000) or 50)
        pageno = mysql_int(_scalar(v.get(b"pageno")), 0, 2**31 - 1)
        mkpage = max(1, mysql_int(_scalar(v.get(b"mkpage")), 0, 2**31 - 1))
        uppage = (_scalar(v.get(b"uppage")) or b"0").decode("latin-1")
        if v.get(b"pageno") is not None and typeid in self._list_jobs:
            ids = self._list_jobs[typeid]
        elif typeid == 0:
            ids = [c.id for c in self._categories()]
        elif upnext == b"1":
            ids = [typeid] + sorted(self._son_ids(typeid) - {typeid})
        else:
            ids = [typeid]
        self._list_jobs[typeid] = ids
        if pageno >= len(ids):
            return self._end_msg(self._enc(MAKE_LIST_DONE), False)
        cur = ids[pageno]
        made, total = self._make_list(cur, mkpage, maxpagesize)
        common = f"maxpagesize={maxpagesize}&typeid={typeid}"
        if mkpage + made <= total and made > 0:
            return self._show_msg(f"栏目：{cur}，继续进行操作...",
                                  f"makehtml_list_action.php?gotype=&uppage={uppage}&mkpage={mkpage + made}"
                                  f"&{common}&pageno={pageno}&isremote=0&serviterm=", 100)
        if pageno + 1 < len(ids):
            return self._show_msg(f"成功创建栏目：{cur}，继续进行操作！",
                                  f"makehtml_list_action.php?gotype=&uppage={uppage}&{common}"
                                  f"&pageno={pageno + 1}&isremote=0&serviterm=", 100)
        cat = self._cat(cur)
        link = f"<a href='{cat.dir if cat else ''}/index.html' target='_blank'>浏览栏目</a>"
        return self._end_msg(self._enc(MAKE_LIST_DONE + link), False)

    # ---- what tests read ---------------------------------------------------------

    def seed_articles(self, typeid: int, count: int) -> dict[str, Any]:
        """Stores `count` articles into a category at once, as earlier runs would have (for
        measurements on a large category); their pages are not made."""
        from .forms import Article
        cat = self._cat(typeid)
        if cat is None or not 0 < count <= 100_000:
            raise ValueError("an existing category and a count of 1..100000 are expected")
        with self._lock:
            now = int(self._clock())
            for _ in range(count):
                aid = self._next_id
                self._next_id += 1
                title = self._enc(f"旧文章 {aid}")
                self._articles.append(Article(
                    id=aid, typeid=typeid, channel=1, title=title, shorttitle=b"", writer=b"admin",
                    source=b"", keywords=b"", description=b"", body=b"x", pubdate=now - 86400,
                    pubdate_text="", senddate=now - 86400, sortrank=now - 86400, ismake=1, arcrank=0,
                    click=0, url=f"{cat.dir}/old/{aid}.html", session="", fields={}, pairs=[],
                    raw_body=b"", charset=self._cs))
            return {"articles": len(self._articles)}

    def pages_state(self) -> dict[str, Any]:
        with self._lock:
            return {"files": sorted(self._files), "requests": dict(self._page_requests),
                    "home_static": self._config["home_static"]}

    def page(self, path: str) -> dict[str, Any]:
        """A made page: whether it exists, its 上一篇/下一篇 links and the links it lists."""
        with self._lock:
            data = self._files.get(path)
            cs = self._cs
        if data is None:
            return {"path": path, "exists": False}
        text = data.decode("utf-8" if cs == "utf-8" else "gb18030", "replace")

        def neighbour(word: str) -> dict[str, str] | None:
            m = re.search(word + "：(?:<a href='([^']*)'>([^<]*)</a>|没有了)", text)
            if m is None or m.group(1) is None:
                return None
            return {"href": m.group(1), "title": html.unescape(m.group(2))}
        listed = re.search('<ul class="(?:e2|c1 ico2)">(.*?)</ul>', text, re.S)
        links = [{"href": m.group(1), "title": html.unescape(m.group(2))}
                 for m in re.finditer("<li><a href='([^']*)'>([^<]*)</a></li>", listed.group(1) if listed else "")]
        return {"path": path, "exists": True, "prev": neighbour("上一篇"), "next": neighbour("下一篇"),
                "list": links, "charset": cs, "size": len(data)}


def _fill_braces(page: bytes):
    """Turns the visitor templates' {name} parts into the fill() placeholders."""
    return re.sub(rb"\{([a-z]+)\}", lambda m: b"{{" + m.group(1).upper() + b"}}", page)


def test_api(site, route: str, method: str, query: dict[str, list[str]],
             payload: Any = None) -> tuple[str, Any] | None:
    """The /_test/ routes of the made pages; nothing for another route."""
    if route == "pages" and method == "GET":
        return "200 OK", site.pages_state()
    if route == "seed" and method == "POST":
        payload = payload or {}
        return "200 OK", site.seed_articles(int(payload.get("typeid", 0)), int(payload.get("count", 0)))
    if route == "page" and method == "GET":
        return "200 OK", site.page(query.get("path", [""])[0])
    return None
