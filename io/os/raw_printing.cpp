// Raw printing through the spooler named by the environment.
#include "io/os/raw_printing.h"

#include <sys/wait.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

#include "include/builtin_api.h"
#include "include/file_unit_types.h"
#include "io/file_units.h"

namespace {

constexpr int32_t LINE_BUFFER = 80;   // at most 79 bytes a read, the line end kept

// The next piece of a line as the file holds it: at most 79 bytes, its
// line end kept whatever it is (CR LF stays CR LF), NUL bytes included.
// 0 at the end of the file.
size_t read_raw_line(char* line, FILE* input) {
    // A line longer than the buffer goes out in several pieces: 200 bytes with the line end come
    // back as 79, 79 and 42. The length is tested before std::getc, so a full buffer never takes a
    // byte from the file that it could not return.
    size_t length = 0;
    int c;
    while (length < LINE_BUFFER - 1 && (c = std::getc(input)) != EOF) {
        line[length++] = static_cast<char>(c);
        if (c == '\n') break;
    }
    return length;
}

const BuiltinEntry raw_printing_entries[] = {
    {print_text_file, "PRINT_FILE", 1, 1, 0, 0},
};

}  // namespace

[[noreturn]] void print_spooler_failure(const char* why, const std::string& name) {
    std::string text = std::string(why) + (name.empty() ? "" : ": " + name);
    raise_message(MC_TEXT_ONLY, MSG_CONTINUE, text.c_str());
    raise_error(MC_PRINT_START_FAILED, MSG_ERROR);
}

PrintSpooler open_print_spooler(const char* file) {
    PrintSpooler s;
    const char* setting = file != nullptr && file[0] != '\0' ? file : std::getenv(PRINTER_VARIABLE);
    if (setting == nullptr || setting[0] == '\0')
        print_spooler_failure("No printer is set up: ORIEL_PRINTER names a file, or a command after \"|\"", "");
    // Comparing the pointers tells where the setting came from: a name given by the caller is a
    // plain file even if it starts with "|".
    if (setting[0] == '|' && setting != file) {
        s.pipe = true;
        s.name = setting + 1;
        // Text still in this process's buffers goes out before the command can write anything of
        // its own.
        std::fflush(nullptr);
        s.stream = popen(s.name.c_str(), "w");
        // A command that ends early must not end the session with SIGPIPE.
        if (s.stream != nullptr) s.previous_sigpipe = std::signal(SIGPIPE, SIG_IGN);
    } else {
        s.name = setting;
        s.stream = std::fopen(setting, "ab");
    }
    if (s.stream == nullptr) print_spooler_failure("The printer cannot be opened", s.name);
    return s;
}

bool close_print_spooler(PrintSpooler& s) {
    if (s.stream == nullptr) return true;
    FILE* stream = s.stream;
    // Cleared before closing, so a second call finds no stream and returns true. print_text_file
    // relies on this: it closes the job itself and its guard closes it again.
    s.stream = nullptr;
    if (!s.pipe) return std::fclose(stream) == 0;
    const int status = pclose(stream);
    // Restored only after pclose, which still writes out buffered bytes and could raise SIGPIPE if
    // the command has already gone.
    std::signal(SIGPIPE, s.previous_sigpipe);
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

const BuiltinTable raw_printing_procedures = {raw_printing_entries,
                                              static_cast<int32_t>(std::size(raw_printing_entries))};

VariableRecord* print_text_file(int32_t, VariableRecord** argv, const char*) {
    VariableRecord* name = argv[0];
    if (name->type != TYPE_STRING) raise_message_var(MC_MUST_BE_STRING, name, MSG_ERROR);
    if (name->flags & VAR_ARRAY) raise_message_var(MC_MUST_BE_SCALAR, name, MSG_ERROR);
    if (name->value.string.length == 0) raise_message_var(MC_EMPTY_STRING, name, MSG_ERROR);

    VariableRecord number{};
    number.type = TYPE_INT32;
    VariableRecord* numbers[1] = {&number};
    unit_allocate_numbers(1, numbers);
    // Guards run in reverse order, so on every way out below the spooler is closed first and the
    // unit freed after it.
    ScopeGuard free_unit([&] { unit_free_numbers(1, numbers); });
    VariableRecord* request[2] = {&number, name};
    unit_open(MSG_IO_ERROR, request, nullptr, UNIT_ACCESS_READ, 0, 2);
    FILE* input = unit_record(number.value.int32_value)->stream;
    if (input == nullptr) return nullptr;

    PrintSpooler spooler = open_print_spooler(nullptr);
    ScopeGuard restore([&] { close_print_spooler(spooler); });
    char line[LINE_BUFFER];
    bool written = true;
    size_t length;
    while (written && (length = read_raw_line(line, input)) > 0)
        written = std::fwrite(line, 1, length, spooler.stream) == length;
    // read_raw_line returns 0 for a read error as well as for the end of the file; only the
    // stream's error flag tells them apart.
    const bool read_failed = std::ferror(input) != 0;
    // The flush stands first in the condition so that it runs even after a failed write.
    written = std::fflush(spooler.stream) == 0 && written;
    // Closed here rather than left to the guard, because the command's exit status is part of the
    // result.
    const bool ended = close_print_spooler(spooler);
    if (read_failed) {
        char file[FILE_NAME_SIZE];
        unit_file_name(number.value.int32_value, file);
        raise_message(MC_READ_ERROR, MSG_IO_ERROR, static_cast<int>(number.value.int32_value), file);
    }
    if (!written || !ended) print_spooler_failure("The printer reported a failure", spooler.name);
    return nullptr;
}
