"""The preferences file read back with configparser: the front end writes
every key of its section in order, keeps the keys it does not mirror,
saves the running settings when save-on-exit is set (not the search path
the host set after start-up), and backs the file up before each write."""
import configparser
import os
import sys

DIRECTORY = os.path.join(".config", "oriel")
FILE = os.path.join(DIRECTORY, "oriel.ini")
BACKUP = os.path.join(DIRECTORY, "oriel.bak")
SECTION = "Oriel 1.0"
KEYS = ["InstallationRoot", "StartupFile", "IntegerSetting1", "IntegerSetting2", "IntegerSetting3",
        "TextSetting", "Path", "HelpPath", "SaveOnExit", "GraphicsWidth", "GraphicsHeight", "GraphicsMode",
        "WindowX", "WindowY", "WindowWidth", "WindowHeight", "Maximised", "IconFile", "FurtherPath"]


PREPARED = ["SaveOnExit", "Path", "WindowX", "FurtherPath", "IntegerSetting2"]


def read(path):
    parser = configparser.ConfigParser(interpolation=None)
    parser.optionxform = str
    with open(path) as f:
        parser.read_file(f)
    return parser


def prepare():
    os.makedirs(DIRECTORY, exist_ok=True)
    with open(FILE, "w") as f:
        f.write("; the user's own note\n[Other]\nKept=yes\n\n[%s]\nSaveOnExit=1\nPath=stored_path\n"
                "WindowX=7\nFurtherPath=/kept/as/is\nIntegerSetting2=0\n" % SECTION)


def verify():
    failures = []
    parser = read(FILE)
    if parser.get("Other", "Kept", fallback=None) != "yes":
        failures.append("the other section was not kept")
    # Keys already in the file keep their places; the others follow in
    # the order they are written.
    present = list(parser[SECTION].keys())
    added = [key for key in present if key not in PREPARED]
    if sorted(present) != sorted(KEYS) or added != [key for key in KEYS if key not in PREPARED]:
        failures.append("keys %s" % present)
    values = parser[SECTION]
    program_directory = values.get("InstallationRoot", "")
    expected = {
        "SaveOnExit": "1",
        "Path": "stored_path",             # not the path the host set later
        "IntegerSetting1": "100",          # the running setting, its default applied
        "IntegerSetting2": "0",
        "IntegerSetting3": "10",
        "GraphicsWidth": "640", "GraphicsHeight": "512",   # half the screen
        "GraphicsMode": "1",
        "WindowX": "7", "WindowWidth": "640", "Maximised": "0",
        "FurtherPath": "/kept/as/is",
        "IconFile": "", "StartupFile": "",
        "HelpPath": "+" + program_directory + "/help",
    }
    for key, want in expected.items():
        if values.get(key) != want:
            failures.append("%s = %r, expected %r" % (key, values.get(key), want))
    if not program_directory.endswith("/host") or not os.path.isabs(program_directory):
        failures.append("InstallationRoot = %r" % program_directory)
    backup = read(BACKUP)
    if dict(backup[SECTION]) != dict(values):
        failures.append("the backup does not hold the file as it was before the last write")
    with open(FILE) as f:
        if not f.readline().startswith("; the user's own note"):
            failures.append("the note was lost")
    for failure in failures:
        print(failure, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    if sys.argv[1] == "prepare":
        prepare()
    else:
        sys.exit(verify())
