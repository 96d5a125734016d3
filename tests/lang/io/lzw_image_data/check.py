"""Judges the LZW image data against Pillow's GIF reader and writer."""
import io
import sys

import numpy as np
from PIL import Image


def gif_image_data(data):
    """The image data block (code-size byte to the end) of a GIF file."""
    flags = data[10]
    pos = 13 + (3 * (2 << (flags & 7)) if flags & 0x80 else 0)
    while data[pos] == 0x21:   # extensions
        pos += 2
        while data[pos]:
            pos += data[pos] + 1
        pos += 1
    assert data[pos] == 0x2C
    local = data[pos + 9]
    pos += 10 + (3 * (2 << (local & 7)) if local & 0x80 else 0)
    start = pos
    pos += 1
    while data[pos]:
        pos += data[pos] + 1
    return data[start:pos + 1] + b";"


def wrap(w, h, block):
    header = b"GIF89a" + w.to_bytes(2, "little") + h.to_bytes(2, "little") + bytes([0xF7, 0, 0])
    palette = bytes(v for i in range(256) for v in (i, i, i))
    descriptor = b"," + bytes(4) + w.to_bytes(2, "little") + h.to_bytes(2, "little") + b"\x00"
    return header + palette + descriptor + block


def pil_pattern():
    y, x = np.mgrid[0:23, 0:37]
    return ((x * 11 + y * 5) % 256).astype(np.uint8)


def prepare():
    out = io.BytesIO()
    Image.fromarray(pil_pattern(), "P").save(out, "GIF", interlace=False)
    open("pil.gif", "wb").write(out.getvalue())
    block = gif_image_data(out.getvalue())
    open("pil.lzw", "wb").write(block)
    open("size10.lzw", "wb").write(bytes([10, 2, 0, 0, 0, ord(";")]))
    # code size 2: clear (4), then code 7, far above the next free code 6
    open("above.lzw", "wb").write(bytes([2, 1, 0b111100, 0, ord(";")]))
    open("cut.lzw", "wb").write(block[:40])


def decoded(name, w, h):
    image = Image.open(io.BytesIO(wrap(w, h, open(name, "rb").read())))
    return np.array(image.convert("L") if image.mode not in ("P", "L") else image)


def verify():
    i = np.arange(40 * 30)
    pattern = ((i % 40) * 6 + i // 40).astype(np.uint8).reshape(30, 40)
    checks = [
        ("pattern.lzw", 40, 30, pattern),
        ("flat.lzw", 300, 200, np.full((200, 300), 7, np.uint8)),
        ("noisy.lzw", 120, 100, ((np.arange(12000) * 7919) % 251).astype(np.uint8).reshape(100, 120)),
        ("one.lzw", 1, 1, np.array([[200]], np.uint8)),
    ]
    for name, w, h, array in checks:
        got = decoded(name, w, h)
        if not np.array_equal(got, array[::-1]):
            sys.exit("%s decodes differently" % name)
    got = np.frombuffer(open("pil.raw", "rb").read(), np.uint8).reshape(23, 37)[::-1]
    if not np.array_equal(got, np.array(Image.open("pil.gif"))):
        sys.exit("the image data of Pillow's GIF file reads differently")


if __name__ == "__main__":
    prepare() if sys.argv[1] == "prepare" else verify()
