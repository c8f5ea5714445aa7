#!/usr/bin/python3
# Draws the weather-icon font of the weather row: one glyph per kind of weather, at the letters
# the weather client hands out (A clear, B partly cloudy, C cloudy, D fog, E drizzle, F rain,
# G snow, H thunderstorm). Needs python3-fonttools; the result is committed, so the build never
# runs this. Usage: scripts/make-weather-font.py src/services/weather/Climacons-Font.ttf
import math
import sys

from fontTools.fontBuilder import FontBuilder
from fontTools.pens.ttGlyphPen import TTGlyphPen

EM = 1000
ASCENT, DESCENT = 800, 200


def circle(pen, cx, cy, r, n=36):
    # Clockwise, as TrueType wants outer contours.
    pts = [(round(cx + r * math.cos(-2 * math.pi * i / n)), round(cy + r * math.sin(-2 * math.pi * i / n))) for i in range(n)]
    pen.moveTo(pts[0])
    for p in pts[1:]:
        pen.lineTo(p)
    pen.closePath()


def polygon(pen, pts):
    # Clockwise whatever order the points were given in.
    area = sum(pts[i][0] * pts[(i + 1) % len(pts)][1] - pts[(i + 1) % len(pts)][0] * pts[i][1] for i in range(len(pts)))
    if area > 0:
        pts = list(reversed(pts))
    pen.moveTo(pts[0])
    for p in pts[1:]:
        pen.lineTo(p)
    pen.closePath()


def bar(pen, x0, y0, x1, y1, width):
    dx, dy = x1 - x0, y1 - y0
    length = math.hypot(dx, dy)
    nx, ny = -dy / length * width / 2, dx / length * width / 2
    polygon(pen, [(round(x0 + nx), round(y0 + ny)), (round(x1 + nx), round(y1 + ny)),
                  (round(x1 - nx), round(y1 - ny)), (round(x0 - nx), round(y0 - ny))])


def sun(pen, cx, cy, r):
    circle(pen, cx, cy, r)
    for i in range(8):
        a = 2 * math.pi * i / 8
        bar(pen, cx + math.cos(a) * r * 1.35, cy + math.sin(a) * r * 1.35, cx + math.cos(a) * r * 1.85,
            cy + math.sin(a) * r * 1.85, r * 0.28)


def cloud(pen, x, y, s):
    # A rounded base and three humps; overlaps fill under the non-zero rule.
    circle(pen, x + 170 * s, y + 170 * s, 130 * s)
    circle(pen, x + 330 * s, y + 260 * s, 190 * s)
    circle(pen, x + 520 * s, y + 180 * s, 140 * s)
    polygon(pen, [(round(x + 170 * s), round(y + 40 * s)), (round(x + 520 * s), round(y + 40 * s)),
                  (round(x + 520 * s), round(y + 190 * s)), (round(x + 170 * s), round(y + 190 * s))])


def glyphs():
    def draw(fn):
        pen = TTGlyphPen(None)
        fn(pen)
        return pen.glyph()

    out = {}
    out[".notdef"] = draw(lambda p: polygon(p, [(100, 0), (100, 700), (600, 700), (600, 0)]))
    out["space"] = TTGlyphPen(None).glyph()
    out["A"] = draw(lambda p: sun(p, 400, 380, 180))
    out["B"] = draw(lambda p: (sun(p, 520, 520, 110), cloud(p, 60, 60, 0.95)))
    out["C"] = draw(lambda p: cloud(p, 60, 150, 1.1))
    out["D"] = draw(lambda p: [bar(p, 120, y, 680, y, 60) for y in (180, 360, 540)])

    def with_cloud(extra):
        def fn(p):
            cloud(p, 60, 300, 1.0)
            extra(p)
        return fn

    out["E"] = draw(with_cloud(lambda p: [circle(p, x, 170, 35, 16) for x in (220, 400, 580)]))
    out["F"] = draw(with_cloud(lambda p: [bar(p, x, 250, x - 60, 40, 45) for x in (250, 420, 590)]))
    out["G"] = draw(with_cloud(lambda p: [(circle(p, x, 160, 45, 16), circle(p, x + 80, 60, 30, 16)) for x in (200, 420)]))
    out["H"] = draw(with_cloud(lambda p: polygon(p, [(420, 300), (300, 140), (390, 140), (320, -120), (520, 190), (420, 190), (500, 300)])))
    return out


def main(path):
    shapes = glyphs()
    order = [".notdef", "space"] + [c for c in "ABCDEFGH"]
    fb = FontBuilder(EM, isTTF=True)
    fb.setupGlyphOrder(order)
    fb.setupCharacterMap({32: "space", **{ord(c): c for c in "ABCDEFGH"}})
    fb.setupGlyf({name: shapes[name] for name in order})
    fb.setupHorizontalMetrics({name: (800 if name != "space" else 300, 0) for name in order})
    fb.setupHorizontalHeader(ascent=ASCENT, descent=-DESCENT)
    fb.setupNameTable({"familyName": "Climacons-Font", "styleName": "Regular"})
    fb.setupOS2(sTypoAscender=ASCENT, sTypoDescender=-DESCENT, usWinAscent=ASCENT, usWinDescent=DESCENT)
    fb.setupPost()
    fb.save(path)


if __name__ == "__main__":
    main(sys.argv[1])
