// The console output layer: the pending line, the sink stack and the pager.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/runtime/console_output.h"
#include "core/runtime/front_end_services.h"
#include "include/hook_table.h"
#include "core/runtime/messages.h"
#include "include/file_unit_types.h"
#include "io/file_units.h"
#include "tests/unit/support/engine_test_support.h"

namespace {

// One call to recording_sink. The flags and text of each call stay separate here, so a test can
// see how output was split into writes, which the joined screen text hides.
struct Write {
    int32_t flags;
    std::string text;
};
std::vector<Write> writes;
std::string screen;   // everything written, a newline for each end of line

void recording_sink(int32_t flags, const char* text, int32_t length) {
    writes.push_back({flags, std::string(text, length)});
    screen.append(text, length);
    if (flags & OUT_END_LINE) screen += '\n';
}

// Paging asks whether the console units are terminals: the tests mark the
// units of the file-unit layer as terminals or not.
void set_console_terminals(bool terminals) {
    for (int32_t unit : {UNIT_STANDARD_INPUT, UNIT_STANDARD_OUTPUT, UNIT_ERROR_OUTPUT}) {
        FileUnit* record = unit_record(unit);
        if (terminals) record->flags |= FU_TERMINAL;
        else record->flags &= ~static_cast<uint32_t>(FU_TERMINAL);
    }
}

std::string keys;   // keys the pager reads, in order
size_t next_key = 0;
// Once the script is used up the answer is 'q', so a pager that prompts more often than a test
// expects cancels the output instead of waiting, and the line count comes out short.
int32_t scripted_key(int32_t) { return next_key < keys.size() ? keys[next_key++] : 'q'; }

class ConsoleOutputTest : public ::testing::Test {
protected:
    // The order matters: the unit records are saved after initialize_file_units but before their
    // terminal flags change, and reset_pager runs last because it derives the page length from
    // terminal_size.
    void SetUp() override {
        writes.clear();
        screen.clear();
        output_sink_stack.count = 1;
        push_output_sink(recording_sink, 0, 0);
        initialize_file_units();
        // Saves three consecutive records from UNIT_ERROR_OUTPUT up. TearDown writes them back
        // whole, so the terminal flags a test sets do not reach the next one.
        for (int32_t i = 0; i < 3; ++i) saved_units[i] = *unit_record(UNIT_ERROR_OUTPUT + i);
        set_console_terminals(true);
        keys.clear();
        next_key = 0;
        hook_table = HookTable{};
        set_hook_read_key(scripted_key);
        terminal_size = {10, 80};
        pager_state.paging = 1;
        reset_pager();
    }
    void TearDown() override {
        output_sink_stack.count = 1;
        for (int32_t i = 0; i < 3; ++i) *unit_record(UNIT_ERROR_OUTPUT + i) = saved_units[i];
        hook_table = HookTable{};
        terminal_size = {24, 80};
        reset_pager();
    }
    FileUnit saved_units[3] = {};
};

int count_of(const std::string& haystack, const std::string& needle) { return engine_test::occurrences(haystack, needle); }

// Counts prompts drawn, not pages: a prompt repeated after an unknown key or after the help text
// counts again.
int prompts() { return count_of(screen, "more:"); }

void paged_lines(int n, int32_t extra_flags = 0) {
    for (int i = 0; i < n; ++i) print_formatted(OUT_PAGED | OUT_END_LINE | extra_flags, "line %d", i);
}

TEST_F(ConsoleOutputTest, PiecesCollectInThePendingLine) {
    // The return value is the length of this piece alone: "a=12" gives 4, and the next piece gives
    // 5 rather than the running total of 9.
    EXPECT_EQ(print_formatted(0, "a=%d", 12), 4);
    EXPECT_EQ(print_formatted(0, ", b=%s", "x"), 5);
    EXPECT_TRUE(writes.empty());
    print_formatted(OUT_END_LINE, "!");
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].text, "a=12, b=x!");
    EXPECT_TRUE(writes[0].flags & OUT_END_LINE);
    EXPECT_EQ(pending_length, 0);

    // Flag 0x20 writes without ending the line; flag 0x02 then ends it.
    screen.clear();
    print_formatted(OUT_WRITE_NOW, "prompt> ");
    print_formatted(OUT_FLUSH_FIRST | OUT_END_LINE, "next");
    EXPECT_EQ(screen, "prompt> \nnext\n");

    // Flushing with nothing pending and the line already ended adds no blank line.
    screen.clear();
    print_formatted(OUT_FLUSH_FIRST | OUT_END_LINE, "alone");
    EXPECT_EQ(screen, "alone\n");
}

TEST_F(ConsoleOutputTest, WriteOutputLineWritesPendingTextFirst) {
    print_formatted(0, "head ");
    write_output_line(0, "tail", 4);
    EXPECT_EQ(screen, "head tail");
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_FALSE(writes[0].flags & OUT_END_LINE);

    screen.clear();
    print_formatted(0, "open");
    write_output_line(OUT_FLUSH_FIRST | OUT_END_LINE, "closed", 6);
    EXPECT_EQ(screen, "open\nclosed\n");

    // Zero length without an end of line writes nothing.
    writes.clear();
    write_output_line(0, "", 0);
    EXPECT_TRUE(writes.empty());
    write_output_line(OUT_END_LINE, "", 0);
    EXPECT_EQ(writes.size(), 1u);
}

TEST_F(ConsoleOutputTest, TextLongerThanThePendingLineIsNotLost) {
    // 500 characters more than the pending line holds, with "start " already waiting in it. Only
    // the joined screen text is compared, so the number of writes is left open.
    std::string big(PENDING_LINE_SIZE + 500, 'q');
    print_formatted(0, "start ");
    print_formatted(OUT_END_LINE, "%s", big.c_str());
    EXPECT_EQ(screen, "start " + big + "\n");
    print_formatted(0, "%s", std::string(3000, 'a').c_str());
    print_formatted(OUT_END_LINE, "%s", std::string(3000, 'b').c_str());
    EXPECT_EQ(screen.substr(screen.size() - 6001), std::string(3000, 'a') + std::string(3000, 'b') + "\n");
}

TEST_F(ConsoleOutputTest, PagedOutputResetsTheStatusWord) {
    // A nonzero status shows who clears it: unpaged printing leaves it alone, while both paged
    // calls set it to 0.
    last_message_state.status = -77;
    print_formatted(0, "x");
    EXPECT_EQ(last_message_state.status, -77);
    print_formatted(OUT_PAGED | OUT_END_LINE, "y");
    EXPECT_EQ(last_message_state.status, 0);
    last_message_state.status = -77;
    write_output_line(OUT_PAGED, "z", 1);
    EXPECT_EQ(last_message_state.status, 0);
}

void sink_a(int32_t, const char*, int32_t) {}
void sink_b(int32_t, const char*, int32_t) {}

TEST_F(ConsoleOutputTest, SinkStackStaysWithinItsBounds) {
    // Terminal writer and the recording sink: three more fit.
    push_output_sink(sink_a, 0, 0);
    push_output_function(sink_b);
    push_output_sink(sink_a, 0, 1);
    EXPECT_EQ(output_sink_stack.count, 5);
    // The stack is full at five entries. This push is refused with an internal error message, and
    // the checks below show that the top entry is still the sink_a pushed with no_paging set.
    push_output_sink(sink_b, 0, 0);
    EXPECT_EQ(output_sink_stack.count, 5);
    EXPECT_EQ(output_sink_stack.sinks[4].no_paging, 1);
    EXPECT_EQ(last_message_state.last_code, MC_INTERNAL_ERROR);
    EXPECT_EQ(output_sink_stack.sinks[4].write, sink_a);

    EXPECT_EQ(pop_output_sink(), sink_a);
    EXPECT_EQ(pop_output_sink(), sink_b);
    // Two pops have lowered the count to 3, so this entry lies just above the top. Its fields can
    // still be read and show that push_output_function leaves both options at 0.
    EXPECT_EQ(output_sink_stack.sinks[3].pop_before_message, 0);
    EXPECT_EQ(output_sink_stack.sinks[3].no_paging, 0);
    EXPECT_EQ(pop_output_sink(), sink_a);
    EXPECT_EQ(pop_output_sink(), recording_sink);

    // Replaces last_code, which still holds the internal error from the refused push; otherwise
    // the check after the failed pop would pass without a new message.
    raise_message(MC_TEXT_ONLY, MSG_NO_PRINT, "clear");
    EXPECT_EQ(pop_output_sink(), nullptr);
    EXPECT_EQ(output_sink_stack.count, 1);
    EXPECT_EQ(output_sink_stack.sinks[0].write, terminal_writer);
    EXPECT_EQ(last_message_state.last_code, MC_INTERNAL_ERROR);
}

TEST_F(ConsoleOutputTest, FlaggedSinksArePoppedFromTheTopOnly) {
    push_output_sink(sink_a, 1, 0);
    push_output_sink(sink_b, 0, 0);
    push_output_sink(sink_a, 1, 1);
    push_output_sink(sink_a, 1, 1);
    // Popping stops at the first entry without the flag. sink_b is kept, and with it the flagged
    // sink_a underneath, which leaves four entries.
    pop_flagged_output_sinks();
    EXPECT_EQ(output_sink_stack.count, 4);
    EXPECT_EQ(output_sink_stack.sinks[3].write, sink_b);
}

TEST_F(ConsoleOutputTest, PagerPromptsOnlyWhenPagingApplies) {
    struct Case {
        const char* what;
        int16_t paging;
        bool terminals;
        int32_t flags;
        bool no_paging_sink;
        int expected_prompts;
    };
    // The first row meets every condition for paging; each later row breaks exactly one of them.
    const Case cases[] = {
        {"paging", 1, true, OUT_PAGED, false, 1},
        {"paging off", 0, true, OUT_PAGED, false, 0},
        {"output to a file", 1, false, OUT_PAGED, false, 0},
        {"not paged text", 1, true, 0, false, 0},
        {"capture sink", 1, true, OUT_PAGED, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        screen.clear();
        keys = " ";
        next_key = 0;
        if (c.no_paging_sink) push_output_sink(recording_sink, 0, 1);
        pager_state.paging = c.paging;
        set_console_terminals(c.terminals);
        reset_pager();   // 10 rows: 7 lines a page
        for (int i = 0; i < 10; ++i) print_formatted(c.flags | OUT_END_LINE, "line %d", i);
        EXPECT_EQ(prompts(), c.expected_prompts);
        EXPECT_EQ(count_of(screen, "line "), 10);
        if (c.no_paging_sink) pop_output_sink();
    }
}

TEST_F(ConsoleOutputTest, PagerKeys) {
    // Space: a new page of 7; return: one more line; other keys and help ask again.
    keys = "x\r?h \n";
    paged_lines(16);
    EXPECT_EQ(count_of(screen, "line "), 16);
    EXPECT_EQ(next_key, 6u);
    // Prompt after line 6 (x, return), after line 7 (?, h, space), then after 14 (newline).
    EXPECT_EQ(prompts(), 6);
    EXPECT_EQ(count_of(screen, "show the next page"), 2);
    EXPECT_LT(screen.find("more:"), screen.find("line 7"));
    EXPECT_FALSE(output_cancelled());
}

TEST_F(ConsoleOutputTest, QuitDropsPagedOutputUntilTheNextPage) {
    keys = "q";
    last_message_state.status = 0;
    paged_lines(10);
    // Seven lines fill the page; the eighth brings the prompt, 'q' cancels, and the last three are
    // dropped.
    EXPECT_EQ(count_of(screen, "line "), 7);
    EXPECT_TRUE(output_cancelled());
    EXPECT_EQ(last_message_state.status, 1);
    EXPECT_EQ(page_output(OUT_PAGED, "more", 4), 1);
    EXPECT_EQ(screen.find("more\n"), std::string::npos);

    // Unpaged output still goes out.
    print_formatted(OUT_END_LINE, "unpaged");
    EXPECT_NE(screen.find("unpaged"), std::string::npos);

    reset_pager();
    EXPECT_FALSE(output_cancelled());
    paged_lines(1);
    EXPECT_EQ(count_of(screen, "line "), 8);
}

TEST_F(ConsoleOutputTest, FormFeedStartsANewPage) {
    keys = " ";
    const char text[] = "first page\fsecond page";
    // One line does not fill the page, yet the flagged form feed ends that line and brings the
    // prompt at once; the character itself is not written.
    page_output(OUT_PAGED | OUT_FORM_FEED | OUT_END_LINE, text, sizeof text - 1);
    size_t first = screen.find("first page\n");
    size_t prompt = screen.find("more:");
    size_t second = screen.find("second page");
    // These must hold before the order is compared: npos is the largest size_t, so a missing
    // second part would pass the last comparison.
    ASSERT_NE(first, std::string::npos);
    ASSERT_NE(prompt, std::string::npos);
    ASSERT_NE(second, std::string::npos);
    EXPECT_LT(first, prompt);
    EXPECT_LT(prompt, second);
    EXPECT_EQ(screen.find('\f'), std::string::npos);

    // Without the flag the form feed is just a character.
    screen.clear();
    reset_pager();
    page_output(OUT_PAGED | OUT_END_LINE, text, sizeof text - 1);
    EXPECT_EQ(prompts(), 0);
    EXPECT_NE(screen.find('\f'), std::string::npos);
}

TEST_F(ConsoleOutputTest, PromptIsCentredAndOverwritten) {
    struct Case {
        int32_t width;
        size_t indent;
    };
    // The prompt text is 42 wide: at 80 columns the indent is (80 - 42) / 2 = 19, and at 42 it is
    // 0. At 200 columns half the spare width would be 79, but 64 is expected, as it is at 30
    // columns, where the prompt does not fit.
    for (Case c : {Case{80, 19}, Case{200, 64}, Case{30, 64}, Case{42, 0}}) {
        SCOPED_TRACE(c.width);
        terminal_size.columns = c.width;
        writes.clear();
        keys = " ";
        next_key = 0;
        reset_pager();
        paged_lines(8);
        size_t at = 0;
        while (at < writes.size() && writes[at].text.find("more:") == std::string::npos) ++at;
        ASSERT_LT(at, writes.size());
        const std::string& prompt = writes[at].text;
        EXPECT_EQ(prompt.find_first_not_of(' '), c.indent);
        EXPECT_EQ(prompt.size(), c.indent + 42);
        // Then blanks over the whole prompt, back at the start of the line.
        ASSERT_LT(at + 1, writes.size());
        EXPECT_EQ(writes[at + 1].text, "\r" + std::string(c.indent + 42, ' ') + "\r");
    }
}

TEST_F(ConsoleOutputTest, PagerWithoutKeyReaderDoesNotStop) {
    hook_table = HookTable{};
    paged_lines(30);
    EXPECT_EQ(count_of(screen, "line "), 30);
    EXPECT_FALSE(output_cancelled());
}

TEST_F(ConsoleOutputTest, ResetPagerSetsPageLength) {
    struct Case {
        int32_t rows;
        int32_t page_length;
    };
    // More than three rows give rows - 3, as 24 gives 21 and 4 gives 1; the smaller sizes here
    // give rows - 1, down to 0 for a single row.
    for (Case c : {Case{24, 21}, Case{4, 1}, Case{3, 2}, Case{1, 0}}) {
        terminal_size.lines = c.rows;
        print_formatted(0, "dropped");
        reset_pager();
        EXPECT_EQ(pager_state.page_length, c.page_length) << c.rows;
        EXPECT_EQ(pending_length, 0);
        EXPECT_EQ(pager_state.line_count, 0);
    }
}

// Runs fn with the process's descriptor fd sent to a file; returns what was written.
template <typename F> std::string written_to(int fd, F fn) {
    // Empties the stdio buffers first, so text buffered earlier does not land in the file. The
    // second flush must come before the descriptor is restored, or fn's buffered output would miss
    // the file.
    std::fflush(nullptr);
    char path[] = "/tmp/oriel_console_XXXXXX";
    int file = mkstemp(path);
    int saved = dup(fd);
    dup2(file, fd);
    fn();
    std::fflush(nullptr);
    dup2(saved, fd);
    close(saved);
    std::string text;
    // fd was a duplicate of file and shares its offset, which now stands at the end of the written
    // text.
    lseek(file, 0, SEEK_SET);
    char buffer[256];
    for (ssize_t n; (n = read(file, buffer, sizeof buffer)) > 0;) text.append(buffer, n);
    close(file);
    unlink(path);
    return text;
}

TEST_F(ConsoleOutputTest, TerminalWriterChoosesTheStream) {
    EXPECT_EQ(written_to(1, [] { terminal_writer(OUT_END_LINE, "out", 3); }), "out\n");
    EXPECT_EQ(written_to(2, [] { terminal_writer(OUT_ERROR, "err", 3); }), "err");
}

}  // namespace
