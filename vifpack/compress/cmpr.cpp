// cmpr: gzip and zlib compression of files and buffers. Compression runs
// ISA-L's igzip (or libdeflate, where the build has no ISA-L) on pieces of
// the data on all threads (cmpr_pieces), a file in batches of pieces so that
// memory stays bounded. Buffers are inflated whole
// by libdeflate; files are inflated through zlib in CHUNK-sized areas, so no
// buffer grows with the file. zlib also reads any buffer libdeflate refuses,
// to report exactly what is wrong with it.
#include "cmpr.hpp"
#include "message.hpp"

#include "cmpr_pieces.hpp"
#include "filename.hpp"

#include <libdeflate.h>
#include <zlib.h>
#ifdef KELO_HAVE_ISAL
#include <isa-l.h>
#endif

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <future>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

using namespace cmpr_pieces;

namespace {

std::atomic<int> debug_level{0};

const char* const kStreamEndMissing = "inflate should report Z_STREAM_END\n";

void store(std::size_t* converted, std::size_t count, int* errval, int code) {
  if (converted) *converted = count;
  if (errval) *errval = code;
}

void report_failure(const char* routine, int code) {
  message_printf(MessageLevel::Error, "%s: %s (%s)\n", routine, cmpr_errval2string(code),
                 cmpr_version());
}

bool known_method(int method) {
  return method == CMPR_GZIP || method == CMPR_Z;
}

void trace_compression(unsigned threads) {
  if (!debug_level) return;
  if (isal_compression())
    std::printf("         isal_deflate(level %d; libdeflate level %d where denser), pieces of %zu "
                "bytes on %u threads\n",
                ISAL_LEVEL, DENSE_LEVEL, PIECE_SIZE, threads);
  else
    std::printf("         libdeflate_alloc_compressor(%d), pieces of %zu bytes on %u threads\n",
                DEFLATE_LEVEL, PIECE_SIZE, threads);
}

// True when the stream has another byte to read.
bool more_to_read(FILE* in) {
  const int c = std::fgetc(in);
  if (c == EOF) return false;
  std::ungetc(c, in);
  return true;
}

// Owns an initialised deflate or inflate stream and ends it on every path.
class ZStream {
public:
  explicit ZStream(bool deflating) : deflating_(deflating) { std::memset(&strm_, 0, sizeof strm_); }
  ZStream(const ZStream&) = delete;
  ZStream& operator=(const ZStream&) = delete;
  ~ZStream() {
    if (!initialised_) return;
    if (deflating_)
      deflateEnd(&strm_);
    else
      inflateEnd(&strm_);
  }
  // Initialises for the method; returns a zlib code (Z_OK on success).
  int init(int method) {
    int ret = Z_ERRNO;
    if (deflating_) {
      if (method == CMPR_GZIP) {
        if (debug_level)
          std::printf("         deflateInit2(...,%d,%d,%d,%d,%d)\n", Z_DEFAULT_COMPRESSION,
                      Z_DEFLATED, 31, CMPR_DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY);
        ret = deflateInit2(&strm_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, CMPR_DEF_MEM_LEVEL,
                           Z_DEFAULT_STRATEGY);
      } else if (method == CMPR_Z) {
        if (debug_level) std::printf("         deflateInit(...,%d)\n", Z_DEFAULT_COMPRESSION);
        ret = deflateInit(&strm_, Z_DEFAULT_COMPRESSION);
      }
    } else {
      if (method == CMPR_GZIP) {
        if (debug_level) std::printf("         inflateInit2(...,%d)\n", 31);
        ret = inflateInit2(&strm_, 31);
      } else if (method == CMPR_Z) {
        if (debug_level) std::printf("         inflateInit(...)\n");
        ret = inflateInit(&strm_);
      }
    }
    initialised_ = (ret == Z_OK);
    return ret;
  }
  z_stream* operator->() { return &strm_; }
  z_stream* get() { return &strm_; }

private:
  z_stream strm_;
  bool deflating_;
  bool initialised_ = false;
};

// Inflates a buffer with zlib, CHUNK bytes of input at a time: the reading
// of streams the fast paths do not take, and the one that tells why a stream
// is wrong.
int inflate_buffer(const char* routine, void* out, std::size_t outlen, const unsigned char* in,
                   std::size_t inlen, int method, std::size_t* converted, int* errval) {
  auto* dest = static_cast<unsigned char*>(out);
  std::size_t produced = 0;
  auto fail = [&](int code) {
    report_failure(routine, code);
    store(converted, produced, errval, code);
    return -1;
  };
  ZStream strm(false);
  int ret = strm.init(method);
  if (ret != Z_OK) return fail(ret == Z_VERSION_ERROR ? Z_VERSION_ERROR : Z_ERRNO);
  bool ended = false;
  for (std::size_t consumed = 0; !ended && consumed < inlen;) {
    const std::size_t have = std::min(inlen - consumed, CHUNK);
    strm->next_in = const_cast<unsigned char*>(in + consumed);
    strm->avail_in = static_cast<uInt>(have);
    consumed += have;
    for (;;) {
      std::size_t give = std::min(outlen - produced, CHUNK);
      strm->next_out = dest + produced;
      strm->avail_out = static_cast<uInt>(give);
      ret = inflate(strm.get(), Z_NO_FLUSH);
      produced += give - strm->avail_out;
      if (ret == Z_STREAM_END) {
        ended = true;
        break;
      }
      if (ret == Z_NEED_DICT) ret = Z_DATA_ERROR;
      if (ret != Z_OK && ret != Z_BUF_ERROR) return fail(ret);
      if (strm->avail_in == 0) break;
      // Input remains but no progress is possible: the output buffer is full.
      if (ret == Z_BUF_ERROR) return fail(Z_ERRNO);
    }
  }
  if (!ended) {
    message_printf(MessageLevel::Error, "%s", kStreamEndMissing);
    return fail(Z_DATA_ERROR);
  }
  store(converted, produced, errval, 0);
  if (debug_level) std::printf("%s END (%zu bytes)\n", routine, produced);
  return 0;
}

// Inflates a buffer: a gzip stream of indexed pieces on all threads, any
// other stream whole with libdeflate, and whatever these refuse with zlib,
// which then reports exactly what is wrong.
int inflate_memory(const char* routine, void* out, std::size_t outlen, const unsigned char* in,
                   std::size_t inlen, int method, std::size_t* converted, int* errval) {
  if (debug_level) std::printf("%s BEGIN\n", routine);
  if (known_method(method)) {
    auto* dest = static_cast<unsigned char*>(out);
    std::size_t produced = 0;
    bool done = false;
    try {
      done = method == CMPR_GZIP && inflate_indexed_gzip(dest, outlen, in, inlen, &produced);
    } catch (const std::bad_alloc&) {
    }
    if (!done) {
      std::unique_ptr<libdeflate_decompressor, void (*)(libdeflate_decompressor*)> d(
          libdeflate_alloc_decompressor(), libdeflate_free_decompressor);
      std::size_t used = 0;
      done = d && (method == CMPR_GZIP
                       ? libdeflate_gzip_decompress_ex(d.get(), in, inlen, dest, outlen, &used,
                                                       &produced)
                       : libdeflate_zlib_decompress_ex(d.get(), in, inlen, dest, outlen, &used,
                                                       &produced)) == LIBDEFLATE_SUCCESS;
    }
    if (done) {
      store(converted, produced, errval, 0);
      if (debug_level) std::printf("%s END (%zu bytes)\n", routine, produced);
      return 0;
    }
  }
  return inflate_buffer(routine, out, outlen, in, inlen, method, converted, errval);
}

} // namespace

// Only the exact extensions select a compression: a name such as scan.z01,
// out.zebra or data.GZ is an ordinary file.
int cmpr_checkextension(const char* ext) {
  if (!ext) return CMPR_NONE;
  if (!std::strcmp(ext, "Z")) return CMPR_Z;
  if (!std::strcmp(ext, "gz")) return CMPR_GZIP;
  return CMPR_NONE;
}

int cmpr_checkfiletype(const char* name) {
  if (!name) return CMPR_NONE;
  std::optional<std::string> ext = filename_extension(name);
  return ext ? cmpr_checkextension(ext->c_str()) : CMPR_NONE;
}

char* cmpr_filename(char* buffer, std::size_t buflen, const char* name, int method) {
  if (!buffer || buflen == 0) return buffer;
  std::string result = name ? name : "";
  if (cmpr_checkfiletype(result.c_str()) != CMPR_NONE) result.erase(result.rfind('.'));
  if (method == CMPR_GZIP)
    result += ".gz";
  else if (method == CMPR_Z)
    result += ".Z";
  std::size_t n = std::min(result.size(), buflen - 1);
  std::memcpy(buffer, result.data(), n);
  buffer[n] = '\0';
  return buffer;
}

// The file is read in batches of pieces, a few per thread, compressed on all
// threads and written in order: memory stays bounded by two batches. While
// one batch is compressed, the calling thread writes the batch before it and
// reads the next one, so the file's reading and writing overlap the work.
int cmpr_deflatefile(FILE* out, FILE* in, int method, std::size_t* converted, int* errval) {
  const char* routine = "cmpr_deflatefile";
  if (debug_level) std::printf("%s BEGIN\n", routine);
  std::size_t produced = 0;
  auto fail = [&](int code) {
    report_failure(routine, code);
    store(converted, produced, errval, code);
    return -1;
  };
  if (!out || !in || !known_method(method)) return fail(Z_ERRNO);
  try {
    PieceCompressor compressor(method);
    trace_compression(compressor.threads());
    const std::size_t batch_pieces = 2 * std::size_t{compressor.threads()};
    struct Batch {
      std::vector<std::vector<unsigned char>> data;
      std::vector<PieceInput> inputs;
      std::vector<Piece> pieces;
      bool last = false;
    };
    std::array<Batch, 2> batches;
    bool at_end = false;
    auto read_batch = [&](Batch& b) {
      b.inputs.clear();
      b.data.resize(batch_pieces);
      while (b.inputs.size() < batch_pieces && !at_end) {
        auto& area = b.data[b.inputs.size()];
        area.resize(PIECE_SIZE);
        const std::size_t have = std::fread(area.data(), 1, PIECE_SIZE, in);
        if (std::ferror(in)) return false;
        if (have > 0) b.inputs.push_back({area.data(), have});
        at_end = have < PIECE_SIZE || !more_to_read(in);
        if (std::ferror(in)) return false;
      }
      b.last = at_end;
      return true;
    };
    auto write = [&](const unsigned char* bytes, std::size_t n) {
      if (n && std::fwrite(bytes, 1, n, out) != n) return false;
      produced += n;
      return true;
    };
    std::uint32_t check = initial_check(method);
    std::uint64_t total = 0;
    auto write_batch = [&](Batch& b) {
      for (const Piece& p : b.pieces) {
        if (!write(p.bytes, p.length)) return false;
        check = combine_check(method, check, p.check, p.size);
        total += p.size;
      }
      b.pieces.clear();
      return true;
    };
    const std::vector<unsigned char> header = stream_header(method, nullptr);
    if (!write(header.data(), header.size()) || !read_batch(batches[0])) return fail(Z_ERRNO);
    for (std::size_t k = 0;; ++k) {
      Batch& current = batches[k % 2];
      Batch& other = batches[(k + 1) % 2];
      auto compress = [&] { return compressor.run(current.inputs, current.last, current.pieces); };
      std::future<int> job;
      try {
        job = std::async(std::launch::async, compress);
      } catch (const std::system_error&) { // no thread: one thing after the other
      }
      const int early = job.valid() ? Z_OK : compress();
      const bool io_ok = write_batch(other) && (current.last || read_batch(other));
      const int rc = job.valid() ? job.get() : early;
      if (!io_ok) return fail(Z_ERRNO);
      if (rc != Z_OK) return fail(rc);
      if (current.last) {
        if (!write_batch(current)) return fail(Z_ERRNO);
        // Nothing was left for a final piece: a final empty block ends the stream.
        if (current.inputs.empty() && !write(END_BLOCK, sizeof END_BLOCK)) return fail(Z_ERRNO);
        break;
      }
    }
    const std::vector<unsigned char> trailer = stream_trailer(method, check, total);
    if (!write(trailer.data(), trailer.size())) return fail(Z_ERRNO);
  } catch (const std::bad_alloc&) {
    return fail(Z_MEM_ERROR);
  }
  store(converted, produced, errval, 0);
  if (debug_level) std::printf("%s END (%zu bytes)\n", routine, produced);
  return 0;
}

// A file that ends before its compressed stream ends fails (-3): the images
// after the cut would otherwise be lost without notice.
int cmpr_inflatefile(FILE* out, FILE* in, int method, std::size_t* converted, int* errval) {
  const char* routine = "cmpr_inflatefile";
  if (debug_level) std::printf("%s BEGIN\n", routine);
  std::size_t produced = 0;
  auto fail = [&](int code) {
    report_failure(routine, code);
    store(converted, produced, errval, code);
    return -1;
  };
  if (!out || !in) return fail(Z_ERRNO);
  ZStream strm(false);
  int ret = strm.init(method);
  if (ret != Z_OK) return fail(ret == Z_VERSION_ERROR ? Z_VERSION_ERROR : Z_ERRNO);
  std::array<unsigned char, CHUNK> inbuf{};
  std::array<unsigned char, CHUNK> outbuf{};
  // A file may hold several members one after the other (concatenated
  // files, parallel compressors): every one is read. Bytes after a member
  // that do not start another one are an error.
  bool member_ended = false;
  for (;;) {
    std::size_t have = std::fread(inbuf.data(), 1, CHUNK, in);
    if (std::ferror(in)) return fail(Z_ERRNO);
    if (have == 0) break;
    strm->next_in = inbuf.data();
    strm->avail_in = static_cast<uInt>(have);
    do {
      if (member_ended) { // more input after a member: the next member
        if (inflateReset(strm.get()) != Z_OK) return fail(Z_STREAM_ERROR);
        member_ended = false;
      }
      do {
        strm->next_out = outbuf.data();
        strm->avail_out = static_cast<uInt>(CHUNK);
        ret = inflate(strm.get(), Z_NO_FLUSH);
        if (ret == Z_NEED_DICT) ret = Z_DATA_ERROR;
        if (ret == Z_DATA_ERROR || ret == Z_MEM_ERROR || ret == Z_STREAM_ERROR) return fail(ret);
        std::size_t piece = CHUNK - strm->avail_out;
        if (std::fwrite(outbuf.data(), 1, piece, out) != piece) return fail(Z_ERRNO);
        produced += piece;
      } while (strm->avail_out == 0 && ret != Z_STREAM_END);
      if (ret == Z_STREAM_END) member_ended = true;
    } while (strm->avail_in > 0);
  }
  if (member_ended) ret = Z_STREAM_END;
  if (ret != Z_STREAM_END) {
    message_printf(MessageLevel::Error, "%s", kStreamEndMissing);
    return fail(Z_DATA_ERROR);
  }
  store(converted, produced, errval, Z_STREAM_END);
  if (debug_level) std::printf("%s END (%zu bytes)\n", routine, produced);
  return 0;
}

// Buffers of more than one piece are compressed on all threads; the gzip
// header then lists the pieces so that reading can use all threads too. When
// the output buffer holds every piece's bound, the pieces are compressed into
// it directly and moved together afterwards.
int cmpr_deflate(void* out, std::size_t outlen, const void* in, std::size_t inlen, int method,
                 std::size_t* converted, int* errval) {
  const char* routine = "cmpr_deflate";
  if (debug_level) std::printf("%s BEGIN\n", routine);
  auto fail = [&](int code) {
    report_failure(routine, code);
    store(converted, 0, errval, code);
    return -1;
  };
  if (!in || inlen == 0) {
    store(converted, 0, errval, 0);
    return 0;
  }
  if (!out || !known_method(method)) return fail(Z_ERRNO);
  auto* dest = static_cast<unsigned char*>(out);
  std::size_t produced = 0;
  try {
    const auto* src = static_cast<const unsigned char*>(in);
    std::vector<PieceInput> inputs;
    for (std::size_t at = 0; at < inlen; at += PIECE_SIZE)
      inputs.push_back({src + at, std::min(PIECE_SIZE, inlen - at)});
    const std::size_t header_size = stream_header_size(method, inputs.size());
    const std::size_t trailer_size = stream_trailer(method, 0, 0).size();
    std::size_t at = header_size;
    for (const PieceInput& p : inputs)
      at += piece_bound(p.size);
    if (at + trailer_size <= outlen) {
      at = header_size;
      for (PieceInput& p : inputs) {
        p.dest = dest + at;
        p.room = piece_bound(p.size);
        at += p.room;
      }
    }
    PieceCompressor compressor(method);
    trace_compression(compressor.threads());
    std::vector<Piece> pieces;
    if (int rc = compressor.run(inputs, true, pieces); rc != Z_OK) return fail(rc);
    std::uint32_t check = initial_check(method);
    std::size_t needed = header_size + trailer_size;
    for (const Piece& p : pieces) {
      check = combine_check(method, check, p.check, p.size);
      needed += p.length;
    }
    if (needed > outlen) {
      if (debug_level)
        std::printf(" cmpr_deflate: output buffer too short (%lu of %lu bytes used)\n",
                    static_cast<unsigned long>(outlen), static_cast<unsigned long>(outlen));
      return fail(Z_ERRNO);
    }
    // Pieces lie in order at or after their places: moving them down in
    // order never overwrites one not yet moved.
    produced = header_size;
    for (const Piece& p : pieces) {
      std::memmove(dest + produced, p.bytes, p.length);
      produced += p.length;
    }
    const std::vector<unsigned char> header = stream_header(method, &pieces);
    const std::vector<unsigned char> trailer = stream_trailer(method, check, inlen);
    std::memcpy(dest, header.data(), header.size());
    std::memcpy(dest + produced, trailer.data(), trailer.size());
    produced += trailer.size();
  } catch (const std::bad_alloc&) {
    return fail(Z_MEM_ERROR);
  }
  store(converted, produced, errval, 0);
  if (debug_level) std::printf("%s END (%zu bytes)\n", routine, produced);
  return 0;
}

int cmpr_inflate(void* out, std::size_t outlen, const void* in, std::size_t inlen, int method,
                 std::size_t* converted, int* errval) {
  if (!in || !out) {
    report_failure("cmpr_inflate", Z_ERRNO);
    store(converted, 0, errval, Z_ERRNO);
    return -1;
  }
  return inflate_memory("cmpr_inflate", out, outlen, static_cast<const unsigned char*>(in), inlen,
                        method, converted, errval);
}

// The compressed bytes are read into memory first: whole buffers inflate
// several times faster than a stream fed piece by piece.
int cmpr_frinflate(void* out, std::size_t outlen, FILE* stream, std::size_t inlen, int method,
                   std::size_t* converted, int* errval) {
  const char* routine = "cmpr_frinflate";
  if (!stream || !out) {
    report_failure(routine, Z_ERRNO);
    store(converted, 0, errval, Z_ERRNO);
    return -1;
  }
  std::vector<unsigned char> packed;
  try {
    packed.resize(inlen);
  } catch (const std::bad_alloc&) {
    report_failure(routine, Z_MEM_ERROR);
    store(converted, 0, errval, Z_MEM_ERROR);
    return -1;
  }
  const std::size_t got = inlen ? std::fread(packed.data(), 1, inlen, stream) : 0;
  if (got < inlen && std::ferror(stream)) {
    report_failure(routine, Z_ERRNO);
    store(converted, 0, errval, Z_ERRNO);
    return -1;
  }
  return inflate_memory(routine, out, outlen, packed.data(), got, method, converted, errval);
}

const char* cmpr_errval2string(int errval) {
  switch (errval) {
  case -1:
    return "error reading or writing data buffer";
  case -2:
    return "invalid compression level";
  case -3:
    return "invalid or incomplete deflate data";
  case -4:
    return "out of memory";
  case -6:
    return "zlib version mismatch!";
  default:
    return "";
  }
}

const char* cmpr_version() {
  static const std::string version = std::string("cmpr : V1.5 2026-12-17 (zlib ") + ZLIB_VERSION +
                                     ", libdeflate " + LIBDEFLATE_VERSION_STRING +
#ifdef KELO_HAVE_ISAL
                                     ", ISA-L " + std::to_string(ISAL_MAJOR_VERSION) + "." +
                                     std::to_string(ISAL_MINOR_VERSION) + "." +
                                     std::to_string(ISAL_PATCH_VERSION) +
#endif
                                     ")";
  return version.c_str();
}

void cmpr_debug(int flag) {
  debug_level = flag;
}
