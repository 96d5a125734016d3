// The system services: commands through the shell, file search, the
// environment, chunked block transfers and where native code may come from.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/runtime/messages.h"
#include "core/runtime/system_variables.h"
#include "core/runtime/temporaries.h"
#include "core/runtime/variables.h"
#include "include/hook_table.h"
#include "include/message_codes.h"
#include "io/os/system_services.h"
#include "tests/unit/support/engine_test_support.h"

namespace fs = std::filesystem;

namespace {

// Gives each test a fresh temporary directory as its current directory, so the relative names the
// tests create, search and load stay out of the source tree. SetUp also puts the hook table back
// to its defaults and clears the last message code, because both are globals that an earlier test
// may have changed. The tests then call a system service directly and compare its result, and
// often the last message code, with literal expectations.
class SystemServicesTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/oriel_system_services_XXXXXX";
        // mkdtemp writes the chosen name over the X's, so the pattern has to be a writable array
        // and not a string literal.
        ASSERT_NE(mkdtemp(pattern), nullptr);
        directory = pattern;
        previous = fs::current_path();
        fs::current_path(directory);
        hook_table = HookTable{};
        last_message_state.last_code = 0;
    }
    void TearDown() override {
        // Step out of the directory before deleting it, so the process is not left with a current
        // directory that no longer exists.
        fs::current_path(previous);
        std::error_code ignored;
        // The error_code overload reports a failed removal through its argument instead of
        // throwing out of TearDown.
        fs::remove_all(directory, ignored);
    }
    std::string directory;
    fs::path previous;
};

// Copies a string variable into a vector, so the variable can be freed while the texts live on. A
// scalar becomes a vector of one, so an empty scalar string gives {""}, the value the tables below
// use for "no output" and "no match".
std::vector<std::string> texts_of(VariableRecord* v) {
    std::vector<std::string> out;
    if (!(v->flags & VAR_ARRAY)) {
        out.push_back(engine_test::text_of(v->value.string));
        return out;
    }
    // The elements are taken to be strings without looking at the type, so pass only string
    // arrays.
    const auto* strings = static_cast<const StringDescriptor*>(v->value.array.descriptor->data);
    for (int32_t i = 0; i < v->value.array.descriptor->element_count; ++i)
        out.push_back(engine_test::text_of(strings[i]));
    return out;
}

TEST_F(SystemServicesTest, CommandsReportTheirExitStatusAndOutput) {
    struct Case {
        const char* command;
        int32_t status;
        std::vector<std::string> lines;
    };
    // A last line without a newline still counts, while a final newline adds no empty line: three
    // newlines around x give "", "" and "x". In the last case the shell kills itself with signal
    // 9, which is reported as 128 + 9 = 137.
    const Case cases[] = {
        {"exit 0", 0, {""}},
        {"exit 42", 42, {""}},
        {"printf 'a\\nb'", 0, {"a", "b"}},
        {"printf '\\n\\nx\\n'", 0, {"", "", "x"}},
        {"kill -9 $$", 128 + 9, {""}},
    };
    for (const Case& c : cases) {
        VariableRecord output{};
        const ProcessResult result = run_process(c.command, &output, 1);
        EXPECT_EQ(result.started, 1) << c.command;
        EXPECT_EQ(result.exit_status, c.status) << c.command;
        EXPECT_EQ(texts_of(&output), c.lines) << c.command;
        free_variable_value(&output);
    }
    // The shell ran: 126 and 127 are exit statuses, whether the command gave
    // them or the shell could not find or execute it (the shell says so
    // itself), never a failed start.
    const Case shell_codes[] = {
        {"exit 127", 127, {""}},
        {"exit 126", 126, {""}},
        {"no_such_command_anywhere 2>/dev/null", 127, {""}},
    };
    for (const Case& c : shell_codes) {
        VariableRecord output{};
        // Cleared for each command, so the zero checked below belongs to this run alone.
        last_message_state.last_code = 0;
        const ProcessResult result = run_process(c.command, &output, 1);
        EXPECT_EQ(result.started, 1) << c.command;
        EXPECT_EQ(result.exit_status, c.status) << c.command;
        EXPECT_EQ(last_message_state.last_code, 0) << c.command;
        free_variable_value(&output);
    }
    // A captured line longer than a string comes back in pieces.
    VariableRecord output{};
    // Pieces hold at most 0xfffe = 65534 characters: 140000 splits into 65534, 65534 and 8932. The
    // first echo ends that long line, so "end" is a fourth element of its own.
    run_process("head -c 140000 /dev/zero | tr '\\0' y; echo; echo end", &output, 1);
    const std::vector<std::string> pieces = texts_of(&output);
    ASSERT_EQ(pieces.size(), 4u);
    EXPECT_EQ(pieces[0], std::string(0xfffe, 'y'));
    EXPECT_EQ(pieces[1], std::string(0xfffe, 'y'));
    EXPECT_EQ(pieces[2], std::string(140000 - 2 * 0xfffe, 'y'));
    EXPECT_EQ(pieces[3], "end");
    free_variable_value(&output);
}

TEST_F(SystemServicesTest, FileSearchFollowsTheWildcardRules) {
    fs::create_directories("data/sub");
    std::ofstream("data/a.txt") << "a";
    std::ofstream("data/b.txt") << "b";
    std::ofstream("top.txt") << "t";
    struct Case {
        const char* pattern;
        std::vector<std::string> found;
    };
    // A backslash separates directories just as a slash does. Directories come back with a
    // trailing slash, a plain directory name finds the directory and not its contents, and an
    // empty pattern lists the current directory.
    const Case cases[] = {
        {"*.txt", {"top.txt"}},
        {"data/*.txt", {"data/a.txt", "data/b.txt"}},
        {"data\\?.txt", {"data/a.txt", "data/b.txt"}},
        {"data/*", {"data/a.txt", "data/b.txt", "data/sub/"}},
        {"data", {"data/"}},
        {"top.txt", {"top.txt"}},
        {"", {"data/", "top.txt"}},
        {"*.none", {""}},
    };
    for (const Case& c : cases) {
        StringDescriptor pattern = engine_test::shared_text(c.pattern);
        // Starts at -1 so that a count of 0 must have been stored by the search.
        int32_t count = -1;
        VariableRecord* result = find_files(&pattern, &count);
        EXPECT_EQ(texts_of(result), c.found) << c.pattern;
        // No match still yields one empty string, so only the count tells it from a real result.
        EXPECT_EQ(count, c.found == std::vector<std::string>{""} ? 0 : static_cast<int32_t>(c.found.size()));
        release_temporary(result);
    }
    // A pattern longer than the limit is cut, never written past it.
    std::string long_pattern(2000, '*');
    StringDescriptor pattern = engine_test::shared_text(long_pattern.c_str());
    int32_t count = 0;
    release_temporary(find_files(&pattern, &count));
}

TEST_F(SystemServicesTest, EnvironmentEntriesAreSetAndRemoved) {
    // The first equals sign ends the name, and later ones belong to the value, here "a=b".
    StringDescriptor set = engine_test::shared_text("ORIEL_UNIT_ENV=a=b");
    set_environment_entry(&set);
    ASSERT_NE(std::getenv("ORIEL_UNIT_ENV"), nullptr);
    EXPECT_STREQ(std::getenv("ORIEL_UNIT_ENV"), "a=b");
    // An entry without an equals sign removes the variable.
    StringDescriptor remove = engine_test::shared_text("ORIEL_UNIT_ENV");
    set_environment_entry(&remove);
    EXPECT_EQ(std::getenv("ORIEL_UNIT_ENV"), nullptr);
    StringDescriptor no_name = engine_test::shared_text("=value");
    last_message_state.last_code = 0;
    set_environment_entry(&no_name);
    EXPECT_EQ(last_message_state.last_code, MC_ALLOCATION_FAILED);
}

TEST_F(SystemServicesTest, ChunkedTransfersCountWholeElements) {
    const int32_t count = 3 * CHUNK_BYTES / 8 + 5;   // several chunks and a short last one
    std::vector<double> out(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) out[static_cast<size_t>(i)] = i * 0.5;
    FILE* file = std::fopen("block.bin", "w+b");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(write_chunked(out.data(), 8, count, file), count);
    // ftruncate works on the descriptor, beneath the stream's buffer. Data still buffered would be
    // written after the cut and lengthen the file again.
    std::fflush(file);
    // Cut the file inside the last element: only whole elements count.
    ASSERT_EQ(ftruncate(fileno(file), static_cast<off_t>(count) * 8 - 3), 0);
    std::rewind(file);
    std::vector<double> back(static_cast<size_t>(count), -1);
    // Cutting 3 bytes leaves 5 of the last element's 8, so that element is not counted.
    EXPECT_EQ(read_chunked(back.data(), 8, count, file), count - 1);
    // Index count - 2 is the last whole element; a match shows that the data stayed aligned across
    // the chunk boundaries.
    EXPECT_EQ(back[static_cast<size_t>(count - 2)], out[static_cast<size_t>(count - 2)]);
    std::fclose(file);
}

TEST_F(SystemServicesTest, NativeCodeComesOnlyFromNamedPathsOrTheInstallation) {
#ifdef ORIEL_SAMPLE_EXTENSION
    fs::copy_file(ORIEL_SAMPLE_EXTENSION, "here.so");
    void* module = nullptr;
    // A bare name in the current directory is not loaded from there.
    const StringDescriptor saved = installation_directory;
    // Points at a directory without the library, so the bare name cannot be found there either.
    installation_directory = engine_test::shared_text("/nonexistent-installation");
    last_message_state.last_code = 0;
    EXPECT_EQ(load_external_entry("here.so", "sample_entry", &module, 1, MSG_CONTINUE), nullptr);
    EXPECT_EQ(last_message_state.last_code, MC_LIBRARY_NOT_LOADED);
    // Named as a path it is.
    EXPECT_NE(load_external_entry("./here.so", "sample_entry", &module, 1, MSG_CONTINUE), nullptr);
    remember_loaded_library(module);
    // A bare name is found in the installation directory.
    installation_directory = engine_test::shared_text(directory.c_str());
    // The installation directory is now the test directory, which holds the copy. With a null
    // entry name, the lookup has only the routine name to go by.
    EXPECT_NE(load_library_entry("SAMPLE_ENTRY", "here.so", nullptr, 1, MSG_CONTINUE), nullptr);
    last_message_state.last_code = 0;
    // Here the library itself is found by its path and only the entry is missing, hence a
    // different code from the failed load above.
    EXPECT_EQ(load_library_entry("X", "./here.so", "no_such_entry", 1, MSG_CONTINUE), nullptr);
    EXPECT_EQ(last_message_state.last_code, MC_ENTRY_NOT_FOUND);
    // The fixture does not restore this global, so the test has to put it back itself.
    installation_directory = saved;
#else
    GTEST_SKIP() << "the sample extension is not built";
#endif
}

}  // namespace
