"""The log-in captcha image (include/vdimgck.php): a few letters and digits drawn on a small
picture. A JPEG as the real site sends when Pillow can write one, otherwise a PNG made with the
standard library.
"""

from __future__ import annotations

import io
import random
import secrets
import struct
import zlib

CODE_CHARS = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"
CODE_LENGTH = 4

# 5x7 glyphs, drawn twice as large.
GLYPHS: dict[str, tuple[str, ...]] = {
    "A": (".###.", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"),
    "B": ("####.", "#...#", "#...#", "####.", "#...#", "#...#", "####."),
    "C": (".###.", "#...#", "#....", "#....", "#....", "#...#", ".###."),
    "D": ("####.", "#...#", "#...#", "#...#", "#...#", "#...#", "####."),
    "E": ("#####", "#....", "#....", "####.", "#....", "#....", "#####"),
    "F": ("#####", "#....", "#....", "####.", "#....", "#....", "#...."),
    "G": (".###.", "#...#", "#....", "#.###", "#...#", "#...#", ".####"),
    "H": ("#...#", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"),
    "I": (".###.", "..#..", "..#..", "..#..", "..#..", "..#..", ".###."),
    "J": ("..###", "...#.", "...#.", "...#.", "...#.", "#..#.", ".##.."),
    "K": ("#...#", "#..#.", "#.#..", "##...", "#.#..", "#..#.", "#...#"),
    "L": ("#....", "#....", "#....", "#....", "#....", "#....", "#####"),
    "M": ("#...#", "##.##", "#.#.#", "#.#.#", "#...#", "#...#", "#...#"),
    "N": ("#...#", "#...#", "##..#", "#.#.#", "#..##", "#...#", "#...#"),
    "O": (".###.", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."),
    "P": ("####.", "#...#", "#...#", "####.", "#....", "#....", "#...."),
    "Q": (".###.", "#...#", "#...#", "#...#", "#.#.#", "#..#.", ".##.#"),
    "R": ("####.", "#...#", "#...#", "####.", "#.#..", "#..#.", "#...#"),
    "S": (".####", "#....", "#....", ".###.", "....#", "....#", "####."),
    "T": ("#####", "..#..", "..#..", "..#..", "..#..", "..#..", "..#.."),
    "U": ("#...#", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."),
    "V": ("#...#", "#...#", "#...#", "#...#", "#...#", ".#.#.", "..#.."),
    "W": ("#...#", "#...#", "#...#", "#.#.#", "#.#.#", "#.#.#", ".#.#."),
    "X": ("#...#", "#...#", ".#.#.", "..#..", ".#.#.", "#...#", "#...#"),
    "Y": ("#...#", "#...#", ".#.#.", "..#..", "..#..", "..#..", "..#.."),
    "Z": ("#####", "....#", "...#.", "..#..", ".#...", "#....", "#####"),
    "0": (".###.", "#...#", "#..##", "#.#.#", "##..#", "#...#", ".###."),
    "1": ("..#..", ".##..", "..#..", "..#..", "..#..", "..#..", ".###."),
    "2": (".###.", "#...#", "....#", "...#.", "..#..", ".#...", "#####"),
    "3": ("#####", "...#.", "..#..", "...#.", "....#", "#...#", ".###."),
    "4": ("...#.", "..##.", ".#.#.", "#..#.", "#####", "...#.", "...#."),
    "5": ("#####", "#....", "####.", "....#", "....#", "#...#", ".###."),
    "6": ("..##.", ".#...", "#....", "####.", "#...#", "#...#", ".###."),
    "7": ("#####", "....#", "...#.", "..#..", ".#...", ".#...", ".#..."),
    "8": (".###.", "#...#", "#...#", ".###.", "#...#", "#...#", ".###."),
    "9": (".###.", "#...#", "#...#", ".####", "....#", "...#.", ".##.."),
}

# Layout: 68x24 like the real image; a character is 10x14 pixels in a slot 14 pixels wide and
# moves by up to JITTER_X / JITTER_Y pixels from its place.
HEIGHT = 24
SCALE = 2
SLOT_X0 = 6
SLOT_STEP = 14
TOP = 5
JITTER_X = 1
JITTER_Y = 2
JPEG_QUALITY = 75  # gd's default, as in the real image


def new_code(avoid: str = "") -> str:
    """A random code; never the one given (a new image always shows a new code)."""
    while True:
        code = "".join(secrets.choice(CODE_CHARS) for _ in range(CODE_LENGTH))
        if code.upper() != avoid.upper():
            return code


def image_width(code: str) -> int:
    return max(68, 2 * SLOT_X0 + SLOT_STEP * len(code) - (SLOT_STEP - 5 * SCALE))


def render(code: str, rng: random.Random | None = None) -> tuple[int, int, bytes]:
    """The picture of a code as (width, height, RGB bytes): dark characters on a light
    background with light noise dots and lines that never reach the characters' darkness."""
    rng = rng or random.Random(secrets.randbits(64))
    width = image_width(code)
    bg = tuple(rng.randint(235, 255) for _ in range(3))
    pixels = bytearray(bytes(bg) * (width * HEIGHT))

    def put(x: int, y: int, color: tuple[int, ...]) -> None:
        if 0 <= x < width and 0 <= y < HEIGHT:
            i = (y * width + x) * 3
            pixels[i:i + 3] = bytes(color)

    for _ in range(2):
        color = tuple(rng.randint(185, 225) for _ in range(3))
        y0, y1 = rng.randint(0, HEIGHT - 1), rng.randint(0, HEIGHT - 1)
        for x in range(width):
            put(x, y0 + (y1 - y0) * x // max(1, width - 1), color)
    for _ in range(width // 2):
        put(rng.randrange(width), rng.randrange(HEIGHT), tuple(rng.randint(170, 225) for _ in range(3)))
    for i, ch in enumerate(code.upper()):
        glyph = GLYPHS[ch]
        color = tuple(rng.randint(0, 90) for _ in range(3))
        x0 = SLOT_X0 + i * SLOT_STEP + rng.randint(-JITTER_X, JITTER_X)
        y0 = TOP + rng.randint(-JITTER_Y, JITTER_Y)
        for r, row in enumerate(glyph):
            for c, cell in enumerate(row):
                if cell == "#":
                    for dy in range(SCALE):
                        for dx in range(SCALE):
                            put(x0 + c * SCALE + dx, y0 + r * SCALE + dy, color)
    return width, HEIGHT, bytes(pixels)


def _png(width: int, height: int, rgb: bytes) -> bytes:
    def chunk(kind: bytes, data: bytes) -> bytes:
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    rows = b"".join(b"\0" + rgb[y * width * 3:(y + 1) * width * 3] for y in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b""))


def _jpeg(width: int, height: int, rgb: bytes) -> bytes | None:
    try:
        from PIL import Image  # Debian: python3-pil
    except ImportError:
        return None
    out = io.BytesIO()
    try:
        Image.frombytes("RGB", (width, height), rgb).save(out, "JPEG", quality=JPEG_QUALITY)
    except (OSError, KeyError):  # Pillow built without JPEG support
        return None
    return out.getvalue()


def draw(code: str, allow_jpeg: bool = True) -> tuple[str, bytes]:
    """The captcha image of a code: (content type, image bytes)."""
    width, height, rgb = render(code)
    if allow_jpeg:
        data = _jpeg(width, height, rgb)
        if data is not None:
            return "image/jpeg", data
    return "image/png", _png(width, height, rgb)
