// Type-conversion builtins.
#include "core/builtins/type_conversion.h"

#include <cstring>
#include <iterator>
#include <vector>

#include "include/builtin_api.h"
#include "io/transfer.h"

namespace {

// Converts values to another type, reshapes strings to bytes and back, and prints values into
// strings. The numeric builtins only choose a target type for convert_variable or make_complex.
// The string builtin sends a lone byte value to bytes_to_strings, any other lone value to
// convert_variable, and calls with keywords or several arguments to formatted_string. That
// function runs the data-transfer engine with a callback that puts finished lines into the shared
// string_line_store, which LineStoreGuard saves and puts back so that nested conversions keep
// their lines apart.
ArrayDescriptor* descriptor_of(VariableRecord* value) { return value->value.array.descriptor; }

// A new temporary of the type with an array of the given shape.
ArrayDescriptor* shaped_temporary(VariableRecord** result, int32_t type, int32_t dimension_count,
                                  const int32_t* dimensions) {
    VariableRecord* t = new_temporary();
    // The type also indexes type_element_sizes below, so it must be a valid type code that fits in
    // one byte.
    t->type = static_cast<uint8_t>(type);
    *result = t;
    ArrayDescriptor* d = create_array(dimension_count, dimensions, t, type_element_sizes[type]);
    // String elements must be empty descriptors until they are filled.
    if (type == TYPE_STRING) std::memset(d->data, 0, static_cast<size_t>(d->data_bytes));
    return d;
}

// The second prefix (besides "(") that marks the last positional argument of
// the string builtin as its format.
constexpr const char* FORMAT_PREFIX = "$(";


// ---------------------------------------------------------------------------
// The string builtin
// ---------------------------------------------------------------------------

StringDescriptor format_keyword = {0, 0, nullptr};
int32_t format_keyword_present = 0;
int32_t print_style_flag = 0;

KeywordDescriptor string_keywords[] = {
    {"FORMAT", TYPE_STRING, 0x0001, KW_CLEAR, &format_keyword_present, &format_keyword},
    {"PRINT", TYPE_INT32, 0x0001, KW_BIT | KW_CLEAR | 0x0001, nullptr, &print_style_flag},
    {nullptr, 0, 0, 0, nullptr, nullptr},
};
// The same bit stands in the third column of both keyword rows; process_arguments receives it with
// each call.
constexpr int32_t STRING_CALLER_MASK = 0x0001;

// Accepts a scalar string of more than two characters that starts with "(" or "$(". So "(I5)"
// counts as a format, while "()" has length 2 and is printed as data.
bool is_format_argument(const VariableRecord* value) {
    if (value->type != TYPE_STRING || (value->flags & (VAR_ARRAY | VAR_FILE_ASSOCIATED))) return false;
    const StringDescriptor& s = value->value.string;
    if (s.length <= 2 || s.text == nullptr) return false;
    return s.text[0] == '(' || std::strncmp(s.text, FORMAT_PREFIX, 2) == 0;
}

// ---------------------------------------------------------------------------
// The formatted path: the data-transfer engine prints the values into a
// text buffer and hands each completed line to the line store.
// ---------------------------------------------------------------------------

constexpr int32_t STRING_LINE_STORE_SIZE = 1024;
// Transfer words of the string builtin: free-format or explicit-format
// output into a text buffer without the console bracket.
constexpr int32_t STRING_TRANSFER_FREE = 0x1205 | 0x24000;
constexpr int32_t STRING_TRANSFER_FORMAT = 0x2207 | 0x24000;

// The lines printed by one formatted conversion.
struct StringLineStore {
    VariableRecord* lines;      // temporary string array of STRING_LINE_STORE_SIZE slots
    // Lines kept in the array, at most STRING_LINE_STORE_SIZE.
    int32_t stored_count;
    // Lines received, including those not kept; it runs ahead of stored_count once the array is
    // full.
    int32_t delivered_count;
    // Index of the array element for the next line; it moves together with stored_count.
    int32_t next_slot;
};
// Shared state, because the transfer's callback takes no argument through which a store could be
// passed.
StringLineStore string_line_store = {};

// Stores the completed line (possibly ending in a newline); past the
// store's size the lines are counted and the first one lost is reported.
void collect_output_line(const char* line, int32_t length) {
    StringLineStore& s = string_line_store;
    // Outside a formatted conversion there is no array to fill, and the line is ignored.
    if (s.lines == nullptr) return;
    s.delivered_count++;
    if (s.stored_count < STRING_LINE_STORE_SIZE) {
        int32_t n = length;
        // A single newline is cut off before the length limit is applied, so "abc\n" is stored
        // with length 3.
        if (n > 0 && line[n - 1] == '\n') --n;
        if (n > STRING_MAX_LENGTH) n = STRING_MAX_LENGTH;
        StringDescriptor* slot = static_cast<StringDescriptor*>(descriptor_of(s.lines)->data) + s.next_slot;
        // An empty line leaves its element as the empty descriptor it was, yet still takes up a
        // place in the result.
        if (n > 0) {
            string_reserve(slot, n);
            std::memcpy(slot->text, line, static_cast<size_t>(n));
            // The terminator lies one past the length, so this relies on string_reserve leaving
            // room for it.
            slot->text[n] = '\0';
        }
        s.next_slot++;
        s.stored_count++;
    } else if (s.delivered_count == STRING_LINE_STORE_SIZE + 1) {
        // The count equals 1025 just once, so a longer output produces a single message.
        raise_message(MC_TOO_MANY_LINES, MSG_CONTINUE, STRING_LINE_STORE_SIZE);
    }
}

// The line callback of the transfer: the line goes to the store and the
// next one starts at the buffer start.
void deliver_to_line_store() {
    TransferLine& line = transfer_line;
    collect_output_line(line.buffer, line.length);
    // The buffer is used again for the next line, which is why the text had to be copied out
    // first.
    line.cursor = line.buffer;
    line.length = 0;
    transfer_state.line_boundary_seen = true;
}

// Puts back the line store of an enclosing conversion on every way out.
struct LineStoreGuard {
    // The copy is taken when the guard is made, so the guard has to be declared before
    // string_line_store is replaced.
    StringLineStore saved = string_line_store;
    ~LineStoreGuard() { string_line_store = saved; }
};

// Formats the values as print does and returns the printed lines.
VariableRecord* formatted_string(int32_t count, VariableRecord** values, const char* format) {
    LineStoreGuard guard;
    int32_t slots = STRING_LINE_STORE_SIZE;
    VariableRecord* store;
    shaped_temporary(&store, TYPE_STRING, 1, &slots);
    record_cleanup(store, 1, CLEANUP_TEMPORARY);   // released with the builtin's mark
    string_line_store = StringLineStore{store, 0, 0, 0};

    transfer_data(count, values, UNIT_STANDARD_OUTPUT,
                  format != nullptr ? STRING_TRANSFER_FORMAT : STRING_TRANSFER_FREE, format, nullptr,
                  deliver_to_line_store, 0, nullptr, 1);

    StringDescriptor* lines = static_cast<StringDescriptor*>(descriptor_of(store)->data);
    int32_t stored = string_line_store.stored_count;
    VariableRecord* result;
    // No line or one line gives a scalar string; two or more give an array with one element per
    // line.
    if (stored <= 1) {
        result = new_temporary();
        result->type = TYPE_STRING;
        result->value.string = StringDescriptor{0, 0, nullptr};
        if (stored == 1) {
            // The descriptor is taken over with its text pointer, not the characters. The clearing
            // below then leaves the store without a claim on that text, so releasing the store
            // cannot free it.
            result->value.string = lines[0];
            result->flags |= VAR_DYNAMIC;
        }
    } else {
        ArrayDescriptor* d = shaped_temporary(&result, TYPE_STRING, 1, &stored);
        std::memcpy(d->data, lines, sizeof(StringDescriptor) * static_cast<size_t>(stored));
    }
    // The texts now belong to the result.
    std::memset(lines, 0, sizeof(StringDescriptor) * static_cast<size_t>(slots));
    return result;
}

}  // namespace

// ---------------------------------------------------------------------------
// Workers
// ---------------------------------------------------------------------------


VariableRecord* strings_to_bytes(VariableRecord* strings) {
    check_convertible(strings);
    const StringDescriptor* elements;
    int32_t count;
    int32_t dimensions[MAX_DIMENSIONS];
    int32_t dimension_count;
    if (is_array(strings)) {
        ArrayDescriptor* d = descriptor_of(strings);
        // The result has one dimension more than the input, so an array that already uses all of
        // them cannot be converted.
        if (d->dimension_count >= MAX_DIMENSIONS)
            raise_message(MC_RESULT_TOO_MANY_DIMENSIONS, MSG_ERROR);
        elements = static_cast<const StringDescriptor*>(d->data);
        count = d->element_count;
        dimension_count = d->dimension_count + 1;
        // The string length becomes the first dimension and the others move up: a [4, 2] array
        // whose longest string has 5 characters gives bytes of [5, 4, 2].
        for (int32_t i = 0; i < d->dimension_count; ++i) dimensions[i + 1] = d->dimensions[i];
    } else {
        elements = &strings->value.string;
        count = 1;
        dimension_count = 1;
    }
    int32_t width = 0;
    for (int32_t i = 0; i < count; ++i)
        if (elements[i].length > width) width = elements[i].length;
    // Empty strings alone would give a dimension of 0; with a width of 1 each becomes one zero
    // byte.
    if (width == 0) width = 1;
    dimensions[0] = width;
    VariableRecord* result;
    ArrayDescriptor* d = shaped_temporary(&result, TYPE_BYTE, dimension_count, dimensions);
    char* out = static_cast<char*>(d->data);
    // Shorter strings are filled up with these zero bytes, and bytes_to_strings ends a row at the
    // first of them.
    std::memset(out, 0, static_cast<size_t>(d->data_bytes));
    for (int32_t i = 0; i < count; ++i)
        if (elements[i].length != 0)
            std::memcpy(out + static_cast<size_t>(i) * static_cast<size_t>(width), elements[i].text,
                        elements[i].length);
    return result;
}

// The first dimension is the row that becomes one string, and the remaining ones shape the result:
// [5, 4, 2] gives a [4, 2] string array. A scalar or a one-dimensional array gives one string.
VariableRecord* bytes_to_strings(VariableRecord* bytes) {
    check_convertible(bytes);
    const char* data;
    int32_t row_length = 1;
    int32_t rows = 1;
    bool array_result = false;
    int32_t dimensions[MAX_DIMENSIONS];
    int32_t dimension_count = 0;
    if (is_array(bytes)) {
        ArrayDescriptor* d = descriptor_of(bytes);
        data = static_cast<const char*>(d->data);
        row_length = d->dimensions[0];
        // Guards the division; with 20 elements and a row length of 5 there are 4 rows.
        rows = row_length > 0 ? d->element_count / row_length : 0;
        if (d->dimension_count >= 2) {
            array_result = true;
            dimension_count = d->dimension_count - 1;
            for (int32_t i = 0; i < dimension_count; ++i) dimensions[i] = d->dimensions[i + 1];
        }
    } else {
        // A scalar byte is read in place as a single row of length 1.
        data = reinterpret_cast<const char*>(&bytes->value);
    }
    // A row without a zero byte counts in full, since memchr then returns null.
    auto row_text_length = [&](int32_t row) {
        const char* start = data + static_cast<size_t>(row) * static_cast<size_t>(row_length);
        const void* end = std::memchr(start, 0, static_cast<size_t>(row_length));
        return end != nullptr ? static_cast<int32_t>(static_cast<const char*>(end) - start) : row_length;
    };
    // Every row is measured before anything is made.
    if (row_length > STRING_MAX_LENGTH)
        for (int32_t r = 0; r < rows; ++r)
            if (row_text_length(r) > STRING_MAX_LENGTH)
                raise_message_var(MC_STRING_TOO_LONG, bytes, MSG_ERROR);

    VariableRecord* result;
    StringDescriptor* out;
    if (array_result) {
        ArrayDescriptor* d = shaped_temporary(&result, TYPE_STRING, dimension_count, dimensions);
        out = static_cast<StringDescriptor*>(d->data);
    } else {
        result = new_temporary();
        result->type = TYPE_STRING;
        result->flags |= VAR_DYNAMIC;
        result->value.string = StringDescriptor{0, 0, nullptr};
        out = &result->value.string;
    }
    for (int32_t r = 0; r < rows; ++r) {
        int32_t length = row_text_length(r);
        // An empty row keeps its empty descriptor, and nothing is reserved for it.
        if (length == 0) continue;
        string_reserve(&out[r], length);
        std::memcpy(out[r].text, data + static_cast<size_t>(r) * static_cast<size_t>(row_length),
                    static_cast<size_t>(length));
        out[r].text[length] = '\0';
    }
    return result;
}

// ---------------------------------------------------------------------------
// Builtins
// ---------------------------------------------------------------------------

VariableRecord* convert_to_byte(int32_t argc, VariableRecord** argv, const char*) {
    // Only a lone string is reshaped into its characters; with further arguments convert_variable
    // handles it like any other type.
    if (argc == 1 && argv[0]->type == TYPE_STRING) return strings_to_bytes(argv[0]);
    return convert_variable(argc, argv, TYPE_BYTE);
}

// As in the numeric builtins below, the arguments pass through unchanged and the name selects
// nothing but the target type.
VariableRecord* convert_to_int16(int32_t argc, VariableRecord** argv, const char*) {
    return convert_variable(argc, argv, TYPE_INT16);
}

VariableRecord* convert_to_int32(int32_t argc, VariableRecord** argv, const char*) {
    return convert_variable(argc, argv, TYPE_INT32);
}

VariableRecord* convert_to_float(int32_t argc, VariableRecord** argv, const char*) {
    return convert_variable(argc, argv, TYPE_FLOAT);
}

VariableRecord* convert_to_double(int32_t argc, VariableRecord** argv, const char*) {
    return convert_variable(argc, argv, TYPE_DOUBLE);
}

// Differs from the double version only in the type it hands to make_complex.
VariableRecord* complex_builtin(int32_t argc, VariableRecord** argv, const char*) {
    return make_complex(argc, argv, TYPE_COMPLEX);
}

VariableRecord* double_complex_builtin(int32_t argc, VariableRecord** argv, const char*) {
    return make_complex(argc, argv, TYPE_DOUBLE_COMPLEX);
}

// Everything recorded for cleanup during the call lies above the mark pushed first, and each way
// out has to deal with that mark once.
VariableRecord* to_string_builtin(int32_t argc, VariableRecord** argv, const char* keywords) {
    cleanup_stack(CLEANUP_PUSH_MARK);
    // Read after the push, so it identifies this call's own mark in the handlers below.
    int32_t my_level = cleanup_state.level;
    try {
        std::vector<VariableRecord*> positional(static_cast<size_t>(argc > 0 ? argc : 1));
        ArgumentRecord record{argc, argv, keywords, string_keywords, positional.data(),
                              STRING_CALLER_MASK};
        int32_t count = process_arguments(&record);
        // The keyword values are this call's own from here on.
        bool format_given = format_keyword_present != 0;
        StringDescriptor format = format_keyword;
        bool print_style = print_style_flag != 0;

        VariableRecord* result;
        // A lone argument without keywords is never taken as a format, so STRING("(I5)") converts
        // the text itself.
        if (!format_given && !print_style && count == 1) {
            VariableRecord* value = positional[0];
            result = value->type == TYPE_BYTE ? bytes_to_strings(value)
                                              : convert_variable(1, &value, TYPE_STRING);
        } else {
            const char* format_text = nullptr;
            if (format_given) {
                // An empty FORMAT still gives a non-null pointer, and formatted_string therefore
                // chooses the explicit-format transfer over the free one.
                format_text = (format.length != 0 && format.text != nullptr) ? format.text : "";
            } else if (!print_style && count > 0 && is_format_argument(positional[count - 1])) {
                format_text = positional[count - 1]->value.string.text;
                // The format is taken off the end of the list so that it is not printed as a
                // value.
                --count;
            }
            result = formatted_string(count, positional.data(), format_text);
        }
        cleanup_stack(CLEANUP_RELEASE_MARK);
        return result;
    } catch (UnwindSignal&) {
        // The mark is released only if it is still the current level; at another level the release
        // would apply to a different mark.
        if (cleanup_state.level == my_level) cleanup_stack(CLEANUP_RELEASE_MARK);
        throw;
    } catch (std::bad_alloc&) {
        if (cleanup_state.level == my_level) cleanup_stack(CLEANUP_RELEASE_MARK);
        // Running out of memory is turned into the runtime's own error once the mark has been
        // dealt with.
        raise_error(MC_ALLOCATION_FAILED, MSG_ERROR, "string conversion");
    }
}

namespace {
const BuiltinEntry type_conversion_entries[] = {
    {convert_to_byte, "BYTE", 1, 10, 0, 0},
    {convert_to_int16, "FIX", 1, 10, 0, 0},
    {convert_to_int32, "LONG", 1, 10, 0, 0},
    {convert_to_float, "FLOAT", 1, 10, 0, 0},
    {convert_to_double, "DOUBLE", 1, 10, 0, 0},
    {complex_builtin, "COMPLEX", 1, 10, 0, 0},
    {double_complex_builtin, "DCOMPLEX", 1, 10, 0, 0},
    {to_string_builtin, "STRING", 1, 63, BUILTIN_ACCEPTS_KEYWORDS, 0},
};
}  // namespace

const BuiltinTable type_conversion_builtin_functions = {
    type_conversion_entries,
    static_cast<int32_t>(std::size(type_conversion_entries)),
};
