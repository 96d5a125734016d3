// The hook table: setters, callers and their defaults.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "include/hook_table.h"

namespace {

// Exercises the global hook table from two sides: the setters, by reading the raw slot words back,
// and the callers, first with empty slots and then with recording functions installed. The fixture
// empties the table before a test because the setter checks expect a previous content of 0. It
// empties it again afterwards so that no made-up pointer or test function stays installed for code
// that runs later in the process.
class HookTest : public ::testing::Test {
protected:
    void SetUp() override { hook_table = HookTable{}; }
    void TearDown() override { hook_table = HookTable{}; }
};

// The slot word a setter writes, read back by slot number.
intptr_t slot_word(int32_t slot) {
    // The table is viewed as an array of words, one for each slot. The size check stops the build
    // if a field is added without raising HOOK_SLOT_COUNT, or if a field is not word-sized.
    intptr_t words[HOOK_SLOT_COUNT];
    static_assert(sizeof words == sizeof hook_table);
    std::memcpy(words, &hook_table, sizeof words);
    return words[slot];
}

// Copies the bytes instead of casting, so one helper serves whatever word-sized type a setter
// takes.
template <typename T> intptr_t as_word(T value) {
    intptr_t word;
    static_assert(sizeof(T) == sizeof word);
    std::memcpy(&word, &value, sizeof word);
    return word;
}

// The result is only stored and compared, never called. Its size is checked in as_word, which
// check_setter applies to the same T.
template <typename T> T fake(intptr_t n) {
    T value;
    std::memcpy(&value, &n, sizeof value);
    return value;
}

// Sets a slot twice through its setter: the second call returns the first
// content, and the slot numbered by its enumerator holds the second.
template <typename T> void check_setter(T (*setter)(T), int32_t slot) {
    SCOPED_TRACE(slot);
    // The slot number is part of both values, so they differ from slot to slot: slot 3 gets 0x1003
    // and then 0x2003.
    T first = fake<T>(0x1000 + slot);
    T second = fake<T>(0x2000 + slot);
    // Expects an empty slot, so a slot can be checked only once per emptied table.
    EXPECT_EQ(as_word(setter(first)), 0);
    EXPECT_EQ(as_word(setter(second)), as_word(first));
    EXPECT_EQ(slot_word(slot), as_word(second));
}

// The setters share one table and leave their second value behind. A setter that wrote to a slot
// already checked would therefore return a nonzero word on its first call and fail.
TEST_F(HookTest, EverySetterReturnsThePreviousContentOfItsSlot) {
    check_setter(set_hook_external_0, HOOK_EXTERNAL_0);
    check_setter(set_hook_show_position, HOOK_SHOW_POSITION);
    check_setter(set_hook_confirm_exit, HOOK_CONFIRM_EXIT);
    check_setter(set_hook_read_key, HOOK_READ_KEY);
    check_setter(set_hook_external_4, HOOK_EXTERNAL_4);
    check_setter(set_hook_setting_5, HOOK_SETTING_5);
    check_setter(set_hook_bell, HOOK_BELL);
    check_setter(set_hook_list_function_keys, HOOK_LIST_FUNCTION_KEYS);
    check_setter(set_hook_read_line, HOOK_READ_LINE);
    check_setter(set_hook_before_console_output, HOOK_BEFORE_CONSOLE_OUTPUT);
    check_setter(set_hook_print_history, HOOK_PRINT_HISTORY);
    check_setter(set_hook_history_array, HOOK_HISTORY_ARRAY);
    check_setter(set_hook_help_open_failed, HOOK_HELP_OPEN_FAILED);
    check_setter(set_hook_add_history, HOOK_ADD_HISTORY);
    check_setter(set_hook_define_function_key, HOOK_DEFINE_FUNCTION_KEY);
    check_setter(set_hook_fatal_message, HOOK_FATAL_MESSAGE);
    check_setter(set_hook_breakpoint_changed, HOOK_BREAKPOINT_CHANGED);
    check_setter(set_hook_compile_error_position, HOOK_COMPILE_ERROR_POSITION);
    check_setter(set_hook_unit_transfer, HOOK_UNIT_TRANSFER);
    check_setter(set_hook_setting_19, HOOK_SETTING_19);
    check_setter(set_hook_setting_20, HOOK_SETTING_20);
    check_setter(set_hook_setting_21, HOOK_SETTING_21);
    check_setter(set_hook_setting_22, HOOK_SETTING_22);
    check_setter(set_hook_pump_events, HOOK_PUMP_EVENTS);
    check_setter(set_hook_external_24, HOOK_EXTERNAL_24);
}

TEST_F(HookTest, EmptySlotsGiveTheDefaults) {
    // The default is 1, while refuse_exit below returns 0, so the two tests can tell the default
    // from a hook's own answer.
    EXPECT_EQ(hook_confirm_exit(0), 1);
    EXPECT_EQ(hook_read_key(1), 0);
    EXPECT_EQ(hook_read_line(0, 0x10), 0);
    EXPECT_EQ(hook_history_array(), nullptr);
    EXPECT_FALSE(has_hook_bell());
    EXPECT_FALSE(has_hook_show_position());
    EXPECT_FALSE(has_hook_compile_error_position());
    // The callers without results do nothing.
    hook_external_0();
    hook_external_4();
    hook_external_24(1, 2, 3);
    hook_show_position("f", 1, "r");
    hook_bell();
    hook_list_function_keys(0, nullptr, nullptr);
    hook_before_console_output();
    hook_print_history();
    hook_help_open_failed();
    hook_add_history(nullptr);
    hook_define_function_key(0, nullptr, nullptr);
    hook_fatal_message("fatal");
    hook_breakpoint_changed("f", 1, 1);
    hook_compile_error_position("f", 1, "r", 2);
    hook_unit_transfer(0);
    hook_pump_events(1);
}

// Log shared by the recording functions below. Each appends its name and arguments, so the text
// shows the order of the calls as well.
std::string calls;
int32_t refuse_exit(int32_t argument) {
    calls += "confirm(" + std::to_string(argument) + ")";
    return 0;
}
int32_t key_a(int32_t wait) {
    calls += "key(" + std::to_string(wait) + ")";
    // Nonzero, to differ from the 0 that an empty slot gives.
    return 'a';
}
int32_t line_event(int32_t redeliver, int32_t idle) {
    calls += "line(" + std::to_string(redeliver) + "," + std::to_string(idle) + ")";
    return 2;
}
void show(const char* file, int32_t line, const char* routine) {
    calls += std::string("show(") + file + "," + std::to_string(line) + "," + routine + ")";
}
void compile_position(const char* file, int32_t line, const char* routine, int32_t column) {
    calls += std::string("compile(") + file + "," + std::to_string(line) + "," + routine + "," +
             std::to_string(column) + ")";
}
void fatal(const char* text) { calls += std::string("fatal(") + text + ")"; }
void pump(int32_t mode) { calls += "pump(" + std::to_string(mode) + ")"; }
void external(intptr_t a, intptr_t b, intptr_t c) {
    // The three numbers are joined without separators, so 1, 2, 3 is logged as ext(123).
    calls += "ext(" + std::to_string(a) + std::to_string(b) + std::to_string(c) + ")";
}
void bell() { calls += "bell"; }

TEST_F(HookTest, CallersPassArgumentsAndResults) {
    // The log is a global and outlives a test, so text from an earlier run in the same process has
    // to go first.
    calls.clear();
    set_hook_confirm_exit(refuse_exit);
    set_hook_read_key(key_a);
    set_hook_read_line(line_event);
    set_hook_show_position(show);
    set_hook_compile_error_position(compile_position);
    set_hook_fatal_message(fatal);
    set_hook_pump_events(pump);
    set_hook_external_24(external);
    set_hook_bell(bell);
    EXPECT_EQ(hook_confirm_exit(0), 0);
    EXPECT_EQ(hook_read_key(1), 'a');
    // The log is decimal, so 0x10 appears as 16 in the expected text.
    EXPECT_EQ(hook_read_line(1, 0x10), 2);
    hook_show_position("a.pro", 7, "R");
    hook_compile_error_position("b.pro", 8, "S", 3);
    hook_fatal_message("boom");
    hook_pump_events(0);
    hook_external_24(1, 2, 3);
    hook_bell();
    // One comparison covers the arguments, the order and the number of calls: a hook called twice
    // or not at all changes the text.
    EXPECT_EQ(calls,
              "confirm(0)key(1)line(1,16)show(a.pro,7,R)compile(b.pro,8,S,3)fatal(boom)pump(0)ext(123)bell");
    EXPECT_TRUE(has_hook_bell());
    EXPECT_TRUE(has_hook_show_position());
    EXPECT_TRUE(has_hook_compile_error_position());
}

}  // namespace
