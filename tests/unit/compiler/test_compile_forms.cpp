// The whole compiler on one source file that holds every statement,
// expression, heading and constant form (tests/data/all_forms.pro): it
// compiles through the compile-files command without a message, every
// instruction of every routine agrees with the instruction table (opcode,
// length, alignment and padding, operands that name live records and slots,
// displacements that land on instructions), and the listing of all the code
// equals the reviewed listing in tests/data/all_forms.listing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "include/builtin.h"
#include "core/runtime/console_output.h"
#include "core/runtime/memory.h"
#include "core/runtime/messages.h"
#include "core/runtime/names_dictionaries.h"
#include "core/runtime/structures.h"
#include "core/runtime/system_variables.h"
#include "core/compiler/codegen_statements.h"
#include "core/session/command_input.h"
#include "core/vm/frames.h"
#include "core/vm/instructions.h"
#include "core/session/interactive_loop.h"
#include "core/compiler/lexer.h"
#include "core/compiler/parser.h"
#include "core/vm/recovery.h"
#include "core/runtime/routine_records.h"
#include "core/session/startup.h"
#include "include/message_codes.h"
#include "tests/unit/support/engine_test_support.h"

namespace fs = std::filesystem;

namespace {

// ORIEL_SOURCE_DIR, when set, names the source root and wins. Otherwise the path the compiler
// recorded for this source is climbed three levels, from
// tests/unit/compiler/test_compile_forms.cpp to tests, and data is appended.
fs::path data_directory() {
    if (const char* source = std::getenv("ORIEL_SOURCE_DIR")) return fs::path(source) / "tests" / "data";
    return fs::path(__FILE__).parent_path().parent_path().parent_path() / "data";
}

// A file that cannot be opened gives an empty string rather than an error, so a missing golden
// listing shows up as a listing difference.
std::string read_file(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

// Callback for list_routine_code. The user pointer must be the std::string that collects the
// listing, and the newline is added here.
void append_listing_line(const char* line, void* user) {
    static_cast<std::string*>(user)->append(line).append("\n");
}

// Carries the address sought into the dictionary visit and the answer back out, since the callback
// only receives a void pointer.
struct RecordSearch {
    const void* record;
    bool found;
};
// Compares addresses, not contents: an equal copy of a record does not count as found. The answer
// is 1 for any other value and 0 for the record itself, and found is never cleared again once it
// is set.
int32_t find_value(const void*, void* value, void* user) {
    auto* search = static_cast<RecordSearch*>(user);
    if (value != search->record) return 1;
    search->found = true;
    return 0;
}
// Searches by value because an instruction operand gives the record's address and not its key. A
// null dictionary or a null record is reported as not held.
bool dictionary_holds(Dictionary* dictionary, const void* record) {
    RecordSearch search{record, false};
    if (dictionary && record) dictionary_visit(dictionary, &search, find_value);
    return search.found;
}

// SetUp compiles the whole file anew for each test, so the tests share no compiled state through
// the fixture. They only read what the compile left behind: the captured output, the command's
// result, the main-level routine and the dictionaries.
class CompileFormsTest : public engine_test::EngineTest {
protected:
    // The dictionaries, names, built-in routines, system variables and semantic actions are set up
    // before the compile, which needs them to resolve what the source mentions.
    void SetUp() override {
        EngineTest::SetUp();
        create_global_dictionaries();
        intern_fixed_names();
        register_builtin_routines();
        register_system_variables();
        install_semantic_actions();

        // This pointer later identifies the main program: compiled_routines returns it for $MAIN$,
        // and the instruction test compares against it to choose the main-level rules.
        main = engine_test::new_main_level_routine();
        // Compiled with no routine running, whatever frames an earlier test left.
        saved_frame = current_frame;
        current_frame = nullptr;
        // Nothing on the path: every function of the file is known by its
        // heading or its forward declaration, never by a file found.
        set_routine_search_path("");

        // Capture covers the compile command alone, so that output can be compared as a whole with
        // the expected notices.
        engine_test::begin_line_capture(&output);
        // The name after -f is the short one that check_routine_code expects in the file records.
        // The quoted path depends on the machine, so it must not turn up in the code or the golden
        // listing would not match elsewhere.
        const std::string command =
            "-f all_forms.pro '" + (data_directory() / "all_forms.pro").string() + "'";
        result = compile_files_command(command.c_str());
        engine_test::end_line_capture();
    }

    void TearDown() override {
        // A depth of -1 means that no batch file is open, so this closes whatever a failed compile
        // left. The floor, the frame and the return request are global too and are reset so that
        // they do not leak into the next test.
        close_batch_files_above(-1);
        command_file_floor = -1;
        engine_test::release_main_level_routine(main);
        current_frame = saved_frame;
        return_to_main_requested = 0;
        EngineTest::TearDown();
    }
    // The frame found at the start of SetUp, put back by TearDown.
    CallFrame* saved_frame = nullptr;

    // The routines in the order of their compiled notices.
    std::vector<std::pair<std::string, RoutineHeader*>> compiled_routines() const {
        // Works from the printed notices, so the result holds just the routines the compiler
        // announced. "% Compiled routine: AF_JUMPS.\n" yields AF_JUMPS paired with its record.
        std::vector<std::pair<std::string, RoutineHeader*>> routines;
        const std::string notice = "Compiled routine: ";
        for (size_t at = output.find(notice); at != std::string::npos; at = output.find(notice, at + 1)) {
            size_t start = at + notice.size();
            // The name ends at a period followed by a newline.
            size_t end = output.find(".\n", start);
            std::string name = output.substr(start, end - start);
            RoutineHeader* routine = nullptr;
            // The main program is taken from the fixture and not looked up by name in the
            // dictionaries.
            if (name == "$MAIN$") {
                routine = main;
            } else {
                // The notice does not say whether the routine is a procedure or a function.
                // Procedures are tried first, and a procedure record without code does not count,
                // so AF_THING::INIT is reached through the function table. If neither table has
                // the name the pointer stays null, which the callers assert against.
                routine = static_cast<RoutineHeader*>(dictionary_find_text(user_procedures, name.c_str()));
                if (!routine || routine->code_length == 0)
                    routine = static_cast<RoutineHeader*>(dictionary_find_text(user_functions, name.c_str()));
            }
            routines.emplace_back(name, routine);
        }
        return routines;
    }

    std::string output;
    // Return value of the compile command. The first test expects 1.
    int32_t result = 0;
    RoutineHeader* main = nullptr;
};

// The order matters, because the first test builds the exact expected output from it. The
// instruction test uses only its length, so a routine added to the source file must be added here
// as well.
const char* const expected_routines[] = {
    "AF_CONSTANTS",  "AF_OPERATORS", "AF_SUBSCRIPTS",       "AF_STRUCTURES",
    "AF_SYSTEM_VARIABLES", "AF_POINTERS", "AF_THING::AF_METHOD", "AF_THING::INIT",
    "AF_CONTROL",    "AF_JUMPS",     "AF_KEYWORDS",         "AF_CALLS",
    "AF_COMMON_USER", "$MAIN$",
};

TEST_F(CompileFormsTest, TheWholeFileCompilesWithoutAMessage) {
    EXPECT_EQ(result, 1);   // a main program was compiled, no error counted
    std::string expected;
    for (const char* name : expected_routines) expected += std::string("% Compiled routine: ") + name + ".\n";
    // Exact equality also rejects an extra message, a repeated notice or a changed order.
    EXPECT_EQ(output, expected);
    // Back at -1, the command has closed the source file it opened.
    EXPECT_EQ(batch_files.depth, -1);
    for (const auto& [name, routine] : compiled_routines()) {
        SCOPED_TRACE(name);
        ASSERT_NE(routine, nullptr);
        EXPECT_GT(routine->code_length, 0);
    }
}

// ---------------------------------------------------------------------------
// What the headings and COMMON statements leave in the routine records
// ---------------------------------------------------------------------------
const NameEntry* named_entry(const RoutineHeader* routine, const char* name) {
    // Follows the chain of offsets in the routine's name area. Offset 0 ends the chain, so it can
    // never stand for an entry. The comparison is case sensitive, and a name that is absent gives
    // null.
    for (int32_t at = routine->name_chain; at != 0;) {
        const NameEntry* entry = name_entry_at(routine, at);
        if (std::strcmp(entry->name->text, name) == 0) return entry;
        at = entry->next;
    }
    return nullptr;
}

TEST_F(CompileFormsTest, HeadingsOrderTheirParametersAndMarkTheirKind) {
    // The variable and its keyword are kept apart because they can differ: ALPHA= fills the
    // variable A.
    struct Parameter {
        const char* variable;
        const char* keyword;   // null for a positional parameter
    };
    // One expected heading, with the dictionary its routine must be found in. The position of a
    // parameter in the vector is its expected slot number.
    struct Heading {
        const char* name;
        Dictionary* table;
        uint32_t flags;
        std::vector<Parameter> parameters;   // in slot order
    };
    const uint32_t keywords = ROUTINE_KEYWORD_PARAMETERS;
    const Heading headings[] = {
        // Positional first in written order, then keywords by name.
        {"AF_KEYWORDS", user_functions, ROUTINE_FUNCTION | keywords | ROUTINE_EXTRA_KEYWORDS,
         {{"X", nullptr}, {"Y", nullptr}, {"A", "ALPHA"}, {"Z", "ZETA"}, {"EXTRA", "_EXTRA"}}},
        {"AF_THING::AF_METHOD", user_procedures, ROUTINE_METHOD | keywords,
         {{"SELF", nullptr}, {"A", nullptr}, {"KEY", "KEY"}}},
        {"AF_THING::INIT", user_functions, ROUTINE_FUNCTION | ROUTINE_METHOD | ROUTINE_LIFECYCLE_METHOD,
         {{"SELF", nullptr}, {"A", nullptr}}},
        {"AF_CONSTANTS", user_procedures, 0, {}},
    };
    for (const Heading& heading : headings) {
        SCOPED_TRACE(heading.name);
        auto* routine = static_cast<RoutineHeader*>(dictionary_find_text(heading.table, heading.name));
        ASSERT_NE(routine, nullptr);
        // Apart from ROUTINE_OWNS_BLOCK the flags must match exactly, so a flag too many fails as
        // well as one too few.
        EXPECT_EQ(routine->flags & ~ROUTINE_OWNS_BLOCK, heading.flags);
        ASSERT_EQ(routine->parameter_count, static_cast<int32_t>(heading.parameters.size()));
        // The keyword table runs parallel to the parameters. For AF_KEYWORDS, entries 0 and 1 are
        // null for X and Y, and entry 2 is ALPHA.
        Symbol** table = routine_keyword_table(routine);
        for (size_t i = 0; i < heading.parameters.size(); ++i) {
            const Parameter& p = heading.parameters[i];
            SCOPED_TRACE(p.variable);
            const NameEntry* entry = named_entry(routine, p.variable);
            ASSERT_NE(entry, nullptr);
            // A null block marks a variable of the routine itself, as opposed to one in a COMMON
            // block.
            EXPECT_EQ(entry->block, nullptr);
            // Slots are byte offsets, not indexes: the third parameter lies at 2 *
            // VARIABLE_SLOT_SIZE.
            EXPECT_EQ(entry->slot, static_cast<int32_t>(i) * VARIABLE_SLOT_SIZE);
            if (p.keyword)
                EXPECT_STREQ(table[i] ? table[i]->text : "(none)", p.keyword);
            else
                EXPECT_EQ(table[i], nullptr);
        }
    }
    // Forward declarations make function records without code, so that
    // calls of them compile as calls.
    for (const char* name : {"AF_LATER", "AF_OTHER"}) {
        auto* routine = static_cast<RoutineHeader*>(dictionary_find_text(user_functions, name));
        ASSERT_NE(routine, nullptr) << name;
        EXPECT_EQ(routine->code_length, 0) << name;
    }
    // The block named alone binds the same variables as its definition.
    auto* defining = static_cast<RoutineHeader*>(dictionary_find_text(user_procedures, "AF_CALLS"));
    auto* user = static_cast<RoutineHeader*>(dictionary_find_text(user_procedures, "AF_COMMON_USER"));
    ASSERT_NE(defining, nullptr);
    ASSERT_NE(user, nullptr);
    for (const char* name : {"C1", "C2"}) {
        SCOPED_TRACE(name);
        const NameEntry* there = named_entry(defining, name);
        const NameEntry* here = named_entry(user, name);
        ASSERT_NE(there, nullptr);
        ASSERT_NE(here, nullptr);
        ASSERT_NE(here->block, nullptr);
        // The block must be the same record, not merely one of the same name. Together with an
        // equal slot this makes both routines reach the same variable.
        EXPECT_EQ(here->block, there->block);
        EXPECT_EQ(here->slot, there->slot);
        EXPECT_STREQ(here->block->name->text, "AF_BLOCK");
        EXPECT_EQ(here->block->variable_count, 2);
    }
    // C1 and C2 were just found among this routine's names, yet they do not count as its own
    // variables, because their slots belong to the block.
    EXPECT_EQ(user->variable_count, 0);
}

// ---------------------------------------------------------------------------
// The instruction table, instruction by instruction
// ---------------------------------------------------------------------------

struct Walked {
    // Offsets are in bytes from the start of the routine's code, and length includes the operands.
    int32_t offset;
    int32_t opcode;
    int32_t length;
};

// Checks one routine's code; failures name the routine and the offset.
void check_routine_code(const std::string& name, const RoutineHeader* routine, bool is_main) {
    // The code is gone through first to collect the instruction starts and then again to check
    // operands, because a forward jump names an offset that a single pass would not have reached
    // yet. A fatal assertion returns from this function only, so the caller still checks the
    // remaining routines.
    SCOPED_TRACE(name);
    const uint8_t* code = routine->code;
    const int32_t length = routine->code_length;
    ASSERT_GT(length, 0);

    // The walk: every opcode valid, lengths as the table says, ending at OP_END.
    std::vector<Walked> walked;
    // Offsets at which an instruction begins. A displacement is good only if its target is in this
    // set, which rules out landing among operands.
    std::set<int32_t> starts;
    int32_t offset = 0;
    for (;;) {
        ASSERT_LT(offset, length) << "the walk ran past the code";
        const int32_t opcode = code[offset];
        // Must come before the length is asked for, since an unknown opcode has no meaningful
        // length.
        ASSERT_TRUE(is_valid_opcode(opcode)) << "opcode " << opcode << " at " << offset;
        const int32_t size = instruction_length(code + offset);
        // A length of zero would keep the walk on the same offset.
        ASSERT_GT(size, 0);
        walked.push_back({offset, opcode, size});
        starts.insert(offset);
        // The next offset is obtained a second way and must agree with the table's length. After
        // OP_END it is 0, which cannot be mistaken for a following instruction.
        const int32_t next = next_instruction_offset(routine, offset);
        if (opcode == OP_END) {
            EXPECT_EQ(next, 0);
            EXPECT_EQ(offset + 1, length) << "OP_END is not the last byte";
            break;
        }
        ASSERT_EQ(next, offset + size) << "at " << offset;
        offset = next;
    }
    // The last two instructions of a procedure or function are OP_RETURN_DEFAULT and OP_END, so
    // control that reaches the end of the body still returns. The main program is exempt.
    if (!is_main) {
        ASSERT_GE(walked.size(), 2u);
        EXPECT_EQ(walked[walked.size() - 2].opcode, OP_RETURN_DEFAULT);
    }

    auto lands = [&](int32_t at, int32_t target) {
        EXPECT_TRUE(starts.count(target)) << "displacement of " << at << " lands on " << target;
    };
    // Targets of jumps that lead back, kept for the pad check, where they tell a loop top from a
    // stray pad.
    std::set<int32_t> backward_targets;
    std::map<int32_t, int32_t> fors;   // offset -> opcode
    // The FOR instructions form a chain through the code, each holding the offset of the one
    // before it. The first holds 0, which is also the value expected in for_chain when a routine
    // has no FOR.
    int32_t previous_for = 0;
    int32_t loop_values = 0;
    int32_t file_records = 0;
    // The value -1 means no file record was met. Zero would not do, because it is a valid code
    // offset.
    int32_t newest_file_record = -1;
    const NameEntry* entries_end = reinterpret_cast<const NameEntry*>(routine->area_top);

    for (size_t i = 0; i < walked.size(); ++i) {
        const Walked& w = walked[i];
        const int32_t at = w.offset;
        SCOPED_TRACE(std::string(opcode_name(w.opcode)) + " at " + std::to_string(at));
        // Alignment of everything but the pads, which are checked below.
        if (!is_pad_opcode(w.opcode)) {
            EXPECT_EQ(at % opcode_alignment(w.opcode), 0);
        }
        switch (w.opcode) {
        case OP_PUSH_LOCAL:
        case OP_PUSH_LOCAL_FAR: {
            // The short form holds the slot in 16 bits at offset 2, the far form in 32 bits at
            // offset 4.
            const int32_t slot = w.opcode == OP_PUSH_LOCAL ? code_u16(code, at + 2) : code_i32(code, at + 4);
            EXPECT_EQ(slot % VARIABLE_SLOT_SIZE, 0);
            EXPECT_LT(slot, routine->variable_count * VARIABLE_SLOT_SIZE);
            // Parameters take the lowest slots. With two parameters, the first slot a local may
            // use is 2 * VARIABLE_SLOT_SIZE.
            EXPECT_GE(slot, routine->parameter_count * VARIABLE_SLOT_SIZE) << "a parameter pushed as a local";
            // The form must follow from the slot: 48128 itself still takes the short form, and
            // anything above it the far one.
            EXPECT_EQ(w.opcode == OP_PUSH_LOCAL, slot <= 48128);
            break;
        }
        case OP_PUSH_COMMON:
        case OP_PUSH_COMMON_FAR: {
            const int32_t entry = w.opcode == OP_PUSH_COMMON ? code_u16(code, at + 2) : code_i32(code, at + 4);
            // The operand is an offset into the name area, and 0 is reserved as the end of the
            // name chain.
            ASSERT_GT(entry, 0);
            ASSERT_LE(entry, routine->name_area_bytes);
            const NameEntry* named = name_entry_at(routine, entry);
            EXPECT_LT(named, entries_end);
            // An entry without a block would be a variable of the routine itself, which this
            // instruction must not name.
            ASSERT_NE(named->block, nullptr);
            EXPECT_LT(named->slot, named->block->variable_count * VARIABLE_SLOT_SIZE);
            break;
        }
        case OP_PUSH_PARAMETER:
            // Here the operand is a parameter number and not a byte offset, unlike the slot of a
            // local.
            EXPECT_LT(code_u8(code, at + 1), routine->parameter_count);
            break;
        case OP_PUSH_SYSVAR:
        case OP_ASSIGN_SYSVAR:
        case OP_SUBSCRIPT_READ_SYSVAR:
        case OP_SUBSCRIPT_STORE_SYSVAR:
        case OP_TAG_BEGIN_SYSVAR:
        case OP_TAG_BEGIN_SYSVAR_SUBSCRIPTED:
            // These instructions all keep the system variable's record at offset 4, so one
            // membership test serves them all.
            EXPECT_TRUE(dictionary_holds(system_variables, record_at(code_u32(code, at + 4))));
            break;
        case OP_PUSH_CONSTANT: {
            // The constant's record starts at offset 8 of the instruction with its type, followed
            // by its flags. OP_PUSH_CODE_ADDRESS below relies on that distance.
            EXPECT_EQ(code_u8(code, at + 9), VAR_CONSTANT);
            const int32_t type = code_u8(code, at + 8);
            EXPECT_TRUE(type >= TYPE_BYTE && type <= TYPE_DOUBLE) << "type " << type;
            break;
        }
        case OP_PUSH_STRING: {
            const int32_t text_length = code_u16(code, at + 2);
            // The text starts at offset 4 and its length leaves out the NUL. A text of three bytes
            // fills offsets 4 to 6 and has its NUL at 7.
            EXPECT_EQ(code[at + 4 + text_length], 0) << "the text has no NUL";
            EXPECT_EQ(code_u8(code, at + 1), is_main ? 1 : 0) << "copy flag";
            break;
        }
        case OP_PUSH_CODE_ADDRESS: {
            // The shared constant: the record of an earlier OP_PUSH_CONSTANT
            // with the same type and value.
            const int32_t record = instruction_target(code, at);
            // Sharing only works backwards. The target is the record inside the earlier
            // instruction, so the instruction itself starts 8 bytes before it: record 32 belongs
            // to an OP_PUSH_CONSTANT at 24.
            EXPECT_LT(record, at);
            ASSERT_TRUE(starts.count(record - 8));
            EXPECT_EQ(code[record - 8], OP_PUSH_CONSTANT);
            break;
        }
        case OP_SUBSCRIPT_READ:
        case OP_SUBSCRIPT_STORE:
        case OP_TAG_BEGIN_SUBSCRIPTED:
        case OP_TAG_NEXT_SUBSCRIPTED: {
            const int32_t count = code_u8(code, at + 1);
            EXPECT_TRUE(count >= 1 && count <= MAX_SUBSCRIPTS) << count;
            const uint32_t kinds = code_u16(code, at + 2);
            if (count < MAX_SUBSCRIPTS) {
                // Each subscript has two bits in kinds, and bits beyond the count must be clear.
                // With three subscripts, kinds >> 6 has to be 0.
                EXPECT_EQ(kinds >> (2 * count), 0u);
            }
            break;
        }
        case OP_JUMP:
        case OP_JUMP_IF_FALSE:
        case OP_CASE_TEST: {
            const int32_t target = instruction_target(code, at);
            lands(at, target);
            // A jump to itself would never end.
            EXPECT_NE(target, at);
            if (target < at) backward_targets.insert(target);
            break;
        }
        case OP_SET_IO_ERROR_TARGET:
            // A displacement of zero carries no target, so only other values are checked for
            // landing.
            if (instruction_displacement(code, at) != 0) lands(at, instruction_target(code, at));
            break;
        case OP_FOR:
        case OP_FOR_STEP: {
            // Checked before previous_for moves on to this instruction, so it still holds the
            // preceding FOR.
            EXPECT_EQ(code_i32(code, at + FOR_PREVIOUS), previous_for);
            previous_for = at;
            // Each FOR adds the cache units of its form, and the sum must equal the routine's
            // loop_value_count.
            loop_values += for_cache_units(w.opcode);
            fors[at] = w.opcode;
            const int32_t end = instruction_target(code, at);
            lands(at, end);
            EXPECT_GT(end, at);
            // The two ends must point at each other and be of the same form. A stepped loop closed
            // by the plain end would fail here.
            EXPECT_EQ(code[end], w.opcode == OP_FOR ? OP_END_FOR : OP_END_FOR_STEP);
            EXPECT_EQ(instruction_target(code, end), at) << "the loop end does not lead back";
            break;
        }
        case OP_END_FOR:
        case OP_END_FOR_STEP: {
            const int32_t start = instruction_target(code, at);
            // The FOR lies at a lower offset than its end, so it is already in the map when the
            // end is reached.
            ASSERT_TRUE(fors.count(start)) << "no FOR at " << start;
            // Relies on the numbering of the opcodes: the end of each form is its FOR opcode plus
            // 2.
            EXPECT_EQ(fors[start] + 2, w.opcode);
            break;
        }
        case OP_ROTATE:
            EXPECT_GE(code_u8(code, at + 1), 1);
            break;
        case OP_CONCATENATE:
            EXPECT_LE(code_u8(code, at + 1), 2);
            EXPECT_GE(code_u8(code, at + 2), 1);
            break;
        case OP_CALL: {
            const int32_t count = code_u8(code, at + CALL_ARGUMENT_COUNT);
            const int32_t flags = code_i32(code, at + CALL_FLAGS);
            const int32_t tail = code_i16(code, at + CALL_TAIL_LENGTH);
            void* record = record_at(code_u32(code, at + CALL_ROUTINE));
            EXPECT_LT(count, 64);
            // Only the low five bits are defined as call flags here.
            EXPECT_EQ(flags & ~0x1f, 0);
            if (flags & CALL_METHOD) {
                EXPECT_GE(count, 1) << "a method call without its object";
                ASSERT_NE(record, nullptr);
                // A method call holds the interned method name in its routine word, where other
                // calls hold a routine record.
                const Symbol* method = static_cast<const Symbol*>(record);
                // The lookup does not add the name, so getting the same pointer back proves that
                // the operand is the interned symbol and not a copy.
                EXPECT_EQ(intern_name(method->text, 0, INTERN_LOOKUP_ONLY, MSG_CONTINUE), method);
                // For a method the flag means that the name carries its class, as in
                // AF_THING::AF_METHOD.
                EXPECT_EQ((flags & CALL_QUALIFIED) != 0, std::strstr(method->text, "::") != nullptr);
                EXPECT_EQ(flags & CALL_NATIVE, 0);
            } else {
                EXPECT_NE(flags & CALL_QUALIFIED, 0);
                EXPECT_EQ(flags & CALL_LIFECYCLE, 0);
                Dictionary* table;
                if (flags & CALL_NATIVE)
                    table = (flags & CALL_FUNCTION) ? builtin_functions : builtin_procedures;
                else
                    table = (flags & CALL_FUNCTION) ? user_functions : user_procedures;
                // No record means that the routine is called by a name supplied as an argument,
                // which is why at least one argument is needed. Such a call cannot be marked
                // native.
                if (record == nullptr) {
                    EXPECT_EQ(flags & CALL_NATIVE, 0);
                    EXPECT_GE(count, 1) << "a call by name without the name";
                } else {
                    EXPECT_TRUE(dictionary_holds(table, record)) << "the routine word names no routine";
                }
            }
            // The tail is present only when the call has keywords. It holds one order byte per
            // argument, then one NUL-terminated name per argument.
            if (tail != 0) {
                EXPECT_EQ(tail % 2, 0);
                // The argument order is a permutation; the name list has one
                // name per argument, positional ones (empty) first.
                std::vector<int32_t> order;
                for (int32_t k = 0; k < count; ++k) order.push_back(code_u8(code, at + CALL_TAIL + k));
                std::vector<int32_t> sorted = order;
                // A permutation of 0 to count - 1 sorts to exactly those numbers, so a repeated or
                // missing index shows up as a mismatch: 2, 0, 1 passes and 2, 0, 2 does not.
                std::sort(sorted.begin(), sorted.end());
                for (int32_t k = 0; k < count; ++k) EXPECT_EQ(sorted[k], k);
                const char* names = reinterpret_cast<const char*>(code + at + CALL_TAIL + count);
                int32_t name_bytes = 0;
                bool keywords_started = false;
                std::string previous;
                for (int32_t k = 0; k < count; ++k) {
                    const std::string keyword = names;
                    if (keywords_started) {
                        EXPECT_FALSE(keyword.empty()) << "a positional argument after a keyword";
                    }
                    if (!keyword.empty()) {
                        if (keywords_started) {
                            // The strict comparison rejects a keyword given twice as well as wrong
                            // order.
                            EXPECT_LT(previous, keyword) << "keywords not sorted";
                        }
                        keywords_started = true;
                        previous = keyword;
                    }
                    name_bytes += static_cast<int32_t>(keyword.size());
                    names += keyword.size() + 1;
                }
                EXPECT_TRUE(keywords_started);
                // Each argument costs its order byte and its NUL, plus the letters of its name,
                // and the sum is rounded up to an even number. One positional argument with ALPHA
                // and ZETA gives 6 + 9 = 15, stored as 16.
                EXPECT_EQ(tail, (2 * count + name_bytes + 1) & ~1);
            }
            break;
        }
        case OP_MAKE_STRUCTURE: {
            const int32_t words = code_u8(code, at + MAKE_STRUCTURE_WORD_COUNT);
            const int32_t flags = code_u8(code, at + MAKE_STRUCTURE_FLAGS);
            EXPECT_EQ(flags & ~MAKE_STRUCTURE_CLASS, 0);
            for (int32_t k = 0; k < words; ++k) {
                const uint32_t word = code_u32(code, at + MAKE_STRUCTURE_WORDS + 4 * k);
                // With the class flag the first word is the class name's symbol. Other words are
                // tag name entries, or the INHERIT marker, which has no record to check.
                if (k == 0 && (flags & MAKE_STRUCTURE_CLASS)) {
                    const Symbol* class_name = record_as<Symbol>(word);
                    ASSERT_NE(class_name, nullptr);
                    EXPECT_EQ(intern_name(class_name->text, 0, INTERN_LOOKUP_ONLY, MSG_CONTINUE), class_name);
                } else if (word != MAKE_STRUCTURE_INHERIT) {
                    const TagNameEntry* tag = record_as<TagNameEntry>(word);
                    ASSERT_NE(tag, nullptr);
                    // Looking the name up again must return the same entry, so tag names can be
                    // compared by address.
                    EXPECT_EQ(tag_name_entry(tag->name, 0), tag);
                }
            }
            break;
        }
        case OP_TAG_NEXT:
            // A null tag word is accepted and skipped.
            if (const TagNameEntry* tag = code_record<TagNameEntry>(code, at + 4)) {
                EXPECT_EQ(tag_name_entry(tag->name, 0), tag);
            }
            break;
        case OP_LINE:
            EXPECT_GT(code_u16(code, at + 2), 0) << "a statement of a file on line 0";
            break;
        case OP_FILE_LINE: {
            ++file_records;
            newest_file_record = at;
            const int32_t name_length = code_u8(code, at + FILE_LINE_NAME_LENGTH);
            // Built from the bytes up to the NUL, so it checks the text, while the next line
            // checks that the stored length agrees with it.
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(code + at + FILE_LINE_NAME)), "all_forms.pro");
            EXPECT_EQ(code[at + FILE_LINE_NAME + name_length], 0);
            lands(at, code_i32(code, at + FILE_LINE_NEXT));
            break;
        }
        case OP_LINE_BREAK:
        case OP_FILE_LINE_BREAK:
            ADD_FAILURE() << "a breakpoint marker in freshly compiled code";
            break;
        default:
            break;
        }
    }

    // Pads: each fills the gap before an aligned instruction exactly, or is
    // the one-byte top of a WHILE or REPEAT loop that a jump leads back to.
    for (size_t i = 0; i + 1 < walked.size(); ++i) {
        const Walked& w = walked[i];
        if (!is_pad_opcode(w.opcode)) continue;
        SCOPED_TRACE("pad at " + std::to_string(w.offset));
        const int32_t alignment = opcode_alignment(walked[i + 1].opcode);
        // With an alignment of 4 a pad at offset 6 must be 2 bytes long. At offset 8 no pad is
        // needed, so one found there must be a loop top.
        const bool fills_gap = w.offset % alignment != 0 && w.length == alignment - w.offset % alignment;
        if (!fills_gap) {
            EXPECT_EQ(w.length, 1);
            EXPECT_TRUE(backward_targets.count(w.offset)) << "a pad that neither aligns nor is a loop top";
        }
        // A one-byte loop top may be followed by a pad that does the aligning, so the rule against
        // two pads in a row applies only to filling pads.
        if (!fills_gap && w.length == 1) continue;
        EXPECT_FALSE(is_pad_opcode(walked[i + 1].opcode)) << "two pads in a row";
    }
    // Every instruction after a loop-top pad that is also misaligned would
    // have been caught above; the routine's own records agree with the code.
    EXPECT_EQ(routine->for_chain, previous_for);
    EXPECT_EQ(routine->loop_value_count, loop_values);
    EXPECT_EQ(file_records, 1) << "one file, one file record";
    EXPECT_EQ(routine->newest_file_record, newest_file_record);
    if (newest_file_record >= 0) {
        // The file records are linked in a ring, and with a single record its next link leads to
        // itself.
        EXPECT_EQ(code_i32(code, newest_file_record + FILE_LINE_NEXT), newest_file_record);
    }
}

TEST_F(CompileFormsTest, EveryInstructionAgreesWithTheInstructionTable) {
    const auto routines = compiled_routines();
    // Without this count a notice that was never printed would drop its routine from the loop and
    // the test would still pass.
    ASSERT_EQ(routines.size(), std::size(expected_routines));
    for (const auto& [name, routine] : routines) {
        ASSERT_NE(routine, nullptr) << name;
        check_routine_code(name, routine, routine == main);
    }
}

// ---------------------------------------------------------------------------
// The listing against the reviewed one
// ---------------------------------------------------------------------------
TEST_F(CompileFormsTest, TheListingMatchesTheReviewedListing) {
    std::string listing;
    for (const auto& [name, routine] : compiled_routines()) {
        ASSERT_NE(routine, nullptr) << name;
        // The listing follows the order of the notices, with a heading line before each routine
        // and an empty line after it, and the golden file has to use the same layout.
        listing += "; " + name + "\n";
        list_routine_code(routine, append_listing_line, &listing);
        listing += "\n";
    }
    const fs::path golden = data_directory() / "all_forms.listing";
    const std::string expected = read_file(golden);
    // The texts are compared whole. On a difference this build's listing is written to the
    // temporary directory, replacing an earlier one, so that the two files can be compared with a
    // diff tool before the golden file is changed.
    if (listing != expected) {
        const fs::path actual = fs::temp_directory_path() / "all_forms.listing.actual";
        std::ofstream(actual) << listing;
        ADD_FAILURE() << "the listing differs from " << golden.string() << "; this build's listing is in "
                      << actual.string();
    }
}

}  // namespace
