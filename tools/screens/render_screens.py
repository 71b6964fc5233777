#!/usr/bin/env python3
"""Draws the screens recovery-screens recorded as pictures of an 80 x 25 firmware text console, one
PNG a screen under OUTPUT/<language>/, with an index.html of all of them, and reports every line
wider than the dialog box (two columns for each wide East Asian character, as a console draws them).

Usage: render_screens.py SCREENS.json OUTPUT-FOLDER [--font FILE] [--fail-on-wide]
Exit status: 0 drawn (with --fail-on-wide: and every line fits), 1 some line is too wide and
--fail-on-wide was given, 2 bad input or no font.
"""
import argparse
import html
import json
import os
import sys
import unicodedata

COLUMNS, ROWS = 80, 25
CELL_W, CELL_H = 10, 20
BOX_LEFT, BOX_RIGHT = 2, 77          # the dialog box's border columns
INNER = BOX_RIGHT - BOX_LEFT - 3      # text columns inside the border and a space each side
BLUE, WHITE, GREY, BLACK, RED, CYAN, YELLOW = (0, 0, 170), (255, 255, 255), (170, 170, 170), (0, 0, 0), (200, 0, 0), \
    (0, 170, 170), (255, 255, 85)
FONTS = [("/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc", 7),  # Noto Sans Mono CJK SC
         ("/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf", 0)]
# The CJK collection draws each script best with its own face.
FACE_FOR = {"ja-JA": 5, "zh-CN": 7, "zh-TW": 8}


def columns(text):
    return sum(2 if unicodedata.east_asian_width(ch) in "WF" else 1 for ch in text)


def load_font(path, index, size=16):
    from PIL import ImageFont
    return ImageFont.truetype(path, size, index=index)


class Console:
    def __init__(self, font):
        from PIL import Image, ImageDraw
        self.image = Image.new("RGB", (COLUMNS * CELL_W, ROWS * CELL_H), BLUE)
        self.draw = ImageDraw.Draw(self.image)
        self.font = font

    def fill(self, col, row, width, height, colour):
        self.draw.rectangle([col * CELL_W, row * CELL_H, (col + width) * CELL_W - 1, (row + height) * CELL_H - 1],
                            fill=colour)

    def text(self, col, row, text, fg, bg=None):
        for ch in text:
            wide = 2 if unicodedata.east_asian_width(ch) in "WF" else 1
            if bg is not None:
                self.fill(col, row, wide, 1, bg)
            self.draw.text((col * CELL_W, row * CELL_H + 1), ch, font=self.font, fill=fg)
            col += wide


def render(screen, font, path):
    console = Console(font)
    lines = [line for line in screen["lines"]]
    options = screen["options"] + screen["items"]
    prompt = [screen["prompt"]] if screen.get("prompt") else []
    body = len(lines) + (1 + len(options) if options else 0) + (1 + len(prompt) if prompt else 0)
    height = min(ROWS - 2, body + 4)
    top = max(1, (ROWS - height) // 2)
    console.fill(BOX_LEFT, top, BOX_RIGHT - BOX_LEFT + 1, height, GREY)
    console.fill(BOX_LEFT, top, BOX_RIGHT - BOX_LEFT + 1, 1, CYAN)
    title = screen["title"] if screen["title"] is not None else ""
    console.text(BOX_LEFT + 2, top, title, BLACK)
    row = top + 2
    too_wide = []
    for number, line in enumerate(lines, 1):
        if row >= top + height - 1:
            too_wide.append((number, "does not fit in the box's height"))
            break
        width = columns(line)
        console.text(BOX_LEFT + 2, row, line, RED if width > INNER else BLACK)
        if width > INNER:
            too_wide.append((number, f"{width} columns, the box holds {INNER}"))
        row += 1
    if options:
        row += 1
        for index, option in enumerate(options):
            if row >= top + height - 1:
                break
            selected = index == screen.get("default", 0) and screen["options"]
            label = f" {option} "
            console.text(BOX_LEFT + 4, row, label, WHITE if selected else BLACK, BLUE if selected else None)
            if columns(label) + 2 > INNER:
                too_wide.append((f"option {index + 1}", f"{columns(label)} columns, the box holds {INNER - 2}"))
            row += 1
    for text in prompt:
        row += 1
        console.text(BOX_LEFT + 2, row, text, YELLOW)
    console.image.save(path)
    return too_wide


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("screens")
    parser.add_argument("output")
    parser.add_argument("--font", help="a monospaced font covering every language (default: Noto Sans Mono CJK)")
    parser.add_argument("--fail-on-wide", action="store_true", help="exit 1 when a line does not fit")
    args = parser.parse_args()
    try:
        with open(args.screens, encoding="utf-8") as handle:
            screens = json.load(handle)
    except (OSError, ValueError) as error:
        print(f"render_screens: cannot read {args.screens}: {error}", file=sys.stderr)
        return 2
    try:
        import PIL  # noqa: F401
    except ImportError:
        print("render_screens: Pillow is missing (Debian: python3-pil)", file=sys.stderr)
        return 2
    choices = [(args.font, 0)] if args.font else FONTS
    available = [(path, index) for path, index in choices if os.path.exists(path)]
    if not available:
        print("render_screens: no font found (Debian: fonts-noto-cjk)", file=sys.stderr)
        return 2
    fonts = {}
    rows = []
    problems = 0
    for screen in screens:
        language = screen["language"]
        path, index = available[0]
        if not args.font and path.endswith(".ttc"):
            index = FACE_FOR.get(language, index)
        font = fonts.setdefault((path, index), load_font(path, index))
        folder = os.path.join(args.output, language)
        os.makedirs(folder, exist_ok=True)
        name = f"{screen['path']}-{screen['number']}.png"
        for where, why in render(screen, font, os.path.join(folder, name)):
            print(f"WIDE {language} {screen['path']} screen {screen['number']} line {where}: {why}")
            problems += 1
        rows.append((language, screen, os.path.join(language, name)))
    with open(os.path.join(args.output, "index.html"), "w", encoding="utf-8") as handle:
        handle.write("<!doctype html><meta charset=utf-8><title>Recovery screens</title>\n")
        for language, screen, picture in rows:
            caption = html.escape(f"{language} {screen['path']} {screen['number']} ({screen['member']})")
            handle.write(f"<figure><img src='{picture}'><figcaption>{caption}</figcaption></figure>\n")
    print(f"render_screens: {len(rows)} screens drawn in {args.output}, {problems} line(s) too wide")
    return 1 if problems and args.fail_on_wide else 0


if __name__ == "__main__":
    sys.exit(main())
