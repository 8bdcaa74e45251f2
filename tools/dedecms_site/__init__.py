"""A small DedeCMS 5.7 admin backend for tests and for the local demo.

It answers the admin pages that Quillvane uses the way a real DedeCMS 5.7.88
(PHP 8.2) answers them: the first visit of the admin directory, the log-in
form, the article list, the add-article page and the article save. Pages are
the real page bytes with the dynamic parts filled in, forms are decoded
exactly as PHP decodes an application/x-www-form-urlencoded body, and a save
is stored the way DedeCMS and its MySQL tables store it.

Use it in-process:

    site = DedeSite(password="secret")
    with SiteServer(site) as server:      # 127.0.0.1, ephemeral port
        ...  # talk to server.url + "/dede/"
        site.articles()                   # what was stored, as bytes

or run it as a program (python3 tools/dedecms_site.py --help, or
python3 -m dedecms_site from tools/); the first line on stdout is
"listening 127.0.0.1:PORT". Tests read and steer it over HTTP under /_test/.

Modules: php (PHP and MySQL value rules), response (the HTTP answer), request
(form and cookie decoding), session_state (the session record and lock), forms
(article storage), sessions (sessions, cookies, log-in), pages (page templates
and the admin pages), updates (made pages), edits (editing a stored article), captcha (the log-in captcha image),
config (settings), site (DedeSite), server (HTTP server, /_test/ API, command
line).
"""

from . import captcha
from .config import DEFAULT_CATEGORIES, DEFAULT_CONFIG, FAULT_COUNTERS, LOGIN_CHARS_RE, Category
from .forms import (FAULT_NAMES, MSG_EMPTY_TITLE, MSG_NO_CHANNEL, MSG_NO_TYPEID, MSG_WRONG_CHANNEL,
                    REQUEST_GUARD_RE, Article, parse_form_pairs, parse_php_cookies, parse_php_form,
                    php_urldecode)
from .pages import (CAPTCHA_BLOCK, CHARSETS, LIST_PAGE_SIZE, MSG_BAD_CAPTCHA, MSG_BAD_CATALOG,
                    MSG_BAD_PASSWORD, MSG_INCOMPLETE, MSG_LOGIN_OK, MSG_NO_USER, TEMPLATES, Response,
                    content_type_line, encode_text, fill, html_attr, show_msg)
from .php import (ARCHIVE_COLUMNS, MEDIUMTEXT_BYTES, PhpFatalError, cn_substr, cn_substr_gbk,
                  cn_substr_utf8, dede_getmktime, gbk_chars, html2text, mysql_column, mysql_int,
                  mysql_like_contains, mysql_number, mysql_utf8mb3, php_empty, php_htmlspecialchars,
                  php_loose_equals, php_loose_equals_zero, php_mktime_utc_offset, php_numeric,
                  php_trim, php_urlencode)
from .server import LOOPBACK_HOSTS, SiteServer, main
from .sessions import (COOKIE_TWIN_SUFFIX, PHP_SESSION_ID_RE, SESSION_ID_CHARS, Session,
                       SessionLocks, request_session_id)
from .site import DedeSite

__all__ = [
    "captcha",
    "DEFAULT_CATEGORIES", "DEFAULT_CONFIG", "FAULT_COUNTERS", "LOGIN_CHARS_RE", "Category",
    "FAULT_NAMES", "MSG_EMPTY_TITLE", "MSG_NO_CHANNEL", "MSG_NO_TYPEID", "MSG_WRONG_CHANNEL",
    "REQUEST_GUARD_RE", "Article", "parse_form_pairs", "parse_php_cookies", "parse_php_form",
    "php_urldecode",
    "CAPTCHA_BLOCK", "CHARSETS", "LIST_PAGE_SIZE", "MSG_BAD_CAPTCHA", "MSG_BAD_CATALOG",
    "MSG_BAD_PASSWORD", "MSG_INCOMPLETE", "MSG_LOGIN_OK", "MSG_NO_USER", "TEMPLATES", "Response",
    "content_type_line", "encode_text", "fill", "html_attr", "show_msg",
    "ARCHIVE_COLUMNS", "MEDIUMTEXT_BYTES", "PhpFatalError", "cn_substr", "cn_substr_gbk",
    "cn_substr_utf8", "dede_getmktime", "gbk_chars", "html2text", "mysql_column", "mysql_int",
    "mysql_like_contains", "mysql_number", "mysql_utf8mb3", "php_empty", "php_htmlspecialchars",
    "php_loose_equals", "php_loose_equals_zero", "php_mktime_utc_offset", "php_numeric",
    "php_trim", "php_urlencode",
    "LOOPBACK_HOSTS", "SiteServer", "main",
    "COOKIE_TWIN_SUFFIX", "PHP_SESSION_ID_RE", "SESSION_ID_CHARS", "Session", "SessionLocks",
    "request_session_id",
    "DedeSite",
]
