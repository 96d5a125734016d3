// Save files: values of every kind and compiled routines written by SAVE and
// read back by RESTORE; damaged files (truncated at every boundary, hand-made
// hostile routine records, random corruption, the kept corpus) that must
// give a message and never crash; and the layout details a reader of the
// file depends on.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/runtime/console_output.h"
#include "core/runtime/conversion.h"
#include "core/runtime/display_names.h"
#include "core/runtime/heap.h"
#include "core/runtime/memory.h"
#include "core/runtime/messages.h"
#include "core/runtime/names_dictionaries.h"
#include "core/runtime/structure_values.h"
#include "core/runtime/structures.h"
#include "core/runtime/system_variables.h"
#include "core/runtime/temporaries.h"
#include "core/runtime/variables.h"
#include "core/vm/arguments.h"
#include "core/session/command_input.h"
#include "core/vm/executor.h"
#include "core/vm/frames.h"
#include "core/session/interactive_loop.h"
// The lexer's name-buffer size has the same name as the display names' one.
#define NAME_BUFFER_SIZE LEXER_NAME_BUFFER_SIZE
#include "core/compiler/codegen_statements.h"
#include "core/compiler/parser.h"
#undef NAME_BUFFER_SIZE
#include "core/vm/instructions.h"
#include "core/vm/recovery.h"
#include "core/runtime/routine_records.h"
#include "core/session/startup.h"
#include "io/file_units.h"
#include "io/print_read.h"
#include "io/save_format.h"
#include "io/save_restore.h"
#include "include/message_codes.h"
#include "tests/unit/support/engine_test_support.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;


// The stream-buffer iterators hand over raw bytes, including those that count as white space. A
// file that cannot be opened gives an empty vector.
Bytes read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Truncation matters because the tests write case after case to one name; the tail of a longer
// earlier file would otherwise remain.
void write_bytes(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Reads four bytes with the highest first, so 00 00 01 02 gives 258. The caller makes sure that at
// + 3 lies inside the bytes.
uint32_t word_at(const Bytes& bytes, size_t at) {
    return (uint32_t{bytes[at]} << 24) | (uint32_t{bytes[at + 1]} << 16) | (uint32_t{bytes[at + 2]} << 8) |
           uint32_t{bytes[at + 3]};
}

// The inverse of word_at: the shifts are 24, 16, 8 and 0, and exactly four bytes are replaced, so
// no offset in the file changes.
void set_word(Bytes& bytes, size_t at, uint32_t word) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(word >> (24 - 8 * i));
}

// A record of a file: its offset, type and next offset.
struct RecordSpan {
    size_t offset;
    int32_t type;
    size_t next;
};

// The records of a well-formed save file, followed by their offsets.
std::vector<RecordSpan> record_spans(const Bytes& bytes) {
    std::vector<RecordSpan> spans;
    // The first record follows the one-word file header.
    size_t at = 4;
    // A record header is four words: the type, the offset of the next record and two more. The
    // loop needs all 16 bytes before it reads one.
    while (at + 16 <= bytes.size()) {
        RecordSpan span{at, static_cast<int32_t>(word_at(bytes, at)), word_at(bytes, at + 4)};
        spans.push_back(span);
        // The end record is kept in the list and stops the walk. An offset that does not move
        // forward stops it too, since following it would never end.
        if (span.type == SAVE_RECORD_END || span.next <= at) break;
        at = span.next;
    }
    return spans;
}

// Builds XDR items the way the save file holds them.
struct XdrBuilder {
    Bytes bytes;
    // Taking 64 bits lets signed and unsigned constants be passed alike; the low 32 bits are
    // stored, so -1 becomes ff ff ff ff. Returning the builder allows items to be chained in file
    // order.
    XdrBuilder& word(int64_t value) {
        const uint32_t w = static_cast<uint32_t>(value);
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(w >> (24 - 8 * i)));
        return *this;
    }
    // Writes the length, the characters and zeros up to a multiple of four: "SR_PAIR" takes 4 + 7
    // + 1 = 12 bytes and an empty text just its zero length word. The padding is worked out from
    // the whole buffer, so the items before it must end on a word boundary.
    XdrBuilder& text(const std::string& s) {
        word(static_cast<int64_t>(s.size()));
        bytes.insert(bytes.end(), s.begin(), s.end());
        while (bytes.size() % 4) bytes.push_back(0);
        return *this;
    }
    // Adds the bytes without padding, so the caller passes whole words.
    XdrBuilder& append(const Bytes& more) {
        bytes.insert(bytes.end(), more.begin(), more.end());
        return *this;
    }
};

// A whole file: the header word, the given record bodies (type, body) with
// their headers, and the end record.
Bytes save_file(const std::vector<std::pair<int32_t, Bytes>>& records, bool with_end = true) {
    XdrBuilder file;
    file.word(SAVE_FILE_HEADER_WORD);
    for (const auto& record : records) {
        // Offsets count from the start of the file, and this one is worked out before the record's
        // header is added. A first record with an empty body begins at 4 and gets 4 + 16 + 0 = 20.
        const size_t next = file.bytes.size() + 16 + record.second.size();
        file.word(record.first).word(static_cast<int64_t>(next)).word(0).word(0).append(record.second);
    }
    if (with_end) file.word(SAVE_RECORD_END).word(0).word(0).word(0);
    return file.bytes;
}

// A routine record is accepted only after a version record; without one the restore ends with
// MC_RESTORE_ROUTINE_VERSION.
Bytes version_body() { return XdrBuilder().word(SAVE_ROUTINE_CODE_VERSION).text("a").text("b").text("c").bytes; }

// Drives SAVE and RESTORE through the interpreter's command lines and judges them by the printed
// output, the last message code or the bytes of the file. All files go into the test's own
// directory.
class SaveRestoreTest : public engine_test::SessionTest {
protected:
    // The tests use !pi, define a system variable of their own and create heap variables, so both
    // parts have to be set up for the session.
    void register_more() override {
        register_system_variables();
        heap_initialise();
    }

    std::string path(const std::string& name) const { return root + "/" + name; }

    void run(const std::vector<std::string>& lines) {
        // The loop takes writable character pointers, so it gets copies. All the copies exist
        // before the first pointer is taken; adding strings afterwards could move them and
        // invalidate the pointers.
        std::vector<std::string> copies(lines);
        std::vector<void*> list;
        for (std::string& line : copies) list.push_back(line.data());
        interactive_main_loop(LOOP_COMMAND_LINES, static_cast<int32_t>(list.size()), list.data());
    }

    // The printed output of the lines.
    std::string printed(const std::vector<std::string>& lines) {
        // Clearing first leaves only what these lines print. Error messages arrive in the same
        // text, which is why some tests search it for "%".
        output.clear();
        run(lines);
        return output;
    }

    // The message code the restore of a file ends with (0: none).
    int32_t restore_code(const std::string& file) {
        // The last code stays set until another message replaces it, so it is cleared to let 0
        // mean that the restore raised nothing.
        last_message_state.last_code = 0;
        run({"restore, '" + file + "'"});
        return last_message_state.last_code;
    }

    bool has_code(const char* name, bool function = false) {
        // Only looks the name up, so asking about an unknown routine does not create its symbol.
        // Callers pass the name in upper case.
        Symbol* symbol = intern_name(name, 0, INTERN_LOOKUP_ONLY, MSG_CONTINUE);
        if (symbol == nullptr) return false;
        auto* routine = static_cast<RoutineHeader*>(
            dictionary_find_symbol(function ? user_functions : user_procedures, symbol));
        // A routine can be known by name without having been compiled, so the code length decides.
        return routine != nullptr && routine->code_length > 0;
    }

};

// ---------------------------------------------------------------------------
// Round trips
// ---------------------------------------------------------------------------

// Each value: how it is made and how it is shown.
struct ValueCase {
    const char* name;
    const char* definition;
    const char* shown;
};

// All cases live in one session at the same time, so each needs its own variable name. Those that
// use sr_point have to repeat the same tags with the same types, and sr_object needs the class
// files that the test writes first.
const ValueCase value_cases[] = {
    {"sr_byte", "7b", "sr_byte"},
    {"sr_int", "-12", "sr_int"},
    {"sr_long", "100000L", "sr_long"},
    {"sr_float", "1.5", "sr_float"},
    {"sr_double", "1.25d", "sr_double"},
    {"sr_complex", "complex(1, -2)", "sr_complex"},
    {"sr_dcomplex", "dcomplex(3, 4)", "sr_dcomplex"},
    {"sr_string", "'some text'", "sr_string"},
    {"sr_empty", "''", "strlen(sr_empty)"},
    {"sr_bytes", "bindgen(5)", "sr_bytes"},
    {"sr_matrix", "[[1, 2, 3], [4, 5, 6]]", "sr_matrix, size(sr_matrix)"},
    {"sr_longs", "[1L, -2L, 300000L]", "sr_longs"},
    {"sr_floats", "findgen(4) * 0.5", "sr_floats"},
    {"sr_doubles", "dindgen(3) + 0.25d", "sr_doubles"},
    {"sr_complexes", "cindgen(2)", "sr_complexes"},
    {"sr_dcomplexes", "dcindgen(2)", "sr_dcomplexes"},
    {"sr_strings", "['a', 'bc', '']", "sr_strings, strlen(sr_strings)"},
    {"sr_cube", "reform(findgen(24), 2, 3, 4)", "sr_cube, size(sr_cube)"},
    {"sr_named", "{sr_point, x: 1.5, y: [2, 3], label: 'pt'}", "sr_named, tag_names(sr_named)"},
    {"sr_anonymous", "{a: 1b, b: 'two', c: [3d, 4d]}", "sr_anonymous, tag_names(sr_anonymous)"},
    {"sr_nested", "{outer: 1, inner: {sr_point, x: 0.5, y: [7, 8], label: 'in'}, anon: {q: 'deep'}}",
     "sr_nested.inner, sr_nested.anon.q, sr_nested.outer"},
    {"sr_records", "replicate({sr_point, x: 2.0, y: [1, 1], label: 'r'}, 3)", "sr_records, size(sr_records)"},
    {"sr_pointer", "ptr_new([7, 8, 9])", "*sr_pointer"},
    {"sr_deep", "ptr_new(ptr_new('deep'))", "**sr_deep"},
    {"sr_pointers", "[ptr_new(1), ptr_new('two')]", "*sr_pointers[0], *sr_pointers[1]"},
    {"sr_null", "ptrarr(2)", "ptr_valid(sr_null)"},
    {"sr_holder", "{ptr: ptr_new('held'), n: 2}", "*sr_holder.ptr, sr_holder.n"},
    {"sr_object", "obj_new('sr_thing')", "obj_class(sr_object), sr_object->get()"},
};

// Makes all values, prints them, saves, overwrites them, restores, and compares the two printed
// texts.
TEST_F(SaveRestoreTest, ValuesOfEveryKindComeBackAsTheyWere) {
    // The class is defined through files written before obj_new runs. The value that set stores in
    // the object is part of its saved state.
    write("sr_thing__define.pro", "pro sr_thing__define\n  s = {sr_thing, value: 0, name: ''}\nend\n");
    write("sr_thing__get.pro", "function sr_thing::get\n  return, self.value\nend\n");
    write("sr_thing__set.pro", "pro sr_thing::set, v\n  self.value = v\nend\n");
    std::vector<std::string> make, show, clear;
    for (const ValueCase& c : value_cases) {
        make.push_back(std::string(c.name) + " = " + c.definition);
        show.push_back(std::string("print, ") + c.shown);
        clear.push_back(std::string(c.name) + " = 0");
    }
    run(make);
    // Adds what the table cannot express: an object changed by a method, a second pointer to one
    // heap variable, a common block and a system variable.
    run({"sr_object->set, 41", "sr_alias = sr_pointer", "common sr_block, sr_first, sr_second",
         "sr_first = 'in common'", "sr_second = [1.5, 2.5]", "defsysv, '!sr_level', 42"});
    show.insert(show.end(), {"print, sr_first, sr_second", "print, !sr_level"});
    run(show);   // compiles the methods
    const std::string before = printed(show);
    // A message in the output would be repeated after the restore, and the two texts would then
    // match without proving anything.
    ASSERT_EQ(before.find("%"), std::string::npos) << before;

    run({"save, /all, /comm, /system_variables, filename='" + path("values.sav") + "'"});
    run(clear);
    run({"sr_first = 0", "sr_second = 0", "!sr_level = 0"});
    // Shows that the clearing took effect, so the equality after the restore can only come from
    // the file.
    ASSERT_NE(printed(show), before);

    EXPECT_EQ(restore_code(path("values.sav")), 0);
    EXPECT_EQ(printed(show), before);
    // Two pointers to one heap variable still share it.
    EXPECT_EQ(printed({"*sr_alias = 99", "print, *sr_pointer"}), "      99\n");
    // The object still has its class's methods.
    EXPECT_EQ(printed({"sr_object->set, 5", "print, sr_object->get()"}), "       5\n");
}

TEST_F(SaveRestoreTest, WithNoArgumentsAndNoKeywordsEveryVariableIsSaved) {
    run({"sr_one = 1", "sr_two = 'two'", "cd_ignored = 0", "save, filename='" + path("all.sav") + "'",
         "sr_one = 0", "sr_two = 0"});
    EXPECT_EQ(restore_code(path("all.sav")), 0);
    // An integer prints right-aligned in eight columns and the string follows directly, which
    // gives "       1two".
    EXPECT_EQ(printed({"print, sr_one, sr_two"}), "       1two\n");
}

TEST_F(SaveRestoreTest, SelectedVariablesAloneAreSavedAndRefusalsAreReported) {
    run({"sr_kept = 5", "sr_other = 6", "save, sr_kept, filename='" + path("one.sav") + "'", "sr_kept = 0",
         "sr_other = 0"});
    // sr_other was not named in the SAVE, so it keeps the 0 it was given afterwards while sr_kept
    // returns to 5.
    EXPECT_EQ(restore_code(path("one.sav")), 0);
    EXPECT_EQ(printed({"print, sr_kept, sr_other"}), "       5       0\n");

    struct Refusal {
        const char* line;
        int32_t code;
    };
    const Refusal refusals[] = {
        {"save, /routines, /all", MC_CONFLICTING_KEYWORDS},
        {"save, sr_kept, /routines", MC_MUST_BE_STRING},   // with /ROUTINES the arguments are names
        {"save, sr_kept + 1", MC_MUST_BE_NAMED_VARIABLE},
        {"save, sr_never_set", MC_NOTHING_TO_SAVE},
        {"save, 'no_such_routine', /routines", MC_NOTHING_TO_SAVE},
        {"restore, 'no such file.sav'", MC_UNIT_OPEN_FAILED},
        {"restore, ['a', 'b']", MC_MUST_BE_SCALAR},
        {"restore, 5", MC_MUST_BE_STRING},
    };
    for (const Refusal& refusal : refusals) {
        // Cleared for each case, so that a line which raises nothing cannot pass on the code of
        // the line before it.
        last_message_state.last_code = 0;
        const std::string line = refusal.line;
        // The SAVE lines get a file name in the test directory, so a refusal that fails to happen
        // leaves no file elsewhere. The RESTORE lines run as they stand.
        run({line + (line.rfind("save", 0) == 0 ? ", filename='" + path("refused.sav") + "'" : "")});
        EXPECT_EQ(last_message_state.last_code, refusal.code) << refusal.line;
    }
}

TEST_F(SaveRestoreTest, APointerToAHeapVariableThatWasNotSavedComesBackNull) {
    // sr_stale still holds the pointer after ptr_free removed its target, so the file refers to a
    // heap variable that it does not contain.
    run({"sr_gone = ptr_new(1)", "sr_stale = sr_gone", "ptr_free, sr_gone",
         "save, sr_stale, filename='" + path("stale.sav") + "'", "sr_stale = 0"});
    EXPECT_EQ(restore_code(path("stale.sav")), 0);
    EXPECT_EQ(printed({"print, ptr_valid(sr_stale)"}), "   0\n");
}

// Meant to put many kinds of instruction into one record: loops that count up and down, while,
// repeat, case, a forward goto, a common block, structures and execute. The counter in the common
// block shows how often the code has run.
const char* const calculator_source =
    "function sr_calc, values, scale=scale\n"
    "  common sr_calls, counter\n"
    "  if n_elements(counter) eq 0 then counter = 0\n"
    "  counter = counter + 1\n"
    "  if not keyword_set(scale) then scale = 2\n"
    "  total = 0.0\n"
    "  for i = 0, n_elements(values) - 1 do total = total + values[i] * scale\n"
    "  for j = 10, 1, -3 do total = total + j\n"
    "  k = 0\n"
    "  while k lt 3 do k = k + 1\n"
    "  repeat k = k - 1 until k le 0\n"
    "  case k of\n"
    "    0: word = 'zero'\n"
    "    else: word = 'other'\n"
    "  endcase\n"
    "  v = [1.5, 1.5, 1.5]\n"
    "  v[1] = 2.5\n"
    "  a = {first: 'x', second: v}\n"
    "  ok = execute('q = 1')\n"
    "  r = {sr_result, total: total + a.second[1], text: word, count: counter}\n"
    "  if total gt 1000 then goto, done\n"
    "  r.text = strupcase(r.text) + string(!pi, format='(f5.2)')\n"
    "done:\n"
    "  return, r\n"
    "end\n";

// Calls the function with a keyword, sets up an I/O error label and prints the call count, so the
// two routines depend on each other after the restore.
const char* const reporter_source =
    "pro sr_report, values, label=label\n"
    "  on_ioerror, bad\n"
    "  r = sr_calc(values, scale=3)\n"
    "  print, label, r.total, r.text, r.count\n"
    "  s = size(values)\n"
    "  print, s[0], n_params()\n"
    "  return\n"
    "bad:\n"
    "  print, 'io error'\n"
    "end\n";

TEST_F(SaveRestoreTest, CompiledRoutinesRunAfterRestoreAndSaveAgainIdentically) {
    write("sr_calc.pro", calculator_source);
    write("sr_report.pro", reporter_source);
    // Every run of these lines calls sr_calc twice, once through sr_report and once directly, but
    // only sr_report prints the counter.
    const std::vector<std::string> use = {"sr_report, [1, 2, 3], label='first'", "r = sr_calc([4.0])",
                                          "print, r.total, r.text"};
    run({".compile sr_calc", ".compile sr_report"});
    const std::string before = printed(use);
    ASSERT_NE(before.find("first"), std::string::npos) << before;
    ASSERT_EQ(before.find("%"), std::string::npos) << before;

    run({"save, /routines, filename='" + path("routines.sav") + "'"});
    // With the sources gone the routines cannot be compiled again, so what runs later has to be
    // the restored code.
    fs::remove(path("sr_calc.pro"));
    fs::remove(path("sr_report.pro"));
    EXPECT_EQ(restore_code(path("routines.sav")), 0);
    ASSERT_TRUE(has_code("SR_CALC", true));
    ASSERT_TRUE(has_code("SR_REPORT"));
    // The common block keeps counting across the restore.
    std::string after = printed(use);
    // The texts must differ because the counter goes on: the first run leaves it at 2, and the
    // next sr_report prints 3.
    EXPECT_NE(after, before);
    EXPECT_NE(after.find("first"), std::string::npos) << after;
    EXPECT_NE(after.find("       3\n"), std::string::npos) << after;   // the call count

    // Restored code saves to the same routine records again.
    run({"save, 'SR_CALC', 'sr_report', /routines, filename='" + path("second.sav") + "'"});
    // The second file is read back before the third is written, so the third holds code that has
    // been through one more restore.
    EXPECT_EQ(restore_code(path("second.sav")), 0);
    run({"save, 'SR_CALC', 'SR_REPORT', /routines, filename='" + path("third.sav") + "'"});
    const Bytes second = read_bytes(path("second.sav"));
    const Bytes third = read_bytes(path("third.sav"));
    const auto spans = record_spans(second);
    // Timestamp, version, two routines and the end record.
    ASSERT_EQ(spans.size(), 5u);
    const size_t routines_start = spans[2].offset;
    // The comparison leaves out the records before the routines, since the timestamp may differ.
    // The start must agree because each record holds the absolute offset of the next one.
    ASSERT_EQ(record_spans(third)[2].offset, routines_start);   // timestamps of the same length
    // Compares from the first routine record to the end of both files; the four-iterator form also
    // fails when the lengths differ.
    EXPECT_TRUE(std::equal(second.begin() + static_cast<long>(routines_start), second.end(),
                           third.begin() + static_cast<long>(routines_start), third.end()));
}

TEST_F(SaveRestoreTest, ARunningRoutineIsNotReplacedButTheOtherRoutinesAre) {
    write("sr_self.pro", "pro sr_self, file\n  restore, file\n  print, 'self ran'\nend\n");
    write("sr_sibling.pro", "pro sr_sibling\n  print, 'old sibling'\nend\n");
    run({".compile sr_self", ".compile sr_sibling"});
    run({"save, 'sr_self', 'sr_sibling', /routines, filename='" + path("both.sav") + "'"});
    // The sibling is replaced after the save, so a later "old sibling" can only come from the
    // file.
    write("sr_sibling.pro", "pro sr_sibling\n  print, 'new sibling'\nend\n");
    run({".compile sr_sibling"});
    ASSERT_EQ(printed({"sr_sibling"}), "new sibling\n");

    last_message_state.last_code = 0;
    output.clear();
    // sr_self is active while its own record is read. The restore reports this and returns, and
    // the routine goes on to its print statement.
    run({"sr_self, '" + path("both.sav") + "'"});
    EXPECT_EQ(last_message_state.last_code, MC_RESTORE_ACTIVE_ROUTINE);
    EXPECT_NE(output.find("self ran\n"), std::string::npos) << output;
    // The refusal covers only the running routine's record; the sibling's record in the same file
    // was still applied.
    EXPECT_EQ(printed({"sr_sibling"}), "old sibling\n");
}

// ---------------------------------------------------------------------------
// Layout
// ---------------------------------------------------------------------------
TEST_F(SaveRestoreTest, ANamedStructureIsWrittenInFullOnceAndAsAHeaderAfterwards) {
    run({"sr_pa = {sr_pair, left: 1, right: 'r'}", "sr_pb = {sr_pair, left: 2, right: 's'}",
         "save, sr_pa, sr_pb, filename='" + path("pair.sav") + "'"});
    const Bytes bytes = read_bytes(path("pair.sav"));
    const auto spans = record_spans(bytes);
    // timestamp, version, two variables, end
    ASSERT_EQ(spans.size(), 5u);
    std::vector<uint32_t> flags;
    for (int r = 2; r <= 3; ++r) {
        // name, type and flags, 8 and the descriptor (15 words), 9, the structure's name, its flags
        size_t at = spans[r].offset + 16;
        // Skips the name's length word and its padded characters: for the five letters of SR_PA
        // this is 4 + 8 = 12 bytes.
        at += 4 + ((word_at(bytes, at) + 3) & ~3u);
        EXPECT_EQ(word_at(bytes, at), uint32_t{TYPE_STRUCTURE});
        at += 8;
        EXPECT_EQ(word_at(bytes, at), uint32_t{SAVE_MARK_DESCRIPTOR});
        // Skips the mark and the fifteen descriptor words, 64 bytes together.
        at += 4 + 15 * 4;
        EXPECT_EQ(word_at(bytes, at), uint32_t{SAVE_MARK_STRUCTURE});
        at += 4;
        EXPECT_EQ(word_at(bytes, at), 7u);   // "SR_PAIR"
        // Skips the length word and the seven characters with their one byte of padding, which
        // leads to the structure's flags.
        at += 4 + 8;
        flags.push_back(word_at(bytes, at));
    }
    // The first record carries the whole definition and has no flag; the second only refers back
    // to it.
    EXPECT_EQ(flags, (std::vector<uint32_t>{0, SAVE_STRUCTURE_WRITTEN}));
    // The second record leaves out the tag definitions, so it has to be the shorter one although
    // both structures have the same shape.
    EXPECT_LT(spans[3].next - spans[3].offset, spans[2].next - spans[2].offset);

    const std::string before = printed({"print, sr_pa, sr_pb"});
    run({"sr_pa = 0", "sr_pb = 0"});
    EXPECT_EQ(restore_code(path("pair.sav")), 0);
    EXPECT_EQ(printed({"print, sr_pa, sr_pb"}), before);
}

TEST_F(SaveRestoreTest, FileLevelCasesGiveTheirMessages) {
    struct FileCase {
        const char* what;
        Bytes bytes;
        int32_t code;   // the last message code of the restore
    };
    // A file of the header word alone is enough for these cases, since the header is judged before
    // any record is needed.
    auto header_only = [](uint32_t word) { return XdrBuilder().word(word).bytes; };
    Bytes backwards = save_file({{SAVE_RECORD_VERSION, version_body()}});
    // Byte 8 is the next-offset field of the first record: four bytes of file header and four of
    // record type come before it.
    set_word(backwards, 8, 4);   // the version record's next offset points at itself
    const FileCase cases[] = {
        {"only the end record", save_file({}), 0},
        {"an unfinished record", save_file({{SAVE_RECORD_UNFINISHED, {}}}, false), MC_SAVE_FILE_TRUNCATED},
        {"a refused record", save_file({{SAVE_RECORD_REFUSED, {}}}), MC_SAVE_RECORD_REFUSED},
        {"a record never written", save_file({{SAVE_RECORD_NEVER_WRITTEN, {}}}), MC_INTERNAL_ERROR},
        {"an unknown record", save_file({{99, {}}}), MC_SAVE_FILE_CORRUPT},
        {"a next offset leading back", backwards, MC_SAVE_FILE_CORRUPT},
        {"an older format", header_only(0x53520005), MC_SAVE_FILE_OLD_FORMAT},
        {"another old format", header_only(0x21000300), MC_SAVE_FILE_OLD_FORMAT},
        {"another version", header_only(0x5352ffff), MC_SAVE_FILE_VERSION},
        {"not a save file", header_only(0x12345678), MC_NOT_SAVE_FILE},
        {"an empty file", {}, MC_NOT_SAVE_FILE},
        {"a routine without a version record",
         save_file({{SAVE_RECORD_ROUTINE, XdrBuilder().text("SR_UNVERSIONED").word(8).word(0).word(0).word(0).word(0).bytes}}),
         MC_RESTORE_ROUTINE_VERSION},
    };
    for (const FileCase& c : cases) {
        write_bytes(path("case.sav"), c.bytes);
        EXPECT_EQ(restore_code(path("case.sav")), c.code) << c.what;
    }
    // After all these failures the interpreter still has to evaluate an ordinary line.
    EXPECT_EQ(printed({"print, 1 + 1"}), "       2\n");
}

TEST_F(SaveRestoreTest, ANamedStructureOfOtherTagTypesIsRefused) {
    // Both structures exist in the session, one with an integer tag and one with a string tag, but
    // only the first is saved.
    run({"sr_shape_a = {sr_shape_one, x: 1}", "sr_shape_b = {sr_shape_two, x: 'text'}",
         "save, sr_shape_a, filename='" + path("shape.sav") + "'"});
    Bytes bytes = read_bytes(path("shape.sav"));
    // The file's structure becomes SR_SHAPE_TWO, which exists with a string tag.
    const std::string from = "SR_SHAPE_ONE", to = "SR_SHAPE_TWO";
    // The two names have the same length, so overwriting one with the other leaves every length
    // word and record offset valid, and the tag types are the only conflict.
    auto at = std::search(bytes.begin(), bytes.end(), from.begin(), from.end());
    ASSERT_NE(at, bytes.end());
    std::copy(to.begin(), to.end(), at);
    write_bytes(path("shape.sav"), bytes);
    run({"sr_shape_a = 0"});
    EXPECT_EQ(restore_code(path("shape.sav")), MC_RESTORE_STRUCTURE_CONFLICT);
    // The variable keeps the 0 set just before, so the refusal comes before any assignment.
    EXPECT_EQ(printed({"print, sr_shape_a"}), "       0\n");
}

// ---------------------------------------------------------------------------
// Hostile routine records
// ---------------------------------------------------------------------------

// The pieces of a routine record "pro <name>, x / x = 7 / end", each case
// changing one of them.
struct RoutineRecord {
    std::string name;
    // The standard code takes 11 words, 44 bytes, in the file, and this declared length is
    // accepted for it. Far too small and far too large values are among the refused cases.
    int32_t code_length = 48;
    int32_t variables = 1;
    int32_t parameters = 1;
    int32_t loop_values = 0;
    int32_t entries = 1;
    int32_t first_entry = 0;
    // -1 ends the name chain; 0 would make the only entry follow itself.
    int32_t entry_next = -1;
    int32_t entry_slot = 0;
    // How many jump targets the code marks. Each one is a zero word in the place of an
    // instruction, and jumps name targets by number, starting at 1.
    int32_t targets = 0;
    Bytes code;   // from the first instruction to the end instruction

    // Sets the parameter to 7: the constant is pushed first, then parameter 0 as the target, and
    // the assignment takes both. This leaves the stack empty for the return.
    static Bytes standard_code() {
        XdrBuilder code;
        code.word(OP_LINE).word(1);
        code.word(OP_PUSH_CONSTANT).word(TYPE_INT32).word(VAR_CONSTANT).word(7);
        code.word(OP_PUSH_PARAMETER).word(0);
        code.word(OP_ASSIGN).word(OP_RETURN_DEFAULT).word(OP_END);
        return code.bytes;
    }

    // Writes the fields in the order of the file: the name, the counts, the entry names with their
    // links, the number of targets and then the code. A case that changes one field leaves the
    // rest well-formed.
    Bytes body() const {
        XdrBuilder b;
        b.text(name).word(code_length).word(variables).word(parameters).word(0).word(loop_values);
        b.word(0).word(entries).word(first_entry);
        b.text("");                                    // the positional parameter
        b.text("X").word(0).word(entry_next).word(entry_slot);
        b.word(targets);
        // An empty code field selects the standard code, so cases that damage only the counts need
        // not supply any.
        b.append(code.empty() ? standard_code() : code);
        return b.bytes;
    }
};

TEST_F(SaveRestoreTest, HostileRoutineRecordsAreRefusedWholeAndNeverRun) {
    RoutineRecord good;
    good.name = "SR_TINY";
    write_bytes(path("good.sav"), save_file({{SAVE_RECORD_VERSION, version_body()}, {SAVE_RECORD_ROUTINE, good.body()}}));
    ASSERT_EQ(restore_code(path("good.sav")), 0);
    // The expected text is taken from the interpreter itself, because a long integer prints with a
    // width of its own.
    const std::string seven = printed({"print, 7L"});
    // Proves that the unchanged record is valid and runs, so each refusal below is due to the one
    // change made.
    ASSERT_EQ(printed({"sr_tiny, sr_v", "print, sr_v"}), seven);

    auto code = [](std::initializer_list<int64_t> words) {
        XdrBuilder b;
        for (int64_t w : words) b.word(w);
        return b.bytes;
    };
    // Short 64-bit names let opcodes mix with plain numbers in the lists, where narrowing is not
    // allowed.
    const int64_t LINE = OP_LINE, END = OP_END, RET = OP_RETURN_DEFAULT;
    struct Hostile {
        const char* what;
        std::function<void(RoutineRecord&)> change;
    };
    // A leading 0 in the code lists is a target marker. In the first case targets is 1 and there
    // is one marker, so the jump to number 2 has nowhere to go.
    const Hostile cases[] = {
        {"a jump to a target number beyond the table",
         [&](RoutineRecord& r) { r.targets = 1; r.code = code({0, LINE, 1, OP_JUMP, 2, RET, END}); }},
        {"a target number of zero",
         [&](RoutineRecord& r) { r.targets = 1; r.code = code({0, LINE, 1, OP_JUMP, 0, RET, END}); }},
        {"more markers than targets", [&](RoutineRecord& r) { r.code = code({0, LINE, 1, RET, END}); }},
        {"a target that is never marked",
         [&](RoutineRecord& r) { r.targets = 1; r.code = code({LINE, 1, OP_JUMP, 1, RET, END}); }},
        {"a local slot beyond the variables",
         [&](RoutineRecord& r) { r.code = code({LINE, 1, OP_PUSH_LOCAL, 1, OP_POP, RET, END}); }},
        {"a negative local slot",
         [&](RoutineRecord& r) { r.code = code({LINE, 1, OP_PUSH_LOCAL_FAR, -1, OP_POP, RET, END}); }},
        {"an entry index beyond the entries",
         [&](RoutineRecord& r) { r.code = code({LINE, 1, OP_PUSH_COMMON, 3, OP_POP, RET, END}); }},
        {"a local pushed as a common variable",
         [&](RoutineRecord& r) { r.code = code({LINE, 1, OP_PUSH_COMMON_FAR, 0, OP_POP, RET, END}); }},
        {"a parameter beyond the parameters",
         [&](RoutineRecord& r) { r.code = code({LINE, 1, OP_PUSH_PARAMETER, 4, OP_POP, RET, END}); }},
        {"code that ends beyond its declared length", [&](RoutineRecord& r) { r.code_length = 20; }},
        {"code without its end instruction",
         [&](RoutineRecord& r) { r.code = code({LINE, 1, RET, LINE, 2}); }},
        {"a huge declared code length", [&](RoutineRecord& r) { r.code_length = 0x40000000; }},
        {"a loop end that leads to no loop",
         [&](RoutineRecord& r) { r.targets = 1; r.code = code({0, LINE, 1, OP_END_FOR, 1, RET, END}); }},
        {"a loop that leads to no loop end",
         [&](RoutineRecord& r) {
             r.targets = 1;
             r.loop_values = 2;
             r.code = code({0, LINE, 1, OP_FOR, 1, RET, END});
         }},
        {"a code address that is no constant",
         [&](RoutineRecord& r) { r.targets = 1; r.code = code({0, LINE, 1, OP_PUSH_CODE_ADDRESS, 1, OP_POP, RET, END}); }},
        {"a constant of a type code cannot hold",
         [&](RoutineRecord& r) { r.code = code({LINE, 1, OP_PUSH_CONSTANT, TYPE_STRING, 1, 0, OP_POP, RET, END}); }},
        {"a pad instruction", [&](RoutineRecord& r) { r.code = code({LINE, 1, OP_PAD, RET, END}); }},
        {"an opcode beyond the set", [&](RoutineRecord& r) { r.code = code({LINE, 1, 80, RET, END}); }},
        {"an entry slot beyond the variables", [&](RoutineRecord& r) { r.entry_slot = 9; }},
        {"a name chain that runs in a circle", [&](RoutineRecord& r) { r.entry_next = 0; }},
        {"a first entry beyond the entries", [&](RoutineRecord& r) { r.first_entry = 1; }},
        {"more variables than names", [&](RoutineRecord& r) { r.variables = 5; }},
        {"a loop-value count that the code does not have", [&](RoutineRecord& r) { r.loop_values = 3; }},
        {"a subscript count of zero",
         [&](RoutineRecord& r) { r.code = code({LINE, 1, OP_SUBSCRIPT_READ, 0, 0, OP_POP, RET, END}); }},
        {"a call tail whose order leaves the arguments",
         [&](RoutineRecord& r) {
             // Builds a call to PRINT by hand, since the code helper writes words only and this
             // instruction also holds a text and order bytes. One argument is pushed, so an order
             // byte of 5 points outside the arguments.
             XdrBuilder b;
             b.word(LINE).word(1).word(OP_PUSH_PARAMETER).word(0);
             b.word(OP_CALL).word(4).word(CALL_QUALIFIED | CALL_NATIVE).word(1).text("PRINT");
             b.append({5, 0, 0, 0});   // order byte 5 of one argument
             b.word(RET).word(END);
             r.code = b.bytes;
         }},
    };
    int index = 0;
    for (const Hostile& c : cases) {
        RoutineRecord hostile;
        // A name of its own for every case, so that no earlier record can account for code found
        // under it.
        hostile.name = "SR_HOSTILE_" + std::to_string(index++);
        c.change(hostile);
        write_bytes(path("hostile.sav"),
                    save_file({{SAVE_RECORD_VERSION, version_body()}, {SAVE_RECORD_ROUTINE, hostile.body()}}));
        EXPECT_EQ(restore_code(path("hostile.sav")), MC_SAVE_FILE_CORRUPT) << c.what;
        // A refused record must leave no runnable code behind, not even the part that was read
        // before the fault.
        EXPECT_FALSE(has_code(hostile.name.c_str())) << c.what;
        // The same damage under the good routine's name leaves the good one in place.
        hostile.name = "SR_TINY";
        write_bytes(path("hostile.sav"),
                    save_file({{SAVE_RECORD_VERSION, version_body()}, {SAVE_RECORD_ROUTINE, hostile.body()}}));
        restore_code(path("hostile.sav"));
        // sr_v is set to 0 first, so printing 7 shows that the good routine's code is still there
        // and was run.
        EXPECT_EQ(printed({"sr_v = 0", "sr_tiny, sr_v", "print, sr_v"}), seven) << c.what;
    }
}

// Routine records whose every operand is well-formed but whose code would
// unbalance the operand stack are refused by the code verifier, with the
// routine's name and the fault; a good routine of that name stays in place
// and the records after the refused one are still read.
TEST_F(SaveRestoreTest, RoutineRecordsThatUnbalanceTheStackAreRefusedWithTheirReason) {
    RoutineRecord good;
    good.name = "SR_TINY";
    write_bytes(path("good.sav"), save_file({{SAVE_RECORD_VERSION, version_body()}, {SAVE_RECORD_ROUTINE, good.body()}}));
    ASSERT_EQ(restore_code(path("good.sav")), 0);
    const std::string seven = printed({"print, 7L"});

    auto code = [](std::initializer_list<int64_t> words) {
        XdrBuilder b;
        for (int64_t w : words) b.word(w);
        return b.bytes;
    };
    const int64_t LINE = OP_LINE, END = OP_END, RET = OP_RETURN_DEFAULT, PARAM = OP_PUSH_PARAMETER;
    struct Unbalanced {
        const char* what;
        int32_t targets;
        Bytes code;
        // A part of the expected message that tells this fault from the others.
        const char* reason;
    };
    // In the fourth case the conditional jump skips one push, so one path reaches the marker with
    // one value more than the other. In the third, a single value is on the stack where the
    // assignment takes two.
    const Unbalanced cases[] = {
        {"a pop of an empty stack", 0, code({LINE, 1, OP_POP, RET, END}), "OP_POP takes 1"},
        {"a value left at the return", 0, code({LINE, 1, PARAM, 0, RET, END}), "leaves 1 values"},
        {"an assignment without its target", 0, code({LINE, 1, PARAM, 0, OP_ASSIGN, RET, END}), "OP_ASSIGN takes 2"},
        {"paths that join with different depths", 1,
         code({LINE, 1, PARAM, 0, OP_JUMP_IF_FALSE, 1, PARAM, 0, 0, OP_POP, RET, END}), "by one path"},
        {"a statement marker with a value on the stack", 0, code({LINE, 1, PARAM, 0, LINE, 2, OP_POP, RET, END}),
         "statement begins with 1"},
    };
    for (const Unbalanced& c : cases) {
        SCOPED_TRACE(c.what);
        RoutineRecord record;
        record.name = "SR_UNBALANCED";
        record.targets = c.targets;
        record.code = c.code;
        // Unchanged and therefore sound. It is placed behind the refused record to show that
        // reading goes on.
        RoutineRecord after;
        after.name = "SR_AFTER";
        write_bytes(path("unbalanced.sav"), save_file({{SAVE_RECORD_VERSION, version_body()},
                                                       {SAVE_RECORD_ROUTINE, record.body()},
                                                       {SAVE_RECORD_ROUTINE, after.body()}}));
        last_message_state.last_code = 0;
        // Uses printed instead of restore_code because the wording of the message is checked, not
        // just its code.
        const std::string shown = printed({"restore, '" + path("unbalanced.sav") + "'"});
        EXPECT_NE(shown.find("Routine code is unsound, not restored: SR_UNBALANCED"), std::string::npos) << shown;
        EXPECT_NE(shown.find(c.reason), std::string::npos) << shown;
        EXPECT_FALSE(has_code("SR_UNBALANCED"));
        EXPECT_TRUE(has_code("SR_AFTER"));
        // Under the good routine's name: the good one stays.
        record.name = "SR_TINY";
        write_bytes(path("unbalanced.sav"),
                    save_file({{SAVE_RECORD_VERSION, version_body()}, {SAVE_RECORD_ROUTINE, record.body()}}));
        EXPECT_EQ(restore_code(path("unbalanced.sav")), MC_RESTORE_UNSOUND_CODE);
        EXPECT_EQ(printed({"sr_v = 0", "sr_tiny, sr_v", "print, sr_v"}), seven);
    }
}

// ---------------------------------------------------------------------------
// Damaged files
// ---------------------------------------------------------------------------

// A file with variables of many kinds, heap variables and a routine record
// of its own, for the damage tests.
class DamagedSaveFileTest : public SaveRestoreTest {
protected:
    void SetUp() override {
        SaveRestoreTest::SetUp();
        // sr_dv_e holds a new pointer and a copy of sr_dv_c, so the file refers to one heap
        // variable from two places. sr_dv_a is named first in the SAVE and is the value that the
        // truncation test follows.
        run({"sr_dv_a = 3", "sr_dv_b = {sr_dpair, n: [1, 2], s: ['x', 'yz']}", "sr_dv_c = ptr_new({q: 'deep', r: 2.5d})",
             "sr_dv_d = ['one', 'two']", "sr_dv_e = [ptr_new(1), sr_dv_c]",
             "save, sr_dv_a, sr_dv_b, sr_dv_c, sr_dv_d, sr_dv_e, filename='" + path("valid.sav") + "'"});
        shown = printed({"print, sr_dv_a, *sr_dv_c"});
        write("sr_calc.pro", calculator_source);
        run({".compile sr_calc", "save, 'sr_calc', /routines, filename='" + path("routine.sav") + "'"});
        valid = read_bytes(path("valid.sav"));
        routine = read_bytes(path("routine.sav"));
        // The corruption test takes remainders by the size minus 8, so the files must be well
        // above that.
        ASSERT_GT(valid.size(), 100u);
        ASSERT_GT(routine.size(), 100u);
    }
    Bytes valid;
    Bytes routine;
    std::string shown;
};

TEST_F(DamagedSaveFileTest, TruncationAtEveryPlaceGivesAMessageAndKeepsTheRecordsBeforeIt) {
    for (const Bytes* file : {&valid, &routine}) {
        const auto spans = record_spans(*file);
        // One more than the size means that no variable record was found. No cut reaches this
        // value, so the check of sr_dv_a is skipped for the routine file.
        size_t first_variable_end = file->size() + 1;
        for (const RecordSpan& span : spans)
            if (span.type == SAVE_RECORD_VARIABLE && first_variable_end > file->size()) first_variable_end = span.next;
        // Every length up to 63 is tried and then every third, which keeps the number of restores
        // down. The cut stays below the full size, so the file is always incomplete and a message
        // is always expected.
        for (size_t cut = 0; cut < file->size(); cut += (cut < 64 ? 1 : 3)) {
            // Reset for each cut, so a 3 printed later must come from this restore and not from an
            // earlier one.
            run({"sr_dv_a = 0"});
            write_bytes(path("cut.sav"), Bytes(file->begin(), file->begin() + static_cast<long>(cut)));
            EXPECT_NE(restore_code(path("cut.sav")), 0) << "cut at " << cut;
            // The variable record of sr_dv_a comes back whenever it is whole.
            if (cut >= first_variable_end) {
                EXPECT_EQ(printed({"print, sr_dv_a"}), "       3\n") << "cut at " << cut;
            }
        }
        // Cut at each record boundary: the records before it are restored.
        for (const RecordSpan& span : spans) {
            // Cutting at a record's offset leaves whole records only, so the reader meets the end
            // of the file where it expects a record header. For the first record, just the header
            // word at offset 4 and below remains.
            write_bytes(path("cut.sav"), Bytes(file->begin(), file->begin() + static_cast<long>(span.offset)));
            EXPECT_EQ(restore_code(path("cut.sav")), MC_END_OF_FILE) << "boundary " << span.offset;
        }
    }
    EXPECT_EQ(printed({"print, 1 + 1"}), "       2\n");
}

// The element count of an array, alone or as a structure's tag, damaged to
// values whose bytes overflow 32 bits or that differ from what the record
// holds: the file is refused as corrupted and the variable is not touched.
TEST_F(SaveRestoreTest, DamagedElementCountsAreRefusedAsCorrupted) {
    // The same three doubles are saved once inside a structure and once alone, because the array
    // descriptor is then reached by two different ways.
    run({"sr_cv_s = {a: 1, d: [1d, 2d, 3d]}", "save, sr_cv_s, filename='" + path("tag.sav") + "'",
         "sr_cv_t = [1d, 2d, 3d]", "save, sr_cv_t, filename='" + path("array.sav") + "'"});
    for (const char* file : {"tag.sav", "array.sav"}) {
        const Bytes valid = read_bytes(path(file));
        // The double array's descriptor: element size 8, 24 bytes, 3 elements,
        // then the dimension count, flags, unit, the word 8 and dimension 1.
        size_t at = 0;
        for (size_t i = 0; i + 12 <= valid.size(); i += 4)
            if (word_at(valid, i) == 8 && word_at(valid, i + 4) == 24 && word_at(valid, i + 8) == 3) at = i;
        ASSERT_NE(at, 0u) << file;
        // Seven words of 4 bytes lie before the first dimension: element size, byte count, element
        // count, dimension count, flags, unit and the word 8.
        const size_t dimension = at + 28;
        ASSERT_EQ(word_at(valid, dimension), 3u) << file;
        // Times 8 bytes, the first count is 0x100000010, which leaves only 16 in 32 bits, and the
        // second leaves 8. The counts 4 and 2 do not overflow, but they mean 32 and 16 bytes where
        // the record holds 24.
        for (uint32_t count : {0x20000002u, 0x40000001u, 0x7FFFFFFFu, 4u, 2u}) {
            Bytes damaged = valid;
            set_word(damaged, dimension, count);
            write_bytes(path("damaged.sav"), damaged);
            // Both variables are set whichever file is tested, so one printed line shows that
            // neither was touched.
            run({"sr_cv_s = 'kept' & sr_cv_t = 'kept'"});
            EXPECT_EQ(restore_code(path("damaged.sav")), MC_SAVE_FILE_CORRUPT) << file << " count " << count;
            EXPECT_EQ(printed({"print, sr_cv_s, ' ', sr_cv_t"}), "kept kept\n") << file << " count " << count;
        }
    }
}

// Mutations of a valid file from a fixed seed: bytes set at random, words
// set to extreme values, runs zeroed and cut-and-spliced copies. Every one
// gives its message and nothing crashes; the run is bounded in count and
// time.
TEST_F(DamagedSaveFileTest, RandomCorruptionNeverCrashes) {
    // The fixed seed repeats the same sequence of damage on every run; a slow machine only stops
    // earlier in it.
    uint64_t state = 0x5a17e5eedULL;
    auto next = [&state]() {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        // The upper 31 bits are used because the low bits of such a generator repeat with short
        // periods.
        return static_cast<uint32_t>(state >> 33);
    };
    const uint32_t extremes[] = {0, 1, 0x7fffffff, 0x80000000, 0xffffffff, 0xfffe, 8, 9, 7, 12, 16};
    const auto start = std::chrono::steady_clock::now();
    int32_t reported = 0;
    int32_t runs = 0;
    for (; runs < 3000; ++runs) {
        if (std::chrono::steady_clock::now() - start > std::chrono::seconds(5)) break;
        // Even runs start from the file of variables and odd runs from the routine file, each time
        // as a fresh copy.
        Bytes bytes = (runs % 2) ? routine : valid;
        const int changes = 1 + static_cast<int>(next() % 4);
        for (int i = 0; i < changes; ++i) {
            // Gives positions from 4 to the size minus 5. The file header word is never changed in
            // place, since damage there would be refused before any record was read, and a
            // four-byte write at the rounded-down position stays inside.
            const size_t at = 4 + next() % (bytes.size() - 8);
            switch (next() % 4) {
            case 0: bytes[at] = static_cast<uint8_t>(next()); break;
            // Rounding down to a multiple of four replaces one whole item instead of parts of two.
            case 1: set_word(bytes, at & ~size_t{3}, extremes[next() % std::size(extremes)]); break;
            // Clears 1 to 16 bytes and stops at the end of the file.
            case 2: std::fill(bytes.begin() + static_cast<long>(at), bytes.begin() + static_cast<long>(std::min(bytes.size(), at + 1 + next() % 16)), 0); break;
            case 3: {
                const size_t from = 4 + next() % (bytes.size() - 8);
                // Joins the bytes before one position to those from another. If from is larger, a
                // stretch is lost; if it is smaller, a stretch appears twice. Either way the
                // stored record offsets no longer fit.
                Bytes spliced(bytes.begin(), bytes.begin() + static_cast<long>(at));
                spliced.insert(spliced.end(), bytes.begin() + static_cast<long>(from), bytes.end());
                bytes = spliced;
                break;
            }
            }
            // A splice can shrink the file to as little as 9 bytes, 4 kept in front and 5 behind.
            // At 8 bytes the remainder above would divide by zero, so no further change is made
            // below 12.
            if (bytes.size() < 12) break;
        }
        write_bytes(path("fuzz.sav"), bytes);
        if (restore_code(path("fuzz.sav")) != 0) ++reported;
    }
    // Guards against a run so slow that the time limit left almost nothing tested.
    EXPECT_GT(runs, 100);
    // A changed byte inside a plain value can restore without any message, so only more than a
    // quarter of the runs have to report one.
    EXPECT_GT(reported, runs / 4);
    // The interpreter is still sound: values work and the valid file still restores.
    EXPECT_EQ(printed({"print, 1 + 1"}), "       2\n");
    write_bytes(path("fuzz.sav"), valid);
    EXPECT_EQ(restore_code(path("fuzz.sav")), 0);
    // The undamaged file has to bring back the values printed in SetUp, which shows that the
    // earlier failures left the heap and the variables usable.
    EXPECT_EQ(printed({"print, sr_dv_a, *sr_dv_c"}), shown);
}

TEST_F(SaveRestoreTest, TheKeptCorpusRestoresWithoutCrashing) {
    const char* source = std::getenv("ORIEL_SOURCE_DIR");
    // Without the environment variable the corpus is looked for two levels above the working
    // directory.
    const fs::path corpus = fs::path(source ? source : "../..") / "tests" / "data" / "save_corpus";
    ASSERT_TRUE(fs::is_directory(corpus)) << corpus;
    int32_t files = 0;
    for (const auto& item : fs::directory_iterator(corpus)) {
        if (item.path().extension() != ".sav") continue;
        ++files;
        last_message_state.last_code = 0;
        // The outcome of each restore is not checked, since a corpus file may be valid or damaged;
        // what counts is that the next line still evaluates.
        run({"restore, '" + item.path().string() + "'"});
        EXPECT_EQ(printed({"print, 1 + 1"}), "       2\n") << item.path();
    }
    // Keeps the test from passing on a directory that has lost its files.
    EXPECT_GE(files, 3);
}

}  // namespace
