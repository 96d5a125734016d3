// Sending, posting, the queue, timers and the clock.
#include "platform/window_messages.h"

#include <time.h>

#include <algorithm>
#include <deque>
#include <vector>

namespace {

// Keeps one message queue, one timer list and one clock for the program. A sent message runs the
// window procedure at once; a posted one waits until peek_message hands it out and
// dispatch_message delivers it. Timers enter the queue when peek_message or wait_message calls
// post_due_timers, and dispatching the WM_TIMER arms the timer again. A pump therefore peeks,
// translates, dispatches, and calls wait_message when nothing is left, as run_modal_loop does.
struct Timer {
    PlatformHandle window;
    uintptr_t id;
    uint32_t interval;
    // An absolute time in milliseconds on the clock that now() reads, not a remaining time.
    uint64_t due;
    TimerProcedure procedure;
    int32_t posted;     // a WM_TIMER waits in the queue
};

// Made on first use and not destroyed, so code running in static constructors or destructors can
// still reach the queue; timers() works the same way.
std::deque<QueuedMessage>& queue() {
    static auto* q = new std::deque<QueuedMessage>;
    return *q;
}
std::vector<Timer>& timers() {
    static auto* t = new std::vector<Timer>;
    return *t;
}

// quit_asked stays set once a quit was requested, while quit_pending is cleared when a pump
// removes the WM_QUIT.
int32_t quit_asked = 0, quit_pending = 0, quit_value = 0;
int32_t nesting = 0;
int32_t timers_to_fail = 0;
uintptr_t next_timer_id = 0x7000;
uint64_t virtual_now = 0;
int32_t real_clock = 0;
IdleHook idle_hook = nullptr;
BeepSink beep_sink = nullptr;
int32_t beeps = 0;

uint64_t now() {
    if (!real_clock) return virtual_now;
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<uint64_t>(t.tv_sec) * 1000u + static_cast<uint64_t>(t.tv_nsec) / 1000000u;
}

// Turns due timers into WM_TIMER messages (one waiting per timer).
void post_due_timers() {
    const uint64_t t = now();
    for (Timer& timer : timers()) {
        // A timer with a message still waiting is skipped, so a slow pump does not fill the queue
        // with ticks. Timers due together are queued in list order, not by due time.
        if (timer.posted || timer.due > t) continue;
        timer.posted = 1;
        queue().push_back(QueuedMessage{timer.window, WM_TIMER, timer.id,
                                        reinterpret_cast<intptr_t>(timer.procedure), static_cast<uint32_t>(t)});
    }
}

Timer* find_timer(PlatformHandle window, uintptr_t id) {
    for (Timer& timer : timers())
        if (timer.window == window && timer.id == id) return &timer;
    return nullptr;
}

// Counts a level for as long as the object lives, so every return path gives it back. A message
// dispatched to a window counts two, one in dispatch_message and one in send_message.
struct Nesting {
    Nesting() { ++nesting; }
    ~Nesting() { --nesting; }
};

}  // namespace

intptr_t send_message(PlatformHandle window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
    FrameWindow* w = window_record(window);
    if (w == nullptr) return 0;
    Nesting depth;
    return call_window_proc(w->procedure, window, message, wparam, lparam);
}

int32_t post_message(PlatformHandle window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
    // Window 0 is accepted; dispatch_message later drops such a message unless it belongs to a
    // timer with a procedure.
    if (window != 0 && !is_window(window)) return 0;
    queue().push_back(QueuedMessage{window, message, wparam, lparam, static_cast<uint32_t>(now())});
    return 1;
}

void post_quit_message(int32_t code) {
    quit_asked = 1;
    quit_pending = 1;
    quit_value = code;
}

int32_t quit_requested() { return quit_asked; }
int32_t quit_code() { return quit_value; }

int32_t peek_message(QueuedMessage* message, PlatformHandle window, uint32_t flags) {
    post_due_timers();
    auto& q = queue();
    for (auto it = q.begin(); it != q.end(); ++it) {
        if (window != 0 && it->window != window) continue;
        *message = *it;
        if (flags & PM_REMOVE) q.erase(it);
        return 1;
    }
    // WM_QUIT is made up here instead of being queued. With window 0 any queued message would have
    // matched above, so it comes after them; a peek for one particular window does not report it.
    if (quit_pending && window == 0) {
        *message = QueuedMessage{0, WM_QUIT, static_cast<uintptr_t>(quit_value), 0, static_cast<uint32_t>(now())};
        if (flags & PM_REMOVE) quit_pending = 0;
        return 1;
    }
    return 0;
}

int32_t wait_message() {
    post_due_timers();
    if (!queue().empty() || quit_pending) return 1;
    const int32_t to_timer = milliseconds_to_next_timer();
    if (!real_clock && to_timer >= 0) {
        // Virtual time: outside input that is ready comes first, then the
        // clock runs on to the timer.
        if (idle_hook != nullptr && idle_hook(0) && (!queue().empty() || quit_pending)) return 1;
        // Virtual time jumps instead of sleeping: at 500 with a timer due at 750, to_timer is 250
        // and the clock lands on 750, where the timer is posted.
        virtual_now += static_cast<uint64_t>(to_timer);
        post_due_timers();
        return 1;
    }
    if (idle_hook != nullptr) {
        const int32_t answer = idle_hook(to_timer);
        post_due_timers();
        // A pending timer keeps the answer at 1 even when the hook says no input can come, because
        // the timer itself will still arrive.
        return answer || !queue().empty() || to_timer >= 0 ? 1 : 0;
    }
    if (to_timer >= 0) {
        sleep_milliseconds(static_cast<uint32_t>(to_timer));
        post_due_timers();
        return 1;
    }
    return 0;
}

int32_t translate_message(const QueuedMessage* message) {
    if (message == nullptr || message->message != WM_KEYDOWN) return 0;
    // The character travels in bits 32 to 63 of the second parameter (0:
    // a key without a character); the low 32 bits are the key data.
    const uint64_t l = static_cast<uint64_t>(message->lparam);
    const uint32_t ch = static_cast<uint32_t>(l >> 32);
    if (ch == 0) return 0;
    // Goes to the front so that the character is handled before later keys already queued. A
    // second parameter of 0x6100000001 gives WM_CHAR 0x61 with key data 1.
    queue().push_front(QueuedMessage{message->window, WM_CHAR, ch, static_cast<intptr_t>(l & 0xFFFFFFFFu), message->time});
    return 1;
}

intptr_t dispatch_message(const QueuedMessage* message) {
    if (message == nullptr) return 0;
    if (message->message == WM_TIMER) {
        Timer* timer = find_timer(message->window, message->wparam);
        if (timer == nullptr) return 0;   // killed while its message waited
        timer->posted = 0;
        // The next tick counts from this dispatch, so lateness does not cause a burst. The minimum
        // of 1 ms keeps a timer of interval 0 from being due again at the same virtual time, which
        // would keep a draining loop running forever.
        timer->due = now() + std::max<uint32_t>(timer->interval, 1);
        if (timer->procedure != nullptr) {
            Nesting depth;
            // The timer is updated before this call and not touched after it, since the procedure
            // may set or kill timers and so move or remove the list entry.
            timer->procedure(message->window, WM_TIMER, message->wparam, message->time);
            return 0;
        }
    }
    if (message->window == 0) return 0;
    Nesting depth;
    return send_message(message->window, message->message, message->wparam, message->lparam);
}

int32_t queued_message_count() { return static_cast<int32_t>(queue().size()); }
int32_t message_nesting_depth() { return nesting; }

uintptr_t set_timer(PlatformHandle window, uintptr_t id, uint32_t milliseconds, TimerProcedure procedure) {
    if (timers_to_fail > 0) {
        --timers_to_fail;
        return 0;
    }
    if (window != 0 && !is_window(window)) return 0;
    if (window == 0) id = next_timer_id++;
    // Setting an existing pair again changes it in place. Its posted flag stays as it is, because
    // a WM_TIMER already queued remains there and its dispatch has to clear the flag.
    if (Timer* timer = find_timer(window, id)) {
        timer->interval = milliseconds;
        timer->due = now() + std::max<uint32_t>(milliseconds, 1);
        timer->procedure = procedure;
        return id;
    }
    timers().push_back(Timer{window, id, milliseconds, now() + std::max<uint32_t>(milliseconds, 1), procedure, 0});
    return window == 0 ? id : (id != 0 ? id : 1);
}

int32_t kill_timer(PlatformHandle window, uintptr_t id) {
    auto& t = timers();
    auto it = std::find_if(t.begin(), t.end(), [&](const Timer& x) { return x.window == window && x.id == id; });
    if (it == t.end()) return 0;
    t.erase(it);
    // Waiting WM_TIMER messages go with the timer, so a later timer with the same window and id
    // does not receive an old tick.
    auto& q = queue();
    q.erase(std::remove_if(q.begin(), q.end(),
                           [&](const QueuedMessage& m) { return m.message == WM_TIMER && m.window == window && m.wparam == id; }),
            q.end());
    return 1;
}

int32_t timer_count() { return static_cast<int32_t>(timers().size()); }
void fail_next_timers(int32_t n) { timers_to_fail = n; }

// Keeps the low 32 bits, so it wraps after about 49.7 days; unsigned subtraction of two readings
// still gives the time between them.
uint32_t tick_count() { return static_cast<uint32_t>(now()); }

void sleep_milliseconds(uint32_t milliseconds) {
    if (!real_clock) {
        virtual_now += milliseconds;
        return;
    }
    // Splits the time for nanosleep: 1500 ms become 1 second and 500000000 nanoseconds.
    timespec t{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
    nanosleep(&t, nullptr);
}

// Due times already stored are not converted, so choose the clock before setting timers.
void use_real_clock(int32_t real) { real_clock = real ? 1 : 0; }

void advance_virtual_clock(uint32_t milliseconds) { virtual_now += milliseconds; }

int32_t milliseconds_to_next_timer() {
    int64_t best = -1;
    const uint64_t t = now();
    for (const Timer& timer : timers()) {
        // A posted timer's due time is already past and is renewed at dispatch; counting it would
        // report 0 until then.
        if (timer.posted) continue;
        const int64_t left = timer.due > t ? static_cast<int64_t>(timer.due - t) : 0;
        if (best < 0 || left < best) best = left;
    }
    return static_cast<int32_t>(std::min<int64_t>(best, 0x7FFFFFFF));
}

IdleHook set_idle_hook(IdleHook hook) {
    IdleHook previous = idle_hook;
    idle_hook = hook;
    return previous;
}

int32_t input_can_arrive() {
    return idle_hook != nullptr || !queue().empty() || !timers().empty() || quit_pending ? 1 : 0;
}

int32_t message_beep(uint32_t type) {
    ++beeps;
    if (beep_sink != nullptr) beep_sink(type);
    return 1;
}

int32_t beep_count() { return beeps; }

BeepSink set_beep_sink(BeepSink sink) {
    BeepSink previous = beep_sink;
    beep_sink = sink;
    return previous;
}

namespace {
int32_t modal_loops = 0;
}

// Must be paired with leave_modal_loop, as the depth is a plain counter.
void enter_modal_loop() { ++modal_loops; }
void leave_modal_loop() { --modal_loops; }
int32_t modal_loop_depth() { return modal_loops; }

void run_modal_loop(const int32_t* done, PlatformHandle while_window) {
    enter_modal_loop();
    while (!*done && is_window(while_window)) {
        QueuedMessage m;
        bool dispatched = false;
        // The queue is drained before *done is looked at again, so messages waiting behind the one
        // that sets it are still dispatched here.
        while (peek_message(&m, 0, PM_NOREMOVE) && m.message != WM_QUIT) {
            peek_message(&m, 0, PM_REMOVE);
            translate_message(&m);
            dispatch_message(&m);
            dispatched = true;
        }
        // Handlers may have set *done or destroyed the window, so both are tested again before any
        // wait.
        if (dispatched) continue;
        // The quit request stays set and WM_QUIT is left pending, so enclosing modal loops end in
        // turn and the outer pump still receives it.
        if (quit_requested() || !wait_message()) break;
    }
    leave_modal_loop();
}

void forget_window_messages(PlatformHandle window) {
    auto& q = queue();
    q.erase(std::remove_if(q.begin(), q.end(), [&](const QueuedMessage& m) { return m.window == window; }), q.end());
    // A WM_TIMER already taken from the queue is dropped by dispatch_message, which no longer
    // finds its timer.
    auto& t = timers();
    t.erase(std::remove_if(t.begin(), t.end(), [&](const Timer& x) { return x.window == window; }), t.end());
}
