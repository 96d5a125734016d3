// The terminal host: starts the interpreter through the front end on the
// headless window system, with the start-up command files named on the
// command line. The host owns the main window and the console window; the
// console hears when the front end wants a line, and the window system's
// idle hook reads it from the terminal (edited, with history and function
// keys, when the build has the line editor) or from standard input, and
// queues it with the front end.
#include <sys/ioctl.h>
#include <sys/select.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/runtime/console_output.h"
#include "core/runtime/messages.h"
#include "core/session/signals.h"
#include "core/session/startup.h"
#include "frontend/console_queue.h"
#include "frontend/front_end.h"
#include "frontend/function_keys.h"
#include "frontend/preferences.h"
#include "include/hook_table.h"
#include "include/message_codes.h"
#include "io/input_line.h"
#include "platform/dialogs_clipboard.h"
#include "platform/frame_windows.h"
#include "platform/system_facts.h"
#include "platform/window_events.h"
#include "platform/window_messages.h"
#include "platform/x11_presentation.h"

#ifdef ORIEL_HAVE_READLINE
#include <readline/history.h>
#include <readline/readline.h>
#endif

namespace {

// What the console was last told.
struct ConsoleState {
    int32_t input_wanted;   // between "input wanted" and the line queued
    int32_t maximum;        // the reader's limit
    std::string prompt;
};
ConsoleState console_state = {0, INPUT_LINE_MAXIMUM, ""};

intptr_t console_proc(PlatformHandle window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
    switch (message) {
    case CONSOLE_INPUT_WANTED:
        console_state.input_wanted = 1;
        console_state.maximum = static_cast<int32_t>(wparam);
        console_state.prompt = lparam != 0 ? reinterpret_cast<const char*>(lparam) : "";
        return 0;
    case CONSOLE_READY:
        if (wparam == 0) console_state.input_wanted = 0;
        return 0;
    default: return def_window_proc(window, message, wparam, lparam);
    }
}

intptr_t main_window_proc(PlatformHandle window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
    if (message == WM_QUIT) {
        post_quit_message(static_cast<int32_t>(wparam));
        return 0;
    }
    return def_window_proc(window, message, wparam, lparam);
}

void queue_line(const char* text) {
    console_state.input_wanted = 0;
    queue_command_line(text);
}

// The terminal's size goes to the engine at start and whenever it changes
// (the window-change signal only notes the change; the size is read at the
// next wait, before the next line is read).
volatile sig_atomic_t terminal_resized = 1;

void note_terminal_resized(int) { terminal_resized = 1; }

void pass_terminal_size() {
    if (!terminal_resized) return;
    terminal_resized = 0;
    winsize size{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0 || size.ws_row == 0) return;
    const int32_t lines_columns[2] = {size.ws_row, size.ws_col};
    set_front_end_parameter(2, lines_columns);
}

void watch_terminal_size() {
    if (!isatty(STDOUT_FILENO)) return;
    struct sigaction action{};
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    action.sa_handler = note_terminal_resized;
    sigaction(SIGWINCH, &action, nullptr);
    pass_terminal_size();
}

// A line from standard input's stream, as the stream reader reads it
// (read_bounded_line).
int32_t read_stream_line() {
    if (console_state.prompt.size() > 0 && isatty(0)) {
        write_output_line(0, console_state.prompt.c_str(), static_cast<int32_t>(console_state.prompt.size()));
        std::fflush(stdout);
    }
    char text[INPUT_LINE_BUFFER_SIZE];
    if (!read_bounded_line(stdin, text, console_state.maximum)) {
        post_quit_message(0);
        return 1;
    }
    queue_line(text);
    return 1;
}

#ifdef ORIEL_HAVE_READLINE
// The editor's state between waits: a line is being edited from the first
// wait for it until the editor hands it over.
bool editing = false;

void take_edited_line(char* line) {
    rl_callback_handler_remove();
    editing = false;
    if (line == nullptr) {
        std::fputc('\n', stdout);
        post_quit_message(0);
        return;
    }
    // A line longer than the reader's limit is refused whole, as the stream
    // reader refuses it: none of it runs.
    if (static_cast<int32_t>(std::strlen(line)) > console_state.maximum) {
        raise_message(MC_LINE_TOO_LONG, MSG_CONTINUE, console_state.maximum);
        line[0] = '\0';
    }
    queue_line(line);
    std::free(line);
}

// Function key n pressed: its text goes in at the cursor (within the
// reader's limit); a key that terminates ends the line, and one without
// echo runs its text without showing it, keeping what was being typed.
int function_key(int n) {
    char text[FUNCTION_KEY_TEXT_SIZE];
    int32_t terminate = 0, echo = 1;
    if (!function_key_definition(n, text, sizeof text, &terminate, &echo)) {
        rl_ding();
        return 0;
    }
    if (terminate && !echo) {
        rl_crlf();
        queue_line(text);
        return 0;
    }
    const int32_t room = console_state.maximum - rl_end;
    if (room <= 0) {
        rl_ding();
        return 0;
    }
    if (static_cast<int32_t>(std::strlen(text)) > room) text[room] = '\0';
    rl_insert_text(text);
    if (terminate) rl_done = 1;
    return 0;
}

template <int N>
int function_key_binding(int, int) {
    return function_key(N);
}

// The sequences terminals send for F1 .. F12.
void bind_function_keys() {
    typedef int (*Binding)(int, int);
    static const Binding bindings[FUNCTION_KEY_COUNT] = {
        function_key_binding<1>, function_key_binding<2>, function_key_binding<3>,  function_key_binding<4>,
        function_key_binding<5>, function_key_binding<6>, function_key_binding<7>,  function_key_binding<8>,
        function_key_binding<9>, function_key_binding<10>, function_key_binding<11>, function_key_binding<12>,
    };
    static const char* const ss3[4] = {"\033OP", "\033OQ", "\033OR", "\033OS"};
    static const char* const vt[4] = {"\033[11~", "\033[12~", "\033[13~", "\033[14~"};
    static const char* const csi[8] = {"\033[15~", "\033[17~", "\033[18~", "\033[19~",
                                       "\033[20~", "\033[21~", "\033[23~", "\033[24~"};
    for (int i = 0; i < 4; ++i) {
        rl_bind_keyseq(ss3[i], bindings[i]);
        rl_bind_keyseq(vt[i], bindings[i]);
    }
    for (int i = 0; i < 8; ++i) rl_bind_keyseq(csi[i], bindings[i + 4]);
}

// Edits the line with the editor, characters as they come, so that the
// interrupt key can be answered while the prompt waits (it throws away
// what was typed and starts a fresh line) and timers run on time. The
// interrupt signal is held off between the look at its request and the
// wait for input, so that a key pressed while the editor is busy with
// earlier characters is answered at once, not after the next key.
int32_t read_edited_line(int32_t wait_milliseconds) {
    if (!editing) {
        write_output_line(OUT_WRITE_NOW, "", 0);
        rl_callback_handler_install(console_state.prompt.c_str(), take_edited_line);
        editing = true;
    }
    sigset_t interrupt_only, unblocked;
    sigemptyset(&interrupt_only);
    sigaddset(&interrupt_only, SIGINT);
    sigprocmask(SIG_BLOCK, &interrupt_only, &unblocked);
    if (take_interrupt_request()) {
        sigprocmask(SIG_SETMASK, &unblocked, nullptr);
        rl_replace_line("", 0);
        std::fputs("^C\n", rl_outstream ? rl_outstream : stdout);
        rl_on_new_line();
        rl_redisplay();
        return 1;
    }
    const int fd = fileno(rl_instream ? rl_instream : stdin);
    // Windows shown on a screen stay live while the line is edited.
    service_presentation();
    const int screen = presentation_fd();
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(fd, &readable);
    if (screen >= 0) FD_SET(screen, &readable);
    const timespec timeout{wait_milliseconds / 1000, (wait_milliseconds % 1000) * 1000000L};
    const int ready = pselect(std::max(fd, screen) + 1, &readable, nullptr, nullptr,
                              wait_milliseconds >= 0 ? &timeout : nullptr, &unblocked);
    const int error = errno;
    sigprocmask(SIG_SETMASK, &unblocked, nullptr);
    if (ready < 0) {
        if (error != EINTR) {
            rl_callback_handler_remove();
            editing = false;
            post_quit_message(0);
        }
        return 1;
    }
    if (ready > 0 && screen >= 0 && FD_ISSET(screen, &readable)) service_presentation();
    if (ready > 0 && FD_ISSET(fd, &readable)) rl_callback_read_char();
    return 1;
}

HookAddHistory chained_add_history = nullptr;

void remember_line(const StringDescriptor* line) {
    if (chained_add_history != nullptr) chained_add_history(line);
    if (line == nullptr || line->text == nullptr || line->length == 0) return;
    std::string text(line->text, line->length);
    add_history(text.c_str());
}
#endif

bool edit_lines = false;

// Whether the stream holds read-ahead input that a wait on its descriptor
// would not see.
bool stream_has_buffered_input(FILE* stream) {
#ifdef __GLIBC__
    return stream->_IO_read_ptr < stream->_IO_read_end;
#else
    (void)stream;
    return false;
#endif
}

// The window system's idle hook: reads what the console asked for.
int32_t read_console_input(int32_t wait_milliseconds) {
    pass_terminal_size();
    if (!console_state.input_wanted) {
        // A dialog box on the screen waits for the person to answer it.
        if (wait_milliseconds < 0 && modal_loop_depth() > 0 && presentation_fd() >= 0)
            return presentation_wait_event(-1);
        if (wait_milliseconds > 0) {
            if (presentation_active())
                presentation_wait(-1, wait_milliseconds);
            else
                sleep_milliseconds(static_cast<uint32_t>(wait_milliseconds));
        }
        return 0;
    }
#ifdef ORIEL_HAVE_READLINE
    if (edit_lines) return read_edited_line(wait_milliseconds);
#endif
    // Windows shown on a screen stay live until the line comes.
    if (presentation_active() && !stream_has_buffered_input(stdin) && !presentation_wait(0, wait_milliseconds))
        return 1;
    return read_stream_line();
}

void ring_bell(uint32_t) {
    if (!isatty(1)) return;
    std::fputc('\a', stdout);
    std::fflush(stdout);
}

// Message boxes have no screen here: their texts go to the error stream.
void show_interaction(const Interaction& interaction) {
    if (interaction.kind != INTERACTION_MESSAGE_BOX) return;
    if (interaction.caption.empty())
        std::fprintf(stderr, "%s\n", interaction.text.c_str());
    else
        std::fprintf(stderr, "%s: %s\n", interaction.caption.c_str(), interaction.text.c_str());
}

// Without a screen, the first window a session at a terminal opens says
// once that it is not seen, and how to see it or put the plot in a file.
// (Batch runs with their output in files are not told.)
PlatformHandle host_main_window = 0;
bool notice_given = false;

void notice_unseen_window(PlatformHandle window) {
    if (notice_given || presentation_active() || window == host_main_window) return;
    const FrameWindow* w = window_record(window);
    if (w == nullptr || (w->style & WS_POPUP)) return;
    if (!isatty(0) && !isatty(2)) return;
    notice_given = true;
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0')
        std::fprintf(stderr, "%% Windows are not shown: no screen (DISPLAY is not set). Set DISPLAY to an X server"
                             " to see them, or draw into a file: SET_PLOT, 'PS' (or 'Z' and read the image back).\n");
    else
        std::fprintf(stderr, "%% Windows are not shown: the screen %s cannot be reached. Check DISPLAY and that the"
                             " X server lets you in, or draw into a file: SET_PLOT, 'PS' (or 'Z' and read the image"
                             " back).\n", display);
    std::fflush(stderr);
}

// A start-up file named without a directory that exists here is the user's
// own choice of file: it is passed with its directory so that it is not
// looked for along the routine search path alone.
std::string startup_file_argument(const char* word) {
    std::string name(word);
    if (name.find('/') != std::string::npos) return name;
    if (access(name.c_str(), R_OK) == 0 || access((name + ".pro").c_str(), R_OK) == 0) return "./" + name;
    return name;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc - 1 > STARTUP_FILE_LIMIT) {
        std::fprintf(stderr, "%s: at most %d start-up files can be given\n", argv[0], STARTUP_FILE_LIMIT);
        return 2;
    }
    // At a terminal the interrupt key stops the running program and the
    // session goes on; a batch run keeps the signal's default and ends.
    if (isatty(0)) enable_interrupt_key();

    library_attach_detach(1, 1, nullptr);
    hws_init(nullptr);
    use_real_clock(1);
    // With a screen the windows are shown on it.
    presentation_start();
    set_beep_sink(ring_bell);
    set_interaction_observer(show_interaction);
    set_window_shown_observer(notice_unseen_window);
    register_class(WindowClass{"OrielHostMain", CS_HREDRAW | CS_VREDRAW, main_window_proc, 0, 0, 0, 0});
    register_class(WindowClass{"OrielHostConsole", 0, console_proc, 0, 0, 0, 0});
    const PlatformHandle main = create_window(0, "OrielHostMain", PRODUCT_TITLE, WS_OVERLAPPEDWINDOW, 0, 0, 640, 480,
                                              0, 0, nullptr);
    host_main_window = main;
    const PlatformHandle console = create_window(0, "OrielHostConsole", "", WS_CHILD | WS_VISIBLE, 0, 0, 640, 480,
                                                 main, 1, nullptr);
    host_set_console_window(console);
    set_idle_hook(read_console_input);
    watch_terminal_size();

    std::vector<std::string> names;
    for (int i = 1; i < argc; ++i) names.push_back(startup_file_argument(argv[i]));
    std::string command_line;
    for (const std::string& name : names) command_line += name + " ";
    FrontEndInitParameters parameters{{0, 0, 0}, command_line.data()};
    if (!front_end_initialise(FRONT_END_NO_MAIN_ENTRY, 0, main, &parameters)) {
        std::fprintf(stderr, "%s: the front end cannot start\n", argv[0]);
        return 2;
    }
#ifdef ORIEL_HAVE_READLINE
    if (isatty(0)) {
        // The editor leaves the interrupt signal to the session.
        rl_catch_signals = 0;
        edit_lines = true;
        bind_function_keys();
        chained_add_history = set_hook_add_history(remember_line);
    }
#endif
    // The start-up file of the preferences runs first.
    std::vector<const char*> words;
    const std::string startup(startup_file_text.text != nullptr ? startup_file_text.text : "",
                              startup_file_text.text != nullptr ? startup_file_text.length : 0);
    if (!startup.empty()) words.push_back(startup.c_str());
    for (const std::string& name : names)
        if (words.size() < static_cast<size_t>(STARTUP_FILE_LIMIT)) words.push_back(name.c_str());
    return interpreter_main(static_cast<int32_t>(words.size()), words.data());
}
