// LZW image data of GIF-style files: variable-width codes packed least
// significant bit first into sub-blocks of at most 255 bytes.
#include "io/image/lzw_image_data.h"

#include <cerrno>
#include <cstring>
#include <iterator>
#include <vector>

#include "include/builtin_api.h"
#include "include/file_unit_types.h"
#include "io/file_units.h"

namespace {

// Decodes and encodes the code stream of one image and offers both as builtins on an open unit.
// lzw_decode draws codes from BitInput, expands them through a prefix and suffix table and hands
// the pixels to PixelOutput; lzw_encode looks up the longest known string in a hash table and
// packs codes into BitOutput. Both go through the image from its last row to its first. The two
// must widen their codes at the same point of the stream, so a change to one width rule needs the
// matching change in the other. Failures come back as message codes for raise_unit_error.
constexpr int32_t MAX_BITS = 12;
constexpr int32_t TABLE_SIZE = 1 << MAX_BITS;   // 4096 codes
// A prime above the 3838 strings the table can hold (codes 258 to 4095), so probing with a fixed
// step reaches each slot and finds a free one.
constexpr int32_t HASH_SIZE = 5003;
constexpr int32_t WRITE_CODE_SIZE = 8;

// Bit input from the sub-blocks.
struct BitInput {
    FILE* stream;
    uint8_t block[256];
    int32_t block_length = 0, block_position = 0;
    uint32_t bits = 0;
    int32_t bit_count = 0;
    bool ended = false;   // the zero-length block came before the end code
    // Set for a read failure or a file that ends inside the data; it stays 0 when the data ended
    // with a zero-length block.
    int32_t error = 0;

    // Reads a new sub-block when the last one is used up; its count is at most 255, so it fits the
    // buffer. Once ended is set, nothing more is taken from the stream.
    int32_t next_byte() {
        if (block_position >= block_length) {
            if (ended) return -1;
            const int count = std::fgetc(stream);
            if (count == EOF) {
                error = std::ferror(stream) ? MC_READ_ERROR : MC_END_OF_FILE;
                return -1;
            }
            if (count == 0) {
                ended = true;
                return -1;
            }
            if (std::fread(block, 1, static_cast<size_t>(count), stream) != static_cast<size_t>(count)) {
                error = std::ferror(stream) ? MC_READ_ERROR : MC_END_OF_FILE;
                return -1;
            }
            block_length = count;
            block_position = 0;
        }
        return block[block_position++];
    }

    // The next code of width bits, or -1 when the data ends.
    int32_t next_code(int32_t width) {
        // At most 11 bits are left when a byte is added, so no more than 19 are held. At width 9
        // the bytes 0x00 and 0x03 make 0x300: the code is 0x100 = 256, and a 1 stays behind in the
        // remaining 7 bits.
        while (bit_count < width) {
            const int32_t byte = next_byte();
            if (byte < 0) return -1;
            bits |= static_cast<uint32_t>(byte) << bit_count;
            bit_count += 8;
        }
        const int32_t code = static_cast<int32_t>(bits & ((1u << width) - 1));
        bits >>= width;
        bit_count -= width;
        return code;
    }
};

// Pixel output into the rows, last row first; row 0 may be filled a second
// time only as far as its end.
struct PixelOutput {
    uint8_t* image;
    int64_t row_bytes, row_count;
    int64_t row, column = 0;
    bool wrapped = false;
    int64_t written = 0;

    // false when the image is full a second time.
    bool put(uint8_t pixel) {
        // With 3 bytes a row and 2 rows the pixels go to offsets 3, 4, 5, 0, 1, 2. Pixels 7 to 9
        // overwrite row 0, and the ninth returns false.
        image[row * row_bytes + column] = pixel;
        ++written;
        if (++column < row_bytes) return true;
        column = 0;
        if (row > 0) {
            --row;
            return true;
        }
        if (wrapped) return false;
        wrapped = true;
        return true;
    }
};

}  // namespace

int32_t lzw_decode(FILE* stream, uint8_t* image, int64_t row_bytes, int64_t row_count, bool* short_picture) {
    *short_picture = false;
    const int first = std::fgetc(stream);
    if (first == EOF) return std::ferror(stream) ? MC_READ_ERROR : MC_END_OF_FILE;
    const int32_t code_size = first;
    if (code_size < 2 || code_size > 9) return MC_LZW_CODE_SIZE;
    // put stores a pixel before it tests the bounds, so an image without room must not reach the
    // loop.
    if (row_bytes <= 0 || row_count <= 0) return 0;

    std::vector<uint16_t> prefix(TABLE_SIZE, 0);
    std::vector<uint8_t> suffix(TABLE_SIZE, 0);
    std::vector<uint8_t> stack(TABLE_SIZE, 0);
    // For code size 8 the roots are 0 to 255, clear is 256, end is 257 and the first string gets
    // 258; codes start at 9 bits.
    const int32_t clear = 1 << code_size, end = clear + 1;
    for (int32_t i = 0; i < clear; ++i) suffix[static_cast<size_t>(i)] = static_cast<uint8_t>(i);

    BitInput input{stream, {}, 0, 0, 0, 0, false, 0};
    PixelOutput output{image, row_bytes, row_count, row_count - 1};
    int32_t width = code_size + 1, next = clear + 2;
    int32_t previous = -1;
    uint8_t first_pixel = 0;
    const int64_t total = row_bytes * row_count;
    for (;;) {
        int32_t code = input.next_code(width);
        if (code < 0) break;
        if (code == end) break;
        // The code after a clear must be a root and enters no string, as it has no predecessor.
        // Several clears in a row act as one.
        if (code == clear) {
            width = code_size + 1;
            next = clear + 2;
            do code = input.next_code(width);
            while (code == clear);
            if (code < 0 || code == end) break;
            if (code >= next) return MC_LZW_CORRUPT;
            first_pixel = static_cast<uint8_t>(code);
            previous = code;
            if (!output.put(first_pixel)) return MC_LZW_TOO_MANY_PIXELS;
            continue;
        }
        // A code equal to next names the string about to be entered, which needs a previous code;
        // a larger one names nothing.
        if (code > next || (code == next && previous < 0)) return MC_LZW_CORRUPT;
        int32_t depth = 0;
        int32_t current = code;
        if (code == next) {
            // That string is the previous one followed by its own first pixel. Pixels 7 7 7 arrive
            // as codes 7 and 258: 258 is not entered yet, so 7 is pushed, then the previous string
            // 7, and 258 becomes 7 7.
            stack[static_cast<size_t>(depth++)] = first_pixel;
            current = previous;
        }
        // Collects the string back to front. A prefix is smaller than the code it belongs to, so
        // the walk comes down to a root.
        while (current >= clear) {
            if (depth >= TABLE_SIZE) return MC_LZW_CORRUPT;
            stack[static_cast<size_t>(depth++)] = suffix[static_cast<size_t>(current)];
            current = prefix[static_cast<size_t>(current)];
        }
        if (depth >= TABLE_SIZE) return MC_LZW_CORRUPT;
        first_pixel = suffix[static_cast<size_t>(current)];
        stack[static_cast<size_t>(depth++)] = first_pixel;
        // A full table stays as it is until the next clear.
        if (previous >= 0 && next < TABLE_SIZE) {
            prefix[static_cast<size_t>(next)] = static_cast<uint16_t>(previous);
            suffix[static_cast<size_t>(next)] = first_pixel;
            ++next;
            // Once 511 is entered next is 512, so the following code has 10 bits.
            if (next >= (1 << width) && width < MAX_BITS) ++width;
        }
        previous = code;
        while (depth > 0)
            if (!output.put(stack[static_cast<size_t>(--depth)])) return MC_LZW_TOO_MANY_PIXELS;
    }
    // The loop also ends when no code could be read. A zero-length block is accepted without an
    // end code, and the pixel count then decides whether the picture is short.
    if (input.error != 0) return input.error;
    *short_picture = output.written < total;
    return 0;
}

namespace {

struct BitOutput {
    FILE* stream;
    uint8_t block[256];
    int32_t length = 0;
    uint32_t bits = 0;
    int32_t bit_count = 0;
    // Stays set after a failed write and is tested once, at the end of lzw_encode.
    bool failed = false;

    void flush_block() {
        // An empty block must not be written, because a count of 0 would end the image data.
        if (length == 0) return;
        const uint8_t count = static_cast<uint8_t>(length);
        if (std::fwrite(&count, 1, 1, stream) != 1 ||
            std::fwrite(block, 1, static_cast<size_t>(length), stream) != static_cast<size_t>(length))
            failed = true;
        length = 0;
    }
    void put_byte(uint8_t byte) {
        block[length++] = byte;
        if (length == 255) flush_block();
    }
};

}  // namespace

// current is the code of the longest string matched so far. When that string plus the next pixel
// is not in the table, current is written, the pair is entered under the next free code, and the
// pixel starts a new string.
int32_t lzw_encode(FILE* stream, const uint8_t* image, int64_t row_bytes, int64_t row_count) {
    const int32_t clear = 1 << WRITE_CODE_SIZE, end = clear + 1;
    std::vector<uint16_t> hash_codes(HASH_SIZE, 0), hash_prefix(HASH_SIZE, 0);
    std::vector<uint8_t> hash_suffix(HASH_SIZE, 0);
    BitOutput out{stream, {}, 0, 0, 0, false};
    int32_t width = WRITE_CODE_SIZE + 1, limit = (1 << width) - 1, next = clear + 2;
    bool clearing = false;

    auto output = [&](int32_t code) {
        out.bits |= static_cast<uint32_t>(code) << out.bit_count;
        out.bit_count += width;
        while (out.bit_count >= 8) {
            out.put_byte(static_cast<uint8_t>(out.bits & 0xff));
            out.bits >>= 8;
            out.bit_count -= 8;
        }
        // The clear code itself still goes out at the old width; 9 bits apply from the code after
        // it.
        if (clearing) {
            width = WRITE_CODE_SIZE + 1;
            limit = (1 << width) - 1;
            clearing = false;
        } else if (next > limit && width < MAX_BITS) {
            // Both sides switch to 10 bits after the 255th code following a clear. Here 254
            // strings are entered by then, so next is 512; the decoder enters none for the first
            // code and so also stands at 512.
            ++width;
            limit = width == MAX_BITS ? TABLE_SIZE : (1 << width) - 1;
        }
    };

    const uint8_t code_size = WRITE_CODE_SIZE;
    if (std::fwrite(&code_size, 1, 1, stream) != 1) return MC_WRITE_ERROR;
    output(clear);
    int32_t current = -1;
    for (int64_t row = row_count - 1; row >= 0; --row) {
        const uint8_t* pixels = image + row * row_bytes;
        for (int64_t x = 0; x < row_bytes; ++x) {
            const int32_t c = pixels[x];
            if (current < 0) {
                current = c;
                continue;
            }
            // Pixel 255 with code 4000 gives 8080, less 5003 is slot 3077. The largest sum is
            // 8175, so one subtraction is enough.
            int32_t h = c * 16 + current;
            if (h >= HASH_SIZE) h -= HASH_SIZE;
            bool found = false;
            // 0 marks a free slot, as entered codes start at 258.
            if (hash_codes[static_cast<size_t>(h)] != 0) {
                // Slot 3 has step 5000 and leads to 6, then 9. A failed search leaves h at a free
                // slot, where the pair is entered below.
                const int32_t step = h == 0 ? 1 : HASH_SIZE - h;
                for (;;) {
                    if (hash_prefix[static_cast<size_t>(h)] == current && hash_suffix[static_cast<size_t>(h)] == c) {
                        found = true;
                        break;
                    }
                    h -= step;
                    if (h < 0) h += HASH_SIZE;
                    if (hash_codes[static_cast<size_t>(h)] == 0) break;
                }
            }
            if (found) {
                current = hash_codes[static_cast<size_t>(h)];
                continue;
            }
            output(current);
            // Code 4095 has been given out, so the table starts afresh. clearing is set before the
            // clear code is output, which resets the width. Emptying hash_codes is enough, since
            // the prefix and suffix are compared in occupied slots alone.
            if (next > TABLE_SIZE - 1) {
                std::fill(hash_codes.begin(), hash_codes.end(), 0);
                next = clear + 2;
                clearing = true;
                output(clear);
            } else {
                hash_codes[static_cast<size_t>(h)] = static_cast<uint16_t>(next++);
                hash_prefix[static_cast<size_t>(h)] = static_cast<uint16_t>(current);
                hash_suffix[static_cast<size_t>(h)] = static_cast<uint8_t>(c);
            }
            current = c;
        }
    }
    // The last string is still pending. An image without pixels gives just the clear and end
    // codes.
    if (current >= 0) output(current);
    output(end);
    // The last bits, at most 7, are padded with zeros to a byte, which must join the block before
    // it is flushed.
    if (out.bit_count > 0) out.put_byte(static_cast<uint8_t>(out.bits & 0xff));
    out.flush_block();
    // The zero-length block that ends the image data, then the GIF trailer byte.
    const uint8_t trailer[2] = {0, ';'};
    if (out.failed || std::fwrite(trailer, 1, 2, stream) != 2) return MC_WRITE_ERROR;
    return 0;
}

namespace {

// The unit and image arguments of both builtins.
int32_t unit_argument(VariableRecord* v) {
    if (v->flags & VAR_ARRAY) raise_message_var(MC_MUST_BE_SCALAR, v, MSG_ERROR);
    return scalar_as_int32(v);
}

ElementView image_argument(VariableRecord* v) {
    if (!(v->flags & VAR_ARRAY)) raise_message_var(MC_MUST_BE_ARRAY, v, MSG_ERROR);
    if (v->type == TYPE_STRING || v->type == TYPE_STRUCTURE || v->type == TYPE_POINTER || v->type == TYPE_OBJECT)
        raise_message_var(MC_MUST_BE_ARRAY, v, MSG_ERROR);
    return element_view(v, true);
}

// File errors carry the unit number and file name. The default serves MC_LZW_TOO_MANY_PIXELS, the
// one remaining code that the codec returns.
void raise_unit_error(int32_t code, int32_t unit) {
    char name[FILE_NAME_SIZE];
    unit_file_name(unit, name);
    switch (code) {
    case MC_END_OF_FILE: raise_message(MC_END_OF_FILE, MSG_IO_ERROR, static_cast<int>(unit), name); break;
    case MC_READ_ERROR: raise_message(MC_READ_ERROR, MSG_IO_ERROR, static_cast<int>(unit), name); break;
    case MC_WRITE_ERROR: raise_message(MC_WRITE_ERROR, MSG_IO_ERROR, static_cast<int>(unit), name); break;
    case MC_LZW_CODE_SIZE: raise_message(MC_LZW_CODE_SIZE, MSG_ERROR); break;
    case MC_LZW_CORRUPT: raise_message(MC_LZW_CORRUPT, MSG_ERROR); break;
    default: raise_message(MC_LZW_TOO_MANY_PIXELS, MSG_ERROR); break;
    }
}

const BuiltinEntry lzw_procedure_entries[] = {
    {lzw_read_image, "READ_LZW", 2, 2, 0, 0},
    {lzw_write_image, "WRITE_LZW", 2, 2, 0, 0},
};

}  // namespace

const BuiltinTable lzw_builtin_procedures = {lzw_procedure_entries,
                                             static_cast<int32_t>(std::size(lzw_procedure_entries))};

VariableRecord* lzw_read_image(int32_t, VariableRecord** argv, const char*) {
    const int32_t unit = unit_argument(argv[0]);
    ElementView image = image_argument(argv[1]);
    unit_check(MSG_IO_ERROR, unit, UNIT_NEED_INPUT | UNIT_NEED_NOT_XDR | UNIT_NEED_NOT_RECORDS);
    unit_set_transfer_mode(unit, 1);
    const ArrayDescriptor* shape = argv[1]->value.array.descriptor;
    const int64_t row_bytes = static_cast<int64_t>(shape->dimensions[0]) * image.element_size;
    // Later dimensions fold into the row count: 4 x 5 x 6 elements of two bytes have rows of 8
    // bytes, and 240 / 8 = 30 rows.
    const int64_t rows = row_bytes > 0 ? static_cast<int64_t>(shape->data_bytes) / row_bytes : 0;
    bool short_picture = false;
    const int32_t code =
        lzw_decode(unit_record(unit)->stream, static_cast<uint8_t*>(image.data), row_bytes, rows, &short_picture);
    // Pixels were stored as they were decoded, so after an error the image data holds those put so
    // far.
    if (code != 0) raise_unit_error(code, unit);
    if (short_picture) raise_message(MC_LZW_SHORT, MSG_CONTINUE);
    return nullptr;
}

VariableRecord* lzw_write_image(int32_t, VariableRecord** argv, const char*) {
    const int32_t unit = unit_argument(argv[0]);
    ElementView image = image_argument(argv[1]);
    unit_check(MSG_IO_ERROR, unit, UNIT_NEED_OUTPUT | UNIT_NEED_NOT_XDR | UNIT_NEED_NOT_RECORDS);
    unit_set_transfer_mode(unit, 1);
    const ArrayDescriptor* shape = argv[1]->value.array.descriptor;
    const int64_t row_bytes = static_cast<int64_t>(shape->dimensions[0]) * image.element_size;
    const int64_t rows = row_bytes > 0 ? static_cast<int64_t>(shape->data_bytes) / row_bytes : 0;
    FILE* stream = unit_record(unit)->stream;
    const int32_t code = lzw_encode(stream, static_cast<const uint8_t*>(image.data), row_bytes, rows);
    // Flushing here brings out write errors that buffering had held back.
    if (code == 0 && std::fflush(stream) != 0) raise_unit_error(MC_WRITE_ERROR, unit);
    if (code != 0) raise_unit_error(code, unit);
    return nullptr;
}
