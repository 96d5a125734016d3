// Set-up and helpers shared by the unit tests: catching unwinds, checking
// that memory and temporaries come back, named values that free themselves,
// arrays filled from vectors, console output captured through a sink, and
// the engine state the heap and object tests start from.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/runtime/memory.h"
#include "core/runtime/messages.h"
#include "core/runtime/structures.h"
#include "core/runtime/temporaries.h"
#include "core/runtime/variables.h"
#include "include/recovery_point.h"
#include "include/types.h"

struct RoutineHeader;
struct CallFrame;

namespace engine_test {

// The code of the error that unwound out of f, 0 when nothing unwound; an
// unwind of any other action is a failure.
template <typename F> int32_t unwind_code(F f) {
    try {
        f();
    } catch (UnwindSignal& signal) {
        EXPECT_EQ(signal.flags & MSG_ACTION_MASK, MSG_ERROR);
        return last_message_state.last_code;
    }
    return 0;
}

// The last message code when f unwound (whatever the action), 0 when not.
template <typename F> int32_t any_unwind_code(F f) {
    try {
        f();
    } catch (UnwindSignal&) {
        return last_message_state.last_code;
    }
    return 0;
}

// As any_unwind_code, with the last message code cleared first.
template <typename F> int32_t fresh_unwind_code(F f) {
    last_message_state.last_code = 0;
    return engine_test::any_unwind_code(f);
}

// As unwind_code, with f run in a temporary scope of its own: whatever f
// left in the scope is released.
template <typename F> int32_t scoped_unwind_code(F f) {
    TemporaryNode mark{};
    push_temporary_mark(&mark);
    int32_t code = engine_test::unwind_code(f);
    temporary_pool_operation(TEMPORARY_RELEASE_CURRENT);   // what the unwind left behind
    release_to_temporary_mark(&mark);
    return code;
}

// Memory and temporaries of a test come back to where they were.
struct Balance {
    int32_t bytes = memory_counters.bytes_in_use;
    int32_t temporaries = temporary_pool_operation(TEMPORARY_CURRENT_COUNT);
    ~Balance() {
        EXPECT_EQ(memory_counters.bytes_in_use, bytes);
        EXPECT_EQ(temporary_pool_operation(TEMPORARY_CURRENT_COUNT), temporaries);
    }
};

// A named variable that frees its value at the end of the test.
struct Var {
    VariableRecord v{};
    Var() = default;
    Var(const Var&) = delete;
    ~Var() {
        if (v.flags & VAR_DYNAMIC) free_variable_value(&v);
    }
};

// Makes v an array of the type and shape holding the values (as many as
// the shape has elements); returns v.
template <typename T>
VariableRecord* fill_array(VariableRecord* v, int32_t type, std::vector<int32_t> dimensions,
                           const std::vector<T>& values) {
    v->type = static_cast<uint8_t>(type);
    ArrayDescriptor* d = create_array(static_cast<int32_t>(dimensions.size()), dimensions.data(), v,
                                      type_element_sizes[type]);
    EXPECT_EQ(static_cast<size_t>(d->element_count), values.size());
    if (static_cast<size_t>(d->element_count) == values.size())
        std::memcpy(d->data, values.data(), values.size() * sizeof(T));
    return v;
}

// The same for a vector of the values.
template <typename T> VariableRecord* fill_array(VariableRecord* v, int32_t type, const std::vector<T>& values) {
    return fill_array(v, type, {static_cast<int32_t>(values.size())}, values);
}

// The dimensions of an array (none for a scalar).
std::vector<int32_t> dimensions_of(const VariableRecord* v);

// A scalar of a numeric type holding value (with the imaginary part for
// the complex types); for pointers and objects value is the heap id.
VariableRecord numeric_scalar(int32_t type, double value, double imaginary = 0);

// The real part of a numeric scalar, and its imaginary part (0 for the
// real types).
double real_of(const VariableRecord* v);
double imaginary_of(const VariableRecord* v);

// A string scalar over text the caller keeps alive (neither owned nor
// marked constant).
VariableRecord string_scalar(const char* text);

// A string descriptor over text the caller keeps alive.
StringDescriptor shared_text(const char* text);

// The text of a string descriptor.
std::string text_of(const StringDescriptor& s);

// A named array of the type and shape whose elements are copied from the
// bytes at elements (left as made when elements is null); free it with
// free_variable_value.
VariableRecord array_of(int32_t type, std::vector<int32_t> dimensions, const void* elements);

// Field specifications for defining structures: a tag of a type (a type
// code, or a definition cast to an integer), a tag holding a structure of
// the definition, and a list of fields ending with the null name.
FieldSpec field(const char* name, uintptr_t type, const FieldDims* dims = nullptr, uint32_t flags = 0);
FieldSpec nested(const char* name, StructureDefinition* definition, const FieldDims* dims = nullptr);
struct Fields {
    std::vector<FieldSpec> list;
    Fields(std::initializer_list<FieldSpec> fields) : list(fields) { list.push_back(FieldSpec{}); }
    const FieldSpec* data() const { return list.data(); }
};

// A keyword-name list from names separated by '|' (an empty name:
// positional), each name ending with a NUL and the list with one more.
std::string keyword_list(const std::string& names);

// An integer scalar (32-bit, or 16-bit with TYPE_INT16).
VariableRecord int_scalar(int32_t value, int32_t type = TYPE_INT32);

// A name interned with folding.
Symbol* sym(const char* text);

// What capture_sink received since the text was last cleared; a line end
// becomes '\n'.
extern std::string captured_output;
void capture_sink(int32_t flags, const char* text, int32_t length);

// How many times part stands in text (overlapping places counted).
int32_t occurrences(const std::string& text, const std::string& part);

// While an object of this type lives, console output is appended to
// raw_captured_output as it is written (no line ends added); it starts
// empty.
extern std::string raw_captured_output;
struct RawCapture {
    RawCapture();
    ~RawCapture();
    RawCapture(const RawCapture&) = delete;
};

// Lines the lexer reads through the command input: feed_lines writes them
// (each with a line end) to a command file in a scratch directory of its own
// and opens it as the innermost level of the file stack, named display_name
// in source positions and messages. The command input reads it and closes it
// when its lines run out (the next read then gives the end-of-input text).
// A feed still open is closed by the next feed, by close_fed_lines and by
// EngineTest's tear-down.
void feed_lines(const std::vector<std::string>& lines, const char* display_name = "lines.pro");
// Writes the lines (each with a line end) to a file of the name in the feed's
// scratch directory; its path (for an "@" line of a fed file, say).
std::string write_feed_file(const char* name, const std::vector<std::string>& lines);
// The lines read so far from the fed file; -1 once it has been closed.
int32_t fed_lines_read();
void close_fed_lines();

// The dictionaries, fixed names, call frames and heap the heap and object
// tests start from; with_builtin_routines also registers the builtins.
void set_up_heap_engine(bool with_builtin_routines);

// ---------------------------------------------------------------------------
// Values for the print and read tests
// ---------------------------------------------------------------------------

// A scalar of the type holding the bytes of value.
template <typename T> VariableRecord scalar(uint8_t type, T value) {
    VariableRecord v{};
    v.type = type;
    std::memcpy(&v.value, &value, sizeof value);
    return v;
}

// A string constant over text the caller keeps alive.
VariableRecord constant_string(const char* text);

// A named array of zeros (free with free_variable_value).
VariableRecord named_array(uint8_t type, std::vector<int32_t> dimensions);

template <typename T> T* elements(VariableRecord& v) { return static_cast<T*>(v.value.array.descriptor->data); }

// A copy of the elements of an array.
template <typename T> std::vector<T> elements(const VariableRecord* v) {
    const ArrayDescriptor* d = v->value.array.descriptor;
    const T* p = static_cast<const T*>(d->data);
    return std::vector<T>(p, p + d->element_count);
}

// A named string vector of owned copies.
VariableRecord string_array(const std::vector<std::string>& texts);

// The whole content of a file.
std::string read_file(const std::string& path);

// The state a print or read test runs in: file units and the print and read
// services set up, 80 columns, nothing pending on the console line, console
// output captured into captured_output, the last message code cleared, and
// a scratch directory of its own.
struct TransferSession {
    int32_t saved_columns = 80;
    int32_t start_bytes = 0;
    std::string directory;
    std::string path(const char* name) const { return directory + "/" + name; }
};
void begin_transfer_session(TransferSession* session, const char* directory_prefix);

// Stops the capture, releases the current temporaries, closes the user's
// units still open, restores the columns, checks that the memory in use is
// what it was at the beginning (free the test's own values first) and
// removes the scratch directory.
void end_transfer_session(TransferSession* session);

// Saves the replaceable services and settings of the compiler, the compile
// driver and the executor (parser actions, line reader, source queries,
// name and conversion resolvers, message queries, restore service, constant
// hash, main-level and compiling routine, single-line mode, routine path)
// before a test installs its own;
// restore_compiler_services puts them back.
void save_compiler_services();
void restore_compiler_services();

// A fixture for tests that replace engine services: SetUp saves them and
// TearDown restores them. A derived fixture calls EngineTest::SetUp() before
// its own set-up and EngineTest::TearDown() after its own tear-down.
class EngineTest : public ::testing::Test {
protected:
    void SetUp() override { save_compiler_services(); }
    void TearDown() override { restore_compiler_services(); }
};

// The main-level routine record the executor and frame tests share (made on
// first use, kept for the process), with no variables, made the main level.
RoutineHeader* shared_main_level_routine();

// A fresh frame chain: no frames, an empty operand stack and temporary pool,
// the frames set up anew, running (not stepping).
void begin_frames();

// Unwinds every frame and frees the main level's variables and frame.
void end_frames();

// Console output is appended to *into, each piece followed by '\n', until
// end_line_capture.
void begin_line_capture(std::string* into);
void end_line_capture();

// Makes a new directory /tmp/PREFIXXXXXXX and sets *path to it (a fatal
// failure when it cannot); remove_directory removes a directory and all it
// holds.
void make_scratch_directory(std::string* path, const char* prefix);
void remove_directory(const std::string& path);

// The text of the last message.
std::string last_message_text();

// A chain of call frames running the given routines ([0] the current one),
// each in a frame block of its own with room for more locals. While no
// chain runs, no routine is running; the frames that were current come
// back when the chain ends.
class FrameChain {
public:
    FrameChain();
    ~FrameChain();
    FrameChain(const FrameChain&) = delete;
    FrameChain& operator=(const FrameChain&) = delete;
    void run(const std::vector<RoutineHeader*>& routines);
    void release();

private:
    std::vector<uint8_t*> blocks_;
    CallFrame* saved_frame_;
    int32_t saved_depth_;
};

// A fresh main-level routine, made current for compiling; released by
// release_main_level_routine.
RoutineHeader* new_main_level_routine();
void release_main_level_routine(RoutineHeader* main);

// A fixture for tests that compile from files and command input without
// running: the dictionaries, fixed names, compiler and command input
// services, a fresh main-level routine, a scratch directory (root) as the
// routine path, and the console output captured into output (each piece
// followed by '\n').
class CompileSessionTest : public EngineTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Writes a file of the text at a path below the scratch directory,
    // making the folders on the way.
    void write(const std::string& relative, const std::string& text) const;

    std::string root;
    std::string output;
    RoutineHeader* main = nullptr;
};

// A fixture for tests that type command lines into the interactive loop:
// the builtins, file units, print and read, the command input, loop and
// compiler services, a fresh main-level routine and frame chain, a scratch
// directory (root) as the routine path, and the console output captured
// into output (each piece followed by '\n').
class SessionTest : public EngineTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // What a derived fixture registers beyond the builtins, before the
    // services are installed.
    virtual void register_more() {}

    // Writes a file of the text into the scratch directory.
    void write(const std::string& name, const std::string& text) const;

    // Types the lines into the interactive loop; returns what the loop
    // returns.
    int32_t run_lines(const std::vector<const char*>& lines);
    // Types the lines; what they printed (output is cleared first), and the
    // code of the last message raised meanwhile in *code (0: none).
    std::string run(const std::vector<const char*>& lines, int32_t* code = nullptr);

    std::string root;
    std::string output;
    RoutineHeader* main = nullptr;
};

}   // namespace engine_test
