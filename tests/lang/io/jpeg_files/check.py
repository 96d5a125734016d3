"""Judges the JPEG codec against djpeg and Pillow."""
import os
import subprocess
import sys

import numpy as np
from PIL import Image

W, H = 40, 30


def pattern_grey():
    y, x = np.mgrid[0:H, 0:W]
    return (x * 6 + y * 2).astype(np.uint8)   # [array row y, column x]


def pattern_rgb():
    y, x = np.mgrid[0:H, 0:W]
    return np.stack([x * 6, y * 8, np.full_like(x, 128)], axis=-1).astype(np.uint8)


def texture_grey():
    y, x = np.mgrid[0:H, 0:W]
    return ((x * 37 + y * 101 + (x * y % 17) * 9) % 256).astype(np.uint8)


def texture_rgb():
    y, x = np.mgrid[0:H, 0:W]
    return np.stack([(x * 37 + y * 101) % 256, x * y * 7 % 256, y * 8], axis=-1).astype(np.uint8)


def cjpeg_tables(picture, quality):
    """The quantisation tables libjpeg's own encoder sets for this quality
    (cjpeg, like the writer, does not force baseline tables)."""
    header = b"P5" if picture.ndim == 2 else b"P6"
    with open("quality.pnm", "wb") as f:
        f.write(header + b" %d %d 255\n" % (W, H) + picture.tobytes())
    subprocess.run(["cjpeg", "-quality", str(quality), "-outfile", "quality.jpg", "quality.pnm"], check=True)
    return Image.open("quality.jpg").quantization


def check_quality(name, picture, quality):
    """The file carries the tables of its quality; returns the mean error."""
    image = Image.open(name)
    tables = image.quantization
    if tables != cjpeg_tables(picture, quality):
        sys.exit("%s: the quantisation tables are not those of quality %d: %s" % (name, quality, tables))
    decoded = np.array(image.convert("RGB") if picture.ndim == 3 else image)
    return np.abs(decoded.astype(int) - picture[::-1].astype(int)).mean()


def prepare():
    grey = pattern_grey()[::-1]
    Image.fromarray(grey).save("pil_grey.jpg", quality=90)
    Image.fromarray(pattern_rgb()).save("pil_rgb.jpg", quality=90)
    with open("rgb.ppm", "wb") as f:
        f.write(b"P6 %d %d 255\n" % (W, H) + pattern_rgb().tobytes())
    subprocess.run(["cjpeg", "-progressive", "-quality", "90", "-outfile", "cjpeg_prog.jpg", "rgb.ppm"], check=True)
    data = open("pil_rgb.jpg", "rb").read()
    open("truncated.jpg", "wb").write(data[: len(data) - 60])
    open("not_a_picture.jpg", "wb").write(b"this is not a picture at all\n" * 4)


def close(a, b, tolerance, what):
    error = np.abs(a.astype(int) - b.astype(int)).mean()
    if error > tolerance:
        sys.exit("%s: mean error %.2f" % (what, error))


def djpeg(name):
    out = subprocess.run(["djpeg", "-pnm", name], check=True, capture_output=True).stdout
    return np.array(Image.open(__import__("io").BytesIO(out)))


def verify():
    grey = pattern_grey()   # grey[y, x] is array row y
    rgb = pattern_rgb()
    for name, top_down in [("grey_up.jpg", False), ("grey_down.jpg", True), ("grey_float.jpg", False),
                           ("on_unit.jpg", False)]:
        want = grey if top_down else grey[::-1]
        for decoded in (np.array(Image.open(name)), djpeg(name)):
            if decoded.shape != (H, W):
                sys.exit("%s: shape %s" % (name, decoded.shape))
            close(decoded, want, 2.0, name)
    for name, top_down in [("rgb1.jpg", False), ("rgb2.jpg", True), ("rgb3.jpg", False), ("rgb_prog.jpg", False)]:
        want = rgb if top_down else rgb[::-1]
        image = Image.open(name)
        if name == "rgb_prog.jpg" and not image.info.get("progressive"):
            sys.exit("rgb_prog.jpg is not progressive")
        for decoded in (np.array(image.convert("RGB")), djpeg(name)):
            if decoded.shape != (H, W, 3):
                sys.exit("%s: shape %s" % (name, decoded.shape))
            close(decoded, want, 3.0, name)
    # The quality chooses the tables: a low quality gives a smaller file and a
    # larger error than a high one.
    for low, high, picture in (("tex_q25.jpg", "tex_q90.jpg", texture_grey()),
                               ("tex_rgb_q25.jpg", "tex_rgb_q90.jpg", texture_rgb())):
        low_error, high_error = check_quality(low, picture, 25), check_quality(high, picture, 90)
        if not os.path.getsize(low) < os.path.getsize(high) or not low_error > high_error:
            sys.exit("%s against %s: sizes %d, %d; mean errors %.2f, %.2f" %
                     (low, high, os.path.getsize(low), os.path.getsize(high), low_error, high_error))
    check_quality("tex_default.jpg", texture_grey(), 75)
    # what was read here equals what Pillow decodes
    pil_grey = np.array(Image.open("pil_grey.jpg"))
    got = np.frombuffer(open("pil_grey.raw", "rb").read(), np.uint8).reshape(H, W)[::-1]
    if not np.array_equal(got, pil_grey):
        sys.exit("pil_grey.jpg read differently")
    pil_rgb = np.array(Image.open("pil_rgb.jpg"))
    got = np.frombuffer(open("pil_rgb.raw", "rb").read(), np.uint8).reshape(H, W, 3)
    if not np.array_equal(got, pil_rgb):
        sys.exit("pil_rgb.jpg read differently (pixel interleave, top down)")
    got = np.frombuffer(open("pil_rgb3.raw", "rb").read(), np.uint8).reshape(3, H, W).transpose(1, 2, 0)[::-1]
    if not np.array_equal(got, pil_rgb):
        sys.exit("pil_rgb.jpg read differently (plane interleave)")
    cj = np.array(Image.open("cjpeg_prog.jpg"))
    got = np.frombuffer(open("cjpeg_prog.raw", "rb").read(), np.uint8).reshape(H, 3, W).transpose(0, 2, 1)
    if not np.array_equal(got, cj):
        sys.exit("cjpeg_prog.jpg read differently (line interleave)")


if __name__ == "__main__":
    prepare() if sys.argv[1] == "prepare" else verify()
