// The program fuzzer (see program_fuzz.h).
#include "tests/unit/support/program_fuzz.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>

#include "core/compiler/routines.h"
#include "core/runtime/names_dictionaries.h"
#include "core/session/signals.h"
#include "core/session/startup.h"
#include "core/vm/code_verifier.h"
#include "core/vm/executor.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#define ORIEL_FUZZ_LEAK_CHECK 1
#else
#define ORIEL_FUZZ_LEAK_CHECK 0
#endif

namespace fs = std::filesystem;

// Sanitizer settings of the test program: a huge request made by a fuzzed
// program is refused (the engine reports it) rather than ending the run,
// and an abort (a hang being stopped) prints its stack.
extern "C" const char* __asan_default_options() {
    return "allocator_may_return_null=1:handle_abort=1";
}
// Undefined behaviour is reported with the stack that led to it.
extern "C" const char* __ubsan_default_options() { return "print_stacktrace=1"; }

namespace program_fuzz {

namespace {

constexpr const char* FILE_MARK = ";;;; file: ";
constexpr int32_t CHILD_UNSOUND_CODE = 3;
constexpr int32_t CHILD_LEAKED = 4;   // a crash for the parent, with the leak report
constexpr size_t TEXT_LIMIT = 64 * 1024;

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

bool write_text(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    return static_cast<bool>(out);
}

// ---------------------------------------------------------------------------
// The child
// ---------------------------------------------------------------------------

// An interrupt request at every tick of CPU time (user and system), as the interrupt key
// makes one: the program stops at its next statement marker.
volatile sig_atomic_t interrupt_requested = 0;

void request_interrupt(int) {
    interrupt_requested = 1;
    execution_mode = EXECUTION_INTERRUPT;
    signals_pending = 1;   // loops without a statement marker look at it where they jump back
    // And delivered as the key's signal: a builtin that calls user code back
    // starts each call in the run mode, so a request that came between two
    // calls waits for the next statement of the one after.
    signal_dispatcher(SIGINT);
}

struct RoutineList {
    std::vector<RoutineHeader*> routines;
};
int32_t collect_routine(const void*, void* value, void* user) {
    static_cast<RoutineList*>(user)->routines.push_back(static_cast<RoutineHeader*>(value));
    return 1;
}

// Every compiled routine must pass the code verifier; the exit status of
// the child.
int32_t verify_compiled_routines() {
    RoutineList list;
    for (Dictionary* table : {user_procedures, user_functions})
        if (table) dictionary_visit(table, &list, collect_routine);
    if (main_level_routine) list.routines.push_back(main_level_routine);
    int32_t status = 0;
    for (RoutineHeader* routine : list.routines) {
        if (routine == nullptr || routine->code == nullptr || routine->code_length <= 0) continue;
        CodeVerdict verdict;
        const int32_t flags = (routine->flags & ROUTINE_FUNCTION) ? VERIFY_FUNCTION : 0;
        if (verify_code(routine->code, routine->code_length, flags, &verdict)) continue;
        std::fprintf(stderr, "code verifier refused compiled routine %s: %s at offset %d\n",
                     routine->name ? routine->name->text : "?", verdict.reason, verdict.offset);
        status = CHILD_UNSOUND_CODE;
    }
    return status;
}

void finish_child() {
    signal(SIGPROF, SIG_IGN);
    int32_t status = verify_compiled_routines();
#if ORIEL_FUZZ_LEAK_CHECK
    // Memory that nothing reaches any more is a finding too (the child ends
    // by _exit, so the sanitizer's check at exit would not run).
    if (__lsan_do_recoverable_leak_check() != 0 && status == 0) status = CHILD_LEAKED;
#endif
    // Where an interrupt stops a line depends on the machine: a run it
    // reached says so.
    if (interrupt_requested) std::fprintf(stderr, "%s (the harness's interrupt)\n", INTERRUPT_NOTICE);
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(status);
}

// The interpreter ends the process itself at an exit: the child's checks
// run then instead of the test program's exit handlers.
void child_on_exit(int, void*) { finish_child(); }

[[noreturn]] void run_child(const fs::path& scratch, const RunLimits& limits) {
    if (chdir(scratch.c_str()) != 0) _exit(120);
    const int input = open(".fuzz_input", O_RDONLY);
    const int nothing = open("/dev/null", O_WRONLY);
    const int report = open(".fuzz_report", O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (input < 0 || nothing < 0 || report < 0) _exit(121);
    dup2(input, 0);
    dup2(getenv("ORIEL_FUZZ_SHOW") ? report : nothing, 1);
    dup2(report, 2);
    close(input);
    close(nothing);
    close(report);
    setenv("ORIEL_PATH", ".", 1);
    enable_interrupt_key();
    signal(SIGPROF, request_interrupt);
    itimerval tick{};
    tick.it_interval.tv_sec = limits.interrupt_ms / 1000;
    tick.it_interval.tv_usec = (limits.interrupt_ms % 1000) * 1000;
    tick.it_value = tick.it_interval;
    setitimer(ITIMER_PROF, &tick, nullptr);
    on_exit(child_on_exit, nullptr);
    if (limits.child_prelude) limits.child_prelude();
    interpreter_main(0, nullptr);
    finish_child();
    _exit(0);
}

// ---------------------------------------------------------------------------
// Safety of what a case may do
// ---------------------------------------------------------------------------

// Routines that reach outside the scratch directory (the shell, other
// files, the process environment) are never run by a mutated program.
const char* const outside_words[] = {"spawn", "file_delete", "file_move", "file_mkdir", "file_link",
                                     "setenv", "cd", "dde", "printraw", "get_kbrd", "delete"};

bool word_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$'; }

bool reaches_outside(const std::string& text) {
    std::string lower(text);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // A file name that leaves the scratch directory (an absolute path, a
    // parent directory, the home directory) is never opened: the tests run
    // as root, and a mutated OPENW or /DELETE could replace a device file.
    for (size_t at = 0; at + 2 < lower.size(); ++at) {
        const bool quote = lower[at] == '\'' || lower[at] == '"';
        const bool root = lower[at + 1] == '/' || lower[at + 1] == '\\' || lower[at + 1] == '~';
        if (quote && root && (word_char(lower[at + 2]) || lower[at + 2] == '.')) return true;
    }
    if (lower.find("../") != std::string::npos || lower.find("..\\") != std::string::npos) return true;
    for (const char* word : outside_words) {
        const size_t length = std::strlen(word);
        for (size_t at = lower.find(word); at != std::string::npos; at = lower.find(word, at + 1)) {
            const bool starts = at == 0 || !word_char(lower[at - 1]);
            const bool ends = at + length >= lower.size() || !word_char(lower[at + length]);
            if (starts && ends) return true;
        }
    }
    return false;
}

// A typed line that begins with "$" is a shell command: it becomes a comment.
std::string without_shell_lines(const std::string& input) {
    std::string out(input);
    bool line_start = true;
    for (char& c : out) {
        if (line_start && c == '$') c = ';';
        if (c == '\n') line_start = true;
        else if (c != ' ' && c != '\t') line_start = false;
    }
    return out;
}

bool safe_name(const std::string& name) {
    if (name.empty() || name[0] == '/' || name.find("..") != std::string::npos) return false;
    return name.find('\0') == std::string::npos;
}

// The processor time a process has used, in seconds (0 when unknown).
double cpu_seconds(pid_t pid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    std::FILE* f = std::fopen(path, "r");
    if (f == nullptr) return 0;
    char line[1024];
    const size_t n = std::fread(line, 1, sizeof line - 1, f);
    std::fclose(f);
    line[n] = '\0';
    // The fields after the command name (which may hold spaces) end with ')'.
    const char* at = std::strrchr(line, ')');
    if (at == nullptr) return 0;
    unsigned long long user = 0, system = 0;
    if (std::sscanf(at + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &user, &system) != 2)
        return 0;
    return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The resident size of a process in megabytes (0 when unknown).
int64_t resident_mb(pid_t pid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/statm", static_cast<int>(pid));
    std::FILE* f = std::fopen(path, "r");
    if (f == nullptr) return 0;
    long long size = 0, resident = 0;
    const int n = std::fscanf(f, "%lld %lld", &size, &resident);
    std::fclose(f);
    if (n != 2) return 0;
    return resident * sysconf(_SC_PAGESIZE) / (1024 * 1024);
}

// ---------------------------------------------------------------------------
// Mutation material
// ---------------------------------------------------------------------------
const char* const tokens[] = {
    "begin", "end", "endif", "endelse", "endwhile", "endrep", "endfor", "endcase", " of ", " do ", " then ",
    " else ", "while ", "repeat ", " until ", "for i=0,3 do ", "case x of ", "goto, ", "on_ioerror, ",
    "return", "retall", "stop", "common c, ", "pro p, ", "function f, ", "obj_new(", "obj_destroy, ",
    "ptr_new(", "ptr_free, ", "catch, e", "execute(", "print, ", "help, ", "n_elements(", "size(",
    "(", ")", "[", "]", "{", "}", "->", ".", ".(0)", "[*]", "[0:*]", "[1:2]", "[-1]", "[*,0]", "$\n", "&",
    "++", "--", "##", "#", "*", "^", "=", ",", ":", "::", "?", "'", "\"", "''", "\"\"", "' '", "/keyword",
    "key=", "_extra=", "{a:1}", "{s, a:1}", "{s, inherits t}", "x", "s.a", "s.(0)[1]", "*p", "**p",
    "self.", "self->", "2147483648", "4294967297", "-2147483648", "32768", "65535", "255b", "1e308",
    "1d-308", "'ff'x", "'777'o", "0b", "0L", "3.", ".5", "!pi", "!d", "!path", "!values", "!x", "!null",
    "replicate(1,100)", "indgen(3)", "fltarr(2,2)", "strarr(2)", "bytarr(0)", "lindgen(100000)",
    "\xb0", "\xc2\xb0", "\xff", "\t", "\r", ";", "@", ".run ", ".compile ", ".continue", ".step", ".skip",
    ".out", ".return", ".go", ".rnew", "save, /all, file='s.sav'", "restore, 's.sav'", "openw, 1, 'o'",
    "close, /all", "writeu, 1, ", "readu, 1, ", "point_lun, 1, 0", "free_lun, ", "get_lun, u",
    // Calls of user routines and the arithmetic of their arguments.
    ", /on", ", k=1", ", _extra=e", ", _extra={k:1}", "on_error, 2\n", "catch, /cancel\n",
    "message, 'm'\n", "return, 0b\n", "return, 1.5d\n", "return, 'r'\n", "return, {a:1}\n",
    "call_function('", "call_procedure, '", "qromb('", "heap_gc\n", "n_params()", "keyword_set(",
    "arg_present(", "fix(", "byte(", " + 1b", " - 1", " mod 3", " eq 0", " lt 2", "[0] = ", "a[i]",
};

const char interesting_bytes[] = "()[]{}'\"$&@:;,.=+-*/^<>#!?~|\t\n 0123456789abcxyzABCXYZ_";
const char* const numbers[] = {"0", "1", "-1", "2", "255", "256", "32767", "32768", "65536", "2147483647",
                               "2147483648", "4294967296", "1e38", "1e39", "1d308", "-0", "7", "100000",
                               "127", "-32768", "-32769", "398", "400"};

}  // namespace

const char* outcome_name(Outcome outcome) {
    switch (outcome) {
    case CASE_CLEAN: return "clean";
    case CASE_CRASH: return "crash";
    case CASE_HANG: return "hang";
    case CASE_UNSOUND_CODE: return "unsound-code";
    case CASE_RESOURCE: return "resource";
    case CASE_SKIPPED: return "skipped";
    }
    return "?";
}

std::string encode_case(const FuzzCase& c) {
    std::string text = c.input;
    if (!text.empty() && text.back() != '\n') text += '\n';
    for (const auto& [name, body] : c.files) {
        text += FILE_MARK + name + "\n" + body;
        if (!body.empty() && body.back() != '\n') text += '\n';
    }
    return text;
}

FuzzCase decode_case(const std::string& text) {
    FuzzCase c;
    std::string* current = &c.input;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(at, end - at);
        if (line.rfind(FILE_MARK, 0) == 0) {
            c.files.emplace_back(line.substr(std::strlen(FILE_MARK)), std::string());
            current = &c.files.back().second;
        } else {
            *current += line;
            if (end < text.size()) *current += '\n';
        }
        at = end + 1;
    }
    return c;
}

std::vector<FuzzCase> seed_cases(const fs::path& source_directory) {
    std::vector<FuzzCase> seeds;
    std::vector<fs::path> inputs;
    std::vector<fs::path> loose;
    const fs::path lang = source_directory / "tests" / "lang";
    for (const auto& item : fs::recursive_directory_iterator(source_directory / "tests")) {
        if (!item.is_regular_file()) continue;
        if (item.path().filename() == "input" && item.path().string().rfind(lang.string(), 0) == 0)
            inputs.push_back(item.path());
    }
    std::sort(inputs.begin(), inputs.end());
    std::vector<fs::path> test_directories;
    for (const fs::path& input : inputs) {
        const fs::path directory = input.parent_path();
        test_directories.push_back(directory);
        FuzzCase c;
        c.origin = fs::relative(directory, source_directory).string();
        c.input = read_text(input);
        std::vector<fs::path> files;
        for (const auto& item : fs::recursive_directory_iterator(directory))
            if (item.is_regular_file() && item.path().extension() == ".pro") files.push_back(item.path());
        std::sort(files.begin(), files.end());
        for (const fs::path& file : files)
            c.files.emplace_back(fs::relative(file, directory).string(), read_text(file));
        seeds.push_back(std::move(c));
    }
    // Every other source file: compiled and, when it is a main program, run.
    for (const auto& item : fs::recursive_directory_iterator(source_directory / "tests")) {
        if (!item.is_regular_file() || item.path().extension() != ".pro") continue;
        bool in_test = false;
        for (const fs::path& directory : test_directories)
            if (item.path().string().rfind(directory.string() + "/", 0) == 0) in_test = true;
        if (!in_test) loose.push_back(item.path());
    }
    std::sort(loose.begin(), loose.end());
    for (const fs::path& file : loose) {
        FuzzCase c;
        c.origin = fs::relative(file, source_directory).string();
        const std::string name = file.stem().string();
        c.input = ".run " + name + "\nhelp, /routines\n";
        c.files.emplace_back(file.filename().string(), read_text(file));
        seeds.push_back(std::move(c));
    }
    // Seed programs written for the fuzzer, in the format of the kept corpus.
    const fs::path written = source_directory / "tests" / "data" / "fuzz_seeds";
    std::vector<fs::path> cases;
    if (fs::is_directory(written))
        for (const auto& item : fs::directory_iterator(written))
            if (item.is_regular_file() && item.path().extension() == ".case") cases.push_back(item.path());
    std::sort(cases.begin(), cases.end());
    for (const fs::path& file : cases) {
        FuzzCase c = decode_case(read_text(file));
        c.origin = fs::relative(file, source_directory).string();
        seeds.push_back(std::move(c));
    }
    return seeds;
}

std::vector<FuzzCase> seeds_from(std::vector<FuzzCase> seeds, const std::string& pattern) {
    if (pattern.empty()) return seeds;
    const std::regex wanted(pattern, std::regex::extended);
    std::vector<FuzzCase> kept;
    for (FuzzCase& c : seeds)
        if (std::regex_search(c.origin, wanted)) kept.push_back(std::move(c));
    return kept;
}

CaseResult run_case(const FuzzCase& given, const RunLimits& limits) {
    CaseResult result;
    FuzzCase c = given;
    c.input = without_shell_lines(c.input);
    bool outside = reaches_outside(c.input);
    for (const auto& [name, body] : c.files) outside = outside || reaches_outside(body) || !safe_name(name);
    if (outside) {
        result.outcome = CASE_SKIPPED;
        return result;
    }
    char pattern[] = "/tmp/oriel_fuzz_XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        result.outcome = CASE_SKIPPED;
        result.report = "no scratch directory";
        return result;
    }
    const fs::path scratch = pattern;
    std::error_code error;
    for (const auto& [name, body] : c.files) {
        const fs::path target = scratch / name;
        fs::create_directories(target.parent_path(), error);
        write_text(target, body);
    }
    write_text(scratch / ".fuzz_input", c.input);

    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = fork();
    if (pid == 0) run_child(scratch, limits);
    if (pid < 0) {
        result.outcome = CASE_SKIPPED;
        result.report = "fork failed";
        fs::remove_all(scratch, error);
        return result;
    }
    // Each typed line may run for one interrupt period before the interrupt
    // stops it: a case of many heavy lines (a mutation repeats a line up to
    // 40 times) gets that much more time, up to three times the limit.
    const double lines = static_cast<double>(std::count(c.input.begin(), c.input.end(), '\n'));
    const double limit = limits.hard_seconds + std::min(lines * limits.interrupt_ms / 1000.0,
                                                        2.0 * limits.hard_seconds);
    const auto start = std::chrono::steady_clock::now();
    bool hung = false;
    double hung_at = 0;
    bool too_big = false;
    int status = 0;
    int32_t polls = 0;
    for (;;) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        // A hang is the time limit of processor time (so that a loaded
        // machine does not make one), or four times it of waiting.
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!hung && ((polls % 64 == 0 && cpu_seconds(pid) > limit) || elapsed > 4.0 * limit)) {
            hung = true;
            hung_at = elapsed;
            kill(pid, SIGABRT);   // the sanitizer prints where it was
        } else if (hung && elapsed > hung_at + 3) {
            kill(pid, SIGKILL);
        }
        if (!too_big && ++polls % 64 == 0 && resident_mb(pid) > limits.memory_limit_mb) {
            too_big = true;
            kill(pid, SIGKILL);
        }
        usleep(polls < 200 ? 100 : 1000);
    }
    result.status = status;
    result.report = read_text(scratch / ".fuzz_report");
    // The notice of the harness's interrupt comes at the end of the report:
    // looked for before the report is cut.
    result.interrupted = result.report.find(INTERRUPT_NOTICE) != std::string::npos;
    if (result.report.size() > 20000) result.report.resize(20000);
    if (too_big) {
        result.outcome = CASE_RESOURCE;
    } else if (hung) {
        result.outcome = CASE_HANG;
    } else if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        result.outcome = CASE_CLEAN;
    } else if (WIFEXITED(status) && WEXITSTATUS(status) == CHILD_UNSOUND_CODE) {
        result.outcome = CASE_UNSOUND_CODE;
    } else {
        result.outcome = CASE_CRASH;
    }
    fs::remove_all(scratch, error);
    return result;
}

// ---------------------------------------------------------------------------
// Mutations
// ---------------------------------------------------------------------------
uint32_t Mutator::next() {
    state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<uint32_t>(state_ >> 33);
}

void Mutator::mutate_text(std::string& text, const std::vector<FuzzCase>& seeds) {
    const size_t size = text.size();
    const size_t at = size ? below(static_cast<uint32_t>(size + 1)) : 0;
    const bool may_grow = size < TEXT_LIMIT;
    switch (below(9)) {
    case 0:   // one byte replaced
        if (size) text[std::min(at, size - 1)] = interesting_bytes[below(sizeof interesting_bytes - 1)];
        break;
    case 1:   // a token inserted
        if (may_grow) text.insert(at, tokens[below(std::size(tokens))]);
        break;
    case 2: {  // a span deleted
        const size_t length = 1 + below(16);
        if (at < size) text.erase(at, length);
        break;
    }
    case 3: {  // a span copied elsewhere
        if (!size || !may_grow) break;
        const size_t from = below(static_cast<uint32_t>(size));
        const std::string span = text.substr(from, 1 + below(40));
        text.insert(below(static_cast<uint32_t>(size + 1)), span);
        break;
    }
    case 4: {  // a line repeated
        if (!size || !may_grow) break;
        size_t start = text.rfind('\n', at ? at - 1 : 0);
        start = start == std::string::npos ? 0 : start + 1;
        size_t end = text.find('\n', start);
        end = end == std::string::npos ? size : end + 1;
        std::string line = text.substr(start, end - start);
        if (line.empty() || line.back() != '\n') line += '\n';
        std::string copies;
        for (uint32_t i = 0, n = 1 + below(40); i < n && copies.size() < TEXT_LIMIT; ++i) copies += line;
        text.insert(start, copies);
        break;
    }
    case 5: {  // a line removed
        if (!size) break;
        size_t start = text.rfind('\n', at ? at - 1 : 0);
        start = start == std::string::npos ? 0 : start + 1;
        size_t end = text.find('\n', start);
        end = end == std::string::npos ? size : end + 1;
        text.erase(start, end - start);
        break;
    }
    case 6: {  // a number replaced
        size_t digit = text.find_first_of("0123456789", at);
        if (digit == std::string::npos) digit = text.find_first_of("0123456789");
        if (digit == std::string::npos) break;
        size_t end = digit;
        while (end < size && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
        text.replace(digit, end - digit, numbers[below(std::size(numbers))]);
        break;
    }
    case 7:   // cut short
        text.resize(at);
        break;
    case 8: {  // a line of another seed inserted
        if (!may_grow || seeds.empty()) break;
        const FuzzCase& other = seeds[below(static_cast<uint32_t>(seeds.size()))];
        const std::string& source =
            other.files.empty() || below(2) ? other.input : other.files[below(static_cast<uint32_t>(other.files.size()))].second;
        if (source.empty()) break;
        size_t start = source.rfind('\n', below(static_cast<uint32_t>(source.size())));
        start = start == std::string::npos ? 0 : start + 1;
        size_t end = source.find('\n', start);
        end = end == std::string::npos ? source.size() : end + 1;
        size_t line_start = text.rfind('\n', at ? at - 1 : 0);
        line_start = line_start == std::string::npos ? 0 : line_start + 1;
        std::string line = source.substr(start, end - start);
        if (line.empty() || line.back() != '\n') line += '\n';
        text.insert(line_start, line);
        break;
    }
    }
}

FuzzCase Mutator::mutate(const std::vector<FuzzCase>& seeds) {
    FuzzCase c = seeds[below(static_cast<uint32_t>(seeds.size()))];
    const uint32_t changes = 1 + below(4);
    for (uint32_t i = 0; i < changes; ++i) {
        if (!c.files.empty() && below(5) < 2)
            mutate_text(c.files[below(static_cast<uint32_t>(c.files.size()))].second, seeds);
        else
            mutate_text(c.input, seeds);
    }
    return c;
}

CampaignReport run_campaign(const std::vector<FuzzCase>& seeds, uint64_t seed, double seconds, int64_t max_cases,
                            const RunLimits& limits, const std::string& findings_directory) {
    CampaignReport report;
    Mutator mutator(seed);
    const auto start = std::chrono::steady_clock::now();
    if (!findings_directory.empty()) {
        std::error_code error;
        fs::create_directories(findings_directory, error);
    }
    while (report.cases < max_cases &&
           std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() < seconds) {
        FuzzCase c = mutator.mutate(seeds);
        const int64_t index = report.cases++;
        // ORIEL_FUZZ_DUMP: every case is written there too, for a look at the mutations.
        if (const char* dump = std::getenv("ORIEL_FUZZ_DUMP"))
            write_text(fs::path(dump) / ("case-" + std::to_string(index) + ".case"), encode_case(c));
        CaseResult result = run_case(c, limits);
        switch (result.outcome) {
        case CASE_CLEAN: ++report.clean; continue;
        case CASE_RESOURCE: ++report.resource; continue;
        case CASE_SKIPPED: ++report.skipped; continue;
        default: break;
        }
        if (!findings_directory.empty()) {
            char name[96];
            std::snprintf(name, sizeof name, "%s-%llx-%lld", outcome_name(result.outcome),
                          static_cast<unsigned long long>(seed), static_cast<long long>(index));
            write_text(fs::path(findings_directory) / (std::string(name) + ".case"), encode_case(c));
            write_text(fs::path(findings_directory) / (std::string(name) + ".report"),
                       "origin: " + c.origin + "\n" + result.report);
        }
        report.findings.push_back({std::move(c), std::move(result), index});
    }
    return report;
}

}  // namespace program_fuzz
