"""The DedeCMS site: settings, state and the answer to one request."""

from __future__ import annotations

import base64
import collections
import contextlib
import dataclasses
import email.utils
import html
import random
import secrets
import threading
import time
import urllib.parse
from typing import Any, Callable

from . import captcha
from .config import DEFAULT_CONFIG, _check_config
from .forms import FAULT_NAMES, Article, SaveMixin, _bytes_json, _PhpRequest, _redact_field
from .pages import PagesMixin, Response, content_type_line
from .php import PhpFatalError, _SavedThenFatal, _header, _scalar
from .sessions import Session, SessionLocks, SessionMixin, request_session_id
from .edits import EDIT_PAGES, EditMixin
from .release_pages import ReleaseMixin
from .updates import UPDATE_PAGES, UpdatesMixin
from .uploads import UploadMixin

MAX_LOGGED_REQUESTS = 2000
MAX_LOGGED_BODY = 256 * 1024
MAX_SAVE_RECORDS = 100_000


@dataclasses.dataclass
class _Call:
    """One request's times (monotonic ms) and, for an article save, its record."""
    arrival_ms: float
    start_ms: float
    save: dict[str, Any] | None = None


class DedeSite(SessionMixin, PagesMixin, SaveMixin, UpdatesMixin, UploadMixin, EditMixin,
               ReleaseMixin):
    """The backend's state (settings, sessions, stored articles) and its pages.

    Thread-safe: any number of threads may call handle() and the other methods.
    """

    def __init__(self, clock: Callable[[], float] | None = None,
                 sleep: Callable[[float], None] | None = None,
                 monotonic: Callable[[], float] | None = None, **config: Any):
        """Settings as in DEFAULT_CONFIG (password is required); clock, sleep and monotonic
        replace time.time, time.sleep and time.monotonic, for tests."""
        cfg = dict(DEFAULT_CONFIG)
        cfg.update(config)
        self._lock = threading.RLock()
        self._config = _check_config(cfg)
        self._cookie_encode = secrets.token_hex(16)
        self._rand = random.Random()
        self._clock: Callable[[], float] = clock or time.time
        self._sleep: Callable[[float], None] = sleep or time.sleep
        self._monotonic: Callable[[], float] = monotonic or time.monotonic
        self._session_locks = SessionLocks()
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
        self._saves: collections.deque[dict[str, Any]] = collections.deque(maxlen=MAX_SAVE_RECORDS)
        self._save_seq = 0
        self._captcha_images = 0
        self._captcha_last: tuple[str, str] | None = None  # (session, code) of the newest image
        self._reset_pages()
        self._reset_uploads()
        self._reset_edits()

    def reset(self) -> None:
        """Forgets articles, sessions, log-ins, saves and the request log; keeps the settings."""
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

    def saves(self, since: int = 0) -> list[dict[str, Any]]:
        """Every save request in order of arrival (see SaveMixin): when it arrived, started and
        ended (monotonic ms), its session, title, fault, status and whether it stored an article."""
        with self._lock:
            return [dict(r) for r in self._saves if r["seq"] > since]

    def drops_pending(self) -> bool:
        """Whether a coming save is to be dropped (then even an interim answer must not go out)."""
        cfg = self._config
        return cfg["drop_saves"] > 0 or cfg["drop_after_store"] > 0

    def _take_fault(self, *keys: str) -> str | None:
        """Uses up one of the first fault counter that is set."""
        with self._lock:
            for key in keys:
                if self._config[key] > 0:
                    self._config = {**self._config, key: self._config[key] - 1}
                    return key
        return None

    def captcha(self) -> dict[str, Any]:
        """The captcha codes: each session's code still to be typed (as drawn), the newest
        image's code and session, the count of images served and the fixed code if one is set."""
        with self._lock:
            last = self._captcha_last
            return {
                "sessions": {s.sid: s.captcha_code for s in self._sessions.values() if s.captcha_code},
                "last": last[1] if last else None,
                "last_session": last[0] if last else None,
                "images": self._captcha_images,
                "fixed": self._config["captcha_code"] or None,
            }

    def _mono_ms(self) -> float:
        return self._monotonic() * 1000.0

    def state(self) -> dict[str, Any]:
        with self._lock:
            now = self._clock()
            return {
                "articles": len(self._articles),
                "next_id": self._next_id,
                "orphan_ids": list(self._orphan_ids),
                "sessions": [{"sid": s.sid, "logged_in": s.user_id is not None,
                              "idle_seconds": round(now - s.last_active, 3), "logins": s.logins}
                             for s in self._sessions.values()],
                "csrf_cookie": self._csrf_name,
            }

    # ---- request handling --------------------------------------------------

    def handle(self, method: str, target: str, headers: list[tuple[str, str]], body: bytes = b"",
               client: str = "") -> Response:
        """Answers one HTTP request (target is the request line's path and query). A dropped
        answer (Response.dropped) means: close the connection without sending anything."""
        arrival_ms = self._mono_ms()
        sid = request_session_id(headers) if self._config["session_lock"] else ""
        with self._session_locks.hold(sid) if sid else contextlib.nullcontext():
            return self._handle(method, target, headers, body, client, arrival_ms)

    def _handle(self, method, target, headers, body, client, arrival_ms) -> Response:
        cfg = self._config
        now = self._clock()
        call = _Call(arrival_ms, self._mono_ms())
        try:
            resp, extra_delay = self._dispatch(method.upper(), target, headers, body, now, call)
        except _SavedThenFatal as exc:
            resp, extra_delay = self._fatal(headers, now), exc.delay_ms
        except PhpFatalError:
            resp, extra_delay = self._fatal(headers, now), 0.0
        self._log_request(method, target, headers, body, resp, client, now)
        delay = (cfg["delay_ms"] + extra_delay) / 1000.0
        if delay > 0:
            self._sleep(delay)
        if call.save is not None:
            with self._lock:
                call.save.update(t_end_ms=self._mono_ms(), status=resp.status)
        return resp

    def _record_save(self, req: _PhpRequest, call: "_Call") -> dict[str, Any]:
        title = req.vars.get(b"title")
        title = title if isinstance(title, bytes) else b""
        with self._lock:
            self._save_seq += 1
            record = {"seq": self._save_seq, "t_ms": call.arrival_ms, "t_start_ms": call.start_ms,
                      "t_end_ms": None, "session": request_session_id(req.headers),
                      **_bytes_json("title", title, self._cs),
                      "stored": False, "id": None, "fault": None, "status": None}
            self._saves.append(record)
        return record

    def _unavailable(self, headers, now) -> Response:
        lines = self._base_headers(headers, now)[:-1] + [b"Content-Type: text/html; charset=UTF-8"]
        return Response(b"HTTP/1.1 503 Service Unavailable", lines,
                        b"<!doctype html><html><head><title>503 Service Unavailable</title></head>"
                        b"<body><h1>Service Unavailable</h1></body></html>")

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
            content_type_line(self._cs), b"Expires: Thu, 19 Nov 1981 08:52:00 GMT",
            b"Pragma: no-cache", b"Cache-Control:private"]
        return Response(b"HTTP/1.0 500 Internal Server Error", lines, b"")

    def _dispatch(self, method, target, headers, body, now, call: "_Call") -> tuple[Response, float]:
        cfg = self._config
        path, _, query = target.partition("?")
        path = path.split("#", 1)[0]
        if path.startswith("/_test/") or path == "/_test":
            return self._not_found(headers, now, path), 0.0
        admin = cfg["admin_dir"]
        if path == self._captcha_path():
            return self._captcha_image(method, target, path, query, headers, body, now), 0.0
        if self._release_upload_page(path):
            return self._release_upload(method, target, path, query, headers, body, now), 0.0
        if self._is_upload_page(path) and not self._is_edit_request(path, query):
            return self._upload(method, target, path, query, headers, body, now), 0.0
        served = self._serve_upload(headers, now, path)
        if served is not None:
            return served, 0.0
        pages = {"": "index.php", "index.php": "index.php", "login.php": "login.php",
                 "content_list.php": "content_list.php", "catalog_do.php": "catalog_do.php",
                 "article_add.php": "article_add.php", **{p: p for p in UPDATE_PAGES},
                 **{p: p for p in EDIT_PAGES}}
        if path == admin[:-1]:
            page = "dir-without-slash"
        elif path.startswith(admin) and path[len(admin):] in pages:
            page = pages[path[len(admin):]]
        else:
            return self._not_found(headers, now, path), 0.0

        req = _PhpRequest(method, target, path, query.encode("latin-1", "replace"), headers, body,
                          cfg["post_max_size"])
        if page == "article_add.php" and _scalar(req.vars.get(b"dopost")) == b"save":
            req.save_record = call.save = self._record_save(req, call)
            # Faults in front of the site: the save never reaches DedeCMS.
            fault = self._take_fault("drop_saves", "fail_saves_503")
            if fault is not None:
                with self._lock:
                    call.save["fault"] = FAULT_NAMES[fault]
                if fault == "drop_saves":
                    return Response.drop(), 0.0
                return self._unavailable(headers, now), 0.0
        if cfg["request_guard"] and req.guard_hit():
            lines = self._base_headers(headers, now) + [b"Content-type: text/html; charset=UTF-8"]
            return Response(b"HTTP/1.1 200 OK", lines, b"Request var not allow!"), 0.0

        with self._lock:
            session, new_session = self._session_start(req, now)
            if page == "login.php":
                return self._login_php(req, session, new_session, now)
            return self._admin_page(page, req, session, new_session, now)

    def _captcha_path(self) -> str:
        """include/vdimgck.php beside the admin directory (../include/ from its pages; 5.8: ../plus/)."""
        return self._config["admin_dir"][:-1].rsplit("/", 1)[0] + self._release.captcha_path

    def _captcha_image(self, method, target, path, query, headers, body, now) -> Response:
        """vdimgck.php: a new code in the session of the request's PHPSESSID (a new session
        without one), and its picture. Any query (the page adds ?tag=N) changes nothing."""
        cfg = self._config
        req = _PhpRequest(method, target, path, query.encode("latin-1", "replace"), headers, body,
                          cfg["post_max_size"])
        if cfg["request_guard"] and req.guard_hit():
            lines = self._base_headers(headers, now) + [b"Content-type: text/html; charset=UTF-8"]
            return Response(b"HTTP/1.1 200 OK", lines, b"Request var not allow!")
        with self._lock:
            session, new_session = self._session_start(req, now)
            code = cfg["captcha_code"].upper() or captcha.new_code(avoid=session.captcha_drawn)
            session.captcha_code = session.captcha_drawn = code
            self._captcha_images += 1
            self._captcha_last = (session.sid, code)
        ctype, image = captcha.draw(code)
        # session_start() sends the cache headers first; vdimgck.php replaces them.
        lines = self._base_headers(headers, now) + self._session_lines(session, new_session)
        lines += [b"Pragma:no-cache", b"Cache-Control:no-cache", b"Expires:0",
                  b"content-type:" + ctype.encode()]
        return Response(b"HTTP/1.1 200 OK", lines, image)

    def _not_found(self, headers, now, path) -> Response:
        lines = self._base_headers(headers, now) + [b"Content-Type: text/html; charset=UTF-8"]
        esc = html.escape(path).encode("utf-8", "replace")
        body = (b"<!doctype html><html><head><title>404 Not Found</title></head><body>"
                b"<h1>Not Found</h1><p>The requested resource <code class=\"url\">" + esc +
                b"</code> was not found on this server.</p></body></html>")
        return Response(b"HTTP/1.1 404 Not Found", lines, body)

