// Reading the index and the topics of a text help file.
#include "platform/help_file_reader.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>

namespace {

// A whole decimal number (blanks around it allowed) within 0 .. limit.
bool read_count(const std::string& text, int64_t limit, int64_t* value) {
    // Line-end characters are stripped first, so a count line can be passed just as read_help_line
    // returned it. *value is written only on success; an empty line, a sign or a second number, as
    // in "12 3", gives false.
    const std::string s = help_line_without_end(text);
    size_t i = 0;
    while (i < s.size() && s[i] == ' ') ++i;
    if (i == s.size() || !std::isdigit(static_cast<unsigned char>(s[i]))) return false;
    int64_t v = 0;
    for (; i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])); ++i) {
        v = v * 10 + (s[i] - '0');
        // Testing after each digit keeps v from overflowing however long the digit run is: with a
        // limit of 9999, "10000" is refused at its fifth digit.
        if (v > limit) return false;
    }
    while (i < s.size() && s[i] == ' ') ++i;
    if (i != s.size()) return false;
    *value = v;
    return true;
}

// The offset of an index line: a decimal after blanks, or 0 when none can
// be read; -1 when it is beyond what a file offset can be.
int64_t read_offset(const char* text, size_t length) {
    // Unlike read_count, this skips tabs too and ignores whatever follows the digits, so "12abc"
    // gives 12 and "abc" gives 0.
    size_t i = 0;
    while (i < length && (text[i] == ' ' || text[i] == '\t')) ++i;
    if (i < length && text[i] == '-') return -1;
    int64_t v = 0;
    for (; i < length && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        v = v * 10 + (text[i] - '0');
        // The caller narrows the result to int32_t, so larger values must stop here.
        if (v > INT32_MAX) return -1;
    }
    return v;
}

// The attribute has the compiler check the arguments from the third on against the format, the
// second parameter.
[[gnu::format(printf, 2, 3)]] int32_t refused(std::string* fault, const char* format, ...);

int32_t refused(std::string* fault, const char* format, ...) {
    // A longer message is cut to 159 characters and still terminated. Callers shorten the file
    // text they quote to 16 characters so that the rest of the message fits.
    char why[160];
    va_list args;
    va_start(args, format);
    std::vsnprintf(why, sizeof why, format, args);
    va_end(args);
    if (fault != nullptr) *fault = why;
    return HELP_INDEX_REFUSED;
}

}  // namespace

// The '\n' stays in the line, and callers use it to tell a whole line from a piece. A line longer
// than HELP_LINE_LIMIT comes back in pieces over several calls.
bool read_help_line(FILE* stream, std::string* line) {
    line->clear();
    int c;
    // The size is tested before getc, so no character is taken from the stream and then dropped at
    // the limit.
    while (static_cast<int32_t>(line->size()) < HELP_LINE_LIMIT && (c = std::getc(stream)) != EOF) {
        line->push_back(static_cast<char>(c));
        if (c == '\n') break;
    }
    return !line->empty();
}

std::string help_line_without_end(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}

// Offsets and names are gathered locally and moved into the table only once every check has
// passed, so any result but HELP_INDEX_READ leaves it without topics.
int32_t read_help_topic_table(FILE* f, HelpTopicTable* table, std::string* fault) {
    *table = HelpTopicTable{1, {}, {}, 0};
    if (std::fseek(f, 0, SEEK_END) != 0) return refused(fault, "it cannot be read");
    const int64_t size = std::ftell(f);
    std::rewind(f);
    std::string line;
    int32_t version = 1;
    bool have = read_help_line(f, &line);
    // Without a signature the version stays 1, and the line already read is tried as the title or
    // the count.
    if (have && line.compare(0, 9, HELP_SIGNATURE) == 0) {
        int64_t v = 0;
        if (!read_count(line.substr(9), 9999, &v) || v < 1)
            return refused(fault, "format version '%s' is not one this system reads",
                           help_line_without_end(line.substr(9)).substr(0, 16).c_str());
        version = static_cast<int32_t>(v);
        have = read_help_line(f, &line);
    }
    table->version = version;
    if (have && line.compare(0, 7, HELP_TITLE_MARKER) == 0) have = read_help_line(f, &line);
    if (!have || help_line_without_end(line).empty()) return HELP_INDEX_NONE;
    int64_t n = 0;
    if (!read_count(line, HELP_TOPIC_LIMIT, &n))
        return refused(fault, "the topic count '%s' is not a number from 0 to %d",
                       help_line_without_end(line).substr(0, 16).c_str(), HELP_TOPIC_LIMIT);
    if (n == 0) return HELP_INDEX_NONE;
    int64_t names_total = -1;
    if (version >= 2 && (!read_help_line(f, &line) || !read_count(line, size, &names_total)))
        return refused(fault, "the names' total is missing or larger than the file");
    std::vector<int32_t> offsets;
    std::vector<std::string> names;
    int64_t names_length = 0;
    for (int64_t i = 0; i < n; ++i) {
        if (!read_help_line(f, &line))
            return refused(fault, "it ends after %lld of %lld index lines", static_cast<long long>(i),
                           static_cast<long long>(n));
        int64_t offset = 0;
        std::string name;
        if (version == 1) {
            // In version 1 the name fills a slot of fixed width and the offset follows it.
            if (line.size() < static_cast<size_t>(HELP_NAME_SLOT)) {
                name = line;   // the whole line, its end included, at offset 0
            } else {
                name = line.substr(0, HELP_NAME_SLOT);
                const std::string rest = help_line_without_end(line.substr(HELP_NAME_SLOT));
                offset = read_offset(rest.c_str(), rest.size());
            }
        } else {
            // From version 2 on, the first colon divides the line: "120:Files: opening" gives
            // offset 120 and the name "Files: opening".
            const std::string text = help_line_without_end(line);
            const size_t colon = text.find(':');
            offset = read_offset(text.c_str(), colon == std::string::npos ? text.size() : colon);
            if (colon != std::string::npos) name = text.substr(colon + 1);
            names_length += static_cast<int64_t>(name.size());
            // Only an excess is refused: with 10 declared, names of 6 and 5 characters fail at the
            // second, while a smaller sum passes.
            if (names_length > names_total)
                return refused(fault, "its names take more than the %lld characters it declares",
                               static_cast<long long>(names_total));
        }
        if (offset < 0)
            return refused(fault, "topic %lld has an offset that cannot be read", static_cast<long long>(i + 1));
        offsets.push_back(static_cast<int32_t>(offset));
        names.push_back(name);
    }
    // Topic offsets count from the end of the index, so they can be checked against the file size
    // only now. With a base of 300 and a size of 1000, offset 699 passes and 700 is refused.
    const int64_t text_base = std::ftell(f);
    for (size_t i = 0; i < offsets.size(); ++i)
        if (text_base + offsets[i] >= size) return refused(fault, "topic %zu lies beyond the end of the file", i + 1);
    table->offsets = std::move(offsets);
    table->names = std::move(names);
    table->text_base = text_base;
    return HELP_INDEX_READ;
}

// The line at the offset is skipped, and the text starts after it. *start may already be set when
// false is returned because no end marker was found.
bool find_help_topic_text(FILE* f, const HelpTopicTable& table, int32_t offset, int64_t* start, int64_t* end) {
    if (std::fseek(f, table.text_base + offset, SEEK_SET) != 0) return false;
    std::string line;
    if (!read_help_line(f, &line)) return false;
    *start = std::ftell(f);
    // The text ends where the end line begins, whatever its length.
    bool line_start = true;
    for (;;) {
        // The position is taken before reading, since the text ends where the marker's line
        // begins.
        const int64_t here = std::ftell(f);
        if (!read_help_line(f, &line)) return false;
        if (line_start && line.compare(0, 2, HELP_END_MARKER) == 0) {
            *end = here;
            return true;
        }
        // A later piece of an overlong line may happen to begin with the marker's characters; only
        // a piece that follows a '\n' can end the topic.
        line_start = line.back() == '\n';
    }
}

std::string read_help_topic_text(FILE* f, const HelpTopicTable& table, int32_t topic) {
    if (topic < 0 || static_cast<size_t>(topic) >= table.offsets.size()) return "";
    int64_t start = 0, end = 0;
    if (!find_help_topic_text(f, table, table.offsets[static_cast<size_t>(topic)], &start, &end)) return "";
    // The search left the stream beyond the end marker, so it must go back to the start.
    if (std::fseek(f, start, SEEK_SET) != 0) return "";
    std::string text(static_cast<size_t>(std::max<int64_t>(0, end - start)), '\0');
    // The string shrinks to what was really read, leaving no zero bytes after a short read.
    text.resize(std::fread(text.data(), 1, text.size(), f));
    return text;
}

// Each bare '\n' becomes "\r\n", while an existing "\r\n" is kept: "a\nb\r\n" turns into
// "a\r\nb\r\n".
std::string help_text_for_pane(const char* text, size_t length) {
    std::string out;
    // Room for one added '\r' per 16 characters; text with shorter lines just makes the string
    // grow.
    out.reserve(length + length / 16);
    for (size_t i = 0; i < length; ++i) {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
        out += text[i];
    }
    return out;
}
