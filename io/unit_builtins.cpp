// The file-unit builtins, over the file-unit layer.
#include "io/unit_builtins.h"

#include <cstdint>
#include <vector>

#include "core/runtime/conversion.h"
#include "core/runtime/temporaries.h"
#include "core/runtime/variables.h"
#include "core/vm/arguments.h"
#include "io/file_units.h"
#include "include/message_codes.h"

namespace {

enum CloseKeywordBits : uint16_t {
    CLOSE_ALL = 0x1,
    CLOSE_FILE = 0x2,
};
int32_t close_keyword_bits = 0;

// Sorted by name.
KeywordDescriptor close_keywords[] = {
    {"ALL", TYPE_INT32, 0xffff, KW_BIT | KW_CLEAR | CLOSE_ALL, nullptr, &close_keyword_bits},
    {"FILE", TYPE_INT32, 0xffff, KW_BIT | KW_CLEAR | CLOSE_FILE, nullptr, &close_keyword_bits},
    {nullptr, 0, 0, 0, nullptr, nullptr},
};

// Closes the user units from first to last that the system does not hold.
void close_unreserved(int32_t first, int32_t last, int32_t flags) {
    for (int32_t n = first; n <= last; ++n)
        if (!(unit_table[n]->flags & FU_RESERVED)) unit_close_number(n, flags);
}

VariableRecord* int32_temporary(int32_t value) {
    VariableRecord* result = new_temporary();
    result->type = TYPE_INT32;
    result->value.int32_value = value;
    return result;
}

const BuiltinEntry unit_function_entries[] = {
    {end_of_file_builtin, "EOF", 1, 1, 0, 0},
};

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

const BuiltinTable unit_builtin_functions = {
    unit_function_entries,
    static_cast<int32_t>(sizeof(unit_function_entries) / sizeof(unit_function_entries[0])),
};
const BuiltinTable unit_builtin_procedures = {
    unit_procedure_entries,
    static_cast<int32_t>(sizeof(unit_procedure_entries) / sizeof(unit_procedure_entries[0])),
};

VariableRecord* open_read_builtin(int32_t argc, VariableRecord** argv, const char* keywords) {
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
    std::vector<VariableRecord*> positional(static_cast<size_t>(argc > 0 ? argc : 1), nullptr);
    ArgumentRecord record = {argc, argv, keywords, close_keywords, positional.data(), 1};
    int32_t count = process_arguments(&record);
    int32_t bits = close_keyword_bits;
    unit_close(count, positional.data(), 0);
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
    unit_allocate_numbers(1, argv);
    return nullptr;
}

VariableRecord* point_unit_builtin(int32_t, VariableRecord** argv, const char*) {
    int32_t unit = scalar_as_int32(argv[0]);
    if (unit < 0) {
        // The position goes into the variable: 32-bit while it fits.
        if (!is_named_variable(argv[1])) raise_message_var(MC_MUST_BE_NAMED_VARIABLE, argv[1], MSG_ERROR);
        int64_t position = unit_tell(unit < -UNIT_HIGHEST ? UNIT_HIGHEST + 1 : -unit);
        if (position <= INT32_MAX) {
            int32_t value = static_cast<int32_t>(position);
            set_scalar(argv[1], TYPE_INT32, &value);
        } else {
            double value = static_cast<double>(position);
            set_scalar(argv[1], TYPE_DOUBLE, &value);
        }
        return nullptr;
    }
    double position = scalar_as_double(argv[1]);
    if (!(position >= 0.0 && position < 9.0e18)) raise_message_var(MC_VALUE_OUT_OF_RANGE, argv[1], MSG_ERROR);
    unit_seek(unit, static_cast<int64_t>(position), 0);
    return nullptr;
}

VariableRecord* end_of_file_builtin(int32_t, VariableRecord** argv, const char*) {
    int32_t unit = scalar_as_int32(argv[0]);
    unit_check(MSG_IO_ERROR, unit, UNIT_NEED_OPEN);
    return int32_temporary(unit_at_eof(unit) ? 1 : 0);
}

VariableRecord* flush_units_builtin(int32_t argc, VariableRecord** argv, const char*) {
    for (int32_t i = 0; i < argc; ++i) unit_flush(scalar_as_int32(argv[i]));
    return nullptr;
}
