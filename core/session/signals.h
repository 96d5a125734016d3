// Signals shared between several clients: each client adds a callback for a
// signal number (0 .. 22, the Linux signal of that number), and the first
// callback installs the system's own dispatcher for that signal. The
// dispatcher runs in signal context and only records the delivery; the
// callbacks run later, at the next safe point of the interpreter (a
// statement marker or poll_interrupt), where they may print and unwind.
#pragma once

#include <csignal>
#include <cstdint>

#include "include/builtin.h"

constexpr int32_t SIGNAL_COUNT = 23;   // signal numbers 0 .. 22

// What a signal does while it has callbacks and while it has none.
enum SignalMode : int32_t {
    SIGNAL_MODE_DISPATCH_OR_DEFAULT = 0,   // dispatch while callbacks exist, else the default action
    SIGNAL_MODE_DISPATCH_OR_IGNORE = 1,    // dispatch while callbacks exist, else ignore
    SIGNAL_MODE_DEFAULT = 2,               // always the default action
    SIGNAL_MODE_IGNORE = 3,                // always ignore
};

// The disposition installed with the run-time library.
enum SignalDisposition : int32_t {
    SIGNAL_DEFAULT_ACTION = 0,
    SIGNAL_IGNORED = 1,
    SIGNAL_DISPATCHER = 2,
};

// Reservation states: 0 free, 2 never available to clients; any other
// non-zero state is available only while signals_restricted is 0.
enum SignalReservation : int32_t {
    SIGNAL_FREE = 0,
    SIGNAL_SYSTEM_USE = 1,
    SIGNAL_NEVER = 2,
};

typedef void (*SignalCallback)(int32_t signal_number);

struct SignalCallbackNode {
    SignalCallbackNode* next;
    SignalCallback callback;
};

struct SignalRecord {
    SignalCallbackNode* callbacks;   // in the order they were added
    int32_t mode;                    // SignalMode
    int32_t disposition;             // SignalDisposition
    int32_t reservation;             // SignalReservation
};

extern SignalRecord signal_table[SIGNAL_COUNT];
// While non-zero, every signal whose reservation state is not 0 is refused.
extern int32_t signals_restricted;

// signals_pending and dispatch_pending_signals, which the executor's
// statement markers use, are declared in core/vm/executor.h.

extern "C" {
// 1 on success, 0 otherwise (failures are reported with the caller's flags).
int32_t add_signal_callback(int32_t signal_number, SignalCallback callback, int32_t flags);
int32_t remove_signal_callback(int32_t signal_number, SignalCallback callback, int32_t flags);
}

// Installs the disposition that the mode asks for, given the callbacks the
// signal has now, and records the mode.
void set_signal_disposition(int32_t signal_number, int32_t mode);

// The handler installed with the run-time library: records the delivery.
void signal_dispatcher(int signal_number);

// Calls every callback of the signal in order with the signal number.
void dispatch_signal(int32_t signal_number);


// Runs pending signal callbacks, then answers whether the user asked to
// interrupt (a stop requested from outside the running code).
int32_t poll_interrupt(int32_t flag);

// The interrupt key of a terminal session: from now on the interrupt
// signal only records the request (unless a user callback claims it), and
// the next statement marker or poll_interrupt stops the running program.
void enable_interrupt_key();

// For the line editor: 1 when the interrupt key was pressed since the last
// safe point and no callback claims it; the request is taken.
int32_t take_interrupt_request();

// Forgets an interrupt request that reached the prompt rather than a
// running program.
void discard_interrupt_request();

// Fills the interrupt seam of the data-transfer engine.
void install_signal_services();

// The report of every signal's state (console output).
void print_signal_report();

// Two builtins that only report that they are not available here.
VariableRecord* unavailable_builtin_a(int32_t argc, VariableRecord** argv, const char* keywords);
VariableRecord* unavailable_builtin_b(int32_t argc, VariableRecord** argv, const char* keywords);

extern const BuiltinTable signal_builtin_procedures;
