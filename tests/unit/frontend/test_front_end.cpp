// The front end on the headless window system: start-up and the host entry
// points, the console line queue and its read-line hook, the preferences
// file, the window utilities, function keys and the window classes.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/runtime/front_end_services.h"
#include "core/runtime/strings.h"
#include "core/runtime/system_variables.h"
#include "frontend/console_queue.h"
#include "frontend/front_end.h"
#include "frontend/function_keys.h"
#include "frontend/preferences.h"
#include "frontend/widgets/widget_records.h"
#include "frontend/window_classes.h"
#include "frontend/window_utilities.h"
#include "include/hook_table.h"
#include "include/message_codes.h"
#include "io/input_line.h"
#include "platform/dialogs_clipboard.h"
#include "platform/kernel_services.h"
#include "platform/menus.h"
#include "platform/system_facts.h"
#include "platform/window_events.h"
#include "platform/window_messages.h"
#include "tests/unit/support/engine_test_support.h"

namespace {

// Reads by the stored length and not up to a terminator; a descriptor without a text gives the
// empty string.
std::string text_of(const StringDescriptor& s) {
    return s.text != nullptr ? std::string(s.text, s.length) : std::string();
}

// Puts back what the front end changes in the engine, so that the tests
// after these find it as it was.
struct EngineState {
    // The member initialisers take the snapshot, so the object must be declared before a test
    // changes anything. The three paths are kept as std::string copies, because the descriptors'
    // own buffers can be freed or replaced during the test.
    HookTable hooks = hook_table;
    uint32_t events = event_state_word;
    TerminalSize terminal = terminal_size;
    uint8_t non_interactive = non_interactive_mode;
    std::string path = text_of(routine_search_path), help = text_of(help_path_setting),
                root = text_of(installation_directory);
    std::string config = std::getenv("XDG_CONFIG_HOME") ? std::getenv("XDG_CONFIG_HOME") : "";
    // Tells a variable that was not set from one set to the empty text, since config is empty in
    // both cases; the destructor unsets it only in the first case.
    bool had_config = std::getenv("XDG_CONFIG_HOME") != nullptr;
    ~EngineState() {
        hook_table = hooks;
        event_state_word = events;
        terminal_size = terminal;
        non_interactive_mode = non_interactive;
        for (auto [d, text] : {std::make_pair(&routine_search_path, &path), std::make_pair(&help_path_setting, &help),
                               std::make_pair(&installation_directory, &root)}) {
            // The current text is freed and the descriptor zeroed before anything is stored. A
            // path that was empty at the start therefore ends as a null descriptor, without a call
            // to string_set.
            string_free(d, 1);
            *d = StringDescriptor{0, 0, nullptr};
            if (!text->empty()) string_set(d, text->c_str());
        }
        if (had_config) setenv("XDG_CONFIG_HOME", config.c_str(), 1); else unsetenv("XDG_CONFIG_HOME");
    }
};

// A configuration directory of the test's own.
struct ConfigDirectory {
    std::string path;
    // mkdtemp writes the final name into the local array, which is copied to path. Setting
    // XDG_CONFIG_HOME must come before the preferences are first used in the test. Tests that also
    // hold an EngineState declare it first, so it is destroyed last and puts the variable back
    // after this directory has gone.
    ConfigDirectory() {
        char name[] = "/tmp/oriel_front_end_XXXXXX";
        path = mkdtemp(name);
        setenv("XDG_CONFIG_HOME", path.c_str(), 1);
    }
    ~ConfigDirectory() { std::system(("rm -rf '" + path + "'").c_str()); }
    std::string file() const { return path + "/oriel/oriel.ini"; }
    std::string backup() const { return path + "/oriel/oriel.bak"; }
};

// A file that cannot be opened gives the empty string, not an error, so a comparison with expected
// contents is what shows it missing.
std::string read_file(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// --- start-up and the host entry points ----------------------------------

TEST(FrontEndStartUp, CommandLinesSplitIntoAtMostTenTokens) {
    // The tab and the doubled space each act as one gap, so c is the third token. Twelve words are
    // given and ten are counted: index 9 holds j, while k and l are left out.
    char twelve[] = "a b\tc  d e f g h i j k l";
    char* tokens[COMMAND_TOKEN_LIMIT];
    EXPECT_EQ(split_command_line(twelve, tokens), 10);
    EXPECT_STREQ(tokens[0], "a");
    EXPECT_STREQ(tokens[9], "j");
    EXPECT_EQ(split_command_line(nullptr, tokens), 0);
    char empty[] = "";
    EXPECT_EQ(split_command_line(empty, tokens), 0);
}

// front_end_initialise runs once per process: each case runs in a child,
// whose exit status is the number of the first check that failed.
#define CHILD_CHECK(n, condition) \
    do {                           \
        if (!(condition)) std::exit(n); \
    } while (0)

void initialise_on_nt_351() {
    ConfigDirectory config;
    PlatformConfig c = default_platform_config();
    c.version = PlatformVersion{PLATFORM_NT, 3, 51, 1};
    hws_init(&c);
    // Three words are set here so that the zero token count below proves the parameter record was
    // used in place of the process command line.
    set_process_command_line("one two three");
    FrontEndInitParameters none{{0, 0, 0}, nullptr};
    // Passing FRONT_END_HOST_DRIVES_EVENTS is what makes host_drives_events 1 below; the other
    // child leaves the flag out and finds 0.
    CHILD_CHECK(1, front_end_initialise(FRONT_END_HOST_DRIVES_EVENTS | FRONT_END_NO_MAIN_ENTRY, 0, 0, &none) == 1);
    CHILD_CHECK(2, command_token_count == 0);   // a record without a text: no tokens
    CHILD_CHECK(3, host_drives_events == 1);
    CHILD_CHECK(4, platform_version_word == 0x10002u);
    // The three hook checks show that initialisation itself installs the front end's functions in
    // the engine's table, with no further call from the host.
    CHILD_CHECK(5, hook_table.read_line == wait_for_console_line);
    CHILD_CHECK(6, hook_table.define_function_key == define_function_key_builtin);
    CHILD_CHECK(7, hook_table.bell == front_end_bell);
    CHILD_CHECK(8, widget_events_enabled == 1 && grey_palette != 0);
    CHILD_CHECK(9, find_class(window_class_name(CLASS_CONTAINER)) != nullptr);
    struct stat st;
    CHILD_CHECK(10, stat(config.file().c_str(), &st) == 0);   // the preferences were written back
    std::exit(0);
}

void initialise_on_the_windows_family() {
    ConfigDirectory config;
    PlatformConfig c = default_platform_config();
    c.version = PlatformVersion{PLATFORM_WINDOWS, 4, 10, 1};
    hws_init(&c);
    set_process_command_line("one two three");
    // With a null record the tokens come from the process command line, so "one two three" gives
    // 3. The other child passes a record whose text is null and gets none.
    CHILD_CHECK(1, front_end_initialise(FRONT_END_NO_MAIN_ENTRY, 0, 0, nullptr) == 1);
    CHILD_CHECK(2, command_token_count == 3 && host_drives_events == 0);
    CHILD_CHECK(3, platform_version_word == 1u);
    std::exit(0);
}

TEST(FrontEndStartUp, InitialisationWithoutTheMainEntry) {
    // A fresh process for each child, not a copy of this one: the tests run
    // before it have registered window classes of their own.
    const std::string style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(initialise_on_nt_351(), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(initialise_on_the_windows_family(), ::testing::ExitedWithCode(0), "");
    // The style is a process-wide flag, so it is put back for the death tests that run later.
    GTEST_FLAG_SET(death_test_style, style);
}

TEST(FrontEndStartUp, ASecondAttachIsRefused) {
    // Drops interactions recorded by earlier tests, so that the size of 1 below counts only the
    // message shown for the refused attach.
    clear_interactions();
    EXPECT_EQ(library_attach_detach(7, 1, nullptr), 1);
    EXPECT_EQ(module_instance, 7u);
    EXPECT_EQ(library_attach_detach(7, 1, nullptr), 0);
    ASSERT_EQ(recorded_interactions().size(), 1u);
    EXPECT_EQ(recorded_interactions()[0].flags & MB_ICONSTOP, static_cast<int32_t>(MB_ICONSTOP));
    // A detach clears the attached state: the next attach succeeds again, and the last detach
    // leaves the library detached for other tests.
    EXPECT_EQ(library_attach_detach(7, 0, nullptr), 1);
    EXPECT_EQ(library_attach_detach(7, 1, nullptr), 1);
    EXPECT_EQ(library_attach_detach(7, 0, nullptr), 1);
}

TEST(FrontEndStartUp, ParametersByCode) {
    EngineState saved;
    int32_t pair[2] = {-1, -1};
    // The codes differ by direction: 5 and 6 cannot be read, and 7 cannot be set, yet 6 is set
    // further down as the graphics size. A refused read returns 0 and does not touch the caller's
    // array.
    EXPECT_EQ(get_front_end_parameter(5, pair), 0);
    EXPECT_EQ(get_front_end_parameter(6, pair), 0);
    EXPECT_EQ(pair[0], -1);   // left unchanged
    EXPECT_EQ(set_front_end_parameter(7, pair), 0);
    // The pair is lines first, then columns: 40 goes to terminal_size.lines, and reading code 2
    // back gives 132 in the second place.
    const int32_t rows[2] = {40, 132};
    EXPECT_EQ(set_front_end_parameter(2, rows), 1);
    EXPECT_EQ(terminal_size.lines, 40);
    EXPECT_EQ(get_front_end_parameter(2, pair), 1);
    EXPECT_EQ(pair[1], 132);
    const int32_t size[2] = {300, 200};
    set_front_end_parameter(6, size);
    EXPECT_EQ(graphics_window_size[1], 200);
    const int32_t word = 99;
    set_front_end_parameter(0, &word);
    int32_t back = 0;
    get_front_end_parameter(0, &back);
    EXPECT_EQ(back, 99);
    StringDescriptor path = engine_test::shared_text("lib_a:lib_b");
    EXPECT_EQ(set_front_end_parameter(4, &path), 1);
    // Starts as a null descriptor for the getter to fill. The text it receives is separate from
    // the engine's setting, so the test frees it itself, while EngineState deals with the setting.
    StringDescriptor copy{0, 0, nullptr};
    get_front_end_parameter(4, &copy);
    EXPECT_EQ(text_of(copy), text_of(routine_search_path));
    EXPECT_NE(copy.text, routine_search_path.text);   // the host's own copy
    string_free(&copy, 1);
}

TEST(FrontEndStartUp, ConsoleModeBitsAreTheMaskedBits) {
    EngineState saved;
    event_state_word = 0;
    // The setter returns the bit as it was before the call, masked in place and not reduced to 0
    // or 1. From a zeroed word the first set gives 0, and clearing the same code later gives 0x40.
    EXPECT_EQ(set_console_mode_bit(1, 1), 0u);
    EXPECT_EQ(get_console_mode_bit(1), 0x40u);
    // Code 3 can be set but not read: the 0x04 bit appears in event_state_word, while the getter
    // still answers 0. An unknown code such as 9 also gives 0.
    EXPECT_EQ(set_console_mode_bit(3, 1), 0u);
    EXPECT_EQ(event_state_word & EVENT_STATE_HOST_MODE, 0x04u);
    EXPECT_EQ(get_console_mode_bit(3), 0u);
    EXPECT_EQ(set_console_mode_bit(1, 0), 0x40u);
    EXPECT_EQ(set_console_mode_bit(9, 1), 0u);
    EXPECT_EQ(set_history_length(30), history_length_setting == 30 ? 30 : 20);
    // While the lock is on, a new length is refused with 0. It must be released before the final
    // call, or the return to 20 would be refused as well.
    history_length_locked = 1;
    EXPECT_EQ(set_history_length(5), 0);
    history_length_locked = 0;
    set_history_length(20);
}

intptr_t counting_proc(PlatformHandle w, uint32_t m, uintptr_t a, intptr_t b) {
    // The window's user data holds the address of the test's counter, so it must be set before
    // this message is dispatched. Messages sent during creation have other numbers and go to the
    // default procedure without touching the pointer.
    if (m == WM_USER + 9) ++*reinterpret_cast<int32_t*>(get_window_long(w, GWL_USERDATA));
    return def_window_proc(w, m, a, b);
}

TEST(FrontEndStartUp, PumpingPendingEventsWaitsWhileTheHostPumps) {
    EngineState saved;
    register_class(WindowClass{"COUNTING", 0, counting_proc, 0, 0, 0, 0});
    PlatformHandle w = create_window(0, "COUNTING", "", 0, 0, 0, 10, 10, 0, 0, nullptr);
    int32_t count = 0;
    set_window_long(w, GWL_USERDATA, reinterpret_cast<intptr_t>(&count));
    post_message(w, WM_USER + 9, 0, 0);
    post_message(w, WM_USER + 9, 0, 0);
    // With this bit set the pump leaves both posted messages in the queue and the count stays 0.
    // Once the bit is cleared, each call delivers one of them, giving 1 and then 2.
    event_state_word = EVENT_STATE_HOST_PUMPS;
    pump_pending_events(0);
    EXPECT_EQ(count, 0);
    event_state_word = 0;
    pump_pending_events(0);   // one message at a time
    EXPECT_EQ(count, 1);
    pump_pending_events(0);
    EXPECT_EQ(count, 2);
    destroy_window(w);
}

TEST(FrontEndStartUp, DisplayCapabilitiesAndTheGreyRamp) {
    PlatformConfig c = default_platform_config();
    hws_init(&c);
    read_display_capabilities();
    EXPECT_EQ(display_capabilities.palette_size, 256);
    EXPECT_EQ(display_capabilities.ramp_colours, 236);
    EXPECT_EQ(display_capabilities.no_palette, 0);
    // A caption of 19 less 1, plus two borders of 4, makes 26.
    EXPECT_EQ(display_capabilities.vertical_frame, 19 - 1 + 2 * 4);
    EXPECT_NEAR(display_capabilities.pixels_per_cm_x, 1280 / 33.8, 1e-3);
    // Switches the headless display to true colour. The capabilities are read again afterwards,
    // because they are a stored copy that does not follow the configuration by itself.
    c.palette_capable = 0;
    c.bits_per_pixel = 32;
    hws_init(&c);
    read_display_capabilities();
    // 32 bits per pixel are reported as a depth of 24, and the colour count follows the depth: 1
    // << 24 is 16777216.
    EXPECT_EQ(display_capabilities.depth, 24);
    EXPECT_EQ(display_capabilities.true_colour, 1);
    EXPECT_EQ(display_capabilities.ramp_colours, 256);
    EXPECT_EQ(display_capabilities.display_colours, 1 << 24);
    hws_init(nullptr);
    ASSERT_EQ(create_grey_palette(0), 1);
    uint8_t r, g, b;
    // The three components are uninitialised until this call succeeds, hence the assertion that
    // stops the test. In the ramp the index is the intensity, so entry 128 is grey 128.
    ASSERT_TRUE(palette_entry(grey_palette, 128, &r, &g, &b));
    EXPECT_EQ(r, 128);
    EXPECT_EQ(g, b);
}

// --- the console line queue and the read-line hook ------------------------

struct ConsoleLog {
    // Each entry pairs a message with its first parameter, in order of arrival, so that a test can
    // compare the whole conversation at once.
    std::vector<std::pair<uint32_t, uintptr_t>> heard;
    std::string prompt;
};
// Global because a window procedure is a plain function with no place for the fixture; SetUp
// replaces it with an empty log for each test.
ConsoleLog console_log;

intptr_t console_proc(PlatformHandle w, uint32_t m, uintptr_t a, intptr_t b) {
    if (m == CONSOLE_INPUT_WANTED || m == CONSOLE_READY) {
        console_log.heard.emplace_back(m, a);
        // The prompt arrives as a pointer in the last parameter and is copied at once. For
        // CONSOLE_READY that parameter is not read as text.
        if (m == CONSOLE_INPUT_WANTED) console_log.prompt = reinterpret_cast<const char*>(b);
        return 0;
    }
    return def_window_proc(w, m, a, b);
}

class ConsoleQueue : public ::testing::Test {
protected:
    void SetUp() override {
        // Static because the fixture is built anew for each test, while a window class stays
        // registered for the life of the process.
        static bool registered = false;
        if (!registered) registered = register_class(WindowClass{"TESTCONSOLE", 0, console_proc, 0, 0, 0, 0});
        console = create_window(0, "TESTCONSOLE", "", 0, 0, 0, 10, 10, 0, 0, nullptr);
        host_set_console_window(console);
        console_log = ConsoleLog{};
        // Without a pump the wait can be met only from what the test has queued. Tests that need
        // events arriving during the wait install their own function here.
        hook_table.pump_events = nullptr;
        input_line_record.prompt = engine_test::shared_text("PROMPT> ");
        // The line starts empty but already points at the fixed buffer, which gives the hook a
        // place to put what it reads.
        input_line_record.line = StringDescriptor{0, 0, input_line_buffer};
        input_line_record.maximum_length = INPUT_LINE_MAXIMUM;
    }
    void TearDown() override {
        // A line left over from one test would otherwise be the first one read by the next.
        free_command_queue();
        destroy_window(console);
        host_set_console_window(0);
    }
    std::string line() const { return text_of(input_line_record.line); }
    // Constructed with the fixture, before SetUp changes the hooks, and destroyed after TearDown,
    // so the engine's own hook table comes back last.
    EngineState saved;
    PlatformHandle console = 0;
};

TEST_F(ConsoleQueue, LinesComeInOrderWithOnePromptEach) {
    queue_command_line("first");
    queue_command_line("second");
    ASSERT_EQ(wait_for_console_line(0, 0), 1);
    EXPECT_EQ(line(), "first");
    ASSERT_EQ(wait_for_console_line(0, 0), 1);
    EXPECT_EQ(line(), "second");
    using Heard = std::vector<std::pair<uint32_t, uintptr_t>>;
    // Each read sends three messages: ready with 1 as the wait opens, input wanted with 510, and
    // ready with 0 once the line is there. Two lines therefore give six entries, even though both
    // were queued before the first read.
    EXPECT_EQ(console_log.heard, (Heard{{CONSOLE_READY, 1}, {CONSOLE_INPUT_WANTED, 510}, {CONSOLE_READY, 0},
                                        {CONSOLE_READY, 1}, {CONSOLE_INPUT_WANTED, 510}, {CONSOLE_READY, 0}}));
    EXPECT_EQ(console_log.prompt, "PROMPT> ");
    EXPECT_EQ(event_state_word & EVENT_STATE_READING, EVENT_STATE_READING);   // never cleared by the hook
    EXPECT_FALSE(console_line_queued());
}

TEST_F(ConsoleQueue, LinesAreCutToTheReadersLimitAndTheQueuesNode) {
    // Large enough for the longest read below, 599 characters, and its terminator.
    char buffer[600];
    queue_command_line("abc");
    // A limit of 1 reads by character: the rest of the line stays queued, so "abc" takes three
    // calls. With the limit of 10 used further down, a read takes the whole line and what does not
    // fit is dropped.
    take_queued_line(1, buffer);
    EXPECT_STREQ(buffer, "a");
    take_queued_line(1, buffer);
    EXPECT_STREQ(buffer, "b");
    EXPECT_TRUE(console_line_queued());
    take_queued_line(1, buffer);
    EXPECT_STREQ(buffer, "c");
    EXPECT_FALSE(console_line_queued());   // the node went with its last character
    // An empty line is used up by one read and leaves nothing queued.
    queue_command_line("");
    take_queued_line(10, buffer);
    EXPECT_STREQ(buffer, "");
    EXPECT_FALSE(console_line_queued());
    // Exactly as long as the limit, so the limit counts characters without the terminator and
    // nothing is cut.
    queue_command_line("0123456789");
    take_queued_line(10, buffer);
    EXPECT_STREQ(buffer, "0123456789");
    // Fifteen characters against a limit of ten: the last five are lost and not kept for the next
    // read, which finds the queue empty.
    queue_command_line("012345678901234");
    take_queued_line(10, buffer);
    EXPECT_STREQ(buffer, "0123456789");
    EXPECT_FALSE(console_line_queued());
    take_queued_line(10, buffer);   // an empty queue gives the empty text
    EXPECT_STREQ(buffer, "");
    // A text longer than a node holds is cut to it, not written past it.
    const std::string long_text(700, 'x');
    ASSERT_EQ(queue_command_line(long_text.c_str()), 1);
    // The limit of 599 lies below the 700 characters queued, so the expected length shows the cut
    // made by the node only while QUEUED_LINE_SIZE is no more than 600.
    take_queued_line(599, buffer);
    EXPECT_EQ(std::string(buffer), std::string(QUEUED_LINE_SIZE - 1, 'x'));
}

int32_t pump_calls = 0;
// Queues a line and raises the widget event bit within one call, so the wait finds both when the
// pump returns and has to choose.
void pump_with_line_and_event(int32_t) {
    ++pump_calls;
    queue_command_line("typed");
    event_state_word |= EVENT_STATE_WIDGET_EVENT;
}
void pump_with_event(int32_t) {
    ++pump_calls;
    event_state_word |= EVENT_STATE_WIDGET_EVENT;
}

TEST_F(ConsoleQueue, ALineWinsOverAWidgetEventOfTheSamePump) {
    pump_calls = 0;
    hook_table.pump_events = pump_with_line_and_event;
    // The results seen in these tests are 1 for a line, 2 for a widget event and 0 for the end of
    // input. The second argument is 1 wherever a widget event is meant to end the wait.
    ASSERT_EQ(wait_for_console_line(0, 1), 1);
    EXPECT_EQ(line(), "typed");
    EXPECT_EQ(pump_calls, 1);
    // A widget event alone ends the wait; a resumed wait sends nothing
    // more before the line comes.
    hook_table.pump_events = pump_with_event;
    console_log.heard.clear();
    ASSERT_EQ(wait_for_console_line(0, 1), 2);
    // A wait ended by an event sends no closing ready message, because the read is still
    // unfinished from the console's side.
    EXPECT_EQ(console_log.heard.size(), 2u);   // ready and input wanted
    queue_command_line("later");
    // The first argument of 1 marks this as the same read carried on, so the opening pair is not
    // repeated. Only the closing ready with 0 is added, which brings the log from two entries to
    // three.
    ASSERT_EQ(wait_for_console_line(1, 1), 1);
    EXPECT_EQ(line(), "later");
    ASSERT_EQ(console_log.heard.size(), 3u);
    EXPECT_EQ(console_log.heard[2], std::make_pair(static_cast<uint32_t>(CONSOLE_READY), uintptr_t{0}));
}

TEST_F(ConsoleQueue, ANonInteractiveRunSendsNoReadyMessages) {
    // Both ready messages disappear in this mode, but the request for input is still sent, which
    // leaves one entry. EngineState puts the mode back.
    non_interactive_mode = 1;
    queue_command_line("x");
    ASSERT_EQ(wait_for_console_line(0, 0), 1);
    ASSERT_EQ(console_log.heard.size(), 1u);
    EXPECT_EQ(console_log.heard[0].first, static_cast<uint32_t>(CONSOLE_INPUT_WANTED));
}

void read_until_the_host_quits() {
    // The idle hook runs when the message queue is empty and posts the quit message, so the wait
    // below is woken by it instead of blocking for ever.
    set_idle_hook([](int32_t) -> int32_t {
        post_quit_message(0);
        return 1;
    });
    hook_table.pump_events = [](int32_t) { wait_message(); };
    // Runs only in a child, since it ends the process. The expected result of the read is 0, and
    // it is turned into exit status 0 for the parent to check.
    std::exit(wait_for_console_line(0, 0) == 0 ? 0 : 1);
}

TEST_F(ConsoleQueue, InputThatCannotComeEndsTheRead) {
    // No idle hook, no timer, nothing queued: the end of input.
    EXPECT_EQ(wait_for_console_line(0, 0), 0);
    EXPECT_EXIT(read_until_the_host_quits(), ::testing::ExitedWithCode(0), "");
}

// --- preferences ---------------------------------------------------------

TEST(Preferences, TheFirstStartWritesEveryKeyAsStored) {
    EngineState saved;
    ConfigDirectory config;
    // The directory is new and has no preferences file, so this call takes the first-start path:
    // it fills in the defaults and creates the file examined below.
    apply_preferences();
    const std::string section = preferences_section_name();
    const std::string path = config.file();
    EXPECT_EQ(profile_get_string(section.c_str(), "IntegerSetting1", "?", path.c_str()), "0");   // stored, not 100
    EXPECT_EQ(profile_get_string(section.c_str(), "GraphicsMode", "?", path.c_str()), "1");
    EXPECT_EQ(profile_get_string(section.c_str(), "HelpPath", "?", path.c_str()), "");
    // One section, every key, in the order of the record.
    std::vector<std::string> keys;
    // Takes the text before the first equals sign of each line. The section header and blank lines
    // have none and are skipped, and a value that itself contains the sign does not upset the key.
    std::istringstream lines(read_file(path));
    for (std::string l; std::getline(lines, l);)
        if (l.find('=') != std::string::npos) keys.push_back(l.substr(0, l.find('=')));
    EXPECT_EQ(keys, (std::vector<std::string>{"InstallationRoot", "StartupFile", "IntegerSetting1", "IntegerSetting2",
                                              "IntegerSetting3", "TextSetting", "Path", "HelpPath", "SaveOnExit",
                                              "GraphicsWidth", "GraphicsHeight", "GraphicsMode", "WindowX", "WindowY",
                                              "WindowWidth", "WindowHeight", "Maximised", "IconFile", "FurtherPath"}));
    EXPECT_EQ(graphics_window_size[0], display_facts.width / 2);
    // The defaults built from the program's directory.
    const std::string program = module_file_name(MODULE_EXECUTABLE);
    // Everything before the last slash is the directory: a program at /a/b/prog gives the root
    // /a/b and the help path +/a/b/help.
    const std::string directory = program.substr(0, program.find_last_of('/'));
    EXPECT_EQ(text_of(installation_directory), directory);
    EXPECT_EQ(text_of(help_path_setting), "+" + directory + "/help");
    // Save-on-exit 0: the shut-down writes only that key.
    profile_write_string(section.c_str(), "IntegerSetting1", "7", path.c_str());
    // Taken after the 7 was written straight to the file, behind the values held in memory, so
    // that a full save would have a difference to overwrite.
    const std::string before = read_file(path);
    // Repeats the shut-down steps by hand. With the flag at 0 the full save is skipped and only
    // the flag's own key is written.
    save_on_exit = 0;
    if (save_on_exit) save_all_preferences();
    write_preference_int(section.c_str(), SAVE_ON_EXIT_KEY, save_on_exit);
    EXPECT_EQ(read_file(path), before);
    // Writing a value equal to the stored one leaves the file's text as it was, yet the write
    // still takes its backup first.
    EXPECT_EQ(read_file(config.backup()), before);
}

TEST(Preferences, SavingKeepsTheFieldsItDoesNotMirrorAndBacksUpEachWrite) {
    EngineState saved;
    ConfigDirectory config;
    const std::string section = preferences_section_name();
    // Made by hand because the file is seeded through the profile functions before the front end
    // has run.
    mkdir((config.path + "/oriel").c_str(), 0755);
    const std::string path = config.file();
    // The seeded values must be in the file before apply_preferences reads it. This key has to
    // come through the later save unchanged, although the test never sees it in a variable.
    profile_write_string(section.c_str(), "FurtherPath", "/kept/as/is", path.c_str());
    profile_write_string(section.c_str(), "Path", "stored_path", path.c_str());
    profile_write_string(section.c_str(), "SaveOnExit", "1", path.c_str());
    apply_preferences();
    EXPECT_EQ(save_on_exit, 1);
    EXPECT_EQ(text_of(routine_search_path), "stored_path");
    // A path the host sets later is not what is saved.
    StringDescriptor later = engine_test::shared_text("host_path");
    set_front_end_parameter(4, &later);
    // Unlike the path, the graphics size is saved from its current value, so 321 is expected in
    // the file as the width.
    const int32_t size[2] = {321, 123};
    set_front_end_parameter(6, size);
    const std::string before_save = read_file(path);
    save_all_preferences();
    // The backup equals the file just before the save, so the save replaces the file in one write.
    // A separate backup for each key would have left a half-updated state here.
    EXPECT_EQ(read_file(config.backup()), before_save);
    EXPECT_EQ(profile_get_string(section.c_str(), "Path", "", path.c_str()), "stored_path");
    EXPECT_EQ(profile_get_string(section.c_str(), "FurtherPath", "", path.c_str()), "/kept/as/is");
    EXPECT_EQ(profile_get_int(section.c_str(), "GraphicsWidth", 0, path.c_str()), 321);
    // The seeded file has no such key. Saving writes the value in force, 100, whereas a first
    // start stores 0.
    EXPECT_EQ(profile_get_int(section.c_str(), "IntegerSetting1", 0, path.c_str()), 100);
    // EngineState does not cover this flag, so the test resets it by hand.
    save_on_exit = 0;
}

TEST(Preferences, AReadOnlyFileIsMadeWritable) {
    EngineState saved;
    ConfigDirectory config;
    const std::string section = preferences_section_name();
    // The configuration directory is still empty, so this first write also has to create the
    // subdirectory and the file.
    ASSERT_TRUE(write_preference_int(section.c_str(), "WindowX", 5));
    set_file_read_only(config.file().c_str());
    EXPECT_TRUE(write_preference_int(section.c_str(), "WindowX", 6));
    EXPECT_EQ(read_preference_int(section.c_str(), "WindowX"), 6);
    char buffer[8];
    // A key that does not exist gives the empty text in the caller's buffer, not a null pointer.
    EXPECT_STREQ(read_preference_string(section.c_str(), "NoSuchKey", buffer, sizeof buffer), "");
}

// --- window utilities ----------------------------------------------------

TEST(WindowUtilities, ThePropertyTableKeepsOtherWindowsWhenTheHeadGoes) {
    // The table may already hold nodes from other tests, so the end of the test compares against
    // this count and not against zero.
    const int32_t before = window_property_node_count();
    ASSERT_TRUE(set_window_property(9001, PROPERTY_WIDGET, 11));
    ASSERT_TRUE(set_window_property(9002, PROPERTY_WIDGET, 12));
    set_window_property(9002, PROPERTY_SLIDER_TITLE, 33);
    // Codes 13 and 0 lie outside the valid range: setting one is refused with 0 and reading one
    // gives 0.
    EXPECT_EQ(set_window_property(9002, 13, 1), 0);
    EXPECT_EQ(get_window_property(9002, 0), 0);
    // Clearing returns the code it cleared, or 0 if there was nothing to clear. The reads that
    // follow check that window 9002 stays reachable once the node of 9001 is gone.
    EXPECT_EQ(clear_window_property(9001, PROPERTY_WIDGET), PROPERTY_WIDGET);
    EXPECT_EQ(get_window_property(9002, PROPERTY_WIDGET), 12);
    EXPECT_EQ(get_window_property(9002, PROPERTY_SLIDER_TITLE), 33);
    // Code 2 cleared on a window that never had code 1 removes its node.
    set_window_property(9003, PROPERTY_SLIDER_VALUE, 4);
    EXPECT_EQ(clear_window_property(9003, PROPERTY_SLIDER_VALUE), PROPERTY_SLIDER_VALUE);
    EXPECT_EQ(clear_window_property(9003, PROPERTY_SLIDER_VALUE), 0);
    // Codes 8 to 10 and 12 alone clear nothing.
    set_window_property(9002, PROPERTY_BUTTON_STATE, 9);
    clear_window_property(9002, PROPERTY_BUTTON_STATE);
    EXPECT_EQ(get_window_property(9002, PROPERTY_BUTTON_STATE), 9);
    // Clearing the widget code removes the window's whole node. The button state, which could not
    // be cleared alone, and the slider title go with it, which brings the node count back to its
    // start.
    clear_window_property(9002, PROPERTY_WIDGET);
    EXPECT_EQ(get_window_property(9002, PROPERTY_BUTTON_STATE), 0);
    EXPECT_EQ(window_property_node_count(), before);
}

TEST(WindowUtilities, FontsFromDescriptions) {
    // 5 letters and 44 more make 49, the longest face name accepted; the fiftieth character raises
    // MC_NAME_TOO_LONG.
    const std::string face49 = "Arial" + std::string(44, 'x');
    // Errors leave the call by unwinding and not through its result, so it runs inside a wrapper
    // that gives the code, or 0 when the call returned normally.
    EXPECT_EQ(engine_test::fresh_unwind_code([&] { create_font_from_description((face49 + "x").c_str()); }),
              MC_NAME_TOO_LONG);
    EXPECT_EQ(engine_test::fresh_unwind_code([&] { create_font_from_description(face49.c_str()); }), 0);
    // Stars separate the face, the height and the modifiers. The face is stored in capitals, and
    // bold becomes the weight 700. The caller owns the font and deletes it.
    PlatformHandle font = create_font_from_description("courier new*12*bold");
    ASSERT_NE(font, 0u);
    EXPECT_EQ(font_description(font)->height, 12);
    EXPECT_EQ(font_description(font)->weight, 700);
    EXPECT_STREQ(font_description(font)->face, "COURIER NEW");
    delete_object(font);
    font = create_font_from_description("arial*14**italic");   // "**" ends the modifiers
    ASSERT_NE(font, 0u);
    EXPECT_EQ(font_description(font)->italic, 0);
    delete_object(font);
    // An unknown modifier raises the same code as a face that is too long, and so does one of
    // twelve letters.
    EXPECT_EQ(engine_test::fresh_unwind_code([] { create_font_from_description("arial*sideways"); }), MC_NAME_TOO_LONG);
    EXPECT_EQ(engine_test::fresh_unwind_code([] { create_font_from_description("arial*abcdefghijkl"); }), MC_NAME_TOO_LONG);
    EXPECT_EQ(create_font_from_description(nullptr), 0u);
}

TEST(WindowUtilities, FontNamesCollectedByPattern) {
    StringDescriptor names[16];
    // With an array the callback stores each name, so the array must have room for all matches: 10
    // of its 16 places are used. The stored texts belong to the test and are freed by the count.
    FontEnumState all{names, 0, 0, 0, "*"};
    enum_font_families(0, collect_font_name, &all);
    EXPECT_EQ(all.count, 10);
    string_free(names, all.count);
    // A null array with 1 in the third place only counts the matches, so there is nothing to free.
    // The 1 in the fourth place of the next state narrows the same pattern from two faces to one.
    FontEnumState courier{nullptr, 0, 1, 0, "Cour*"};
    enum_font_families(0, collect_font_name, &courier);
    EXPECT_EQ(courier.count, 2);
    FontEnumState truetype{nullptr, 0, 1, 1, "Cour*"};
    enum_font_families(0, collect_font_name, &truetype);
    EXPECT_EQ(truetype.count, 1);
    FontEnumState whole{nullptr, 0, 1, 0, "arial"};
    enum_font_families(0, collect_font_name, &whole);
    EXPECT_EQ(whole.count, 1);
    // Neither an array nor the request to count: the callback answers 0, which ends the
    // enumeration.
    FontEnumState neither{nullptr, 0, 0, 0, "*"};
    EXPECT_EQ(enum_font_families(0, collect_font_name, &neither), 0);
}

TEST(WindowUtilities, BusyCursorFramesMeasuringAndPlacement) {
    // The test puts its own window in this global and sets the old one back at the end.
    const PlatformHandle saved_main = main_window;
    widget_busy_flag = 1;
    EXPECT_EQ(set_busy_cursor(0), 0u);   // no "on" before: null, and the flag clears
    EXPECT_EQ(widget_busy_flag, 0);
    main_window = create_window(0, "TESTFRAMELESS", "", WS_VISIBLE, 0, 0, 40, 30, 0, 0, nullptr);
    const PlatformHandle arrow = load_cursor(IDC_ARROW);
    set_cursor(arrow);
    // Switching on takes the mouse capture for the main window as well as showing the wait cursor.
    // Switching off gives back the arrow that was remembered here and releases the capture.
    EXPECT_EQ(set_busy_cursor(1), 0u);
    EXPECT_EQ(get_cursor(), load_cursor(IDC_WAIT));
    EXPECT_EQ(get_capture(), main_window);
    EXPECT_EQ(set_busy_cursor(0), arrow);
    EXPECT_EQ(get_cursor(), arrow);
    EXPECT_EQ(get_capture(), 0u);
    // Frames: raised is grey at the bottom right, white at the top left.
    const PlatformHandle dc = get_dc(main_window);
    const PlatformRect r{2, 2, 20, 15};
    draw_3d_frame(dc, 0, &r);
    // Pixels are compared as the values this device context stores, so the wanted colours are
    // resolved through the same context first.
    uint8_t grey = resolve_colour(dc, rgb_colour(130, 130, 130)), white = resolve_colour(dc, palette_index(255));
    // The bottom edge is found at y 15, the rectangle's own bottom value, so the frame is drawn
    // with that edge included.
    EXPECT_EQ(get_pixel(dc, 10, 15), grey);
    EXPECT_EQ(get_pixel(dc, 10, 2), white);
    draw_3d_frame(0, 0, nullptr);
    release_dc(main_window, dc);
    TextMetrics m;
    int32_t w = -1, h = -1;
    // Starting from -1 shows that both results are written. No text gives width 0, but the height
    // is still that of the font.
    measure_text(&m, nullptr, 0, &w, &h);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, m.height);
    centre_window(main_window);
    PlatformRect placed;
    get_window_rect(main_window, &placed);
    // The window is 40 wide, so its left edge lies 20 before the middle of the display.
    EXPECT_EQ(placed.left, display_facts.width / 2 - 20);
    place_window_upper_centre(main_window);
    get_window_rect(main_window, &placed);
    // The window's middle is put at five twelfths of the display height: for a height of 1024 that
    // is 426, less half of 30, so the top is 411.
    EXPECT_EQ(placed.top, display_facts.height * 5 / 12 - 15);
    destroy_window(main_window);
    main_window = saved_main;
}

TEST(WindowUtilities, ALibraryRememberedTwiceIsHeldOnce) {
    const uintptr_t first = load_library("libm.so.6");
    const uintptr_t second = load_library("libm.so.6");
    ASSERT_EQ(first, second);
    // Both loads return the same handle but take a reference each. Remembering it a second time
    // gives the extra reference back, leaving one entry with one reference, and a zero handle is
    // ignored.
    remember_loaded_library(first);
    remember_loaded_library(second);
    remember_loaded_library(0);
    EXPECT_EQ(loaded_library_count(), 1);
    EXPECT_EQ(loaded_library_references(first), 1);
    release_loaded_libraries();
    EXPECT_EQ(loaded_library_count(), 0);
    EXPECT_EQ(loaded_library_references(first), 0);
}

TEST(WindowUtilities, VersionTests) {
    PlatformConfig c = default_platform_config();
    // The two configurations cross family and version: the first is version 4 but not NT, the
    // second is NT but below 4, so neither test can be answering for the other.
    c.version = PlatformVersion{PLATFORM_WINDOWS, 4, 0, 1};
    hws_init(&c);
    EXPECT_EQ(is_not_nt_family(), 1);
    EXPECT_EQ(is_nt_family(), 0);
    EXPECT_EQ(is_version_4_or_later(), 1);
    c.version = PlatformVersion{PLATFORM_NT, 3, 51, 1};
    hws_init(&c);
    EXPECT_EQ(is_nt_family(), 1);
    EXPECT_EQ(is_version_4_or_later(), 0);
    hws_init(nullptr);
}

// --- function keys -------------------------------------------------------

TEST(FunctionKeys, KeysExpandAtTheCursorWithinTheLimit) {
    // Keys are numbered from 1 and the table from 0, so key 2 lives at index 1. The entry is
    // copied whole and put back at the end.
    FunctionKeyEntry saved = function_key_table[1];
    std::snprintf(function_key_table[1].text, FUNCTION_KEY_TEXT_SIZE, "%s", "print, 42");
    function_key_table[1].terminate = 1;
    function_key_table[1].echo = 1;
    char line[64] = "x = 1 & ";
    int32_t length = 8, cursor = 8;
    // The nine characters go in at the cursor: 8 + 9 puts both the end of the line and the cursor
    // at 17.
    KeyExpansion e = expand_function_key(2, line, &length, &cursor, 60);
    EXPECT_TRUE(e.defined && e.terminate && e.echo);
    EXPECT_STREQ(line, "x = 1 & print, 42");
    EXPECT_EQ(cursor, 17);
    cursor = 0;
    length = static_cast<int32_t>(std::strlen(line));
    // The line already holds 17 characters and the limit is 20, so only "pri" fits. The expansion
    // is shortened, and the text that was in the line is kept.
    expand_function_key(2, line, &length, &cursor, 20);
    EXPECT_STREQ(line, "prix = 1 & print, 42");   // cut to the limit
    EXPECT_FALSE(expand_function_key(3, line, &length, &cursor, 60).defined);
    char text[4];
    int32_t terminate = 0, echo = 0;
    EXPECT_EQ(function_key_definition(2, text, sizeof text, &terminate, &echo), 1);
    // The buffer holds four bytes, so three characters and the terminator are returned. Key 13 is
    // out of range and gives 0.
    EXPECT_STREQ(text, "pri");
    EXPECT_EQ(function_key_definition(13, text, sizeof text, &terminate, &echo), 0);
    function_key_table[1] = saved;
}

// --- window classes and procedures ---------------------------------------

class WindowClasses : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static bool registered = false;
        // Registering a second time fails because the names are taken, so the result is kept in a
        // static flag in case the suite is set up again in the same process.
        if (!registered) registered = register_window_classes();
        ASSERT_TRUE(registered);
    }
};

TEST_F(WindowClasses, NineClassesWithTheirStylesAndBackgrounds) {
    const WindowClass* drawing = find_class(window_class_name(CLASS_DRAWING));
    ASSERT_NE(drawing, nullptr);
    EXPECT_EQ(drawing->style, 0x2Bu);
    EXPECT_EQ(drawing->extra_bytes, 12);
    EXPECT_EQ(find_class(window_class_name(CLASS_DIRECT_DRAWING))->style, 0x4Bu);
    EXPECT_EQ(find_class(window_class_name(CLASS_DIRECT_DRAWING))->extra_bytes, 12);
    // The loop relies on the two drawing roles coming before CLASS_CONTAINER in the enumeration.
    // The other classes share one style, 0x03, and have no extra bytes.
    for (int32_t role = CLASS_CONTAINER; role < WINDOW_CLASS_COUNT; ++role) {
        const WindowClass* c = find_class(window_class_name(role));
        ASSERT_NE(c, nullptr) << role;
        EXPECT_EQ(c->style, 0x03u);
        EXPECT_EQ(c->extra_bytes, 0);
    }
    EXPECT_EQ(find_class(window_class_name(CLASS_CONTAINER))->procedure, &container_window_proc);
    EXPECT_EQ(find_class(window_class_name(CLASS_VIEWPORT))->procedure, &viewport_window_proc);
    EXPECT_FALSE(register_window_classes());   // the names are taken
}

TEST_F(WindowClasses, ViewportsScrollTheirInnerWindowWithinTheRange) {
    PlatformHandle viewport = create_window(0, window_class_name(CLASS_VIEWPORT), "", WS_VISIBLE | WS_HSCROLL | WS_VSCROLL,
                                            0, 0, 200, 100, 0, 0, nullptr);
    PlatformHandle inner = create_window(0, window_class_name(CLASS_SCROLLED_INNER), "", WS_CHILD | WS_VISIBLE, 0, 0,
                                         1200, 600, viewport, 1, nullptr);
    // The two windows are linked in both directions before the resize, because the viewport works
    // out the excess from its partner's size.
    set_window_property(viewport, PROPERTY_PARTNER, inner);
    set_window_property(inner, PROPERTY_PARTNER, viewport);
    move_window(viewport, 0, 0, 216, 116, 0);   // its client area is 200 x 100
    // The excess is the inner size less the client area: 1200 - 200 is 1000 across, and 600 - 100
    // is 500 down.
    EXPECT_EQ(get_window_property(viewport, PROPERTY_SCROLL_EXCESS_X), 1000);
    EXPECT_EQ(get_window_property(viewport, PROPERTY_SCROLL_EXCESS_Y), 500);
    set_scroll_range(viewport, SB_VERT, 0, VIEWPORT_SCROLL_RANGE, 0);
    // Only 50 below the end, so that a line step is held at 10000; likewise a page up from 400
    // stops at 0.
    set_scroll_pos(viewport, SB_VERT, 9950, 0);
    inject_scroll(viewport, SB_VERT, SB_LINEDOWN, 0);
    EXPECT_EQ(get_scroll_pos(viewport, SB_VERT), 10000);
    set_scroll_pos(viewport, SB_VERT, 400, 0);
    inject_scroll(viewport, SB_VERT, SB_PAGEUP, 0);
    EXPECT_EQ(get_scroll_pos(viewport, SB_VERT), 0);
    inject_scroll(viewport, SB_VERT, SB_BOTTOM, 0);
    EXPECT_EQ(get_scroll_pos(viewport, SB_VERT), 10000);
    // Positions are shares of the range, not pixels: 2500 of 10000 across an excess of 1000 moves
    // the inner window 250 to the left. The vertical bar is still at its end, so the top stays at
    // the full -500.
    inject_scroll(viewport, SB_HORZ, SB_THUMBTRACK, 2500);
    FrameWindow* w = window_record(inner);
    EXPECT_EQ(w->rect.left, -250);
    EXPECT_EQ(w->rect.top, -500);
    // Without excess nothing moves.
    set_window_property(viewport, PROPERTY_SCROLL_EXCESS_X, 0);
    inject_scroll(viewport, SB_HORZ, SB_THUMBTRACK, 9000);
    EXPECT_EQ(get_scroll_pos(viewport, SB_HORZ), 2500);
    // Destroying the viewport must also drop its properties, since the table is kept apart from
    // the windows and would otherwise go on answering for this handle.
    destroy_window(viewport);
    EXPECT_EQ(get_window_property(viewport, PROPERTY_SCROLL_EXCESS_Y), 0);
    EXPECT_EQ(get_window_property(viewport, PROPERTY_PARTNER), 0);
    clear_window_property(inner, PROPERTY_PARTNER);
}

TEST_F(WindowClasses, ScrolledFramesMoveTheirContentByLinesPagesAndTheThumb) {
    PlatformHandle frame = create_window(0, window_class_name(CLASS_SCROLL_FRAME), "", WS_VISIBLE, 0, 0, 100, 100, 0, 0,
                                         nullptr);
    PlatformHandle inner = create_window(0, window_class_name(CLASS_SCROLLED_INNER), "", WS_CHILD | WS_VISIBLE, 0, 0,
                                         400, 100, frame, 1, nullptr);
    set_window_property(frame, PROPERTY_PARTNER, inner);
    // Here positions are pixels, unlike in a viewport: the range runs to 400 with a page of 100. A
    // line moves by 4 and a page by 100, so the two together reach 104.
    set_scroll_info(frame, SB_HORZ, ScrollBarState{0, 400, 100, 0, 1}, 0);
    inject_scroll(frame, SB_HORZ, SB_LINEDOWN, 0);   // step: 400 / 100
    EXPECT_EQ(get_scroll_pos(frame, SB_HORZ), 4);
    EXPECT_EQ(window_record(inner)->rect.left, -4);
    inject_scroll(frame, SB_HORZ, SB_PAGEDOWN, 0);
    EXPECT_EQ(get_scroll_pos(frame, SB_HORZ), 104);
    inject_scroll(frame, SB_HORZ, SB_THUMBTRACK, 50);
    EXPECT_EQ(get_scroll_pos(frame, SB_HORZ), 50);
    EXPECT_EQ(window_record(inner)->rect.left, -50);
    // A page back from 50 would give -50, so the position is held at 0.
    inject_scroll(frame, SB_HORZ, SB_PAGEUP, 0);
    EXPECT_EQ(get_scroll_pos(frame, SB_HORZ), 0);
    EXPECT_EQ(window_record(inner)->rect.left, 0);
    inject_scroll(frame, SB_HORZ, SB_LINEUP, 0);   // at the start: nothing
    EXPECT_EQ(window_record(inner)->rect.left, 0);
    // An inner window that belongs to a widget scrolls only while the
    // widget needs scroll bars.
    WidgetRecord* owner = create_widget_record(&widget_root, 0, 0, WIDGET_DRAWING_KIND);
    // From here the frame finds the widget through its inner window's property. The new record
    // asks for no scroll bars, so the first line step is ignored; once scroll_need is 1, the same
    // step moves to 4.
    set_window_property(inner, PROPERTY_WIDGET, owner->id);
    inject_scroll(frame, SB_HORZ, SB_LINEDOWN, 0);
    EXPECT_EQ(get_scroll_pos(frame, SB_HORZ), 0);
    owner->kind_part.scroll_need = 1;
    inject_scroll(frame, SB_HORZ, SB_LINEDOWN, 0);
    EXPECT_EQ(get_scroll_pos(frame, SB_HORZ), 4);
    // The link goes before the widget is destroyed, so the property table no longer holds its id.
    clear_window_property(inner, PROPERTY_WIDGET);
    destroy_widget(owner, 0);
    clear_window_property(frame, PROPERTY_PARTNER);
    destroy_window(frame);
}

// Shared by the procedure and the test, so it is set to 0 just before the first command is sent.
int32_t commands_heard = 0;
intptr_t command_counter(PlatformHandle w, uint32_t m, uintptr_t a, intptr_t b) {
    if (m == WM_COMMAND) ++commands_heard;
    return def_window_proc(w, m, a, b);
}

TEST_F(WindowClasses, ContainersSendNotificationsBackAndLimitTheirSize) {
    PlatformHandle container = create_window(0, window_class_name(CLASS_CONTAINER), "", WS_OVERLAPPEDWINDOW | WS_VISIBLE,
                                             0, 0, 300, 200, 0, 0, nullptr);
    register_class(WindowClass{"COMMANDCOUNTER", 0, command_counter, 0, 0, 0, 0});
    PlatformHandle control = create_window(0, "COMMANDCOUNTER", "", WS_CHILD | WS_VISIBLE, 0, 0, 50, 20, container, 2,
                                           nullptr);
    commands_heard = 0;
    // The last parameter names the control the command came from, and the container sends the
    // message back to it. The counter rises because the control, not the container, has the
    // counting procedure.
    send_message(container, WM_COMMAND, make_wparam(2, 0), control);
    EXPECT_EQ(commands_heard, 1);
    // Inner windows of scrolled containers hand commands to their parent.
    PlatformHandle inner = create_window(0, window_class_name(CLASS_SCROLLED_INNER), "", WS_CHILD | WS_VISIBLE, 0, 0, 50,
                                         50, control, 3, nullptr);
    // The inner window's parent is the counting control, so passing the command upwards raises the
    // count to 2, even with no control named in the message.
    send_message(inner, WM_COMMAND, make_wparam(9, 0), 0);
    EXPECT_EQ(commands_heard, 2);
    // Zeroed first, so the 30000 can only come from the container's answer.
    MinMaxInfo info{};
    send_message(container, WM_GETMINMAXINFO, 0, reinterpret_cast<intptr_t>(&info));
    EXPECT_EQ(info.max_track.x, 30000);
    EXPECT_EQ(info.min_track.y, 0);
    // Any non-zero values will do: they only have to be gone once the container is destroyed.
    set_window_property(container, PROPERTY_WIDGET, 5);
    set_window_property(container, PROPERTY_PARTNER, 6);
    destroy_window(container);
    EXPECT_EQ(get_window_property(container, PROPERTY_WIDGET), 0);
    EXPECT_EQ(get_window_property(container, PROPERTY_PARTNER), 0);
}

}  // namespace
