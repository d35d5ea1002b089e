#!/usr/bin/python3
"""Writes the GIF files of gifkit's command benchmarks into a folder:

  anim60.gif   60 pages of 640x480, an animation (moving shapes) as Pillow writes it
  anim100.gif  100 pages of 640x480, the same kind, for extract
  noise100.gif 100 pages of 640x480 noise: a big file (about 30 MB) of few pages
  pages10k.gif 10,000 pages of 4x4, with a comment every 7 pages

Needs Pillow (python3-pil) for the animations; the 10,000-page file is written byte by byte.
"""
import os
import random
import struct
import sys

from PIL import Image, ImageDraw


def animation(path, pages, size=(640, 480)):
    frames = []
    for i in range(pages):
        image = Image.new("RGB", size, (20, 30, 60))
        draw = ImageDraw.Draw(image)
        for k in range(12):
            x = (i * 7 + k * 53) % size[0]
            y = (i * 5 + k * 37) % size[1]
            draw.ellipse([x, y, x + 60, y + 60], fill=((k * 40) % 256, (i * 4) % 256, 200 - k * 10))
        draw.rectangle([0, size[1] - 20, i * size[0] // pages, size[1]], fill=(250, 250, 250))
        frames.append(image.convert("P", palette=Image.ADAPTIVE, colors=64))
    frames[0].save(path, save_all=True, append_images=frames[1:], duration=40, loop=0, optimize=False)


def noise(path, pages, size=(640, 480)):
    rng = random.Random(7)
    palette = [c for i in range(256) for c in (i, 255 - i, (i * 7) % 256)]
    frames = []
    for _ in range(pages):
        image = Image.frombytes("P", size, bytes(rng.getrandbits(8) for _ in range(size[0] * size[1])))
        image.putpalette(palette)
        frames.append(image)
    frames[0].save(path, save_all=True, append_images=frames[1:], duration=40, loop=0, optimize=False)


def literal_lzw(indices, min_code=2):
    clear, end, width = 1 << min_code, (1 << min_code) + 1, min_code + 1
    run = (1 << width) - (1 << min_code) - 2
    bits = nbits = 0
    out = bytearray()

    def emit(code):
        nonlocal bits, nbits
        bits |= code << nbits
        nbits += width
        while nbits >= 8:
            out.append(bits & 0xFF)
            bits >>= 8
            nbits -= 8

    emit(clear)
    for i, value in enumerate(indices):
        if i and i % run == 0:
            emit(clear)
        emit(value)
    emit(end)
    if nbits:
        out.append(bits & 0xFF)
    return bytes(out)


def sub_blocks(data):
    out = bytearray()
    for i in range(0, len(data), 255):
        out.append(len(data[i:i + 255]))
        out += data[i:i + 255]
    return bytes(out + b"\0")


def many_pages(path, pages, comment_every=7):
    out = bytearray(b"GIF89a" + struct.pack("<HHBBB", 4, 4, 0x81, 0, 0))
    out += bytes([0, 0, 0, 255, 255, 255, 255, 0, 0, 0, 0, 255])
    out += b"\x21\xff\x0bNETSCAPE2.0\x03\x01\x00\x00\x00"
    for p in range(pages):
        if p % comment_every == 0:
            out += b"\x21\xfe" + sub_blocks(("page %d" % (p + 1)).encode())
        out += b"\x21\xf9\x04\x04\x04\x00\x00\x00"
        indices = [(x + y + p) % 4 for y in range(4) for x in range(4)]
        out += b"\x2c" + struct.pack("<HHHHB", 0, 0, 4, 4, 0) + b"\x02" + sub_blocks(literal_lzw(indices))
    open(path, "wb").write(bytes(out + b"\x3b"))


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    makers = {"anim60.gif": lambda p: animation(p, 60), "anim100.gif": lambda p: animation(p, 100),
              "noise100.gif": lambda p: noise(p, 100), "pages10k.gif": lambda p: many_pages(p, 10000)}
    for name, make in makers.items():
        path = os.path.join(folder, name)
        if not os.path.exists(path):
            make(path)


if __name__ == "__main__":
    main()
