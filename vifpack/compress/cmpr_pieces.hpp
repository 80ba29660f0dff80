// cmpr_pieces: one deflate stream made of pieces compressed independently on
// all threads, and the fast reading of such streams. Each piece is raw deflate
// data; every piece but the last ends on a byte boundary after an empty stored
// block with its last block no longer marked final, so the pieces joined in
// order form one ordinary gzip or zlib stream (the way parallel gzip tools
// build theirs). Pieces do not refer back to data of earlier pieces, so a
// reader that knows where they start can inflate them in parallel; a gzip
// stream of several pieces records that in an extra header field.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

struct libdeflate_compressor;

namespace cmpr_pieces {

// Uncompressed bytes per piece. Large enough that starting each piece
// without the previous 32 KiB costs next to nothing in size, small enough to
// keep every thread busy on one image.
constexpr std::size_t PIECE_SIZE = std::size_t{1} << 20;
// The compression level: zlib's default level, which Z_DEFAULT_COMPRESSION
// (-1) stands for, on libdeflate's scale of the same meaning.
constexpr int DEFLATE_LEVEL = 6;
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

// Room a piece of size bytes may need: libdeflate's bound and the bytes that
// make the piece continue.
std::size_t piece_bound(std::size_t size);

// Compresses batches of pieces on all threads, keeping one libdeflate
// compressor per thread from batch to batch.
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
  struct FreeCompressor {
    void operator()(libdeflate_compressor* c) const;
  };
  int method_;
  unsigned threads_;
  std::vector<std::unique_ptr<libdeflate_compressor, FreeCompressor>> compressors_;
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
