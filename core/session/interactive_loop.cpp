// The interactive loop and the executive commands.
#include "core/session/interactive_loop.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "include/builtin.h"
#include "core/runtime/console_output.h"
#include "core/runtime/front_end_services.h"
#include "include/hook_table.h"
#include "core/runtime/messages.h"
#include "core/runtime/names_dictionaries.h"
#include "core/runtime/strings.h"
#include "core/runtime/temporaries.h"
#include "core/runtime/variables.h"
#include "core/session/command_input.h"
#include "core/session/signals.h"
#include "core/vm/executor.h"
#include "core/vm/frames.h"
#include "core/vm/instructions.h"
#include "core/compiler/lexer.h"
#include "core/vm/recovery.h"
#include "core/runtime/routine_records.h"
#include "include/message_codes.h"
#include "include/recovery_point.h"
#include "include/scope_guard.h"

// Lines from a command file, a list of strings or the terminal are turned into runs of the
// executor, one line per pass. one_pass picks the source, tells the kind of line by its first
// character and gets a RunRequest from executive_command or statement_line, which run_code then
// executes. Unwinding frames can throw straight through this code, so a step records its number in
// pending_loop_step and its data in the other pending variables beforehand. run_code checks that
// number after each execution and lets finish_pending_step do the rest, perhaps in an outer
// activation.
uint8_t main_program_ready = 0;
uint8_t reading_terminal_line = 0;
// 0 means no unfinished step. Otherwise: 1 reset and run files, 2 restart the main program, 3
// compile and run, 11 compile only, 4 rewind, 5 statement line. It is set before a call that may
// unwind and cleared when that call returns normally.
int32_t pending_loop_step = 0;
// Only the pointer is kept, so the text must live until a pass with no open command file takes it.
// That pass sets it back to null, so the name is used once.
const char* next_command_file = nullptr;
uint8_t last_line_failed = 0;

// The order matters, because an abbreviation takes the first entry it is a prefix of: "s" gives
// step, "c" continue, "com" compile, "r" run and "re" return. A new entry placed too early changes
// what existing abbreviations mean.
const ExecutiveCommand executive_commands[] = {
    {"continue", EXEC_CMD_CONTINUE},
    {"compile", EXEC_CMD_COMPILE_FILES},
    {"go", EXEC_CMD_RESTART},
    {"out", EXEC_CMD_STEP_OUT},
    {"run", EXEC_CMD_RUN_FILES},
    {"rnew", EXEC_CMD_RESET_AND_RUN},
    {"return", EXEC_CMD_STOP_ON_RETURN},
    {"step", EXEC_CMD_STEP},
    {"stepover", EXEC_CMD_STEP_LEVEL},
    {"so", EXEC_CMD_STEP_LEVEL},
    {"skip", EXEC_CMD_SKIP},
    {"size", EXEC_CMD_REFUSED},
    {"trace", EXEC_CMD_TRACE},
    {nullptr, EXEC_CMD_CONTINUE},
};

const ExecutiveCommand* find_executive_command(const char* word) {
    // An empty word is a prefix of every name and would select the first entry, so a lone "."
    // would continue the program.
    if (word == nullptr || word[0] == '\0') return nullptr;
    const size_t length = std::strlen(word);
    for (const ExecutiveCommand* entry = executive_commands; entry->name; ++entry)
        if (std::strncmp(entry->name, word, length) == 0 && std::strlen(entry->name) >= length) return entry;
    return nullptr;
}

namespace {

// One activation's code buffer; buffers are kept per nesting depth so that a
// step that an outer activation completes still finds its code.
// A typed RETALL is compiled into a reserve of its own, so that it returns to
// the main level however full the stopped lines have left the buffer (its
// code unwinds every frame that could still refer to it).
constexpr int32_t RETURN_TO_MAIN_RESERVE = 64;
// The alignment matches statement_line, which rounds the start of each line's code up to a
// multiple of 8 within bytes.
struct alignas(8) CodeBuffer {
    uint8_t bytes[COMMAND_CODE_BUFFER_SIZE];
    uint8_t reserve[RETURN_TO_MAIN_RESERVE];
};

// A line holding the RETALL statement alone (blanks and a comment aside).
bool is_return_to_main_line(const char* line) {
    if (line == nullptr) return false;
    while (*line == ' ' || *line == '\t') ++line;
    // The comparison takes exactly six characters in either case; the test at the end then refuses
    // longer words such as "retallx" and lines with a further statement.
    if (strncasecmp(line, "retall", 6) != 0) return false;
    line += 6;
    while (*line == ' ' || *line == '\t') ++line;
    return *line == '\0' || *line == '\n' || *line == '\r' || *line == ';';
}
// Each buffer is a separate allocation, so growing the vector does not move code that a stopped
// frame's resume_pc or an outer activation still points to. Buffers are not freed when an
// activation ends.
std::vector<std::unique_ptr<CodeBuffer>> code_buffers;
int32_t loop_depth = 0;

// What a step that may be completed by an outer activation needs.
int32_t last_files_result = 0;
// The file names are copied because the activation that completes the step has no access to the
// local text of the one that was cut short.
std::string pending_rest;
uint8_t* pending_line_code = nullptr;
int32_t pending_line_size = 0;

struct LoopActivation {
    int32_t kind;
    int32_t count;
    void* const* list;
    int32_t next_item;          // file names (kind 1) or strings (kind 2) taken so far
    CallFrame* entry_frame;
    CallRecord* record;         // kind 3
    uint8_t* buffer;
    uint8_t* reserve;           // the code of a typed RETALL
    // run_code copies this to step_count before each execution; 0 when the line gave no count.
    int32_t pass_step_count;
    bool line_from_reader;      // the pass's line came from read_command_line
};

struct RunRequest {
    uint8_t* code = nullptr;
    uint8_t single = 0;
    bool run = false;
};

// Null code gives a request that does not run, so callers need not test it first.
RunRequest run_at(uint8_t* code, uint8_t single) {
    RunRequest request;
    request.code = code;
    request.single = single;
    request.run = code != nullptr;
    return request;
}

void clear_position_display() { hook_show_position(nullptr, 0, nullptr); }

bool has_code(const RoutineHeader* routine) {
    return routine && routine->block && routine_own_code_length(routine) > 0;
}

// The offset of the n-th statement marker after offset in code of limit bytes.
int32_t skip_in(const uint8_t* code, int32_t limit, int32_t offset, int32_t n) {
    // A marker at the starting offset itself is not counted, since the loop moves on before it
    // tests. With markers at 0, 6 and 14, offset 0 and n 2 give 14. Reaching OP_END or the limit
    // before the n-th marker gives -1.
    if (n <= 0) return offset;
    int32_t at = offset;
    int32_t found = 0;
    while (at >= 0 && at < limit) {
        if (code[at] == OP_END) return -1;
        int32_t length = instruction_length(code + at);
        // A length of zero would keep the loop at the same offset for good, and a negative one
        // would move it backwards.
        if (length <= 0) return -1;
        at += length;
        if (at >= limit || code[at] == OP_END) return -1;
        if (is_statement_marker(code[at]) && ++found == n) return at;
    }
    return -1;
}

// ---------------------------------------------------------------------------
// Steps of the executive commands
// ---------------------------------------------------------------------------
RunRequest after_compiling_files(int32_t result, bool running) {
    // The request is cleared before unwinding, because unwind_frames may not return here. The step
    // number is still set at that point, so this function is entered again with the saved result
    // and then goes past this block.
    if (return_to_main_requested) {
        return_to_main_requested = 0;
        unwind_frames(nullptr);
    }
    // This follows the unwinding because extend_main_level_frame does nothing unless the
    // main-level frame is the current one.
    if (pending_main_variables > 0) extend_main_level_frame();
    pending_loop_step = 0;
    // -1 is a failure and drops the main program, 0 leaves nothing to run, and 1 marks a main
    // program as ready. Other results leave main_program_ready as it was.
    if (result == -1) {
        main_program_ready = 0;
        last_line_failed = 1;
        clear_position_display();
        return {};
    }
    if (result == 0) {
        clear_position_display();
        return {};
    }
    if (result == 1) main_program_ready = 1;
    if (running) {
        RoutineHeader* routine = current_frame->routine;
        if (has_code(routine)) return run_at(routine->block, 0);
        return {};
    }
    if (current_frame->resume_pc == nullptr) clear_position_display();
    return {};
}

RunRequest compile_files_step(const std::string& rest, bool running) {
    main_level_routine->code_length = 0;
    // The number also carries the running argument: finish_pending_step gets it back by testing
    // for 3.
    pending_loop_step = running ? 3 : 11;
    last_files_result = compile_files_command(rest.c_str());
    return after_compiling_files(last_files_result, running);
}

// The frames above the main level must be unwound first, since the values freed are those of the
// current frame. They are freed before the header is reset, and the local count goes to 0 so that
// no slot is freed a second time.
void reset_main_level() {
    free_current_frame_values();
    reset_routine_header(main_level_routine);
    if (current_frame == main_level_frame && main_level_frame) main_level_frame->local_count = 0;
    main_program_ready = 0;
}

// Sets the main program back to its start without running it. The next continue command finds
// resume_pc set and starts it from there.
RunRequest finish_rewind() {
    CallFrame* main = main_level_frame;
    main->resume_pc = main->routine->block;
    main->resume_statement = main->routine->block;
    print_traceback(REWIND_NOTICE, 0, 1);
    return {};
}

// A stopped position is resumed first. Without one, a ready main program is only rewound, and with
// neither the command is refused with a message.
RunRequest continue_command() {
    CallFrame* frame = current_frame;
    if (frame->resume_pc) return run_at(frame->resume_pc, 0);
    if (main_program_ready && has_code(main_level_routine)) {
        pending_loop_step = 4;
        unwind_frames(nullptr);
        pending_loop_step = 0;
        return finish_rewind();
    }
    // The step and trace commands set the mode before they come here, so it is taken back when
    // there is nothing to run.
    if (execution_mode == EXECUTION_TRACE || execution_mode == EXECUTION_STEP_LEVEL)
        execution_mode = EXECUTION_RUN;
    raise_message(MC_NOTHING_TO_RESUME, MSG_CONTINUE);
    return {};
}

RunRequest finish_statement_line() {
    // A line without code and without compile errors is simply not run and does not count as
    // failed.
    if (pending_line_code == nullptr || compile_error_count != 0) {
        if (compile_error_count != 0) last_line_failed = 1;
        return {};
    }
    // For a typed RETALL the pending size is 0, because its code lies in the reserve and takes no
    // room in the shared buffer.
    command_buffer_used = current_frame->command_buffer_mark + pending_line_size;
    return run_at(pending_line_code, 1);
}

// Whether a level now running was called by native code (a builtin calling back).
bool below_native_code() {
    // The walk takes in the current frame as well as all its callers. While it finds a native
    // entry, a requested return to the main level has to wait, and one_pass tries again before the
    // next line.
    for (CallFrame* frame = current_frame; frame != nullptr; frame = frame->caller)
        if (frame->native_entry) return true;
    return false;
}

RunRequest statement_line(LoopActivation& loop) {
    CallFrame* frame = current_frame;
    int32_t mark = frame->command_buffer_mark;
    if (mark < 0) mark = 0;
    // The new code starts past the code that stopped lines still need, on an 8-byte boundary: a
    // mark of 20 becomes 24. The limit that follows keeps the remaining size from going negative.
    mark = (mark + 7) & ~7;
    if (mark > COMMAND_CODE_BUFFER_SIZE) mark = COMMAND_CODE_BUFFER_SIZE;
    int32_t size = COMMAND_CODE_BUFFER_SIZE - mark;
    uint8_t* area = loop.buffer + mark;
    const bool reserve = is_return_to_main_line(scan_cursor);
    if (reserve) {
        area = loop.reserve;
        size = RETURN_TO_MAIN_RESERVE;
    }
    // If compiling unwinds, the null code pointer set here makes finish_statement_line run nothing
    // instead of the code of an earlier line.
    pending_loop_step = 5;
    pending_line_code = nullptr;
    pending_line_size = 0;
    // A continuation goes on in the next line of the terminal or command file.
    struct ContinuationScope {
        // The destructor clears the flag even when compiling throws. A line from the string list
        // leaves it off, as there is no reader holding its continuation.
        explicit ContinuationScope(bool on) { continuation_reads_line = on ? 1 : 0; }
        ~ContinuationScope() { continuation_reads_line = 0; }
    } continuation(loop.line_from_reader);
    // The size goes in as the room available and is taken afterwards as the length of the code.
    uint8_t* code = compile_command_line(area, &size);
    // Code and size are stored before the unwinding below, so that an outer activation can still
    // run the line through step 5.
    pending_line_code = code;
    pending_line_size = reserve ? 0 : size;
    if (return_to_main_requested && !below_native_code()) {
        return_to_main_requested = 0;
        unwind_frames(nullptr);
    }
    pending_loop_step = 0;
    return finish_statement_line();
}

// Completes a step that unwinding cut short in this or a nested activation.
RunRequest finish_pending_step() {
    const int32_t step = pending_loop_step;
    // Cleared before the switch, because the functions called there may set a step of their own,
    // as compile_files_step does.
    pending_loop_step = 0;
    switch (step) {
    // The frames are already gone when this runs, so only the reset and the compilation remain,
    // with the saved file names.
    case 1:
        reset_main_level();
        return compile_files_step(pending_rest, true);
    case 2:
        return run_at(main_level_frame->routine->block, 0);
    case 3:
    case 11:
        return after_compiling_files(last_files_result, step == 3);
    case 4:
        return finish_rewind();
    case 5:
        return finish_statement_line();
    default:
        return {};
    }
}

// The integer count of a step or skip command: 1 when missing or not positive.
int32_t command_count(const char* rest) {
    while (*rest == ' ' || *rest == '\t') ++rest;
    // Conversion stops at the first character that is no digit, so "3 x" gives 3, while text
    // without a number gives 0 and so a count of 1. Values too large for 32 bits are cut to
    // INT32_MAX.
    long n = std::strtol(rest, nullptr, 10);
    if (n <= 0) return 1;
    if (n > INT32_MAX) return INT32_MAX;
    return static_cast<int32_t>(n);
}

RunRequest executive_command(LoopActivation& loop, char* line) {
    char* word = line + 1;
    char* end = word;
    // The word ends at the first character that is not a letter, so ".step3" is the command step
    // with the count 3. Letters are made lower case in the line itself, because the table is
    // compared by case.
    while ((*end >= 'a' && *end <= 'z') || (*end >= 'A' && *end <= 'Z')) {
        if (*end >= 'A' && *end <= 'Z') *end = static_cast<char>(*end - 'A' + 'a');
        ++end;
    }
    std::string typed(word, end);
    const ExecutiveCommand* command = find_executive_command(typed.c_str());
    if (command == nullptr) {
        std::string shown(line);
        while (!shown.empty() && (shown.back() == '\n' || shown.back() == '\r')) shown.pop_back();
        raise_message(MC_UNKNOWN_EXECUTIVE_COMMAND, MSG_CONTINUE, shown.c_str());
        return {};
    }
    std::string rest(end);
    const int32_t n = command_count(end);
    CallFrame* frame = current_frame;
    switch (command->kind) {
    case EXEC_CMD_RESET_AND_RUN:
        pending_rest = rest;
        // If unwind_frames throws out of this activation, step 1 stays set and the outer run_code
        // does the reset and the compilation. If it returns, the step is cleared and the same work
        // is done below.
        pending_loop_step = 1;
        unwind_frames(nullptr);
        pending_loop_step = 0;
        reset_main_level();
        return compile_files_step(rest, true);
    case EXEC_CMD_RUN_FILES:
        pending_rest = rest;
        return compile_files_step(rest, true);
    case EXEC_CMD_COMPILE_FILES:
        pending_rest = rest;
        return compile_files_step(rest, false);
    case EXEC_CMD_RESTART:
        if (!main_program_ready || !has_code(main_level_routine)) {
            raise_message(MC_NO_MAIN_PROGRAM, MSG_CONTINUE);
            return {};
        }
        pending_loop_step = 2;
        unwind_frames(nullptr);
        pending_loop_step = 0;
        return run_at(main_level_frame->routine->block, 0);
    case EXEC_CMD_CONTINUE:
        return continue_command();
    case EXEC_CMD_STEP:
        loop.pass_step_count = n;
        return continue_command();
    case EXEC_CMD_SKIP: {
        RoutineHeader* routine = frame->routine;
        // A routine that has not started has no resume position, so skipping counts from the start
        // of its code.
        uint8_t* start = frame->resume_pc;
        if (start == nullptr && has_code(routine)) start = routine->block;
        if (start == nullptr) {
            raise_message(MC_NOTHING_TO_RESUME, MSG_CONTINUE);
            return {};
        }
        int32_t found;
        const uint8_t* base;
        // The address decides which code is walked: inside the routine's block the offset counts
        // from the block, otherwise from the stopped position itself.
        if (routine && routine->block && start >= routine->block &&
            start < routine->block + routine_own_code_length(routine)) {
            base = routine->block;
            found = skip_statements(routine, static_cast<int32_t>(start - base), n);
        } else {
            // A stopped command line: its code lies in the loop's buffer.
            base = start;
            found = skip_in(start, COMMAND_CODE_BUFFER_SIZE, 0, n);
        }
        if (found < 0) {
            raise_message(MC_NOTHING_TO_RESUME, MSG_CONTINUE);
            return {};
        }
        frame->resume_pc = const_cast<uint8_t*>(base) + found;
        frame->resume_statement = frame->resume_pc;
        loop.pass_step_count = n;
        return continue_command();
    }
    case EXEC_CMD_REFUSED:
        raise_message(MC_COMMAND_REFUSED, MSG_CONTINUE);
        return {};
    case EXEC_CMD_STEP_OUT:
        // The single level step goes to the caller and not to the current frame, so it is at the
        // caller's level that the step counts. At the main level there is nothing to leave and the
        // command just continues.
        if (frame != main_level_frame && frame->caller) {
            frame->caller->level_steps = 1;
            execution_mode = EXECUTION_STEP_LEVEL;
        }
        return continue_command();
    case EXEC_CMD_STEP_LEVEL:
        // The count is kept in the frame and not in step_count, which ties it to this level.
        frame->level_steps = n;
        execution_mode = EXECUTION_STEP_LEVEL;
        return continue_command();
    case EXEC_CMD_TRACE:
        execution_mode = EXECUTION_TRACE;
        return continue_command();
    case EXEC_CMD_STOP_ON_RETURN:
        frame->stop_on_return = 1;
        return continue_command();
    }
    return {};
}

// "$" lines: the operating-system command builtin with the rest of the line.
void system_command(const char* text) {
    std::string command(text);
    if (!command.empty() && command.back() == '\n') command.pop_back();
    const BuiltinEntry* entry =
        builtin_procedures
            ? static_cast<const BuiltinEntry*>(dictionary_find_text(builtin_procedures, SYSTEM_COMMAND_BUILTIN))
            : nullptr;
    // A missing procedure table and a missing entry end in the same message.
    if (entry == nullptr || entry->entry == nullptr) {
        raise_message(MC_ROUTINE_NOT_FOUND, MSG_CONTINUE, SYSTEM_COMMAND_BUILTIN);
        return;
    }
    VariableRecord* argument = new_string_temporary(command.c_str());
    const BuiltinEntry* saved = current_builtin;
    // The guard is in place before current_builtin changes, so an exception from the builtin still
    // restores the old entry and releases the argument.
    ScopeGuard restore_builtin([&] {
        current_builtin = saved;
        release_if_temporary(argument);
    });
    current_builtin = entry;
    entry->entry(1, &argument, nullptr);
}

// "?" lines: the help statement with the rest of the line as its text.
void help_line(const char* rest) {
    while (*rest == ' ' || *rest == '\t') ++rest;
    // A copy is needed because rest may point into command_line_buffer, which is overwritten
    // below.
    std::string text(rest);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    std::string statement;
    if (text.empty()) {
        statement = HELP_LINE_ALONE;
    } else {
        std::string quoted;
        for (char c : text) {
            quoted += c;
            // A quote is doubled so that it stays part of the quoted text: a'b becomes a''b.
            if (c == '\'') quoted += '\'';
        }
        // The pattern's length plus the text's is enough, since the text replaces the conversion
        // in the pattern; the extra byte holds the terminator.
        std::vector<char> formatted(std::strlen(HELP_LINE_PATTERN) + quoted.size() + 1);
        std::snprintf(formatted.data(), formatted.size(), HELP_LINE_PATTERN, quoted.c_str());
        statement = formatted.data();
    }
    // Cutting to COMMAND_LINE_LIMIT leaves room for the terminator that the copy below includes.
    if (statement.size() > static_cast<size_t>(COMMAND_LINE_LIMIT)) statement.resize(COMMAND_LINE_LIMIT);
    std::memcpy(command_line_buffer, statement.c_str(), statement.size() + 1);
    scan_cursor = command_line_buffer;
}

// Runs code; returns true when the loop is to return 0 (kind 3 finished).
bool run_code(LoopActivation& loop, RunRequest request, CallRecord* record) {
    uint8_t* code = request.code;
    uint8_t single = request.single;
    for (;;) {
        step_count = loop.pass_step_count;
        uint8_t* stopped = execute_code(code, single, record);
        // The record belongs to the first execution only; code run to complete a pending step is
        // no longer that call.
        record = nullptr;
        // A step number still set here means that a nested activation was unwound in the middle of
        // a command. Its remaining work may give new code, which runs in this same loop with no
        // step count.
        if (pending_loop_step != 0) {
            RunRequest next = finish_pending_step();
            if (!next.run) return false;
            code = next.code;
            single = next.single;
            loop.pass_step_count = 0;
            continue;
        }
        // Stopped code counts as a failure only while the mode is still one of running, tracing or
        // level stepping. A stop that left the mode at interrupt, step or leave does not.
        last_line_failed = (stopped != nullptr && (execution_mode == EXECUTION_RUN ||
                                                   execution_mode == EXECUTION_TRACE ||
                                                   execution_mode == EXECUTION_STEP_LEVEL))
                               ? 1
                               : 0;
        CallFrame* frame = current_frame;
        if (frame->resume_pc == nullptr) clear_position_display();
        // A call-record loop is finished when nothing is stopped in the current frame or control
        // is back in the frame it started from. Otherwise a called routine has stopped, and lines
        // are read so that it can be looked at and resumed.
        if (loop.kind == LOOP_CALL_RECORD)
            return frame->resume_pc == nullptr || frame == loop.entry_frame;
        return false;
    }
}

// PASS_RETURN_LAST_CODE comes only from a used-up string list and makes the loop return the last
// message code instead of 0.
enum PassOutcome { PASS_NEXT, PASS_RETURN_ZERO, PASS_RETURN_LAST_CODE };

PassOutcome one_pass(LoopActivation& loop) {
    // A routine compiled while native code called back, from a file with
    // main-level statements, left the return to the main level to the loop:
    // once no level is left that native code called (their builtins still
    // hold what those levels' arguments refer to), it comes before the next
    // line is compiled, since that line is compiled for the level it will
    // run at.
    if (return_to_main_requested && !below_native_code()) {
        return_to_main_requested = 0;
        unwind_frames(nullptr);
    }
    // Variables that compiling gave the main level while routines ran: the
    // main-level frame takes them as soon as it is current again.
    if (pending_main_variables > 0) extend_main_level_frame();
    command_file_floor = -1;
    // Set on every pass, because a loop started with a call record turns it off for its first run.
    single_line_mode = 1;
    if (execution_mode == EXECUTION_INTERRUPT || execution_mode == EXECUTION_STEP) {
        // A stop: the innermost command file ends with it.
        if (batch_files.depth >= 0) close_batch_file();
        execution_mode = EXECUTION_RUN;
    } else if (execution_mode == EXECUTION_LEAVE) {
        // The mode is left as it is, so an outer activation whose next pass still finds it ends as
        // well.
        unwind_frames(nullptr);
        run_deferred_device_update(0);
        return PASS_RETURN_ZERO;
    }

    // Where the line comes from.
    const char* open_name = nullptr;
    bool need_read = true;
    loop.line_from_reader = true;
    // An open command file goes on before any new source is taken; the empty branch leaves
    // open_name null, so reading continues where it was. After it come the name set for the next
    // pass, the listed files, the listed strings and last the terminal.
    if (batch_files.depth >= 0) {
    } else if (next_command_file != nullptr) {
        open_name = next_command_file;
        next_command_file = nullptr;
    } else if (loop.kind == LOOP_COMMAND_FILES && loop.next_item < loop.count) {
        open_name = static_cast<const char*>(loop.list[loop.next_item++]);
    } else if (loop.kind == LOOP_COMMAND_LINES) {
        if (loop.next_item >= loop.count) {
            run_deferred_device_update(0);
            return PASS_RETURN_LAST_CODE;
        }
        const char* text = static_cast<const char*>(loop.list[loop.next_item++]);
        // Text longer than the limit is cut, and a null string counts as an empty line.
        std::snprintf(command_line_buffer, COMMAND_LINE_LIMIT + 1, "%s", text ? text : "");
        char* p = command_line_buffer;
        while (*p == ' ' || *p == '\t') ++p;
        // The name ends at the first blank or line end, so "@setup now" opens "setup". Only the
        // first line is read here; while the file stays open, later passes read on from it before
        // the next string is taken.
        if (*p == '@') {
            char* name = p + 1;
            char* end = name;
            while (*end && *end != ' ' && *end != '\t' && *end != '\n' && *end != '\r') ++end;
            std::string file(name, end);
            reading_terminal_line = 1;
            read_command_line(file.c_str());
            reading_terminal_line = 0;
        } else {
            scan_cursor = p;
            loop.line_from_reader = false;
        }
        need_read = false;
    }
    if (need_read) {
        if (non_interactive_mode) {
            run_deferred_device_update(0);
            return PASS_RETURN_ZERO;
        }
        reading_terminal_line = 1;
        // Worked out before reading, since the read may open a file and change the depth.
        const bool from_terminal = batch_files.depth < 0 && open_name == nullptr;
        read_command_line(open_name);
        // The interrupt key pressed while the prompt waited was for the
        // prompt, not for the command just typed.
        if (from_terminal) discard_interrupt_request();
        // Tracing or level stepping left from an earlier command ends with the new line; an
        // executive command on that line can set it again.
        if (execution_mode == EXECUTION_TRACE || execution_mode == EXECUTION_STEP_LEVEL)
            execution_mode = EXECUTION_RUN;
        reading_terminal_line = 0;
    }

    loop.pass_step_count = 0;
    char* p = scan_cursor ? scan_cursor : command_line_buffer;
    while (*p == ' ' || *p == '\t') ++p;
    const char c = *p;
    RunRequest request;
    // Empty lines and end-of-input characters do nothing and leave last_line_failed unchanged.
    if (c == '\0' || c == '\n' || c == '\r' || c == '\x04' || c == END_OF_INPUT_CHARACTER) return PASS_NEXT;
    if (c == '$') {
        system_command(p + 1);
        return PASS_NEXT;
    }
    if (c == '.') {
        request = executive_command(loop, p);
    } else {
        if (c == '?') help_line(p + 1);
        else scan_cursor = p;
        request = statement_line(loop);
    }
    // Resuming the routine that the call record entered keeps the record, so
    // that the routine's return reaches its native caller with the result.
    CallRecord* record = (loop.kind == LOOP_CALL_RECORD && request.single == 0 &&
                          current_frame != loop.entry_frame)
                             ? loop.record
                             : nullptr;
    if (request.run && run_code(loop, request, record)) return PASS_RETURN_ZERO;
    return PASS_NEXT;
}

// The destructor also runs when a signal is thrown through the loop, which keeps the depth in step
// with the buffer each activation uses.
struct DepthGuard {
    DepthGuard() { ++loop_depth; }
    ~DepthGuard() { --loop_depth; }
};

}  // namespace

int32_t run_call_record(CallRecord* record) {
    void* list[1] = {record};
    return interactive_main_loop(LOOP_CALL_RECORD, 1, list);
}

// ---------------------------------------------------------------------------
// The loop
// ---------------------------------------------------------------------------
int32_t interactive_main_loop(int32_t kind, int32_t count, void* const* list) {
    // Tracing and level stepping are kept, so that they go on into a routine that native code
    // calls back; other modes start as plain running.
    if (execution_mode != EXECUTION_TRACE && execution_mode != EXECUTION_STEP_LEVEL)
        execution_mode = EXECUTION_RUN;
    DepthGuard depth;
    // The guard has already counted this activation, so the outermost has depth 1 and uses buffer
    // 0, and one nested in it uses buffer 1.
    while (code_buffers.size() < static_cast<size_t>(loop_depth))
        code_buffers.push_back(std::make_unique<CodeBuffer>());
    LoopActivation loop{};
    loop.kind = kind;
    loop.count = count < 0 ? 0 : count;
    loop.list = list;
    loop.next_item = 0;
    loop.entry_frame = current_frame;
    loop.buffer = code_buffers[static_cast<size_t>(loop_depth - 1)]->bytes;
    loop.reserve = code_buffers[static_cast<size_t>(loop_depth - 1)]->reserve;
    // Someone outside catches what must unwind past this loop.
    const bool nested = current_recovery_point != nullptr;

    if (kind == LOOP_CALL_RECORD) {
        auto* record = static_cast<CallRecord*>(list ? list[0] : nullptr);
        loop.record = record;
        // run_code overwrites step_count with this value, so without the copy a step in progress
        // would lose its count on entering the called routine.
        loop.pass_step_count = step_count;
        loop.count = 0;
        single_line_mode = 0;
        RunRequest request;
        // Set directly because run_at would refuse the null code; here the record says what to
        // run. This run is outside the try block below, so a signal it throws goes to the caller.
        request.run = true;
        if (run_code(loop, request, record)) return 0;
        loop.kind = LOOP_CALL_RECORD;
    }

    for (;;) {
        PassOutcome outcome = PASS_NEXT;
        try {
            RecoveryScope scope("interactive loop");
            outcome = one_pass(loop);
        } catch (UnwindSignal& signal) {
            const int32_t value = signal.flags & MSG_ACTION_MASK;
            // A signal thrown while a line was being read skips the place in one_pass that clears
            // this.
            reading_terminal_line = 0;
            // These signals are meant for a recovery point further out. They are passed on with
            // pending_loop_step untouched, which is how an outer activation learns what is left to
            // do.
            if (nested && (value == RECOVER_NATIVE_ENTRY || value == RECOVER_CONTINUE_UNWIND)) throw;
            // A signal that ends here abandons its command, so its step must not be completed by a
            // later run.
            pending_loop_step = 0;
            last_line_failed = 1;
            continue;
        }
        if (outcome == PASS_RETURN_ZERO) return 0;
        if (outcome == PASS_RETURN_LAST_CODE) return last_message_state.last_code;
    }
}

// ---------------------------------------------------------------------------
// Services
// ---------------------------------------------------------------------------
int32_t compile_state_flags() {
    // At the main level with nothing stopped, a terminal read gives 2 + 8 = 10. In a called
    // routine that has stopped it gives 1 + 2 + 4 = 7.
    int32_t flags = 0;
    CallFrame* frame = current_frame;
    const bool resume = frame && frame->resume_pc != nullptr;
    const bool below = frame && frame->caller != nullptr;
    if (main_program_ready || resume) flags |= 1;
    if (reading_terminal_line) flags |= 2;
    if (below) flags |= 4;
    if (reading_terminal_line && (frame == main_level_frame || (!resume && !below))) flags |= 8;
    return flags;
}

// Offsets count from the start of the routine's block, both going in and coming out; -1 means no
// block or too few statements.
int32_t skip_statements(const RoutineHeader* routine, int32_t offset, int32_t n) {
    if (routine == nullptr || routine->block == nullptr) return -1;
    return skip_in(routine->block, routine_own_code_length(routine), offset, n);
}

const char* set_next_command_file(const char* text) {
    next_command_file = text;
    return text;
}

void extend_main_level_frame() {
    if (pending_main_variables <= 0) return;
    CallFrame* frame = main_level_frame;
    RoutineHeader* routine = main_level_routine;
    // The pending count stays set on this return, so a later call can do the work once the
    // main-level frame is current.
    if (frame == nullptr || routine == nullptr || current_frame != frame) return;
    const int32_t wanted = routine->variable_count;
    // Growing may need several rounds and moves the frames, so the frame pointer is fetched again
    // each time. A frame still at its old address means that growing failed.
    while (reinterpret_cast<uint8_t*>(frame->locals + wanted) > frame_block_end(frame->frame_block)) {
        // The doubled size is computed in 64 bits so that it can be compared with INT32_MAX before
        // it is narrowed.
        int64_t size = 2 * static_cast<int64_t>(frame_block_end(frame->frame_block) - frame->frame_block);
        if (size > INT32_MAX) return;
        grow_frame_stack(static_cast<int32_t>(size));
        if (main_level_frame == frame) return;   // it could not grow (reported)
        frame = main_level_frame;
    }
    // With 10 variables, 3 of them pending, and 7 locals, slots 7 to 9 are set up. If the frame
    // has only 5 locals, it starts at 5, so no slot below the new count is left with old contents.
    int32_t first = wanted - pending_main_variables;
    if (first > frame->local_count) first = frame->local_count;
    if (first < 0) first = 0;
    for (int32_t i = first; i < wanted; ++i) {
        frame->locals[i].type = TYPE_UNDEFINED;
        frame->locals[i].flags = 0;
    }
    // Raised only after the slots are set up, since free_current_frame_values reads the flags of
    // every slot below this count.
    if (frame->local_count < wanted) frame->local_count = wanted;
    pending_main_variables = 0;
}

// Frees only values flagged VAR_DYNAMIC and leaves the local count alone; reset_main_level lowers
// it afterwards.
void free_current_frame_values() {
    CallFrame* frame = current_frame;
    if (frame == nullptr) return;
    for (int32_t i = 0; i < frame->local_count; ++i)
        if (frame->locals[i].flags & VAR_DYNAMIC) free_variable_value(&frame->locals[i]);
}
