// Start-up checks, builtin registration, exit handlers and the main entry.
#include "core/session/startup.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "numeric/arrays/array_creation.h"
#include "numeric/arrays/array_reshape.h"
#include "numeric/arrays/array_sums.h"
#include "numeric/arrays/byte_order.h"
#include "numeric/arrays/byte_scaling.h"
#include "numeric/arrays/matrix_product.h"
#include "numeric/arrays/sorting.h"
#include "numeric/arrays/thinning.h"
#include "numeric/arrays/warping.h"
#include "numeric/geometry/geometry_builtins.h"
#include "numeric/geometry/gridding_builtins.h"
#include "numeric/image/colour_quantisation.h"
#include "numeric/image/convolution.h"
#include "numeric/image/edge_operators.h"
#include "numeric/image/isosurface.h"
#include "numeric/image/median.h"
#include "numeric/image/morphology.h"
#include "numeric/image/smoothing.h"
#include "numeric/arrays/labelling.h"
#include "numeric/arrays/min_max.h"
#include "numeric/arrays/resizing.h"
#include "numeric/kernels/fft.h"
#include "numeric/kernels/linear_algebra_builtins.h"
#include "numeric/kernels/sparse.h"
#include "numeric/kernels/machine_parameters.h"
#include "numeric/kernels/periodogram.h"
#include "core/runtime/console_output.h"
#include "core/runtime/container.h"
#include "core/builtins/container_builtins.h"
#include "core/runtime/front_end_services.h"
#include "core/runtime/handles.h"
#include "core/builtins/handle_builtins.h"
#include "core/runtime/graphics_state.h"
#include "core/runtime/heap.h"
#include "core/builtins/heap_builtins.h"
#include "core/builtins/object_builtins.h"
#include "core/runtime/memory.h"
#include "core/runtime/messages.h"
#include "core/builtins/message_builtins.h"
#include "core/runtime/names_dictionaries.h"
#include "core/runtime/objects.h"
#include "core/runtime/strings.h"
#include "core/builtins/string_builtins.h"
#include "core/runtime/structure_values.h"
#include "core/builtins/structure_builtins.h"
#include "core/runtime/system_variables.h"
#include "core/builtins/system_variable_builtins.h"
#include "core/runtime/variables.h"
#include "core/compiler/codegen_statements.h"
#include "core/session/breakpoints.h"
#include "core/session/command_input.h"
#include "core/vm/external_interface.h"
#include "core/builtins/frame_builtins.h"
#include "core/vm/frames.h"
#include "core/session/information.h"
#include "core/session/interactive_loop.h"
#include "core/session/signals.h"
#include "core/builtins/type_conversion.h"
#include "core/vm/unary_operations.h"
#include "io/associated_records.h"
#include "io/file_units.h"
#include "io/journal.h"
#include "io/paths.h"
#include "io/print_read.h"
#include "io/save_restore.h"
#include "io/unit_builtins.h"
#include "numeric/kernels/elementwise_numeric.h"
#include "numeric/kernels/random_numbers.h"
#include "numeric/kernels/special_functions.h"
#include "numeric/kernels/integration.h"
#include "numeric/kernels/splines.h"
#include "numeric/kernels/exponential_integral.h"
#include "numeric/kernels/wavelets.h"
#include "numeric/kernels/fitting.h"
#include "numeric/kernels/minimisation.h"
#include "numeric/kernels/nonlinear_systems.h"
#include "io/os/os_builtins.h"
#include "io/os/dde_client.h"
#include "io/os/raw_printing.h"
#include "io/image/jpeg_files.h"
#include "io/image/lzw_image_data.h"
#include "include/message_codes.h"
#include "graphics/core/colour_tables.h"
#include "graphics/core/device_builtins.h"
#include "graphics/core/device_registry.h"
#include "graphics/core/graphics_startup.h"
#include "graphics/core/images.h"
#include "graphics/core/point_lists.h"
#include "graphics/core/scan_conversion.h"
#include "graphics/map/map_pipeline.h"
#include "graphics/map/map_projections.h"
#include "graphics/text/text_builtins.h"
#include "graphics/plot/plot_builtins.h"
#include "graphics/plot/plot_symbols.h"
#include "frontend/widgets/widget_builtins.h"
#include "frontend/help_dialog_builtins.h"

// ---------------------------------------------------------------------------
// Builtin families, in registration order
// ---------------------------------------------------------------------------
const BuiltinTable* const builtin_function_families[] = {
    &memory_builtin_functions,
    &variable_builtin_functions,
    &message_function_table,
    &string_builtin_functions,
    &type_conversion_builtin_functions,
    &unary_builtin_functions,
    &frame_function_table,
    &structure_builtin_functions,
    &heap_builtin_functions,
    &object_builtin_functions,
    &container_builtin_functions,
    &unit_builtin_functions,
    &array_creation_builtin_functions,
    &array_sums_builtin_functions,
    &min_max_builtin_functions,
    &array_reshape_builtin_functions,
    &sorting_builtin_functions,
    &byte_scaling_builtin_functions,
    &resizing_builtin_functions,
    &labelling_builtin_functions,
    &thinning_builtin_functions,
    &warping_builtin_functions,
    &gridding_builtin_functions,
    &geometry_builtin_functions,
    &smoothing_builtin_functions,
    &convolution_builtin_functions,
    &median_builtin_functions,
    &colour_quantisation_builtin_functions,
    &morphology_builtin_functions,
    &edge_operator_builtin_functions,
    &linear_algebra_builtin_functions,
    &fft_builtin_functions,
    &sparse_builtin_functions,
    &machine_parameters_builtin_functions,
    &periodogram_builtin_functions,
    &path_builtin_functions,
    &journal_builtin_functions,
    &random_builtin_functions,
    &special_function_builtin_functions,
    &elementwise_builtin_functions,
    &integration_builtin_functions,
    &spline_builtin_functions,
    &paired_special_builtin_functions,
    &wavelet_builtin_functions,
    &fitting_builtin_functions,
    &nonlinear_system_builtin_functions,
    &information_builtin_functions,
    &associated_builtin_functions,
    &handle_builtin_functions,
    &point_list_functions,
    &scan_conversion_functions,
    &device_builtin_functions,
    &image_builtin_functions,
    &os_builtin_functions,
    &dde_builtin_functions,
    &widget_builtin_functions,
    &dialog_builtin_functions,
    nullptr,
};

// Procedures go into a dictionary of their own, so a name listed here may also be the name of a
// function. The closing nullptr is what stops the walk in register_families, so new families go
// before it, and moving a family can change which entry wins when two share a name.
const BuiltinTable* const builtin_procedure_families[] = {
    &message_procedure_table,
    &string_builtin_procedures,
    &frame_procedure_table,
    &system_variable_procedure_table,
    &heap_builtin_procedures,
    &object_builtin_procedures,
    &container_builtin_procedures,
    &unit_builtin_procedures,
    &print_read_builtin_procedures,
    &save_restore_builtin_procedures,
    &journal_builtin_procedures,
    &information_builtin_procedures,
    &breakpoint_builtin_procedures,
    &handle_builtin_procedures,
    &signal_builtin_procedures,
    &byte_order_builtin_procedures,
    &fitting_builtin_procedures,
    &minimisation_builtin_procedures,
    &projection_builtin_procedures,
    &isosurface_builtin_procedures,
    &linear_algebra_builtin_procedures,
    &geometry_builtin_procedures,
    &device_registry_procedures,
    &point_list_procedures,
    &device_builtin_procedures,
    &text_builtin_procedures,
    &image_builtin_procedures,
    &colour_table_procedures,
    &map_builtin_procedures,
    &plot_builtin_procedures,
    &plot_symbol_procedures,
    &os_builtin_procedures,
    &jpeg_builtin_procedures,
    &lzw_builtin_procedures,
    &dde_builtin_procedures,
    &raw_printing_procedures,
    &widget_builtin_procedures,
    &dialog_builtin_procedures,
    &help_builtin_procedures,
    nullptr,
};

namespace {

// Walks the family list up to its null terminator and each table by its count, interns the name of
// each entry and enters it in the given dictionary. Both calls carry MSG_EXIT, so the loop tests
// no result. The dictionary must already exist when this is called.
void register_families(const BuiltinTable* const* families, Dictionary* table) {
    for (const BuiltinTable* const* family = families; *family; ++family) {
        for (int32_t i = 0; i < (*family)->count; ++i) {
            const BuiltinEntry* entry = &(*family)->entries[i];
            Symbol* name = intern_name(entry->name, static_cast<int32_t>(std::strlen(entry->name)),
                                       INTERN_KEEP_TEXT, MSG_EXIT);
            // The dictionary is handed the address of the table entry itself, not of a local copy.
            // The const_cast is needed because its value parameter is not const.
            dictionary_add_symbol(table, name, const_cast<BuiltinEntry*>(entry), MSG_EXIT);
        }
    }
}

}  // namespace

// Depends on create_global_dictionaries having run, since both target dictionaries are used here
// straight away.
void register_builtin_routines() {
    register_families(builtin_function_families, builtin_functions);
    register_families(builtin_procedure_families, builtin_procedures);
}

// ---------------------------------------------------------------------------
// Data layout
// ---------------------------------------------------------------------------
int32_t type_alignments[TYPE_ALIGNMENT_COUNT] = {
    0,
    static_cast<int32_t>(alignof(uint8_t)),            // byte
    static_cast<int32_t>(alignof(int16_t)),            // 16-bit integer
    static_cast<int32_t>(alignof(int32_t)),            // 32-bit integer
    static_cast<int32_t>(alignof(float)),              // float
    static_cast<int32_t>(alignof(double)),             // double
    static_cast<int32_t>(alignof(float)),              // complex
    static_cast<int32_t>(alignof(StringDescriptor)),   // string
    static_cast<int32_t>(alignof(double)),             // structure
    static_cast<int32_t>(alignof(double)),             // double complex
    static_cast<int32_t>(alignof(HeapId)),             // pointer
    static_cast<int32_t>(alignof(HeapId)),             // object reference
};

namespace {
// Measures the alignment a double gets as a structure member: the compiler pads after the byte
// until the double is aligned. With 8-byte alignment the value lands at offset 8 after 7 padding
// bytes; under an ABI that aligns it to 4, it lands at offset 4.
struct DoubleAfterByte {
    char byte;
    double value;
};
}  // namespace

// Gathers the facts without judging them; check_layout_probe does that. Keeping the two apart lets
// the checks run on a probe filled in by hand.
LayoutProbe probe_data_layout() {
    LayoutProbe probe;
    const uint32_t one = 1;
    unsigned char first;
    // Copies the lowest-addressed byte of the 32-bit value 1. A little-endian machine stores 01 00
    // 00 00, so first is 1 and byte_order becomes 1; a big-endian one stores 00 00 00 01, so first
    // is 0 and byte_order becomes 2.
    std::memcpy(&first, &one, 1);
    probe.byte_order = first == 1 ? 1 : 2;
    probe.double_alignment = static_cast<int32_t>(offsetof(DoubleAfterByte, value));
    probe.word_size = static_cast<int32_t>(sizeof(int32_t));
    probe.double_size = static_cast<int32_t>(sizeof(double));
    return probe;
}

// Each mismatch is reported with MSG_CONTINUE and the checks go on, so one call can report several
// problems and the alignment table is capped in any case. The "is unknown" wording needs a probe
// made by hand, as probe_data_layout yields just 1 or 2.
void check_layout_probe(const LayoutProbe& probe) {
    if (probe.byte_order != 1)
        raise_message(MC_BYTE_ORDER_CHECK_FAILED, MSG_CONTINUE, "byte order",
                      probe.byte_order == 2 ? "is big-endian" : "is unknown");
    if (probe.double_alignment != 8)
        raise_message(MC_DOUBLE_SIZE_CHECK_FAILED, MSG_CONTINUE, 8, static_cast<int>(probe.double_alignment));
    if (probe.word_size != 4)
        raise_message(MC_ALIGNMENT_CHECK_FAILED, MSG_CONTINUE, "size of a 32-bit word", 4,
                      static_cast<int>(probe.word_size));
    if (probe.double_size != 8)
        raise_message(MC_ALIGNMENT_CHECK_FAILED, MSG_CONTINUE, "size of a double", 8,
                      static_cast<int>(probe.double_size));
    // Starts at 1 because entry 0 stands for no type and stays 0. An alignment of 16 would become
    // 8 while 4 stays 4, so running the check again changes nothing further.
    for (int32_t i = 1; i < TYPE_ALIGNMENT_COUNT; ++i)
        if (type_alignments[i] > 8) type_alignments[i] = 8;
}

void check_data_layout() { check_layout_probe(probe_data_layout()); }

// ---------------------------------------------------------------------------
// Exit handlers
// ---------------------------------------------------------------------------
namespace {

// On the handler list, next links to the handler added before this one. Once the node is given
// back, the same word belongs to the pool, so it must be read before that.
struct ExitHandlerNode {
    ExitHandlerNode* next;   // the pool's link word
    ExitHandler handler;
};

constexpr int32_t EXIT_NODE_REFILL = 10;
RecordPool exit_node_pool = {nullptr};
// Head of the list, newest handler first; null when no handler is waiting.
ExitHandlerNode* exit_handlers = nullptr;

}  // namespace

// A null handler is ignored, and a handler already on the list keeps its old place rather than
// moving to the front. Adding A, B and A again leaves B, A, so B runs first and A second, once
// each.
void add_exit_handler(ExitHandler handler) {
    if (handler == nullptr) return;
    for (ExitHandlerNode* node = exit_handlers; node; node = node->next)
        if (node->handler == handler) return;
    auto* node = static_cast<ExitHandlerNode*>(pool_take(&exit_node_pool, EXIT_NODE_REFILL,
                                                         static_cast<int32_t>(sizeof(ExitHandlerNode)),
                                                         nullptr, "exit handler", MSG_CONTINUE));
    // Without a node the list stays as it was and the handler is not registered; the caller gets
    // no result to test.
    if (node == nullptr) return;
    node->handler = handler;
    node->next = exit_handlers;
    exit_handlers = node;
}

// Takes the head off the list before calling it, and reads the head afresh on each turn. A handler
// may therefore add another one, which runs next, and a nested call carries on with the remaining
// handlers instead of repeating the current one.
void run_exit_handlers() {
    while (exit_handlers) {
        ExitHandlerNode* node = exit_handlers;
        exit_handlers = node->next;
        // The handler is copied out because the node may be reused as soon as pool_give has it,
        // for example by an add_exit_handler call made inside the handler.
        ExitHandler handler = node->handler;
        pool_give(&exit_node_pool, node);
        handler();
    }
}

// The static flag makes later calls do nothing. The C library runs the registered function on
// std::exit and on a return from main, so both ways out reach the exit handlers, including those
// added after this call.
void register_exit_runner() {
    static bool registered = false;
    if (registered) return;
    registered = true;
    std::atexit(run_exit_handlers);
}

// ---------------------------------------------------------------------------
// Start-up notices
// ---------------------------------------------------------------------------
StringDescriptor site_notice_directory = {0, 0, nullptr};

namespace {

// The text is taken by its length, so it needs no terminating zero. A null text or a length of 0
// gives an empty string.
std::string descriptor_text(const StringDescriptor& d) {
    return (d.length > 0 && d.text) ? std::string(d.text, d.length) : std::string();
}

// root/subdirectory/name.extension, at most 255 characters.
std::string install_path(const std::string& root, const std::string& subdirectory) {
    // With root /opt/app and subdirectory help the result is /opt/app/help/notice.txt. An empty
    // subdirectory adds no separator of its own, which avoids a double slash.
    std::string path = root;
    if (!subdirectory.empty()) path += "/" + subdirectory;
    path += "/";
    path += NOTICE_FILE_NAME;
    path += ".";
    path += NOTICE_FILE_EXTENSION;
    // The cut falls at the end, so an overlong path loses its extension and file name first.
    if (path.size() > 255) path.resize(255);
    return path;
}

// A file that cannot be opened is passed over silently, since notices are optional.
void print_notice_file(const std::string& path) {
    FILE* stream = std::fopen(path.c_str(), "r");
    if (stream == nullptr) return;
    // fgets stores at most 199 characters plus the terminator. A line of 450 characters is
    // therefore written in three pieces of 199, 199 and 52.
    char piece[200];
    while (std::fgets(piece, sizeof piece, stream)) {
        size_t length = std::strlen(piece);
        // The newline is dropped because OUT_END_LINE asks for the line end. The test also covers
        // a piece cut from a longer line and a last line without a newline, which keep all their
        // characters.
        if (length > 0 && piece[length - 1] == '\n') piece[--length] = '\0';
        write_output_line(OUT_END_LINE, piece, static_cast<int32_t>(length));
    }
    std::fclose(stream);
}

}  // namespace

// The general notice comes first and the site's own second. If the site directory is empty, the
// second path lies directly under the installation directory.
void print_startup_notices() {
    if (quiet_start) return;
    const std::string root = descriptor_text(installation_directory);
    if (root.empty()) return;
    print_notice_file(install_path(root, NOTICE_DIRECTORY));
    print_notice_file(install_path(root, descriptor_text(site_notice_directory)));
}

// ---------------------------------------------------------------------------
// The main entry
// ---------------------------------------------------------------------------
namespace {

// Installed as interpreter_exit by interpreter_main. Buffered output is written out first, then
// std::exit runs the exit handlers; control does not come back to the caller. A status of 0 is
// turned into EXIT_FAILURE, while a status of 3 stays 3.
void end_interpreter(int32_t status) {
    write_output_line(OUT_WRITE_NOW, "", 0);
    std::fflush(stdout);
    std::exit(status != 0 ? status : EXIT_FAILURE);
}

}  // namespace

// The order of the steps matters: the dictionaries must exist before builtins are entered in them.
// The exit handlers are not run here; they wait for the process to leave through std::exit or a
// return from main.
int32_t interpreter_main(int32_t argc, const char* const* words) {
    check_data_layout();
    create_global_dictionaries();
    intern_fixed_names();
    register_builtin_routines();
    // Comes before any add_exit_handler call made in this function, so handlers already on the
    // list are run even if a later step ends the process through std::exit.
    register_exit_runner();
    interpreter_exit = end_interpreter;
    reset_graphics_state();
    register_system_variables();
    initialise_graphics_state();
    initialise_map_state();
    heap_initialise();
    initialize_file_units();
    // Handlers run newest first, so those added after this point run before the units are closed
    // and can still write to open files.
    add_exit_handler(unit_close_all_at_exit);
    install_journal_services();
    install_signal_services();
    frames_initialise();
    install_semantic_actions();
    // An unset variable leaves the search path untouched; a variable that is set but empty is
    // still passed on.
    if (const char* path = std::getenv(SEARCH_PATH_VARIABLE)) set_routine_search_path(path);
    print_startup_notices();

    // Holds the caller's own pointers, not copies, so the words must stay valid until the
    // interactive loop returns.
    std::vector<void*> files;
    // The limit counts positions in words, not files kept: of 12 words with the fourth null, the
    // first 10 are looked at and 9 are passed on. A null words array gives no files.
    for (int32_t i = 0; i < argc && i < STARTUP_FILE_LIMIT; ++i)
        if (words && words[i]) files.push_back(const_cast<char*>(words[i]));
    interactive_main_loop(LOOP_COMMAND_FILES, static_cast<int32_t>(files.size()), files.data());
    // Sends out what is still buffered before the status is worked out and the exit handlers run.
    write_output_line(OUT_WRITE_NOW, "", 0);
    std::fflush(stdout);

    // A non-zero exit_status wins over the failed-line test. With exit_status 4 the result is 4
    // even after a failed line; with 0, a failed last line gives 1 for piped input but 0 at a
    // terminal, where the user has seen the error.
    if (exit_status != 0) return exit_status;
    if (last_line_failed && !console_unit_is_terminal(0)) return 1;
    return 0;
}
