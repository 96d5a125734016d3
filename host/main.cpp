// The terminal host: starts the interpreter with the start-up command files
// named on the command line. On a terminal, lines are edited with the line
// editor when the build has one; otherwise plain lines are read and no
// prompt is shown.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/runtime/console_output.h"
#include "include/hook_table.h"
#include "core/session/startup.h"
#include "io/input_line.h"

#ifdef ORIEL_HAVE_READLINE
#include <readline/history.h>
#include <readline/readline.h>
#endif

namespace {

#ifdef ORIEL_HAVE_READLINE
// The line reader: the prompt of the input-line record, the line into its
// buffer. 0 at the end of input.
int32_t edit_line(int32_t redeliver, int32_t idle) {
    (void)redeliver;
    (void)idle;
    write_output_line(OUT_WRITE_NOW, "", 0);
    InputLineRecord& record = input_line_record;
    std::string prompt(record.prompt.text ? record.prompt.text : "", record.prompt.length);
    char* line = readline(prompt.c_str());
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

}  // namespace

int main(int argc, char** argv) {
    if (argc - 1 > STARTUP_FILE_LIMIT) {
        std::fprintf(stderr, "%s: at most %d start-up files can be given\n", argv[0], STARTUP_FILE_LIMIT);
        return 2;
    }
#ifdef ORIEL_HAVE_READLINE
    if (isatty(0)) {
        set_hook_read_line(edit_line);
        set_hook_add_history(remember_line);
    }
#endif
    std::vector<std::string> names;
    for (int i = 1; i < argc; ++i) names.push_back(startup_file_argument(argv[i]));
    std::vector<const char*> words;
    for (const std::string& name : names) words.push_back(name.c_str());
    return interpreter_main(static_cast<int32_t>(words.size()), words.data());
}
