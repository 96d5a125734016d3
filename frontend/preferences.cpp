// The preferences file.
#include "frontend/preferences.h"

#include "graphics/devices/display_device.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/runtime/front_end_services.h"
#include "core/runtime/memory.h"
#include "core/runtime/strings.h"
#include "core/runtime/system_variables.h"
#include "frontend/front_end.h"
#include "platform/dialogs_clipboard.h"
#include "platform/frame_windows.h"
#include "platform/kernel_services.h"

// Keeps the user's settings in one profile file and moves them between that file, a temporary
// record and the running program. The fields table drives allocation, reading, writing and
// freeing, so a setting is loaded and stored through its row there. At start-up apply_preferences
// reads the record, resolves empty values to defaults and fills the globals and the private
// running copy; save_all_preferences goes the other way. It must therefore run after
// apply_preferences, or it stores the built-in initial values. Both write paths flush the profile
// cache, back up the old file and create the directory before the first key is written.
StringDescriptor startup_file_text = {0, 0, nullptr};
StringDescriptor icon_file_text = {0, 0, nullptr};
int32_t save_on_exit = 0;
// These sizes stand only until apply_preferences replaces them, and they remain if it returns
// early for want of memory or of a program path.
int32_t graphics_window_size[2] = {640, 512};
int32_t graphics_window_mode_default = 1;
int32_t main_window_show_command = SW_SHOWNORMAL;

namespace {

constexpr const char* PREFERENCES_FILE_NAME = "oriel.ini";
constexpr const char* DEFAULT_PATH_PREFIX = "+";
constexpr const char* HELP_SUBDIRECTORY = "/help";
constexpr const char* DEFAULT_TEXT_SETTING = "Courier*10";

enum FieldKind { FIELD_TEXT, FIELD_INT };
// One row ties a key in the file to a member of PreferencesRecord by its byte offset. The kind
// decides which of the last two members counts: capacity is the buffer size of a text including
// its terminator, read_default is what an integer becomes when its key is absent.
struct FieldEntry {
    const char* key;
    FieldKind kind;
    size_t offset;
    int32_t capacity;        // texts
    int32_t read_default;    // integers
};
#define TEXT_FIELD(key, member, size) {key, FIELD_TEXT, offsetof(PreferencesRecord, member), size, 0}
#define INT_FIELD(key, member, fallback) {key, FIELD_INT, offsetof(PreferencesRecord, member), 0, fallback}
// In the order they are written.
const FieldEntry fields[] = {
    TEXT_FIELD("InstallationRoot", installation_root, PREFERENCE_PATH_SIZE),
    TEXT_FIELD("StartupFile", startup_file, PREFERENCE_PATH_SIZE),
    INT_FIELD("IntegerSetting1", integer_setting_1, 0),
    INT_FIELD("IntegerSetting2", integer_setting_2, 0),
    INT_FIELD("IntegerSetting3", integer_setting_3, 0),
    TEXT_FIELD("TextSetting", text_setting, PREFERENCE_TEXT_SIZE),
    TEXT_FIELD("Path", routine_search_path, PREFERENCE_PATH_SIZE),
    TEXT_FIELD("HelpPath", help_path, PREFERENCE_PATH_SIZE),
    INT_FIELD(SAVE_ON_EXIT_KEY, save_on_exit, 0),
    INT_FIELD("GraphicsWidth", graphics_width, 0),
    INT_FIELD("GraphicsHeight", graphics_height, 0),
    INT_FIELD("GraphicsMode", graphics_mode, 1),
    INT_FIELD("WindowX", window_x, 0),
    INT_FIELD("WindowY", window_y, 0),
    INT_FIELD("WindowWidth", window_width, 0),
    INT_FIELD("WindowHeight", window_height, 0),
    INT_FIELD("Maximised", maximised, 0),
    TEXT_FIELD("IconFile", icon_file, PREFERENCE_PATH_SIZE),
    TEXT_FIELD("FurtherPath", further_path, PREFERENCE_PATH_SIZE),
};
#undef TEXT_FIELD
#undef INT_FIELD

// Returns a reference to the pointer itself, so new_preferences_record can store a fresh buffer
// through it. The row must be a FIELD_TEXT one: on an integer row the cast would read numbers as
// an address.
char*& text_of(PreferencesRecord* r, const FieldEntry& f) {
    return *reinterpret_cast<char**>(reinterpret_cast<char*>(r) + f.offset);
}
int32_t& int_of(PreferencesRecord* r, const FieldEntry& f) {
    return *reinterpret_cast<int32_t*>(reinterpret_cast<char*>(r) + f.offset);
}

// The values the front end applied at start-up and saves at shut-down.
struct RunningSettings {
    // The texts here are fixed arrays of the same sizes as the record's buffers, so copying either
    // way between the two cuts nothing that was not already cut on reading.
    char installation_root[PREFERENCE_PATH_SIZE];
    char startup_file[PREFERENCE_PATH_SIZE];
    int32_t integer_setting_1, integer_setting_2, integer_setting_3;
    char text_setting[PREFERENCE_TEXT_SIZE];
    char routine_search_path[PREFERENCE_PATH_SIZE];
    char help_path[PREFERENCE_PATH_SIZE];
    int32_t window_x, window_y, window_width, window_height;
};
// The initial 100 and 10 match the fallbacks apply_preferences uses for the first and third
// integer settings when the record holds 0.
RunningSettings running = {"", "", 100, 0, 10, "", "", "", 0, 0, 640, 512};

// Cuts at the last slash and drops it: "/opt/oriel/bin/app" gives "/opt/oriel/bin". A path with no
// slash, or with its only slash in front, gives an empty string.
std::string directory_of(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

void make_directories(const std::string& directory) {
    // Creates each parent in turn, since mkdir makes one level only. Starting at 1 skips the
    // leading slash, so "/home/u/.config" tries "/home", "/home/u" and "/home/u/.config". The
    // results are ignored because most levels normally exist already; a real failure shows up
    // later when the file is written. An empty directory makes no pass at all.
    for (size_t at = 1; at <= directory.size(); ++at)
        if (at == directory.size() || directory[at] == '/') mkdir(directory.substr(0, at).c_str(), 0755);
}

// The result is cut to capacity - 1 characters and is terminated, so a 260-byte buffer keeps at
// most 259. A null text becomes an empty one. The text must not overlap the buffer, because
// snprintf forbids it.
void set_text(char* buffer, int32_t capacity, const char* text) {
    std::snprintf(buffer, static_cast<size_t>(capacity), "%s", text != nullptr ? text : "");
}

void set_descriptor(StringDescriptor* d, const char* text) {
    // The old string goes first, so the text passed in must not point into the descriptor's own
    // storage. An empty or null text leaves length 0 and a null pointer.
    string_free(d, 1);
    *d = StringDescriptor{0, 0, nullptr};
    if (text != nullptr && *text != '\0') string_set(d, text);
}

}  // namespace

PreferencesRecord* new_preferences_record() {
    // The record holds pointers: an ordinary allocation keeps them aligned.
    auto* record = new (std::nothrow) PreferencesRecord{};
    // The braces in the allocation zero every member, so if a buffer fails halfway through the
    // loop, free_preferences_record finds null in the rows not yet reached and not a stray
    // address.
    if (record == nullptr) return nullptr;
    for (const FieldEntry& f : fields) {
        if (f.kind != FIELD_TEXT) continue;
        char* buffer = static_cast<char*>(allocate_block(f.capacity, nullptr, 0));
        if (buffer == nullptr) {
            free_preferences_record(record);
            return nullptr;
        }
        std::memset(buffer, 0, static_cast<size_t>(f.capacity));
        text_of(record, f) = buffer;
    }
    return record;
}

void free_preferences_record(PreferencesRecord* record) {
    if (record == nullptr) return;
    // Only the text rows own a separate block. They have to go before the record, since their
    // addresses are stored in it.
    for (const FieldEntry& f : fields)
        if (f.kind == FIELD_TEXT) release_block(text_of(record, f), nullptr, 0);
    delete record;
}

std::string preferences_file_path() {
    std::string base;
    // A relative XDG_CONFIG_HOME is passed over, as if it were unset, so the location never
    // depends on the current directory. With HOME=/home/u and no XDG_CONFIG_HOME the result is
    // /home/u/.config/oriel/oriel.ini; the library's own directory is the last resort.
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config != nullptr && *config == '/')
        base = config;
    else if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0')
        base = std::string(home) + "/.config";
    else
        base = directory_of(module_file_name(MODULE_LIBRARY));
    return base + "/oriel/" + PREFERENCES_FILE_NAME;
}

std::string preferences_section_name() {
    // A non-empty version_section_text takes the place of the product's version. The reader and
    // the writer must use the same name, or saved values are not found again.
    return std::string(PRODUCT_TITLE) + " " + (version_section_text[0] != '\0' ? version_section_text : product_version_text());
}

int32_t read_preference_int(const char* section, const char* key) {
    // An absent key reads as 0, so a caller cannot tell it from a stored 0.
    return profile_get_int(section, key, 0, preferences_file_path().c_str());
}

char* read_preference_string(const char* section, const char* key, char* buffer, int32_t capacity) {
    set_text(buffer, capacity, profile_get_string(section, key, "", preferences_file_path().c_str()).c_str());
    return buffer;
}

int32_t write_preference_int(const char* section, const char* key, int32_t value) {
    // The longest value, -2147483648, takes 11 characters and a terminator, so 16 bytes are
    // enough.
    char text[16];
    std::snprintf(text, sizeof text, "%d", static_cast<int>(value));
    return write_preference_string(section, key, text);
}

int32_t write_preference_string(const char* section, const char* key, const char* text) {
    const std::string path = preferences_file_path();
    flush_preferences_cache(path.c_str());
    backup_preferences_file(path.c_str());
    make_directories(directory_of(path));
    set_file_normal(path.c_str());
    const int32_t written = profile_write_string(section, key, text, path.c_str());
    flush_preferences_cache(path.c_str());
    return written;
}

void backup_preferences_file(const char* path) {
    if (!file_exists(path)) return;
    std::string backup = path;
    const size_t dot = backup.find_last_of('.');
    const size_t slash = backup.find_last_of('/');
    // The dot counts only when it lies after the last slash. In /home/u/.config/oriel/oriel.ini it
    // does, giving oriel.bak; for a file named plain "oriel" the last dot belongs to ".config", so
    // the extension is appended instead of cutting the path there.
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
        backup = backup.substr(0, dot + 1) + BACKUP_EXTENSION;
    else
        backup += std::string(".") + BACKUP_EXTENSION;
    set_file_normal(backup.c_str());
    copy_file(path, backup.c_str(), 1);
}

PreferencesRecord* read_preferences(const char* section, PreferencesRecord* record) {
    if (record == nullptr) return nullptr;
    const std::string path = preferences_file_path();
    for (const FieldEntry& f : fields) {
        // Texts have no default here: a missing key reads as empty, which apply_preferences later
        // takes as the sign to use its own fallback.
        if (f.kind == FIELD_TEXT)
            set_text(text_of(record, f), f.capacity, profile_get_string(section, f.key, "", path.c_str()).c_str());
        else
            int_of(record, f) = profile_get_int(section, f.key, f.read_default, path.c_str());
    }
    return record;
}

int32_t write_preferences(const char* section, const PreferencesRecord* record) {
    if (record == nullptr) return 0;
    const std::string path = preferences_file_path();
    flush_preferences_cache(path.c_str());
    backup_preferences_file(path.c_str());
    make_directories(directory_of(path));
    set_file_normal(path.c_str());
    // The cast is needed because text_of and int_of take a mutable record; the loop only reads
    // through them.
    auto* r = const_cast<PreferencesRecord*>(record);
    for (const FieldEntry& f : fields) {
        char number[16];
        const char* value = number;
        if (f.kind == FIELD_INT)
            std::snprintf(number, sizeof number, "%d", static_cast<int>(int_of(r, f)));
        else
            value = text_of(r, f);
        // Stops at the first key that fails, leaving the earlier keys written and the closing
        // flush undone. The backup made above still holds the file as it was.
        if (!profile_write_string(section, f.key, value, path.c_str())) return 0;
    }
    flush_preferences_cache(path.c_str());
    return 1;
}

void apply_preferences() {
    PreferencesRecord* record = new_preferences_record();
    if (record == nullptr) return;
    const std::string section = preferences_section_name();
    read_preferences(section.c_str(), record);
    const std::string program = module_file_name(MODULE_EXECUTABLE);
    if (program.empty()) {
        free_preferences_record(record);
        return;
    }
    const std::string directory = directory_of(program);
    // Half the display is the fallback for both window sizes: on a display 1920 by 1080 a width
    // and height of 0 become 960 and 540.
    const int32_t half_width = display_facts.width / 2, half_height = display_facts.height / 2;

    // The installation root: the files installed with the system (the
    // stroke fonts among them) lie under it.
    set_text(running.installation_root, PREFERENCE_PATH_SIZE,
             record->installation_root[0] != '\0' ? record->installation_root : directory.c_str());
    set_descriptor(&installation_directory, running.installation_root);
    set_text(running.startup_file, PREFERENCE_PATH_SIZE, record->startup_file);
    set_descriptor(&startup_file_text, record->startup_file);
    running.integer_setting_1 = record->integer_setting_1 != 0 ? record->integer_setting_1 : 100;
    running.integer_setting_2 = record->integer_setting_2;
    running.integer_setting_3 = record->integer_setting_3 != 0 ? record->integer_setting_3 : 10;
    set_text(running.text_setting, PREFERENCE_TEXT_SIZE,
             record->text_setting[0] != '\0' ? record->text_setting : DEFAULT_TEXT_SETTING);
    // With the program in /opt/oriel/bin the default search path is "+/opt/oriel/bin" and the
    // default help path "+/opt/oriel/bin/help".
    const std::string default_path = std::string(DEFAULT_PATH_PREFIX) + directory;
    set_text(running.routine_search_path, PREFERENCE_PATH_SIZE,
             record->routine_search_path[0] != '\0' ? record->routine_search_path : default_path.c_str());
    set_descriptor(&routine_search_path, running.routine_search_path);
    const std::string default_help = default_path + HELP_SUBDIRECTORY;
    set_text(running.help_path, PREFERENCE_PATH_SIZE, record->help_path[0] != '\0' ? record->help_path : default_help.c_str());
    set_descriptor(&help_path_setting, running.help_path);
    save_on_exit = record->save_on_exit;
    graphics_window_size[0] = record->graphics_width != 0 ? record->graphics_width : half_width;
    graphics_window_size[1] = record->graphics_height != 0 ? record->graphics_height : half_height;
    set_default_window_size(graphics_window_size[0], graphics_window_size[1]);
    // Taken as it stands, unlike the sizes: the table already gives 1 for a missing key, so a
    // stored 0 is a real choice and is kept.
    graphics_window_mode_default = record->graphics_mode;
    running.window_x = record->window_x;
    running.window_y = record->window_y;
    running.window_width = record->window_width != 0 ? record->window_width : half_width;
    running.window_height = record->window_height != 0 ? record->window_height : half_height;
    if (record->maximised) main_window_show_command = SW_SHOWMAXIMIZED;
    front_end_colour_count = display_capabilities.ramp_colours;

    // What goes back is the record as read, not the resolved values in running. Empty and 0
    // entries therefore stay so in the file and their defaults are worked out afresh at the next
    // start.
    write_preferences(section.c_str(), record);
    non_interactive_mode = static_cast<uint8_t>(run_mode_query(1));
    if (non_interactive_mode) set_descriptor(&icon_file_text, record->icon_file);
    free_preferences_record(record);
}

void save_all_preferences() {
    PreferencesRecord* record = new_preferences_record();
    if (record == nullptr) return;
    const std::string section = preferences_section_name();
    // Reading first keeps the fields that are not overwritten below, such as the icon file and the
    // further path; without it the full write would blank them.
    read_preferences(section.c_str(), record);
    set_text(record->installation_root, PREFERENCE_PATH_SIZE, running.installation_root);
    set_text(record->startup_file, PREFERENCE_PATH_SIZE, running.startup_file);
    record->integer_setting_1 = running.integer_setting_1;
    record->integer_setting_2 = running.integer_setting_2;
    record->integer_setting_3 = running.integer_setting_3;
    set_text(record->text_setting, PREFERENCE_TEXT_SIZE, running.text_setting);
    set_text(record->routine_search_path, PREFERENCE_PATH_SIZE, running.routine_search_path);
    set_text(record->help_path, PREFERENCE_PATH_SIZE, running.help_path);
    record->save_on_exit = save_on_exit;
    record->graphics_width = graphics_window_size[0];
    record->graphics_height = graphics_window_size[1];
    record->graphics_mode = graphics_window_mode_default;
    record->window_x = running.window_x;
    record->window_y = running.window_y;
    record->window_width = running.window_width;
    record->window_height = running.window_height;
    // This is asked of the live window, so the save has to happen while main_window still exists.
    record->maximised = is_zoomed(main_window);
    write_preferences(section.c_str(), record);
    free_preferences_record(record);
}

// Three null arguments are the profile interface's form for flushing its cached copy of the named
// file; no key is changed.
void flush_preferences_cache(const char* path) { profile_write_string(nullptr, nullptr, nullptr, path); }
