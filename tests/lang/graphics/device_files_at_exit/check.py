"""Files the four file drivers left open at the end of the session are
complete: the exit handlers wrote their ends."""
import sys


def fail(message):
    sys.exit("files at exit: " + message)


def verify():
    cgm = open("oriel.cgm", "rb").read()
    if not cgm.startswith(b"\x00\x22") or not cgm.endswith(b"\x00\xa0\x00\x40"):
        fail("the metafile must end with END PICTURE and END METAFILE")
    hp = open("oriel.hp", encoding="latin-1").read()
    if "PR100,100" not in hp or not hp.endswith("PU;SP0;\n"):
        fail("the plotter file must end its page: %r" % hp[-40:])
    pcl = open("oriel.pcl", "rb").read()
    if not pcl.startswith(b"\x1bE") or not pcl.endswith(b"\x1bE"):
        fail("the printer file must hold its page")
    ps = open("oriel.ps").read()
    if "%%Pages: 1" not in ps or not ps.endswith("%%EOF\n"):
        fail("the page description must end with its trailer")


if __name__ == "__main__":
    if sys.argv[1] == "verify":
        verify()
