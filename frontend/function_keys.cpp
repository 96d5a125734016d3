// Function keys.
#include "frontend/function_keys.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/runtime/console_output.h"
#include "include/builtin_api.h"

// Keeps the texts and flags of the function keys in one table, indexed by key number minus 1.
// define_function_key_builtin fills an entry from an interpreter call, list_function_keys prints
// them, and the host either reads one with function_key_definition or applies it to a line with
// expand_function_key. An entry whose text is empty counts as not defined, whatever its flags say.
FunctionKeyEntry function_key_table[FUNCTION_KEY_COUNT] = {};

namespace {

int32_t terminate_keyword = 0;
int32_t noecho_keyword = 0;
// process_arguments reaches the two flag words through this table, and define_function_key_builtin
// reads them afterwards. The null row ends the table.
KeywordDescriptor function_key_keywords[] = {
    {"NOECHO", TYPE_INT32, 1, KW_CLEAR, nullptr, &noecho_keyword},
    {"TERMINATE", TYPE_INT32, 1, KW_CLEAR, nullptr, &terminate_keyword},
    {nullptr, 0, 0, 0, nullptr, nullptr},
};

std::string string_text(const VariableRecord* v) {
    const StringDescriptor& s = v->value.string;
    return s.length > 0 && s.text != nullptr ? std::string(s.text, s.length) : std::string();
}

}  // namespace

void define_function_key_builtin(int32_t argc, VariableRecord** argv, const char* keywords) {
    VariableRecord* positional[MAX_CALL_ARGUMENTS];
    ArgumentRecord record{argc, argv, keywords, function_key_keywords, positional, 1};
    const int32_t count = process_arguments(&record);
    if (count == 0) return;
    require_scalar_string(positional[0]);
    std::string name = string_text(positional[0]);
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // With one argument the text stays empty, which removes the key's definition.
    std::string text;
    if (count > 1) {
        require_scalar_string(positional[1]);
        text = string_text(positional[1]);
    }
    // "F" and a number 1 .. 12 read from the leading digits.
    long key = 0;
    // The digit test keeps out signs and blanks, which strtol would accept. "f5" and "F05" both
    // give key 5; "F" alone leaves 0 and is refused.
    if (name.size() >= 2 && name[0] == 'F' && std::isdigit(static_cast<unsigned char>(name[1])))
        key = std::strtol(name.c_str() + 1, nullptr, 10);
    // The lines below rely on raise_error not returning, since key 0 would index before the table.
    if (key < 1 || key > FUNCTION_KEY_COUNT) raise_error(MC_BAD_FUNCTION_KEY, MSG_ERROR, name.c_str());
    FunctionKeyEntry& entry = function_key_table[key - 1];
    // A text longer than the entry holds is cut to it.
    std::snprintf(entry.text, sizeof entry.text, "%s", text.c_str());
    entry.terminate = terminate_keyword;
    entry.echo = noecho_keyword == 0 ? 1 : 0;
}

void list_function_keys(int32_t, VariableRecord**, const char*) {
    print_formatted(OUT_END_LINE, "%s", "Function keys:");
    for (int32_t i = 0; i < FUNCTION_KEY_COUNT; ++i) {
        const FunctionKeyEntry& entry = function_key_table[i];
        if (entry.text[0] == '\0') {
            print_formatted(OUT_END_LINE, "F%-3d %s", static_cast<int>(i + 1), "(not defined)");
            continue;
        }
        print_formatted(OUT_END_LINE, "F%-3d %-12s %-8s %s", static_cast<int>(i + 1),
                        entry.terminate ? "terminate" : "no-terminate", entry.echo ? "echo" : "no-echo", entry.text);
    }
}

// Null output pointers are skipped. For a key in range the outputs are filled even when the answer
// is 0; otherwise they are untouched.
int32_t function_key_definition(int32_t n, char* text, int32_t size, int32_t* terminate, int32_t* echo) {
    if (n < 1 || n > FUNCTION_KEY_COUNT) return 0;
    const FunctionKeyEntry& entry = function_key_table[n - 1];
    if (text != nullptr && size > 0) std::snprintf(text, static_cast<size_t>(size), "%s", entry.text);
    if (terminate != nullptr) *terminate = entry.terminate;
    if (echo != nullptr) *echo = entry.echo;
    return entry.text[0] != '\0' ? 1 : 0;
}

// The line buffer needs limit + 1 bytes, for the terminator. An undefined key leaves line, length
// and cursor as they were.
KeyExpansion expand_function_key(int32_t n, char* line, int32_t* length, int32_t* cursor, int32_t limit) {
    KeyExpansion result{0, 0, 0};
    if (n < 1 || n > FUNCTION_KEY_COUNT || function_key_table[n - 1].text[0] == '\0') return result;
    const FunctionKeyEntry& entry = function_key_table[n - 1];
    result = KeyExpansion{1, entry.terminate, entry.echo};
    int32_t at = *cursor < 0 ? 0 : (*cursor > *length ? *length : *cursor);
    int32_t insert = static_cast<int32_t>(std::strlen(entry.text));
    // With "ab", the cursor at 1, limit 4 and key text "XYZ", only 2 characters fit: the line
    // becomes "aXYb" and the cursor 3.
    if (insert > limit - *length) insert = limit - *length > 0 ? limit - *length : 0;
    // The tail moves before the text is copied in, or it would be overwritten; the ranges can
    // overlap, hence memmove.
    std::memmove(line + at + insert, line + at, static_cast<size_t>(*length - at));
    std::memcpy(line + at, entry.text, static_cast<size_t>(insert));
    *length += insert;
    line[*length] = '\0';
    *cursor = at + insert;
    return result;
}
