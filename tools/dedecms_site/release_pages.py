"""What the other releases serve differently (part of DedeSite): their message and log-in
pages, add form and home page maker as captured, their editors' image upload pages, 5.8's
thumbnail inside the save and the log-in errors of 5.6. The data is in releases.py."""

from __future__ import annotations

import hashlib
import html
import re
from typing import Any

from .pages import CAPTCHA_BLOCK
from .php import PhpFatalError, _header, _scalar
from .releases import RELEASES, TEMPLATES, UPLOAD_PAGES, Release
from .request import _PhpRequest
from .response import Response, content_type_line
from .uploads import (IMAGE_EXTS, MSG_BAD_EXT, MSG_BAD_TYPE, MSG_NO_FILE, inline_litpic,
                      parse_multipart, sniff_image)

_PLACEHOLDER_RE = re.compile(rb"\{\{([A-Z_]+)\}\}")
# Rows of 5.7.88's edit form that older releases lack: 审核意见 (its archives log) and 投票.
_EDIT_ROWS = {
    "remark": re.compile(
        rb'\s*<tr>\s*<td height="24" colspan="2" class="bline">\s*<table[^>]*>\s*<tr>\s*<td width="90">'
        rb'\s*&nbsp;\xe5\xae\xa1\xe6\xa0\xb8\xe6\x84\x8f\xe8\xa7\x81\xef\xbc\x9a.*?</table>\s*</td>\s*</tr>', re.S),
    "voteid": re.compile(rb'\s*<tr>\s*<td width="90" height="22">&nbsp;\xe6\x8a\x95\xe7\xa5\xa8\xef\xbc\x9a</td>.*?</tr>',
                         re.S),
}


def _crlf(page: bytes) -> bytes:
    return page.replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")


def fill_page(page: bytes, **values: bytes | str | int) -> bytes:
    parts = {k.encode(): (str(v) if isinstance(v, int) else v) for k, v in values.items()}
    parts = {k: (v.encode("utf-8") if isinstance(v, str) else v) for k, v in parts.items()}
    return _PLACEHOLDER_RE.sub(lambda m: parts.get(m.group(1), m.group(0)), page)


class ReleaseMixin:
    """The pages of the release the site is set to (part of DedeSite)."""

    @property
    def _release(self) -> Release:
        return RELEASES[self._config["release"]]

    def _release_template(self, name: str) -> bytes | None:
        return TEMPLATES[self._release.name].get(name)

    # ---- log-in -------------------------------------------------------------

    def _login_page(self, gotopage: bytes) -> bytes:
        captcha_on = self._config["captcha"]
        page = self._release_template("login")
        if page is None:
            return self._page("login", GOTOPAGE=self._attr(gotopage),
                              CAPTCHA=CAPTCHA_BLOCK if captcha_on else b"")
        block = self._release_template("captcha_block") if captcha_on else b""
        return fill_page(page, GOTOPAGE=self._attr(gotopage), CAPTCHA=block or b"")

    def _login_refusal(self, message: str, gourl: str) -> bytes:
        """The answer to a refused log-in: 5.6 alerts in front of its log-in page."""
        if self._release.login_errors_as_alert:
            return (b'<script>alert("' + message.encode("utf-8") + b'");</script>' +
                    self._login_page(b""))
        if self._release.bad_password_back and gourl == "login.php" and message == "你的密码错误!":
            return self._show_msg(message, "-1", 1000)
        return self._show_msg(message, gourl, 1000)

    # ---- article_add.php ------------------------------------------------------

    def _release_add_form(self, **values: Any) -> bytes | None:
        page = self._release_template("article_add")
        if page is None:
            return None
        pubdate = values["PUBDATE"]
        local = pubdate[:16].replace(" ", "T")
        return fill_page(page, PUBDATE_LOCAL=local, **values)

    def _release_save(self, req: _PhpRequest) -> None:
        """5.8's save: a chosen file in files[] stops PHP 8 (HTTP 500, nothing stored); a
        litpic_b64 data URL is written as the thumbnail's file."""
        if self._release.datetime_local_fatal and re.match(
                rb"\d{4}-\d{1,2}-\d{1,2}T", _scalar(req.vars.get(b"pubdate")) or b""):
            raise PhpFatalError("mktime(): Argument #4 ($month) must be of type ?int, string given")
        if self._release.thumbnail != "litpic_b64":
            return
        ctype = _header(req.headers, "content-type") or ""
        if ctype.lower().startswith("multipart/"):
            for part in parse_multipart(ctype, req.body):
                if part["name"] == "files[]" and part["filename"]:
                    raise PhpFatalError("getimagesize(): Argument #1 must be of type string, array given")
        value = _scalar(req.vars.get(b"litpic_b64"))
        if value:
            stored = inline_litpic(value)
            if stored is not None:
                self._stored_files[stored[0]] = stored[1]

    # ---- article_edit.php ---------------------------------------------------------

    def _release_edit_form(self, default: bytes) -> bytes:
        """The release's edit form: its own page, or 5.7.88's without the fields it lacks."""
        rel = self._release
        own = self._release_template("article_edit")
        if own is not None:
            return own
        page = default
        for name, row in _EDIT_ROWS.items():
            if name not in rel.edit_fields:
                page = row.sub(b"", page, count=1)
        return _crlf(page) if rel.edit_crlf else page

    def _release_edited(self, default: bytes) -> bytes:
        """The edit save's answer: 5.8 says 成功修改文章！ on its own UIkit page."""
        page = self._release_template("article_edited") or default
        return _crlf(page) if self._release.edit_crlf else page

    # ---- the editors' image upload pages ---------------------------------------

    def _release_upload_page(self, path: str) -> bool:
        """Whether `path` is this release's own editor upload page (not the 5.7 one)."""
        editor = self._release.editor
        if editor == "ckeditor3":
            return False
        return path == UPLOAD_PAGES[editor].replace("{admin}", self._config["admin_dir"]).replace(
            "/include/", self._site_root() + "include/", 1)

    def _site_root(self) -> str:
        return self._config["admin_dir"][:-1].rsplit("/", 1)[0] + "/"

    def _release_serves_57_upload(self) -> bool:
        """5.8 has no include/dialog/select_images_post.php (404)."""
        return self._release.editor != "ckeditor4"

    def _release_upload(self, method, target, path, query, headers, body, now) -> Response:
        cfg = self._config
        req = _PhpRequest(method, target, path, query.encode("latin-1", "replace"), headers, body,
                          cfg["post_max_size"])
        with self._lock:
            session, new_session = self._session_start(req, now)
            lines = self._base_headers(headers, now) + [content_type_line(self._cs)]
            lines += self._session_lines(session, new_session)
            lines += [b"Expires: Thu, 19 Nov 1981 08:52:00 GMT",
                      b"Cache-Control: no-store, no-cache, must-revalidate", b"Pragma: no-cache"]
            timeout = cfg["session_timeout"]
            if session.user_id is not None and timeout > 0 and now - session.last_active > timeout:
                session.user_id = None
            if session.user_id is None:
                lines.append(b"location:" + self._login_url(req.request_uri))
                return Response(b"HTTP/1.1 302 Found", lines, b"")
            session.last_active = now
            editor = self._release.editor
            if method != "POST":
                return Response(b"HTTP/1.1 200 OK", lines, self._text(
                    "<html><head><title>插入图片</title></head><body>"
                    "<form enctype=\"multipart/form-data\" name=\"form1\" id=\"form1\" method=\"post\">"
                    "<input name=\"imgfile1\" type=\"file\" /></form></body></html>"))
            parts = parse_multipart(_header(headers, "content-type") or "", body)
            fields = {p["name"]: p for p in parts}
            field = "upload" if editor == "ckeditor4" else "imgfile1"
            part = fields.get(field)
            record = {"page": path.rsplit("/", 1)[-1], "field": field, "session": session.sid,
                      "filename": part["filename"] if part else None,
                      "size": len(part["data"]) if part else 0,
                      "sha256": hashlib.sha256(part["data"]).hexdigest() if part else "",
                      "url": "", "refusal": ""}
            self._upload_log.append(record)
            if editor == "ckeditor4":
                token = _scalar(req.cookies.get(b"ckCsrfToken")) or b""
                sent = fields.get("ckCsrfToken", {}).get("data", b"")
                if len(token) < 32 or token != sent:
                    record["refusal"] = "ckCsrfToken"
                    return Response(b"HTTP/1.1 200 OK", lines, b'{"uploaded":0,"error":{"message":"' +
                                    "令牌不对，上传被拒绝".encode() + b'"}}')
            empty = part is None or not part["filename"] or not part["data"]
            too_large = part is not None and len(part["data"]) > cfg["upload_max_bytes"]
            ext = (part["filename"] or "").rsplit(".", 1)[-1].lower() if part and part["filename"] else ""
            kind = sniff_image(part["data"]) if part else ""
            if empty or too_large:
                message = MSG_NO_FILE
            elif ext not in IMAGE_EXTS:
                message = MSG_BAD_EXT
            elif not part["content_type"].startswith("image/") or not kind:
                message = MSG_BAD_TYPE
            else:
                message = ""
            if message:
                record["refusal"] = message
                if editor == "ckeditor4":
                    return Response(b"HTTP/1.1 200 OK", lines, b'{"uploaded":0,"error":{"message":"' +
                                    message.encode() + b'"}}')
                return Response(b"HTTP/1.1 200 OK", lines, self._show_msg(message, "-1"))
            fault = cfg["json_upload_fault"] if editor == "ckeditor4" else ""
            if fault == "notjson":
                return Response(b"HTTP/1.1 200 OK", lines, b"<html><head><title>500</title></head>"
                                b"<body>Fatal error</body></html>")
            if fault == "nourl":
                return Response(b"HTTP/1.1 200 OK", lines, b'{"uploaded":1,"fileName":"a.png"}')
            if fault == "offsite":
                return Response(b"HTTP/1.1 200 OK", lines,
                                b'{"url":"http:\\/\\/images.example.com\\/a.png","uploaded":1}')
            url = self._store_image(part["data"], kind, now)
            record["url"] = url
            if editor == "ckeditor4":
                escaped = url.replace("/", "\\/")
                name = url.split("/allimg/", 1)[-1].replace("/", "\\/")
                return Response(b"HTTP/1.1 200 OK", lines,
                                f'{{"url":"{escaped}","uploaded":1,"fileName":"{name}"}}'.encode())
            page = ("<HTML>\n<HEAD>\n<title>插入图片</title>\n"
                    "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\" />\n</HEAD>\n"
                    "<body bgcolor=\"#EBF6CD\" leftmargin=\"4\" topmargin=\"2\">\n"
                    "<form enctype=\"multipart/form-data\" name=\"form1\" id=\"form1\" method=\"post\">\n"
                    "<fieldset>\n\t\t\t<legend>上传后得到的图片HTML信息</legend>\n"
                    "\t\t\t<textarea name='imghtml' style='width:100%;height:250px;'>"
                    f"<img src=\"{url}\" width=\"120\" border=\"0\" height=\"80\" alt=\"\" "
                    f"style=\"cursor:pointer\" onclick=\"window.open('{html.escape(url)}')\" /><br />\n"
                    "</textarea>\n</fieldset>\n</form>\n</body>\n</HTML>\n")
            return Response(b"HTTP/1.1 200 OK", lines, page.encode())

    def _release_litpic_upload(self, lines) -> Response | None:
        """5.8's add form has no thumbnail upload: archives_do.php names no image."""
        if self._release.thumbnail != "litpic_b64":
            return None
        return Response(b"HTTP/1.1 200 OK", lines, b"")

    # ---- makehtml_homepage.php ---------------------------------------------------

    def _release_home(self, v, lines) -> Response | None:
        """5.6's maker has no showmod: its form makes the static home page."""
        if self._release.home_showmod:
            return None
        ok = b"HTTP/1.1 200 OK"
        if _scalar(v.get(b"dopost")) != b"make":
            return Response(ok, lines, self._release_template("makehtml_homepage") or b"")
        self._make_home()
        return Response(ok, lines, self._text(
            "成功更新主页HTML：/var/www/dedecms/dede/../index.html<br />"
            "<a href='../index.html' target='_blank'>浏览...</a>"))

    def release_info(self) -> dict[str, Any]:
        """The release's data, for tests (the edit form's fields and answer among it)."""
        rel = self._release
        return {"name": rel.name, "editor": rel.editor, "thumbnail": rel.thumbnail,
                "captcha_path": rel.captcha_path, "edit_title": rel.edit_title,
                "edit_ok": rel.edit_ok, "edit_fields": list(rel.edit_fields),
                "home_showmod": rel.home_showmod}

