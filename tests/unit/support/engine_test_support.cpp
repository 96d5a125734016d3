/*
 * Gives the engine's tests their common ground: builders for variable records, sinks that capture
 * console output, files fed as input, and the set-up and tear-down of frames, routines and whole
 * sessions. Much of the engine's state is global, so most helpers come in pairs that save or reset
 * it before a test and release it afterwards. Output sinks form a stack, so captures must end in
 * the reverse order of their start. The session fixtures build on the smaller helpers:
 * dictionaries and fixed names first, then the main-level routine, frames where needed, a scratch
 * directory and last the output capture.
 */
#include "tests/unit/support/engine_test_support.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/runtime/console_output.h"
#include "core/runtime/frame_chain.h"
#include "core/runtime/conversion.h"
#include "core/runtime/display_names.h"
#include "core/runtime/front_end_services.h"
#include "core/runtime/heap.h"
#include "core/runtime/names_dictionaries.h"
#include "core/runtime/strings.h"
#include "core/compiler/emit.h"
#include "core/session/command_input.h"
#include "core/vm/arguments.h"
#include "core/vm/executor.h"
#include "core/vm/frames.h"
// The lexer's name-buffer size has the same name as the display names' one.
#define NAME_BUFFER_SIZE LEXER_NAME_BUFFER_SIZE
#include "core/compiler/codegen_statements.h"
#include "core/compiler/lexer.h"
#include "core/compiler/parser.h"
#undef NAME_BUFFER_SIZE
#include "core/vm/math_errors.h"
#include "core/vm/recovery.h"
#include "core/compiler/routines.h"
#include "core/session/interactive_loop.h"
#include "core/session/startup.h"
#include "include/file_unit_types.h"
#include "io/file_units.h"
#include "io/print_read.h"

namespace engine_test {

namespace {
// Every test starts without math errors: a test that leaves the integer
// error word or the processor's floating-point status set would otherwise
// fail whichever test next reads them, so that the result of a test would
// depend on the order the tests run in.
class MathErrorReset : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override { check_math_errors(false, 0); }
};
// The comma expression appends the listener while static objects are initialised, before the first
// test starts; the constant exists only for that effect. The listener list takes ownership of the
// object.
[[maybe_unused]] const bool math_error_reset_installed =
    (::testing::UnitTest::GetInstance()->listeners().Append(new MathErrorReset), true);
}  // namespace

// A scalar gives an empty list, which tells it apart from an array of one element, whose list is
// {1}.
std::vector<int32_t> dimensions_of(const VariableRecord* v) {
    if (!is_array(v)) return {};
    const ArrayDescriptor* d = v->value.array.descriptor;
    return std::vector<int32_t>(d->dimensions, d->dimensions + d->dimension_count);
}

VariableRecord numeric_scalar(int32_t type, double value, double imaginary) {
    VariableRecord v{};
    v.type = static_cast<uint8_t>(type);
    switch (type) {
    // The value passes through int32_t because converting a negative or too large double straight
    // to an unsigned byte is undefined. This way -1 gives 255 and 300 gives 44.
    case TYPE_BYTE: v.value.byte_value = static_cast<uint8_t>(static_cast<int32_t>(value)); break;
    case TYPE_INT16: v.value.int16_value = static_cast<int16_t>(value); break;
    case TYPE_INT32: v.value.int32_value = static_cast<int32_t>(value); break;
    case TYPE_FLOAT: v.value.float_value = static_cast<float>(value); break;
    case TYPE_DOUBLE: v.value.double_value = value; break;
    case TYPE_COMPLEX: v.value.complex_value = {static_cast<float>(value), static_cast<float>(imaginary)}; break;
    case TYPE_DOUBLE_COMPLEX: v.value.dcomplex_value = {value, imaginary}; break;
    case TYPE_POINTER:
    case TYPE_OBJECT: v.value.heap_id = static_cast<HeapId>(value); break;
    // The failure is not fatal: the caller still gets a record with the type set and a zero value.
    default: ADD_FAILURE() << "no numeric scalar of type " << type;
    }
    return v;
}

double real_of(const VariableRecord* v) {
    switch (v->type) {
    case TYPE_BYTE: return v->value.byte_value;
    case TYPE_INT16: return v->value.int16_value;
    case TYPE_INT32: return v->value.int32_value;
    case TYPE_FLOAT: return v->value.float_value;
    case TYPE_DOUBLE: return v->value.double_value;
    case TYPE_COMPLEX: return v->value.complex_value.re;
    case TYPE_DOUBLE_COMPLEX: return v->value.dcomplex_value.re;
    default: ADD_FAILURE() << "no real value of type " << int(v->type); return 0;
    }
}

double imaginary_of(const VariableRecord* v) {
    switch (v->type) {
    case TYPE_COMPLEX: return v->value.complex_value.im;
    case TYPE_DOUBLE_COMPLEX: return v->value.dcomplex_value.im;
    default: return 0.0;
    }
}

// The record borrows the text, which must outlive it and must not be freed through it. The length
// field has 16 bits, so texts may have at most 65535 characters.
VariableRecord string_scalar(const char* text) {
    VariableRecord v{};
    v.type = TYPE_STRING;
    v.value.string = StringDescriptor{static_cast<uint16_t>(std::strlen(text)), 0, const_cast<char*>(text)};
    return v;
}

StringDescriptor shared_text(const char* text) {
    return StringDescriptor{static_cast<uint16_t>(std::strlen(text)), 0, const_cast<char*>(text)};
}

FieldSpec field(const char* name, uintptr_t type, const FieldDims* dims, uint32_t flags) {
    return FieldSpec{name, dims, type, flags};
}

// The type field of a FieldSpec holds either a type code, as in field, or the address of a
// structure definition, as here.
FieldSpec nested(const char* name, StructureDefinition* definition, const FieldDims* dims) {
    return FieldSpec{name, dims, reinterpret_cast<uintptr_t>(definition), 0};
}

std::string text_of(const StringDescriptor& s) {
    // The length is tested first, so an empty descriptor with a null text is never read.
    return s.length == 0 ? std::string() : std::string(s.text, s.length);
}

// The caller's buffer must hold as many bytes as the new array, since its size is not checked.
// With null elements nothing is written here; named_array is the variant that clears the data.
VariableRecord array_of(int32_t type, std::vector<int32_t> dimensions, const void* elements) {
    VariableRecord v{};
    v.type = static_cast<uint8_t>(type);
    ArrayDescriptor* d = create_array(static_cast<int32_t>(dimensions.size()), dimensions.data(), &v,
                                      type_element_sizes[type]);
    if (elements != nullptr) std::memcpy(d->data, elements, static_cast<size_t>(d->data_bytes));
    return v;
}

// Turns "A|B" into A, zero, B, zero. With the terminator that std::string keeps behind its
// content, the list read through c_str() ends in two zeros.
std::string keyword_list(const std::string& names) {
    std::string list = names;
    for (char& c : list)
        if (c == '|') c = '\0';
    list.push_back('\0');
    return list;
}

VariableRecord int_scalar(int32_t value, int32_t type) {
    VariableRecord v{};
    v.type = static_cast<uint8_t>(type);
    // Only TYPE_INT16 is narrowed; other types are stored through the 32-bit member, so this
    // builder suits the two integer types and numeric_scalar the rest.
    if (type == TYPE_INT16)
        v.value.int16_value = static_cast<int16_t>(value);
    else
        v.value.int32_value = value;
    return v;
}

Symbol* sym(const char* text) { return intern_name(text, 0, INTERN_FOLD, MSG_ERROR); }

std::string captured_output;

// Ends a line only when the flags ask for it, so text printed in several pieces stays on one line.
// The raw sink never adds a newline, and the line sink adds one after each piece.
void capture_sink(int32_t flags, const char* text, int32_t length) {
    captured_output.append(text, static_cast<size_t>(length));
    if (flags & OUT_END_LINE) captured_output.push_back('\n');
}

// The search goes on one character after each match, so overlapping matches count: "aa" occurs
// twice in "aaa". An empty part counts the length of the text plus one.
int32_t occurrences(const std::string& text, const std::string& part) {
    int32_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

std::string raw_captured_output;

namespace {
void raw_capture_sink(int32_t, const char* text, int32_t length) {
    raw_captured_output.append(text, static_cast<size_t>(length));
}
}  // namespace

// The text is cleared when a capture starts and not when it ends, so a test can still read it
// after the object is gone.
RawCapture::RawCapture() {
    raw_captured_output.clear();
    push_output_sink(raw_capture_sink, 0, 1);
}

RawCapture::~RawCapture() { pop_output_sink(); }

namespace {
// Made on the first feed, removed when the process that made it ends (a
// death test's child runs this destructor too, and must leave it alone).
struct FeedDirectory {
    std::string path;
    pid_t owner = 0;
    ~FeedDirectory() {
        std::error_code ignored;
        // The overload with an error code is used because an exception must not leave a
        // destructor.
        if (!path.empty() && owner == getpid()) std::filesystem::remove_all(path, ignored);
    }
} feed_directory;
int32_t feed_base_depth = -2;  // the file-stack depth below the fed level; -2: no feed
}  // namespace

// An existing file of the same name is replaced. The directory is made once and shared by later
// calls in the process.
std::string write_feed_file(const char* name, const std::vector<std::string>& lines) {
    if (feed_directory.path.empty()) {
        make_scratch_directory(&feed_directory.path, "oriel_feed_");
        feed_directory.owner = getpid();
    }
    const std::string path = feed_directory.path + "/" + name;
    std::ofstream file(path, std::ios::trunc);
    for (const std::string& line : lines) file << line << '\n';
    EXPECT_TRUE(file.good()) << path;
    return path;
}

void feed_lines(const std::vector<std::string>& lines, const char* display_name) {
    // The earlier feed has to be closed first: every feed uses the same file name, and the base
    // depth taken below must not count the old level.
    close_fed_lines();
    const std::string path = write_feed_file("fed_lines.pro", lines);
    // Recorded before the file is opened, so that close_fed_lines returns to this depth even when
    // one of the checks below ends the function early.
    feed_base_depth = batch_files.depth;
    ASSERT_NE(open_batch_file(path.c_str(), 0, &batch_files.depth, nullptr, display_name, OPEN_READ_TEXT),
              nullptr)
        << path;
    ASSERT_GT(batch_files.depth, command_file_floor);
}

int32_t fed_lines_read() {
    // A depth of -1 is a valid base, with the fed file at level 0, so the mark for no feed lies
    // below it. The result -1 means no feed or one already closed, while 0 means that nothing has
    // been read yet.
    if (feed_base_depth < -1 || batch_files.depth <= feed_base_depth) return -1;
    return batch_files.levels[feed_base_depth + 1].lines_read;
}

// May be called when nothing is fed or twice in a row; resetting the mark makes the second call do
// nothing.
void close_fed_lines() {
    if (feed_base_depth < -1) return;
    close_batch_files_above(feed_base_depth);
    feed_base_depth = -2;
}

void set_up_heap_engine(bool with_builtin_routines) {
    create_global_dictionaries();
    intern_fixed_names();
    frames_initialise();
    if (with_builtin_routines) register_builtin_routines();
    heap_initialise();
}

VariableRecord constant_string(const char* text) {
    VariableRecord v{};
    v.type = TYPE_STRING;
    v.flags = VAR_CONSTANT;
    v.value.string = StringDescriptor{static_cast<uint16_t>(std::strlen(text)), 0, const_cast<char*>(text)};
    return v;
}

VariableRecord named_array(uint8_t type, std::vector<int32_t> dimensions) {
    VariableRecord v{};
    v.type = type;
    ArrayDescriptor* d = create_array(static_cast<int32_t>(dimensions.size()), dimensions.data(), &v,
                                      type_element_sizes[type]);
    // The zeros matter for strings: string_array calls string_set on these elements, which must be
    // empty descriptors by then and not leftover bytes.
    std::memset(d->data, 0, static_cast<size_t>(d->data_bytes));
    return v;
}

VariableRecord string_array(const std::vector<std::string>& texts) {
    VariableRecord v = named_array(TYPE_STRING, {static_cast<int32_t>(texts.size())});
    for (size_t i = 0; i < texts.size(); ++i) string_set(&elements<StringDescriptor>(v)[i], texts[i].c_str());
    return v;
}

// A file that cannot be opened gives an empty string, just like an empty file, so a test that
// needs the difference must check that the file exists.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void begin_transfer_session(TransferSession* session, const char* directory_prefix) {
    initialize_file_units();
    session->saved_columns = terminal_size.columns;
    // A fixed width keeps line breaks in the output the same whatever terminal runs the tests.
    terminal_size.columns = 80;
    pending_length = 0;
    captured_output.clear();
    push_output_sink(capture_sink, 0, 1);
    last_message_state.last_code = 0;
    // Taken after the file units are initialised and the sink is pushed, so memory they take is
    // not counted against the test.
    session->start_bytes = memory_counters.bytes_in_use;
    std::string pattern = std::string("/tmp/") + directory_prefix + "XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    session->directory = pattern;
}

// The sink goes first, so text written while the units close does not reach captured_output.
// Temporaries are released and open units closed before the byte count is compared, or their
// memory would show as a leak.
void end_transfer_session(TransferSession* session) {
    pop_output_sink();
    temporary_pool_operation(TEMPORARY_RELEASE_CURRENT);
    for (int32_t n = UNIT_FIRST_USER; n <= UNIT_LAST_CHOSEN; ++n)
        if (unit_table[n]->flags & FU_OPEN) any_unwind_code([&] { unit_close_number(n, 0); });
    terminal_size.columns = session->saved_columns;
    EXPECT_EQ(memory_counters.bytes_in_use, session->start_bytes);
    std::string command = "rm -rf '" + session->directory + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
}

namespace {
// There is a single snapshot, so saves do not nest: a second save before the restore replaces the
// first. The hash and the routines are kept as pointers, not copied, and must stay alive until the
// restore.
struct CompilerServicesSnapshot {
    ParserAction actions[PARSER_ACTION_COUNT] = {};
    int32_t* hash = nullptr;
    RoutineHeader* main = nullptr;
    RoutineHeader* compiling = nullptr;
    uint8_t single_line = 0;
    std::string path;
} saved_services;

std::string routine_path_text() {
    return routine_search_path.text ? std::string(routine_search_path.text) : std::string();
}
}  // namespace

void save_compiler_services() {
    CompilerServicesSnapshot& snapshot = saved_services;
    std::memcpy(snapshot.actions, parser_actions, sizeof snapshot.actions);
    snapshot.hash = constant_hash;
    snapshot.main = main_level_routine;
    snapshot.compiling = compiling_routine;
    snapshot.single_line = single_line_mode;
    // The path is kept as text of its own, since the test may set another path in between.
    snapshot.path = routine_path_text();
    // Every test starts with no statement position waiting to be emitted
    // and the name cache off, whatever the test before it left.
    position_pending = 0;
    name_cache_enabled = 0;
}

void restore_compiler_services() {
    CompilerServicesSnapshot& snapshot = saved_services;
    std::memcpy(parser_actions, snapshot.actions, sizeof snapshot.actions);
    // A feed that the test left open is closed here, so the next test does not read its remaining
    // lines.
    close_fed_lines();
    constant_hash = snapshot.hash;
    main_level_routine = snapshot.main;
    compiling_routine = snapshot.compiling;
    single_line_mode = snapshot.single_line;
    if (routine_path_text() != snapshot.path) set_routine_search_path(snapshot.path.c_str());
}

// The routine is made once and serves the whole process, so a test must not release it. Setting
// the counts and the name chain to zero makes the names of the test before it disappear while the
// block is reused.
RoutineHeader* shared_main_level_routine() {
    static RoutineHeader* shared_main = nullptr;
    if (shared_main == nullptr) {
        shared_main = new_routine_block(nullptr, 0, MSG_ERROR);
        shared_main->name = intern_name(MAIN_ROUTINE_NAME, 0, 0, MSG_ERROR);
    }
    shared_main->variable_count = 0;
    shared_main->name_chain = 0;
    shared_main->free_names = 0;
    shared_main->name_area_bytes = 0;
    main_level_routine = shared_main;
    return shared_main;
}

void begin_frames() {
    // The chain an earlier test left (a fixture that only initialised the
    // frames) goes first, so that tests run in one process lose nothing.
    if (main_level_frame != nullptr) end_frames();
    current_frame = nullptr;
    main_level_frame = nullptr;
    frame_stack_depth = 0;
    operand_stack_top = operand_stack_empty();
    reset_temporary_pool();
    frames_initialise();
    execution_mode = EXECUTION_RUN;
    step_count = 0;
}

// Needs a main-level frame, which is why begin_frames tests for one first. The inner frames are
// unwound, then the values of the main level's variables are freed, and only then its block,
// because the loop reaches them through that frame. Clearing the pointers keeps a later
// begin_frames from ending the same chain twice.
void end_frames() {
    unwind_frames(nullptr);
    for (int32_t i = 0; i < main_level_frame->local_count; ++i) free_variable_value(&main_level_frame->locals[i]);
    release_block(main_level_frame->frame_block, nullptr, MSG_CONTINUE);
    current_frame = nullptr;
    main_level_frame = nullptr;
    frame_stack_depth = 0;
}

namespace {
std::string* line_capture = nullptr;
void line_capture_sink(int32_t, const char* text, int32_t length) {
    if (line_capture) line_capture->append(text, static_cast<size_t>(length)).append("\n");
}
}  // namespace

// The target is set before the sink is pushed and must live until end_line_capture. There is only
// one target, so a second capture inside the first would take over its text.
void begin_line_capture(std::string* into) {
    line_capture = into;
    push_output_sink(line_capture_sink, 0, 1);
}

void end_line_capture() {
    pop_output_sink();
    line_capture = nullptr;
}

// Hides the engine's real frames while the object lives; the destructor puts the frame and the
// depth back after releasing its own blocks.
FrameChain::FrameChain() : saved_frame_(current_frame), saved_depth_(frame_stack_depth) {
    current_frame = nullptr;
    frame_stack_depth = 0;
}

FrameChain::~FrameChain() {
    release();
    current_frame = saved_frame_;
    frame_stack_depth = saved_depth_;
}

// Leaves an empty chain rather than the saved one, so run can begin with it and be called again
// for another chain.
void FrameChain::release() {
    for (uint8_t* block : blocks_) release_block(block, nullptr, MSG_CONTINUE);
    blocks_.clear();
    current_frame = nullptr;
    frame_stack_depth = 0;
}

// The first routine of the list is the innermost. Frames are built from the end, each one becoming
// the caller of the next: for {A, B, C}, C gets no caller, B is called by C and A by B, so the
// current frame is A and the depth 3. An empty list leaves no frame and depth 0.
void FrameChain::run(const std::vector<RoutineHeader*>& routines) {
    release();
    CallFrame* caller = nullptr;
    for (size_t i = routines.size(); i-- > 0;) {
        // The block has a fixed size, so its head, the frame, the parameters and all variables of
        // the routine must fit into 8192 bytes.
        uint8_t* block = new_frame_block(8192);
        blocks_.push_back(block);
        auto* frame = reinterpret_cast<CallFrame*>(block + FRAME_BLOCK_HEAD);
        std::memset(static_cast<void*>(frame), 0, sizeof(CallFrame));
        frame->routine = routines[i];
        frame->frame_block = block;
        frame->locals = locals_of_frame_at(reinterpret_cast<uint8_t*>(frame), routines[i]->parameter_count);
        frame->local_count = routines[i]->variable_count;
        std::memset(static_cast<void*>(frame->locals), 0,
                    sizeof(VariableRecord) * static_cast<size_t>(frame->local_count));
        // Linked to itself, the mark is an empty circular list; the null links left by the
        // clearing would not be one.
        frame->temporary_mark.next = frame->temporary_mark.previous = &frame->temporary_mark;
        frame->caller = caller;
        caller = frame;
    }
    current_frame = caller;
    frame_stack_depth = static_cast<int32_t>(routines.size());
}

// Makes a new routine for each call, unlike shared_main_level_routine, so each needs its
// release_main_level_routine. The fixtures intern the fixed names before they call it, as it takes
// its name from them.
RoutineHeader* new_main_level_routine() {
    RoutineHeader* main = new_routine_block(nullptr, 0, MSG_ERROR);
    main->name = fixed_name(FIXED_MAIN);
    main->newest_file_record = -1;
    main_level_routine = main;
    compiling_routine = main;
    single_line_mode = 0;
    scan_cursor = nullptr;
    return main;
}

void release_main_level_routine(RoutineHeader* main) {
    // The routine's separate block goes before the header, because the flag and the pointer that
    // lead to it are read from the header.
    if ((main->flags & ROUTINE_OWNS_BLOCK) && main->block) release_block(main->block, nullptr, MSG_CONTINUE);
    release_block(main, nullptr, MSG_CONTINUE);
    single_line_mode = 0;
    scan_cursor = nullptr;
}

// mkdtemp writes the final name over the X characters, so it gets a string of its own, and the
// path is set only on success. The result goes through a parameter because ASSERT_NE needs a
// function that returns void.
void make_scratch_directory(std::string* path, const char* prefix) {
    std::string pattern = std::string("/tmp/") + prefix + "XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    *path = pattern;
}

void remove_directory(const std::string& path) {
    // The path stays empty when the set-up failed before the directory was made; there is nothing
    // to remove then.
    if (path.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

std::string last_message_text() {
    const StringDescriptor& t = last_message_state.last_text;
    return t.text ? std::string(t.text, t.length) : std::string();
}

void CompileSessionTest::SetUp() {
    EngineTest::SetUp();
    create_global_dictionaries();
    intern_fixed_names();
    install_semantic_actions();
    main = new_main_level_routine();
    ASSERT_NO_FATAL_FAILURE(make_scratch_directory(&root, "oriel_compile_"));
    set_routine_search_path(root.c_str());
    // Started last, so output holds only what the test itself causes and not messages of the
    // set-up.
    begin_line_capture(&output);
}

void CompileSessionTest::TearDown() {
    end_line_capture();
    // Files under the scratch directory are closed before it is removed, and the floor returns to
    // -1 so that the next test starts with no level reserved.
    close_batch_files_above(-1);
    command_file_floor = -1;
    release_main_level_routine(main);
    remove_directory(root);
    EngineTest::TearDown();
}

// Creates the directories on the way, so a test can place a routine in a subdirectory.
// SessionTest::write does not, and takes names directly under the root.
void CompileSessionTest::write(const std::string& relative, const std::string& text) const {
    std::filesystem::path path = std::filesystem::path(root) / relative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

void SessionTest::SetUp() {
    EngineTest::SetUp();
    create_global_dictionaries();
    intern_fixed_names();
    register_builtin_routines();
    // Comes after the dictionaries and the builtins are in place, so a fixture can add its own
    // entries to them.
    register_more();
    initialize_file_units();
    install_semantic_actions();

    main = new_main_level_routine();
    // Follows the creation of the main-level routine, so main_level_routine is already this test's
    // own when the frames are initialised.
    begin_frames();
    main_program_ready = 0;

    ASSERT_NO_FATAL_FAILURE(make_scratch_directory(&root, "oriel_session_"));
    set_routine_search_path(root.c_str());
    begin_line_capture(&output);
}

void SessionTest::TearDown() {
    end_line_capture();
    close_batch_files_above(-1);
    // The frames point at their routines, so they are ended before the main-level routine is
    // released.
    end_frames();
    release_main_level_routine(main);
    EngineTest::TearDown();
    execution_mode = EXECUTION_RUN;
    step_count = 0;
    main_program_ready = 0;
    reset_temporary_pool();
    operand_stack_top = operand_stack_empty();
    remove_directory(root);
}

void SessionTest::write(const std::string& name, const std::string& text) const {
    std::ofstream(root + "/" + name) << text;
}

// Only the pointers are handed to the loop, so the lines must stay valid until it returns.
int32_t SessionTest::run_lines(const std::vector<const char*>& lines) {
    std::vector<void*> list;
    for (const char* line : lines) list.push_back(const_cast<char*>(line));
    return interactive_main_loop(LOOP_COMMAND_LINES, static_cast<int32_t>(list.size()), list.data());
}

// The output and the last code are cleared first, so both describe this run alone and a code of 0
// means that no message set one. Nothing else is reset here, so several runs in a test continue
// the same session.
std::string SessionTest::run(const std::vector<const char*>& lines, int32_t* code) {
    output.clear();
    last_message_state.last_code = 0;
    run_lines(lines);
    if (code != nullptr) *code = last_message_state.last_code;
    return output;
}

}   // namespace engine_test
