// The table widget's value model: the table's size by orientation, the cell
// of a value each (column, row) names, and rows and columns inserted and
// deleted in arrays, string arrays and structure arrays.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/runtime/memory.h"
#include "core/runtime/names_dictionaries.h"
#include "core/runtime/messages.h"
#include "core/runtime/strings.h"
#include "core/runtime/structure_values.h"
#include "core/runtime/structures.h"
#include "core/runtime/variables.h"
#include "frontend/widgets/table_values.h"
#include "io/formats.h"
#include "io/transfer.h"
#include "include/window_ops.h"
#include "include/message_codes.h"
#include "tests/unit/support/engine_test_support.h"

namespace {

using engine_test::fill_array;
using engine_test::scoped_unwind_code;

// A table over a 32-bit integer array of the shape (none: no value).
struct IntTable {
    // Zero-initialised, so the table starts without a value before init_table_data fills it in,
    // and values() can test t.value for null.
    TableData t{};
    // Builds the array in a temporary record, hands it to init_table_data and frees the record
    // again. The tests read the table after that, so the table has to hold its own copy of the
    // data. With empty dims the record stays zeroed and a null value is passed instead.
    IntTable(std::vector<int32_t> dims, uint32_t flags = 0) {
        VariableRecord v{};
        if (!dims.empty()) {
            int64_t n = 1;
            for (int32_t d : dims) n *= d;
            std::vector<int32_t> values(static_cast<size_t>(n));
            // Elements count up from 1 in storage order, so a value tells where it came from: a
            // {3, 2} array holds 1 2 3 in its first run of three and 4 5 6 in its second. The
            // expected lists in the cases below rest on this numbering.
            for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<int32_t>(i + 1);
            fill_array(&v, TYPE_INT32, dims, values);
        }
        init_table_data(&t, dims.empty() ? nullptr : &v, nullptr, flags);
        // With empty dims nothing was allocated and flags is still 0, so there is nothing to free.
        if (v.flags & VAR_DYNAMIC) free_variable_value(&v);
    }
    ~IntTable() { free_table_data(&t); }
    // Copies the elements out in storage order, whatever the table's orientation. A table without
    // a value gives an empty list, which is how the deletion cases see that the whole value is
    // gone.
    std::vector<int32_t> values() const {
        if (t.value == nullptr) return {};
        const ArrayDescriptor* d = t.value->value.array.descriptor;
        const auto* p = static_cast<const int32_t*>(d->data);
        return std::vector<int32_t>(p, p + d->element_count);
    }
    // Returns columns first, then rows. table_dimensions raises an error for a scalar value, so
    // this is meant for tables over an array or over nothing.
    std::pair<int32_t, int32_t> size() const {
        int32_t c, r;
        table_dimensions(&t, &c, &r);
        return {c, r};
    }
};

// The first dimension is the column count in a row-major table and the row count in a column-major
// one: {3, 2} is 3 columns by 2 rows, or 2 columns by 3 rows. A single dimension {5} is one row of
// 5 columns, or one column of 5 rows.
TEST(TableValues, SizeFollowsValueAndOrientation) {
    struct Case {
        std::vector<int32_t> dims;
        uint32_t flags;
        int32_t columns, rows;
    };
    const std::vector<Case> cases = {
        {{}, 0, 0, 0},      {{5}, 0, 5, 1},      {{5}, TABLE_COLUMN_MAJOR, 1, 5},
        {{3, 2}, 0, 3, 2},  {{3, 2}, TABLE_COLUMN_MAJOR, 2, 3},
    };
    for (const Case& c : cases) {
        IntTable table(c.dims, c.flags);
        EXPECT_EQ(table.size(), std::make_pair(c.columns, c.rows));
    }
    // A scalar has no rows and columns.
    VariableRecord scalar = engine_test::int_scalar(4);
    // Asking a scalar table for its size raises MC_TABLE_VALUE, yet its one value can still be
    // reached as cell (0, 0). The OneCell helper further down depends on this.
    TableData t{};
    init_table_data(&t, &scalar, nullptr, 0);
    int32_t columns, rows, type;
    EXPECT_EQ(scoped_unwind_code([&] { table_dimensions(&t, &columns, &rows); }), MC_TABLE_VALUE);
    EXPECT_NE(table_cell_address(&t, 0, 0, &type), nullptr);
    EXPECT_EQ(type, TYPE_INT32);
    EXPECT_EQ(table_cell_address(&t, 1, 0, &type), nullptr);
    free_table_data(&t);
}

// In a row-major table of 3 columns, cell (c, r) is element r * 3 + c, so (2, 1) is element 5 and
// holds 6. In the column-major table over the same dimensions it is element c * 3 + r, so the same
// 6 is found at (1, 2).
TEST(TableValues, CellsNameElementsByOrientation) {
    IntTable rows({3, 2});
    IntTable columns({3, 2}, TABLE_COLUMN_MAJOR);
    int32_t type;
    // Gives -1 where the table has no such cell. The elements are 1 to 6, so -1 cannot be mistaken
    // for a stored value.
    auto at = [&](IntTable& t, int32_t c, int32_t r) {
        const void* p = table_cell_address(&t.t, c, r, &type);
        return p == nullptr ? -1 : *static_cast<const int32_t*>(p);
    };
    EXPECT_EQ(at(rows, 2, 1), 6);
    EXPECT_EQ(at(rows, 1, 0), 2);
    // Columns run from 0 to 2 and rows from 0 to 1, so column 3, row 2 and column -1 each lie just
    // outside. Without a separate column check, (3, 0) would land on element 3, the start of the
    // next row.
    EXPECT_EQ(at(rows, 3, 0), -1);
    EXPECT_EQ(at(rows, 0, 2), -1);
    EXPECT_EQ(at(rows, -1, 0), -1);
    EXPECT_EQ(at(columns, 1, 2), 6);
    EXPECT_EQ(at(columns, 0, 1), 2);
    // The column-major table has 2 columns, so column 2 is missing here although the row-major
    // table over the same dimensions has one.
    EXPECT_EQ(at(columns, 2, 0), -1);
}

// Deletion and insertion treat bad positions differently. A deletion must start inside the table
// and cover at least one row or column, or it prints a message and changes nothing; a count that
// runs past the end is cut. An insertion moves its position into range instead, and raises an
// error when the result would be too large.
TEST(TableValues, RowsAndColumnsOfArraysAreInsertedAndDeleted) {
    enum Op { DELETE, INSERT };
    struct Case {
        const char* what;
        std::vector<int32_t> dims;
        uint32_t flags;
        Op op;
        // These are the arguments of the two calls in order. columns and rows are switches saying
        // whether that direction takes part; the position and count after each are zero-based and
        // matter when the switch is 1.
        int32_t columns, column_at, column_count, rows, row_at, row_count;
        // For a deletion this is compared with the last message code, for an insertion with the
        // code the call unwound with. Zero means that neither happened.
        int32_t message;                 // printed (delete) or raised (insert)
        std::pair<int32_t, int32_t> size;
        // An empty list is read as unchanged while the expected size is not zero. With a size of
        // {0, 0} it means what it says: no elements are left.
        std::vector<int32_t> values;     // empty: unchanged from 1, 2, ...
    };
    // "column 1 and row 0" shows both directions in one call: from 1 2 3 / 4 5 6, dropping column
    // 1 leaves 1 3 / 4 6, and dropping row 0 leaves 4 6. "a good column, a bad row" must leave the
    // array whole, so both ranges have to be checked before either is applied. Three rows from row
    // 8 of 10 removes just rows 8 and 9, and new elements are filled with zeros.
    const std::vector<Case> cases = {
        {"3 rows from row 8 of 10", {2, 10}, 0, DELETE, 0, 0, 0, 1, 8, 3, 0, {2, 8},
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}},
        {"from row 10 of 10", {2, 10}, 0, DELETE, 0, 0, 0, 1, 10, 1, MC_TABLE_DELETE_RANGE, {2, 10}, {}},
        {"no rows", {2, 10}, 0, DELETE, 0, 0, 0, 1, 0, 0, MC_TABLE_DELETE_RANGE, {2, 10}, {}},
        {"from a negative row", {2, 10}, 0, DELETE, 0, 0, 0, 1, -1, 2, MC_TABLE_DELETE_RANGE, {2, 10}, {}},
        {"a good column, a bad row", {3, 2}, 0, DELETE, 1, 0, 1, 1, 5, 1, MC_TABLE_DELETE_RANGE, {3, 2}, {}},
        {"column 1 of 3", {3, 2}, 0, DELETE, 1, 1, 1, 0, 0, 0, 0, {2, 2}, {1, 3, 4, 6}},
        {"column 1 and row 0", {3, 2}, 0, DELETE, 1, 1, 1, 1, 0, 1, 0, {2, 1}, {4, 6}},
        {"every row", {3, 2}, 0, DELETE, 0, 0, 0, 1, 0, 5, 0, {0, 0}, {}},
        {"every column", {3, 2}, 0, DELETE, 1, 0, 3, 0, 0, 0, 0, {0, 0}, {}},
        {"column-major: column 0", {3, 2}, TABLE_COLUMN_MAJOR, DELETE, 1, 0, 1, 0, 0, 0, 0, {1, 3}, {4, 5, 6}},
        {"column-major: row 1", {3, 2}, TABLE_COLUMN_MAJOR, DELETE, 0, 0, 0, 1, 1, 1, 0, {2, 2}, {1, 3, 4, 6}},
        {"0 rows", {2, 10}, 0, INSERT, 0, 0, 0, 1, 3, 0, 0, {2, 10}, {}},
        {"2 rows at row 50 of 10", {2, 3}, 0, INSERT, 0, 0, 0, 1, 50, 2, 0, {2, 5}, {1, 2, 3, 4, 5, 6, 0, 0, 0, 0}},
        {"a row at a negative row", {2, 1}, 0, INSERT, 0, 0, 0, 1, -4, 1, 0, {2, 2}, {0, 0, 1, 2}},
        {"column 1 and row 0 of 2 x 2", {2, 2}, 0, INSERT, 1, 1, 1, 1, 0, 1, 0, {3, 3}, {0, 0, 0, 1, 0, 2, 3, 0, 4}},
        {"a row into one row", {3}, 0, INSERT, 0, 0, 0, 1, 1, 1, 0, {3, 2}, {1, 2, 3, 0, 0, 0}},
        {"column-major: a column at 0", {3}, TABLE_COLUMN_MAJOR, INSERT, 1, 0, 1, 0, 0, 0, 0, {2, 3},
         {0, 0, 0, 1, 2, 3}},
        {"more columns than an array holds", {1, 4}, 0, INSERT, 1, 0, 1 << 30, 0, 0, 0, MC_SIZE_OVERFLOW, {1, 4}, {}},
        {"more rows than an array holds", {4, 1}, 0, INSERT, 0, 0, 0, 1, 0, INT32_MAX, MC_SIZE_OVERFLOW, {4, 1}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Read before the table exists and compared after the inner block has destroyed it, so
        // what the constructor, the edit and the destructor allocate and free has to balance, on
        // the failing paths too.
        const int32_t bytes = memory_counters.bytes_in_use;
        {
            IntTable table(c.dims, c.flags);
            const std::vector<int32_t> before = table.values();
            // A refused deletion reports through this shared state and not by unwinding. It is
            // reset so that the code of an earlier case cannot pass for this one's.
            last_message_state.last_code = 0;
            const int32_t raised = scoped_unwind_code([&] {
                if (c.op == DELETE)
                    delete_table_rows_columns(&table.t, c.columns, c.column_at, c.column_count, c.rows, c.row_at,
                                              c.row_count);
                else
                    insert_table_rows_columns(&table.t, c.columns, c.column_at, c.column_count, c.rows, c.row_at,
                                              c.row_count);
            });
            // A refused deletion returns normally and leaves its message code behind, while a
            // refused insertion unwinds. Checking raised against 0 for a deletion makes sure the
            // error does not turn into an unwind.
            if (c.op == DELETE) {
                EXPECT_EQ(raised, 0);
                EXPECT_EQ(last_message_state.last_code, c.message);
            } else {
                EXPECT_EQ(raised, c.message);
            }
            EXPECT_EQ(table.size(), c.size);
            EXPECT_EQ(table.values(), c.values.empty() && c.size.first != 0 ? before : c.values);
            // An edit may give the value a new descriptor. Whichever one the table ends up with
            // must carry the guard mark of a valid array. After a full deletion there is no
            // descriptor to look at.
            if (table.t.value != nullptr) {
                EXPECT_EQ(table.t.value->value.array.descriptor->guard, ARRAY_GUARD);
            }
        }
        EXPECT_EQ(memory_counters.bytes_in_use, bytes);
    }
}

// Reads the table's data as string descriptors in storage order, so the value must be a string
// array. A table without a value gives an empty list.
std::vector<std::string> texts_of(const TableData& t) {
    std::vector<std::string> out;
    if (t.value == nullptr) return out;
    const ArrayDescriptor* d = t.value->value.array.descriptor;
    const auto* s = static_cast<const StringDescriptor*>(d->data);
    for (int32_t i = 0; i < d->element_count; ++i) out.push_back(engine_test::text_of(s[i]));
    return out;
}

// String elements own text outside the array, so moving cells about must carry that text along and
// deleting cells must release it. The byte count at the end catches a text that was dropped
// without being freed.
TEST(TableValues, StringCellsAreMovedAndReleased) {
    const int32_t bytes = memory_counters.bytes_in_use;
    {
        VariableRecord v{};
        v.type = TYPE_STRING;
        const int32_t dims[2] = {2, 2};
        ArrayDescriptor* d = create_array(2, dims, &v, sizeof(StringDescriptor));
        auto* s = static_cast<StringDescriptor*>(d->data);
        // The descriptors are zeroed before string_set writes to them, so it does not meet
        // whatever bytes the new array happened to hold.
        std::memset(s, 0, 4 * sizeof(StringDescriptor));
        const char* texts[] = {"a", "b", "c", "d"};
        for (int32_t i = 0; i < 4; ++i) string_set(&s[i], texts[i]);
        TableData t{};
        init_table_data(&t, &v, nullptr, 0);
        // The source is freed before the first edit, so the texts checked below can come from
        // nowhere but the table's own copies.
        free_variable_value(&v);
        // Inserts column 1 and row 0 into a b / c d in one call. The table grows to 3 by 3, so a
        // and b move from elements 0 and 1 to 3 and 5, and c and d from 2 and 3 to 6 and 8.
        insert_table_rows_columns(&t, 1, 1, 1, 1, 0, 1);
        EXPECT_EQ(texts_of(t), (std::vector<std::string>{"", "", "", "a", "", "b", "c", "", "d"}));
        // The exact reverse of the insertion: the same positions and counts bring back the four
        // texts in their first order.
        delete_table_rows_columns(&t, 1, 1, 1, 1, 0, 1);
        EXPECT_EQ(texts_of(t), (std::vector<std::string>{"a", "b", "c", "d"}));
        delete_table_rows_columns(&t, 0, 0, 0, 1, 0, 1);
        EXPECT_EQ(texts_of(t), (std::vector<std::string>{"c", "d"}));
        // Two columns starting at 0 are the whole remaining row c d. Removing them leaves no value
        // at all instead of an array without elements, and free_table_data must accept a table in
        // that state.
        delete_table_rows_columns(&t, 1, 0, 2, 0, 0, 0);
        EXPECT_EQ(t.value, nullptr);
        free_table_data(&t);
    }
    EXPECT_EQ(memory_counters.bytes_in_use, bytes);
}

// In a structure table one direction runs over the elements and the other over the tags. Whole
// elements can be inserted or deleted, but tags cannot, since they belong to the structure's
// definition.
TEST(TableValues, StructureTablesGainAndLoseWholeElements) {
    create_global_dictionaries();
    StructureDefinition* d = define_structure(
        "TV_ROW", engine_test::Fields{engine_test::field("N", TYPE_INT32), engine_test::field("S", TYPE_STRING),
                                      engine_test::field("X", TYPE_DOUBLE)}
                      .data());
    ASSERT_NE(d, nullptr);
    // Taken after the structure has been defined, because the definition stays in memory when the
    // test ends and must not count as a difference.
    const int32_t bytes = memory_counters.bytes_in_use;
    // Writes an element as its N and S tags, such as "1:x". An element starts at its index times
    // the structure's length, and a tag lies at its own offset within that. The tags are read as a
    // 32-bit integer and a string, matching the order in which they were defined.
    auto element_n = [&](const TableData& t) {
        std::vector<std::string> out;
        if (t.value == nullptr) return out;
        const ArrayDescriptor* a = t.value->value.array.descriptor;
        for (int32_t e = 0; e < a->element_count; ++e) {
            // The index is widened before the multiplication, so the byte offset is worked out in
            // 64 bits.
            const char* p = static_cast<const char*>(a->data) + static_cast<int64_t>(e) * d->element_length;
            out.push_back(std::to_string(*reinterpret_cast<const int32_t*>(p + d->tags[0].offset)) + ":" +
                          engine_test::text_of(*reinterpret_cast<const StringDescriptor*>(p + d->tags[1].offset)));
        }
        return out;
    };
    for (uint32_t flags : {0u, TABLE_COLUMN_MAJOR}) {
        SCOPED_TRACE(flags);
        EXPECT_EQ(scoped_unwind_code([&] {
                      int32_t n = 3;
                      VariableRecord* s = nullptr;
                      char* data = static_cast<char*>(create_structure_variable(d, 1, &n, &s, 1));
                      const char* texts[] = {"x", "y", "z"};
                      for (int32_t e = 0; e < 3; ++e) {
                          char* p = data + e * d->element_length;
                          *reinterpret_cast<int32_t*>(p + d->tags[0].offset) = e + 1;
                          auto* text = reinterpret_cast<StringDescriptor*>(p + d->tags[1].offset);
                          string_set(text, texts[e]);
                      }
                      TableData t{};
                      init_table_data(&t, s, nullptr, flags);
                      // init_table_data sets this flag by itself when the value is a structure;
                      // the caller passed just the orientation.
                      EXPECT_NE(t.flags & TABLE_STRUCTURE_VALUE, 0u);
                      int32_t columns, rows, type;
                      table_dimensions(&t, &columns, &rows);
                      // Three elements and three tags make both directions 3 long. The cell lookup
                      // that follows is what tells the orientations apart: element 2, tag 1 is the
                      // string "z", while a swapped lookup would reach element 1, tag 2, which is
                      // a double.
                      EXPECT_EQ(flags ? columns : rows, 3);
                      EXPECT_EQ(flags ? rows : columns, 3);
                      // Cell (element, tag) column-major, (tag, element) row-major.
                      const void* cell = flags ? table_cell_address(&t, 2, 1, &type) : table_cell_address(&t, 1, 2, &type);
                      ASSERT_NE(cell, nullptr);
                      EXPECT_EQ(type, TYPE_STRING);
                      EXPECT_EQ(engine_test::text_of(*static_cast<const StringDescriptor*>(cell)), "z");
                      // Passed as the columns switch with 1 - along as the rows switch, so one set
                      // of calls edits the elements in either orientation. The positions and
                      // counts are given for both directions, and the switch that is 0 turns the
                      // other pair off.
                      const int32_t along = flags ? 1 : 0;   // elements are columns column-major
                      // Deleting across the elements (tags) changes nothing.
                      EXPECT_EQ(delete_table_rows_columns(&t, 1 - along, 0, 1, along, 0, 0), 0);
                      // Removes the middle element as a whole, its string included, so elements 1
                      // and 3 become neighbours.
                      delete_table_rows_columns(&t, along, 1, 1, 1 - along, 1, 1);
                      EXPECT_EQ(element_n(t), (std::vector<std::string>{"1:x", "3:z"}));
                      // Two new elements go in front of the old ones. Their N tag reads 0, so new
                      // structure elements are zeroed just as new array elements are.
                      insert_table_rows_columns(&t, along, 0, 2, 1 - along, 0, 2);
                      EXPECT_EQ(element_n(t), (std::vector<std::string>{"0:", "0:", "1:x", "3:z"}));
                      // Position 9 lies past the four elements, so the new one is appended, as
                      // with rows of a plain array.
                      insert_table_rows_columns(&t, along, 9, 1, 1 - along, 9, 1);
                      EXPECT_EQ(element_n(t), (std::vector<std::string>{"0:", "0:", "1:x", "3:z", "0:"}));
                      // The count of 100 is cut to the five elements there are. That removes the
                      // whole value, and the structure flag has to go with it: if it stayed set,
                      // an empty table would still be taken for a structure table.
                      delete_table_rows_columns(&t, along, 0, 100, 1 - along, 0, 100);
                      EXPECT_EQ(t.value, nullptr);
                      EXPECT_EQ(t.flags & TABLE_STRUCTURE_VALUE, 0u);
                      table_dimensions(&t, &columns, &rows);
                      EXPECT_EQ(columns + rows, 0);
                      free_table_data(&t);
                  }),
                  0);
    }
    EXPECT_EQ(memory_counters.bytes_in_use, bytes);
}

}  // namespace

namespace {

// A one-cell table of a scalar of the type holding the given value.
struct OneCell {
    TableData t{};
    // Takes the record by value and releases what it holds once init_table_data has run, so the
    // table is left as the owner of the cell.
    explicit OneCell(VariableRecord v) {
        init_table_data(&t, &v, nullptr, 0);
        if (v.flags & VAR_DYNAMIC) free_variable_value(&v);
    }
    ~OneCell() { free_table_data(&t); }
    // The text shown in the table. It goes through the cell's format when one is set, and through
    // the default formatting of the type otherwise.
    std::string display() {
        char b[256];
        table_cell_text(&t, 0, 0, b, sizeof b);
        return b;
    }
    // The text offered for editing. It is meant to be typed back, so it has no padding and carries
    // the digits needed: 1.0 / 3 displays as 0.33333333 but is edited as 0.3333333333333333.
    std::string edit() {
        char b[256];
        cell_edit_text(&t, 0, 0, b, sizeof b);
        return b;
    }
};

TEST(TableValues, CellsTurnIntoTextsAndBack) {
    using engine_test::numeric_scalar;
    struct Case {
        VariableRecord value;
        const char* display;
        const char* edit;
        const char* typed;     // the text then stored
        // The number of values taken from the text, with 0 for a text that was refused. A complex
        // cell gives 2 when both parts were read and 1 when there was just a real part.
        int32_t stored;        // its result
        const char* after;     // the edit text afterwards
    };
    // Integers too large for the type wrap: 257 in a byte becomes 257 - 256 = 1, and 70000 in 16
    // bits becomes 70000 - 65536 = 4464. A double accepts d as its exponent letter, so 2.5d1 is
    // 25, and 1e400 overflows to infinity. A lone 3 for a complex cell clears the old imaginary
    // part, giving (3,0).
    const std::vector<Case> cases = {
        {numeric_scalar(TYPE_INT16, -5), "-5", "-5", " 12", 1, "12"},
        {numeric_scalar(TYPE_BYTE, 255), "255", "255", "257", 1, "1"},
        {numeric_scalar(TYPE_INT32, 7), "7", "7", "abc", 0, "7"},
        {numeric_scalar(TYPE_INT32, 7), "7", "7", "", 0, "7"},
        {numeric_scalar(TYPE_INT16, 3), "3", "3", "70000", 1, "4464"},
        {numeric_scalar(TYPE_DOUBLE, 0.1), "0.10000000", "0.1", "2.5d1", 1, "25"},
        {numeric_scalar(TYPE_DOUBLE, 1.0 / 3), "0.33333333", "0.3333333333333333", "1e400", 1, "inf"},
        {numeric_scalar(TYPE_FLOAT, 1.5), "1.50000", "1.5", "x", 0, "1.5"},
        {numeric_scalar(TYPE_COMPLEX, 1, -2), "(      1.00000,     -2.00000)", "(1,-2)", "(1.5, 2)", 2, "(1.5,2)"},
        {numeric_scalar(TYPE_COMPLEX, 1, -2), "(      1.00000,     -2.00000)", "(1,-2)", "3", 1, "(3,0)"},
        {numeric_scalar(TYPE_DOUBLE_COMPLEX, 0.25, 4), "(      0.25000000,       4.0000000)", "(0.25,4)", "()", 0,
         "(0.25,4)"},
        {engine_test::string_scalar("  two words "), "  two words ", "  two words ", "", 1, ""},
        {engine_test::string_scalar("abc"), "abc", "abc", " new text", 1, " new text"},
    };
    const int32_t bytes = memory_counters.bytes_in_use;
    for (const Case& c : cases) {
        OneCell cell(c.value);
        SCOPED_TRACE(c.typed);
        EXPECT_EQ(cell.display(), c.display);
        EXPECT_EQ(cell.edit(), c.edit);
        EXPECT_EQ(store_table_cell_text(&cell.t, 0, 0, c.typed), c.stored);
        // Checked for refused texts as well, where the edit text must be the one from before: a
        // failed conversion may not leave the cell half written.
        EXPECT_EQ(cell.edit(), c.after);
    }
    EXPECT_EQ(memory_counters.bytes_in_use, bytes);
}

// A cell outside the table is no error for the text calls. Reading clears the buffer and storing
// returns 0, unlike the selection calls further down, which raise an error for negative positions.
TEST(TableValues, MissingCellsReadAsEmptyAndTakeNothing) {
    IntTable none({});
    IntTable table({2, 2});
    // Filled with junk beforehand, so the check shows that the call itself wrote the buffer for a
    // missing cell.
    char b[8] = "junk";
    EXPECT_EQ(table_cell_text(&none.t, 0, 0, b, sizeof b), 0);
    EXPECT_STREQ(b, "");
    std::strcpy(b, "junk");
    cell_edit_text(&table.t, 2, 0, b, sizeof b);
    EXPECT_STREQ(b, "");
    EXPECT_EQ(store_table_cell_text(&table.t, 0, 2, "5"), 0);
    // Cell (1, 1) of a 2 by 2 row-major table is element 1 * 2 + 1 = 3, the last one. The store
    // refused just before it must have left the other three alone.
    EXPECT_EQ(store_table_cell_text(&table.t, 1, 1, "-9"), 1);
    EXPECT_EQ(table.values(), (std::vector<int32_t>{1, 2, 3, -9}));
    // A text longer than the buffer is cut, never written past it.
    OneCell cell(engine_test::string_scalar("a long text of many characters"));
    // Five bytes hold four characters and the terminating zero, so "a long text" comes out as "a
    // lo".
    char small[5];
    table_cell_text(&cell.t, 0, 0, small, sizeof small);
    EXPECT_STREQ(small, "a lo");
}

}  // namespace

namespace {

// A selection lists its type, left, top, right and bottom. Type 1 is the cell at (left, top) and
// ignores the other two; type 2 is a rectangle with both corners included. A cell past the end
// reads as null, but a negative cell, a reversed rectangle or one wholly outside raises
// MC_TABLE_CELL_NEGATIVE.
TEST(TableValues, SelectionsReadCellsRectanglesAndTheWhole) {
    struct Case {
        uint32_t flags;
        TableSelection selection;
        int32_t raised;
        std::vector<int32_t> dims;    // empty with no values: null
        std::vector<int32_t> values;
    };
    // {2, 1, 0, 2, 1} takes columns 1 to 2 of rows 0 to 1, which are 2 3 and 5 6. In the
    // column-major table {2, 0, 0, 0, 2} takes column 0 over three rows, elements 1 to 3, and the
    // result is {1, 3}: columns first, although the table's own array has the rows first.
    const std::vector<Case> cases = {
        {0, {1, 2, 1, 0, 0}, 0, {}, {6}},
        {0, {1, 3, 0, 0, 0}, 0, {}, {}},
        {0, {1, -1, 0, 0, 0}, MC_TABLE_CELL_NEGATIVE, {}, {}},
        {0, {2, 1, 0, 2, 1}, 0, {2, 2}, {2, 3, 5, 6}},
        {0, {2, 1, 0, 3, 7}, 0, {2, 2}, {2, 3, 5, 6}},        // cut to the table
        {0, {2, 0, 0, 5, 5}, 0, {3, 2}, {1, 2, 3, 4, 5, 6}},  // the whole value
        {0, {2, 3, 0, 4, 1}, MC_TABLE_CELL_NEGATIVE, {}, {}}, // wholly outside
        {0, {2, 0, 2, 2, 3}, MC_TABLE_CELL_NEGATIVE, {}, {}},
        {0, {2, 2, 0, 1, 1}, MC_TABLE_CELL_NEGATIVE, {}, {}}, // reversed
        {0, {2, 0, 0, -1, 1}, MC_TABLE_CELL_NEGATIVE, {}, {}},
        {TABLE_COLUMN_MAJOR, {1, 1, 2, 0, 0}, 0, {}, {6}},
        {TABLE_COLUMN_MAJOR, {2, 0, 0, 0, 2}, 0, {1, 3}, {1, 2, 3}},
    };
    IntTable table({3, 2});
    IntTable turned({3, 2}, TABLE_COLUMN_MAJOR);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.selection.type) + ": " + std::to_string(c.selection.left) + " " +
                     std::to_string(c.selection.top) + " " + std::to_string(c.selection.right) + " " +
                     std::to_string(c.selection.bottom));
        const int32_t bytes = memory_counters.bytes_in_use;
        // The result is not freed here, so the byte check after the call holds only if the
        // temporary it was returned in has been released by the time scoped_unwind_code returns.
        const int32_t raised = scoped_unwind_code([&] {
            VariableRecord* r = read_table_selection(c.flags ? &turned.t : &table.t, &c.selection);
            // Covers both the null result and the raising cases. When the read unwinds, this line
            // is not reached, and it is the returned code that gets checked.
            if (c.values.empty()) {
                EXPECT_EQ(r, nullptr);
                return;
            }
            ASSERT_NE(r, nullptr);
            EXPECT_EQ(engine_test::dimensions_of(r), c.dims);
            const ElementView e = view_elements(r);
            EXPECT_EQ(std::vector<int32_t>(e.elements<int32_t>(), e.elements<int32_t>() + e.count), c.values);
        });
        EXPECT_EQ(raised, c.raised);
        EXPECT_EQ(memory_counters.bytes_in_use, bytes);
    }
    IntTable none({});
    // Two ways of getting nothing that must stay distinct: a table without a value gives a null
    // pointer, while a selection of type 0 on a table with a value gives a variable of undefined
    // type.
    const TableSelection cell{1, 0, 0, 0, 0}, other{0, 0, 0, 0, 0};
    EXPECT_EQ(scoped_unwind_code([&] {
                  EXPECT_EQ(read_table_selection(&none.t, &cell), nullptr);
                  VariableRecord* u = read_table_selection(&table.t, &other);
                  ASSERT_NE(u, nullptr);
                  EXPECT_EQ(u->type, TYPE_UNDEFINED);
              }),
              0);
}

TEST(TableValues, StringRectanglesAreCopies) {
    const int32_t bytes = memory_counters.bytes_in_use;
    EXPECT_EQ(scoped_unwind_code([&] {
                  VariableRecord v{};
                  v.type = TYPE_STRING;
                  const int32_t dims[2] = {2, 2};
                  ArrayDescriptor* d = create_array(2, dims, &v, sizeof(StringDescriptor));
                  auto* s = static_cast<StringDescriptor*>(d->data);
                  std::memset(s, 0, 4 * sizeof(StringDescriptor));
                  const char* texts[] = {"a", "b", "c", "d"};
                  for (int32_t i = 0; i < 4; ++i) string_set(&s[i], texts[i]);
                  TableData t{};
                  init_table_data(&t, &v, nullptr, 0);
                  free_variable_value(&v);
                  // The rectangle is column 1 over both rows, the texts b and d, and the cell is
                  // column 0 of row 1, the text c. This covers both the array result and the
                  // scalar one.
                  const TableSelection column{2, 1, 0, 1, 1}, cell{1, 0, 1, 0, 0};
                  VariableRecord* r = read_table_selection(&t, &column);
                  VariableRecord* one = read_table_selection(&t, &cell);
                  // Freed before the results are looked at. If the read had copied the descriptors
                  // without their texts, the checks below would be reading released memory.
                  free_table_data(&t);   // the copies outlive the table
                  const auto* out = static_cast<const StringDescriptor*>(r->value.array.descriptor->data);
                  EXPECT_EQ(engine_test::text_of(out[0]), "b");
                  EXPECT_EQ(engine_test::text_of(out[1]), "d");
                  EXPECT_EQ(engine_test::text_of(one->value.string), "c");
              }),
              0);
    EXPECT_EQ(memory_counters.bytes_in_use, bytes);
}

}  // namespace

namespace {

// Writing is more lenient than reading: a rectangle outside the table changes nothing and returns
// 1, and a missing cell returns 0. Negative cells and reversed rectangles still raise an error.
TEST(TableValues, SelectionsTakeCellsRectanglesAndWholeValues) {
    struct Case {
        const char* what;
        bool empty_table;
        TableSelection selection;
        // An array of these dimensions is filled with 10, 11, 12 and so on, so written elements
        // stand out from the table's own 1 to 6.
        std::vector<int32_t> new_dims;   // empty: the scalar 7
        // The result is 1 when a write into the existing value went through, and 0 when the cell
        // was missing or the table's whole value was replaced.
        int32_t result, raised;
        std::pair<int32_t, int32_t> size;
        std::vector<int32_t> values;
    };
    const std::vector<int32_t> untouched = {1, 2, 3, 4, 5, 6};
    // "2 x 3 into 4 x 4" cuts both sides: the rectangle shrinks to the 3 by 2 table and the value
    // supplies 2 columns, so 10 11 and 12 13 land in columns 0 and 1 and its third row is dropped.
    // A scalar fills just the top left cell of a rectangle. A rectangle matching the table exactly
    // replaces the value, and the table takes on the new shape.
    const std::vector<Case> cases = {
        {"a scalar into a cell", false, {1, 1, 1, 0, 0}, {}, 1, 0, {3, 2}, {1, 2, 3, 4, 7, 6}},
        {"an array into a cell", false, {1, 0, 0, 0, 0}, {2}, 1, 0, {3, 2}, {10, 2, 3, 4, 5, 6}},
        {"a missing cell", false, {1, 5, 0, 0, 0}, {}, 0, 0, {3, 2}, untouched},
        {"a negative cell", false, {1, -1, 0, 0, 0}, {}, 0, MC_TABLE_CELL_NEGATIVE, {3, 2}, untouched},
        {"a scalar into a rectangle", false, {2, 1, 0, 2, 1}, {}, 1, 0, {3, 2}, {1, 7, 3, 4, 5, 6}},
        {"2 x 1 into 2 x 2", false, {2, 1, 0, 2, 1}, {2, 1}, 1, 0, {3, 2}, {1, 10, 11, 4, 5, 6}},
        {"2 x 3 into 4 x 4", false, {2, 0, 0, 3, 3}, {2, 3}, 1, 0, {3, 2}, {10, 11, 3, 12, 13, 6}},
        {"a rectangle outside", false, {2, 3, 0, 4, 1}, {2, 2}, 1, 0, {3, 2}, untouched},
        {"a reversed rectangle", false, {2, 2, 0, 1, 0}, {2, 2}, 0, MC_TABLE_CELL_NEGATIVE, {3, 2}, untouched},
        {"exactly the table", false, {2, 0, 0, 2, 1}, {2, 2}, 0, 0, {2, 2}, {10, 11, 12, 13}},
        {"into a table without a value", true, {2, 4, 4, 5, 5}, {3}, 0, 0, {3, 1}, {10, 11, 12}},
        {"a scalar into a table without a value", true, {2, 0, 0, 1, 1}, {}, 0, MC_TABLE_VALUE, {0, 0}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int32_t bytes = memory_counters.bytes_in_use;
        {
            IntTable table(c.empty_table ? std::vector<int32_t>{} : std::vector<int32_t>{3, 2});
            engine_test::Var value;
            if (c.new_dims.empty()) {
                value.v = engine_test::int_scalar(7);
            } else {
                int32_t n = 1;
                for (int32_t d : c.new_dims) n *= d;
                std::vector<int32_t> values(static_cast<size_t>(n));
                for (int32_t i = 0; i < n; ++i) values[static_cast<size_t>(i)] = 10 + i;
                fill_array(&value.v, TYPE_INT32, c.new_dims, values);
            }
            // Starts at -1, which no case expects, so a result that was not assigned shows up. It
            // is compared only when nothing was raised, because an unwound call returns nothing.
            int32_t result = -1;
            EXPECT_EQ(scoped_unwind_code([&] { result = write_table_selection(&table.t, &c.selection, &value.v); }),
                      c.raised);
            if (c.raised == 0) {
                EXPECT_EQ(result, c.result);
            }
            EXPECT_EQ(table.size(), c.size);
            EXPECT_EQ(table.values(), c.values);
        }
        EXPECT_EQ(memory_counters.bytes_in_use, bytes);
    }
}

// A written value takes the type of the cell and not the other way round: the string "42" becomes
// the integer 42 in an integer table, and the integer 5 becomes padded text in a string cell.
TEST(TableValues, WrittenCellsAreConvertedToTheirType) {
    const int32_t bytes = memory_counters.bytes_in_use;
    EXPECT_EQ(scoped_unwind_code([&] {
                  IntTable numbers({2});
                  VariableRecord text = engine_test::string_scalar("42");
                  const TableSelection first{1, 0, 0, 0, 0};
                  EXPECT_EQ(write_table_selection(&numbers.t, &first, &text), 1);
                  EXPECT_EQ(numbers.values(), (std::vector<int32_t>{42, 2}));
                  OneCell words(engine_test::string_scalar("old"));
                  VariableRecord five = engine_test::int_scalar(5);
                  EXPECT_EQ(write_table_selection(&words.t, &first, &five), 1);
                  EXPECT_EQ(words.edit(), "           5");   // the language's own conversion
                  // A null selection and one of type 0 name no cell, so both return 0.
                  EXPECT_EQ(write_table_selection(&words.t, nullptr, &five), 0);
                  const TableSelection none{0, 0, 0, 0, 0};
                  EXPECT_EQ(write_table_selection(&words.t, &none, &five), 0);
              }),
              0);
    EXPECT_EQ(memory_counters.bytes_in_use, bytes);
}

}  // namespace

namespace {

// Runs one structure table through every kind of access: texts typed into cells, reads of the
// whole, of one tag, of one element and of some tags, and an array written over it. Both
// orientations use the same expectations, with columns and rows swapped in the selections.
TEST(TableValues, AStructureTableIsEditedCellByCellAndReadBack) {
    create_global_dictionaries();
    StructureDefinition* d = define_structure(
        "TV_CELL", engine_test::Fields{engine_test::field("N", TYPE_INT32), engine_test::field("S", TYPE_STRING),
                                       engine_test::field("X", TYPE_DOUBLE)}
                       .data());
    ASSERT_NE(d, nullptr);
    // Gives the address of a tag within an element. The caller must cast it to the tag's type: 0
    // is the 32-bit N, 1 the string S and 2 the double X.
    auto tag = [&](VariableRecord* s, int32_t element, int32_t t) {
        return static_cast<char*>(s->value.array.descriptor->data) + static_cast<int64_t>(element) * d->element_length +
               d->tags[t].offset;
    };
    const int32_t bytes = memory_counters.bytes_in_use;
    for (uint32_t flags : {0u, TABLE_COLUMN_MAJOR}) {
        SCOPED_TRACE(flags);
        EXPECT_EQ(scoped_unwind_code([&] {
                      int32_t n = 3;
                      VariableRecord* s = nullptr;
                      create_structure_variable(d, 1, &n, &s, 1);
                      TableData t{};
                      init_table_data(&t, s, nullptr, flags);
                      // (tag, element) as a cell of the table's orientation.
                      auto cell = [&](int32_t tag_index, int32_t element) {
                          return flags ? std::make_pair(element, tag_index) : std::make_pair(tag_index, element);
                      };
                      // Indexed by element, then tag. The "x" for the double of element 2 is meant
                      // to be refused, so that store returns 0 and the tag keeps its 0.0, which
                      // the read of the whole table checks.
                      const char* typed[3][3] = {{"1", "one", "1.5"}, {"2", "two", "2.5"}, {"3", "three", "x"}};
                      for (int32_t e = 0; e < 3; ++e)
                          for (int32_t k = 0; k < 3; ++k) {
                              const auto [c, r] = cell(k, e);
                              EXPECT_EQ(store_table_cell_text(&t, c, r, typed[e][k]), e == 2 && k == 2 ? 0 : 1);
                          }
                      char text[64];
                      const auto [c21, r21] = cell(1, 2);
                      table_cell_text(&t, c21, r21, text, sizeof text);
                      EXPECT_STREQ(text, "three");
                      // The whole table.
                      const TableSelection whole{2, 0, 0, 2, 2};
                      // A rectangle covering all tags keeps the structure type, so the result can
                      // be addressed with the table's own definition and tag offsets.
                      VariableRecord* all = read_table_selection(&t, &whole);
                      ASSERT_EQ(all->type, TYPE_STRUCTURE);
                      EXPECT_EQ(*reinterpret_cast<int32_t*>(tag(all, 1, 0)), 2);
                      EXPECT_EQ(engine_test::text_of(*reinterpret_cast<StringDescriptor*>(tag(all, 0, 1))), "one");
                      EXPECT_EQ(*reinterpret_cast<double*>(tag(all, 2, 2)), 0.0);
                      // One tag of elements 1 and 2.
                      const auto [c11, r11] = cell(1, 1);
                      // Tag 1 of elements 1 to 2, which is column 1 over rows 1 to 2 row-major and
                      // row 1 over columns 1 to 2 column-major. A single tag has one type, so the
                      // result is a plain string array with the one dimension {2}.
                      const TableSelection strings{2, c11, r11, flags ? 2 : 1, flags ? 1 : 2};
                      VariableRecord* texts = read_table_selection(&t, &strings);
                      ASSERT_EQ(texts->type, TYPE_STRING);
                      EXPECT_EQ(engine_test::dimensions_of(texts), (std::vector<int32_t>{2}));
                      const auto* ts = static_cast<StringDescriptor*>(texts->value.array.descriptor->data);
                      EXPECT_EQ(engine_test::text_of(ts[0]) + engine_test::text_of(ts[1]), "twothree");
                      // Every tag of element 1.
                      const TableSelection row{2, flags ? 1 : 0, flags ? 0 : 1, flags ? 1 : 2, flags ? 2 : 1};
                      // All three tags of one element come back as a structure holding a single
                      // element, which is why element 0 of the result is element 1 of the table.
                      VariableRecord* one = read_table_selection(&t, &row);
                      EXPECT_EQ(one->type, TYPE_STRUCTURE);
                      EXPECT_EQ(element_count_of(one), 1);
                      EXPECT_EQ(*reinterpret_cast<double*>(tag(one, 0, 2)), 2.5);
                      // Two tags of three: an anonymous structure of those tags.
                      const TableSelection two = flags ? TableSelection{2, 1, 0, 2, 1} : TableSelection{2, 0, 1, 1, 2};
                      VariableRecord* part = read_table_selection(&t, &two);
                      ASSERT_EQ(part->type, TYPE_STRUCTURE);
                      // The partial structure has a definition of its own with a different layout.
                      // Its length and offsets must be used to walk the result; those of the
                      // table's definition would not fit, as X is missing here.
                      StructureDefinition* pd = part->value.array.structure;
                      ASSERT_EQ(pd->tag_count, 2);
                      EXPECT_EQ(pd->name, nullptr);
                      EXPECT_STREQ(pd->tags[1].name_entry->name->text, "S");
                      EXPECT_EQ(element_count_of(part), 2);
                      // The second element of the part is element 2 of the table, so N is 3 and S
                      // is "three".
                      const char* second = static_cast<char*>(part->value.array.descriptor->data) + pd->element_length;
                      EXPECT_EQ(*reinterpret_cast<const int32_t*>(second + pd->tags[0].offset), 3);
                      const auto& copied = *reinterpret_cast<const StringDescriptor*>(second + pd->tags[1].offset);
                      EXPECT_EQ(engine_test::text_of(copied), "three");
                      // Different text pointers show that the string was copied and not shared, so
                      // table and result can be freed independently.
                      EXPECT_NE(copied.text, reinterpret_cast<StringDescriptor*>(tag(t.value, 2, 1))->text);
                      // A 3 x 3 array written over tags and elements, converted to each tag.
                      VariableRecord grid{};
                      // Laid out as 7 8 9.5 / 10 11 12.5 / 13 14 15.5, with one row for each
                      // element and one column for each tag when it is written row-major.
                      fill_array(&grid, TYPE_DOUBLE, {3, 3}, std::vector<double>{7, 8, 9.5, 10, 11, 12.5, 13, 14, 15.5});
                      const TableSelection square{2, 0, 0, 2, 2};
                      // Row-major the rectangle is two of the three elements; column-major
                      // the square is exactly the table and replaces its value.
                      const TableSelection inner{2, 0, 0, 2, 1};
                      // Row-major, the inner rectangle takes the first two rows: element 1 becomes
                      // 10, the text of 11, and 12.5, while element 2 keeps its N of 3. The third
                      // row of the array is not used.
                      EXPECT_EQ(write_table_selection(&t, flags ? &square : &inner, &grid), flags ? 0 : 1);
                      if (!flags) {
                          EXPECT_EQ(*reinterpret_cast<int32_t*>(tag(t.value, 1, 0)), 10);
                          EXPECT_EQ(*reinterpret_cast<double*>(tag(t.value, 1, 2)), 12.5);
                          EXPECT_EQ(*reinterpret_cast<int32_t*>(tag(t.value, 2, 0)), 3);   // row 2 kept
                          table_cell_text(&t, 1, 0, text, sizeof text);
                          EXPECT_STREQ(text, "       8.0000000");   // a string tag keeps the conversion's text
                      } else {
                          // The replaced value is a plain double array, so the structure flag must
                          // be cleared with it; otherwise later calls would look for tags in it.
                          EXPECT_EQ(t.value->type, TYPE_DOUBLE);   // exactly the table: replaced
                          EXPECT_EQ(t.flags & TABLE_STRUCTURE_VALUE, 0u);
                      }
                      free_variable_value(&grid);
                      free_table_data(&t);
                  }),
                  0);
    }
    EXPECT_EQ(memory_counters.bytes_in_use, bytes);
}

}  // namespace

namespace {

TableSelection native_selection{};
void fake_native_selection(WidgetRecord*, int32_t* left, int32_t* top, int32_t* right, int32_t* bottom) {
    *left = native_selection.left;
    *top = native_selection.top;
    *right = native_selection.right;
    *bottom = native_selection.bottom;
}

// Four integers are taken as a rectangle in the order left, top, right, bottom, without sorting
// the corners. The scalar 1 asks the window system for its selection, and 0 leaves the caller's
// coordinates alone. Other kinds of value raise MC_MUST_BE_KIND.
TEST(TableValues, SelectionValuesBecomeSelections) {
    struct Case {
        const char* what;
        std::vector<int32_t> words;     // one: a scalar
        int32_t type;                   // TYPE_BYTE, TYPE_UNDEFINED or TYPE_INT32
        TableSelection native;
        int32_t raised;
        TableSelection expected;        // the caller's (9, 9, 9, 9) stays where nothing writes
    };
    // The native selection becomes a cell when its corners coincide, as with (2, 1, 2, 1), and a
    // rectangle otherwise. The corners of -1 that mean nothing is selected turn into cell (0, 0).
    const std::vector<Case> cases = {
        {"four integers", {2, 1, 2, 1}, TYPE_INT32, {}, 0, {2, 2, 1, 2, 1}},
        {"four integers out of order", {3, 4, 1, 0}, TYPE_INT32, {}, 0, {2, 3, 4, 1, 0}},
        {"the native cell", {1}, TYPE_INT32, {0, 2, 1, 2, 1}, 0, {1, 2, 1, 2, 1}},
        {"the native rectangle", {1}, TYPE_INT32, {0, 0, 1, 3, 4}, 0, {2, 0, 1, 3, 4}},
        {"nothing selected", {1}, TYPE_INT32, {0, -1, -1, -1, -1}, 0, {1, 0, 0, 0, 0}},
        {"zero keeps the caller's", {0}, TYPE_INT32, {0, 5, 5, 5, 5}, 0, {1, 9, 9, 9, 9}},
        {"three integers", {1, 2, 3}, TYPE_INT32, {}, MC_MUST_BE_KIND, {}},
        {"a byte", {1}, TYPE_BYTE, {}, MC_MUST_BE_KIND, {}},
        {"undefined", {}, TYPE_UNDEFINED, {}, MC_MUST_BE_KIND, {}},
    };
    // The operation table is shared by the whole program, so the old entry is kept and put back at
    // the end. The checks in between are EXPECT and not ASSERT, so a failing one does not skip the
    // restore.
    auto* saved = window_system_ops.table_selection;
    window_system_ops.table_selection = fake_native_selection;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        native_selection = c.native;
        const int32_t bytes = memory_counters.bytes_in_use;
        engine_test::Var v;
        // Tested first, because the byte case also has a single word and would otherwise be built
        // as an integer. For the undefined case no branch applies and the variable stays as it was
        // constructed.
        if (c.type == TYPE_BYTE) v.v = engine_test::numeric_scalar(TYPE_BYTE, 1);
        else if (c.words.size() == 1) v.v = engine_test::int_scalar(c.words[0]);
        else if (!c.words.empty()) fill_array(&v.v, TYPE_INT32, c.words);
        // The nines differ from what the native selection holds in any case, so coordinates that
        // were not written can be recognised.
        TableSelection s{0, 9, 9, 9, 9};
        // The pointer is not a real widget. That works because fake_native_selection ignores its
        // widget argument; a back end that read from it would break the test.
        WidgetRecord* widget = reinterpret_cast<WidgetRecord*>(&s);   // only handed to the back end
        EXPECT_EQ(scoped_unwind_code([&] { selection_from_value(widget, &v.v, &s); }), c.raised);
        if (c.raised == 0) {
            EXPECT_EQ(s.type, c.expected.type);
            EXPECT_EQ(std::vector<int32_t>({s.left, s.top, s.right, s.bottom}),
                      std::vector<int32_t>({c.expected.left, c.expected.top, c.expected.right, c.expected.bottom}));
        }
        if (v.v.flags & VAR_DYNAMIC) free_variable_value(&v.v);
        EXPECT_EQ(memory_counters.bytes_in_use, bytes);
    }
    window_system_ops.table_selection = saved;
}

}  // namespace

namespace {

// A table's formats are either one string for the whole table or an array with one for each cell.
// A selection can be given a format only in the second state, since a single string has no cells
// to change.
TEST(TableValues, FormatsAreSetForTheTableCellsAndRectangles) {
    const int32_t bytes = memory_counters.bytes_in_use;
    EXPECT_EQ(scoped_unwind_code([&] {
                  IntTable table({2, 2});
                  // Lists the format of the four cells row by row, with "-" for a cell that has
                  // none, so one string comparison covers the whole state.
                  auto formats = [&] {
                      std::string out;
                      for (int32_t r = 0; r < 2; ++r)
                          for (int32_t c = 0; c < 2; ++c) {
                              const char* f = table_format_cell(&table.t, c, r);
                              out += f != nullptr ? f : "-";
                              out += ' ';
                          }
                      return out;
                  };
                  const TableSelection cell{1, 1, 1, 0, 0}, far{1, 5, 5, 0, 0}, all{2, 0, 0, 5, 5}, one{2, 1, 0, 1, 1};
                  VariableRecord z = engine_test::string_scalar("z");
                  // Without an array of formats a selection cannot be given one.
                  EXPECT_EQ(scoped_unwind_code([&] { set_table_formats(&table.t, &cell, &z); }), MC_TABLE_FORMATS);
                  EXPECT_EQ(set_table_formats(&table.t, nullptr, &z), 1);
                  EXPECT_EQ(formats(), "z z z z ");
                  // Setting one format for the whole table did not create an array, so the same
                  // call fails again.
                  EXPECT_EQ(scoped_unwind_code([&] { set_table_formats(&table.t, &cell, &z); }), MC_TABLE_FORMATS);
                  VariableRecord texts{};
                  texts.type = TYPE_STRING;
                  const int32_t dims[2] = {2, 2};
                  ArrayDescriptor* d = create_array(2, dims, &texts, sizeof(StringDescriptor));
                  auto* s = static_cast<StringDescriptor*>(d->data);
                  std::memset(s, 0, 4 * sizeof(StringDescriptor));
                  const char* list[] = {"a", "", "c", "d"};
                  for (int32_t i = 0; i < 4; ++i) string_set(&s[i], list[i]);
                  // Without a selection the array becomes the table's formats, one for each cell,
                  // and from here on selections are accepted.
                  EXPECT_EQ(set_table_formats(&table.t, nullptr, &texts), 1);
                  EXPECT_EQ(formats(), "a - c d ");
                  VariableRecord x = engine_test::string_scalar("x");
                  EXPECT_EQ(set_table_formats(&table.t, &cell, &x), 1);
                  EXPECT_EQ(formats(), "a - c x ");
                  EXPECT_EQ(scoped_unwind_code([&] { set_table_formats(&table.t, &far, &x); }), MC_TABLE_FORMATS);
                  // The rectangle is filled from the value's top left corner and not from matching
                  // positions: column 1 of rows 0 and 1 receives "a" and "c", which stand in
                  // column 0 of the texts. The earlier change to "x" was made in the table's copy,
                  // so texts itself still holds its first list.
                  EXPECT_EQ(set_table_formats(&table.t, &one, &texts), 1);   // column 1 takes the texts' column 0
                  EXPECT_EQ(formats(), "a a c c ");
                  // The rectangle reaches to (5, 5) and is cut to the table. A scalar format goes
                  // to all cells of the rectangle, whereas write_table_selection puts a scalar
                  // value in the first cell alone.
                  EXPECT_EQ(set_table_formats(&table.t, &all, &z), 1);      // a scalar fills the rectangle
                  EXPECT_EQ(formats(), "z z z z ");
                  free_variable_value(&texts);
                  EXPECT_EQ(set_table_formats(&table.t, &all, nullptr), 0);
              }),
              0);
    EXPECT_EQ(memory_counters.bytes_in_use, bytes);
}

}  // namespace

namespace {

// Explicit cell formats run through the transfer engine: the file units,
// the print and read services and the captured console are set up.
class TableCellFormats : public ::testing::Test {
protected:
    // Runs before each test of the fixture. Explicit formats go through the transfer engine, so a
    // test that sets one has to use this fixture and not the plain TEST macro.
    void SetUp() override { engine_test::begin_transfer_session(&session, "oriel_table_formats_"); }
    void TearDown() override { engine_test::end_transfer_session(&session); }
    engine_test::TransferSession session;
};

// Each cell is shown, shown again, stored into and shown once more, with the one format used for
// both writing and reading.
TEST_F(TableCellFormats, CellsShowAndTakeTextsThroughTheirFormats) {
    using engine_test::numeric_scalar;
    struct Case {
        const char* what;
        VariableRecord value;
        const char* format;
        const char* display;
        const char* typed;    // then stored through the format (null: not)
        int32_t stored;
        const char* after;    // the display text afterwards
    };
    // The field width also limits what is read: "(I3)" takes 123 from 12345, and "(A3)" takes uvw
    // from uvwxyz. Quoted text appears on display but uses up none of the typed characters, so xyz
    // is stored whole and shown as <xyz>. A format that writes two records leaves the last one in
    // the cell.
    const std::vector<Case> cases = {
        {"an integer", engine_test::int_scalar(42), "(I5)", "   42", "  123", 1, "  123"},
        {"a field narrower than the text", engine_test::int_scalar(42), "(I3)", " 42", "12345", 1, "123"},
        {"a double", numeric_scalar(TYPE_DOUBLE, 2.5), "(F6.2)", "  2.50", "3.25", 1, "  3.25"},
        {"two records: the last stays", engine_test::int_scalar(7), "('first',/,I3)", "  7", nullptr, 0, "  7"},
        {"a string", engine_test::string_scalar("abc"), "('<',A,'>')", "<abc>", "xyz", 1, "<xyz>"},
        {"a string read in three characters", engine_test::string_scalar("abc"), "(A3)", "abc", "uvwxyz", 1,
         "uvw"},
        {"letters for a number", engine_test::int_scalar(5), "(I3)", "  5", "abc", 0, "  5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int32_t bytes = memory_counters.bytes_in_use;
        {
            OneCell cell(c.value);
            VariableRecord format = engine_test::string_scalar(c.format);
            ASSERT_EQ(set_table_formats(&cell.t, nullptr, &format), 1);
            // Freed straight after it was set, so the table has to keep its own copy of the
            // format.
            free_variable_value(&format);
            char b[256];
            EXPECT_EQ(table_cell_text(&cell.t, 0, 0, b, sizeof b), 1);
            EXPECT_STREQ(b, c.display);
            // Shown again: the cell's own value was left alone.
            EXPECT_EQ(table_cell_text(&cell.t, 0, 0, b, sizeof b), 1);
            EXPECT_STREQ(b, c.display);
            // A case without a typed text goes straight to the final check, where the display text
            // must be the same as before.
            if (c.typed != nullptr) {
                EXPECT_EQ(store_table_cell_text(&cell.t, 0, 0, c.typed), c.stored);
            }
            EXPECT_EQ(cell.display(), c.after);
        }
        EXPECT_EQ(memory_counters.bytes_in_use, bytes);
    }
}

// The format lacks its closing parenthesis. Showing the cell then returns 0 with the buffer
// cleared, and storing returns 0 as well, so a bad format does not touch the cell's value.
TEST_F(TableCellFormats, AFaultyFormatGivesNothingAndIsReportedOnce) {
    OneCell cell(engine_test::int_scalar(5));
    VariableRecord format = engine_test::string_scalar("(I5");
    set_table_formats(&cell.t, nullptr, &format);
    free_variable_value(&format);
    // Cleared so that the count below covers just the message from this one display call.
    engine_test::captured_output.clear();
    char b[64] = "old";
    EXPECT_EQ(table_cell_text(&cell.t, 0, 0, b, sizeof b), 0);
    EXPECT_STREQ(b, "");
    EXPECT_EQ(engine_test::occurrences(engine_test::captured_output, "(I5"), 1);
    EXPECT_EQ(store_table_cell_text(&cell.t, 0, 0, "9"), 0);
    // The cell keeps its value; without the format it shows it plainly.
    VariableRecord none = engine_test::string_scalar("");
    set_table_formats(&cell.t, nullptr, &none);
    free_variable_value(&none);
    EXPECT_EQ(cell.display(), "5");
}

// A cell can be drawn while a program is in the middle of its own formatted transfer. Both use the
// same global format, line and state, so a conversion must save them and put them back.
TEST_F(TableCellFormats, AConversionLeavesAnEnclosingTransferAsItWas) {
    compile_format("(I2,'x')");
    const CompiledFormat before = compiled_format;
    // Sets up a transfer that is partly done: three characters in the line, the cursor behind the
    // first of them, and unit 7 in use. The fourth byte copied is the terminating zero.
    transfer_line.length = 3;
    std::memcpy(transfer_line.buffer, "abc", 4);
    transfer_line.cursor = transfer_line.buffer + 1;
    transfer_state.unit = 7;
    OneCell cell(engine_test::int_scalar(12));
    VariableRecord format = engine_test::string_scalar("(I4,'!',I4)");
    set_table_formats(&cell.t, nullptr, &format);
    free_variable_value(&format);
    char b[64];
    EXPECT_EQ(table_cell_text(&cell.t, 0, 0, b, sizeof b), 1);
    // One value is available for two I4 fields. Output goes on through the '!' and stops at the
    // second field, which has nothing to print.
    EXPECT_STREQ(b, "  12!");
    EXPECT_EQ(store_table_cell_text(&cell.t, 0, 0, "  34"), 1);
    // The comparisons come after both a display and a store, so the writing and the reading
    // conversion each have to restore the state.
    EXPECT_EQ(compiled_format.text, before.text);
    EXPECT_EQ(compiled_format.cursor, before.cursor);
    EXPECT_EQ(compiled_format.data_items_per_pass, before.data_items_per_pass);
    EXPECT_EQ(compiled_format.items[0].kind, before.items[0].kind);
    EXPECT_EQ(std::string(transfer_line.buffer, 3), "abc");
    EXPECT_EQ(transfer_line.length, 3);
    EXPECT_EQ(transfer_line.cursor, transfer_line.buffer + 1);
    EXPECT_EQ(transfer_state.unit, 7);
    // Takes back the made-up unit before the last display and the end of the session, so neither
    // runs with it.
    transfer_state.unit = 0;
    EXPECT_EQ(cell.display(), "  34!");
}

}  // namespace
