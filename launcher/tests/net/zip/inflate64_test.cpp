// Deflate64 decoding of the codes that differ from Deflate, written here with the fixed code.

#include "net/zip/inflate64.hpp"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "net/zip/reader.hpp"
#include "support/test_support.hpp"

namespace {

namespace zip = zel_launcher::net::zip;
using zip::DecodeStatus;

// Packs bits into bytes from the lowest bit up, the order a Deflate stream uses. Writing 1 in one
// bit and then 1 in two bits gives binary 011, the byte 3.
class BitWriter {
  public:
    // A count of 0 writes nothing, which lengths and distances without extra bits rely on.
    void bits(std::uint32_t v, int count) {
        for (int i = 0; i < count; ++i) {
            if (n_ == 0) out_.push_back(0);
            out_.back() |= static_cast<char>(((v >> i) & 1u) << n_);
            n_ = (n_ + 1) & 7;
        }
    }
    // Huffman codes go most significant bit first.
    void code(std::uint32_t c, int len) {
        for (int i = len - 1; i >= 0; --i) bits((c >> i) & 1u, 1);
    }
    // Zero bits fill up the current byte; on a byte boundary nothing is written.
    void align() {
        if (n_ != 0) bits(0, 8 - n_);
    }
    void byte(std::uint8_t b) { bits(b, 8); }
    const std::string& data() const { return out_; }

  private:
    std::string out_;
    // Bits used in the last byte; 0 means the next bit opens a new one.
    int n_ = 0;
};

struct Literals {
    std::string text;
};
struct Match {
    std::uint32_t length;
    std::uint32_t distance;
};
struct Stored {
    std::string text;
};
using Op = std::variant<Literals, Match, Stored>;

// The fixed literal/length code of the format.
void fixed_symbol(BitWriter& w, unsigned sym) {
    // For example 'a' is 97 and becomes 0x30 + 97 = 0x91 in 8 bits, symbol 256 is seven zero bits,
    // and 285 becomes 0xc5.
    if (sym < 144)
        w.code(0x30 + sym, 8);
    else if (sym < 256)
        w.code(0x190 + sym - 144, 9);
    else if (sym < 280)
        w.code(sym - 256, 7);
    else
        w.code(0xc0 + sym - 280, 8);
}

// Writes the length symbol, its extra bits, the distance code and its extra bits, in the order a
// decoder reads them. The length must be at least 3 and the distance at least 1, the smallest
// bases.
void fixed_match(BitWriter& w, Match m) {
    static const std::uint32_t len_base[] = {3,  4,  5,  6,   7,   8,   9,   10, 11, 13,
                                             15, 17, 19, 23,  27,  31,  35,  43, 51, 59,
                                             67, 83, 99, 115, 131, 163, 195, 227};
    static const int len_extra[] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2,
                                    2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};
    if (m.length > 258) {
        // Code 285: 3 plus 16 extra bits.
        fixed_symbol(w, 285);
        w.bits(m.length - 3, 16);
    } else {
        // The search from the top finds the largest base that is not above the length. 258 stops
        // at 227, which gives symbol 284 with 31 in 5 extra bits; 20 stops at 19, which gives
        // symbol 269 with 1 in 2 extra bits.
        int i = 27;
        while (len_base[i] > m.length) --i;
        fixed_symbol(w, 257 + i);
        w.bits(m.length - len_base[i], len_extra[i]);
    }
    // base is the first distance of the current code and grows by the span of each code passed.
    // Codes 30 and 31 have 14 extra bits and start at 32769 and 49153, so 65536 is code 31 with
    // all its extra bits set.
    std::uint32_t base = 1;
    for (int code = 0; code < 32; ++code) {
        int extra = code < 4 ? 0 : code / 2 - 1;
        if (m.distance < base + (1u << extra)) {
            w.code(code, 5);
            w.bits(m.distance - base, extra);
            return;
        }
        base += 1u << extra;
    }
    ADD_FAILURE() << "distance out of range";
}

// Encodes blocks of operations (each block fixed-code or stored) and the output they mean.
struct Encoded {
    std::string stream;
    std::string expected;
};

// Stored operations become blocks of their own, written before the one fixed-code block that holds
// the rest. Keep the two kinds in separate lists, or the output order and the final flag no longer
// follow the list.
Encoded encode(const std::vector<std::vector<Op>>& blocks) {
    BitWriter w;
    std::string out;
    for (std::size_t b = 0; b < blocks.size(); ++b) {
        bool final = b + 1 == blocks.size();
        for (const Op& op : blocks[b]) {
            if (auto* s = std::get_if<Stored>(&op)) {
                w.bits(final, 1);
                w.bits(0, 2);
                // The length of a stored block starts on a byte boundary. It is followed by its
                // complement, both low byte first: 10 bytes of text give 0a 00 f5 ff.
                w.align();
                auto len = static_cast<std::uint16_t>(s->text.size());
                w.byte(len & 0xff);
                w.byte(len >> 8);
                w.byte(~len & 0xff);
                w.byte((~len >> 8) & 0xff);
                for (char c : s->text) w.byte(static_cast<std::uint8_t>(c));
                out += s->text;
            }
        }
        bool has_codes = false;
        for (const Op& op : blocks[b]) has_codes |= !std::holds_alternative<Stored>(op);
        if (!has_codes) continue;
        w.bits(final, 1);
        w.bits(1, 2);
        for (const Op& op : blocks[b]) {
            if (auto* l = std::get_if<Literals>(&op)) {
                for (char c : l->text) fixed_symbol(w, static_cast<std::uint8_t>(c));
                out += l->text;
            } else if (auto* m = std::get_if<Match>(&op)) {
                fixed_match(w, *m);
                // Copied byte by byte because a match may overlap its own output: Match{258, 1}
                // repeats the last byte 258 times.
                for (std::uint32_t k = 0; k < m->length; ++k) out += out[out.size() - m->distance];
            }
        }
        // Symbol 256 ends the block; the next block header follows at the very next bit.
        fixed_symbol(w, 256);
    }
    return {w.data(), out};
}

// out is replaced by whatever was decoded, also when the status is not ok.
DecodeStatus inflate(const std::string& stream, std::string& out, std::uint64_t limit) {
    zel_launcher::net::Buffer buf;
    auto span = std::span(reinterpret_cast<const std::uint8_t*>(stream.data()), stream.size());
    DecodeStatus st = zip::inflate64(span, buf, limit);
    out.assign(reinterpret_cast<const char*>(buf.data()), buf.size());
    return st;
}

// The output is 66143 bytes long. The first match alone brings it past 65536, so the farthest
// distance has something to point at.
Encoded the_long_codes() {
    return encode({
        {Literals{"abcdefghij"},
         Match{65538, 10},  // the longest match: code 285 with all 16 extra bits set
         Literals{"XYZ"}, Match{300, 40000},  // length above 258, distance code 30
         Match{258, 1},                       // 258 now needs code 284 and extra bits
         Match{20, 60000}},                   // distance code 31
        {Stored{"STORED"}},
        {Match{5, 65536}, Literals{"end"}},  // the farthest distance, across blocks
    });
}

TEST(Inflate64, DecodesTheCodesDeflateDoesNotHave) {
    Encoded e = the_long_codes();
    ASSERT_GT(e.expected.size(), 65536u);
    std::string out;
    // The limit is inclusive: output of exactly that size is still ok.
    ASSERT_EQ(inflate(e.stream, out, e.expected.size()), DecodeStatus::ok);
    EXPECT_EQ(out, e.expected);
}

TEST(Inflate64, LimitsAndDamage) {
    Encoded e = the_long_codes();
    std::string out;
    EXPECT_EQ(inflate(e.stream, out, e.expected.size() - 1), DecodeStatus::too_large);
    EXPECT_EQ(inflate(e.stream, out, 0), DecodeStatus::too_large);
    EXPECT_EQ(inflate(e.stream, out, UINT64_MAX), DecodeStatus::ok);
    EXPECT_EQ(out, e.expected);
    // The writer opens a byte only when it has a bit for it, so even the shortest cut loses part
    // of the stream.
    for (std::size_t cut = 0; cut < e.stream.size(); ++cut)
        EXPECT_NE(inflate(e.stream.substr(0, cut), out, UINT64_MAX), DecodeStatus::ok) << cut;

    Encoded stored = encode({{Stored{"0123456789"}}});
    // The header still announces 10 bytes of text, but 7 are left.
    EXPECT_EQ(inflate(stored.stream.substr(0, stored.stream.size() - 3), out, 100),
              DecodeStatus::truncated);
    std::string bad_nlen = stored.stream;
    // Byte 0 holds the block header and bytes 1 and 2 the length, so this flips a bit of the
    // complement.
    bad_nlen[3] ^= 1;
    EXPECT_EQ(inflate(bad_nlen, out, 100), DecodeStatus::bad_data);

    Encoded too_far = encode({{Literals{"a"}, Match{3, 2}}});
    EXPECT_EQ(inflate(too_far.stream, out, 100), DecodeStatus::bad_data);

    BitWriter reserved;  // block type 3
    reserved.bits(1, 1);
    reserved.bits(3, 2);
    EXPECT_EQ(inflate(reserved.data(), out, 100), DecodeStatus::bad_data);
}

TEST(Inflate64, SevenZipWritesDynamicBlocks) {
    // The fixture's text entry starts with a dynamic block, so the 7-Zip round trip in the
    // fixture tests covers the code-length decoding too.
    std::string data =
        zel_test::read_file(std::filesystem::path(ZEL_FIXTURES_DIR) / "zip" / "deflate64.zip");
    std::vector<std::uint8_t> buf(data.begin(), data.end());
    auto a = zip::Archive::open(buf);
    ASSERT_TRUE(a);
    bool seen = false;
    for (std::size_t i = 0; i < a->size(); ++i) {
        // Method 9 is Deflate64 in the ZIP format.
        if (a->info(i).method != 9) continue;
        auto f = a->by_index(i);
        ASSERT_TRUE(f);
        ASSERT_FALSE(f->compressed().empty());
        // Bit 0 is the final flag and the next two bits are the block type; 2 means dynamic codes.
        EXPECT_EQ((f->compressed()[0] >> 1) & 3, 2);
        EXPECT_TRUE(f->read());
        seen = true;
    }
    // Without this, a fixture holding no Deflate64 entry would pass unnoticed.
    EXPECT_TRUE(seen);
}

}  // namespace
