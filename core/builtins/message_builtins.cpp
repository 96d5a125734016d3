// The message builtins: MESSAGE raises a message of the program's own, and
// STRMESSAGE gives the catalogue text of a message code.
#include "core/builtins/message_builtins.h"

#include <cstdint>
#include <cstring>
#include <iterator>

#include "include/builtin_api.h"
#include "core/runtime/messages.h"

// ---------------------------------------------------------------------------
// Builtins
// ---------------------------------------------------------------------------
namespace {

// Lets a program raise its own messages and look up the text of system messages. MESSAGE parses
// its keywords into the file-level switches below, turns them into a flag word, shortens an
// overlong text and hands it to raise_message, with or without the name of the current routine.
// STRMESSAGE shares none of that state: it takes a code, checks its range and returns the
// catalogue text as a new string. The two tables at the end of the declarations make both callable
// by name.
constexpr int32_t MESSAGE_BUILTIN_TEXT_LIMIT = 1948;

// The flag words selected by the action keyword; informational notices are
// silenced by the quiet setting, like the system's own.
constexpr int32_t message_action_flags[4] = {MSG_ERROR, MSG_CONTINUE, MSG_IO_ERROR,
                                             MSG_INFO | MSG_QUIET_OK};

// Three keywords write to this one target, and the value stored is an index into
// message_action_flags: CONTINUE gives 1, IOERROR 2 and INFORMATIONAL 3. With none of them it is
// 0, which selects MSG_ERROR.
int32_t message_action_switch;
int32_t message_no_name;
int32_t message_no_prefix;
int32_t message_no_print;

constexpr uint16_t SWITCH = KW_BIT | KW_CLEAR;

// Sorted by name.
KeywordDescriptor message_keywords[] = {
    {"CONTINUE", TYPE_INT32, 0xffff, SWITCH | 1, nullptr, &message_action_switch},
    {"INFORMATIONAL", TYPE_INT32, 0xffff, SWITCH | 3, nullptr, &message_action_switch},
    {"IOERROR", TYPE_INT32, 0xffff, SWITCH | 2, nullptr, &message_action_switch},
    {"NONAME", TYPE_INT32, 0xffff, SWITCH | 1, nullptr, &message_no_name},
    {"NOPREFIX", TYPE_INT32, 0xffff, SWITCH | 1, nullptr, &message_no_prefix},
    {"NOPRINT", TYPE_INT32, 0xffff, SWITCH | 1, nullptr, &message_no_print},
    {nullptr, 0, 0, 0, nullptr, nullptr},
};

const BuiltinEntry message_functions[] = {
    {message_text_builtin, "STRMESSAGE", 1, 1, 0, 0},
};
const BuiltinEntry message_procedures[] = {
    {message_builtin, "MESSAGE", 1, 1, BUILTIN_ACCEPTS_KEYWORDS, 0},
};

}  // namespace

const BuiltinTable message_function_table = {message_functions, static_cast<int32_t>(std::size(message_functions))};
const BuiltinTable message_procedure_table = {message_procedures, static_cast<int32_t>(std::size(message_procedures))};

VariableRecord* message_text_builtin(int32_t argc, VariableRecord** argv, const char* keywords) {
    (void)argc;
    (void)keywords;
    int64_t value = scalar_as_int32(argv[0]);
    // Either sign is accepted, so 5 and -5 name the same message. The value is held in 64 bits
    // because the lowest 32-bit integer has no positive counterpart in 32 bits.
    if (value < 0) value = -value;
    if (value >= MESSAGE_CODE_COUNT) raise_message(MC_INVALID_CODE, MSG_ERROR);
    // The catalogue is asked with a code of zero or below, hence the sign is turned back.
    const char* text = message_text(static_cast<int32_t>(-value));
    if (!text) text = "";
    size_t marker_length = std::strlen(ROUTINE_NAME_MARKER);
    // A leading routine-name marker is skipped by moving the pointer, so the caller gets only the
    // text after it.
    if (std::strncmp(text, ROUTINE_NAME_MARKER, marker_length) == 0) text += marker_length;
    return new_string_temporary(text);
}

VariableRecord* message_builtin(int32_t argc, VariableRecord** argv, const char* keywords) {
    VariableRecord* positional[1] = {nullptr};
    ArgumentRecord record = {argc, argv, keywords, message_keywords, positional, 1};
    process_arguments(&record);
    VariableRecord* argument = positional[0];
    if (!argument) return nullptr;
    if (argument->type != TYPE_STRING) raise_message_var(MC_MUST_BE_STRING, argument, MSG_ERROR);
    if (is_array(argument)) raise_message_var(MC_MUST_BE_SCALAR, argument, MSG_ERROR);

    // The mask keeps the index within the four entries of the table.
    int32_t flags = message_action_flags[message_action_switch & 3];
    if (message_no_prefix) flags |= MSG_NO_PREFIX;
    if (message_no_print) flags |= MSG_NO_PRINT;

    const StringDescriptor& string = argument->value.string;
    const char* text = string.text ? string.text : "";
    VariableRecord* scratch = nullptr;
    // A text of 2000 characters is cut to its first 1948, and the extra byte of the scratch array
    // holds the terminator.
    if (string.length > MESSAGE_BUILTIN_TEXT_LIMIT) {
        char* cut = static_cast<char*>(scratch_array(&scratch, MESSAGE_BUILTIN_TEXT_LIMIT + 1, 1));
        std::memcpy(cut, text, MESSAGE_BUILTIN_TEXT_LIMIT);
        cut[MESSAGE_BUILTIN_TEXT_LIMIT] = '\0';
        text = cut;
    }

    if (message_no_name) {
        raise_message(MC_TEXT_ONLY, flags, text);
    } else {
        // Outside a named routine the pointer is null, and the main program's name stands in for
        // it.
        const char* routine = current_frame_routine_name();
        raise_message(MC_ROUTINE_TEXT, flags, routine ? routine : MAIN_ROUTINE_NAME, text);
    }
    // The scratch array is released after the message is raised, because text may point into it
    // until then.
    if (scratch) release_temporary(scratch);
    return nullptr;
}
