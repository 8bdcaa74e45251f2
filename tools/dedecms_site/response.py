"""The answer to one HTTP request, as bytes on the wire."""

from __future__ import annotations

import dataclasses

# The editions: UTF-8, and GBK whose pages call themselves gb2312.
CHARSETS = ("utf-8", "gbk")
PAGE_CHARSET = {"utf-8": "utf-8", "gbk": "gb2312"}


def content_type_line(charset: str = "utf-8") -> bytes:
    return b"Content-Type: text/html; charset=" + PAGE_CHARSET[charset].encode()


@dataclasses.dataclass
class Response:
    status_line: bytes
    header_lines: list[bytes]
    body: bytes
    dropped: bool = False  # the connection closes without a single answer byte

    @staticmethod
    def drop() -> "Response":
        return Response(b"", [], b"", dropped=True)

    @property
    def status(self) -> int:
        """The status code; 0 when there is no answer."""
        return 0 if self.dropped else int(self.status_line.split(b" ")[1])

    def header(self, name: str) -> list[str]:
        """Values of every header line with this name (any case)."""
        out = []
        for line in self.header_lines:
            key, _, value = line.partition(b":")
            if key.decode("latin-1").strip().lower() == name.lower():
                out.append(value.decode("latin-1").strip())
        return out

    def to_bytes(self, head_only: bool = False) -> bytes:
        if self.dropped:
            return b""
        head = self.status_line + b"\r\n" + b"".join(h + b"\r\n" for h in self.header_lines) + b"\r\n"
        return head if head_only else head + self.body
