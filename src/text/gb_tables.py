#!/usr/bin/env python3
"""Writes the GBK and GB18030 conversion tables of text/gb_tables.h as a C++ source file.

The tables are read from the build host's glibc converters ("GBK" and "GB18030"), one code at a
time through iconv(3), so that a program built here converts exactly as glibc does on every
system it runs on, Windows included (whose code page 936 differs from glibc's GBK in a few bytes,
and which may have no GB18030 at all).

    gb_tables.py OUTPUT.cpp
"""

import ctypes
import os
import struct
import sys

libc = ctypes.CDLL("libc.so.6", use_errno=True)
libc.iconv_open.restype = ctypes.c_void_p
libc.iconv_open.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
libc.iconv.restype = ctypes.c_size_t
libc.iconv.argtypes = [
    ctypes.c_void_p,
    ctypes.POINTER(ctypes.c_void_p),
    ctypes.POINTER(ctypes.c_size_t),
    ctypes.POINTER(ctypes.c_void_p),
    ctypes.POINTER(ctypes.c_size_t),
]
libc.iconv_close.argtypes = [ctypes.c_void_p]
libc.gnu_get_libc_version.restype = ctypes.c_char_p

FAILED = ctypes.c_size_t(-1).value
LEADS = range(0x81, 0xFF)
TRAILS = [t for t in range(0x40, 0xFF) if t != 0x7F]
PAIR_SLOTS = 126 * 191  # lead 0x81..0xFE by trail 0x40..0xFE (0x7F's slot stays empty)


def fail(message):
    sys.exit("gb_tables.py: " + message)


class Converter:
    """One iconv descriptor, reset after every call so that each conversion starts clean."""

    def __init__(self, to_code, from_code):
        self.cd = libc.iconv_open(to_code.encode(), from_code.encode())
        if self.cd is None or self.cd == ctypes.c_void_p(-1).value:
            fail("glibc has no converter from %s to %s" % (from_code, to_code))
        self.out = ctypes.create_string_buffer(1 << 16)
        # Millions of calls: the argument objects are made once.
        self.in_ptr = ctypes.c_void_p()
        self.in_left = ctypes.c_size_t()
        self.out_ptr = ctypes.c_void_p()
        self.out_left = ctypes.c_size_t()
        self.args = (self.cd, ctypes.byref(self.in_ptr), ctypes.byref(self.in_left),
                     ctypes.byref(self.out_ptr), ctypes.byref(self.out_left))

    def convert(self, data, offset=0):
        """Converts data[offset:]: (bytes written, input bytes consumed, whether it stopped on an
        error). `data` may be a ctypes buffer, converted in place."""
        if isinstance(data, bytes):
            data = ctypes.create_string_buffer(data, len(data))
        length = len(data) - offset
        self.in_ptr.value = ctypes.addressof(data) + offset
        self.in_left.value = length
        self.out_ptr.value = ctypes.addressof(self.out)
        self.out_left.value = len(self.out)
        rc = libc.iconv(*self.args)
        libc.iconv(self.cd, None, None, None, None)
        written = ctypes.string_at(self.out, len(self.out) - self.out_left.value)
        return written, length - self.in_left.value, rc == FAILED

    def whole(self, data):
        """The output when all of `data` converts, else None."""
        written, used, failed = self.convert(data)
        return None if failed or used != len(data) else written


def one_code_point(utf32):
    """The code point of UTF-32LE output holding exactly one, else 0."""
    if utf32 is None or len(utf32) != 4:
        return 0
    return struct.unpack("<I", utf32)[0]


def bmp(cp):
    return cp if cp <= 0xFFFF and not 0xD800 <= cp <= 0xDFFF else 0


def pair_slot(lead, trail):
    return (lead - 0x81) * 191 + (trail - 0x40)


def gbk_tables():
    decoder = Converter("UTF-32LE", "GBK")
    # A byte on its own, or a lead and trail byte, read as one BMP character.
    single = [bmp(one_code_point(decoder.whole(bytes([b])))) for b in range(0x80, 0x100)]
    pairs = [0] * PAIR_SLOTS
    for lead in LEADS:
        for trail in TRAILS:
            pairs[pair_slot(lead, trail)] = bmp(one_code_point(decoder.whole(bytes([lead, trail]))))

    # BMP character -> the bytes 936 writes for it, two per character: one byte (not zero) and a
    # zero, or a lead byte of 0x80 or above and a trail byte that is not zero; "?" and a zero for
    # what GBK cannot hold.
    encoder = Converter("GBK", "UTF-32LE")
    from_bmp = []
    for u in range(0x10000):
        written = [u, 0] if u < 0x80 else [ord("?"), 0]
        out = None if u < 0x80 or 0xD800 <= u <= 0xDFFF else encoder.whole(struct.pack("<I", u))
        if out is not None:
            if len(out) == 1 and out[0] != 0:
                written = [out[0], 0]
            elif len(out) == 2 and out[0] >= 0x80 and out[1] != 0:
                written = [out[0], out[1]]
        from_bmp.extend(written)
    return single, pairs, from_bmp


def four_byte_sequence(index):
    return bytes([0x81 + index // 12600, 0x30 + index // 1260 % 10,
                  0x81 + index // 10 % 126, 0x30 + index % 10])


FOUR_BYTE_COUNT = 126 * 10 * 126 * 10


def gb18030_tables():
    decoder = Converter("UTF-32LE", "GB18030")
    # A byte of 0x80 or above never makes a character on its own: the decoders rely on it.
    for b in range(0x80, 0x100):
        if decoder.whole(bytes([b])) is not None:
            fail("glibc's GB18030 reads the single byte 0x%02X as a character" % b)

    pairs = [0] * PAIR_SLOTS
    beyond_bmp = []  # (lead << 8 | trail, code point) of pairs read as a supplementary character
    for lead in LEADS:
        for trail in TRAILS:
            cp = one_code_point(decoder.whole(bytes([lead, trail])))
            if cp > 0xFFFF:
                beyond_bmp.append((lead << 8 | trail, cp))
            else:
                pairs[pair_slot(lead, trail)] = bmp(cp)

    # Every four-byte sequence (digit, 0x81..0xFE, digit after a lead byte), by its linear index,
    # converted a block at a time; a block that stops at a sequence glibc refuses goes on after it.
    four = [0] * FOUR_BYTE_COUNT
    block = 1260
    for start in range(0, FOUR_BYTE_COUNT, block):
        end = min(start + block, FOUR_BYTE_COUNT)
        data = b"".join(four_byte_sequence(i) for i in range(start, end))
        data = ctypes.create_string_buffer(data, len(data))
        index = start
        while index < end:
            out, used, failed = decoder.convert(data, 4 * (index - start))
            done = used // 4
            if used % 4 != 0 or len(out) != 4 * done:
                # Not one code point per sequence: look at each one alone.
                for i in range(index, end):
                    four[i] = one_code_point(decoder.whole(four_byte_sequence(i)))
                break
            for k in range(done):
                four[index + k] = struct.unpack_from("<I", out, 4 * k)[0]
            index += done
            if failed or done == 0:
                index += 1  # four[index] stays 0: glibc refuses it

    # Runs of consecutive indexes whose code points follow one another; code point 0 marks a run
    # of sequences glibc refuses.
    runs = []
    for index, cp in enumerate(four):
        if runs:
            first_index, first_cp = runs[-1]
            expected = 0 if first_cp == 0 else first_cp + (index - first_index)
            if cp == expected:
                continue
        runs.append((index, cp))
    if runs[-1][1] != 0:
        runs.append((FOUR_BYTE_COUNT, 0))
    return pairs, beyond_bmp, runs


def c_array(values, per_line=16):
    lines = []
    for i in range(0, len(values), per_line):
        lines.append("    " + ",".join(str(v) for v in values[i:i + per_line]) + ",")
    return "\n".join(lines)


def main():
    if len(sys.argv) != 2:
        fail("usage: gb_tables.py OUTPUT.cpp")
    gbk_single, gbk_pairs, gbk_from_bmp = gbk_tables()
    gb_pairs, gb_beyond, gb_runs = gb18030_tables()
    version = libc.gnu_get_libc_version().decode()

    # At least one entry in each list, so that no array is empty; the counts tell the real size.
    beyond_entries = gb_beyond or [(0, 0)]
    text = f"""// Written by src/text/gb_tables.py from the converters of glibc {version}. Do not edit.
#include "text/gb_tables.h"

namespace qv::gb::tables {{

const uint16_t kGbkByte[128] = {{
{c_array(gbk_single)}
}};

const uint16_t kGbkPair[{PAIR_SLOTS}] = {{
{c_array(gbk_pairs)}
}};

const unsigned char kGbkFromBmp[0x10000][2] = {{
{c_array(["{%d,%d}" % (gbk_from_bmp[i], gbk_from_bmp[i + 1])
          for i in range(0, len(gbk_from_bmp), 2)], 8)}
}};

const uint16_t kGb18030Pair[{PAIR_SLOTS}] = {{
{c_array(gb_pairs)}
}};

const PairBeyondBmp kGb18030PairBeyondBmp[] = {{
{c_array(["{%d,%d}" % entry for entry in beyond_entries], 4)}
}};
const size_t kGb18030PairBeyondBmpCount = {len(gb_beyond)};

const FourByteRun kGb18030FourByteRuns[] = {{
{c_array(["{%d,%d}" % run for run in gb_runs], 4)}
}};
const size_t kGb18030FourByteRunCount = {len(gb_runs)};

}}  // namespace qv::gb::tables
"""
    with open(sys.argv[1] + ".tmp", "w", encoding="ascii") as out:
        out.write(text)
    os.replace(sys.argv[1] + ".tmp", sys.argv[1])


if __name__ == "__main__":
    main()
