// The information builtin, the traceback and the routine-information builtins.
#include "core/session/information.h"

#include "core/runtime/handles.h"
#include "core/session/signals.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

#include "core/runtime/console_output.h"
#include "core/runtime/conversion.h"
#include "core/runtime/display_names.h"
#include "core/runtime/front_end_services.h"
#include "core/runtime/heap.h"
#include "core/runtime/memory.h"
#include "core/runtime/messages.h"
#include "core/runtime/names_dictionaries.h"
#include "core/runtime/objects.h"
#include "core/runtime/strings.h"
#include "core/runtime/structure_values.h"
#include "core/runtime/structures.h"
#include "core/runtime/system_variables.h"
#include "core/runtime/temporaries.h"
#include "core/runtime/variables.h"
#include "core/vm/arguments.h"
#include "core/session/breakpoints.h"
#include "core/session/command_input.h"
#include "core/vm/executor.h"
#include "core/vm/frames.h"
#include "core/vm/instructions.h"
#include "core/runtime/routine_records.h"
#include "include/hook_table.h"
#include "io/file_units.h"
#include "io/journal.h"
#include "include/message_codes.h"
#include "include/recovery_point.h"


namespace {

// ---------------------------------------------------------------------------
// Texts and layout
// ---------------------------------------------------------------------------
constexpr int32_t NAME_COLUMN = 16;             // names shorter than this share the type's line
// With a name shorter than NAME_COLUMN and a type name of at most 9 characters, the value starts
// after 16 + 9 + 3 = 28 characters, so the values line up below each other.
constexpr const char* TYPE_PATTERN = "%-9s = ";
// Characters allowed for the text before a string value together with the string itself;
// print_scalar subtracts what the line already holds.
constexpr int32_t STRING_BUDGET = 46;
// A string is never cut shorter than this, however much of the line is already used.
constexpr int32_t STRING_MINIMUM = 16;
constexpr const char* DEVICES_TITLE = "Available graphics devices:";
constexpr const char* CURRENT_DEVICE_PATTERN = "Current graphics device: %s";
constexpr const char* LEVEL_PATTERN = "%-16s %s";   // traceback_to_array: name, position
constexpr int32_t LEVEL_TEXT_SIZE = 276;         // 275 characters and the NUL
constexpr int32_t POSITION_BUFFER_SIZE = 256;
constexpr const char* CAPTURE_WHAT = "captured output";

// Paged tracebacks: while command-file lines are echoed to the terminal or
// while the information builtin runs.
bool help_is_running() {
    // The test is by name, so it holds only while HELP itself is the current builtin and not while
    // another builtin is.
    const BuiltinEntry* entry = current_builtin;
    return entry != nullptr && entry->name != nullptr && std::strcmp(entry->name, fixed_name_texts[FIXED_HELP]) == 0;
}

// The result points at the symbol's own text or at a constant, so the caller must not free it. A
// null routine, or one without a name, counts as the main level.
const char* routine_name(const RoutineHeader* routine) {
    return routine != nullptr && routine->name != nullptr ? routine->name->text : MAIN_ROUTINE_NAME;
}

// A routine can stand in a table with no compiled code yet. The listings skip such entries, and
// the UNRESOLVED keyword asks for exactly those.
bool has_code(const RoutineHeader* routine) {
    return routine != nullptr && routine->block != nullptr && routine_own_code_length(routine) > 0;
}

// ---------------------------------------------------------------------------
// Traceback lines
// ---------------------------------------------------------------------------
// Callers a traceback lists in full at each end of a deep call chain.
constexpr int32_t TRACEBACK_INNER_LEVELS = 30;
constexpr int32_t TRACEBACK_OUTER_LEVELS = 10;

// Writes the lines of one traceback. The first line begins with the notice and the later ones with
// as many blanks, so that the level names line up under the first.
struct TracebackLines {
    const char* notice;
    std::string indent;
    bool first = true;
    int32_t flags;

    // Changes state: the first call uses up the notice. It must therefore be called once per
    // message, right when the message is raised, or the notice is lost or the indent starts too
    // early.
    const char* label() {
        if (first) {
            first = false;
            return notice;
        }
        return indent.c_str();
    }
    void builtin_line(const BuiltinEntry* entry) {
        raise_message(MC_TRACEBACK_LEVEL, flags, label(), entry->name ? entry->name : "");
    }
    // One level; returns whether its position is known.
    bool level_line(const CallFrame* frame, const char** file, int32_t* line) {
        // The position text goes to this buffer because find_source_line wants one, but the
        // message is built from *file and *line. Those two are meaningful to the caller only when
        // the result is true.
        char buffer[POSITION_BUFFER_SIZE];
        const char* name = routine_name(frame->routine);
        if (find_source_line(frame, buffer, sizeof buffer, file, line) != 0) {
            raise_message(MC_TRACEBACK_LEVEL_POSITION, flags, label(), name, static_cast<int>(*line), *file);
            return true;
        }
        raise_message(MC_TRACEBACK_LEVEL, flags, label(), name);
        return false;
    }
};

// ---------------------------------------------------------------------------
// Describing values
// ---------------------------------------------------------------------------
int32_t describe_line_used = 0;   // characters already on the line before the value

// Returns the number of characters printed, as the other describing helpers do. Dimensions 3 and 4
// give "Array[3, 4]", which is 11 characters.
int32_t print_dimensions(const ArrayDescriptor* descriptor) {
    int32_t printed = print_formatted(OUT_PAGED, "Array[");
    for (int32_t k = 0; k < descriptor->dimension_count; ++k)
        printed += print_formatted(OUT_PAGED, k == 0 ? "%d" : ", %d", static_cast<int>(descriptor->dimensions[k]));
    return printed + print_formatted(OUT_PAGED, "]");
}

// Prints one value by its type and returns the characters printed. Structures and arrays never
// belong here; describe_value sends them elsewhere first.
int32_t print_scalar(const VariableRecord* variable) {
    const VariableValue& v = variable->value;
    // The type indexes a table of TYPE_COUNT entries, so a type out of range falls back to entry
    // 0. The switch then takes its default branch and does not use the pattern at all.
    const char* pattern = type_format_texts[variable->type < TYPE_COUNT ? variable->type : 0];
    switch (variable->type) {
    // The values travel through a variable argument list, so each is cast to int or double here. A
    // pattern in type_format_texts has to expect the type given at its case.
    case TYPE_BYTE: return print_formatted(OUT_PAGED, pattern, static_cast<int>(v.byte_value));
    case TYPE_INT16: return print_formatted(OUT_PAGED, pattern, static_cast<int>(v.int16_value));
    case TYPE_INT32: return print_formatted(OUT_PAGED, pattern, static_cast<int>(v.int32_value));
    case TYPE_FLOAT: return print_formatted(OUT_PAGED, pattern, static_cast<double>(v.float_value));
    case TYPE_DOUBLE: return print_formatted(OUT_PAGED, pattern, v.double_value);
    case TYPE_COMPLEX:
        return print_formatted(OUT_PAGED, pattern, static_cast<double>(v.complex_value.re),
                               static_cast<double>(v.complex_value.im));
    case TYPE_DOUBLE_COMPLEX:
        return print_formatted(OUT_PAGED, pattern, v.dcomplex_value.re, v.dcomplex_value.im);
    case TYPE_STRING: {
        // With 28 characters already used the limit is max(46 - 28, 16) = 18. With 40 used it is
        // max(6, 16) = 16, so the line may then run past the budget.
        const int32_t limit = std::max(STRING_BUDGET - describe_line_used, STRING_MINIMUM);
        // A null text counts as empty, whatever the length field holds.
        const int32_t length = v.string.text != nullptr ? v.string.length : 0;
        if (length > limit)
            return print_formatted(OUT_PAGED, "'%.*s'%s", static_cast<int>(limit), v.string.text, STRING_CUT_MARK);
        // The precision bounds the read, so the text is taken by its length. An empty string may
        // have a null text, hence the literal in its place.
        return print_formatted(OUT_PAGED, "'%.*s'", static_cast<int>(length), length > 0 ? v.string.text : "");
    }
    case TYPE_POINTER:
    case TYPE_OBJECT:
        // The second argument tells heap_var_name whether a pointer or an object is being named,
        // since both types keep their target in the same heap_id field.
        return print_formatted(OUT_PAGED, "%s", heap_var_name(v.heap_id, variable->type == TYPE_POINTER ? 1 : 0, 1));
    default: return print_formatted(OUT_PAGED, "%s", UNDEFINED_VALUE_TEXT);
    }
}

// ---------------------------------------------------------------------------
// Capture of listings
// ---------------------------------------------------------------------------
struct CaptureState {
    VariableRecord* array;   // a string array temporary, or null
    int32_t capacity;
    int32_t lines;
    int32_t next;
};
// There is one capture at a time. A null array means that none is active: the sink then drops its
// text, and growing or finishing does nothing. After each stored line, lines and next are equal.
CaptureState capture = {nullptr, 0, 0, 0};

// Needs a real array in capture.array. It must not be called while that is null, nor after a
// capture without lines has been finished, because the array is then replaced by a scalar string.
StringDescriptor* capture_elements() {
    return static_cast<StringDescriptor*>(capture.array->value.array.descriptor->data);
}

// A new string array temporary of n empty elements.
VariableRecord* new_string_array(int32_t n) {
    // The record is a temporary, so a caller either returns it as a result, copies it into a
    // variable or releases it.
    VariableRecord* result = new_temporary();
    result->type = TYPE_STRING;
    ArrayDescriptor* descriptor = create_array(1, &n, result, static_cast<int32_t>(sizeof(StringDescriptor)));
    // The elements have to read as empty strings (null text, length 0) before string_set is given
    // them, and an element that no caller fills stays empty.
    std::memset(descriptor->data, 0, static_cast<size_t>(descriptor->data_bytes));
    return result;
}

// Moves the first count descriptors into a new array of n elements; the old
// array is released without freeing the texts.
void regrow_capture(int32_t n) {
    // Used both to double a full array and to trim it at the end. capture.lines must be up to
    // date, since it decides how many descriptors are carried over.
    VariableRecord* grown = new_string_array(n);
    auto* target = static_cast<StringDescriptor*>(grown->value.array.descriptor->data);
    StringDescriptor* source = capture_elements();
    const int32_t moved = std::min(capture.lines, n);
    // A bytewise move of the descriptors: the texts themselves stay where they are and now belong
    // to the new array.
    std::memcpy(static_cast<void*>(target), source, sizeof(StringDescriptor) * static_cast<size_t>(moved));
    // This has to come before the release. While both arrays point at the same texts, releasing
    // the old one would free the strings that the new one has just taken over.
    std::memset(static_cast<void*>(source), 0, sizeof(StringDescriptor) * static_cast<size_t>(capture.capacity));
    release_temporary(capture.array);
    capture.array = grown;
    capture.capacity = n;
}

// The count must be above 1, so the bottom sink of the stack is never taken for a capture. With
// this test end_capture pops nothing but its own sink.
bool capture_on_top() {
    return output_sink_stack.count > 1 &&
           output_sink_stack.sinks[output_sink_stack.count - 1].write == capture_output_sink;
}

// Forgets the array without releasing it. A caller that still wants the captured lines has to take
// the pointer out first, as help_builtin does.
void end_capture() {
    if (capture_on_top()) pop_output_sink();
    capture = CaptureState{nullptr, 0, 0, 0};
}

// ---------------------------------------------------------------------------
// Routines
// ---------------------------------------------------------------------------

// The name of parameter i: a keyword parameter's keyword, else the name of
// the entry bound to its slot.
const char* parameter_name(const RoutineHeader* routine, int32_t index, bool* keyword) {
    *keyword = false;
    // The keyword table is read only when this flag says that the routine has keyword parameters.
    if (routine->flags & ROUTINE_KEYWORD_PARAMETERS) {
        // The table has one place per parameter, and a null entry marks a positional parameter,
        // whose name is then searched for in the name chain below.
        Symbol* word = routine_keyword_table(routine)[index];
        if (word != nullptr) {
            *keyword = true;
            return word->text;
        }
    }
    // Name entries are linked by offsets from the routine, and offset 0 ends the chain.
    for (int32_t offset = routine->name_chain; offset != 0;) {
        const NameEntry* entry = name_entry_at(routine, offset);
        // Parameter i occupies slot i, stored as the offset i * VARIABLE_SLOT_SIZE. Entries with a
        // block are common block variables; they are passed over because their slot does not refer
        // to the frame and could equal a parameter's by chance.
        if (entry->block == nullptr && entry->slot == index * VARIABLE_SLOT_SIZE && entry->name)
            return entry->name->text;
        offset = entry->next;
    }
    // Reached when no named entry is bound to the slot. Callers get an empty text and never null,
    // so they can build a string from it directly.
    return "";
}

// Finds the path in the routine's code: newest_file_record is the offset of a file-and-line
// instruction with the name stored inside it. The result points into the code block, so it lasts
// only as long as that block; callers print or copy it at once.
const char* newest_source_file(const RoutineHeader* routine) {
    // The offset counts from block, so it is used only when code starts there too and when it lies
    // within 0 .. code_length - 1.
    if (!has_code(routine) || routine->newest_file_record < 0 || routine->code != routine->block ||
        routine->newest_file_record >= routine->code_length)
        return "";
    const uint8_t* record = routine->block + routine->newest_file_record;
    // The offset is believed only if one of the two file-line instructions really stands there;
    // otherwise the bytes after it would be read as a name.
    if (record[0] != OP_FILE_LINE && record[0] != OP_FILE_LINE_BREAK) return "";
    return reinterpret_cast<const char*>(record + FILE_LINE_NAME);
}

// A terminal of unknown width (0 or less) is treated as 80 columns wide.
int32_t terminal_width() { return terminal_size.columns > 0 ? terminal_size.columns : 80; }

// Carries the chosen form through the untyped user pointer of dictionary_visit.
struct RoutineListing {
    int32_t compact;
};

// A visitor for dictionary_visit: 1 goes on to the next entry and 0 stops the walk. An entry
// without code prints nothing but still returns 1, so that the rest of the table is listed.
int32_t list_one_routine(const void*, void* value, void* user) {
    auto* routine = static_cast<RoutineHeader*>(value);
    if (!has_code(routine)) return 1;
    const int32_t compact = static_cast<RoutineListing*>(user)->compact;
    const char* name = routine_name(routine);
    int32_t column = terminal_width() > 50 ? 25 : 17;
    const int32_t length = static_cast<int32_t>(std::strlen(name));
    // A name that fills the column pushes it to the next multiple of 8 plus 1. A name of 26
    // characters gives (26 / 8 + 1) * 8 + 1 = 33, which leaves at least two blanks before the
    // parameters.
    if (length >= column) column = (length / 8 + 1) * 8 + 1;
    int32_t used = print_formatted(OUT_PAGED, "%-*s", static_cast<int>(column), name);
    if (compact) {
        print_formatted(OUT_PAGED | OUT_END_LINE, "%s", newest_source_file(routine));
        return output_cancelled() ? 0 : 1;
    }
    const int32_t width = terminal_width();
    for (int32_t i = 0; i < routine->parameter_count; ++i) {
        bool keyword = false;
        std::string text = parameter_name(routine, i, &keyword);
        if (keyword)
            for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // Nothing has been written after the name column yet, either because this is the first
        // parameter or because the line has just been wrapped.
        const bool first_on_line = used <= column;
        // The piece includes the blank that separates it from the parameter before.
        const int32_t piece = static_cast<int32_t>(text.size()) + (first_on_line ? 0 : 1);
        // At width 80 with 75 used, a name of 4 takes 5 and ends exactly at 80, while a name of 5
        // takes 6 and wraps. The first name on a line is never wrapped, so one wider than the
        // terminal cannot cause an endless row of blank lines.
        if (!first_on_line && used + piece > width) {
            print_formatted(OUT_PAGED | OUT_END_LINE, "%s", "");
            // The new line is padded to the column, so used is back at the value that means "first
            // on the line".
            used = print_formatted(OUT_PAGED, "%*s", static_cast<int>(column), "");
        }
        // Tests used again instead of first_on_line, because a wrap just above may have changed
        // the answer.
        used += print_formatted(OUT_PAGED, used <= column ? "%s" : " %s", text.c_str());
    }
    print_formatted(OUT_PAGED | OUT_END_LINE, "%s", "");
    // The user's cancelling at the pager is looked at once per routine, so a routine that was
    // begun is listed to its end.
    return output_cancelled() ? 0 : 1;
}

struct ColumnListing {
    int32_t column;
};

// Returns 1 for entries without code as well, so this walk covers the whole table.
int32_t column_one_routine(const void*, void* value, void* user) {
    auto* routine = static_cast<RoutineHeader*>(value);
    if (has_code(routine)) column_list_item(&static_cast<ColumnListing*>(user)->column, routine_name(routine));
    return 1;
}

// The column counter starts at 0 for each title and is shared by the visitor and the closing call,
// which is made even when the table is null or empty.
void column_routines(const char* title, Dictionary* table) {
    print_formatted(OUT_PAGED | OUT_END_LINE, "%s", title);
    ColumnListing state{0};
    if (table != nullptr) dictionary_visit(table, &state, column_one_routine);
    column_list_end(&state.column);
}

// ---------------------------------------------------------------------------
// HELP keywords
// ---------------------------------------------------------------------------
constexpr uint16_t SWITCH = KW_BIT | KW_CLEAR;

// These variables are the targets that process_arguments fills through help_keywords. They are
// static and so shared by every call of HELP, which is why help_builtin moves the references to
// locals before it lists anything.
VariableRecord* help_names = nullptr;
int32_t help_names_given = 0;
VariableRecord* help_calls = nullptr;
int32_t help_calls_given = 0;
VariableRecord* help_output = nullptr;
int32_t help_output_given = 0;
int32_t help_full = 0;
// One switch per listing kind, indexed by the HELP_ constants. HELP_RESERVED has to stay the
// highest of them, since it sets both this size and the upper end of the scan in help_builtin.
int32_t help_kinds[HELP_RESERVED + 1] = {};

// A switch entry points at the element of its kind, and that link alone joins keyword and listing;
// the spellings may differ, as with OBJECTS and HELP_CLASSES or SOURCE_FILES and
// HELP_ROUTINE_FILES. CALLS, NAMES and OUTPUT carry a variable instead. The entry with the null
// name ends the table.
KeywordDescriptor help_keywords[] = {
    {"ALL_KEYS", TYPE_INT32, 0xffff, SWITCH | 1, nullptr, &help_kinds[HELP_FRONT_END_B]},
    {"BREAKPOINTS", TYPE_INT32, 0xffff, SWITCH | 1, nullptr, &help_kinds[HELP_BREAKPOINTS]},
    {"CALLS", TYPE_UNDEFINED, 0xffff, KW_BY_REFERENCE | KW_CLEAR, &help_calls_given, &help_calls},
    {"DEVICE", TYPE_INT32, 0xffff, SWITCH | 1, nullptr, &help_kinds[HELP_DEVICES]},
    {"DICTIONARIES", TYPE_INT32, 0xffff, SWITCH | 1, nullptr, &help_kinds[HELP_DICTIONARIES]},
    {"FILES", TYPE_INT32, 0xffff, SWITCH | 1, nullptr, &help_kinds[HELP_FILES]},
    {"FULL", TYPE_INT32, 0xffff, SWITCH | 1, nullptr, &help_full},
    {"HANDLES", TYPE_INT32, 0xffff, SWITCH | 1, nullptr, &help_kinds[HELP_HANDLE_STATISTICS]},
    {"HEAP_STATISTICS", TYPE_INT32, 0xffff, SWITCH | 1, nullptr, &help_kinds[HELP_HEAP_STATISTICS]},
    {"HEAP_VARIABLES", TYPE_INT32, 0xffff, SWITCH | 1, nullptr, &help_kinds[HELP_HEAP_VARIABLES]},
    {"KEYS", TYPE_INT32, 0xffff, SWITCH | 1, nullptr, &help_kinds[HELP_FRONT_END_A]},
    {"MEMORY", TYPE_INT32, 0xffff, SWITCH | 1, nullptr, &help_kinds[HELP_MEMORY]},
    {"NAMES", TYPE_UNDEFINED, 0xffff, KW_BY_REFERENCE_TEMPORARY | KW_CLEAR, &help_names_given, &help_names},
    {"OBJECTS", TYPE_INT32, 0xffff, SWITCH | 1, nullptr, &help_kinds[HELP_CLASSES]},
    {"OUTPUT", TYPE_UNDEFINED, 0xffff, KW_BY_REFERENCE | KW_CLEAR, &help_output_given, &help_output},
    {"RECALL_COMMANDS", TYPE_INT32, 0xffff, SWITCH | 1, nullptr, &help_kinds[HELP_FORGET_LINE]},
    {"RESERVED", TYPE_INT32, 0xffff, SWITCH | 1, nullptr, &help_kinds[HELP_RESERVED]},
    {"ROUTINES", TYPE_INT32, 0xffff, SWITCH | 1, nullptr, &help_kinds[HELP_ROUTINES]},
    {"SIGNALS", TYPE_INT32, 0xffff, SWITCH | 1, nullptr, &help_kinds[HELP_SIGNALS]},
    {"SOURCE_FILES", TYPE_INT32, 0xffff, SWITCH | 1, nullptr, &help_kinds[HELP_ROUTINE_FILES]},
    {"STRUCTURES", TYPE_INT32, 0xffff, SWITCH | 1, nullptr, &help_kinds[HELP_STRUCTURES]},
    {"SYSTEM_VARIABLES", TYPE_INT32, 0xffff, SWITCH | 1, nullptr, &help_kinds[HELP_SYSTEM_VARIABLES]},
    {"TRACEBACK", TYPE_INT32, 0xffff, SWITCH | 1, nullptr, &help_kinds[HELP_TRACEBACK]},
    {"WIDGETS", TYPE_INT32, 0xffff, SWITCH | 1, nullptr, &help_kinds[HELP_WIDGET_STATISTICS]},
    {nullptr, 0, 0, 0, nullptr, nullptr},
};

// The keyword of a kind as the table spells it.
const char* kind_keyword(int32_t kind) {
    // The address of the target identifies the entry, so no second list of names has to be kept in
    // step. A kind without a keyword, such as HELP_VARIABLES, gives the empty text.
    for (const KeywordDescriptor* entry = help_keywords; entry->name; ++entry)
        if (entry->target == &help_kinds[kind]) return entry->name;
    return "";
}

bool needs_full(int32_t kind) {
    return kind == HELP_WIDGET_STATISTICS || kind == HELP_HANDLE_STATISTICS || kind == HELP_DICTIONARIES ||
           kind == HELP_SIGNALS || kind == HELP_HEAP_STATISTICS || kind == HELP_RESERVED;
}

void run_listing(int32_t kind, int32_t count, VariableRecord** positional, const char* pattern,
                 int32_t argc, const char* keywords) {
    // The kinds named in needs_full are refused unless FULL was given too. The message shows the
    // keyword as it was given in the call when that can be found, else the table's spelling.
    if (needs_full(kind) && !help_full) {
        const char* given = keywords ? find_given_keyword(argc, keywords, kind_keyword(kind)) : "";
        raise_message(MC_KEYWORD_NOT_ALLOWED, MSG_ERROR, *given ? given : kind_keyword(kind),
                      fixed_name_texts[FIXED_HELP]);
    }
    switch (kind) {
    case HELP_VARIABLES: list_variables(count, positional, pattern); break;
    case HELP_DEVICES: list_devices(count, positional); break;
    case HELP_FILES: unit_list_open(); break;
    case HELP_FRONT_END_A:
    case HELP_FRONT_END_B:
        exclude_pending_line(2);
        // The front end tells the two kinds apart by the keywords given.
        hook_list_function_keys(count, positional, keywords);
        break;
    case HELP_MEMORY: print_memory_report(); break;
    case HELP_FORGET_LINE:
        exclude_pending_line(3);
        flush_pending_line();
        break;
    case HELP_STRUCTURES: list_structures(count, positional); break;
    case HELP_SYSTEM_VARIABLES: list_system_variables(); break;
    case HELP_TRACEBACK: print_traceback(TRACEBACK_NOTICE, 1, 0); break;
    case HELP_ROUTINES: list_routines(0); break;
    case HELP_ROUTINE_FILES: list_routines(1); break;
    case HELP_BREAKPOINTS: list_breakpoints(); break;
    case HELP_WIDGET_STATISTICS:
        widget_statistics();
        break;
    case HELP_HANDLE_STATISTICS:
        handle_statistics();
        break;
    case HELP_DICTIONARIES: dictionary_report(); break;
    case HELP_SIGNALS:
        print_signal_report();
        break;
    case HELP_HEAP_STATISTICS: heap_statistics(); break;
    case HELP_HEAP_VARIABLES: list_heap_variables(); break;
    case HELP_CLASSES: describe_objects(count, positional); break;
    default: break;   // HELP_RESERVED
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Matching and describing
// ---------------------------------------------------------------------------
int32_t wildcard_match(const char* pattern, const char* text) {
    // A null pattern or text never matches. Callers that want "no pattern" to mean everything test
    // for null themselves.
    if (pattern == nullptr || text == nullptr) return 0;
    const char* star = nullptr;   // the last "*" seen
    const char* resume = nullptr; // where the text resumes after it
    // The cast to unsigned char is needed because toupper is undefined for the negative values a
    // plain char can hold.
    auto fold = [](char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); };
    // Walks both texts together and keeps one place to go back to. For "A*BC" and "ABBC" the star
    // first stands for nothing, B matches B, then C fails against the second B; the star takes one
    // more character and "BC" matches the rest. Only the latest star needs retrying, since an
    // earlier one could gain nothing more.
    while (*text) {
        if (*pattern == '*') {
            // The star is first tried as matching no characters; resume remembers where that
            // attempt began.
            star = pattern++;
            resume = text;
        } else if (*pattern == '?' || (*pattern && fold(*pattern) == fold(*text))) {
            ++pattern;
            ++text;
        } else if (star != nullptr) {
            // On a mismatch the last star swallows one more character and matching starts again
            // just behind it.
            pattern = star + 1;
            text = ++resume;
        } else {
            return 0;
        }
    }
    while (*pattern == '*') ++pattern;
    // The text is used up, so what is left of the pattern must have been stars only: "A*" matches
    // "A", but "A?" does not.
    return *pattern == '\0' ? 1 : 0;
}

// Prints the value without name, type or line end and returns the characters printed, so a caller
// can put it anywhere on a line.
int32_t describe_value(const VariableRecord* variable) {
    int32_t printed = 0;
    // The structure flag is looked at only inside this branch, so a structure is expected to carry
    // the array flag even when it has a single element.
    if (variable->flags & (VAR_ARRAY | VAR_FILE_ASSOCIATED)) {
        if (variable->flags & VAR_STRUCTURE) {
            const StructureDefinition* definition = variable->value.array.structure;
            printed += print_formatted(OUT_PAGED, "-> %s ",
                                       definition && definition->name ? definition->name->text
                                                                      : ANONYMOUS_STRUCTURE_TEXT);
        }
        const ArrayDescriptor* descriptor = variable->value.array.descriptor;
        // For a variable associated with a file, the descriptor holds the unit as well as the
        // dimensions. An open unit with a name appears by that name, otherwise by its number, as
        // in "File<3> Array[10]".
        if (variable->flags & VAR_FILE_ASSOCIATED) {
            const int32_t unit = descriptor->file_unit;
            const FileUnit* record = unit_record(unit);
            if (record != nullptr && record->stream != nullptr && record->name[0])
                printed += print_formatted(OUT_PAGED, "File<%s> ", record->name);
            else
                printed += print_formatted(OUT_PAGED, "File<%d> ", static_cast<int>(unit));
        }
        return printed + print_dimensions(descriptor);
    }
    return print_scalar(variable);
}

// Prints one full line for a variable, or nothing when it is null or its name does not match the
// pattern. A null name asks for the name to be looked up from the variable itself.
void describe_variable(const VariableRecord* variable, const char* pattern, const char* name) {
    if (variable == nullptr) return;
    if (name == nullptr) name = (variable->flags & VAR_NOT_NAMED) ? TEMPORARY_VARIABLE_NAME : variable_display_name(variable);
    if (pattern != nullptr && !wildcard_match(pattern, name)) return;
    const int32_t length = static_cast<int32_t>(std::strlen(name));
    const char* type = type_display_names[variable->type < TYPE_COUNT ? variable->type : 0];
    int32_t used;
    // A name of 15 characters still has a blank before the type. One of 16 or more gets its own
    // line, and the type begins at the same column on the next.
    if (length < NAME_COLUMN) {
        used = print_formatted(OUT_PAGED, "%-*s", static_cast<int>(NAME_COLUMN), name);
    } else {
        print_formatted(OUT_PAGED | OUT_END_LINE, "%s", name);
        used = print_formatted(OUT_PAGED, "%*s", static_cast<int>(NAME_COLUMN), "");
    }
    used += print_formatted(OUT_PAGED, TYPE_PATTERN, type);
    // Hands the used width to print_scalar, which has no parameter for it. It is set back to 0
    // afterwards, or a later direct call of describe_value would shorten its strings for a line
    // that no longer exists.
    describe_line_used = used;
    describe_value(variable);
    describe_line_used = 0;
    print_formatted(OUT_PAGED | OUT_END_LINE, "%s", "");
}

// Works in three forms. Given variables are described and nothing else; a pattern alone lists the
// matching variables of the current frame; with neither, the traceback comes first and the
// compiled routines follow the variables.
void list_variables(int32_t count, VariableRecord** arguments, const char* pattern) {
    if (count > 0) {
        for (int32_t i = 0; i < count; ++i) describe_variable(arguments[i], pattern, nullptr);
        return;
    }
    if (pattern == nullptr) print_traceback(TRACEBACK_NOTICE, 1, 0);
    CallFrame* frame = current_frame;
    RoutineHeader* routine = frame ? frame->routine : nullptr;
    if (routine != nullptr) {
        for (int32_t offset = routine->name_chain; offset != 0;) {
            NameEntry* entry = name_entry_at(routine, offset);
            // The offset is advanced before any test, because the continue below would otherwise
            // stay on the same entry for ever.
            offset = entry->next;
            // An entry with neither a common block nor a slot has no storage in the frame and so
            // no value to show.
            if (entry->name == nullptr || (entry->block == nullptr && entry->slot == NO_SLOT)) continue;
            VariableRecord* variable = name_entry_variable(entry, frame);
            if (variable != nullptr) describe_variable(variable, pattern, entry->name->text);
            // Leaves the whole listing, so the routine columns are not printed after the user has
            // cancelled either.
            if (output_cancelled()) return;
        }
    }
    if (pattern != nullptr) return;
    column_routines(PROCEDURES_TITLE, user_procedures);
    column_routines(FUNCTIONS_TITLE, user_functions);
}

void list_routines(int32_t compact) {
    RoutineListing state{compact};
    print_formatted(OUT_PAGED | OUT_END_LINE, "%s", PROCEDURES_TITLE);
    // A result of 0 means that the visitor stopped at a cancelled output, so the functions are not
    // begun. A null table leaves just its heading.
    if (user_procedures != nullptr && dictionary_visit(user_procedures, &state, list_one_routine) == 0) return;
    print_formatted(OUT_PAGED | OUT_END_LINE, "%s", FUNCTIONS_TITLE);
    if (user_functions != nullptr) dictionary_visit(user_functions, &state, list_one_routine);
}

namespace {
int32_t column_one_device(const void* key, void*, void* user) {
    // The keys of the device table are read as SymbolKey, unlike those of the routine tables,
    // which collect_routine reads as Symbol.
    column_list_item(&static_cast<ColumnListing*>(user)->column, static_cast<const SymbolKey*>(key)->text);
    return 1;
}
}  // namespace

void list_devices(int32_t count, VariableRecord** arguments) {
    DeviceDescriptor* device = current_device;
    // The lines below use device without another test, so they rely on MSG_ERROR not returning
    // here.
    if (device == nullptr) raise_message(MC_NO_CURRENT_DEVICE, MSG_ERROR);
    print_formatted(OUT_PAGED | OUT_END_LINE, "%s", DEVICES_TITLE);
    ColumnListing state{0};
    if (device_table != nullptr) dictionary_visit(device_table, &state, column_one_device);
    column_list_end(&state.column);
    print_formatted(OUT_PAGED | OUT_END_LINE, CURRENT_DEVICE_PATTERN, device->name.text ? device->name.text : "");
    // A device may have no such operation. The positional arguments of HELP are handed on to it
    // unread.
    if (device->operations.show_settings) device->operations.show_settings(count, arguments);
}

void traceback_to_array(VariableRecord* variable) {
    int32_t levels = 0;
    // The levels are counted first because the array gets its final size when it is created.
    for (CallFrame* frame = current_frame; frame != nullptr; frame = frame->caller) ++levels;
    // Without a frame the loop below does not run, and the result is an array of one empty string.
    if (levels == 0) levels = 1;
    VariableRecord* result = new_string_array(levels);
    auto* elements = static_cast<StringDescriptor*>(result->value.array.descriptor->data);
    int32_t i = 0;
    // Element 0 is the current level and the last element the outermost caller.
    for (CallFrame* frame = current_frame; frame != nullptr && i < levels; frame = frame->caller, ++i) {
        char position[POSITION_BUFFER_SIZE];
        char text[LEVEL_TEXT_SIZE];
        // Only the position text is wanted here, so no file or line is asked for. A level without
        // a known position gives the bare name.
        if (find_source_line(frame, position, sizeof position, nullptr, nullptr) != 0)
            std::snprintf(text, sizeof text, LEVEL_PATTERN, routine_name(frame->routine), position);
        else
            std::snprintf(text, sizeof text, "%s", routine_name(frame->routine));
        string_set(&elements[i], text);
    }
    copy_variable(result, variable);
}

// ---------------------------------------------------------------------------
// Capture
// ---------------------------------------------------------------------------
void capture_output_lines(int32_t operation) {
    // The life of a capture: 0 starts it with an empty array, 1 doubles a full array, 2 ends it
    // and leaves in capture.array exactly what OUTPUT is to receive.
    switch (operation) {
    case 0:
        capture.array = new_string_array(CAPTURE_INITIAL_LINES);
        capture.capacity = CAPTURE_INITIAL_LINES;
        capture.lines = 0;
        capture.next = 0;
        break;
    case 1:
        if (capture.array != nullptr) regrow_capture(capture.capacity * 2);
        break;
    case 2:
        if (capture.array == nullptr) break;
        // Nothing was written, so the array is replaced by a scalar empty string. The capacity of
        // 0 goes with that, as there are no elements any more.
        if (capture.lines == 0) {
            release_temporary(capture.array);
            capture.array = new_string_temporary("");
            capture.capacity = 0;
        } else if (capture.lines != capture.capacity) {
            // Trims the spare elements, so that the caller sees one element per captured line.
            regrow_capture(capture.lines);
        }
        break;
    default: break;
    }
}

void capture_output_sink(int32_t, const char* text, int32_t length) {
    // Between pushing the sink and starting the capture, and again once the array has been taken
    // out, there is nowhere to store text, so it is dropped.
    if (capture.array == nullptr) return;
    // Growing replaces capture.array, so it has to happen before the element's address is taken.
    if (capture.next >= capture.capacity) capture_output_lines(1);
    StringDescriptor* element = &capture_elements()[capture.next];
    // The text comes with a length and need not end in a NUL, while string_set is given a
    // terminated one, hence the copy. A null text or a negative length is stored as an empty line.
    std::string piece(text ? text : "", text ? static_cast<size_t>(std::max(length, 0)) : 0);
    string_set(element, piece.c_str());
    ++capture.next;
    capture.lines = capture.next;
}

// ---------------------------------------------------------------------------
// The traceback
// ---------------------------------------------------------------------------
void print_traceback(const char* notice, bool with_levels, bool show) {
    if (notice == nullptr) notice = "";
    CallFrame* frame = current_frame;
    // The traceback goes through the pager when lines are echoed to the console or HELP asked for
    // it; otherwise it is a plain informational message.
    TracebackLines lines{notice, std::string(std::strlen(notice), ' '), true,
                         MSG_INFO | ((echo_command_lines < 0 || help_is_running()) ? MSG_PAGED : 0)};
    const char* file = nullptr;
    int32_t line = 0;
    bool known = false;
    // Every notice but the step notice prints its opening line. A step prints it only when the
    // position is to be shown and no hook is there to show it; with a hook, the front end displays
    // the position instead of the text.
    const bool opening = !(std::strcmp(notice, STEP_NOTICE) == 0 && (!show || has_hook_show_position()));
    if (opening) {
        // HELP is left out, since the user who typed it does not want to see it as the innermost
        // level.
        if (with_levels && current_builtin != nullptr && !help_is_running()) lines.builtin_line(current_builtin);
        if (frame != nullptr) known = lines.level_line(frame, &file, &line);
        else raise_message(MC_TRACEBACK_LEVEL, lines.flags, lines.label(), MAIN_ROUTINE_NAME);
    } else if (frame != nullptr) {
        // No line is printed, but the position is still looked up because the hook below needs the
        // file and line.
        known = find_source_line(frame, nullptr, 0, &file, &line) != 0;
    }
    // The hook is called only with a position that was really found, so file is set here.
    if (show && known && frame != nullptr) hook_show_position(file, line, routine_name(frame->routine));
    if (!with_levels || frame == nullptr) return;
    // A deep recursion shows its innermost and outermost callers, with the
    // number of levels between them.
    int32_t callers = 0;
    // The chain is counted ahead of printing, as the gap can only be placed when the total is
    // known.
    for (CallFrame* caller = frame->caller; caller != nullptr; caller = caller->caller) ++callers;
    // Up to 40 callers are shown in full. With 50, shown_inner is 30 and skipped_to is 50 - 10 =
    // 40: indexes 0 to 29 are printed, one line says "(10 more levels)", and 40 to 49 follow.
    const int32_t shown_inner = callers > TRACEBACK_INNER_LEVELS + TRACEBACK_OUTER_LEVELS ? TRACEBACK_INNER_LEVELS
                                                                                        : callers;
    const int32_t skipped_to = callers - (callers > shown_inner ? TRACEBACK_OUTER_LEVELS : 0);
    int32_t index = 0;
    for (CallFrame* caller = frame->caller; caller != nullptr; caller = caller->caller, ++index) {
        // In a short chain shown_inner and skipped_to both equal callers, so this is never true
        // and nothing is skipped.
        if (index >= shown_inner && index < skipped_to) {
            if (index == shown_inner) {
                char text[64];
                std::snprintf(text, sizeof text, "(%d more levels)", static_cast<int>(skipped_to - shown_inner));
                raise_message(MC_TRACEBACK_LEVEL, lines.flags, lines.label(), text);
            }
            continue;
        }
        // The builtin recorded in a frame is printed above the frame's own line, in the same order
        // as the current builtin at the top.
        if (caller->builtin != nullptr) lines.builtin_line(caller->builtin);
        const char* caller_file = nullptr;
        int32_t caller_line = 0;
        lines.level_line(caller, &caller_file, &caller_line);
    }
}

// ---------------------------------------------------------------------------
// HELP
// ---------------------------------------------------------------------------
VariableRecord* help_builtin(int32_t argc, VariableRecord** argv, const char* keywords) {
    // Every normal return below has to release this mark again, including the early one for CALLS.
    cleanup_stack(CLEANUP_PUSH_MARK);
    // At least one element, so that data() is usable when HELP is called without arguments; argc
    // bounds the number of positional ones.
    std::vector<VariableRecord*> positional(static_cast<size_t>(std::max(argc, 1)), nullptr);
    ArgumentRecord arguments = {argc, argv, keywords, help_keywords, positional.data(), 1};
    const int32_t count = process_arguments(&arguments);

    // The keyword targets are taken before anything else runs.
    std::string pattern_text;
    // True whenever NAMES was given, even if its value is not a scalar string. The pattern is then
    // the empty text, which matches no named variable, so the listing stays empty instead of
    // falling back to everything.
    const bool has_pattern = help_names_given != 0;
    if (has_pattern && help_names != nullptr && help_names->type == TYPE_STRING &&
        !(help_names->flags & VAR_DESCRIBED) && help_names->value.string.text != nullptr) {
        // The pattern is copied out of the variable and cut at NAMES_PATTERN_LIMIT characters, so
        // it no longer depends on the argument while the listing runs.
        pattern_text.assign(help_names->value.string.text,
                            std::min<size_t>(help_names->value.string.length, NAMES_PATTERN_LIMIT));
        for (char& c : pattern_text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    VariableRecord* calls = help_calls_given ? help_calls : nullptr;
    VariableRecord* output = help_output_given ? help_output : nullptr;
    // No reference to this call's arguments is left behind in the statics.
    help_names = help_calls = help_output = nullptr;

    // CALLS is answered at once; listing keywords given with it are not looked at, and neither is
    // OUTPUT.
    if (calls != nullptr) {
        traceback_to_array(calls);
        cleanup_stack(CLEANUP_RELEASE_MARK);
        return nullptr;
    }

    int32_t kind = HELP_VARIABLES;
    int32_t chosen = 0;
    // No switch set leaves the variable listing. With several set the last would win, but the
    // count above 1 raises the conflict before kind is used.
    for (int32_t k = 1; k <= HELP_RESERVED; ++k)
        if (help_kinds[k]) {
            kind = k;
            ++chosen;
        }
    if (chosen > 1) raise_message(MC_CONFLICTING_KEYWORDS, MSG_ERROR);

    if (output != nullptr) {
        const int32_t zero = 0;
        // The variable holds the integer 0 while the listing is made, and is given the captured
        // text only after the listing is complete.
        set_scalar(output, TYPE_INT32, &zero);
        push_output_sink(capture_output_sink, 1, 1);
        capture_output_lines(0);
    } else {
        // Only output to the console is paged, so a capture neither resets the pager nor tells the
        // front end.
        reset_pager();
        hook_before_console_output();
    }
    try {
        run_listing(kind, count, positional.data(), has_pattern ? pattern_text.c_str() : nullptr, argc, keywords);
    } catch (UnwindSignal&) {
        // The sink has to come off before the error travels on, or everything printed afterwards
        // would land in the capture and not on the console.
        if (output != nullptr) end_capture();
        throw;
    }
    if (output != nullptr) {
        // A line still being collected belongs to the capture.
        if (pending_length > 0) write_output_line(OUT_END_LINE, "", 0);
        // Trims the array first, because the pointer is taken from capture on the next line.
        capture_output_lines(2);
        VariableRecord* captured = capture.array;
        // Taken out before end_capture clears the state. The sink is popped ahead of the copy, so
        // that text written during the copy does not go to a sink that would drop it.
        capture.array = nullptr;
        end_capture();
        if (captured != nullptr) copy_variable(captured, output);
    }
    cleanup_stack(CLEANUP_RELEASE_MARK);
    return nullptr;
}

// ---------------------------------------------------------------------------
// ROUTINE_NAMES and ROUTINE_INFO
// ---------------------------------------------------------------------------
namespace {

// Both builtins share one keyword table and one body. The mask picks the rows each sees, so the
// same word can mean different things: PARAMETERS sets mode 4 for ROUTINE_NAMES and mode 8 for
// ROUTINE_INFO.
constexpr uint16_t NAMES_MASK = 1;   // ROUTINE_NAMES
constexpr uint16_t INFO_MASK = 2;    // ROUTINE_INFO

// The low byte says what is asked for, one bit per request. The two bits above it choose the
// table: 0x100 for functions, 0x200 for builtins.
enum RoutineInfoMode : int32_t {
    MODE_NAMES = 1,
    MODE_SOURCE = 2,
    MODE_PARAMETER_NAMES = 4,
    MODE_PARAMETERS = 8,
    MODE_ROUTINE_VARIABLES = 16,
    MODE_LEVEL_VARIABLES = 32,
    MODE_LEVEL_COUNT = 64,
    MODE_ARGUMENT_NAMES = 128,
    MODE_TABLE_BITS = 0x300,
};

// Target of several keywords at once, each with its own bits; routine_info takes it apart again.
int32_t info_mode = 0;
int32_t info_common = 0;
int32_t info_unresolved = 0;
int32_t info_fetch = 0;
// A separate flag is needed because 0 is a value that FETCH can be given, and info_fetch alone
// could not tell that from a missing keyword. The other _given variables serve the same purpose.
int32_t info_fetch_given = 0;
int32_t info_store = 0;
int32_t info_store_given = 0;
int32_t info_variables_level = 0;
int32_t info_variables_given = 0;
int32_t info_argument_level = 0;
int32_t info_argument_given = 0;

// Rows with SWITCH store the constant beside it, while ARG_NAME, FETCH, STORE and the VARIABLES of
// ROUTINE_NAMES take a number from the caller, which is why those have a _given flag.
KeywordDescriptor routine_info_keywords[] = {
    {"ARG_NAME", TYPE_INT32, NAMES_MASK, KW_CLEAR, &info_argument_given, &info_argument_level},
    {"COMMON_BLOCK", TYPE_INT32, NAMES_MASK, SWITCH | 1, nullptr, &info_common},
    {"FETCH", TYPE_INT32, NAMES_MASK, KW_CLEAR, &info_fetch_given, &info_fetch},
    {"FUNCTIONS", TYPE_INT32, NAMES_MASK, SWITCH | 0x100, nullptr, &info_mode},
    {"FUNCTIONS", TYPE_INT32, INFO_MASK, SWITCH | 0x100, nullptr, &info_mode},
    {"LEVEL", TYPE_INT32, NAMES_MASK, SWITCH | MODE_LEVEL_COUNT, nullptr, &info_mode},
    {"PARAMETERS", TYPE_INT32, NAMES_MASK, SWITCH | MODE_PARAMETER_NAMES, nullptr, &info_mode},
    {"PARAMETERS", TYPE_INT32, INFO_MASK, SWITCH | MODE_PARAMETERS, nullptr, &info_mode},
    {"PROCEDURES", TYPE_INT32, NAMES_MASK, SWITCH | MODE_NAMES, nullptr, &info_mode},
    {"SOURCE", TYPE_INT32, INFO_MASK, SWITCH | MODE_SOURCE, nullptr, &info_mode},
    {"STORE", TYPE_INT32, NAMES_MASK, KW_CLEAR, &info_store_given, &info_store},
    {"SYSTEM", TYPE_INT32, INFO_MASK, SWITCH | 0x200, nullptr, &info_mode},
    {"S_FUNCTIONS", TYPE_INT32, NAMES_MASK, SWITCH | 0x300, nullptr, &info_mode},
    {"S_PROCEDURES", TYPE_INT32, NAMES_MASK, SWITCH | 0x200, nullptr, &info_mode},
    {"UNRESOLVED", TYPE_INT32, NAMES_MASK, SWITCH | 1, nullptr, &info_unresolved},
    {"UNRESOLVED", TYPE_INT32, INFO_MASK, SWITCH | 1, nullptr, &info_unresolved},
    {"VARIABLES", TYPE_INT32, NAMES_MASK, KW_CLEAR, &info_variables_given, &info_variables_level},
    {"VARIABLES", TYPE_INT32, INFO_MASK, SWITCH | MODE_ROUTINE_VARIABLES, nullptr, &info_mode},
    {nullptr, 0, 0, 0, nullptr, nullptr},
};

VariableRecord* int16_result(int32_t value) {
    VariableRecord* result = new_temporary();
    result->type = TYPE_INT16;
    result->value.int16_value = static_cast<int16_t>(value);
    return result;
}

VariableRecord* int32_result(int32_t value) {
    VariableRecord* result = new_temporary();
    result->type = TYPE_INT32;
    result->value.int32_value = value;
    return result;
}

// A string array of the texts (shared), or the empty string when there are none.
VariableRecord* shared_names_result(const std::vector<const Symbol*>& names) {
    if (names.empty()) return new_string_temporary("");
    VariableRecord* result = new_string_array(static_cast<int32_t>(names.size()));
    auto* elements = static_cast<StringDescriptor*>(result->value.array.descriptor->data);
    for (size_t i = 0; i < names.size(); ++i) string_point_at_symbol(&elements[i], names[i]);
    return result;
}

// For names that must be copied, such as those held in local strings. As with the shared form, no
// names give a scalar empty string and not an array without elements.
VariableRecord* owned_names_result(const std::vector<std::string>& names) {
    if (names.empty()) return new_string_temporary("");
    VariableRecord* result = new_string_array(static_cast<int32_t>(names.size()));
    auto* elements = static_cast<StringDescriptor*>(result->value.array.descriptor->data);
    for (size_t i = 0; i < names.size(); ++i) string_set(&elements[i], names[i].c_str());
    return result;
}

// The two table bits shifted down give 0 to 3. S_FUNCTIONS sets 0x300 and so selects case 3;
// PROCEDURES sets only a low bit and takes the default.
Dictionary* selected_table(int32_t mode) {
    switch ((mode & MODE_TABLE_BITS) >> 8) {
    case 1: return user_functions;
    case 2: return builtin_procedures;
    case 3: return builtin_functions;
    default: return user_procedures;
    }
}

// Only the values of the user tables are RoutineHeader records, so this has to be true before a
// table value is cast to one.
bool user_table(int32_t mode) { return (mode & 0x200) == 0; }

// The scalar string text of an argument (MC_MUST_BE_SCALAR, MC_MUST_BE_STRING).
std::string scalar_text(VariableRecord* value) {
    if (value->flags & (VAR_ARRAY | VAR_STRUCTURE | VAR_FILE_ASSOCIATED))
        raise_message_var(MC_MUST_BE_SCALAR, value, MSG_ERROR);
    if (value->type != TYPE_STRING) raise_message_var(MC_MUST_BE_STRING, value, MSG_ERROR);
    const StringDescriptor& s = value->value.string;
    // The text is taken by its length, and a null text becomes the empty string.
    return s.text != nullptr ? std::string(s.text, s.length) : std::string();
}

Symbol* lookup_name(const std::string& text) {
    // Handled here because a length of 0 is given to intern_name elsewhere together with a whole
    // literal, so it does not stand for an empty name.
    if (text.empty()) return nullptr;
    // Looks the name up without adding it. A null result means that no such symbol exists, so no
    // table can hold a routine of that name.
    return intern_name(text.c_str(), static_cast<int32_t>(text.size()), INTERN_FOLD | INTERN_LOOKUP_ONLY,
                       MSG_ERROR);
}

std::string folded(const std::string& text) {
    std::string upper = text;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return upper;
}

// The named routine of a user table (MC_ROUTINE_NOT_FOUND naming it when it is not there).
RoutineHeader* named_routine(VariableRecord* argument, int32_t mode) {
    const std::string text = scalar_text(argument);
    Symbol* name = lookup_name(text);
    Dictionary* table = selected_table(mode);
    // Each missing piece, whether symbol, table or entry, ends in the same message with the name
    // in upper case.
    void* found = name != nullptr && table != nullptr ? dictionary_find_symbol(table, name) : nullptr;
    if (found == nullptr) raise_message(MC_ROUTINE_NOT_FOUND, MSG_ERROR, folded(text).c_str());
    // A builtin's entry is no RoutineHeader, so null is returned for it. routine_info refuses the
    // builtin tables for requests that need a named routine, and its callers therefore use the
    // result untested.
    return user_table(mode) ? static_cast<RoutineHeader*>(found) : nullptr;
}

// Collects every named entry of the chain, common block variables and entries without a slot
// included, which list_variables would partly leave out. A null routine gives no names.
std::vector<const Symbol*> chain_names(const RoutineHeader* routine) {
    std::vector<const Symbol*> names;
    if (routine == nullptr) return names;
    for (int32_t offset = routine->name_chain; offset != 0;) {
        const NameEntry* entry = name_entry_at(routine, offset);
        if (entry->name != nullptr) names.push_back(entry->name);
        offset = entry->next;
    }
    return names;
}

// Gathered by collect_routine: names[i] and values[i] belong to the same entry, so both must grow
// together.
struct TableWalk {
    std::vector<const Symbol*> names;
    std::vector<const void*> values;
    bool unresolved_only;
    bool user;
};

int32_t collect_routine(const void* key, void* value, void* user) {
    auto* walk = static_cast<TableWalk*>(user);
    // Asked for unresolved routines, this keeps only user routines without code. Builtins are
    // turned away before the cast, since their values are not routine headers. Without the request
    // everything is kept, with or without code.
    if (walk->unresolved_only && (!walk->user || has_code(static_cast<RoutineHeader*>(value)))) return 1;
    walk->names.push_back(static_cast<const Symbol*>(key));
    walk->values.push_back(value);
    return 1;
}

// An anonymous structure of two strings, NAME and PATH, per routine.
VariableRecord* source_records(const std::vector<const Symbol*>& names, const std::vector<const void*>& values,
                               bool user) {
    FieldSpec fields[] = {
        {"NAME", nullptr, TYPE_STRING, 0},
        {"PATH", nullptr, TYPE_STRING, 0},
        {nullptr, nullptr, 0, 0},
    };
    StructureDefinition* definition = define_structure(nullptr, fields);
    // At least one record is made, so no routines at all still gives a structure, whose two
    // strings the loop below does not fill.
    int32_t count = static_cast<int32_t>(std::max<size_t>(names.size(), 1));
    VariableRecord* result = nullptr;
    auto* data = static_cast<uint8_t*>(create_structure_variable(definition, 1, &count, &result, 1));
    // This gives up the local hold on the definition. From here on the layout is read through the
    // result's own structure pointer, not through definition.
    release_structure_definition(definition);
    const int32_t name_offset = structure_tag_at(result->value.array.structure, 0, MSG_ERROR, nullptr);
    const int32_t path_offset = structure_tag_at(result->value.array.structure, 1, MSG_ERROR, nullptr);
    const int32_t length = result->value.array.structure->element_length;
    for (size_t i = 0; i < names.size(); ++i) {
        // The product is formed in 64 bits, so a long table cannot overflow the offset.
        uint8_t* element = data + static_cast<int64_t>(i) * length;
        string_point_at_symbol(reinterpret_cast<StringDescriptor*>(element + name_offset), names[i]);
        const char* path = user ? newest_source_file(static_cast<const RoutineHeader*>(values[i])) : "";
        // The path is copied because it points into the routine's code block, which need not live
        // as long as the result. The name above can share the symbol's text.
        string_set(reinterpret_cast<StringDescriptor*>(element + path_offset), path);
    }
    return result;
}

// NUM_ARGS, NUM_KW_ARGS, then ARGS and KW_ARGS when their counts are not 0.
VariableRecord* parameter_record(const RoutineHeader* routine) {
    // A routine with X and Y as positional parameters and the keyword TITLE gives NUM_ARGS 2,
    // NUM_KW_ARGS 1, ARGS of "X" and "Y", and KW_ARGS of "TITLE".
    std::vector<std::string> positional;
    std::vector<std::string> keyword;
    if (routine != nullptr)
        for (int32_t i = 0; i < routine->parameter_count; ++i) {
            bool is_keyword = false;
            const char* name = parameter_name(routine, i, &is_keyword);
            (is_keyword ? keyword : positional).push_back(name);
        }
    // Room for the most tags possible. values and names are filled in step, the value first and n
    // raised with the name, so the order here is the order of the tags.
    VariableRecord* values[4];
    Symbol* names[4];
    int32_t n = 0;
    values[n] = int32_result(static_cast<int32_t>(positional.size()));
    names[n++] = intern_name("NUM_ARGS", 0, 0, MSG_ERROR);
    values[n] = int32_result(static_cast<int32_t>(keyword.size()));
    names[n++] = intern_name("NUM_KW_ARGS", 0, 0, MSG_ERROR);
    // An empty list adds no tag, so the result has from two to four tags and a reader should check
    // the counts first.
    if (!positional.empty()) {
        values[n] = owned_names_result(positional);
        names[n++] = intern_name("ARGS", 0, 0, MSG_ERROR);
    }
    if (!keyword.empty()) {
        values[n] = owned_names_result(keyword);
        names[n++] = intern_name("KW_ARGS", 0, 0, MSG_ERROR);
    }
    TagNameEntry* entries[4];
    for (int32_t i = 0; i < n; ++i) entries[i] = tag_name_entry(names[i], 1);
    return structure_from_values(values, n, nullptr, entries, 0, 1, 1);
}

// FETCH and STORE.
VariableRecord* variable_access(int32_t count, VariableRecord** positional) {
    // STORE wins when both keywords are given. It needs two arguments, the name and the new value,
    // where FETCH needs just the name.
    const bool storing = info_store_given != 0;
    if (count < 1 || (storing && count < 2)) raise_message(MC_WRONG_ARGUMENT_COUNT, MSG_ERROR);
    const std::string text = scalar_text(positional[0]);
    Symbol* name = lookup_name(text);
    // The number means two things: a level of the call stack, or with COMMON_BLOCK the index of a
    // variable in the named block.
    const int32_t level = storing ? info_store : info_fetch;
    VariableRecord* variable = nullptr;
    if (info_common) {
        auto* block = name != nullptr && common_blocks != nullptr
                          ? static_cast<CommonBlock*>(dictionary_find_symbol(common_blocks, name))
                          : nullptr;
        // One message covers an unknown block and an index outside 0 .. variable_count - 1; the
        // test for null has to come first.
        if (block == nullptr || level < 0 || level >= block->variable_count)
            raise_message(MC_COMMON_BLOCK_TOO_SMALL, MSG_ERROR, folded(text).c_str());
        variable = &block->variables[level];
    } else {
        CallFrame* frame = frame_at_level(level);
        RoutineHeader* routine = frame ? frame->routine : nullptr;
        if (routine != nullptr && name != nullptr) {
            const int32_t offset = routine_name_lookup(name, routine, &routine->name_chain, 0, 0);
            if (offset != 0) variable = name_entry_variable(name_entry_at(routine, offset), frame);
        }
        if (variable == nullptr) raise_message(MC_UNDEFINED_VARIABLE, MSG_ERROR, folded(text).c_str());
    }
    // FETCH returns the variable's own record and not a copy, so the caller must not treat it as a
    // temporary.
    if (!storing) return variable;
    copy_variable(positional[1], variable);
    return int16_result(1);
}

VariableRecord* routine_info(int32_t mask, int32_t argc, VariableRecord** argv, const char* keywords) {
    // The keywords the other builtin sees are not reset by this caller's mask.
    info_mode = info_common = info_unresolved = 0;
    // Cleared by hand, because a keyword that only the other builtin accepts would otherwise keep
    // its value from that builtin's last call.
    info_fetch = info_fetch_given = info_store = info_store_given = 0;
    info_variables_level = info_variables_given = info_argument_level = info_argument_given = 0;
    std::vector<VariableRecord*> positional(static_cast<size_t>(std::max(argc, 1)), nullptr);
    ArgumentRecord arguments = {argc, argv, keywords, routine_info_keywords, positional.data(), mask};
    const int32_t count = process_arguments(&arguments);
    // Access to a single variable comes before all else; other request keywords given with it are
    // ignored.
    if (info_fetch_given || info_store_given) return variable_access(count, positional.data());

    int32_t mode = info_mode;
    // These two keywords carry a level number and so cannot set a mode bit themselves. Their bits
    // are added here, so that the switch and the conflict test see them like the rest.
    if (info_variables_given) mode |= MODE_LEVEL_VARIABLES;
    if (info_argument_given) mode |= MODE_ARGUMENT_NAMES;
    int32_t low = mode & 0xff;
    // No request means a list of names, also for ROUTINE_INFO. With FUNCTIONS alone the mode is
    // 0x100, its low byte is 0, and the names of the user functions are returned.
    if (low == 0) low = MODE_NAMES;
    // Builtin tables and UNRESOLVED make sense only for plain names. The cases below depend on
    // this test: they use the result of named_routine as a real header.
    if (low != MODE_NAMES && ((mode & 0x200) != 0 || info_unresolved))
        raise_message(MC_CONFLICTING_KEYWORDS, MSG_ERROR);

    switch (low) {
    case MODE_NAMES:
    case MODE_SOURCE: {
        Dictionary* table = selected_table(mode);
        TableWalk walk{{}, {}, info_unresolved != 0, user_table(mode)};
        // With a name given, SOURCE returns the one record of that routine and does not walk the
        // table.
        if (low == MODE_SOURCE && count > 0) {
            RoutineHeader* routine = named_routine(positional[0], mode);
            walk.names.push_back(routine->name);
            walk.values.push_back(routine);
            return source_records(walk.names, walk.values, true);
        }
        if (table != nullptr) dictionary_visit(table, &walk, collect_routine);
        if (low == MODE_NAMES) return shared_names_result(walk.names);
        return source_records(walk.names, walk.values, walk.user);
    }
    case MODE_PARAMETER_NAMES: {
        if (count < 1) raise_message(MC_WRONG_ARGUMENT_COUNT, MSG_ERROR);
        RoutineHeader* routine = named_routine(positional[0], mode);
        std::vector<std::string> names;
        for (int32_t i = 0; i < routine->parameter_count; ++i) {
            bool keyword = false;
            // Keyword and positional parameters come in one list in declaration order; the keyword
            // flag is not used here.
            names.push_back(parameter_name(routine, i, &keyword));
        }
        return owned_names_result(names);
    }
    case MODE_PARAMETERS:
        if (count < 1) raise_message(MC_WRONG_ARGUMENT_COUNT, MSG_ERROR);
        return parameter_record(named_routine(positional[0], mode));
    case MODE_ROUTINE_VARIABLES:
        if (count < 1) raise_message(MC_WRONG_ARGUMENT_COUNT, MSG_ERROR);
        return shared_names_result(chain_names(named_routine(positional[0], mode)));
    case MODE_LEVEL_VARIABLES: {
        CallFrame* frame = frame_at_level(info_variables_level);
        // A level without a frame or routine is no error and gives the empty string.
        return shared_names_result(chain_names(frame ? frame->routine : nullptr));
    }
    case MODE_LEVEL_COUNT: return int32_result(frame_stack_depth);
    case MODE_ARGUMENT_NAMES: {
        if (count < 1) raise_message(MC_CONFLICTING_KEYWORDS, MSG_ERROR);
        CallFrame* frame = frame_at_level(info_argument_level);
        std::vector<std::string> names;
        for (int32_t i = 0; i < count; ++i) {
            NameEntry* entry = frame ? find_variable_name_entry(positional[i], frame) : nullptr;
            // An argument with no name in that frame, such as an expression, gives an empty
            // string, so element i still answers for argument i.
            names.push_back(entry && entry->name ? entry->name->text : "");
        }
        VariableRecord* result = new_string_array(count);
        auto* elements = static_cast<StringDescriptor*>(result->value.array.descriptor->data);
        for (int32_t i = 0; i < count; ++i) string_set(&elements[i], names[static_cast<size_t>(i)].c_str());
        return result;
    }
    // Two request bits together, for example 2 | 8 = 10, match no case and end here as a conflict.
    default: raise_message(MC_CONFLICTING_KEYWORDS, MSG_ERROR);
    }
    return nullptr;
}

// The row joins the name users type to its function, and the two do not resemble each other:
// variable_at_level_builtin answers ROUTINE_NAMES and set_variable_at_level_builtin answers
// ROUTINE_INFO.
const BuiltinEntry information_functions[] = {
    {variable_at_level_builtin, "ROUTINE_NAMES", 0, 63, BUILTIN_ACCEPTS_KEYWORDS, 0},
    {set_variable_at_level_builtin, "ROUTINE_INFO", 0, 1, BUILTIN_ACCEPTS_KEYWORDS, 0},
};

const BuiltinEntry information_procedures[] = {
    {help_builtin, "HELP", 0, 63, BUILTIN_ACCEPTS_KEYWORDS, 0},
};

}  // namespace

VariableRecord* variable_at_level_builtin(int32_t argc, VariableRecord** argv, const char* keywords) {
    return routine_info(NAMES_MASK, argc, argv, keywords);
}

VariableRecord* set_variable_at_level_builtin(int32_t argc, VariableRecord** argv, const char* keywords) {
    return routine_info(INFO_MASK, argc, argv, keywords);
}

// The count is taken from the array itself, so a row added above is registered without another
// change.
const BuiltinTable information_builtin_functions = {information_functions, static_cast<int32_t>(std::size(information_functions))};
const BuiltinTable information_builtin_procedures = {information_procedures, static_cast<int32_t>(std::size(information_procedures))};

