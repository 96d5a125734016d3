// Signals shared between clients. The handler installed with the run-time
// library does nothing but record the delivery: a callback may print, raise
// messages and unwind, none of which is safe inside a signal handler. The
// recorded signals are dispatched at the interpreter's next safe point: a
// statement marker of the executor, or poll_interrupt in long loops.
#include "core/session/signals.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <iterator>
#include <vector>

#include "core/runtime/console_output.h"
#include "core/runtime/memory.h"
#include "core/runtime/messages.h"
#include "core/vm/executor.h"
#include "core/session/information.h"
#include "include/external.h"
#include "include/message_codes.h"
#include "include/recovery_point.h"

SignalRecord signal_table[SIGNAL_COUNT];
int32_t signals_restricted = 0;
volatile sig_atomic_t signals_pending = 0;

namespace {

constexpr int32_t CALLBACK_POOL_GROWTH = 10;
constexpr const char* CALLBACK_NODE_TEXT = "signal callback";

// Per signal number: delivered since the last safe point.
volatile sig_atomic_t delivered[SIGNAL_COUNT];

bool table_ready = false;
RecordPool callback_pool = {nullptr};
int32_t callback_pool_size = 0;
int32_t callback_nodes_in_use = 0;

struct InitialState {
    int32_t reservation;
    int32_t mode;
};

// The states at start. Faults of the running code (illegal instruction, bus
// error, floating-point trap, segment violation) cannot be deferred to a
// safe point, since the faulting instruction would run again on return from
// the handler; they, the two signals that cannot be caught, the debugger's
// trap and number 0 (no signal) are never available. The interrupt, abort
// and termination signals are the system's own while signals are restricted.
InitialState initial_state(int32_t number) {
    switch (number) {
    case 0:
    case SIGILL:
    case SIGTRAP:
    case SIGBUS:
    case SIGFPE:
    case SIGKILL:
    case SIGSEGV:
    case SIGSTOP:
        return {SIGNAL_NEVER, SIGNAL_MODE_DEFAULT};
    case SIGINT:
    case SIGABRT:
    case SIGTERM:
        return {SIGNAL_SYSTEM_USE, SIGNAL_MODE_DISPATCH_OR_DEFAULT};
    default:
        return {SIGNAL_FREE, SIGNAL_MODE_DISPATCH_OR_DEFAULT};
    }
}

void ensure_signal_table() {
    if (table_ready) return;
    table_ready = true;
    for (int32_t n = 0; n < SIGNAL_COUNT; ++n) {
        InitialState state = initial_state(n);
        signal_table[n] = SignalRecord{nullptr, state.mode, SIGNAL_DEFAULT_ACTION, state.reservation};
    }
}

// The standard signals and their names.
struct SignalName {
    int32_t number;
    const char* name;
};
const SignalName standard_signal_names[] = {
    {SIGABRT, "abort"},
    {SIGFPE, "floating-point error"},
    {SIGILL, "illegal instruction"},
    {SIGINT, "interrupt"},
    {SIGSEGV, "segment violation"},
    {SIGTERM, "termination"},
};
constexpr const char* UNNAMED_SIGNAL_TEXT = "(other)";

const char* signal_name(int32_t number) {
    for (const SignalName& entry : standard_signal_names)
        if (entry.number == number) return entry.name;
    return UNNAMED_SIGNAL_TEXT;
}

const char* reservation_text(int32_t state) {
    switch (state) {
    case SIGNAL_FREE: return "free";
    case SIGNAL_NEVER: return "unavailable";
    default: return "system";
    }
}

const char* mode_text(int32_t mode) {
    switch (mode) {
    case SIGNAL_MODE_DISPATCH_OR_DEFAULT: return "dispatch, else default";
    case SIGNAL_MODE_DISPATCH_OR_IGNORE: return "dispatch, else ignore";
    case SIGNAL_MODE_DEFAULT: return "default";
    case SIGNAL_MODE_IGNORE: return "ignore";
    default: return "?";
    }
}

const char* disposition_text(int32_t disposition) {
    switch (disposition) {
    case SIGNAL_DEFAULT_ACTION: return "default";
    case SIGNAL_IGNORED: return "ignored";
    case SIGNAL_DISPATCHER: return "dispatcher";
    default: return "?";
    }
}

// The number is valid and available; otherwise the refusal is raised.
bool signal_available(int32_t number, int32_t flags) {
    if (number < 0 || number >= SIGNAL_COUNT) {
        raise_message(MC_INTERNAL_ERROR, flags, "signal number out of range");
        return false;
    }
    ensure_signal_table();
    const int32_t state = signal_table[number].reservation;
    if (state == SIGNAL_NEVER || (state != SIGNAL_FREE && signals_restricted != 0)) {
        raise_message(MC_SIGNAL_REFUSED, flags & ~MSG_ACTION_MASK, static_cast<int>(number));
        return false;
    }
    return true;
}

int32_t finish(int32_t result, int32_t flags) {
    if (result == 0 && (flags & MSG_ACTION_MASK) != 0) raise_message(MC_SIGNAL_FAILED, flags);
    return result;
}

// The interrupt key: while it is on, the interrupt signal is always the
// dispatcher's, and a delivery no callback claims asks the running program
// to stop.
bool interrupt_key_on = false;

int32_t wanted_disposition(const SignalRecord& record, int32_t mode) {
    const bool callbacks = record.callbacks != nullptr;
    if (interrupt_key_on && &record == &signal_table[SIGINT] && mode != SIGNAL_MODE_IGNORE)
        return SIGNAL_DISPATCHER;
    switch (mode) {
    case SIGNAL_MODE_DISPATCH_OR_DEFAULT: return callbacks ? SIGNAL_DISPATCHER : SIGNAL_DEFAULT_ACTION;
    case SIGNAL_MODE_DISPATCH_OR_IGNORE: return callbacks ? SIGNAL_DISPATCHER : SIGNAL_IGNORED;
    case SIGNAL_MODE_IGNORE: return SIGNAL_IGNORED;
    default: return SIGNAL_DEFAULT_ACTION;
    }
}

}  // namespace

int32_t add_signal_callback(int32_t signal_number, SignalCallback callback, int32_t flags) {
    if (!signal_available(signal_number, flags)) return finish(0, flags);
    SignalRecord& record = signal_table[signal_number];
    SignalCallbackNode** tail = &record.callbacks;
    for (; *tail != nullptr; tail = &(*tail)->next)
        if ((*tail)->callback == callback) return 1;
    auto* node = static_cast<SignalCallbackNode*>(
        pool_take(&callback_pool, CALLBACK_POOL_GROWTH, static_cast<int32_t>(sizeof(SignalCallbackNode)),
                  &callback_pool_size, CALLBACK_NODE_TEXT, flags & MSG_ACTION_MASK));
    if (node == nullptr) return finish(0, flags);
    ++callback_nodes_in_use;
    node->next = nullptr;
    node->callback = callback;
    const bool was_empty = record.callbacks == nullptr;
    *tail = node;
    if (was_empty) set_signal_disposition(signal_number, record.mode);
    return 1;
}

int32_t remove_signal_callback(int32_t signal_number, SignalCallback callback, int32_t flags) {
    if (!signal_available(signal_number, flags)) return finish(0, flags);
    SignalRecord& record = signal_table[signal_number];
    for (SignalCallbackNode** link = &record.callbacks; *link != nullptr; link = &(*link)->next) {
        SignalCallbackNode* node = *link;
        if (node->callback != callback) continue;
        *link = node->next;
        pool_give(&callback_pool, node);
        --callback_nodes_in_use;
        if (record.callbacks == nullptr) set_signal_disposition(signal_number, record.mode);
        return 1;
    }
    return finish(0, flags);
}

void set_signal_disposition(int32_t signal_number, int32_t mode) {
    if (signal_number < 0 || signal_number >= SIGNAL_COUNT) return;
    ensure_signal_table();
    SignalRecord& record = signal_table[signal_number];
    record.mode = mode;
    const int32_t wanted = wanted_disposition(record, mode);
    if (wanted == record.disposition) return;
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    sigemptyset(&action.sa_mask);
    // The handler stays installed after a delivery (no reset to the
    // default), so the dispatcher never has to install itself again.
    action.sa_flags = SA_RESTART;
    action.sa_handler = wanted == SIGNAL_DISPATCHER ? signal_dispatcher
                        : wanted == SIGNAL_IGNORED  ? SIG_IGN
                                                    : SIG_DFL;
    if (signal_number == 0 || sigaction(signal_number, &action, nullptr) != 0) {
        if (signal_number == 0) errno = EINVAL;
        raise_message(MC_SIGNAL_FAILED, MSG_CONTINUE | MSG_SYSTEM_ERROR);
        return;
    }
    if (wanted != SIGNAL_DISPATCHER) delivered[signal_number] = 0;
    record.disposition = wanted;
}

void signal_dispatcher(int signal_number) {
    // Signal context: only the two flags are written.
    if (signal_number <= 0 || signal_number >= SIGNAL_COUNT) return;
    delivered[signal_number] = 1;
    signals_pending = 1;
}

void dispatch_signal(int32_t signal_number) {
    if (signal_number < 0 || signal_number >= SIGNAL_COUNT) return;
    SignalRecord& record = signal_table[signal_number];
    // A callback may add or remove callbacks: the list is taken first, and a
    // callback removed meanwhile is not called.
    std::vector<SignalCallback> callbacks;
    for (SignalCallbackNode* node = record.callbacks; node != nullptr; node = node->next)
        callbacks.push_back(node->callback);
    for (SignalCallback callback : callbacks) {
        bool present = false;
        for (SignalCallbackNode* node = record.callbacks; node != nullptr && !present; node = node->next)
            present = node->callback == callback;
        if (present) callback(signal_number);
    }
}

int32_t dispatch_pending_signals() {
    if (!signals_pending) return 0;
    signals_pending = 0;
    int32_t count = 0;
    try {
        for (int32_t n = 1; n < SIGNAL_COUNT; ++n) {
            if (!delivered[n]) continue;
            delivered[n] = 0;
            ++count;
            if (signal_table[n].disposition != SIGNAL_DISPATCHER) continue;
            if (n == SIGINT && interrupt_key_on && signal_table[n].callbacks == nullptr) {
                // The stop comes at the next statement marker.
                if (execution_mode != EXECUTION_LEAVE && execution_mode != EXECUTION_ABANDON)
                    execution_mode = EXECUTION_INTERRUPT;
                continue;
            }
            dispatch_signal(n);
        }
    } catch (UnwindSignal&) {
        // Signals not yet dispatched wait for the next safe point.
        for (int32_t n = 1; n < SIGNAL_COUNT; ++n)
            if (delivered[n]) signals_pending = 1;
        throw;
    }
    return count;
}

void enable_interrupt_key() {
    ensure_signal_table();
    interrupt_key_on = true;
    set_signal_disposition(SIGINT, signal_table[SIGINT].mode);
}

int32_t take_interrupt_request() {
    if (!interrupt_key_on || !delivered[SIGINT] || signal_table[SIGINT].callbacks != nullptr) return 0;
    delivered[SIGINT] = 0;
    return 1;
}

void discard_interrupt_request() {
    take_interrupt_request();
    if (execution_mode == EXECUTION_INTERRUPT) execution_mode = EXECUTION_RUN;
}

int32_t poll_interrupt(int32_t flag) {
    (void)flag;
    if (signals_pending) dispatch_pending_signals();
    return execution_mode == EXECUTION_INTERRUPT ? 1 : 0;
}

void install_signal_services() {
    ensure_signal_table();
}

void print_signal_report() {
    ensure_signal_table();
    print_formatted(OUT_END_LINE, "Signals");
    print_formatted(OUT_END_LINE, "Restricted: %d", static_cast<int>(signals_restricted));
    print_formatted(OUT_END_LINE, "Free callback nodes: %d",
                    static_cast<int>(callback_pool_size - callback_nodes_in_use));
    const char* separator = "------------------------------------------------------------------------";
    print_formatted(OUT_END_LINE, "%s", separator);
    print_formatted(OUT_END_LINE, "%s", separator);
    for (int32_t n = 0; n < SIGNAL_COUNT; ++n) {
        const SignalRecord& record = signal_table[n];
        int32_t count = 0;
        for (const SignalCallbackNode* node = record.callbacks; node != nullptr; node = node->next) ++count;
        if (count > 0)
            print_formatted(OUT_END_LINE, "%-21s %2d  %-11s  callbacks: %-4d  mode: %-22s  installed: %s",
                            signal_name(n), static_cast<int>(n), reservation_text(record.reservation),
                            static_cast<int>(count), mode_text(record.mode),
                            disposition_text(record.disposition));
        else
            print_formatted(OUT_END_LINE, "%-21s %2d  %-11s  no callbacks     mode: %-22s  installed: %s",
                            signal_name(n), static_cast<int>(n), reservation_text(record.reservation),
                            mode_text(record.mode), disposition_text(record.disposition));
    }
    print_formatted(OUT_END_LINE, "%s", separator);
}

VariableRecord* unavailable_builtin_a(int32_t, VariableRecord**, const char*) {
    raise_error(MC_NOT_AVAILABLE, MSG_ERROR);
}

VariableRecord* unavailable_builtin_b(int32_t, VariableRecord**, const char*) {
    raise_error(MC_NOT_AVAILABLE, MSG_ERROR);
}

namespace {
const BuiltinEntry signal_procedure_entries[] = {
    {unavailable_builtin_a, "TAPRD", 0, 63, 0, 0},
    {unavailable_builtin_b, "TAPWRT", 0, 63, 0, 0},
};
}  // namespace

const BuiltinTable signal_builtin_procedures = {
    signal_procedure_entries,
    static_cast<int32_t>(std::size(signal_procedure_entries)),
};

// ---------------------------------------------------------------------------
// The entry points of the interface for external code (include/external.h)
// ---------------------------------------------------------------------------
extern "C" {

int32_t oriel_add_signal_callback(int32_t signal_number, OrielSignalCallback callback, int32_t flags) {
    return add_signal_callback(signal_number, callback, flags);
}

int32_t oriel_remove_signal_callback(int32_t signal_number, OrielSignalCallback callback, int32_t flags) {
    return remove_signal_callback(signal_number, callback, flags);
}

}  // extern "C"
