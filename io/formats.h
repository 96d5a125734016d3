// Explicit formats: a parenthesised list of edit codes compiled into a flat
// list of items (groups linked in), and the two interpreters that run the
// list over the elements of the transfer's current leaf variable, with the
// transfer line as the record. Data codes take one element each, control
// codes move within the line or end records, groups repeat, and the last
// top-level group is rescanned when the values outlast the format.
#pragma once

#include <cstdint>
#include <memory>

// ---------------------------------------------------------------------------
// Items
// ---------------------------------------------------------------------------
enum FormatItemKind : uint8_t {
    FI_TEXT = 0,          // 'text' or "text"
    FI_GROUP_OPEN = 1,    // (
    FI_GROUP_CLOSE = 2,   // )
    FI_SLASH = 3,         // a run of /
    FI_COMMA = 4,         // , (removed while compiling)
    FI_COLON = 5,         // :
    FI_DOLLAR = 6,        // $
    FI_I = 7,             // Iw.m decimal integer
    FI_O = 8,             // Ow.m octal integer
    FI_HEX_LOWER = 9,     // zw.m hexadecimal, lower case
    FI_HEX_UPPER = 10,    // Zw.m hexadecimal, upper case
    FI_F = 11,            // Fw.d (also D) fixed point
    FI_E_LOWER = 12,      // ew.dEe
    FI_E_UPPER = 13,      // Ew.dEe
    FI_G_LOWER = 14,      // gw.dEe
    FI_G_UPPER = 15,      // Gw.dEe
    FI_A = 16,            // Aw characters
    FI_H = 17,            // nH followed by n characters
    FI_X = 18,            // nX columns
    FI_Q = 19,            // Q characters left in the input record
    FI_T = 20,            // Tn column
    FI_TL = 21,           // TLn columns left
    FI_TR = 22,           // TRn columns right
};
constexpr int32_t FORMAT_ITEM_KIND_COUNT = 23;

// Data items take one element each.
inline bool is_format_data_item(int32_t kind) { return (kind >= FI_I && kind <= FI_A) || kind == FI_Q; }

// One item of a compiled format. Fields not given in the text are -1.
struct FormatItem {
    uint8_t kind;            // FormatItemKind
    int16_t repeat_given;    // non-zero when the text gave a repeat count
    const char* position;    // the item's first character in the format text
    int32_t repeat;          // 1 when not given; "/": the number of slashes; nH: n
    int32_t width;           // data codes; the column count of T, TL and TR
    const char* text;        // quoted text and nH
    FormatItem* link;        // "(": the enclosing "(" (null for the outermost); ")": its "("
    int32_t remaining;       // "(": repetitions left while running
    int32_t digits;          // .m or .d; for quoted text and nH the text length
    int32_t exponent;        // Ee
};

constexpr int32_t FORMAT_ITEM_SLOTS = 200;   // items from the text, plus the end item
constexpr int32_t FORMAT_ITEM_LIMIT = FORMAT_ITEM_SLOTS - 1;
constexpr int32_t FORMAT_REPEAT_MAX = 32767;
constexpr int32_t FORMAT_FIELD_MAX = 255;    // widths, digits, exponent digits and nH counts
constexpr int32_t FORMAT_A_INPUT_MAX = 256;  // characters of an A field without a width

// The one compiled format; each formatted transfer compiles into it.
struct CompiledFormat {
    const char* text;        // the format text
    const char* scan;        // scan position while compiling
    FormatItem items[FORMAT_ITEM_SLOTS];
    FormatItem* cursor;      // the current item
    FormatItem* end_item;    // the "/" appended after the outermost ")"
    FormatItem* rescan_item; // where the list resumes after the end item
    int32_t data_items_per_pass;   // repeats of data items times their groups' repeats
    int32_t rescan_data_items;     // the same, from the rescan item to the end
    int32_t dollar_count;          // "$" items (a leading "$" is not one)
    int32_t repetitions_left;      // of the current data item; 0: not started
};
extern CompiledFormat compiled_format;

// ---------------------------------------------------------------------------
// Interfaces
// ---------------------------------------------------------------------------

// Compiles the text into compiled_format; a bad format prints the caret
// line and raises its message (action 3).
void compile_format(const char* format);

// Runs the list over the transfer's current leaf variable (output or
// input). Without a current variable it runs the prologue: output writes
// the items before the first data item (the whole format when no variable
// follows); input reads the first record.
void run_format_output();
void run_format_input();

// Called after every formatted transfer; nothing is left to settle.
void end_format();

// Puts the whole state of the engine aside for the scope: the compiled
// format, the walk over the current leaf, the transfer's state and the used
// part of its line. A conversion that runs while a formatted transfer is in
// progress (a table cell drawn during a wait inside a read) leaves that
// transfer as it found it.
class FormatEngineScope {
public:
    FormatEngineScope();
    ~FormatEngineScope();
    FormatEngineScope(const FormatEngineScope&) = delete;
    FormatEngineScope& operator=(const FormatEngineScope&) = delete;

private:
    struct Saved;
    std::unique_ptr<Saved> saved_;
};

// Prints the message prefix and the format text, then a caret under the
// position; a non-zero code is then raised (action 3) with the argument.
void format_error_caret(const char* position, int32_t code, const char* argument);

// Reads one item at the scan position into the cursor slot; returns its kind.
int32_t next_format_token();

// An optional sign and decimal digits at the scan position; -1 and found 0
// when no digit follows. With check set, a value outside minimum..maximum
// prints the caret at the number and raises MC_FORMAT_NUMBER_RANGE.
int32_t read_format_number(int32_t check, int32_t minimum, int32_t maximum, int32_t* found);

// MC_FORMAT_NUMBER_RANGE with the caret at position when value lies outside minimum..maximum.
void check_format_range(const char* position, int32_t value, int32_t minimum, int32_t maximum);

// Fills the fields of a copy of a data item that the text left out (-1),
// by the type the element is converted from (complex values count as their
// component type).
void default_format_fields(FormatItem* item, int32_t type);

// The name of an item's kind in messages.
const char* format_item_name(int32_t kind);
