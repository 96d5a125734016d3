"""Puts a copy of the linked library into the test's directory, where a bare
file name must not find it."""
import os
import shutil
import sys

if sys.argv[1] == "prepare":
    shutil.copy(os.environ["ORIEL_LINKED_SAMPLE"], "linked_sample.so")
