// The file-unit layer: the unit table, opening and closing units, the unit
// pool, the checks callers make before they use a unit, positioning and the
// bounded line read of streams.
#include "io/file_units.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/runtime/console_output.h"
#include "core/runtime/conversion.h"
#include "core/runtime/front_end_services.h"
#include "core/runtime/messages.h"
#include "core/runtime/variables.h"
#include "core/vm/arguments.h"
#include "io/xdr_codecs.h"
#include "include/message_codes.h"
#include "include/recovery_point.h"


namespace {

FileUnit unit_records[UNIT_COUNT];

template <size_t... I>
constexpr std::array<FileUnit*, sizeof...(I)> unit_pointer_table(std::index_sequence<I...>) {
    return {&unit_records[I]...};
}
constinit std::array<FileUnit*, UNIT_COUNT> unit_pointers =
    unit_pointer_table(std::make_index_sequence<UNIT_COUNT>{});

bool units_ready = false;

// Files opened with DELETE: the file each such unit holds, by its full path
// and its identity when it was opened, so that the close removes that file
// whatever the current directory has become meanwhile, and no other file
// that has taken its name since.
struct DeleteAtClose {
    std::string path;
    dev_t device = 0;
    ino_t inode = 0;
};
DeleteAtClose delete_at_close[UNIT_COUNT];

DeleteAtClose& delete_entry(const FileUnit* unit) { return delete_at_close[unit->number - UNIT_LOWEST]; }

void remember_file_to_delete(const FileUnit* unit) {
    DeleteAtClose& entry = delete_entry(unit);
    entry = DeleteAtClose{};
    struct stat status;
    if (unit->stream == nullptr || fstat(fileno(unit->stream), &status) != 0) return;
    entry.path = unit->name;
    if (entry.path.empty() || entry.path[0] != '/') {
        char here[PATH_MAX];
        if (getcwd(here, sizeof here) != nullptr) entry.path = std::string(here) + "/" + entry.path;
    }
    entry.device = status.st_dev;
    entry.inode = status.st_ino;
}

void delete_file_of(const FileUnit* unit) {
    DeleteAtClose& entry = delete_entry(unit);
    struct stat status;
    if (!entry.path.empty() && stat(entry.path.c_str(), &status) == 0 && status.st_dev == entry.device &&
        status.st_ino == entry.inode)
        unlink(entry.path.c_str());
    entry = DeleteAtClose{};
}

void ensure_units() {
    if (!units_ready) initialize_file_units();
}

const char* const console_unit_names[3] = {"<stderr>", "<stdout>", "<stdin>"};

// Resets a record to a closed unit, keeping its number and pool state.
void clear_record(FileUnit* unit) {
    int32_t number = unit->number;
    uint32_t kept = unit->flags & FU_ALLOCATED;
    std::memset(unit, 0, sizeof *unit);
    unit->number = number;
    unit->flags = kept;
    unit->width = UNIT_DEFAULT_WIDTH;
}

void set_console_unit(int32_t number, FILE* stream, uint32_t direction, int32_t access) {
    FileUnit* unit = unit_table[number];
    clear_record(unit);
    std::strcpy(unit->name, console_unit_names[number - UNIT_LOWEST]);
    unit->stream = stream;
    unit->access = access;
    unit->flags = FU_OPEN | FU_CONSOLE | direction;
    if (stream != nullptr && isatty(fileno(stream))) unit->flags |= FU_TERMINAL;
}

bool is_update_unit(const FileUnit* unit) {
    return (unit->flags & (FU_READ | FU_WRITE)) == (FU_READ | FU_WRITE);
}

constexpr int8_t DIRECTION_READ = 1;
constexpr int8_t DIRECTION_WRITE = 2;

// A stream open for both reading and writing must be positioned between a
// read and a write; positioning at the current place does it.
void prepare_direction(FileUnit* unit, int8_t direction) {
    if (!is_update_unit(unit) || unit->stream == nullptr) return;
    if (unit->last_direction != 0 && unit->last_direction != direction)
        fseeko(unit->stream, 0, SEEK_CUR);
    unit->last_direction = direction;
}

bool is_seekable(const FileUnit* unit) {
    if (unit->stream == nullptr || (unit->flags & FU_TERMINAL_KIND)) return false;
    struct stat status;
    if (fstat(fileno(unit->stream), &status) != 0) return false;
    return S_ISREG(status.st_mode) || S_ISBLK(status.st_mode);
}

bool is_pooled_number(int32_t unit) { return unit >= UNIT_FIRST_POOLED && unit <= UNIT_HIGHEST; }

FileUnit* free_pooled_unit() {
    for (int32_t n = UNIT_FIRST_POOLED; n <= UNIT_HIGHEST; ++n) {
        FileUnit* unit = unit_table[n];
        if (!(unit->flags & (FU_ALLOCATED | FU_OPEN))) return unit;
    }
    return nullptr;
}

// The open record of a unit, after unit_check with action 3.
FileUnit* checked_unit(int32_t unit) {
    unit_check(MSG_IO_ERROR, unit, UNIT_NEED_OPEN);
    return unit_table[unit];
}

// Closes an open user unit's streams and empties the record. A failing
// close still leaves the unit closed, then raises MC_UNIT_CLOSE_FAILED.
void close_record(FileUnit* unit) {
    int failed_errno = 0;
    // The XDR stream writes what it holds as it goes; a failure there is
    // the close's failure, though the stream closes cleanly afterwards.
    if (unit->flags & FU_XDR) {
        errno = 0;
        detach_unit_xdr_stream(unit);
        if (unit->stream != nullptr && (unit->flags & FU_WRITE) && std::ferror(unit->stream))
            failed_errno = errno != 0 ? errno : EIO;
    }
    if (unit->output_stream != nullptr && unit->output_stream != unit->stream &&
        std::fclose(unit->output_stream) != 0)
        failed_errno = errno;
    if (unit->stream != nullptr && std::fclose(unit->stream) != 0 && failed_errno == 0) failed_errno = errno;
    char name[FILE_NAME_SIZE];
    std::memcpy(name, unit->name, sizeof name);
    if (unit->flags & FU_DELETE) delete_file_of(unit);
    int32_t number = unit->number;
    clear_record(unit);
    if (failed_errno != 0) {
        errno = failed_errno;
        raise_message(MC_UNIT_CLOSE_FAILED, MSG_IO_ERROR | MSG_SYSTEM_ERROR, number, name);
    }
}

// ---------------------------------------------------------------------------
// Keywords of the open builtins, processed by unit_open.
// ---------------------------------------------------------------------------
enum OpenKeywordBits : uint16_t {
    OPEN_KEY_APPEND = 0x001,
    OPEN_KEY_BINARY = 0x002,
    OPEN_KEY_DELETE = 0x004,
    OPEN_KEY_RECORDS = 0x008,
    OPEN_KEY_GET_UNIT = 0x010,
    OPEN_KEY_PAGED = 0x020,
    OPEN_KEY_NO_AUTOMODE = 0x040,
    OPEN_KEY_XDR = 0x080,
};

int32_t open_keyword_bits = 0;
int32_t open_width = 0;
int32_t open_width_present = 0;
VariableRecord* open_error_target = nullptr;

constexpr uint16_t OPEN_SWITCH = KW_BIT | KW_CLEAR;

// Sorted by name.
KeywordDescriptor open_keywords[] = {
    {"APPEND", TYPE_INT32, 0xffff, OPEN_SWITCH | OPEN_KEY_APPEND, nullptr, &open_keyword_bits},
    {"BINARY", TYPE_INT32, 0xffff, OPEN_SWITCH | OPEN_KEY_BINARY, nullptr, &open_keyword_bits},
    {"DELETE", TYPE_INT32, 0xffff, OPEN_SWITCH | OPEN_KEY_DELETE, nullptr, &open_keyword_bits},
    {"ERROR", TYPE_INT32, 0xffff, KW_BY_REFERENCE | KW_CLEAR, nullptr, &open_error_target},
    {"F77_UNFORMATTED", TYPE_INT32, 0xffff, OPEN_SWITCH | OPEN_KEY_RECORDS, nullptr, &open_keyword_bits},
    {"GET_LUN", TYPE_INT32, 0xffff, OPEN_SWITCH | OPEN_KEY_GET_UNIT, nullptr, &open_keyword_bits},
    {"MORE", TYPE_INT32, 0xffff, OPEN_SWITCH | OPEN_KEY_PAGED, nullptr, &open_keyword_bits},
    {"NOAUTOMODE", TYPE_INT32, 0xffff, OPEN_SWITCH | OPEN_KEY_NO_AUTOMODE, nullptr, &open_keyword_bits},
    {"WIDTH", TYPE_INT32, 0xffff, KW_CLEAR, &open_width_present, &open_width},
    {"XDR", TYPE_INT32, 0xffff, OPEN_SWITCH | OPEN_KEY_XDR, nullptr, &open_keyword_bits},
    {nullptr, 0, 0, 0, nullptr, nullptr},
};

void store_int32(VariableRecord* variable, int32_t value) { set_scalar(variable, TYPE_INT32, &value); }

// The file-name argument of an open, copied and normalised; false when it
// is longer than a file name may be.
bool take_file_name(VariableRecord* variable, char* name) {
    if (variable->type != TYPE_STRING) raise_message_var(MC_MUST_BE_STRING, variable, MSG_ERROR);
    if (variable->flags & (VAR_ARRAY | VAR_FILE_ASSOCIATED))
        raise_message_var(MC_MUST_BE_SCALAR, variable, MSG_ERROR);
    const StringDescriptor& text = variable->value.string;
    if (text.length >= FILE_NAME_SIZE) return false;
    if (text.length > 0 && text.text != nullptr) std::memcpy(name, text.text, text.length);
    name[text.length] = '\0';
    return true;
}

// Makes the unit the open unit of the stream: its name, access and flags
// (UnitOpenFlags); false, with the message raised with flags, when its XDR
// stream cannot be made.
bool install_stream(FileUnit* unit, FILE* stream, const char* name, int32_t access, uint32_t open_flags,
                    int32_t record_length, int32_t width, bool interactive, bool allocate, int32_t flags);

// Opens the file for the access mode: the stream, or null with errno set.
FILE* open_stream(const char* name, int32_t access, bool append, bool* interactive) {
    int open_flags = O_CLOEXEC;
    const char* mode = "r";
    switch (access) {
    case UNIT_ACCESS_READ: open_flags |= O_RDONLY; mode = "r"; break;
    case UNIT_ACCESS_UPDATE: open_flags |= O_RDWR | O_CREAT; mode = "r+"; break;
    default: open_flags |= O_WRONLY | O_CREAT | (append ? 0 : O_TRUNC); mode = "w"; break;
    }
    int descriptor = ::open(name, open_flags, 0666);
    if (descriptor < 0) return nullptr;
    struct stat status;
    if (fstat(descriptor, &status) == 0 && S_ISDIR(status.st_mode)) {
        ::close(descriptor);
        errno = EISDIR;
        return nullptr;
    }
    *interactive = isatty(descriptor) || S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode);
    FILE* stream = fdopen(descriptor, mode);
    if (stream == nullptr) {
        int saved = errno;
        ::close(descriptor);
        errno = saved;
        return nullptr;
    }
    if (append) fseeko(stream, 0, SEEK_END);
    return stream;
}

}  // namespace

constinit FileUnit* const* const unit_table = unit_pointers.data() - UNIT_LOWEST;

FileUnit* unit_record(int32_t unit) {
    if (unit < UNIT_LOWEST || unit > UNIT_HIGHEST) return nullptr;
    return unit_table[unit];
}

void initialize_file_units() {
    if (!units_ready) {
        for (int32_t n = UNIT_LOWEST; n <= UNIT_HIGHEST; ++n) {
            FileUnit* unit = unit_table[n];
            std::memset(unit, 0, sizeof *unit);
            unit->number = n;
            unit->width = UNIT_DEFAULT_WIDTH;
        }
        units_ready = true;
    }
    set_console_unit(UNIT_STANDARD_INPUT, stdin, FU_READ, UNIT_ACCESS_READ);
    set_console_unit(UNIT_STANDARD_OUTPUT, stdout, FU_WRITE, UNIT_ACCESS_WRITE);
    set_console_unit(UNIT_ERROR_OUTPUT, stderr, FU_WRITE, UNIT_ACCESS_WRITE);
}

// What the console layer and the message system ask of the console units
// (core/runtime/console_output.h, core/runtime/messages.h).
bool console_unit_is_terminal(int32_t unit) {
    ensure_units();
    const FileUnit* record = unit_record(unit);
    return record != nullptr && unit <= 0 && (record->flags & FU_TERMINAL) != 0;
}

int32_t error_output_width() {
    ensure_units();
    const FileUnit* unit = unit_table[UNIT_ERROR_OUTPUT];
    if ((unit->flags & FU_TERMINAL) && terminal_size.columns > 0) return terminal_size.columns;
    return unit->width > 0 ? unit->width : UNIT_DEFAULT_WIDTH;
}

int32_t unit_check(int32_t action, int32_t unit, uint32_t requirements) {
    ensure_units();
    const bool quiet = action == 0;
    FileUnit* record = unit_record(unit);
    if (record == nullptr) {
        if (!quiet) raise_message(MC_UNIT_NUMBER_INVALID, action, unit);
        return 0;
    }
    if (!(record->flags & FU_OPEN)) {
        if (!quiet) raise_message(MC_UNIT_NOT_OPEN, action, unit);
        return 0;
    }
    const char* name = record->name;
    uint32_t flags = record->flags;
    if ((requirements & UNIT_NEED_READ) && !(flags & FU_READ)) {
        if (!quiet) raise_message(MC_UNIT_NOT_READABLE, action, unit, name);
        return 0;
    }
    if ((requirements & UNIT_NEED_WRITE) && !(flags & FU_WRITE)) {
        if (!quiet) raise_message(MC_UNIT_NOT_WRITABLE, action, unit, name);
        return 0;
    }
    const char* kind = nullptr;
    if ((requirements & UNIT_NEED_STREAM) && record->stream == nullptr) kind = "a stream-less";
    else if ((requirements & UNIT_NEED_NOT_XDR) && (flags & FU_XDR)) kind = "an XDR";
    else if ((requirements & UNIT_NEED_NOT_RECORDS) && (flags & FU_VARIABLE_RECORDS))
        kind = "a variable-length record";
    else if ((requirements & UNIT_NEED_NOT_TERMINAL) && (flags & FU_TERMINAL_KIND))
        kind = (flags & FU_CONSOLE) ? "a console" : "a terminal";
    else if ((requirements & UNIT_NEED_SINGLE_STREAM) && (flags & FU_OUTPUT_STREAM))
        kind = "a two-stream";
    if (kind != nullptr) {
        if (!quiet) raise_message(MC_UNIT_KIND_REFUSED, action, kind, unit, name);
        return 0;
    }
    if ((requirements & UNIT_NEED_POSITIONED) && !is_seekable(record)) {
        if (!quiet) raise_message(MC_UNIT_NOT_POSITIONABLE, action, unit, name);
        return 0;
    }
    bool reading = (requirements & UNIT_NEED_READ) != 0;
    bool writing = (requirements & UNIT_NEED_WRITE) != 0;
    if (reading != writing) prepare_direction(record, reading ? DIRECTION_READ : DIRECTION_WRITE);
    return 1;
}

void unit_set_transfer_mode(int32_t unit, int32_t binary) {
    // Streams carry bytes unchanged on this platform: text and byte-exact
    // transfers need the same stream state.
    (void)unit;
    (void)binary;
}

void unit_allocate_numbers(int32_t count, VariableRecord** variables) {
    ensure_units();
    for (int32_t i = 0; i < count; ++i) {
        VariableRecord* variable = variables[i];
        if (!is_named_variable(variable)) raise_message_var(MC_MUST_BE_NAMED_VARIABLE, variable, MSG_ERROR);
        FileUnit* unit = free_pooled_unit();
        if (unit == nullptr) raise_message(MC_NO_FREE_UNIT, MSG_IO_ERROR, UNIT_FIRST_POOLED, UNIT_HIGHEST);
        store_int32(variable, unit->number);
        unit->flags |= FU_ALLOCATED;
    }
}

void unit_free_numbers(int32_t count, VariableRecord** variables) {
    ensure_units();
    for (int32_t i = 0; i < count; ++i) {
        int32_t number = scalar_as_int32(variables[i]);
        FileUnit* unit = unit_record(number);
        if (unit == nullptr || !is_pooled_number(number) || !(unit->flags & FU_ALLOCATED))
            raise_message(MC_UNIT_NOT_ALLOCATED, MSG_IO_ERROR, number);
        unit_close_number(number, UNIT_CLOSE_FREE);
    }
}

int32_t unit_open(int32_t action, VariableRecord** variables, const char* keywords, int32_t access,
                  uint32_t open_flags, int32_t count) {
    ensure_units();
    std::vector<VariableRecord*> positional(static_cast<size_t>(count > 0 ? count : 1), nullptr);
    int32_t given = count;
    uint32_t keyword_bits = 0;
    int32_t width = 0;
    VariableRecord* error_target = nullptr;
    if (keywords != nullptr) {
        ArgumentRecord record = {count, variables, keywords, open_keywords, positional.data(), 1};
        given = process_arguments(&record);
        keyword_bits = static_cast<uint32_t>(open_keyword_bits);
        width = open_width_present ? open_width : 0;
        error_target = open_error_target;
    } else {
        for (int32_t i = 0; i < count; ++i) positional[i] = variables[i];
    }
    if (given < 2 || given > 3) raise_message(MC_WRONG_ARGUMENT_COUNT, MSG_ERROR);
    if (access != UNIT_ACCESS_READ && access != UNIT_ACCESS_UPDATE && access != UNIT_ACCESS_WRITE)
        raise_message(MC_INTERNAL_ERROR, MSG_ERROR, "unit_open: unknown access mode");

    if (keyword_bits & OPEN_KEY_APPEND) open_flags |= OPEN_APPEND;
    if (keyword_bits & OPEN_KEY_BINARY) open_flags |= OPEN_BINARY;
    if (keyword_bits & OPEN_KEY_DELETE) open_flags |= OPEN_DELETE;
    if (keyword_bits & OPEN_KEY_RECORDS) open_flags |= OPEN_VARIABLE_RECORDS;
    if (keyword_bits & OPEN_KEY_PAGED) open_flags |= OPEN_PAGED;
    if (keyword_bits & OPEN_KEY_XDR) open_flags |= OPEN_XDR;
    const bool allocate = (keyword_bits & OPEN_KEY_GET_UNIT) != 0;

    // With an error target, failures are recorded there instead of unwinding.
    int32_t flags = error_target != nullptr ? (MSG_CONTINUE | MSG_NO_PRINT) : action;
    auto failed = [&](int32_t code) -> int32_t {
        if (error_target != nullptr) store_int32(error_target, code);
        return 0;
    };

    VariableRecord* unit_variable = positional[0];
    char name[FILE_NAME_SIZE];
    bool name_fits = take_file_name(positional[1], name);
    int32_t record_length = 0;
    if (given > 2) {
        record_length = scalar_as_int32(positional[2]);
        if (record_length < 0) raise_message_var(MC_VALUE_OUT_OF_RANGE, positional[2], MSG_ERROR);
    }
    if (width < 0) raise_message(MC_VALUE_OUT_OF_RANGE, MSG_ERROR, "WIDTH");
    if (allocate && !is_named_variable(unit_variable))
        raise_message_var(MC_MUST_BE_NAMED_VARIABLE, unit_variable, MSG_ERROR);
    int32_t number = allocate ? 0 : scalar_as_int32(unit_variable);

    if (!name_fits) {
        std::string shown(positional[1]->value.string.text, FILE_NAME_SIZE - 1);
        raise_message(MC_INVALID_FILE_NAME, flags, shown.c_str());
        return failed(MC_INVALID_FILE_NAME);
    }
    normalize_file_name(name, static_cast<int32_t>(open_flags));

    FileUnit* unit = nullptr;
    if (allocate) {
        unit = free_pooled_unit();
        if (unit == nullptr) {
            raise_message(MC_NO_FREE_UNIT, flags, UNIT_FIRST_POOLED, UNIT_HIGHEST);
            return failed(MC_NO_FREE_UNIT);
        }
        number = unit->number;
    } else {
        unit = unit_record(number);
        if (unit == nullptr || number < UNIT_FIRST_USER) {
            raise_message(MC_UNIT_NUMBER_INVALID, flags, number);
            return failed(MC_UNIT_NUMBER_INVALID);
        }
        if (is_pooled_number(number) && !(unit->flags & FU_ALLOCATED)) {
            raise_message(MC_UNIT_NOT_ALLOCATED, flags, number);
            return failed(MC_UNIT_NOT_ALLOCATED);
        }
        if (unit->flags & FU_RESERVED) {
            raise_message(MC_UNIT_RESERVED, flags, number, unit->name);
            return failed(MC_UNIT_RESERVED);
        }
    }
    // Opening a unit that is open closes it first.
    if (unit->flags & FU_OPEN) close_record(unit);

    bool interactive = false;
    FILE* stream = open_stream(name, access, (open_flags & OPEN_APPEND) != 0, &interactive);
    if (stream == nullptr) {
        raise_message(MC_UNIT_OPEN_FAILED, flags | MSG_SYSTEM_ERROR, number, name);
        return failed(MC_UNIT_OPEN_FAILED);
    }

    if (!install_stream(unit, stream, name, access, open_flags, record_length, width, interactive, allocate, flags))
        return failed(MC_XDR_UNAVAILABLE);
    if (allocate) store_int32(unit_variable, number);
    if (error_target != nullptr) store_int32(error_target, 0);
    return number;
}

int32_t unit_open_stream(int32_t action, int32_t number, FILE* stream, const char* name, int32_t access,
                         uint32_t open_flags) {
    ensure_units();
    FileUnit* unit = unit_record(number);
    if (unit == nullptr || !is_pooled_number(number) || !(unit->flags & FU_ALLOCATED)) {
        std::fclose(stream);
        raise_message(MC_UNIT_NOT_ALLOCATED, action, number);
        return 0;
    }
    if (unit->flags & FU_OPEN) close_record(unit);
    char text[FILE_NAME_SIZE] = "";
    std::snprintf(text, sizeof text, "%s", name != nullptr ? name : "");
    struct stat status;
    const int descriptor = fileno(stream);
    const bool interactive = isatty(descriptor) || (fstat(descriptor, &status) == 0 &&
                                                    (S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode)));
    // The number stays the caller's whatever happens here.
    return install_stream(unit, stream, text, access, open_flags, 0, 0, interactive, false, action) ? number : 0;
}

namespace {

bool install_stream(FileUnit* unit, FILE* stream, const char* name, int32_t access, uint32_t open_flags,
                    int32_t record_length, int32_t width, bool interactive, bool allocate, int32_t flags) {
    clear_record(unit);
    std::memcpy(unit->name, name, FILE_NAME_SIZE);
    unit->name[FILE_NAME_SIZE - 1] = '\0';
    unit->stream = stream;
    unit->access = access;
    unit->record_length = record_length;
    unit->width = width > 0 ? static_cast<int16_t>(width > INT16_MAX ? INT16_MAX : width) : UNIT_DEFAULT_WIDTH;
    uint32_t unit_flags = FU_OPEN;
    if (access != UNIT_ACCESS_WRITE) unit_flags |= FU_READ;
    if (access != UNIT_ACCESS_READ) unit_flags |= FU_WRITE;
    if (open_flags & OPEN_XDR) unit_flags |= FU_XDR;
    if (open_flags & OPEN_WHOLE_VALUES) unit_flags |= FU_WHOLE_VALUES;
    if (open_flags & OPEN_VARIABLE_RECORDS) unit_flags |= FU_VARIABLE_RECORDS;
    if (open_flags & OPEN_PAGED) unit_flags |= FU_PAGED;
    if (open_flags & OPEN_BINARY) unit_flags |= FU_BINARY;
    if (open_flags & OPEN_DELETE) unit_flags |= FU_DELETE;
    if (interactive) unit_flags |= FU_FLUSH;
    if (isatty(fileno(stream))) unit_flags |= FU_TERMINAL;
    if (allocate) unit_flags |= FU_ALLOCATED;
    unit->flags |= unit_flags;

    if (unit->flags & FU_DELETE) remember_file_to_delete(unit);
    if ((unit->flags & FU_XDR) && attach_unit_xdr_stream(unit) == 0) {
        unit->flags &= ~FU_XDR;
        close_record(unit);
        if (allocate) unit->flags &= ~FU_ALLOCATED;
        raise_message(MC_XDR_UNAVAILABLE, flags, name);
        return false;
    }
    return true;
}

}  // namespace

void unit_close_number(int32_t number, int32_t flags) {
    ensure_units();
    FileUnit* unit = unit_record(number);
    if (unit == nullptr) raise_message(MC_UNIT_NUMBER_INVALID, MSG_IO_ERROR, number);
    if (unit->flags & (FU_RESERVED | FU_CONSOLE))
        raise_message(MC_UNIT_RESERVED, MSG_IO_ERROR, number, unit->name);
    // The pool number goes back before a failing close raises.
    if ((flags & UNIT_CLOSE_FREE) && is_pooled_number(number)) unit->flags &= ~FU_ALLOCATED;
    if (unit->flags & FU_OPEN) close_record(unit);
}

void unit_close_all_at_exit() {
    if (!units_ready) return;
    for (int32_t n = UNIT_FIRST_USER; n <= UNIT_HIGHEST; ++n) {
        FileUnit* unit = unit_table[n];
        if (!(unit->flags & FU_OPEN) || (unit->flags & (FU_RESERVED | FU_CONSOLE))) continue;
        // A failing close has printed its message; the others still close.
        try {
            close_record(unit);
        } catch (UnwindSignal&) {
        }
    }
}

void unit_close(int32_t count, VariableRecord** variables, int32_t flags) {
    for (int32_t i = 0; i < count; ++i) unit_close_number(scalar_as_int32(variables[i]), flags);
}

void unit_set_reserved(int32_t unit, int32_t release) {
    ensure_units();
    FileUnit* record = unit_record(unit);
    if (record == nullptr || unit < UNIT_FIRST_USER) return;
    if (release) record->flags &= ~FU_RESERVED;
    else record->flags |= FU_RESERVED;
}

int32_t unit_seek(int32_t unit, int64_t offset, int32_t origin) {
    FileUnit* record = checked_unit(unit);
    // The console units belong to the session: standard input redirected
    // from a file is the session's own command stream, and moving it would
    // run the commands again.
    if (record->flags & FU_CONSOLE) {
        raise_error(MC_UNIT_NOT_POSITIONABLE, MSG_IO_ERROR, unit, record->name);
    }
    int whence = origin == 1 ? SEEK_CUR : origin == 2 ? SEEK_END : SEEK_SET;
    if (record->stream == nullptr || fseeko(record->stream, static_cast<off_t>(offset), whence) != 0) {
        raise_error(MC_POSITION_FAILED, MSG_IO_ERROR | MSG_SYSTEM_ERROR, unit);
    }
    record->last_direction = 0;
    return 1;
}

int64_t unit_tell(int32_t unit) {
    FileUnit* record = checked_unit(unit);
    off_t position = record->stream != nullptr ? ftello(record->stream) : -1;
    if (position < 0) {
        raise_error(MC_POSITION_FAILED, MSG_IO_ERROR | MSG_SYSTEM_ERROR, unit);
    }
    return static_cast<int64_t>(position);
}

int64_t unit_file_size(int32_t unit) {
    FileUnit* record = checked_unit(unit);
    if (record->stream == nullptr) return 0;
    if (record->flags & FU_WRITE) std::fflush(record->stream);
    struct stat status;
    if (fstat(fileno(record->stream), &status) != 0 || !S_ISREG(status.st_mode)) return 0;
    return static_cast<int64_t>(status.st_size);
}

int32_t unit_at_eof(int32_t unit) {
    FileUnit* record = checked_unit(unit);
    FILE* stream = record->stream;
    if (stream == nullptr) return 1;
    // A terminal is never at its end before it is read.
    if (record->flags & FU_TERMINAL) return 0;
    if (!(record->flags & FU_READ)) {
        off_t position = ftello(stream);
        int64_t size = unit_file_size(unit);
        return position >= 0 && position >= size ? 1 : 0;
    }
    prepare_direction(record, DIRECTION_READ);
    int c = std::getc(stream);
    if (c == EOF) {
        std::clearerr(stream);   // a file that grows can still be read
        return 1;
    }
    std::ungetc(c, stream);
    return 0;
}

void unit_flush(int32_t unit) {
    FileUnit* record = checked_unit(unit);
    if (!(record->flags & FU_WRITE)) return;
    bool failed = record->stream != nullptr && std::fflush(record->stream) != 0;
    if (record->output_stream != nullptr && record->output_stream != record->stream &&
        std::fflush(record->output_stream) != 0)
        failed = true;
    if (failed) raise_message(MC_WRITE_ERROR, MSG_IO_ERROR | MSG_SYSTEM_ERROR, unit, record->name);
}

void unit_file_name(int32_t unit, char* name) {
    ensure_units();
    const FileUnit* record = unit_record(unit);
    if (record == nullptr) {
        name[0] = '\0';
        return;
    }
    std::memcpy(name, record->name, FILE_NAME_SIZE);
    name[FILE_NAME_SIZE - 1] = '\0';
}

void unit_list_open() {
    ensure_units();
    int32_t listed = 0;
    for (int32_t n = UNIT_FIRST_USER; n <= UNIT_HIGHEST; ++n) {
        const FileUnit* unit = unit_table[n];
        if (!(unit->flags & FU_OPEN)) continue;
        if (listed++ == 0) print_formatted(OUT_PAGED | OUT_END_LINE, "%-6s%-8s%-22s%s", "Unit", "Access", "Attributes", "Name");
        const char* access = unit->access == UNIT_ACCESS_READ    ? "Read"
                             : unit->access == UNIT_ACCESS_WRITE ? "Write"
                                                                 : "Update";
        std::string attributes;
        auto add = [&](uint32_t bit, const char* text) {
            if (!(unit->flags & bit)) return;
            if (!attributes.empty()) attributes += ',';
            attributes += text;
        };
        add(FU_XDR, "XDR");
        add(FU_VARIABLE_RECORDS, "Records");
        add(FU_WHOLE_VALUES, "Lengths");
        add(FU_TERMINAL, "Terminal");
        add(FU_DELETE, "Delete");
        add(FU_RESERVED, "Reserved");
        add(FU_ALLOCATED, "Pooled");
        print_formatted(OUT_PAGED | OUT_END_LINE, "%-6d%-8s%-22s%s", n, access, attributes.c_str(), unit->name);
        if (output_cancelled()) return;
    }
    if (listed == 0) print_formatted(OUT_PAGED | OUT_END_LINE, "No file units are open.");
}

void unit_query(int32_t unit, int32_t* out) {
    ensure_units();
    if (unit == 0) {
        *out = free_pooled_unit() != nullptr ? 1 : 0;
        return;
    }
    const FileUnit* record = unit_record(unit);
    *out = record != nullptr && (record->flags & FU_OPEN) ? 1 : 0;
}

char* stream_read_line(char* buffer, int32_t n, FILE* stream) {
    if (stream == nullptr || buffer == nullptr || n < 1) return nullptr;
    if (n == 1) {
        buffer[0] = '\0';
        return buffer;
    }
    if (std::fgets(buffer, n, stream) == nullptr) return nullptr;
    size_t length = std::strlen(buffer);
    if (length >= 2 && buffer[length - 2] == '\r' && buffer[length - 1] == '\n') {
        buffer[length - 2] = '\n';
        buffer[length - 1] = '\0';
    } else if (length >= 1 && buffer[length - 1] == '\r' && length == static_cast<size_t>(n - 1)) {
        // The buffer ended between the CR and the LF of a line end.
        int c = std::getc(stream);
        if (c == '\n') buffer[length - 1] = '\n';
        else if (c != EOF) std::ungetc(c, stream);
    }
    return buffer;
}

namespace {
// The console queries are the layer's from the moment the engine is loaded.
[[maybe_unused]] const bool installed_at_load = (initialize_file_units(), true);
}  // namespace
