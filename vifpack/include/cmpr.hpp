// cmpr: gzip and zlib compression of whole files (image files named ".gz" or
// ".Z") and of memory buffers (compressed binary sections of single blocks),
// with ISA-L (where the build has it), libdeflate and zlib. Method codes
// follow the image format's compression codes: 1 none, 2 gzip framing
// ("GzipCompression"), 3 zlib framing ("ZCompression").
#pragma once

#include <cstddef>
#include <cstdio>

constexpr int CMPR_NONE = 1;
constexpr int CMPR_GZIP = 2;
constexpr int CMPR_Z = 3;

// Size of the input and output areas of the streaming loops.
constexpr std::size_t CHUNK = 16384;
constexpr int CMPR_DEF_MEM_LEVEL = 8;

// Method asked for by a file extension: 3 for exactly "Z", 2 for exactly
// "gz", else 1.
int cmpr_checkextension(const char* ext);
// cmpr_checkextension of the text after the name's last '.'.
int cmpr_checkfiletype(const char* name);
// Writes the name without its compression extension, followed by ".gz"
// (method 2) or ".Z" (method 3), cut to buflen - 1 characters. Returns buffer.
char* cmpr_filename(char* buffer, std::size_t buflen, const char* name, int method);

// Compressed data are single standard gzip or zlib streams at zlib's default
// level, compressed on all threads (workers_count).
// Conversions: 0 on success, -1 on failure. *converted receives the number of
// output bytes, *errval 0 or the zlib code (either pointer may be null).
int cmpr_deflatefile(FILE* out, FILE* in, int method, std::size_t* converted, int* errval);
int cmpr_inflatefile(FILE* out, FILE* in, int method, std::size_t* converted, int* errval);
int cmpr_deflate(void* out, std::size_t outlen, const void* in, std::size_t inlen, int method,
                 std::size_t* converted, int* errval);
int cmpr_inflate(void* out, std::size_t outlen, const void* in, std::size_t inlen, int method,
                 std::size_t* converted, int* errval);
// Inflates at most inlen bytes read from the stream's current position.
int cmpr_frinflate(void* out, std::size_t outlen, FILE* stream, std::size_t inlen, int method,
                   std::size_t* converted, int* errval);

const char* cmpr_errval2string(int errval);
const char* cmpr_version();
void cmpr_debug(int flag);
