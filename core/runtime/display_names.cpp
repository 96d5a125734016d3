// Readable names for variable records, and variables found by name.
#include "core/runtime/display_names.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "include/message_codes.h"
#include "core/runtime/conversion.h"
#include "core/runtime/frame_chain.h"
#include "core/runtime/heap.h"
#include "core/runtime/names_dictionaries.h"
#include "core/runtime/system_variables.h"
#include "core/runtime/routine_records.h"


// ---------------------------------------------------------------------------
// Rotating name buffers
// ---------------------------------------------------------------------------
namespace {
// Storage shared by the names built in this namespace of buffers: a text returned from here is
// borrowed, so a caller that keeps it longer than one message has to copy it.
char name_buffers[NAME_BUFFER_COUNT][NAME_BUFFER_SIZE];
int32_t name_buffer_index = 0;
}  // namespace

// Hands out buffers 0, 1, 2 and then 0 again, so a name stays readable until the third request
// after its own. Both expression_text and the common-block branch of variable_display_name take
// one.
char* next_name_buffer() {
    char* buffer = name_buffers[name_buffer_index];
    name_buffer_index = (name_buffer_index + 1) % NAME_BUFFER_COUNT;
    // Emptied at once, so that a reused buffer does not show the tail of an older name.
    buffer[0] = '\0';
    return buffer;
}

// ---------------------------------------------------------------------------
// Type names and default patterns
// ---------------------------------------------------------------------------
const char* const type_display_names[TYPE_COUNT] = {
    "UNDEFINED", "BYTE",   "INT",       "LONG",     "FLOAT",   "DOUBLE",
    "COMPLEX",   "STRING", "STRUCTURE", "DCOMPLEX", "POINTER", "OBJECT",
};

// The default pattern of each type is its free-format text
// (type_format_texts, core/runtime/conversion.h).

// ---------------------------------------------------------------------------
// Expression text
// ---------------------------------------------------------------------------
namespace {

constexpr const char* EXPRESSION_OPEN = "[";
constexpr const char* EXPRESSION_CLOSE = "]";
constexpr const char* VALUE_OPEN = " (";
constexpr const char* VALUE_CLOSE = ")";
constexpr const char* QUOTE_MARK = "'";
constexpr const char* CONTINUATION_MARK = "...";
constexpr const char* ARRAY_TEXT = " array[";
constexpr const char* FIRST_DIMENSION = "%d";
constexpr const char* NEXT_DIMENSION = ", %d";
constexpr const char* ARRAY_CLOSE = "]";
constexpr const char* FILE_TEXT = " file";
constexpr const char* UNNAMED_TEXT = "(unnamed variable)";
// Longest string value shown whole, in characters; expression_text cuts a longer one here.
constexpr int32_t STRING_SHOWN = 20;

// Appends printf output to a bounded text.
struct TextOut {
    // Must hold NAME_BUFFER_SIZE bytes, since both append methods compute their room from that
    // constant.
    char* buffer;
    // Characters written so far without the terminator. It stays at or below NAME_BUFFER_SIZE - 1,
    // which keeps the room computed in text() from wrapping below zero.
    size_t used;
    void add(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        if (used >= NAME_BUFFER_SIZE - 1) return;
        va_list arguments;
        va_start(arguments, format);
        int n = std::vsnprintf(buffer + used, NAME_BUFFER_SIZE - used, format, arguments);
        va_end(arguments);
        // vsnprintf returns the length the whole output would have had, not what it stored, so the
        // sum can pass the end. With 250 used and 10 characters to add, used becomes 260 and is
        // brought back to 255, the place of the terminator.
        if (n > 0) used += static_cast<size_t>(n);
        if (used > NAME_BUFFER_SIZE - 1) used = NAME_BUFFER_SIZE - 1;
    }
    // Appends a counted text, which need not be terminated, and silently drops what does not fit.
    // The room leaves out one byte, so the terminator written after the copy stays inside the
    // buffer.
    void text(const char* t, size_t length) {
        size_t room = NAME_BUFFER_SIZE - 1 - used;
        if (length > room) length = room;
        std::memcpy(buffer + used, t, length);
        used += length;
        buffer[used] = '\0';
    }
    void text(const char* t) { text(t, std::strlen(t)); }
};

// A number rendered with its type's pattern, without the padding blanks.
void add_number(TextOut& out, const VariableValue& v, uint8_t type) {
    char field[128];
    const char* pattern = type_format_texts[type];
    // A type with an empty pattern has no number to render and adds nothing.
    if (pattern == nullptr || pattern[0] == '\0') return;
    switch (type) {
    case TYPE_BYTE: std::snprintf(field, sizeof field, pattern, static_cast<int>(v.byte_value)); break;
    case TYPE_INT16: std::snprintf(field, sizeof field, pattern, static_cast<int>(v.int16_value)); break;
    case TYPE_INT32: std::snprintf(field, sizeof field, pattern, static_cast<int>(v.int32_value)); break;
    case TYPE_FLOAT: std::snprintf(field, sizeof field, pattern, static_cast<double>(v.float_value)); break;
    case TYPE_DOUBLE: std::snprintf(field, sizeof field, pattern, v.double_value); break;
    case TYPE_COMPLEX:
        std::snprintf(field, sizeof field, pattern, static_cast<double>(v.complex_value.re),
                      static_cast<double>(v.complex_value.im));
        break;
    case TYPE_DOUBLE_COMPLEX:
        std::snprintf(field, sizeof field, pattern, v.dcomplex_value.re, v.dcomplex_value.im);
        break;
    default: field[0] = '\0'; break;
    }
    // The patterns pad to a fixed width, so the blanks are dropped here, those between the two
    // parts of a complex value included: "   42" becomes "42". The copy cannot outgrow field, and
    // its length is passed on, so it needs no terminator.
    char compact[128];
    size_t n = 0;
    for (const char* c = field; *c; ++c)
        if (*c != ' ') compact[n++] = *c;
    out.text(compact, n);
}

const char* heap_reference_name(HeapId id, bool is_pointer, char* scratch, size_t size) {
    (void)scratch;
    (void)size;
    return heap_var_name(id, is_pointer ? 1 : 0, 1);
}

}  // namespace

// Builds a bracketed description in a rotating buffer: an integer 5 gives "[INT (5)]", a 3 by 4
// float array "[FLOAT array[3, 4]]", an undefined value just "[UNDEFINED]". Text that outgrows the
// buffer is cut by TextOut.
const char* expression_text(const VariableRecord* variable) {
    // The type indexes type_display_names below, so a value past the table has to be caught before
    // that read.
    if (variable->type >= TYPE_COUNT) {
        raise_error(MC_INTERNAL_ERROR, MSG_ERROR, "variable type in expression_text");
    }
    TextOut out{next_name_buffer(), 0};
    out.text(EXPRESSION_OPEN);
    out.text(type_display_names[variable->type]);
    if (variable->type == TYPE_UNDEFINED) {
        // nothing more
    } else if (variable->flags & VAR_FILE_ASSOCIATED) {
        // This flag is tested before VAR_ARRAY, so a file-associated variable is described without
        // reading its array descriptor.
        out.text(FILE_TEXT);
    } else if (variable->flags & VAR_ARRAY) {
        const ArrayDescriptor* d = variable->value.array.descriptor;
        out.text(ARRAY_TEXT);
        if (d != nullptr) {
            // The count is held between 1 and MAX_DIMENSIONS so that a bad descriptor cannot lead
            // the loop past the dimensions; a count of 0 shows the first one. With no descriptor
            // at all the brackets stay empty.
            int count = d->dimension_count < 1 ? 1 : d->dimension_count;
            if (count > MAX_DIMENSIONS) count = MAX_DIMENSIONS;
            for (int i = 0; i < count; ++i)
                out.add(i == 0 ? FIRST_DIMENSION : NEXT_DIMENSION, d->dimensions[i]);
        }
        out.text(ARRAY_CLOSE);
    } else {
        out.text(VALUE_OPEN);
        const VariableValue& v = variable->value;
        switch (variable->type) {
        case TYPE_STRING: {
            out.text(QUOTE_MARK);
            int32_t length = v.string.length;
            // A string without text counts as empty, whatever its length field says, and shows as
            // ''.
            if (v.string.text == nullptr) length = 0;
            // Twenty characters are still shown whole, between two quotes. Of 21, the first 20 are
            // shown, followed by the continuation mark in place of the closing quote.
            if (length > STRING_SHOWN) {
                out.text(v.string.text, STRING_SHOWN);
                out.text(CONTINUATION_MARK);
            } else {
                out.text(v.string.text ? v.string.text : "", static_cast<size_t>(length));
                out.text(QUOTE_MARK);
            }
            break;
        }
        case TYPE_POINTER:
        case TYPE_OBJECT: {
            char scratch[48];
            out.text(heap_reference_name(v.heap_id, variable->type == TYPE_POINTER, scratch,
                                         sizeof scratch));
            break;
        }
        case TYPE_STRUCTURE: break;   // structures are always arrays
        default: add_number(out, v, variable->type); break;
        }
        out.text(VALUE_CLOSE);
    }
    out.text(EXPRESSION_CLOSE);
    return out.buffer;
}

// ---------------------------------------------------------------------------
// Display names
// ---------------------------------------------------------------------------
char* common_variable_name(char* buffer, const char* name, int32_t name_length,
                           const char* block_name, int32_t block_length) {
    const int32_t separator = static_cast<int32_t>(std::strlen(COMMON_NAME_SEPARATOR));
    const int32_t ellipsis = static_cast<int32_t>(std::strlen(NAME_ELLIPSIS));
    int32_t a = name_length < 0 ? 0 : name_length;
    int32_t b = block_length < 0 ? 0 : block_length;
    bool cut_a = false, cut_b = false;
    // Two lengths that sum to 253 or less fit with the separator and are left whole.
    if (a + b + separator > NAME_BUFFER_SIZE - 1) {
        // Room for both ellipses is set aside even when one name is cut, so the joined text cannot
        // exceed 255 characters: 247 + 2 + 2 * 3.
        const int32_t limit = NAME_BUFFER_SIZE - 1 - separator - 2 * ellipsis;   // 247
        // Takes up to half of the longer name per turn, but no more than the excess. Lengths 300
        // and 20 exceed the limit by 73, so the first drops to 227 in one turn. Lengths 400 and
        // 300 go to 200 and 300, 200 and 150, 100 and 150, then 100 and 147.
        while (a + b > limit) {
            // A reference, so the subtraction changes a or b itself and its address tells which
            // name gets the ellipsis. On equal lengths the variable's name is cut.
            int32_t& longer = a >= b ? a : b;
            int32_t cut = longer / 2;
            if (cut > a + b - limit) cut = a + b - limit;
            if (cut < 1) cut = 1;
            longer -= cut;
            (&longer == &a ? cut_a : cut_b) = true;
        }
    }
    size_t at = 0;
    // Copies by length and does not terminate; the end is marked once, after the last piece.
    auto put = [&](const char* t, int32_t n) {
        std::memcpy(buffer + at, t, static_cast<size_t>(n));
        at += static_cast<size_t>(n);
    };
    put(name, a);
    if (cut_a) put(NAME_ELLIPSIS, ellipsis);
    put(COMMON_NAME_SEPARATOR, separator);
    put(block_name, b);
    if (cut_b) put(NAME_ELLIPSIS, ellipsis);
    buffer[at] = '\0';
    return buffer;
}

namespace {

// Carries the record sought into match_system_variable and the name found back out; name stays
// null when no record matches.
struct SystemVariableSearch {
    const VariableRecord* variable;
    const char* name;
};

// Callback of dictionary_visit. It compares record addresses, not values, so another variable with
// an equal value does not match. It returns 0 on a match and 1 otherwise.
int32_t match_system_variable(const void* key, void* value, void* user) {
    auto* search = static_cast<SystemVariableSearch*>(user);
    if (system_variable_record(value) == search->variable) {
        // Points at the key's own text, so no name buffer is used up.
        search->name = static_cast<const SymbolKey*>(key)->text;
        return 0;
    }
    return 1;
}

}  // namespace

// Tries the sources of a name in a fixed order and returns the first that applies. The result may
// be a symbol's own text, a constant or a rotating buffer, so the caller must neither free nor
// change it.
const char* variable_display_name(const VariableRecord* variable) {
    if (variable == nullptr) return UNNAMED_TEXT;
    // Temporaries are described by their value before any name search is made.
    if (is_temporary(variable)) return expression_text(variable);

    if (!(variable->flags & VAR_CONSTANT)) {
        if (NameEntry* entry = find_variable_name_entry(variable, nullptr)) {
            // A variable outside a common block is named by its symbol's text directly; a buffer
            // is taken just for the joined form.
            if (entry->block == nullptr) return entry->name->text;
            const Symbol* block = entry->block->name;
            return common_variable_name(next_name_buffer(), entry->name->text,
                                        entry->name->length, block->text, block->length);
        }
    }

    // A read-only system variable's declared record is a constant: it is
    // named by its system variable before constants are described.
    if (system_variables != nullptr) {
        SystemVariableSearch search{variable, nullptr};
        dictionary_visit(system_variables, &search, match_system_variable);
        if (search.name != nullptr) return search.name;
    }
    if (variable->flags & VAR_CONSTANT) return expression_text(variable);

    if (const char* name = heap_value_display_name(variable)) return name;
    return UNNAMED_TEXT;
}

// ---------------------------------------------------------------------------
// Name entries and lookup by name
// ---------------------------------------------------------------------------
namespace {

CallFrame* frame_at(int32_t level) { return frame_at_level(level); }

// Passes a null frame on as a null routine, so callers need a single test for both.
RoutineHeader* routine_of(CallFrame* frame) { return frame ? frame->routine : nullptr; }

}  // namespace

// Walks the routine's name chain, linked by offsets with 0 as its end, and compares the address
// each entry resolves to. The time grows with the number of names. A null frame means the current
// one.
NameEntry* find_variable_name_entry(const VariableRecord* variable, CallFrame* frame) {
    if (variable == nullptr || !is_named_variable(variable)) return nullptr;
    if (frame == nullptr) frame = frame_at(0);
    RoutineHeader* routine = routine_of(frame);
    if (routine == nullptr) return nullptr;
    for (int32_t offset = routine->name_chain; offset != 0;) {
        NameEntry* entry = name_entry_at(routine, offset);
        // An entry can exist before it has a slot; it refers to no record yet and is passed over.
        if (entry->slot != NO_SLOT && name_entry_variable(entry, frame) == variable) return entry;
        offset = entry->next;
    }
    return nullptr;
}

// Turns an entry into its record: from the common block when it has one, else from the frame. Null
// comes back for a negative slot, an index past the block's variables, or a frame without a
// routine.
VariableRecord* name_entry_variable(NameEntry* entry, CallFrame* frame) {
    if (entry == nullptr || entry->slot < 0) return nullptr;
    // The slot is a byte offset, so it is divided by the slot size: an offset of three slot sizes
    // gives index 3.
    int32_t index = entry->slot / VARIABLE_SLOT_SIZE;
    if (entry->block != nullptr)
        return index < entry->block->variable_count ? &entry->block->variables[index] : nullptr;
    if (frame == nullptr) frame = frame_at(0);
    RoutineHeader* routine = routine_of(frame);
    if (routine == nullptr) return nullptr;
    // Parameters are reached through pointers, so the record may lie outside this frame's locals.
    if (index < routine->parameter_count) return frame->parameters[index];
    return frame->locals ? frame->locals + index : nullptr;
}

VariableRecord* find_variable_by_name(const char* name, bool create) {
    if (name == nullptr) return nullptr;
    int32_t flags = INTERN_FOLD | (create ? 0 : INTERN_LOOKUP_ONLY);
    Symbol* symbol = intern_name(name, 0, flags, int32_t{MSG_CONTINUE} | MSG_NO_PRINT);
    if (symbol == nullptr) return nullptr;
    RoutineHeader* routine = routine_of(frame_at(0));
    if (routine == nullptr) return nullptr;
    name_cache_enabled = 0;
    int32_t offset = routine_name_lookup(symbol, routine, &routine->name_chain, 1, 1);
    if (offset == 0) return nullptr;
    NameEntry* entry = name_entry_at(routine, offset);
    if (entry->slot == NO_SLOT) {
        if (VariableRecord* added = assign_variable_slot(entry, routine)) return added;
        // The entry is read again from its offset, since the pointer from before the slot
        // assignment may no longer hold.
        entry = name_entry_at(routine, offset);
    }
    // Assigning a slot may have moved the current frame.
    return name_entry_variable(entry, frame_at(0));
}

// Works on main_level_routine whatever routine is running. The name is interned as given, without
// the INTERN_FOLD that find_variable_by_name uses.
VariableRecord* main_level_variable(const char* name, bool create) {
    if (name == nullptr) return nullptr;
    Symbol* symbol = intern_name(name, 0, create ? 0 : INTERN_LOOKUP_ONLY, MSG_CONTINUE);
    RoutineHeader* routine = main_level_routine;
    if (symbol == nullptr || routine == nullptr) return nullptr;
    int32_t offset = routine_name_lookup(symbol, routine, &routine->name_chain, create ? 1 : 0,
                                         create ? 1 : 0);
    if (offset == 0) return nullptr;
    NameEntry* entry = name_entry_at(routine, offset);
    if (entry->slot == NO_SLOT) {
        if (VariableRecord* added = assign_variable_slot(entry, routine)) return added;
        entry = name_entry_at(routine, offset);
        if (entry->slot == NO_SLOT) return nullptr;
    }
    // Variables added while a routine is stopped get their place in the
    // main-level frame only when the interactive loop next extends it.
    if (entry->block == nullptr &&
        entry->slot / VARIABLE_SLOT_SIZE >= routine->variable_count - pending_main_variables)
        return nullptr;
    // Level 1 is the outermost frame. With variable_count 10 and pending_main_variables 2, indexes
    // 8 and 9 have already returned null, and 0 to 7 are resolved here.
    return name_entry_variable(entry, frame_at(1));
}

VariableRecord* main_level_variable_lookup(const char* name) {
    return main_level_variable(name, 0);
}
