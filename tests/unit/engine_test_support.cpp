/*
 * Gives engine tests ready-made values, a started heap engine and a bracket around file-transfer
 * tests. The value builders return records for direct use, while begin_transfer_session sends
 * engine output through capture_sink into the shared captured_output and notes the bytes in use.
 * end_transfer_session takes the same session afterwards: it pops the sink, closes units still
 * open, puts the terminal width back and compares memory with the noted count.
 */
#include "tests/unit/engine_test_support.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "core/data/console_output.h"
#include "core/data/front_end_services.h"
#include "core/data/heap.h"
#include "core/data/names_dictionaries.h"
#include "core/data/strings.h"
#include "core/lang/frames.h"
#include "core/lang/startup.h"
#include "file_units.h"
#include "io/file_units.h"
#include "io/print_read.h"

namespace engine_test {

std::vector<int32_t> dimensions_of(const VariableRecord* v) {
    if (!is_array(v)) return {};
    const ArrayDescriptor* d = v->value.array.descriptor;
    return std::vector<int32_t>(d->dimensions, d->dimensions + d->dimension_count);
}

VariableRecord int_scalar(int32_t value, int32_t type) {
    VariableRecord v{};
    v.type = static_cast<uint8_t>(type);
    if (type == TYPE_INT16)
        v.value.int16_value = static_cast<int16_t>(value);
    else
        v.value.int32_value = value;
    return v;
}

Symbol* sym(const char* text) { return intern_name(text, 0, INTERN_FOLD, MSG_ERROR); }

std::string captured_output;

// Appends exactly length characters, so the text needs no terminator; a newline is added only when
// the flags carry OUT_END_LINE.
void capture_sink(int32_t flags, const char* text, int32_t length) {
    captured_output.append(text, static_cast<size_t>(length));
    if (flags & OUT_END_LINE) captured_output.push_back('\n');
}

void set_up_heap_engine(bool with_builtin_routines) {
    create_global_dictionaries();
    intern_fixed_names();
    frames_initialise();
    if (with_builtin_routines) register_builtin_routines();
    heap_initialise();
}

VariableRecord constant_string(const char* text) {
    VariableRecord v{};
    v.type = TYPE_STRING;
    v.flags = VAR_CONSTANT;
    // The record borrows the caller's text without copying it, so that text must outlive the
    // record. The length is narrowed to 16 bits.
    v.value.string = StringDescriptor{static_cast<uint16_t>(std::strlen(text)), 0, const_cast<char*>(text)};
    return v;
}

VariableRecord named_array(uint8_t type, std::vector<int32_t> dimensions) {
    VariableRecord v{};
    v.type = type;
    ArrayDescriptor* d = create_array(static_cast<int32_t>(dimensions.size()), dimensions.data(), &v,
                                      type_element_sizes[type]);
    // For TYPE_STRING the zeroed bytes are empty descriptors, which string_array then fills one by
    // one.
    std::memset(d->data, 0, static_cast<size_t>(d->data_bytes));
    return v;
}

VariableRecord string_array(const std::vector<std::string>& texts) {
    VariableRecord v = named_array(TYPE_STRING, {static_cast<int32_t>(texts.size())});
    for (size_t i = 0; i < texts.size(); ++i) string_set(&elements<StringDescriptor>(v)[i], texts[i].c_str());
    return v;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void begin_transfer_session(TransferSession* session, const char* directory_prefix) {
    initialize_file_units();
    initialize_print_read();
    session->saved_columns = terminal_size.columns;
    terminal_size.columns = 80;
    pending_length = 0;
    captured_output.clear();
    push_output_sink(capture_sink, 0, 1);
    last_message_state.last_code = 0;
    // Taken after both initialisers have run, so what they allocate belongs to the baseline.
    session->start_bytes = memory_counters.bytes_in_use;
    std::string pattern = std::string("/tmp/") + directory_prefix + "XXXXXX";
    // mkdtemp replaces the X's in place, so pattern then holds the real directory name.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    session->directory = pattern;
}

void end_transfer_session(TransferSession* session) {
    pop_output_sink();
    // Temporaries and open units still hold memory, so both are released before the byte counts
    // are compared.
    temporary_pool_operation(TEMPORARY_RELEASE_CURRENT);
    for (int32_t n = UNIT_FIRST_USER; n <= UNIT_LAST_CHOSEN; ++n)
        if (unit_table[n]->flags & FU_OPEN) any_unwind_code([&] { unit_close_number(n, 0); });
    terminal_size.columns = session->saved_columns;
    EXPECT_EQ(memory_counters.bytes_in_use, session->start_bytes);
    std::string command = "rm -rf '" + session->directory + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
}

}   // namespace engine_test
