// XDR record codecs on memory streams (exact bytes, round trips, limits,
// failures on short buffers), the element codecs of the transfer engine, the
// XDR streams of file units and the save-stream wrappers; and the binary
// paths of the transfer engine that the language cannot reach by itself:
// stored string lengths, short-read tolerance and bad record framing.
#include <gtest/gtest.h>

#include <rpc/types.h>
#include <rpc/xdr.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "core/runtime/heap.h"
#include "core/runtime/memory.h"
#include "core/runtime/messages.h"
#include "core/runtime/names_dictionaries.h"
#include "core/runtime/strings.h"
#include "core/runtime/structures.h"
#include "core/runtime/system_variables.h"
#include "core/runtime/temporaries.h"
#include "core/runtime/variables.h"
#include "core/runtime/routine_records.h"
#include "io/file_units.h"
#include "io/transfer.h"
#include "io/xdr_codecs.h"
#include "include/recovery_point.h"
#include "tests/unit/support/engine_test_support.h"

namespace {

using engine_test::read_file;

using Bytes = std::vector<uint8_t>;

// Runs a codec over a memory stream in one direction; the bytes used, or -1
// when the codec failed.
int32_t run_codec(xdr_op op, Bytes& buffer, const std::function<int32_t(XDR*)>& codec) {
    // The result is the stream position after the codec, so in the decoding direction it counts
    // the bytes consumed. Comparing it with the buffer size proves that nothing was left over. A
    // codec that returns 0 gives -1 even if it had already moved the position.
    XDR xdrs;
    // The stream works directly on the buffer's memory, so a codec must not resize it. The
    // buffer's size is the limit at which encoding or decoding starts to fail.
    xdrmem_create(&xdrs, reinterpret_cast<char*>(buffer.data()), static_cast<u_int>(buffer.size()), op);
    int32_t ok = codec(&xdrs);
    // The position has to be read before the stream is destroyed.
    int32_t used = static_cast<int32_t>(xdr_getpos(&xdrs));
    xdr_destroy(&xdrs);
    return ok ? used : -1;
}

// Encodes into a roomy buffer and returns exactly the bytes written.
Bytes encode(const std::function<int32_t(XDR*)>& codec) {
    // The 0xEE filler makes a byte that was counted but never written differ from the zero padding
    // the tests expect. An encoding of more than 1024 bytes would fail here.
    Bytes buffer(1024, 0xEE);
    int32_t used = run_codec(XDR_ENCODE, buffer, codec);
    EXPECT_GE(used, 0) << "encoding failed";
    // The check above does not end the function, so a failed run arrives here with -1. Casting
    // that to size_t would ask for a huge buffer, hence the fallback to an empty one.
    buffer.resize(used > 0 ? static_cast<size_t>(used) : 0);
    return buffer;
}

// Shifts of 24, 16, 8 and 0 put the most significant byte first whatever the host order:
// 0x01020304 becomes 01 02 03 04.
Bytes big_endian_words(std::initializer_list<uint32_t> words) {
    Bytes out;
    for (uint32_t w : words)
        for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(w >> shift));
    return out;
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A counted XDR string: its length word, then the text padded to 4 bytes.
Bytes xdr_text(const std::string& text) {
    // The length word takes four bytes, so padding the whole vector to a multiple of 4 pads the
    // text as well. "ab" gives 00 00 00 02 'a' 'b' 00 00, and an empty text gives only the zero
    // word.
    Bytes out = big_endian_words({static_cast<uint32_t>(text.size())});
    out.insert(out.end(), text.begin(), text.end());
    while (out.size() % 4) out.push_back(0);
    return out;
}

// The tests compare the result with 0 for a call that completes and with an MC_ code for one that
// raises a message.
template <typename F> int32_t unwind_code(F f) { return engine_test::any_unwind_code(f); }

// The stream is closed when the function returns, so the bytes are in the file before a unit is
// opened on it.
void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

// Record counts in unformatted files are in host byte order, unlike the words built by
// big_endian_words.
std::string host_u32(uint32_t n) { return std::string(reinterpret_cast<const char*>(&n), 4); }

// A descriptor with no text pointer or with length 0 gives an empty string, so callers can compare
// it without checking for null first.
std::string string_of(const StringDescriptor& s) {
    return s.length && s.text ? std::string(s.text, s.length) : std::string();
}

// Each test runs against the global unit table, save stream and memory counter. Values registered
// through hold and units left open are released in TearDown, which then expects the counter to be
// back at its starting value. Anything else a test allocates it must free itself.
class XdrCodecsTest : public ::testing::Test {
protected:
    void SetUp() override {
        initialize_file_units();
        last_message_state.last_code = 0;
        // Interned names are permanent: those the tests use exist beforehand.
        for (const std::string& name : {std::string("XDR_CODEC_NAME"), std::string("XDR_FOLDED_NAME"),
                                        std::string("XDR_HEADER_NAME"), std::string(128, 'N'), std::string(129, 'N')})
            intern_name(name.c_str(), 0, 0, MSG_ERROR);
        // Taken after the names are interned, because they stay allocated for good. A test that
        // interns a further name has to add it to the list above, or the balance check in TearDown
        // fails.
        start_bytes = memory_counters.bytes_in_use;
        // mkdtemp replaces the X characters in place, so the pattern must be a writable array and
        // not a pointer to a literal.
        char pattern[] = "/tmp/oriel_xdr_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        directory = pattern;
    }
    // The order matters: values and units hold counted memory, so both are released before the
    // counter is compared.
    void TearDown() override {
        for (VariableRecord& v : owned) free_variable_value(&v);
        // Several tests leave their last unit open and rely on this loop. Each close goes through
        // unwind_code so that a raised message does not skip the rest of the cleanup.
        for (int32_t n = UNIT_FIRST_USER; n <= UNIT_LAST_CHOSEN; ++n)
            if (unit_table[n]->flags & FU_OPEN) unwind_code([&] { unit_close_number(n, 0); });
        // The save stream is global, and without the reset a later test would start with it
        // pointing at a unit that is closed by now.
        save_stream = XdrSaveStream{0, 0};
        EXPECT_EQ(memory_counters.bytes_in_use, start_bytes);
        std::string command = "rm -rf '" + directory + "'";
        EXPECT_EQ(std::system(command.c_str()), 0);
    }

    std::string path(const char* name) const { return directory + "/" + name; }

    // Opens a unit on a file of the test directory with open flags.
    void open_unit(int32_t unit, const char* name, int32_t access, uint32_t open_flags) {
        // unit_open takes its unit number and file name as variable records, so both are built
        // here on the stack for the length of the call.
        VariableRecord number{};
        number.type = TYPE_INT32;
        number.value.int32_value = unit;
        std::string file = path(name);
        VariableRecord file_name{};
        file_name.type = TYPE_STRING;
        file_name.flags = VAR_CONSTANT;
        // The descriptor borrows the characters of the local string, which outlives the call. The
        // length field has 16 bits, so the path must stay below 65536 bytes.
        file_name.value.string = StringDescriptor{static_cast<uint16_t>(file.size()), 0, file.data()};
        VariableRecord* args[] = {&number, &file_name};
        ASSERT_EQ(unwind_code([&] { unit_open(MSG_ERROR, args, nullptr, access, open_flags, 2); }), 0);
    }

    // The vector is a copy, but its pointers lead to the caller's records, so data that is read
    // lands in the caller's variables. The result is 0 or the code of the raised message.
    int32_t transfer(std::vector<VariableRecord*> args, int32_t unit, int32_t word) {
        return unwind_code([&] {
            transfer_data(static_cast<int32_t>(args.size()), args.data(), unit, word, nullptr, nullptr, nullptr, 0,
                          nullptr, 1);
        });
    }

    // The record is copied as it is and the stored copy takes over its value. The caller must go
    // on with the returned reference and must not free the value, since TearDown does.
    VariableRecord& hold(VariableRecord v) {
        owned.push_back(v);
        return owned.back();
    }

    VariableRecord& string_array(const std::vector<std::string>& texts) {
        VariableRecord v{};
        v.type = TYPE_STRING;
        int32_t n = static_cast<int32_t>(texts.size());
        ArrayDescriptor* d = create_array(1, &n, &v, type_element_sizes[TYPE_STRING]);
        // string_set replaces what a descriptor holds, so the elements must be empty descriptors
        // first and not leftover bytes that look like a text pointer.
        std::memset(d->data, 0, static_cast<size_t>(d->data_bytes));
        for (int32_t i = 0; i < n; ++i) string_set(&static_cast<StringDescriptor*>(d->data)[i], texts[i].c_str());
        return hold(v);
    }

    // The values are copied into the new array, so the vector passed in may be a temporary.
    VariableRecord& int32_array(std::vector<int32_t> values) {
        VariableRecord v{};
        v.type = TYPE_INT32;
        int32_t n = static_cast<int32_t>(values.size());
        ArrayDescriptor* d = create_array(1, &n, &v, 4);
        std::memcpy(d->data, values.data(), values.size() * 4);
        return hold(v);
    }

    // This and ints_of do not check the type or the array flag; they are meant for records made by
    // string_array and int32_array.
    static StringDescriptor* strings_of(VariableRecord& v) {
        return static_cast<StringDescriptor*>(v.value.array.descriptor->data);
    }
    static int32_t* ints_of(VariableRecord& v) { return static_cast<int32_t*>(v.value.array.descriptor->data); }

    // A deque keeps references to its elements valid when more are appended. Tests hold one
    // reference from hold while creating the next array, which a growing vector would invalidate.
    std::deque<VariableRecord> owned;
    int32_t start_bytes = 0;
    std::string directory;
};

// ---------------------------------------------------------------------------
// Codecs on memory streams
// ---------------------------------------------------------------------------

TEST_F(XdrCodecsTest, ValueCodecsWriteNetworkOrderItemsAndReadThemBack) {
    // The values used here are exact in binary, so the bytes are predictable and the decoded
    // numbers can be compared for equality.
    ComplexFloat c{1.5f, -2.0f};
    // The real part goes first. 1.5f is 0x3FC00000 and -2.0f is 0xC0000000 in IEEE single format.
    EXPECT_EQ(encode([&](XDR* x) { return xdr_complex(x, &c); }), big_endian_words({0x3FC00000, 0xC0000000}));
    ComplexDouble z{1.0, -0.5};
    // Each double takes two words with the high one first: 1.0 is 3FF00000 00000000 and -0.5 is
    // BFE00000 00000000.
    EXPECT_EQ(encode([&](XDR* x) { return xdr_double_complex(x, &z); }),
              big_endian_words({0x3FF00000, 0, 0xBFE00000, 0}));
    HeapId id = 0xFEDCBA98u;
    EXPECT_EQ(encode([&](XDR* x) { return xdr_heap_id(x, &id); }), big_endian_words({0xFEDCBA98u}));
    // 8-bit fields travel as 4-byte items.
    VariableRecord v{};
    v.type = TYPE_DOUBLE_COMPLEX;
    v.flags = VAR_ARRAY | VAR_DYNAMIC;
    // The type goes first, then the two flags combined as 0x14, so two one-byte fields take 8
    // bytes in the stream.
    EXPECT_EQ(encode([&](XDR* x) { return xdr_type_and_flags(x, &v); }), big_endian_words({9, 0x14}));

    // The four encodings stand back to back, 36 bytes in all. A codec that consumed too much or
    // too little would shift all that follow it, and the total would no longer match.
    Bytes bytes = concat({big_endian_words({0x3FC00000, 0xC0000000, 0x3FF00000, 0, 0xBFE00000, 0, 0xFEDCBA98u}),
                          big_endian_words({9, 0x14})});
    ComplexFloat c2{};
    ComplexDouble z2{};
    HeapId id2 = 0;
    VariableRecord v2{};
    EXPECT_EQ(run_codec(XDR_DECODE, bytes,
                        [&](XDR* x) {
                            return xdr_complex(x, &c2) && xdr_double_complex(x, &z2) && xdr_heap_id(x, &id2) &&
                                   xdr_type_and_flags(x, &v2);
                        }),
              static_cast<int32_t>(bytes.size()));
    EXPECT_EQ(c2.re, 1.5f);
    EXPECT_EQ(c2.im, -2.0f);
    EXPECT_EQ(z2.re, 1.0);
    EXPECT_EQ(z2.im, -0.5);
    EXPECT_EQ(id2, 0xFEDCBA98u);
    EXPECT_EQ(v2.type, TYPE_DOUBLE_COMPLEX);
    EXPECT_EQ(v2.flags, VAR_ARRAY | VAR_DYNAMIC);
}

TEST_F(XdrCodecsTest, CountedStringsCarryTheirLengthAndTextOnlyWhenNotEmpty) {
    struct Case {
        const char* text;
        Bytes encoded;
    };
    // A text that is not empty carries its length twice: once as the descriptor's count and once
    // as the XDR string's own length word. "abcd" takes 4 + 4 + 4 = 12 bytes, and "hello" takes 4
    // + 4 + 8 = 16 because of its padding.
    const Case cases[] = {
        {"", big_endian_words({0})},   // the length alone
        {"a", concat({big_endian_words({1}), xdr_text("a")})},
        {"abcd", concat({big_endian_words({4}), xdr_text("abcd")})},
        {"hello", concat({big_endian_words({5}), xdr_text("hello")})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        StringDescriptor s{};
        string_set(&s, c.text);
        // This copies the descriptor with its text pointer but not the text. The comparison after
        // encoding therefore shows that the codec neither reallocated the string nor changed its
        // length.
        StringDescriptor before = s;
        Bytes bytes = encode([&](XDR* x) { return xdr_counted_string(x, &s); });
        EXPECT_EQ(bytes, c.encoded);
        EXPECT_EQ(std::memcmp(&before, &s, sizeof s), 0);
        string_free(&s, 1);

        // Decoding replaces whatever the descriptor held.
        StringDescriptor target{};
        // The old text is longer than every case, so remains of it would show in the comparison,
        // and a lost buffer would show in the memory balance of TearDown.
        string_set(&target, "previous text that is longer");
        EXPECT_EQ(run_codec(XDR_DECODE, bytes, [&](XDR* x) { return xdr_counted_string(x, &target); }),
                  static_cast<int32_t>(bytes.size()));
        EXPECT_EQ(string_of(target), c.text);
        EXPECT_EQ(target.length, std::strlen(c.text));
        string_free(&target, 1);
    }

    // A text shorter than its announced length gives the text's length; one
    // longer than it fails and leaves the descriptor empty.
    Bytes shorter = concat({big_endian_words({5}), xdr_text("ab")});
    Bytes longer = concat({big_endian_words({2}), xdr_text("abcdef")});
    StringDescriptor target{};
    EXPECT_GT(run_codec(XDR_DECODE, shorter, [&](XDR* x) { return xdr_counted_string(x, &target); }), 0);
    EXPECT_EQ(string_of(target), "ab");
    // The target still holds "ab" from the decode before, so a length of 0 afterwards shows that
    // the failure dropped the old text too. The count says 2 but the string's own length word says
    // 6.
    EXPECT_EQ(run_codec(XDR_DECODE, longer, [&](XDR* x) { return xdr_counted_string(x, &target); }), -1);
    EXPECT_EQ(target.length, 0);
    string_free(&target, 1);
}

TEST_F(XdrCodecsTest, NamesAreInternedAndLimitedTo128Bytes) {
    // No name travels as the empty string and comes back as no name.
    Symbol* none = nullptr;
    Bytes empty = encode([&](XDR* x) { return xdr_name(x, &none); });
    EXPECT_EQ(empty, big_endian_words({0}));
    // A non-null marker that is never dereferenced. Finding nullptr afterwards proves that the
    // codec stored the result and did not just leave the variable alone.
    Symbol* decoded = reinterpret_cast<Symbol*>(0x1);
    EXPECT_EQ(run_codec(XDR_DECODE, empty, [&](XDR* x) { return xdr_name(x, &decoded); }), 4);
    EXPECT_EQ(decoded, nullptr);

    // A name decodes to the same interned Symbol.
    Symbol* name = intern_name("XDR_CODEC_NAME", 0, 0, MSG_ERROR);
    // A name has a single length word, with no separate count in front as in counted strings.
    Bytes bytes = encode([&](XDR* x) { return xdr_name(x, &name); });
    EXPECT_EQ(bytes, xdr_text("XDR_CODEC_NAME"));
    EXPECT_EQ(run_codec(XDR_DECODE, bytes, [&](XDR* x) { return xdr_name(x, &decoded); }),
              static_cast<int32_t>(bytes.size()));
    EXPECT_EQ(decoded, name);

    // The flagged form hands its flags to the interning.
    Bytes lower = xdr_text("xdr_folded_name");
    // The stream holds the name in lower case, and folding during interning leads to the
    // upper-case name that SetUp has already created.
    EXPECT_GT(run_codec(XDR_DECODE, lower, [&](XDR* x) { return xdr_name_flagged(x, &decoded, INTERN_FOLD); }), 0);
    ASSERT_NE(decoded, nullptr);
    EXPECT_STREQ(decoded->text, "XDR_FOLDED_NAME");

    // 128 bytes pass; 129 fail both ways.
    std::string at_limit(128, 'N');
    std::string over_limit(129, 'N');
    Bytes ok = xdr_text(at_limit);
    Bytes too_long = xdr_text(over_limit);
    EXPECT_GT(run_codec(XDR_DECODE, ok, [&](XDR* x) { return xdr_name(x, &decoded); }), 0);
    EXPECT_EQ(decoded->length, 128);
    EXPECT_EQ(run_codec(XDR_DECODE, too_long, [&](XDR* x) { return xdr_name(x, &decoded); }), -1);
    // Interning itself accepts 129 bytes, so the limit tested here belongs to the codec.
    Symbol* long_name = intern_name(over_limit.c_str(), 0, 0, MSG_ERROR);
    // The encoding would need only 4 + 132 bytes, so the failure cannot come from lack of room.
    // run_codec is called directly because encode would report the expected failure as a test
    // failure.
    Bytes buffer(1024);
    EXPECT_EQ(run_codec(XDR_ENCODE, buffer, [&](XDR* x) { return xdr_name(x, &long_name); }), -1);
}

TEST_F(XdrCodecsTest, ArrayDescriptorsAlwaysCarryEightDimensionWords) {
    // A 3 by 4 array of 4-byte elements: 12 elements and 48 bytes. The six dimensions not in use
    // are set to 1.
    ArrayDescriptor d{};
    d.element_size = 4;
    d.data_bytes = 48;
    d.element_count = 12;
    d.dimension_count = 2;
    d.array_flags = ARRAY_FILE_ASSOCIATED;
    d.file_unit = 7;
    d.dimensions[0] = 3;
    d.dimensions[1] = 4;
    for (int i = 2; i < MAX_DIMENSIONS; ++i) d.dimensions[i] = 1;
    ArrayDescriptor before = d;
    Bytes bytes = encode([&](XDR* x) { return xdr_array_descriptor(x, &d); });
    // Six fields come first, then the word 8 as the number of dimension words, then the eight
    // dimensions: 15 words or 60 bytes, although only two dimensions are in use.
    EXPECT_EQ(bytes, big_endian_words({4, 48, 12, 2, 1, 7, 8, 3, 4, 1, 1, 1, 1, 1, 1}));
    EXPECT_EQ(std::memcmp(&before, &d, sizeof d), 0);

    ArrayDescriptor back{};
    EXPECT_EQ(run_codec(XDR_DECODE, bytes, [&](XDR* x) { return xdr_array_descriptor(x, &back); }),
              static_cast<int32_t>(bytes.size()));
    EXPECT_EQ(back.element_size, 4);
    EXPECT_EQ(back.data_bytes, 48);
    EXPECT_EQ(back.element_count, 12);
    EXPECT_EQ(back.dimension_count, 2);
    EXPECT_EQ(back.array_flags, ARRAY_FILE_ASSOCIATED);
    EXPECT_EQ(back.file_unit, 7);
    for (int i = 0; i < MAX_DIMENSIONS; ++i) EXPECT_EQ(back.dimensions[i], d.dimensions[i]) << i;

    // Any other number of dimension words is refused.
    for (uint32_t words : {7u, 9u}) {
        // The tail supplies as many words as are announced, 28 bytes for 7 and 36 for 9, so the
        // refusal comes from the count and not from a stream that ends early.
        Bytes wrong = big_endian_words({4, 48, 12, 2, 1, 7, words});
        Bytes tail(words * 4, 0);
        wrong.insert(wrong.end(), tail.begin(), tail.end());
        EXPECT_EQ(run_codec(XDR_DECODE, wrong, [&](XDR* x) { return xdr_array_descriptor(x, &back); }), -1)
            << words;
    }
}

TEST_F(XdrCodecsTest, RecordHeadersRoundTripWithoutChangingTheRecord) {
    Symbol* name = intern_name("XDR_HEADER_NAME", 0, 0, MSG_ERROR);
    Bytes name_bytes = xdr_text("XDR_HEADER_NAME");

    RoutineHeader routine{};
    routine.name = name;
    routine.code_length = 300;
    routine.variable_count = 6;
    routine.parameter_count = 2;
    routine.flags = ROUTINE_FUNCTION | ROUTINE_KEYWORD_PARAMETERS;
    routine.loop_value_count = 5;

    // Zeroed raw storage with room for one tag behind the definition. The alignas is needed
    // because an array of unsigned char has no suitable alignment of its own.
    alignas(StructureDefinition) unsigned char definition_space[sizeof(StructureDefinition) + sizeof(StructureTag)] = {};
    StructureDefinition& definition = *reinterpret_cast<StructureDefinition*>(definition_space);
    definition.name = name;
    definition.flags = 0x02;
    definition.tag_count = -3;   // 16-bit values keep their sign
    definition.element_length = 40;

    StructureTag tag{};
    tag.offset = 24;
    tag.declaration.type = TYPE_FLOAT;
    tag.declaration.flags = VAR_ARRAY;
    TagNameEntry tag_name{name, nullptr};

    SystemVariable system{};
    system.name = name;
    system.declaration.type = TYPE_STRING;
    system.declaration.flags = VAR_CONSTANT;

    HeapEntry heap{};
    heap.id = 77;
    // Both flags are set so that the encoding shows both, while the decoding below shows that only
    // HEAP_POINTER comes back.
    heap.flags = HEAP_POINTER | HEAP_DESTROYING;

    CommonBlock block{};
    block.name = name;
    block.variable_count = 3;

    struct Case {
        const char* what;
        std::function<int32_t(XDR*)> encode_it;
        Bytes encoded;
    };
    // The order of the cases matters: their bytes are joined below and decoded by one chain of
    // codecs in the same order. A tag count of -3 is widened with its sign to 0xFFFFFFFD, and a
    // common block writes its variable count before its name, where the other named records start
    // with the name. The lambdas refer to the records above, which must outlive the table.
    const std::vector<Case> cases = {
        {"routine", [&](XDR* x) { return xdr_routine_header(x, &routine); },
         concat({name_bytes, big_endian_words({300, 6, 2, 3, 5})})},
        {"structure", [&](XDR* x) { return xdr_structure_header(x, &definition); },
         concat({name_bytes, big_endian_words({2, 0xFFFFFFFD, 40})})},
        {"tag", [&](XDR* x) { return xdr_structure_tag(x, &tag); }, big_endian_words({24, TYPE_FLOAT, VAR_ARRAY})},
        {"tag name", [&](XDR* x) { return xdr_tag_name(x, &tag_name); }, name_bytes},
        {"system variable", [&](XDR* x) { return xdr_system_variable_header(x, &system); },
         concat({name_bytes, big_endian_words({TYPE_STRING, VAR_CONSTANT})})},
        {"heap variable", [&](XDR* x) { return xdr_heap_variable_header(x, &heap); },
         big_endian_words({77, HEAP_POINTER | HEAP_DESTROYING})},
        {"common", [&](XDR* x) { return xdr_common_header(x, &block); },
         concat({big_endian_words({3}), name_bytes})},
    };
    // Raw bytes of the routine, the definition with its tag space and the heap entry are compared
    // before and after, so a change to any field of these three would show.
    std::string records_before(reinterpret_cast<char*>(&routine), sizeof routine);
    records_before.append(reinterpret_cast<char*>(definition_space), sizeof definition_space);
    records_before.append(reinterpret_cast<char*>(&heap), sizeof heap);
    for (const Case& c : cases) EXPECT_EQ(encode(c.encode_it), c.encoded) << c.what;
    std::string records_after(reinterpret_cast<char*>(&routine), sizeof routine);
    records_after.append(reinterpret_cast<char*>(definition_space), sizeof definition_space);
    records_after.append(reinterpret_cast<char*>(&heap), sizeof heap);
    EXPECT_EQ(records_before, records_after);

    // Decoding into empty records gives the fields back; the being-destroyed
    // flag of a heap variable is not restored.
    Bytes all;
    for (const Case& c : cases) all.insert(all.end(), c.encoded.begin(), c.encoded.end());
    RoutineHeader r{};
    // No tag space follows this time, since the header codec handles only the name, flags, tag
    // count and element length.
    alignas(StructureDefinition) unsigned char space[sizeof(StructureDefinition)] = {};
    StructureDefinition& s = *reinterpret_cast<StructureDefinition*>(space);
    StructureTag t{};
    TagNameEntry tn{};
    SystemVariable sv{};
    HeapEntry h{};
    CommonBlock b{};
    // The chain stops at the first codec that fails, and the total size shows that each one
    // consumed exactly its own bytes.
    EXPECT_EQ(run_codec(XDR_DECODE, all,
                        [&](XDR* x) {
                            return xdr_routine_header(x, &r) && xdr_structure_header(x, &s) &&
                                   xdr_structure_tag(x, &t) && xdr_tag_name(x, &tn) &&
                                   xdr_system_variable_header(x, &sv) && xdr_heap_variable_header(x, &h) &&
                                   xdr_common_header(x, &b);
                        }),
              static_cast<int32_t>(all.size()));
    EXPECT_EQ(r.name, name);
    EXPECT_EQ(r.code_length, 300);
    EXPECT_EQ(r.variable_count, 6);
    EXPECT_EQ(r.parameter_count, 2);
    EXPECT_EQ(r.flags, ROUTINE_FUNCTION | ROUTINE_KEYWORD_PARAMETERS);
    EXPECT_EQ(r.loop_value_count, 5);
    EXPECT_EQ(s.name, name);
    EXPECT_EQ(s.flags, 0x02);
    EXPECT_EQ(s.tag_count, -3);
    EXPECT_EQ(s.element_length, 40);
    EXPECT_EQ(t.offset, 24);
    EXPECT_EQ(t.declaration.type, TYPE_FLOAT);
    EXPECT_EQ(t.declaration.flags, VAR_ARRAY);
    EXPECT_EQ(tn.name, name);
    EXPECT_EQ(sv.name, name);
    EXPECT_EQ(sv.declaration.type, TYPE_STRING);
    EXPECT_EQ(sv.declaration.flags, VAR_CONSTANT);
    EXPECT_EQ(h.id, 77u);
    EXPECT_EQ(h.flags, HEAP_POINTER);
    EXPECT_EQ(b.name, name);
    EXPECT_EQ(b.variable_count, 3);

    // Every codec fails cleanly on a stream that ends early.
    for (const Case& c : cases) {
        // Only the last 4 bytes are missing, so the earlier items still fit and the codec has to
        // pass on the failure of its final item. The smallest encoding is 8 bytes, so the size
        // cannot go below zero.
        Bytes short_buffer(c.encoded.size() - 4);
        EXPECT_EQ(run_codec(XDR_ENCODE, short_buffer, c.encode_it), -1) << c.what;
    }
}

TEST_F(XdrCodecsTest, ElementRoutinesCoverEveryTypeWithAnElementCodec) {
    // These two types have a null entry in the table, so code that picks a routine by type has to
    // check it before calling.
    EXPECT_EQ(xdr_element_routines[TYPE_UNDEFINED], nullptr);
    EXPECT_EQ(xdr_element_routines[TYPE_STRUCTURE], nullptr);
    struct Case {
        int type;
        Bytes element;   // host bytes of one element
        Bytes encoded;
    };
    // Copies the object's bytes in the machine's own order, which is how an element lies in an
    // array.
    auto host = [](auto value) {
        Bytes b(sizeof value);
        std::memcpy(b.data(), &value, sizeof value);
        return b;
    };
    // Small integers are widened to 4 bytes according to their sign: the byte 200 stays 200, while
    // the 16-bit -2 becomes 0xFFFFFFFE.
    const Case cases[] = {
        {TYPE_BYTE, host(uint8_t{200}), big_endian_words({200})},
        {TYPE_INT16, host(int16_t{-2}), big_endian_words({0xFFFFFFFE})},
        {TYPE_INT32, host(int32_t{-70000}), big_endian_words({static_cast<uint32_t>(-70000)})},
        {TYPE_FLOAT, host(2.0f), big_endian_words({0x40000000})},
        {TYPE_DOUBLE, host(2.0), big_endian_words({0x40000000, 0})},
        {TYPE_COMPLEX, host(ComplexFloat{1.0f, 2.0f}), big_endian_words({0x3F800000, 0x40000000})},
        {TYPE_DOUBLE_COMPLEX, host(ComplexDouble{1.0, 2.0}), big_endian_words({0x3FF00000, 0, 0x40000000, 0})},
        {TYPE_POINTER, host(HeapId{5}), big_endian_words({5})},
        {TYPE_OBJECT, host(HeapId{6}), big_endian_words({6})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        ASSERT_NE(xdr_element_routines[c.type], nullptr);
        Bytes element = c.element;
        EXPECT_EQ(encode([&](XDR* x) { return xdr_element_routines[c.type](x, element.data()); }), c.encoded);
        Bytes encoded = c.encoded;
        // Sized for the host element and not for the encoding: a byte uses 4 bytes in the stream
        // but only one here, so the routine must store exactly the element's width.
        Bytes back(element.size(), 0);
        EXPECT_GT(run_codec(XDR_DECODE, encoded, [&](XDR* x) { return xdr_element_routines[c.type](x, back.data()); }),
                  0);
        EXPECT_EQ(back, c.element);
    }
    // Strings are tested apart from the table because their descriptor holds a pointer, so
    // comparing host bytes after a decode would mean nothing.
    StringDescriptor s{};
    string_set(&s, "ab");
    EXPECT_EQ(encode([&](XDR* x) { return xdr_element_routines[TYPE_STRING](x, &s); }),
              concat({big_endian_words({2}), xdr_text("ab")}));
    string_free(&s, 1);
}

// ---------------------------------------------------------------------------
// XDR streams of file units and the save stream
// ---------------------------------------------------------------------------

TEST_F(XdrCodecsTest, XdrUnitsGetAStreamOfTheirDirectionUntilClosed) {
    struct Case {
        int32_t access;
        xdr_op op;
    };
    // The file must exist already, because the first case opens it for reading.
    write_file(path("u.xdr"), "");
    for (Case c : {Case{UNIT_ACCESS_READ, XDR_DECODE}, Case{UNIT_ACCESS_WRITE, XDR_ENCODE},
                   Case{UNIT_ACCESS_UPDATE, XDR_DECODE}}) {
        open_unit(5, "u.xdr", c.access, OPEN_XDR);
        // The pointer is used again after the close: the unit's record stays in the table, and
        // closing only clears its stream and the FU_XDR flag. The next case then gets a new stream
        // with its own direction.
        FileUnit* unit = unit_table[5];
        EXPECT_TRUE(unit->flags & FU_XDR);
        ASSERT_NE(unit->xdr_stream, nullptr);
        EXPECT_EQ(unit->xdr_stream->x_op, c.op);
        unit_close_number(5, 0);
        EXPECT_EQ(unit->xdr_stream, nullptr);
        EXPECT_FALSE(unit->flags & FU_XDR);
    }
    // A plain unit has none.
    open_unit(5, "u.xdr", UNIT_ACCESS_READ, 0);
    EXPECT_EQ(unit_table[5]->xdr_stream, nullptr);
}

TEST_F(XdrCodecsTest, CheckedWrappersRaiseTheMessageOfTheSaveStream) {
    open_unit(6, "save.xdr", UNIT_ACCESS_WRITE, OPEN_XDR | OPEN_WHOLE_VALUES | OPEN_BINARY);
    // The first value is the unit, the second is 1 while saving and 0 while restoring. It decides
    // whether a failure is raised as a write error or as a read or end-of-file error.
    save_stream = XdrSaveStream{6, 1};
    int value = 0x01020304;
    char text_buffer[] = "saved";
    char* text = text_buffer;
    // The string codec takes the address of a char pointer, so an array cannot be passed directly.
    EXPECT_EQ(unwind_code([&] {
                  xdr_checked(xdr_int, &value);
                  xdr_string_checked(&text, 16);
              }),
              0);
    EXPECT_EQ(save_stream_error_code(), MC_WRITE_ERROR);
    // A failing codec while saving: -220.
    EXPECT_EQ(unwind_code([&] { xdr_checked(+[](XDR*, int*) -> int32_t { return 0; }, &value); }), MC_WRITE_ERROR);
    unit_close_number(6, 0);
    // The integer takes 4 bytes, the length word 4, the text 5 and its padding 3. The size is
    // given explicitly because the literal contains zero bytes.
    EXPECT_EQ(read_file(path("save.xdr")),
              std::string("\x01\x02\x03\x04\0\0\0\x05saved\0\0\0", 16));

    // Reading: a text over the maximum is a read error, the end of the file
    // an end-of-file error.
    open_unit(6, "save.xdr", UNIT_ACCESS_READ, OPEN_XDR | OPEN_WHOLE_VALUES | OPEN_BINARY);
    save_stream = XdrSaveStream{6, 0};
    int back = 0;
    EXPECT_EQ(unwind_code([&] { xdr_checked(xdr_int, &back); }), 0);
    EXPECT_EQ(back, 0x01020304);
    // Room for the maximum of 2 characters and a terminator. The stored length is 5, so the text
    // is refused.
    char small[3];
    char* into = small;
    EXPECT_EQ(unwind_code([&] { xdr_string_checked(&into, 2); }), MC_READ_ERROR);
    // The refused string left the stream in the middle of the data, so the unit is moved to offset
    // 16, the size of the file. From there the same failing read counts as end of file.
    unit_seek(6, 16, 0);
    EXPECT_EQ(save_stream_error_code(), MC_END_OF_FILE);
    EXPECT_EQ(unwind_code([&] { xdr_checked(xdr_int, &back); }), MC_END_OF_FILE);
}

// ---------------------------------------------------------------------------
// Binary transfers the language cannot ask for by itself
// ---------------------------------------------------------------------------

TEST_F(XdrCodecsTest, StoredStringLengthsPrecedeEachStringAndDecideTheRead) {
    open_unit(7, "lengths.dat", UNIT_ACCESS_WRITE, OPEN_WHOLE_VALUES);
    VariableRecord& texts = string_array({"ab", "", "xyz"});
    ASSERT_EQ(transfer({&texts}, 7, TRANSFER_WRITE_UNFORMATTED), 0);
    // The count is of elements transferred, 3 for one array of three strings, and not of arguments
    // or bytes.
    EXPECT_EQ(unit_table[7]->transfer_count, 3);
    unit_close_number(7, 0);
    std::string image = read_file(path("lengths.dat"));
    // Each string is preceded by 8 bytes that start with its length, low byte first on a
    // little-endian host. The texts follow without padding or terminator, which makes 29 bytes in
    // all.
    EXPECT_EQ(image, std::string("\x02\0\x01\0\0\0\0\0ab"
                                 "\0\0\0\0\0\0\0\0"
                                 "\x03\0\x01\0\0\0\0\0xyz",
                                 8 + 2 + 8 + 8 + 3));

    // The stored lengths, not the targets' lengths, decide what is read.
    open_unit(7, "lengths.dat", UNIT_ACCESS_READ, OPEN_WHOLE_VALUES);
    // The old lengths are 17, 1 and 0 and the stored ones 2, 0 and 3. The last target would stay
    // empty if its own length counted.
    VariableRecord& targets = string_array({"a longer old text", "x", ""});
    ASSERT_EQ(transfer({&targets}, 7, TRANSFER_READ_UNFORMATTED), 0);
    EXPECT_EQ(string_of(strings_of(targets)[0]), "ab");
    EXPECT_EQ(strings_of(targets)[1].length, 0);
    EXPECT_EQ(string_of(strings_of(targets)[2]), "xyz");

    // A file that ends inside a string clears the strings from it on.
    unit_close_number(7, 0);
    // Dropping one byte leaves "xy" of the last text. The targets still hold "xyz" from the read
    // before, so an empty third string shows that neither the old text nor a partial one is kept.
    write_file(path("cut.dat"), image.substr(0, image.size() - 1));
    open_unit(7, "cut.dat", UNIT_ACCESS_READ, OPEN_WHOLE_VALUES);
    EXPECT_EQ(transfer({&targets}, 7, TRANSFER_READ_UNFORMATTED), MC_END_OF_FILE);
    EXPECT_EQ(string_of(strings_of(targets)[0]), "ab");
    EXPECT_EQ(strings_of(targets)[2].length, 0);
}

TEST_F(XdrCodecsTest, WholeValueXdrUnitsTakePointersAndFillStringsAfresh) {
    // Pointers are refused in binary transfers unless whole values are stored.
    VariableRecord pointer{};
    pointer.type = TYPE_POINTER;
    pointer.value.heap_id = 0x0A0B0C0D;
    open_unit(8, "plain.xdr", UNIT_ACCESS_WRITE, OPEN_XDR);
    // Only the refusal is checked here, not which message is raised.
    EXPECT_NE(transfer({&pointer}, 8, TRANSFER_WRITE_XDR), 0);
    unit_close_number(8, 0);

    open_unit(8, "whole.xdr", UNIT_ACCESS_WRITE, OPEN_XDR | OPEN_WHOLE_VALUES);
    VariableRecord& texts = string_array({"", "abc"});
    ASSERT_EQ(transfer({&pointer, &texts}, 8, TRANSFER_WRITE_XDR), 0);
    unit_close_number(8, 0);
    // The literal is split before "abc" because a, b and c are hexadecimal digits and would be
    // taken into the escape \x03. The 20 bytes are 4 for the pointer, 4 for the empty string and 4
    // + 4 + 4 for "abc" with its padding.
    EXPECT_EQ(read_file(path("whole.xdr")),
              std::string("\x0A\x0B\x0C\x0D\0\0\0\0\0\0\0\x03\0\0\0\x03" "abc\0", 20));

    open_unit(8, "whole.xdr", UNIT_ACCESS_READ, OPEN_XDR | OPEN_WHOLE_VALUES);
    VariableRecord back_pointer{};
    back_pointer.type = TYPE_POINTER;
    // The targets start empty, so the length of what is read can only come from the file.
    VariableRecord& back = string_array({"", ""});
    ASSERT_EQ(transfer({&back_pointer, &back}, 8, TRANSFER_READ_XDR), 0);
    EXPECT_EQ(back_pointer.value.heap_id, 0x0A0B0C0Du);
    EXPECT_EQ(strings_of(back)[0].length, 0);
    EXPECT_EQ(string_of(strings_of(back)[1]), "abc");
}

TEST_F(XdrCodecsTest, BadRecordFramingIsRefusedAndShortRecordsMayBeAllowed) {
    // A record is a 4-byte count, the data and the same count again. This one holds the integers 1
    // and 2 in little-endian order, so it takes 4 + 8 + 4 = 16 bytes.
    const std::string good = host_u32(8) + std::string("\1\0\0\0\2\0\0\0", 8) + host_u32(8);
    struct Case {
        const char* what;
        std::string bytes;
    };
    // Each case breaks the frame in another place: a count of 400 in a 16-byte file, a trailer of
    // 4 after a count of 8, a file that ends after the data, and a count with only 2 of its 4
    // bytes. All must give the same message and not an end-of-file error.
    const Case cases[] = {
        {"count beyond the file", host_u32(400) + std::string(8, '\0') + host_u32(400)},
        {"unequal trailer", host_u32(8) + std::string(8, '\0') + host_u32(4)},
        {"no trailer", host_u32(8) + std::string(8, '\0')},
        {"short count", std::string("\x08\0", 2)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write_file(path("bad.dat"), c.bytes);
        open_unit(9, "bad.dat", UNIT_ACCESS_READ, OPEN_VARIABLE_RECORDS);
        // Two integers match the 8 data bytes that the intact counts announce, so the frame is the
        // only reason for the failure.
        VariableRecord& target = int32_array({7, 7});
        EXPECT_EQ(transfer({&target}, 9, TRANSFER_READ_UNFORMATTED), MC_BAD_RECORD_FRAMING);
        unit_close_number(9, 0);
    }

    // A record too short for the targets: -238, or a quiet stop when the
    // unit allows short reads; either way the stream ends after the trailer.
    write_file(path("short.dat"), good + good);
    open_unit(9, "short.dat", UNIT_ACCESS_READ, OPEN_VARIABLE_RECORDS);
    // Three integers need 12 bytes, but each record holds 8.
    VariableRecord& wide = int32_array({9, 9, 9});
    EXPECT_EQ(transfer({&wide}, 9, TRANSFER_READ_UNFORMATTED), MC_RECORD_TOO_SHORT);
    // The two values present are stored, and the element without data is cleared from 9 to 0.
    EXPECT_EQ(std::vector<int32_t>(ints_of(wide), ints_of(wide) + 3), (std::vector<int32_t>{1, 2, 0}));
    // The position is behind the first record's trailer, so the next read starts cleanly at the
    // second record.
    EXPECT_EQ(unit_tell(9), 16);
    unit_table[9]->flags |= FU_SHORT_OK;
    // Set back to 9 so that the next check can tell an element left alone from one that was
    // cleared.
    ints_of(wide)[2] = 9;
    EXPECT_EQ(transfer({&wide}, 9, TRANSFER_READ_UNFORMATTED), 0);
    // With short reads allowed, the missing element keeps its old value, unlike the 0 stored in
    // the failing case.
    EXPECT_EQ(std::vector<int32_t>(ints_of(wide), ints_of(wide) + 3), (std::vector<int32_t>{1, 2, 9}));
    EXPECT_EQ(unit_tell(9), 32);
    // Both records are used up and the position is exactly at the end. A missing count there is an
    // end of file, not bad framing, and allowing short reads does not hide it.
    EXPECT_EQ(transfer({&wide}, 9, TRANSFER_READ_UNFORMATTED), MC_END_OF_FILE);
}

TEST_F(XdrCodecsTest, UnformattedStringsReadTheTargetsLengthAndStopAtANul) {
    // This file has no stored lengths. Each target's current length of 4 decides how much is read,
    // so the pieces are "ab\0d" and "wxyz". The first is cut at the NUL, and its "d" is consumed
    // but not kept.
    write_file(path("text.dat"), std::string("ab\0dwxyz", 8));
    open_unit(10, "text.dat", UNIT_ACCESS_READ, 0);
    // Only the length of these texts matters; empty targets would ask for no bytes at all.
    VariableRecord& targets = string_array({"....", "...."});
    ASSERT_EQ(transfer({&targets}, 10, TRANSFER_READ_UNFORMATTED), 0);
    EXPECT_EQ(string_of(strings_of(targets)[0]), "ab");
    EXPECT_EQ(string_of(strings_of(targets)[1]), "wxyz");
    EXPECT_EQ(unit_table[10]->transfer_count, 2);
}

}  // namespace
