// The leak scan: statements that fail (errors in builtins, failed
// compiles, bad subscripts, failed object creation, CATCH and executed-
// string paths, routine files that do not compile) run many times at the
// prompt of a whole interpreter, and the bytes in use of the memory
// accounting must come back to where they were after each warm-up. The
// session runs in a child process (its standard input is not a terminal,
// as in a batch run) whose line reader hands it the statements and takes
// a reading of the memory in use between them.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/runtime/memory.h"
#include "core/session/startup.h"
#include "include/hook_table.h"
#include "io/input_line.h"

namespace fs = std::filesystem;

namespace {

struct ScanItem {
    const char* what;
    std::vector<std::string> setup;   // typed once before the statement
    std::string statement;   // its lines (an error that stops in a routine goes on with RETALL)
};

void add_lines(std::vector<struct ScriptLine>& to, const std::string& text);

// Routine files the statements use.
const std::pair<const char*, const char*> scan_files[] = {
    {"ls_bad_syntax.pro", "pro ls_bad_syntax\n  x = (1 +\nend\n"},
    {"ls_broken_fn.pro", "function ls_broken_fn, a\n  return, a +\nend\n"},
    {"ls_point__define.pro", "pro ls_point__define\n  s = {ls_point, x:0, y:0}\nend\n"},
    {"ls_point__init.pro", "function ls_point::init, x, y\n  self.x = x\n  return, 1\nend\n"},
    // The methods come first: compiling a file for a routine stops after it.
    {"ls_refuser__define.pro",
     "function ls_refuser::init\n  return, 0\nend\n"
     "pro ls_refuser__define\n  s = {ls_refuser, big:fltarr(100)}\nend\n"},
    {"ls_failer__define.pro",
     "function ls_failer::init\n  x = fltarr(-1)\n  return, 1\nend\n"
     "pro ls_failer__define\n  s = {ls_failer, big:fltarr(100)}\nend\n"},
    {"ls_quitter__define.pro",
     "function ls_quitter::init\n  q = fltarr(100)\n  retall\nend\n"
     "pro ls_quitter__define\n  s = {ls_quitter, big:fltarr(100)}\nend\n"},
    {"ls_catcher.pro",
     "pro ls_catcher\n  catch, e\n  if e ne 0 then begin\n    catch, /cancel\n    return\n  endif\n"
     "  big = fltarr(1000)\n  s = 'text' + string(indgen(20))\n  x = fltarr(-1)\nend\n"},
    {"ls_deep.pro",
     "pro ls_deep, n\n  a = fltarr(50)\n  t = {k:'held', v:indgen(10)}\n  if n gt 0 then ls_deep, n - 1 else b = a[99]\nend\n"},
};

const ScanItem scan_items[] = {
    {"an error in a builtin", {}, "x = fltarr(-1)"},
    {"an undefined variable printed", {}, "print, ls_undefined"},
    {"a structure in arithmetic", {}, "x = [1, 2] + {a:1}"},
    {"a typed line that does not compile", {}, "x = 1 +"},
    {"a routine file that does not compile", {}, ".compile ls_bad_syntax"},
    {"a function file that does not compile, in a loop", {}, "for i = 0, 2 do y = ls_broken_fn(i)"},
    {"a subscript out of range", {"a = indgen(3)"}, "b = a[5]"},
    {"a store out of range", {"a = indgen(3)"}, "a[10] = 1"},
    {"a range out of range", {"a = indgen(3)"}, "b = a[1:9]"},
    {"an unknown tag", {"s = {q:1, w:'text'}"}, "t = s.nope"},
    {"a tag index out of range", {"s = {q:1, w:'text'}"}, "t = s.(5)"},
    {"a duplicate tag", {}, "s2 = {a:1, a:'x'}"},
    {"an object of an unknown class", {}, "o = obj_new('ls_nosuch')"},
    {"an INIT called with too many arguments", {}, "o = obj_new('ls_point', 1, 2, 3)"},
    {"an INIT called with an unknown keyword", {}, "o = obj_new('ls_point', nokey=1)"},
    {"an INIT that refuses", {}, "o = obj_new('ls_refuser')"},
    {"an INIT that fails", {}, "o = obj_new('ls_failer')\nretall"},
    {"an INIT that does RETALL", {}, "o = obj_new('ls_quitter')"},
    {"an error caught by CATCH", {}, "ls_catcher"},
    {"an error deep in a call chain", {}, "ls_deep, 5\nretall"},
    {"an executed string that does not compile", {}, "r = execute('x = 1 +')"},
    {"an executed string that fails", {}, "r = execute('y = ls_undefined + 1')"},
    {"a file that cannot be opened", {}, "openr, 1, 'ls_nonexistent'"},
    {"a read from a unit that is not open", {}, "readu, 5, x"},
    {"the null pointer dereferenced", {"p = ptr_new()"}, "x = *p"},
    {"a freed pointer dereferenced", {"q = ptr_new(fltarr(10))", "ptr_free, q"}, "x = *q"},
    {"a string builtin given a structure", {}, "x = strmid('abc', [1, 2], {a:1})"},
    {"a triangulation of too few distinct points", {"tx = [0., 1, 1, 0]"}, "triangulate, tx, tx, tt, repeats=tr"},
    {"a sphere triangulation of nodes on one great circle", {"tf = indgen(4)"},
     "triangulate, [0., 10, 20, 30], [0., 0, 0, 0], tt, tb, sphere=ts, fvalue=tf, /degrees"},
    {"a Shepard fit of coincident nodes", {"gx = [findgen(19), 0]", "gy = gx * 2", "gz = sin(gx)"},
     "g = grid3(gx, gy, gz, gx + gy)"},
    {"a structure array of no elements", {}, "z = replicate({a:1}, -5)"},
    {"a routine that does not exist", {}, "ls_nowhere, 1, 2"},
};
constexpr int32_t WARM_UP = 10;   // bounded caches (the recall list, tracebacks) fill first
constexpr int32_t REPEATS = 25;

// The script the child's line reader hands out: lines, and readings of the
// memory in use (a reading is taken when the line after it is asked for).
struct ScriptLine {
    std::string text;
    int32_t reading;   // >= 0: take reading number `reading` first
};
std::vector<ScriptLine> script;
size_t script_at = 0;

void add_lines(std::vector<ScriptLine>& to, const std::string& text) {
    std::stringstream lines(text);
    for (std::string line; std::getline(lines, line);) to.push_back({line, -1});
}
std::vector<int32_t> readings;

int32_t scan_reader(int32_t redeliver, int32_t) {
    if (!redeliver) {
        while (script_at < script.size() && script[script_at].reading >= 0) {
            readings[static_cast<size_t>(script[script_at].reading)] = memory_counters.bytes_in_use;
            ++script_at;
        }
        if (script_at >= script.size()) return 0;
        ++script_at;
    }
    const std::string& text = script[script_at - 1].text;
    InputLineRecord& record = input_line_record;
    size_t length = text.size();
    if (record.maximum_length >= 0 && length > static_cast<size_t>(record.maximum_length))
        length = static_cast<size_t>(record.maximum_length);
    std::memcpy(record.line.text, text.data(), length);
    record.line.text[length] = '\0';
    record.line.length = static_cast<uint16_t>(length);
    return 1;
}

TEST(LeakScanTest, FailingStatementsGiveBackEveryByte) {
    char pattern[] = "/tmp/oriel_leaks_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const fs::path scratch = pattern;
    for (const auto& [name, text] : scan_files) std::ofstream(scratch / name) << text;

    // Each item: its set-up, a warm-up (names interned, routines compiled,
    // messages stored), a reading, the repeats, a reading.
    script.clear();
    int32_t reading = 0;
    for (const ScanItem& item : scan_items) {
        for (const std::string& line : item.setup) script.push_back({line, -1});
        for (int32_t i = 0; i < WARM_UP; ++i) add_lines(script, item.statement);
        script.push_back({"", reading++});
        for (int32_t i = 0; i < REPEATS; ++i) add_lines(script, item.statement);
        script.push_back({"", reading++});
    }
    readings.assign(static_cast<size_t>(reading), -1);

    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(scratch.c_str()) != 0) _exit(120);
        const int nothing = open("/dev/null", O_RDWR);
        const int report = open("report", O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(nothing, 0);
        dup2(nothing, 1);
        dup2(report, 2);
        setenv("ORIEL_PATH", ".", 1);
        set_hook_read_line(scan_reader);
        interpreter_main(0, nullptr);
        std::FILE* out = std::fopen("readings", "w");
        for (int32_t value : readings) std::fprintf(out, "%d\n", value);
        std::fclose(out);
        _exit(0);
    }
    ASSERT_GT(pid, 0);
    int status = 0;
    waitpid(pid, &status, 0);
    std::stringstream report;
    report << std::ifstream(scratch / "report").rdbuf();
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the session ended with status " << status << "\n" << report.str().substr(0, 6000);
    std::ifstream in(scratch / "readings");
    std::vector<int32_t> taken;
    for (int32_t value; in >> value;) taken.push_back(value);
    ASSERT_EQ(taken.size(), readings.size()) << report.str().substr(0, 6000);
    for (size_t i = 0; i < std::size(scan_items); ++i) {
        const int32_t before = taken[2 * i];
        const int32_t after = taken[2 * i + 1];
        EXPECT_GE(before, 0) << scan_items[i].what;
        EXPECT_EQ(after - before, 0) << scan_items[i].what << ": " << scan_items[i].statement << " keeps "
                                     << (after - before) / REPEATS << " bytes each time";
    }
    std::error_code ignored;
    fs::remove_all(scratch, ignored);
}

}  // namespace
