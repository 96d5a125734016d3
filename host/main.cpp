// The terminal host: starts the interpreter with the start-up command files
// named on the command line. On a terminal, lines are edited with the line
// editor when the build has one; otherwise plain lines are read and no
// prompt is shown.
#include <sys/select.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/runtime/console_output.h"
#include "core/runtime/strings.h"
#include "core/runtime/system_variables.h"
#include "include/hook_table.h"
#include "core/session/signals.h"
#include "core/session/startup.h"
#include "io/input_line.h"

#ifdef ORIEL_HAVE_READLINE
#include <readline/history.h>
#include <readline/readline.h>
#endif

namespace {

#ifdef ORIEL_HAVE_READLINE
// The line the editor handed over, and whether it has.
char* edited_line = nullptr;
bool edit_finished = false;

void take_edited_line(char* line) {
    edited_line = line;
    edit_finished = true;
    rl_callback_handler_remove();
}

// Reads one line with the editor, characters as they come, so that the
// interrupt key can be answered while the prompt waits: it throws away
// what was typed and starts a fresh line. Null at the end of input. The
// interrupt signal is held off between the look at its request and the
// wait for input, so that a key pressed while the editor is busy with
// earlier characters is answered at once, not after the next key.
char* read_edited_line(const char* prompt) {
    edited_line = nullptr;
    edit_finished = false;
    rl_callback_handler_install(prompt, take_edited_line);
    sigset_t interrupt_only, unblocked;
    sigemptyset(&interrupt_only);
    sigaddset(&interrupt_only, SIGINT);
    while (!edit_finished) {
        sigprocmask(SIG_BLOCK, &interrupt_only, &unblocked);
        if (take_interrupt_request()) {
            sigprocmask(SIG_SETMASK, &unblocked, nullptr);
            rl_replace_line("", 0);
            std::fputs("^C\n", rl_outstream ? rl_outstream : stdout);
            rl_on_new_line();
            rl_redisplay();
            continue;
        }
        const int fd = fileno(rl_instream ? rl_instream : stdin);
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(fd, &readable);
        const int ready = pselect(fd + 1, &readable, nullptr, nullptr, nullptr, &unblocked);
        const int error = errno;
        sigprocmask(SIG_SETMASK, &unblocked, nullptr);
        if (ready < 0) {
            if (error != EINTR) {
                rl_callback_handler_remove();
                return nullptr;
            }
            continue;
        }
        rl_callback_read_char();
    }
    return edited_line;
}

// The line reader: the prompt of the input-line record, the line into its
// buffer. 0 at the end of input.
int32_t edit_line(int32_t redeliver, int32_t idle) {
    (void)redeliver;
    (void)idle;
    write_output_line(OUT_WRITE_NOW, "", 0);
    InputLineRecord& record = input_line_record;
    std::string prompt(record.prompt.text ? record.prompt.text : "", record.prompt.length);
    char* line = read_edited_line(prompt.c_str());
    if (line == nullptr) {
        std::fputc('\n', stdout);
        return 0;
    }
    size_t length = std::strlen(line);
    size_t limit = record.maximum_length > 0 ? static_cast<size_t>(record.maximum_length) : 0;
    if (length > limit) length = limit;
    std::memcpy(record.line.text, line, length);
    record.line.text[length] = '\0';
    record.line.length = static_cast<uint16_t>(length);
    std::free(line);
    return 1;
}

void remember_line(const StringDescriptor* line) {
    if (line == nullptr || line->text == nullptr || line->length == 0) return;
    std::string text(line->text, line->length);
    add_history(text.c_str());
}
#endif

// A start-up file named without a directory that exists here is the user's
// own choice of file: it is passed with its directory so that it is not
// looked for along the routine search path alone.
std::string startup_file_argument(const char* word) {
    std::string name(word);
    if (name.find('/') != std::string::npos) return name;
    if (access(name.c_str(), R_OK) == 0 || access((name + ".pro").c_str(), R_OK) == 0) return "./" + name;
    return name;
}

// The installation root is the directory of the host program: the files
// installed with the system (the stroke fonts among them) lie under it.
void set_installation_root() {
    if (installation_directory.length > 0) return;
    char path[4096];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) return;
    path[length] = '\0';
    char* slash = std::strrchr(path, '/');
    if (slash == nullptr) return;
    *slash = '\0';
    if (std::strlen(path) > 255) return;
    string_set(&installation_directory, path);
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
#ifdef ORIEL_HAVE_READLINE
    if (isatty(0)) {
        // The editor leaves the interrupt signal to the session.
        rl_catch_signals = 0;
        set_hook_read_line(edit_line);
        set_hook_add_history(remember_line);
    }
#endif
    set_installation_root();
    std::vector<std::string> names;
    for (int i = 1; i < argc; ++i) names.push_back(startup_file_argument(argv[i]));
    std::vector<const char*> words;
    for (const std::string& name : names) words.push_back(name.c_str());
    return interpreter_main(static_cast<int32_t>(words.size()), words.data());
}
