#include "net/zip/decoders.hpp"

#include <bzlib.h>
#include <libdeflate.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <limits>
#include <optional>
#include <string>

#include "net/zip/format.hpp"
#include "net/zip/inflate64.hpp"
#include "net/zip/reader.hpp"

namespace zel_launcher::net::zip {

namespace {

// The most Deflate can expand: two bits (a 1-bit length code for 258, a 1-bit distance code)
// give 258 bytes, so 1032 bytes per input byte.
constexpr std::uint64_t kDeflateMaxRatio = 1032;

const char* method_name(std::uint16_t method) {
    switch (method) {
        case kDeflate:
            return "Deflate";
        case kDeflate64:
            return "Deflate64";
        case kBzip2:
            return "bzip2";
        case kLzma:
            return "LZMA";
        case kZstd:
            return "Zstandard";
        case kXz:
            return "XZ";
        default:
            return "Compressed";
    }
}

std::string status_text(DecodeStatus st, std::uint16_t method) {
    std::string t = kIoError;
    switch (st) {
        case DecodeStatus::ok:
            break;
        case DecodeStatus::bad_data:
            t += method_name(method);
            t += " data is corrupt";
            break;
        case DecodeStatus::truncated:
            t += "Compressed data is truncated";
            break;
        case DecodeStatus::too_large:
            t += "Entry is larger than its declared size";
            break;
        case DecodeStatus::no_memory:
        case DecodeStatus::stopped:
            break;  // reported as out of memory or as stopped, not from here
    }
    return t;
}

// What one call of a streaming decoder did.
struct Step {
    enum Kind { more, end, bad, nomem } kind;
    std::size_t used;  // input bytes consumed
    std::size_t made;  // output bytes produced
};

// What one step means for the loop that drives it: a status to end with, or nothing to go on.
// The end of the stream is the caller's to handle.
std::optional<DecodeStatus> judge(const Step& s, bool probing, std::size_t in_left,
                                  std::size_t room) {
    if (probing && s.made > 0) return DecodeStatus::too_large;
    if (s.kind == Step::bad) return DecodeStatus::bad_data;
    if (s.kind == Step::nomem) return DecodeStatus::no_memory;
    if (s.kind == Step::more && s.used == 0 && s.made == 0) {
        // No progress: with input left and room to write, the decoder is stuck on bad data.
        if (in_left == 0) return DecodeStatus::truncated;
        if (room > s.made) return DecodeStatus::bad_data;
    }
    return std::nullopt;
}

// The compressed bytes a streaming decoder reads: all of them at once, or still arriving.
class Input {
  public:
    explicit Input(std::span<const std::uint8_t> all) : in_(all) {}
    explicit Input(const GrowingInput& grow) : grow_(&grow), last_(false) {}

    const std::uint8_t* data() const { return in_.data() + skip_; }
    std::size_t size() const { return in_.size() - skip_; }
    std::span<const std::uint8_t> span() const { return in_.subspan(skip_); }
    // No byte beyond these will come.
    bool last() const { return last_; }
    // Waits for more bytes than there are now, `used` of them taken; false when stopped or
    // when nothing more will come.
    bool more(std::size_t used) {
        if (last_) return false;
        const std::size_t had = in_.size();
        if (!(*grow_)(used + skip_, in_, last_)) return false;
        return in_.size() > had || last_;
    }
    // The first n bytes are a header of the method's own, read before the decoder starts.
    void skip(std::size_t n) { skip_ += n; }
    std::size_t skipped() const { return skip_; }

  private:
    const GrowingInput* grow_ = nullptr;
    std::span<const std::uint8_t> in_;
    std::size_t skip_ = 0;
    bool last_ = true;
};

// Runs a streaming decoder over the whole input. The output buffer starts modest and doubles
// with the real output, capped at limit; once it is full the decoder gets a one-byte scratch,
// so a stream that yields more than declared is caught without writing past the limit.
template <class StepFn>
DecodeStatus drive(std::span<const std::uint8_t> in, Buffer& out, std::uint64_t limit,
                   StepFn step) {
    std::size_t in_pos = 0;
    std::uint64_t first = std::max<std::uint64_t>(std::uint64_t{1} << 16, in.size() * 4ull);
    if (!out.reserve(static_cast<std::size_t>(std::min(first, limit))))
        return DecodeStatus::no_memory;
    std::uint8_t scratch[1];
    for (;;) {
        bool probing = false;
        // A reused buffer may be larger than this entry: its room ends at the limit.
        const std::size_t room_end =
            static_cast<std::size_t>(std::min<std::uint64_t>(out.capacity(), limit));
        if (out.size() == room_end) {
            if (out.size() >= limit) {
                probing = true;
            } else {
                std::uint64_t want = std::max<std::uint64_t>(
                    std::uint64_t{out.capacity()} * 2, out.capacity() + (std::uint64_t{1} << 16));
                if (!out.reserve(static_cast<std::size_t>(std::min(want, limit))))
                    return DecodeStatus::no_memory;
            }
        }
        std::uint8_t* dst = probing ? scratch : out.data() + out.size();
        std::size_t room =
            probing ? 1
                    : static_cast<std::size_t>(std::min<std::uint64_t>(out.capacity(), limit)) -
                          out.size();
        Step s = step(in.data() + in_pos, in.size() - in_pos, dst, room);
        in_pos += s.used;
        if (auto ended = judge(s, probing, in.size() - in_pos, room)) return *ended;
        if (!probing) out.set_size(out.size() + s.made);
        if (s.kind == Step::end) return DecodeStatus::ok;
    }
}

// The same, but the output goes to sink a piece at a time through out, whose capacity is the
// piece size: memory stays at one piece however large the entry. Past the limit, the same
// one-byte probe.
template <class StepFn>
DecodeStatus drive_pieces(Input& in, Buffer& out, std::uint64_t limit, StepFn step,
                          const PieceSink& sink, std::size_t& in_pos) {
    in_pos = 0;
    std::uint64_t emitted = 0;
    if (out.capacity() == 0 && !out.reserve(std::size_t{1} << 16)) return DecodeStatus::no_memory;
    out.set_size(0);
    auto flush = [&] {
        if (out.size() == 0) return true;
        if (!sink(out.span())) return false;
        emitted += out.size();
        out.set_size(0);
        return true;
    };
    std::uint8_t scratch[1];
    for (;;) {
        const std::size_t room_end = static_cast<std::size_t>(
            std::min<std::uint64_t>(std::min(out.capacity(), kPieceMax), limit - emitted));
        if (out.size() == room_end && out.size() > 0) {
            if (!flush()) return DecodeStatus::stopped;
            continue;
        }
        const bool probing = room_end == 0;  // the limit is reached
        std::uint8_t* dst = probing ? scratch : out.data() + out.size();
        const std::size_t room = probing ? 1 : room_end - out.size();
        Step s = step(in.data() + in_pos, in.size() - in_pos, dst, room);
        in_pos += s.used;
        if (probing && s.made > 0) return DecodeStatus::too_large;
        // Input still arriving: the decoder that has used what there is, or cannot go on
        // without more, waits for the next bytes.
        if (!in.last() && s.kind == Step::more &&
            (in_pos == in.size() || (s.used == 0 && s.made == 0))) {
            if (!probing) out.set_size(out.size() + s.made);
            if (!in.more(in_pos))
                return in.last() ? DecodeStatus::truncated : DecodeStatus::stopped;
            continue;
        }
        if (auto ended = judge(s, probing, in.size() - in_pos, room)) return *ended;
        if (!probing) out.set_size(out.size() + s.made);
        if (s.kind == Step::end) return flush() ? DecodeStatus::ok : DecodeStatus::stopped;
    }
}

// Where a streaming decoder's output goes: into out whole, or through it to sink in pieces.
struct Output {
    Buffer& out;
    const PieceSink* sink = nullptr;
    std::size_t* used = nullptr;  // where to tell the input bytes used, in pieces

    template <class StepFn>
    DecodeStatus run(Input& in, std::uint64_t limit, StepFn step) const {
        std::size_t at = 0;
        return sink != nullptr ? drive_pieces(in, out, limit, step, *sink, used ? *used : at)
                               : drive(in.span(), out, limit, step);
    }
};

unsigned clamp_uint(std::size_t n) {
    return static_cast<unsigned>(std::min<std::size_t>(n, UINT_MAX));
}

DecodeStatus stream_inflate(Input& in, const Output& out, std::uint64_t limit) {
    z_stream zs{};
    if (inflateInit2(&zs, -MAX_WBITS) != Z_OK) return DecodeStatus::no_memory;
    DecodeStatus st = out.run(
        in, limit,
        [&](const std::uint8_t* src, std::size_t n, std::uint8_t* dst, std::size_t room) -> Step {
            zs.next_in = const_cast<Bytef*>(src);
            zs.avail_in = clamp_uint(n);
            zs.next_out = dst;
            zs.avail_out = clamp_uint(room);
            unsigned in0 = zs.avail_in, out0 = zs.avail_out;
            int r = inflate(&zs, Z_NO_FLUSH);
            Step s{Step::more, in0 - zs.avail_in, out0 - zs.avail_out};
            if (r == Z_STREAM_END)
                s.kind = Step::end;
            else if (r == Z_MEM_ERROR)
                s.kind = Step::nomem;
            else if (r != Z_OK && r != Z_BUF_ERROR)
                s.kind = Step::bad;
            return s;
        });
    inflateEnd(&zs);
    return st;
}

DecodeStatus deflate(std::span<const std::uint8_t> in, Buffer& out, std::uint64_t size) {
    // Sizes are known from the central directory, so one libdeflate call does the whole entry.
    // A declared size that Deflate could not reach from this input, or a block that cannot
    // be had, goes the streaming way, which grows with the real output.
    bool plausible = in.size() == 0 || size / kDeflateMaxRatio <= in.size();
    if (plausible && out.reserve(static_cast<std::size_t>(std::max<std::uint64_t>(size, 1)))) {
        libdeflate_decompressor* d = libdeflate_alloc_decompressor();
        if (d == nullptr) return DecodeStatus::no_memory;
        std::size_t produced = 0;
        libdeflate_result r =
            libdeflate_deflate_decompress(d, in.data(), in.size(), out.data(), size, &produced);
        libdeflate_free_decompressor(d);
        switch (r) {
            case LIBDEFLATE_SUCCESS:
                out.set_size(produced);
                return DecodeStatus::ok;
            case LIBDEFLATE_INSUFFICIENT_SPACE:
                return DecodeStatus::too_large;
            default:
                return DecodeStatus::bad_data;
        }
    }
    Input all(in);
    return stream_inflate(all, Output{out}, size);
}

DecodeStatus bzip2(Input& in, const Output& out, std::uint64_t limit) {
    bz_stream bz{};
    int init = BZ2_bzDecompressInit(&bz, 0, 0);
    if (init != BZ_OK)
        return init == BZ_MEM_ERROR ? DecodeStatus::no_memory : DecodeStatus::bad_data;
    // After a stream's end, with `left` bytes at rest: parallel compressors write one stream
    // per block run, back to back, so the next one begins when one follows; the entry ends
    // otherwise. Where the bytes that have arrived end, the next bytes tell (ended).
    bool ended = false;
    const auto after_end = [&](const std::uint8_t* rest, std::size_t left) {
        ended = left < 4 && !in.last();
        if (ended) return Step::more;
        if (left < 4 || rest[0] != 'B' || rest[1] != 'Z' || rest[2] != 'h') return Step::end;
        BZ2_bzDecompressEnd(&bz);
        bz = bz_stream{};
        return BZ2_bzDecompressInit(&bz, 0, 0) == BZ_OK ? Step::more : Step::nomem;
    };
    DecodeStatus st = out.run(
        in, limit,
        [&](const std::uint8_t* src, std::size_t n, std::uint8_t* dst, std::size_t room) -> Step {
            if (ended) {
                const Step::Kind next = after_end(src, n);
                if (next != Step::more || ended) return Step{next, 0, 0};
            }
            bz.next_in = const_cast<char*>(reinterpret_cast<const char*>(src));
            bz.avail_in = clamp_uint(n);
            bz.next_out = reinterpret_cast<char*>(dst);
            bz.avail_out = clamp_uint(room);
            unsigned in0 = bz.avail_in, out0 = bz.avail_out;
            int r = BZ2_bzDecompress(&bz);
            Step s{Step::more, in0 - bz.avail_in, out0 - bz.avail_out};
            if (r == BZ_STREAM_END) {
                s.kind = after_end(src + s.used, n - s.used);
            } else if (r == BZ_MEM_ERROR) {
                s.kind = Step::nomem;
            } else if (r != BZ_OK) {
                s.kind = Step::bad;
            }
            return s;
        });
    BZ2_bzDecompressEnd(&bz);
    return st;
}

// Drives an lzma_stream that is already set up; once all input is there, with LZMA_FINISH.
DecodeStatus run_lzma(lzma_stream& ls, Input& in, const Output& out, std::uint64_t limit) {
    return out.run(
        in, limit,
        [&](const std::uint8_t* src, std::size_t n, std::uint8_t* dst, std::size_t room) -> Step {
            ls.next_in = src;
            ls.avail_in = n;
            ls.next_out = dst;
            ls.avail_out = room;
            lzma_ret r = lzma_code(&ls, in.last() ? LZMA_FINISH : LZMA_RUN);
            Step s{Step::more, n - ls.avail_in, room - ls.avail_out};
            if (r == LZMA_STREAM_END)
                s.kind = Step::end;
            else if (r == LZMA_MEM_ERROR || r == LZMA_MEMLIMIT_ERROR)
                s.kind = Step::nomem;
            else if (r != LZMA_OK && r != LZMA_BUF_ERROR)
                s.kind = Step::bad;
            return s;
        });
}

DecodeStatus lzma(Input& in, std::uint16_t flags, const Output& out, std::uint64_t size) {
    // APPNOTE: 2-byte version, 2-byte properties size (5), then the 5 LZMA1 properties.
    while (in.size() < 9)
        if (!in.more(0)) return in.last() ? DecodeStatus::truncated : DecodeStatus::stopped;
    const std::uint8_t* h = in.data();
    unsigned props_size = le16(h + 2);
    if (props_size != 5) return DecodeStatus::bad_data;
    unsigned d = h[4];
    if (d >= 9 * 5 * 5) return DecodeStatus::bad_data;
    lzma_options_lzma opt{};
    opt.lc = d % 9;
    d /= 9;
    opt.lp = d % 5;
    opt.pb = d / 5;
    std::uint32_t dict = le32(h + 5);
    // A window larger than the whole entry is never used; capping it bounds the memory a
    // hostile header can ask for.
    opt.dict_size = static_cast<std::uint32_t>(
        std::max<std::uint64_t>(std::min<std::uint64_t>(dict, size), LZMA_DICT_SIZE_MIN));
    opt.ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
    if (flags & kFlagLzmaEndMarker) {
        // The marker ends the stream; the declared size still bounds the output.
        opt.ext_size_low = UINT32_MAX;
        opt.ext_size_high = UINT32_MAX;
    } else {
        opt.ext_size_low = static_cast<std::uint32_t>(size);
        opt.ext_size_high = static_cast<std::uint32_t>(size >> 32);
    }
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
    lzma_stream ls = LZMA_STREAM_INIT;
    lzma_ret r = lzma_raw_decoder(&ls, filters);
    if (r != LZMA_OK) {
        lzma_end(&ls);
        return r == LZMA_MEM_ERROR ? DecodeStatus::no_memory : DecodeStatus::bad_data;
    }
    in.skip(9);
    DecodeStatus st = run_lzma(ls, in, out, size);
    lzma_end(&ls);
    return st;
}

DecodeStatus xz(Input& in, const Output& out, std::uint64_t size) {
    lzma_stream ls = LZMA_STREAM_INIT;
    // The dictionary a header asks for is allocated up front; beyond the entry's own size
    // plus what the strongest presets use, it can only be a hostile header.
    std::uint64_t memlimit = size + (std::uint64_t{256} << 20);
    lzma_ret r = lzma_stream_decoder(&ls, memlimit, LZMA_CONCATENATED);
    if (r != LZMA_OK) {
        lzma_end(&ls);
        return r == LZMA_MEM_ERROR ? DecodeStatus::no_memory : DecodeStatus::bad_data;
    }
    DecodeStatus st = run_lzma(ls, in, out, size);
    lzma_end(&ls);
    return st;
}

DecodeStatus zstd(Input& in, const Output& out, std::uint64_t size) {
    ZSTD_DCtx* dctx = ZSTD_createDCtx();
    if (dctx == nullptr) return DecodeStatus::no_memory;
    // The library's default window limit (128 MiB), raised for entries larger than that so
    // long-distance frames of big files decode; a frame never needs a window above its size.
    int window_log = 27;
    while (window_log < 31 && (std::uint64_t{1} << window_log) < size) ++window_log;
    ZSTD_DCtx_setParameter(dctx, ZSTD_d_windowLogMax, window_log);
    // When the frame's own header agrees with the entry's size, room for all of it up front
    // lets the library decode straight into the buffer instead of through its window. Only
    // address space is taken: pages are touched as real output arrives.
    if (out.sink == nullptr && ZSTD_getFrameContentSize(in.data(), in.size()) == size &&
        size <= SIZE_MAX)
        (void)out.out.reserve(static_cast<std::size_t>(size));
    DecodeStatus st = out.run(
        in, size,
        [&](const std::uint8_t* src, std::size_t n, std::uint8_t* dst, std::size_t room) -> Step {
            ZSTD_inBuffer ib{src, n, 0};
            ZSTD_outBuffer ob{dst, room, 0};
            std::size_t r = ZSTD_decompressStream(dctx, &ob, &ib);
            Step s{Step::more, ib.pos, ob.pos};
            if (ZSTD_isError(r)) {
                ZSTD_ErrorCode code = ZSTD_getErrorCode(r);
                s.kind = code == ZSTD_error_memory_allocation ||
                                 code == ZSTD_error_frameParameter_windowTooLarge
                             ? Step::nomem
                             : Step::bad;
            } else if (r == 0 && ib.pos == n && in.last()) {
                // A frame ended, flushed, and no further frame follows.
                s.kind = Step::end;
            }
            return s;
        });
    ZSTD_freeDCtx(dctx);
    return st;
}

}  // namespace

bool method_supported(std::uint16_t method) {
    switch (method) {
        case kStored:
        case kDeflate:
        case kDeflate64:
        case kBzip2:
        case kLzma:
        case kZstd:
        case kXz:
            return true;
        default:
            return false;
    }
}

Result<Buffer> decode(std::uint16_t method, std::uint16_t flags, std::span<const std::uint8_t> in,
                      std::uint64_t size) {
    Buffer out;
    if (auto r = decode_into(method, flags, in, size, out); !r) return std::unexpected(r.error());
    return out;
}

Result<void> decode_into(std::uint16_t method, std::uint16_t flags,
                         std::span<const std::uint8_t> in, std::uint64_t size, Buffer& out) {
    if (size > std::numeric_limits<std::size_t>::max()) return out_of_memory(kIoError);
    out.set_size(0);
    Input all(in);
    DecodeStatus st = DecodeStatus::ok;
    switch (method) {
        case kStored:
            if (in.size() != size)
                return fail(ErrorKind::archive,
                            std::string(kInvalid) + "Stored entry sizes differ");
            if (!out.reserve(in.size())) {
                st = DecodeStatus::no_memory;
                break;
            }
            if (!in.empty()) std::memcpy(out.data(), in.data(), in.size());
            out.set_size(in.size());
            break;
        case kDeflate:
            st = deflate(in, out, size);
            break;
        case kDeflate64:
            st = inflate64(in, out, size);
            break;
        case kBzip2:
            st = bzip2(all, Output{out}, size);
            break;
        case kLzma:
            st = lzma(all, flags, Output{out}, size);
            break;
        case kZstd:
            st = zstd(all, Output{out}, size);
            break;
        case kXz:
            st = xz(all, Output{out}, size);
            break;
        default:
            return fail(ErrorKind::archive,
                        std::string(kUnsupported) + "Compression method not supported");
    }
    if (st == DecodeStatus::no_memory) return out_of_memory(kIoError);
    if (st != DecodeStatus::ok) return fail(ErrorKind::archive, status_text(st, method));
    if (out.size() != size)
        return fail(ErrorKind::archive,
                    std::string(kIoError) + "Entry is smaller than its declared size");
    return {};
}

bool pieces_as_fast(std::uint16_t method) {
    return method == kBzip2 || method == kLzma || method == kZstd || method == kXz;
}

bool decodes_in_pieces(std::uint16_t method) {
    return method == kDeflate || pieces_as_fast(method);
}

namespace {

// What decode_pieces and decode_arriving share: `size` nullopt for a Deflate stream that only
// its end tells the size of, at most `limit`. Gives the input bytes the data took.
Result<std::size_t> pieces_from(std::uint16_t method, std::uint16_t flags, Input& in,
                                std::optional<std::uint64_t> size, std::uint64_t limit,
                                Buffer& piece, const PieceSink& sink) {
    std::uint64_t total = 0;
    const PieceSink counted = [&](std::span<const std::uint8_t> bytes) {
        total += bytes.size();
        return sink(bytes);
    };
    std::size_t used = 0;
    const Output out{piece, &counted, &used};
    const std::uint64_t bound = size ? *size : limit;
    if (!size && method != kDeflate)
        return fail(ErrorKind::archive,
                    std::string(kUnsupported) + "Compression method not supported");
    DecodeStatus st = DecodeStatus::ok;
    switch (method) {
        case kDeflate:
            st = stream_inflate(in, out, bound);
            // Whole, libdeflate reports data that breaks off as corrupt: the same entry gets
            // the same text whichever way it was decoded.
            if (st == DecodeStatus::truncated) st = DecodeStatus::bad_data;
            break;
        case kBzip2:
            st = bzip2(in, out, bound);
            break;
        case kLzma:
            st = lzma(in, flags, out, bound);
            break;
        case kZstd:
            st = zstd(in, out, bound);
            break;
        case kXz:
            st = xz(in, out, bound);
            break;
        default:
            return fail(ErrorKind::archive,
                        std::string(kUnsupported) + "Compression method not supported");
    }
    if (st == DecodeStatus::no_memory) return out_of_memory(kIoError);
    if (st == DecodeStatus::stopped) return fail(ErrorKind::cancelled, "stopped");
    if (st != DecodeStatus::ok) return fail(ErrorKind::archive, status_text(st, method));
    if (size && total != *size)
        return fail(ErrorKind::archive,
                    std::string(kIoError) + "Entry is smaller than its declared size");
    return used + in.skipped();
}

}  // namespace

Result<void> decode_pieces(std::uint16_t method, std::uint16_t flags,
                           std::span<const std::uint8_t> in, std::uint64_t size, Buffer& piece,
                           const PieceSink& sink) {
    Input all(in);
    auto r = pieces_from(method, flags, all, size, size, piece, sink);
    if (!r) return std::unexpected(r.error());
    return {};
}

Result<std::uint64_t> decode_arriving(std::uint16_t method, std::uint16_t flags,
                                      const GrowingInput& input, std::optional<std::uint64_t> size,
                                      std::uint64_t limit, Buffer& piece, const PieceSink& sink) {
    Input arriving(input);
    auto r = pieces_from(method, flags, arriving, size, limit, piece, sink);
    if (!r) return std::unexpected(r.error());
    return std::uint64_t{*r};
}

std::optional<std::uint64_t> max_decoded_size(std::uint16_t method, std::uint64_t compressed) {
    // The most each method yields per byte of its data. Measured on 1 GiB of zeros, the best
    // the usual tools do comes close to each bound but never past it.
    std::uint64_t ratio = 0;
    switch (method) {
        case kStored:
            ratio = 1;
            break;
        case kDeflate:
            // gzip -9: 1,030.
            ratio = kDeflateMaxRatio;
            break;
        case kDeflate64:
            // Length code 285 takes 16 extra bits for up to 65,538 bytes: with 1-bit codes for
            // it and for distance 1 that is 65,538 bytes in 18 bits, 29,128 bytes per byte.
            ratio = 29'128;
            break;
        case kBzip2:
            // A block sorts at most 900,000 bytes, and the last run-length step makes at most
            // 259 bytes of every 5 (four equal bytes and a count up to 255): 46,620,000 bytes.
            // Each block begins with a 48-bit magic number, a 32-bit CRC, a 1-bit flag and a
            // 24-bit origin, 105 bits: 46,620,000 * 8 / 105 per byte. bzip2 -9: 1.37 million.
            ratio = 3'552'000;
            break;
        case kLzma:
        case kXz:
            // The longest match, 273 bytes, takes at least 14 range-coded decisions (match, rep,
            // rep0, long rep0, two length choices, eight length bits), and an adaptive
            // probability stops at 2017/2048, so a decision costs at least 0.022 bits: 7,089
            // bytes per byte, taken with room to spare. XZ holds LZMA2 chunks, which are LZMA
            // data behind headers of their own, and filters that keep the size. xz -9e: 7,085
            // (.lzma), 6,869 (.xz).
            ratio = 8'000;
            break;
        case kZstd:
            // A block yields at most 128 KiB (the streaming decoder this reader uses refuses
            // more) and takes at least 4 bytes, a 3-byte header and an RLE block's byte: 32,768
            // bytes per byte. zstd --ultra -22: 32,739.
            ratio = 32'768;
            break;
        default:
            return std::nullopt;
    }
    if (compressed > UINT64_MAX / ratio) return UINT64_MAX;
    return compressed * ratio;
}

}  // namespace zel_launcher::net::zip
