"""The DedeCMS releases the site can be: what each one shows a client, as captured from real
installs (tests/tools/fixtures/dedecms-releases/, one folder per release, and its README).

Data only; release_pages.py serves what differs. V5.7.88 is the default, the site as it always was.
"""

from __future__ import annotations

import dataclasses
from pathlib import Path

TEMPLATE_DIR = Path(__file__).resolve().with_name("templates") / "releases"


@dataclasses.dataclass(frozen=True)
class Release:
    name: str
    cookie_twin: str                 # suffix of the check cookie beside each cookie DedeCMS sets
    csrf_cookies: bool               # page views hand out _csrf_name_* cookies
    relative_login_redirect: bool    # "location:login.php?..." instead of "/dede/login.php?..."
    login_errors_as_alert: bool      # a refused log-in: alert("...") in front of the log-in page
    bad_password_back: bool          # the wrong-password message jumps to javascript:history.go(-1);
    editor: str                      # "ckeditor3", "ckeditor4" (JSON answer) or "fckeditor"
    thumbnail: str                   # "picname" (uploadLitpic, then picname) or "litpic_b64"
    home_showmod: bool               # the home page maker's form offers showmod
    captcha_path: str                # the captcha image, from the site's root
    edit_title: str                  # the edit form's heading
    edit_ok: str                     # the edit save's answer
    # The edit form's fields (article_edit.php?aid=N, form1, in page order) as captured; a field
    # given here that the add form lacks, or the other way round, is what an edit must read.
    edit_fields: tuple[str, ...]
    templates: tuple[str, ...] = ()  # the pages of templates/releases/<name>/ this release uses
    # GetMkTime() of 5.8 stops PHP 8 on the add and edit forms' own datetime-local value
    # ("...T08:25"); the edit form shows the time that way.
    datetime_local_fatal: bool = False
    edit_crlf: bool = False          # its edit pages end lines with CRLF


# The edit forms' fields as captured (fixtures 10-article-edit-form of each release).
_EDIT_57 = ("dopost", "channelid", "id", "title", "shorttitle", "flags[]", "redirecturl", "tags",
            "weight", "picname", "ddisremote", "source", "writer", "typeid", "typeid2",
            "dede_addonfields", "remote", "autolitpic", "body", "voteid", "notpost", "click",
            "sortup", "color", "arcrank", "ishtml", "pubdate", "money", "keywords", "description",
            "filename", "templet", "imageField")
# 5.7.88's archives log adds a 审核意见 box after the body.
_EDIT_5788 = _EDIT_57[:_EDIT_57.index("body") + 1] + ("remark",) + _EDIT_57[_EDIT_57.index("body") + 1:]
_EDIT_581 = ("dopost", "channelid", "id", "litpic_b64", "picname", "files[]", "title", "shorttitle",
             "flags[]", "redirecturl", "tags", "weight", "source", "writer", "typeid", "keywords",
             "description", "sortup", "color", "arcrank", "money", "pubdate", "click", "filename",
             "body", "notpost", "ishtml")

RELEASES: dict[str, Release] = {
    "V5.7.88": Release("V5.7.88", "1BH21ANI1AGD297L1FF21LN02BGE1DNG", True, False, False, False,
                       "ckeditor3", "picname", True, "/include/vdimgck.php", "更改文章",
                       "成功更改文章！", _EDIT_5788),
    "V5.7.80": Release("V5.7.80", "1BH21ANI1AGD297L1FF21LN02BGE1DNG", True, False, False, False,
                       "ckeditor3", "picname", True, "/include/vdimgck.php", "更改文章",
                       "成功更改文章！", _EDIT_57),
    "v5.7": Release("v5.7", "__ckMd5", False, True, False, True, "ckeditor3", "picname", True,
                    "/include/vdimgck.php", "更改文章", "成功更改文章！", _EDIT_57,
                    ("showmsg",), edit_crlf=True),
    "v5.8.1": Release("v5.8.1", "__ckMd5", True, False, False, False, "ckeditor4", "litpic_b64", True,
                      "/plus/vdimgck.php", "修改文章", "成功修改文章！",
                      _EDIT_581,
                      ("showmsg", "login", "captcha_block", "article_add", "article_edit", "article_edited"),
                      True),
    "v5.6": Release("v5.6", "__ckMd5", False, True, True, False, "fckeditor", "picname", False,
                    "/include/vdimgck.php", "更改文章", "成功更改文章！",
                    tuple(f for f in _EDIT_57 if f != "voteid"),
                    ("showmsg", "login", "captcha_block", "article_add", "makehtml_homepage"),
                    edit_crlf=True),
}
RELEASE_NAMES = tuple(RELEASES)
DEFAULT_RELEASE = "V5.7.88"

# The editors' image upload pages, from the site's root ("{admin}" = the admin directory).
UPLOAD_PAGES = {
    "ckeditor3": "/include/dialog/select_images_post.php",
    "ckeditor4": "{admin}dialog/select_images_post.php",
    "fckeditor": "/include/FCKeditor/editor/dialog/dede_image.php",
}


def release(name: str) -> Release:
    return RELEASES[name]


def _load() -> dict[str, dict[str, bytes]]:
    pages: dict[str, dict[str, bytes]] = {}
    for rel in RELEASES.values():
        pages[rel.name] = {t: (TEMPLATE_DIR / rel.name / f"{t}.html").read_bytes() for t in rel.templates}
    return pages


TEMPLATES = _load()
