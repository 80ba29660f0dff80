// vifio_read_data: reading the array of one image. The header of the block
// describes the stored array (dimensions, data type, byte order, compression,
// value offset, raster configuration); the bytes come from the binary section
// of the block or from an external binary file named in the header, inflated
// when compressed. vif_read_data then renormalises them to a machine type in
// the normal raster orientation (renorm_data_array, here); vif_read_data_raw
// hands them out as stored.
//
// Sizes and positions come from the file: the element count and the byte
// count are checked against overflow, and the byte count against the bytes
// the file holds, before anything is allocated or read.
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "checked.hpp"
#include "cmpr.hpp"
#include "message.hpp"
#include "raster.hpp"
#include "vifio_internal.hpp"
#include "vifio_types.hpp"
#include "workers.hpp"

namespace {

constexpr const char* KDataType = "DataType";
constexpr const char* KByteOrder = "ByteOrder";
constexpr const char* KCompression = "Compression";
constexpr const char* KDataValueOffset = "DataValueOffset";
constexpr const char* KDataRasterConfiguration = "DataRasterConfiguration";

constexpr const char* GetBinaryArray = "ERROR: get_binary_array:";

// Deflate cannot compress better than about 1032 : 1; a compressed section
// that would have to expand further cannot hold the array.
constexpr unsigned long MaxDeflateRatio = 1032;
constexpr unsigned long DeflateSlack = 1024;

// How the array of a block is stored, from its header (general block as fallback).
struct Data_Description {
  long DataType = FloatIEEE32;
  long ByteOrder = HIGH_BYTE_FIRST;
  long Compression = UnCompressed;
  long ValueOffset = 0;
  long RasterConfiguration = 1;
};

// Dimensions from Dim_1, Dim_2, ... until one is missing; false when there
// are none or one does not convert to a size >= 0.
bool get_data_dim(Data_Block* block, std::vector<long>& dim) {
  std::vector<long> sizes;
  for (int i = 1; i <= VifMaxDimensions; ++i) {
    const std::string key = DIMENSION_KEY_PREFIX + std::to_string(i);
    const char* value = search_general(block, key.c_str());
    if (!value) break;
    long size = 0;
    if (!header_str2long(value, size) || size < 0) {
      message_printf(MessageLevel::Error, "ERROR: Failed to read header value %s\n", key.c_str());
      return false;
    }
    sizes.push_back(size);
  }
  if (sizes.empty()) return false;
  dim = newdim(static_cast<long>(sizes.size()));
  for (std::size_t i = 0; i < sizes.size(); ++i)
    dim[i + 1] = sizes[i];
  return true;
}

// An integer key with a default, warning when the value does not convert.
long read_long_key(Data_Block* block, const char* key, long fallback) {
  const char* value = search_general(block, key);
  if (!value) return fallback;
  long number = 0;
  if (header_str2long(value, number)) return number;
  message_printf(MessageLevel::Warning,
                 "WARNING: Failed to convert header value %s = %s\n         Using %s = %ld\n", key,
                 value, key, fallback);
  return fallback;
}

Data_Description get_data_description(Data_Block* block) {
  Data_Description d;
  if (const char* v = search_general(block, KDataType)) d.DataType = vif_string2datatype(v);
  if (const char* v = search_general(block, KByteOrder)) d.ByteOrder = vif_string2byteorder(v);
  if (const char* v = search_general(block, KCompression))
    d.Compression = vif_string2compression(v);
  d.ValueOffset = read_long_key(block, KDataValueOffset, 0);
  d.RasterConfiguration = read_long_key(block, KDataRasterConfiguration, 1);
  return d;
}

// Element count of dim; false when the product does not fit.
bool element_count(const std::vector<long>& dim, std::size_t& count) {
  std::size_t bytes;
  return checked_element_count(dim.data() + 1, dim[0], 1, count, bytes) &&
         count <= static_cast<std::size_t>(LONG_MAX);
}

struct FileCloser {
  void operator()(FILE* f) const {
    if (f) std::fclose(f);
  }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

long stream_size(FILE* f) {
  if (std::fseek(f, 0, SEEK_END) != 0) return -1;
  return std::ftell(f);
}

int binary_array_failure(const char* what) {
  message_printf(MessageLevel::Error, "%s %s\n", GetBinaryArray, what);
  return CouldNotGetBinaryArray;
}

// Makes the block's buffer ready for L bytes: the caller's buffer (which then
// belongs to the caller) or the block's own one, reused or newly allocated.
int prepare_buffer(Data_Block* block, void* buffer, std::size_t buflen, int must_use_buffer,
                   std::size_t L) {
  if (buffer == block->Data && !must_use_buffer) buffer = nullptr;
  if (block->Flags.ExternalDataAlloc) block->release_data(); // the caller's: forgotten, not freed
  if (block->Data && (block->DataBufferLen < L || must_use_buffer)) block->release_data();
  const bool usable = buffer && (buflen >= L || must_use_buffer);
  if (!usable) {
    if (block->Data && block->DataBufferLen >= L) return RoutineSucceeded;
    std::unique_ptr<unsigned char[]> fresh(new (std::nothrow) unsigned char[L > 0 ? L : 1]);
    if (!fresh) {
      message_printf(MessageLevel::Error, "%s malloc\n", GetBinaryArray);
      return CouldNotGetBinaryArray;
    }
    block->release_data();
    block->OwnedData = std::move(fresh);
    block->Data = block->OwnedData.get();
    block->DataBufferLen = L;
    return RoutineSucceeded;
  }
  if (buflen < L) {
    message_printf(MessageLevel::Error, "%s supplied buffer < %zu | %lu bytes\n", GetBinaryArray, L,
                   static_cast<unsigned long>(L));
    return CouldNotGetBinaryArray;
  }
  block->release_data();
  block->Data = buffer;
  block->DataBufferLen = buflen;
  block->Flags.ExternalDataAlloc = 1;
  return RoutineSucceeded;
}

// The stored array of a block and the bytes that its source holds for it.
struct Binary_Source {
  std::vector<long> dim;
  Data_Description d;
  std::size_t L = 0; // bytes of the stored (decompressed) array
  bool compressed = false;
  FilePtr external;
  FILE* channel = nullptr;
  unsigned long position = 0;
  unsigned long available = 0;
  bool foreign = false; // read through the driver of a foreign file
};

// Finds the source of a block's array and checks that it can hold the array
// that the header claims, before anything is allocated for it.
int find_binary_source(Data_Block* block, Binary_Source& src) {
  Data_File* file = block->Chain ? block->Chain->File : nullptr;
  if (!file) return binary_array_failure("no file");
  if (!get_data_dim(block, src.dim)) return binary_array_failure("missing array dimensions");
  src.d = get_data_description(block);
  const Data_Description& d = src.d;
  const std::size_t item = vif_data_sizeof(d.DataType);
  if (item == 0) return binary_array_failure("data type without size");
  if (d.ByteOrder == InValidBOrder) return binary_array_failure("invalid byte order");
  if (d.Compression == InValidCompression) return binary_array_failure("invalid compression");
  std::size_t n = 0, L = 0;
  if (!element_count(src.dim, n) || __builtin_mul_overflow(n, item, &L) ||
      L > static_cast<std::size_t>(LONG_MAX))
    return binary_array_failure("array size overflow");
  src.L = L;
  src.compressed = d.Compression == GzipCompression || d.Compression == ZCompression;
  // Images of other formats are read through their driver, unless they lie
  // as plain bytes in a file (BSL), which is read here.
  src.foreign = block->ForeignIndex >= 0 && block->BinaryFileName.empty();
  if (src.foreign) return RoutineSucceeded;

  src.channel = file->Channel;
  src.position = block->BinaryPos;
  src.available = block->BinaryLen;
  if (!block->BinaryFileName.empty()) {
    src.external.reset(open_external_binary(*block));
    if (!src.external) return binary_array_failure("fopen");
    src.channel = src.external.get();
    src.position = block->BinaryFilePos;
    const long size = stream_size(src.channel);
    if (size < 0 || src.position > static_cast<unsigned long>(size))
      return binary_array_failure("fseek");
    const unsigned long rest = static_cast<unsigned long>(size) - src.position;
    src.available = block->BinaryFileLen == 0 ? rest : std::min(block->BinaryFileLen, rest);
  }
  if (!src.channel) return binary_array_failure("fseek");
  if (src.position > static_cast<unsigned long>(LONG_MAX)) return binary_array_failure("fseek");
  const unsigned long available = src.available;
  const bool too_short = src.compressed ? L > available * MaxDeflateRatio + DeflateSlack
                                        : static_cast<unsigned long>(L) > available;
  if (too_short) {
    message_printf(MessageLevel::Error, "%s read bytes %zu | %lu less than array size %zu | %lu\n",
                   GetBinaryArray, static_cast<std::size_t>(available), available, L,
                   static_cast<unsigned long>(L));
    return CouldNotGetBinaryArray;
  }
  return RoutineSucceeded;
}

// Reads length bytes at position of the stream into buffer, as fread does
// after an fseek to position, and leaves the stream after them; the number
// of bytes read. Large arrays are read in pieces on all threads: the system
// copies them out of its cache in parallel. The pieces go through the file
// descriptor by position, so the stream's own buffer and offset are left to
// this thread (which positioned it, fseek having flushed any pending
// output) and set afterwards.
std::size_t read_at(FILE* channel, unsigned long position, void* buffer, std::size_t length) {
  constexpr std::size_t Piece = std::size_t{4} << 20;
  const unsigned threads = workers_count();
  if (length < 2 * Piece || threads <= 1) return std::fread(buffer, 1, length, channel);
  const int fd = fileno(channel);
  const std::size_t pieces = (length + Piece - 1) / Piece;
  std::vector<std::size_t> got(pieces, 0);
  workers_for(pieces, threads, [&](std::size_t k, unsigned) {
    const std::size_t begin = k * Piece, end = std::min(length, begin + Piece);
    std::size_t done = begin;
    while (done < end) {
      const ssize_t n = pread(fd, static_cast<char*>(buffer) + done, end - done,
                              static_cast<off_t>(position + done));
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    got[k] = done - begin;
  });
  // The bytes read without a gap from the start.
  std::size_t obtained = 0;
  for (std::size_t k = 0; k < pieces && got[k] > 0; ++k) {
    obtained += got[k];
    if (got[k] < std::min(length, (k + 1) * Piece) - k * Piece) break;
  }
  // A stream that cannot be put after the bytes read counts as a failed read.
  if (std::fseek(channel, static_cast<long>(position + obtained), SEEK_SET) != 0) return 0;
  return obtained;
}

// Reads the stored (decompressed) array of a block into its buffer.
int get_binary_array(Data_Block* block, void* buffer, std::size_t buflen, int must_use_buffer) {
  Binary_Source src;
  if (int errval = find_binary_source(block, src); errval != RoutineSucceeded) return errval;
  const Data_Description& d = src.d;
  const std::size_t L = src.L;
  const bool compressed = src.compressed;
  FILE* channel = src.channel;
  const unsigned long position = src.position;
  // A compressed section may be longer than its array (gzip framing of a tiny
  // or noisy image): the whole section is offered to the inflater.
  const std::size_t to_read = compressed ? static_cast<std::size_t>(src.available) : L;
  std::vector<long> dim = std::move(src.dim);
  FilePtr external = std::move(src.external);

  if (int errval = prepare_buffer(block, buffer, buflen, must_use_buffer, L);
      errval != RoutineSucceeded)
    return errval;
  block->DataDim = dim;
  std::size_t obtained = 0;
  if (src.foreign) {
    if (!read_foreign_array(block, block->Data, L)) return CouldNotGetBinaryArray;
    obtained = L;
  } else if (std::fseek(channel, static_cast<long>(position), SEEK_SET) != 0) {
    return binary_array_failure("fseek");
  } else if (L > 0 && compressed) {
    int errval = 0;
    if (cmpr_frinflate(block->Data, L, channel, to_read, static_cast<int>(d.Compression), &obtained,
                       &errval) != 0) {
      message_printf(MessageLevel::Error, "%s cmpr_frinflate errval=%d\n", GetBinaryArray, errval);
      return CouldNotGetBinaryArray;
    }
  } else if (L > 0) {
    obtained = read_at(channel, position, block->Data, to_read);
  }
  if (obtained != L) {
    message_printf(MessageLevel::Error, "%s read bytes %zu | %lu less than array size %zu | %lu\n",
                   GetBinaryArray, obtained, static_cast<unsigned long>(obtained), L,
                   static_cast<unsigned long>(L));
    return CouldNotGetBinaryArray;
  }
  if (external && std::fclose(external.release()) != 0) return binary_array_failure("fclose");
  block->DataLen = L;
  block->DataType = d.DataType;
  block->DataByteOrder = d.ByteOrder;
  block->DataRasterConfiguration = d.RasterConfiguration;
  block->DataValueOffset = d.ValueOffset;
  block->DataCompression = UnCompressed;
  block->Flags.DataExternal = 0;
  return RoutineSucceeded;
}

// Rewrites a caller's dimension array to its own number of dimensions, or
// hands out the block's dimensions when the caller's array is empty.
int return_dimensions(const std::vector<long>& dim, std::vector<long>* pdim) {
  if (!pdim) return RoutineSucceeded;
  if (pdim->empty()) {
    *pdim = dim;
    return RoutineSucceeded;
  }
  std::vector<long> copy;
  if (!copydim(copy, (*pdim)[0], dim.data())) return NotNdData;
  *pdim = std::move(copy);
  return RoutineSucceeded;
}

// Brings the stored array into memory unless it is there already.
int read_data_array(Data_Block* block, void* buffer, std::size_t buflen, int must_use_buffer,
                    std::vector<long>* pdim) {
  if (block->Flags.DataExternal || !block->Data) {
    if (get_binary_array(block, buffer, buflen, must_use_buffer) != RoutineSucceeded) {
      block->Flags.DataExternal = 1;
      return CouldNotGetBinaryArray;
    }
  }
  return return_dimensions(block->DataDim, pdim);
}

// After a failed read nothing of the block's data is trusted: the next read
// goes to the file again.
void forget_data(Data_Block* block) {
  if (block->Flags.InternalData) return;
  block->release_data();
  block->Flags.DataExternal = 1;
}

// Bytes of the converted array, 0 when unknown.
std::size_t converted_size(Data_Block* block, long machinetype) {
  std::vector<long> dim;
  if (!block->Flags.DataExternal && !block->DataDim.empty())
    dim = block->DataDim;
  else if (!get_data_dim(block, dim))
    return 0;
  std::size_t n = 0, bytes = 0;
  if (!element_count(dim, n) || __builtin_mul_overflow(n, vif_machine_sizeof(machinetype), &bytes))
    return 0;
  return bytes;
}

// Data that live only in memory (temporary files) are converted in the
// library's own buffer and stay the block's data, now stored in the machine
// type, so that they can be read again.
int renorm_internal(Data_Block* block, void* buffer, std::size_t buflen, long machinetype) {
  int errval = RoutineSucceeded, status = vif_status_success;
  if (block->Flags.ExternalDataAlloc) return ExternalData;
  renorm_data_array(block, nullptr, 0, machinetype, &errval, &status);
  if (status != vif_status_success) return errval;
  block->DataType = vif_machinetype2datatype(machinetype);
  block->DataByteOrder = vif_byteorder();
  block->Flags.DataExternal = 0;
  if (buffer && buflen >= block->DataLen) std::memcpy(buffer, block->Data, block->DataLen);
  return RoutineSucceeded;
}

// A buffer the caller hands in that is the block's own (returned by an
// earlier read) is no caller buffer: the library may free or replace it. A
// caller's buffer the block still refers to from an earlier read is forgotten
// by the block first, so that it is taken as the caller's again.
void take_caller_buffer(Data_Block* block, void*& buffer, std::size_t& buflen) {
  if (!buffer || buffer != block->Data) return;
  if (block->Flags.ExternalDataAlloc) {
    block->release_data();
    block->Flags.DataExternal = 1;
    return;
  }
  buffer = nullptr;
  buflen = 0;
}

void trace(const char* routine, const char* what, const int* pstatus) {
  if (!vifio_debug_flag()) return;
  if (pstatus && *pstatus != vif_status_success)
    std::printf("%s %s (status=%d)\n", routine, what, *pstatus);
  else
    std::printf("%s %s\n", routine, what);
}

} // namespace

// ---------------------------------------------------------------------------
// Renormalisation of a block's data read from a file: stored byte order,
// raster configuration, data type and value offset become the machine's
// byte order, the normal orientation and the requested machine type.

namespace {

constexpr const char* RenormError = "ERROR: renorm_data_array:";

int renorm_failure(int error_value, int* pErrorValue, int* pstatus) {
  fail(pErrorValue, pstatus, error_value);
  return vif_status_error;
}

// Bytes of count items of size bytes each; false when it does not fit.
bool byte_count(size_t count, size_t size, size_t& bytes) {
  return !__builtin_mul_overflow(count, size, &bytes);
}

// True when every size of the dimension array is positive; the element
// count is then 0 only because the product does not fit.
bool all_sizes_positive(const std::vector<long>& dim) {
  for (long i = 1; i <= dim[0]; ++i)
    if (dim[i] < 1) return false;
  return true;
}

std::unique_ptr<unsigned char[]> allocate_bytes(size_t bytes) {
  return std::unique_ptr<unsigned char[]>(new (std::nothrow) unsigned char[bytes > 0 ? bytes : 1]);
}

} // namespace

namespace {

// The sizes of a conversion of a block's data into machinetype.
struct RenormSizes {
  long stored_mtype = InValidMType;
  size_t stored_item = 0, count = 0, stored_bytes = 0, output_bytes = 0;
};

// Checks everything that can fail before the block's data change; 0 or the
// error value.
int renorm_sizes(const Data_Block& block, const void* buffer, size_t buflen, long machinetype,
                 RenormSizes& sizes) {
  sizes.stored_mtype = vif_datatype2machinetype(block.DataType);
  sizes.stored_item = vif_data_sizeof(block.DataType);
  const size_t output_size_item = vif_machine_sizeof(machinetype);
  if (sizes.stored_mtype == InValidMType || sizes.stored_item == 0 || output_size_item == 0 ||
      !is_conversion_destination(machinetype))
    return DataConversionFailed;
  const long elements = vif_dim_product(block.DataDim.data());
  sizes.count = static_cast<size_t>(elements > 0 ? elements : 0);
  if ((sizes.count == 0 && all_sizes_positive(block.DataDim)) ||
      !byte_count(sizes.count, sizes.stored_item, sizes.stored_bytes) ||
      !byte_count(sizes.count, output_size_item, sizes.output_bytes)) {
    message_printf(MessageLevel::Error, "%s element count of the dimensions out of range\n",
                   RenormError);
    return DataBufferTooSmall;
  }
  if (block.DataLen < sizes.stored_bytes) {
    message_printf(MessageLevel::Error,
                   "%s stored data %zu | %lu bytes < array size %zu | %lu bytes\n", RenormError,
                   block.DataLen, static_cast<unsigned long>(block.DataLen), sizes.stored_bytes,
                   static_cast<unsigned long>(sizes.stored_bytes));
    return DataBufferTooSmall;
  }
  if ((buffer != nullptr && buflen < sizes.output_bytes) ||
      (buffer == nullptr && block.Flags.ExternalDataAlloc &&
       block.DataBufferLen < sizes.output_bytes)) {
    message_printf(MessageLevel::Error, "%s allocated buffer < %zu | %lu bytes\n", RenormError,
                   sizes.output_bytes, static_cast<unsigned long>(sizes.output_bytes));
    return DataBufferTooSmall;
  }
  return 0;
}

} // namespace

int renorm_data_array(Data_Block* block, void* buffer, size_t buflen, long machinetype,
                      int* pErrorValue, int* pstatus) {
  if (block == nullptr || block->Data == nullptr || block->Flags.DataExternal)
    return renorm_failure(ExternalData, pErrorValue, pstatus);
  if (block->DataDim.empty() || block->DataDim[0] < 1 ||
      static_cast<size_t>(block->DataDim[0]) >= block->DataDim.size())
    return renorm_failure(MissingArrayDimensions, pErrorValue, pstatus);
  if (buffer == block->Data) buffer = nullptr;

  RenormSizes sizes;
  if (const int error = renorm_sizes(*block, buffer, buflen, machinetype, sizes))
    return renorm_failure(error, pErrorValue, pstatus);
  const size_t stored_size = sizes.stored_item, count = sizes.count,
               stored_bytes = sizes.stored_bytes, output_bytes = sizes.output_bytes;
  const long stored_mtype = sizes.stored_mtype;

  // Byte order of the machine. Data of a fixed byte order need no swapping.
  const long machine_order = vif_byteorder();
  if (block->DataByteOrder != machine_order && block->DataByteOrder != FIXED_BYTE_ORDER) {
    vif_bswap(block->Data, block->Data, stored_size, count);
    block->DataByteOrder = machine_order;
  }

  // Normal raster orientation, into a temporary copy.
  std::unique_ptr<unsigned char[]> normalized;
  const void* source = block->Data;
  if (block->DataRasterConfiguration != 1) {
    normalized = allocate_bytes(stored_bytes);
    if (!normalized) {
      message_printf(MessageLevel::Error, "%s malloc of %zu | %lu bytes failed\n", RenormError,
                     stored_bytes, static_cast<unsigned long>(stored_bytes));
      return renorm_failure(CouldNotMallocMemory, pErrorValue, pstatus);
    }
    int raster_error = 0;
    if (raster_normalization(normalized.get(), block->Data, block->DataDim.data(),
                             block->DataRasterConfiguration, stored_size, &raster_error) != 0)
      return renorm_failure(DataConversionFailed, pErrorValue, pstatus);
    source = normalized.get();
  }

  // Destination: the caller's buffer, the block's buffer, or a new one.
  void* dest = buffer;
  std::unique_ptr<unsigned char[]> fresh;
  if (dest == nullptr) {
    if (block->DataBufferLen >= output_bytes) {
      dest = block->Data;
    } else {
      fresh = allocate_bytes(output_bytes);
      if (!fresh) {
        message_printf(MessageLevel::Error, "%s malloc of %zu | %lu bytes failed\n", RenormError,
                       output_bytes, static_cast<unsigned long>(output_bytes));
        return renorm_failure(CouldNotMallocMemory, pErrorValue, pstatus);
      }
      dest = fresh.get();
    }
  }

  if (vif_machine2machine(dest, machinetype, source, block->DataValueOffset, stored_mtype, count) !=
      0)
    return renorm_failure(DataConversionFailed, pErrorValue, pstatus);

  if (dest != block->Data) {
    block->release_data();
    block->Data = dest;
    if (fresh) {
      block->DataBufferLen = output_bytes;
      block->OwnedData = std::move(fresh);
    } else {
      block->DataBufferLen = buflen;
      block->Flags.ExternalDataAlloc = 1;
    }
  }
  block->DataLen = output_bytes;
  block->DataRasterConfiguration = 1;
  block->DataValueOffset = 0;
  block->DataType = InValidDType;
  block->Flags.DataExternal = 1;
  succeed(pErrorValue, pstatus);
  return vif_status_success;
}

void vif_read_data_dimension(int stream, long DataNumber, int DataChain, std::vector<long>* pdim,
                             std::size_t* psize, int* pErrorValue, int* pstatus) {
  trace("vif_read_data_dimension", "BEGIN", nullptr);
  Data_Block* block = nullptr;
  if (open_read_block(stream, DataNumber, DataChain, &block, pErrorValue, pstatus) != 0 || !block) {
    trace("vif_read_data_dimension", "END", pstatus);
    return;
  }
  std::vector<long> dim;
  std::size_t n = 0, size = 0;
  int errval = RoutineSucceeded;
  if (!get_data_dim(block, dim) || !element_count(dim, n) ||
      __builtin_mul_overflow(n, vif_data_sizeof(get_data_description(block).DataType), &size))
    errval = CouldNotReadDimension;
  else
    errval = return_dimensions(dim, pdim);
  if (errval == RoutineSucceeded && psize) *psize = size;
  vif_result(pErrorValue, pstatus, errval);
  trace("vif_read_data_dimension", "END", pstatus);
}

int vif_test_data(int stream, long DataNumber, int DataChain, int* pErrorValue, int* pstatus) {
  trace("vif_test_data", "BEGIN", nullptr);
  Data_Block* block = nullptr;
  int result = 0;
  if (open_read_block(stream, DataNumber, DataChain, &block, pErrorValue, pstatus) == 0 && block) {
    int errval = RoutineSucceeded;
    if (block->Flags.DataExternal || !block->Data) {
      Binary_Source src;
      errval = find_binary_source(block, src);
    }
    vif_result(pErrorValue, pstatus, errval);
    result = errval == RoutineSucceeded ? 1 : 0;
  }
  trace("vif_test_data", "END", pstatus);
  return result;
}

void vif_read_data(int stream, long DataNumber, int DataChain, std::vector<long>* pdim,
                   std::size_t* psize, void** pdata, long machinetype, int* pErrorValue,
                   int* pstatus) {
  trace("vif_read_data", "BEGIN", nullptr);
  Data_Block* block = nullptr;
  if (open_read_block(stream, DataNumber, DataChain, &block, pErrorValue, pstatus) != 0 || !block) {
    trace("vif_read_data", "END", pstatus);
    return;
  }
  void* buffer = pdata ? *pdata : nullptr;
  std::size_t buflen = buffer && psize ? *psize : 0;
  // A caller buffer too small for the converted array is not used: the
  // array then lives in the library's buffer.
  if (buffer && buflen < converted_size(block, machinetype)) buffer = nullptr, buflen = 0;
  take_caller_buffer(block, buffer, buflen);

  int errval = read_data_array(block, buffer, buflen, 0, pdim);
  if (errval == RoutineSucceeded) {
    if (block->Flags.InternalData) {
      errval = renorm_internal(block, buffer, buflen, machinetype);
    } else {
      int status = vif_status_success;
      renorm_data_array(block, buffer, buflen, machinetype, &errval, &status);
      if (status != vif_status_success && errval == RoutineSucceeded) errval = DataConversionFailed;
    }
  }
  if (errval != RoutineSucceeded) {
    forget_data(block);
    vif_result(pErrorValue, pstatus, errval);
    trace("vif_read_data", "END", pstatus);
    return;
  }
  const bool in_caller_buffer = block->Flags.InternalData && buffer && buflen >= block->DataLen;
  if (pdata) *pdata = in_caller_buffer ? buffer : block->Data;
  if (psize) *psize = in_caller_buffer ? buflen : block->DataBufferLen;
  vif_result(pErrorValue, pstatus, RoutineSucceeded);
  trace("vif_read_data", "END", pstatus);
}

void vif_read_data_raw(int stream, long DataNumber, int DataChain, std::vector<long>* pdim,
                       std::size_t* psize, void** pdata, long* pdatatype, long* pvalueoffset,
                       long* pbyteorder, long* prasterconfiguration, int* pErrorValue,
                       int* pstatus) {
  trace("vif_read_data_raw", "BEGIN", nullptr);
  Data_Block* block = nullptr;
  if (open_read_block(stream, DataNumber, DataChain, &block, pErrorValue, pstatus) != 0 || !block) {
    trace("vif_read_data_raw", "END", pstatus);
    return;
  }
  void* buffer = pdata ? *pdata : nullptr;
  std::size_t buflen = buffer && psize ? *psize : 0;
  take_caller_buffer(block, buffer, buflen);
  // The stored array goes into a caller's buffer: read it again from the file.
  if (buffer && !block->Flags.InternalData) block->Flags.DataExternal = 1;
  int errval = read_data_array(block, buffer, buflen, 1, pdim);
  if (errval != RoutineSucceeded) {
    forget_data(block);
    vif_result(pErrorValue, pstatus, errval);
    trace("vif_read_data_raw", "END", pstatus);
    return;
  }
  if (pdata) *pdata = block->Data;
  if (psize) *psize = block->DataBufferLen;
  if (pdatatype) *pdatatype = block->DataType;
  if (pvalueoffset) *pvalueoffset = block->DataValueOffset;
  if (pbyteorder) *pbyteorder = block->DataByteOrder;
  if (prasterconfiguration) *prasterconfiguration = block->DataRasterConfiguration;
  // The caller's buffer is the caller's to change or free: the library does
  // not read it again.
  if (block->Flags.ExternalDataAlloc && !block->Flags.InternalData) block->Flags.DataExternal = 1;
  vif_result(pErrorValue, pstatus, RoutineSucceeded);
  trace("vif_read_data_raw", "END", pstatus);
}
