// JPEG files through the JPEG library. The library reports errors through
// its error manager, whose error exit jumps back to the codec (the library
// is C and cannot be unwound through); the codec then destroys its library
// object, closes a unit it opened itself and raises the message.
#include "io/image/jpeg_files.h"

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>

#include <jpeglib.h>

#include "include/builtin_api.h"
#include "include/file_unit_types.h"
#include "io/file_units.h"

namespace {

// Compresses byte arrays to JPEG and decompresses JPEG images into byte arrays for two builtin
// procedures. Each builtin copies its keyword variables into locals, checks the arguments, gets a
// stream from open_codec_stream and fills a job record for the functions that call the library.
// Those return 1 after a failure, with the text left in the job, and the builtin then closes a
// unit of its own and raises the message. Reading takes two steps, start_decoding and then
// read_rows, because the output array can be sized only once the header is known. With a
// continuation buffer the decoder outlives the call in kept_decoder.
constexpr int32_t LIBRARY_TEXT_SIZE = 201;   // the library's text, at most 200 characters
// The largest image read: as many samples as an array holds, and no more
// than half the machine's memory (the decoder needs room of its own).
int64_t sample_limit() {
    int64_t limit = INT32_MAX;
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long page_size = sysconf(_SC_PAGE_SIZE);
    // A value of 0 or less from sysconf leaves the array bound in force. With 1 GiB of memory the
    // limit is 536870912 samples; with 4 GiB half is 2147483648, just above INT32_MAX, so the
    // array bound wins.
    if (pages > 0 && page_size > 0) limit = std::min<int64_t>(limit, int64_t{pages} * page_size / 2);
    return limit;
}

// An image keeps its width and height even when they are 1 (an array would
// drop trailing dimensions of 1).
void keep_dimensions(VariableRecord* image, int32_t count, const int32_t* dims) {
    // Rewrites the shape alone, so dims must multiply to the element count the array was made
    // with.
    ArrayDescriptor* descriptor = image->value.array.descriptor;
    descriptor->dimension_count = static_cast<uint8_t>(count);
    for (int32_t i = 0; i < count; ++i) descriptor->dimensions[i] = dims[i];
}
constexpr uint32_t WRITE_NEEDS = 0x4f2;
constexpr uint32_t READ_NEEDS = 0x4ea;

// The library's error manager with our methods, and the jump buffer right
// after it (the error exit finds the buffer there).
struct JpegErrorManager {
    // Must stay the first member: info->err points at this field, and the methods cast that
    // pointer back to the whole record.
    jpeg_error_mgr manager;
    jmp_buf jump;
    // Filled by jpeg_output_message or by the size check in start_decoding, and read by the
    // builtins after a return of 1.
    char text[LIBRARY_TEXT_SIZE];
    int32_t warnings_shown;
};

// Keeps the text in the record instead of printing it. format_message expects a buffer of
// JMSG_LENGTH_MAX bytes, so the text is formatted into a local one first and then cut to fit.
void jpeg_output_message(j_common_ptr info) {
    auto* errors = reinterpret_cast<JpegErrorManager*>(info->err);
    char text[JMSG_LENGTH_MAX];
    info->err->format_message(info, text);
    std::snprintf(errors->text, sizeof errors->text, "%s", text);
}

// Negative levels are warnings about damaged data, the others trace messages. At trace level 0 the
// first warning of an image is shown, later ones are just counted, and trace messages of level 1
// and up are dropped.
void jpeg_emit_message(j_common_ptr info, int level) {
    jpeg_error_mgr* manager = info->err;
    const bool show = level < 0 ? (manager->num_warnings == 0 || manager->trace_level >= 3)
                                : manager->trace_level >= level;
    // Counted after show is worked out; the other way round the first warning would find a count
    // of 1 and be suppressed.
    if (level < 0) manager->num_warnings++;
    if (!show) return;
    char text[JMSG_LENGTH_MAX + LIBRARY_TEXT_SIZE] = {};
    manager->format_message(info, text);
    text[LIBRARY_TEXT_SIZE - 1] = '\0';
    raise_message(MC_JPEG_ERROR, MSG_INFO | MSG_QUIET_OK, text);
}

// The library requires that this method does not return. The jump needs a live frame to land in,
// so compress_image, start_decoding and read_rows each arm the buffer before the library calls
// that can fail.
[[noreturn]] void jpeg_error_exit(j_common_ptr info) {
    jpeg_output_message(info);
    std::longjmp(reinterpret_cast<JpegErrorManager*>(info->err)->jump, 1);
}

void install_error_manager(JpegErrorManager* errors) {
    std::memset(errors, 0, sizeof *errors);
    // Fills in the default methods, so it has to run before the three replacements below; after
    // them it would undo them.
    jpeg_std_error(&errors->manager);
    errors->manager.error_exit = jpeg_error_exit;
    errors->manager.emit_message = jpeg_emit_message;
    errors->manager.output_message = jpeg_output_message;
}

// The stream a codec works on: a unit given by keyword, or a file the codec
// opens on a unit of its own (owned), which it alone closes.
struct CodecStream {
    int32_t unit = 0;
    bool owned = false;
    // Borrowed from the unit's record; it is closed through the unit and not with fclose.
    FILE* stream = nullptr;
};

// With a unit given, name is not looked at, so callers can pass positional[0] even where that is
// the image. Otherwise a unit number is allocated, the file is opened on it, and the caller has to
// hand the result to close_codec_stream.
CodecStream open_codec_stream(int32_t unit_given, int32_t unit, VariableRecord* name, bool writing) {
    CodecStream s;
    if (unit_given) {
        unit_check(MSG_IO_ERROR, unit, writing ? WRITE_NEEDS : READ_NEEDS);
        unit_set_transfer_mode(unit, 1);
        s.unit = unit;
    } else {
        if (name->type != TYPE_STRING) raise_message_var(MC_MUST_BE_STRING, name, MSG_ERROR);
        if (name->flags & VAR_ARRAY) raise_message_var(MC_MUST_BE_SCALAR, name, MSG_ERROR);
        VariableRecord number{};
        number.type = TYPE_INT32;
        VariableRecord* numbers[1] = {&number};
        unit_allocate_numbers(1, numbers);
        VariableRecord* request[2] = {&number, name};
        try {
            unit_open(MSG_IO_ERROR, request, nullptr, writing ? UNIT_ACCESS_WRITE : UNIT_ACCESS_READ, OPEN_BINARY,
                      2);
        } catch (UnwindSignal&) {
            // The open failed, so the number allocated above is given back. A second failure while
            // doing so is swallowed, and the caller sees the first one.
            try {
                unit_free_numbers(1, numbers);
            } catch (UnwindSignal&) {
            }
            throw;
        }
        s.unit = number.value.int32_value;
        s.owned = true;
    }
    s.stream = unit_record(s.unit)->stream;
    return s;
}

// Can be called twice: owned is cleared before the unit is freed, so the scope guard does nothing
// after an error path that has closed the stream already. A unit given by keyword stays open.
void close_codec_stream(CodecStream& s) {
    if (!s.owned) return;
    s.owned = false;
    VariableRecord number{};
    number.type = TYPE_INT32;
    number.value.int32_value = s.unit;
    VariableRecord* numbers[1] = {&number};
    unit_free_numbers(1, numbers);
}

// Row r of the picture (0 the top) is array row h - 1 - r unless the rows
// run top down.
inline int32_t array_row(int32_t picture_row, int32_t height, bool top_down) {
    // With height 4, picture row 0 is array row 3 and picture row 3 is array row 0.
    return top_down ? picture_row : height - 1 - picture_row;
}

// ---------------------------------------------------------------------------
// Writer
// ---------------------------------------------------------------------------
struct CompressJob {
    JpegErrorManager errors;
    jpeg_compress_struct info;
    FILE* stream;
    // Not owned: the data of the byte array that the builtin holds until the job is done.
    const uint8_t* pixels;
    int32_t width, height, interleave, quality, progressive, top_down;
    uint8_t* scratch;   // 3 * width bytes for line and plane interleave
};

// Returns 0, or 1 after a library error (the text in the job).
int compress_image(CompressJob* job) {
    // Keep objects with destructors out of this function, since a longjmp from the library would
    // skip them. State that must survive the jump belongs in the job.
    jpeg_compress_struct* info = &job->info;
    install_error_manager(&job->errors);
    // Set before jpeg_create_compress, which reports its own failures through it.
    info->err = &job->errors.manager;
    // setjmp gives 0 when armed and 1 when jpeg_error_exit jumps back. The object is then
    // destroyed here, whatever stage the compression had reached.
    if (setjmp(job->errors.jump) != 0) {
        jpeg_destroy_compress(info);
        return 1;
    }
    jpeg_create_compress(info);
    jpeg_stdio_dest(info, job->stream);
    info->image_width = static_cast<JDIMENSION>(job->width);
    info->image_height = static_cast<JDIMENSION>(job->height);
    info->input_components = job->interleave ? 3 : 1;
    info->in_color_space = job->interleave ? JCS_RGB : JCS_GRAYSCALE;
    // The defaults depend on the input colour space, so the image description comes first; quality
    // and progression adjust these defaults and come after.
    jpeg_set_defaults(info);
    jpeg_set_quality(info, job->quality, FALSE);
    if (job->progressive) jpeg_simple_progression(info);
    jpeg_start_compress(info, TRUE);
    // Held in 64 bits so that the pixel offsets below are not computed in 32.
    const int64_t w = job->width, h = job->height;
    for (int32_t r = 0; r < job->height; ++r) {
        const int64_t row = array_row(r, job->height, job->top_down != 0);
        JSAMPROW pointer;
        switch (job->interleave) {
        // Grey and pixel-interleaved rows already have the layout the library wants and are read
        // straight from the array. The cast is there because JSAMPROW is not const; the compressor
        // does not write to the row.
        case 0: pointer = const_cast<JSAMPROW>(job->pixels + row * w); break;
        case 1: pointer = const_cast<JSAMPROW>(job->pixels + row * w * 3); break;
        case 2:   // [w, 3, h]
            // With w = 4, element x = 3, c = 2 of row 1 is at (1 * 3 + 2) * 4 + 3 = 23 and goes to
            // scratch[3 * 3 + 2], that is scratch[11].
            for (int64_t x = 0; x < w; ++x)
                for (int64_t c = 0; c < 3; ++c) job->scratch[x * 3 + c] = job->pixels[(row * 3 + c) * w + x];
            pointer = job->scratch;
            break;
        default:   // [w, h, 3]
            // Each colour is a plane of w * h bytes here: with w = 4 and h = 2, element x = 3, c =
            // 2 of row 1 is at (2 * 2 + 1) * 4 + 3 = 23.
            for (int64_t x = 0; x < w; ++x)
                for (int64_t c = 0; c < 3; ++c) job->scratch[x * 3 + c] = job->pixels[(c * h + row) * w + x];
            pointer = job->scratch;
            break;
        }
        jpeg_write_scanlines(info, &pointer, 1);
    }
    // Writes out what the library still holds, so it must precede the destroy; a failure here also
    // returns through the setjmp above.
    jpeg_finish_compress(info);
    jpeg_destroy_compress(info);
    return 0;
}

// Targets of the keyword table, shared by successive calls; the builtin copies them into locals
// right after parsing.
int32_t write_order = 0, write_progressive = 0, write_quality = 75, write_true = 0, write_unit = 0;
int32_t write_unit_given = 0, write_quality_given = 0;

KeywordDescriptor write_keywords[] = {
    {"ORDER", TYPE_INT32, 1, KW_CLEAR, nullptr, &write_order},
    {"PROGRESSIVE", TYPE_INT32, 1, KW_CLEAR, nullptr, &write_progressive},
    {"QUALITY", TYPE_INT32, 1, 0, &write_quality_given, &write_quality},
    {"TRUE", TYPE_INT32, 1, KW_CLEAR, nullptr, &write_true},
    {"UNIT", TYPE_INT32, 1, KW_CLEAR, &write_unit_given, &write_unit},
    {nullptr, 0, 0, 0, nullptr, nullptr},
};

// ---------------------------------------------------------------------------
// Reader
// ---------------------------------------------------------------------------
struct DecompressJob {
    JpegErrorManager errors;
    jpeg_decompress_struct info;
    // True while info holds a live library object. It decides whether a destroy is due and whether
    // a continued read is possible.
    bool created;
    FILE* stream;
    int32_t unit;
    // options
    int32_t grayscale, quantize, colours, dither, two_pass, reuse;
    // results of the header
    int32_t width, height, components, precision;
};

// The continuation buffer: one decompression object kept between calls,
// together with the unit and stream it reads, so that the next image of the
// same stream continues where the last one ended.
DecompressJob kept_decoder;

// Run before kept_decoder is set up for a new stream and when a started image is abandoned.
// Without a live object it does nothing.
void forget_kept_decoder() {
    if (kept_decoder.created) jpeg_destroy_decompress(&kept_decoder.info);
    kept_decoder.created = false;
}

// Header and start of decompression; 0, or 1 after a library error (the
// object is then destroyed).
int start_decoding(DecompressJob* job) {
    jpeg_decompress_struct* info = &job->info;
    // A reused object keeps its error manager, its source and the bytes already buffered from the
    // stream; a new one would lose the start of the next image.
    if (!job->reuse) {
        install_error_manager(&job->errors);
        info->err = &job->errors.manager;
    }
    // Armed for a reused object too, because the buffer filled in an earlier call refers to a
    // frame that has returned.
    if (setjmp(job->errors.jump) != 0) {
        jpeg_destroy_decompress(info);
        job->created = false;
        return 1;
    }
    if (!job->reuse) {
        jpeg_create_decompress(info);
        job->created = true;
        jpeg_stdio_src(info, job->stream);
    }
    // Starts the count afresh, so that the first warning of this image is shown even if an earlier
    // image had some.
    job->errors.manager.num_warnings = 0;
    // Reading the header also sets the decompression defaults, so the output options have to be
    // stored after it. TRUE turns a stream without an image into a library error.
    jpeg_read_header(info, TRUE);
    if (job->grayscale) info->out_color_space = JCS_GRAYSCALE;
    if (job->quantize) {
        info->quantize_colors = TRUE;
        info->desired_number_of_colors = job->colours;
        info->dither_mode = job->dither == 0 ? JDITHER_NONE : job->dither == 2 ? JDITHER_ORDERED : JDITHER_FS;
        info->two_pass_quantize = job->two_pass ? TRUE : FALSE;
    }
    job->precision = info->data_precision;
    // Gives the output size before decompression starts. Quantised output has one component, the
    // colour index, and so becomes a two-dimensional array.
    jpeg_calc_output_dimensions(info);
    job->width = static_cast<int32_t>(info->output_width);
    job->height = static_cast<int32_t>(info->output_height);
    job->components = info->output_components;
    // Tested before jpeg_start_decompress, which allocates the working memory. The product needs
    // 64 bits: 60000 x 60000 x 3 is 10800000000. No jump is involved, so the text and the destroy
    // are done by hand.
    if (static_cast<int64_t>(job->width) * job->height * job->components > sample_limit()) {
        std::snprintf(job->errors.text, sizeof job->errors.text, "image of %d x %d is too large", job->width,
                      job->height);
        jpeg_destroy_decompress(info);
        job->created = false;
        return 1;
    }
    jpeg_start_decompress(info);
    return 0;
}

// Reads the rows into the output (layout by interleave for three
// components) and finishes; destroys the object unless it is kept.
int read_rows(DecompressJob* job, uint8_t* out, uint8_t* scratch, int32_t interleave, int32_t top_down,
              int32_t keep) {
    jpeg_decompress_struct* info = &job->info;
    // The frame armed in start_decoding is gone, so the buffer is armed again before the first
    // row.
    if (setjmp(job->errors.jump) != 0) {
        jpeg_destroy_decompress(info);
        job->created = false;
        return 1;
    }
    const int64_t w = job->width, h = job->height;
    while (info->output_scanline < info->output_height) {
        // output_scanline counts the rows read so far, which makes it the picture row about to be
        // read; jpeg_read_scanlines advances it.
        const int64_t row = array_row(static_cast<int32_t>(info->output_scanline), job->height, top_down != 0);
        JSAMPROW pointer;
        // Grey, quantised and pixel-interleaved rows are decoded in place. The other two layouts
        // pass through scratch, one row at a time.
        const bool direct = job->components == 1 || interleave == 1;
        pointer = direct ? out + row * w * job->components : scratch;
        // Leaving early does not pass as success: jpeg_finish_decompress reports an error when
        // rows are still unread.
        if (jpeg_read_scanlines(info, &pointer, 1) != 1) break;
        if (direct) continue;
        for (int64_t x = 0; x < w; ++x)
            for (int64_t c = 0; c < 3; ++c) {
                // The inverse of the copies in compress_image: layout 2 puts the three colours of
                // a row one after the other, w bytes each, and layout 3 puts them in separate
                // planes.
                const uint8_t v = scratch[x * 3 + c];
                if (interleave == 2) out[(row * 3 + c) * w + x] = v;
                else out[(c * h + row) * w + x] = v;
            }
    }
    // Ends this image but leaves the object able to read another header, which is what a kept
    // decoder does on the next call.
    jpeg_finish_decompress(info);
    if (!keep) {
        jpeg_destroy_decompress(info);
        job->created = false;
    }
    return 0;
}

int32_t read_colours = 0, read_dither = 1, read_grayscale = 0, read_order = 0, read_true = 0;
int32_t read_two_pass = 0, read_unit = 0;
int32_t read_colours_given = 0, read_dither_given = 0, read_true_given = 0, read_unit_given = 0;
int32_t read_buffer_given = 0;
// Refers to the caller's own variable, as the reader stores 1 through it.
VariableRecord* read_buffer = nullptr;

KeywordDescriptor read_keywords[] = {
    {"BUFFER", TYPE_UNDEFINED, 1, KW_BY_REFERENCE | KW_CLEAR, &read_buffer_given, &read_buffer},
    {"COLORS", TYPE_INT32, 1, KW_CLEAR, &read_colours_given, &read_colours},
    {"DITHER", TYPE_INT32, 1, 0, &read_dither_given, &read_dither},
    {"GRAYSCALE", TYPE_INT32, 1, KW_CLEAR, nullptr, &read_grayscale},
    {"ORDER", TYPE_INT32, 1, KW_CLEAR, nullptr, &read_order},
    {"TRUE", TYPE_INT32, 1, KW_CLEAR, &read_true_given, &read_true},
    {"TWO_PASS_QUANTIZE", TYPE_INT32, 1, KW_CLEAR, nullptr, &read_two_pass},
    {"UNIT", TYPE_INT32, 1, KW_CLEAR, &read_unit_given, &read_unit},
    {nullptr, 0, 0, 0, nullptr, nullptr},
};

// The colour map as a byte array [n, 3] (a grey map fills all three columns).
VariableRecord* colour_map_to_array(const jpeg_decompress_struct* info) {
    int32_t dims[2] = {info->actual_number_of_colors, 3};
    // Without a map the map argument receives an empty string.
    if (dims[0] <= 0 || info->colormap == nullptr) return new_string_temporary("");
    VariableRecord* map = new_array_temporary(TYPE_BYTE, 2, dims, true);
    auto* data = static_cast<uint8_t*>(map->value.array.descriptor->data);
    for (int32_t c = 0; c < 3; ++c) {
        // A grey map has row 0 alone, so rows 1 and 2 must not be read.
        const int32_t source = info->out_color_components == 1 ? 0 : c;
        // Column c starts at c * n: with 16 colours, component 2 of colour 5 is element 2 * 16 + 5
        // = 37.
        for (int32_t i = 0; i < dims[0]; ++i) data[c * dims[0] + i] = info->colormap[source][i];
    }
    return map;
}

const BuiltinEntry jpeg_procedure_entries[] = {
    {jpeg_reader_builtin, "READ_JPEG", 1, 3, BUILTIN_ACCEPTS_KEYWORDS, 0},
    {jpeg_writer_builtin, "WRITE_JPEG", 1, 2, BUILTIN_ACCEPTS_KEYWORDS, 0},
};

}  // namespace

const BuiltinTable jpeg_builtin_procedures = {jpeg_procedure_entries,
                                              static_cast<int32_t>(std::size(jpeg_procedure_entries))};

VariableRecord* jpeg_writer_builtin(int32_t argc, VariableRecord** argv, const char* keywords) {
    // QUALITY has no KW_CLEAR in the table, so the default is put back before each parse;
    // otherwise the value of an earlier call could remain.
    write_quality = 75;
    VariableRecord* positional[MAX_CALL_ARGUMENTS] = {nullptr};
    ArgumentRecord record{argc, argv, keywords, write_keywords, positional, 1};
    const int32_t given = process_arguments(&record);
    const int32_t unit_given = write_unit_given, unit = write_unit, interleave = write_true;
    const int32_t quality = write_quality, progressive = write_progressive, top_down = write_order;
    // With UNIT there is no file name, and the image moves to position 0.
    const int32_t first_data = unit_given ? 0 : 1;
    if (given <= first_data) raise_message(MC_WRONG_ARGUMENT_COUNT, MSG_ERROR);
    if (interleave < 0 || interleave > 3) raise_message(MC_CONFLICTING_KEYWORDS, MSG_ERROR);
    VariableRecord* image = positional[first_data];
    if (!(image->flags & VAR_ARRAY)) raise_message_var(MC_MUST_BE_ARRAY, image, MSG_ERROR);
    const ArrayDescriptor* shape = image->value.array.descriptor;
    const int32_t wanted = interleave ? 3 : 2;
    if (shape->dimension_count != wanted)
        raise_message(MC_WRONG_DIMENSION_COUNT, MSG_ERROR, static_cast<int>(shape->dimension_count),
                      variable_display_name(image));
    const int32_t* d = shape->dimensions;
    // Right for [w, h] and [w, h, 3]; the lines below pick other dimensions for the remaining
    // layouts. Dimensions 3, 640, 480 with interleave 1 give width 640 and height 480.
    int32_t width = d[0], height = d[1];
    if (interleave == 1) width = d[1], height = d[2];
    if (interleave == 1 && d[0] != 3) raise_message(MC_WRONG_DIMENSION_COUNT, MSG_ERROR, 3, variable_display_name(image));
    if (interleave == 2 && d[1] != 3) raise_message(MC_WRONG_DIMENSION_COUNT, MSG_ERROR, 3, variable_display_name(image));
    if (interleave == 2) height = d[2];
    if (interleave == 3 && d[2] != 3) raise_message(MC_WRONG_DIMENSION_COUNT, MSG_ERROR, 3, variable_display_name(image));
    // Tested before the file is opened, so an oversized image does not create one.
    if (width > JPEG_MAX_DIMENSION || height > JPEG_MAX_DIMENSION)
        raise_message(MC_JPEG_ERROR, MSG_IO_ERROR, "image too large");

    // The guards run in reverse order of their making, so the bytes outlive the job and the stream
    // that use them.
    VariableRecord* bytes = convert_to_type(image, TYPE_BYTE);
    ScopeGuard release_bytes([&] { release_if_temporary(bytes, image); });
    CodecStream stream = open_codec_stream(unit_given, unit, positional[0], true);
    ScopeGuard close_stream([&] { close_codec_stream(stream); });
    VariableRecord* scratch_node = nullptr;
    // One row of w pixels. Layouts 0 and 1 need no scratch and leave the node null, which the
    // guard tests.
    uint8_t* scratch = interleave >= 2 ? static_cast<uint8_t*>(scratch_array(&scratch_node, 3 * width, 1)) : nullptr;
    ScopeGuard release_scratch([&] { if (scratch_node != nullptr) release_temporary(scratch_node); });

    // The braces zero the record; destroying the object after a failed creation relies on that.
    auto* job = new CompressJob{};
    ScopeGuard free_job([&] { delete job; });
    job->stream = stream.stream;
    job->pixels = static_cast<const uint8_t*>(bytes->value.array.descriptor->data);
    job->width = width;
    job->height = height;
    job->interleave = interleave;
    job->quality = quality;
    job->progressive = progressive;
    job->top_down = top_down;
    job->scratch = scratch;
    // The stream is closed before the message is raised; the guard then finds owned cleared.
    if (compress_image(job) != 0) {
        std::string text = job->errors.text;
        close_codec_stream(stream);
        raise_message(MC_JPEG_ERROR, MSG_IO_ERROR, text.c_str());
    }
    // The caller's unit stays open, so its buffered data is pushed out here; closing does that for
    // an owned one.
    if (!stream.owned) std::fflush(stream.stream);
    return nullptr;
}

VariableRecord* jpeg_reader_builtin(int32_t argc, VariableRecord** argv, const char* keywords) {
    // DITHER has no KW_CLEAR either, so Floyd-Steinberg is restored for each call.
    read_dither = 1;
    VariableRecord* positional[MAX_CALL_ARGUMENTS] = {nullptr};
    ArgumentRecord record{argc, argv, keywords, read_keywords, positional, 1};
    const int32_t given = process_arguments(&record);
    const int32_t unit_given = read_unit_given, unit = read_unit;
    const int32_t true_given = read_true_given, grayscale = read_grayscale, top_down = read_order;
    const int32_t colours_given = read_colours_given, two_pass = read_two_pass;
    int32_t colours = read_colours, dither = read_dither, interleave = read_true;
    VariableRecord* buffer = read_buffer_given ? read_buffer : nullptr;
    // COLORS and GRAYSCALE yield one component per pixel, which leaves TRUE nothing to interleave.
    // BUFFER needs UNIT, because a file opened here is closed on return and could not be
    // continued.
    if ((colours_given && true_given) || (grayscale && true_given) || (buffer != nullptr && !unit_given))
        raise_message(MC_CONFLICTING_KEYWORDS, MSG_ERROR);
    const int32_t first = unit_given ? 0 : 1;
    if (given <= first) raise_message(MC_WRONG_ARGUMENT_COUNT, MSG_ERROR);
    VariableRecord* output = positional[first];
    if (output->flags & VAR_NOT_NAMED) raise_message_var(MC_MUST_BE_NAMED_VARIABLE, output, MSG_ERROR);
    VariableRecord* map_target = given > first + 1 ? positional[first + 1] : nullptr;
    if (map_target != nullptr && (map_target->flags & VAR_NOT_NAMED))
        raise_message_var(MC_MUST_BE_NAMED_VARIABLE, map_target, MSG_ERROR);
    if (!true_given || interleave < 1 || interleave > 3) interleave = 1;
    // A map argument alone also asks for quantising, with 256 colours.
    const bool quantize = colours_given || map_target != nullptr;
    if (!colours_given) colours = 256;
    // COLORS 3 becomes 8 and 300 becomes 256.
    colours = colours < 8 ? 8 : colours > 256 ? 256 : colours;
    if (dither < 0 || dither > 2) dither = 1;

    CodecStream stream = open_codec_stream(unit_given, unit, positional[0], false);
    ScopeGuard close_stream([&] { close_codec_stream(stream); });

    // The continuation buffer is bound to the unit and stream it was made for.
    const bool reuse = buffer != nullptr && buffer->type != TYPE_UNDEFINED && !(buffer->flags & VAR_ARRAY) &&
                       scalar_as_int32(buffer) == 1;
    // The caller's variable holds just the number 1, while the decoder itself is in kept_decoder.
    // The read is refused if that decoder has been destroyed or now serves another unit or stream.
    if (reuse && (!kept_decoder.created || kept_decoder.unit != stream.unit || kept_decoder.stream != stream.stream))
        raise_message(MC_JPEG_ERROR, MSG_IO_ERROR, "the continuation buffer belongs to another unit or file");
    DecompressJob* job;
    DecompressJob* fresh = nullptr;
    if (buffer != nullptr) {
        // The earlier decoder is destroyed before its record is set up again, or its memory would
        // be lost.
        if (!reuse) forget_kept_decoder();
        job = &kept_decoder;
    } else {
        job = fresh = new DecompressJob{};
    }
    // start_decoding and read_rows clear created when they destroy the object, so a destroy is due
    // here on paths that leave between the two. A kept decoder is not touched.
    ScopeGuard free_job([&] {
        if (fresh != nullptr) {
            if (fresh->created) jpeg_destroy_decompress(&fresh->info);
            delete fresh;
        }
    });
    job->stream = stream.stream;
    job->unit = stream.unit;
    job->grayscale = grayscale;
    job->quantize = quantize;
    job->colours = colours;
    job->dither = dither;
    job->two_pass = two_pass;
    job->reuse = reuse ? 1 : 0;
    // Used after start_decoding or read_rows returned 1, when the library object is already
    // destroyed.
    auto fail = [&]() {
        std::string text = job->errors.text;
        close_codec_stream(stream);
        raise_message(MC_JPEG_ERROR, MSG_IO_ERROR, text.c_str());
    };
    if (start_decoding(job) != 0) fail();
    // Set once the header has been read, so a failed start leaves the variable as it was.
    if (buffer != nullptr) {
        const int32_t one = 1;
        set_scalar(buffer, TYPE_INT32, &one);
    }
    if (job->precision != 8) raise_message(MC_JPEG_PRECISION, MSG_CONTINUE);

    VariableRecord* image;
    try {
        if (job->components == 1) {
            int32_t dims[2] = {job->width, job->height};
            image = new_array_temporary(TYPE_BYTE, 2, dims, true);
            keep_dimensions(image, 2, dims);
        } else {
            int32_t dims[3];
            if (interleave == 1) dims[0] = 3, dims[1] = job->width, dims[2] = job->height;
            else if (interleave == 2) dims[0] = job->width, dims[1] = 3, dims[2] = job->height;
            else dims[0] = job->width, dims[1] = job->height, dims[2] = 3;
            image = new_array_temporary(TYPE_BYTE, 3, dims, true);
            keep_dimensions(image, 3, dims);
        }
    } catch (UnwindSignal&) {
        // The kept decoder has started an image whose rows will not be read, so it could not take
        // the next header and is dropped.
        if (buffer != nullptr) forget_kept_decoder();
        throw;
    }
    ScopeGuard release_image([&] { if (image != nullptr) release_temporary(image); });
    VariableRecord* scratch_node = nullptr;
    uint8_t* scratch = static_cast<uint8_t*>(scratch_array(&scratch_node, 3 * job->width + 1, 1));
    ScopeGuard release_scratch([&] { release_temporary(scratch_node); });
    const int32_t components = job->components;
    // Must precede read_rows: with 4 components a row decoded in place would take 4 * w bytes
    // where the array has 3 * w.
    if (components != 1 && components != 3) {
        if (buffer != nullptr) forget_kept_decoder();
        raise_message(MC_JPEG_ERROR, MSG_IO_ERROR, "unsupported number of colour components");
    }
    // The map is taken before finishing (the library frees it then).
    VariableRecord* map = nullptr;
    if (map_target != nullptr && job->info.quantize_colors) map = colour_map_to_array(&job->info);
    ScopeGuard release_map([&] { if (map != nullptr) release_temporary(map); });
    if (read_rows(job, static_cast<uint8_t*>(image->value.array.descriptor->data), scratch, interleave, top_down,
                  buffer != nullptr ? 1 : 0) != 0)
        fail();
    // Both arguments are assigned after the last row, so a library error leaves them unchanged.
    // The guarded pointer is cleared first, so that the guard does not release what copy_variable
    // was given.
    if (map_target != nullptr && map != nullptr) {
        VariableRecord* done = map;
        map = nullptr;
        copy_variable(done, map_target);
    }
    VariableRecord* done = image;
    image = nullptr;
    copy_variable(done, output);
    return nullptr;
}
