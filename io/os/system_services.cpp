// Operating-system services on Linux: processes through posix_spawn and
// waitpid, file search through glob, the environment through the C library,
// keys from the controlling terminal and native libraries through dlopen.
#include "io/os/system_services.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <glob.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "core/runtime/memory.h"
#include "core/runtime/names_dictionaries.h"
#include "core/runtime/strings.h"
#include "core/runtime/system_variables.h"
#include "core/runtime/temporaries.h"
#include "core/runtime/variables.h"
#include "include/file_unit_types.h"
#include "include/message_codes.h"

extern char** environ;

namespace {

// Patterns and the names found reach the system's own limit on paths; a
// longer pattern is refused, and a name is never cut.
constexpr size_t PATTERN_LIMIT = PATH_MAX - 1;
constexpr int32_t ENTRY_NAME_LIMIT = 63;

constexpr size_t STRING_LIMIT = 0xfffe;   // the longest string value

// Stores the lines of text into output: a string array of one element per
// line (a last line without its newline counts), or the empty string. A
// line longer than a string can be is split into elements of the longest
// string, so that nothing of it is lost.
void store_lines(const std::string& text, VariableRecord* output) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        size_t piece = start;
        do {
            lines.push_back(text.substr(piece, std::min(STRING_LIMIT, end - piece)));
            piece += STRING_LIMIT;
        } while (piece < end);
        start = end + 1;
    }
    VariableRecord* result;
    if (lines.empty()) {
        result = new_string_temporary("");
    } else {
        int32_t count = static_cast<int32_t>(lines.size());
        result = new_array_temporary(TYPE_STRING, 1, &count, true);
        auto* strings = static_cast<StringDescriptor*>(result->value.array.descriptor->data);
        for (int32_t i = 0; i < count; ++i) string_set(&strings[i], lines[static_cast<size_t>(i)].c_str());
    }
    copy_variable(result, output);
}

}  // namespace

ProcessResult run_process(const char* command, VariableRecord* output, int32_t raise) {
    ProcessResult result{0, 0};
    std::fflush(nullptr);   // what the console has printed comes before the command's output
    const bool empty = command == nullptr || command[0] == '\0';
    if (empty && !isatty(STDIN_FILENO)) return result;

    int pipe_ends[2] = {-1, -1};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (output != nullptr && !empty) {
        if (pipe2(pipe_ends, O_CLOEXEC) != 0) {
            posix_spawn_file_actions_destroy(&actions);
            raise_message_errno(MC_PROCESS_NOT_STARTED, errno, raise ? MSG_ERROR : MSG_CONTINUE);
            return result;
        }
        posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDOUT_FILENO);
    }
    // The session's own input is not the child's: a command file or a
    // script on standard input goes on with its next line whatever the
    // child reads. At a terminal the child shares the terminal.
    if (!empty && !isatty(STDIN_FILENO))
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    char shell_name[] = "sh";
    char switch_text[] = "-c";
    char interactive[] = "-i";
    std::string text = empty ? std::string() : std::string(command);
    char* arguments[4] = {shell_name, empty ? interactive : switch_text, empty ? nullptr : text.data(), nullptr};
    pid_t child = -1;
    const int failure = posix_spawn(&child, COMMAND_SHELL, &actions, nullptr, arguments, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (pipe_ends[1] >= 0) close(pipe_ends[1]);
    if (failure != 0) {
        if (pipe_ends[0] >= 0) close(pipe_ends[0]);
        raise_message_errno(MC_PROCESS_NOT_STARTED, failure, raise ? MSG_ERROR : MSG_CONTINUE);
        return result;
    }
    result.started = 1;
    std::string collected;
    if (pipe_ends[0] >= 0) {
        char buffer[4096];
        for (;;) {
            const ssize_t n = read(pipe_ends[0], buffer, sizeof buffer);
            if (n > 0) collected.append(buffer, static_cast<size_t>(n));
            else if (n < 0 && errno == EINTR) continue;
            else break;
        }
        close(pipe_ends[0]);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            status = 0;
            break;
        }
    }
    if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
    else if (WIFSIGNALED(status)) result.exit_status = 128 + WTERMSIG(status);
    // Whatever the command's exit status, the shell ran: a command it could
    // not find or execute is its own message and its exit status (127 or
    // 126), which a command that ran may give as well.
    if (output != nullptr && !empty) store_lines(collected, output);
    return result;
}

VariableRecord* find_files(const StringDescriptor* pattern, int32_t* count) {
    *count = 0;
    std::string text;
    if (pattern != nullptr && pattern->length > 0 && pattern->text != nullptr) {
        text.assign(pattern->text, pattern->length);
        if (text.size() > PATTERN_LIMIT) {
            errno = ENAMETOOLONG;
            const std::string what = "a pattern of " + std::to_string(text.size()) + " characters";
            raise_message(MC_INVALID_FILE_NAME, MSG_ERROR | MSG_SYSTEM_ERROR, what.c_str());
        }
    }
    for (char& c : text)
        if (c == '\\') c = '/';
    if (text.empty()) text = "*";
    else if (text == "/") text = "/*";   // a lone separator lists the root directory
    glob_t found;
    std::memset(&found, 0, sizeof found);
    const int status = glob(text.c_str(), GLOB_MARK | GLOB_NOESCAPE, nullptr, &found);
    if (status != 0 || found.gl_pathc == 0) {
        globfree(&found);
        return new_string_temporary("");
    }
    int32_t n = static_cast<int32_t>(found.gl_pathc);
    VariableRecord* result = new_array_temporary(TYPE_STRING, 1, &n, true);
    auto* strings = static_cast<StringDescriptor*>(result->value.array.descriptor->data);
    for (int32_t i = 0; i < n; ++i) {
        string_set(&strings[i], found.gl_pathv[i]);
    }
    globfree(&found);
    *count = n;
    return result;
}

void set_environment_entry(const StringDescriptor* entry) {
    if (entry == nullptr || entry->length == 0 || entry->text == nullptr) return;
    std::string text(entry->text, entry->length);
    const size_t equals = text.find('=');
    const std::string name = text.substr(0, equals);
    int refused;
    if (name.empty()) refused = 1, errno = EINVAL;
    else if (equals == std::string::npos) refused = unsetenv(name.c_str());
    else refused = setenv(name.c_str(), text.c_str() + equals + 1, 1);
    if (refused != 0) raise_message(MC_ALLOCATION_FAILED, MSG_CONTINUE, "environment entry");
}

int32_t read_chunked(void* buffer, int32_t element_size, int32_t count, FILE* stream) {
    errno = 0;
    const int64_t total = static_cast<int64_t>(element_size) * count;
    int64_t moved = 0;
    char* cursor = static_cast<char*>(buffer);
    while (errno == 0 && moved < total) {
        const size_t piece = static_cast<size_t>(total - moved < CHUNK_BYTES ? total - moved : CHUNK_BYTES);
        const size_t done = std::fread(cursor, 1, piece, stream);
        if (done == 0) break;
        cursor += done;
        moved += static_cast<int64_t>(done);
    }
    return element_size > 0 ? static_cast<int32_t>(moved / element_size) : 0;
}

int32_t write_chunked(const void* buffer, int32_t element_size, int32_t count, FILE* stream) {
    errno = 0;
    const int64_t total = static_cast<int64_t>(element_size) * count;
    int64_t moved = 0;
    const char* cursor = static_cast<const char*>(buffer);
    while (errno == 0 && moved < total) {
        const size_t piece = static_cast<size_t>(total - moved < CHUNK_BYTES ? total - moved : CHUNK_BYTES);
        const size_t done = std::fwrite(cursor, 1, piece, stream);
        if (done == 0) break;
        cursor += done;
        moved += static_cast<int64_t>(done);
    }
    return element_size > 0 ? static_cast<int32_t>(moved / element_size) : 0;
}

int32_t read_terminal_key(int32_t wait) {
    const int fd = open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return 0;
    termios saved;
    if (tcgetattr(fd, &saved) != 0) {
        close(fd);
        return 0;
    }
    termios raw = saved;
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    tcsetattr(fd, TCSANOW, &raw);
    int32_t key = 0;
    pollfd waiting{fd, POLLIN, 0};
    if (wait || poll(&waiting, 1, 0) > 0) {
        unsigned char c = 0;
        if (read(fd, &c, 1) == 1) key = c;
    }
    tcsetattr(fd, TCSANOW, &saved);
    close(fd);
    return key;
}

// ---------------------------------------------------------------------------
// Native libraries
// ---------------------------------------------------------------------------
namespace {

std::vector<void*> loaded_libraries;

// The file a library name stands for: a named path as given, a bare name in
// the installation directory (or nothing when there is none).
std::string library_path(const char* library) {
    std::string name(library);
    for (char& c : name)
        if (c == '\\') c = '/';
    if (name.find('/') != std::string::npos) return name;
    if (installation_directory.length == 0 || installation_directory.text == nullptr) return std::string();
    return std::string(installation_directory.text, installation_directory.length) + "/" + name;
}

}  // namespace

void* load_external_entry(const char* library, const char* entry_name, void** module, int32_t report,
                          int32_t action) {
    *module = nullptr;
    const std::string path = library_path(library);
    void* handle = nullptr;
    int error = ENOENT;
    if (!path.empty()) {
        struct stat info;
        if (stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
            handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
            if (handle == nullptr) error = ENOEXEC;
        }
    }
    if (handle == nullptr) {
        if (report) raise_message(MC_LIBRARY_NOT_LOADED, action, library, error);
        return nullptr;
    }
    *module = handle;
    void* entry = dlsym(handle, entry_name);
    if (entry == nullptr && report) raise_message(MC_ENTRY_NOT_FOUND, action, entry_name, library);
    return entry;
}

void* load_library_entry(const char* routine_name, const char* library, const char* entry_name,
                         int32_t report, int32_t action) {
    char name[ENTRY_NAME_LIMIT + 1];
    std::string source = entry_name != nullptr ? std::string(entry_name) : std::string(routine_name);
    if (source.size() > static_cast<size_t>(ENTRY_NAME_LIMIT)) source.resize(ENTRY_NAME_LIMIT);
    if (entry_name != nullptr) std::snprintf(name, sizeof name, "%s", source.c_str());
    else copy_lower_case(name, source.c_str());
    void* module = nullptr;
    void* entry = load_external_entry(library, name, &module, report, action);
    if (entry != nullptr) remember_loaded_library(module);
    else if (module != nullptr) dlclose(module);
    return entry;
}

void remember_loaded_library(void* module) {
    if (module == nullptr) return;
    for (void* kept : loaded_libraries)
        if (kept == module) {
            dlclose(module);   // already held once: drop the extra reference
            return;
        }
    loaded_libraries.push_back(module);
}

void register_native_routine(BuiltinEntry* entry, int32_t is_function) {
    Symbol* name = intern_name(entry->name, static_cast<int32_t>(std::strlen(entry->name)), INTERN_KEEP_TEXT,
                               MSG_ERROR);
    dictionary_insert_symbol(is_function ? builtin_functions : builtin_procedures, name, entry, nullptr,
                             MSG_ERROR);
}

void wait_microseconds(int32_t microseconds, int32_t mode) {
    if (mode != 0) {
        raise_message(MC_INTERNAL_ERROR, MSG_CONTINUE, "wait mode");
        return;
    }
    const int32_t milliseconds = microseconds / 1000;
    if (milliseconds <= 0) return;
    timespec wanted{milliseconds / 1000, static_cast<long>(milliseconds % 1000) * 1000000L};
    while (nanosleep(&wanted, &wanted) != 0 && errno == EINTR) {
    }
}
