// The data-transfer engine and the print and read builtins: free-format
// output of every type to the console, files and strings; free-format input
// of every type from strings, files and the terminal; the ends of input,
// conversion errors and the prompts of terminal reads.
#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/runtime/console_output.h"
#include "core/runtime/display_names.h"
#include "core/runtime/front_end_services.h"
#include "include/hook_table.h"
#include "core/runtime/memory.h"
#include "core/runtime/messages.h"
#include "core/runtime/strings.h"
#include "core/runtime/structures.h"
#include "core/runtime/temporaries.h"
#include "core/runtime/variables.h"
#include "core/vm/arguments.h"
#include "core/vm/executor.h"
#include "core/session/signals.h"
#include "core/builtins/type_conversion.h"
#include "io/file_units.h"
#include "io/input_line.h"
#include "io/print_read.h"
#include "io/transfer.h"
#include "io/unit_builtins.h"
#include "include/recovery_point.h"
#include "tests/unit/support/engine_test_support.h"

namespace {

using engine_test::constant_string;
using engine_test::elements;
using engine_test::named_array;
using engine_test::read_file;
using engine_test::scalar;
using engine_test::string_array;

// The code of the message that unwound out of f, or 0 when nothing unwound.
template <typename F> int32_t unwind_code(F f) { return engine_test::any_unwind_code(f); }

std::string& captured = engine_test::captured_output;

VariableRecord int32_array(std::vector<int32_t> dimensions, int32_t first = 1) {
    VariableRecord v = named_array(TYPE_INT32, dimensions);
    int32_t n = v.value.array.descriptor->element_count;
    for (int32_t i = 0; i < n; ++i) elements<int32_t>(v)[i] = first + i;
    return v;
}

std::string string_of(const VariableRecord& v) {
    return v.value.string.length ? std::string(v.value.string.text, v.value.string.length) : std::string();
}

// Calls a builtin with positional arguments.
int32_t call(VariableRecord* (*builtin)(int32_t, VariableRecord**, const char*), std::vector<VariableRecord*> args,
             const char* keywords = nullptr) {
    return unwind_code([&] { builtin(static_cast<int32_t>(args.size()), args.data(), keywords); });
}

// The scripted terminal line reader.
std::vector<std::string> terminal_lines;
int32_t scripted_reader(int32_t, int32_t) {
    if (terminal_lines.empty()) return 0;
    std::strcpy(input_line_record.line.text, terminal_lines.front().c_str());
    input_line_record.line.length = static_cast<uint16_t>(terminal_lines.front().size());
    terminal_lines.erase(terminal_lines.begin());
    return 1;
}

// A signal callback that asks for an interrupt at the given poll: until then
// it delivers its signal again, so that the next poll dispatches it.
int32_t polls_until_interrupt = 0;
void counting_callback(int32_t signal_number) {
    if (--polls_until_interrupt <= 0)
        execution_mode = EXECUTION_INTERRUPT;
    else
        raise(signal_number);
}

class TransferTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved_hooks = hook_table;
        input_line_record.flags = 0;
        // The signal callbacks' node pool is permanent: made before the
        // session counts its memory.
        add_signal_callback(SIGUSR1, counting_callback, MSG_CONTINUE);
        remove_signal_callback(SIGUSR1, counting_callback, MSG_CONTINUE);
        engine_test::begin_transfer_session(&session, "oriel_transfer_");
    }
    void TearDown() override {
        for (VariableRecord& v : owned) free_variable_value(&v);
        engine_test::end_transfer_session(&session);
        hook_table = saved_hooks;
        input_line_record.flags = 0;
    }

    // A variable whose value is freed at the end of the test.
    VariableRecord& hold(VariableRecord v) {
        owned.push_back(v);
        return owned.back();
    }

    std::string path(const char* name) const { return session.path(name); }

    void open_unit(VariableRecord* (*builtin)(int32_t, VariableRecord**, const char*), int32_t unit,
                   const std::string& file_path) {
        VariableRecord number = scalar<int32_t>(TYPE_INT32, unit);
        VariableRecord name = constant_string(file_path.c_str());
        ASSERT_EQ(call(builtin, {&number, &name}), 0);
    }

    // What PRINT writes for the arguments.
    std::string printed(std::vector<VariableRecord*> args) {
        captured.clear();
        EXPECT_EQ(call(print_builtin, args), 0);
        return captured;
    }

    std::deque<VariableRecord> owned;
    HookTable saved_hooks{};
    engine_test::TransferSession session;
};

// ---------------------------------------------------------------------------
// Free-format output
// ---------------------------------------------------------------------------

TEST_F(TransferTest, ScalarsOfEveryTypePrintAtTheirFieldWidths) {
    struct Case {
        VariableRecord value;
        const char* text;
    } cases[] = {
        {scalar<uint8_t>(TYPE_BYTE, 200), " 200"},
        {scalar<int16_t>(TYPE_INT16, -1234), "   -1234"},
        {scalar<int32_t>(TYPE_INT32, 123456789), "   123456789"},
        {scalar<float>(TYPE_FLOAT, 1.5f), "      1.50000"},
        {scalar<double>(TYPE_DOUBLE, -2.25), "      -2.2500000"},
        {scalar<ComplexFloat>(TYPE_COMPLEX, {1.0f, -2.0f}), "(      1.00000,     -2.00000)"},
        {scalar<ComplexDouble>(TYPE_DOUBLE_COMPLEX, {0.5, 3.0}), "(      0.50000000,       3.0000000)"},
        {constant_string("text with  blanks"), "text with  blanks"},
        {scalar<HeapId>(TYPE_POINTER, 7), "<pointer 7>"},
        {scalar<HeapId>(TYPE_OBJECT, 3), "<object 3>"},
    };
    for (Case& c : cases) EXPECT_EQ(printed({&c.value}), std::string(c.text) + "\n") << c.text;

    // Scalars share one line; a scalar string gets no separator; nothing gives an empty line.
    VariableRecord b = scalar<uint8_t>(TYPE_BYTE, 1);
    VariableRecord s = constant_string("x");
    VariableRecord f = scalar<float>(TYPE_FLOAT, 2.5f);
    EXPECT_EQ(printed({&b, &s, &f}), "   1x      2.50000\n");
    EXPECT_EQ(printed({}), "\n");
    // The C locale's point, and numbers beyond the fixed form.
    VariableRecord big = scalar<double>(TYPE_DOUBLE, 1.0e300);
    EXPECT_EQ(printed({&big}), "  1.0000000e+300\n");
}

TEST_F(TransferTest, ArraysEndRowsAndPlanesAndWrapAtTheLineWidth) {
    // Rows of 3, an empty line after each 3x2 plane and none at the end.
    VariableRecord& cube = hold(int32_array({3, 2, 2}));
    EXPECT_EQ(printed({&cube}),
              "           1           2           3\n"
              "           4           5           6\n"
              "\n"
              "           7           8           9\n"
              "          10          11          12\n");

    // 12 columns each: six fit below the width of 79, the seventh starts a line.
    VariableRecord& row = hold(int32_array({8}));
    std::string six;
    for (int i = 1; i <= 6; ++i) six += std::string(11, ' ') + std::to_string(i);
    EXPECT_EQ(printed({&row}), six + "\n           7           8\n");

    // A number before the first array shares its line; after an array the
    // pending number is ended first.
    VariableRecord& pair = hold(int32_array({2}));
    VariableRecord n = scalar<int16_t>(TYPE_INT16, 9);
    EXPECT_EQ(printed({&n, &pair}), "       9           1           2\n");
    EXPECT_EQ(printed({&pair, &n, &pair}),
              "           1           2\n"
              "       9\n"
              "           1           2\n");

    // String arrays separate their elements by a blank.
    VariableRecord& words = hold(string_array({"one", "", "three"}));
    EXPECT_EQ(printed({&words}), "one  three\n");

    // A narrower unit wraps sooner: width 30 leaves room for two 12-column fields.
    terminal_size.columns = 30;
    EXPECT_EQ(printed({&pair, &pair}), "           1           2\n           1           2\n");
}

// A structure of an int, a string and a two-element float array.
struct TestStructure {
    StructureDefinition* definition;
    ArrayDescriptor* tag_shape;
};

TestStructure make_structure() {
    size_t size = sizeof(StructureDefinition) + 3 * sizeof(StructureTag);
    auto* definition = static_cast<StructureDefinition*>(allocate_block(static_cast<int32_t>(size), "test", MSG_ERROR));
    std::memset(definition, 0, size);
    definition->tag_count = 3;
    definition->element_length = 32;
    definition->reference_count = 1;
    int32_t two = 2;
    ArrayDescriptor* shape = create_array(1, &two, nullptr, 4);
    StructureTag* tags = definition->tags;
    tags[0] = StructureTag{nullptr, definition, nullptr, 0, scalar<int32_t>(TYPE_INT32, 0)};
    tags[1] = StructureTag{nullptr, definition, nullptr, 8, VariableRecord{}};
    tags[1].declaration.type = TYPE_STRING;
    tags[2] = StructureTag{nullptr, definition, nullptr, 24, VariableRecord{}};
    tags[2].declaration.type = TYPE_FLOAT;
    tags[2].declaration.flags = VAR_ARRAY;
    tags[2].declaration.value.array.descriptor = shape;
    return {definition, shape};
}

struct TestElement {
    int32_t number;
    int32_t pad;
    StringDescriptor text;
    float values[2];
};
static_assert(sizeof(TestElement) == 32);

TEST_F(TransferTest, StructuresPrintAndReadTagByTag) {
    TestStructure s = make_structure();
    s.definition->reference_count = 2;   // the test keeps it past the variable
    VariableRecord v{};
    v.type = TYPE_STRUCTURE;
    v.flags = VAR_STRUCTURE;
    int32_t two = 2;
    ArrayDescriptor* d = create_array(1, &two, &v, 32);
    v.value.array.structure = s.definition;
    std::memset(d->data, 0, static_cast<size_t>(d->data_bytes));
    TestElement* e = static_cast<TestElement*>(d->data);
    e[0].number = 5;
    string_set(&e[0].text, "ab");
    e[0].values[0] = 1;
    e[0].values[1] = 2;
    e[1].number = 6;

    // Braces around each element, a blank before a string inside it, and the
    // array tag on a line of its own once a line has been emitted.
    EXPECT_EQ(printed({&v}),
              "{           5 ab      1.00000      2.00000\n"
              "}{           6 \n"
              "      0.00000      0.00000\n"
              "}\n");

    // Input walks the same leaves: 2 x (int, string, 2 floats).
    VariableRecord& source = hold(string_array({"7", " rest", "1.5 2.5", "8", "", "3 4"}));
    ASSERT_EQ(call(read_from_strings, {&source, &v}), 0);
    EXPECT_EQ(e[0].number, 7);
    EXPECT_EQ(std::string(e[0].text.text), " rest");
    EXPECT_FLOAT_EQ(e[0].values[1], 2.5f);
    EXPECT_EQ(e[1].number, 8);
    EXPECT_EQ(e[1].text.length, 0);
    EXPECT_FLOAT_EQ(e[1].values[0], 3.0f);

    free_variable_value(&v);
    release_block(s.tag_shape, "test", MSG_ERROR);
    release_block(s.definition, "test", MSG_ERROR);
}

TEST_F(TransferTest, OutputRefusalsAndLimits) {
    VariableRecord undefined{};
    EXPECT_EQ(call(print_builtin, {&undefined}), MC_UNDEFINED_VARIABLE);
    // Without rethrow the engine answers 0; either way its recovery point is gone.
    RecoveryPoint* before = current_recovery_point;
    VariableRecord* list[1] = {&undefined};
    EXPECT_EQ(transfer_data(1, list, UNIT_STANDARD_OUTPUT, TRANSFER_PRINT_FREE, nullptr, nullptr, emit_output_line,
                            0, nullptr, 0),
              0);
    EXPECT_EQ(current_recovery_point, before);
    EXPECT_EQ(call(print_builtin, {&undefined}), MC_UNDEFINED_VARIABLE);
    EXPECT_EQ(current_recovery_point, before);

    // 32766 characters are written; one more is refused.
    std::string longest(TRANSFER_LINE_LIMIT, 'x');
    VariableRecord fits = constant_string(longest.c_str());
    EXPECT_EQ(printed({&fits}), longest + "\n");
    std::string too_long(TRANSFER_LINE_LIMIT + 1, 'y');
    VariableRecord refused = constant_string(too_long.c_str());
    EXPECT_EQ(call(print_builtin, {&refused}), MC_STRING_TOO_LONG);

    // With a value after it, the marked string is the format; unformatted
    // transfers to the console are refused.
    VariableRecord format = constant_string("$(I5)");
    VariableRecord three = scalar<int32_t>(TYPE_INT32, 3);
    captured.clear();
    EXPECT_EQ(call(print_builtin, {&format, &three}), 0);
    EXPECT_EQ(captured, "    3\n");
    VariableRecord minus_one = scalar<int32_t>(TYPE_INT32, -1);
    EXPECT_EQ(call(write_unformatted_builtin, {&minus_one, &three}), MC_UNFORMATTED_TRANSFER_REFUSED);
    // The marker alone is just a string.
    EXPECT_EQ(printed({&format}), "$(I5)\n");
    // An empty FORMAT keyword means free format.
    VariableRecord empty = constant_string("");
    captured.clear();
    EXPECT_EQ(call(print_builtin, {&three, &empty}, "\0FORMAT"), 0);
    EXPECT_EQ(captured, "           3\n");
}

TEST_F(TransferTest, AnInterruptStopsAnArrayWithoutErrorOrFinalLine) {
    VariableRecord& row = hold(int32_array({100}));
    // One poll before the argument, then one per element: the ninth element is the last.
    polls_until_interrupt = 10;
    ASSERT_EQ(add_signal_callback(SIGUSR1, counting_callback, MSG_ERROR), 1);
    raise(SIGUSR1);
    std::string six;
    for (int i = 1; i <= 6; ++i) six += std::string(11, ' ') + std::to_string(i);
    EXPECT_EQ(printed({&row}), six + "\n");
    EXPECT_EQ(polls_until_interrupt, 0);
    remove_signal_callback(SIGUSR1, counting_callback, MSG_ERROR);
    execution_mode = EXECUTION_RUN;
    signals_pending = 0;
}

TEST_F(TransferTest, PrintToAFileUnitAndStringConversion) {
    std::string file = path("out.txt");
    open_unit(open_write_builtin, 5, file);
    VariableRecord unit = scalar<int32_t>(TYPE_INT32, 5);
    VariableRecord text = constant_string("value:");
    VariableRecord x = scalar<double>(TYPE_DOUBLE, 0.125);
    VariableRecord& row = hold(int32_array({3}));
    ASSERT_EQ(call(print_to_unit_builtin, {&unit, &text, &x}), 0);
    ASSERT_EQ(call(print_to_unit_builtin, {&unit, &row}), 0);
    EXPECT_EQ(unit_table[5]->transfer_count, 3);
    ASSERT_EQ(call(print_to_unit_builtin, {&unit}), 0);
    ASSERT_EQ(call(close_units_builtin, {&unit}), 0);
    EXPECT_EQ(read_file(file),
              "value:      0.12500000\n"
              "           1           2           3\n"
              "\n");
    EXPECT_EQ(captured, "");
    // A unit that is not open is refused before anything happens.
    EXPECT_EQ(call(print_to_unit_builtin, {&unit, &x}), MC_UNIT_NOT_OPEN);
    captured.clear();

    // A failed write is reported for the line, on every line.
    open_unit(open_write_builtin, 6, "/dev/full");
    VariableRecord full = scalar<int32_t>(TYPE_INT32, 6);
    std::string long_line(6000, 'z');
    VariableRecord long_text = constant_string(long_line.c_str());
    EXPECT_EQ(call(print_to_unit_builtin, {&full, &long_text}), MC_WRITE_FAILED);
    EXPECT_EQ(call(print_to_unit_builtin, {&full, &long_text}), MC_WRITE_FAILED);
    captured.clear();

    // STRING of several values: each printed line becomes one element.
    VariableRecord zero = scalar<int32_t>(TYPE_INT32, 0);
    VariableRecord& ten = hold(int32_array({10}));
    VariableRecord* args[2] = {&zero, &ten};
    VariableRecord* result = to_string_builtin(2, args, nullptr);
    ASSERT_TRUE(is_array(result));
    ASSERT_EQ(result->value.array.descriptor->element_count, 2);
    StringDescriptor* lines = elements<StringDescriptor>(*result);
    std::string first = "           0";
    for (int i = 1; i <= 5; ++i) first += std::string(11, ' ') + std::to_string(i);
    EXPECT_EQ(std::string(lines[0].text), first);
    EXPECT_EQ(std::string(lines[1].text).substr(0, 12), "           6");
    VariableRecord* short_args[2] = {&text, &zero};
    VariableRecord* one_line = to_string_builtin(2, short_args, nullptr);
    EXPECT_EQ(string_of(*one_line), "value:           0");
    EXPECT_EQ(captured, "");
}

// ---------------------------------------------------------------------------
// Free-format input
// ---------------------------------------------------------------------------

TEST_F(TransferTest, EveryTypeReadsFromAString) {
    struct Case {
        uint8_t type;
        const char* text;
        double re;
        double im;
    } cases[] = {
        {TYPE_BYTE, "300", 44, 0},           // cut to 8 bits
        {TYPE_INT16, "70000", 4464, 0},      // cut to 16 bits
        {TYPE_INT32, "  -12,", -12, 0},
        {TYPE_INT32, "3.9", 3, 0},           // the rest of the field is passed over
        {TYPE_FLOAT, "1.5D3", 1500, 0},
        {TYPE_DOUBLE, "2.5e-3", 0.0025, 0},
        {TYPE_DOUBLE, "7E", 7, 0},           // a dangling exponent letter
        {TYPE_COMPLEX, "(1.5, 2.5)", 1.5, 2.5},
        {TYPE_COMPLEX, "3", 3, 0},
        {TYPE_DOUBLE_COMPLEX, "(1d1,-2)", 10, -2},
        {TYPE_UNDEFINED, "4.25", 4.25, 0},   // an undefined variable becomes a float
    };
    for (const Case& c : cases) {
        VariableRecord source = constant_string(c.text);
        VariableRecord target{};
        target.type = c.type;
        ASSERT_EQ(call(read_from_strings, {&source, &target}), 0) << c.text;
        double re = 0, im = 0;
        switch (target.type) {
        case TYPE_BYTE: re = target.value.byte_value; break;
        case TYPE_INT16: re = target.value.int16_value; break;
        case TYPE_INT32: re = target.value.int32_value; break;
        case TYPE_FLOAT: re = target.value.float_value; break;
        case TYPE_DOUBLE: re = target.value.double_value; break;
        case TYPE_COMPLEX: re = target.value.complex_value.re; im = target.value.complex_value.im; break;
        case TYPE_DOUBLE_COMPLEX: re = target.value.dcomplex_value.re; im = target.value.dcomplex_value.im; break;
        default: ADD_FAILURE() << "type " << int(target.type);
        }
        EXPECT_EQ(target.type, c.type == TYPE_UNDEFINED ? uint8_t{TYPE_FLOAT} : c.type) << c.text;
        EXPECT_DOUBLE_EQ(re, c.re) << c.text;
        EXPECT_DOUBLE_EQ(im, c.im) << c.text;
    }

    // A string takes the rest of the record, leading blanks included.
    VariableRecord source = constant_string("5  and the rest, all of it");
    VariableRecord n = scalar<int32_t>(TYPE_INT32, 0);
    VariableRecord& s = hold(VariableRecord{});
    s.type = TYPE_STRING;
    ASSERT_EQ(call(read_from_strings, {&source, &n, &s}), 0);
    EXPECT_EQ(n.value.int32_value, 5);
    EXPECT_EQ(s.type, TYPE_STRING);
    EXPECT_EQ(string_of(s), "  and the rest, all of it");
    EXPECT_TRUE(s.flags & VAR_DYNAMIC);
    // Reading again replaces the old text.
    VariableRecord again = constant_string("new");
    ASSERT_EQ(call(read_from_strings, {&again, &s}), 0);
    EXPECT_EQ(string_of(s), "new");
}

TEST_F(TransferTest, ValuesComeFromAsManyRecordsAsNeeded) {
    // Several values per record, blank records skipped, commas as separators.
    VariableRecord& source = hold(string_array({"1 2", "", "   ", "3,4", "5 6 7"}));
    VariableRecord& numbers = hold(named_array(TYPE_INT16, {2, 2}));
    VariableRecord last = scalar<float>(TYPE_FLOAT, 0);
    ASSERT_EQ(call(read_from_strings, {&source, &numbers, &last}), 0);
    EXPECT_EQ(std::vector<int16_t>(elements<int16_t>(numbers), elements<int16_t>(numbers) + 4),
              (std::vector<int16_t>{1, 2, 3, 4}));
    EXPECT_FLOAT_EQ(last.value.float_value, 5.0f);

    // Complex pairs and plain values mixed on one record.
    VariableRecord& pairs = hold(named_array(TYPE_COMPLEX, {3}));
    VariableRecord text = constant_string("(1,2) 3 (4, 5)");
    ASSERT_EQ(call(read_from_strings, {&text, &pairs}), 0);
    ComplexFloat* c = elements<ComplexFloat>(pairs);
    EXPECT_EQ(c[0].re, 1.0f);
    EXPECT_EQ(c[0].im, 2.0f);
    EXPECT_EQ(c[1].re, 3.0f);
    EXPECT_EQ(c[1].im, 0.0f);
    EXPECT_EQ(c[2].im, 5.0f);

    // A named variable keeps its type.
    VariableRecord whole = scalar<int32_t>(TYPE_INT32, 0);
    VariableRecord real_text = constant_string("7.9");
    ASSERT_EQ(call(read_from_strings, {&real_text, &whole}), 0);
    EXPECT_EQ(whole.type, TYPE_INT32);
    EXPECT_EQ(whole.value.int32_value, 7);
}

TEST_F(TransferTest, ReadingPastTheEndAndConversionErrorsLeaveUnreadElementsEmpty) {
    // Three strings into four scalars: the fourth is cleared, -274 follows.
    VariableRecord& source = hold(string_array({"1", "2", "3"}));
    VariableRecord v[4];
    for (VariableRecord& x : v) x = scalar<int32_t>(TYPE_INT32, 99);
    EXPECT_EQ(call(read_from_strings, {&source, &v[0], &v[1], &v[2], &v[3]}), MC_INPUT_STRINGS_USED_UP);
    EXPECT_EQ(v[2].value.int32_value, 3);
    EXPECT_EQ(v[3].value.int32_value, 0);

    // A string array target that runs out: the unread strings are freed.
    VariableRecord& names = hold(string_array({"old", "old", "old"}));
    VariableRecord& two = hold(string_array({"a", "b"}));
    EXPECT_EQ(call(read_from_strings, {&two, &names}), MC_INPUT_STRINGS_USED_UP);
    EXPECT_EQ(std::string(elements<StringDescriptor>(names)[1].text), "b");
    EXPECT_EQ(elements<StringDescriptor>(names)[2].length, 0);

    // A field that is no number: -226, that element and the rest zeroed.
    VariableRecord& numbers = hold(int32_array({4}, 9));
    VariableRecord bad = constant_string("1 2 x 4");
    EXPECT_EQ(call(read_from_strings, {&bad, &numbers}), MC_FREE_FORMAT_CONVERSION);
    EXPECT_EQ(std::vector<int32_t>(elements<int32_t>(numbers), elements<int32_t>(numbers) + 4),
              (std::vector<int32_t>{1, 2, 0, 0}));
    VariableRecord real = scalar<double>(TYPE_DOUBLE, 1.0);
    VariableRecord letters = constant_string("abc");
    EXPECT_EQ(call(read_from_strings, {&letters, &real}), MC_FREE_FORMAT_CONVERSION);
    EXPECT_EQ(real.value.double_value, 0.0);

    // A record is at most one line long.
    std::string huge(40000, 'h');
    VariableRecord huge_source = constant_string(huge.c_str());
    VariableRecord& cut = hold(VariableRecord{});
    cut.type = TYPE_STRING;
    ASSERT_EQ(call(read_from_strings, {&huge_source, &cut}), 0);
    EXPECT_EQ(cut.value.string.length, TRANSFER_LINE_LIMIT);

    // Targets that cannot be stored into.
    VariableRecord text = constant_string("1 2");
    VariableRecord constant = scalar<int32_t>(TYPE_INT32, 0);
    constant.flags = VAR_CONSTANT;
    EXPECT_EQ(call(read_from_strings, {&text, &constant}), MC_MUST_BE_NAMED_VARIABLE);
    VariableRecord pointer = scalar<HeapId>(TYPE_POINTER, 0);
    EXPECT_NE(call(read_from_strings, {&text, &pointer}), 0);
    EXPECT_EQ(pointer.value.heap_id, 0u);
}

TEST_F(TransferTest, ReadFromAFileUnit) {
    std::string file = path("in.txt");
    {
        std::ofstream out(file, std::ios::binary);
        out << "3 4.5\r\n\n  some text\n(1,1) 8\n";
    }
    open_unit(open_read_builtin, 7, file);
    VariableRecord unit = scalar<int32_t>(TYPE_INT32, 7);
    VariableRecord n = scalar<int16_t>(TYPE_INT16, 0);
    VariableRecord x{};
    VariableRecord& s = hold(VariableRecord{});
    s.type = TYPE_STRING;
    VariableRecord z = scalar<ComplexDouble>(TYPE_DOUBLE_COMPLEX, {0, 0});
    // Each READF starts a fresh record; a constant is ignored on a file unit.
    VariableRecord ignored = constant_string("not a prompt");
    ASSERT_EQ(call(read_from_unit_builtin, {&unit, &ignored, &n, &x}), 0);
    EXPECT_EQ(n.value.int16_value, 3);
    EXPECT_EQ(x.type, TYPE_FLOAT);
    EXPECT_FLOAT_EQ(x.value.float_value, 4.5f);
    EXPECT_EQ(captured, "");
    ASSERT_EQ(call(read_from_unit_builtin, {&unit, &s}), 0);
    EXPECT_EQ(string_of(s), "");   // the empty record
    ASSERT_EQ(call(read_from_unit_builtin, {&unit, &s, &z}), 0);
    EXPECT_EQ(string_of(s), "  some text");
    EXPECT_EQ(z.value.dcomplex_value.im, 1.0);
    EXPECT_EQ(unit_table[7]->transfer_count, 2);
    // The end of the file.
    EXPECT_EQ(call(read_from_unit_builtin, {&unit, &n}), MC_END_OF_FILE);
    EXPECT_EQ(n.value.int16_value, 0);
    // A unit opened for writing cannot be read.
    open_unit(open_write_builtin, 8, path("w.txt"));
    VariableRecord output_unit = scalar<int32_t>(TYPE_INT32, 8);
    EXPECT_NE(call(read_from_unit_builtin, {&output_unit, &n}), 0);
}

TEST_F(TransferTest, TerminalReadsPrintConstantsAsPromptsAndTakeAFreshLinePerVariable) {
    set_hook_read_line(scripted_reader);
    terminal_lines = {"1 2", "3"};
    VariableRecord ask_a = constant_string("a? ");
    VariableRecord ask_b = constant_string("b? ");
    VariableRecord a = scalar<int32_t>(TYPE_INT32, 0);
    VariableRecord b = scalar<int32_t>(TYPE_INT32, 0);
    ASSERT_EQ(call(read_builtin, {&ask_a, &a, &ask_b, &b}), 0);
    EXPECT_EQ(a.value.int32_value, 1);
    EXPECT_EQ(b.value.int32_value, 3);
    EXPECT_EQ(captured, "a? b? ");
    EXPECT_STREQ(input_line_record.prompt.text, "");

    // Without constants the default prompt is offered, with PROMPT its text.
    terminal_lines = {"5", "6"};
    ASSERT_EQ(call(read_builtin, {&a}), 0);
    EXPECT_STREQ(input_line_record.prompt.text, DEFAULT_READ_PROMPT);
    VariableRecord prompt = constant_string("value> ");
    ASSERT_EQ(call(read_builtin, {&b, &prompt}, "\0PROMPT"), 0);
    EXPECT_STREQ(input_line_record.prompt.text, "value> ");
    EXPECT_EQ(a.value.int32_value, 5);
    EXPECT_EQ(b.value.int32_value, 6);
}

}  // namespace
