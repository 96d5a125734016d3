// The text help files of the system, read by the help browser and by the
// window system's help viewer alike.
//
// A help file is text, lines ending with a line feed:
//   1. optionally the signature HELP_SIGNATURE and the format version
//      ("%ORIELHLP2"); without it the version is 1;
//   2. optionally a title line, HELP_TITLE_MARKER and the file's short name
//      (the short name only when it is the file's very first line);
//   3. the topic count N (0 or missing: no index);
//   4. version 2 and later: the total number of characters of the names;
//   5. N index lines: version 1 the name in the first 15 characters, then
//      the offset; version 2 the offset, ":" and the name;
//   6. the topics, each a heading line, its text lines and an end line
//      beginning with HELP_END_MARKER. Offsets count bytes from the first
//      line after the index.
// Help files are outside input: every count, offset and name length of an
// index is checked against the file and the index's own figures, and an
// index that does not fit is refused with the reason.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

constexpr const char* HELP_SIGNATURE = "%ORIELHLP";    // 9 characters
constexpr const char* HELP_TITLE_MARKER = "%TITLE ";   // 7 characters
constexpr const char* HELP_END_MARKER = "%-";          // 2 characters
constexpr int32_t HELP_LINE_LIMIT = 2048;
constexpr int32_t HELP_NAME_SLOT = 15;                 // version-1 names
constexpr int32_t HELP_TOPIC_LIMIT = 65535;

// The index of a help file.
struct HelpTopicTable {
    int32_t version;
    std::vector<int32_t> offsets;
    std::vector<std::string> names;
    int64_t text_base;           // the file position right after the index
};

enum HelpIndexResult : int32_t { HELP_INDEX_REFUSED = -1, HELP_INDEX_NONE = 0, HELP_INDEX_READ = 1 };
// Reads the index of the file open in stream (from its start). On
// HELP_INDEX_REFUSED, *fault says why (a phrase: "it ends after 2 of 3
// index lines").
int32_t read_help_topic_table(FILE* stream, HelpTopicTable* table, std::string* fault);

// The text of the topic at offset: positions the stream, skips the heading
// line and finds the end line; *start and *end are the text's file
// positions (the end line excluded). False when the text has no end line
// or cannot be read.
bool find_help_topic_text(FILE* stream, const HelpTopicTable& table, int32_t offset, int64_t* start, int64_t* end);
// The whole text of a topic (empty when it cannot be read).
std::string read_help_topic_text(FILE* stream, const HelpTopicTable& table, int32_t topic);

// The text with its line feeds as carriage return and line feed, as an
// edit control holds lines (a CR LF already there is kept).
std::string help_text_for_pane(const char* text, size_t length);

// Reads one line (at most HELP_LINE_LIMIT characters, the line end kept);
// false at the end of the file with nothing read.
bool read_help_line(FILE* stream, std::string* line);
std::string help_line_without_end(std::string line);
