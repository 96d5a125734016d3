// Command input, command files and the compile driver.
#include "core/session/command_input.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/runtime/console_output.h"
#include "core/runtime/front_end_services.h"
#include "core/runtime/memory.h"
#include "core/runtime/messages.h"
#include "core/runtime/names_dictionaries.h"
#include "core/runtime/strings.h"
#include "core/session/breakpoints.h"
#include "core/compiler/codegen_statements.h"
#include "core/compiler/emit.h"
#include "core/vm/decoded_code.h"
#include "core/vm/executor.h"
#include "core/vm/frames.h"
#include "core/session/interactive_loop.h"
#include "core/compiler/lexer.h"
#include "core/compiler/parser.h"
#include "core/vm/recovery.h"
#include "core/runtime/routine_records.h"
#include "core/runtime/file_names.h"
#include "include/file_unit_types.h"
#include "io/input_line.h"
#include "io/paths.h"
#include "include/message_codes.h"
#include "include/recovery_point.h"
#include "core/runtime/code_strings.h"
#include "include/scope_guard.h"

// ---------------------------------------------------------------------------
// Input state
// ---------------------------------------------------------------------------
BatchFileStack batch_files = {-1, {}};
// Index of the level below the files being read now. Lines come from the terminal when this is not
// less than batch_files.depth: with both at -1 the terminal is read, and opening one file raises
// depth to 0, above the floor.
int32_t command_file_floor = -1;
// Zero means no echo, a negative value prints read lines through the pager, and a positive value
// writes them to echo_stream.
int32_t echo_command_lines = 0;
// Opened by compile_files_command. It is closed in end_compile_files, or earlier in echo_line when
// a write fails, and set to null in both places.
FILE* echo_stream = nullptr;
// Counts terminal and file lines alike within a unit, whereas a level's lines_read belongs to one
// file. Being 16 bits wide, it goes from 65535 back to 0.
uint16_t input_line_count = 0;
// Terminal and file reads share this buffer and scan_cursor points into it, so the next
// read_command_line overwrites whatever a caller has not copied out.
char command_line_buffer[COMMAND_LINE_LIMIT + 3];

namespace {
constexpr const char* FILE_NAME_COPY = "command file name";
constexpr const char* ROUTINE_RECORD = "routine record";
constexpr const char* ROUTINE_CODE = "routine code";
// Room left between the code and the name area when install_routine lays out a routine's block.
constexpr int32_t INSTALL_SPARE_BYTES = 192;
// Keep this a multiple of 8: compile_file_for_routine allocates it as 2000 / 8 = 250 eight-byte
// words but passes on the byte count.
constexpr int32_t FILE_BUFFER_SIZE = 2000;
// Options and their separate values count toward this limit as well as file names.
constexpr int32_t MAX_COMMAND_WORDS = 10;
constexpr const char* CURRENT_DIRECTORY = "./";   // searched before the path, written as found
}  // namespace


// The new descriptor is filled before the old string is freed, so the old text still exists while
// string_set reads its argument, even when that argument is the current prompt. The assignment
// then hands the new string over, which is why the local is not freed.
void set_prompt_setting(const char* text) {
    StringDescriptor replacement = {0, 0, nullptr};
    string_set(&replacement, text);
    string_free(&prompt_setting, 1);
    prompt_setting = replacement;
}

// Uses the same fill, free, assign order as set_prompt_setting. Pointers obtained earlier from
// search_path_text do not outlive this call.
void set_routine_search_path(const char* text) {
    StringDescriptor replacement = {0, 0, nullptr};
    string_set(&replacement, text);
    string_free(&routine_search_path, 1);
    routine_search_path = replacement;
}

namespace {

// Gives an empty string instead of null when no path is set, so callers can scan the result
// without a test. The pointer refers to the setting itself and is not a copy.
const char* search_path_text() {
    return (routine_search_path.length > 0 && routine_search_path.text) ? routine_search_path.text : "";
}

bool ends_with(const char* text, const char* suffix) {
    size_t n = std::strlen(text);
    size_t m = std::strlen(suffix);
    // The length test must come first, since with a suffix longer than the text the pointer would
    // start before the text. The comparison respects case.
    return n >= m && std::strcmp(text + n - m, suffix) == 0;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// True when a directory component of the path is the directory of obsolete
// routines (compared without case).
bool in_obsolete_directory(const char* path) {
    size_t name_length = std::strlen(OBSOLETE_DIRECTORY);
    const char* component = path;
    for (const char* p = path;; ++p) {
        if (*p == '/' || *p == '\0') {
            // Only a component closed by a slash is compared, so the file name at the end does not
            // count. For "a/b/c", "a" and "b" are tested, and the terminating null then returns
            // false without testing "c".
            if (*p == '/' && static_cast<size_t>(p - component) == name_length) {
                bool same = true;
                for (size_t i = 0; i < name_length && same; ++i) {
                    char c = component[i];
                    // Letters are raised to upper case on the path side alone, so
                    // OBSOLETE_DIRECTORY has to be spelled in upper case for a match.
                    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
                    same = c == OBSOLETE_DIRECTORY[i];
                }
                if (same) return true;
            }
            if (*p == '\0') return false;
            component = p + 1;
        }
    }
}

// Tries the forms of name in one directory (dir ends with "/" or is empty).
FILE* try_directory(const char* dir, size_t dir_length, const char* name, int32_t try_source,
                    int32_t try_save, int32_t try_plain, const char* mode, char* out_path,
                    int32_t* found_save, bool* tried) {
    // The order sets the preference: source form, save form, then the name as given. A null entry
    // is a form the caller did not ask for, and index 1 must remain the save form because
    // found_save is derived from it.
    const char* forms[3] = {try_source ? SOURCE_EXTENSION : nullptr, try_save ? SAVE_EXTENSION : nullptr,
                            try_plain ? "" : nullptr};
    for (int32_t i = 0; i < 3; ++i) {
        if (forms[i] == nullptr) continue;
        char candidate[PATH_BUFFER_SIZE];
        size_t total = dir_length + std::strlen(name) + std::strlen(forms[i]);
        // The total leaves out the terminating null, so a sum equal to PATH_BUFFER_SIZE is already
        // one byte too long. Such a form is skipped without setting tried.
        if (total >= PATH_BUFFER_SIZE) continue;
        std::memcpy(candidate, dir, dir_length);
        std::strcpy(candidate + dir_length, name);
        std::strcat(candidate, forms[i]);
        normalize_file_name(candidate, 0);
        *tried = true;
        FILE* stream = std::fopen(candidate, mode);
        // Whatever the reason for the failure, the next form gets its turn, so errno ends up
        // describing a later attempt if there is one.
        if (stream == nullptr) continue;
        // The caller's buffer must hold PATH_BUFFER_SIZE bytes. It receives the normalized name
        // that was actually opened.
        std::strcpy(out_path, candidate);
        if (found_save) *found_save = i == 1 ? 1 : 0;
        return stream;
    }
    return nullptr;
}

void echo_line(const char* text) {
    // read_command_line has already counted the line, so the first line of a file is echoed with
    // number 1.
    int32_t number = batch_files.depth >= 0 ? batch_files.levels[batch_files.depth].lines_read
                                            : input_line_count;
    std::string line;
    char head[32];
    std::snprintf(head, sizeof head, ECHO_NUMBER_PATTERN, static_cast<int>(number));
    line = head;
    // The echo happens before the line is compiled, so the indentation shows the nesting reached
    // by the lines before it.
    for (int32_t i = 0; i < block_nesting; ++i) line += ECHO_INDENT;
    size_t length = std::strlen(text);
    while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r')) --length;
    line.append(text, length);
    if (echo_command_lines < 0) {
        print_formatted(OUT_PAGED | OUT_END_LINE, "%s", line.c_str());
        return;
    }
    if (echo_stream == nullptr) return;
    errno = 0;
    // A failed write turns echoing off altogether: the message appears once, compilation goes on,
    // and end_compile_files finds a null stream and does not close it twice.
    if (std::fprintf(echo_stream, "%s\n", line.c_str()) < 0) {
        raise_message(MC_ECHO_WRITE_FAILED, MSG_CONTINUE | MSG_SYSTEM_ERROR);
        std::fclose(echo_stream);
        echo_stream = nullptr;
        echo_command_lines = 0;
    }
}

// Opens a command file as an "@" line does; MC_FILE_NOT_FOUND when it is not found.
bool open_command_file(const char* name) {
    // Passing the address of the stack depth makes a successful open push a new level, from which
    // the next line is read. The null restored pointer keeps save files out of the search.
    FILE* stream = open_batch_file(name, 0, &batch_files.depth, nullptr, nullptr, OPEN_READ_TEXT);
    if (stream != nullptr) return true;
    raise_message(MC_FILE_NOT_FOUND, MSG_CONTINUE | MSG_SYSTEM_ERROR, name);
    return false;
}

void release_level_name(BatchFileLevel& level) {
    if (level.name) release_block(level.name, FILE_NAME_COPY, MSG_CONTINUE);
    level.name = nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------
// Finding and opening files
// ---------------------------------------------------------------------------
FILE* find_file_on_path(const char* name, const char* path_list, int32_t try_source,
                        int32_t try_save, int32_t try_plain, int32_t open_mode, char* out_path,
                        int32_t* directory_length, int32_t* found_save) {
    // Cleared before the first return, so a failed search leaves 0 here.
    if (found_save) *found_save = 0;
    if (name == nullptr || name[0] == '\0') {
        errno = ENOENT;
        return nullptr;
    }
    const char* mode = open_mode == OPEN_READ_BINARY ? "rb" : "r";
    char local_path[PATH_BUFFER_SIZE];
    // try_directory writes the opened path unconditionally, so a caller that does not want it
    // still needs a buffer behind it.
    if (out_path == nullptr) out_path = local_path;
    bool tried = false;
    FILE* stream = nullptr;

    // A separator in the name switches the path search off: "sub/x" is tried as "sub/x" with its
    // extensions, relative to where the program runs, and in no listed directory.
    if (std::strchr(name, '/') != nullptr || std::strchr(name, '\\') != nullptr) {
        // The user's own path: only the forms of the name itself.
        stream = try_directory("", 0, name, try_source, try_save, try_plain, mode, out_path, found_save,
                               &tried);
    } else {
        const size_t name_length = std::strlen(name);
        // The current directory first, where users keep the routines of the
        // project they work in; then the path, whose "+" elements stand for
        // the directories of a tree that hold source files.
        stream = try_directory(CURRENT_DIRECTORY, std::strlen(CURRENT_DIRECTORY), name, try_source, try_save,
                               try_plain, mode, out_path, found_save, &tried);
        const char* p = expanded_routine_path(path_list ? path_list : "");
        // Both ":" and ";" separate elements, and blanks around an element are dropped. The list
        // "lib ; /usr/x:" gives "lib/" and then "/usr/x/". If the current directory already
        // supplied the file, the loop does not run.
        while (stream == nullptr && *p) {
            while (*p == ':' || *p == ';' || is_blank(*p)) ++p;
            if (*p == '\0') break;
            const char* start = p;
            while (*p && *p != ':' && *p != ';') ++p;
            const char* end = p;
            while (end > start && is_blank(end[-1])) --end;
            std::string dir(start, end);
            if (dir.empty()) continue;
            if (dir.back() != '/' && dir.back() != '\\') dir += '/';
            // An element that would make the name too long is passed over, and the search
            // continues with the next one.
            if (dir.size() + name_length >= static_cast<size_t>(PATH_DIRECTORY_LIMIT)) continue;
            stream = try_directory(dir.c_str(), dir.size(), name, try_source, try_save, try_plain, mode,
                                   out_path, found_save, &tried);
        }
    }
    if (stream == nullptr) {
        // Without an attempted fopen errno would hold some older error. Setting it here gives
        // callers that raise MSG_SYSTEM_ERROR a fitting reason.
        if (!tried) errno = ENOENT;
        return nullptr;
    }
    if (directory_length) {
        // The length includes the slash, so "lib/a" gives 4 and the file name starts at out_path +
        // 4. A path without a slash gives 0.
        const char* slash = std::strrchr(out_path, '/');
        *directory_length = slash ? static_cast<int32_t>(slash - out_path + 1) : 0;
    }
    return stream;
}

bool source_file_exists(const char* name) {
    char path[PATH_BUFFER_SIZE];
    int32_t length = 0;
    // A probe that fails is a normal outcome here, so the caller's errno is put back after the
    // search.
    int saved_errno = errno;
    // The plain form is left out, so a file without an extension does not count. A save file does
    // count, and in non-interactive mode it is the one form tried.
    FILE* stream = find_file_on_path(name, search_path_text(), non_interactive_mode ? 0 : 1, 1, 0,
                                     OPEN_READ_TEXT, path, &length, nullptr);
    errno = saved_errno;
    if (stream == nullptr) return false;
    std::fclose(stream);
    return true;
}

// A null result has several meanings: no name, no file found, or a save file that was restored.
// Only *restored tells the last one apart. With a null depth no level is pushed and the caller
// must close the stream.
FILE* open_batch_file(const char* name, int32_t no_plain, int32_t* depth, int32_t* restored,
                      const char* display_name, int32_t open_mode) {
    if (restored) *restored = 0;
    // The new level will be *depth + 1, so a depth of BATCH_FILE_LIMIT - 2 still passes and fills
    // index BATCH_FILE_LIMIT - 1, while a depth already at that index raises the error.
    if (depth && *depth >= BATCH_FILE_LIMIT - 1)
        raise_message(MC_TOO_MANY_NESTED_FILES, MSG_ERROR, name ? name : "");
    if (name == nullptr) return nullptr;
    // The extension is not added a second time to a name that already ends with it.
    int32_t try_source = (!non_interactive_mode && !ends_with(name, SOURCE_EXTENSION)) ? 1 : 0;
    // Save files are tried only when the caller can be told about them, so restored is known to be
    // non-null wherever found_save is set.
    int32_t try_save = restored ? 1 : 0;
    int32_t try_plain = no_plain ? 0 : 1;
    char path[PATH_BUFFER_SIZE];
    int32_t directory_length = 0;
    int32_t found_save = 0;
    FILE* stream = find_file_on_path(name, search_path_text(), try_source, try_save, try_plain, open_mode,
                                     path, &directory_length, &found_save);
    if (stream == nullptr) return nullptr;
    if (found_save) {
        // Restoring works from the path, so the stream opened by the search has done its job by
        // showing that the file exists. It is closed before the restore begins.
        std::fclose(stream);
        restore_save_file_by_path(path);
        *restored = 1;
        return nullptr;
    }
    if (depth) {
        // The level is written into batch_files whichever pointer was passed, so depth has to be
        // the address of batch_files.depth. It is advanced last, once the level is complete.
        int32_t level_index = *depth + 1;
        BatchFileLevel& level = batch_files.levels[level_index];
        const char* label = display_name ? display_name : path;
        size_t length = std::strlen(label);
        // Running out of memory does not stop the open: the level then has a null name, which
        // statement_source turns into an empty string.
        char* copy = static_cast<char*>(allocate_block(static_cast<int32_t>(length) + 1, nullptr, MSG_CONTINUE));
        if (copy) std::memcpy(copy, label, length + 1);
        level.stream = stream;
        level.name = copy;
        level.lines_read = 0;
        // Judged by the path that was opened, not by the label, so a display name cannot hide or
        // fake an obsolete directory.
        level.obsolete = in_obsolete_directory(path) ? 1 : 0;
        *depth = level_index;
    }
    return stream;
}

void close_batch_file() {
    if (batch_files.depth < 0) raise_message(MC_INTERNAL_ERROR, MSG_ERROR, "no command file is open");
    BatchFileLevel& level = batch_files.levels[batch_files.depth];
    // Taken out before the level is wiped. The depth is lowered before fclose as well, so a
    // message about a failed close is raised with the enclosing level already current.
    FILE* stream = level.stream;
    release_level_name(level);
    level = BatchFileLevel{};
    --batch_files.depth;
    // Keeps an older error code from showing up in the message if the close fails.
    errno = 0;
    if (stream && std::fclose(stream) != 0) raise_message(MC_CLOSE_FAILED, MSG_CONTINUE | MSG_SYSTEM_ERROR);
}

void close_batch_files_above(int32_t depth) {
    while (batch_files.depth > depth && batch_files.depth >= 0) close_batch_file();
}

// ---------------------------------------------------------------------------
// Reading lines
// ---------------------------------------------------------------------------
void read_command_line(const char* file_name) {
    if (file_name != nullptr && !open_command_file(file_name)) {
        // open_command_file has already raised the message. An empty line at a valid cursor lets
        // the caller go on scanning.
        command_line_buffer[0] = '\0';
        scan_cursor = command_line_buffer;
        return;
    }
    // Another pass follows an "@" line, and also the end of a file when an enclosing file above
    // the floor can continue.
    for (;;) {
        // Worked out anew on each pass, because the previous one may have opened or closed a file.
        const bool from_terminal = command_file_floor >= batch_files.depth;
        char* line;
        if (from_terminal) {
            run_deferred_device_update(0);
            const char* prompt = CONTINUATION_PROMPT;
            // The user's prompt appears only at the start of a single-line unit. Continued lines
            // and units of several lines get the continuation prompt.
            if (single_line_mode && !continuing_line)
                prompt = (prompt_setting.length > 0 && prompt_setting.text) ? prompt_setting.text : "";
            const int32_t idle = (compile_state_flags() & 8) ? LINE_READER_FLAG : 0;
            line = read_input_line(command_line_buffer, COMMAND_LINE_LIMIT + 1, UNIT_STANDARD_INPUT, nullptr,
                                   0, prompt, idle);
            if (line) ++input_line_count;
        } else {
            BatchFileLevel& level = batch_files.levels[batch_files.depth];
            line = read_input_line(command_line_buffer, COMMAND_LINE_LIMIT + 1, UNIT_FROM_STREAM, level.stream,
                                   0, nullptr, 0);
            if (line) {
                ++level.lines_read;
                ++input_line_count;
            }
        }
        if (line == nullptr) {
            if (from_terminal) {
                // The end of terminal input asks the session to leave, and the caller still
                // receives END_OF_INPUT_TEXT as an ordinary line to compile.
                execution_mode = EXECUTION_LEAVE;
            } else {
                close_batch_file();
                // Reading moves on to the enclosing file within the same call, and the caller is
                // not told of the change. END_OF_INPUT_TEXT is delivered only when the last file
                // above the floor has ended.
                if (batch_files.depth > command_file_floor) continue;
            }
            std::strcpy(command_line_buffer, END_OF_INPUT_TEXT);
            scan_cursor = command_line_buffer;
            return;
        }
        char* p = command_line_buffer;
        while (is_blank(*p)) ++p;
        // Lines outside these cases reach the lexer with their newline still in place.
        if (echo_command_lines != 0 || *p == '@' || *p == '.') {
            size_t length = std::strlen(p);
            if (length > 0 && p[length - 1] == '\n') p[length - 1] = '\0';
        }
        // Leading blanks are already skipped because echo_line supplies its own indentation. An
        // "@" line is echoed before its file opens, so it carries the number of the file that
        // contains it.
        if (echo_command_lines != 0) echo_line(p);
        if (*p == '@') {
            // The name ends at the first blank, so "@lib x" opens "lib" and the rest of the line
            // is ignored.
            char* name = p + 1;
            char* end = name;
            while (*end && !is_blank(*end) && *end != '\n' && *end != '\r') ++end;
            *end = '\0';
            // The result can be ignored: after a failure the message is out, the depth is
            // unchanged, and the next line comes from the same source.
            open_command_file(name);
            continue;
        }
        scan_cursor = p;
        return;
    }
}

// ---------------------------------------------------------------------------
// Routine headers
// ---------------------------------------------------------------------------
void reset_name_cache(int32_t on) {
    name_cache_enabled = on ? 1 : 0;
    // Emptied when switching on as well as off, so names cached for one unit are not found by the
    // next.
    if (name_cache) dictionary_clear(name_cache);
}

void reset_routine_header(RoutineHeader* routine) {
    if (routine == nullptr) return;
    // Ownership of the block survives the reset because the block itself is kept for reuse. Losing
    // this bit would make release_routine_header skip freeing it.
    routine->flags &= ROUTINE_OWNS_BLOCK;
    routine->code = routine->block;
    routine->buffer_limit = 0;
    routine->code_length = 0;
    routine->saved_code_length = 0;
    routine->variable_count = 0;
    routine->parameter_count = 0;
    routine->name_area_bytes = 0;
    routine->name_chain = 0;
    routine->for_chain = 0;
    routine->loop_value_count = 0;
    routine->newest_file_record = -1;
    routine->free_names = 0;
}

void release_routine_header(RoutineHeader* compiled) {
    // The main-level routine lives on between units, so passing it here does nothing and cleanup
    // paths need not test for it.
    if (compiled == nullptr || compiled == main_level_routine) return;
    // The block goes first, since its address is read from the header. A block without the
    // ownership flag is left to its owner.
    if ((compiled->flags & ROUTINE_OWNS_BLOCK) && compiled->block)
        release_block(compiled->block, ROUTINE_CODE, MSG_CONTINUE);
    release_block(compiled, ROUTINE_CODE, MSG_CONTINUE);
}

// Copies a compiled routine into a block of its own, sized to fit. The compiled header and its
// block stay with the caller, which still has to release them.
void install_routine(RoutineHeader* compiled) {
    Dictionary* table = (compiled->flags & ROUTINE_FUNCTION) ? user_functions : user_procedures;
    auto* record = static_cast<RoutineHeader*>(dictionary_find_symbol(table, compiled->name));

    // Rounds up to a multiple of 8: 13 becomes 16, and 16 stays 16.
    int32_t code_bytes = (compiled->code_length + 7) & ~7;
    // With 100 bytes of code and 40 of names, the code part is 104 and the block 104 + 40 + 192 =
    // 336 bytes. The names then start at 296, and the spare 192 bytes lie between.
    int32_t size = code_bytes + compiled->name_area_bytes + INSTALL_SPARE_BYTES;
    auto* block = static_cast<uint8_t*>(allocate_block(size, ROUTINE_CODE, MSG_ERROR));
    if (compiled->code_length > 0) std::memcpy(block, compiled->code, static_cast<size_t>(compiled->code_length));
    // Names occupy the top end of the block. Copying them against the new top keeps each name's
    // distance from area_top the same.
    if (compiled->name_area_bytes > 0)
        std::memcpy(block + size - compiled->name_area_bytes, compiled->area_top - compiled->name_area_bytes,
                    static_cast<size_t>(compiled->name_area_bytes));

    // A routine installed earlier keeps its record and only the contents change, so the pointer
    // held by the dictionary stays valid.
    const bool is_new = record == nullptr;
    if (is_new) {
        record = static_cast<RoutineHeader*>(allocate_small(sizeof(RoutineHeader), ROUTINE_RECORD, MSG_ERROR));
        std::memset(record, 0, sizeof *record);
    } else if (record->block) {
        // Must come before the old block is released and before the record is overwritten, while
        // the old code can still be read.
        if (routine_own_code_length(record) > 0) relocate_code_strings(record);
        if (record->flags & ROUTINE_OWNS_BLOCK) release_block(record->block, ROUTINE_CODE, MSG_CONTINUE);
    }
    *record = *compiled;
    // The structure copy brought along pointers into the compiled block, which the caller frees
    // next. They are redirected to the new block here.
    record->block = block;
    record->code = block;
    record->block_size = size;
    record->area_top = block + size;
    record->buffer_limit = 0;
    record->saved_code_length = 0;
    // The record now owns its block even if the compiled header did not own the one it used.
    record->flags = (compiled->flags | ROUTINE_OWNS_BLOCK) & ~static_cast<uint32_t>(ROUTINE_RESTORED_ENTRIES);
    // Inserted after the record is filled, since the key is taken from record->name.
    if (is_new) dictionary_insert_symbol(table, record->name, record, nullptr, MSG_ERROR);
    decoded_code_changed();
    rebind_breakpoints(record);
}

// ---------------------------------------------------------------------------
// Compiling
// ---------------------------------------------------------------------------
int32_t compile_unit() {
    // Code is about to be written: the executor's decoded forms go out of
    // date (again once it is written, see below); only those of an executed
    // string's buffer when that is all this unit writes.
    const DecodedWriteRange range = decoded_code_take_range();
    const uint8_t* block = compiling_routine ? compiling_routine->block : nullptr;   // (new names may move it)
    // The narrow notice is enough only while the routine's block stays where it was. If it moved,
    // or the unit switched to another routine, the decoded forms of all code are given up.
    auto code_changed = [range, block] {
        if (range.start != nullptr && (compiling_routine ? compiling_routine->block : nullptr) == block)
            decoded_code_written(range.start, range.length);
        else
            decoded_code_changed();
    };
    code_changed();
    compile_error_count = 0;
    reset_statement_state();
    if (compiling_routine) unit_start_code_length = compiling_routine->code_length;
    // Taken from the file that is current when the unit starts. Units read from the terminal count
    // as not obsolete.
    routine_file_obsolete = (batch_files.depth > command_file_floor && batch_files.depth >= 0)
                                ? batch_files.levels[batch_files.depth].obsolete
                                : 0;
    ParseNode nodes[PARSE_NODE_POOL_SIZE];
    int32_t result = 0;
    bool rethrow = false;
    UnwindSignal pending{0};
    try {
        RecoveryScope scope("compile unit");
        result = parse_program(nodes, PARSE_NODE_POOL_SIZE);
        check_labels();
        // Tested after check_labels, so errors reported there also turn the result into 0.
        if (compile_error_count > 0) result = 0;
    } catch (UnwindSignal& signal) {
        const int32_t value = signal.flags & MSG_ACTION_MASK;
        label_list = nullptr;
        // These two signals are meant for a handler further out, so they are passed on. Other
        // signals end here as one more compile error with result -1.
        if (value == RECOVER_NATIVE_ENTRY || value == RECOVER_CONTINUE_UNWIND) {
            rethrow = true;
            // The signal is copied and thrown after the handler, so that compile_free and the
            // second code_changed run on this path too.
            pending = signal;
        } else {
            scan_cursor = nullptr;
            ++compile_error_count;
            result = -1;
        }
    }
    label_list = nullptr;
    compile_free(nullptr);
    code_changed();
    if (rethrow) throw pending;
    return result;
}

namespace {

// compile_into_routine with the unit's result.
uint8_t* compile_into(int32_t single_line, uint8_t* buffer, RoutineHeader* routine, int32_t* size,
                      int32_t* unit_result) {
    single_line_mode = single_line ? 1 : 0;
    input_line_count = 0;
    block_nesting = 0;
    for_nesting = 0;
    // Left as the unit sets it, because compile_file_for_routine reads from it which routine was
    // compiled. Callers put their own value back.
    compiling_routine = routine;

    // Remembered as a fact, not just as an address: the block may move while new names are added,
    // and restore must then use its new position.
    const bool code_in_block = routine->code == routine->block;
    uint8_t* saved_code = routine->code;
    const int32_t saved_limit = routine->buffer_limit;
    const int32_t saved_length = routine->code_length;
    const int32_t saved_own = routine->saved_code_length;
    const int32_t saved_for_chain = routine->for_chain;
    const uint16_t saved_loops = routine->loop_value_count;
    const int32_t saved_file_record = routine->newest_file_record;

    // Taken before the code pointer and length are replaced below, while they still describe the
    // routine's own code.
    routine->saved_code_length = routine_own_code_length(routine);
    routine->code = buffer;
    // On entry *size is the capacity of the buffer. On return it holds the bytes used, rounded up
    // to 8, so 45 bytes of code give 48.
    routine->buffer_limit = *size;
    routine->code_length = 0;

    auto restore = [&]() {
        routine->code = code_in_block ? routine->block : saved_code;
        routine->buffer_limit = saved_limit;
        routine->code_length = saved_length;
        routine->saved_code_length = saved_own;
        routine->for_chain = saved_for_chain;
        routine->loop_value_count = saved_loops;
        routine->newest_file_record = saved_file_record;
    };
    int32_t result;
    try {
        result = compile_unit();
    } catch (UnwindSignal&) {
        restore();
        throw;
    }
    *size = (routine->code_length + 7) & ~7;
    // The used length must be read before this call, which puts the old code_length back.
    restore();
    if (unit_result) *unit_result = result;
    // Null covers both a result of 0 and a result of -1. A caller that must tell them apart passes
    // unit_result.
    return result > 0 ? buffer : nullptr;
}

}  // namespace

uint8_t* compile_into_routine(int32_t single_line, uint8_t* buffer, RoutineHeader* routine, int32_t* size) {
    return compile_into(single_line, buffer, routine, size, nullptr);
}

uint8_t* compile_command_line(uint8_t* buffer, int32_t* size) {
    reset_name_cache(0);
    constant_hash = nullptr;
    // When execution is stopped inside a routine, the line is compiled against that routine's
    // header; otherwise against the main level.
    RoutineHeader* routine = current_frame && current_frame->routine ? current_frame->routine : main_level_routine;
    if (routine == nullptr) return nullptr;
    RoutineHeader* saved = compiling_routine;
    uint8_t* code;
    try {
        code = compile_into(1, buffer, routine, size, nullptr);
    } catch (UnwindSignal&) {
        compiling_routine = saved;
        throw;
    }
    // A normal return leaves a usable routine even if none was set before, whereas the unwinding
    // path puts back exactly what was there.
    compiling_routine = saved ? saved : main_level_routine;
    return code;
}

// ---------------------------------------------------------------------------
// The compile-files command
// ---------------------------------------------------------------------------
namespace {

// Splits text into at most MAX_COMMAND_WORDS words; a word beginning with a
// quote runs to the next same quote.
std::vector<std::string> split_words(const std::string& text) {
    std::vector<std::string> words;
    size_t i = 0;
    auto separator = [](char c) { return c == ' ' || c == '\t' || c == ',' || c == '\n' || c == '\r'; };
    // Scanning ends once the word limit is reached, and the remaining text is not split.
    while (i < text.size() && words.size() < static_cast<size_t>(MAX_COMMAND_WORDS)) {
        while (i < text.size() && separator(text[i])) ++i;
        if (i >= text.size()) break;
        char quote = text[i];
        if (quote == '\'' || quote == '"') {
            // A quote that is not closed takes the rest of the text. A quoted word may contain
            // separators or be empty: "-l 'my list',a" gives "-l", "my list" and "a".
            size_t end = text.find(quote, i + 1);
            if (end == std::string::npos) end = text.size();
            words.push_back(text.substr(i + 1, end - i - 1));
            i = end + 1;
        } else {
            // Quotes count only at the start of a word. Inside one they are ordinary characters
            // and do not protect a blank.
            size_t start = i;
            while (i < text.size() && !separator(text[i])) ++i;
            words.push_back(text.substr(start, i - start));
        }
    }
    return words;
}

struct CompileFilesState {
    // Depth of the file stack when the command began; levels above it belong to the command and
    // are closed at its end.
    int32_t floor;
    bool echo_file_open = false;
};

void end_compile_files(const CompileFilesState& state) {
    close_batch_files_above(state.floor);
    if (echo_stream) {
        std::fclose(echo_stream);
        echo_stream = nullptr;
    }
    echo_command_lines = 0;
}

}  // namespace

// Returns 1 when main-level code was compiled, -1 when a main unit failed, and 0 otherwise, which
// covers both routines alone and errors in options or file names.
int32_t compile_files_command(const char* text) {
    const std::vector<std::string> words = split_words(text ? text : "");
    CompileFilesState state;
    state.floor = batch_files.depth;
    command_file_floor = state.floor;
    echo_command_lines = 0;
    int32_t errors = 0;
    int32_t result = 0;
    try {
        // Options.
        std::string display_name;
        bool have_display_name = false;
        size_t i = 0;
        for (; i < words.size(); ++i) {
            const std::string& word = words[i];
            // Options stop at the first word that does not begin with "-". After "--" a file name
            // may begin with "-" too.
            if (word.empty() || word[0] != '-') break;
            if (word == "--") {
                ++i;
                break;
            }
            char letter = word.size() > 1 ? word[1] : '\0';
            if (letter >= 'A' && letter <= 'Z') letter = static_cast<char>(letter - 'A' + 'a');
            if (letter == 'd' || letter == 't') {
                if (word.size() > 2) {
                    raise_message(MC_BAD_OPTION, MSG_CONTINUE, word.c_str());
                    ++errors;
                } else if (letter == 't') {
                    // Paged echo and echo to a file exclude each other, so whichever option comes
                    // second is reported as a conflict.
                    if (echo_command_lines != 0) {
                        raise_message(MC_CONFLICTING_OPTIONS, MSG_CONTINUE, word.c_str());
                        ++errors;
                    } else {
                        echo_command_lines = -1;
                    }
                }
            } else if (letter == 'f' || letter == 'l') {
                std::string value;
                // The value may be attached, as in "-lout", or be the following word, which is
                // taken even if it begins with "-".
                if (word.size() > 2) {
                    value = word.substr(2);
                } else if (i + 1 < words.size()) {
                    value = words[++i];
                } else {
                    raise_message(MC_OPTION_VALUE_MISSING, MSG_CONTINUE);
                    ++errors;
                    continue;
                }
                if (letter == 'f') {
                    display_name = value;
                    have_display_name = true;
                } else if (echo_command_lines != 0) {
                    raise_message(MC_CONFLICTING_OPTIONS, MSG_CONTINUE, word.c_str());
                    ++errors;
                } else {
                    char name[PATH_BUFFER_SIZE];
                    std::snprintf(name, sizeof name, "%s", value.c_str());
                    normalize_file_name(name, 0);
                    errno = 0;
                    echo_stream = std::fopen(name, "w");
                    if (echo_stream == nullptr) {
                        raise_message(MC_ECHO_FILE_OPEN, MSG_CONTINUE | MSG_SYSTEM_ERROR, name);
                        ++errors;
                    } else {
                        echo_command_lines = 1;
                    }
                }
            } else {
                raise_message(MC_BAD_OPTION, MSG_CONTINUE, word.c_str());
                ++errors;
            }
        }
        if (echo_command_lines < 0) reset_pager();

        // Files, opened last first so that the first named is read first.
        if (errors == 0) {
            // For the words "a b", b is opened at floor + 1 and a at floor + 2. The top level is
            // read first, so a comes before b. The loop goes on after a missing file to report the
            // others as well.
            for (size_t k = words.size(); k > i; --k) {
                const std::string& name = words[k - 1];
                FILE* stream = open_batch_file(name.c_str(), 0, &batch_files.depth, nullptr,
                                               have_display_name ? display_name.c_str() : nullptr,
                                               OPEN_READ_TEXT);
                if (stream == nullptr) {
                    raise_message(MC_FILE_NOT_FOUND, MSG_CONTINUE | MSG_SYSTEM_ERROR, name.c_str());
                    ++errors;
                }
            }
            // One missing file cancels the whole command, so the files already opened are closed
            // before anything is compiled.
            if (errors) close_batch_files_above(state.floor);
        }

        // Units.
        if (errors == 0) {
            RoutineHeader* main = main_level_routine;
            const int32_t paged = echo_command_lines < 0 ? MSG_PAGED : 0;
            std::vector<int32_t> hash(CONSTANT_HASH_SIZE, 0);
            bool main_compiled = false;
            bool main_failed = false;
            int32_t last = 0;
            scan_cursor = nullptr;
            // The body runs once even when no file was named: the depth then equals the floor, and
            // the unit is read from the terminal.
            do {
                single_line_mode = 0;
                input_line_count = 0;
                block_nesting = 0;
                for_nesting = 0;
                reset_name_cache(1);
                std::fill(hash.begin(), hash.end(), 0);
                constant_hash = hash.data();
                compiling_routine = main;
                // Code for the main level is added behind what is there, so this length marks
                // where to cut back if the unit is not kept.
                const int32_t main_length = main->code_length;
                last = compile_unit();
                // A unit that turns out to be a routine has replaced compiling_routine with its
                // own header, so comparing with main shows what was compiled.
                RoutineHeader* unit = compiling_routine;
                const bool is_main = unit == main;
                const char* name = is_main ? MAIN_ROUTINE_NAME : unit->name->text;
                if (last > 0) {
                    raise_message(MC_ROUTINE_COMPILED, MSG_INFO | MSG_QUIET_OK | paged, name);
                    if (is_main) {
                        main_compiled = true;
                        rebind_breakpoints(main);
                        // Main-level code has changed while another routine is executing, so a
                        // return to the main level is requested.
                        if (current_frame && current_frame->routine != main) {
                            return_to_main_requested = 1;
                            raise_message(MC_MAIN_COMPILED_WHILE_STOPPED, MSG_CONTINUE);
                        }
                    } else {
                        install_routine(unit);
                    }
                } else if (compile_error_count > 0) {
                    raise_message(MC_COMPILE_ERRORS_IN_UNIT, MSG_CONTINUE | paged,
                                  static_cast<int>(compile_error_count), name);
                    ++errors;
                    if (is_main) main_failed = true;
                }
                // install_routine works on a copy, so the compiled header is freed whether or not
                // it was installed. The name used in the messages belongs to it and is not needed
                // after this point.
                if (!is_main) release_routine_header(unit);
                // The main code keeps its new length only after a successful main unit.
                if (!(is_main && last > 0)) main->code_length = main_length;
                compiling_routine = main;
            } while (batch_files.depth > command_file_floor && last >= 0);
            // The table is local to this block, so the global pointer must be cleared before the
            // table is destroyed.
            constant_hash = nullptr;
            // A failed main unit outranks other errors, and those outrank a main unit that
            // succeeded.
            if (main_failed) result = -1;
            else if (errors) result = 0;
            else result = main_compiled ? 1 : 0;
        }
    } catch (UnwindSignal&) {
        constant_hash = nullptr;
        compiling_routine = main_level_routine;
        end_compile_files(state);
        throw;
    }
    end_compile_files(state);
    return result;
}

// ---------------------------------------------------------------------------
// Compile on demand
// ---------------------------------------------------------------------------
void compile_file_for_routine(int32_t ignored, Symbol* wanted) {
    (void)ignored;
    // The file to compile must already be the top level. It is closed again by restore, which
    // closes down to entry_depth - 1.
    const int32_t entry_depth = batch_files.depth;
    const int32_t saved_floor = command_file_floor;
    const uint8_t saved_single = single_line_mode;
    RoutineHeader* const saved_compiling = compiling_routine;
    char* const saved_cursor = scan_cursor;
    const char* const saved_line_start = scan_line_start;
    const uint16_t saved_count = input_line_count;
    int32_t* const saved_hash = constant_hash;
    const uint8_t saved_cache = name_cache_enabled;
    const int32_t saved_unit_start = unit_start_code_length;

    auto restore = [&]() {
        close_batch_files_above(entry_depth - 1);
        command_file_floor = saved_floor;
        single_line_mode = saved_single;
        compiling_routine = saved_compiling;
        scan_cursor = saved_cursor;
        scan_line_start = saved_line_start;
        input_line_count = saved_count;
        constant_hash = saved_hash;
        name_cache_enabled = saved_cache;
        unit_start_code_length = saved_unit_start;
    };

    RoutineHeader* main = main_level_routine;
    if (main == nullptr || entry_depth < 0) {
        restore();
        return;
    }
    // Puts just this file above the floor, so its end is reported as the end of input and reading
    // does not run on into the file that was open before.
    command_file_floor = entry_depth - 1;
    std::vector<int32_t> hash(CONSTANT_HASH_SIZE, 0);
    // Eight-byte elements give the code buffer the alignment that plain bytes would not promise.
    std::vector<uint64_t> buffer_words(FILE_BUFFER_SIZE / 8, 0);
    uint8_t* buffer = reinterpret_cast<uint8_t*>(buffer_words.data());
    scan_cursor = nullptr;
    // Declared after the hash table and the buffer, so it is destroyed before them and
    // constant_hash is put back while the table still exists.
    ScopeGuard restore_state(restore);
    for (;;) {
        reset_name_cache(1);
        std::fill(hash.begin(), hash.end(), 0);
        constant_hash = hash.data();
        // Reset for each unit, because compile_into replaces the capacity with the length used.
        int32_t size = FILE_BUFFER_SIZE;
        int32_t result = 0;
        compile_into(0, buffer, main, &size, &result);
        RoutineHeader* unit = compiling_routine;
        bool found = false;
        if (unit != main) {
            if (result > 0) {
                install_routine(unit);
                // Symbols are compared by address. Routines that come before the wanted one in the
                // file are installed as well, and the search goes on.
                found = unit->name == wanted;
            }
            release_routine_header(unit);
        } else if (result > 0) {
            raise_message(MC_MAIN_STATEMENTS_IN_FILE, MSG_CONTINUE);
            rebind_breakpoints(main);
        }
        compiling_routine = main;
        if (found || result < 0) break;
        // Nothing compiled and nothing wrong means there is no more to read. A unit with ordinary
        // errors does not stop the loop, so the wanted routine may still follow it.
        if (result == 0 && compile_error_count == 0) break;
        if (batch_files.depth < entry_depth) break;
    }
}

// Returns 2 when a save file was restored instead, 0 when nothing was found, and 1 when a source
// file was read. The 1 does not promise that the wanted routine was in it.
int32_t compile_routine_source(RoutineHeader* routine, const char* file_name) {
    int32_t restored = 0;
    FILE* stream = open_batch_file(file_name, 1, &batch_files.depth, &restored, nullptr, OPEN_READ_TEXT);
    if (restored) return 2;
    if (stream == nullptr) return 0;
    compile_file_for_routine(0, routine->name);
    return 1;
}

// ---------------------------------------------------------------------------
// Source positions
// ---------------------------------------------------------------------------
void statement_source(int32_t* line, const char** file_name) {
    if (batch_files.depth > command_file_floor && batch_files.depth >= 0) {
        const BatchFileLevel& level = batch_files.levels[batch_files.depth];
        *line = level.lines_read;
        *file_name = level.name ? level.name : "";
        return;
    }
    *line = input_line_count;
    *file_name = TERMINAL_SOURCE_NAME;
}

void compile_error_context(CompileErrorContext* context) {
    // The lexer fills its part first, and the file details are set afterwards so that they are the
    // ones that remain.
    lexer_error_context(context);
    context->echoing_lines = echo_command_lines < 0;
    if (batch_files.depth > command_file_floor && batch_files.depth >= 0) {
        const BatchFileLevel& level = batch_files.levels[batch_files.depth];
        context->file_name = level.name;
        context->line_number = level.lines_read;
    } else {
        context->file_name = nullptr;
        context->line_number = 0;
    }
}
