// The system-variable builtin DEFSYSV: defines a system variable of the
// program's own, or tells whether one exists.
#include "core/builtins/system_variable_builtins.h"

#include <cctype>
#include <string>

#include "include/message_codes.h"
#include "core/runtime/messages.h"
#include "core/runtime/system_variables.h"
#include "core/runtime/variables.h"
#include "core/vm/arguments.h"

namespace {

// ---------------------------------------------------------------------------
// The keyword
// ---------------------------------------------------------------------------
VariableRecord* exists_target = nullptr;
// Tells whether exists_target was filled by the current call; the target is read only when this is
// nonzero.
int32_t exists_given = 0;

KeywordDescriptor define_keywords[] = {
    {"EXISTS", TYPE_INT32, 0xffff, KW_BY_REFERENCE | KW_CLEAR, &exists_given, &exists_target},
    {nullptr, 0, 0, 0, nullptr, nullptr},
};

const BuiltinEntry system_variable_procedures[] = {
    {define_system_variable_builtin, "DEFSYSV", 1, 3, BUILTIN_ACCEPTS_KEYWORDS, 0},
};

}  // namespace

const BuiltinTable system_variable_procedure_table = {
    system_variable_procedures, static_cast<int32_t>(std::size(system_variable_procedures))};

VariableRecord* define_system_variable_builtin(int32_t argc, VariableRecord** argv,
                                              const char* keywords) {
    // Slots that process_arguments leaves unfilled stay null, which the test for a missing name
    // relies on.
    VariableRecord* positional[3] = {nullptr, nullptr, nullptr};
    ArgumentRecord arguments = {argc, argv, keywords, define_keywords, positional, 1};
    const int32_t count = process_arguments(&arguments);
    VariableRecord* output = exists_given ? exists_target : nullptr;

    VariableRecord* name_argument = positional[0];
    if (name_argument == nullptr) raise_message(MC_WRONG_ARGUMENT_COUNT, MSG_ERROR);
    if (name_argument->type == TYPE_UNDEFINED)
        raise_message_var(MC_UNDEFINED_VARIABLE, name_argument, MSG_ERROR);
    // Arrays are refused before value.string is read, because that member holds the text only for
    // a scalar string.
    if (name_argument->flags & (VAR_ARRAY | VAR_FILE_ASSOCIATED))
        raise_message_var(MC_MUST_BE_SCALAR, name_argument, MSG_ERROR);
    if (name_argument->type != TYPE_STRING)
        raise_message_var(MC_MUST_BE_STRING, name_argument, MSG_ERROR);
    const StringDescriptor& text = name_argument->value.string;
    std::string name(text.text != nullptr ? text.text : "", text.length);
    // toupper is undefined for negative values, so each char passes through unsigned char first.
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

    // With EXISTS the call only reports: nothing is defined, even if a value was given as well.
    if (output != nullptr) {
        // An empty name is not looked up and reports 0.
        int32_t exists = !name.empty() && find_system_variable(name.c_str()) != nullptr ? 1 : 0;
        set_scalar(output, TYPE_INT32, &exists);
        return nullptr;
    }
    // The value is demanded only now, since a call with EXISTS needs just the name.
    if (count < 2) raise_message(MC_WRONG_ARGUMENT_COUNT, MSG_ERROR);
    // Without a third argument the variable is defined with read_only 0.
    const int32_t read_only = count >= 3 && is_true(positional[2]) ? 1 : 0;
    define_system_variable(name.c_str(), positional[1], read_only, nullptr);
    return nullptr;
}
