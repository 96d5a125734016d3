// The help viewer builtin, the help browser and its window.
#include "frontend/help_browser.h"

#include <dirent.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "core/runtime/system_variables.h"
#include "frontend/front_end.h"
#include "frontend/window_classes.h"
#include "frontend/widgets/widget_ops.h"
#include "frontend/widgets/widget_records.h"
#include "frontend/window_utilities.h"
#include "include/builtin_api.h"
#include "include/file_unit_types.h"
#include "include/hook_table.h"
#include "io/file_units.h"
#include "io/paths.h"
#include "platform/dialogs_clipboard.h"
#include "platform/frame_windows.h"
#include "platform/gdi_drawing.h"
#include "platform/menus.h"
#include "platform/standard_controls.h"
#include "platform/system_facts.h"
#include "platform/window_messages.h"

// The three globals hold the state the code below shares. open_help_browser has find_help_files
// fill help_files, load_help_index opens one of those files and fills help_index, and
// show_help_topic reads from the unit left open and sends the text through window_system_ops to
// the pane kept in help_browser.
HelpFileList help_files{0, {}, {}, 0, 0};
// Zero-initialised, so file is 0 and not -1 before the first load. load_help_index therefore also
// tests open, or it would take file 0 as already loaded.
HelpIndex help_index{};
HelpBrowserWindow help_browser{};

namespace {

// Longest file name in characters; the buffers add one byte for the terminating null.
constexpr int32_t FILE_NAME_LIMIT = 255;
constexpr uint32_t HELP_FILE_OPEN_FLAGS = 0x10000000;
constexpr uint32_t BROWSER_STYLE = 0x10CF0000;
constexpr uint32_t TOPIC_LIST_STYLE = 0x50B00101;
constexpr uint32_t TEXT_PANE_STYLE = 0x50A00844;
constexpr int32_t BROWSER_WIDTH = 860, BROWSER_HEIGHT = 540;
constexpr const char* ARGUMENT_DELIMITERS = " \t,";
constexpr const char* BROWSER_TITLE_FORMAT = "%s Help";
constexpr const char* BROWSER_FILE_TITLE_FORMAT = "%s Help - %s";
// show_help_introduction uses each line as a snprintf format with the product version as its one
// argument, so a literal percent sign in a line must be doubled.
constexpr const char* INTRODUCTION_LINES[] = {
    "%s help browser",
    "",
    "Pick a topic from the list on the left to read it here.",
    "The Help files menu lists every help file found along !HELP_PATH.",
    "From the command line, MAN_PROC, 'FILE TOPIC' opens a file at a topic,",
    "and ONLINE_HELP asks the system's help viewer.",
};

std::string upper_case(std::string s) {
    // The cast to unsigned char is needed because toupper is undefined for negative values, which
    // a plain char above 127 can have.
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Raised with MSG_CONTINUE because load_help_index still has to publish an empty topic list
// afterwards.
void index_refused(const std::string& file, const std::string& why) {
    const std::string text = "The help file " + file + " has a damaged index: " + why + ".";
    raise_message(MC_ERROR_TEXT, MSG_CONTINUE, text.c_str());
}

// Resets the record after freeing it, so a second call finds nothing to free. current_topic stays
// as it is, which lets a reopened browser return to the topic last read.
void release_topics() {
    if (help_index.topics.type != TYPE_UNDEFINED) free_variable_value(&help_index.topics);
    help_index.topics = VariableRecord{};
    help_index.topic_count = 0;
    help_index.offsets.clear();
    help_index.names.clear();
}

// The short name of a help file: its title line, or its base name in
// upper case with "_" as blanks.
std::string short_name_of(const std::string& path) {
    std::string name;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        std::string line;
        if (read_help_line(f, &line) && line.compare(0, 7, HELP_TITLE_MARKER) == 0)
            name = help_line_without_end(line.substr(7));
        std::fclose(f);
    }
    // Reached when the file cannot be opened, has no title line or has an empty title. For example
    // "/help/my_tools.help" becomes "my_tools", then "MY TOOLS". Only this fallback is put in
    // upper case; a title line keeps its own letters.
    if (name.empty()) {
        const size_t slash = path.find_last_of('/');
        std::string base = path.substr(slash == std::string::npos ? 0 : slash + 1);
        const size_t dot = base.find_last_of('.');
        if (dot != std::string::npos) base.resize(dot);
        for (char& c : base) c = c == '_' ? ' ' : c;
        name = upper_case(base);
    }
    if (name.size() > static_cast<size_t>(HELP_SHORT_NAME_LIMIT)) name.resize(HELP_SHORT_NAME_LIMIT);
    return name;
}

// Comparing up to 9 characters takes in the null that ends the 5-letter default name, so this is
// an exact match: "ORIEL" is found, "ORIEL 2" is not. Without a match the answer is 0, even for an
// empty list, so callers must check the count before using it.
int32_t default_file_number() {
    for (int32_t i = 0; i < help_files.count; ++i)
        if (std::strncmp(help_files.short_names[static_cast<size_t>(i)].c_str(), DEFAULT_HELP_SHORT_NAME, 9) == 0)
            return i;
    return 0;
}

// Returns the next word in upper case and moves the cursor past it, so repeated calls walk through
// the text. With "oriel, plot" the first call gives "ORIEL" and leaves the cursor at 5, the second
// gives "PLOT" and leaves it at 11. An empty result means no word was left.
std::string argument_word(const std::string& text, size_t* at) {
    size_t start = text.find_first_not_of(ARGUMENT_DELIMITERS, *at);
    if (start == std::string::npos) {
        *at = text.size();
        return "";
    }
    size_t end = text.find_first_of(ARGUMENT_DELIMITERS, start);
    if (end == std::string::npos) end = text.size();
    *at = end;
    // A word over 128 characters is cut, but the cursor has already passed the whole of it, so the
    // rest is not returned as another word.
    std::string word = upper_case(text.substr(start, std::min<size_t>(end - start, 128)));
    return word;
}

// ---------------------------------------------------------------------------
// Builtins
// ---------------------------------------------------------------------------
StringDescriptor book_text;
// Targets of the keyword table below. help_viewer_builtin must read them only after
// process_arguments has run, as they are static and outlive a call.
int32_t book_given, context_flag, full_path_flag, quit_flag;
KeywordDescriptor viewer_keywords[] = {
    {"BOOK", TYPE_STRING, 1, KW_CLEAR, &book_given, &book_text},
    {"CONTEXT", TYPE_INT32, 1, KW_CLEAR, nullptr, &context_flag},
    {"FULL_PATH", TYPE_INT32, 1, KW_CLEAR, nullptr, &full_path_flag},
    {"QUIT", TYPE_INT32, 1, KW_CLEAR, nullptr, &quit_flag},
    {nullptr, 0, 0, 0, nullptr, nullptr},
};

const BuiltinEntry help_procedure_entries[] = {
    {help_viewer_builtin, "ONLINE_HELP", 0, 1, BUILTIN_ACCEPTS_KEYWORDS, 0},
    {open_help_browser, "MAN_PROC", 0, 1, 0, 0},
};

}  // namespace

// The count comes from the array itself, so a new entry above needs no other change.
const BuiltinTable help_builtin_procedures = {help_procedure_entries,
                                              static_cast<int32_t>(std::size(help_procedure_entries))};

// Writes to buffer only on success, and a found name has at most 251 characters, so it fits the
// 256 bytes with its null. A null path_list means only the bare name is tried.
int32_t find_help_file(const char* name, const char* path_list, char* buffer) {
    if (name == nullptr || buffer == nullptr) return 0;
    const size_t name_length = strnlen(name, FILE_NAME_LIMIT + 1);
    // A name that leaves no room for any folder is never looked for.
    if (name_length + 4 > static_cast<size_t>(FILE_NAME_LIMIT)) return 0;
    // Tests a candidate by opening it for reading, so a file that exists but cannot be read counts
    // as not found. Backslashes become slashes first, and the changed name is the one returned.
    auto try_candidate = [&](const std::string& directory) {
        if (directory.size() + name_length + 4 > static_cast<size_t>(FILE_NAME_LIMIT)) return false;
        std::string candidate = directory + name;
        for (char& c : candidate) c = c == '\\' ? '/' : c;
        FILE* f = std::fopen(candidate.c_str(), "rb");
        if (f == nullptr) return false;
        std::fclose(f);
        std::memcpy(buffer, candidate.c_str(), candidate.size() + 1);
        return true;
    };
    if (try_candidate("")) return 1;
    const std::string list = path_list != nullptr ? path_list : "";
    size_t at = 0;
    // Walks the list one folder at a time. With "/a; /b/:" it tries "/a/" and then "/b/":
    // separators and blanks before an element are skipped, a missing slash is added, and the empty
    // end after the last colon is passed over.
    while (at < list.size()) {
        while (at < list.size() && (list[at] == ';' || list[at] == ':' || list[at] == ' ')) ++at;
        size_t end = list.find_first_of(";:", at);
        if (end == std::string::npos) end = list.size();
        std::string element = list.substr(at, end - at);
        at = end;
        while (!element.empty() && element.back() == ' ') element.pop_back();
        if (element.empty() || element.size() > static_cast<size_t>(FILE_NAME_LIMIT)) continue;
        if (element.back() != '/' && element.back() != '\\') element += '/';
        if (try_candidate(element)) return 1;
    }
    return 0;
}

// Works out a viewer command with its data, then the file to use, and hands both to win_help. QUIT
// wins over any topic, and with neither a topic nor QUIT the contents are asked for.
VariableRecord* help_viewer_builtin(int32_t argc, VariableRecord** argv, const char* keywords) {
    VariableRecord* positional[MAX_CALL_ARGUMENTS];
    ArgumentRecord record{argc, argv, keywords, viewer_keywords, positional, 1};
    const int32_t count = process_arguments(&record);
    uint32_t command = HELP_CONTENTS;
    uintptr_t data = 0;
    // Declared out here because data may point into its characters. It must stay alive and
    // unchanged until win_help has been called.
    std::string key;
    if (quit_flag) {
        command = HELP_QUIT;
    } else if (count > 0) {
        VariableRecord* topic = positional[0];
        if (context_flag) {
            command = HELP_CONTEXT;
            // Going through uint32_t keeps a negative number from being sign-extended into the
            // wider data: -1 is passed as 4294967295.
            data = static_cast<uint32_t>(scalar_as_int32(topic));
        } else {
            if (topic->flags & VAR_ARRAY) raise_error_var(MC_MUST_BE_SCALAR, topic, MSG_ERROR);
            // Holds the converted string for this block only, which is why the topic is copied
            // into key and not pointed at.
            TemporaryGuard held;
            VariableRecord* text = held.convert(topic, TYPE_STRING);
            const StringDescriptor& s = text->value.string;
            key.assign(s.text != nullptr ? s.text : "", s.length);
            const size_t first = key.find_first_not_of(" \t");
            // Trims blanks and tabs at both ends. A topic made only of these leaves key empty, and
            // the command stays HELP_CONTENTS.
            key = first == std::string::npos ? "" : key.substr(first, key.find_last_not_of(" \t") - first + 1);
            if (!key.empty()) {
                command = HELP_PARTIALKEY;
                data = reinterpret_cast<uintptr_t>(key.c_str());
            }
        }
    }
    std::string book = book_given && book_text.length > 0 ? std::string(book_text.text, book_text.length)
                                                          : std::string(DEFAULT_HELP_FILE);
    // Checked before the copy below, so the name fits the buffer without being cut.
    if (book.size() > static_cast<size_t>(FILE_NAME_LIMIT)) raise_error(MC_STRING_TOO_LONG, MSG_ERROR, "help file name");
    char file[FILE_NAME_LIMIT + 1];
    std::snprintf(file, sizeof file, "%s", book.c_str());
    // The search is skipped only when BOOK and FULL_PATH are both given; FULL_PATH alone changes
    // nothing, and the default file is still looked up.
    if (!(book_given && full_path_flag)) {
        const std::string path(help_path_setting.text != nullptr ? help_path_setting.text : "",
                               help_path_setting.length);
        if (!find_help_file(book.c_str(), path.c_str(), file)) {
            // When the search fails, the name is built from the installation's help folder without
            // checking that the file exists.
            const char* const subdirectories[1] = {HELP_SUBDIRECTORY};
            char directory[FILE_NAME_LIMIT + 1];
            build_install_path(directory, nullptr, nullptr, 1, subdirectories);
            std::snprintf(file, sizeof file, "%s%s", directory, book.c_str());
        }
    }
    win_help(main_window, file, command, data);
    return nullptr;
}

void reset_help_files() {
    // Must come before the lists are replaced, since it closes the unit and frees the topic array.
    // The cleared found flag then makes the next open_help_browser search again.
    close_help_browser();
    help_files = HelpFileList{0, {}, {}, 0, 0};
    // close_help_file leaves this field alone when it has no unit, so it is set here for that
    // case.
    help_index.file = -1;
}

void find_help_files() {
    // found is set before the search starts, so a search that finds no folder is not repeated,
    // with its message, at every call. reset_help_files clears it.
    help_files = HelpFileList{0, {}, {}, 0, 1};
    int32_t count = 0;
    StringDescriptor* directories = expand_path_list(1, &help_path_setting, &count);
    // The folders are copied so that the expanded list can be freed before the early return below.
    std::vector<std::string> folders;
    for (int32_t i = 0; i < count; ++i)
        if (directories[i].length > 0) folders.emplace_back(directories[i].text, directories[i].length);
    if (directories != nullptr) string_free(directories, count);
    if (folders.empty()) {
        raise_message(MC_NO_HELP_DIRECTORY, MSG_CONTINUE);
        return;
    }
    if (folders.size() > static_cast<size_t>(HELP_DIRECTORY_LIMIT)) folders.resize(HELP_DIRECTORY_LIMIT);
    // Takes a copy of each folder because a slash may be added to it.
    for (std::string folder : folders) {
        if (folder.back() != '/') folder += '/';
        DIR* d = opendir(folder.c_str());
        if (d == nullptr) continue;
        std::vector<std::string> names;
        while (dirent* e = readdir(d))
            if (classify_path_name(e->d_name) == PATH_NAME_HELP) names.emplace_back(e->d_name);
        closedir(d);
        // readdir gives names in no fixed order; sorting them makes the file numbers the same from
        // one search to the next.
        std::sort(names.begin(), names.end());
        for (const std::string& n : names) {
            // Keeps stored paths within 255 characters, which also lets open_help_file put their
            // length into 16 bits. A longer one is left out of the menu.
            if (folder.size() + n.size() > static_cast<size_t>(FILE_NAME_LIMIT)) continue;
            help_files.paths.push_back(folder + n);
            help_files.short_names.push_back(short_name_of(folder + n));
        }
    }
    help_files.count = static_cast<int32_t>(help_files.paths.size());
    // Files from several folders are merged by short name, while a single folder keeps its file
    // name order. The sort is stable, so of two equal short names the one from the earlier folder
    // comes first and is the one a name search finds.
    if (folders.size() > 1) {
        // Sorts positions and not the names themselves, because paths and short_names must move
        // together. Short names "PLOT", "ORIEL" give the order 1, 0, and both vectors are then
        // filled by it.
        std::vector<size_t> order(help_files.paths.size());
        for (size_t i = 0; i < order.size(); ++i) order[i] = i;
        std::stable_sort(order.begin(), order.end(), [](size_t a, size_t b) {
            return help_files.short_names[a] < help_files.short_names[b];
        });
        HelpFileList sorted = help_files;
        for (size_t i = 0; i < order.size(); ++i) {
            sorted.paths[i] = help_files.paths[order[i]];
            sorted.short_names[i] = help_files.short_names[order[i]];
        }
        help_files = sorted;
    }
    // Has to follow the sort, since the number refers to final positions.
    help_files.current = default_file_number();
}

// Opens the file on the browser's own unit and returns the unit's stream. The stream belongs to
// the unit: callers must not fclose it but go through close_help_file. The file number must be
// valid, as it is not checked here.
FILE* open_help_file(int32_t file) {
    // Closes the previous file but keeps its unit number, so one number serves file after file and
    // is allocated only when there is none.
    close_help_file(0);
    if (help_index.unit.type != TYPE_INT32 || help_index.unit.value.int32_value == 0) {
        help_index.unit = VariableRecord{};
        help_index.unit.type = TYPE_INT32;
        VariableRecord* numbers[1] = {&help_index.unit};
        unit_allocate_numbers(1, numbers);
    }
    VariableRecord name{};
    name.type = TYPE_STRING;
    const std::string& path = help_files.paths[static_cast<size_t>(file)];
    // The descriptor borrows the characters of the stored path, so this record must not be freed
    // as a variable.
    name.value.string = StringDescriptor{static_cast<uint16_t>(path.size()), 0, const_cast<char*>(path.c_str())};
    VariableRecord* request[2] = {&help_index.unit, &name};
    const int32_t unit = unit_open(MSG_CONTINUE, request, nullptr, UNIT_ACCESS_READ, HELP_FILE_OPEN_FLAGS, 2);
    FileUnit* record = unit != 0 ? unit_record(unit) : nullptr;
    if (record == nullptr || record->stream == nullptr) {
        // On failure the unit number is given back and the record cleared first; the
        // close_help_file call inside close_help_browser then returns at once and does not free
        // the number twice.
        VariableRecord* numbers[1] = {&help_index.unit};
        unit_free_numbers(1, numbers);
        help_index.unit = VariableRecord{};
        hook_help_open_failed();
        close_help_browser();
        return nullptr;
    }
    // Paired with the call in close_help_file that sets this back to 1 before closing, which it
    // does only while open is set.
    unit_set_reserved(unit, 0);
    help_index.open = 1;
    return record->stream;
}

// With release 0 only the file is closed and the unit number kept for the next one; otherwise the
// number is freed too. Without a unit it returns at once, so calling it twice does no harm.
void close_help_file(int32_t release) {
    if (help_index.unit.type != TYPE_INT32 || help_index.unit.value.int32_value == 0) return;
    const int32_t unit = help_index.unit.value.int32_value;
    if (help_index.open) unit_set_reserved(unit, 1);
    help_index.open = 0;
    VariableRecord* numbers[1] = {&help_index.unit};
    if (release) {
        unit_free_numbers(1, numbers);
        help_index.unit = VariableRecord{};
    } else {
        unit_close(1, numbers, 0);
    }
    // Keeps load_help_index from taking its early return for a file that is no longer open.
    help_index.file = -1;
}

// Makes a file current: opens it, reads its topic table, stores it in help_index and publishes the
// names to the window. The file stays open afterwards because show_help_topic reads the texts from
// it on demand.
void load_help_index(int32_t file) {
    if (file < 0 || file >= help_files.count) return;
    if (help_index.file == file && help_index.open) return;
    WindowSystemBracket bracket;
    FILE* f = open_help_file(file);
    if (f == nullptr) return;
    const std::string& path = help_files.paths[static_cast<size_t>(file)];
    // Done only after the open has succeeded; a failed open has already released the topics
    // through close_help_browser. The fields are then reset before reading, so a refused index
    // leaves no topic of the old file behind.
    release_topics();
    help_index.file = file;
    help_index.current_topic = -1;
    help_index.shown_offset = -1;
    help_index.text_base = 0;
    help_files.current = file;
    // Looks at topic_count when called, not when defined. On the failure path it is still 0, so
    // null is passed and the window empties its list.
    auto publish = [&] {
        if (window_system_ops.set_help_topics)
            window_system_ops.set_help_topics(path.c_str(), help_index.topic_count > 0 ? &help_index.topics : nullptr);
    };
    HelpTopicTable table;
    std::string fault;
    const int32_t read = read_help_topic_table(f, &table, &fault);
    // Only a refused index raises a message; other results without a table are silent. Either way
    // the file counts as loaded, with no topics.
    if (read != HELP_INDEX_READ) {
        if (read == HELP_INDEX_REFUSED) index_refused(path, fault);
        publish();
        return;
    }
    help_index.text_base = table.text_base;
    const int32_t count = static_cast<int32_t>(table.offsets.size());
    help_index.topics = VariableRecord{};
    help_index.topics.type = TYPE_STRING;
    create_array(1, &count, &help_index.topics, sizeof(StringDescriptor));
    auto* texts = static_cast<StringDescriptor*>(help_index.topics.value.array.descriptor->data);
    // The names are kept twice: as a string array for the window system and as std::string for the
    // search in open_help_browser. This copy must be made before table.names is moved away below.
    for (int32_t i = 0; i < count; ++i) string_set(&texts[i], table.names[static_cast<size_t>(i)].c_str());
    help_index.offsets = std::move(table.offsets);
    help_index.names = std::move(table.names);
    help_index.topic_count = count;
    help_index.version = table.version;
    publish();
}

// Sends one topic's text to the pane in chunks. The range test also catches the -1 a list box
// returns when nothing is selected.
void show_help_topic(int32_t topic) {
    if (topic < 0 || topic >= help_index.topic_count || !help_index.open) return;
    const int64_t offset = help_index.offsets[static_cast<size_t>(topic)];
    // Choosing the topic already shown does nothing. Callers that need it sent again set
    // shown_offset to -1 first, as open_help_browser does.
    if (offset == help_index.shown_offset) return;
    FileUnit* record = unit_record(help_index.unit.value.int32_value);
    FILE* f = record != nullptr ? record->stream : nullptr;
    // Only the version and text base are filled in, because the names and offsets were moved into
    // help_index when the file was loaded.
    const HelpTopicTable table{help_index.version, {}, {}, help_index.text_base};
    int64_t text_start = 0, text_end = 0;
    // Without an end line the pane keeps its text.
    if (f == nullptr || !find_help_topic_text(f, table, static_cast<int32_t>(offset), &text_start, &text_end)) return;
    if (std::fseek(f, text_start, SEEK_SET) != 0) return;
    int64_t left = std::max<int64_t>(0, text_end - text_start);
    {
        WindowSystemBracket bracket;
        char chunk[HELP_LINE_LIMIT];
        bool first = true;
        // The body runs at least once, so an empty text still makes one call with first and last
        // set and length 0, which clears the pane. A text ten bytes over HELP_LINE_LIMIT goes out
        // as a full chunk marked first and a chunk of 10 marked last.
        do {
            const size_t want = static_cast<size_t>(std::min<int64_t>(left, HELP_LINE_LIMIT));
            const size_t got = want > 0 ? std::fread(chunk, 1, want, f) : 0;
            left -= static_cast<int64_t>(got);
            const bool last = got == 0 || left == 0;
            if (window_system_ops.append_help_browser_text)
                window_system_ops.append_help_browser_text(first, last, chunk, static_cast<int32_t>(got));
            first = false;
            if (got == 0) break;
        } while (left > 0);
    }
    // Recorded only after the text was sent, so a failed lookup or seek above leaves the old topic
    // as the one shown.
    help_index.current_topic = topic;
    help_index.shown_offset = offset;
}

void show_help_introduction() {
    WindowSystemBracket bracket;
    const int32_t n = static_cast<int32_t>(std::size(INTRODUCTION_LINES));
    for (int32_t i = 0; i < n; ++i) {
        char line[128];
        std::snprintf(line, sizeof line, INTRODUCTION_LINES[i], product_version_text());
        if (window_system_ops.append_help_browser_text)
            window_system_ops.append_help_browser_text(i == 0, i == n - 1, line, static_cast<int32_t>(std::strlen(line)));
    }
    // Forgets the topic shown, so that picking the same one after the introduction sends its text
    // again.
    help_index.current_topic = -1;
    help_index.shown_offset = -1;
}

// Shuts the viewer, the unit and the topics but does not destroy the browser window; the window
// procedure does that after calling this.
void close_help_browser() {
    if (window_system_ops.quit_help_viewer) window_system_ops.quit_help_viewer();
    close_help_file(1);
    release_topics();
}

// The optional argument is a help file name and then a topic, both matched as beginnings: "ORI PL"
// can select the file "ORIEL" and in it the first topic starting with "PL". Without an argument
// the browser returns to the current file and its last topic.
VariableRecord* open_help_browser(int32_t argc, VariableRecord** argv, const char*) {
    ensure_window_system_ops();
    std::string argument;
    if (argc > 0) {
        VariableRecord* v = argv[0];
        if (v->type == TYPE_UNDEFINED) raise_error_var(MC_MUST_BE_STRING, v, MSG_ERROR);
        require_scalar_string(v);
        argument.assign(v->value.string.text != nullptr ? v->value.string.text : "", v->value.string.length);
    }
    if (!help_files.found) find_help_files();
    if (help_files.count == 0) return nullptr;
    int32_t selected = help_files.current;
    bool matched = false;
    size_t at = 0;
    std::string topic_word;
    if (!argument.empty()) {
        // The first short name that begins with the word wins. If none does, the current file
        // stays selected and the second word is not looked at.
        const std::string word = argument_word(argument, &at);
        for (int32_t i = 0; i < help_files.count && !word.empty(); ++i)
            if (help_files.short_names[static_cast<size_t>(i)].compare(0, word.size(), word) == 0) {
                selected = i;
                matched = true;
                // The remembered topic is a number in the file read before, so it is dropped once
                // a file is named.
                help_index.current_topic = -1;
                break;
            }
        if (matched) topic_word = argument_word(argument, &at);
    }
    // Must be saved here, as load_help_index sets current_topic to -1 when it loads a file.
    const int32_t topic_before = help_index.current_topic;
    {
        WindowSystemBracket bracket;
        // The descriptors point into help_files.short_names and are good only for the call below.
        std::vector<StringDescriptor> names(static_cast<size_t>(help_files.count));
        for (size_t i = 0; i < names.size(); ++i)
            names[i] = StringDescriptor{static_cast<uint16_t>(help_files.short_names[i].size()), 0,
                                        const_cast<char*>(help_files.short_names[i].c_str())};
        if (window_system_ops.open_help_browser_window)
            window_system_ops.open_help_browser_window(names.data(), help_files.count, selected);
    }
    // Follows the opening of the window because loading publishes the topics, and set_help_topics
    // ignores them while there is no window.
    load_help_index(selected);
    int32_t topic = topic_before;
    if (matched && !topic_word.empty())
        for (int32_t i = 0; i < help_index.topic_count; ++i)
            if (help_index.names[static_cast<size_t>(i)].compare(0, topic_word.size(), topic_word) == 0) {
                topic = i;
                break;
            }
    if (topic >= 0) {
        // Forces the text to be sent even when the file was still loaded and this topic was the
        // last one shown.
        help_index.shown_offset = -1;
        show_help_topic(topic);
    }
    process_window_messages(0);
    return nullptr;
}

// ---------------------------------------------------------------------------
// The browser window
// ---------------------------------------------------------------------------
namespace {

// Clears the stored handles without destroying anything. A checked value of -1 means that no file
// is marked in the menu.
void forget_browser_window() {
    help_browser.window = help_browser.list = help_browser.pane = help_browser.files_menu = 0;
    help_browser.checked = -1;
}

// The front end's class for the browser, or (before the front end has
// registered its classes) one of the browser's own.
const char* browser_class() {
    const char* name = window_class_name(CLASS_HELP_BROWSER);
    if (name[0] != '\0' && find_class(name) != nullptr) return name;
    if (find_class(HELP_BROWSER_CLASS) == nullptr)
        register_class(WindowClass{HELP_BROWSER_CLASS, CS_HREDRAW | CS_VREDRAW, help_browser_window_proc, 0, 0,
                                   load_cursor(IDC_ARROW), sys_colour_brush(COLOR_WINDOW)});
    return HELP_BROWSER_CLASS;
}

void browser_title(const char* file) {
    char title[FILE_NAME_LIMIT + 64];
    if (file != nullptr) std::snprintf(title, sizeof title, BROWSER_FILE_TITLE_FORMAT, PRODUCT_TITLE, file);
    else std::snprintf(title, sizeof title, BROWSER_TITLE_FORMAT, PRODUCT_TITLE);
    set_window_text(help_browser.window, title);
}

}  // namespace

// A window that still exists is restored if minimised and raised, and its menu is not built again.
// Otherwise the menu is made from the file names first and the window created with it.
void open_help_browser_window(const StringDescriptor* names, int32_t count, int32_t current) {
    if (help_browser.window != 0 && is_window(help_browser.window)) {
        if (is_iconic(help_browser.window)) show_window(help_browser.window, SW_RESTORE);
        set_window_pos(help_browser.window, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
        return;
    }
    forget_browser_window();
    const PlatformHandle bar = load_menu(HELP_BROWSER_MENU);
    const PlatformHandle files = get_sub_menu(bar, 1);
    if (files != 0) {
        // Files are checked by position later, so file i must sit at position i. The item loaded
        // at position 0 is therefore removed before the files are appended.
        delete_menu(files, 0, MF_BYPOSITION);
        for (int32_t i = 0; i < count; ++i) {
            const std::string name(names[i].text != nullptr ? names[i].text : "", names[i].length);
            // The command number carries the file number: the third file, i = 2, gets 1276, and
            // the window procedure subtracts the base again.
            append_menu(files, MF_STRING, static_cast<uintptr_t>(HELP_FILE_COMMAND_BASE + i), name.c_str());
        }
        if (current >= 0 && current < count) check_menu_item(files, static_cast<uint32_t>(current), MF_BYPOSITION | MF_CHECKED);
    }
    help_browser.files_menu = files;
    help_browser.checked = current;
    char title[64];
    std::snprintf(title, sizeof title, BROWSER_TITLE_FORMAT, PRODUCT_TITLE);
    const PlatformHandle window = create_window(0, browser_class(), title, BROWSER_STYLE, 0, 0, BROWSER_WIDTH,
                                                BROWSER_HEIGHT, 0, static_cast<int32_t>(bar), nullptr);
    if (window == 0) {
        // The menu handle is already stored, and WM_CREATE may have stored window handles before
        // creation failed, so all of them are cleared.
        forget_browser_window();
        return;
    }
    help_browser.window = window;
    help_browser.files_menu = files;
    help_browser.checked = current;
}

void set_help_topics(const char* file, VariableRecord* topics) {
    if (help_browser.window == 0) return;
    browser_title(file);
    send_message(help_browser.pane, EM_SETREADONLY, 0, 0);
    // The text shown belongs to the file before, so the pane is emptied together with the list.
    set_window_text(help_browser.pane, "");
    send_message(help_browser.pane, EM_SETREADONLY, 1, 0);
    send_message(help_browser.list, LB_RESETCONTENT, 0, 0);
    if (topics == nullptr || !is_array(topics)) return;
    const ArrayDescriptor* d = topics->value.array.descriptor;
    const auto* texts = static_cast<const StringDescriptor*>(d->data);
    for (int32_t i = 0; i < d->element_count; ++i) {
        const std::string name(texts[i].text != nullptr ? texts[i].text : "", texts[i].length);
        // Topics are added in index order and the list must keep that order, because the position
        // selected is passed to show_help_topic as the topic number.
        send_message(help_browser.list, LB_ADDSTRING, 0, reinterpret_cast<intptr_t>(name.c_str()));
    }
}

void append_help_browser_text(int32_t clear_first, int32_t, const char* text, int32_t length) {
    if (help_browser.pane == 0) return;
    const PlatformHandle pane = help_browser.pane;
    // Redrawing is off while the pieces go in, so the pane is not repainted for each one.
    send_message(pane, WM_SETREDRAW, 0, 0);
    send_message(pane, EM_SETREADONLY, 0, 0);
    if (clear_first) set_window_text(pane, "");
    const int32_t end = get_window_text_length(pane);
    // An empty selection at the end of the text makes EM_REPLACESEL append instead of overwriting.
    send_message(pane, EM_SETSEL, static_cast<uintptr_t>(end), end);
    // The chunk has no terminating null, so it is copied by its length; a negative length counts
    // as 0.
    const std::string all(text != nullptr ? text : "", static_cast<size_t>(std::max(length, 0)));
    size_t at = 0;
    // The edit control breaks lines only at "\r\n", so the text is cut at each "\n": "a\nb" is
    // sent as "a\r\n" and "b".
    while (at <= all.size()) {
        const size_t lf = all.find('\n', at);
        std::string piece = all.substr(at, lf == std::string::npos ? std::string::npos : lf - at);
        // Drops a "\r" the file already has, which would otherwise be doubled. This also works
        // when a chunk ends between the two characters: "a\r" then "\nb" gives "a", "\r\n" and
        // "b".
        if (!piece.empty() && piece.back() == '\r') piece.pop_back();
        if (lf != std::string::npos) piece += "\r\n";
        send_message(pane, EM_REPLACESEL, 0, reinterpret_cast<intptr_t>(piece.c_str()));
        if (lf == std::string::npos) break;
        at = lf + 1;
    }
    send_message(pane, EM_SETREADONLY, 1, 0);
    send_message(pane, WM_SETREDRAW, 1, 0);
}

void quit_help_viewer() {
    // While the browser's own window exists, nothing is sent to the help viewer. Closing code
    // relies on this and calls close_help_browser before it forgets the window.
    if (help_browser.window != 0 && is_window(help_browser.window)) return;
    std::string path(help_path_setting.text != nullptr ? help_path_setting.text : "", help_path_setting.length);
    const size_t plus = path.find('+');
    // Drops everything up to and including the first plus sign: "+/usr/help" leads to
    // "/usr/help/oriel.help".
    if (plus != std::string::npos) path.erase(0, plus + 1);
    if (!path.empty() && path.back() != '/') path += '/';
    path += DEFAULT_HELP_FILE;
    win_help(0, path.c_str(), HELP_QUIT, 0);
}

// The builtins reach the window through these four entries and test each for null before the call,
// so they also run where the entries are not filled in.
void fill_help_window_system_ops(WindowSystemOps* ops) {
    ops->open_help_browser_window = open_help_browser_window;
    ops->set_help_topics = set_help_topics;
    ops->append_help_browser_text = append_help_browser_text;
    ops->quit_help_viewer = quit_help_viewer;
}

intptr_t help_browser_window_proc(PlatformHandle window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
    switch (message) {
    case WM_CREATE: {
        // Stored here already, because create_window has not yet returned the handle to
        // open_help_browser_window.
        help_browser.window = window;
        // The 10 by 10 size is only a start; WM_SIZE gives both children their real places.
        help_browser.list = create_window(0, "LISTBOX", "", TOPIC_LIST_STYLE, 0, 0, 10, 10, window, HELP_TOPIC_LIST_ID,
                                          nullptr);
        help_browser.pane = create_window(0, "EDIT", "", TEXT_PANE_STYLE, 0, 0, 10, 10, window, HELP_TEXT_PANE_ID,
                                          nullptr);
        // Returning -1 makes the creation of the window fail, so a browser lacking its list or
        // pane is never left open.
        return help_browser.list != 0 && help_browser.pane != 0 ? 0 : -1;
    }
    case WM_SIZE: {
        // A minimised window has no useful client size, so the children keep their last layout.
        if (wparam == SIZE_MINIMIZED) return 0;
        PlatformRect list, pane;
        help_window_layout(static_cast<int32_t>(lparam & 0xFFFF), static_cast<int32_t>((lparam >> 16) & 0xFFFF), &list,
                           &pane);
        move_window(help_browser.list, list.left, list.top, list.right - list.left, list.bottom - list.top, 0);
        move_window(help_browser.pane, pane.left, pane.top, pane.right - pane.left, pane.bottom - pane.top, 0);
        return 0;
    }
    case WM_COMMAND: {
        // The low 16 bits hold the control or menu number, the high bits the notification code.
        const uint32_t id = static_cast<uint32_t>(wparam & 0xFFFF), code = static_cast<uint32_t>(wparam >> 16);
        if (id == HELP_TOPIC_LIST_ID && code == LBN_SELCHANGE) {
            const int32_t selected = static_cast<int32_t>(send_message(help_browser.list, LB_GETCURSEL, 0, 0));
            set_busy_cursor(1);
            // Puts the cursor back when the block is left, whichever way that happens.
            ScopeGuard idle([] { set_busy_cursor(0); });
            show_help_topic(selected);
        } else if (id == HELP_INTRODUCTION_COMMAND) {
            show_help_introduction();
        } else if (id == HELP_CLOSE_COMMAND) {
            // The order matters: quit_help_viewer must still see the window, and the handles are
            // forgotten before destruction so that WM_DESTROY finds nothing left to clear.
            close_help_browser();
            forget_browser_window();
            destroy_window(window);
        } else if (id >= static_cast<uint32_t>(HELP_FILE_COMMAND_BASE) &&
                   id < static_cast<uint32_t>(HELP_FILE_COMMAND_BASE + help_files.count)) {
            const int32_t file = static_cast<int32_t>(id) - HELP_FILE_COMMAND_BASE;
            // Choosing the file already marked does nothing. Otherwise the mark is moved by
            // position, and loading the index fills the list again.
            if (file != help_browser.checked) {
                if (help_browser.checked >= 0)
                    check_menu_item(help_browser.files_menu, static_cast<uint32_t>(help_browser.checked),
                                    MF_BYPOSITION | MF_UNCHECKED);
                check_menu_item(help_browser.files_menu, static_cast<uint32_t>(file), MF_BYPOSITION | MF_CHECKED);
                help_browser.checked = file;
                set_busy_cursor(1);
                ScopeGuard idle([] { set_busy_cursor(0); });
                load_help_index(file);
            }
        }
        return 0;
    }
    case WM_CLOSE:
        // Same order as for the close command; the default handling of WM_CLOSE then destroys the
        // window.
        close_help_browser();
        forget_browser_window();
        return def_window_proc(window, message, wparam, lparam);
    case WM_DESTROY:
        // Covers destruction by another route. The comparison keeps a window that is not the
        // current browser from wiping the current one's handles.
        if (window == help_browser.window) forget_browser_window();
        return 0;
    case WM_PALETTECHANGED:
    case WM_QUERYNEWPALETTE: {
        // Realizing a palette sends this message out again, so the window ignores the change it
        // caused itself; answering it could go on without end.
        if (message == WM_PALETTECHANGED && static_cast<PlatformHandle>(wparam) == window) return 0;
        if (grey_palette != 0) {
            const PlatformHandle dc = get_dc(window);
            const PlatformHandle previous = select_palette(dc, grey_palette, 0);
            realize_palette(dc);
            // The former palette goes back into the device context before it is released.
            select_palette(dc, previous, 0);
            release_dc(window, dc);
        }
        return 1;
    }
    default:
        return def_window_proc(window, message, wparam, lparam);
    }
}
