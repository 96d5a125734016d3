// File units: the record of one numbered open file, its flag bits, the open
// flags and access modes of a request, and the requirement bits a unit is
// checked against before use. Every subsystem uses these values.
#pragma once

#include <cstdint>
#include <cstdio>

struct __rpc_xdr;   // the XDR stream record of the XDR library

// ---------------------------------------------------------------------------
// Unit numbers
// ---------------------------------------------------------------------------
constexpr int32_t UNIT_STANDARD_INPUT = 0;
constexpr int32_t UNIT_STANDARD_OUTPUT = -1;
constexpr int32_t UNIT_ERROR_OUTPUT = -2;
constexpr int32_t UNIT_LOWEST = -2;
constexpr int32_t UNIT_FIRST_USER = 1;         // 1 .. 99: chosen by the user
constexpr int32_t UNIT_LAST_CHOSEN = 99;
constexpr int32_t UNIT_FIRST_POOLED = 100;     // 100 .. 128: handed out by the pool
constexpr int32_t UNIT_HIGHEST = 128;
constexpr int32_t UNIT_COUNT = UNIT_HIGHEST - UNIT_LOWEST + 1;
// The unit argument of read_input_line that stands for its stream argument.
constexpr int32_t UNIT_FROM_STREAM = -100;

// File names are held in buffers of 255 characters and a NUL.
constexpr int32_t FILE_NAME_SIZE = 256;

// The line width of a new unit.
constexpr int16_t UNIT_DEFAULT_WIDTH = 80;

// ---------------------------------------------------------------------------
// FileUnitFlags: the flags word of a FileUnit
// ---------------------------------------------------------------------------
enum FileUnitFlags : uint32_t {
    FU_TERMINAL = 0x0001,          // the stream is a terminal
    FU_CONSOLE = 0x0002,           // one of the console units 0, -1, -2
    FU_OPEN = 0x0004,              // the unit holds an open file
    FU_READ = 0x0008,              // open for reading
    FU_WRITE = 0x0010,             // open for writing
    FU_XDR = 0x0020,               // transfers go through the XDR stream
    FU_WHOLE_VALUES = 0x0040,      // string lengths are stored with unformatted strings
    FU_VARIABLE_RECORDS = 0x0080,  // unformatted transfers are framed as variable-length records
    FU_PAGED = 0x0100,             // terminal output is paged
    FU_SHORT_OK = 0x0200,          // a short unformatted read is not an error
    FU_FLUSH = 0x0400,             // the stream is flushed after every output transfer
    FU_OUTPUT_STREAM = 0x0800,     // output goes to the second stream
    FU_BINARY = 0x1000,            // binary transfers were asked for
    FU_DELETE = 0x2000,            // the file is deleted when the unit is closed
    FU_RESERVED = 0x4000,          // held by the system: user code cannot close it
    FU_ALLOCATED = 0x8000,         // a pooled number handed out (open or not)
};
constexpr uint32_t FU_TERMINAL_KIND = FU_TERMINAL | FU_CONSOLE;

// ---------------------------------------------------------------------------
// Access modes and open flags of unit_open
// ---------------------------------------------------------------------------
enum UnitAccess : int32_t {
    UNIT_ACCESS_READ = 1,     // existing file, read only
    UNIT_ACCESS_UPDATE = 3,   // read and write, created when missing, not truncated
    UNIT_ACCESS_WRITE = 7,    // write only, created or truncated
};

enum UnitOpenFlags : uint32_t {
    OPEN_APPEND = 0x00000001,            // positioned at the end of the file
    OPEN_DELETE = 0x00000002,            // deleted when closed
    OPEN_VARIABLE_RECORDS = 0x00000004,  // FU_VARIABLE_RECORDS
    OPEN_PAGED = 0x00000008,             // FU_PAGED
    OPEN_XDR = 0x00000010,               // FU_XDR
    OPEN_WHOLE_VALUES = 0x00000040,      // FU_WHOLE_VALUES
    OPEN_BINARY = 0x10000000,            // FU_BINARY (no translation on this platform)
    // Further bits passed by the graphics drivers are accepted and have no
    // effect on the unit.
};

// ---------------------------------------------------------------------------
// Requirement bits of unit_check (0: the unit must be open)
// ---------------------------------------------------------------------------
enum UnitRequirements : uint32_t {
    UNIT_NEED_OPEN = 0x000,
    UNIT_NEED_STREAM = 0x002,            // a stream for transfers
    UNIT_NEED_READ = 0x008,              // readable
    UNIT_NEED_WRITE = 0x010,             // writable
    UNIT_NEED_NOT_XDR = 0x020,           // the plain stream is handed to a library
    UNIT_NEED_NOT_RECORDS = 0x040,       // no variable-length record framing
    UNIT_NEED_NOT_TERMINAL = 0x080,      // neither a terminal nor a console unit
    UNIT_NEED_POSITIONED = 0x200,        // positioned record access (a seekable file)
    UNIT_NEED_SINGLE_STREAM = 0x400,     // reads and writes share one stream
};
constexpr uint32_t UNIT_NEED_INPUT = UNIT_NEED_STREAM | UNIT_NEED_READ;     // 0x0a
constexpr uint32_t UNIT_NEED_OUTPUT = UNIT_NEED_STREAM | UNIT_NEED_WRITE;   // 0x12

// ---------------------------------------------------------------------------
// FileUnit
// ---------------------------------------------------------------------------
struct FileUnit {
    char name[FILE_NAME_SIZE];   // file name as opened (after normalisation)
    uint32_t flags;              // FileUnitFlags
    FILE* stream;
    int32_t transfer_count;      // elements moved by the last transfer
    __rpc_xdr* xdr_stream;       // present on FU_XDR units
    int16_t width;               // line width of text output
    FILE* output_stream;         // second stream for output (FU_OUTPUT_STREAM)
    // The layer's own bookkeeping.
    int32_t number;              // the unit number of this record
    int32_t access;              // UnitAccess of the open
    int32_t record_length;       // the request's record length (0: none)
    int8_t last_direction;       // update units: 1 last read, 2 last write, 0 positioned
};
