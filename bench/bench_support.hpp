// Pieces the benchmark programs share: a temporary directory removed when
// the program ends, a detector-like float image, and zlib's own gzip
// compression with the parameters the image format names.
#pragma once

#include <unistd.h>
#include <zlib.h>

#include <cstdlib>
#include <string>
#include <vector>

// A directory for the benchmark's files, made on first use.
inline const std::string& bench_temp_dir() {
  struct TempDir {
    std::string path;
    ~TempDir() {
      if (!path.empty()) std::system(("rm -rf '" + path + "'").c_str());
    }
  };
  static TempDir dir{[] {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/kelo_bench_XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    return std::string(mkdtemp(buf.data()) ? buf.data() : "");
  }()};
  return dir.path;
}

// A side x side detector image: whole photon counts on rings with noise.
inline std::vector<float> counts_image(long side) {
  std::vector<float> d(static_cast<std::size_t>(side * side));
  unsigned state = 12345;
  for (long y = 0; y < side; ++y)
    for (long x = 0; x < side; ++x) {
      state = state * 1103515245u + 12345u;
      const long r2 = (x - 1000) * (x - 1000) + (y - 1100) * (y - 1100);
      d[static_cast<std::size_t>(y * side + x)] =
          static_cast<float>(100 + (r2 / 4000) % 50 + ((state >> 16) & 7));
    }
  return d;
}

// zlib's gzip deflate of the bytes at the default level; the compressed size,
// 0 on failure.
inline std::size_t zlib_gzip(const void* in, std::size_t inlen, std::vector<unsigned char>& out) {
  z_stream z{};
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    return 0;
  out.resize(deflateBound(&z, inlen));
  z.next_in = static_cast<Bytef*>(const_cast<void*>(in));
  z.avail_in = static_cast<uInt>(inlen);
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&z, Z_FINISH);
  const std::size_t produced = z.total_out;
  deflateEnd(&z);
  return rc == Z_STREAM_END ? produced : 0;
}
