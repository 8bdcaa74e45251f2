"""A request as PHP decodes it: $_GET, $_POST, $_COOKIE and the registered globals, and the
JSON form of PHP values for the /_test/ API."""

from __future__ import annotations

import base64
import re
from typing import Any, Iterable

from .php import PhpValue, _header

# common.inc.php exits with "Request var not allow!" for any request key or
# value that starts like this.
REQUEST_GUARD_RE = re.compile(rb"^(cfg_|GLOBALS|_GET|_POST|_COOKIE|_SESSION)")

_HEX = b"0123456789abcdefABCDEF"


def php_urldecode(data: bytes, plus_is_space: bool = True) -> bytes:
    """urldecode(): "+" is a space, "%XX" (either case) a byte, any other "%" stays."""
    if b"%" not in data and (not plus_is_space or b"+" not in data):
        return data
    out = bytearray()
    i, n = 0, len(data)
    while i < n:
        c = data[i]
        if c == 0x2B and plus_is_space:
            out.append(0x20)
        elif c == 0x25 and i + 2 < n and data[i + 1] in _HEX and data[i + 2] in _HEX:
            out.append(int(data[i + 1:i + 3], 16))
            i += 2
        else:
            out.append(c)
        i += 1
    return bytes(out)


def _php_var_path(name: bytes) -> tuple[bytes, list[bytes | None]] | None:
    """How php_register_variable() reads a variable name: base name and array indexes."""
    nul = name.find(b"\0")
    if nul >= 0:
        name = name[:nul]
    name = name.lstrip(b" ")
    if not name:
        return None
    base = bytearray()
    i = 0
    while i < len(name):
        c = name[i]
        if c == 0x5B:  # "["
            break
        base.append(0x5F if c in (0x20, 0x2E) else c)
        i += 1
    if i == len(name):
        return bytes(base), []
    if not base:
        return None
    indexes: list[bytes | None] = []
    rest = name[i:]
    first = True
    while rest.startswith(b"["):
        close = rest.find(b"]", 1)
        if close < 0:
            if first:
                # An unterminated "[" is no array: it becomes "_" and the rest is kept.
                return bytes(base) + b"_" + rest[1:], []
            break
        idx = rest[1:close]
        indexes.append(None if idx == b"" else idx)
        rest = rest[close + 1:]
        first = False
    return bytes(base), indexes


def _php_key(idx: bytes) -> bytes | int:
    if re.fullmatch(rb"-?(0|[1-9][0-9]{0,17})", idx) and idx != b"-0":
        return int(idx)
    return idx


def _php_store(target: dict, base: bytes, indexes: list[bytes | None], value: bytes,
               first_wins: bool) -> None:
    if not indexes:
        if first_wins and base in target:
            return
        target[base] = value
        return
    node = target.get(base)
    if not isinstance(node, dict):
        if first_wins and base in target:
            return
        node = {}
        target[base] = node
    for depth, idx in enumerate(indexes):
        last = depth == len(indexes) - 1
        if idx is None:
            ints = [k for k in node if isinstance(k, int)]
            key: bytes | int = max(ints) + 1 if ints else 0
        else:
            key = _php_key(idx)
        if last:
            node[key] = value
        else:
            child = node.get(key)
            if not isinstance(child, dict):
                child = {}
                node[key] = child
            node = child


def parse_form_pairs(data: bytes) -> list[tuple[bytes, bytes]]:
    """The decoded (name, value) pairs of a urlencoded text in order, as PHP splits them.

    "&" separates fields, the first "=" splits name from value, a field
    without "=" has an empty value and empty names are skipped.
    """
    pairs = []
    for seg in data.split(b"&"):
        if not seg:
            continue
        name, eq, value = seg.partition(b"=")
        name = php_urldecode(name)
        if not name:
            continue
        pairs.append((name, php_urldecode(value) if eq else b""))
    return pairs


def parse_php_form(data: bytes) -> dict[bytes, PhpValue]:
    """$_POST / $_GET for a urlencoded text: a repeated field's last value wins."""
    result: dict[bytes, PhpValue] = {}
    for name, value in parse_form_pairs(data):
        path = _php_var_path(name)
        if path is not None:
            _php_store(result, path[0], path[1], value, first_wins=False)
    return result


def parse_php_cookies(header_values: Iterable[str | bytes]) -> dict[bytes, PhpValue]:
    """$_COOKIE: ";"-separated items, the first of a repeated name wins."""
    result: dict[bytes, PhpValue] = {}
    for raw in header_values:
        if isinstance(raw, str):
            raw = raw.encode("latin-1", "replace")
        for seg in raw.split(b";"):
            seg = seg.lstrip(b" \t\r\n")
            if not seg:
                continue
            name, eq, value = seg.partition(b"=")
            name = php_urldecode(name)
            path = _php_var_path(name)
            if path is None:
                continue
            _php_store(result, path[0], path[1],
                       php_urldecode(value, plus_is_space=False) if eq else b"",
                       first_wins=True)
    return result


def _redact_field(data: bytes, field: bytes) -> bytes:
    """The form text with the value of every `field` field replaced (passwords stay out of logs)."""
    out = []
    for seg in data.split(b"&"):
        name, eq, _value = seg.partition(b"=")
        if eq and php_urldecode(name).lstrip(b" ") == field:
            seg = name + b"=[redacted]"
        out.append(seg)
    return b"&".join(out)


class _PhpRequest:
    """The request as DedeCMS sees it: $_GET, $_POST, $_COOKIE and the registered globals."""

    def __init__(self, method, target, path, query: bytes, headers, body: bytes, post_max_size: int):
        self.method = method
        self.path = path
        self.request_uri = target.encode("latin-1", "replace")
        self.headers = headers
        self.body = body
        self.get = parse_php_form(query)
        self.post: dict[bytes, PhpValue] = {}
        self.post_pairs: list[tuple[bytes, bytes]] = []
        ctype = re.split(r"[;, ]", (_header(headers, "content-type") or "").strip(), maxsplit=1)[0].lower()
        if method == "POST" and ctype == "application/x-www-form-urlencoded" and len(body) <= post_max_size:
            self.post = parse_php_form(body)
            self.post_pairs = parse_form_pairs(body)
        self.cookies = parse_php_cookies(v for k, v in headers if k.lower() == "cookie")
        self.save_record: dict[str, Any] | None = None  # set when the request is an article save
        # common.inc.php registers GET, then POST, then COOKIE as globals: later wins.
        self.vars: dict[bytes, PhpValue] = {**self.get, **self.post, **self.cookies}

    def guard_hit(self) -> bool:
        request = {**self.get, **self.post}
        return _guard(request) or _guard(self.cookies)


def _guard(value: PhpValue) -> bool:
    if isinstance(value, dict):
        for k, v in value.items():
            if k == b"nvarname":
                continue
            if isinstance(k, bytes) and REQUEST_GUARD_RE.match(k):
                return True
            if _guard(v):
                return True
        return False
    return isinstance(value, bytes) and bool(REQUEST_GUARD_RE.match(value))


def _bytes_json(name: str, data: bytes, charset: str = "utf-8") -> dict[str, str]:
    """A text as `name` (readable, in the edition's charset) and `name_b64` (the exact bytes)."""
    return {name: data.decode(charset, "replace"),
            name + "_b64": base64.b64encode(data).decode("ascii")}


def _php_json(value: PhpValue, charset: str = "utf-8") -> Any:
    if isinstance(value, dict):
        return [{"key": k if isinstance(k, int) else k.decode(charset, "replace"),
                 "key_b64": None if isinstance(k, int) else base64.b64encode(k).decode("ascii"),
                 "value": _php_json(v, charset)} for k, v in value.items()]
    return _bytes_json("text", value, charset)
