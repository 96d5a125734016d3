// Start-up: exit handlers, the data-layout checks, the start-up notices and
// the registration of the builtin families.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/runtime/console_output.h"
#include "core/runtime/front_end_services.h"
#include "core/runtime/messages.h"
#include "core/runtime/names_dictionaries.h"
#include "core/runtime/strings.h"
#include "core/session/startup.h"
#include "include/message_codes.h"

namespace fs = std::filesystem;

namespace {

// Records one letter for each handler run, so its content gives both the order and the number of
// the runs. It is shared by the three handlers and cleared at the start of the test.
std::vector<char> handler_calls;
void handler_a() { handler_calls.push_back('a'); }
void handler_b() { handler_calls.push_back('b'); }
void handler_c() { handler_calls.push_back('c'); }

// Where capture_output writes; null outside a test, which makes the sink drop its text. The sink
// adds a newline after each piece it receives, so expected output counts one line per output call.
std::string* captured = nullptr;
void capture_output(int32_t, const char* text, int32_t length) {
    if (captured) captured->append(text, static_cast<size_t>(length)).append("\n");
}

// Adding handler_a a second time must neither give it a second run nor move it to the newest
// place: a, b, a, c runs as "cba", not "acba" or "cab".
TEST(StartupTest, ExitHandlersRunNewestFirstAndOnce) {
    handler_calls.clear();
    add_exit_handler(handler_a);
    add_exit_handler(handler_b);
    add_exit_handler(handler_a);   // already there
    add_exit_handler(handler_c);
    run_exit_handlers();
    EXPECT_EQ(std::string(handler_calls.begin(), handler_calls.end()), "cba");
    run_exit_handlers();           // the list is empty now
    EXPECT_EQ(handler_calls.size(), 3u);
    // The nodes are reused: a handler can be added again after the run.
    add_exit_handler(handler_b);
    run_exit_handlers();
    EXPECT_EQ(std::string(handler_calls.begin(), handler_calls.end()), "cbab");
}

TEST(StartupTest, LayoutProbeFailuresAreReportedAndGoOn) {
    std::string output;
    captured = &output;
    push_output_sink(capture_output, 0, 1);
    struct Case {
        LayoutProbe probe;
        int32_t code;   // 0: no message
    };
    // The first row is the probe that passes; each later row changes one of its four values, so
    // the code expected belongs to that value alone.
    const Case cases[] = {
        {{1, 8, 4, 8}, 0},
        {{2, 8, 4, 8}, MC_BYTE_ORDER_CHECK_FAILED},
        {{1, 4, 4, 8}, MC_DOUBLE_SIZE_CHECK_FAILED},
        {{1, 8, 2, 8}, MC_ALIGNMENT_CHECK_FAILED},
        {{1, 8, 4, 16}, MC_ALIGNMENT_CHECK_FAILED},
    };
    // The alignment table is global to the process, so the entry is put back for the tests that
    // follow.
    const int32_t saved = type_alignments[TYPE_DOUBLE];
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        last_message_state.last_code = 0;
        // A wrong value is planted before each call, so finding 8 afterwards proves that the check
        // wrote it. That also holds for the failing probes, even the one whose last value is 16.
        type_alignments[TYPE_DOUBLE] = 16;
        check_layout_probe(c.probe);
        EXPECT_EQ(last_message_state.last_code, c.code);
        EXPECT_EQ(type_alignments[TYPE_DOUBLE], 8);
    }
    type_alignments[TYPE_DOUBLE] = saved;
    pop_output_sink();
    captured = nullptr;
    // This machine passes.
    const LayoutProbe here = probe_data_layout();
    EXPECT_EQ(here.byte_order, 1);
    EXPECT_EQ(here.double_alignment, 8);
}

TEST(StartupTest, NoticeFilesArePrintedWhenTheyExist) {
    char pattern[] = "/tmp/oriel_startup_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string root = pattern;
    StringDescriptor saved_root = installation_directory;
    StringDescriptor saved_site = site_notice_directory;
    // The saved descriptors are plain copies that still point at the old texts. Emptying the
    // globals first keeps string_set and the later string_free to the strings of this test.
    installation_directory = {0, 0, nullptr};
    site_notice_directory = {0, 0, nullptr};
    string_set(&installation_directory, root.c_str());
    string_set(&site_notice_directory, "site");

    std::string output;
    captured = &output;
    push_output_sink(capture_output, 0, 1);
    print_startup_notices();
    EXPECT_EQ(output, "");   // no notice files

    fs::create_directories(root + "/help");
    fs::create_directories(root + "/site");
    // The line of 250 characters shows how long lines are cut: it comes out as pieces of 199 and
    // 51. The site notice has no newline at its end and must still be printed, after the
    // installation's notice.
    std::ofstream(root + "/help/notice.txt") << "Welcome.\n" << std::string(250, 'x') << "\n";
    std::ofstream(root + "/site/notice.txt") << "Site notice";
    print_startup_notices();
    const std::string expected =
        "Welcome.\n" + std::string(199, 'x') + "\n" + std::string(51, 'x') + "\nSite notice\n";
    EXPECT_EQ(output, expected);

    output.clear();
    quiet_start = 1;
    print_startup_notices();
    quiet_start = 0;
    EXPECT_EQ(output, "");

    pop_output_sink();
    captured = nullptr;
    string_free(&installation_directory, 1);
    string_free(&site_notice_directory, 1);
    installation_directory = saved_root;
    site_notice_directory = saved_site;
    fs::remove_all(root);
}

TEST(StartupTest, EveryBuiltinOfEveryFamilyIsRegistered) {
    create_global_dictionaries();
    register_builtin_routines();
    struct Side {
        const BuiltinTable* const* families;
        Dictionary* table;
    };
    const Side sides[] = {{builtin_function_families, builtin_functions},
                          {builtin_procedure_families, builtin_procedures}};
    int32_t entries = 0;
    for (const Side& side : sides) {
        for (const BuiltinTable* const* family = side.families; *family; ++family) {
            for (int32_t i = 0; i < (*family)->count; ++i) {
                const BuiltinEntry& entry = (*family)->entries[i];
                SCOPED_TRACE(entry.name);
                // Only the name is compared in this pass, because a name given twice finds the
                // later entry and not the one at hand. The second pass checks which entry it is.
                auto* found = static_cast<const BuiltinEntry*>(dictionary_find_text(side.table, entry.name));
                ASSERT_NE(found, nullptr);
                EXPECT_STREQ(found->name, entry.name);
                ++entries;
            }
        }
    }
    // Keeps the test from passing on empty family lists, where the loops would check nothing.
    EXPECT_GT(entries, 50);
    // A name given twice keeps the later family's entry.
    for (const Side& side : sides) {
        for (const BuiltinTable* const* family = side.families; *family; ++family) {
            for (int32_t i = 0; i < (*family)->count; ++i) {
                const BuiltinEntry* last = &(*family)->entries[i];
                // Searches the rest of the same family from i + 1 and the later families from 0,
                // and each match replaces the one before. A name in the first and third families
                // thus ends at the third one's entry, which the dictionary must hold.
                for (const BuiltinTable* const* later = family; *later; ++later)
                    for (int32_t j = (later == family ? i + 1 : 0); j < (*later)->count; ++j)
                        if (std::strcmp((*later)->entries[j].name, last->name) == 0) last = &(*later)->entries[j];
                EXPECT_EQ(dictionary_find_text(side.table, last->name), last) << last->name;
            }
        }
    }
}

}  // namespace
