// File units: opening, closing and reusing unit numbers, the unit pool,
// requirement checks, positioning, text output to units and the
// line-reading contract.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/runtime/console_output.h"
#include "include/hook_table.h"
#include "core/runtime/messages.h"
#include "core/runtime/temporaries.h"
#include "core/runtime/variables.h"
#include "io/file_units.h"
#include "io/input_line.h"
#include "io/unit_builtins.h"
#include "io/unit_text.h"
#include "include/recovery_point.h"
#include "tests/unit/support/engine_test_support.h"

namespace {

using engine_test::read_file;

// The code of the message that unwound out of f, or 0 when nothing unwound.
template <typename F> int32_t unwind_code(F f) { return engine_test::any_unwind_code(f); }

VariableRecord int32_value(int32_t value) { return engine_test::int_scalar(value); }

// A string variable over text that the caller keeps alive.
VariableRecord string_value(const std::string& text) {
    VariableRecord v{};
    v.type = TYPE_STRING;
    // The record borrows the characters and does not own them. The length is narrowed to 16 bits,
    // so a text of 65536 characters or more would get a wrong length; the names used here are far
    // shorter.
    v.value.string = StringDescriptor{static_cast<uint16_t>(text.size()), 0, const_cast<char*>(text.c_str())};
    return v;
}

void write_file(const std::string& path, const std::string& content) {
    // Binary mode writes the bytes as given, which the CR LF tests depend on. The stream closes
    // when the function returns, so the content is in the file before a test opens it.
    std::ofstream out(path, std::ios::binary);
    out << content;
}

bool file_exists(const std::string& path) {
    struct stat status;
    // Also true for a directory, because stat succeeds for anything the path leads to.
    return stat(path.c_str(), &status) == 0;
}

// A call of an open builtin: unit, name, then keyword arguments.
struct OpenCall {
    // The pointers are borrowed, so the variables must live until the builtin has been called.
    // Both methods below add one entry here and one name to keywords, which keeps the two in step.
    std::vector<VariableRecord*> arguments;
    std::string keywords;   // one NUL-terminated name per argument
    void positional(VariableRecord* v) {
        arguments.push_back(v);
        // A positional argument has an empty name, so a lone NUL holds its place. Without it the
        // later names would shift onto the wrong arguments.
        keywords.push_back('\0');
    }
    void keyword(const char* name, VariableRecord* v) {
        arguments.push_back(v);
        keywords += name;
        keywords.push_back('\0');
    }
    int32_t argc() const { return static_cast<int32_t>(arguments.size()); }
};

// Lines handed to the history hook. It is global because the hook is a plain function without a
// context argument, and SetUp empties it for each test.
std::vector<std::string> history;
// Copies by length into a string of its own, so the entry stays good when the line buffer is used
// for the next read.
void record_history(const StringDescriptor* line) { history.emplace_back(line->text, line->length); }

// Gives each test its own directory and puts the shared engine state back: the hook table, the
// pending input line, the last message code and the unit table. Those are globals, so anything
// left over would leak into the next test.
class FileUnitsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so the pattern must be a writable array and
        // not a string literal.
        char pattern[] = "/tmp/oriel_file_units_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        directory = pattern;
        hook_table = HookTable{};
        history.clear();
        // Clears a pending line from an earlier test, which the first read here would otherwise
        // settle into the history or deliver again.
        input_line_record.flags = 0;
        last_message_state.last_code = 0;
    }
    void TearDown() override {
        for (int32_t n = UNIT_FIRST_USER; n <= UNIT_HIGHEST; ++n) {
            // The order matters: closing a reserved unit raises MC_UNIT_RESERVED, so the
            // reservation goes first, then the file is closed, and last the allocated flag is
            // cleared so that the next test finds the whole pool free.
            unit_set_reserved(n, 1);
            // The wrapper catches whatever a close raises, so one bad unit cannot stop the loop
            // from resetting the others.
            unwind_code([&] { unit_close_number(n, UNIT_CLOSE_FREE); });
            unit_table[n]->flags &= ~FU_ALLOCATED;
        }
        hook_table = HookTable{};
        input_line_record.flags = 0;
        // Runs after the units are closed, so no open unit still writes into the directory that is
        // removed.
        std::string command = "rm -rf '" + directory + "'";
        EXPECT_EQ(std::system(command.c_str()), 0);
    }

    std::string path(const char* name) const { return directory + "/" + name; }

    // Opens a unit through an open builtin; the message code, 0 on success.
    int32_t open_unit(VariableRecord* (*builtin)(int32_t, VariableRecord**, const char*), int32_t unit,
                      const std::string& file_path) {
        // The records and the argv array live in this frame, which is long enough because they are
        // needed only while the builtin runs.
        VariableRecord number = int32_value(unit);
        VariableRecord name = string_value(file_path);
        VariableRecord* argv[2] = {&number, &name};
        return unwind_code([&] { builtin(2, argv, nullptr); });
    }

    // Lets a raise pass through, so tests that expect a refusal wrap the call in unwind_code.
    void close_unit(int32_t unit) {
        VariableRecord number = int32_value(unit);
        VariableRecord* argv[1] = {&number};
        close_units_builtin(1, argv, nullptr);
    }

    std::string directory;
};

// ---------------------------------------------------------------------------
// Opening, closing and reusing unit numbers
// ---------------------------------------------------------------------------

TEST_F(FileUnitsTest, ConsoleUnitsAreOpenFromTheStart) {
    EXPECT_EQ(unit_table[0]->stream, stdin);
    EXPECT_EQ(unit_table[-1]->stream, stdout);
    EXPECT_EQ(unit_table[-2]->stream, stderr);
    // The first argument of unit_check is the message action. With 0 it stays quiet and just
    // answers whether the unit meets the requirement bits.
    EXPECT_TRUE(unit_check(0, 0, UNIT_NEED_INPUT));
    EXPECT_TRUE(unit_check(0, -1, UNIT_NEED_OUTPUT));
    EXPECT_FALSE(unit_check(0, -1, UNIT_NEED_INPUT));
    // Compared with isatty instead of a fixed value, so the test holds both at a terminal and with
    // redirected output.
    EXPECT_EQ(unit_table[-2]->flags & FU_TERMINAL, isatty(2) ? FU_TERMINAL : 0u);
    EXPECT_EQ(console_unit_is_terminal(-2), isatty(2) != 0);
    // The console units belong to the system.
    EXPECT_EQ(unwind_code([&] { close_unit(-1); }), MC_UNIT_RESERVED);
    // The refused close must have had no effect: standard output is still open.
    EXPECT_TRUE(unit_check(0, -1, UNIT_NEED_OPEN));
}

TEST_F(FileUnitsTest, WrittenFileReadsBackAndTheUnitNumberIsReused) {
    std::string first = path("first.txt");
    ASSERT_EQ(open_unit(open_write_builtin, 5, first), 0);
    EXPECT_TRUE(unit_check(0, 5, UNIT_NEED_OUTPUT));
    EXPECT_FALSE(unit_check(0, 5, UNIT_NEED_INPUT));   // write-only
    // 8 is the byte count of two lines of 4, newlines included. The block is written by length,
    // not up to a NUL.
    unit_write_block(5, "one\ntwo\n", 8);
    close_unit(5);
    EXPECT_FALSE(unit_check(0, 5, UNIT_NEED_OPEN));
    // Read after the close, because output may sit in the stream's buffer until then.
    EXPECT_EQ(read_file(first), "one\ntwo\n");

    // Closing a unit that is not open is not an error.
    EXPECT_EQ(unwind_code([&] { close_unit(5); }), 0);

    ASSERT_EQ(open_unit(open_read_builtin, 5, first), 0);
    char line[64];
    ASSERT_NE(read_input_line(line, sizeof line, 5, nullptr, 0, nullptr, 0), nullptr);
    EXPECT_STREQ(line, "one\n");
    // Opening the open unit again closes the first file and starts afresh.
    std::string second = path("second.txt");
    write_file(second, "other\n");
    // The first file still has "two" unread. Had the old stream survived the second open, that
    // line would come back instead of "other".
    ASSERT_EQ(open_unit(open_read_builtin, 5, second), 0);
    ASSERT_NE(read_input_line(line, sizeof line, 5, nullptr, 0, nullptr, 0), nullptr);
    EXPECT_STREQ(line, "other\n");
    char name[FILE_NAME_SIZE];
    // The name stored for the unit must follow the new file as well, not just the stream.
    unit_file_name(5, name);
    EXPECT_EQ(std::string(name), second);
}

TEST_F(FileUnitsTest, BackslashesInFileNamesAreSlashes) {
    ASSERT_EQ(mkdir(path("sub").c_str(), 0777), 0);
    std::string typed = directory + "\\sub\\data.txt";
    ASSERT_EQ(open_unit(open_write_builtin, 9, typed), 0);
    close_unit(9);
    // On this platform a backslash is an ordinary character in a file name, so an unchanged name
    // would have created a file with backslashes in its name and not one inside sub.
    EXPECT_TRUE(file_exists(path("sub/data.txt")));

    char name[FILE_NAME_SIZE] = "a\\b\\c.pro";
    // Rewrites the name in place, so it needs a writable buffer of FILE_NAME_SIZE.
    normalize_file_name(name, 0);
    EXPECT_STREQ(name, "a/b/c.pro");
}

TEST_F(FileUnitsTest, OpenFailuresNameTheirCause) {
    write_file(path("present.txt"), "x");
    // 300 characters are refused as an invalid name. That differs from MC_UNIT_OPEN_FAILED, so the
    // answer does not come from a failed open.
    std::string long_name(300, 'n');
    // One failing open per row. Each must give its own code: a file that cannot be opened, a
    // number outside the user range, a pooled number that was not handed out, and a name that is
    // too long.
    struct Case {
        const char* what;
        VariableRecord* (*builtin)(int32_t, VariableRecord**, const char*);
        int32_t unit;
        std::string file;
        int32_t code;
    } cases[] = {
        {"missing file", open_read_builtin, 3, path("missing.txt"), MC_UNIT_OPEN_FAILED},
        {"directory", open_read_builtin, 3, directory, MC_UNIT_OPEN_FAILED},
        {"directory for writing", open_write_builtin, 3, directory, MC_UNIT_OPEN_FAILED},
        {"unit 0", open_read_builtin, 0, path("present.txt"), MC_UNIT_NUMBER_INVALID},
        {"negative unit", open_read_builtin, -1, path("present.txt"), MC_UNIT_NUMBER_INVALID},
        {"above the table", open_read_builtin, 129, path("present.txt"), MC_UNIT_NUMBER_INVALID},
        {"pooled number not allocated", open_read_builtin, 110, path("present.txt"), MC_UNIT_NOT_ALLOCATED},
        {"name too long", open_write_builtin, 3, long_name, MC_INVALID_FILE_NAME},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(open_unit(c.builtin, c.unit, c.file), c.code);
        // Units 0 and -1 are console units and stay open whatever happens, so the check applies to
        // positive numbers.
        if (c.unit > 0) {
            // A failed open must leave the unit closed. The rows also share unit 3, so a half-open
            // unit would carry over into the next row.
            EXPECT_FALSE(unit_check(0, c.unit, UNIT_NEED_OPEN));
        }
    }
    // Opening for reading must not create the missing file.
    EXPECT_FALSE(file_exists(path("missing.txt")));
}

TEST_F(FileUnitsTest, ErrorKeywordReportsWithoutUnwinding) {
    std::string missing = path("missing.txt");
    std::string present = path("present.txt");
    write_file(present, "x");
    VariableRecord number = int32_value(4);
    // A start value that is neither expected code, so both the failure and the success must really
    // write to the variable.
    VariableRecord error = int32_value(12345);
    // The failure comes first and the success second, on the same unit and the same variable. The
    // second round must therefore replace the old code with MC_NONE.
    for (const auto& [file, code] : {std::pair{missing, MC_UNIT_OPEN_FAILED}, std::pair{present, MC_NONE}}) {
        VariableRecord name = string_value(file);
        OpenCall call;
        call.positional(&number);
        call.positional(&name);
        call.keyword("ERROR", &error);
        // The call gives 0 even for the missing file: with ERROR present the code goes to the
        // variable and nothing unwinds.
        EXPECT_EQ(unwind_code([&] { open_read_builtin(call.argc(), call.arguments.data(), call.keywords.data()); }), 0);
        EXPECT_EQ(error.type, TYPE_INT32);
        EXPECT_EQ(error.value.int32_value, static_cast<int32_t>(code)) << file;
    }
    EXPECT_TRUE(unit_check(0, 4, UNIT_NEED_INPUT));
}

TEST_F(FileUnitsTest, OpenKeywordsSetTheUnitFlags) {
    VariableRecord number = int32_value(7);
    std::string file = path("flags.dat");
    VariableRecord name = string_value(file);
    // The third positional argument, which ends up as the unit's record length.
    VariableRecord length = int32_value(512);
    VariableRecord on = int32_value(1);
    VariableRecord width = int32_value(132);
    OpenCall call;
    call.positional(&number);
    call.positional(&name);
    call.positional(&length);
    // Keywords reach a builtin sorted by name.
    call.keyword("BINARY", &on);
    call.keyword("DELETE", &on);
    call.keyword("F77", &on);   // a unique prefix
    call.keyword("MORE", &on);
    call.keyword("NOAUTOMODE", &on);
    call.keyword("WIDTH", &width);
    ASSERT_EQ(unwind_code([&] { open_write_builtin(call.argc(), call.arguments.data(), call.keywords.data()); }), 0);
    const FileUnit* unit = unit_table[7];
    // The mask picks out the four flags these keywords set, so other bits of the open unit do not
    // disturb the comparison.
    EXPECT_EQ(unit->flags & (FU_DELETE | FU_VARIABLE_RECORDS | FU_PAGED | FU_BINARY),
              FU_DELETE | FU_VARIABLE_RECORDS | FU_PAGED | FU_BINARY);
    EXPECT_EQ(unit->width, 132);
    EXPECT_EQ(unit->record_length, 512);
    EXPECT_TRUE(file_exists(file));
    close_unit(7);
    EXPECT_FALSE(file_exists(file));   // DELETE removes it on close
    // The close puts the width back to the default, so 132 does not carry over to the next file
    // opened on this number.
    EXPECT_EQ(unit_table[7]->width, UNIT_DEFAULT_WIDTH);
}

// ---------------------------------------------------------------------------
// The unit pool
// ---------------------------------------------------------------------------

TEST_F(FileUnitsTest, PoolHandsOutDistinctNumbersUntilItRunsOut) {
    // Both ends belong to the pool, hence the + 1.
    const int32_t pool_size = UNIT_HIGHEST - UNIT_FIRST_POOLED + 1;
    std::vector<VariableRecord> numbers(pool_size);
    // Indexed by the unit number itself, so it needs one place more than the highest number. It
    // catches a number that is handed out twice.
    std::vector<bool> seen(UNIT_HIGHEST + 1, false);
    for (VariableRecord& v : numbers) {
        VariableRecord* argv[1] = {&v};
        ASSERT_EQ(unwind_code([&] { get_unit_builtin(1, argv, nullptr); }), 0);
        ASSERT_EQ(v.type, TYPE_INT32);
        int32_t n = v.value.int32_value;
        ASSERT_GE(n, UNIT_FIRST_POOLED);
        ASSERT_LE(n, UNIT_HIGHEST);
        EXPECT_FALSE(seen[n]);
        seen[n] = true;
    }
    // Starts at 1 so that the 0 below must have been written by unit_query.
    int32_t available = 1;
    unit_query(0, &available);
    EXPECT_EQ(available, 0);
    VariableRecord extra{};
    VariableRecord* extra_argv[1] = {&extra};
    EXPECT_EQ(unwind_code([&] { get_unit_builtin(1, extra_argv, nullptr); }), MC_NO_FREE_UNIT);

    // A freed number comes back.
    VariableRecord* freed[1] = {&numbers[3]};
    // Kept before the call so the number can be compared after the unit has been given back and
    // handed out again.
    int32_t number = numbers[3].value.int32_value;
    free_unit_builtin(1, freed, nullptr);
    unit_query(0, &available);
    EXPECT_EQ(available, 1);
    // Exactly one number is free at this point, so the pool has no choice but to give back the one
    // just freed.
    ASSERT_EQ(unwind_code([&] { get_unit_builtin(1, extra_argv, nullptr); }), 0);
    EXPECT_EQ(extra.value.int32_value, number);

    // A constant cannot receive a number.
    VariableRecord constant = int32_value(0);
    constant.flags = VAR_CONSTANT;
    VariableRecord* constant_argv[1] = {&constant};
    // The whole pool is returned first. With no number free, the last call could fail with
    // MC_NO_FREE_UNIT and say nothing about the constant.
    for (VariableRecord& v : numbers) {
        VariableRecord* argv[1] = {&v};
        unwind_code([&] { free_unit_builtin(1, argv, nullptr); });
    }
    EXPECT_EQ(unwind_code([&] { get_unit_builtin(1, constant_argv, nullptr); }), MC_MUST_BE_NAMED_VARIABLE);
}

TEST_F(FileUnitsTest, GetLunKeywordAndFreeLunClosing) {
    std::string file = path("pooled.txt");
    // Starts undefined on purpose: with GET_LUN the open takes a pooled number and stores it here
    // as an int32, so no number has to be supplied.
    VariableRecord number{};
    VariableRecord name = string_value(file);
    VariableRecord on = int32_value(1);
    OpenCall call;
    call.positional(&number);
    call.positional(&name);
    call.keyword("GET_LUN", &on);
    ASSERT_EQ(unwind_code([&] { open_write_builtin(call.argc(), call.arguments.data(), call.keywords.data()); }), 0);
    ASSERT_EQ(number.type, TYPE_INT32);
    int32_t unit = number.value.int32_value;
    EXPECT_GE(unit, UNIT_FIRST_POOLED);
    EXPECT_TRUE(unit_check(0, unit, UNIT_NEED_OUTPUT));
    unit_write_block(unit, "kept", 4);

    VariableRecord* argv[1] = {&number};
    free_unit_builtin(1, argv, nullptr);   // closes the unit and frees the number
    EXPECT_FALSE(unit_check(0, unit, UNIT_NEED_OPEN));
    EXPECT_EQ(read_file(file), "kept");
    // The number went back to the pool with the first call, so a second one is refused instead of
    // freeing it twice.
    EXPECT_EQ(unwind_code([&] { free_unit_builtin(1, argv, nullptr); }), MC_UNIT_NOT_ALLOCATED);

    // Numbers the user chose are not the pool's.
    VariableRecord chosen = int32_value(8);
    VariableRecord* chosen_argv[1] = {&chosen};
    // Unit 8 lies in the user's range and was never handed out by the pool, so freeing it is
    // refused in the same way.
    EXPECT_EQ(unwind_code([&] { free_unit_builtin(1, chosen_argv, nullptr); }), MC_UNIT_NOT_ALLOCATED);
}

TEST_F(FileUnitsTest, ReservedUnitsAndCloseAllAndFile) {
    ASSERT_EQ(open_unit(open_write_builtin, 2, path("two.txt")), 0);
    ASSERT_EQ(open_unit(open_write_builtin, 3, path("three.txt")), 0);
    VariableRecord pooled{};
    VariableRecord* pooled_argv[1] = {&pooled};
    get_unit_builtin(1, pooled_argv, nullptr);
    int32_t pooled_unit = pooled.value.int32_value;
    // The number came from the pool first and is opened in a separate step. This gives an
    // allocated unit with a file, which FILE and ALL treat differently.
    ASSERT_EQ(open_unit(open_write_builtin, pooled_unit, path("pooled.txt")), 0);

    // The second argument reads the other way round than the name suggests: 0 reserves the unit
    // and 1 releases it.
    unit_set_reserved(3, 0);
    EXPECT_EQ(unwind_code([&] { close_unit(3); }), MC_UNIT_RESERVED);
    // A reserved unit cannot be opened again either, since that would close its present file.
    EXPECT_EQ(open_unit(open_write_builtin, 3, path("other.txt")), MC_UNIT_RESERVED);

    // FILE closes the units numbered by the user; the reserved one stays.
    VariableRecord on = int32_value(1);
    // The terminator is added by hand so the buffer holds one NUL-terminated name, the form the
    // builtins expect for each keyword argument.
    std::string file_keyword = std::string("FILE") + '\0';
    VariableRecord* keyword_argv[1] = {&on};
    close_units_builtin(1, keyword_argv, file_keyword.data());
    EXPECT_FALSE(unit_check(0, 2, UNIT_NEED_OPEN));
    // A reserved unit is passed over silently here, whereas closing it by number raises
    // MC_UNIT_RESERVED.
    EXPECT_TRUE(unit_check(0, 3, UNIT_NEED_OPEN));
    EXPECT_TRUE(unit_check(0, pooled_unit, UNIT_NEED_OPEN));

    // ALL closes the pooled unit too and frees its number.
    std::string all_keyword = std::string("ALL") + '\0';
    close_units_builtin(1, keyword_argv, all_keyword.data());
    EXPECT_FALSE(unit_check(0, pooled_unit, UNIT_NEED_OPEN));
    // Closing the file is not enough for a pooled unit. If the allocated flag stayed set, the pool
    // could not hand the number out again.
    EXPECT_EQ(unit_table[pooled_unit]->flags & FU_ALLOCATED, 0u);
    EXPECT_TRUE(unit_check(0, 3, UNIT_NEED_OPEN));

    unit_set_reserved(3, 1);
    EXPECT_EQ(unwind_code([&] { close_unit(3); }), 0);
    EXPECT_FALSE(unit_check(0, 3, UNIT_NEED_OPEN));
}

// ---------------------------------------------------------------------------
// Requirement checks
// ---------------------------------------------------------------------------

TEST_F(FileUnitsTest, RequirementChecksRaiseTheRightMessage) {
    std::string readable = path("read.txt");
    write_file(readable, "r");
    ASSERT_EQ(open_unit(open_read_builtin, 10, readable), 0);
    ASSERT_EQ(open_unit(open_write_builtin, 11, path("write.txt")), 0);
    ASSERT_EQ(open_unit(open_update_builtin, 12, path("update.txt")), 0);
    std::string fifo = path("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(open_unit(open_update_builtin, 13, fifo), 0);   // read-write: opens without a partner
    ASSERT_EQ(open_unit(open_update_builtin, 14, path("xdr.dat")), 0);
    // Set by hand to get a unit that the two refusing requirements apply to. The flags are taken
    // off at the end, so that the unit is closed as the plain file it is.
    unit_table[14]->flags |= FU_XDR | FU_VARIABLE_RECORDS;

    // A unit, the requirement bits asked of it and the code expected when it fails them. Units 10
    // to 12 are read, write and update files, 13 is a FIFO, 14 has the XDR and record flags, and
    // 15 is not open.
    struct Case {
        int32_t unit;
        uint32_t requirements;
        int32_t code;   // 0: accepted
    } cases[] = {
        {10, UNIT_NEED_INPUT, 0},
        {10, UNIT_NEED_OUTPUT, MC_UNIT_NOT_WRITABLE},
        {11, UNIT_NEED_INPUT, MC_UNIT_NOT_READABLE},
        {11, UNIT_NEED_OUTPUT, 0},
        {12, UNIT_NEED_INPUT, 0},
        {12, UNIT_NEED_OUTPUT | UNIT_NEED_POSITIONED, 0},
        {13, UNIT_NEED_INPUT, 0},
        {13, UNIT_NEED_POSITIONED, MC_UNIT_NOT_POSITIONABLE},
        {0, UNIT_NEED_POSITIONED, isatty(0) ? MC_UNIT_NOT_POSITIONABLE : 0},
        {-1, UNIT_NEED_NOT_TERMINAL, MC_UNIT_KIND_REFUSED},   // a console unit
        {14, UNIT_NEED_OUTPUT, 0},
        {14, UNIT_NEED_NOT_XDR, MC_UNIT_KIND_REFUSED},
        {14, UNIT_NEED_NOT_RECORDS, MC_UNIT_KIND_REFUSED},
        {15, UNIT_NEED_OPEN, MC_UNIT_NOT_OPEN},
        {129, UNIT_NEED_OPEN, MC_UNIT_NUMBER_INVALID},
        {-3, UNIT_NEED_OPEN, MC_UNIT_NUMBER_INVALID},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "unit " << c.unit << " bits 0x" << std::hex << c.requirements);
        if (c.unit == 0 && !isatty(0)) {
            // Standard input may be a file or a pipe here: only a terminal is known.
            continue;
        }
        // Quietly: the answer alone, no message.
        last_message_state.last_code = 0;
        // The quiet form returns 1 or 0, and the next line checks that it leaves the last message
        // code untouched.
        EXPECT_EQ(unit_check(0, c.unit, c.requirements), c.code == 0 ? 1 : 0);
        EXPECT_EQ(last_message_state.last_code, 0);
        // Action 3: an input/output message that unwinds.
        int32_t flags = 0;
        // Stays 0 when nothing is thrown, which is the expected code of the accepted rows, so one
        // comparison serves both outcomes.
        int32_t code = 0;
        try {
            unit_check(MSG_IO_ERROR, c.unit, c.requirements);
        } catch (UnwindSignal& signal) {
            flags = signal.flags;
            // The signal supplies the flags used here; the message code is read from
            // last_message_state.
            code = last_message_state.last_code;
        }
        EXPECT_EQ(code, c.code);
        if (c.code != 0) {
            // Accepted rows throw nothing and have no action to compare.
            EXPECT_EQ(flags & MSG_ACTION_MASK, MSG_IO_ERROR);
        }
    }
    unit_table[14]->flags &= ~(FU_XDR | FU_VARIABLE_RECORDS);
}

// ---------------------------------------------------------------------------
// Positioning, size, end of file and update mode
// ---------------------------------------------------------------------------

TEST_F(FileUnitsTest, SeekTellSizeAndEndOfFile) {
    std::string file = path("numbers.txt");
    write_file(file, "0123456789");
    ASSERT_EQ(open_unit(open_read_builtin, 20, file), 0);
    EXPECT_EQ(unit_file_size(20), 10);
    // Asking for the size must not move the unit: the position is still 0 afterwards.
    EXPECT_EQ(unit_tell(20), 0);

    VariableRecord unit = int32_value(20);
    VariableRecord* eof_argv[1] = {&unit};
    // The answer is a temporary that belongs to the caller, so each call in this test is paired
    // with release_temporary.
    VariableRecord* at_end = end_of_file_builtin(1, eof_argv, nullptr);
    EXPECT_EQ(at_end->type, TYPE_INT32);
    EXPECT_EQ(at_end->value.int32_value, 0);
    release_temporary(at_end);

    // POINT_LUN moves the unit; a negative unit reads the position back.
    VariableRecord position = int32_value(7);
    VariableRecord* point_argv[2] = {&unit, &position};
    // Position 7 of "0123456789" leaves three characters, so the next read returns "789".
    point_unit_builtin(2, point_argv, nullptr);
    char rest[16];
    ASSERT_NE(read_input_line(rest, sizeof rest, 20, nullptr, 0, nullptr, 0), nullptr);
    EXPECT_STREQ(rest, "789");   // the last line has no newline
    // The sign chooses the direction: unit 20 takes its position from the second argument, -20
    // stores the position into it. The target starts undefined and becomes an int32.
    VariableRecord negative = int32_value(-20);
    VariableRecord where{};
    VariableRecord* tell_argv[2] = {&negative, &where};
    point_unit_builtin(2, tell_argv, nullptr);
    EXPECT_EQ(where.type, TYPE_INT32);
    // Seven characters were skipped and three read, so the position equals the file size of 10.
    EXPECT_EQ(where.value.int32_value, 10);

    at_end = end_of_file_builtin(1, eof_argv, nullptr);
    EXPECT_EQ(at_end->value.int32_value, 1);
    release_temporary(at_end);
    EXPECT_EQ(read_input_line(rest, sizeof rest, 20, nullptr, 0, nullptr, 0), nullptr);

    // Back to the start: no longer at the end.
    ASSERT_TRUE(unit_seek(20, 0, 0));
    EXPECT_FALSE(unit_at_eof(20));
    ASSERT_TRUE(unit_seek(20, -2, 2));
    // The offset -2 counts from the end, so the position is 10 - 2 = 8. The last argument of
    // unit_seek is 0 for the start and 2 for the end.
    EXPECT_EQ(unit_tell(20), 8);
    EXPECT_EQ(unwind_code([&] { unit_seek(20, -5, 0); }), MC_POSITION_FAILED);
    VariableRecord bad_position = int32_value(-1);
    VariableRecord* bad_argv[2] = {&unit, &bad_position};
    // The builtin checks the range of its argument itself, so -1 gives a different code than the
    // failed seek above.
    EXPECT_EQ(unwind_code([&] { point_unit_builtin(2, bad_argv, nullptr); }), MC_VALUE_OUT_OF_RANGE);
    EXPECT_EQ(unwind_code([&] { unit_tell(21); }), MC_UNIT_NOT_OPEN);
}

TEST_F(FileUnitsTest, WriteOnlyUnitsReportSizeAndEndByPosition) {
    ASSERT_EQ(open_unit(open_write_builtin, 21, path("grow.txt")), 0);
    unit_write_block(21, "abcdef", 6);
    EXPECT_EQ(unit_file_size(21), 6);   // pending output counts
    EXPECT_TRUE(unit_at_eof(21));
    // Position 2 lies before the size of 6, so the unit is no longer at the end. A write-only
    // stream cannot be read to find that out, so the answer has to come from position and size.
    ASSERT_TRUE(unit_seek(21, 2, 0));
    EXPECT_FALSE(unit_at_eof(21));
}

TEST_F(FileUnitsTest, UpdateUnitsReadAndWriteTheSameFile) {
    std::string file = path("update.txt");
    // Makes sure the open below really creates the file.
    ASSERT_FALSE(file_exists(file));
    ASSERT_EQ(open_unit(open_update_builtin, 30, file), 0);   // created when missing
    EXPECT_TRUE(unit_check(0, 30, UNIT_NEED_OUTPUT));
    unit_write_block(30, "first\nsecond\n", 13);
    ASSERT_TRUE(unit_seek(30, 0, 0));
    char line[32];
    ASSERT_NE(read_input_line(line, sizeof line, 30, nullptr, 0, nullptr, 0), nullptr);
    EXPECT_STREQ(line, "first\n");
    // Writing straight after reading continues at the current place.
    unit_write_block(30, "SECOND", 6);
    close_unit(30);
    // The six characters of "SECOND" replace "second" exactly, so the old newline after them
    // remains.
    EXPECT_EQ(read_file(file), "first\nSECOND\n");

    // Update does not truncate; APPEND positions at the end.
    ASSERT_EQ(open_unit(open_update_builtin, 30, file), 0);
    // Still 6 + 7 = 13 bytes, so opening for update kept the content.
    EXPECT_EQ(unit_file_size(30), 13);
    close_unit(30);
    VariableRecord number = int32_value(31);
    VariableRecord name = string_value(file);
    VariableRecord on = int32_value(1);
    OpenCall call;
    call.positional(&number);
    call.positional(&name);
    call.keyword("APPEND", &on);
    ASSERT_EQ(unwind_code([&] { open_write_builtin(call.argc(), call.arguments.data(), call.keywords.data()); }), 0);
    // The position is already 13 before anything is written, so the text that follows extends the
    // file.
    EXPECT_EQ(unit_tell(31), 13);
    unit_write_block(31, "third\n", 6);
    close_unit(31);
    EXPECT_EQ(read_file(file), "first\nSECOND\nthird\n");

    // Writing without APPEND truncates.
    ASSERT_EQ(open_unit(open_write_builtin, 31, file), 0);
    // Nothing is written between open and close, so an empty file can only come from the open
    // itself.
    close_unit(31);
    EXPECT_EQ(read_file(file), "");
}

TEST_F(FileUnitsTest, FlushMakesOutputVisibleAndListingNamesOpenUnits) {
    std::string file = path("flushed.txt");
    ASSERT_EQ(open_unit(open_write_builtin, 40, file), 0);
    unit_write_block(40, "now", 3);
    VariableRecord unit = int32_value(40);
    VariableRecord* argv[1] = {&unit};
    // The unit stays open, and three bytes are far too few to fill a stream buffer, so the file
    // would still look empty without the flush.
    flush_units_builtin(1, argv, nullptr);
    EXPECT_EQ(read_file(file), "now");

    // Static, because the sink is a lambda without captures and can reach a static variable but
    // not a local one. It keeps its content between runs of the test, hence the clear.
    static std::string captured;
    captured.clear();
    push_output_sink([](int32_t flags, const char* text, int32_t length) {
        captured.append(text, length);
        if (flags & OUT_END_LINE) captured += '\n';
    }, 0, 1);
    unit_list_open();
    // Taken off before the checks, so that later output no longer goes to this sink.
    pop_output_sink();
    EXPECT_NE(captured.find("40"), std::string::npos);
    EXPECT_NE(captured.find(file), std::string::npos);
    EXPECT_NE(captured.find("Write"), std::string::npos);
}

// ---------------------------------------------------------------------------
// Text output to units
// ---------------------------------------------------------------------------

struct TextStep {
    // One call of unit_write_text: the TEXT_ flags and the plain text to write.
    int32_t flags;
    const char* text;
};

// Writes each row's steps through one state and checks both the file and the final column. At line
// width 10, "12345" and "678901" would need 5 + 1 + 6 = 12 columns, so the second text starts a
// new line and the column ends at 6. With TEXT_NO_WRAP the same texts stay on one line and end at
// 12.
TEST_F(FileUnitsTest, TextOutputKeepsColumnsAndBreaksLines) {
    struct Case {
        const char* what;
        int32_t line_width;
        // The column at which even a text with TEXT_NO_WRAP is cut. At 8, "1234" and a blank use 5
        // columns, so "abc" still fits and "def" goes to the next line.
        int32_t split_width;
        // Starts continuation lines when TEXT_PREFIX is set, and its own columns count. At a split
        // width of 10, 25 letters become 10, then 8 after the two-column prefix, then 7, which
        // ends at column 9.
        const char* prefix;
        std::vector<TextStep> steps;
        const char* expected;
        int32_t column;   // after the last step
    } cases[] = {
        {"items are separated by one blank", 80, 200, nullptr, {{0, "alpha"}, {0, "beta"}}, "alpha beta", 10},
        {"no blank", 80, 200, nullptr, {{0, "alpha"}, {TEXT_NO_BLANK, "beta"}}, "alphabeta", 9},
        {"a line of its own", 80, 200, nullptr, {{0, "x"}, {TEXT_OWN_LINE, "y"}, {0, "z"}}, "x\ny\nz", 1},
        {"a text that passes the width starts a line", 10, 200, nullptr, {{0, "12345"}, {0, "678901"}},
         "12345\n678901", 6},
        {"no wrap stays on the line", 10, 200, nullptr, {{0, "12345"}, {TEXT_NO_WRAP, "678901"}},
         "12345 678901", 12},
        {"no wrap breaks at the split width", 10, 8, nullptr, {{0, "1234"}, {TEXT_NO_WRAP, "abcdef"}},
         "1234 abc\ndef", 3},
        {"long text over several lines with the prefix", 80, 10, "> ",
         {{TEXT_PREFIX, "abcdefghijklmnopqrstuvwxy"}}, "abcdefghij\n> klmnopqr\n> stuvwxy", 9},
        {"new line before uses the prefix", 80, 40, "+ ", {{0, "a"}, {TEXT_NEW_LINE_BEFORE | TEXT_PREFIX, "b"}},
         "a\n+ b", 3},
        {"per-cent signs in a plain text", 80, 200, nullptr, {{0, "100% %d %s"}}, "100% %d %s", 10},
        {"ending the line", 80, 200, nullptr, {{TEXT_NEW_LINE_AFTER, "end"}}, "end\n", 0},
    };
    int32_t unit = 50;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string file = path("text.txt");
        // Each row opens the same file for writing, which truncates it, so nothing is left from
        // the row before.
        ASSERT_EQ(open_unit(open_write_builtin, unit, file), 0);
        // The state keeps the column between calls, and that is how a later text knows whether it
        // needs a blank or a new line. The prefix length must be 0 when there is no prefix,
        // because strlen may not be given a null pointer.
        OutputLineState state{unit, 0, c.line_width, c.prefix,
                              c.prefix ? static_cast<int32_t>(std::strlen(c.prefix)) : 0, c.split_width};
        // With a null format the text is written as it stands, so per-cent signs in it are not
        // read as conversions.
        for (const TextStep& step : c.steps) unit_write_text(&state, step.flags, nullptr, step.text);
        close_unit(unit);
        EXPECT_EQ(read_file(file), c.expected);
        EXPECT_EQ(state.column, c.column);
    }
}

TEST_F(FileUnitsTest, FormattedTextAndWriteFailures) {
    std::string file = path("formatted.txt");
    ASSERT_EQ(open_unit(open_write_builtin, 51, file), 0);
    OutputLineState state{51, 0, 80, nullptr, 0, 200};
    // Here the third argument is a printf-style format and the values follow it.
    unit_write_text(&state, 0, "%d-%s", 42, "x");
    std::string long_text(3000, 'q');
    // TEXT_NO_WRAP keeps the long text on the line after "42-x", so the breaks come from the split
    // width of 200 and not from the line width of 80.
    unit_write_text(&state, TEXT_NO_WRAP, "%s", long_text.c_str());   // past the working buffer
    close_unit(51);
    std::string content = read_file(file);
    EXPECT_EQ(content.substr(0, 5), "42-x ");
    // "42-x" and a blank take 5 columns, so the first line holds 195 of the 3000 letters. Fourteen
    // full lines bring that to 2995 and the last 5 stand on a sixteenth line, which makes 15
    // newlines and 3020 bytes.
    EXPECT_EQ(content.size(), 5u + 3000u + 3000u / 200u);   // broken every 200 columns

    // A full device: the write fails with -214 and the column stays.
    if (file_exists("/dev/full")) {
        ASSERT_EQ(open_unit(open_write_builtin, 52, "/dev/full"), 0);
        // More than the stream buffers, so the write itself fails.
        OutputLineState full{52, 7, 0, nullptr, 0, 0};
        std::string data(1 << 16, 'd');
        EXPECT_EQ(unwind_code([&] { unit_write_text(&full, 0, nullptr, data.c_str()); }), MC_WRITE_FAILED);
        // The state began at column 7 and must still say 7: the column may not advance for text
        // whose write failed.
        EXPECT_EQ(full.column, 7);
        std::vector<char> block(1 << 16, 'b');
        EXPECT_EQ(unwind_code([&] { unit_write_block(52, block.data(), static_cast<int32_t>(block.size())); }),
                  MC_WRITE_FAILED);
    }
}

TEST_F(FileUnitsTest, PositioningEndsTheLineAndResetsTheColumn) {
    std::string file = path("positions.txt");
    ASSERT_EQ(open_unit(open_update_builtin, 53, file), 0);
    OutputLineState state{53, 0, 80, nullptr, 0, 200};
    unit_write_text(&state, 0, nullptr, "abc");
    // -1 is not a possible position, so the check below fails if nothing is stored.
    int32_t position = -1;
    // With this flag the third argument is not a format but the address of an int32 that receives
    // the position, hence the cast. TEXT_MOVE_TO_POSITION below reads the position from such an
    // address.
    unit_write_text(&state, TEXT_STORE_POSITION, reinterpret_cast<const char*>(&position));
    EXPECT_EQ(position, 4);        // after the newline that ended "abc"
    EXPECT_EQ(state.column, 0);
    // The next text starts the fresh line: no blank, no further newline.
    unit_write_text(&state, 0, nullptr, "def");
    unit_write_text(&state, 0, nullptr, "ghi");
    int32_t end = -1;
    unit_write_text(&state, TEXT_STORE_POSITION, reinterpret_cast<const char*>(&end));
    // "def ghi" with its newline takes 8 bytes, so the position goes from 4 to 12.
    EXPECT_EQ(end, 12);
    // Storing again at column 0 writes no empty line.
    unit_write_text(&state, TEXT_STORE_POSITION, reinterpret_cast<const char*>(&end));
    EXPECT_EQ(end, 12);
    // Back to the stored position: the text overwrites from there.
    unit_write_text(&state, TEXT_MOVE_TO_POSITION, reinterpret_cast<const char*>(&position));
    EXPECT_EQ(state.column, 0);
    unit_write_text(&state, TEXT_NO_BLANK, nullptr, "XYZ");
    close_unit(53);
    // "XYZ" covers "def" at offsets 4 to 6. Moving back does not truncate the file, so the rest of
    // the old line follows it.
    EXPECT_EQ(read_file(file), "abc\nXYZ ghi\n");
}

// ---------------------------------------------------------------------------
// Reading lines
// ---------------------------------------------------------------------------

TEST_F(FileUnitsTest, ReadInputLineFromFiles) {
    std::string file = path("lines.txt");
    // size 8: at most 7 characters with the newline.
    write_file(file, "abcdef\nabcdefghij\nshort\r\nabcde\r\nlastone");
    ASSERT_EQ(open_unit(open_read_builtin, 60, file), 0);
    char buffer[8];
    // The first two reads, where the message code matters too. "abcdef" with its newline is 7
    // characters and fits exactly beside the NUL; the ten letters of the next line do not.
    struct Expect {
        const char* line;   // null: the read fails
        int32_t code;       // message raised (action continue)
    } expected[] = {
        {"abcdef\n", 0},             // exactly fills the buffer
        {nullptr, MC_LINE_TOO_LONG}, // does not fit: -18, end of input
    };
    for (const Expect& e : expected) {
        // A successful read is expected to leave this at 0, so a code from the previous round must
        // be cleared first.
        last_message_state.last_code = 0;
        char* got = read_input_line(buffer, sizeof buffer, 60, nullptr, 0, nullptr, 0);
        EXPECT_EQ(last_message_state.last_code, e.code);
        if (e.line == nullptr) {
            EXPECT_EQ(got, nullptr);
        } else {
            ASSERT_NE(got, nullptr);
            EXPECT_STREQ(got, e.line);
        }
    }
    // The rest of the long line stays in the stream for the next read.
    ASSERT_NE(read_input_line(buffer, sizeof buffer, 60, nullptr, 0, nullptr, 0), nullptr);
    // The failed read had already taken the first 7 of the ten letters, so the stream continues
    // with "hij".
    EXPECT_STREQ(buffer, "hij\n");
    // "abcde" with CR LF is 7 characters in the file but 6 in the buffer. "lastone" fills all 7
    // places and has no newline.
    const char* rest[] = {"short\n", "abcde\n", "lastone"};
    for (const char* line : rest) {
        ASSERT_NE(read_input_line(buffer, sizeof buffer, 60, nullptr, 0, nullptr, 0), nullptr) << line;
        EXPECT_STREQ(buffer, line);   // CR LF read as a newline; last line without one
    }
    // At the end of the file the result is null and not an empty line, so a caller can tell the
    // two apart.
    EXPECT_EQ(read_input_line(buffer, sizeof buffer, 60, nullptr, 0, nullptr, 0), nullptr);
    // A unit that is not open reads nothing.
    EXPECT_EQ(read_input_line(buffer, sizeof buffer, 61, nullptr, 0, nullptr, 0), nullptr);
}

TEST_F(FileUnitsTest, StreamReadLineSplitsLongLinesAndFoldsCrLf) {
    std::string file = path("raw.txt");
    write_file(file, "abc\r\nxy\r\nq");
    FILE* stream = std::fopen(file.c_str(), "rb");
    ASSERT_NE(stream, nullptr);
    // Room for three characters and the NUL, chosen so that "abc" ends exactly before its CR LF
    // and "xy" ends with the CR as the third character.
    char buffer[4];
    // A full buffer leaves the rest of the line for the next call.
    ASSERT_NE(stream_read_line(buffer, 4, stream), nullptr);
    EXPECT_STREQ(buffer, "abc");
    ASSERT_NE(stream_read_line(buffer, 4, stream), nullptr);
    EXPECT_STREQ(buffer, "\n");
    // A full buffer ending in the CR: the LF is taken with it.
    ASSERT_NE(stream_read_line(buffer, 4, stream), nullptr);
    // If the LF were left in the stream, the next call would return a stray empty line before "q".
    EXPECT_STREQ(buffer, "xy\n");
    ASSERT_NE(stream_read_line(buffer, 4, stream), nullptr);
    EXPECT_STREQ(buffer, "q");
    EXPECT_EQ(stream_read_line(buffer, 4, stream), nullptr);
    std::fclose(stream);

    // Unit -100 reads the given stream.
    write_file(file, "from stream\n");
    stream = std::fopen(file.c_str(), "rb");
    char line[32];
    ASSERT_NE(read_input_line(line, sizeof line, UNIT_FROM_STREAM, stream, 0, nullptr, 0), nullptr);
    EXPECT_STREQ(line, "from stream\n");
    // The record remembers which stream the line came from.
    EXPECT_EQ(input_line_record.stream, stream);
    std::fclose(stream);
}

// The scripted line reader of the terminal tests.
std::vector<std::pair<int32_t, std::string>> reader_answers;
// The arguments of each reader call, in order, so a test can check which flag was passed on and
// when a held line was asked for.
std::vector<std::pair<int32_t, int32_t>> reader_calls;
// Stands in for the terminal. Each call takes the next scripted answer: 1 delivers a line, 2
// reports a widget event without a line, and 0 means the end of input, which an empty script gives
// as well.
int32_t scripted_reader(int32_t redeliver, int32_t flag) {
    reader_calls.emplace_back(redeliver, flag);
    if (reader_answers.empty()) return 0;
    auto [answer, text] = reader_answers.front();
    reader_answers.erase(reader_answers.begin());
    if (answer == 1) {
        // Copies without a length check, so scripted lines must fit the record's line buffer and
        // respect maximum_length.
        std::strcpy(input_line_record.line.text, text.c_str());
        input_line_record.line.length = static_cast<uint16_t>(text.size());
    }
    return answer;
}

// A line that was read stays pending, and the following read decides whether it goes into the
// history. The test runs the script through that: two equal lines, a blank one, an event with a
// held line, a line that is not recalled, a short one and the end.
TEST_F(FileUnitsTest, TerminalReadsGoThroughTheLineReaderAndSettleThePendingLine) {
    set_hook_read_line(scripted_reader);
    set_hook_add_history(record_history);
    reader_calls.clear();
    reader_answers = {{1, "print, 1"}, {1, "print, 1"}, {1, "   "}, {2, ""}, {1, "held"}, {1, "secret"}, {1, "x"},
                      {0, ""}};
    char buffer[600];
    ASSERT_NE(read_input_line(buffer, sizeof buffer, 0, nullptr, 0, "PROMPT> ", LINE_READER_FLAG), nullptr);
    EXPECT_STREQ(buffer, "print, 1");
    EXPECT_TRUE(input_line_record.flags & PENDING_LINE);
    // The buffer of 600 bytes is larger than the reader's own limit, so that limit applies and not
    // the buffer size.
    EXPECT_EQ(input_line_record.maximum_length, INPUT_LINE_MAXIMUM);
    EXPECT_STREQ(input_line_record.prompt.text, "PROMPT> ");
    // A normal call asks for a new line, so redeliver is 0, and the caller's flag reaches the
    // reader unchanged.
    EXPECT_EQ(reader_calls.back(), std::make_pair(0, static_cast<int32_t>(LINE_READER_FLAG)));
    EXPECT_TRUE(history.empty());   // settled by the next read

    ASSERT_NE(read_input_line(buffer, sizeof buffer, 0, nullptr, 0, nullptr, 0), nullptr);
    EXPECT_EQ(history, std::vector<std::string>{"print, 1"});
    ASSERT_NE(read_input_line(buffer, sizeof buffer, 0, nullptr, 0, nullptr, 0), nullptr);   // blank line
    // The widget event: the event-service line, then the held line.
    ASSERT_NE(read_input_line(buffer, sizeof buffer, 0, nullptr, 0, nullptr, 0), nullptr);
    EXPECT_STREQ(buffer, EVENT_SERVICE_LINE);
    // The event was answered with a special line, and this flag makes the next read ask the reader
    // for the line it held back.
    EXPECT_TRUE(input_line_record.flags & PENDING_REDELIVER);
    ASSERT_NE(read_input_line(buffer, sizeof buffer, 0, nullptr, 0, nullptr, 0), nullptr);
    EXPECT_STREQ(buffer, "held");
    // The first value 1 is the request for the held line. Once it has been delivered the flag must
    // be gone, or later reads would ask again.
    EXPECT_EQ(reader_calls.back().first, 1);
    EXPECT_FALSE(input_line_record.flags & PENDING_REDELIVER);
    // A line read as not recalled stays out of the history.
    ASSERT_NE(read_input_line(buffer, sizeof buffer, 0, nullptr, 0, nullptr, LINE_NOT_RECALLED), nullptr);
    // A small buffer limits the line the reader may give.
    char small[4];
    ASSERT_NE(read_input_line(small, sizeof small, 0, nullptr, 0, nullptr, 0), nullptr);
    // 4 - 1 = 3, since one byte of the buffer is needed for the NUL.
    EXPECT_EQ(input_line_record.maximum_length, 3);
    // This read finds the end but still settles the line before it, which is how "x" gets into the
    // history.
    EXPECT_EQ(read_input_line(buffer, sizeof buffer, 0, nullptr, 0, nullptr, 0), nullptr);   // end of input
    // "print, 1" twice is the history's to fold; blank and not-recalled lines never reach it.
    EXPECT_EQ(history, (std::vector<std::string>{"print, 1", "print, 1", "held", "x"}));
}

}  // namespace

namespace {

TEST_F(FileUnitsTest, WithoutALineReaderTheTerminalUnitReadsItsStream) {
    std::string file = path("typed.txt");
    // Longer than the 510 characters allowed for a terminal line but shorter than the 1024-byte
    // buffer, so the refusal cannot come from the buffer size.
    std::string long_line(600, 'L');
    write_file(file, "first\n" + long_line + "\nafter\r\n");
    FILE* stream = std::fopen(file.c_str(), "rb");
    ASSERT_NE(stream, nullptr);
    FILE* saved = unit_table[0]->stream;
    // SetUp emptied the hook table, so there is no line reader and unit 0 falls back to its
    // stream. Swapping that stream lets a file play the terminal.
    unit_table[0]->stream = stream;
    char buffer[1024];
    std::vector<std::string> lines;
    std::vector<int32_t> codes;
    // Four reads for three lines, so the last one reaches the end.
    for (int i = 0; i < 4; ++i) {
        last_message_state.last_code = 0;
        char* got = read_input_line(buffer, sizeof buffer, 0, nullptr, 0, nullptr, 0);
        lines.push_back(got ? got : "(end)");
        codes.push_back(last_message_state.last_code);
    }
    // Put back before the file is closed and before any check, so unit 0 does not keep pointing to
    // a closed stream.
    unit_table[0]->stream = saved;
    std::fclose(stream);
    // Lines come without their newline; a line longer than 510 characters
    // is dropped with -18 and read as an empty line.
    EXPECT_EQ(lines, (std::vector<std::string>{"first", "", "after", "(end)"}));
    // The long line is dropped as a whole: the read after it gives "after", not a remainder,
    // unlike a read from a file unit. The code is set for that one read.
    EXPECT_EQ(codes, (std::vector<int32_t>{0, MC_LINE_TOO_LONG, 0, 0}));
}

TEST_F(FileUnitsTest, TextToTheConsoleUnitsGoesThroughTheConsoleOutput) {
    static std::string captured;
    static int32_t error_writes;
    captured.clear();
    error_writes = 0;
    // Collects everything written to the console and counts the pieces marked as error output,
    // which is how the test sees that unit -2 takes another path than -1.
    push_output_sink([](int32_t flags, const char* text, int32_t length) {
        captured.append(text, length);
        if (flags & OUT_ERROR) ++error_writes;
        if (flags & OUT_END_LINE) captured += '\n';
    }, 0, 1);
    OutputLineState out{-1, 0, 80, nullptr, 0, 200};
    unit_write_text(&out, 0, nullptr, "one");
    unit_write_text(&out, TEXT_NEW_LINE_AFTER, "%s", "two");
    // A second state with a column of its own, starting at 0, so "three" begins without a further
    // newline.
    OutputLineState err{-2, 0, 80, nullptr, 0, 200};
    unit_write_text(&err, TEXT_OWN_LINE, nullptr, "three");
    // A raw block to a console unit has to reach the sink too, and it gets neither a blank nor a
    // newline.
    unit_write_block(-1, "raw", 3);
    pop_output_sink();
    EXPECT_EQ(captured, "one two\nthree\nraw");
    EXPECT_GT(error_writes, 0);
}

}  // namespace
