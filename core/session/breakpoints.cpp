// Breakpoints and source positions.
#include "core/session/breakpoints.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <iterator>

#include "core/runtime/console_output.h"
#include "core/runtime/conversion.h"
#include "core/runtime/memory.h"
#include "core/runtime/messages.h"
#include "core/runtime/names_dictionaries.h"
#include "core/vm/arguments.h"
#include "core/vm/executor.h"
#include "core/vm/frames.h"
#include "core/vm/instructions.h"
#include "core/runtime/routine_records.h"
#include "include/hook_table.h"
#include "core/runtime/file_names.h"
#include "include/message_codes.h"

// Turns a file text and a line into a statement marker in compiled code, and keeps the table of
// breakpoints in step with the opcodes patched there. Setting, clearing and testing all go through
// find_breakpoint_position, which yields a routine and a code offset; that pair identifies a
// record. While a record is in use its marker should be in the break form, so slots are filled
// through set_new_record and freed through unpatch_breakpoint, not by hand. breakpoint_hit looks
// the record up by the same pair, and rebind_breakpoints moves records once a routine has new
// code. The same chain of file records also serves the reverse way, from a frame's position to
// file and line.
BreakpointRecord breakpoint_table[BREAKPOINT_LIMIT] = {};

namespace {

// Passed both when the file copy is allocated and when it is released; keep the two uses the same.
constexpr const char* BREAKPOINT_FILE_TEXT = "breakpoint file name";

// Listing texts.
constexpr const char* LIST_TITLE = "Breakpoints:";
// The column widths match LIST_ROW, so a change to one needs the same change in the other.
constexpr const char* LIST_HEADING = "%5s  %-19s  %5s  %s";
constexpr const char* LIST_ROW = "%5d  %-19s  %5d  %s";
constexpr const char* LIST_NONE = "No breakpoints are set.";

// ---------------------------------------------------------------------------
// The file records of a routine
// ---------------------------------------------------------------------------

// The code a routine's file records live in: its own block while its code is
// there (not while a compilation puts code into another buffer).
const uint8_t* routine_code(const RoutineHeader* routine, int32_t* length) {
    // A negative newest_file_record means the routine has no file records, so no position in it
    // can be named. A null routine is accepted, which lets callers pass on a failed dictionary
    // lookup unchecked.
    if (routine == nullptr || routine->block == nullptr || routine->code != routine->block ||
        routine->newest_file_record < 0)
        return nullptr;
    *length = routine->code_length;
    // Callers read the opcode at newest_file_record straight away, so it has to lie inside the
    // code.
    if (*length <= 0 || routine->newest_file_record >= *length) return nullptr;
    return routine->block;
}

// Both forms count: a breakpoint on a file record changes its opcode, and the chain must still be
// walkable through it.
bool is_file_record(uint8_t opcode) { return opcode == OP_FILE_LINE || opcode == OP_FILE_LINE_BREAK; }

// Walks a routine's file records from the oldest to the newest; visit
// returns false to stop. Damaged chains end the walk.
template <typename Visit>
void walk_file_records(const RoutineHeader* routine, Visit visit) {
    int32_t length = 0;
    const uint8_t* code = routine_code(routine, &length);
    if (code == nullptr) return;
    const int32_t newest = routine->newest_file_record;
    if (!is_file_record(code[newest])) return;
    // The chain is circular, so the newest record's link leads to the oldest, where the walk
    // begins. A lone record links to itself and is visited once.
    int32_t record = code_i32(code, newest + FILE_LINE_NEXT);
    // A chain cannot hold more records than the code has bytes, so this bound ends a loop that
    // never comes back to the newest record.
    for (int32_t steps = 0; steps <= length; ++steps) {
        if (record < 0 || record >= length || !is_file_record(code[record])) return;
        if (!visit(code, record)) return;
        // The test comes after the visit, so the newest record is visited too, as the last one.
        if (record == newest) return;
        record = code_i32(code, record + FILE_LINE_NEXT);
    }
}

// The pointer leads into the routine's code, so it is good only as long as that code block is.
const char* record_name(const uint8_t* code, int32_t record) {
    return reinterpret_cast<const char*>(code + record + FILE_LINE_NAME);
}

// The match is exact, byte for byte, with no folding or path handling. The stored length is a
// single byte, so a text longer than 255 characters matches no record.
bool record_names_file(const uint8_t* code, int32_t record, const char* file) {
    const size_t length = std::strlen(file);
    return code[record + FILE_LINE_NAME_LENGTH] == length &&
           std::memcmp(code + record + FILE_LINE_NAME, file, length) == 0;
}

// The line is a 16-bit number whose place depends on the marker: FILE_LINE_LINE in a file record,
// two bytes after the opcode in a plain line marker.
int32_t marker_line(const uint8_t* code, int32_t offset) {
    return code_u16(code, offset + (is_file_record(code[offset]) ? FILE_LINE_LINE : 2));
}

// The marker of the wanted line in the file section that starts at the record.
bool find_in_section(const RoutineHeader* routine, const uint8_t* code, int32_t length,
                     int32_t record, int32_t wanted, int32_t* line, int32_t* offset) {
    bool have_previous = false;
    int32_t previous = 0;
    // Steps through whole instructions from the record on, since a byte inside an operand could
    // look like a marker.
    for (int32_t at = record; at >= 0 && at < length;) {
        const uint8_t opcode = code[at];
        if (opcode == OP_END) return false;
        if (is_statement_marker(opcode)) {
            // The section's own record is itself a marker and is tested like the others; only a
            // later file record ends the section.
            if (at != record && is_file_record(opcode)) return false;   // the next section
            const int32_t here = marker_line(code, at);
            // Takes the first marker in code order at or past the wanted line. With markers at 10,
            // 12 and 15, a wanted 13 passes 10 and 12 and gives 15; a wanted 5 gives 10. A wanted
            // 16 finds nothing in this section.
            if (here >= wanted && (!have_previous || previous <= wanted)) {
                *line = here;
                *offset = at;
                return true;
            }
            have_previous = true;
            previous = here;
        }
        const int32_t next = next_instruction_offset(routine, at);
        // An offset that does not advance would repeat the loop forever, so it counts as not
        // found.
        if (next <= at) return false;
        at = next;
    }
    return false;
}

// file and wanted are the input; line, offset and routine are written only when a marker is found.
struct PositionSearch {
    const char* file;
    int32_t wanted;
    int32_t line;
    int32_t offset;
    RoutineHeader* routine;
};

bool search_routine(RoutineHeader* routine, PositionSearch* search) {
    int32_t length = 0;
    const uint8_t* code = routine_code(routine, &length);
    if (code == nullptr) return false;
    bool found = false;
    // A routine can have several sections of the same file. One with no marker at or past the
    // wanted line lets the walk go on to the next, and the first that has one wins.
    walk_file_records(routine, [&](const uint8_t* c, int32_t record) {
        if (record_names_file(c, record, search->file) &&
            find_in_section(routine, c, length, record, search->wanted, &search->line,
                            &search->offset)) {
            search->routine = routine;
            found = true;
            return false;
        }
        return true;
    });
    return found;
}

// A hit is reported as 0, the value find_breakpoint_position tests for in the result of
// dictionary_visit.
int32_t search_visitor(const void*, void* value, void* user) {
    return search_routine(static_cast<RoutineHeader*>(value), static_cast<PositionSearch*>(user)) ? 0 : 1;
}

// ---------------------------------------------------------------------------
// Records
// ---------------------------------------------------------------------------
BreakpointRecord* free_record() {
    // The lowest free slot is taken, so the index shown in the listing is reused after a
    // breakpoint is cleared.
    for (BreakpointRecord& record : breakpoint_table)
        if (record.routine == nullptr) return &record;
    return nullptr;
}

// The record needs a copy of its own because the caller's text may not last: breakpoint_builtin
// passes a buffer on its stack. The length + 1 takes the closing NUL along.
char* copy_file_text(const char* file, int32_t action) {
    const size_t length = std::strlen(file);
    auto* copy = static_cast<char*>(allocate_block(static_cast<int32_t>(length + 1), BREAKPOINT_FILE_TEXT, action));
    if (copy != nullptr) std::memcpy(copy, file, length + 1);
    return copy;
}

// Only resets the fields. The file copy is not released here, so callers must release it or keep
// its pointer first.
void clear_record(BreakpointRecord* record) {
    record->routine = nullptr;
    record->offset = 0;
    record->line = 0;
    record->file = nullptr;
    record->once = 0;
    record->after = 0;
    record->hits = 0;
}

// patch_breakpoint: false (after message MC_INTERNAL_ERROR with the action) when the marker
// is not in its plain form.
bool patch_marker(BreakpointRecord* record, int32_t action) {
    RoutineHeader* routine = record->routine;
    int32_t length = 0;
    const uint8_t* code = routine_code(routine, &length);
    // An offset outside the code is read as opcode 0 instead of touching memory beyond the block.
    const uint8_t opcode =
        code != nullptr && record->offset >= 0 && record->offset < length ? code[record->offset] : 0;
    if (opcode != OP_LINE && opcode != OP_FILE_LINE) {
        raise_message(MC_INTERNAL_ERROR, action, "breakpoint marker is not a statement marker");
        return false;
    }
    // Only the opcode byte changes. The line, name and link fields stay as they are, so
    // marker_line and the chain walk read a patched marker like a plain one.
    routine->block[record->offset] = opcode == OP_LINE ? OP_LINE_BREAK : OP_FILE_LINE_BREAK;
    // The last argument is 1 for a breakpoint set and 0 for one cleared.
    hook_breakpoint_changed(record->file, record->line, 1);
    return true;
}

// Fills a free record and patches its marker; null when nothing was set.
BreakpointRecord* set_new_record(const char* file, RoutineHeader* routine, int32_t offset,
                                 int32_t line, int32_t once, int32_t after, int32_t action) {
    // The slot is looked for before the text is copied, so a full table leaves nothing to release.
    BreakpointRecord* record = free_record();
    if (record == nullptr) {
        raise_message(MC_TOO_MANY_BREAKPOINTS, action);
        return nullptr;
    }
    char* copy = copy_file_text(file, action);
    if (copy == nullptr) return nullptr;
    // A non-null routine is what marks the slot as used, and patch_marker reads the routine,
    // offset, file and line from the record, so it is filled before patching.
    record->routine = routine;
    record->offset = offset;
    record->line = line;
    record->file = copy;
    record->once = once;
    record->after = after;
    record->hits = 0;
    // When the message returns control, the copy is released and the slot freed again, so that no
    // record stays in the table without a patched marker.
    if (!patch_marker(record, action)) {
        release_block(record->file, BREAKPOINT_FILE_TEXT, MSG_CONTINUE);
        clear_record(record);
        return nullptr;
    }
    return record;
}

// ---------------------------------------------------------------------------
// The builtin's keywords
// ---------------------------------------------------------------------------
constexpr uint16_t SWITCH = KW_BIT | KW_CLEAR;

// The keyword table below points at these three; breakpoint_builtin reads them right after
// process_arguments.
int32_t breakpoint_after = 0;
int32_t breakpoint_clear_switch = 0;
int32_t breakpoint_once = 0;
KeywordDescriptor breakpoint_keywords[] = {
    {"AFTER", TYPE_INT32, 0xffff, KW_CLEAR, nullptr, &breakpoint_after},
    {"CLEAR", TYPE_INT32, 0xffff, SWITCH | 1, nullptr, &breakpoint_clear_switch},
    {"ONCE", TYPE_INT32, 0xffff, SWITCH | 1, nullptr, &breakpoint_once},
    {nullptr, 0, 0, 0, nullptr, nullptr},
};

// One argument is admitted for clearing by index; the builtin itself insists on two for every
// other form.
const BuiltinEntry breakpoint_procedures[] = {
    {breakpoint_builtin, "BREAKPOINT", 1, 2, BUILTIN_ACCEPTS_KEYWORDS, 0},
};

}  // namespace

const BuiltinTable breakpoint_builtin_procedures = {breakpoint_procedures, static_cast<int32_t>(std::size(breakpoint_procedures))};

// ---------------------------------------------------------------------------
// Source positions
// ---------------------------------------------------------------------------
int32_t find_source_line(const CallFrame* frame, char* buffer, int32_t buffer_size,
                         const char** file_name, int32_t* line) {
    // Emptied first, so that each return of 0 leaves an empty text and not an old one.
    if (buffer != nullptr && buffer_size > 0) buffer[0] = '\0';
    if (frame == nullptr) return 0;
    const uint8_t* position = frame->resume_pc != nullptr ? frame->resume_statement : frame->statement;
    const RoutineHeader* routine = frame->routine;
    int32_t length = 0;
    const uint8_t* code = routine_code(routine, &length);
    // The statement pointer must lie in this routine's own block before it can be turned into an
    // offset.
    if (code == nullptr || position == nullptr || position < code || position >= code + length)
        return 0;
    const int32_t offset = static_cast<int32_t>(position - code);
    int32_t found = -1;
    // Keeps the last record that does not start after the position, which relies on the chain
    // running in rising code order. With records at 0, 40 and 90, offset 57 belongs to the one at
    // 40.
    walk_file_records(routine, [&](const uint8_t*, int32_t record) {
        if (record > offset) return false;
        found = record;
        return true;
    });
    if (found < 0) return 0;
    // A position that is not on a marker has no line of its own and falls back to the line of its
    // file record.
    int32_t here = is_statement_marker(code[offset]) ? marker_line(code, offset) : marker_line(code, found);
    if (here == 0) here = 1;
    const char* name = record_name(code, found);
    const int32_t name_length = code[found + FILE_LINE_NAME_LENGTH];
    if (file_name != nullptr) *file_name = name;
    if (line != nullptr) *line = here;
    // A name of up to 246 characters fits a buffer of 256, as 246 + 9 is 255. A 16-bit line never
    // needs more than the five columns of the pattern.
    if (buffer != nullptr && name_length + 9 < buffer_size)
        std::snprintf(buffer, static_cast<size_t>(buffer_size), SOURCE_POSITION_PATTERN, here, name);
    // The same value is returned when the name was too long for the buffer, so a nonzero result
    // does not prove that the text was written; file_name and line are set either way.
    return name_length + 8;
}

void show_current_position() {
    CallFrame* frame = current_frame;
    if (frame == nullptr) return;
    char buffer[256];
    const char* file = nullptr;
    int32_t line = 0;
    // A frame without a file record, such as one in code not compiled from a file, sends nothing
    // to the front end.
    if (find_source_line(frame, buffer, sizeof buffer, &file, &line) == 0) return;
    const char* name = frame->routine && frame->routine->name ? frame->routine->name->text : MAIN_ROUTINE_NAME;
    hook_show_position(file, line, name);
}

int32_t find_routine_source(const char* name, const char** file_name, int32_t* line) {
    if (name == nullptr) return 0;
    // Looks the name up without adding it, so asking about an unknown routine leaves no new symbol
    // behind.
    Symbol* symbol = intern_name(name, 0, INTERN_FOLD | INTERN_LOOKUP_ONLY, MSG_CONTINUE);
    if (symbol == nullptr) return 0;
    for (Dictionary* table : {user_functions, user_procedures}) {
        if (table == nullptr) continue;
        auto* routine = static_cast<RoutineHeader*>(dictionary_find_symbol(table, symbol));
        int32_t length = 0;
        const uint8_t* code = routine_code(routine, &length);
        if (code == nullptr) continue;
        // The newest record links to the oldest, whose line is the first one of the routine. A
        // link that leads outside the code or to another instruction sends the search on to the
        // next table.
        const int32_t oldest = code_i32(code, routine->newest_file_record + FILE_LINE_NEXT);
        if (oldest < 0 || oldest >= length || !is_file_record(code[oldest])) continue;
        if (file_name != nullptr) *file_name = record_name(code, oldest);
        if (line != nullptr) *line = marker_line(code, oldest);
        return 1;
    }
    return 0;
}

int32_t find_breakpoint_position(const char* file, int32_t* line, RoutineHeader** routine,
                                 int32_t* offset) {
    if (file == nullptr || line == nullptr) return 0;
    // The search works on a copy of the line, so the caller's value changes only on success.
    PositionSearch search{file, *line, 0, 0, nullptr};
    bool found = false;
    for (Dictionary* table : {user_procedures, user_functions}) {
        if (table != nullptr && dictionary_visit(table, &search, search_visitor) == 0) {
            found = true;
            break;
        }
    }
    // Main programs run from files have positions too.
    if (!found && main_level_routine != nullptr) found = search_routine(main_level_routine, &search);
    if (!found) return 0;
    *line = search.line;
    if (routine != nullptr) *routine = search.routine;
    if (offset != nullptr) *offset = search.offset;
    return 1;
}

// ---------------------------------------------------------------------------
// Records and patching
// ---------------------------------------------------------------------------
BreakpointRecord* find_breakpoint(const RoutineHeader* routine, int32_t offset) {
    // Free records hold a null routine and offset 0, so without this test a null routine could
    // match an empty slot.
    if (routine == nullptr) return nullptr;
    for (BreakpointRecord& record : breakpoint_table)
        if (record.routine == routine && record.offset == offset) return &record;
    return nullptr;
}

void patch_breakpoint(BreakpointRecord* record, int32_t action) { patch_marker(record, action); }

void unpatch_breakpoint(BreakpointRecord* record, int32_t unpatch, int32_t action) {
    // A free record is passed over, so clearing the same record twice does no harm.
    if (record == nullptr || record->routine == nullptr) return;
    if (unpatch) {
        RoutineHeader* routine = record->routine;
        int32_t length = 0;
        const uint8_t* code = routine_code(routine, &length);
        uint8_t opcode = code != nullptr && record->offset >= 0 && record->offset < length ? code[record->offset] : 0;
        // The record stays in the table in this case: neither the hook is called nor the file text
        // released.
        if (opcode != OP_LINE_BREAK && opcode != OP_FILE_LINE_BREAK) {
            raise_message(MC_INTERNAL_ERROR, action, "breakpoint marker is not patched");
            return;
        }
        routine->block[record->offset] = opcode == OP_LINE_BREAK ? OP_LINE : OP_FILE_LINE;
    }
    // The file and line are saved because clear_record wipes them. The record is cleared before
    // the hook runs, so the hook finds it gone from the table, and the text is released last
    // because the hook still receives it.
    char* file = record->file;
    const int32_t line = record->line;
    clear_record(record);
    hook_breakpoint_changed(file ? file : "", line, 0);
    release_block(file, BREAKPOINT_FILE_TEXT, MSG_CONTINUE);
}

int32_t breakpoint_hit(RoutineHeader* routine, int32_t offset) {
    BreakpointRecord* record = find_breakpoint(routine, offset);
    if (record == nullptr) {
        raise_message(MC_INTERNAL_ERROR, MSG_CONTINUE, "breakpoint marker without a breakpoint");
        return 0;
    }
    if (record->after > 0) {
        // With after 3, the first and second hits only count; the third stops and sets hits back
        // to 0, so the next stop is the sixth hit.
        if (++record->hits < record->after) return 0;
        record->hits = 0;
    }
    // Reached only when execution really stops, so ONCE together with AFTER=3 ignores two hits,
    // stops at the third and is then gone. The record is empty from here on and must not be read.
    if (record->once) unpatch_breakpoint(record, 1, MSG_ERROR);
    return 1;
}

void rebind_breakpoints(RoutineHeader* routine) {
    if (routine == nullptr) return;
    for (BreakpointRecord& record : breakpoint_table) {
        if (record.routine != routine) continue;
        // The position is looked for in the routine's new code only: other
        // routines of the same file may still hold code about to be replaced.
        PositionSearch search{record.file, record.line, 0, 0, nullptr};
        record.routine = nullptr;   // its own old marker does not count
        const bool located = search_routine(routine, &search);
        RoutineHeader* found = search.routine;
        const int32_t offset = search.offset;
        const int32_t line = search.line;
        // One marker can serve only one record, since find_breakpoint returns the first match and
        // a second record there would never be reached.
        const bool taken = located && find_breakpoint(found, offset) != nullptr;
        // Put back before anything else, because unpatch_breakpoint ignores a record with a null
        // routine and the file text would then not be released.
        record.routine = routine;
        if (!located || taken) {
            // Only a line without a statement gives the message; a record whose marker is already
            // taken is dropped silently.
            if (!located) raise_message(MC_BREAKPOINT_LOST, MSG_CONTINUE, routine->name ? routine->name->text : MAIN_ROUTINE_NAME);
            // The flag is 0 because the offset belongs to the former code; only the record and its
            // text are given up.
            unpatch_breakpoint(&record, 0, MSG_CONTINUE);
            continue;
        }
        // The new code's marker is plain (or, for code that was not replaced,
        // still patched by this record).
        record.routine = found;
        record.offset = offset;
        // The new line becomes the starting point of the next rebind. The once, after and hits
        // fields carry over unchanged.
        record.line = line;
        if (found->block[offset] == OP_LINE || found->block[offset] == OP_FILE_LINE)
            patch_breakpoint(&record, MSG_CONTINUE);
    }
}

// ---------------------------------------------------------------------------
// Exported calls
// ---------------------------------------------------------------------------
int32_t breakpoint_exists(const char* file, int32_t line) {
    RoutineHeader* routine = nullptr;
    int32_t offset = 0;
    // The line is first resolved to a marker, so the answer is 1 for every line that leads there.
    // With markers at 12 and 15 and a breakpoint on 15, asking for 13 gives 1 as well.
    if (!find_breakpoint_position(file, &line, &routine, &offset)) return 0;
    return find_breakpoint(routine, offset) != nullptr ? 1 : 0;
}

int32_t breakpoint_locate(const char* file, int32_t line) {
    return find_breakpoint_position(file, &line, nullptr, nullptr);
}

void breakpoint_clear(const char* file, int32_t line) {
    RoutineHeader* routine = nullptr;
    int32_t offset = 0;
    BreakpointRecord* record = nullptr;
    if (find_breakpoint_position(file, &line, &routine, &offset)) record = find_breakpoint(routine, offset);
    // A line without a statement and a statement without a breakpoint give the same message here,
    // unlike in breakpoint_builtin.
    if (record == nullptr) {
        raise_message(MC_NO_STATEMENT_AT_LINE, MSG_CONTINUE);
        return;
    }
    unpatch_breakpoint(record, 1, MSG_CONTINUE);
}

BreakpointRecord* breakpoint_set(const char* file, int32_t line, int32_t once, int32_t after) {
    RoutineHeader* routine = nullptr;
    int32_t offset = 0;
    // The file text is compared as given; unlike the builtin, this call does not normalize it
    // first.
    if (file == nullptr || !find_breakpoint_position(file, &line, &routine, &offset)) {
        raise_message(MC_NO_STATEMENT_AT_LINE, MSG_CONTINUE);
        return nullptr;
    }
    // The marker is already patched, so only the stopping rules are replaced, and counting starts
    // again from 0.
    if (BreakpointRecord* record = find_breakpoint(routine, offset)) {
        record->once = once;
        record->after = after;
        record->hits = 0;
        return record;
    }
    return set_new_record(file, routine, offset, line, once, after, MSG_CONTINUE);
}

void breakpoint_clear_all() {
    for (BreakpointRecord& record : breakpoint_table)
        if (record.routine != nullptr) unpatch_breakpoint(&record, 1, MSG_CONTINUE);
}

// ---------------------------------------------------------------------------
// The builtin and the listing
// ---------------------------------------------------------------------------
VariableRecord* breakpoint_builtin(int32_t argc, VariableRecord** argv, const char* keywords) {
    VariableRecord* positional[2] = {nullptr, nullptr};
    ArgumentRecord arguments = {argc, argv, keywords, breakpoint_keywords, positional, 1};
    const int32_t count = process_arguments(&arguments);
    // The keyword variables are shared by all calls of the builtin, so their values are taken into
    // locals before further work.
    const int32_t clearing = breakpoint_clear_switch;
    const int32_t once = breakpoint_once;
    const int32_t after = breakpoint_after;

    // A single argument with CLEAR is an index into the table, the number shown by
    // list_breakpoints.
    if (clearing && count == 1) {
        const int32_t index = scalar_as_int32(positional[0]);
        // The table is indexed with this value just below, so the range test has to come first.
        if (index < 0 || index >= BREAKPOINT_LIMIT)
            raise_message_var(MC_VALUE_OUT_OF_RANGE, positional[0], MSG_ERROR);
        BreakpointRecord* record = &breakpoint_table[index];
        // Clearing an index that holds no breakpoint does nothing and gives no message.
        if (record->routine != nullptr) unpatch_breakpoint(record, 1, MSG_ERROR);
        return nullptr;
    }
    if (count != 2) raise_message(MC_WRONG_ARGUMENT_COUNT, MSG_ERROR);
    VariableRecord* file_value = positional[0];
    // The value is read as a string descriptor below, which holds only for a plain scalar string.
    if (file_value->flags & (VAR_ARRAY | VAR_STRUCTURE | VAR_FILE_ASSOCIATED))
        raise_message_var(MC_MUST_BE_SCALAR, file_value, MSG_ERROR);
    if (file_value->type != TYPE_STRING) raise_message_var(MC_MUST_BE_STRING, file_value, MSG_ERROR);
    char file[BREAKPOINT_FILE_BUFFER];
    const StringDescriptor& text = file_value->value.string;
    // A longer text is cut to leave room for the NUL: 300 characters become 255.
    const size_t length = text.length < BREAKPOINT_FILE_BUFFER - 1 ? text.length : BREAKPOINT_FILE_BUFFER - 1;
    if (length > 0 && text.text != nullptr) std::memcpy(file, text.text, length);
    file[length] = '\0';
    // Has to happen before the search, because record_names_file compares the bytes exactly.
    normalize_file_name(file, 0);
    int32_t line = scalar_as_int32(positional[1]);

    RoutineHeader* routine = nullptr;
    int32_t offset = 0;
    if (!find_breakpoint_position(file, &line, &routine, &offset))
        raise_message(MC_NO_STATEMENT_AT_LINE, MSG_ERROR);
    BreakpointRecord* record = find_breakpoint(routine, offset);
    if (clearing) {
        // The statement exists but has no breakpoint, which gets a message of its own.
        if (record == nullptr) raise_message(MC_NO_BREAKPOINT, MSG_ERROR);
        unpatch_breakpoint(record, 1, MSG_ERROR);
        return nullptr;
    }
    // Setting a breakpoint again replaces ONCE and AFTER and restarts the count, as breakpoint_set
    // does; an omitted keyword does not keep the former setting.
    if (record != nullptr) {
        record->once = once;
        record->after = after;
        record->hits = 0;
        return nullptr;
    }
    set_new_record(file, routine, offset, line, once, after, MSG_ERROR);
    return nullptr;
}

void list_breakpoints() {
    bool any = false;
    // Looks for a used slot first, so that an empty table prints the single line LIST_NONE without
    // title or heading.
    for (const BreakpointRecord& record : breakpoint_table) any = any || record.routine != nullptr;
    if (!any) {
        print_formatted(OUT_PAGED | OUT_END_LINE, "%s", LIST_NONE);
        return;
    }
    print_formatted(OUT_PAGED | OUT_END_LINE, "%s", LIST_TITLE);
    print_formatted(OUT_PAGED | OUT_END_LINE, LIST_HEADING, "Index", "Routine", "Line", "File");
    print_formatted(OUT_PAGED | OUT_END_LINE, LIST_HEADING, "-----", "-------", "----", "----");
    for (int32_t i = 0; i < BREAKPOINT_LIMIT; ++i) {
        const BreakpointRecord& record = breakpoint_table[i];
        if (record.routine == nullptr) continue;
        const char* name = record.routine->name ? record.routine->name->text : MAIN_ROUTINE_NAME;
        // The index is the one that BREAKPOINT, /CLEAR accepts. The line is that of the patched
        // marker, which can be later than the line asked for.
        print_formatted(OUT_PAGED | OUT_END_LINE, LIST_ROW, static_cast<int>(i), name,
                        static_cast<int>(record.line), record.file ? record.file : "");
    }
}
