#!/usr/bin/python3
"""Draws the product mark (VH_Mark.png) and logo (VH_Logo.png) beside this
script: two interlocking open rings, blue and green, with circuit-trace
accents; the logo adds the name and a tagline below the mark.

Run with Debian's python3 (it has PIL): /usr/bin/python3 content/draw_images.py
The PNGs are content and are committed; re-run only when the picture changes.
"""
import math
from pathlib import Path

from PIL import Image, ImageChops, ImageDraw, ImageFont

HERE = Path(__file__).resolve().parent
FONTS = Path("/usr/share/fonts/truetype/dejavu")
# Everything is drawn this many times larger and averaged down, which gives
# clean anti-aliased edges without a vector renderer.
OVERSAMPLE = 4

BLUE_LIGHT = (10, 111, 232)   # #0a6fe8
BLUE_DARK = (14, 48, 112)     # #0e3070
GREEN_LIGHT = (0, 185, 142)   # #00b98e
GREEN_DARK = (0, 122, 99)
INK = (14, 48, 112)
TAGLINE_INK = (74, 96, 128)
WHITE = (255, 255, 255)

# Mark geometry in units of the 512-pixel mark.
MARK = 512
RADIUS = 104.0
STROKE = 38.0
HALO = 9.0             # white gap where one ring passes over the other
LEFT_CENTRE = (192.0, 256.0)
RIGHT_CENTRE = (320.0, 256.0)
GAP_HALF = 33.0        # half the opening of each ring, in degrees
TRACE = 6.0
# Rows of the mark that hold ink (ring tops and bottoms), for layout.
MARK_INK_TOP = LEFT_CENTRE[1] - RADIUS - STROKE / 2
MARK_INK_BOTTOM = LEFT_CENTRE[1] + RADIUS + STROKE / 2


class Pen:
    """Draws in mark units onto an oversampled canvas at some offset/scale."""

    def __init__(self, size: tuple[int, int], origin: tuple[float, float], scale: float):
        self.size = size
        self.origin = origin
        self.scale = scale

    def xy(self, x: float, y: float) -> tuple[float, float]:
        return (self.origin[0] + x * self.scale, self.origin[1] + y * self.scale)

    def mask(self) -> Image.Image:
        return Image.new("L", self.size, 0)

    def arc(self, mask: Image.Image, centre, radius, width, start, end, round_caps=True):
        draw = ImageDraw.Draw(mask)
        cx, cy = self.xy(*centre)
        r = (radius + width / 2) * self.scale
        draw.arc((cx - r, cy - r, cx + r, cy + r), start, end, fill=255, width=round(width * self.scale))
        if round_caps:
            for angle in (start, end):
                a = math.radians(angle)
                self.dot(mask, (centre[0] + radius * math.cos(a), centre[1] + radius * math.sin(a)), width / 2)

    def dot(self, mask: Image.Image, centre, radius, fill=255):
        cx, cy = self.xy(*centre)
        r = radius * self.scale
        ImageDraw.Draw(mask).ellipse((cx - r, cy - r, cx + r, cy + r), fill=fill)

    def line(self, mask: Image.Image, points, width):
        pts = [self.xy(*p) for p in points]
        ImageDraw.Draw(mask).line(pts, fill=255, width=round(width * self.scale), joint="curve")
        for p in points:
            self.dot(mask, p, width / 2)

    def gradient(self, light, dark) -> Image.Image:
        """Light at the mark's upper left, dark at its lower right."""
        ramp = Image.linear_gradient("L").rotate(45, resample=Image.Resampling.BICUBIC, expand=True)
        side = round(MARK * self.scale)
        ramp = ramp.resize((side * 2, side * 2), Image.Resampling.BICUBIC)
        ramp = ramp.crop((side // 2, side // 2, side // 2 + side, side // 2 + side))
        full = Image.new("L", self.size, 0)
        full.paste(ramp, (round(self.origin[0]), round(self.origin[1])))
        return Image.composite(Image.new("RGB", self.size, dark), Image.new("RGB", self.size, light), full)


def ring_arc(pen: Pen, centre, gap_centre: float, start=None, end=None, width=STROKE) -> Image.Image:
    """The open ring (or a piece of it), its opening centred on gap_centre."""
    mask = pen.mask()
    if start is None:
        start, end = gap_centre + GAP_HALF, gap_centre + 360 - GAP_HALF
        pen.arc(mask, centre, RADIUS, width, start, end)
    else:
        pen.arc(mask, centre, RADIUS, width, start, end, round_caps=False)
    return mask


def crossing_angle(centre, other) -> float:
    """Angle (degrees, y down) from `centre` to the upper crossing of the rings."""
    dx = other[0] - centre[0]
    half = abs(dx) / 2
    height = math.sqrt(RADIUS * RADIUS - half * half)
    return math.degrees(math.atan2(-height, math.copysign(half, dx)))


def traces(pen: Pen, side: int) -> Image.Image:
    """Circuit traces leaving a ring's opening; side -1 is left, +1 right."""
    centre = LEFT_CENTRE if side < 0 else RIGHT_CENTRE
    cx, cy = centre
    mask = pen.mask()

    def at(x: float, y: float) -> tuple[float, float]:
        return (cx + side * x, cy + y)

    lines = [
        [at(50, 0), at(150, 0)],
        [at(106, -34), at(126, -34), at(150, -58)],
        [at(106, 34), at(126, 34), at(150, 58)],
    ]
    for pts in lines:
        pen.line(mask, pts, TRACE)
    # Pads: a ring with a white centre at the far end of each long trace.
    pads = [at(150, 0), at(150, -58), at(150, 58)]
    for p in pads:
        pen.dot(mask, p, 11)
    holes = Image.new("L", pen.size, 0)
    for p in pads:
        pen.dot(holes, p, 5)
    # Small solid vias at the inner ends.
    pen.dot(mask, at(50, 0), 8)
    return ImageChops.subtract(mask, holes)


def draw_mark(canvas: Image.Image, origin: tuple[float, float], scale: float) -> None:
    pen = Pen(canvas.size, origin, scale)
    blue = pen.gradient(BLUE_LIGHT, BLUE_DARK)
    green = pen.gradient(GREEN_LIGHT, GREEN_DARK)
    white = Image.new("RGB", canvas.size, WHITE)

    canvas.paste(blue, (0, 0), traces(pen, -1))
    canvas.paste(green, (0, 0), traces(pen, +1))

    # Right ring first; the left ring passes over it at the top crossing and
    # under it at the bottom one, so each crossing is redrawn in its order.
    canvas.paste(green, (0, 0), ring_arc(pen, RIGHT_CENTRE, 0))
    top = crossing_angle(LEFT_CENTRE, RIGHT_CENTRE)
    canvas.paste(white, (0, 0), ring_arc(pen, LEFT_CENTRE, 180, top - 28, top + 28, STROKE + 2 * HALO))
    canvas.paste(blue, (0, 0), ring_arc(pen, LEFT_CENTRE, 180))
    bottom = -crossing_angle(RIGHT_CENTRE, LEFT_CENTRE)
    canvas.paste(white, (0, 0), ring_arc(pen, RIGHT_CENTRE, 0, bottom - 28, bottom + 28, STROKE + 2 * HALO))
    # A little longer than its halo, so no sliver of white shows at its ends.
    canvas.paste(green, (0, 0), ring_arc(pen, RIGHT_CENTRE, 0, bottom - 31, bottom + 31))


def finish(canvas: Image.Image, size: tuple[int, int], name: str) -> None:
    image = canvas.resize(size, Image.Resampling.BOX).convert("RGB")
    image.save(HERE / name, format="PNG", optimize=True)


def spaced_text(draw: ImageDraw.ImageDraw, centre_x: float, top: float, text: str, font, fill, spacing: float):
    widths = [draw.textlength(ch, font=font) for ch in text]
    total = sum(widths) + spacing * (len(text) - 1)
    x = centre_x - total / 2
    for ch, w in zip(text, widths):
        draw.text((x, top), ch, font=font, fill=fill)
        x += w + spacing


def main() -> None:
    s = OVERSAMPLE
    mark = Image.new("RGB", (MARK * s, MARK * s), WHITE)
    draw_mark(mark, (0, 0), s)
    finish(mark, (MARK, MARK), "VH_Mark.png")

    side = 1254
    logo = Image.new("RGB", (side * s, side * s), WHITE)
    draw = ImageDraw.Draw(logo)
    name_font = ImageFont.truetype(str(FONTS / "DejaVuSans-Bold.ttf"), 176 * s)
    tag_font = ImageFont.truetype(str(FONTS / "DejaVuSans.ttf"), 40 * s)
    name, tagline = "Varnholt", "SYNC OPERATIONS CONSOLE"
    # Stack the mark's drawn part, the name and the tagline, centred as a block.
    mark_scale = 1.9
    mark_top, mark_bottom = MARK_INK_TOP * mark_scale, MARK_INK_BOTTOM * mark_scale
    name_box = draw.textbbox((0, 0), name, font=name_font)
    tag_box = draw.textbbox((0, 0), tagline, font=tag_font)
    gap_below_mark, gap_below_name = 90, 64
    block = (mark_bottom - mark_top) + gap_below_mark + (name_box[3] - name_box[1]) / s \
        + gap_below_name + (tag_box[3] - tag_box[1]) / s
    top = (side - block) / 2
    draw_mark(logo, ((side - MARK * mark_scale) / 2 * s, (top - mark_top) * s), mark_scale * s)
    y = top + (mark_bottom - mark_top) + gap_below_mark
    spaced_text(draw, side / 2 * s, y * s - name_box[1], name, name_font, INK, -3 * s)
    y += (name_box[3] - name_box[1]) / s + gap_below_name
    spaced_text(draw, side / 2 * s, y * s - tag_box[1], tagline, tag_font, TAGLINE_INK, 10 * s)
    finish(logo, (side, side), "VH_Logo.png")


if __name__ == "__main__":
    main()
