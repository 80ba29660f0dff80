// cmpr_pieces: streams of independently compressed pieces. Bit positions in
// a deflate stream count from the least significant bit of its first byte,
// the order in which deflate packs its bits.
#include "cmpr_pieces.hpp"

#include "cmpr.hpp"
#include "workers.hpp"

#include <libdeflate.h>
#include <zlib.h>
#ifdef KELO_HAVE_ISAL
#include <isa-l/igzip_lib.h>
#endif

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <new>

namespace cmpr_pieces {
namespace {

// gzip member header as zlib writes it at the default level: deflate, no
// flags, no time, no extra flags, Unix.
constexpr unsigned char GzipHeader[10] = {0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 0, 3};
constexpr unsigned char GzipFlagExtra = 0x04;
// Subfield of the gzip extra field holding the piece index: the uncompressed
// size of every piece but the last, then the compressed size of each piece,
// all 32-bit little-endian.
constexpr unsigned char IndexId[2] = {'K', 'P'};
constexpr std::size_t MaxIndexedPieces = (65535 - 4 - 4) / 4;
// zlib header of a 32 KiB window at the default level.
constexpr unsigned char ZlibHeader[2] = {0x78, 0x9c};

void put_le32(std::vector<unsigned char>& v, std::uint32_t x) {
  for (int i = 0; i < 4; ++i)
    v.push_back(static_cast<unsigned char>(x >> (8 * i)));
}
std::uint32_t get_le32(const unsigned char* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
         std::uint32_t{p[3]} << 24;
}
unsigned get_le16(const unsigned char* p) {
  return p[0] | unsigned{p[1]} << 8;
}

// ---------------------------------------------------------------------------
// Reading the bits of a deflate stream.

class BitReader {
public:
  BitReader(const unsigned char* data, std::size_t size) : data_(data), size_(size) {}
  // Makes at least 56 bits available; beyond the end of the data they are 0.
  // False once the reader has run well past the data (zero bits may decode
  // forever).
  bool refill() {
    if (pos_ + 8 <= size_) {
      std::uint64_t word;
      std::memcpy(&word, data_ + pos_, 8);
      if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
      buf_ |= word << count_;
      pos_ += (63 - count_) >> 3;
      count_ |= 56;
      return true;
    }
    while (count_ <= 56) {
      const std::uint64_t byte = pos_ < size_ ? data_[pos_] : 0;
      buf_ |= byte << count_;
      ++pos_;
      count_ += 8;
    }
    return pos_ <= size_ + 8;
  }
  unsigned peek(unsigned n) const {
    return static_cast<unsigned>(buf_ & ((std::uint64_t{1} << n) - 1));
  }
  void skip(unsigned n) {
    buf_ >>= n;
    count_ -= n;
  }
  unsigned take(unsigned n) {
    const unsigned v = peek(n);
    skip(n);
    return v;
  }
  void align() { skip(count_ % 8); }
  // Skips n bytes after align().
  void skip_bytes(std::size_t n) {
    if (n * 8 <= count_) {
      skip(static_cast<unsigned>(n * 8));
      return;
    }
    pos_ += n - count_ / 8;
    buf_ = 0;
    count_ = 0;
  }
  std::size_t bit_position() const { return pos_ * 8 - count_; }

private:
  const unsigned char* data_;
  std::size_t size_;
  std::size_t pos_ = 0; // next byte to load
  std::uint64_t buf_ = 0;
  unsigned count_ = 0; // valid bits in buf_
};

// A canonical Huffman code: codes up to TableBits long decoded by one table
// look-up, longer ones code length by code length.
class Huffman {
public:
  static constexpr unsigned TableBits = 10;
  static constexpr unsigned MaxBits = 15;

  // False for an over-subscribed set of code lengths.
  bool build(const std::uint8_t* lengths, unsigned n) {
    count_.fill(0);
    for (unsigned s = 0; s < n; ++s)
      ++count_[lengths[s]];
    count_[0] = 0;
    int left = 1;
    for (unsigned len = 1; len <= MaxBits; ++len) {
      left = 2 * left - count_[len];
      if (left < 0) return false;
    }
    std::array<std::uint16_t, MaxBits + 2> offset{};
    for (unsigned len = 1; len <= MaxBits; ++len)
      offset[len + 1] = offset[len] + count_[len];
    for (unsigned s = 0; s < n; ++s)
      if (lengths[s]) symbols_[offset[lengths[s]]++] = static_cast<std::uint16_t>(s);
    table_.fill(0);
    unsigned code = 0, index = 0;
    for (unsigned len = 1; len <= TableBits; ++len, code <<= 1) {
      for (unsigned k = 0; k < count_[len]; ++k, ++code) {
        const auto entry = static_cast<std::uint16_t>(symbols_[index++] << 4 | len);
        for (unsigned i = reversed(code, len); i < table_.size(); i += 1u << len)
          table_[i] = entry;
      }
    }
    return true;
  }
  // Needs MaxBits available bits; Invalid for a code that is not in the set.
  static constexpr unsigned Invalid = ~0u;
  unsigned decode(BitReader& in) const {
    const std::uint16_t entry = table_[in.peek(TableBits)];
    if (entry != 0) {
      in.skip(entry & 15);
      return entry >> 4;
    }
    const unsigned bits = in.peek(MaxBits);
    int code = 0, first = 0, index = 0;
    for (unsigned len = 1; len <= MaxBits; ++len) {
      code |= (bits >> (len - 1)) & 1;
      const int count = count_[len];
      if (code - first < count) {
        in.skip(len);
        return symbols_[static_cast<std::size_t>(index + code - first)];
      }
      index += count;
      first = (first + count) << 1;
      code <<= 1;
    }
    return Invalid;
  }

private:
  static unsigned reversed(unsigned code, unsigned len) {
    unsigned r = 0;
    for (unsigned i = 0; i < len; ++i, code >>= 1)
      r = r << 1 | (code & 1);
    return r;
  }
  std::array<std::uint16_t, 1u << TableBits> table_{}; // symbol << 4 | length, 0: longer code
  std::array<std::uint16_t, MaxBits + 1> count_{};
  std::array<std::uint16_t, 288> symbols_{};
};

constexpr std::uint8_t LengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                          2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::uint8_t DistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                            6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

struct FixedCodes {
  Huffman literal, distance;
  FixedCodes() {
    std::array<std::uint8_t, 288> lengths{};
    std::fill(lengths.begin(), lengths.begin() + 144, 8);
    std::fill(lengths.begin() + 144, lengths.begin() + 256, 9);
    std::fill(lengths.begin() + 256, lengths.begin() + 280, 7);
    std::fill(lengths.begin() + 280, lengths.end(), 8);
    literal.build(lengths.data(), 288);
    std::array<std::uint8_t, 30> d;
    d.fill(5);
    distance.build(d.data(), 30);
  }
};

// Reads the code descriptions of a dynamic block.
bool read_dynamic_codes(BitReader& in, Huffman& literal, Huffman& distance) {
  in.refill();
  const unsigned nlit = in.take(5) + 257, ndist = in.take(5) + 1, nclen = in.take(4) + 4;
  if (nlit > 286 || ndist > 30) return false;
  static constexpr std::uint8_t Order[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                             11, 4,  12, 3, 13, 2, 14, 1, 15};
  std::array<std::uint8_t, 19> clen{};
  for (unsigned i = 0; i < nclen; ++i) {
    in.refill();
    clen[Order[i]] = static_cast<std::uint8_t>(in.take(3));
  }
  Huffman lengths_code;
  if (!lengths_code.build(clen.data(), 19)) return false;
  std::array<std::uint8_t, 286 + 30> lengths{};
  for (unsigned i = 0; i < nlit + ndist;) {
    in.refill();
    const unsigned sym = lengths_code.decode(in);
    if (sym > 18) return false;
    if (sym < 16) {
      lengths[i++] = static_cast<std::uint8_t>(sym);
      continue;
    }
    std::uint8_t value = 0;
    unsigned repeat;
    if (sym == 16) {
      if (i == 0) return false;
      value = lengths[i - 1];
      repeat = 3 + in.take(2);
    } else if (sym == 17) {
      repeat = 3 + in.take(3);
    } else {
      repeat = 11 + in.take(7);
    }
    if (i + repeat > nlit + ndist) return false;
    std::fill_n(lengths.begin() + i, repeat, value);
    i += repeat;
  }
  if (lengths[256] == 0) return false;
  return literal.build(lengths.data(), nlit) && distance.build(lengths.data() + nlit, ndist);
}

// Skips the symbols of a Huffman-coded block up to its end-of-block code.
bool skip_symbols(BitReader& in, const Huffman& literal, const Huffman& distance) {
  for (;;) {
    if (!in.refill()) return false;
    // The 56 bits hold three literal codes of at most 15 bits each.
    unsigned sym = literal.decode(in);
    if (sym < 256) sym = literal.decode(in);
    if (sym < 256) sym = literal.decode(in);
    if (sym < 256) continue;
    if (sym == 256) return true;
    in.refill(); // a length's extra bits, the distance code and its extra bits: 5 + 15 + 13
    sym -= 257;  // an invalid code stays above 28
    if (sym >= 29) return false;
    in.skip(LengthExtra[sym]);
    const unsigned dist = distance.decode(in);
    if (dist >= 30) return false;
    in.skip(DistanceExtra[dist]);
  }
}

// ---------------------------------------------------------------------------
// Compressing one piece.

struct FreeLibdeflate {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};
using Libdeflate = std::unique_ptr<libdeflate_compressor, FreeLibdeflate>;

// Compresses the data with libdeflate into room bytes at dest; data that are
// not final are made to continue. Returns 0 or a zlib error code.
int deflate_with_libdeflate(libdeflate_compressor* compressor, const PieceInput& input, bool final,
                            unsigned char* dest, std::size_t room, std::size_t* length) {
  std::size_t n =
      libdeflate_deflate_compress(compressor, input.data, input.size, dest, room - CONTINUE_ROOM);
  if (n == 0) return Z_BUF_ERROR;
  if (!final && (n = continue_stream(dest, n)) == 0) return Z_DATA_ERROR;
  *length = n;
  return Z_OK;
}

} // namespace

// The state one thread keeps from piece to piece.
struct PieceEncoder {
  Libdeflate deflate; // DEFLATE_LEVEL, or DENSE_LEVEL beside ISA-L
#ifdef KELO_HAVE_ISAL
  Libdeflate probe; // DEFLATE_LEVEL, for samples
  isal_zstream stream{};
  // The level's buffer (hash tables and the block's matches), allocated per
  // stream by the caller.
  std::vector<std::uint8_t> level_buffer = std::vector<std::uint8_t>(ISAL_DEF_LVL3_DEFAULT);
  std::vector<unsigned char> sample_output;
#endif
};

namespace {

#ifdef KELO_HAVE_ISAL
// Compresses the data with igzip into room bytes at dest: a final stream, or
// one that ends with a sync flush (its last block not final, an empty stored
// block after it), the form in which pieces continue. Returns the length, 0
// when the data did not fit.
std::size_t deflate_with_isal(PieceEncoder& encoder, const unsigned char* data, std::size_t size,
                              bool final, unsigned char* dest, std::size_t room) {
  isal_zstream& s = encoder.stream;
  isal_deflate_init(&s);
  s.level = ISAL_LEVEL;
  s.level_buf = encoder.level_buffer.data();
  s.level_buf_size = static_cast<std::uint32_t>(encoder.level_buffer.size());
  s.gzip_flag = IGZIP_DEFLATE;
  s.end_of_stream = final ? 1 : 0;
  s.flush = final ? NO_FLUSH : SYNC_FLUSH;
  s.next_in = const_cast<std::uint8_t*>(data);
  s.avail_in = static_cast<std::uint32_t>(size);
  s.next_out = dest;
  s.avail_out = static_cast<std::uint32_t>(std::min<std::size_t>(room, UINT32_MAX));
  if (isal_deflate(&s) != COMP_OK || s.avail_in != 0) return 0;
  // Everything is written once the stream has ended, or after a sync flush
  // when it waits for the next block's header.
  if (s.internal_state.state != (final ? ZSTATE_END : ZSTATE_NEW_HDR)) return 0;
  return s.total_out;
}

// True when libdeflate's level 6 packs a sample from the middle of the piece
// into less than DENSE_PERCENT % of igzip's size: data that igzip does not
// compress to zlib's size.
bool denser_with_libdeflate(PieceEncoder& encoder, const PieceInput& input) {
  if (input.size < 4 * SAMPLE_SIZE) return false;
  const unsigned char* sample = input.data + (input.size - SAMPLE_SIZE) / 2;
  const std::size_t room = libdeflate_deflate_compress_bound(nullptr, SAMPLE_SIZE);
  encoder.sample_output.resize(room);
  unsigned char* out = encoder.sample_output.data();
  const std::size_t isal = deflate_with_isal(encoder, sample, SAMPLE_SIZE, true, out, room);
  const std::size_t dense =
      libdeflate_deflate_compress(encoder.probe.get(), sample, SAMPLE_SIZE, out, room);
  return isal != 0 && dense != 0 && dense * 100 < isal * DENSE_PERCENT;
}
#endif

// Compresses a piece; one that is not final is made to continue. Returns 0
// or a zlib error code.
int compress_piece(PieceEncoder& encoder, const PieceInput& input, bool final, int method,
                   Piece& piece) {
  piece.size = input.size;
  piece.check = method == CMPR_GZIP ? libdeflate_crc32(0, input.data, input.size)
                                    : libdeflate_adler32(1, input.data, input.size);
  unsigned char* dest = input.dest;
  std::size_t room = input.room;
  if (!dest) {
    room = piece_bound(input.size);
    if (piece.own.size() < room) piece.own.resize(room);
    dest = piece.own.data();
  }
  if (room <= CONTINUE_ROOM) return Z_BUF_ERROR;
  piece.bytes = dest;
#ifdef KELO_HAVE_ISAL
  // igzip's output of data that do not shrink may exceed the room, which is
  // libdeflate's bound: libdeflate then compresses the piece.
  if (!denser_with_libdeflate(encoder, input)) {
    piece.length = deflate_with_isal(encoder, input.data, input.size, final, dest, room);
    if (piece.length != 0) return Z_OK;
  }
#endif
  return deflate_with_libdeflate(encoder.deflate.get(), input, final, dest, room, &piece.length);
}

// A thread's encoder, made on its first piece; null when memory is short.
std::unique_ptr<PieceEncoder> make_encoder() {
  auto encoder = std::make_unique<PieceEncoder>();
#ifdef KELO_HAVE_ISAL
  encoder->deflate.reset(libdeflate_alloc_compressor(DENSE_LEVEL));
  encoder->probe.reset(libdeflate_alloc_compressor(DEFLATE_LEVEL));
  if (!encoder->probe) return nullptr;
#else
  encoder->deflate.reset(libdeflate_alloc_compressor(DEFLATE_LEVEL));
#endif
  if (!encoder->deflate) return nullptr;
  return encoder;
}

// Inflates pieces: isal_inflate where the build has ISA-L (about a sixth
// faster than libdeflate on these pieces, measured in bench_cmpr_bench),
// libdeflate otherwise.
class PieceDecoder {
public:
  // Inflates the raw deflate stream of len bytes into room bytes at out; true
  // when it ended exactly at the end of the input, *size then holding the
  // bytes produced.
  bool inflate(const unsigned char* in, std::size_t len, unsigned char* out, std::size_t room,
               std::size_t* size) {
#ifdef KELO_HAVE_ISAL
    if (!state_) state_ = std::make_unique<inflate_state>();
    if (len > UINT32_MAX || room > UINT32_MAX) return false;
    inflate_state& s = *state_;
    isal_inflate_init(&s);
    s.crc_flag = ISAL_DEFLATE;
    s.next_in = const_cast<std::uint8_t*>(in);
    s.avail_in = static_cast<std::uint32_t>(len);
    s.next_out = out;
    s.avail_out = static_cast<std::uint32_t>(room);
    if (isal_inflate_stateless(&s) != ISAL_DECOMP_OK || s.avail_in != 0) return false;
    *size = s.total_out;
    return true;
#else
    if (!decompressor_) decompressor_.reset(libdeflate_alloc_decompressor());
    std::size_t used = 0;
    return decompressor_ &&
           libdeflate_deflate_decompress_ex(decompressor_.get(), in, len, out, room, &used, size) ==
               LIBDEFLATE_SUCCESS &&
           used == len;
#endif
  }

private:
#ifdef KELO_HAVE_ISAL
  std::unique_ptr<inflate_state> state_;
#else
  struct FreeDecompressor {
    void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
  };
  std::unique_ptr<libdeflate_decompressor, FreeDecompressor> decompressor_;
#endif
};

// A gzip stream of count pieces lists them in its header.
bool indexed(std::size_t count) {
  return count >= 2 && count <= MaxIndexedPieces;
}

} // namespace

// ---------------------------------------------------------------------------

bool scan_deflate(const unsigned char* data, std::size_t size, std::size_t* last_header,
                  std::size_t* end_bit) {
  static const FixedCodes fixed;
  BitReader in(data, size);
  Huffman literal, distance;
  for (;;) {
    in.refill();
    *last_header = in.bit_position();
    const unsigned final = in.take(1), type = in.take(2);
    if (type == 0) {
      in.align();
      in.refill();
      const unsigned len = in.take(16), nlen = in.take(16);
      if ((len ^ 0xffffu) != nlen) return false;
      in.skip_bytes(len);
    } else if (type == 1) {
      if (!skip_symbols(in, fixed.literal, fixed.distance)) return false;
    } else if (type == 2) {
      if (!read_dynamic_codes(in, literal, distance) || !skip_symbols(in, literal, distance))
        return false;
    } else {
      return false;
    }
    if (in.bit_position() > size * 8) return false;
    if (final) {
      *end_bit = in.bit_position();
      return true;
    }
  }
}

std::size_t continue_stream(unsigned char* bytes, std::size_t n) {
  std::size_t last_header = 0, end = 0;
  if (!scan_deflate(bytes, n, &last_header, &end) || (end + 7) / 8 != n) return 0;
  bytes[last_header / 8] &= static_cast<unsigned char>(~(1u << (last_header % 8)));
  if (end % 8) bytes[end / 8] &= static_cast<unsigned char>((1u << (end % 8)) - 1);
  // The stored block's three header bits are zero: they fit into the padding
  // of the last byte or take one more zero byte.
  if (n * 8 - end < 3) bytes[n++] = 0;
  for (unsigned char b : {0x00, 0x00, 0xff, 0xff})
    bytes[n++] = b;
  return n;
}

std::size_t piece_bound(std::size_t size) {
  return libdeflate_deflate_compress_bound(nullptr, size) + CONTINUE_ROOM;
}

bool isal_compression() {
#ifdef KELO_HAVE_ISAL
  return true;
#else
  return false;
#endif
}

void PieceCompressor::FreeEncoder::operator()(PieceEncoder* e) const {
  delete e;
}

PieceCompressor::PieceCompressor(int method) : method_(method), threads_(workers_count()) {}

PieceCompressor::~PieceCompressor() = default;

int PieceCompressor::run(const std::vector<PieceInput>& inputs, bool last_is_final,
                         std::vector<Piece>& pieces) {
  pieces.resize(inputs.size());
  const unsigned used = static_cast<unsigned>(std::min<std::size_t>(threads_, inputs.size()));
  if (encoders_.size() < used) encoders_.resize(used);
  std::vector<int> errors(inputs.size(), Z_OK);
  workers_for(inputs.size(), used, [&](std::size_t i, unsigned worker) {
    try {
      auto& encoder = encoders_[worker];
      if (!encoder) encoder.reset(make_encoder().release());
      if (!encoder) {
        errors[i] = Z_MEM_ERROR;
        return;
      }
      const bool final = last_is_final && i + 1 == inputs.size();
      errors[i] = compress_piece(*encoder, inputs[i], final, method_, pieces[i]);
    } catch (const std::bad_alloc&) {
      errors[i] = Z_MEM_ERROR;
    }
  });
  for (int e : errors)
    if (e != Z_OK) return e;
  return Z_OK;
}

std::vector<unsigned char> stream_header(int method, const std::vector<Piece>* index) {
  if (method != CMPR_GZIP) return {std::begin(ZlibHeader), std::end(ZlibHeader)};
  std::vector<unsigned char> h(std::begin(GzipHeader), std::end(GzipHeader));
  if (!index || !indexed(index->size())) return h;
  h[3] = GzipFlagExtra;
  const std::size_t len = 4 + 4 * index->size();
  const std::size_t xlen = 4 + len;
  h.push_back(static_cast<unsigned char>(xlen));
  h.push_back(static_cast<unsigned char>(xlen >> 8));
  h.push_back(IndexId[0]);
  h.push_back(IndexId[1]);
  h.push_back(static_cast<unsigned char>(len));
  h.push_back(static_cast<unsigned char>(len >> 8));
  put_le32(h, static_cast<std::uint32_t>(index->front().size));
  for (const Piece& p : *index)
    put_le32(h, static_cast<std::uint32_t>(p.length));
  return h;
}

std::size_t stream_header_size(int method, std::size_t count) {
  if (method != CMPR_GZIP) return sizeof ZlibHeader;
  return sizeof GzipHeader + (indexed(count) ? 2 + 4 + 4 + 4 * count : 0);
}

std::uint32_t initial_check(int method) {
  return method == CMPR_GZIP ? 0 : 1;
}

std::uint32_t combine_check(int method, std::uint32_t first, std::uint32_t second,
                            std::size_t second_size) {
  const auto n = static_cast<z_off_t>(second_size);
  return static_cast<std::uint32_t>(method == CMPR_GZIP ? crc32_combine(first, second, n)
                                                        : adler32_combine(first, second, n));
}

std::vector<unsigned char> stream_trailer(int method, std::uint32_t check, std::uint64_t total) {
  std::vector<unsigned char> t;
  if (method == CMPR_GZIP) {
    put_le32(t, check);
    put_le32(t, static_cast<std::uint32_t>(total));
  } else {
    for (int i = 3; i >= 0; --i)
      t.push_back(static_cast<unsigned char>(check >> (8 * i)));
  }
  return t;
}

bool inflate_indexed_gzip(unsigned char* out, std::size_t outlen, const unsigned char* in,
                          std::size_t inlen, std::size_t* produced) {
  // The header: nothing but the extra field, which must hold the index.
  if (inlen < 12 || in[0] != 0x1f || in[1] != 0x8b || in[2] != 8 || in[3] != GzipFlagExtra)
    return false;
  const std::size_t start = 12 + get_le16(in + 10);
  if (start > inlen) return false;
  const unsigned char* index = nullptr;
  std::size_t index_len = 0;
  for (std::size_t p = 12; p + 4 <= start;) {
    const std::size_t len = get_le16(in + p + 2);
    if (p + 4 + len > start) return false;
    if (in[p] == IndexId[0] && in[p + 1] == IndexId[1]) {
      index = in + p + 4;
      index_len = len;
      break;
    }
    p += 4 + len;
  }
  if (!index || index_len < 12 || index_len % 4 != 0) return false;
  const std::size_t piece_size = get_le32(index);
  const std::size_t count = (index_len - 4) / 4;
  if (piece_size == 0 || (count - 1) > outlen / piece_size) return false;
  std::vector<std::size_t> offset(count + 1);
  offset[0] = start;
  for (std::size_t i = 0; i < count; ++i) {
    offset[i + 1] = offset[i] + get_le32(index + 4 + 4 * i);
    if (offset[i + 1] > inlen) return false;
  }
  if (inlen - offset[count] < 8) return false;
  const std::uint32_t crc = get_le32(in + offset[count]);
  const std::uint32_t isize = get_le32(in + offset[count] + 4);

  struct Result {
    bool ok = false;
    std::size_t size = 0;
    std::uint32_t crc = 0;
  };
  std::vector<Result> results(count);
  const unsigned threads = static_cast<unsigned>(std::min<std::size_t>(workers_count(), count));
  struct Worker {
    PieceDecoder decoder;
    std::vector<unsigned char> piece;
  };
  std::vector<Worker> workers(threads);
  workers_for(count, threads, [&](std::size_t i, unsigned w) {
    try {
      Worker& worker = workers[w];
      const bool last = i + 1 == count;
      const std::size_t len = offset[i + 1] - offset[i];
      unsigned char* dest = out + i * piece_size;
      const std::size_t room = last ? outlen - i * piece_size : piece_size;
      std::size_t size = 0;
      if (last) {
        if (!worker.decoder.inflate(in + offset[i], len, dest, room, &size)) return;
      } else {
        // A piece alone is no complete stream: a final empty block ends it.
        worker.piece.assign(in + offset[i], in + offset[i + 1]);
        worker.piece.insert(worker.piece.end(), std::begin(END_BLOCK), std::end(END_BLOCK));
        if (!worker.decoder.inflate(worker.piece.data(), worker.piece.size(), dest, room, &size) ||
            size != piece_size)
          return;
      }
      results[i] = {true, size, libdeflate_crc32(0, dest, size)};
    } catch (const std::bad_alloc&) {
    }
  });
  std::uint32_t check = 0;
  std::uint64_t total = 0;
  for (const Result& r : results) {
    if (!r.ok) return false;
    check = combine_check(CMPR_GZIP, check, r.crc, r.size);
    total += r.size;
  }
  if (check != crc || static_cast<std::uint32_t>(total) != isize) return false;
  *produced = static_cast<std::size_t>(total);
  return true;
}

} // namespace cmpr_pieces
