"""A preferences file that sets the graphics window size: WINDOW without a
size opens windows of that size."""
import os
import sys

DIRECTORY = os.path.join(".config", "oriel")


def prepare():
    os.makedirs(DIRECTORY, exist_ok=True)
    with open(os.path.join(DIRECTORY, "oriel.ini"), "w") as f:
        f.write("[Oriel 1.0]\nGraphicsWidth=300\nGraphicsHeight=200\n")


if __name__ == "__main__":
    if sys.argv[1] == "prepare":
        prepare()
    sys.exit(0)
