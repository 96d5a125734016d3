// Builtins that reach the operating system. They check and convert their
// arguments, call the system services and shape the results.
#include "io/os/os_builtins.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>
#include <string>

#include "core/runtime/console_output.h"
#include "core/runtime/file_names.h"
#include "core/runtime/front_end_services.h"
#include "core/runtime/system_variables.h"
#include "core/session/signals.h"
#include "graphics/core/device_registry.h"
#include "include/builtin_api.h"
#include "include/external.h"
#include "include/hook_table.h"
#include "io/os/system_services.h"

namespace {

// Holds the builtins that start commands, find files, handle the environment and directory, tell
// time, wait, read keys and call routines in shared libraries. Builtins with keywords describe
// them in a table whose entries point at file-level variables; process_arguments fills these and
// sorts out the positional arguments, and the builtin then reads both. Those variables are shared
// by all calls of a builtin, so they must be read after process_arguments and are mostly copied to
// locals at once. Arguments are checked before the system is asked to act, and the tables near the
// end bind the routines to their names and argument counts.
constexpr int32_t DIRECTORY_SIZE = 256;   // 255 characters and the NUL
constexpr int32_t ROUTINE_NAME_LIMIT = 128;
constexpr int32_t CALL_WORD_LIMIT = 128;
constexpr double DEFAULT_WAIT_SECONDS = 0.05;

// A zero length or a null text pointer both give an empty string, so callers need not test the
// descriptor themselves.
std::string string_text(const VariableRecord* v) {
    const StringDescriptor& s = v->value.string;
    return s.length > 0 && s.text != nullptr ? std::string(s.text, s.length) : std::string();
}

// A null target means the caller did not ask for the value, so output keywords can be stored
// without a test at each place.
void store_int32(VariableRecord* target, int32_t value) {
    if (target != nullptr) set_scalar(target, TYPE_INT32, &value);
}

void store_string(VariableRecord* target, const char* text) {
    VariableRecord* value = new_string_temporary(text);
    copy_variable(value, target);
}

// ---------------------------------------------------------------------------
// SPAWN
// ---------------------------------------------------------------------------
VariableRecord* spawn_count_target = nullptr;
VariableRecord* spawn_status_target = nullptr;
VariableRecord* spawn_unit_target = nullptr;
// Only the presence of UNIT matters: shell_command_builtin refuses the call when this is set.
int32_t spawn_unit_given = 0;

KeywordDescriptor spawn_keywords[] = {
    {"COUNT", TYPE_UNDEFINED, 1, KW_BY_REFERENCE | KW_CLEAR, nullptr, &spawn_count_target},
    {"EXIT_STATUS", TYPE_UNDEFINED, 1, KW_BY_REFERENCE | KW_CLEAR, nullptr, &spawn_status_target},
    {"UNIT", TYPE_UNDEFINED, 1, KW_BY_REFERENCE_TEMPORARY | KW_CLEAR, &spawn_unit_given, &spawn_unit_target},
    {nullptr, 0, 0, 0, nullptr, nullptr},
};

// SPAWN is the shared shell routine with its raise argument fixed at 1.
VariableRecord* run_command_builtin(int32_t argc, VariableRecord** argv, const char* keywords) {
    return shell_command_builtin(argc, argv, keywords, 1);
}

// ---------------------------------------------------------------------------
// FINDFILE, GETENV, SETENV, CD
// ---------------------------------------------------------------------------
VariableRecord* find_count_target = nullptr;
KeywordDescriptor find_keywords[] = {
    {"COUNT", TYPE_UNDEFINED, 1, KW_BY_REFERENCE | KW_CLEAR, nullptr, &find_count_target},
    {nullptr, 0, 0, 0, nullptr, nullptr},
};

VariableRecord* find_files_builtin(int32_t argc, VariableRecord** argv, const char* keywords) {
    VariableRecord* positional[MAX_CALL_ARGUMENTS] = {nullptr};
    ArgumentRecord record{argc, argv, keywords, find_keywords, positional, 1};
    const int32_t given = process_arguments(&record);
    VariableRecord* count_target = find_count_target;
    // Without an argument the pattern stays a descriptor of length 0 with a null text, and
    // find_files is still called.
    StringDescriptor pattern{0, 0, nullptr};
    if (given > 0) {
        require_scalar_string(positional[0]);
        pattern = positional[0]->value.string;
    }
    int32_t count = 0;
    VariableRecord* result = find_files(&pattern, &count);
    store_int32(count_target, count);
    return result;
}

VariableRecord* get_environment_builtin(int32_t, VariableRecord** argv, const char*) {
    VariableRecord* name = argv[0];
    if (name->flags & VAR_ARRAY) raise_message_var(MC_MUST_BE_SCALAR, name, MSG_ERROR);
    if (name->type != TYPE_STRING) raise_message_var(MC_MUST_BE_STRING, name, MSG_ERROR);
    const std::string text = string_text(name);
    // An unset variable and an empty name both give an empty string, so the caller cannot tell
    // unset from set but empty.
    const char* value = text.empty() ? nullptr : std::getenv(text.c_str());
    return new_string_temporary(value != nullptr ? value : "");
}

VariableRecord* set_environment_builtin(int32_t, VariableRecord** argv, const char*) {
    require_scalar_string(argv[0]);
    // An empty string is ignored without a message.
    if (argv[0]->value.string.length > 0) set_environment_entry(&argv[0]->value.string);
    return nullptr;
}

VariableRecord* cd_current_target = nullptr;
int32_t cd_current_given = 0;
KeywordDescriptor cd_keywords[] = {
    {"CURRENT", TYPE_UNDEFINED, 1, KW_BY_REFERENCE_TEMPORARY | KW_CLEAR, &cd_current_given, &cd_current_target},
    {nullptr, 0, 0, 0, nullptr, nullptr},
};

VariableRecord* change_directory_builtin(int32_t argc, VariableRecord** argv, const char* keywords) {
    VariableRecord* positional[MAX_CALL_ARGUMENTS] = {nullptr};
    ArgumentRecord record{argc, argv, keywords, cd_keywords, positional, 1};
    const int32_t given = process_arguments(&record);
    VariableRecord* current = cd_current_target;
    // Done before the change, so with both an argument and CURRENT the variable receives the
    // directory that was current before the move. A call with CURRENT alone ends after this block.
    if (cd_current_given && current != nullptr) {
        // The result is written into the caller's variable, so an expression, which has no name to
        // store under, is refused.
        if (current->flags & VAR_NOT_NAMED) raise_message_var(MC_MUST_BE_NAMED_VARIABLE, current, MSG_ERROR);
        char here[PATH_MAX];
        if (getcwd(here, sizeof here) == nullptr) raise_message(MC_CURRENT_DIRECTORY, MSG_ERROR);
        store_string(current, here);
    }
    if (given == 0) return nullptr;
    VariableRecord* target = positional[0];
    if (target->flags & VAR_FILE_ASSOCIATED) raise_message_var(MC_FILE_ASSOCIATED_REFUSED, target, MSG_ERROR);
    require_scalar_string(target);
    // Directories as long as the system allows: a longer text is refused by
    // the system, never cut to another directory's name.
    std::string text = string_text(target);
    // An empty argument selects the installation directory when one is set.
    if (text.empty() && installation_directory.length > 0 && installation_directory.text != nullptr)
        text.assign(installation_directory.text, installation_directory.length);
    // Texts of up to 255 characters fit the fixed buffer with their NUL and go through
    // normalize_file_name. From 256 on, only backslashes are turned into slashes, because the
    // buffer would cut the name.
    if (text.size() < static_cast<size_t>(DIRECTORY_SIZE)) {
        char directory[DIRECTORY_SIZE];
        std::snprintf(directory, sizeof directory, "%s", text.c_str());
        normalize_file_name(directory, 0);
        text = directory;
    } else {
        for (char& c : text)
            if (c == '\\') c = '/';
    }
    if (text.empty() || chdir(text.c_str()) != 0)
        raise_message_errno(MC_DIRECTORY_CHANGE_FAILED, errno, MSG_ERROR | MSG_SYSTEM_ERROR, text.c_str());
    return nullptr;
}

// ---------------------------------------------------------------------------
// SYSTIME, WAIT, GET_KBRD, BELL, STUB_FUNCTION
// ---------------------------------------------------------------------------
VariableRecord* system_time_builtin(int32_t argc, VariableRecord** argv, const char*) {
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    // A nonzero argument selects seconds since the epoch, with the fraction truncated to
    // milliseconds: 1700000000 s and 123456789 ns give 1700000000.123. Otherwise the result is the
    // local time as text.
    if (argc > 0 && scalar_as_int32(argv[0]) != 0) {
        const double milliseconds = static_cast<double>(now.tv_nsec / 1000000);
        return new_double_temporary(static_cast<double>(now.tv_sec) + milliseconds / 1000.0);
    }
    char text[25];
    current_time_text(text);
    return new_string_temporary(text);
}

VariableRecord* wait_builtin(int32_t argc, VariableRecord** argv, const char*) {
    double seconds = DEFAULT_WAIT_SECONDS;
    if (argc > 0) {
        // Runs only when a duration is given; a WAIT without arguments uses the 0.05 s default and
        // skips the update.
        run_deferred_device_update(false);
        seconds = scalar_as_double(argv[0]);
        // Written as a negated comparison so that NaN is refused too, since every comparison with
        // NaN is false.
        if (!(seconds >= 0)) raise_message_var(MC_WAIT_TOO_SHORT, argv[0], MSG_ERROR);
        // The cap also catches infinity, whose conversion to an integer below would be undefined.
        if (seconds > 2e9) seconds = 2e9;
    }
    int64_t whole = static_cast<int64_t>(seconds);
    int32_t micro = static_cast<int32_t>((seconds - static_cast<double>(whole)) * 1e6);
    // Waits in steps so that an interrupt is noticed between them. The fraction is added to the
    // first step: 2.5 s becomes 1500000 and then 1000000 microseconds. No step reaches two
    // seconds, and a duration of 0 returns without polling.
    while (whole != 0 || micro != 0) {
        if (poll_interrupt(0)) return nullptr;
        int32_t step = 0;
        if (whole > 0) {
            step = 1000000;
            --whole;
        }
        step += micro;
        micro = 0;
        wait_microseconds(step, 0);
    }
    return nullptr;
}

VariableRecord* get_key_builtin(int32_t, VariableRecord** argv, const char*) {
    run_deferred_device_update(false);
    const int32_t key = read_terminal_key(scalar_as_int32(argv[0]));
    // Only the low byte of the key is kept. If that byte is 0, the text ends at once and the
    // result is an empty string.
    char text[2] = {static_cast<char>(key & 0xff), '\0'};
    return new_string_temporary(text);
}

VariableRecord* bell_builtin(int32_t, VariableRecord**, const char*) {
    hook_bell();
    return nullptr;
}

VariableRecord* stub_status_target = nullptr;
KeywordDescriptor stub_keywords[] = {
    {"STATUS", TYPE_UNDEFINED, 1, KW_BY_REFERENCE | KW_CLEAR, nullptr, &stub_status_target},
    {nullptr, 0, 0, 0, nullptr, nullptr},
};

// Arguments are processed only so that STATUS can be set to 0; the result is always an empty
// string.
VariableRecord* stub_function_builtin(int32_t argc, VariableRecord** argv, const char* keywords) {
    VariableRecord* positional[MAX_CALL_ARGUMENTS] = {nullptr};
    ArgumentRecord record{argc, argv, keywords, stub_keywords, positional, 1};
    process_arguments(&record);
    store_int32(stub_status_target, 0);
    return new_string_temporary("");
}

// ---------------------------------------------------------------------------
// LINKIMAGE
// ---------------------------------------------------------------------------
enum LinkKindBits : int32_t {
    LINK_FUNCTION = 0x1,
    LINK_DEVICE = 0x2,
};
int32_t link_kind_bits = 0;
int32_t link_keywords_flag = 0;
int32_t link_max_args = 64;
int32_t link_min_args = 0;

KeywordDescriptor link_keywords[] = {
    {"DEVICE", TYPE_INT32, 1, KW_BIT | KW_CLEAR | LINK_DEVICE, nullptr, &link_kind_bits},
    {"FUNCT", TYPE_INT32, 1, KW_BIT | KW_CLEAR | LINK_FUNCTION, nullptr, &link_kind_bits},
    {"KEYWORDS", TYPE_INT32, 1, KW_CLEAR, nullptr, &link_keywords_flag},
    {"MAX_ARGS", TYPE_INT32, 1, 0, nullptr, &link_max_args},
    {"MIN_ARGS", TYPE_INT32, 1, 0, nullptr, &link_min_args},
    {nullptr, 0, 0, 0, nullptr, nullptr},
};

VariableRecord* link_external_builtin(int32_t argc, VariableRecord** argv, const char* keywords) {
    // The table entries of these two carry no KW_CLEAR, unlike the others, so their defaults are
    // set by hand. Without this, limits given in one call would carry over to the next.
    link_min_args = 0;
    link_max_args = 64;
    VariableRecord* positional[MAX_CALL_ARGUMENTS] = {nullptr};
    ArgumentRecord record{argc, argv, keywords, link_keywords, positional, 1};
    const int32_t given = process_arguments(&record);
    const int32_t kind_bits = link_kind_bits;
    const int32_t minimum = link_min_args, maximum = link_max_args, accepts = link_keywords_flag;
    if (given < 2) raise_message(MC_BUILTIN_ARGUMENT_COUNT, MSG_ERROR, "LINKIMAGE");
    // Runs from the last argument to the first, so with several wrong arguments the message names
    // the rightmost. Index 2 is the numeric kind and is exempt from the string test.
    for (int32_t i = given - 1; i >= 0; --i) {
        if (positional[i]->flags & VAR_ARRAY) raise_message_var(MC_MUST_BE_SCALAR, positional[i], MSG_ERROR);
        if (i != 2 && positional[i]->type != TYPE_STRING)
            raise_message_var(MC_MUST_BE_STRING, positional[i], MSG_ERROR);
    }
    // The kind ends as 2 for a device, 1 for a function and 0 for a procedure. The third argument
    // counts only when neither keyword chose a kind.
    int32_t kind = (kind_bits & LINK_DEVICE) ? 2 : (kind_bits & LINK_FUNCTION) ? 1 : 0;
    if (kind == 0 && given >= 3) kind = scalar_as_int32(positional[2]);
    std::string routine = string_text(positional[0]);
    // Cut to 128 characters so that the upper-case copy and its NUL fit the buffer of 129.
    if (routine.size() > static_cast<size_t>(ROUTINE_NAME_LIMIT)) routine.resize(ROUTINE_NAME_LIMIT);
    char upper[ROUTINE_NAME_LIMIT + 1];
    copy_upper_case(upper, routine.c_str());
    const std::string library = string_text(positional[1]);
    const std::string entry_name = given >= 4 ? string_text(positional[3]) : std::string();
    // A null entry name is passed when the fourth argument is absent, which keeps "not given"
    // distinct from an empty string.
    void* entry = load_library_entry(upper, library.c_str(), given >= 4 ? entry_name.c_str() : nullptr, 1,
                                     MSG_ERROR);
    if (entry == nullptr) return nullptr;
    // For a device the loaded symbol is a descriptor and not a function, so it is registered
    // directly and needs no BuiltinEntry.
    if (kind == 2) {
        register_device_driver(static_cast<DeviceDescriptor*>(entry), MSG_ERROR);
        return nullptr;
    }
    // Kept for the rest of the run: the registered name points at it.
    auto* linked = static_cast<BuiltinEntry*>(std::calloc(1, sizeof(BuiltinEntry) + ROUTINE_NAME_LIMIT + 1));
    if (linked == nullptr) raise_message(MC_ALLOCATION_FAILED, MSG_ERROR, "linked routine");
    // The name lives in the same allocation, directly behind the entry, so the two share one
    // lifetime. The block has room for 128 characters and the NUL.
    char* name = reinterpret_cast<char*>(linked + 1);
    std::snprintf(name, ROUTINE_NAME_LIMIT + 1, "%s", upper);
    linked->entry = reinterpret_cast<BuiltinRoutine>(entry);
    linked->name = name;
    linked->min_args = static_cast<uint8_t>(minimum & 0xff);
    linked->max_args = static_cast<uint8_t>(maximum & 0xff);
    linked->flags = static_cast<uint8_t>((accepts != 0 ? 1 : 0) * BUILTIN_ACCEPTS_KEYWORDS);
    register_native_routine(linked, kind == 1 ? 1 : 0);
    return nullptr;
}

// ---------------------------------------------------------------------------
// CALL_EXTERNAL
// ---------------------------------------------------------------------------
enum ResultTypeBits : int32_t {
    RESULT_BYTE = 0x1,
    RESULT_INT16 = 0x2,
    RESULT_INT32 = 0x4,
    RESULT_FLOAT = 0x8,
    RESULT_DOUBLE = 0x10,
    RESULT_STRING = 0x20,
};
// All the result keywords set bits in this one word, so several may be on at once; the order of
// tests in invoke_library_entry_builtin settles which applies.
int32_t call_result_bits = 0;
int32_t call_all_by_value = 0;
VariableRecord* call_value_list = nullptr;

KeywordDescriptor call_keywords[] = {
    {"ALL_VALUE", TYPE_INT32, 1, KW_CLEAR, nullptr, &call_all_by_value},
    {"B_VALUE", TYPE_INT32, 1, KW_BIT | KW_CLEAR | RESULT_BYTE, nullptr, &call_result_bits},
    {"D_VALUE", TYPE_INT32, 1, KW_BIT | KW_CLEAR | RESULT_DOUBLE, nullptr, &call_result_bits},
    {"F_VALUE", TYPE_INT32, 1, KW_BIT | KW_CLEAR | RESULT_FLOAT, nullptr, &call_result_bits},
    {"I_VALUE", TYPE_INT32, 1, KW_BIT | KW_CLEAR | RESULT_INT16, nullptr, &call_result_bits},
    {"L_VALUE", TYPE_INT32, 1, KW_BIT | KW_CLEAR | RESULT_INT32, nullptr, &call_result_bits},
    {"S_VALUE", TYPE_INT32, 1, KW_BIT | KW_CLEAR | RESULT_STRING, nullptr, &call_result_bits},
    {"VALUE", TYPE_UNDEFINED, 1, KW_BY_REFERENCE_TEMPORARY | KW_CLEAR, nullptr, &call_value_list},
    {nullptr, 0, 0, 0, nullptr, nullptr},
};

// Stands in for a string whose text pointer is null, so the called routine receives a valid
// address of an empty text.
char empty_text[1] = {'\0'};

VariableRecord* invoke_library_entry_builtin(int32_t argc, VariableRecord** argv, const char* keywords) {
    VariableRecord* positional[MAX_CALL_ARGUMENTS] = {nullptr};
    ArgumentRecord record{argc, argv, keywords, call_keywords, positional, 1};
    const int32_t given = process_arguments(&record);
    const int32_t bits = call_result_bits;
    const int32_t all_by_value = call_all_by_value;
    VariableRecord* value_list = call_value_list;
    if (given < 2) raise_message(MC_BUILTIN_ARGUMENT_COUNT, MSG_ERROR, "CALL_EXTERNAL");
    // The entry name is checked before the library name, so if both are wrong the message concerns
    // the entry name.
    for (int32_t i : {1, 0}) {
        require_scalar_string(positional[i]);
        if (positional[i]->value.string.length == 0) raise_message_var(MC_EMPTY_STRING, positional[i], MSG_ERROR);
    }
    // The first match wins, so with B_VALUE and S_VALUE together the result is a byte. L_VALUE
    // needs no test, being the default, and gives way to any other result keyword.
    int32_t result_type = TYPE_INT32;
    if (bits & RESULT_BYTE) result_type = TYPE_BYTE;
    else if (bits & RESULT_INT16) result_type = TYPE_INT16;
    else if (bits & RESULT_FLOAT) result_type = TYPE_FLOAT;
    else if (bits & RESULT_DOUBLE) result_type = TYPE_DOUBLE;
    else if (bits & RESULT_STRING) result_type = TYPE_STRING;
    // Refused before the library is loaded, so no foreign code runs for a call whose result could
    // not be returned.
    if (result_type == TYPE_DOUBLE) raise_message(MC_DOUBLE_RESULT_REFUSED, MSG_ERROR);

    // The by-value list, one byte per data argument.
    std::string by_value;
    if (value_list != nullptr && value_list->type != TYPE_UNDEFINED) {
        VariableRecord* bytes = convert_to_type(value_list, TYPE_BYTE);
        ElementView view = element_view(bytes, true);
        // The bytes are copied, so the list stays usable after the converted variable is released.
        by_value.assign(view.elements<char>(), static_cast<size_t>(view.count));
        release_if_temporary(bytes, value_list);
    }

    const std::string library = string_text(positional[0]);
    const std::string entry_name = string_text(positional[1]);
    void* module = nullptr;
    void* entry = load_external_entry(library.c_str(), entry_name.c_str(), &module, 1, MSG_ERROR);
    if (entry == nullptr) return nullptr;
    remember_loaded_library(module);

    void* words[CALL_WORD_LIMIT] = {nullptr};
    int32_t used = 0;
    const int32_t data_count = given - 2;
    auto push = [&](uintptr_t word) {
        // With at most 63 arguments, 61 can be data; at two words each they fill 122 of the 128
        // slots. The check keeps the array bounded if either limit changes.
        if (used >= CALL_WORD_LIMIT) raise_error(MC_BUILTIN_ARGUMENT_COUNT, MSG_ERROR, "CALL_EXTERNAL");
        words[used++] = reinterpret_cast<void*>(word);
    };
    for (int32_t i = 0; i < data_count; ++i) {
        VariableRecord* v = positional[i + 2];
        if (v->type == TYPE_UNDEFINED) raise_message_var(MC_UNDEFINED_VARIABLE, v, MSG_ERROR);
        if (v->flags & VAR_FILE_ASSOCIATED) raise_message_var(MC_FILE_ASSOCIATED_REFUSED, v, MSG_ERROR);
        const bool array = (v->flags & VAR_ARRAY) != 0;
        // Arrays go by address whatever the keywords say. A VALUE list shorter than the arguments
        // leaves the rest by address: with [1, 0] and three numeric scalars, the first goes by
        // value and the other two by address.
        const bool value = !array && (all_by_value || (static_cast<size_t>(i) < by_value.size() &&
                                                       by_value[static_cast<size_t>(i)] != 0));
        if (array) {
            // Passes the array's own storage, so the routine works on the variable's elements
            // directly. For a string array that storage holds StringDescriptor records, not
            // characters.
            push(reinterpret_cast<uintptr_t>(v->value.array.descriptor->data));
        } else if (v->type == TYPE_STRING) {
            // A scalar string is passed as a pointer to its characters, with or without the
            // by-value choice.
            push(reinterpret_cast<uintptr_t>(v->value.string.text != nullptr ? v->value.string.text : empty_text));
        } else if (!value || v->type == TYPE_STRUCTURE) {
            // The routine receives the address of the variable's value, so what it writes there
            // changes the variable. Structures take this path even when by value is asked for.
            push(reinterpret_cast<uintptr_t>(&v->value));
        } else {
            uintptr_t word = 0;
            switch (v->type) {
            case TYPE_FLOAT: {
                const float f = static_cast<float>(scalar_as_double(v));
                uint32_t raw;
                // The bit pattern is passed, not a converted number: 1.0 travels as 0x3f800000 in
                // the low half of a 64-bit word.
                std::memcpy(&raw, &f, sizeof raw);
                push(raw);
                break;
            }
            case TYPE_DOUBLE:
            case TYPE_COMPLEX:
                // Copies one word of raw bytes, so the routine must reinterpret the word and not
                // convert it.
                std::memcpy(&word, &v->value, sizeof word);
                push(word);
                break;
            case TYPE_DOUBLE_COMPLEX: {
                uintptr_t pair[2];
                std::memcpy(pair, &v->value, sizeof pair);
                // A double complex takes two consecutive words, which shifts the position of every
                // later argument in the array by one.
                push(pair[0]);
                push(pair[1]);
                break;
            }
            case TYPE_POINTER:
            case TYPE_OBJECT:
                // Only four bytes are copied; word was zeroed above, so the remaining bytes are
                // defined.
                std::memcpy(&word, &v->value, sizeof(uint32_t));
                push(word);
                break;
            default:
                // Going through intptr_t extends the sign, so -1 fills the whole word with ones
                // and reads as -1 at any integer width.
                push(static_cast<uintptr_t>(static_cast<intptr_t>(scalar_as_int32(v))));
                break;
            }
        }
    }
    auto call = reinterpret_cast<OrielExternalEntry>(entry);
    // The first parameter counts the data arguments, not the words, so a double complex passed by
    // value counts once though it fills two slots.
    const intptr_t answer = call(data_count, words);
    const uint32_t low = static_cast<uint32_t>(static_cast<uintptr_t>(answer));
    switch (result_type) {
    case TYPE_BYTE: {
        // Narrower results keep only the low bits of the answer: 0x1ff becomes 255 as a byte, and
        // 0xffff becomes -1 as a 16-bit integer.
        const uint8_t b = static_cast<uint8_t>(low);
        return new_scalar_temporary(TYPE_BYTE, &b);
    }
    case TYPE_INT16: {
        const int16_t s = static_cast<int16_t>(low);
        return new_scalar_temporary(TYPE_INT16, &s);
    }
    case TYPE_FLOAT: {
        float f;
        // The low 32 bits are taken as the bit pattern of a float, mirroring the way a float
        // argument is passed.
        std::memcpy(&f, &low, sizeof f);
        return new_scalar_temporary(TYPE_FLOAT, &f);
    }
    case TYPE_STRING: {
        // Uses the full answer, since a pointer would not survive the cut to 32 bits. The text is
        // copied up to 65534 characters, and the routine's own buffer is not freed here.
        const char* text = reinterpret_cast<const char*>(answer);
        if (text == nullptr) return new_string_temporary("");
        std::string copy(text, strnlen(text, 0xfffe));
        return new_string_temporary(copy.c_str());
    }
    default:
        return new_int32_temporary(static_cast<int32_t>(low));
    }
}

// ---------------------------------------------------------------------------
// Hardware ports: user programs have no direct port access on this system.
// ---------------------------------------------------------------------------
VariableRecord* port_refused_builtin(int32_t, VariableRecord**, const char*) {
    raise_message(MC_PORT_ACCESS_REFUSED, MSG_ERROR);
    return nullptr;
}

// The two numbers after each name are the least and greatest argument counts. Routines such as
// get_environment_builtin read argv[0] without testing argc, so lowering a minimum here needs a
// matching check there.
const BuiltinEntry os_function_entries[] = {
    {invoke_library_entry_builtin, "CALL_EXTERNAL", 2, 63, BUILTIN_ACCEPTS_KEYWORDS, 0},
    {find_files_builtin, "FINDFILE", 0, 1, BUILTIN_ACCEPTS_KEYWORDS, 0},
    {get_environment_builtin, "GETENV", 1, 1, 0, 0},
    {get_key_builtin, "GET_KBRD", 1, 1, 0, 0},
    {port_refused_builtin, "INP", 1, 9, 0, 0},
    {port_refused_builtin, "INPW", 1, 9, 0, 0},
    {stub_function_builtin, "STUB_FUNCTION", 0, 0, BUILTIN_ACCEPTS_KEYWORDS, 0},
    {system_time_builtin, "SYSTIME", 0, 1, 0, 0},
};

const BuiltinEntry os_procedure_entries[] = {
    {bell_builtin, "BELL", 0, 0, 0, 0},
    {change_directory_builtin, "CD", 0, 1, BUILTIN_ACCEPTS_KEYWORDS, 0},
    {link_external_builtin, "LINKIMAGE", 2, 4, BUILTIN_ACCEPTS_KEYWORDS, 0},
    {port_refused_builtin, "OUTP", 2, 2, 0, 0},
    {port_refused_builtin, "OUTPW", 2, 2, 0, 0},
    {set_environment_builtin, "SETENV", 1, 1, 0, 0},
    {run_command_builtin, "SPAWN", 0, 2, BUILTIN_ACCEPTS_KEYWORDS, 0},
    {wait_builtin, "WAIT", 0, 1, 0, 0},
};

}  // namespace

const BuiltinTable os_builtin_functions = {os_function_entries,
                                           static_cast<int32_t>(std::size(os_function_entries))};
const BuiltinTable os_builtin_procedures = {os_procedure_entries,
                                            static_cast<int32_t>(std::size(os_procedure_entries))};

void current_time_text(char text[25]) {
    const time_t now = std::time(nullptr);
    tm local;
    localtime_r(&now, &local);
    char buffer[64];
    asctime_r(&local, buffer);
    // asctime_r yields 24 characters, a newline and a NUL; the precision of 24 drops the newline,
    // and the result with its NUL fills the 25 bytes exactly.
    std::snprintf(text, 25, "%.24s", buffer);
}

VariableRecord* shell_command_builtin(int32_t argc, VariableRecord** argv, const char* keywords, int32_t raise) {
    VariableRecord* positional[MAX_CALL_ARGUMENTS] = {nullptr};
    ArgumentRecord record{argc, argv, keywords, spawn_keywords, positional, 1};
    const int32_t given = process_arguments(&record);
    VariableRecord* count_target = spawn_count_target;
    VariableRecord* status_target = spawn_status_target;
    // Raised before the command is looked at, so nothing is started when UNIT is given.
    if (spawn_unit_given) raise_message(MC_OUTPUT_CAPTURE_UNSUPPORTED, MSG_ERROR);
    std::string command;
    if (given > 0) {
        require_scalar_string(positional[0]);
        command = string_text(positional[0]);
    }
    // The output goes into a second argument, or, with the front end's
    // capture flag, through the console so that it can be captured there.
    VariableRecord* output = given > 1 ? positional[1] : nullptr;
    if (output != nullptr && (output->flags & VAR_NOT_NAMED))
        raise_message_var(MC_MUST_BE_NAMED_VARIABLE, output, MSG_ERROR);
    VariableRecord* captured = nullptr;
    if (given == 1 && output_capture_flag) output = captured = new_temporary();
    // A guard is used so that the temporary is also released when a message unwinds out of
    // run_process or the output loop.
    ScopeGuard release([&] { if (captured != nullptr) release_temporary(captured); });
    const ProcessResult outcome = run_process(command.c_str(), output, raise);
    // An array counts its elements, a nonempty scalar counts as one line and an empty one as none.
    // When no output variable is in use, COUNT receives 0 whatever the command printed.
    int32_t lines = 0;
    if (output != nullptr && output->type == TYPE_STRING) {
        ElementView view = view_elements(output);
        lines = view.is_array ? view.count : (output->value.string.length > 0 ? 1 : 0);
    }
    store_int32(status_target, outcome.exit_status);
    store_int32(count_target, lines);
    // Only the internally captured output is replayed to the console, one element per line; output
    // collected in the caller's own variable is not echoed.
    if (captured != nullptr && captured->type == TYPE_STRING) {
        ElementView view = view_elements(captured);
        for (int32_t i = 0; i < view.count; ++i) {
            const StringDescriptor& s = view.at<StringDescriptor>(i);
            write_output_line(0x04, s.text != nullptr ? s.text : "", s.length);
        }
    }
    return nullptr;
}
