// The preferences file: a profile file of one section per library version.
// At start-up the whole record is read, each field applied (with its
// default when empty or 0) and the record written straight back; at
// shut-down the save-on-exit flag is written, and when it is set the whole
// record is refreshed from the running settings first. Every write is
// preceded by a backup copy of the file.
//
// The file is oriel.ini in the user's configuration directory
// ($XDG_CONFIG_HOME/oriel, else ~/.config/oriel): on this system the
// library's own directory is shared by every user and may not be writable.
#pragma once

#include <cstdint>
#include <string>

#include "include/types.h"

constexpr int32_t PREFERENCE_PATH_SIZE = 260;
constexpr int32_t PREFERENCE_TEXT_SIZE = 64;

struct PreferencesRecord {
    char* installation_root;     // 260
    char* startup_file;          // 260
    int32_t integer_setting_1;
    int32_t integer_setting_2;
    int32_t integer_setting_3;
    char* text_setting;          // 64
    char* routine_search_path;   // 260
    char* help_path;             // 260
    int32_t save_on_exit;
    int32_t graphics_width;
    int32_t graphics_height;
    int32_t graphics_mode;
    int32_t window_x, window_y, window_width, window_height;
    int32_t maximised;
    char* icon_file;             // 260
    char* further_path;          // 260
};

// The running settings the preferences feed.
extern StringDescriptor startup_file_text;
extern StringDescriptor icon_file_text;
extern int32_t save_on_exit;
extern int32_t graphics_window_size[2];
extern int32_t graphics_window_mode_default;
extern int32_t main_window_show_command;   // SW_SHOWMAXIMIZED when the record says maximised

PreferencesRecord* new_preferences_record();
void free_preferences_record(PreferencesRecord* record);
std::string preferences_file_path();
std::string preferences_section_name();
int32_t read_preference_int(const char* section, const char* key);
char* read_preference_string(const char* section, const char* key, char* buffer, int32_t capacity);
int32_t write_preference_int(const char* section, const char* key, int32_t value);
int32_t write_preference_string(const char* section, const char* key, const char* text);
void backup_preferences_file(const char* path);
PreferencesRecord* read_preferences(const char* section, PreferencesRecord* record);
int32_t write_preferences(const char* section, const PreferencesRecord* record);
void apply_preferences();
void save_all_preferences();
void flush_preferences_cache(const char* path);

// The key of the save-on-exit flag (written at every shut-down).
constexpr const char* SAVE_ON_EXIT_KEY = "SaveOnExit";
constexpr const char* BACKUP_EXTENSION = "bak";
