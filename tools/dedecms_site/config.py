"""The site's settings and categories."""

from __future__ import annotations

import dataclasses
import math
import re
from typing import Any

from .releases import DEFAULT_RELEASE, RELEASE_NAMES

# Characters checkUser() keeps of the user id and the password.
LOGIN_CHARS_RE = re.compile(rb"[^0-9a-zA-Z_@!.\-]")

DEFAULT_CATEGORIES: list[dict[str, Any]] = [
    {"id": 1, "name": "新闻中心", "parent": 0, "dir": "/a/news"},
    {"id": 2, "name": "国内新闻", "parent": 1, "dir": "/a/news/guonei"},
    {"id": 3, "name": "技术文章", "parent": 0, "dir": "/a/tech"},
    {"id": 4, "name": "公司公告", "parent": 0, "dir": "/a/notice"},
]


@dataclasses.dataclass
class Category:
    id: int
    name: str
    parent: int = 0
    dir: str = ""
    channel: int = 1
    ispart: int = 0
    sortrank: int = 50

    @staticmethod
    def from_obj(obj: dict[str, Any]) -> "Category":
        if not isinstance(obj, dict):
            raise ValueError("a category is an object")
        unknown = set(obj) - {"id", "name", "parent", "dir", "channel", "ispart", "sortrank"}
        if unknown:
            raise ValueError(f"unknown category keys: {sorted(unknown)}")
        cat = Category(id=int(obj["id"]), name=str(obj["name"]), parent=int(obj.get("parent", 0)),
                       dir=str(obj.get("dir", "")), channel=int(obj.get("channel", 1)),
                       ispart=int(obj.get("ispart", 0)), sortrank=int(obj.get("sortrank", 50)))
        if not 0 < cat.id <= 65535:
            raise ValueError("category id must be 1..65535")
        if not cat.dir:
            cat.dir = f"/a/c{cat.id}"
        return cat

    def to_obj(self) -> dict[str, Any]:
        return dataclasses.asdict(self)


DEFAULT_CONFIG: dict[str, Any] = {
    "admin_dir": "/dede/",
    "account": "admin",
    "password": None,            # required; checked against the allowed characters
    "categories": DEFAULT_CATEGORIES,
    "captcha": False,            # admin log-in captcha switch
    "captcha_code": "",          # "": each captcha image has a new random code; else every image
                                 # shows this code and a log-in needs only it (no image, never spent)
    "csrf_cookie": "",           # name of the CSRF token cookie; "" makes a site-specific one
    "session_timeout": 1800.0,   # seconds without a request; <= 0: never
    "charset": "utf-8",          # the edition: "utf-8", or "gbk" (pages in GBK, forms read as GBK bytes)
    "release": DEFAULT_RELEASE,  # the DedeCMS release (releases.py); others than V5.7.88 are UTF-8 only
    "json_upload_fault": "",     # 5.8's editor upload answers "notjson", "nourl" or "offsite" instead
    "utf8mb3": False,            # store like utf8 (3-byte) tables: 4-byte characters -> "?"
    "mysql_columns": True,       # cut texts to the column widths of dede_archives
    "title_maxlen": 60,          # cfg_title_maxlen
    "description_len": 240,      # cfg_auot_description
    "cli_time": 8,               # cfg_cli_time: the site's zone, hours east of UTC
    "request_guard": True,       # "Request var not allow!" for cfg_/GLOBALS/... keys and values
    "post_max_size": 8 * 1024 * 1024,  # php.ini: larger bodies give an empty $_POST
    "php8_form_bug": False,      # first save of a session that never opened the add form: 500
    "delay_ms": 0,               # added to every answer
    "save_delay_ms": 0,          # added to every article save
    "edit_form_omits": "",       # a field the edit form leaves out (a form a save cannot use)
    "session_lock": False,       # requests with the same PHPSESSID wait for each other (PHP's lock)
    "upload_max_bytes": 2 * 1024 * 1024,  # php.ini upload_max_filesize: a larger file is no file
    "uplitpic_cut": True,        # cfg_uplitpic_cut: the thumbnail answer opens the crop window
    # Faults, each for the next N save requests (counts go down as they are used):
    "drop_saves": 0,             # close the connection without an answer byte; nothing stored
    "fail_saves_503": 0,         # answer 503 Service Unavailable; nothing stored
    "fail_saves_500_after_store": 0,  # store, then answer 500 with an empty body (PHP 8's error)
    "drop_after_store": 0,       # store, then close the connection without an answer byte
    # What the save's task frame asks for (cfg_make_prenext, cfg_makeindex, cfg_make_andcat), the
    # home page's saved mode (dede_homepageset.showmod: True = static) and the list page size.
    "make_prenext": True,
    "make_index": False,
    "make_andcat": False,
    "home_static": False,
    "list_page_size": 10,
    # A fault for the next N page-making requests (task_do.php, makehtml_*.php), or only those of
    # page_fault_page: "500", "drop", "login", "loop", "endless", "garbage", "offsite" or "newform"
    # (the home page maker's form with a field no release has).
    "page_fault": "",
    "page_fault_count": 0,
    "page_fault_page": "",
}

FAULT_COUNTERS = ("drop_saves", "fail_saves_503", "fail_saves_500_after_store", "drop_after_store")


def _check_config(cfg: dict[str, Any]) -> dict[str, Any]:
    out = dict(cfg)
    unknown = set(out) - set(DEFAULT_CONFIG)
    if unknown:
        raise ValueError(f"unknown settings: {sorted(unknown)}")
    admin_dir = str(out["admin_dir"])
    if not (admin_dir.startswith("/") and admin_dir.endswith("/") and len(admin_dir) > 1):
        raise ValueError("admin_dir must start and end with '/'")
    if "//" in admin_dir or any(c in admin_dir for c in "?#%\r\n "):
        raise ValueError("admin_dir must be a plain path")
    out["admin_dir"] = admin_dir
    out["account"] = str(out["account"])
    if not out["account"] or LOGIN_CHARS_RE.search(out["account"].encode()):
        raise ValueError("account must be non-empty and use only 0-9 a-z A-Z _ @ ! . -")
    pw = out["password"]
    if not isinstance(pw, str) or not pw or LOGIN_CHARS_RE.search(pw.encode()):
        raise ValueError("password must be non-empty and use only 0-9 a-z A-Z _ @ ! . -")
    cats = [c if isinstance(c, Category) else Category.from_obj(c) for c in out["categories"]]
    ids = [c.id for c in cats]
    if len(set(ids)) != len(ids):
        raise ValueError("category ids must be unique")
    out["categories"] = cats
    for key in ("captcha", "utf8mb3", "mysql_columns", "request_guard", "php8_form_bug", "session_lock",
                "make_prenext", "make_index", "make_andcat", "home_static"):
        if not isinstance(out[key], bool):
            raise ValueError(f"{key} must be true or false")
    charset = str(out["charset"]).lower()
    charset = {"utf8": "utf-8", "gb2312": "gbk"}.get(charset, charset)
    if charset not in ("utf-8", "gbk"):
        raise ValueError('charset must be "utf-8" or "gbk"')
    out["charset"] = charset
    if out["json_upload_fault"] not in ("", "notjson", "nourl", "offsite"):
        raise ValueError("json_upload_fault must be notjson, nourl or offsite (or empty)")
    if out["release"] not in RELEASE_NAMES:
        raise ValueError(f"release must be one of {', '.join(RELEASE_NAMES)}")
    if charset != "utf-8" and out["release"] != DEFAULT_RELEASE:
        raise ValueError(f"release {out['release']} is served as its UTF-8 edition only")
    out["captcha_code"] = str(out["captcha_code"] or "")
    if not re.fullmatch(r"[0-9A-Za-z]{0,8}", out["captcha_code"]):
        raise ValueError("captcha_code must be up to 8 letters and digits (empty: a random code per image)")
    out["csrf_cookie"] = str(out["csrf_cookie"])
    if out["csrf_cookie"] and not re.fullmatch(r"[0-9A-Za-z_]{1,64}", out["csrf_cookie"]):
        raise ValueError("csrf_cookie must be a plain cookie name")
    for key in ("session_timeout", "delay_ms", "save_delay_ms"):
        value = out[key]
        if isinstance(value, bool) or not isinstance(value, (int, float)) or math.isnan(value):
            raise ValueError(f"{key} must be a number")
        if value < 0 and key != "session_timeout":
            raise ValueError(f"{key} must be >= 0")
        out[key] = float(value)
    for key in ("title_maxlen", "description_len", "cli_time", "post_max_size") + FAULT_COUNTERS:
        value = out[key]
        if isinstance(value, bool) or not isinstance(value, int):
            raise ValueError(f"{key} must be an integer")
        if key in FAULT_COUNTERS and value < 0:
            raise ValueError(f"{key} must be >= 0")
    if out["page_fault"] not in ("", "500", "drop", "login", "loop", "endless", "garbage", "offsite",
                                 "newform"):
        raise ValueError("page_fault must be one of 500 drop login loop endless garbage offsite newform "
                         "(or empty)")
    if out["page_fault_page"] not in ("", "task_do.php", "makehtml_list.php", "makehtml_list_action.php",
                                      "makehtml_homepage.php"):
        raise ValueError("page_fault_page must name a page-making page (or be empty)")
    for key in ("list_page_size", "page_fault_count"):
        if isinstance(out[key], bool) or not isinstance(out[key], int) or out[key] < 0:
            raise ValueError(f"{key} must be an integer >= 0")
    if out["list_page_size"] < 1:
        raise ValueError("list_page_size must be >= 1")
    return out

