"""The HTTP server, the /_test/ control API and the command line."""

from __future__ import annotations

import argparse
import json
import os
import secrets
import signal
import sys
import threading
import traceback
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path
from typing import Any

from .config import DEFAULT_CATEGORIES
from . import edits, updates
from .releases import DEFAULT_RELEASE, RELEASE_NAMES
from .site import DedeSite

MAX_BODY = 64 * 1024 * 1024


class _Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server: "_Server"

    def log_message(self, format: str, *args: Any) -> None:  # noqa: A002 - base signature
        if self.server.verbose:
            sys.stderr.write("%s - %s\n" % (self.address_string(), format % args))

    def handle_expect_100(self) -> bool:
        # A save that is to be dropped must not get even the interim answer; the client then
        # sends its body after its own wait.
        if self.server.site.drops_pending() and self.path.split("?", 1)[0].endswith("/article_add.php"):
            return True
        return super().handle_expect_100()

    def _read_body(self) -> bytes | None:
        if "chunked" in (self.headers.get("Transfer-Encoding") or "").lower():
            chunks, total = [], 0
            while True:
                line = self.rfile.readline(1024)
                if not line:
                    return None
                try:
                    size = int(line.split(b";", 1)[0].strip(), 16)
                except ValueError:
                    return None
                if size == 0:
                    while self.rfile.readline(65537) not in (b"\r\n", b"\n", b""):
                        pass
                    return b"".join(chunks)
                total += size
                if total > MAX_BODY:
                    return None
                chunks.append(self.rfile.read(size))
                self.rfile.readline(1024)
        length = self.headers.get("Content-Length")
        if length is None:
            return b""
        try:
            n = int(length)
        except ValueError:
            return None
        if n < 0 or n > MAX_BODY:
            return None
        return self.rfile.read(n)

    def _serve(self) -> None:
        self.close_connection = True
        body = self._read_body()
        if body is None:
            self._raw(b"HTTP/1.1 400 Bad Request", [b"Connection: close", b"Content-Length: 0"], b"")
            return
        headers = [(k, v) for k, v in self.headers.items()]
        site = self.server.site
        try:
            if self.path.startswith("/_test/") and self.server.test_api:
                status, payload = _test_api(site, self.command, self.path, body, self.server)
                data = json.dumps(payload, ensure_ascii=True).encode("ascii")
                self._raw(b"HTTP/1.1 " + status.encode(),
                          [b"Content-Type: application/json", b"Connection: close",
                           b"Content-Length: " + str(len(data)).encode()], data)
                return
            resp = site.handle(self.command, self.path, headers, body, self.client_address[0])
        except Exception:  # noqa: BLE001 - answer and keep serving
            traceback.print_exc()
            self._raw(b"HTTP/1.1 500 Internal Server Error", [b"Connection: close", b"Content-Length: 0"], b"")
            return
        if resp.dropped:
            return  # the connection closes with nothing sent
        self.wfile.write(resp.to_bytes(head_only=self.command == "HEAD"))
        self.wfile.flush()

    def _raw(self, status: bytes, lines: list[bytes], body: bytes) -> None:
        self.wfile.write(status + b"\r\n" + b"".join(h + b"\r\n" for h in lines) + b"\r\n" + body)
        self.wfile.flush()

    do_GET = do_POST = do_HEAD = do_PUT = do_DELETE = do_OPTIONS = do_PATCH = _serve


def _test_api(site: DedeSite, method: str, target: str, body: bytes, server: "_Server") -> tuple[str, Any]:
    parts = urllib.parse.urlsplit(target)
    route = parts.path[len("/_test/"):].strip("/")
    query = urllib.parse.parse_qs(parts.query)
    try:
        payload = json.loads(body.decode("utf-8")) if body.strip() else {}
    except (UnicodeDecodeError, json.JSONDecodeError) as exc:
        return "400 Bad Request", {"error": f"bad JSON: {exc}"}
    try:
        if route == "articles" and method == "GET":
            return "200 OK", [a.to_json() for a in site.articles()]
        if route == "logins" and method == "GET":
            return "200 OK", site.logins()
        if route == "requests" and method == "GET":
            since = int(query.get("since", ["0"])[0])
            return "200 OK", site.requests(since)
        if route == "saves" and method == "GET":
            since = int(query.get("since", ["0"])[0])
            return "200 OK", site.saves(since)
        if route == "uploads" and method == "GET":
            return "200 OK", site.uploads()
        if route == "captcha" and method == "GET":
            return "200 OK", site.captcha()
        if route == "release" and method == "GET":
            return "200 OK", site.release_info()
        if route == "state" and method == "GET":
            return "200 OK", site.state()
        if route == "config" and method == "GET":
            return "200 OK", site.config()
        if route == "config" and method == "POST":
            if not isinstance(payload, dict):
                return "400 Bad Request", {"error": "a JSON object of settings is expected"}
            if payload.pop("defaults", False):
                site.restore_defaults(site._config["password"])
            return "200 OK", site.configure(**payload)
        if route == "reset" and method == "POST":
            site.reset()
            return "200 OK", {"ok": True}
        pages = updates.test_api(site, route, method, query, payload)
        if pages is not None:
            return pages
        edited = edits.test_api(site, route, method, query, payload)
        if edited is not None:
            return edited
        if route == "age_sessions" and method == "POST":
            site.age_sessions(float(payload.get("seconds", 0)))
            return "200 OK", {"ok": True}
    except (ValueError, TypeError, KeyError) as exc:
        return "400 Bad Request", {"error": str(exc)}
    return "404 Not Found", {"error": f"no such test endpoint: {method} {parts.path}"}


class _Server(ThreadingHTTPServer):
    daemon_threads = True
    request_queue_size = 128
    allow_reuse_address = True

    def __init__(self, addr, site: DedeSite, test_api: bool, verbose: bool):
        self.site = site
        self.test_api = test_api
        self.verbose = verbose
        super().__init__(addr, _Handler)

    def handle_error(self, request, client_address) -> None:
        if self.verbose:
            super().handle_error(request, client_address)


LOOPBACK_HOSTS = ("127.0.0.1", "localhost")


class SiteServer:
    """Serves a DedeSite on the loopback interface from a background thread."""

    def __init__(self, site: DedeSite | None = None, port: int = 0, host: str = "127.0.0.1",
                 test_api: bool = True, verbose: bool = False, **config: Any):
        if host not in LOOPBACK_HOSTS:
            raise ValueError("the test site only listens on the loopback interface")
        self.site = site if site is not None else DedeSite(**config)
        self._server = _Server(("127.0.0.1", port), self.site, test_api, verbose)
        self._thread: threading.Thread | None = None

    @property
    def port(self) -> int:
        return self._server.server_address[1]

    @property
    def url(self) -> str:
        """The site's address, scheme and host, without a trailing slash."""
        return f"http://127.0.0.1:{self.port}"

    def start(self) -> "SiteServer":
        self._thread = threading.Thread(target=self._server.serve_forever, name="dedecms-site",
                                        kwargs={"poll_interval": 0.05}, daemon=True)
        self._thread.start()
        return self

    def stop(self) -> None:
        if self._thread is not None:
            self._server.shutdown()
            self._thread.join()
            self._thread = None
        self._server.server_close()

    def __enter__(self) -> "SiteServer":
        return self.start()

    def __exit__(self, *exc: Any) -> None:
        self.stop()


def _parse_args(argv: list[str]) -> argparse.Namespace:
    p = argparse.ArgumentParser(
        description="Local DedeCMS 5.7 admin backend for Quillvane's tests and demo.")
    p.add_argument("--host", default="127.0.0.1", help="loopback only (default 127.0.0.1)")
    p.add_argument("--port", type=int, default=8088, help="0 picks a free port (default 8088)")
    p.add_argument("--admin-dir", default="/dede/", help="admin directory (default /dede/)")
    p.add_argument("--account", default="admin", help="admin account (default admin)")
    p.add_argument("--password", default=None,
                   help="admin password (or env QV_DEMO_PASSWORD); without either a random one "
                        "is made and printed on the second line")
    p.add_argument("--captcha", action="store_true", help="switch the log-in captcha on")
    p.add_argument("--captcha-code", default="",
                   help="a fixed captcha code every image shows and every log-in may use "
                        "(default: a new random code per image, spent by each log-in attempt)")
    p.add_argument("--session-timeout", type=float, default=1800.0,
                   help="seconds a log-in lasts without requests; 0: forever (default 1800)")
    p.add_argument("--charset", choices=("utf-8", "gbk"), default="utf-8",
                   help="the edition: utf-8 (default) or gbk (GBK pages, forms read as GBK bytes)")
    p.add_argument("--release", choices=RELEASE_NAMES, default=DEFAULT_RELEASE,
                   help="the DedeCMS release whose pages the site serves (default %(default)s)")
    p.add_argument("--utf8mb3", action="store_true",
                   help="store like utf8 (3-byte) MySQL tables: 4-byte characters become '?'")
    p.add_argument("--delay-ms", type=float, default=0.0, help="delay added to every answer")
    p.add_argument("--save-delay-ms", type=float, default=0.0, help="delay added to every save")
    p.add_argument("--session-lock", action="store_true",
                   help="requests with the same PHPSESSID wait for each other, as PHP's session lock")
    p.add_argument("--drop-saves", type=int, default=0, metavar="N",
                   help="the next N saves: close the connection without an answer, store nothing")
    p.add_argument("--fail-saves-503", type=int, default=0, metavar="N",
                   help="the next N saves: answer 503 Service Unavailable, store nothing")
    p.add_argument("--fail-saves-500-after-store", type=int, default=0, metavar="N",
                   help="the next N saves: store the article, then answer 500 with an empty body")
    p.add_argument("--drop-after-store", type=int, default=0, metavar="N",
                   help="the next N saves: store the article, then close the connection without an answer")
    p.add_argument("--categories", metavar="JSON_FILE",
                   help='categories as a JSON list of {"id", "name", "parent", "dir"}')
    p.add_argument("--no-categories", action="store_true", help="a site without categories")
    p.add_argument("--no-test-api", action="store_true", help="do not serve /_test/")
    p.add_argument("--verbose", action="store_true", help="log every request on stderr")
    return p.parse_args(argv)


def main(argv: list[str] | None = None) -> int:
    args = _parse_args(sys.argv[1:] if argv is None else argv)
    if args.host not in LOOPBACK_HOSTS:
        print("dedecms_site: only the loopback interface is allowed (--host 127.0.0.1)", file=sys.stderr)
        return 2
    password = args.password or os.environ.get("QV_DEMO_PASSWORD")
    generated = not password
    if generated:
        password = secrets.token_urlsafe(9)
    categories: Any = DEFAULT_CATEGORIES
    if args.no_categories:
        categories = []
    elif args.categories:
        categories = json.loads(Path(args.categories).read_text(encoding="utf-8"))
    try:
        site = DedeSite(admin_dir=args.admin_dir, account=args.account, password=password,
                        categories=categories, captcha=args.captcha, captcha_code=args.captcha_code,
                        session_timeout=args.session_timeout, utf8mb3=args.utf8mb3,
                        charset=args.charset, release=args.release,
                        delay_ms=args.delay_ms, save_delay_ms=args.save_delay_ms,
                        session_lock=args.session_lock, drop_saves=args.drop_saves,
                        fail_saves_503=args.fail_saves_503,
                        fail_saves_500_after_store=args.fail_saves_500_after_store,
                        drop_after_store=args.drop_after_store)
        server = SiteServer(site, port=args.port, test_api=not args.no_test_api, verbose=args.verbose)
    except (ValueError, OSError) as exc:
        print(f"dedecms_site: {exc}", file=sys.stderr)
        return 2
    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    signal.signal(signal.SIGINT, lambda *_: stop.set())
    server.start()
    print(f"listening 127.0.0.1:{server.port}", flush=True)
    if generated:
        print(f"password {password}", flush=True)
    print(f"admin http://127.0.0.1:{server.port}{args.admin_dir} account {args.account}",
          file=sys.stderr, flush=True)
    while not stop.wait(0.5):
        pass
    server.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
