// The console's command-line queue and the read-line hook.
#include "frontend/console_queue.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "core/runtime/front_end_services.h"
#include "core/runtime/memory.h"
#include "frontend/front_end.h"
#include "frontend/function_keys.h"
#include "frontend/widgets/widget_core.h"
#include "frontend/window_utilities.h"
#include "include/hook_table.h"
#include "io/history.h"
#include "io/input_line.h"
#include "platform/dialogs_clipboard.h"
#include "platform/window_events.h"
#include "platform/window_messages.h"

// Carries finished command lines from the host to the interpreter through a first-in, first-out
// linked list. queue_command_line appends at the tail, and wait_for_console_line, installed as the
// read-line hook, pumps events until the head can be copied into input_line_record. Head and tail
// are either both null or both set. The queue owns a node from its linking until take_queued_line
// or free_command_queue deletes it.
CommandLineQueue command_line_queue = {nullptr, nullptr};

int32_t queue_command_line(const char* text) {
    event_state_word &= ~EVENT_STATE_HOST;
    // The node holds a pointer: an ordinary allocation keeps it aligned.
    auto* node = new (std::nothrow) QueuedLine;
    if (node == nullptr) {
        message_box(0, "There is no memory left to hold the command line.", nullptr, MB_ICONEXCLAMATION);
        return 0;
    }
    // A null text is queued as an empty line, which still counts as a line and ends the wait.
    std::snprintf(node->text, sizeof node->text, "%s", text != nullptr ? text : "");
    node->next = nullptr;
    if (command_line_queue.tail != nullptr)
        command_line_queue.tail->next = node;
    else
        command_line_queue.head = node;
    command_line_queue.tail = node;
    return 1;
}

void host_set_console_window(PlatformHandle window) { set_console_window(window); }

int32_t console_line_queued() { return command_line_queue.head != nullptr ? 1 : 0; }

// The buffer needs limit + 1 bytes, because the terminator follows up to limit characters. With
// limit 0 the line stays queued.
void take_queued_line(int32_t limit, char* buffer) {
    QueuedLine* head = command_line_queue.head;
    if (head == nullptr || limit == 0) {
        buffer[0] = '\0';
        return;
    }
    const size_t length = std::strlen(head->text);
    // A limit of 1 hands the line out one character at a time: "abc" gives a, then b, while its
    // node stays queued; the last c takes the path below, which deletes the node.
    if (limit <= 1 && length >= 2) {
        buffer[0] = head->text[0];
        buffer[1] = '\0';
        std::memmove(head->text, head->text + 1, length);   // the terminator moves too
        return;
    }
    // The node goes after this one copy, so characters beyond the limit are dropped with it.
    const size_t n = length < static_cast<size_t>(limit) ? length : static_cast<size_t>(limit);
    std::memcpy(buffer, head->text, n);
    buffer[n] = '\0';
    command_line_queue.head = head->next;
    if (command_line_queue.head == nullptr) command_line_queue.tail = nullptr;
    delete head;
}

void free_command_queue() {
    QueuedLine* node = command_line_queue.head;
    while (node != nullptr) {
        QueuedLine* next = node->next;
        delete node;
        node = next;
    }
    // Both ends are cleared, so a line queued later starts a fresh list and a second call finds
    // nothing to delete.
    command_line_queue.head = command_line_queue.tail = nullptr;
}

void send_console_ready(int32_t ready) {
    if (non_interactive_mode) return;
    send_message(console_window(), CONSOLE_READY, ready ? 1 : 0, 0);
}

int32_t wait_for_console_line(int32_t resume, int32_t stop_on_widget_event) {
    InputLineRecord& record = input_line_record;
    // A wait that ended with 2 is continued with resume set, so the prompt is not sent twice.
    if (!resume) {
        history_reset_cursor();
        set_busy_cursor(0);
        send_console_ready(1);
        // The prompt is counted by its length, so a copy adds the terminator. The copy dies with
        // this block: the receiver must use the pointer before the send returns.
        const std::string prompt(record.prompt.text != nullptr ? record.prompt.text : "",
                                 record.prompt.text != nullptr ? record.prompt.length : 0);
        send_message(console_window(), CONSOLE_INPUT_WANTED, static_cast<uintptr_t>(record.maximum_length),
                     reinterpret_cast<intptr_t>(prompt.c_str()));
    }
    event_state_word |= EVENT_STATE_READING;
    if (events_pending())
        event_state_word |= EVENT_STATE_WIDGET_EVENT;
    else
        event_state_word &= ~EVENT_STATE_WIDGET_EVENT;
    for (;;) {
        if (stop_on_widget_event && (event_state_word & EVENT_STATE_WIDGET_EVENT)) break;
        // Tested before the quit request, so lines already queued are still delivered.
        if (console_line_queued()) break;
        // The host has ended its input.
        if (quit_requested()) return 0;
        // Cleared before pumping, so a bit found set afterwards was set during this round.
        event_state_word &= ~EVENT_STATE_WIDGET_EVENT;
        hook_pump_events(0);
        // Nothing came, and nothing ever can: the input has ended too.
        if (!console_line_queued() && !(stop_on_widget_event && (event_state_word & EVENT_STATE_WIDGET_EVENT)) &&
            !input_can_arrive())
            return 0;
    }
    if (!console_line_queued()) return 2;
    take_queued_line(record.maximum_length, record.line.text);
    record.line.length = static_cast<uint16_t>(std::strlen(record.line.text));
    set_busy_cursor(1);
    send_console_ready(0);
    return 1;
}

int32_t read_key_via_front_end(int32_t value) {
    return hook_table.read_key != nullptr ? hook_read_key(value) : 0;
}

void install_console_hooks() {
    set_hook_read_line(wait_for_console_line);
    set_hook_add_history(history_add_line);
    set_hook_print_history(history_print);
    set_hook_history_array(history_as_array);
    set_hook_list_function_keys(list_function_keys);
    set_hook_define_function_key(define_function_key_builtin);
}
