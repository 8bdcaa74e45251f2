"""PHP sessions, DedeCMS's cookies and the log-in that lives in the session."""

from __future__ import annotations

import email.utils
import hashlib
import re
import secrets
from typing import Any

from .config import LOGIN_CHARS_RE
from .pages import (CAPTCHA_BLOCK, MSG_BAD_CAPTCHA, MSG_BAD_PASSWORD, MSG_INCOMPLETE,  # noqa: F401
                    MSG_LOGIN_OK, MSG_NO_USER)
from .php import _scalar, php_empty, php_trim
from .request import _bytes_json, _PhpRequest, parse_php_cookies
from .response import Response, content_type_line
from .session_state import Session, SessionLocks  # noqa: F401

# DedeCMS adds this fixed suffix to the name of the check cookie that goes
# with every cookie it sets (PutCookie).
COOKIE_TWIN_SUFFIX = "1BH21ANI1AGD297L1FF21LN02BGE1DNG"
SESSION_ID_CHARS = "0123456789abcdefghijklmnopqrstuv"  # PHP, 5 bits per char
PHP_SESSION_ID_RE = re.compile(r"^[a-zA-Z0-9,\-]{1,256}$")
# PHP keeps session files until a clean-up; this bounds a long demo or benchmark run.
MAX_SESSIONS = 100_000


def request_session_id(headers: list[tuple[str, str]]) -> str:
    """The PHPSESSID a request carries, when PHP would use it; else ""."""
    raw = parse_php_cookies(v for k, v in headers if k.lower() == "cookie").get(b"PHPSESSID")
    sid = raw.decode("latin-1") if isinstance(raw, bytes) else ""
    return sid if PHP_SESSION_ID_RE.match(sid) else ""


class SessionMixin:
    """Cookies, sessions and login.php (part of DedeSite)."""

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
        for n, v in ((name, value), (name + self._release.cookie_twin, self._twin(value))):
            lines.append(f"Set-Cookie: {n}={v}; expires={expires}; Max-Age={max_age}; path=/".encode())
        return lines

    def _drop_cookie(self, name: str) -> list[bytes]:
        return [f"Set-Cookie: {n}=deleted; expires=Thu, 01 Jan 1970 00:00:01 GMT; Max-Age=0; path=/".encode()
                for n in (name, name + self._release.cookie_twin)]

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
        lines = self._base_headers(req.headers, now) + [content_type_line(self._cs)]
        lines += self._session_lines(session, new_session)
        lines += [b"Expires: Thu, 19 Nov 1981 08:52:00 GMT",
                  b"Cache-Control: no-store, no-cache, must-revalidate", b"Pragma: no-cache"]
        v = req.vars
        if _scalar(v.get(b"dopost")) != b"login":
            gotopage = _scalar(v.get(b"gotopage")) or b""
            return Response(b"HTTP/1.1 200 OK", lines, self._login_page(gotopage)), 0.0

        userid = v.get(b"userid")
        pwd = v.get(b"pwd")
        record: dict[str, Any] = {
            "time": now, "t_ms": self._mono_ms(), "session": session.sid,
            **_bytes_json("userid", _scalar(userid) or b""),
            "pwd_sha256": hashlib.sha256(_scalar(pwd) or b"").hexdigest(),
            "pwd_length": len(_scalar(pwd) or b""),
        }
        if cfg["captcha"]:
            validate = _scalar(v.get(b"validate"))
            validate = b"" if php_empty(validate) else php_trim(validate).lower()
            if cfg["captcha_code"]:
                expected = cfg["captcha_code"].lower().encode()
            else:
                # Every attempt that checks the code spends it: the next one needs a new image.
                expected = session.captcha_code.lower().encode()
                session.captcha_code = ""
            if validate == b"" or validate != expected:
                return self._login_answer(lines, record, "captcha", MSG_BAD_CAPTCHA, "login.php")
        if php_empty(userid) or php_empty(pwd):
            return self._login_answer(lines, record, "incomplete", MSG_INCOMPLETE, "login.php")
        result = self._check_user(_scalar(userid) or b"", _scalar(pwd) or b"")
        if result == -1:
            return self._login_answer(lines, record, "no_user", MSG_NO_USER, "login.php")
        if result == -2:
            return self._login_answer(lines, record, "bad_password", MSG_BAD_PASSWORD, "login.php")
        session.user_id = 1
        session.logins += 1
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
        if result != "ok":
            return Response(b"HTTP/1.1 200 OK", lines, self._login_refusal(message, gourl)), 0.0
        return Response(b"HTTP/1.1 200 OK", lines, self._show_msg(message, gourl, 1000)), 0.0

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

