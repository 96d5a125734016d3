// Save files: an XDR stream that opens with a header word and holds records,
// each a 16-byte header followed by its body: common blocks, variables of the
// main level, system variables, heap variables, compiled user routines, a
// timestamp and a version, closed by an end record. This layer moves the
// pieces of the records between memory and the save unit (io/xdr_codecs.h:
// save_stream); the builtins that decide what is written and what is done
// with what is read live in io/save_restore.
//
// No pointer and no block of code ever reaches the file: names travel as
// text, heap variables by their ids, jump displacements as target numbers and
// instruction operands in symbolic form. Everything read is checked before it
// is used: a damaged file gives a message (MC_SAVE_FILE_CORRUPT and the like), never a
// crash.
#pragma once

#include <cstdint>

#include "include/types.h"

struct StructureDefinition;
struct RoutineHeader;

// ---------------------------------------------------------------------------
// The layout
// ---------------------------------------------------------------------------
constexpr uint32_t SAVE_FILE_HEADER_WORD = 0x53520004;
// Header words of older formats, refused with message MC_SAVE_FILE_OLD_FORMAT.
constexpr uint32_t SAVE_FILE_OLD_WORDS[] = {0x53520005, 0x03003CD9, 0x21000300};

enum SaveRecordType : int32_t {
    SAVE_RECORD_COMMON_BLOCK = 1,
    SAVE_RECORD_VARIABLE = 2,
    SAVE_RECORD_SYSTEM_VARIABLE = 3,
    SAVE_RECORD_NEVER_WRITTEN = 4,   // reading it is an internal error
    SAVE_RECORD_UNFINISHED = 5,      // the provisional header of a record being written
    SAVE_RECORD_END = 6,
    SAVE_RECORD_TIMESTAMP = 10,
    SAVE_RECORD_REFUSED = 11,        // reading it is message MC_SAVE_RECORD_REFUSED
    SAVE_RECORD_ROUTINE = 12,
    SAVE_RECORD_VERSION = 14,
    SAVE_RECORD_HEAP_INDEX = 15,
    SAVE_RECORD_HEAP_VARIABLE = 16,
};

struct SaveRecordHeader {
    int32_t type;          // SaveRecordType
    int32_t next_offset;   // file offset of the next record (0 in the end record)
    int32_t reserved[2];   // 0
};
constexpr int32_t SAVE_RECORD_HEADER_BYTES = 16;

// Marker words inside value bodies.
constexpr int32_t SAVE_MARK_DESCRIPTOR = 8;
constexpr int32_t SAVE_MARK_DATA = 7;
constexpr int32_t SAVE_MARK_STRUCTURE = 9;

// Flags of a structure header in the file.
enum SaveStructureFlags : uint8_t {
    SAVE_STRUCTURE_WRITTEN = 0x01,   // written in full earlier in this file
    SAVE_STRUCTURE_CLASS = 0x02,     // a class record follows the tags
};
// Marks of named structure definitions (StructureDefinition::flags) during
// one save or restore.
enum StructureSaveMarks : uint8_t {
    STRUCTURE_MARK_WRITTEN = 0x01,
    STRUCTURE_MARK_RESTORED = 0x02,
};

// The routine-code version that the version record carries.
constexpr int32_t SAVE_ROUTINE_CODE_VERSION = 3;
// Reserved words at the start of the timestamp record.
constexpr int32_t SAVE_TIMESTAMP_RESERVED_WORDS = 256;
// Texts of the timestamp and version records.
constexpr uint32_t SAVE_TEXT_LIMIT = 255;
// Strings inside routine code (call names, constructor entries).
constexpr uint32_t SAVE_CODE_NAME_LIMIT = 128;

// ---------------------------------------------------------------------------
// State of one save or restore
// ---------------------------------------------------------------------------
struct SaveOperation {
    int32_t mode;               // 1 save, 2 restore
    int32_t unit;               // the save unit (also in save_stream)
    int32_t verbose;            // 0 silent, 1 one message per record, 2 also heap variables
    int64_t record_start;       // writing: the current record's header
    int64_t next_record;        // reading: where the next record starts (0: none known)
    int64_t file_size;          // reading: the size of the file
    int32_t records_skipped;    // records given up after errors
    int32_t routine_version;    // from the version record (0 until one is read)
    bool interrupted;           // the user asked to stop: the operation ends
};
extern SaveOperation save_operation;

// ---------------------------------------------------------------------------
// Primitives on the save stream (each failure raises the save-stream message)
// ---------------------------------------------------------------------------
void save_put_int(int32_t value);
int32_t save_get_int();
void save_put_byte(uint8_t value);
uint8_t save_get_byte();
void save_put_short(int16_t value);
int16_t save_get_short();
// A string of at most maximum bytes (null: empty).
void save_put_text(const char* text, uint32_t maximum);
// Reads into buffer (maximum + 1 bytes); returns its length.
int32_t save_get_text(char* buffer, uint32_t maximum);
void save_put_name(const Symbol* name);
// Empty: null.
Symbol* save_get_name();

int64_t save_position();
void save_set_position(int64_t offset);
// Bytes left between the stream position and the end of the file (reading).
int64_t save_bytes_left();

// An interrupt asked for during the operation ends it: the operation is
// marked interrupted and unwinds quietly (MC_INTERRUPTED, not printed).
// Checked after every value's transfer and before every record.
void stop_if_interrupted();

// Message MC_SAVE_FILE_CORRUPT (action 2): the file does not hold what it must.
[[noreturn]] void raise_save_file_corrupt();
// Raises MC_SAVE_FILE_CORRUPT when the condition does not hold.
inline void require_save_data(bool condition) {
    if (!condition) raise_save_file_corrupt();
}

// ---------------------------------------------------------------------------
// Records
// ---------------------------------------------------------------------------

// Writing: the provisional header (5, 0, 0, 0) of a new record at the stream
// position; after the body, save_end_record rewrites it with the type and the
// offset where the body ended, and writing goes on there.
void save_begin_record();
void save_end_record(int32_t type);
// The end record (type 6).
void save_write_end_record();
// Reading: the header at the stream position; save_operation.next_record
// takes its next offset.
SaveRecordHeader save_read_record_header();

// Value bodies (variables, system variables, heap variables): type and flags,
// descriptor, structure definition, data (pointer and object values as their
// heap ids).
void save_write_value(VariableRecord* value);
// Reads a value body into a new temporary. Heap ids are replaced through
// saved_heap_ids (ids not there become 0). On failure the temporary is
// released before the message unwinds.
VariableRecord* save_read_value();

// Structure definitions: a named definition in full the first time in the
// file (marked written), afterwards its header alone.
void save_write_structure(StructureDefinition* definition);
// An anonymous definition comes back new with one reference (the caller's);
// a named one is found or created by name and marked restored.
StructureDefinition* save_read_structure();

// Compiled routines (record 12 bodies).
void save_write_routine(RoutineHeader* routine);
// Reads a routine body and installs it (replacing a routine of that name).
// The returned record is the installed one. Anything the file holds that
// does not fit the routine (code beyond its block, jump targets and markers
// beyond the target table, slots and entries beyond the routine's, code
// without its end) is message MC_SAVE_FILE_CORRUPT, and nothing of the routine is kept.
RoutineHeader* save_read_routine();

// Clears the written and restored marks of every named structure definition.
void clear_structure_save_marks();
