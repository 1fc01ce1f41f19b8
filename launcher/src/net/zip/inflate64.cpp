/*
 * Decodes a raw Deflate64 stream held in memory and appends the result to the caller's buffer.
 * inflate64 sets up a Decoder, whose run() reads block headers through one bit reader shared by
 * every step. A stored block is copied directly; the other two kinds first fill the lit and dist
 * tables, from which codes() produces literals and back-references. Bytes go straight into the
 * buffer's storage at pos, and its size is set only once the whole stream has decoded. Reading
 * past the input does not fail by itself, so the decoding steps have to ask overrun().
 */
#include "net/zip/inflate64.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

namespace zel_launcher::net::zip {

namespace {

constexpr int kMaxBits = 15;
constexpr int kFastBits = 10;
// Symbols 286 and 287 belong to the fixed code, so the tables hold them, but codes() rejects them
// because they have no length.
constexpr int kMaxLitLen = 288;
constexpr int kMaxDist = 32;

// Length codes 257..285; 285 is where Deflate64 differs (3 + 16 extra bits, not 258).
constexpr std::uint16_t kLenBase[29] = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                        15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                        67, 83, 99, 115, 131, 163, 195, 227, 3};
// Added to the base: symbol 266 is index 9, base 13 with one extra bit, so a length of 13 or 14.
constexpr std::uint8_t kLenExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                        2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 16};
// Distance codes 0..31; 30 and 31 reach into the 64 KiB window.
constexpr std::uint32_t kDistBase[32] = {1,    2,    3,    4,     5,     7,     9,     13,
                                         17,   25,   33,   49,    65,    97,    129,   193,
                                         257,  385,  513,  769,   1025,  1537,  2049,  3073,
                                         4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
// Code 31 with all 14 extra bits set gives 49153 + 16383 = 65536, the full window.
constexpr std::uint8_t kDistExtra[32] = {0, 0, 0, 0, 1, 1, 2,  2,  3,  3,  4,  4,  5,  5,  6,  6,
                                         7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14};
// A dynamic block sends only the first few lengths in this order; those left out stay zero.
constexpr std::uint8_t kCodeLengthOrder[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                               11, 4,  12, 3, 13, 2, 14, 1, 15};

// LSB-first bit reader. Past the end of the input it feeds zero bytes and counts them, so a
// truncated stream is noticed once a bit beyond the real input has been consumed.
struct Bits {
    const std::uint8_t* begin;
    const std::uint8_t* p;
    const std::uint8_t* end;
    std::uint64_t buf = 0;
    unsigned cnt = 0;
    std::size_t fed_past = 0;

    // Leaves at least 56 valid bits. cnt must be below 64 on entry, or the shifts are undefined.
    void refill() {
        if (end - p >= 8) {
            std::uint64_t w;
            std::memcpy(&w, p, 8);
            if constexpr (std::endian::native == std::endian::big) w = std::byteswap(w);
            buf |= w << cnt;
            // Only whole bytes that fit are counted: with cnt 13, p moves 6 bytes and cnt becomes
            // 61. Bits of the next byte may already sit above cnt; the next refill ORs the same
            // values over them, so they do no harm.
            p += (63 - cnt) >> 3;
            cnt |= 56;
            return;
        }
        while (cnt <= 56) {
            std::uint64_t byte = 0;
            if (p < end)
                byte = *p++;
            else
                ++fed_past;
            buf |= byte << cnt;
            cnt += 8;
        }
    }
    // The zero bytes fed in are always the topmost bits, so some were consumed once fewer bits
    // remain than were fed: 2 bytes fed and 13 bits left means 3 were used.
    bool overrun() const { return fed_past * 8 > cnt; }
    std::uint32_t take(unsigned n) {
        auto v = static_cast<std::uint32_t>(buf & ((std::uint64_t{1} << n) - 1));
        buf >>= n;
        cnt -= n;
        return v;
    }
    // Bytes of the input consumed so far, counting a partial byte as whole.
    std::size_t consumed_bytes() const {
        // Whole bytes still buffered are taken off again: p 7 bytes in with 53 bits left gives 7 -
        // 6 = 1.
        return static_cast<std::size_t>(p - begin) + fed_past - cnt / 8;
    }
};

struct Huffman {
    std::uint16_t fast[1 << kFastBits];  // symbol | length << 9; 0 for longer or unused codes
    std::uint16_t count[kMaxBits + 1];
    std::uint16_t symbol[kMaxLitLen];

    // Canonical code from code lengths; false for an over-subscribed set. Incomplete sets
    // are accepted; their unused codes fail at decoding.
    bool build(const std::uint8_t* lengths, int n) {
        std::fill(std::begin(count), std::end(count), 0);
        for (int i = 0; i < n; ++i) ++count[lengths[i]];
        // Length 0 marks an unused symbol, which must not take up code space.
        count[0] = 0;
        int left = 1;
        for (int len = 1; len <= kMaxBits; ++len) {
            // left is the number of codes still free at this length; three codes of length 1 give
            // 2 - 3 = -1, so the set is refused.
            left = (left << 1) - count[len];
            if (left < 0) return false;
        }
        std::uint16_t offs[kMaxBits + 2];
        offs[1] = 0;
        // offs[len] is where symbols of that length start, so symbol ends up sorted by length,
        // then by value, as canonical codes are assigned.
        for (int len = 1; len <= kMaxBits; ++len) offs[len + 1] = offs[len] + count[len];
        for (int i = 0; i < n; ++i)
            if (lengths[i] != 0) symbol[offs[lengths[i]]++] = static_cast<std::uint16_t>(i);

        std::fill(std::begin(fast), std::end(fast), 0);
        unsigned code = 0;
        int index = 0;
        for (int len = 1; len <= kFastBits; ++len) {
            for (int k = 0; k < count[len]; ++k) {
                // Codes are assigned from the top bit down but arrive lowest bit first, so the
                // index is reversed: 110 is stored at 011, and then at every 8th slot, whatever
                // the bits after it are.
                unsigned rev = 0;
                for (int b = 0; b < len; ++b) rev |= ((code >> b) & 1u) << (len - 1 - b);
                auto entry = static_cast<std::uint16_t>(symbol[index++] | (len << 9));
                for (unsigned r = rev; r < (1u << kFastBits); r += 1u << len) fast[r] = entry;
                ++code;
            }
            code <<= 1;
        }
        return true;
    }

    // Needs at least kMaxBits bits in the reader. -1 for a code that names no symbol.
    int decode(Bits& b) const {
        std::uint16_t e = fast[b.buf & ((1u << kFastBits) - 1)];
        if (e != 0) {
            b.take(e >> 9);
            return e & 0x1ff;
        }
        // Codes longer than kFastBits are read bit by bit. first is the lowest code of the current
        // length and index the position of its symbol, so code - first picks the symbol when it is
        // below count[len].
        int code = 0, first = 0, index = 0;
        for (int len = 1; len <= kMaxBits; ++len) {
            code |= static_cast<int>(b.take(1));
            int c = count[len];
            if (code - c < first) return symbol[index + (code - first)];
            index += c;
            first = (first + c) << 1;
            code <<= 1;
        }
        return -1;
    }
};

struct Decoder {
    Bits bits;
    Buffer& out;
    std::uint64_t limit;
    std::size_t pos;
    std::size_t room_end = 0;  // min(capacity, limit): literals below it need no check
    Huffman lit;
    Huffman dist;

    // Room for n more bytes, growing with the output but never past limit.
    DecodeStatus ensure(std::size_t n) {
        // pos never exceeds limit, so the subtraction cannot wrap.
        if (n > limit - pos) return DecodeStatus::too_large;
        if (pos + n <= out.capacity()) return DecodeStatus::ok;
        // Doubling keeps the number of reallocations low; the cap at limit means a capacity of
        // 100000 with a limit of 150000 grows to 150000, not 200000.
        std::uint64_t want = std::max<std::uint64_t>(
            {pos + n, std::uint64_t{out.capacity()} * 2, std::uint64_t{1} << 16});
        want = std::min(want, limit);
        if (!out.reserve(static_cast<std::size_t>(want))) return DecodeStatus::no_memory;
        room_end = static_cast<std::size_t>(std::min<std::uint64_t>(out.capacity(), limit));
        return DecodeStatus::ok;
    }

    DecodeStatus stored_block() {
        // Refills add whole bytes, so cnt modulo 8 is what remains of the partly read byte; stored
        // data starts at the next byte boundary.
        bits.take(bits.cnt & 7);
        std::size_t at = bits.consumed_bytes();
        std::size_t size = static_cast<std::size_t>(bits.end - bits.begin);
        if (at > size || size - at < 4) return DecodeStatus::truncated;
        const std::uint8_t* q = bits.begin + at;
        unsigned len = q[0] | (q[1] << 8);
        unsigned nlen = q[2] | (q[3] << 8);
        // The length is followed by its complement: 5 is stored as 05 00 FA FF.
        if (len != (~nlen & 0xffff)) return DecodeStatus::bad_data;
        at += 4;
        if (size - at < len) return DecodeStatus::truncated;
        if (auto st = ensure(len); st != DecodeStatus::ok) return st;
        if (len != 0) std::memcpy(out.data() + pos, bits.begin + at, len);
        pos += len;
        bits.p = bits.begin + at + len;
        // The reader restarts behind the copied bytes, so everything buffered from before,
        // including bits above cnt, has to go.
        bits.buf = 0;
        bits.cnt = 0;
        bits.fed_past = 0;
        return DecodeStatus::ok;
    }

    DecodeStatus fixed_tables() {
        std::uint8_t lengths[kMaxLitLen + kMaxDist];
        std::fill(lengths, lengths + 144, 8);
        std::fill(lengths + 144, lengths + 256, 9);
        std::fill(lengths + 256, lengths + 280, 7);
        std::fill(lengths + 280, lengths + 288, 8);
        std::fill(lengths + 288, lengths + 320, 5);
        // The results can be ignored, as both fixed sets are complete and never over-subscribed.
        lit.build(lengths, kMaxLitLen);
        dist.build(lengths + kMaxLitLen, kMaxDist);
        return DecodeStatus::ok;
    }

    DecodeStatus dynamic_tables() {
        bits.refill();
        int hlit = static_cast<int>(bits.take(5)) + 257;
        int hdist = static_cast<int>(bits.take(5)) + 1;
        int hclen = static_cast<int>(bits.take(4)) + 4;
        std::uint8_t cl_lengths[19] = {};
        for (int i = 0; i < hclen; ++i) {
            bits.refill();
            cl_lengths[kCodeLengthOrder[i]] = static_cast<std::uint8_t>(bits.take(3));
        }
        Huffman cl;
        if (!cl.build(cl_lengths, 19)) return DecodeStatus::bad_data;

        // Literal and distance lengths form one sequence, so a repeat may run across the border
        // between them. hlit is at most 288 and hdist at most 32, which exactly fills the array.
        std::uint8_t lengths[kMaxLitLen + kMaxDist] = {};
        int n = hlit + hdist;
        for (int i = 0; i < n;) {
            bits.refill();
            if (bits.overrun()) return DecodeStatus::truncated;
            int sym = cl.decode(bits);
            if (sym < 0) return DecodeStatus::bad_data;
            if (sym < 16) {
                lengths[i++] = static_cast<std::uint8_t>(sym);
                continue;
            }
            std::uint8_t value = 0;
            int repeat;
            if (sym == 16) {
                if (i == 0) return DecodeStatus::bad_data;
                value = lengths[i - 1];
                repeat = 3 + static_cast<int>(bits.take(2));
            } else if (sym == 17) {
                repeat = 3 + static_cast<int>(bits.take(3));
            } else {
                repeat = 11 + static_cast<int>(bits.take(7));
            }
            if (repeat > n - i) return DecodeStatus::bad_data;
            std::fill(lengths + i, lengths + i + repeat, value);
            i += repeat;
        }
        if (bits.overrun()) return DecodeStatus::truncated;
        // Without an end-of-block code, codes() could finish only by failing.
        if (lengths[256] == 0) return DecodeStatus::bad_data;
        if (!lit.build(lengths, hlit) || !dist.build(lengths + hlit, hdist))
            return DecodeStatus::bad_data;
        return DecodeStatus::ok;
    }

    DecodeStatus codes() {
        for (;;) {
            bits.refill();
            if (bits.overrun()) return DecodeStatus::truncated;
            int sym = lit.decode(bits);
            if (sym < 256) {
                if (sym < 0) return DecodeStatus::bad_data;
                if (pos >= room_end)
                    if (auto st = ensure(1); st != DecodeStatus::ok) return st;
                out.data()[pos++] = static_cast<std::uint8_t>(sym);
                continue;
            }
            if (sym == 256) return DecodeStatus::ok;
            sym -= 257;
            if (sym >= 29) return DecodeStatus::bad_data;
            std::size_t len = kLenBase[sym] + bits.take(kLenExtra[sym]);
            // A length can use 15 + 16 bits and a distance 15 + 14, together 60, more than the 56
            // one refill guarantees.
            bits.refill();
            int dsym = dist.decode(bits);
            if (dsym < 0) return DecodeStatus::bad_data;
            std::size_t d = kDistBase[dsym] + bits.take(kDistExtra[dsym]);
            // A distance beyond pos would read before the start of the buffer.
            if (d > pos) return DecodeStatus::bad_data;
            if (auto st = ensure(len); st != DecodeStatus::ok) return st;
            // Taken after ensure(), which may move the storage.
            std::uint8_t* dst = out.data() + pos;
            const std::uint8_t* src = dst - d;
            if (d >= len) {
                std::memcpy(dst, src, len);
            } else {
                // The source overlaps bytes being written, so the copy must go forward one byte at
                // a time: distance 2 and length 5 after "ab" append "ababa".
                for (std::size_t k = 0; k < len; ++k) dst[k] = src[k];
            }
            pos += len;
        }
    }

    DecodeStatus run() {
        bool final = false;
        while (!final) {
            bits.refill();
            final = bits.take(1) != 0;
            unsigned type = bits.take(2);
            DecodeStatus st;
            if (type == 0) {
                if (bits.overrun()) return DecodeStatus::truncated;
                st = stored_block();
                if (st != DecodeStatus::ok) return st;
                continue;
            }
            if (type == 1)
                st = fixed_tables();
            else if (type == 2)
                st = dynamic_tables();
            else
                return DecodeStatus::bad_data;
            if (st != DecodeStatus::ok) return st;
            st = codes();
            if (st != DecodeStatus::ok) return st;
        }
        // codes() returns on the end code without checking, so that code may itself have used bits
        // past the input.
        bits.refill();
        return bits.overrun() ? DecodeStatus::truncated : DecodeStatus::ok;
    }
};

}  // namespace

DecodeStatus inflate64(std::span<const std::uint8_t> in, Buffer& out, std::uint64_t limit) {
    // limit covers what out already holds; ensure() relies on this check.
    if (out.size() > limit) return DecodeStatus::too_large;
    Decoder dec{
        Bits{in.data(), in.data(), in.data() + in.size()}, out, limit, out.size(), 0, {}, {}};
    dec.room_end = static_cast<std::size_t>(std::min<std::uint64_t>(out.capacity(), limit));
    DecodeStatus st = dec.run();
    // On failure the size stays as it was, though the capacity may have grown.
    if (st == DecodeStatus::ok) out.set_size(dec.pos);
    return st;
}

}  // namespace zel_launcher::net::zip
