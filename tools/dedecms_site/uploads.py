"""Image uploads as DedeCMS 5.7 answers them: the editor's image dialog
(include/dialog/select_images_post.php, file part "upload") and the add form's thumbnail upload
(archives_do.php?dopost=uploadLitpic, file part "litpic"); the stored files served back under
/uploads/; the save's thumbnail and flag columns (picname, flags[], autolitpic)."""

from __future__ import annotations

import base64
import binascii
import hashlib
import re
import time
from typing import Any

from .request import _PhpRequest
from .response import Response, content_type_line
from .php import _header, _scalar, php_empty

MSG_NO_FILE = "你没有选择上传的文件!"
MSG_BAD_EXT = "你所上传的图片类型不在许可列表，请更改系统对扩展名限定的配置！"
MSG_BAD_TYPE = "上传的图片格式错误，请使用JPEG、GIF、PNG、WBMP格式的其中一种！"
LITPIC_NO_FILE = "你没指定要上传的文件或文件大小超过限制！"
LITPIC_BAD_TYPE = "文件类型不正确！"

IMAGE_EXTS = {"jpg": "image/jpeg", "jpeg": "image/jpeg", "gif": "image/gif", "png": "image/png"}
FLAG_ORDER = "hcfasbpj"


def sniff_image(data: bytes) -> str:
    if data.startswith(b"\xff\xd8\xff"):
        return "jpg"
    if data.startswith(b"\x89PNG\r\n\x1a\n"):
        return "png"
    if data.startswith((b"GIF87a", b"GIF89a")):
        return "gif"
    return ""


def parse_multipart(content_type: str, body: bytes) -> list[dict[str, Any]]:
    """The parts of a multipart/form-data body: name, filename (None for a text field),
    content_type and data."""
    m = re.search(r'boundary="?([^";,]+)"?', content_type or "")
    if not m:
        return []
    delimiter = b"--" + m.group(1).encode("latin-1")
    parts = []
    for chunk in body.split(delimiter)[1:]:
        if chunk.startswith(b"--"):
            break
        chunk = chunk[2:] if chunk.startswith(b"\r\n") else chunk
        head, sep, data = chunk.partition(b"\r\n\r\n")
        if not sep:
            continue
        if data.endswith(b"\r\n"):
            data = data[:-2]
        fields: dict[str, str] = {}
        for line in head.split(b"\r\n"):
            key, _, value = line.decode("utf-8", "replace").partition(":")
            fields[key.strip().lower()] = value.strip()
        disp = fields.get("content-disposition", "")
        name = re.search(r'\bname="([^"]*)"', disp)
        filename = re.search(r'\bfilename="([^"]*)"', disp)
        parts.append({"name": name.group(1) if name else "",
                      "filename": filename.group(1) if filename else None,
                      "content_type": fields.get("content-type", ""), "data": data})
    return parts


DATA_URL_RE = re.compile(rb"^data:image/(png|jpeg|jpg|gif);base64,([A-Za-z0-9+/=\r\n]+)$")


def inline_litpic(value: bytes) -> tuple[str, bytes] | None:
    """The file 5.8 writes for a litpic_b64 data URL (its thumbnail sent inside the save): its
    address and bytes; None when the value is no image data URL."""
    m = DATA_URL_RE.match(value.strip())
    if not m:
        return None
    try:
        data = base64.b64decode(m.group(2), validate=False)
    except (binascii.Error, ValueError):
        return None
    kind = sniff_image(data)
    if not kind:
        return None
    return f"/uploads/litimg/{hashlib.sha256(data).hexdigest()[:16]}.{kind}", data


class UploadMixin:
    """The two upload pages and /uploads/ (part of DedeSite)."""

    def _reset_uploads(self) -> None:
        self._stored_files: dict[str, bytes] = {}
        self._upload_log: list[dict[str, Any]] = []
        self._upload_seq = 0

    def uploads(self) -> list[dict[str, Any]]:
        """Every upload request in order: page, field, file name, size, sha256, the stored URL
        ("" when refused) and the refusal message."""
        with self._lock:
            return [dict(u) for u in self._upload_log]

    def stored_file(self, url: str) -> bytes | None:
        with self._lock:
            return self._stored_files.get(url)

    def _upload_dialog_path(self) -> str:
        return self._config["admin_dir"][:-1].rsplit("/", 1)[0] + "/include/dialog/select_images_post.php"

    def _is_upload_page(self, path: str) -> bool:
        return ((path == self._upload_dialog_path() and self._release_serves_57_upload()) or
                path == self._config["admin_dir"] + "archives_do.php")

    def _serve_upload(self, headers, now, path) -> Response | None:
        if not path.startswith("/uploads/"):
            return None
        data = self.stored_file(path)
        if data is None:
            return self._not_found(headers, now, path)
        ext = path.rsplit(".", 1)[-1].lower()
        lines = self._base_headers(headers, now) + [
            b"Content-Type: " + IMAGE_EXTS.get(ext, "application/octet-stream").encode()]
        return Response(b"HTTP/1.1 200 OK", lines, data)

    def _store_image(self, data: bytes, ext: str, now: float, suffix: str = "") -> str:
        local = time.gmtime(now + self._config["cli_time"] * 3600)
        self._upload_seq += 1
        name = f"1-{time.strftime('%y%m%d', local)}{self._upload_seq:06d}{suffix}.{ext}"
        url = f"/uploads/allimg/{time.strftime('%y%m%d', local)}/{name}"
        self._stored_files[url] = data
        return url

    def _upload(self, method, target, path, query, headers, body, now) -> Response:
        cfg = self._config
        req = _PhpRequest(method, target, path, query.encode("latin-1", "replace"), headers, body,
                          cfg["post_max_size"])
        dialog = path == self._upload_dialog_path()
        with self._lock:
            session, new_session = self._session_start(req, now)
            lines = self._base_headers(headers, now) + [content_type_line(self._cs)]
            lines += self._session_lines(session, new_session)
            lines += [b"Expires: Thu, 19 Nov 1981 08:52:00 GMT", b"Pragma: no-cache",
                      b"Cache-Control:private"]
            timeout = cfg["session_timeout"]
            if session.user_id is not None and timeout > 0 and now - session.last_active > timeout:
                session.user_id = None
            if session.user_id is None:
                lines.append(b"location:" + self._login_url(req.request_uri))
                return Response(b"HTTP/1.1 302 Found", lines, b"")
            session.last_active = now
            parts = parse_multipart(_header(headers, "content-type") or "", body)
            fields = {p["name"]: p for p in parts}
            field = "upload" if dialog else "litpic"
            part = fields.get(field)
            record = {"page": "select_images_post.php" if dialog else "archives_do.php",
                      "field": field, "session": session.sid,
                      "filename": part["filename"] if part else None,
                      "size": len(part["data"]) if part else 0,
                      "sha256": hashlib.sha256(part["data"]).hexdigest() if part else "",
                      "url": "", "refusal": ""}
            self._upload_log.append(record)
            if not dialog and _scalar(fields.get("dopost", {}).get("data", b"")) != b"uploadLitpic":
                record["refusal"] = "dopost"
                return Response(b"HTTP/1.1 200 OK", lines, self._show_msg("ERROR: Unknown dopost", "-1"))
            if not dialog and (other := self._release_litpic_upload(lines)) is not None:
                record["refusal"] = "no litpic upload on this release"
                return other
            if dialog and self._release.editor == "fckeditor":
                # 5.6's page reads imgfile, not CKEditor's upload.
                part = fields.get("imgfile")
            empty = part is None or not part["filename"] or not part["data"]
            too_large = part is not None and len(part["data"]) > cfg["upload_max_bytes"]
            ext = (part["filename"] or "").rsplit(".", 1)[-1].lower() if part and part["filename"] else ""
            kind = sniff_image(part["data"]) if part else ""
            if dialog:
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
                    return Response(b"HTTP/1.1 200 OK", lines, self._show_msg(message, "-1"))
                url = self._store_image(part["data"], kind, now)
                record["url"] = url
                func = _scalar(req.get.get(b"CKEditorFuncNum", b"")) or b"1"
                func = func if re.fullmatch(rb"[0-9]{1,4}", func) else b"1"
                answer = (b'<script type="text/javascript">window.parent.CKEDITOR.tools.callFunction(' +
                          func + b", '" + url.encode() + b"', '');</script>")
                return Response(b"HTTP/1.1 200 OK", lines, answer)
            if empty or too_large:
                message = LITPIC_NO_FILE
            elif ext not in IMAGE_EXTS or not kind:
                message = LITPIC_BAD_TYPE
            else:
                message = ""
            if message:
                record["refusal"] = message
                return Response(b"HTTP/1.1 200 OK", lines, self._text(
                    "<script language='javascript'>alert('" + message + "');</script>"))
            url = self._store_image(part["data"], kind, now, "-L")
            record["url"] = url
            if cfg["uplitpic_cut"]:
                script = ("<script language='javascript'>\n"
                          "                    parent.document.getElementById('uploadwait').style.display = 'none';\n"
                          f"                    window.open('imagecut.php?f=picname&isupload=yes&file={url}', "
                          "'popUpImagesWin', 'scrollbars=yes,resizable=yes,statebar=no,width=800,height=600,left=150, top=50');\n"
                          "                </script>")
            else:
                script = ("<script language='javascript'>\n"
                          "                    parent.document.getElementById('uploadwait').style.display = 'none';\n"
                          f"                    parent.document.form1.picname.value = '{url}';\n"
                          "                </script>")
            return Response(b"HTTP/1.1 200 OK", lines, script.encode())


def save_extras(fields: dict, body: bytes, charset: str) -> dict[str, Any]:
    """What article_add.php stores beside the texts: flag (flags[] joined, "p" added for a
    thumbnail), litpic (picname, or with autolitpic the first uploaded body image's "-lp" copy),
    tags (comma-separated, as dede_taglist holds them) and weight."""
    def text(name: str) -> bytes:
        value = fields.get(name.encode())
        return value if isinstance(value, bytes) else b""

    flags_raw = fields.get(b"flags")
    letters = []
    if isinstance(flags_raw, dict):
        for value in flags_raw.values():
            if isinstance(value, bytes):
                letters.append(value.decode("latin-1"))
    # A picture in litpic_b64 is a newly chosen one (5.8); its edit form keeps the old one in picname.
    stored = inline_litpic(text("litpic_b64")) if text("litpic_b64") else None
    litpic = stored[0].encode() if stored else text("picname").strip()
    if not litpic and text("autolitpic") == b"1":
        m = re.search(rb"""<img[^>]+src=["']?(/uploads/[^"' >]+)""", body, re.I)
        if m:
            stem, dot, ext = m.group(1).rpartition(b".")
            litpic = stem + b"-lp" + dot + ext
    if litpic and "p" not in letters:
        letters.append("p")
    flag = ",".join(c for c in FLAG_ORDER if c in letters)
    tags = [t.strip() for t in text("tags").replace("，".encode(charset), b",").split(b",")]
    weight_raw = text("weight")
    weight = int(weight_raw) if re.fullmatch(rb"-?[0-9]{1,9}", weight_raw) else 0
    return {"flag": flag, "litpic": litpic.decode(charset, "replace"),
            "tags": [t.decode(charset, "replace") for t in tags if t], "weight": weight}
