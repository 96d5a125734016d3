// The console's command-line queue and the read-line hook: the host hands
// each line the user ends to queue_command_line; the interpreter asks for
// its next terminal line through wait_for_console_line, which tells the
// console window that input is wanted and pumps window events until a line
// is queued (or, when asked, a widget event is pending).
#pragma once

#include <cstdint>

#include "platform/platform_handles.h"

// Private messages sent to the console window.
constexpr uint32_t CONSOLE_INPUT_WANTED = 0x4D0;   // wParam: maximum length; lParam: the prompt
constexpr uint32_t CONSOLE_READY = 0x4D3;          // wParam: 1 ready, 0 busy

constexpr int32_t QUEUED_LINE_SIZE = 512;          // 511 characters and the terminator
struct QueuedLine {
    char text[QUEUED_LINE_SIZE];
    QueuedLine* next;
};
struct CommandLineQueue {
    QueuedLine* head;
    QueuedLine* tail;
};
extern CommandLineQueue command_line_queue;

extern "C" {
// Host entry point: 1, or 0 after a message box when no node can be had.
// A text longer than a node holds is cut to 511 characters.
int32_t queue_command_line(const char* text);
// Host entry point: the console window that hears the private messages.
void host_set_console_window(PlatformHandle window);
}
int32_t console_line_queued();
void take_queued_line(int32_t limit, char* buffer);
void free_command_queue();
void send_console_ready(int32_t ready);
// HOOK_READ_LINE: 1 a line is in the input-line record, 2 a widget event
// is pending, 0 the input has ended (the host asked to quit).
int32_t wait_for_console_line(int32_t resume, int32_t stop_on_widget_event);
int32_t read_key_via_front_end(int32_t value);
// Installs the read-line, history and function-key hooks.
void install_console_hooks();
