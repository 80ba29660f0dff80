// cmpr: gzip and zlib compression of files and buffers on top of zlib.
// Every conversion runs one zlib stream through fixed CHUNK-sized areas, so no
// buffer grows with the data, and always releases the stream state.
#include "cmpr.hpp"

#include "filename.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <optional>
#include <string>

namespace {

// Set by cmpr_debug. Any nonzero value makes every routine print its BEGIN and END lines, and the
// zlib init calls, to stdout.
int debug_level = 0;

// Used by both inflating paths when the input ends before the compressed stream does.
const char* const kStreamEndMissing = "inflate should report Z_STREAM_END\n";

// Both out-parameters are optional: a null converted or errval is simply not written.
void store(std::size_t* converted, std::size_t count, int* errval, int code) {
  if (converted) *converted = count;
  if (errval) *errval = code;
}

// Each failure goes to stderr with the routine's name, the code's text and the library version; a
// code without a text prints an empty one.
void report_failure(const char* routine, int code) {
  std::fprintf(stderr, "%s: %s (%s)\n", routine, cmpr_errval2string(code), cmpr_version());
}

// Owns an initialised deflate or inflate stream and ends it on every path.
class ZStream {
 public:
  // Zeroing leaves zalloc, zfree and opaque null, which zlib takes to mean its default allocator.
  explicit ZStream(bool deflating) : deflating_(deflating) { std::memset(&strm_, 0, sizeof strm_); }
  ZStream(const ZStream&) = delete;
  ZStream& operator=(const ZStream&) = delete;
  // Only a stream whose init succeeded is ended; a failed init leaves nothing to end.
  ~ZStream() {
    if (!initialised_) return;
    if (deflating_)
      deflateEnd(&strm_);
    else
      inflateEnd(&strm_);
  }
  // Initialises for the method; returns a zlib code (Z_OK on success).
  int init(int method) {
    // An unknown method keeps Z_ERRNO, which the callers report as a failed init.
    int ret = Z_ERRNO;
    if (deflating_) {
      if (method == CMPR_GZIP) {
        if (debug_level)
          std::printf("         deflateInit2(...,%d,%d,%d,%d,%d)\n", Z_DEFAULT_COMPRESSION, Z_DEFLATED,
                      31, CMPR_DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY);
        // windowBits 31 is the largest window, 15, plus 16, which makes zlib write a gzip header
        // and trailer. CMPR_Z gets the zlib wrapper instead.
        ret = deflateInit2(&strm_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, CMPR_DEF_MEM_LEVEL,
                           Z_DEFAULT_STRATEGY);
      } else if (method == CMPR_Z) {
        if (debug_level) std::printf("         deflateInit(...,%d)\n", Z_DEFAULT_COMPRESSION);
        ret = deflateInit(&strm_, Z_DEFAULT_COMPRESSION);
      }
    } else {
      if (method == CMPR_GZIP) {
        if (debug_level) std::printf("         inflateInit2(...,%d)\n", 31);
        // 31 makes inflate expect a gzip header and trailer, matching the deflate side.
        ret = inflateInit2(&strm_, 31);
      } else if (method == CMPR_Z) {
        if (debug_level) std::printf("         inflateInit(...)\n");
        ret = inflateInit(&strm_);
      }
    }
    // Tracked so the destructor does not end a stream zlib never set up.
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

// Where the compressed input of a buffer inflation comes from: memory or a
// stream, never more than a given number of bytes in total.
class InputSource {
 public:
  // When mem is not null it is used and stream is ignored; total caps the bytes delivered from
  // either source.
  InputSource(const unsigned char* mem, FILE* stream, std::size_t total)
      : mem_(mem), stream_(stream), left_(total) {}
  // Fills area with the next piece; returns its length, 0 at the end.
  // Sets failed() on a read error.
  std::size_t next(unsigned char* area) {
    // At most CHUNK bytes per call, and never past total. With total 2.5 times CHUNK, the pieces
    // are CHUNK, CHUNK and half a CHUNK, then 0.
    std::size_t want = std::min(left_, CHUNK);
    if (want == 0) return 0;
    std::size_t got;
    if (mem_) {
      std::memcpy(area, mem_, want);
      mem_ += want;
      got = want;
    } else {
      got = std::fread(area, 1, want, stream_);
      if (got < want && std::ferror(stream_)) failed_ = true;
      // A short read ends the source: left_ is set to the bytes read, so the subtraction below
      // leaves 0 and the next call returns 0.
      if (got < want) left_ = got;  // the stream ended early
    }
    left_ -= got;
    return got;
  }
  bool failed() const { return failed_; }

 private:
  const unsigned char* mem_;
  FILE* stream_;
  std::size_t left_;
  bool failed_ = false;
};

// Inflates one stream from source into out, which holds outlen bytes. Success needs Z_STREAM_END;
// input left in the piece after that end is ignored. converted receives the bytes produced, on
// failure as well.
int inflate_buffer(const char* routine, void* out, std::size_t outlen, InputSource& source,
                   int method, std::size_t* converted, int* errval) {
  if (debug_level) std::printf("%s BEGIN\n", routine);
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
  std::array<unsigned char, CHUNK> in{};
  bool ended = false;
  while (!ended) {
    std::size_t have = source.next(in.data());
    if (source.failed()) return fail(Z_ERRNO);
    if (have == 0) break;
    strm->next_in = in.data();
    strm->avail_in = static_cast<uInt>(have);
    for (;;) {
      // Output is offered in CHUNK slices of what remains of out. Once out is full, give is 0 and
      // inflate can only answer Z_BUF_ERROR.
      std::size_t give = std::min(outlen - produced, CHUNK);
      strm->next_out = dest + produced;
      strm->avail_out = static_cast<uInt>(give);
      ret = inflate(strm.get(), Z_NO_FLUSH);
      // Adds what inflate wrote into this slice.
      produced += give - strm->avail_out;
      if (ret == Z_STREAM_END) {
        ended = true;
        break;
      }
      // No dictionary can be supplied, so a stream asking for one counts as bad data.
      if (ret == Z_NEED_DICT) ret = Z_DATA_ERROR;
      if (ret != Z_OK && ret != Z_BUF_ERROR) return fail(ret);
      // This piece of input is used up, so the next one is fetched.
      if (strm->avail_in == 0) break;
      // Input remains but no progress is possible: the output buffer is full.
      if (ret == Z_BUF_ERROR) return fail(Z_ERRNO);
    }
  }
  // The source ran out or was cut short before the stream's end, so the data is incomplete.
  if (!ended) {
    std::fputs(kStreamEndMissing, stderr);
    return fail(Z_DATA_ERROR);
  }
  store(converted, produced, errval, 0);
  if (debug_level) std::printf("%s END (%zu bytes)\n", routine, produced);
  return 0;
}

}  // namespace

// Only the first one or two characters are compared, case-insensitively for gz: gz or GZ gives
// CMPR_GZIP, Z gives CMPR_Z, and txt or a null pointer gives CMPR_NONE.
int cmpr_checkextension(const char* ext) {
  if (!ext) return CMPR_NONE;
  if (ext[0] == 'z' || ext[0] == 'Z') return CMPR_Z;
  if (std::tolower(static_cast<unsigned char>(ext[0])) == 'g' &&
      std::tolower(static_cast<unsigned char>(ext[1])) == 'z')
    return CMPR_GZIP;
  return CMPR_NONE;
}

// The extension comes from filename_extension; a name without one gives CMPR_NONE.
int cmpr_checkfiletype(const char* name) {
  if (!name) return CMPR_NONE;
  std::optional<std::string> ext = filename_extension(name);
  return ext ? cmpr_checkextension(ext->c_str()) : CMPR_NONE;
}

// Replaces a recognised compression extension with the one for method. Taking the extension as the
// text after the last dot, image.gz with CMPR_Z gives image.Z, image.edf with CMPR_GZIP gives
// image.edf.gz, and any other method only strips, so image.gz gives image. The result is cut to
// buflen - 1 bytes and always terminated.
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

// Reads in at most CHUNK pieces until end of file and writes each deflate output slice to out at
// once. converted counts the compressed bytes written.
int cmpr_deflatefile(FILE* out, FILE* in, int method, std::size_t* converted, int* errval) {
  const char* routine = "cmpr_deflatefile";
  if (debug_level) std::printf("%s BEGIN\n", routine);
  std::size_t produced = 0;
  auto fail = [&](int code) {
    report_failure(routine, code);
    store(converted, produced, errval, code);
    return -1;
  };
  if (!out || !in) return fail(Z_ERRNO);
  ZStream strm(true);
  int ret = strm.init(method);
  if (ret != Z_OK) return fail(ret == Z_VERSION_ERROR ? Z_VERSION_ERROR : Z_ERRNO);
  std::array<unsigned char, CHUNK> inbuf{};
  std::array<unsigned char, CHUNK> outbuf{};
  int flush = Z_NO_FLUSH;
  do {
    std::size_t have = std::fread(inbuf.data(), 1, CHUNK, in);
    if (std::ferror(in)) return fail(Z_ERRNO);
    // feof after the read marks the last piece, which is empty when the file's size is an exact
    // multiple of CHUNK; Z_FINISH then still writes the stream's end.
    flush = std::feof(in) ? Z_FINISH : Z_NO_FLUSH;
    strm->next_in = inbuf.data();
    strm->avail_in = static_cast<uInt>(have);
    do {
      strm->next_out = outbuf.data();
      strm->avail_out = static_cast<uInt>(CHUNK);
      ret = deflate(strm.get(), flush);
      if (ret == Z_STREAM_ERROR) return fail(ret);
      std::size_t piece = CHUNK - strm->avail_out;
      if (std::fwrite(outbuf.data(), 1, piece, out) != piece) return fail(Z_ERRNO);
      produced += piece;
    } while (strm->avail_out == 0);
    // Once the output has room left, deflate must have taken all of the piece.
    if (strm->avail_in != 0) return fail(Z_ERRNO);
  } while (flush != Z_FINISH);
  if (ret != Z_STREAM_END) {
    std::fputs("deflate should report Z_STREAM_END\n", stderr);
    return fail(Z_DATA_ERROR);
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
      if (member_ended) {  // more input after a member: the next member
        if (inflateReset(strm.get()) != Z_OK) return fail(Z_STREAM_ERROR);
        member_ended = false;
      }
      do {
        strm->next_out = outbuf.data();
        strm->avail_out = static_cast<uInt>(CHUNK);
        ret = inflate(strm.get(), Z_NO_FLUSH);
        if (ret == Z_NEED_DICT) ret = Z_DATA_ERROR;
        // Z_BUF_ERROR does not stop the loop here; it only means this call made no progress.
        if (ret == Z_DATA_ERROR || ret == Z_MEM_ERROR || ret == Z_STREAM_ERROR) return fail(ret);
        std::size_t piece = CHUNK - strm->avail_out;
        if (std::fwrite(outbuf.data(), 1, piece, out) != piece) return fail(Z_ERRNO);
        produced += piece;
      } while (strm->avail_out == 0 && ret != Z_STREAM_END);
      if (ret == Z_STREAM_END) member_ended = true;
    } while (strm->avail_in > 0);
  }
  if (member_ended) ret = Z_STREAM_END;
  // Input ended inside a member, or the file was empty: an empty input gives Z_DATA_ERROR, since
  // init left ret at Z_OK.
  if (ret != Z_STREAM_END) {
    std::fputs(kStreamEndMissing, stderr);
    return fail(Z_DATA_ERROR);
  }
  // On success errval receives Z_STREAM_END, where the other routines store 0.
  store(converted, produced, errval, Z_STREAM_END);
  if (debug_level) std::printf("%s END (%zu bytes)\n", routine, produced);
  return 0;
}

// Compresses a buffer into out, which holds outlen bytes. A null or empty input succeeds with 0
// bytes and writes nothing. An out too short for the whole stream fails, with converted equal to
// outlen.
int cmpr_deflate(void* out, std::size_t outlen, const void* in, std::size_t inlen, int method,
                 std::size_t* converted, int* errval) {
  const char* routine = "cmpr_deflate";
  if (debug_level) std::printf("%s BEGIN\n", routine);
  std::size_t produced = 0;
  auto fail = [&](int code) {
    report_failure(routine, code);
    store(converted, produced, errval, code);
    return -1;
  };
  if (!in || inlen == 0) {
    store(converted, 0, errval, 0);
    return 0;
  }
  if (!out) return fail(Z_ERRNO);
  ZStream strm(true);
  int ret = strm.init(method);
  if (ret != Z_OK) return fail(ret == Z_VERSION_ERROR ? Z_VERSION_ERROR : Z_ERRNO);
  const auto* src = static_cast<const unsigned char*>(in);
  auto* dest = static_cast<unsigned char*>(out);
  std::size_t consumed = 0;
  int flush = Z_NO_FLUSH;
  do {
    std::size_t piece = std::min(inlen - consumed, CHUNK);
    // The piece that reaches inlen is passed with Z_FINISH, so the stream is closed during the
    // last pass.
    flush = (consumed + piece == inlen) ? Z_FINISH : Z_NO_FLUSH;
    strm->next_in = const_cast<unsigned char*>(src + consumed);
    strm->avail_in = static_cast<uInt>(piece);
    consumed += piece;
    do {
      std::size_t give = std::min(outlen - produced, CHUNK);
      if (give == 0) {
        if (debug_level)
          std::printf(" cmpr_deflate: output buffer too short (%lu of %lu bytes used)\n",
                      static_cast<unsigned long>(produced), static_cast<unsigned long>(outlen));
        return fail(Z_ERRNO);
      }
      strm->next_out = dest + produced;
      strm->avail_out = static_cast<uInt>(give);
      ret = deflate(strm.get(), flush);
      if (ret == Z_STREAM_ERROR) return fail(ret);
      produced += give - strm->avail_out;
    } while (strm->avail_out == 0 && ret != Z_STREAM_END);
    // Once the output had room, all input of the piece must have been taken.
    if (strm->avail_in != 0) return fail(Z_ERRNO);
  } while (flush != Z_FINISH);
  if (ret != Z_STREAM_END) {
    std::fputs("deflate should report Z_STREAM_END\n", stderr);
    return fail(Z_DATA_ERROR);
  }
  store(converted, produced, errval, 0);
  if (debug_level) std::printf("%s END (%zu bytes)\n", routine, produced);
  return 0;
}

int cmpr_inflate(void* out, std::size_t outlen, const void* in, std::size_t inlen, int method,
                 std::size_t* converted, int* errval) {
  // converted and errval are still set on this early failure, converted to 0.
  if (!in || !out) {
    report_failure("cmpr_inflate", Z_ERRNO);
    store(converted, 0, errval, Z_ERRNO);
    return -1;
  }
  // inlen 0 gives no input at all and fails as incomplete data.
  InputSource source(static_cast<const unsigned char*>(in), nullptr, inlen);
  return inflate_buffer("cmpr_inflate", out, outlen, source, method, converted, errval);
}

// Reads at most inlen bytes from the stream's current position, in CHUNK pieces. The stream is
// left after the last piece read, which may lie past the end of the compressed data.
int cmpr_frinflate(void* out, std::size_t outlen, FILE* stream, std::size_t inlen, int method,
                   std::size_t* converted, int* errval) {
  if (!stream || !out) {
    report_failure("cmpr_frinflate", Z_ERRNO);
    store(converted, 0, errval, Z_ERRNO);
    return -1;
  }
  InputSource source(nullptr, stream, inlen);
  return inflate_buffer("cmpr_frinflate", out, outlen, source, method, converted, errval);
}

// Texts for the negative codes these routines store in errval; any other code, 0 included, gives
// an empty text.
const char* cmpr_errval2string(int errval) {
  switch (errval) {
    case -1: return "error reading or writing data buffer";
    case -2: return "invalid compression level";
    case -3: return "invalid or incomplete deflate data";
    case -4: return "out of memory";
    case -6: return "zlib version mismatch!";
    default: return "";
  }
}

const char* cmpr_version() {
  // Built on the first call; the returned pointer stays valid for the rest of the program.
  static const std::string version = std::string("cmpr : V1.5 2026-12-16 (zlib ") + ZLIB_VERSION + ")";
  return version.c_str();
}

// Any nonzero flag turns on the progress printing of every routine here.
void cmpr_debug(int flag) { debug_level = flag; }
