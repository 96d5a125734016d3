// Routine records, name chains, slot assignment, common blocks, the
// routine-header statements and the relocation of code strings.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/runtime/memory.h"
#include "core/runtime/messages.h"
#include "core/runtime/names_dictionaries.h"
#include "core/runtime/strings.h"
#include "core/runtime/structures.h"
#include "core/compiler/emit.h"
#include "core/vm/frames.h"
#include "core/vm/instructions.h"
#include "core/compiler/routines.h"
#include "core/compiler/parser.h"
#include "core/session/command_input.h"
#include "core/runtime/code_strings.h"
#include "tests/unit/support/engine_test_support.h"
#include "include/message_codes.h"
#include "include/recovery_point.h"

// The parser's compile-time blocks, when the parser is linked in.

namespace {

// Equal texts give the same Symbol, so the tests compare names by pointer.
Symbol* sym(const char* text) { return intern_name(text, 0, 0, MSG_ERROR); }

// Names of the routine's chain in chain order.
std::vector<std::string> chain_names(const RoutineHeader* r) {
    // The links are offsets within the routine's block and not addresses, so they stay valid when
    // the block is enlarged; 0 ends the chain.
    std::vector<std::string> names;
    for (int32_t at = r->name_chain; at != 0; at = name_entry_at(r, at)->next)
        names.push_back(name_entry_at(r, at)->name->text);
    return names;
}

NameEntry* entry_of(RoutineHeader* r, const char* name) {
    // The fourth argument is 0, so a missing name is not created: the lookup gives 0, which
    // becomes a null pointer here.
    int32_t at = routine_name_lookup(sym(name), r, &r->name_chain, 0, 0);
    return at ? name_entry_at(r, at) : nullptr;
}

// A parameter list as the parameter-list actions hand it over.
ParameterPair* pair_list(const std::vector<ParameterPair>& pairs) {
    // Room for at least one pair is requested, so that a statement without parameters also passes
    // a real block.
    size_t bytes = sizeof(ParameterPair) * (pairs.empty() ? 1 : pairs.size());
    auto* list = static_cast<ParameterPair*>(compile_alloc(static_cast<int32_t>(bytes)));
    for (size_t i = 0; i < pairs.size(); ++i) list[i] = pairs[i];
    return list;
}
// A null second symbol is what marks a pair as positional.
ParameterPair positional(const char* name) { return {sym(name), nullptr}; }
// The keyword that callers write comes first, the variable that receives the value second.
ParameterPair keyword(const char* key, const char* variable) { return {sym(key), sym(variable)}; }

// Frees the code block only if the routine owns it and clears the pointer, so that a second call
// does nothing. The header stays allocated, as headers entered in the routine tables are still
// reachable there.
void release_routine(RoutineHeader* r) {
    if ((r->flags & ROUTINE_OWNS_BLOCK) && r->block) release_block(r->block, nullptr, MSG_CONTINUE);
    r->block = nullptr;
}

// Gives each test a fresh main-level routine that is also the one being compiled. The previous
// values of both globals are kept and put back, so the tests leave no pointer to a released header
// behind.
class RoutinesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The order matters: names are interned into the dictionaries, and fixed_name() below
        // needs the fixed names interned.
        create_global_dictionaries();
        intern_fixed_names();
        main = new_routine_block(nullptr, 0, MSG_ERROR);
        main->name = fixed_name(FIXED_MAIN);
        saved_main = main_level_routine;
        saved_compiling = compiling_routine;
        main_level_routine = main;
        compiling_routine = main;
        // Puts the compiler in the state of a unit's start. Main has no code and the unit starts
        // at code length 0, which is what a routine heading requires.
        unit_start_code_length = 0;
        position_pending = 0;
        single_line_mode = 0;
        routine_file_obsolete = 0;
        name_cache_enabled = 0;
        return_to_main_requested = 0;
        pending_main_variables = 0;
    }
    void TearDown() override {
        // A test that stopped at a failed assertion may have left a heading open. It must be
        // released before compiling_routine is overwritten below; main is excluded because it is
        // released on its own.
        if (compiling_routine != main && compiling_routine != saved_compiling)
            release_heading(compiling_routine);
        main_level_routine = saved_main;
        compiling_routine = saved_compiling;
        release_heading(main);
        frames.release();
        return_to_main_requested = 0;
        pending_main_variables = 0;
    }
    // A header made by new_routine_block(nullptr, ...): block first, then the header.
    static void release_heading(RoutineHeader* r) {
        // The block goes first, as its address and the ownership flag are read from the header.
        release_routine(r);
        release_block(r, nullptr, MSG_CONTINUE);
    }
    // Compiles a heading and returns the new header (compiling_routine), which
    // the caller gives back with finish_heading.
    RoutineHeader* heading(const char* word, const char* name, int32_t method,
                           const std::vector<ParameterPair>& pairs) {
        compile_routine_header(word, sym(name), method, pair_list(pairs),
                               static_cast<int32_t>(pairs.size()));
        return compiling_routine;
    }
    void finish_heading() {
        // After a refused heading compiling_routine is still main, which must not be released
        // here.
        if (compiling_routine != main) release_heading(compiling_routine);
        compiling_routine = main;
    }
    int32_t last_code() const { return last_message_state.last_code; }

    engine_test::FrameChain frames;
    RoutineHeader* main = nullptr;
    RoutineHeader* saved_main = nullptr;
    RoutineHeader* saved_compiling = nullptr;
};

// ---------------------------------------------------------------------------
// Name chains
// ---------------------------------------------------------------------------
TEST_F(RoutinesTest, NamesAreChainedInByteOrderAndFoundAgain) {
    RoutineHeader* r = main;
    std::vector<int32_t> offsets;
    // Entered out of order on purpose. The offsets follow this list, so offsets[0] is DELTA,
    // offsets[2] ALPHA and offsets[3] CHARLIE.
    for (const char* name : {"DELTA", "A_B", "ALPHA", "CHARLIE", "AB", "BRAVO"})
        offsets.push_back(routine_name_lookup(sym(name), r, &r->name_chain, 1, 1));
    // Byte order, not dictionary order: the underscore is 95 and L is 76, so A_B comes after
    // ALPHA.
    EXPECT_EQ(chain_names(r),
              (std::vector<std::string>{"AB", "ALPHA", "A_B", "BRAVO", "CHARLIE", "DELTA"}));
    // Entries sit below the keyword table and keep their offsets.
    EXPECT_EQ(r->name_area_bytes, 6 * NAME_ENTRY_SIZE);
    // Asking to create a name that exists returns the entry it has, and the area does not grow.
    EXPECT_EQ(routine_name_lookup(sym("ALPHA"), r, &r->name_chain, 1, 1), offsets[2]);
    EXPECT_EQ(routine_name_lookup(sym("DELTA"), r, &r->name_chain, 0, 0), offsets[0]);
    // Without the create argument an unknown name gives 0 and leaves the area as it was.
    EXPECT_EQ(routine_name_lookup(sym("ECHO"), r, &r->name_chain, 0, 1), 0);
    EXPECT_EQ(r->name_area_bytes, 6 * NAME_ENTRY_SIZE);
    NameEntry* fresh = name_entry_at(r, offsets[3]);
    EXPECT_EQ(fresh->slot, NO_SLOT);
    EXPECT_EQ(fresh->block, nullptr);

    // A released entry is reused before the area grows.
    release_name_entry(r, offsets[3]);
    EXPECT_EQ(chain_names(r), (std::vector<std::string>{"AB", "ALPHA", "A_B", "BRAVO", "DELTA"}));
    // ECHO gets the place that CHARLIE had. Where an entry lies says nothing about its rank: the
    // chain still puts ECHO last.
    EXPECT_EQ(routine_name_lookup(sym("ECHO"), r, &r->name_chain, 1, 1), offsets[3]);
    EXPECT_EQ(r->name_area_bytes, 6 * NAME_ENTRY_SIZE);
    EXPECT_EQ(chain_names(r).back(), "ECHO");
}

TEST_F(RoutinesTest, NameCacheAnswersForTheCompilingRoutine) {
    name_cache_enabled = 1;
    // Emptied before use so that no older answer is found, and again at the end because the
    // offsets belong to this routine and mean nothing for another.
    dictionary_clear(name_cache);
    int32_t at = routine_name_lookup(sym("CACHED_NAME"), main, &main->name_chain, 1, 1);
    // The dictionary stores pointers, and the offset itself is kept as the pointer value. It must
    // be cast back and never followed.
    EXPECT_EQ(reinterpret_cast<intptr_t>(dictionary_find(name_cache, sym("CACHED_NAME"))), at);
    EXPECT_EQ(routine_name_lookup(sym("CACHED_NAME"), main, &main->name_chain, 0, 0), at);
    dictionary_clear(name_cache);
    name_cache_enabled = 0;
}

TEST_F(RoutinesTest, FullNameAreaEnlargesTheBlockKeepingCodeAndNames) {
    RoutineHeader* r = main;
    ASSERT_TRUE(grow_routine_block(r, 512, "test block", MSG_ERROR));
    // The code fills the block from its start while the names grow down from its end, so both
    // compete for the same 512 bytes.
    for (int i = 0; i < 40; ++i) emit_opcode(OP_POP, r);   // 40 bytes of code
    std::vector<std::string> names;
    for (int i = 0; i < 30; ++i) {
        // Starting at 100 keeps three digits throughout, GROW100 to GROW129, so that byte order
        // equals the order of creation and the chain can be compared with the list directly.
        names.push_back("GROW" + std::to_string(100 + i));
        ASSERT_NE(routine_name_lookup(sym(names.back().c_str()), r, &r->name_chain, 1, 1), 0);
    }
    EXPECT_GE(r->block_size, 1024);   // 30 entries and the code no longer fit in 512
    EXPECT_EQ(chain_names(r), names);
    for (int i = 0; i < 40; ++i) ASSERT_EQ(r->code[i], OP_POP);
    // The names hang from the end of the block, so this pointer has to move with each enlargement.
    EXPECT_EQ(r->area_top, r->block + r->block_size);
}

TEST_F(RoutinesTest, GrowingWhileCodeLiesInACallersBufferRelocatesLiterals) {
    RoutineHeader* r = main;
    ASSERT_TRUE(grow_routine_block(r, 256, "test block", MSG_ERROR));
    // Returns the offset of the instruction; its text starts PUSH_STRING_TEXT bytes further on.
    int32_t literal = emit_push_string("kept text", 9, 0, r);
    CommonBlock* block = find_or_create_common(sym("RT_BUFFER_BLOCK"), 1, 1);
    ASSERT_NE(block, nullptr);
    VariableRecord* v = &block->variables[0];
    v->type = TYPE_STRING;
    v->flags = 0;
    // Length 9, not owned: the variable shares the bytes of the literal inside the code block and
    // would dangle if the block moved.
    v->value.string = {9, 0, reinterpret_cast<char*>(r->code + literal + PUSH_STRING_TEXT)};

    // A command line compiled against the routine.
    alignas(8) uint8_t buffer[256];
    // While a command line is compiled, code and code_length describe the buffer. The length of
    // the routine's own code is parked here, and enlarging the block needs it to know how much to
    // carry over.
    r->saved_code_length = r->code_length;
    r->code = buffer;
    r->buffer_limit = sizeof buffer;
    r->code_length = 0;
    int32_t old_size = r->block_size;
    int32_t added = 0;
    // Adds names until the block size changes, so the test does not depend on how many entries
    // fit.
    while (r->block_size == old_size) {
        std::string name = "BUFFERED" + std::to_string(added++);
        ASSERT_NE(routine_name_lookup(sym(name.c_str()), r, &r->name_chain, 1, 1), 0);
    }
    EXPECT_EQ(r->block_size, old_size + NAME_AREA_GROWTH);
    // The code pointer must still be the buffer. Pointing it at the new block would send the rest
    // of the command line into the routine's own code.
    EXPECT_EQ(r->code, buffer);
    EXPECT_EQ(r->buffer_limit, static_cast<int32_t>(sizeof buffer));
    EXPECT_EQ(r->block[literal], OP_PUSH_STRING);   // the routine's own code moved along
    // The variable now has its own copy of the text, and the dynamic flag says that there is
    // something to free.
    EXPECT_EQ(v->value.string.owned, 1);
    EXPECT_TRUE(v->flags & VAR_DYNAMIC);
    EXPECT_STREQ(v->value.string.text, "kept text");
    // The common block is not released with the routine, so the copy is freed and the variable
    // emptied by hand.
    string_free(&v->value.string, 1);
    v->type = TYPE_UNDEFINED;
    v->flags = 0;
    // Undoes the switch to the buffer, which is a local array and ends with this test.
    r->code = r->block;
    r->code_length = r->saved_code_length;
    r->buffer_limit = 0;
}

// ---------------------------------------------------------------------------
// Slots
// ---------------------------------------------------------------------------
TEST_F(RoutinesTest, SlotsAreNumberedAndBoundVariablesFound) {
    RoutineHeader* r = main;
    NameEntry* a = name_entry_at(r, routine_name_lookup(sym("SLOT_A"), r, &r->name_chain, 1, 1));
    NameEntry* b = name_entry_at(r, routine_name_lookup(sym("SLOT_B"), r, &r->name_chain, 1, 1));
    // No frame runs this routine yet: the slot is assigned, but there is no storage to return.
    EXPECT_EQ(assign_variable_slot(a, r), nullptr);
    EXPECT_EQ(assign_variable_slot(b, r), nullptr);
    EXPECT_EQ(a->slot, 0);
    // Slots are byte offsets into the locals, 24 bytes per variable, so the second variable is at
    // 24 and a third would be at 48.
    EXPECT_EQ(b->slot, 24);
    EXPECT_EQ(r->variable_count, 2);
    // A slot that exists is not given again.
    assign_variable_slot(a, r);
    EXPECT_EQ(r->variable_count, 2);

    CommonBlock* block = find_or_create_common(sym("RT_SLOT_BLOCK"), 2, 1);
    NameEntry* c = name_entry_at(r, routine_name_lookup(sym("SLOT_C"), r, &r->name_chain, 1, 1));
    c->block = block;
    c->slot = 24;
    // For a name bound to a common block the slot counts within that block: 24 / 24 = 1, the
    // second variable. The routine's own variable count is not involved.
    EXPECT_EQ(assign_variable_slot(c, r), &block->variables[1]);

    frames.run({r});
    // The same slot now leads to a variable, because the routine is running in the current frame.
    EXPECT_EQ(assign_variable_slot(b, r), &current_frame->locals[1]);
}

TEST_F(RoutinesTest, NewVariablesOfRunningRoutines) {
    RoutineHeader* routine = new_routine_block(nullptr, 0, MSG_ERROR);
    routine->name = sym("RT_RUNNING");
    // Pretends that three locals exist, so the next one gets index 3 and byte offset 72.
    routine->variable_count = 3;

    // Running in the current frame only: the frame gets the new local.
    frames.run({routine, main});
    NameEntry* x = name_entry_at(routine, routine_name_lookup(sym("X"), routine, &routine->name_chain, 1, 1));
    VariableRecord* added = assign_variable_slot(x, routine);
    EXPECT_EQ(added, &current_frame->locals[3]);
    EXPECT_EQ(added->type, TYPE_UNDEFINED);
    EXPECT_EQ(added->flags, 0);
    EXPECT_EQ(x->slot, 3 * 24);
    EXPECT_EQ(routine->variable_count, 4);

    // Running in two frames (recursion): -115 and no slot.
    frames.run({routine, routine, main});
    NameEntry* y = name_entry_at(routine, routine_name_lookup(sym("Y"), routine, &routine->name_chain, 1, 1));
    // Cleared first, so that the code checked below can come only from this call.
    last_message_state.last_code = 0;
    EXPECT_EQ(assign_variable_slot(y, routine), nullptr);
    EXPECT_EQ(last_code(), MC_NEW_VARIABLE_IN_RECURSION);
    // The refusal leaves no half-made variable: the name is in the chain, but it has no slot and
    // the count stays at 4.
    EXPECT_EQ(y->slot, NO_SLOT);
    EXPECT_EQ(routine->variable_count, 4);

    // A main-level variable while a routine runs: the loop extends the main
    // frame once it is back there.
    frames.run({routine, main});
    NameEntry* z = name_entry_at(main, routine_name_lookup(sym("Z"), main, &main->name_chain, 1, 1));
    int32_t main_count = main->variable_count;
    // Main is in the chain but is not the current frame. The slot is fixed at once, while the
    // storage is left for later: the result is null and the request and the pending count are set.
    EXPECT_EQ(assign_variable_slot(z, main), nullptr);
    EXPECT_EQ(return_to_main_requested, 1);
    EXPECT_EQ(pending_main_variables, 1);
    EXPECT_EQ(z->slot, main_count * 24);

    // The check goes by name over the frame chain, where the routine still is from the last run()
    // call.
    EXPECT_TRUE(routine_is_active(sym("RT_RUNNING")));
    EXPECT_FALSE(routine_is_active(sym("RT_NOT_RUNNING")));
    // This header was never compiling_routine, so TearDown() would not release it.
    release_heading(routine);
}

// ---------------------------------------------------------------------------
// Common blocks
// ---------------------------------------------------------------------------
TEST_F(RoutinesTest, CommonBlocksAreCreatedOnceAndRefuseMoreVariables) {
    EXPECT_EQ(find_or_create_common(sym("RT_CB_MISSING"), 2, 0), nullptr);
    CommonBlock* block = find_or_create_common(sym("RT_CB"), 3, 1);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block->variable_count, 3);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(block->variables[i].type, TYPE_UNDEFINED);
    EXPECT_EQ(dictionary_find(common_blocks, sym("RT_CB")), block);
    // A request for fewer or equally many variables gets the existing block. The size is checked
    // only when creation is allowed: 9 with creation off finds the block, 4 with creation on is
    // refused.
    EXPECT_EQ(find_or_create_common(sym("RT_CB"), 2, 1), block);
    EXPECT_EQ(find_or_create_common(sym("RT_CB"), 3, 1), block);
    EXPECT_EQ(find_or_create_common(sym("RT_CB"), 9, 0), block);
    last_message_state.last_code = 0;
    EXPECT_EQ(find_or_create_common(sym("RT_CB"), 4, 1), nullptr);
    EXPECT_EQ(last_code(), MC_COMMON_BLOCK_TOO_SMALL);
}

TEST_F(RoutinesTest, CommonStatementBindsNamesToTheBlock) {
    // COMMON is a statement and not a heading, so main stays the routine being compiled and there
    // is nothing to finish.
    heading("COMMON", "RT_CS", 0, {positional("CA"), positional("CB"), positional("CC")});
    CommonBlock* block = static_cast<CommonBlock*>(dictionary_find(common_blocks, sym("RT_CS")));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block->variable_count, 3);
    EXPECT_EQ(entry_of(main, "CB")->block, block);
    // Third name, so 2 * 24.
    EXPECT_EQ(entry_of(main, "CC")->slot, 48);

    // Fewer names bind the first variables; more is -125 and binds nothing.
    RoutineHeader* other = heading("PRO", "RT_CS_USER", 0, {});
    ASSERT_NE(other, main);
    compile_routine_header("COMMON", sym("RT_CS"), 0, pair_list({positional("P"), positional("Q")}), 2);
    EXPECT_EQ(entry_of(other, "Q")->block, block);
    EXPECT_EQ(entry_of(other, "Q")->slot, 24);
    int32_t errors = compile_error_count;
    compile_routine_header("COMMON", sym("RT_CS"), 0,
                           pair_list({positional("P1"), positional("P2"), positional("P3"),
                                      positional("P4")}),
                           4);
    EXPECT_EQ(last_code(), MC_COMMON_BLOCK_TOO_SMALL);
    EXPECT_EQ(compile_error_count, errors + 1);
    // The size is checked before any name is entered: not even P1, which would have fitted, is in
    // the chain.
    EXPECT_EQ(entry_of(other, "P1"), nullptr);

    // A local listed in COMMON afterwards is a conflict.
    NameEntry* local = name_entry_at(other, routine_name_lookup(sym("LOCAL_FIRST"), other, &other->name_chain, 1, 1));
    // Gives the name a local slot first, which makes it the routine's own variable and no longer
    // free to be bound to a block.
    assign_variable_slot(local, other);
    last_message_state.last_code = 0;
    compile_routine_header("COMMON", sym("RT_CS_LOCAL"), 0, pair_list({positional("LOCAL_FIRST")}), 1);
    EXPECT_EQ(last_code(), MC_DEFINITION_CONFLICT);
    EXPECT_EQ(local->block, nullptr);
    finish_heading();

    // A method mark on a block name unwinds.
    EXPECT_THROW(compile_routine_header("COMMON", sym("RT_CS"), 1, pair_list({}), 0), UnwindSignal);
    EXPECT_EQ(last_code(), MC_SYNTAX_ERROR);
}

TEST_F(RoutinesTest, CommonWithTheBlockNameAloneTakesOverTheDefinersNames) {
    // No such block, and a block whose definer is not compiled yet: -66.
    last_message_state.last_code = 0;
    compile_routine_header("COMMON", sym("RT_TAKE_NONE"), 0, pair_list({}), 0);
    EXPECT_EQ(last_code(), MC_COMMON_BLOCK_CONFLICT);
    // Made directly, so the block exists with two variables while no routine holds names for it.
    CommonBlock* block = find_or_create_common(sym("RT_TAKE"), 2, 1);
    last_message_state.last_code = 0;
    compile_routine_header("COMMON", sym("RT_TAKE"), 0, pair_list({}), 0);
    EXPECT_EQ(last_code(), MC_COMMON_BLOCK_CONFLICT);

    // The defining routine, as installed in the procedure table.
    RoutineHeader* definer = find_or_create_routine(sym("RT_TAKE_DEFINER"), user_procedures);
    // Given an existing header, new_routine_block() fills that header in; with a null header, as
    // in SetUp(), it makes a new one.
    ASSERT_NE(new_routine_block(definer, 0, MSG_ERROR), nullptr);
    for (const char* name : {"TU", "TV"}) {
        NameEntry* e = name_entry_at(definer, routine_name_lookup(sym(name), definer, &definer->name_chain, 1, 1));
        // Binds the names by hand, as a COMMON statement in that routine would have done: TU to
        // the first variable, TV to the second.
        e->block = block;
        e->slot = name[1] == 'U' ? 0 : 24;
    }
    RoutineHeader* user = heading("PRO", "RT_TAKE_USER", 0, {});
    compile_routine_header("COMMON", sym("RT_TAKE"), 0, pair_list({}), 0);
    // The search through the installed routines found the definer, and the block remembers it for
    // the next time.
    EXPECT_EQ(block->defining_routine, definer);
    EXPECT_EQ(entry_of(user, "TU")->block, block);
    EXPECT_EQ(entry_of(user, "TV")->slot, 24);
    finish_heading();

    // The definer was compiled again without the block: the cached definer is
    // forgotten and another is found.
    ASSERT_NE(new_routine_block(definer, 0, MSG_ERROR), nullptr);
    // Entered among the functions, while the first definer is a procedure: the search has to cover
    // both tables.
    RoutineHeader* second = find_or_create_routine(sym("RT_TAKE_SECOND"), user_functions);
    ASSERT_NE(new_routine_block(second, 0, MSG_ERROR), nullptr);
    NameEntry* w = name_entry_at(second, routine_name_lookup(sym("TW"), second, &second->name_chain, 1, 1));
    w->block = block;
    w->slot = 24;
    user = heading("PRO", "RT_TAKE_USER2", 0, {});
    compile_routine_header("COMMON", sym("RT_TAKE"), 0, pair_list({}), 0);
    EXPECT_EQ(block->defining_routine, second);
    EXPECT_EQ(entry_of(user, "TW")->block, block);
    // The names come from the new definer alone, and it has just TW for the second variable.
    EXPECT_EQ(entry_of(user, "TU"), nullptr);
    finish_heading();
}

// ---------------------------------------------------------------------------
// Parameter ordering and routine headings
// ---------------------------------------------------------------------------
TEST_F(RoutinesTest, ParameterPairsPutPositionalsFirstAndKeywordsInByteOrder) {
    struct Case {
        std::vector<std::string> written;   // "NAME" positional, "KEY=VAR" keyword
        std::vector<std::string> sorted;
    };
    // Positionals keep their written order: B=VB, P1, A=VA, P2, P3 becomes P1, P2, P3, A=VA, B=VB.
    // In the last case AB goes before A_B, since B is 66 and the underscore 95.
    const Case cases[] = {
        {{"P1", "B=VB", "P2", "A=VA"}, {"P1", "P2", "A=VA", "B=VB"}},
        {{"C=VC", "A=VA", "B=VB"}, {"A=VA", "B=VB", "C=VC"}},
        {{"P1", "P2", "P3"}, {"P1", "P2", "P3"}},
        {{"B=VB", "P1", "A=VA", "P2", "P3"}, {"P1", "P2", "P3", "A=VA", "B=VB"}},
        {{"A_B=V1", "AB=V2"}, {"AB=V2", "A_B=V1"}},
    };
    for (const Case& c : cases) {
        std::vector<ParameterPair> pairs;
        for (const std::string& w : c.written) {
            size_t eq = w.find('=');
            pairs.push_back(eq == std::string::npos
                                ? ParameterPair{sym(w.c_str()), nullptr}
                                : ParameterPair{sym(w.substr(0, eq).c_str()), sym(w.substr(eq + 1).c_str())});
        }
        // Sorts in place, so the same vector is read back below.
        sort_parameter_pairs(pairs.data(), static_cast<int32_t>(pairs.size()));
        std::vector<std::string> got;
        for (const ParameterPair& p : pairs)
            got.push_back(p.second ? std::string(p.first->text) + "=" + p.second->text : p.first->text);
        EXPECT_EQ(got, c.sorted);
    }
}

TEST_F(RoutinesTest, ProcedureHeadingNumbersParametersAndFillsTheKeywordTable) {
    RoutineHeader* r = heading("PRO", "RT_HEADED", 0,
                               {positional("X"), keyword("KB", "VB"), positional("Y"), keyword("KA", "VA")});
    ASSERT_NE(r, main);
    EXPECT_EQ(r->name, sym("RT_HEADED"));
    EXPECT_EQ(r->parameter_count, 4);
    EXPECT_EQ(r->variable_count, 4);
    // The ownership flag tells how the block was allocated, not what the heading said, so it is
    // masked out.
    EXPECT_EQ(r->flags & ~ROUTINE_OWNS_BLOCK, ROUTINE_KEYWORD_PARAMETERS);
    // The heading marks where the routine comes from: here the terminal, as
    // no command or source file is open.
    EXPECT_EQ(r->newest_file_record, 0);
    // Guards the read of the name length below, which must lie within the emitted code.
    ASSERT_GT(r->code_length, FILE_LINE_NAME_LENGTH);
    EXPECT_EQ(r->code[0], OP_FILE_LINE);
    EXPECT_EQ(r->code[FILE_LINE_NAME_LENGTH], std::strlen(TERMINAL_SOURCE_NAME));
    EXPECT_GE(r->block_size, MIN_ROUTINE_BLOCK);
    // One keyword word per parameter, positional ones included, and one name entry for each of X,
    // Y, VA and VB. The keywords KA and KB are not variables and get no entry.
    EXPECT_EQ(r->name_area_bytes, 4 * KEYWORD_WORD_SIZE + 4 * NAME_ENTRY_SIZE);
    EXPECT_EQ(entry_of(r, "X")->slot, 0);
    EXPECT_EQ(entry_of(r, "Y")->slot, 24);
    // KA sorts before KB although it was written last, so its variable takes slot 48 and VB takes
    // 72.
    EXPECT_EQ(entry_of(r, "VA")->slot, 48);
    EXPECT_EQ(entry_of(r, "VB")->slot, 72);
    Symbol** keywords = routine_keyword_table(r);
    // The table is indexed by parameter number; a null word marks a positional parameter, and the
    // keywords follow in the order of their slots.
    EXPECT_EQ(keywords[0], nullptr);
    EXPECT_EQ(keywords[1], nullptr);
    EXPECT_EQ(keywords[2], sym("KA"));
    EXPECT_EQ(keywords[3], sym("KB"));
    EXPECT_EQ(position_pending, 1);
    finish_heading();

    // Collecting extra keywords is marked by a fixed keyword symbol. It sets a flag of its own on
    // top of the one for keyword parameters.
    r = heading("FUNCTION", "RT_HEADED_F", 0, {positional("X"), {fixed_name(FIXED_EXTRA), sym("EXTRA_VAR")}});
    EXPECT_EQ(r->flags & ~ROUTINE_OWNS_BLOCK,
              ROUTINE_FUNCTION | ROUTINE_KEYWORD_PARAMETERS | ROUTINE_EXTRA_KEYWORDS);
    finish_heading();

    routine_file_obsolete = 1;
    r = heading("PRO", "RT_HEADED_OLD", 0, {});
    EXPECT_TRUE(r->flags & ROUTINE_OBSOLETE);
    EXPECT_EQ(r->parameter_count, 0);
    finish_heading();
}

TEST_F(RoutinesTest, MethodHeadingsTakeTheObjectParameterFirst) {
    std::string init = std::string("RT_CLASS::") + fixed_name(FIXED_INIT)->text;
    RoutineHeader* r = heading("FUNCTION", init.c_str(), 1, {positional("A")});
    // One parameter is written, two are counted: the object comes first, which moves A from slot 0
    // to 24.
    EXPECT_EQ(r->parameter_count, 2);
    EXPECT_EQ(r->flags & ~ROUTINE_OWNS_BLOCK,
              ROUTINE_FUNCTION | ROUTINE_METHOD | ROUTINE_LIFECYCLE_METHOD);
    EXPECT_EQ(name_entry_at(r, routine_name_lookup(fixed_name(FIXED_SELF), r, &r->name_chain, 0, 0))->slot, 0);
    EXPECT_EQ(entry_of(r, "A")->slot, 24);
    // The object is passed by position, so its word in the keyword table is null.
    EXPECT_EQ(routine_keyword_table(r)[0], nullptr);
    finish_heading();

    r = heading("PRO", "RT_CLASS::RUN", 1, {});
    // An ordinary method name does not set the lifecycle flag that the name used above did.
    EXPECT_EQ(r->flags & ~ROUTINE_OWNS_BLOCK, ROUTINE_METHOD);
    finish_heading();
}

TEST_F(RoutinesTest, MisplacedHeadingsAreRefused) {
    // A parameter named twice.
    last_message_state.last_code = 0;
    heading("PRO", "RT_TWICE", 0, {positional("SAME"), positional("SAME")});
    EXPECT_EQ(last_code(), MC_DEFINITION_CONFLICT);
    finish_heading();

    // 64 parameters unwind.
    std::vector<ParameterPair> many;
    for (int i = 0; i < 64; ++i) many.push_back(positional(("PARAM" + std::to_string(i)).c_str()));
    // The exception comes before a new routine becomes current, so compiling_routine is still main
    // and no heading has to be finished.
    EXPECT_THROW(heading("PRO", "RT_MANY", 0, many), UnwindSignal);
    EXPECT_EQ(last_code(), MC_TOO_MANY_PARAMETERS);
    EXPECT_EQ(compiling_routine, main);

    struct Case {
        const char* what;
        uint8_t single_line;
        int32_t code_before;
        bool inside_routine;
        int32_t code;
    };
    const Case cases[] = {
        {"in single-line mode", 1, 0, false, MC_ROUTINE_HEADER_IN_LINE},
        {"after main-level code", 0, 8, false, MC_ROUTINE_HEADER_MISPLACED},
        {"inside another routine", 0, 0, true, MC_ROUTINE_HEADER_MISPLACED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // For the third case a real heading is left open, so that the refused one meets a routine
        // under compilation. In the other cases that routine is main.
        RoutineHeader* before = c.inside_routine ? heading("PRO", "RT_OUTER", 0, {}) : main;
        single_line_mode = c.single_line;
        // Only the length is set and no code is emitted: 8 stands for statements already compiled
        // at main level.
        main->code_length = c.code_before;
        last_message_state.last_code = 0;
        compile_routine_header("PRO", sym("RT_REFUSED"), 0, pair_list({}), 0);
        EXPECT_EQ(last_code(), c.code);
        EXPECT_EQ(compiling_routine, before);
        single_line_mode = 0;
        // Both values are reset within the loop, or the next case would be refused for the reason
        // of this one.
        main->code_length = 0;
        finish_heading();
    }
}

TEST_F(RoutinesTest, ForwardDeclarationEntersUncompiledFunctions) {
    // Both the name that follows the word and the names in the list are declared.
    compile_routine_header("FORWARD_FUNCTION", sym("RT_FWD_A"), 0, pair_list({positional("RT_FWD_B")}), 1);
    for (const char* name : {"RT_FWD_A", "RT_FWD_B"}) {
        auto* r = static_cast<RoutineHeader*>(dictionary_find(user_functions, sym(name)));
        ASSERT_NE(r, nullptr) << name;
        // An entry without a block or code is known as a function but not compiled yet. Looking it
        // up again gives the same header, so pointers to it stay good.
        EXPECT_EQ(r->block, nullptr);
        EXPECT_EQ(r->code_length, 0);
        EXPECT_EQ(find_or_create_routine(sym(name), user_functions), r);
    }
    EXPECT_EQ(compiling_routine, main);
}

// ---------------------------------------------------------------------------
// Relocation of code strings
// ---------------------------------------------------------------------------
TEST_F(RoutinesTest, LiteralTextsSurviveTheReleaseOfTheirCode) {
    RoutineHeader* r = find_or_create_routine(sym("RT_RELOCATED"), user_procedures);
    ASSERT_NE(new_routine_block(r, 0, MSG_ERROR), nullptr);
    int32_t alpha = emit_push_string("alpha", 5, 0, r);
    int32_t beta = emit_push_string("beta", 4, 0, r);
    // Computes the address from the current code pointer. It is used only after both literals are
    // emitted, since emitting more could move the block.
    auto text_at = [&](int32_t offset) { return reinterpret_cast<char*>(r->code + offset + PUSH_STRING_TEXT); };
    // A text outside the routine's code, which relocation must leave alone.
    static char outside[] = "outside";

    CommonBlock* block = find_or_create_common(sym("RT_RELOC_BLOCK"), 3, 1);
    ASSERT_NE(block, nullptr);

    // A scalar string.
    VariableRecord* scalar = &block->variables[0];
    scalar->type = TYPE_STRING;
    scalar->value.string = {5, 0, text_at(alpha)};

    // A string array: one element from the code, one shared from elsewhere.
    static ArrayDescriptor array_shape{};
    static StringDescriptor array_data[2];
    array_data[0] = {4, 0, text_at(beta)};
    array_data[1] = {7, 0, outside};
    array_shape.element_count = 2;
    array_shape.dimension_count = 1;
    array_shape.data = array_data;
    VariableRecord* array = &block->variables[1];
    array->type = TYPE_STRING;
    array->flags = VAR_ARRAY;
    array->value.array.descriptor = &array_shape;

    // A structure array of three elements: a string tag, an integer tag and
    // a two-element string array tag.
    alignas(StructureDefinition) static uint8_t definition_space[sizeof(StructureDefinition) + 3 * sizeof(StructureTag)];
    // The tags follow the definition in memory, so it is laid over a byte array with room for
    // three of them.
    auto* definition = reinterpret_cast<StructureDefinition*>(definition_space);
    definition->tag_count = 3;
    // 56 bytes: 16 for a string descriptor, 8 for the integer with its padding, 32 for two more
    // descriptors. The tag offsets below are 0, 16 and 24 accordingly.
    definition->element_length = 16 + 8 + 32;
    static ArrayDescriptor tag_shape{};
    tag_shape.element_count = 2;
    definition->tags[0].offset = 0;
    definition->tags[0].declaration.type = TYPE_STRING;
    definition->tags[1].offset = 16;
    definition->tags[1].declaration.type = TYPE_INT32;
    definition->tags[2].offset = 24;
    definition->tags[2].declaration.type = TYPE_STRING;
    definition->tags[2].declaration.flags = VAR_ARRAY;
    definition->tags[2].declaration.value.array.descriptor = &tag_shape;
    struct Element {
        StringDescriptor name;
        int32_t number;
        int32_t spare;
        StringDescriptor labels[2];
    };
    // The elements are filled through this struct but read through the offsets in the definition,
    // so the two layouts must agree.
    static_assert(sizeof(Element) == 56);
    static Element elements[3];
    for (Element& e : elements) {
        e.name = {5, 0, text_at(alpha)};
        e.number = 7;
        e.labels[0] = {4, 0, text_at(beta)};
        // An empty string without a text: relocation has to pass over it and not copy from a null
        // pointer.
        e.labels[1] = {0, 0, nullptr};
    }
    static ArrayDescriptor structure_shape{};
    structure_shape.element_count = 3;
    structure_shape.data = elements;
    VariableRecord* structure = &block->variables[2];
    structure->type = TYPE_STRUCTURE;
    structure->flags = VAR_ARRAY | VAR_STRUCTURE;
    structure->value.array.descriptor = &structure_shape;
    structure->value.array.structure = definition;

    // A local of a running frame.
    VariableRecord local{};
    local.type = TYPE_STRING;
    local.value.string = {4, 0, text_at(beta)};
    CallFrame running{};
    running.locals = &local;
    running.local_count = 1;
    CallFrame* saved_frame = current_frame;
    // Makes the local reachable for relocation, which looks at running frames as well as at common
    // blocks. The old frame is put back right after the call, as this one lives on the stack.
    current_frame = &running;

    relocate_code_strings(r);
    current_frame = saved_frame;
    // Overwrites the literals before the block is released. A string that still pointed into it
    // would then fail the comparisons below instead of passing by luck.
    std::memset(r->block, 0xAA, static_cast<size_t>(r->code_length));   // the old code is gone
    release_routine(r);
    // The header stays in the procedure table, so its fields must not keep addresses or lengths of
    // the released block.
    r->code = nullptr;
    r->area_top = nullptr;
    r->code_length = 0;
    r->name_chain = 0;

    EXPECT_STREQ(scalar->value.string.text, "alpha");
    EXPECT_EQ(scalar->value.string.owned, 1);
    EXPECT_TRUE(scalar->flags & VAR_DYNAMIC);
    EXPECT_STREQ(array_data[0].text, "beta");
    EXPECT_EQ(array_data[0].owned, 1);
    EXPECT_EQ(array_data[1].text, outside);   // shared texts stay shared
    EXPECT_EQ(array_data[1].owned, 0);
    EXPECT_TRUE(array->flags & VAR_DYNAMIC);
    for (Element& e : elements) {
        EXPECT_STREQ(e.name.text, "alpha");
        EXPECT_EQ(e.name.owned, 1);
        EXPECT_EQ(e.number, 7);
        EXPECT_STREQ(e.labels[0].text, "beta");
        EXPECT_EQ(e.labels[1].length, 0);
        EXPECT_EQ(e.labels[1].text, nullptr);
    }
    // All three elements shared one literal before. With separate copies, freeing the text of one
    // leaves the others intact.
    EXPECT_NE(elements[0].name.text, elements[1].name.text);   // each element its own copy
    EXPECT_STREQ(local.value.string.text, "beta");
    EXPECT_EQ(local.value.string.owned, 1);
    // The address range under relocation is cleared at the end, so that later calls do not test
    // strings against released memory.
    EXPECT_EQ(relocation_low, nullptr);

    string_free(&scalar->value.string, 1);
    string_free(array_data, 2);
    for (Element& e : elements) {
        string_free(&e.name, 1);
        string_free(e.labels, 2);
    }
    string_free(&local.value.string, 1);
    // The block stays in the dictionary, while its variables describe data that belongs to this
    // test; they are emptied so that later code finds nothing to follow or free.
    for (int i = 0; i < 3; ++i) block->variables[i] = VariableRecord{};
}

}  // namespace
