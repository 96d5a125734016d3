// Variable records: assignment, scalars, element access, array creation,
// foreign data, freeing and the type checks of arguments.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/runtime/console_output.h"
#include "core/runtime/memory.h"
#include "core/runtime/messages.h"
#include "core/runtime/strings.h"
#include "core/runtime/structures.h"
#include "core/runtime/temporaries.h"
#include "core/runtime/variables.h"
#include "include/recovery_point.h"
#include "tests/unit/support/engine_test_support.h"

namespace {

using engine_test::shared_text;
using engine_test::unwind_code;

// Collects what is printed while it lives.
using Capture = engine_test::RawCapture;
std::string& captured = engine_test::raw_captured_output;

using engine_test::occurrences;

// The catalogue text of a code up to its first argument.
std::string text_head(int32_t code) {
    // The printed message has its arguments filled in, so the comparison stops at the first '%'. A
    // leading "@@" is dropped too: "@@abc %s def" gives "abc ". A text without '%' is kept whole.
    std::string text = message_text(code);
    if (text.rfind("@@", 0) == 0) text.erase(0, 2);
    return text.substr(0, text.find('%'));
}

// The record is returned by value with its descriptor pointer, so the caller owns the array and
// must free or move it. An empty list would be refused, because create_array takes no dimension
// below one.
VariableRecord int32_array(const std::initializer_list<int32_t>& values) {
    VariableRecord v{};
    v.type = TYPE_INT32;
    int32_t n = static_cast<int32_t>(values.size());
    ArrayDescriptor* d = create_array(1, &n, &v, 4);
    std::memcpy(d->data, values.begin(), values.size() * 4);
    return v;
}

// The flags are stored as given, which lets a test pose the record as a constant, a temporary or a
// file variable without going through the code that normally makes one.
VariableRecord int32_scalar(int32_t value, uint8_t flags = 0) {
    VariableRecord v{};
    v.type = TYPE_INT32;
    v.flags = flags;
    v.value.int32_value = value;
    return v;
}

// Checks nothing: the record must hold an array of 32-bit integers.
int32_t* int32_data(const VariableRecord& v) {
    return static_cast<int32_t*>(v.value.array.descriptor->data);
}

// There is no TearDown here. A test that compares byte counts releases its own temporaries first;
// whatever a failed test leaves in the pool is cleared by the next SetUp, before the new baseline
// is read.
class VariablesTest : public ::testing::Test {
protected:
    void SetUp() override {
        reset_temporary_pool();
        start_bytes = memory_counters.bytes_in_use;
    }
    int32_t start_bytes = 0;
};

TEST_F(VariablesTest, AssigningAVariableToItselfChangesNothing) {
    VariableRecord v = int32_array({1, 2, 3});
    ArrayDescriptor* d = v.value.array.descriptor;
    // The snapshot shows that neither call allocates. Self-assignment needs care because freeing
    // the destination first would destroy the source; here even the stealing move must leave the
    // record as it was.
    MemoryCounters before = memory_counters;
    copy_variable(&v, &v);
    move_variable(&v, &v, 1);
    EXPECT_EQ(v.value.array.descriptor, d);
    EXPECT_EQ(v.flags, VAR_ARRAY | VAR_DYNAMIC);
    EXPECT_EQ(int32_data(v)[2], 3);
    EXPECT_EQ(memory_counters.allocation_count, before.allocation_count);
    free_variable_value(&v);
    EXPECT_EQ(memory_counters.bytes_in_use, start_bytes);
}

TEST_F(VariablesTest, CopyOfStringArrayOwnsFreshTextsAndSharesSharedOnes) {
    VariableRecord source{};
    source.type = TYPE_STRING;
    int32_t n = 3;
    ArrayDescriptor* d = create_array(1, &n, &source, sizeof(StringDescriptor));
    StringDescriptor* s = static_cast<StringDescriptor*>(d->data);
    // string_set gives the element a text of its own, while shared_text yields one with owned 0.
    // The copy has to treat the two differently within one array.
    string_set(&s[0], "owned one");
    s[1] = shared_text("shared");
    string_set(&s[2], "owned two");

    // The destination starts with a value of another type, so the copy has to replace type and
    // flags as well.
    VariableRecord copy = int32_scalar(5);
    copy_variable(&source, &copy);
    ASSERT_EQ(copy.type, TYPE_STRING);
    ASSERT_NE(copy.value.array.descriptor, d);
    StringDescriptor* c = static_cast<StringDescriptor*>(copy.value.array.descriptor->data);
    EXPECT_NE(c[0].text, s[0].text);
    EXPECT_STREQ(c[0].text, "owned one");
    // A shared text is copied as a pointer and stays unowned; duplicating it would be waste, and
    // marking it owned would lead to freeing memory that belongs to someone else.
    EXPECT_EQ(c[1].text, s[1].text);
    EXPECT_EQ(c[1].owned, 0);
    EXPECT_NE(c[2].text, s[2].text);

    // Freeing the source leaves the copy intact.
    free_variable_value(&source);
    EXPECT_STREQ(c[0].text, "owned one");
    EXPECT_STREQ(c[2].text, "owned two");
    free_variable_value(&copy);
    EXPECT_EQ(memory_counters.bytes_in_use, start_bytes);
}

TEST_F(VariablesTest, CopyFromTemporaryMovesAndRecyclesTheNode) {
    VariableRecord* t = new_temporary();
    t->type = TYPE_INT32;
    int32_t n = 4;
    ArrayDescriptor* d = create_array(1, &n, t, 4);
    // Counted after the node was taken, so its return shows up as exactly one more free node.
    int32_t free_before = temporary_pool_operation(TEMPORARY_FREE_COUNT);
    MemoryCounters before = memory_counters;

    VariableRecord v{};
    copy_variable(t, &v);
    // The same descriptor and an unchanged allocation count show that the array changed hands
    // instead of being copied. The temporary bit stays behind with the node.
    EXPECT_EQ(v.value.array.descriptor, d);
    EXPECT_EQ(v.flags, VAR_ARRAY | VAR_DYNAMIC);
    EXPECT_EQ(memory_counters.allocation_count, before.allocation_count);
    EXPECT_EQ(temporary_pool_operation(TEMPORARY_FREE_COUNT), free_before + 1);
    EXPECT_EQ(temporary_pool_operation(TEMPORARY_CURRENT_COUNT), 0);
    // The recycled node is left undefined, so it no longer refers to the array that v now owns.
    EXPECT_EQ(t->type, TYPE_UNDEFINED);
    EXPECT_EQ(t->flags, VAR_TEMPORARY);
    free_variable_value(&v);
    EXPECT_EQ(memory_counters.bytes_in_use, start_bytes);
}

TEST_F(VariablesTest, StoreTargetsAndUndefinedSources) {
    VariableRecord undefined{};
    VariableRecord five = int32_scalar(5);
    VariableRecord constant = int32_scalar(1, VAR_CONSTANT);
    // unwind_code runs the call and yields the message code it unwound with. The later copy of
    // five still delivers 5, so these refusals did not damage the destination.
    EXPECT_EQ(unwind_code([&] { copy_variable(&undefined, &five); }), MC_UNDEFINED_VARIABLE);
    EXPECT_EQ(unwind_code([&] { move_variable(&undefined, &five, 1); }), MC_UNDEFINED_VARIABLE);
    EXPECT_EQ(unwind_code([&] { copy_variable(&five, &constant); }), MC_STORE_INTO_EXPRESSION);
    EXPECT_EQ(constant.value.int32_value, 1);

    // A temporary holding a scalar is overwritten; one holding an array is not.
    VariableRecord* scalar_temp = new_temporary();
    *scalar_temp = int32_scalar(9, VAR_TEMPORARY);
    copy_variable(&five, scalar_temp);
    EXPECT_EQ(scalar_temp->value.int32_value, 5);
    EXPECT_EQ(scalar_temp->flags, VAR_TEMPORARY);

    VariableRecord* array_temp = new_temporary();
    array_temp->type = TYPE_INT32;
    int32_t n = 2;
    ArrayDescriptor* d = create_array(1, &n, array_temp, 4);
    // The refusal comes before anything is freed: the temporary still holds its old descriptor
    // afterwards.
    EXPECT_EQ(unwind_code([&] { copy_variable(&five, array_temp); }), MC_STORE_INTO_EXPRESSION);
    EXPECT_EQ(array_temp->value.array.descriptor, d);
    temporary_pool_operation(TEMPORARY_RELEASE_CURRENT);
    EXPECT_EQ(memory_counters.bytes_in_use, start_bytes);
}

TEST_F(VariablesTest, MoveWithStealLeavesSourceUndefined) {
    VariableRecord source = int32_array({7, 8});
    ArrayDescriptor* d = source.value.array.descriptor;
    VariableRecord destination{};
    // With the last argument 1 the descriptor is handed over even though the source is a named
    // variable. The source must end up undefined, or two records would free the same array.
    move_variable(&source, &destination, 1);
    EXPECT_EQ(destination.value.array.descriptor, d);
    EXPECT_EQ(source.type, TYPE_UNDEFINED);
    EXPECT_EQ(source.flags, 0);

    // Without steal a named source is copied.
    VariableRecord other{};
    move_variable(&destination, &other, 0);
    // A separate descriptor with equal contents means both variables can be freed on their own, as
    // the end of the test does.
    EXPECT_NE(other.value.array.descriptor, d);
    EXPECT_EQ(int32_data(other)[1], 8);
    EXPECT_EQ(destination.value.array.descriptor, d);
    free_variable_value(&destination);
    free_variable_value(&other);
    EXPECT_EQ(memory_counters.bytes_in_use, start_bytes);
}

TEST_F(VariablesTest, SetScalarCopiesBytesByType) {
    alignas(16) unsigned char pattern[16];
    // The bytes run from 0xa0 to 0xaf, all different and none zero, so a copy of the wrong length
    // or from the wrong place shows up in the comparisons below.
    for (int i = 0; i < 16; ++i) pattern[i] = static_cast<unsigned char>(0xa0 + i);
    struct Case {
        int32_t type;
        size_t size;
    } cases[] = {{TYPE_BYTE, 1},   {TYPE_INT16, 2},   {TYPE_INT32, 4},   {TYPE_FLOAT, 4},
                 {TYPE_POINTER, 4}, {TYPE_OBJECT, 4}, {TYPE_DOUBLE, 8}, {TYPE_COMPLEX, 8},
                 {TYPE_DOUBLE_COMPLEX, 16}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        // Starts as an array so that set_scalar also has to free the old value; the byte count
        // after the loop would reveal a leak.
        VariableRecord v = int32_array({1});
        set_scalar(&v, c.type, pattern);
        EXPECT_EQ(v.type, c.type);
        EXPECT_EQ(v.flags, 0);
        const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&v.value);
        EXPECT_EQ(std::memcmp(bytes, pattern, c.size), 0);
        // The rest of the value must be zero. For TYPE_INT16 the first two bytes are a0 a1 and all
        // later ones 0, so nothing of the old descriptor pointer remains.
        for (size_t i = c.size; i < sizeof v.value; ++i) EXPECT_EQ(bytes[i], 0);
    }
    EXPECT_EQ(memory_counters.bytes_in_use, start_bytes);
}

TEST_F(VariablesTest, SetScalarStringAndRefusals) {
    StringDescriptor owned{};
    string_set(&owned, "hello");
    VariableRecord v{};
    // An owned source text is duplicated and the variable gets the dynamic bit, so the source can
    // be freed independently.
    set_scalar(&v, TYPE_STRING, &owned);
    EXPECT_EQ(v.flags, VAR_DYNAMIC);
    EXPECT_NE(v.value.string.text, owned.text);
    EXPECT_STREQ(v.value.string.text, "hello");
    StringDescriptor shared = shared_text("shared");
    // Replacing the owned copy with a shared text must free the former; the byte count below
    // returns to the start because it did. The shared pointer itself is taken over.
    set_scalar(&v, TYPE_STRING, &shared);
    EXPECT_EQ(v.value.string.text, shared.text);
    string_free(&owned, 1);
    free_variable_value(&v);
    EXPECT_EQ(memory_counters.bytes_in_use, start_bytes);

    int32_t one = 1;
    VariableRecord constant = int32_scalar(3, VAR_CONSTANT);
    VariableRecord temporary = int32_scalar(3, VAR_TEMPORARY);
    VariableRecord plain{};
    EXPECT_EQ(unwind_code([&] { set_scalar(&constant, TYPE_INT32, &one); }), MC_STORE_INTO_EXPRESSION);
    // Stricter than copy_variable, which accepts a temporary that holds a scalar: set_scalar
    // refuses it.
    EXPECT_EQ(unwind_code([&] { set_scalar(&temporary, TYPE_INT32, &one); }), MC_STORE_INTO_EXPRESSION);
    // Neither of these types has a scalar form to copy, so they are reported as an internal error
    // and not as a mistake in the user's program.
    EXPECT_EQ(unwind_code([&] { set_scalar(&plain, TYPE_UNDEFINED, &one); }), MC_INTERNAL_ERROR);
    EXPECT_EQ(unwind_code([&] { set_scalar(&plain, TYPE_STRUCTURE, &one); }), MC_INTERNAL_ERROR);
    EXPECT_EQ(constant.value.int32_value, 3);
}

TEST_F(VariablesTest, GetElementsOfScalarsArraysAndRefusedValues) {
    VariableRecord scalar = int32_scalar(4);
    int32_t count = 0;
    void* data = nullptr;
    // For a scalar the address points into the record itself, so it is good as long as the record
    // lives and keeps its value.
    get_elements(&scalar, &count, &data, 1);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(data, &scalar.value);

    VariableRecord array = int32_array({1, 2, 3, 4, 5});
    get_elements(&array, &count, &data, 0);
    EXPECT_EQ(count, 5);
    EXPECT_EQ(data, array.value.array.descriptor->data);
    free_variable_value(&array);

    VariableRecord undefined{};
    VariableRecord file_variable = int32_scalar(0, VAR_FILE_ASSOCIATED);
    VariableRecord pointer{};
    pointer.type = TYPE_POINTER;
    // Undefined and file-associated variables are refused in both modes. A pointer is refused in
    // numeric mode alone, so the last row has no partner with 0.
    struct Case {
        VariableRecord* variable;
        int32_t numeric;
        int32_t code;
    } cases[] = {{&undefined, 0, MC_UNDEFINED_VARIABLE},
                 {&undefined, 1, MC_UNDEFINED_VARIABLE},
                 {&file_variable, 0, MC_FILE_ASSOCIATED_REFUSED},
                 {&file_variable, 1, MC_FILE_ASSOCIATED_REFUSED},
                 {&pointer, 1, MC_FROM_POINTER}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(unwind_code([&] { get_elements(c.variable, &count, &data, c.numeric); }), c.code);
    }
    // A pointer's elements are reachable outside numeric context.
    get_elements(&pointer, &count, &data, 0);
    EXPECT_EQ(count, 1);
}

TEST_F(VariablesTest, CreateArrayShapesAndOverflows) {
    // Trailing dimensions of 1 are dropped, but one always remains: {2, 1, 3, 1} keeps 2, 1, 3
    // with 6 elements, and {1, 1} becomes one dimension. The overflow rows are chosen to slip past
    // a naive check in 32 bits: 65536 * 65536 wraps to 0, and 3 * 1431655766 is 2^32 + 2 and wraps
    // to 2, a plausible positive count. For sizes, 2^29 * 4 is exactly 2^31, one past the largest
    // int32_t, and 715827883 * 3 is 2^31 + 1.
    struct Case {
        std::vector<int32_t> dimensions;
        int32_t element_size;
        int32_t code;             // 0: created
        int32_t dimension_count;  // when created
        int32_t element_count;
    } cases[] = {
        {{3, 1, 1}, 4, 0, 1, 3},
        {{1, 1}, 4, 0, 1, 1},
        {{2, 1, 3, 1}, 2, 0, 3, 6},
        {{2, 2, 2, 2, 2, 2, 2, 2}, 1, 0, 8, 256},
        {{0}, 4, MC_DIMENSION_BELOW_ONE, 0, 0},
        {{4, -2}, 4, MC_DIMENSION_BELOW_ONE, 0, 0},
        {{5, 0, 3}, 4, MC_DIMENSION_BELOW_ONE, 0, 0},
        {{65536, 65536}, 1, MC_COUNT_OVERFLOW, 0, 0},
        {{3, 1431655766}, 1, MC_COUNT_OVERFLOW, 0, 0},
        {{2, 2, 2, 2, 2, 2, 2, 1 << 25}, 1, MC_COUNT_OVERFLOW, 0, 0},
        {{1 << 29}, 4, MC_SIZE_OVERFLOW, 0, 0},
        {{1 << 30}, 16, MC_SIZE_OVERFLOW, 0, 0},
        {{715827883}, 3, MC_SIZE_OVERFLOW, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.dimensions));
        int32_t n = static_cast<int32_t>(c.dimensions.size());
        VariableRecord v{};
        v.type = TYPE_BYTE;
        if (c.code != 0) {
            // The dimensions are checked the same way with a target variable and without one, and
            // before anything is allocated, so the byte count does not move.
            EXPECT_EQ(unwind_code([&] { create_array(n, c.dimensions.data(), &v, c.element_size); }), c.code);
            EXPECT_EQ(unwind_code([&] { create_array(n, c.dimensions.data(), nullptr, c.element_size); }), c.code);
            EXPECT_EQ(memory_counters.bytes_in_use, start_bytes);
            continue;
        }
        ArrayDescriptor* d = create_array(n, c.dimensions.data(), &v, c.element_size);
        EXPECT_EQ(v.value.array.descriptor, d);
        EXPECT_EQ(v.type, TYPE_BYTE);
        EXPECT_EQ(v.flags, VAR_ARRAY | VAR_DYNAMIC);
        EXPECT_EQ(d->dimension_count, c.dimension_count);
        EXPECT_EQ(d->element_count, c.element_count);
        EXPECT_EQ(d->element_size, c.element_size);
        EXPECT_EQ(d->data_bytes, c.element_count * c.element_size);
        // Slots beyond the kept dimensions hold 1, not 0, so a product over all of them still
        // gives the element count.
        for (int i = 0; i < MAX_DIMENSIONS; ++i)
            EXPECT_EQ(d->dimensions[i], i < c.dimension_count ? c.dimensions[i] : 1);
        EXPECT_EQ(d->guard, ARRAY_GUARD);
        EXPECT_EQ(d->free_callback, nullptr);
        EXPECT_EQ(d->array_flags, 0);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(d->data) % 8, 0u);
        uint32_t trailing;
        // The trailing guard sits at the data size rounded up to a multiple of 4: 12 bytes put it
        // at offset 12, 5 bytes would put it at 8. It is read with memcpy because the data is
        // addressed as bytes.
        std::memcpy(&trailing, static_cast<char*>(d->data) + ((d->data_bytes + 3) & ~3), 4);
        EXPECT_EQ(trailing, ARRAY_GUARD);
        free_variable_value(&v);
        EXPECT_EQ(memory_counters.bytes_in_use, start_bytes);
    }
}

TEST_F(VariablesTest, CreateArrayKeepsTemporaryBitAndHeaderOnlyHasNoData) {
    VariableRecord* t = new_temporary();
    t->type = TYPE_DOUBLE;
    int32_t n = 6;
    create_array(1, &n, t, 8);
    // create_array adds its bits to the flags already there. Losing the temporary bit would turn a
    // pool node into what looks like a named variable.
    EXPECT_EQ(t->flags, VAR_TEMPORARY | VAR_ARRAY | VAR_DYNAMIC);
    EXPECT_EQ(t->type, TYPE_DOUBLE);
    release_temporary(t);

    int32_t dims[2] = {4, 5};
    // Without a variable, create_array makes the descriptor alone: the counts are worked out, 4 *
    // 5 = 20, but no data is allocated and the caller owns the result.
    ArrayDescriptor* header = create_array(2, dims, nullptr, 2);
    EXPECT_EQ(header->data, nullptr);
    EXPECT_EQ(header->element_count, 20);
    // The block header lies directly in front of the address handed out, so index -1 reaches it.
    // The accounted size is that of the descriptor plus 16, with nothing for the 20 elements.
    EXPECT_EQ(reinterpret_cast<BlockHeader*>(header)[-1].accounted_size,
              static_cast<int32_t>(sizeof(ArrayDescriptor)) + 16);
    // No variable refers to the descriptor, so it goes back as a plain block.
    release_block(header, "test", MSG_ERROR);
    EXPECT_EQ(memory_counters.bytes_in_use, start_bytes);
}

TEST_F(VariablesTest, DamagedGuardIsReportedAndNothingIsFreed) {
    struct Case {
        const char* what;
        // Three 4-byte integers fill bytes 0 to 11, which makes offset 12 the first byte of the
        // trailing guard.
        int32_t damage_offset;   // from the data start; -1: the header guard
    } cases[] = {{"one byte past the end", 12}, {"header guard", -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        VariableRecord v = int32_array({1, 2, 3});
        ArrayDescriptor* d = v.value.array.descriptor;
        unsigned char* data = static_cast<unsigned char*>(d->data);
        // Both counters are read after the array exists, so equality later means that the failed
        // free released nothing.
        int32_t bytes = memory_counters.bytes_in_use;
        int32_t releases = memory_counters.release_count;
        if (c.damage_offset >= 0)
            data[c.damage_offset] ^= 0xff;
        else
            d->guard = 0;
        EXPECT_EQ(unwind_code([&] { free_variable_value(&v); }), MC_GUARD_DAMAGED);
        // The variable is made undefined although the memory stays allocated, so a second free
        // cannot run into the damaged block again.
        EXPECT_EQ(v.type, TYPE_UNDEFINED);
        EXPECT_EQ(v.flags, 0);
        EXPECT_EQ(memory_counters.bytes_in_use, bytes);
        EXPECT_EQ(memory_counters.release_count, releases);
        // The variable no longer leads to the block, so the test gives it back through the pointer
        // it kept, which brings the byte count back for the next case.
        release_block(d, "test", MSG_ERROR);
    }
    // Writing into the padding behind data that does not fill its last word is harmless.
    VariableRecord odd{};
    odd.type = TYPE_BYTE;
    int32_t n = 5;
    unsigned char* data = static_cast<unsigned char*>(create_array(1, &n, &odd, 1)->data);
    // Five data bytes are rounded up to 8, so offsets 5 to 7 are padding and the guard starts at
    // 8.
    data[5] = 0xee;
    free_variable_value(&odd);
    EXPECT_EQ(memory_counters.bytes_in_use, start_bytes);
}

// Globals, because the callback is a plain function that receives nothing but the data address.
// They are shared between tests, so a test that uses them has to reset them first.
int32_t callback_calls = 0;
void* callback_data = nullptr;
// Records the call and frees nothing, since the data in the test is an array on the stack.
void foreign_free(void* data) {
    ++callback_calls;
    callback_data = data;
}

TEST_F(VariablesTest, ForeignArrayCallbackRunsOnceWhenFreed) {
    callback_calls = 0;
    int32_t buffer[6] = {1, 2, 3, 4, 5, 6};
    int32_t dims[2] = {3, 2};
    // The array gets its own descriptor, but the data stays in the caller's buffer, so freeing has
    // to go through the callback instead of releasing a block.
    VariableRecord* wrapped = wrap_foreign_array(2, dims, TYPE_INT32, buffer, foreign_free, nullptr);
    ASSERT_TRUE(wrapped->flags & VAR_TEMPORARY);
    EXPECT_EQ(wrapped->flags, VAR_TEMPORARY | VAR_ARRAY | VAR_DYNAMIC);
    ArrayDescriptor* d = wrapped->value.array.descriptor;
    EXPECT_EQ(d->data, buffer);
    EXPECT_EQ(d->array_flags, ARRAY_FOREIGN_DATA);
    EXPECT_EQ(d->element_size, 4);
    EXPECT_EQ(d->element_count, 6);

    VariableRecord named{};
    copy_variable(wrapped, &named);   // moved: still the caller's data
    EXPECT_EQ(named.value.array.descriptor, d);
    VariableRecord copy{};
    copy_variable(&named, &copy);     // deep copy: owned data, no callback
    EXPECT_NE(copy.value.array.descriptor->data, buffer);
    EXPECT_EQ(copy.value.array.descriptor->free_callback, nullptr);
    // Index 5 is the last of the 3 * 2 elements, so the whole buffer was copied.
    EXPECT_EQ(int32_data(copy)[5], 6);
    free_variable_value(&copy);
    EXPECT_EQ(callback_calls, 0);

    free_variable_value(&named);
    EXPECT_EQ(callback_calls, 1);
    EXPECT_EQ(callback_data, buffer);
    free_variable_value(&named);   // already undefined: nothing more
    EXPECT_EQ(callback_calls, 1);
    // The descriptor was allocated by the engine and is released by it; just the data is left to
    // the callback.
    EXPECT_EQ(memory_counters.bytes_in_use, start_bytes);
}

TEST_F(VariablesTest, MakeTemporaryMovesTheValue) {
    VariableRecord constant = int32_scalar(42, VAR_CONSTANT);
    VariableRecord* args[1] = {&constant};
    // Even a constant gives up its value here. It becomes undefined but keeps its constant flag,
    // so the record must not be read for its old value afterwards.
    VariableRecord* t = make_temporary(1, args, nullptr);
    EXPECT_EQ(t->type, TYPE_INT32);
    EXPECT_EQ(t->flags, VAR_TEMPORARY);
    EXPECT_EQ(t->value.int32_value, 42);
    EXPECT_EQ(constant.type, TYPE_UNDEFINED);
    EXPECT_EQ(constant.flags, VAR_CONSTANT);

    args[0] = t;
    // An argument that is already a temporary comes back as the same node, without another one
    // being taken.
    EXPECT_EQ(make_temporary(1, args, nullptr), t);

    VariableRecord array = int32_array({1, 2});
    ArrayDescriptor* d = array.value.array.descriptor;
    args[0] = &array;
    VariableRecord* moved = make_temporary(1, args, nullptr);
    // The array is handed over, not copied, and the named variable is left without flags, so
    // releasing the temporary is what frees the array.
    EXPECT_EQ(moved->value.array.descriptor, d);
    EXPECT_EQ(moved->flags, VAR_TEMPORARY | VAR_ARRAY | VAR_DYNAMIC);
    EXPECT_EQ(array.flags, 0);

    VariableRecord undefined{};
    VariableRecord file_variable = int32_scalar(0, VAR_FILE_ASSOCIATED);
    args[0] = &undefined;
    EXPECT_EQ(unwind_code([&] { make_temporary(1, args, nullptr); }), MC_UNDEFINED_VARIABLE);
    args[0] = &file_variable;
    EXPECT_EQ(unwind_code([&] { make_temporary(1, args, nullptr); }), MC_FILE_ASSOCIATED_REFUSED);
    // Releases both temporaries, and with the second one the array it took over. The variables
    // themselves own nothing any more.
    temporary_pool_operation(TEMPORARY_RELEASE_CURRENT);
    EXPECT_EQ(memory_counters.bytes_in_use, start_bytes);
}

// A two-tag anonymous structure: a string and a 32-bit integer.
StructureDefinition* string_and_int_structure() {
    size_t size = sizeof(StructureDefinition) + 2 * sizeof(StructureTag);
    // Taken from the engine's allocator because the last variable that uses the definition
    // releases it, and the byte counts of the tests then include it.
    auto* definition = static_cast<StructureDefinition*>(
        allocate_block(static_cast<int32_t>(size), "test structure", MSG_ERROR));
    // The zero fill matters: the tag flags and all other fields not set below must not hold stray
    // values when the definition is searched or released.
    std::memset(definition, 0, size);
    definition->tag_count = 2;
    // A string descriptor of 16 bytes, an integer of 4 and 4 bytes of padding, so that the string
    // in the next element is aligned again.
    definition->element_length = 24;
    // The one reference belongs to the first variable built on the definition; structure_array
    // stores the pointer without counting it again.
    definition->reference_count = 1;
    definition->tags[0].owner = definition;
    definition->tags[0].offset = 0;
    definition->tags[0].declaration.type = TYPE_STRING;
    definition->tags[1].owner = definition;
    definition->tags[1].offset = 16;
    definition->tags[1].declaration.type = TYPE_INT32;
    return definition;
}

// Takes over the caller's reference to the definition, so freeing the returned variable also gives
// up that reference. Using one definition for two such arrays would need the count raised by hand.
VariableRecord structure_array(StructureDefinition* definition, int32_t n) {
    VariableRecord v{};
    v.type = TYPE_STRUCTURE;
    v.flags = VAR_STRUCTURE;
    ArrayDescriptor* d = create_array(1, &n, &v, definition->element_length);
    v.value.array.structure = definition;
    // Makes every string start empty and unowned, so that string_set or a later free does not take
    // leftover bytes for a text to release.
    std::memset(d->data, 0, static_cast<size_t>(d->data_bytes));
    return v;
}

StringDescriptor* element_string(const VariableRecord& v, int32_t i) {
    // The 24 is the element_length set in string_and_int_structure, and the string is at offset 0
    // in each element, so i = 1 gives byte 24. The two numbers must change together.
    return reinterpret_cast<StringDescriptor*>(static_cast<char*>(v.value.array.descriptor->data) + 24 * i);
}

TEST_F(VariablesTest, StructureCopyOwnsItsStringsAndCountsReferences) {
    StructureDefinition* definition = string_and_int_structure();
    VariableRecord source = structure_array(definition, 2);
    string_set(element_string(source, 0), "first");
    *element_string(source, 1) = shared_text("second");

    VariableRecord copy{};
    copy_variable(&source, &copy);
    EXPECT_EQ(copy.flags, VAR_ARRAY | VAR_DYNAMIC | VAR_STRUCTURE);
    EXPECT_EQ(copy.value.array.structure, definition);
    // The copy shares the definition and raises its count from 1 to 2, while the element data is
    // separate.
    EXPECT_EQ(definition->reference_count, 2);
    // Inside structures the rule for strings is the same as in string arrays: owned texts are
    // duplicated, shared ones keep their address.
    EXPECT_NE(element_string(copy, 0)->text, element_string(source, 0)->text);
    EXPECT_STREQ(element_string(copy, 0)->text, "first");
    EXPECT_EQ(element_string(copy, 1)->text, element_string(source, 1)->text);

    free_variable_value(&source);
    EXPECT_EQ(definition->reference_count, 1);
    EXPECT_STREQ(element_string(copy, 0)->text, "first");
    // The last user releases the anonymous definition.
    free_variable_value(&copy);
    // Reaching the baseline takes the definition's own block too, which goes when the count falls
    // from 1 to 0.
    EXPECT_EQ(memory_counters.bytes_in_use, start_bytes);
}

TEST_F(VariablesTest, TypeTestsSearchStructureTags) {
    StructureDefinition* definition = string_and_int_structure();
    VariableRecord s = structure_array(definition, 1);
    int32_t type = -1;
    // The result is the bit of the type that matched and type receives its number. Here the match
    // comes from the first tag, as the mask does not ask for structures.
    EXPECT_EQ(variable_has_type(&s, type_bit(TYPE_STRING), &type), type_bit(TYPE_STRING));
    EXPECT_EQ(type, TYPE_STRING);
    EXPECT_EQ(variable_has_type(&s, type_bit(TYPE_FLOAT), &type), 0u);
    // With the structure bit in the mask the structure itself matches.
    EXPECT_EQ(variable_has_type(&s, type_bit(TYPE_STRUCTURE) | type_bit(TYPE_STRING), &type),
              type_bit(TYPE_STRUCTURE));
    EXPECT_EQ(type, TYPE_STRUCTURE);

    VariableRecord bad{};
    // Type 12 has no bit in the mask 0xfff, which covers 0 to 11. The call reports an internal
    // error yet returns 0 normally, so the code is read from the message state and not from an
    // unwind.
    bad.type = 12;
    EXPECT_EQ(variable_has_type(&bad, 0xfff, &type), 0u);
    EXPECT_EQ(last_message_state.last_code, MC_INTERNAL_ERROR);

    const uint32_t no_text = type_bit(TYPE_STRING) | type_bit(TYPE_POINTER) | type_bit(TYPE_OBJECT);
    // The third argument decides whether a structure's tags count: with 0 the string inside passes
    // and the result is 0, with 1 the same structure is refused because of it.
    EXPECT_EQ(check_variable_type(&s, no_text, 0, 0, 0), 0);
    EXPECT_EQ(unwind_code([&] { check_variable_type(&s, no_text, 1, 0, 0); }), MC_STRING_REFUSED);
    free_variable_value(&s);
    EXPECT_EQ(memory_counters.bytes_in_use, start_bytes);
}

TEST_F(VariablesTest, CombinedRefusalsPrintEveryMessageBeforeTheUnwind) {
    VariableRecord file_string{};
    file_string.type = TYPE_STRING;
    // One record breaks three rules at once: it is a temporary where a named variable is wanted,
    // it is file-associated, and its type is in the refused mask.
    file_string.flags = VAR_TEMPORARY | VAR_FILE_ASSOCIATED;
    Capture capture;
    EXPECT_EQ(unwind_code([&] {
                  // The refusals are printed one after another and the type refusal carries the
                  // unwind. If an earlier one unwound by itself, the messages after it would be
                  // lost.
                  check_variable_type(&file_string, type_bit(TYPE_STRING), 0, 1, 1);
              }),
              MC_STRING_REFUSED);
    // The head of the text is compared because the printed message has a name or type where the
    // catalogue has a '%' argument.
    EXPECT_EQ(occurrences(captured, text_head(MC_MUST_BE_NAMED_VARIABLE).c_str()), 1) << captured;
    EXPECT_EQ(occurrences(captured, text_head(MC_FILE_ASSOCIATED_REFUSED).c_str()), 1) << captured;
    EXPECT_EQ(occurrences(captured, text_head(MC_STRING_REFUSED).c_str()), 1) << captured;

    // A file-associated structure in numeric context: both refusals.
    VariableRecord file_structure{};
    file_structure.type = TYPE_STRUCTURE;
    file_structure.flags = VAR_FILE_ASSOCIATED;
    // The capture is still running, so the earlier messages are removed before the next count.
    captured.clear();
    EXPECT_EQ(unwind_code([&] { check_variable_usable(&file_structure); }), MC_STRUCTURE_REFUSED);
    EXPECT_EQ(occurrences(captured, text_head(MC_FILE_ASSOCIATED_REFUSED).c_str()), 1) << captured;
    // With an acceptable type the file refusal stands alone, and so it becomes the one that
    // unwinds.
    VariableRecord file_int = int32_scalar(0, VAR_FILE_ASSOCIATED);
    EXPECT_EQ(unwind_code([&] { check_variable_usable(&file_int); }), MC_FILE_ASSOCIATED_REFUSED);
}

}  // namespace
