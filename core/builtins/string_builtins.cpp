// The string builtins: case conversion, trimming, compression of blanks,
// substrings, lengths, positions and overwriting.
#include "core/builtins/string_builtins.h"

#include <cctype>
#include <cstring>
#include <iterator>

#include "include/builtin_api.h"
#include "core/builtins/type_conversion.h"

namespace {

// Longest text a descriptor holds, as the argument of MC_STRING_TOO_LONG.
constexpr const char* STRING_LIMIT_TEXT = "more than 65534 characters";

// Only spaces and tabs count as blanks; line breaks are kept by trimming and compression.
inline bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Shrinks an owned element in place to the characters [first, first + count);
// an element left empty has its text freed.
void keep_characters(StringDescriptor* element, int32_t first, int32_t count) {
    // Callers may pass a count of 0, for instance when a text was all blanks.
    if (count <= 0) {
        string_clear(element);
        return;
    }
    // Source and target overlap, so memmove is needed, and it must run before the terminator is
    // written, which could otherwise land on a character still to be moved. For "  ab " with first
    // 2 and count 2, "ab" moves to the front, the terminator goes to index 2 and the length
    // becomes 2.
    if (first > 0) std::memmove(element->text, element->text + first, count);
    element->text[count] = '\0';
    element->length = static_cast<uint16_t>(count);
}

// The elements of a string value.
void string_elements(VariableRecord* value, StringDescriptor** elements, int32_t* count) {
    // A scalar is presented as an array of one. The pointer leads into the value itself, so
    // changes made through it reach the variable.
    if (is_array(value)) {
        *elements = static_cast<StringDescriptor*>(value->value.array.descriptor->data);
        *count = value->value.array.descriptor->element_count;
    } else {
        *elements = &value->value.string;
        *count = 1;
    }
}

// A shared text gets an owned copy so that it can be changed in place.
void make_owned(StringDescriptor* element) {
    // An empty element has no characters to change and an owned one is already private, so neither
    // needs a copy.
    if (element->length == 0 || element->owned) return;
    element->owned = 1;
    string_own_copy(element, 1);
}
// Refuses file-associated values and types without a value in numeric context.
void check_string_source(VariableRecord* value) {
    if ((value->flags & VAR_FILE_ASSOCIATED) || numeric_refusal_codes[value->type] != 0)
        check_variable_usable(value);
}

// The value as strings: itself, or a new temporary of its default text form.
VariableRecord* as_strings(VariableRecord* value) {
    check_string_source(value);
    // A string comes back as the same record, not a copy, so callers must not change the result
    // unless they know it is theirs.
    if (value->type == TYPE_STRING) return value;
    VariableRecord* argument = value;
    return to_string_builtin(1, &argument, nullptr);
}

// A scalar string argument (MC_MUST_BE_SCALAR otherwise), converted when not a string.
VariableRecord* scalar_string_argument(VariableRecord* value) {
    // Undefined is tested first so that it gets its own message; the later checks would report it
    // differently.
    if (value->type == TYPE_UNDEFINED) raise_message_var(MC_UNDEFINED_VARIABLE, value, MSG_ERROR);
    if (is_array(value) || (value->flags & VAR_FILE_ASSOCIATED))
        raise_message_var(MC_MUST_BE_SCALAR, value, MSG_ERROR);
    return as_strings(value);
}

// A new 32-bit integer temporary of the shape of a value; returns its elements.
int32_t* int32_result_like(VariableRecord* shape, VariableRecord** result) {
    VariableRecord* t = new_temporary();
    t->type = TYPE_INT32;
    if (is_array(shape)) {
        const ArrayDescriptor* d = shape->value.array.descriptor;
        // The dimensions are taken over as they are, so a 2 by 3 array of strings gives a 2 by 3
        // array of integers.
        ArrayDescriptor* r = create_array(d->dimension_count, d->dimensions, t, sizeof(int32_t));
        *result = t;
        return static_cast<int32_t*>(r->data);
    }
    t->value.int32_value = 0;
    *result = t;
    return &t->value.int32_value;
}

// Position of the first occurrence of the search text at or after start.
int32_t find_position(const StringDescriptor* element, const StringDescriptor* search,
                      int32_t start) {
    int32_t length = element->length;
    if (length == 0) return -1;
    int32_t search_length = search->length;
    // An empty search text matches at start, but no further than the last character: in a text of
    // length 5, start 2 gives 2 and start 9 gives 4.
    if (search_length == 0) return start < length - 1 ? start : length - 1;
    if (start > length) return -1;
    const char* text = element->text;
    const char first = search->text[0];
    // The bound keeps the comparison inside the text. Searching "banana" for "na" from 3 tries 3
    // and then 4, the last index where two characters still fit, and returns 4. A start equal to
    // the length never enters the loop.
    for (int32_t i = start; i + search_length <= length; ++i) {
        if (text[i] == first && std::memcmp(text + i, search->text, search_length) == 0)
            return i;
    }
    return -1;
}

// ---------------------------------------------------------------------------
// Per-element callbacks of string_apply
// ---------------------------------------------------------------------------
void upper_case_element(StringDescriptor* element, const intptr_t*) {
    // Source and target are the same buffer, as the case change keeps the length. An empty element
    // may have no text at all, hence the null test.
    if (element->text != nullptr) copy_upper_case(element->text, element->text);
}

void lower_case_element(StringDescriptor* element, const intptr_t*) {
    if (element->text != nullptr) copy_lower_case(element->text, element->text);
}

// These values are also what a program passes as the second argument of STRTRIM, so they can't be
// renumbered freely.
enum TrimMode : intptr_t { TRIM_TRAILING = 0, TRIM_LEADING = 1, TRIM_BOTH = 2 };

// Narrows the range from first to end and then shrinks the element once. For " ab " in mode 2,
// first becomes 1 and end 3, which keeps two characters. In a text of blanks only, the ends meet,
// the count is 0 and the element is cleared.
void trim_element(StringDescriptor* element, const intptr_t* context) {
    if (element->length == 0) return;
    const char* text = element->text;
    int32_t first = 0;
    int32_t end = element->length;
    if (context[0] != TRIM_TRAILING)
        while (first < end && is_blank(text[first])) ++first;
    if (context[0] != TRIM_LEADING)
        while (end > first && is_blank(text[end - 1])) --end;
    keep_characters(element, first, end - first);
}

// Rewrites the text in place: out never gets ahead of i, so no character is overwritten before it
// is read. Each run of blanks becomes one space, even if it was a tab, and a run at either end
// also leaves one. "a", space, tab, "b" becomes "a b", or "ab" when all blanks are removed.
void compress_element(StringDescriptor* element, const intptr_t* context) {
    if (element->length == 0) return;
    const bool remove_all = context[0] != 0;
    char* text = element->text;
    int32_t out = 0;
    bool in_run = false;
    for (int32_t i = 0; i < element->length; ++i) {
        if (is_blank(text[i])) {
            if (!remove_all && !in_run) text[out++] = ' ';
            // The run is noted even when nothing is written, so later blanks of the same run are
            // dropped.
            in_run = true;
        } else {
            text[out++] = text[i];
            in_run = false;
        }
    }
    keep_characters(element, 0, out);
}

void substring_element(StringDescriptor* element, const intptr_t* context) {
    const int32_t first = static_cast<int32_t>(context[0]);
    const int32_t wanted = static_cast<int32_t>(context[1]);
    if (element->length == 0) return;
    // A start at or past the end gives an empty string, not an error. It also keeps the
    // subtraction below above zero.
    if (first >= element->length) {
        string_clear(element);
        return;
    }
    int32_t available = element->length - first;
    // The length is cut to what is left: "hello" from 3 with a wanted length of 10 has 2 available
    // and gives "lo". A wanted length of 0 empties the element.
    keep_characters(element, first, wanted < available ? wanted : available);
}

// The most arguments one call can pass.

int32_t non_negative(int32_t value) { return value < 0 ? 0 : value; }

// Keyword target of the compression builtin.
int32_t compress_remove_all = 0;
KeywordDescriptor compress_keywords[] = {
    {"REMOVE_ALL", TYPE_INT32, 0xffff, KW_BIT | KW_CLEAR | 1, nullptr, &compress_remove_all},
    {nullptr, 0, 0, 0, nullptr, nullptr},
};

// The argument limits in each row are what lets the builtins index argv directly. Where they
// differ, as in STRTRIM and STRPOS, the builtin tests argc before it reads the optional argument.
const BuiltinEntry string_function_entries[] = {
    {upper_case_builtin, "STRUPCASE", 1, 1, 0, 0},
    {lower_case_builtin, "STRLOWCASE", 1, 1, 0, 0},
    {trim_builtin, "STRTRIM", 1, 2, 0, 0},
    {compress_blanks_builtin, "STRCOMPRESS", 1, 1, BUILTIN_ACCEPTS_KEYWORDS, 0},
    {substring_builtin, "STRMID", 3, 3, 0, 0},
    {string_length_builtin, "STRLEN", 1, 1, 0, 0},
    {string_position_builtin, "STRPOS", 2, 3, 0, 0},
};

// STRPUT is a procedure because it changes its first argument and returns nothing.
const BuiltinEntry string_procedure_entries[] = {
    {string_overwrite_builtin, "STRPUT", 2, 3, 0, 0},
};

}  // namespace

const BuiltinTable string_builtin_functions = {
    string_function_entries,
    static_cast<int32_t>(std::size(string_function_entries)),
};
const BuiltinTable string_builtin_procedures = {
    string_procedure_entries,
    static_cast<int32_t>(std::size(string_procedure_entries)),
};

VariableRecord* string_apply(VariableRecord* argument, StringElementCallback callback,
                             const intptr_t* context) {
    VariableRecord* value = as_strings(argument);
    // A named variable is copied so that the program's own value stays as it was. A temporary,
    // including one just made by the conversion, is changed in place and becomes the result, which
    // saves a copy.
    if (!is_temporary(value)) {
        VariableRecord* copy = new_temporary();
        copy_variable(value, copy);
        value = copy;
    }
    StringDescriptor* elements;
    int32_t count;
    string_elements(value, &elements, &count);
    for (int32_t i = 0; i < count; ++i) {
        intptr_t words[STRING_CONTEXT_WORDS] = {0, 0};
        if (context != nullptr)
            for (int32_t w = 0; w < STRING_CONTEXT_WORDS; ++w) words[w] = context[w];
        // This must come before the callback. The callbacks write into the text directly, and on a
        // shared text that would change other values that point to it.
        make_owned(&elements[i]);
        callback(&elements[i], words);
    }
    value->flags |= VAR_DYNAMIC;
    return value;
}

// ---------------------------------------------------------------------------
// Builtins
// ---------------------------------------------------------------------------
VariableRecord* upper_case_builtin(int32_t, VariableRecord** argv, const char*) {
    return string_apply(argv[0], upper_case_element, nullptr);
}

VariableRecord* lower_case_builtin(int32_t, VariableRecord** argv, const char*) {
    return string_apply(argv[0], lower_case_element, nullptr);
}

VariableRecord* trim_builtin(int32_t argc, VariableRecord** argv, const char*) {
    intptr_t context[STRING_CONTEXT_WORDS] = {TRIM_TRAILING, 0};
    if (argc > 1) {
        int32_t mode = scalar_as_int32(argv[1]);
        // The mode is checked before string_apply runs, so trim_element only sees 0, 1 or 2.
        if (mode < TRIM_TRAILING || mode > TRIM_BOTH)
            raise_message_var(MC_VALUE_OUT_OF_RANGE, argv[1], MSG_ERROR);
        context[0] = mode;
    }
    return string_apply(argv[0], trim_element, context);
}

VariableRecord* compress_blanks_builtin(int32_t argc, VariableRecord** argv, const char* keywords) {
    VariableRecord* positional[MAX_CALL_ARGUMENTS] = {nullptr};
    ArgumentRecord record = {argc, argv, keywords, compress_keywords, positional, 1};
    if (process_arguments(&record) != 1) raise_message(MC_WRONG_ARGUMENT_COUNT, MSG_ERROR);
    // The keyword value is reduced to 0 or 1 and copied into the context here, so the callback
    // doesn't read the shared keyword target.
    intptr_t context[STRING_CONTEXT_WORDS] = {compress_remove_all != 0, 0};
    return string_apply(positional[0], compress_element, context);
}

VariableRecord* substring_builtin(int32_t, VariableRecord** argv, const char*) {
    // Negative positions and lengths count as 0: start -2 with length 3 on "hello" gives "hel",
    // and a negative length gives an empty string.
    intptr_t context[STRING_CONTEXT_WORDS] = {non_negative(scalar_as_int32(argv[1])),
                                              non_negative(scalar_as_int32(argv[2]))};
    return string_apply(argv[0], substring_element, context);
}

// Only reads the text, so it skips string_apply and its copy. A number is measured in its default
// text form, including any blanks that form contains.
VariableRecord* string_length_builtin(int32_t, VariableRecord** argv, const char*) {
    VariableRecord* value = as_strings(argv[0]);
    StringDescriptor* elements;
    int32_t count;
    string_elements(value, &elements, &count);
    VariableRecord* result;
    int32_t* lengths = int32_result_like(value, &result);
    for (int32_t i = 0; i < count; ++i) lengths[i] = elements[i].length;
    // The release comes last because elements points into value.
    release_if_temporary(value, argv[0]);
    return result;
}

VariableRecord* string_position_builtin(int32_t argc, VariableRecord** argv, const char*) {
    // One search text serves all elements, so it must be a scalar, while the first argument may be
    // an array. A number is searched for as its default text.
    VariableRecord* search = scalar_string_argument(argv[1]);
    int32_t start = argc > 2 ? non_negative(scalar_as_int32(argv[2])) : 0;
    VariableRecord* value = as_strings(argv[0]);
    StringDescriptor* elements;
    int32_t count;
    string_elements(value, &elements, &count);
    VariableRecord* result;
    int32_t* positions = int32_result_like(value, &result);
    // An element without a match gets -1, and the positions count from 0.
    for (int32_t i = 0; i < count; ++i)
        positions[i] = find_position(&elements[i], &search->value.string, start);
    release_if_temporary(value, argv[0]);
    release_if_temporary(search, argv[1]);
    return result;
}

VariableRecord* string_overwrite_builtin(int32_t argc, VariableRecord** argv, const char*) {
    VariableRecord* variable = argv[0];
    // A constant is refused as well: changing it would change the literal.
    if (variable->flags & VAR_NOT_NAMED) raise_message(MC_TEMPORARY_REFUSED, MSG_ERROR);
    // There is no conversion here, unlike in the other builtins: the result has to land in the
    // variable itself, and a converted copy would be lost.
    if (variable->type != TYPE_STRING) raise_message_var(MC_MUST_BE_STRING, variable, MSG_ERROR);
    VariableRecord* source = scalar_string_argument(argv[1]);
    int32_t position = argc > 2 ? non_negative(scalar_as_int32(argv[2])) : 0;
    variable->flags |= VAR_DYNAMIC;

    // The descriptor is kept, not its character pointer. If the source is the variable being
    // changed, make_owned may replace its text, and the loop then reads the new one.
    const StringDescriptor* text = &source->value.string;
    StringDescriptor* elements;
    int32_t count;
    string_elements(variable, &elements, &count);
    // An empty source leaves the variable's text as it is.
    for (int32_t i = 0; i < count && text->length > 0; ++i) {
        StringDescriptor* element = &elements[i];
        // An element that ends before the position is left alone, not padded. One that ends
        // exactly there passes the test but has no room, so nothing is copied.
        if (element->length < position || element->length == 0) continue;
        make_owned(element);
        int32_t room = element->length - position;
        // The element never grows: putting "XYZ" into "abcdef" at 4 leaves room for 2, so the
        // result is "abcdXY".
        int32_t n = text->length < room ? text->length : room;
        // Source and target can be the same text, when a variable is put into itself, and memmove
        // allows the overlap: "abcdef" put into itself at 2 gives "ababcd".
        std::memmove(element->text + position, text->text, n);
    }
    release_if_temporary(source, argv[1]);
    return nullptr;
}
