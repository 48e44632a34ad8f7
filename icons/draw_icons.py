#!/usr/bin/python3
"""Draws the application icon at every size the program ships, plus the
Windows icon file that bundles them.

Run with Debian's python3 (it has PIL): /usr/bin/python3 icons/draw_icons.py
The outputs are committed; re-run only when the picture changes.
"""
import io
import struct
from pathlib import Path

from PIL import Image, ImageDraw

SIZES = (16, 24, 32, 48, 64, 256)
BLUE = (37, 99, 235, 255)
WHITE = (255, 255, 255, 255)
# Drawn this many times larger, then averaged down, so the ring's edge is
# anti-aliased by exact area coverage at every size.
OVERSAMPLE = 16
HERE = Path(__file__).resolve().parent


def draw(size: int) -> Image.Image:
    big = size * OVERSAMPLE
    canvas = Image.new("RGBA", (big, big), BLUE)
    pen = ImageDraw.Draw(canvas)
    centre = big / 2
    outer = big * 0.34
    inner = big * 0.20
    pen.ellipse((centre - outer, centre - outer, centre + outer, centre + outer), fill=WHITE)
    pen.ellipse((centre - inner, centre - inner, centre + inner, centre + inner), fill=BLUE)
    return canvas.resize((size, size), Image.Resampling.BOX)


def png_bytes(image: Image.Image) -> bytes:
    out = io.BytesIO()
    image.save(out, format="PNG", optimize=True)
    return out.getvalue()


def ico_bytes(pngs: dict[int, bytes]) -> bytes:
    """An .ico whose entries are PNG streams (Vista and later read these)."""
    header = struct.pack("<HHH", 0, 1, len(pngs))
    directory = b""
    offset = len(header) + 16 * len(pngs)
    for size, data in pngs.items():
        side = 0 if size >= 256 else size  # 0 means 256 in the directory
        directory += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    return header + directory + b"".join(pngs.values())


def main() -> None:
    pngs = {}
    for size in SIZES:
        data = png_bytes(draw(size))
        (HERE / f"icon-{size}.png").write_bytes(data)
        pngs[size] = data
    (HERE / "varnholt.ico").write_bytes(ico_bytes(pngs))


if __name__ == "__main__":
    main()
