// The file-unit builtins, over the file-unit layer.
#include "io/unit_builtins.h"

#include <iterator>
#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "core/runtime/conversion.h"
#include "core/runtime/strings.h"
#include "core/runtime/structure_values.h"
#include "core/runtime/structures.h"
#include "core/runtime/temporaries.h"
#include "core/runtime/variables.h"
#include "core/vm/arguments.h"
#include "io/file_units.h"
#include "include/message_codes.h"

namespace {

// Carries out the file commands and functions of the language by turning their argument variables
// into calls of the file-unit layer. Two tables bind each name to its function and argument
// limits, and the functions index argv relying on those limits. The commands return nullptr
// because their effect is on the units or on the caller's variable, while EOF and FSTAT return a
// new variable. CLOSE is the one with state outside its call: its keywords are parsed into a
// shared bit word, which must be read after process_arguments has run.
enum CloseKeywordBits : uint16_t {
    CLOSE_ALL = 0x1,
    CLOSE_FILE = 0x2,
};
// Both CLOSE keywords point at this one word, so ALL and FILE given together leave both bits set.
int32_t close_keyword_bits = 0;

// Sorted by name.
KeywordDescriptor close_keywords[] = {
    {"ALL", TYPE_INT32, 0xffff, KW_BIT | KW_CLEAR | CLOSE_ALL, nullptr, &close_keyword_bits},
    {"FILE", TYPE_INT32, 0xffff, KW_BIT | KW_CLEAR | CLOSE_FILE, nullptr, &close_keyword_bits},
    {nullptr, 0, 0, 0, nullptr, nullptr},
};

// Closes the user units from first to last that the system does not hold.
void close_unreserved(int32_t first, int32_t last, int32_t flags) {
    // Both ends of the range are included, and reserved units are passed over without an error.
    for (int32_t n = first; n <= last; ++n)
        if (!(unit_table[n]->flags & FU_RESERVED)) unit_close_number(n, flags);
}

VariableRecord* int32_temporary(int32_t value) {
    VariableRecord* result = new_temporary();
    result->type = TYPE_INT32;
    result->value.int32_value = value;
    return result;
}

// The two numbers after each name are the least and greatest argument counts. Both functions read
// argv[0] unchecked, so the minimum of 1 has to stay.
const BuiltinEntry unit_function_entries[] = {
    {end_of_file_builtin, "EOF", 1, 1, 0, 0},
    {unit_status_builtin, "FSTAT", 1, 1, 0, 0},
};

// The status structure of FSTAT.
const FieldSpec unit_status_fields[] = {
    {"UNIT", nullptr, TYPE_INT32, 0},
    {"NAME", nullptr, TYPE_STRING, 0},
    {"OPEN", nullptr, TYPE_BYTE, 0},
    {"ISATTY", nullptr, TYPE_BYTE, 0},
    {"ISAGUI", nullptr, TYPE_BYTE, 0},
    {"INTERACTIVE", nullptr, TYPE_BYTE, 0},
    {"XDR", nullptr, TYPE_BYTE, 0},
    {"READ", nullptr, TYPE_BYTE, 0},
    {"WRITE", nullptr, TYPE_BYTE, 0},
    {"TRANSFER_COUNT", nullptr, TYPE_INT32, 0},
    {"CUR_PTR", nullptr, TYPE_INT32, 0},
    {"SIZE", nullptr, TYPE_INT32, 0},
    {"REC_LEN", nullptr, TYPE_INT32, 0},
    {nullptr, nullptr, 0, 0},
};
constexpr const char* UNIT_STATUS_NAME = "FSTAT";

// Byte counts beyond the 32-bit range are shown as the largest one.
int32_t clamp_to_int32(int64_t value) {
    // A negative value, such as the -1 ftello gives on failure, becomes 0. A count of 3000000000
    // becomes 2147483647 instead of wrapping to a negative number.
    if (value < 0) return 0;
    return value > INT32_MAX ? INT32_MAX : static_cast<int32_t>(value);
}

// The argument limits protect the code below: POINT_LUN reads argv[1] without looking at argc,
// which its 2, 2 makes possible. Entries stand in name order.
const BuiltinEntry unit_procedure_entries[] = {
    {close_units_builtin, "CLOSE", 0, 63, BUILTIN_ACCEPTS_KEYWORDS, 0},
    {flush_units_builtin, "FLUSH", 1, 63, 0, 0},
    {free_unit_builtin, "FREE_LUN", 1, 63, 0, 0},
    {get_unit_builtin, "GET_LUN", 1, 1, 0, 0},
    {open_read_builtin, "OPENR", 2, 3, BUILTIN_ACCEPTS_KEYWORDS, 0},
    {open_update_builtin, "OPENU", 2, 3, BUILTIN_ACCEPTS_KEYWORDS, 0},
    {open_write_builtin, "OPENW", 2, 3, BUILTIN_ACCEPTS_KEYWORDS, 0},
    {point_unit_builtin, "POINT_LUN", 2, 2, 0, 0},
};

}  // namespace

// The count comes from the array itself, so a new entry needs no second edit. The extern
// declaration in the header gives this const object external linkage.
const BuiltinTable unit_builtin_functions = {
    unit_function_entries,
    static_cast<int32_t>(std::size(unit_function_entries)),
};
const BuiltinTable unit_builtin_procedures = {
    unit_procedure_entries,
    static_cast<int32_t>(std::size(unit_procedure_entries)),
};

VariableRecord* open_read_builtin(int32_t argc, VariableRecord** argv, const char* keywords) {
    // The three open commands differ only in the access constant. File name, record length and
    // keywords are all left to unit_open, which gets the argument count last.
    unit_open(MSG_IO_ERROR, argv, keywords, UNIT_ACCESS_READ, 0, argc);
    return nullptr;
}

VariableRecord* open_write_builtin(int32_t argc, VariableRecord** argv, const char* keywords) {
    unit_open(MSG_IO_ERROR, argv, keywords, UNIT_ACCESS_WRITE, 0, argc);
    return nullptr;
}

VariableRecord* open_update_builtin(int32_t argc, VariableRecord** argv, const char* keywords) {
    unit_open(MSG_IO_ERROR, argv, keywords, UNIT_ACCESS_UPDATE, 0, argc);
    return nullptr;
}

VariableRecord* close_units_builtin(int32_t argc, VariableRecord** argv, const char* keywords) {
    // At least one slot is allocated even without arguments, so that data() is a real pointer for
    // process_arguments and unit_close.
    std::vector<VariableRecord*> positional(static_cast<size_t>(argc > 0 ? argc : 1), nullptr);
    ArgumentRecord record = {argc, argv, keywords, close_keywords, positional.data(), 1};
    int32_t count = process_arguments(&record);
    // The shared word is copied as soon as parsing is done, so the tests below use this call's
    // keywords whatever happens to the word while units are closed.
    int32_t bits = close_keyword_bits;
    unit_close(count, positional.data(), 0);
    // Units named in the call are closed first, then the sweep runs. ALL wins when both keywords
    // are given: it reaches UNIT_HIGHEST and passes UNIT_CLOSE_FREE, while FILE stops at
    // UNIT_LAST_CHOSEN and passes no flags.
    if (bits & CLOSE_ALL) {
        close_unreserved(UNIT_FIRST_USER, UNIT_HIGHEST, UNIT_CLOSE_FREE);
    } else if (bits & CLOSE_FILE) {
        close_unreserved(UNIT_FIRST_USER, UNIT_LAST_CHOSEN, 0);
    }
    return nullptr;
}

VariableRecord* free_unit_builtin(int32_t argc, VariableRecord** argv, const char*) {
    unit_free_numbers(argc, argv);
    return nullptr;
}

VariableRecord* get_unit_builtin(int32_t, VariableRecord** argv, const char*) {
    // The count is fixed at 1, matching the table entry, and the number is delivered through
    // argv[0].
    unit_allocate_numbers(1, argv);
    return nullptr;
}

VariableRecord* point_unit_builtin(int32_t, VariableRecord** argv, const char*) {
    // The sign of the unit picks the direction: -5 asks for the position of unit 5, while 5 moves
    // unit 5 to the position in argv[1].
    int32_t unit = scalar_as_int32(argv[0]);
    if (unit < 0) {
        // The position goes into the variable: 32-bit while it fits.
        if (!is_named_variable(argv[1])) raise_message_var(MC_MUST_BE_NAMED_VARIABLE, argv[1], MSG_ERROR);
        // Numbers below -UNIT_HIGHEST are replaced by UNIT_HIGHEST + 1 and not negated, because
        // negating the smallest int32 would overflow. The substitute is still above the highest
        // unit.
        int64_t position = unit_tell(unit < -UNIT_HIGHEST ? UNIT_HIGHEST + 1 : -unit);
        if (position <= INT32_MAX) {
            int32_t value = static_cast<int32_t>(position);
            set_scalar(argv[1], TYPE_INT32, &value);
        } else {
            // 2147483647 is still stored as a 32-bit integer, 2147483648 becomes a double. A
            // double holds whole numbers exactly up to 2 to the power 53.
            double value = static_cast<double>(position);
            set_scalar(argv[1], TYPE_DOUBLE, &value);
        }
        return nullptr;
    }
    // Read as a double so that positions stored by the branch above beyond 32 bits can be passed
    // back.
    double position = scalar_as_double(argv[1]);
    // Written as a negated range test so that NaN, which fails every comparison, is refused too.
    // The limit lies below 2 to the power 63, which keeps the cast to int64_t defined.
    if (!(position >= 0.0 && position < 9.0e18)) raise_message_var(MC_VALUE_OUT_OF_RANGE, argv[1], MSG_ERROR);
    unit_seek(unit, static_cast<int64_t>(position), 0);
    return nullptr;
}

VariableRecord* end_of_file_builtin(int32_t, VariableRecord** argv, const char*) {
    int32_t unit = scalar_as_int32(argv[0]);
    // The check comes first, so the end-of-file test is asked only of a unit that passed it.
    unit_check(MSG_IO_ERROR, unit, UNIT_NEED_OPEN);
    return int32_temporary(unit_at_eof(unit) ? 1 : 0);
}

VariableRecord* flush_units_builtin(int32_t argc, VariableRecord** argv, const char*) {
    // Arguments are converted one at a time, so earlier units are already flushed when a later
    // argument turns out not to convert.
    for (int32_t i = 0; i < argc; ++i) unit_flush(scalar_as_int32(argv[i]));
    return nullptr;
}

VariableRecord* unit_status_builtin(int32_t, VariableRecord** argv, const char*) {
    const int32_t unit = scalar_as_int32(argv[0]);
    FileUnit* record = unit_record(unit);
    if (record == nullptr) raise_message(MC_UNIT_NUMBER_INVALID, MSG_IO_ERROR, unit);
    StructureDefinition* definition = define_structure(UNIT_STATUS_NAME, unit_status_fields);
    VariableRecord* result = nullptr;
    // The call gives two views of one structure: data points at its bytes, which the helpers below
    // fill, and result is the variable handed back.
    char* data = static_cast<char*>(create_structure_variable(definition, 0, nullptr, &result, 1));
    // Fields are found by tag name at run time, so each tag used below must be spelled as in
    // unit_status_fields, and its helper must match the type declared there.
    auto field = [&](const char* tag) { return data + structure_tag_offset(definition, tag, MSG_ERROR, nullptr); };
    auto set_int = [&](const char* tag, int32_t value) { std::memcpy(field(tag), &value, sizeof value); };
    auto set_flag = [&](const char* tag, bool value) { *reinterpret_cast<uint8_t*>(field(tag)) = value ? 1 : 0; };

    const uint32_t flags = record->flags;
    const bool open = (flags & FU_OPEN) != 0;
    set_int("UNIT", unit);
    // A unit that is not open leaves here with just its number set, before its stream is touched.
    if (!open) return result;
    FILE* stream = record->stream;
    // Only regular files count. The null test must precede fileno, and st_mode is read only once
    // fstat has filled it.
    const bool seekable_file = [&] {
        struct stat status;
        return stream != nullptr && fstat(fileno(stream), &status) == 0 && S_ISREG(status.st_mode);
    }();
    set_flag("OPEN", true);
    set_flag("ISATTY", (flags & FU_TERMINAL) != 0);
    set_flag("ISAGUI", false);
    set_flag("INTERACTIVE", (flags & (FU_TERMINAL | FU_FLUSH)) != 0);
    set_flag("XDR", (flags & FU_XDR) != 0);
    // For console units the direction follows from the unit number and the access bits are
    // ignored: standard input reads, the others write.
    set_flag("READ", (flags & FU_CONSOLE) ? unit == UNIT_STANDARD_INPUT : (flags & FU_READ) != 0);
    set_flag("WRITE", (flags & FU_CONSOLE) ? unit != UNIT_STANDARD_INPUT : (flags & FU_WRITE) != 0);
    set_int("TRANSFER_COUNT", record->transfer_count);
    // Console streams are the session's: their place is not asked (a pipe
    // or terminal has none).
    if (seekable_file && !(flags & FU_CONSOLE)) {
        off_t position = ftello(stream);
        set_int("CUR_PTR", clamp_to_int32(position));
        set_int("SIZE", clamp_to_int32(unit_file_size(unit)));
    }
    set_int("REC_LEN", record->record_length);
    StringDescriptor* name = reinterpret_cast<StringDescriptor*>(field("NAME"));
    // The scan is bounded by the size of the name buffer, so it stops there even without a
    // terminator.
    const size_t length = strnlen(record->name, FILE_NAME_SIZE);
    if (length > 0) {
        *name = StringDescriptor{static_cast<uint16_t>(length), 1, record->name};
        // Until this call the descriptor points into the unit's own record, whose name can change
        // when the unit is used again.
        string_own_copy(name, 1);
    }
    return result;
}
