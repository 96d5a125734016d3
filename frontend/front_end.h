// The front end's face towards its host: the attach notification, the
// initialisation that starts the front end (and, unless told otherwise, the
// interpreter), the exchange of parameters by code, the console mode bits,
// the smaller host entry points, the hook bodies for fatal messages, the
// bell and the event pump, the display's capabilities, the grey palette,
// the splitting of the host's command line, and the shut-down handler.
#pragma once

#include <cstdint>

#include "include/types.h"
#include "platform/platform_handles.h"

// event_state_word bits.
enum EventStateBits : uint32_t {
    EVENT_STATE_IDLE = 0x01,            // no widget activity since the back end started pumping
    EVENT_STATE_HOST_MODE = 0x04,       // kept for the host (mode-bit code 3)
    EVENT_STATE_HOST = 0x20,            // the host's; cleared when a line is queued
    EVENT_STATE_READING = 0x40,         // a console line is being read
    EVENT_STATE_HOST_PUMPS = 0x80,      // pump_pending_events does nothing
    EVENT_STATE_WIDGET_EVENT = 0x100,   // a widget event was queued
    EVENT_STATE_CLOSED = 0x200,         // a top-level window was closed by the user
};
extern uint32_t event_state_word;
// The switch under which window procedures make widget events.
extern int32_t widget_events_enabled;

extern uintptr_t module_instance;
extern PlatformHandle main_window;
// 0 Win32s; else the platform id masked with 3; 0x10002 on NT 3.51 and 4.
extern uint32_t platform_version_word;
constexpr int32_t VERSION_SECTION_SIZE = 64;
extern char version_section_text[VERSION_SECTION_SIZE];
constexpr int32_t COMMAND_TOKEN_LIMIT = 10;
extern char* command_tokens[COMMAND_TOKEN_LIMIT];
extern int32_t command_token_count;
extern int32_t host_drives_events;
extern PlatformHandle grey_palette;
// The number of entries of the grey palette (read by the display device).
extern int32_t front_end_colour_count;

struct DisplayCapabilities {
    int32_t palette_size;
    int32_t reserved_entries;
    int32_t depth;
    int32_t horizontal_resolution, vertical_resolution;
    int32_t palette_exhausted;
    int32_t no_palette, true_colour;
    int32_t horizontal_frame, vertical_frame, top_frame;
    float pixels_per_cm_x, pixels_per_cm_y;
    int32_t display_colours;
    int32_t ramp_colours;
};
extern DisplayCapabilities display_capabilities;

// The host's parameter record of front_end_initialise: three reserved
// words and the command line (null: none), split in place.
struct FrontEndInitParameters {
    uint32_t reserved[3];
    char* command_line;
};

// FrontEndParameters code 1: the leading fields of the input-line record.
struct FrontEndInputLine {
    uint32_t pending_flags;
    uint32_t unit;
    StringDescriptor prompt;
    StringDescriptor line;
    int32_t maximum_length;
};

// Initialisation flags.
constexpr uint32_t FRONT_END_HOST_DRIVES_EVENTS = 0x4, FRONT_END_NO_MAIN_ENTRY = 0x8;

// Host entry points.
extern "C" {
int32_t library_attach_detach(uintptr_t instance, int32_t reason, void* reserved);
int32_t front_end_initialise(uint32_t flags, uint32_t ignored, PlatformHandle window, FrontEndInitParameters* parameters);
int32_t get_front_end_parameter(int32_t code, void* record);
int32_t set_front_end_parameter(int32_t code, const void* record);
uint32_t get_console_mode_bit(int32_t code);
uint32_t set_console_mode_bit(int32_t code, int32_t on);
int32_t host_find_routine_source(const char* name, const char** file, int32_t* line);
int32_t set_history_length(int32_t count);
int32_t reserved_host_entry(int32_t a, int32_t b, int32_t c, int32_t d, int32_t e);
}

// The word that locks the recall-history length setting (non-zero: locked).
extern int32_t history_length_locked;

// The run-mode query (bit 1: a non-interactive run, bit 8: start flag
// 0x80); the host sets the answers (0 unless it says otherwise).
int32_t run_mode_query(uint32_t bit);
void set_run_mode(uint32_t bits);

// Hook bodies.
void fatal_message_box(const char* text);
void front_end_bell();
void pump_pending_events(int32_t mode);

void read_display_capabilities();
// 1, or -1 after a message box when the palette cannot be made.
int32_t create_grey_palette(PlatformHandle window);
// Tokenises text in place at runs of blanks, tabs and commas; at most 10.
int32_t split_command_line(char* text, char** tokens);
// The version text of the library (a fixed text when it has none).
const char* product_version_text();
// The exit handler.
void front_end_shutdown();
// The fixed texts.
constexpr const char* PRODUCT_TITLE = "Oriel";
constexpr const char* DEFAULT_VERSION_TEXT = "1.0";
