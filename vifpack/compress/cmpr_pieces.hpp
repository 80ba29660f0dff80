// cmpr_pieces: one deflate stream made of pieces compressed independently on
// all threads, and the fast reading of such streams. Each piece is raw deflate
// data; every piece but the last ends on a byte boundary after an empty stored
// block with its last block no longer marked final, so the pieces joined in
// order form one ordinary gzip or zlib stream (the way parallel gzip tools
// build theirs). Pieces do not refer back to data of earlier pieces, so a
// reader that knows where they start can inflate them in parallel; a gzip
// stream of several pieces records that in an extra header field.
//
// Pieces are compressed by ISA-L's igzip at its densest level where the build
// has ISA-L (KELO_HAVE_ISAL), by libdeflate otherwise. igzip finds only the
// nearer matches: on data whose matches are short and many (whole counts
// with noise) it packs far worse than zlib's default level. A sample of each
// piece tells those data apart, and libdeflate compresses such pieces at the
// level that gives zlib's default size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace cmpr_pieces {

struct PieceEncoder;

// Uncompressed bytes per piece. Large enough that starting each piece
// without the previous 32 KiB costs next to nothing in size, small enough to
// keep every thread busy on one image.
constexpr std::size_t PIECE_SIZE = std::size_t{1} << 20;
// The compression level is zlib's default level, which Z_DEFAULT_COMPRESSION
// (-1) stands for: the size zlib gives at it, within about 1 %.
// libdeflate alone: its level of the same name.
constexpr int DEFLATE_LEVEL = 6;
// With ISA-L: igzip's densest level, within 1 % of zlib's size on
// interpolated data at a tenth of its time; libdeflate's level 7 (within 1 %
// where igzip falls behind) for pieces whose sample libdeflate's level 6
// packs into less than DENSE_PERCENT % of igzip's size.
constexpr int ISAL_LEVEL = 3;
constexpr int DENSE_LEVEL = 7;
constexpr std::size_t SAMPLE_SIZE = std::size_t{16} << 10;
constexpr std::size_t DENSE_PERCENT = 95;
// True when the pieces are compressed by ISA-L.
bool isal_compression();
// A final empty block: appended after the last piece of a stream whose
// pieces are all non-final.
constexpr unsigned char END_BLOCK[2] = {0x03, 0x00};

// The data of a piece, and where to compress it to: room bytes at dest, at
// least the piece's bound; without dest, into the piece's own buffer.
struct PieceInput {
  const unsigned char* data;
  std::size_t size;
  unsigned char* dest = nullptr;
  std::size_t room = 0;
};

struct Piece {
  const unsigned char* bytes = nullptr; // raw deflate data, at the input's dest or in own
  std::size_t length = 0;
  std::uint32_t check = 0; // CRC-32 (gzip) or Adler-32 (zlib) of the data
  std::size_t size = 0;    // uncompressed bytes
  std::vector<unsigned char> own;
};

// Room a piece of size bytes may need: the encoders' bound and the bytes
// that make the piece continue.
std::size_t piece_bound(std::size_t size);

// Compresses batches of pieces on all threads, keeping one encoder (the
// libraries' states and buffers) per thread from batch to batch.
class PieceCompressor {
public:
  explicit PieceCompressor(int method);
  ~PieceCompressor();
  PieceCompressor(const PieceCompressor&) = delete;
  PieceCompressor& operator=(const PieceCompressor&) = delete;
  unsigned threads() const { return threads_; }
  // Fills pieces[i] from inputs[i]; the last piece stays final when
  // last_is_final. Returns 0 or a zlib error code.
  int run(const std::vector<PieceInput>& inputs, bool last_is_final, std::vector<Piece>& pieces);

private:
  struct FreeEncoder {
    void operator()(PieceEncoder* e) const;
  };
  int method_;
  unsigned threads_;
  std::vector<std::unique_ptr<PieceEncoder, FreeEncoder>> encoders_;
};

// The bytes in front of the pieces: a gzip header (with the piece index when
// index holds two or more pieces that fit into the extra field) or a zlib
// header; and their number for a stream of count pieces with an index.
std::vector<unsigned char> stream_header(int method, const std::vector<Piece>* index);
std::size_t stream_header_size(int method, std::size_t count);
// Check value of no data, and of two runs of data from theirs.
std::uint32_t initial_check(int method);
std::uint32_t combine_check(int method, std::uint32_t first, std::uint32_t second,
                            std::size_t second_size);
// The bytes after the pieces: CRC-32 and size (gzip) or Adler-32 (zlib).
std::vector<unsigned char> stream_trailer(int method, std::uint32_t check, std::uint64_t total);

// Inflates a gzip stream that carries a piece index, its pieces on all
// threads. True when the whole stream was read and checked; false when the
// stream has no usable index or anything about it is wrong, the output then
// being undefined, and the caller reads the stream the ordinary way.
bool inflate_indexed_gzip(unsigned char* out, std::size_t outlen, const unsigned char* in,
                          std::size_t inlen, std::size_t* produced);

// Turns the complete raw deflate stream in the first n bytes into one that
// continues: its last block no longer final, an empty stored block after it,
// which takes up to CONTINUE_ROOM more bytes. Returns the new length, or 0
// with the bytes unchanged for data that are not a complete stream.
constexpr std::size_t CONTINUE_ROOM = 5;
std::size_t continue_stream(unsigned char* bytes, std::size_t n);

// Walks the blocks of a raw deflate stream without producing its data: the
// bit position of the last block's header and the bit position just after
// the stream's end. False for data that are not a complete deflate stream.
bool scan_deflate(const unsigned char* data, std::size_t size, std::size_t* last_header,
                  std::size_t* end_bit);

} // namespace cmpr_pieces
