// Signals: refused numbers, callbacks kept once and called in the order they
// were added, the dispositions the modes ask for, and deferred delivery: a
// raised signal only records itself, and its callbacks run at the next safe
// point (poll_interrupt, the transfer engine's poller, a statement marker),
// where they may also unwind.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "core/runtime/console_output.h"
#include "core/runtime/display_names.h"
#include "core/runtime/memory.h"
#include "core/runtime/messages.h"
#include "core/runtime/names_dictionaries.h"
#include "core/runtime/temporaries.h"
#include "core/runtime/variables.h"
#include "core/vm/arguments.h"
#include "core/compiler/emit.h"
#include "core/vm/executor.h"
#include "core/vm/frames.h"
#include "core/vm/instructions.h"
#include "core/runtime/routine_records.h"
#include "core/session/signals.h"
#include "io/transfer.h"
#include "include/message_codes.h"
#include "include/record_handles.h"
#include "include/recovery_point.h"
#include "tests/unit/support/engine_test_support.h"

namespace {

std::vector<std::string> events;

void first_callback(int32_t n) { events.push_back("first " + std::to_string(n)); }
void second_callback(int32_t n) { events.push_back("second " + std::to_string(n)); }
void failing_callback(int32_t) {
    events.push_back("failing");
    raise_message(MC_INTERNAL_ERROR, MSG_ERROR, "a signal callback failed");
}
// Removes the second callback while the first list is being dispatched.
void removing_callback(int32_t n) {
    events.push_back("removing");
    remove_signal_callback(n, second_callback, MSG_CONTINUE);
}

// The handler the run-time library would call for a signal.
void (*installed_handler(int number))(int) {
    struct sigaction current;
    sigaction(number, nullptr, &current);
    return current.sa_handler;
}

class SignalsTest : public engine_test::EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        events.clear();
        last_message_state.last_code = 0;
        signals_restricted = 0;
        install_signal_services();
    }
    void TearDown() override {
        for (int32_t n : {SIGUSR1, SIGUSR2, SIGALRM})
            for (SignalCallback c : {first_callback, second_callback, failing_callback, removing_callback})
                remove_signal_callback(n, c, MSG_CONTINUE);
        for (int32_t n : {SIGUSR1, SIGUSR2, SIGALRM}) set_signal_disposition(n, SIGNAL_MODE_DISPATCH_OR_DEFAULT);
        signals_restricted = 0;
        dispatch_pending_signals();
        EngineTest::TearDown();
    }
};

TEST_F(SignalsTest, NumbersOutOfRangeAndRefusedSignals) {
    struct Case {
        const char* what;
        int32_t number;
        int32_t restricted;
        int32_t code;   // of the first message
    };
    const Case cases[] = {
        {"below the range", -1, 0, MC_INTERNAL_ERROR},
        {"above the range", 23, 0, MC_INTERNAL_ERROR},
        {"no signal", 0, 0, MC_SIGNAL_REFUSED},
        {"cannot be caught", SIGKILL, 0, MC_SIGNAL_REFUSED},
        {"a fault of the running code", SIGSEGV, 0, MC_SIGNAL_REFUSED},
        {"the system's own while restricted", SIGINT, 1, MC_SIGNAL_REFUSED},
    };
    for (const Case& c : cases) {
        signals_restricted = c.restricted;
        last_message_state.last_code = 0;
        EXPECT_EQ(add_signal_callback(c.number, first_callback, MSG_CONTINUE), 0) << c.what;
        EXPECT_EQ(last_message_state.last_code, c.code) << c.what;
        EXPECT_EQ(remove_signal_callback(c.number, first_callback, MSG_CONTINUE), 0) << c.what;
    }
    // With an unwinding action a refusal is followed by -85, which unwinds.
    signals_restricted = 0;
    last_message_state.last_code = 0;
    bool unwound = false;
    try {
        add_signal_callback(SIGKILL, first_callback, MSG_ERROR);
    } catch (UnwindSignal&) {
        unwound = true;
    }
    EXPECT_TRUE(unwound);
    EXPECT_EQ(last_message_state.last_code, MC_SIGNAL_FAILED);
    // A free signal is available while restricted; removing what is not
    // there fails.
    signals_restricted = 1;
    EXPECT_EQ(add_signal_callback(SIGUSR1, first_callback, MSG_CONTINUE), 1);
    EXPECT_EQ(remove_signal_callback(SIGUSR1, second_callback, MSG_CONTINUE), 0);
}

TEST_F(SignalsTest, ARaisedSignalRunsItsCallbacksOnlyAtTheNextSafePoint) {
    ASSERT_EQ(add_signal_callback(SIGUSR1, first_callback, MSG_ERROR), 1);
    ASSERT_EQ(add_signal_callback(SIGUSR1, first_callback, MSG_ERROR), 1);   // kept once
    ASSERT_EQ(add_signal_callback(SIGUSR1, second_callback, MSG_ERROR), 1);
    EXPECT_EQ(installed_handler(SIGUSR1), signal_dispatcher);

    raise(SIGUSR1);
    raise(SIGUSR1);
    EXPECT_TRUE(events.empty());   // nothing ran inside the handler
    EXPECT_NE(signals_pending, 0);
    execution_mode = EXECUTION_RUN;
    EXPECT_EQ(poll_interrupt(0), 0);
    const std::string n = std::to_string(SIGUSR1);
    EXPECT_EQ(events, (std::vector<std::string>{"first " + n, "second " + n}));
    EXPECT_EQ(signals_pending, 0);

    // The interrupt poll of the transfer engine is a safe point as well.
    events.clear();
    raise(SIGUSR1);
    EXPECT_EQ(poll_interrupt(0), 0);
    EXPECT_EQ(events.size(), 2u);

    // One removal of a callback added twice removes it; the last removal
    // gives the signal back its default action.
    EXPECT_EQ(remove_signal_callback(SIGUSR1, first_callback, MSG_ERROR), 1);
    EXPECT_EQ(remove_signal_callback(SIGUSR1, first_callback, MSG_CONTINUE), 0);
    EXPECT_EQ(installed_handler(SIGUSR1), signal_dispatcher);
    EXPECT_EQ(remove_signal_callback(SIGUSR1, second_callback, MSG_ERROR), 1);
    EXPECT_EQ(installed_handler(SIGUSR1), SIG_DFL);
}

TEST_F(SignalsTest, ModesDecideTheDisposition) {
    // Mode 3: ignored even while callbacks exist.
    set_signal_disposition(SIGUSR2, SIGNAL_MODE_IGNORE);
    EXPECT_EQ(installed_handler(SIGUSR2), SIG_IGN);
    ASSERT_EQ(add_signal_callback(SIGUSR2, first_callback, MSG_ERROR), 1);
    EXPECT_EQ(installed_handler(SIGUSR2), SIG_IGN);
    raise(SIGUSR2);
    dispatch_pending_signals();
    EXPECT_TRUE(events.empty());
    remove_signal_callback(SIGUSR2, first_callback, MSG_ERROR);

    // Mode 1: dispatched while callbacks exist, ignored after the last one.
    set_signal_disposition(SIGALRM, SIGNAL_MODE_DISPATCH_OR_IGNORE);
    EXPECT_EQ(installed_handler(SIGALRM), SIG_IGN);
    ASSERT_EQ(add_signal_callback(SIGALRM, first_callback, MSG_ERROR), 1);
    EXPECT_EQ(installed_handler(SIGALRM), signal_dispatcher);
    raise(SIGALRM);
    dispatch_pending_signals();
    EXPECT_EQ(events.size(), 1u);
    remove_signal_callback(SIGALRM, first_callback, MSG_ERROR);
    EXPECT_EQ(installed_handler(SIGALRM), SIG_IGN);
    raise(SIGALRM);   // ignored: the process goes on
    EXPECT_EQ(dispatch_pending_signals(), 0);

    // Mode 2: the default action whatever the callbacks.
    set_signal_disposition(SIGUSR2, SIGNAL_MODE_DEFAULT);
    ASSERT_EQ(add_signal_callback(SIGUSR2, first_callback, MSG_ERROR), 1);
    EXPECT_EQ(installed_handler(SIGUSR2), SIG_DFL);
}

TEST_F(SignalsTest, CallbacksMayUnwindAndChangeTheListAtTheSafePoint) {
    ASSERT_EQ(add_signal_callback(SIGUSR1, removing_callback, MSG_ERROR), 1);
    ASSERT_EQ(add_signal_callback(SIGUSR1, second_callback, MSG_ERROR), 1);
    raise(SIGUSR1);
    dispatch_pending_signals();
    // The second callback was removed before its turn: it is not called.
    EXPECT_EQ(events, std::vector<std::string>{"removing"});
    remove_signal_callback(SIGUSR1, removing_callback, MSG_ERROR);

    // An unwinding callback: the message unwinds from the safe point, and a
    // signal not yet dispatched waits for the next one.
    events.clear();
    ASSERT_EQ(add_signal_callback(SIGUSR1, failing_callback, MSG_ERROR), 1);
    ASSERT_EQ(add_signal_callback(SIGUSR2, first_callback, MSG_ERROR), 1);
    raise(SIGUSR1);
    raise(SIGUSR2);
    bool unwound = false;
    try {
        poll_interrupt(0);
    } catch (UnwindSignal&) {
        unwound = true;
    }
    EXPECT_TRUE(unwound);
    EXPECT_EQ(last_message_state.last_code, MC_INTERNAL_ERROR);
    EXPECT_NE(signals_pending, 0);
    EXPECT_EQ(dispatch_pending_signals(), 1);
    EXPECT_EQ(events, (std::vector<std::string>{"failing", "first " + std::to_string(SIGUSR2)}));
}

TEST_F(SignalsTest, TheReportListsEverySignal) {
    ASSERT_EQ(add_signal_callback(SIGUSR1, first_callback, MSG_ERROR), 1);
    static std::vector<std::string>* lines;
    std::vector<std::string> captured;
    lines = &captured;
    push_output_sink([](int32_t, const char* text, int32_t length) { lines->emplace_back(text, length); }, 0, 1);
    print_signal_report();
    pop_output_sink();
    ASSERT_EQ(captured.size(), 5u + SIGNAL_COUNT + 1u);
    // Lines of the signals follow the title, the two counts and the separators.
    const std::string usr1 = captured[5 + SIGUSR1];
    EXPECT_NE(usr1.find("callbacks: 1 "), std::string::npos) << usr1;
    EXPECT_NE(usr1.find("dispatcher"), std::string::npos) << usr1;
    EXPECT_NE(captured[5 + SIGINT].find("interrupt"), std::string::npos);
    EXPECT_NE(captured[5 + SIGINT].find("no callbacks"), std::string::npos);
}

// ---------------------------------------------------------------------------
// Statement markers of the executor
// ---------------------------------------------------------------------------
VariableRecord* raising_builtin(int32_t, VariableRecord**, const char*) {
    events.push_back("raise");
    raise(SIGUSR1);
    events.push_back("raised");
    return nullptr;
}
VariableRecord* after_builtin(int32_t, VariableRecord**, const char*) {
    events.push_back("after");
    return nullptr;
}
const BuiltinEntry raising_entry = {raising_builtin, "UT_RAISE_SIGNAL", 0, 0, 0, 0};
const BuiltinEntry after_entry = {after_builtin, "UT_AFTER_SIGNAL", 0, 0, 0, 0};

uint8_t* marker_of_callback = nullptr;
void position_callback(int32_t) {
    events.push_back("callback");
    marker_of_callback = current_frame ? current_frame->statement : nullptr;
}
void stopping_callback(int32_t) {
    events.push_back("stop");
    raise_message(MC_INTERNAL_ERROR, MSG_ERROR, "stopped by a signal");
}

class SignalMarkerTest : public SignalsTest {
protected:
    void SetUp() override {
        SignalsTest::SetUp();
        create_global_dictionaries();
        engine_test::shared_main_level_routine();
        engine_test::begin_frames();
        code = new_routine_block(nullptr, 0, MSG_ERROR);
        code->name = intern_name("UT_SIGNAL_CODE", 0, 0, MSG_ERROR);
    }
    void TearDown() override {
        engine_test::end_frames();
        execution_mode = EXECUTION_RUN;
        release_block(code, nullptr, MSG_CONTINUE);
        temporary_pool_operation(TEMPORARY_RELEASE_CURRENT);
        reset_temporary_pool();
        operand_stack_top = operand_stack_empty();
        SignalsTest::TearDown();
    }
    int32_t line(int32_t n) { return emit_half_operand(OP_LINE, static_cast<uint16_t>(n), code); }
    void call(const BuiltinEntry* entry) {
        CallInstruction image{};
        image.opcode = OP_CALL;
        image.flags = CALL_NATIVE | CALL_QUALIFIED;
        image.routine = record_handle(entry);
        emit_instruction(reinterpret_cast<const uint8_t*>(&image), sizeof image, sizeof image, code);
    }
    RoutineHeader* code = nullptr;
};

TEST_F(SignalMarkerTest, CallbacksRunAtTheNextStatementMarker) {
    ASSERT_EQ(add_signal_callback(SIGUSR1, position_callback, MSG_ERROR), 1);
    // UT_RAISE_SIGNAL & UT_AFTER_SIGNAL & UT_AFTER_SIGNAL
    line(1);
    call(&raising_entry);
    const int32_t second = line(2);
    call(&after_entry);
    line(3);
    call(&after_entry);
    emit_opcode(OP_END, code);
    EXPECT_EQ(execute_code(code->code, 1, nullptr), nullptr);
    EXPECT_EQ(events, (std::vector<std::string>{"raise", "raised", "callback", "after", "after"}));
    EXPECT_EQ(marker_of_callback, code->code + second);
    remove_signal_callback(SIGUSR1, position_callback, MSG_ERROR);

    // A callback that unwinds stops the code at that marker, like an error
    // of the statement.
    events.clear();
    ASSERT_EQ(add_signal_callback(SIGUSR1, stopping_callback, MSG_ERROR), 1);
    uint8_t* stopped = execute_code(code->code, 1, nullptr);
    EXPECT_EQ(stopped, code->code + second);
    EXPECT_EQ(last_message_state.last_code, MC_INTERNAL_ERROR);
    EXPECT_EQ(events, (std::vector<std::string>{"raise", "raised", "stop"}));
    remove_signal_callback(SIGUSR1, stopping_callback, MSG_ERROR);
}

}  // namespace

namespace {

// Runs in a child process: the interrupt key stays on for the rest of the
// process once it is enabled.
int interrupt_key_child() {
    install_signal_services();
    enable_interrupt_key();
    if (installed_handler(SIGINT) != signal_dispatcher) return 1;
    // The key only records the request; the safe point turns it into a stop.
    execution_mode = EXECUTION_RUN;
    raise(SIGINT);
    if (execution_mode != EXECUTION_RUN) return 2;
    if (poll_interrupt(0) != 1 || execution_mode != EXECUTION_INTERRUPT) return 3;
    // A request that reaches the prompt is forgotten.
    execution_mode = EXECUTION_RUN;
    raise(SIGINT);
    discard_interrupt_request();
    if (poll_interrupt(0) != 0 || execution_mode != EXECUTION_RUN) return 4;
    // A user callback claims the signal: it runs and nothing stops.
    events.clear();
    if (add_signal_callback(SIGINT, first_callback, MSG_CONTINUE) != 1) return 5;
    raise(SIGINT);
    if (take_interrupt_request() != 0) return 6;
    if (poll_interrupt(0) != 0 || events.size() != 1) return 7;
    // Without callbacks the key is the session's again, never the default.
    if (remove_signal_callback(SIGINT, first_callback, MSG_CONTINUE) != 1) return 8;
    if (installed_handler(SIGINT) != signal_dispatcher) return 9;
    raise(SIGINT);
    if (take_interrupt_request() != 1 || poll_interrupt(0) != 0) return 10;
    return 0;
}

}  // namespace

TEST(InterruptKeyTest, TheKeyRecordsARequestThatTheNextSafePointActsOn) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(interrupt_key_child()), ::testing::ExitedWithCode(0), "");
}
