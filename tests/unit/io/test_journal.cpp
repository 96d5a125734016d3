// The journal and the recall history: which typed lines reach the journal
// and the history, the splitting of long texts, texts that look like
// formats, the end of a journal whose unit fails, and the history ring's
// size, duplicates, listing order and stepping.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "include/hook_table.h"
#include "core/runtime/memory.h"
#include "core/runtime/messages.h"
#include "core/runtime/strings.h"
#include "core/runtime/system_variables.h"
#include "core/vm/frames.h"
#include "io/file_units.h"
#include "io/history.h"
#include "io/input_line.h"
#include "io/journal.h"
#include "include/message_codes.h"
#include "include/recovery_point.h"
#include "tests/unit/support/engine_test_support.h"

namespace {

// The message code f unwinds with (0 when it returns).
template <typename F> int32_t unwind_code(F f) { return engine_test::any_unwind_code(f); }

// The record borrows the characters of text and copies nothing, so text must outlive the record; a
// temporary argument would leave the pointer dangling. The length is narrowed to 16 bits, which
// limits usable texts to 65535 characters.
VariableRecord string_value(const std::string& text) {
    VariableRecord v{};
    v.type = TYPE_STRING;
    v.value.string = StringDescriptor{static_cast<uint16_t>(text.size()), 0, const_cast<char*>(text.c_str())};
    return v;
}

// A final newline adds no extra entry, while an empty line in the file comes back as an empty
// string. A file that cannot be opened gives an empty vector, so callers check the size before
// indexing.
std::vector<std::string> read_lines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The lines after the header (which ends with a line holding one blank).
std::vector<std::string> journal_body(const std::string& path) {
    std::vector<std::string> lines = read_lines(path);
    size_t at = 0;
    while (at < lines.size() && lines[at] != " ") ++at;
    // Steps over the separator line itself. When no separator was found, at already equals the
    // line count and the result is empty.
    if (at < lines.size()) ++at;
    return std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(at), lines.end());
}

// The lines the terminal's line reader hands over, one per read.
std::deque<std::string> typed;
// Plays the terminal for read_input_line: it moves one queued line into the shared
// input_line_record and returns 1, or returns 0 without touching the record when the queue is
// empty.
int32_t typed_line_reader(int32_t, int32_t) {
    if (typed.empty()) return 0;
    InputLineRecord& record = input_line_record;
    // The copy is taken before pop_front destroys the queued string.
    std::string line = typed.front();
    typed.pop_front();
    // The extra byte brings the terminating NUL along, while the length set next leaves it out.
    // The record's text must have room for both.
    std::memcpy(record.line.text, line.c_str(), line.size() + 1);
    record.line.length = static_cast<uint16_t>(line.size());
    return 1;
}

std::vector<std::string> front_end_history;
// Copies by length into a string of its own, so the list stays valid after the caller's descriptor
// is gone.
void front_end_add_history(const StringDescriptor* line) { front_end_history.emplace_back(line->text, line->length); }

// Empties the shared ring and sets the length that the next use sizes it by. The strings are freed
// before the block, because string_free reads the descriptors stored in that block.
void reset_ring(int16_t setting) {
    if (history_ring.entries != nullptr) {
        string_free(history_ring.entries, history_ring.size);
        release_block(history_ring.entries, "recall history", MSG_CONTINUE);
    }
    // The pointer and the counts are cleared together, so nothing refers to the released block any
    // more.
    history_ring = HistoryRing{nullptr, 0, 0, 0, 0, 0};
    history_length_setting = setting;
}

// Gives one text per ring slot, newest first, with unused slots as empty strings: a fresh ring of
// 20 gives 20 empty texts.
std::vector<std::string> ring_as_texts() {
    VariableRecord* array = history_as_array();
    std::vector<std::string> texts;
    const ArrayDescriptor* d = array->value.array.descriptor;
    auto* elements = static_cast<const StringDescriptor*>(d->data);
    for (int32_t i = 0; i < d->element_count; ++i)
        texts.emplace_back(elements[i].length > 0 ? std::string(elements[i].text, elements[i].length) : "");
    // Released only now, because d and elements point into the array that the loop above copies
    // from.
    release_temporary(array);
    return texts;
}

// Adds straight to the ring, without the journal and without a pending line. The loops below pass
// string literals, so text is often a temporary that dies on return and the history has to keep
// characters of its own.
void add(const std::string& text) {
    StringDescriptor line = {static_cast<uint16_t>(text.size()), 0, const_cast<char*>(text.c_str())};
    history_add_line(&line);
}

// The hook table, the current frame, the history setting and the ring are globals shared by all
// tests in the process. SetUp saves the first three and replaces them, and TearDown puts them
// back, so no test depends on what ran before it.
class JournalTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the generated name over the X characters, so this has to be a writable
        // array.
        char pattern[] = "/tmp/oriel_journal_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        directory = pattern;
        saved_hooks = hook_table;
        saved_frame = current_frame;
        saved_setting = history_length_setting;
        hook_table = HookTable{};
        hook_table.read_line = typed_line_reader;
        // Comes after the hook table was replaced; anything the call stores in hook_table would
        // otherwise be wiped by that assignment.
        install_journal_services();
        typed.clear();
        front_end_history.clear();
        input_line_record.flags = 0;
        reset_ring(20);
        // The code runs as a command line's: the journal builtin's own line
        // is kept out of the journal.
        std::memset(frame_storage, 0, sizeof frame_storage);
        command_frame = reinterpret_cast<CallFrame*>(frame_storage);
        command_frame->running_command_line = 1;
        current_frame = command_frame;
    }
    void TearDown() override {
        // A test may end with its journal open, as AFailedWriteEndsTheJournal does. It is closed
        // while the test's frame and hooks are still in place, and unwind_code keeps a failing
        // close from leaving TearDown early.
        if (journal_unit_setting != 0) unwind_code([] { journal_builtin(0, nullptr, nullptr); });
        // Cleared even if the close unwound, so the next test starts without a journal.
        journal_unit_setting = 0;
        input_line_record.flags = 0;
        current_frame = saved_frame;
        hook_table = saved_hooks;
        reset_ring(saved_setting);
        std::string command = "rm -rf '" + directory + "'";
        EXPECT_EQ(std::system(command.c_str()), 0);
    }

    // A read of the terminal: the previous line is settled, this one pends.
    void type(const std::string& line, int32_t line_flags = 0) {
        // Exactly one line is queued and read at once, so the queue is empty again on return. The
        // flags belong to this line, but they show their effect only when a later read or builtin
        // settles it.
        typed.push_back(line);
        char buffer[INPUT_LINE_BUFFER_SIZE];
        ASSERT_NE(read_input_line(buffer, sizeof buffer, 0, nullptr, 0, "", line_flags), nullptr);
        ASSERT_EQ(std::string(buffer), line);
    }

    // Returns the code that the builtin unwinds with, or 0 when the journal opened. The argument
    // record lives on this stack frame for the length of the call only.
    int32_t open_journal(const std::string& path) {
        VariableRecord name = string_value(path);
        VariableRecord* argv[1] = {&name};
        return unwind_code([&] { journal_builtin(1, argv, nullptr); });
    }

    std::string path(const char* name) const { return directory + "/" + name; }

    std::string directory;
    HookTable saved_hooks{};
    CallFrame* saved_frame = nullptr;
    int16_t saved_setting = 20;
    // Raw bytes that SetUp zeroes and uses as a CallFrame. Without alignas the array could sit at
    // any address and the cast would give a misaligned frame.
    alignas(CallFrame) unsigned char frame_storage[sizeof(CallFrame) + 64];
    CallFrame* command_frame = nullptr;
};

TEST_F(JournalTest, TypedLinesReachTheJournalAndTheHistory) {
    const std::string file = path("session.jou");
    // Still pending when the journal opens. The next read settles it, and it is expected in the
    // history but not in the file.
    type("journal, 'session.jou'");
    ASSERT_EQ(open_journal(file), 0);
    // Kept because closing the journal sets the variable back to 0, and the unit's flags are
    // checked after that.
    const int32_t unit = journal_unit_setting;
    ASSERT_GE(unit, UNIT_FIRST_POOLED);
    EXPECT_TRUE(unit_table[unit]->flags & FU_RESERVED);

    type("x = 1");                              // settles the opening line: not journalled
    type("x = 1");                              // the same line twice: one history entry
    type("   ");                                // blank: journalled, not recalled
    type("");
    type("print, 1", LINE_JOURNAL_AS_COMMENT);
    type("secret", LINE_NOT_JOURNALLED | LINE_NOT_RECALLED);
    type("journal");
    journal_builtin(0, nullptr, nullptr);       // the closing line is journalled
    EXPECT_EQ(journal_unit_setting, 0);
    EXPECT_FALSE(unit_table[unit]->flags & (FU_OPEN | FU_RESERVED | FU_ALLOCATED));

    std::vector<std::string> lines = read_lines(file);
    // Five header lines and the separator make six. The check is fatal because the lines up to
    // index 5 are read below.
    ASSERT_GE(lines.size(), 6u);
    const char* header_items[] = {"; Oriel version ", "; User: ", "; Host: ", "; Directory: ", "; Date: "};
    // rfind with position 0 can match only at the start of the line, which makes it a prefix test.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(lines[i].rfind(header_items[i], 0), 0u) << lines[i];
    char here[FILE_NAME_SIZE];
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    EXPECT_EQ(lines[3], std::string("; Directory: ") + here);
    EXPECT_EQ(lines[5], " ");
    // The repeated line, the blank line and the empty line are all written, the commented line
    // gets its "; " prefix, and the line with both NOT flags is absent.
    EXPECT_EQ(journal_body(file), (std::vector<std::string>{"x = 1", "x = 1", "   ", "", "; print, 1", "journal"}));

    std::vector<std::string> recalled = ring_as_texts();
    // The ring has 20 slots. Cutting to five leaves the four recalled lines and the first unused
    // slot, which proves that no fifth line was stored.
    recalled.resize(5);
    // The two "x = 1" lines became one entry, the blank and empty lines none, and "print, 1" is
    // stored without the comment prefix it has in the journal.
    EXPECT_EQ(recalled, (std::vector<std::string>{"journal", "print, 1", "x = 1", "journal, 'session.jou'", ""}));
}

TEST_F(JournalTest, TextsAreWrittenInPiecesUnchanged) {
    const std::string file = path("texts.jou");
    ASSERT_EQ(open_journal(file), 0);
    std::string long_text;
    // The repeating alphabet makes a shifted cut visible: the second piece has to begin with 'u'
    // (254 % 26 = 20) and the third with 'o' (508 % 26 = 14).
    for (int i = 0; i < 600; ++i) long_text += static_cast<char>('a' + i % 26);
    journal_write(0, long_text.c_str());
    // A first argument of 1 writes the text as a comment with "; " before it, and 0 writes it as
    // it stands. The percent signs would be consumed or altered if the text were used as a format.
    journal_write(1, "100% done %s %d %n");
    journal_write(0, "");
    // Comment lines that come through the message system's seam keep the
    // prefix on every piece.
    message_journal_write_line(("; " + std::string(300, 'm')).c_str());
    // Stays pending until the message is raised, so it has to appear in the file before the
    // message's comment line.
    type("after");
    raise_message(MC_LINE_TOO_LONG, MSG_CONTINUE, 7);   // settles "after" first
    journal_builtin(0, nullptr, nullptr);

    std::vector<std::string> body = journal_body(file);
    // Three pieces of the long text, the percent line, the empty line, two comment pieces, "after"
    // and the message make nine.
    ASSERT_EQ(body.size(), 9u);
    EXPECT_EQ(body[0], long_text.substr(0, 254));
    EXPECT_EQ(body[1], long_text.substr(254, 254));
    EXPECT_EQ(body[2], long_text.substr(508));
    EXPECT_EQ(body[2].size(), 92u);
    EXPECT_EQ(body[3], "; 100% done %s %d %n");
    EXPECT_EQ(body[4], "");
    // The limit of 254 counts the text without the prefix: 300 characters split into 254 and 46,
    // and each piece gets its own "; ".
    EXPECT_EQ(body[5], "; " + std::string(254, 'm'));
    EXPECT_EQ(body[6], "; " + std::string(46, 'm'));
    EXPECT_EQ(body[7], "after");
    EXPECT_EQ(body[8].rfind("; ", 0), 0u);
    EXPECT_NE(body[8].find("Input line is longer than 7 characters."), std::string::npos) << body[8];

    // Without a journal nothing is written and nothing fails.
    journal_write(0, "nowhere");
    EXPECT_FALSE(journal_is_open());
}

TEST_F(JournalTest, AJournalWhoseUnitStopsPassingItsCheckEndsWithAMessage) {
    const std::string file = path("lost.jou");
    ASSERT_EQ(open_journal(file), 0);
    const int32_t unit = journal_unit_setting;
    // The unit is closed behind the journal's back.
    unit_set_reserved(unit, 1);
    unit_close_number(unit, 0);
    // Closing the unit leaves it allocated, so the journal has to give it back when it ends; the
    // flag check further down looks for that.
    ASSERT_TRUE(unit_table[unit]->flags & FU_ALLOCATED);

    last_message_state.last_code = 0;
    type("y = 2");
    type("z = 3");   // settles "y = 2": the journal is found closed
    EXPECT_EQ(last_message_state.last_code, MC_WRITE_FAILED);
    // The message has to name the journal's file, so the user can tell which output was lost.
    EXPECT_NE(std::string(last_message_state.last_text.text, last_message_state.last_text.length).find(file),
              std::string::npos);
    EXPECT_EQ(journal_unit_setting, 0);
    EXPECT_FALSE(journal_is_open());
    EXPECT_FALSE(unit_table[unit]->flags & (FU_ALLOCATED | FU_RESERVED));
    // The line still went to the history; later lines settle quietly.
    last_message_state.last_code = 0;
    type("w = 4");
    EXPECT_EQ(last_message_state.last_code, 0);
    // "w = 4" is still pending here, so the newest recalled line is "z = 3".
    std::vector<std::string> recalled = ring_as_texts();
    EXPECT_EQ(recalled[0], "z = 3");
    EXPECT_EQ(recalled[1], "y = 2");
}

TEST_F(JournalTest, AFailedWriteEndsTheJournal) {
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    // The device can be opened, but writing to it fails for lack of space, so the error comes from
    // the first output and not from the open.
    EXPECT_EQ(open_journal("/dev/full"), MC_WRITE_FAILED);
    EXPECT_EQ(journal_unit_setting, 0);
    // The number of the unit that was used is no longer known after the failure, so the whole pool
    // is checked for a unit left behind.
    for (int32_t n = UNIT_FIRST_POOLED; n <= UNIT_HIGHEST; ++n)
        EXPECT_FALSE(unit_table[n]->flags & (FU_OPEN | FU_ALLOCATED | FU_RESERVED)) << "unit " << n;
    // A journal can be opened again afterwards.
    EXPECT_EQ(open_journal(path("again.jou")), 0);
    EXPECT_TRUE(journal_is_open());
}

TEST_F(JournalTest, HistoryHooksChainTheFrontEndsOwnHistory) {
    // Set before the services are installed again, so that they find a front-end hook to pass
    // lines on to.
    hook_table.add_history = front_end_add_history;
    install_journal_services();
    install_journal_services();   // a second call changes nothing
    type("a = 1");
    type("b = 2");
    // Only "a = 1" is settled at this point; "b = 2" is the pending line.
    EXPECT_EQ(front_end_history, std::vector<std::string>{"a = 1"});
    EXPECT_EQ(ring_as_texts()[0], "a = 1");
    VariableRecord* recalled = recall_history_builtin(0, nullptr, nullptr);   // settles "b = 2"
    ASSERT_TRUE(recalled->flags & VAR_ARRAY);
    auto* first = static_cast<const StringDescriptor*>(recalled->value.array.descriptor->data);
    EXPECT_EQ(std::string(first->text, first->length), "b = 2");
    release_temporary(recalled);
    // Each line arrives exactly once, although the services were installed three times counting
    // SetUp.
    EXPECT_EQ(front_end_history, (std::vector<std::string>{"a = 1", "b = 2"}));
}

TEST_F(JournalTest, RingSizeComesFromTheSettingWhenAtLeastTwo) {
    struct Case {
        int16_t setting;
        int32_t size;
    } cases[] = {{1, 20}, {0, 20}, {-4, 20}, {2, 2}, {7, 7}};
    for (const Case& c : cases) {
        reset_ring(c.setting);
        EXPECT_EQ(static_cast<int32_t>(ring_as_texts().size()), c.size) << "setting " << c.setting;
    }
    // A full ring keeps the newest lines.
    reset_ring(3);
    // The repeated "b" is stored once, so four entries compete for three slots and the oldest,
    // "a", drops out.
    for (const char* line : {"a", "b", "b", "c", "d"}) add(line);
    EXPECT_EQ(ring_as_texts(), (std::vector<std::string>{"d", "c", "b"}));
}

// A step that gives nothing leaves the cursor on the end line. After "a", two more steps back give
// nothing and one step forward gives "b", not "a"; likewise a step back after running past "c"
// gives "c" again.
TEST_F(JournalTest, SteppingWalksTheHistoryBothWays) {
    struct Step {
        // -1 asks for the next older line and 1 for the next newer one.
        int32_t direction;
        const char* expected;   // null: nothing
    };
    struct Case {
        int16_t setting;
        std::vector<const char*> lines;
        std::vector<Step> steps;
    } cases[] = {
        // Past the oldest line and back: every line once.
        {5, {"a", "b", "c"},
         {{-1, "c"}, {-1, "b"}, {-1, "a"}, {-1, nullptr}, {-1, nullptr}, {1, "b"}, {1, "c"}, {1, nullptr},
          {-1, "c"}, {1, nullptr}, {-1, "c"}, {-1, "b"}, {1, "c"}, {-1, "b"}, {-1, "a"}}},
        // A full ring: N steps back at most.
        {3, {"a", "b", "c", "d"},
         {{-1, "d"}, {-1, "c"}, {-1, "b"}, {-1, nullptr}, {1, "c"}, {1, "d"}, {1, nullptr}}},
        // An empty history gives nothing either way.
        {4, {}, {{-1, nullptr}, {1, nullptr}, {-1, nullptr}}},
    };
    for (const Case& c : cases) {
        reset_ring(c.setting);
        for (const char* line : c.lines) add(line);
        // Places the cursor after the newest line, so the first step back gives the newest one.
        history_reset_cursor();
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const StringDescriptor* line = history_step(c.steps[i].direction);
            // The marker text keeps a null result apart from a line that is empty.
            std::string got = line != nullptr ? std::string(line->text, line->length) : "(nothing)";
            EXPECT_EQ(got, c.steps[i].expected != nullptr ? c.steps[i].expected : "(nothing)")
                << "ring " << c.setting << ", step " << i;
        }
    }
}

}  // namespace
