#!/usr/bin/env python3
"""Writes the seed inputs of both fuzz targets into fuzz/corpus/. The files are committed;
rerun this only to change them.

fuzz_chat_line input: one ending byte (0 close, 1 receive error, 2 stall), then segments:
a byte n < 128 followed by n raw bytes, or 0x80, a 16-bit little-endian length, a fill byte.
"""
import pathlib
import shutil

CORPUS = pathlib.Path(__file__).resolve().parent / "corpus"
CLOSE, ERROR, STALL = 0, 1, 2


def raw(b: bytes) -> bytes:
    out = b""
    for i in range(0, len(b), 127):
        piece = b[i : i + 127]
        out += bytes([len(piece)]) + piece
    return out


def fill(n: int, byte: int) -> bytes:
    return bytes([0x80, n & 255, n >> 8, byte])


CHAT_LINE = {
    "example": (CLOSE, raw(b"Dovarin-PC (14:05:09)>>> Bonjour") + raw(b"\r\n")),
    "two-in-one-segment": (STALL, raw(b"A (10:00:00)>>> un\r\nA (10:00:01)>>> deux\r\n")),
    "several-segments": (STALL, raw(b"A (10:") + raw(b"00:00)>>> mor") + raw(b"ceaux\r") + raw(b"\n")),
    "longest-accepted": (CLOSE, fill(16383, ord("a")) + raw(b"\r\n")),
    "one-too-long": (CLOSE, fill(16384, ord("a")) + raw(b"\r\n")),
    "over-limit-no-lf": (STALL, fill(16385, ord("b"))),
    "lf-only-and-cr-cr-lf": (CLOSE, raw(b"a\nb\r\r\nc\rd\n")),
    "partial-then-close": (CLOSE, raw(b"A (10:00:00)>>> ok\r\nhalf a li")),
    "line-then-close": (CLOSE, raw(b"A (10:00:00)>>> fin\r\n")),
    "empty-message": (STALL, raw(b"A (10:00:00)>>> \r\n")),
    "message-ending-in-break": (CLOSE, raw(b"A (10:00:00)>>> un\r\ndeux\r\n\r\n")),
    "receive-error": (ERROR, raw(b"A (10:00:00)>>> coup")),
    "crlf-alone": (STALL, raw(b"\r\n")),
    "e-acute": (CLOSE, raw(b"A (10:00:00)>>> \xe9t\xe9\r\n")),
    "garbage": (STALL, raw(b"\x00\r\x00\xff\xfe\x81\x8d\r\r\n\x00")),
    "many-short-lines": (CLOSE, fill(30000, ord("\n"))),
}

CP1252 = {
    "all-bytes": bytes(range(256)),
    "euro-and-holes": b"\x80\x81\x8d\x8f\x90\x9d\x9f",
    # As UTF-16LE: euro sign, e acute, a lone high and a lone low surrogate, a pair.
    "utf16-euro-surrogates": b"\xac\x20\xe9\x00\x00\xd8\x41\x00\x00\xdc\x3d\xd8\x00\xde",
    "french": "Bonjour été …".encode("cp1252"),
}

for name in ("chat_line", "cp1252"):
    shutil.rmtree(CORPUS / name, ignore_errors=True)
    (CORPUS / name).mkdir(parents=True)
for name, (ending, segments) in CHAT_LINE.items():
    (CORPUS / "chat_line" / name).write_bytes(bytes([ending]) + segments)
for name, data in CP1252.items():
    (CORPUS / "cp1252" / name).write_bytes(data)
