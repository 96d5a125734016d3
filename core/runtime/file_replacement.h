// Rewriting a whole file so that a writer that does not finish leaves the
// old file as it was. A regular file is written through a part file,
// created exclusively in the real file's own folder (symbolic links are
// followed to it), given the file's mode and owner, and renamed over the
// file once it is whole. Anything else the name leads to (a FIFO, a device,
// a socket) keeps its identity: what is written is gathered in an unnamed
// scratch file and copied to it at the end, so that writers that move back
// and forth in their output still work. A regular file in a folder that is
// not writable, or one with several (hard) names, is written in place.
#pragma once

#include <cstdio>
#include <string>

enum FileReplacementKind {
    REPLACE_IN_PLACE = 0,     // the caller opens the name itself
    REPLACE_THROUGH_PART,     // stream is the part file beside the real file
    REPLACE_THROUGH_SPOOL,    // stream is a scratch file copied to the target
};

struct FileReplacement {
    FileReplacementKind kind = REPLACE_IN_PLACE;
    std::string real;         // the name with its links followed
    std::string part;         // the part file (REPLACE_THROUGH_PART)
    bool existed = false;     // the real file existed before
    FILE* stream = nullptr;   // where to write (not REPLACE_IN_PLACE)
    int spool = -1;           // a second descriptor of the spool file
};

// Chooses how name is rewritten and opens what is to be written. Returns 0,
// or the error number when the part or scratch file cannot be made (the
// replacement is then REPLACE_IN_PLACE with no stream).
int replacement_begin(const char* name, FileReplacement* replacement);

// Once the stream has been closed without a failure: the part file takes
// the real file's place, or the spool is copied to the target. Returns 0 or
// the error number (the part file is removed then).
int replacement_commit(FileReplacement* replacement);

// After a failure (the stream closed or not): removes the part file and
// lets the spool go; the target is left as it was.
void replacement_abandon(FileReplacement* replacement);
