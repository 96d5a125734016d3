// Running code stopped from outside and watched while it runs: the
// interrupt in tight loops (a FOR loop of one short expression, a WHILE
// loop of one comparison, a REPEAT loop, a loop body of several statements)
// stops at a statement or where the loop jumps back, reports the position,
// and a continue finishes the loop without losing or repeating a pass; and
// tracing reports the position of every statement in order.
#include <gtest/gtest.h>

#include <cctype>
#include <csignal>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "core/runtime/names_dictionaries.h"
#include "core/session/interactive_loop.h"
#include "core/session/signals.h"
#include "core/vm/decoded_code.h"
#include "core/vm/executor.h"
#include "core/vm/frames.h"
#include "include/hook_table.h"
#include "tests/unit/support/engine_test_support.h"

namespace {

// A signal callback that asks for an interrupt at the n-th safe point: until
// then it delivers its signal again, so that the next safe point (a
// statement marker or a loop's way back) dispatches it once more.
int32_t polls_until_interrupt = 0;
void interrupt_at_poll(int32_t signal_number) {
    if (--polls_until_interrupt <= 0)
        execution_mode = EXECUTION_INTERRUPT;
    else
        raise(signal_number);
}

// A signal callback that calls the user procedure SP_CALLED with three
// variables, at each of the next n safe points, noting the most decoded
// forms out of date waiting for the activations to end.
int32_t callbacks_left = 0;
VariableRecord callback_values[3];
size_t most_forms_waiting = 0;
void call_routine_at_poll(int32_t signal_number) {
    if (decoded_forms_waiting() > most_forms_waiting) most_forms_waiting = decoded_forms_waiting();
    VariableRecord* arguments[3] = {&callback_values[0], &callback_values[1], &callback_values[2]};
    CallRecord record{};
    record.argument_count = 3;
    record.name = intern_name("SP_CALLED", 9, 0, MSG_ERROR);
    record.arguments = arguments;
    call_user_routine(&record);
    if (--callbacks_left > 0) raise(signal_number);
}

// The positions shown in the front end, as "ROUTINE line", or "(cleared)".
std::vector<std::string> shown_positions;
void record_position(const char* file, int32_t line, const char* routine) {
    if (file == nullptr)
        shown_positions.push_back("(cleared)");
    else
        shown_positions.push_back(std::string(routine ? routine : "?") + " " + std::to_string(line));
}

class ExecutorStopsTest : public engine_test::SessionTest {
protected:
    void SetUp() override {
        // The callbacks' node pool is permanent: made before the session.
        add_signal_callback(SIGUSR1, interrupt_at_poll, MSG_CONTINUE);
        remove_signal_callback(SIGUSR1, interrupt_at_poll, MSG_CONTINUE);
        SessionTest::SetUp();
    }
    void TearDown() override {
        remove_signal_callback(SIGUSR1, interrupt_at_poll, MSG_CONTINUE);
        remove_signal_callback(SIGUSR1, call_routine_at_poll, MSG_CONTINUE);
        signals_pending = 0;
        set_hook_show_position(nullptr);
        SessionTest::TearDown();
    }

    // The lines run with an interrupt asked for at the n-th safe point.
    std::string interrupted(int32_t n, const std::vector<const char*>& lines) {
        polls_until_interrupt = n;
        EXPECT_EQ(add_signal_callback(SIGUSR1, interrupt_at_poll, MSG_CONTINUE), 1);
        raise(SIGUSR1);
        output.clear();
        run_lines(lines);
        remove_signal_callback(SIGUSR1, interrupt_at_poll, MSG_CONTINUE);
        signals_pending = 0;
        return output;
    }

    std::string printed(const std::vector<const char*>& lines) {
        output.clear();
        run_lines(lines);
        return output;
    }

    // What line prints with SP_CALLED called back at each of its next
    // count safe points.
    std::string printed_with_callbacks(int32_t count, const char* line) {
        for (VariableRecord& v : callback_values) v = VariableRecord{};
        callbacks_left = count;
        EXPECT_EQ(add_signal_callback(SIGUSR1, call_routine_at_poll, MSG_CONTINUE), 1);
        raise(SIGUSR1);
        const std::string shown = printed({line});
        remove_signal_callback(SIGUSR1, call_routine_at_poll, MSG_CONTINUE);
        signals_pending = 0;
        return shown;
    }

};

// The first printed value of a line of numbers.
long long number_in(const std::string& text) { return std::stoll(text); }

// Whether text holds a traceback line "% NOTICE ROUTINE LINE file".
bool names_line(const std::string& text, const std::string& notice, const std::string& routine, int32_t line) {
    const std::regex pattern("% " + notice + " " + routine + " +" + std::to_string(line) + " ");
    return std::regex_search(text, pattern);
}

TEST_F(ExecutorStopsTest, TheInterruptStopsTightLoopsAtAStatementAndContinueFinishesThem) {
    struct Case {
        const char* name;
        const char* source;
        std::vector<int32_t> stop_lines;   // where the stop may be reported
        const char* done;                  // what the routine prints at its end
    };
    const Case cases[] = {
        {"spin_for",
         "pro spin_for, s\n"
         "  s = 0L\n"
         "  for i = 0L, 200000L do s = s + 1L\n"
         "  print, 'done', s, i\n"
         "end\n",
         {3},
         "done      200001      200001\n"},
        {"spin_while",
         "pro spin_while, s\n"
         "  s = 0L\n"
         "  while s lt 200000L do s = s + 1L\n"
         "  print, 'done', s\n"
         "end\n",
         {3},
         "done      200000\n"},
        {"spin_repeat",
         "pro spin_repeat, s\n"
         "  s = 0L\n"
         "  repeat s = s + 1L until s ge 200000L\n"
         "  print, 'done', s\n"
         "end\n",
         {3},
         "done      200000\n"},
        {"spin_body",
         "pro spin_body, s\n"
         "  s = 0L\n"
         "  for i = 0L, 199999L do begin\n"
         "    s = s + 1L\n"
         "    t = s * 2L\n"
         "  endfor\n"
         "  print, 'done', s, t, i\n"
         "end\n",
         {4, 5},
         "done      200000      400000      200000\n"},
        // Loops whose plan declines at once (a string store) and rests.
        {"spin_strings",
         "pro spin_strings, s\n"
         "  s = 0L\n"
         "  u = 'x'\n"
         "  for i = 0L, 199999L do begin\n"
         "    t = u + 'a'\n"
         "    s = s + 1L\n"
         "  endfor\n"
         "  print, 'done', s, t, i\n"
         "end\n",
         {5, 6},
         "done      200000xa      200000\n"},
        {"spin_joins",
         "pro spin_joins, s\n"
         "  s = 0L\n"
         "  u = 'x'\n"
         "  while s lt 200000L do begin\n"
         "    t = u + 'a'\n"
         "    s = s + 1L\n"
         "  endwhile\n"
         "  print, 'done', s, t\n"
         "end\n",
         {5, 6},
         "done      200000xa\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write(std::string(c.name) + ".pro", c.source);
        const std::string call = std::string(c.name) + ", s";
        const std::string out = interrupted(1000, {call.c_str()});
        // The stop names the routine and the line of a statement of the loop.
        std::string upper(c.name);
        for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        bool at_a_line = false;
        for (int32_t line : c.stop_lines) at_a_line = at_a_line || names_line(out, INTERRUPT_NOTICE, upper, line);
        EXPECT_TRUE(at_a_line) << out;
        EXPECT_EQ(out.find("done"), std::string::npos) << "the loop ran to its end: " << out;
        ASSERT_NE(current_frame, main_level_frame) << out;

        // Stopped well inside the loop, with the routine's variables as the
        // passes left them.
        const long long passes = number_in(printed({"print, s"}));
        EXPECT_GT(passes, 0) << out;
        EXPECT_LT(passes, 100000) << out;

        // A continue runs the rest of the loop: every pass once.
        EXPECT_EQ(printed({".continue"}), c.done);
        EXPECT_EQ(current_frame, main_level_frame);
        EXPECT_EQ(execution_mode, EXECUTION_RUN);
    }
}

// A loop typed at the prompt stops too, at its own line, with its variables
// as the passes left them (a typed line is not resumed).
TEST_F(ExecutorStopsTest, AnInterruptedCommandLineLoopStops) {
    const std::string out = interrupted(500, {"n = 0L & for i = 0L, 200000L do n = n + 2L"});
    EXPECT_NE(out.find("% Interrupted at: $MAIN$"), std::string::npos) << out;
    const long long i = number_in(printed({"print, i"}));
    const long long n = number_in(printed({"print, n"}));
    EXPECT_GT(i, 0);
    EXPECT_LT(i, 100000);
    EXPECT_TRUE(n == 2 * i || n == 2 * (i + 1)) << n << " after " << i;
}

// A signal's callback into user code at the statements of routines called
// one from another pushes its arguments above every value the callers wait
// with (a function's result waiting for the next call's, an argument list
// being built), which come out as they were.
TEST_F(ExecutorStopsTest, CallbacksAtStatementsOfCalledRoutinesLeaveTheCallersValues) {
    write("sp_fib.pro",
          "function sp_fib, n\n"
          "  if n lt 2 then return, n\n"
          "  return, sp_fib(n - 1) + sp_fib(n - 2)\n"
          "end\n");
    write("sp_pair.pro",
          "function sp_pair, a, b\n"
          "  return, a * 100 + b\n"
          "end\n");
    write("sp_one.pro",
          "function sp_one\n"
          "  return, 1\n"
          "end\n");
    write("sp_second.pro",
          "function sp_second, a, b\n"
          "  return, b\n"
          "end\n");
    write("sp_called.pro",
          "pro sp_called, x, y, z\n"
          "  common sp_calls, count\n"
          "  if n_elements(count) eq 0 then count = 0\n"
          "  count = count + 1\n"
          "end\n");
    write("sp_run.pro",
          "pro sp_run\n"
          "  common sp_calls, count\n"
          "  for k = 1, 50 do begin\n"
          "    n = n_elements(count)\n"
          "    s = [sp_one(), sp_second(sp_one(), 2), sp_one(), sp_second(3, sp_one())]\n"
          "  endfor\n"
          "  print, s\n"
          "  print, sp_fib(12), sp_pair(sp_fib(5), sp_pair(sp_fib(3), sp_fib(4)))\n"
          "  print, count gt 1000\n"
          "end\n");
    EXPECT_EQ(printed({".compile sp_fib sp_pair sp_one sp_second sp_called sp_run"}).find("rror"), std::string::npos);
    EXPECT_EQ(printed_with_callbacks(100000, "sp_run"), "       1       2       1       1\n     144     703\n   1\n");
}

// Strings executed over and over, in a routine called from a loop and in
// a callback into user code at its statements (whose activation interrupts
// the routine's), compute what they should, and the decoded forms that
// each compile puts out of date do not pile up while the run goes on: only
// those the activations run in wait.
TEST_F(ExecutorStopsTest, ExecutedStringsInLoopsLeaveFewFormsWaiting) {
    write("sp_called.pro",
          "pro sp_called, x, y, z\n"
          "  common sp_calls, count\n"
          "  if n_elements(count) eq 0 then count = 0L\n"
          "  r = execute('count = count + 1L')\n"
          "end\n");
    write("sp_exec.pro",
          "function sp_exec, n\n"
          "  s = 0L\n"
          "  for i = 1L, n do r = execute('s = s + i')\n"
          "  return, s\n"
          "end\n");
    write("sp_execs.pro",
          "pro sp_execs\n"
          "  common sp_calls, count\n"
          "  t = 0L\n"
          "  for k = 1, 20 do t = t + sp_exec(500)\n"
          "  print, t, count gt 100\n"
          "end\n");
    EXPECT_EQ(printed({".compile sp_called sp_exec sp_execs"}).find("rror"), std::string::npos);
    most_forms_waiting = 0;
    EXPECT_EQ(printed_with_callbacks(2000, "sp_execs"), "     2505000   1\n");
    EXPECT_LE(most_forms_waiting, 64u);
    EXPECT_EQ(decoded_forms_waiting(), 0u);
}

// Tracing from a breakpoint reports every statement's position, in the
// routine and in the routines it calls, and the run goes on to its end.
TEST_F(ExecutorStopsTest, TracingShowsEveryStatementInOrder) {
    write("traced_sum.pro",
          "function traced_sum, n\n"        // 1
          "  t = 0L\n"                      // 2
          "  for j = 1L, n do begin\n"      // 3
          "    t = t + j\n"                 // 4
          "    t = t * 1L\n"                // 5
          "  endfor\n"                      // 6
          "  return, t\n"                   // 7
          "end\n");
    write("traced.pro",
          "pro traced, total\n"             // 1
          "  total = 0L\n"                  // 2
          "  for k = 1L, 2 do begin\n"      // 3
          "    total = total + k\n"         // 4
          "    total = total + traced_sum(k)\n"   // 5
          "  endfor\n"                      // 6
          "  print, 'traced', total\n"      // 7
          "end\n");
    const std::string stopped = printed(
        {".compile traced traced_sum", "breakpoint, (routine_info('traced', /source)).path, 2", "traced, x"});
    ASSERT_TRUE(names_line(stopped, "Breakpoint at:", "TRACED", 2)) << stopped;
    shown_positions.clear();
    set_hook_show_position(record_position);
    EXPECT_EQ(printed({".trace"}), "traced           7\n");
    set_hook_show_position(nullptr);
    const std::vector<std::string> expected = {
        "TRACED 3",     "TRACED 4",     "TRACED 5",     "TRACED_SUM 2", "TRACED_SUM 3", "TRACED_SUM 4",
        "TRACED_SUM 5", "TRACED_SUM 7", "TRACED 4",     "TRACED 5",     "TRACED_SUM 2", "TRACED_SUM 3",
        "TRACED_SUM 4", "TRACED_SUM 5", "TRACED_SUM 4", "TRACED_SUM 5", "TRACED_SUM 7", "TRACED 7",
        "TRACED 8",     "(cleared)",
    };
    EXPECT_EQ(shown_positions, expected);
    EXPECT_EQ(current_frame, main_level_frame);
}

}  // namespace
