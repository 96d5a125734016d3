// Start-up in the host, the host entry points and shut-down.
#include "frontend/front_end.h"

#include "frontend/help_browser.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "core/runtime/front_end_services.h"
#include "core/runtime/memory.h"
#include "core/runtime/strings.h"
#include "core/runtime/system_variables.h"
#include "core/session/breakpoints.h"
#include "core/session/startup.h"
#include "frontend/console_queue.h"
#include "frontend/preferences.h"
#include "frontend/widgets/widget_core.h"
#include "frontend/window_classes.h"
#include "frontend/window_utilities.h"
#include "graphics/devices/display_device.h"
#include "graphics/devices/display_event_pump.h"
#include "include/hook_table.h"
#include "io/input_line.h"
#include "io/os/dde_client.h"
#include "io/paths.h"
#include "platform/dialogs_clipboard.h"
#include "platform/kernel_services.h"
#include "platform/system_facts.h"
#include "platform/window_messages.h"

// Joins the host program to the interpreter: it notes the attached library instance, brings the
// front end up, exchanges settings by code number and takes everything down at exit.
// front_end_initialise is the centre; it installs the hooks, measures the display, builds the grey
// palette, splits the command line and, unless its flags forbid it, runs interpreter_main before
// returning. The host's later calls work on globals, chiefly event_state_word, which the console
// wait and pump_pending_events consult too. front_end_shutdown is registered as an exit handler
// early in start-up, before the first step that can fail.
uint32_t event_state_word = 0;
int32_t widget_events_enabled = 0;
uintptr_t module_instance = 0;
PlatformHandle main_window = 0;
uint32_t platform_version_word = 0;
char version_section_text[VERSION_SECTION_SIZE] = "";
char* command_tokens[COMMAND_TOKEN_LIMIT] = {};
int32_t command_token_count = 0;
int32_t host_drives_events = 0;
PlatformHandle grey_palette = 0;
int32_t front_end_colour_count = 256;
DisplayCapabilities display_capabilities = {};
int32_t history_length_locked = 0;

namespace {

int32_t attached = 0;
// Parameter code 0: a word kept for the host.
int32_t host_parameter_word = 0;
// Zero until set_run_mode is called. front_end_initialise reads bit 1 once to choose the event
// pump, so the host must set the bits before that call for them to affect the choice.
uint32_t run_mode_bits = 0;
// The process's command line, when no parameter record gives one; split in place.
char process_command_text[4096];

constexpr const char* COMMAND_DELIMITERS = " \t\n";
constexpr int32_t FULL_INTENSITY = 256;

// The source is counted by its length and need not be terminated, so it passes through a
// std::string. Since c_str() is handed on, text after an embedded null is lost.
void copy_string(StringDescriptor* out, const StringDescriptor& in) {
    std::string text(in.text != nullptr ? in.text : "", in.text != nullptr ? in.length : 0);
    string_set(out, text.c_str());
}

}  // namespace

// The reasons are those of DllMain: 1 is process attach and 0 process detach. Thread notifications
// (2 and 3) change nothing and succeed.
int32_t library_attach_detach(uintptr_t instance, int32_t reason, void*) {
    if (reason == 1) {
        if (attached) {
            message_box(0, "The library is already in use by this program and cannot be attached again.",
                        PRODUCT_TITLE, MB_ICONSTOP | MB_SETFOREGROUND);
            return 0;
        }
        attached = 1;
        module_instance = instance;
        return 1;
    }
    if (reason == 0) attached = 0;
    return 1;
}

// The pointer refers to a static string that the next call rewrites, so a caller that keeps the
// text must copy it, as front_end_initialise does.
const char* product_version_text() {
    static std::string text;
    text = module_version_text(module_file_name(MODULE_LIBRARY).c_str(), "ProductVersion");
    if (text.empty()) text = DEFAULT_VERSION_TEXT;
    return text.c_str();
}

// When several bits are passed, one of them being set is enough for the answer 1.
int32_t run_mode_query(uint32_t bit) { return (run_mode_bits & bit) ? 1 : 0; }
void set_run_mode(uint32_t bits) { run_mode_bits = bits; }

// Returns 0 only when the window classes cannot be registered. A grey palette that cannot be made
// is reported to the user but does not stop start-up.
int32_t front_end_initialise(uint32_t flags, uint32_t, PlatformHandle window, FrontEndInitParameters* parameters) {
    std::snprintf(version_section_text, sizeof version_section_text, "%s", product_version_text());
    main_window = window;
    const PlatformVersion version = hws_version();
    const int32_t id = version.ok ? version.platform_id : 0;
    platform_version_word = static_cast<uint32_t>(id) & 3u;
    // NT 4 has platform id 2, so the word is first 2 and then becomes 0x10002; NT 5 would keep the
    // plain 2.
    if (version.ok && (version.minor == 51 || (version.major == 4 && id == PLATFORM_NT))) platform_version_word = 0x10002;
    add_exit_handler(front_end_shutdown);
    set_hook_fatal_message(fatal_message_box);
    set_hook_pump_events(display_event_pump);
    set_hook_bell(front_end_bell);
    install_console_hooks();
    // Must come before create_grey_palette, which takes its number of levels from ramp_colours.
    read_display_capabilities();
    apply_preferences();
    if (!register_window_classes()) return 0;
    dde_initialise();
    widget_events_enabled = 1;
    create_grey_palette(main_window);
    if (parameters != nullptr) {
        // The tokens point into the host's own buffer, which is written to and must outlive their
        // use. A record with a null command line gives no tokens; the process's command line is
        // not tried instead.
        command_token_count = split_command_line(parameters->command_line, command_tokens);
    } else {
        // The static buffer keeps the tokens valid after this function returns.
        std::snprintf(process_command_text, sizeof process_command_text, "%s", process_command_line().c_str());
        command_token_count = split_command_line(process_command_text, command_tokens);
    }
    if (flags & FRONT_END_HOST_DRIVES_EVENTS) host_drives_events = 1;
    // Replaces the display_event_pump hook installed above, so it has to follow it.
    if (run_mode_query(1)) set_hook_pump_events(pump_pending_events);
    if ((flags & (FRONT_END_HOST_DRIVES_EVENTS | FRONT_END_NO_MAIN_ENTRY)) == 0)
        interpreter_main(command_token_count, command_tokens);
    return 1;
}

// The code decides what record points to: one 32-bit word for 0 and 3, two for 2, a
// FrontEndInputLine for 1 and a StringDescriptor for 4. Codes 5 and 6 can be set but not read.
int32_t get_front_end_parameter(int32_t code, void* record) {
    switch (code) {
    case 0: *static_cast<int32_t*>(record) = host_parameter_word; return 1;
    case 1: {
        auto* out = static_cast<FrontEndInputLine*>(record);
        const InputLineRecord& in = input_line_record;
        *out = FrontEndInputLine{in.flags, in.unit, in.prompt, in.line, in.maximum_length};
        return 1;
    }
    case 2: {
        auto* out = static_cast<int32_t*>(record);
        out[0] = terminal_size.lines;
        out[1] = terminal_size.columns;
        return 1;
    }
    case 3: *static_cast<uint32_t*>(record) = event_state_word; return 1;
    case 4: {
        // The record is emptied before the copy, so a descriptor already in it is overwritten, not
        // freed.
        auto* out = static_cast<StringDescriptor*>(record);
        *out = StringDescriptor{0, 0, nullptr};
        copy_string(out, routine_search_path);
        return 1;
    }
    case 5:
    case 6: return 0;
    default: return 0;
    }
}

int32_t set_front_end_parameter(int32_t code, const void* record) {
    switch (code) {
    case 0: host_parameter_word = *static_cast<const int32_t*>(record); return 1;
    case 1: {
        const auto* in = static_cast<const FrontEndInputLine*>(record);
        InputLineRecord& out = input_line_record;
        out.flags = in->pending_flags;
        out.unit = in->unit;
        out.prompt = in->prompt;
        out.line = in->line;
        // The cap matters because wait_for_console_line passes this length to take_queued_line as
        // its copy limit.
        out.maximum_length = in->maximum_length < INPUT_LINE_MAXIMUM ? in->maximum_length : INPUT_LINE_MAXIMUM;
        return 1;
    }
    case 2: {
        const auto* in = static_cast<const int32_t*>(record);
        terminal_size.lines = in[0];
        terminal_size.columns = in[1];
        return 1;
    }
    // Replaces the whole word, including the reading and widget-event bits; set_console_mode_bit
    // changes a single bit.
    case 3: event_state_word = *static_cast<const uint32_t*>(record); return 1;
    case 4: {
        StringDescriptor copy{0, 0, nullptr};
        // Copied before the old path is freed, so a record that shares the old text can still be
        // read.
        copy_string(&copy, *static_cast<const StringDescriptor*>(record));
        string_free(&routine_search_path, 1);
        routine_search_path = copy;
        expand_search_paths();
        return 1;
    }
    case 5: graphics_window_mode_default = *static_cast<const int32_t*>(record); return 1;
    case 6: {
        const auto* in = static_cast<const int32_t*>(record);
        graphics_window_size[0] = in[0];
        graphics_window_size[1] = in[1];
        set_default_window_size(in[0], in[1]);
        return 1;
    }
    default: return 0;
    }
}

// The answer is the masked bit, not 1: while a line is being read, code 1 gives 0x40.
uint32_t get_console_mode_bit(int32_t code) {
    switch (code) {
    case 1: return event_state_word & EVENT_STATE_READING;
    case 2: return event_state_word & EVENT_STATE_IDLE;
    default: return 0;
    }
}

// Returns the bit's former state as a mask. An unknown code also gives 0, the same answer as for a
// bit that was clear.
uint32_t set_console_mode_bit(int32_t code, int32_t on) {
    uint32_t bit;
    switch (code) {
    case 1: bit = EVENT_STATE_READING; break;
    case 2: bit = EVENT_STATE_IDLE; break;
    case 3: bit = EVENT_STATE_HOST_MODE; break;
    default: return 0;
    }
    const uint32_t previous = event_state_word & bit;
    if (on) event_state_word |= bit; else event_state_word &= ~bit;
    return previous;
}

int32_t host_find_routine_source(const char* name, const char** file, int32_t* line) {
    return find_routine_source(name, file, line);
}

// A locked setting is left alone and gives 0, which looks the same as a previous length of 0.
int32_t set_history_length(int32_t count) {
    if (history_length_locked) return 0;
    const int32_t previous = history_length_setting;
    history_length_setting = static_cast<int16_t>(count);
    return previous;
}

int32_t reserved_host_entry(int32_t, int32_t, int32_t, int32_t, int32_t) { return 0; }

// The posted quit, with exit code 1, goes to the thread's queue and reaches no window procedure,
// so WM_QUIT is also sent straight to the main window.
void fatal_message_box(const char* text) {
    message_box(0, text, "Oriel: fatal error", MB_ICONSTOP | MB_SETFOREGROUND);
    post_quit_message(1);
    send_message(main_window, WM_QUIT, 1, 0);
}

void front_end_bell() { message_beep(0); }

// Handles at most one message a call and does not wait for one. The host stops it by setting
// EVENT_STATE_HOST_PUMPS when it pumps for itself.
void pump_pending_events(int32_t) {
    uint32_t state = 0;
    get_front_end_parameter(3, &state);
    if (state & EVENT_STATE_HOST_PUMPS) return;
    QueuedMessage message;
    if (!peek_message(&message, 0, PM_REMOVE) || message.message == WM_QUIT) return;
    translate_message(&message);
    dispatch_message(&message);
}

void read_display_capabilities() {
    const PlatformHandle ic = create_ic("DISPLAY");
    const int32_t frame_x = hws_system_metric(SM_CXFRAME), frame_y = hws_system_metric(SM_CYFRAME);
    const int32_t caption = hws_system_metric(SM_CYCAPTION), border = hws_system_metric(SM_CYBORDER);
    DisplayCapabilities& d = display_capabilities;
    d.horizontal_resolution = hws_device_caps(ic, HORZRES);
    d.vertical_resolution = hws_device_caps(ic, VERTRES);
    const int32_t width_mm = hws_device_caps(ic, HORZSIZE), height_mm = hws_device_caps(ic, VERTSIZE);
    int32_t depth = hws_device_caps(ic, BITSPIXEL) * hws_device_caps(ic, PLANES);
    // A 32-bit display counts as 24, giving 1 << 24 = 16777216 colours below; a shift by 32 would
    // overflow the int.
    if (depth > 24) depth = 24;
    d.depth = depth;
    if (hws_device_caps(ic, RASTERCAPS) & RC_PALETTE) {
        d.palette_size = hws_device_caps(ic, SIZEPALETTE);
        d.reserved_entries = hws_device_caps(ic, NUMRESERVED);
        d.no_palette = d.true_colour = 0;
        const int32_t free_entries = d.palette_size - d.reserved_entries;
        // A palette of 256 entries with 20 reserved leaves 236 colours. With none left, 256 is
        // used here and palette_exhausted is set below.
        d.display_colours = d.ramp_colours = free_entries > 0 ? free_entries : 256;
    } else {
        d.palette_size = 1 << depth;
        d.reserved_entries = 0;
        d.no_palette = d.true_colour = 1;
        d.display_colours = 1 << depth;
        d.ramp_colours = 256;
    }
    d.palette_exhausted = d.palette_size - d.reserved_entries <= 0 ? 1 : 0;
    d.horizontal_frame = 2 * frame_x;
    // With a caption of 19, a border of 1 and a frame of 4, the vertical total is 26, of which 22
    // lie at the top.
    d.vertical_frame = caption - border + 2 * frame_y;
    d.top_frame = caption - border + frame_y;
    // 1920 pixels over 508 mm are 50.8 cm, about 37.8 pixels per cm. A width reported as 0 gives 0
    // instead of a division by zero.
    d.pixels_per_cm_x = width_mm > 0 ? static_cast<float>(d.horizontal_resolution) / (width_mm / 10.0f) : 0.0f;
    d.pixels_per_cm_y = height_mm > 0 ? static_cast<float>(d.vertical_resolution) / (height_mm / 10.0f) : 0.0f;
    delete_dc(ic);
}

// Gives 1 at once when the palette already exists, so repeated calls create only one.
int32_t create_grey_palette(PlatformHandle window) {
    if (grey_palette != 0) return 1;
    int32_t n = display_capabilities.ramp_colours;
    if (n <= 0 || n > 256) n = 256;
    auto* description = static_cast<LogPalette*>(allocate_block(static_cast<int32_t>(sizeof(LogPalette)), nullptr, 0));
    PlatformHandle palette = 0;
    if (description != nullptr) {
        std::memset(description, 0, sizeof *description);
        description->count = n;
        for (int32_t i = 0; i < n; ++i) {
            // i / n stays below 1, so the level stays below 256 and fits a byte. With 256 levels
            // entry i gets level i; with 236 the last entry gets 254.
            const uint8_t level = static_cast<uint8_t>(static_cast<int32_t>(static_cast<double>(i) / n * FULL_INTENSITY));
            description->red[i] = description->green[i] = description->blue[i] = level;
        }
        palette = create_palette(description);
        release_block(description, nullptr, 0);
    }
    if (palette == 0) {
        message_box(window, "The grey palette cannot be made; colours may be shown poorly.", PRODUCT_TITLE,
                    MB_ICONSTOP);
        return -1;
    }
    grey_palette = palette;
    // Having no device context is not a failure: the palette is kept, only not realised in the
    // window.
    if (const PlatformHandle dc = get_dc(window)) {
        select_palette(dc, palette, 0);
        realize_palette(dc);
        release_dc(window, dc);
    }
    return 1;
}

// Splits at runs of spaces, tabs and newlines; commas and quotes are ordinary characters. " run
// a,b" gives "run" and "a,b". A null or empty text gives 0 and leaves the token array untouched,
// and words after the tenth are ignored.
int32_t split_command_line(char* text, char** tokens) {
    if (text == nullptr || *text == '\0') return 0;
    int32_t count = 0;
    char* p = text;
    while (count < COMMAND_TOKEN_LIMIT) {
        p += std::strspn(p, COMMAND_DELIMITERS);
        if (*p == '\0') break;
        tokens[count++] = p;
        p += std::strcspn(p, COMMAND_DELIMITERS);
        if (*p == '\0') break;
        *p++ = '\0';
    }
    return count;
}

// Windows go first, then queued lines, preferences, loaded libraries and last the DDE client.
void front_end_shutdown() {
    set_busy_cursor(1);
    destroy_all_top_levels(1);
    // The help browser goes with its help file; then the viewer is told to quit.
    if (help_browser.window != 0 && is_window(help_browser.window)) destroy_window(help_browser.window);
    close_help_browser();
    quit_help_viewer();
    for (int32_t i = 0; i < GRAPHICS_WINDOW_LIMIT; ++i)
        if (graphics_window_at(i) != nullptr) delete_graphics_window(i);
    free_command_queue();
    set_busy_cursor(0);
    if (save_on_exit) save_all_preferences();
    // Written even when nothing else is saved, so that switching the option off is itself stored.
    write_preference_int(preferences_section_name().c_str(), SAVE_ON_EXIT_KEY, save_on_exit);
    release_loaded_libraries();
    dde_shutdown();
}
