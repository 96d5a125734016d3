# Judges the journal files the program wrote: the header items against the
# values of this machine, and the pieces of a long printed line.
import os, pwd, re, socket, sys, time

def lines(name):
    with open(name) as f:
        return f.read().split("\n")

def verify():
    typed = lines("typed.jou")
    assert typed[-1] == "", "the journal ends with a line end"
    header = typed[:6]
    assert re.fullmatch(r"; Oriel version \S+ \(\S+ \S+\)", header[0]), header[0]
    assert header[1] == "; User: " + pwd.getpwuid(os.geteuid()).pw_name, header[1]
    assert header[2] == "; Host: " + socket.gethostname(), header[2]
    assert header[3] == "; Directory: " + os.getcwd(), header[3]
    m = re.fullmatch(r"; Date: (\d\d-[A-Z]{3}-\d{4} \d\d:\d\d:\d\d)", header[4])
    assert m, header[4]
    written = time.mktime(time.strptime(m.group(1).title(), "%d-%b-%Y %H:%M:%S"))
    assert abs(time.time() - written) < 600, "the date is the time of the run"
    assert header[5] == " "
    pieces = [l for l in typed if l.startswith("; B")]
    assert [len(p) - 2 for p in pieces] == [254, 254, 92], [len(p) for p in pieces]
    assert all(set(p[2:]) == {"B"} for p in pieces)
    # The second journal was opened twice: the file holds the second one.
    second = lines("second.jou")
    assert second[6:] == ["print, !journal ge 100", ";    1", "journal", ""], second[6:]

if __name__ == "__main__":
    if sys.argv[1] == "verify":
        verify()
