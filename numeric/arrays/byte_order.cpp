// Byte order: the data of named variables converted in place between host
// and network order, by plain byte exchanges, and to and from the XDR
// representation of floats and doubles (big-endian IEEE values).
#include "numeric/arrays/byte_order.h"

#include <arpa/inet.h>

#include <bit>
#include <cstring>
#include <iterator>
#include <utility>

#include "include/builtin_api.h"

namespace {


// One conversion of units of a fixed size.
struct ByteSwapConversion {
    // The size in bytes of one unit. It is both the loop step in swap_bytes_in_place and the
    // divisor of the size test in swap_bytes_builtin, so entry 0 of the table, whose unit is 0,
    // must reach neither.
    int32_t unit;
    void (*convert)(unsigned char* unit);
};

// Copying through memcpy lets a unit start at an address that is not aligned for U, and avoids
// reading the bytes through a pointer to an unrelated type.
template <typename U> U load(const unsigned char* p) {
    U v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
template <typename U> void store(unsigned char* p, U v) { std::memcpy(p, &v, sizeof v); }

void host_to_network_16(unsigned char* p) { store<uint16_t>(p, htons(load<uint16_t>(p))); }
void network_to_host_16(unsigned char* p) { store<uint16_t>(p, ntohs(load<uint16_t>(p))); }
void host_to_network_32(unsigned char* p) { store<uint32_t>(p, htonl(load<uint32_t>(p))); }
void network_to_host_32(unsigned char* p) { store<uint32_t>(p, ntohl(load<uint32_t>(p))); }
// The hton and ntoh conversions change nothing on a big-endian host; this exchange and reverse_4
// move the bytes on any host.
void swap_2(unsigned char* p) { std::swap(p[0], p[1]); }
void reverse_4(unsigned char* p) {
    std::swap(p[0], p[3]);
    std::swap(p[1], p[2]);
}

// XDR: the IEEE bits, most significant byte first.
template <typename Bits> void encode_xdr(unsigned char* p) {
    // The bits are taken into a local before the first byte is written, so the unit can be
    // overwritten in place. The shifts work on the value, not on memory, so the result does not
    // depend on the host order: 1.0f is 0x3f800000 and becomes the bytes 3f 80 00 00.
    Bits bits = load<Bits>(p);
    for (int32_t i = static_cast<int32_t>(sizeof(Bits)) - 1; i >= 0; --i) {
        p[i] = static_cast<unsigned char>(bits & 0xff);
        bits = static_cast<Bits>(bits >> 8);
    }
}
// The inverse of encode_xdr: the first byte ends up most significant, and the unit is overwritten
// only after all its bytes have been read.
template <typename Bits> void decode_xdr(unsigned char* p) {
    Bits bits = 0;
    for (size_t i = 0; i < sizeof(Bits); ++i) bits = static_cast<Bits>((bits << 8) | p[i]);
    store<Bits>(p, bits);
}

// By mode, 1 to 10.
const ByteSwapConversion conversions[11] = {
    {0, nullptr},
    {2, host_to_network_16},       // HTONS
    {4, host_to_network_32},       // HTONL
    {4, network_to_host_32},       // NTOHL
    {2, swap_2},                   // SSWAP
    {4, reverse_4},                // LSWAP
    {2, network_to_host_16},       // NTOHS
    {8, encode_xdr<uint64_t>},     // DTOXDR
    {4, encode_xdr<uint32_t>},     // FTOXDR
    {8, decode_xdr<uint64_t>},     // XDRTOD
    {4, decode_xdr<uint32_t>},     // XDRTOF
};

// One bit per mode (bit mode - 1); more than one is a conflict.
int32_t mode_bits = 0;
// Mode 4 gives 1 << 3, that is 8; swap_bytes_builtin gets the mode back by counting trailing
// zeros.
constexpr uint16_t mode_switch(int32_t mode) { return static_cast<uint16_t>(KW_BIT | KW_CLEAR | (1 << (mode - 1))); }
KeywordDescriptor byte_order_keywords[] = {
    {"DTOXDR", TYPE_INT32, 1, mode_switch(BYTE_SWAP_DOUBLE_TO_XDR), nullptr, &mode_bits},
    {"FTOXDR", TYPE_INT32, 1, mode_switch(BYTE_SWAP_FLOAT_TO_XDR), nullptr, &mode_bits},
    {"HTONL", TYPE_INT32, 1, mode_switch(BYTE_SWAP_HOST_TO_NETWORK_32), nullptr, &mode_bits},
    {"HTONS", TYPE_INT32, 1, mode_switch(BYTE_SWAP_HOST_TO_NETWORK_16), nullptr, &mode_bits},
    {"LSWAP", TYPE_INT32, 1, mode_switch(BYTE_SWAP_REVERSE_4), nullptr, &mode_bits},
    {"NTOHL", TYPE_INT32, 1, mode_switch(BYTE_SWAP_NETWORK_TO_HOST_32), nullptr, &mode_bits},
    {"NTOHS", TYPE_INT32, 1, mode_switch(BYTE_SWAP_NETWORK_TO_HOST_16), nullptr, &mode_bits},
    {"SSWAP", TYPE_INT32, 1, mode_switch(BYTE_SWAP_EXCHANGE_2), nullptr, &mode_bits},
    {"XDRTOD", TYPE_INT32, 1, mode_switch(BYTE_SWAP_XDR_TO_DOUBLE), nullptr, &mode_bits},
    {"XDRTOF", TYPE_INT32, 1, mode_switch(BYTE_SWAP_XDR_TO_FLOAT), nullptr, &mode_bits},
    {nullptr, 0, 0, 0, nullptr, nullptr},
};

}  // namespace

void swap_bytes_in_place(void* data, int64_t byte_count, int32_t mode) {
    // The test also keeps entry 0 out, whose zero unit would keep the loop from advancing and
    // whose function is null.
    if (mode < 1 || mode > 10) return;
    const ByteSwapConversion& c = conversions[mode];
    unsigned char* p = static_cast<unsigned char*>(data);
    // Bytes left over at the end stay as they are: 7 bytes with a unit of 4 get one conversion and
    // the last 3 are untouched.
    for (int64_t at = 0; at + c.unit <= byte_count; at += c.unit) c.convert(p + at);
}

VariableRecord* swap_bytes_builtin(int32_t argc, VariableRecord** argv, const char* keywords) {
    if (argc < 0 || argc > MAX_CALL_ARGUMENTS) raise_message(MC_WRONG_ARGUMENT_COUNT, MSG_ERROR);
    VariableRecord* positional[MAX_CALL_ARGUMENTS];
    ArgumentRecord record{argc, argv, keywords, byte_order_keywords, positional, 1};
    int32_t count = process_arguments(&record);
    // HTONS together with HTONL gives 1 | 2 = 3, which has two bits set and is refused.
    if (mode_bits != 0 && !std::has_single_bit(static_cast<uint32_t>(mode_bits)))
        raise_message(MC_CONFLICTING_KEYWORDS, MSG_ERROR);
    // Without a keyword the 2-byte exchange applies. Otherwise the bit position gives the mode: 8
    // has three trailing zeros, hence mode 4.
    int32_t mode = mode_bits == 0 ? BYTE_SWAP_EXCHANGE_2 : std::countr_zero(static_cast<uint32_t>(mode_bits)) + 1;
    const uint32_t refused = type_bit(TYPE_UNDEFINED) | type_bit(TYPE_STRING) | type_bit(TYPE_POINTER) |
                             type_bit(TYPE_OBJECT);
    // Variables are checked and converted one at a time from the last to the first, so an error at
    // one of them comes after those behind it have already been changed.
    for (int32_t i = count - 1; i >= 0; --i) {
        VariableRecord* v = positional[i];
        check_variable_type(v, refused, 1, 1, 1);
        void* data;
        int64_t bytes;
        if (is_array(v)) {
            data = v->value.array.descriptor->data;
            bytes = v->value.array.descriptor->data_bytes;
        } else {
            // A scalar has no descriptor; its bytes lie in the record itself and are converted
            // there.
            data = &v->value;
            bytes = type_element_sizes[v->type];
        }
        // Tested before any byte of this variable changes. Three 16-bit elements are 6 bytes: they
        // pass with a unit of 2 and are refused with a unit of 4.
        if (bytes % conversions[mode].unit != 0)
            raise_message(MC_SIZE_NOT_MULTIPLE_OF_UNIT, MSG_ERROR, variable_display_name(v));
        swap_bytes_in_place(data, bytes, mode);
    }
    return nullptr;
}

namespace {
const BuiltinEntry byte_order_procedure_entries[] = {
    {swap_bytes_builtin, "BYTEORDER", 1, 63, BUILTIN_ACCEPTS_KEYWORDS, 0},
};
}  // namespace

const BuiltinTable byte_order_builtin_procedures = {
    byte_order_procedure_entries,
    static_cast<int32_t>(std::size(byte_order_procedure_entries)),
};
