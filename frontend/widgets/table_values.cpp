// The table widget's value model.
#include "frontend/widgets/table_values.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <cstring>
#include <new>
#include <vector>

#include "core/runtime/conversion.h"
#include "core/runtime/display_names.h"
#include "include/window_ops.h"
#include "core/runtime/memory.h"
#include "core/runtime/number_scan.h"
#include "core/runtime/strings.h"
#include "core/runtime/structure_values.h"
#include "core/runtime/structures.h"
#include "core/runtime/temporaries.h"
#include "core/runtime/variables.h"
#include "include/file_unit_types.h"
#include "include/message_codes.h"
#include "include/recovery_point.h"
#include "io/formats.h"
#include "io/transfer.h"

namespace {

// Gives the table a record of its own on the heap. A null or undefined source gives null, so the
// rest of the code tests a null pointer for "no value" and need not look for an undefined record.
// The result is released with release_record, which uses the same block name.
VariableRecord* owned_copy(VariableRecord* source) {
    if (source == nullptr || source->type == TYPE_UNDEFINED) return nullptr;
    auto* record = static_cast<VariableRecord*>(allocate_block(sizeof(VariableRecord), "table value", MSG_ERROR));
    *record = VariableRecord{};
    // A temporary's value is taken over; the temporary itself stays with
    // whoever holds it (an argument's is released by the caller).
    move_variable(source, record, false);
    // The table's record belongs to the table from here on. A leftover temporary mark would let
    // code that releases temporaries take it, and a constant mark describes the source rather than
    // this record.
    record->flags &= static_cast<uint8_t>(~(VAR_TEMPORARY | VAR_CONSTANT));
    return record;
}

// Takes the pointer by reference and clears it, so releasing the same field a second time does
// nothing. The value goes before the block, because the block holds what is needed to find the
// value.
void release_record(VariableRecord*& record) {
    if (record == nullptr) return;
    free_variable_value(record);
    release_block(record, "table value", MSG_ERROR);
    record = nullptr;
}

// The value seen as a matrix: its first dimension (fast) and the rest
// (slow); the table's columns run along the fast one in row-major order.
struct Shape {
    // Element (f, s) lies at index f + s * fast. Dimensions beyond the second are folded into
    // slow: an array of 4 x 3 x 2 is seen as 4 x 6.
    int32_t fast, slow;
};

Shape shape_of(const VariableRecord* v) {
    const ArrayDescriptor* d = v->value.array.descriptor;
    // The tags are not a dimension of the array: with fast fixed at 1 a structure element moves as
    // one piece, whatever its tags are.
    if (v->type == TYPE_STRUCTURE) return Shape{1, d->element_count};   // one element per row
    // At least 1, since it is the divisor of the next line.
    const int32_t fast = std::max(1, d->dimensions[0]);
    return Shape{fast, d->element_count / fast};
}

// Releases the strings of count elements of the value's type at data.
void release_strings(VariableRecord* v, char* data, int32_t count) {
    // Besides freeing the texts this zeroes the elements, so that a later release of the whole
    // array finds empty strings and does not free the same texts again. The zeroing applies to
    // numeric elements too, where it does no harm to data that is being dropped.
    if (count <= 0) return;
    if (v->type == TYPE_STRING) {
        string_free(reinterpret_cast<StringDescriptor*>(data), count);
    } else if (v->type == TYPE_STRUCTURE) {
        release_structure_strings(v->value.array.structure, data, count);
    }
    std::memset(data, 0, static_cast<size_t>(count) * static_cast<size_t>(v->value.array.descriptor->element_size));
}

}  // namespace

// Builds the array anew in the shape new_fast x new_slow. The maps run from new index to old
// index, and a result outside the old shape (such as -1) leaves a zeroed element. Elements are
// moved and not copied, so the maps must not give the same old index twice: two new strings would
// then share one text.
void reshape_table_array(VariableRecord* v, int32_t new_fast, int32_t new_slow, const TableIndexMap& map_fast,
                         const TableIndexMap& map_slow) {
    ArrayDescriptor* old = v->value.array.descriptor;
    const Shape s = shape_of(v);
    const int32_t size = old->element_size;
    char* const old_data = static_cast<char*>(old->data);
    // An empty shape drops the value altogether. The strings are freed and zeroed first, then the
    // array; the table's reshape below recognises this outcome by the undefined type and releases
    // the record as well.
    if (new_fast <= 0 || new_slow <= 0) {
        release_strings(v, old_data, old->element_count);
        free_variable_value(v);
        return;
    }
    // Bounds first, so that a refusal changes nothing.
    const int64_t count = static_cast<int64_t>(new_fast) * new_slow;
    // The tests are ordered: once count is known to fit 32 bits, count * size cannot overflow 64
    // bits.
    if (count > INT32_MAX || count * size > INT32_MAX) raise_message(MC_SIZE_OVERFLOW, MSG_ERROR);
    // One mark for each old element, telling the clean-up pass whether its strings have found a
    // new owner.
    std::vector<uint8_t> taken(static_cast<size_t>(old->element_count), 0);
    const int32_t dims[2] = {new_fast, new_slow};
    // A vector stays a vector as long as there is one row; adding a second row makes it
    // two-dimensional. An array that already had two dimensions keeps both, even when a single row
    // remains.
    const int32_t rank = old->dimension_count <= 1 && new_slow == 1 ? 1 : 2;
    // The taken elements move into the new data; the rest are released.
    auto move_elements = [&](char* data) {
        for (int32_t j = 0; j < new_slow; ++j) {
            const int32_t sj = map_slow(j);
            if (sj < 0 || sj >= s.slow) continue;
            for (int32_t i = 0; i < new_fast; ++i) {
                const int32_t fi = map_fast(i);
                if (fi < 0 || fi >= s.fast) continue;
                const int64_t from = fi + static_cast<int64_t>(sj) * s.fast;
                // The raw bytes are copied, string descriptors included, so for a moment the old
                // and the new element point to the same text. In an old array 3 wide, the element
                // at fast 2, slow 1 comes from index 2 + 1 * 3 = 5.
                std::memcpy(data + (i + static_cast<int64_t>(j) * new_fast) * size, old_data + from * size,
                            static_cast<size_t>(size));
                taken[static_cast<size_t>(from)] = 1;
            }
        }
        // Settles who owns the strings. A moved element is zeroed in the old data, otherwise
        // freeing the old array would free texts the new one now holds; an element no map asked
        // for has its strings freed here.
        for (int32_t k = 0; k < old->element_count; ++k)
            if (taken[static_cast<size_t>(k)]) std::memset(old_data + static_cast<int64_t>(k) * size, 0, size);
            else release_strings(v, old_data + static_cast<int64_t>(k) * size, 1);
    };
    // A structure array is created with new_slow elements and new_fast plays no part in its size,
    // so callers must pass 1 for it, as the insert and delete functions do by keeping the fast
    // count at 0. The elements have to move before move_variable replaces v's value, which is
    // where they come from.
    if (v->type == TYPE_STRUCTURE) {
        VariableRecord* fresh = nullptr;
        char* data = static_cast<char*>(
            create_structure_variable(v->value.array.structure, 1, &new_slow, &fresh, 1));
        move_elements(data);
        move_variable(fresh, v, false);
        release_temporary(fresh);
        return;
    }
    VariableRecord fresh{};
    fresh.type = v->type;
    ArrayDescriptor* d = create_array(rank, dims, &fresh, size);
    // Elements that no map fills must read as 0 or as an empty string, and string descriptors must
    // be valid for a later release.
    std::memset(d->data, 0, static_cast<size_t>(d->data_bytes));
    char* data = static_cast<char*>(d->data);
    move_elements(data);
    // The new value comes from a local record without these marks. They say who holds v and not
    // what it contains, so they are carried across the move.
    const uint8_t keep = v->flags & (VAR_TEMPORARY | VAR_CONSTANT);
    move_variable(&fresh, v, true);
    v->flags |= keep;
}

namespace {

// The table's value reshaped; an empty shape leaves the table without one.
void reshape(TableData* table, int32_t new_fast, int32_t new_slow, const TableIndexMap& map_fast,
             const TableIndexMap& map_slow) {
    // The caller must have checked with shaped_value that there is a value. It must also read
    // table->value again afterwards, because an empty result releases the record and clears the
    // pointer.
    reshape_table_array(table->value, new_fast, new_slow, map_fast, map_slow);
    if (table->value->type == TYPE_UNDEFINED) release_record(table->value);
}

// Whether the value has rows and columns to change (arrays of at most two
// dimensions and structure arrays); a scalar raises MC_TABLE_VALUE.
bool shaped_value(TableData* table) {
    VariableRecord* v = table->value;
    if (v == nullptr) return false;
    if (!is_array(v)) raise_message(MC_TABLE_VALUE, MSG_ERROR);
    // Structure arrays pass with more dimensions, because shape_of takes them as a plain list of
    // elements.
    if (v->value.array.descriptor->dimension_count > 2 && v->type != TYPE_STRUCTURE)
        raise_message(MC_TABLE_VALUE, MSG_ERROR);
    return true;
}

}  // namespace

// Overwrites the fields without releasing what they held, so it is meant for a new TableData or
// one that went through free_table_data. Both edit cell indexes start at -1. The structure flag is
// derived from the stored value, so the caller's flags need not carry it.
void init_table_data(TableData* table, VariableRecord* value, VariableRecord* formats, uint32_t flags) {
    *table = TableData{nullptr, nullptr, flags, -1, -1};
    table->value = owned_copy(value);
    table->formats = owned_copy(formats);
    if (table->value != nullptr && table->value->type == TYPE_STRUCTURE) table->flags |= TABLE_STRUCTURE_VALUE;
}

// May be called on a table without value or formats, and again after itself, as release_record
// skips null and clears the pointers. The flags are left alone.
void free_table_data(TableData* table) {
    release_record(table->value);
    release_record(table->formats);
}

// Gives the size as the user sees it, 0 x 0 without a value. A vector of 5 is 5 columns by 1 row,
// or 1 column by 5 rows when the table is column-major. A structure array of 10 elements with 3
// tags is 3 columns by 10 rows, turned round in the same way.
void table_dimensions(const TableData* table, int32_t* columns, int32_t* rows) {
    int32_t c = 0, r = 0;
    const VariableRecord* v = table->value;
    if (v != nullptr) {
        if (!is_array(v)) raise_message(MC_TABLE_VALUE, MSG_ERROR);
        const ArrayDescriptor* d = v->value.array.descriptor;
        if (v->type == TYPE_STRUCTURE) {
            c = v->value.array.structure->tag_count;
            r = d->element_count;
        } else {
            c = d->dimensions[0];
            r = d->dimension_count > 1 ? d->dimensions[1] : 1;
        }
        if (table->flags & TABLE_COLUMN_MAJOR) std::swap(c, r);
    }
    *columns = c;
    *rows = r;
}

// Finds a cell in the table's own storage and tells its type; null means there is no such cell.
// The pointer is good until the value is reshaped or replaced. Reading, writing and formatting all
// go through here, so the column-major rule and the bounds are applied in one place.
void* table_cell_address(const TableData* table, int32_t column, int32_t row, int32_t* type) {
    *type = TYPE_UNDEFINED;
    VariableRecord* v = table->value;
    if (v == nullptr || column < 0 || row < 0) return nullptr;
    // From here on column is the index along the first dimension (or the tag) and row the index
    // along the second (or the element), whatever the orientation.
    if (table->flags & TABLE_COLUMN_MAJOR) std::swap(column, row);
    if (!is_array(v)) {
        // A scalar value has the single cell 0, 0.
        if (column != 0 || row != 0) return nullptr;
        *type = v->type;
        return &v->value;
    }
    const ArrayDescriptor* d = v->value.array.descriptor;
    char* data = static_cast<char*>(d->data);
    if (v->type == TYPE_STRUCTURE) {
        StructureDefinition* def = v->value.array.structure;
        if (column >= def->tag_count || row >= d->element_count) return nullptr;
        const StructureTag& tag = def->tags[column];
        *type = tag.declaration.type;
        // One element is element_length bytes and the tag lies at a fixed offset in it. The row is
        // widened to 64 bits first, because the product can pass 32 bits in a large table.
        return data + static_cast<int64_t>(row) * def->element_length + tag.offset;
    }
    const int32_t d2 = d->dimension_count > 1 ? d->dimensions[1] : 1;
    if (column >= d->dimensions[0] || row >= d2) return nullptr;
    *type = v->type;
    // With dimensions 4 x 3, column 1 of row 2 is element 1 + 2 * 4 = 9. In a column-major table
    // the same cell was swapped above and is element 2 + 1 * 4 = 6.
    return data + (column + static_cast<int64_t>(row) * d->dimensions[0]) * d->element_size;
}

// Turns the request for columns and rows into ranges along the fast and slow dimensions, checks
// both, and then reshapes once. Both ranges therefore refer to the table as it was before the
// call, and deleting columns cannot shift the rows meant. The result is 0 when there is no value
// or the request is refused.
int32_t delete_table_rows_columns(TableData* table, int32_t columns, int32_t first_column, int32_t column_count,
                                  int32_t rows, int32_t first_row, int32_t row_count) {
    if (!shaped_value(table)) return 0;
    VariableRecord* v = table->value;
    const bool column_major = (table->flags & TABLE_COLUMN_MAJOR) != 0;
    const Shape s = shape_of(v);
    // Along the fast dimension run the columns (row-major) or the rows.
    int32_t fast_first = column_major ? first_row : first_column, fast_count = column_major ? row_count : column_count;
    int32_t slow_first = column_major ? first_column : first_row, slow_count = column_major ? column_count : row_count;
    bool fast = column_major ? rows != 0 : columns != 0;
    bool slow = column_major ? columns != 0 : rows != 0;
    if (v->type == TYPE_STRUCTURE) {
        // Whole elements only: a structure array is one element per row
        // (row-major) or per column.
        if (!slow) return 0;
        // A request that also names tags still deletes the elements; the part about the tags is
        // dropped.
        fast = false;
    }
    // The start must lie inside the dimension and the count must be positive. Both dimensions are
    // tested before anything moves, so a bad row range also keeps the columns from being deleted.
    auto bad = [](int32_t first, int32_t count, int32_t size) { return count <= 0 || first < 0 || first >= size; };
    if ((fast && bad(fast_first, fast_count, s.fast)) || (slow && bad(slow_first, slow_count, s.slow))) {
        raise_message(MC_TABLE_DELETE_RANGE, MSG_CONTINUE);
        return 0;
    }
    // A count that reaches past the end is cut to what is there: from 3 on in a dimension of 5, a
    // count of 10 becomes 2. The subtraction cannot go wrong, since the start was found to lie
    // inside.
    if (fast) fast_count = std::min(fast_count, s.fast - fast_first);
    else fast_count = 0;
    if (slow) slow_count = std::min(slow_count, s.slow - slow_first);
    else slow_count = 0;
    auto keep = [](int32_t first, int32_t count) {
        // Maps a new index to the old one by jumping over the gap. Deleting 2 from position 1 in a
        // dimension of 5 gives 0 to 0, 1 to 3 and 2 to 4; the old 1 and 2 are not asked for and so
        // get released. A count of 0 gives the identity.
        return [first, count](int32_t i) { return i < first ? i : i + count; };
    };
    reshape(table, s.fast - fast_count, s.slow - slow_count, keep(fast_first, fast_count),
            keep(slow_first, slow_count));
    // Deleting the last row or column has released the value, and the flag must not outlive it.
    if (table->value == nullptr) table->flags &= ~TABLE_STRUCTURE_VALUE;
    return 1;
}

// The counterpart of the deletion, with one reshape for both dimensions. A count of 0 or less
// means nothing to insert there, and for a structure array an insertion along the tags is ignored.
// The result is 0 when nothing is left to do.
int32_t insert_table_rows_columns(TableData* table, int32_t columns, int32_t column_position, int32_t column_count,
                                  int32_t rows, int32_t row_position, int32_t row_count) {
    if (!shaped_value(table)) return 0;
    VariableRecord* v = table->value;
    const bool column_major = (table->flags & TABLE_COLUMN_MAJOR) != 0;
    const Shape s = shape_of(v);
    int32_t fast_at = column_major ? row_position : column_position, fast_count = column_major ? row_count : column_count;
    int32_t slow_at = column_major ? column_position : row_position, slow_count = column_major ? column_count : row_count;
    const bool fast = (column_major ? rows != 0 : columns != 0) && fast_count > 0 && v->type != TYPE_STRUCTURE;
    const bool slow = (column_major ? columns != 0 : rows != 0) && slow_count > 0;
    if (!fast && !slow) return 0;
    if (!fast) fast_count = 0;
    if (!slow) slow_count = 0;
    // Positions are forced into the table instead of being refused, so one beyond the end appends
    // and a negative one inserts at the front.
    fast_at = std::clamp(fast_at, 0, s.fast);
    slow_at = std::clamp(slow_at, 0, s.slow);
    const int64_t new_fast = static_cast<int64_t>(s.fast) + fast_count;
    const int64_t new_slow = static_cast<int64_t>(s.slow) + slow_count;
    const int64_t size = v->value.array.descriptor->element_size;
    // Has to be tested on the 64-bit numbers, before they are narrowed for reshape. The order
    // keeps the products themselves in range: two factors within 32 bits first, then their
    // product, then the bytes. It also ensures that at + count in the map below fits.
    if (new_fast > INT32_MAX || new_slow > INT32_MAX || new_fast * new_slow > INT32_MAX ||
        new_fast * new_slow * size > INT32_MAX)
        raise_message(MC_SIZE_OVERFLOW, MSG_ERROR);
    auto place = [](int32_t at, int32_t count) {
        // New positions inside the gap map to -1, which leaves them zeroed. Inserting 2 at
        // position 1 gives 0 to 0, 1 and 2 to -1, and 3 to 1.
        return [at, count](int32_t i) { return i < at ? i : i < at + count ? -1 : i - count; };
    };
    reshape(table, static_cast<int32_t>(new_fast), static_cast<int32_t>(new_slow), place(fast_at, fast_count),
            place(slow_at, slow_count));
    return 1;
}

// ---------------------------------------------------------------------------
// Cell texts
// ---------------------------------------------------------------------------

namespace {

// The shortest of the usual precisions that reads back to the same number.
void plain_real(char* out, size_t size, double value, bool single) {
    // 9 digits for a float and 17 for a double are enough to restore any finite IEEE number, so
    // the loop ends with an exact text at the latest there. Starting lower keeps the text short:
    // 0.1 comes out as 0.1 and not with a tail of digits. A NaN is not equal to itself, so it runs
    // to the end and keeps the last text.
    const int32_t from = single ? 6 : 15, to = single ? 9 : 17;
    for (int32_t digits = from; digits <= to; ++digits) {
        std::snprintf(out, size, "%.*g", digits, value);
        if (single ? std::strtof(out, nullptr) == static_cast<float>(value) : std::strtod(out, nullptr) == value)
            return;
    }
}

void put_text(char* buffer, int32_t size, const char* text) {
    if (size <= 0) return;
    std::snprintf(buffer, static_cast<size_t>(size), "%s", text);
}

// Scans one integer: the count of items converted, the value in *out.
int32_t scan_integer(const char* text, int32_t* out) {
    char* end = nullptr;
    errno = 0;
    // Reading stops at the first character that is no digit, so "12abc" gives 12. The low 32 bits
    // are kept, so 4294967297 gives 1; the conversion through unsigned types spells out that
    // wrapping.
    const long long v = std::strtoll(text, &end, 10);
    if (end == text) return 0;
    *out = static_cast<int32_t>(static_cast<uint32_t>(static_cast<unsigned long long>(v)));
    return 1;
}

// Scans reals (two for a pair "(re, im)"; a text without the pair gives the
// real part alone): the count converted.
int32_t scan_reals(const char* text, bool pair, double* re, double* im) {
    // prepare_number_text works on the characters in place, hence the writable copy.
    // restore_number_text has to follow once the scans are finished.
    std::string work(text);
    std::vector<char> buffer(work.begin(), work.end());
    buffer.push_back('\0');
    prepare_number_text(buffer.data(), pair ? 1 : 0);
    int32_t n = 0;
    *im = 0;
    if (pair) {
        n = std::sscanf(buffer.data(), " (%lf ,%lf", re, im);
        // With fewer than two numbers the text is read again as a plain real. "(1,2)" gives 2 and
        // "3.5" gives 1 with an imaginary part of 0, while "(3" gives 0, because the second scan
        // stops at the parenthesis.
        if (n < 2) {
            n = std::sscanf(buffer.data(), "%lf", re);
            *im = 0;
        }
    } else {
        n = std::sscanf(buffer.data(), "%lf", re);
    }
    restore_number_text();
    // sscanf reports an empty text as a negative count, which callers would take for success.
    return n < 0 ? 0 : n;
}

// ---------------------------------------------------------------------------
// Explicit formats: the cell runs through the transfer engine as a scratch
// scalar, the caller's buffer standing for the record.
// ---------------------------------------------------------------------------

constexpr int32_t CELL_FORMAT_OUTPUT = TRANSFER_PRINT_FORMAT | TF_TEXT_BUFFER | TF_NO_CONSOLE_HOOK;
constexpr int32_t CELL_FORMAT_INPUT = TRANSFER_READ_FORMAT | TF_NO_CONSOLE_HOOK;

// Carries the caller's buffers to the two record callbacks below, which get no argument of ours
// from the transfer engine.
struct CellRecord {
    char* buffer;       // output: receives the last record written
    int32_t size;       // 0 on input: nothing is written back
    const char* input;  // input: the text offered as every record
};
// Points to a record on the stack of convert_through_format while a conversion runs and is null
// outside one. It is shared state, so a nested conversion has to put back the record it found.
CellRecord* cell_record = nullptr;

// Record end: the text written so far becomes the cell text (a trailing
// line feed dropped unless it is the whole record, cut to the buffer), and
// the next record starts afresh, so that of several records the last stays.
void cell_text_record_end() {
    TransferLine& line = transfer_line;
    int32_t length = std::clamp(line.length, 0, TRANSFER_LINE_SIZE - 1);
    if (length > 1 && line.buffer[length - 1] == '\n') --length;
    const CellRecord* r = cell_record;
    // On input the size is 0, so the text is left alone and the call just resets the line.
    if (r != nullptr && r->buffer != nullptr && r->size > 0) {
        // One byte is kept for the terminating zero: a record of 10 characters in a buffer of 8
        // gives the first 7.
        const int32_t n = std::min(length, r->size - 1);
        std::memcpy(r->buffer, line.buffer, static_cast<size_t>(n));
        r->buffer[n] = '\0';
    }
    line.cursor = line.buffer;
    line.length = 0;
    transfer_state.line_boundary_seen = true;
}

// Record start: the edited text is the record, as often as the format asks.
void cell_text_record_start(int32_t) {
    TransferLine& line = transfer_line;
    const char* text = cell_record != nullptr && cell_record->input != nullptr ? cell_record->input : "";
    const int32_t n = static_cast<int32_t>(std::min<size_t>(std::strlen(text), TRANSFER_LINE_LIMIT));
    std::memcpy(line.buffer, text, static_cast<size_t>(n));
    line.buffer[n] = '\0';
    line.length = n;
    line.cursor = line.buffer;
    transfer_state.line_boundary_seen = true;
}

// Returns 1 when the transfer went through and 0 otherwise. An error raised by the format or the
// data ends in the catch below, so a bad format for one cell does not abort the drawing or editing
// that asked for it. On output buffer receives the text; on input it is the text to read.
int32_t convert_through_format(int32_t mode, int32_t type, void* value, const char* format, char* buffer,
                               int32_t size) {
    if (type == TYPE_STRUCTURE || type == TYPE_POINTER || type == TYPE_OBJECT || type >= TYPE_COUNT) return 0;
    const bool output = mode == CELL_TO_DISPLAY;
    if (output) {
        if (buffer == nullptr || size <= 0) return 0;
        buffer[0] = '\0';
    }
    FormatEngineScope engine;
    CellRecord record{output ? buffer : nullptr, output ? size : 0, output ? nullptr : (buffer ? buffer : "")};
    CellRecord* const enclosing = cell_record;
    cell_record = &record;
    // The scratch holds a copy of the cell (a string with a text of its
    // own, so that releasing the scratch leaves the table's text alone), or
    // a zero of the cell's type to read into.
    VariableRecord scratch{};
    VariableRecord* list[1] = {&scratch};
    int32_t result = 0;
    {
        RecoveryScope scope("table cell format");
        try {
            if (output) {
                set_scalar(&scratch, type, value);
                transfer_data(1, list, UNIT_STANDARD_OUTPUT, CELL_FORMAT_OUTPUT, format, nullptr,
                              cell_text_record_end, 0, nullptr, 1);
            } else {
                const ComplexDouble zero{0, 0};
                set_scalar(&scratch, type, &zero);
                transfer_data(1, list, UNIT_STANDARD_INPUT, CELL_FORMAT_INPUT, format, cell_text_record_start,
                              cell_text_record_end, 0, nullptr, 1);
                // Reached after a completed transfer alone, so a text that the format cannot read
                // leaves the cell with its old value.
                store_typed_elements(value, element_data_of(&scratch), type, nullptr, 1);
            }
            result = 1;
        } catch (UnwindSignal&) {
            // Drops a partial text, as earlier records may already have been written before the
            // error.
            if (output) buffer[0] = '\0';
        }
    }
    // Done after success and after a caught error alike, since the record pointed to is about to
    // go out of scope.
    cell_record = enclosing;
    if (scratch.flags & VAR_DYNAMIC) free_variable_value(&scratch);
    return result;
}

}  // namespace

// The one place where cell values and texts are converted, in three modes. An explicit format
// serves display and reading back, but not the edit text, which must show the number in full
// whatever the format hides. With CELL_FROM_TEXT buffer is the input and size is not used. The
// result is 0 on failure, otherwise 1, or 2 for a complex pair read from text.
int32_t format_table_cell(int32_t mode, int32_t type, void* value, const char* format, char* buffer, int32_t size) {
    if (type == TYPE_UNDEFINED || value == nullptr) return 0;
    if (format != nullptr && format[0] != '\0' && mode != CELL_TO_EDIT)
        return convert_through_format(mode, type, value, format, buffer, size);
    if (mode == CELL_FROM_TEXT) {
        const char* text = buffer != nullptr ? buffer : "";
        // Blanks before a number mean nothing, but in a string cell they are part of the text.
        if (type != TYPE_STRING)
            while (*text == ' ' || *text == '\t') ++text;
        int32_t i = 0;
        double re = 0, im = 0;
        switch (type) {
        // Text without a number leaves the cell unchanged. The small integer types keep the low
        // bits of the number: 300 stored in a byte cell becomes 44.
        case TYPE_BYTE:
            if (!scan_integer(text, &i)) return 0;
            *static_cast<uint8_t*>(value) = static_cast<uint8_t>(i);
            return 1;
        case TYPE_INT16:
            if (!scan_integer(text, &i)) return 0;
            *static_cast<int16_t*>(value) = static_cast<int16_t>(static_cast<uint16_t>(i));
            return 1;
        case TYPE_INT32:
            if (!scan_integer(text, &i)) return 0;
            *static_cast<int32_t*>(value) = i;
            return 1;
        case TYPE_FLOAT:
            if (!scan_reals(text, false, &re, &im)) return 0;
            *static_cast<float*>(value) = static_cast<float>(re);
            return 1;
        case TYPE_DOUBLE:
            if (!scan_reals(text, false, &re, &im)) return 0;
            *static_cast<double*>(value) = re;
            return 1;
        // A lone real is accepted and sets the imaginary part to 0; the returned count, 1 or 2,
        // shows which form was read.
        case TYPE_COMPLEX: {
            const int32_t n = scan_reals(text, true, &re, &im);
            if (n == 0) return 0;
            *static_cast<ComplexFloat*>(value) = ComplexFloat{static_cast<float>(re), static_cast<float>(im)};
            return n;
        }
        case TYPE_DOUBLE_COMPLEX: {
            const int32_t n = scan_reals(text, true, &re, &im);
            if (n == 0) return 0;
            *static_cast<ComplexDouble*>(value) = ComplexDouble{re, im};
            return n;
        }
        case TYPE_STRING: {
            auto* s = static_cast<StringDescriptor*>(value);
            const size_t length = std::min<size_t>(std::strlen(text), 0xFFFE);
            const std::string copy(text, length);
            // The new string is complete before the old one is freed, so the given text may even
            // be the cell's own.
            StringDescriptor fresh{};
            string_set(&fresh, copy.c_str());
            string_free(s, 1);
            *s = fresh;
            return 1;
        }
        default: return 0;
        }
    }
    if (buffer == nullptr || size <= 0) return 0;
    buffer[0] = '\0';
    char text[128];
    const bool display = mode == CELL_TO_DISPLAY;
    // The default format of the type, used for display. It may pad with blanks on the left, which
    // are stripped at the end.
    const char* output_format = type_format_texts[type < TYPE_COUNT ? type : 0];
    switch (type) {
    case TYPE_BYTE: std::snprintf(text, sizeof text, display ? output_format : "%d", *static_cast<uint8_t*>(value)); break;
    case TYPE_INT16: std::snprintf(text, sizeof text, display ? output_format : "%d", *static_cast<int16_t*>(value)); break;
    case TYPE_INT32: std::snprintf(text, sizeof text, display ? output_format : "%d", *static_cast<int32_t*>(value)); break;
    case TYPE_FLOAT:
        if (display) std::snprintf(text, sizeof text, output_format, static_cast<double>(*static_cast<float*>(value)));
        else plain_real(text, sizeof text, *static_cast<float*>(value), true);
        break;
    case TYPE_DOUBLE:
        if (display) std::snprintf(text, sizeof text, output_format, *static_cast<double*>(value));
        else plain_real(text, sizeof text, *static_cast<double*>(value), false);
        break;
    case TYPE_COMPLEX:
    case TYPE_DOUBLE_COMPLEX: {
        double re, im;
        if (type == TYPE_COMPLEX) {
            re = static_cast<ComplexFloat*>(value)->re;
            im = static_cast<ComplexFloat*>(value)->im;
        } else {
            re = static_cast<ComplexDouble*>(value)->re;
            im = static_cast<ComplexDouble*>(value)->im;
        }
        if (display) {
            std::snprintf(text, sizeof text, output_format, re, im);
        } else {
            // Writes the pair in the form scan_reals reads, so an untouched edit text restores the
            // value: 1.5 and -2 give "(1.5,-2)". Each part is cut to the precision its type needs.
            char a[48], b[48];
            plain_real(a, sizeof a, re, type == TYPE_COMPLEX);
            plain_real(b, sizeof b, im, type == TYPE_COMPLEX);
            std::snprintf(text, sizeof text, "(%s,%s)", a, b);
        }
        break;
    }
    case TYPE_STRING: {
        // Strings return from here and so skip both the small text array and the stripping of
        // blanks below. The text is cut to size - 1 characters, and an empty string still counts
        // as success.
        const auto* s = static_cast<const StringDescriptor*>(value);
        const int32_t n = std::min<int32_t>(s->length, size - 1);
        if (n > 0 && s->text != nullptr) std::memcpy(buffer, s->text, static_cast<size_t>(n));
        buffer[std::max(0, n)] = '\0';
        return 1;
    }
    default: return 0;
    }
    // Without leading blanks; a text of blanks alone stays and gives 0.
    const char* start = text;
    while (*start == ' ') ++start;
    if (*start == '\0') {
        put_text(buffer, size, text);
        return 0;
    }
    put_text(buffer, size, start);
    return 1;
}

// The text the grid shows for a cell. The buffer is emptied first, so a position outside the table
// gives an empty text and 0. Without a format for the cell, the default of its type applies.
int32_t table_cell_text(const TableData* table, int32_t column, int32_t row, char* buffer, int32_t size) {
    if (size > 0) buffer[0] = '\0';
    int32_t type;
    void* cell = table_cell_address(table, column, row, &type);
    if (cell == nullptr) return 0;
    return format_table_cell(CELL_TO_DISPLAY, type, cell, table_format_cell(table, column, row), buffer, size);
}

// Stores what was typed, through the cell's own format if it has one. The cast is harmless because
// this mode reads the buffer and does not write to it. 0 means that nothing was stored.
int32_t store_table_cell_text(TableData* table, int32_t column, int32_t row, const char* text) {
    int32_t type;
    void* cell = table_cell_address(table, column, row, &type);
    if (cell == nullptr || text == nullptr) return 0;
    return format_table_cell(CELL_FROM_TEXT, type, cell, table_format_cell(table, column, row), const_cast<char*>(text),
                             0);
}

// The text to start editing with. No format is passed, so a number comes with enough digits to
// read back unchanged where the displayed text may be rounded.
void cell_edit_text(const TableData* table, int32_t column, int32_t row, char* buffer, int32_t size) {
    if (size > 0) buffer[0] = '\0';
    int32_t type;
    void* cell = table_cell_address(table, column, row, &type);
    if (cell != nullptr) format_table_cell(CELL_TO_EDIT, type, cell, nullptr, buffer, size);
}

// ---------------------------------------------------------------------------
// Reading selections
// ---------------------------------------------------------------------------

namespace {

// A rectangle of a structure table: its tags (the columns row-major, the
// rows column-major) of its elements. One tag gives an array of the tag's
// type, every tag a structure array of the selected elements.
VariableRecord* read_structure_rectangle(const TableData* table, int32_t left, int32_t top, int32_t right,
                                         int32_t bottom) {
    // The caller has already cut the rectangle to the table and dealt with a selection of the
    // whole, so the corners can be used as indexes without further tests.
    VariableRecord* v = table->value;
    StructureDefinition* def = v->value.array.structure;
    const bool column_major = (table->flags & TABLE_COLUMN_MAJOR) != 0;
    // Tags are columns in a row-major table and rows in a column-major one; the elements take the
    // other direction.
    const int32_t first_tag = column_major ? top : left, last_tag = column_major ? bottom : right;
    const int32_t first_element = column_major ? left : top, last_element = column_major ? right : bottom;
    int32_t n = last_element - first_element + 1;
    const char* data = static_cast<const char*>(v->value.array.descriptor->data);
    if (first_tag == last_tag) {
        const VariableRecord& declaration = def->tags[first_tag].declaration;
        const int32_t type = declaration.type;
        if (type == TYPE_STRUCTURE || type == TYPE_UNDEFINED) raise_message(MC_TABLE_VALUE, MSG_ERROR);
        VariableRecord* out = new_array_temporary(type, 1, &n, true);
        char* to = static_cast<char*>(out->value.array.descriptor->data);
        const int32_t size = type_element_sizes[type];
        // Picks the tag out of successive elements. With elements of 24 bytes and the tag at
        // offset 8, a selection from element 2 on reads at bytes 56, 80, 104 and so on.
        for (int32_t e = 0; e < n; ++e)
            std::memcpy(to + static_cast<int64_t>(e) * size,
                        data + static_cast<int64_t>(first_element + e) * def->element_length +
                            def->tags[first_tag].offset,
                        static_cast<size_t>(size));
        // The copied descriptors still point to the table's texts. The result needs texts of its
        // own, or releasing it would free the table's.
        if (type == TYPE_STRING) string_own_copy(reinterpret_cast<StringDescriptor*>(to), n);
        return out;
    }
    VariableRecord* out = nullptr;
    // The definition can be shared and the selected elements lie next to each other, so one block
    // copy is enough.
    if (first_tag == 0 && last_tag == def->tag_count - 1) {
        char* to = static_cast<char*>(create_structure_variable(def, 1, &n, &out, 0));
        std::memcpy(to, data + static_cast<int64_t>(first_element) * def->element_length,
                    static_cast<size_t>(n) * static_cast<size_t>(def->element_length));
        duplicate_structure_strings(def, to, n);
        return out;
    }
    // Some of the tags: an anonymous structure of those tags, in order.
    std::vector<FieldSpec> fields;
    for (int32_t t = first_tag; t <= last_tag; ++t) {
        const StructureTag& tag = def->tags[t];
        // Nested structures and array tags are refused, since the field list below describes plain
        // scalars.
        if (tag.declaration.type == TYPE_STRUCTURE || (tag.declaration.flags & VAR_ARRAY))
            raise_message(MC_TABLE_VALUE, MSG_ERROR);
        fields.push_back(FieldSpec{tag.name_entry->name->text, nullptr, tag.declaration.type, 0});
    }
    // The empty entry ends the list, as define_structure is given no count.
    fields.push_back(FieldSpec{nullptr, nullptr, 0, 0});
    StructureDefinition* part = define_structure(nullptr, fields.data());
    char* to = static_cast<char*>(create_structure_variable(part, 1, &n, &out, 1));
    // Must come after the variable is created, because until then this is the sole hold on the new
    // definition.
    release_structure_definition(part);   // the result holds it now
    const int32_t tags = last_tag - first_tag + 1;
    for (int32_t e = 0; e < n; ++e) {
        const char* from = data + static_cast<int64_t>(first_element + e) * def->element_length;
        char* element = to + static_cast<int64_t>(e) * part->element_length;
        for (int32_t t = 0; t < tags; ++t) {
            // Tags are copied one by one, because their offsets in the smaller structure need not
            // match those in the table's. The distance to the next tag can include padding, so the
            // type's size limits it: a one-byte tag followed by a gap of 7 copies 1 byte, not 8.
            const int32_t end = t + 1 < tags ? part->tags[t + 1].offset : part->element_length;
            const int32_t bytes = std::min(end - part->tags[t].offset,
                                           type_element_sizes[part->tags[t].declaration.type]);
            std::memcpy(element + part->tags[t].offset, from + def->tags[first_tag + t].offset,
                        static_cast<size_t>(bytes));
        }
    }
    duplicate_structure_strings(part, to, n);
    return out;
}

}  // namespace

// A cell gives a scalar and a rectangle an array or structure array, as a temporary with data of
// its own. Callers have to expect two kinds of "nothing": a fresh temporary when there is no
// selection of cells, and null when the cell does not exist or the table has no value. Negative or
// reversed corners raise an error.
VariableRecord* read_table_selection(const TableData* table, const TableSelection* selection) {
    if (table == nullptr || selection == nullptr ||
        (selection->type != TABLE_SELECTION_CELL && selection->type != TABLE_SELECTION_RECTANGLE))
        return new_temporary();
    VariableRecord* v = table->value;
    if (selection->type == TABLE_SELECTION_CELL) {
        if (selection->left < 0 || selection->top < 0) raise_message(MC_TABLE_CELL_NEGATIVE, MSG_ERROR);
        int32_t type;
        void* cell = table_cell_address(table, selection->left, selection->top, &type);
        if (cell == nullptr || type == TYPE_STRUCTURE || type == TYPE_UNDEFINED) return nullptr;
        return new_scalar_temporary(type, cell);
    }
    int32_t left = selection->left, top = selection->top, right = selection->right, bottom = selection->bottom;
    if (left < 0 || top < 0 || right < 0 || bottom < 0 || left > right || top > bottom)
        raise_message(MC_TABLE_CELL_NEGATIVE, MSG_ERROR);
    if (v == nullptr) return nullptr;
    int32_t columns, rows;
    table_dimensions(table, &columns, &rows);
    // A rectangle that reaches past the table is cut to it; one that lies
    // wholly outside selects nothing and is refused.
    if (left >= columns || top >= rows) raise_message(MC_TABLE_CELL_NEGATIVE, MSG_ERROR);
    // In a table of 5 columns, a selection of columns 3 to 9 becomes 3 to 4.
    right = std::min(right, columns - 1);
    bottom = std::min(bottom, rows - 1);
    // Copying the variable keeps its real dimensions and definition: a vector comes back as a
    // vector, where the path below would give it a second dimension of 1.
    if (left == 0 && top == 0 && right == columns - 1 && bottom == rows - 1) {
        VariableRecord* whole = new_temporary();
        copy_variable(v, whole);
        return whole;
    }
    if (v->type == TYPE_STRUCTURE) return read_structure_rectangle(table, left, top, right, bottom);
    // The first dimension of the result runs along the columns in either orientation, because
    // table_cell_address takes care of the swap. Columns 1 to 3 of rows 0 to 1 give an array of 3
    // x 2.
    const int32_t dims[2] = {right - left + 1, bottom - top + 1};
    VariableRecord* out = new_array_temporary(v->type, 2, dims, true);
    char* data = static_cast<char*>(out->value.array.descriptor->data);
    const int32_t size = v->value.array.descriptor->element_size;
    int64_t k = 0;
    for (int32_t r = top; r <= bottom; ++r)
        for (int32_t c = left; c <= right; ++c, ++k) {
            int32_t type;
            const void* cell = table_cell_address(table, c, r, &type);
            if (cell != nullptr) std::memcpy(data + k * size, cell, static_cast<size_t>(size));
        }
    // As the cells were copied byte by byte, the strings must now get texts separate from the
    // table's.
    if (v->type == TYPE_STRING) string_own_copy(reinterpret_cast<StringDescriptor*>(data), dims[0] * dims[1]);
    return out;
}

// ---------------------------------------------------------------------------
// Writing selections
// ---------------------------------------------------------------------------

namespace {

// Cells from first to last, both included (at most INT32_MAX).
int32_t span(int32_t first, int32_t last) {
    // Computed in 64 bits because corners of 0 and INT32_MAX would give a count one beyond the
    // 32-bit range.
    return static_cast<int32_t>(std::min<int64_t>(int64_t{last} - first + 1, INT32_MAX));
}

// Stores the source element (of the source's type) into the cell.
int32_t store_cell(TableData* table, int32_t column, int32_t row, int32_t source_type, const void* source) {
    int32_t type;
    void* cell = table_cell_address(table, column, row, &type);
    // These types have no conversion from a plain value; such cells, and positions outside the
    // table, are skipped with 0.
    if (cell == nullptr || type == TYPE_UNDEFINED || type == TYPE_STRUCTURE || type == TYPE_POINTER ||
        type == TYPE_OBJECT)
        return 0;
    VariableRecord* scalar = new_scalar_temporary(source_type, source);
    VariableRecord* converted = convert_to_type(scalar, type);
    store_typed_elements(cell, element_data_of(converted), type, nullptr, 1);
    // The conversion may return the scalar itself when the types agree. Passing both records lets
    // the first call release a separate result, and the scalar is then released exactly once.
    release_if_temporary(converted, scalar);
    release_temporary(scalar);
    return 1;
}

// For a single cell right and bottom carry no meaning and are not looked at.
void check_rectangle(const TableSelection* s) {
    if (s->type == TABLE_SELECTION_CELL ? (s->left < 0 || s->top < 0)
                                        : (s->left < 0 || s->top < 0 || s->right < 0 || s->bottom < 0 ||
                                           s->left > s->right || s->top > s->bottom))
        raise_message(MC_TABLE_CELL_NEGATIVE, MSG_ERROR);
}

}  // namespace

// Chooses between replacing the whole value, storing one element and storing an array cell by
// cell. Replacing the whole returns 0, as does having nothing to do; storing cells returns 1.
// Sizes that do not match are no error: the overlap of selection, new value and table is what gets
// written.
int32_t write_table_selection(TableData* table, const TableSelection* selection, VariableRecord* value) {
    if (table == nullptr || selection == nullptr || value == nullptr) return 0;
    if (selection->type != TABLE_SELECTION_CELL && selection->type != TABLE_SELECTION_RECTANGLE) return 0;
    check_rectangle(selection);
    if (value->type == TYPE_UNDEFINED) raise_message_var(MC_UNDEFINED_VARIABLE, value, MSG_ERROR);
    const bool array = is_array(value);
    if (selection->type == TABLE_SELECTION_RECTANGLE) {
        // A table without a value has no cells to write into, so any rectangle makes the given
        // array its value.
        bool whole = table->value == nullptr;
        if (!whole && array) {
            int32_t columns, rows;
            table_dimensions(table, &columns, &rows);
            // The test looks at the selection and not at the new value's size, so storing over the
            // full table may change its dimensions and type. Otherwise the table keeps both and
            // the data is converted to fit.
            whole = selection->left == 0 && selection->top == 0 && selection->right == columns - 1 &&
                    selection->bottom == rows - 1;
        }
        if (whole) {
            if (!array) raise_message(MC_TABLE_VALUE, MSG_ERROR);
            // Taken before the old value is released, so that an error while copying leaves the
            // table as it was.
            VariableRecord* fresh = owned_copy(value);
            release_record(table->value);
            table->value = fresh;
            if (fresh != nullptr && fresh->type == TYPE_STRUCTURE) table->flags |= TABLE_STRUCTURE_VALUE;
            else table->flags &= ~TABLE_STRUCTURE_VALUE;
            return 0;
        }
    }
    // An array given for a cell supplies its first element, and a scalar given for a rectangle
    // goes to the top left cell.
    if (selection->type == TABLE_SELECTION_CELL || !array) {
        if (value->type == TYPE_STRUCTURE) raise_message(MC_TABLE_VALUE, MSG_ERROR);
        return store_cell(table, selection->left, selection->top, value->type, element_data_of(value));
    }
    // An array into a rectangle: row j of the rectangle takes row j of the
    // new value.
    VariableRecord* v = table->value;
    if (value->type == TYPE_STRUCTURE) raise_message(MC_TABLE_VALUE, MSG_ERROR);
    int32_t columns, rows;
    table_dimensions(table, &columns, &rows);
    const ArrayDescriptor* nd = value->value.array.descriptor;
    const int32_t value_width = nd->dimensions[0];
    // A vector of 6 counts as 6 wide and 1 high; the divisor is held at 1 or more.
    const int32_t value_height = nd->element_count / std::max(1, value_width);
    if (v->type == TYPE_STRUCTURE) {
        // The new value's first dimension runs along the tags, its second
        // along the elements; each element is converted to its tag's type.
        const bool column_major = (table->flags & TABLE_COLUMN_MAJOR) != 0;
        const int32_t tag_at = column_major ? selection->top : selection->left;
        const int32_t element_at = column_major ? selection->left : selection->top;
        const int32_t tag_span = column_major ? span(selection->top, selection->bottom)
                                              : span(selection->left, selection->right);
        const int32_t element_span = column_major ? span(selection->left, selection->right)
                                                  : span(selection->top, selection->bottom);
        // Into one tag a one-dimensional value runs along the elements, as
        // reading one tag gives it.
        const bool along_elements = tag_span == 1 && nd->dimension_count == 1;
        const int32_t width = along_elements ? 1 : value_width;
        const int32_t height = along_elements ? nd->element_count : value_height;
        // The smallest of selection, value and what the table has left. A start beyond the table
        // makes it negative, and the loops then do nothing.
        const int32_t tags = std::min({tag_span, width, (column_major ? rows : columns) - tag_at});
        const int32_t elements = std::min({element_span, height, (column_major ? columns : rows) - element_at});
        const char* source = static_cast<const char*>(nd->data);
        for (int32_t j = 0; j < elements; ++j)
            for (int32_t i = 0; i < tags; ++i) {
                // Steps by the full width of the value, even if fewer tags are stored, so that
                // each element starts at its own row of the source.
                const char* from = source + (i + static_cast<int64_t>(j) * width) * nd->element_size;
                if (column_major) store_cell(table, element_at + j, tag_at + i, value->type, from);
                else store_cell(table, tag_at + i, element_at + j, value->type, from);
            }
        return 1;
    }
    // For columns 2 to 9, a value 3 wide and a table of 4 columns this is the smallest of 8, 3 and
    // 2, so 2 columns are written.
    const int32_t width = std::min({span(selection->left, selection->right), value_width, columns - selection->left});
    const int32_t height = std::min({span(selection->top, selection->bottom), value_height, rows - selection->top});
    if (width <= 0 || height <= 0) return 1;
    // All cells of a plain array have one type, so the value is converted once as a whole. Its
    // elements then have the size of the table's, which is why that size serves as the source step
    // below.
    VariableRecord* converted = convert_to_type(value, v->type);
    const char* source = static_cast<const char*>(element_data_of(converted));
    const int32_t size = v->value.array.descriptor->element_size;
    for (int32_t j = 0; j < height; ++j)
        for (int32_t i = 0; i < width; ++i) {
            int32_t type;
            void* cell = table_cell_address(table, selection->left + i, selection->top + j, &type);
            if (cell != nullptr)
                store_typed_elements(cell, source + (i + static_cast<int64_t>(j) * value_width) * size, v->type,
                                     nullptr, 1);
        }
    release_if_temporary(converted, value);
    return 1;
}

// ---------------------------------------------------------------------------
// Selections from values
// ---------------------------------------------------------------------------

void selection_from_value(WidgetRecord* widget, VariableRecord* value, TableSelection* selection) {
    // The corners are left as the caller set them when value is null or a scalar 0, so they must
    // be filled in before the call.
    selection->type = TABLE_SELECTION_RECTANGLE;
    if (value == nullptr) return;
    if (value->type == TYPE_UNDEFINED || value->type == TYPE_BYTE)
        raise_error(MC_MUST_BE_KIND, MSG_ERROR, "must be", "a number or a four-element array, not of bytes",
                    variable_display_name(value));
    VariableRecord* converted = convert_to_type(value, TYPE_INT32);
    const int32_t* words = static_cast<const int32_t*>(element_data_of(converted));
    if (is_array(converted)) {
        if (element_count_of(converted) != 4) {
            // The converted array is released before the error is raised, because control does not
            // come back here.
            release_if_temporary(converted, value);
            raise_error(MC_MUST_BE_KIND, MSG_ERROR, "must be", "a four-element array", variable_display_name(value));
        }
        selection->left = words[0];
        selection->top = words[1];
        selection->right = words[2];
        selection->bottom = words[3];
    } else {
        // A scalar other than 0 asks for the table's current selection, fetched through the window
        // system.
        if (words[0] != 0 && widget != nullptr && window_system_ops.table_selection != nullptr)
            window_system_ops.table_selection(widget, &selection->left, &selection->top, &selection->right,
                                              &selection->bottom);
        // A left corner of -1 stands for no selection and becomes the cell 0, 0. Equal corners
        // become a cell, so that reading gives a scalar and not a 1 x 1 array. A four-element
        // array does not pass here and stays a rectangle even for one cell.
        if (selection->left == -1) *selection = TableSelection{TABLE_SELECTION_CELL, 0, 0, 0, 0};
        else if (selection->left == selection->right && selection->top == selection->bottom)
            selection->type = TABLE_SELECTION_CELL;
    }
    release_if_temporary(converted, value);
}

// ---------------------------------------------------------------------------
// Per-cell formats
// ---------------------------------------------------------------------------

namespace {

// The formats have their first dimension along the columns whatever the table's orientation, so
// there is no swap here as in table_cell_address. The array may be smaller than the table; cells
// outside it get null and with that the default format.
StringDescriptor* format_element(const TableData* table, int32_t column, int32_t row) {
    VariableRecord* f = table->formats;
    if (f == nullptr || f->type != TYPE_STRING || column < 0 || row < 0) return nullptr;
    if (!is_array(f)) return nullptr;
    const ArrayDescriptor* d = f->value.array.descriptor;
    const int32_t d2 = d->dimension_count > 1 ? d->dimensions[1] : 1;
    if (column >= d->dimensions[0] || row >= d2) return nullptr;
    return static_cast<StringDescriptor*>(d->data) + column + static_cast<int64_t>(row) * d->dimensions[0];
}

void set_text(StringDescriptor* to, const StringDescriptor& from) {
    // Copied in full before the old text is freed, so source and target may be the same string.
    const std::string text(from.text != nullptr ? from.text : "", from.length);
    StringDescriptor fresh{};
    string_set(&fresh, text.c_str());
    string_free(to, 1);
    *to = fresh;
}

}  // namespace

const char* table_format_cell(const TableData* table, int32_t column, int32_t row) {
    VariableRecord* f = table->formats;
    if (f == nullptr || f->type != TYPE_STRING) return nullptr;
    // A scalar format applies to all cells of the table. An empty one counts as none, so the
    // type's default is used. The returned text belongs to the table and is good until the formats
    // change.
    const StringDescriptor* s = is_array(f) ? format_element(table, column, row) : &f->value.string;
    return s == nullptr || s->length == 0 || s->text == nullptr ? nullptr : s->text;
}

int32_t set_table_formats(TableData* table, const TableSelection* selection, VariableRecord* formats) {
    if (table == nullptr || formats == nullptr) return 0;
    if (formats->type == TYPE_UNDEFINED) raise_message_var(MC_UNDEFINED_VARIABLE, formats, MSG_ERROR);
    // Without a selection the new formats replace the old ones entirely. They are converted and
    // copied first, so an error on the way leaves the old ones in place.
    if (selection == nullptr) {
        VariableRecord* texts = convert_to_type(formats, TYPE_STRING);
        VariableRecord* fresh = owned_copy(texts);
        release_if_temporary(texts, formats);
        release_record(table->formats);
        table->formats = fresh;
        return 1;
    }
    if (selection->type != TABLE_SELECTION_CELL && selection->type != TABLE_SELECTION_RECTANGLE) return 0;
    // Setting formats for part of the table needs an array to set them in; a scalar format has no
    // entry for a single cell.
    if (table->formats == nullptr || !is_array(table->formats)) raise_message(MC_TABLE_FORMATS, MSG_ERROR);
    check_rectangle(selection);
    VariableRecord* texts = convert_to_type(formats, TYPE_STRING);
    const auto* source = static_cast<const StringDescriptor*>(element_data_of(texts));
    if (selection->type == TABLE_SELECTION_CELL) {
        StringDescriptor* to = format_element(table, selection->left, selection->top);
        if (to == nullptr) {
            release_if_temporary(texts, formats);
            raise_message(MC_TABLE_FORMATS, MSG_ERROR);
        }
        set_text(to, source[0]);
        release_if_temporary(texts, formats);
        return 1;
    }
    int32_t columns = 0, rows = 0;
    // Without an array value both sizes stay 0, so width and height come out at 0 or below and
    // nothing is written.
    if (table->value != nullptr && is_array(table->value)) table_dimensions(table, &columns, &rows);
    int32_t width = std::min(span(selection->left, selection->right), columns - selection->left);
    int32_t height = std::min(span(selection->top, selection->bottom), rows - selection->top);
    int32_t source_width = 1;
    // An array supplies a text for each cell of the overlap, while a single text fills the whole
    // rectangle. A 2 x 2 array of formats for a selection of 3 x 3 sets the top left 2 x 2 cells
    // and leaves the others alone.
    if (is_array(texts)) {
        const ArrayDescriptor* d = texts->value.array.descriptor;
        source_width = d->dimensions[0];
        width = std::min(width, source_width);
        height = std::min(height, d->element_count / std::max(1, source_width));
    }
    for (int32_t j = 0; j < height; ++j)
        for (int32_t i = 0; i < width; ++i) {
            StringDescriptor* to = format_element(table, selection->left + i, selection->top + j);
            // Positions outside the formats array are passed over, since it may be smaller than
            // the table. The source is indexed with its full width, so a cut rectangle still takes
            // its rows from the right place.
            if (to != nullptr) set_text(to, is_array(texts) ? source[i + static_cast<int64_t>(j) * source_width] : source[0]);
        }
    release_if_temporary(texts, formats);
    return 1;
}
