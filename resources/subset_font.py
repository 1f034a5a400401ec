#!/usr/bin/python3
"""Cuts a face down to the characters of the program's fixed texts, under a family name of its own.

The Kai face only ever shows a few fixed labels, yet opening the full 17 MB collection maps
megabytes of it into the program; a face of just those characters costs a few kilobytes. The
Song face is cut down the same way to what the main window shows when it opens, with the full
face behind it for every other character.

usage: subset_font.py SOURCE FACE_INDEX FAMILY TEXT_FILE OUTPUT
"""
import sys

from fontTools import subset
from fontTools.ttLib import TTFont


def main():
    source, index, family, text_file, output = sys.argv[1:6]
    with open(text_file, encoding="utf-8") as texts:
        text = texts.read()
    font = TTFont(source, fontNumber=int(index), lazy=False)
    options = subset.Options()
    options.name_IDs = ["*"]
    options.notdef_outline = True
    options.layout_features = ["*"]
    subsetter = subset.Subsetter(options)
    # Printable ASCII always, so digits and Latin letters in the texts never fall back.
    ascii_text = "".join(chr(code) for code in range(0x20, 0x7F))
    subsetter.populate(text="".join(ch for ch in text if not ch.isspace()) + ascii_text)
    subsetter.subset(font)
    # A bold face keeps its style, so the family has both and nothing is emboldened by hand.
    style = font["name"].getDebugName(2) or "Regular"
    full = family if style == "Regular" else f"{family} {style}"
    postscript = family.replace(" ", "") + ("" if style == "Regular" else "-" + style.replace(" ", ""))
    for record in font["name"].names:
        if record.nameID in (1, 16):
            record.string = family
        elif record.nameID in (4,):
            record.string = full
        elif record.nameID == 6:
            record.string = postscript
        elif record.nameID == 3:
            record.string = postscript + "-subset"
    font.save(output)


if __name__ == "__main__":
    main()
