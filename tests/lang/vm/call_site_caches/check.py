"""The program writes a save file of a routine: it runs in a scratch copy
of the test, and the file must have been written."""
import os
import sys

if sys.argv[1] == "verify" and not os.path.getsize("cs_target.sav"):
    sys.exit("cs_target.sav is empty")
