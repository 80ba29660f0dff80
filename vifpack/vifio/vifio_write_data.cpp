// vifio_write_data: writing the array of one image. vif_write_data converts
// the caller's array to the output data type and value offset of the
// settings; vif_write_data_raw stores an array in its given form: it becomes
// the block's data, the descriptive keys (Dim_*, DataType, ByteOrder, ...)
// are set, and the block is written at once, compressed when the output
// compression asks for it. A block already on disk is rewritten in place;
// when its header or binary section would grow, the write fails and marks
// only this block bad.
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "checked.hpp"
#include "vifio_internal.hpp"
#include "vifio_types.hpp"

namespace {

constexpr const char* KDataType = "DataType";
constexpr const char* KByteOrder = "ByteOrder";
constexpr const char* KCompression = "Compression";
constexpr const char* KDataValueOffset = "DataValueOffset";
constexpr const char* KDataRasterConfiguration = "DataRasterConfiguration";

// Element count of a caller's dimension array; false when it is malformed or
// the count (times item) overflows.
bool array_size(const long* dim, std::size_t item, std::size_t& count, std::size_t& bytes) {
  return dim && dim[0] >= 0 && dim[0] <= VifMaxDimensions &&
         checked_element_count(dim + 1, dim[0], item, count, bytes);
}

// The descriptive keys of the stored array. Dimension keys beyond the new
// number of dimensions (left from an earlier header) are removed.
int write_description(Data_Block* block, const long* dim, long datatype, long valueoffset,
                      long byteorder, long rasterconfiguration, long compression) {
  for (long i = 1; i <= dim[0]; ++i) {
    const std::string key = DIMENSION_KEY_PREFIX + std::to_string(i);
    if (!insert_string(block, key.c_str(), std::to_string(dim[i]).c_str()))
      return CouldNotWriteDimension;
  }
  for (long i = dim[0] + 1; i <= VifMaxDimensions; ++i) {
    const std::string key = DIMENSION_KEY_PREFIX + std::to_string(i);
    if (!remove_string(block, key.c_str())) break;
  }
  // The array now lives in the block's own binary section: a reference to an
  // external binary file read from an earlier header would hide it.
  for (const char* key : {KBinaryFileName, KBinaryFilePosition, KBinaryFileSize})
    remove_string(block, key);
  bool ok = insert_string(block, KDataType, vif_datatype2string(datatype)) != nullptr;
  if (valueoffset != 0)
    ok = ok && insert_string(block, KDataValueOffset, std::to_string(valueoffset).c_str());
  else
    remove_string(block, KDataValueOffset);
  ok = ok && insert_string(block, KByteOrder, vif_byteorder2string(byteorder));
  if (rasterconfiguration != 1)
    ok = ok && insert_string(block, KDataRasterConfiguration,
                             std::to_string(rasterconfiguration).c_str());
  else
    remove_string(block, KDataRasterConfiguration);
  ok = ok && insert_string(block, KCompression, vif_compression2string(compression));
  return ok ? RoutineSucceeded : CouldNotWriteBinary;
}

// Makes the caller's array the block's data. Blocks that never reach a disk
// (temporary files) keep a copy, since the caller may free its array.
int attach_data(Data_Block* block, const void* data, std::size_t bytes) {
  block->release_data();
  if (block->Flags.InternalData) {
    std::unique_ptr<unsigned char[]> copy(new (std::nothrow) unsigned char[bytes > 0 ? bytes : 1]);
    if (!copy) return CouldNotMallocMemory;
    if (bytes > 0) std::memcpy(copy.get(), data, bytes);
    block->OwnedData = std::move(copy);
    block->Data = block->OwnedData.get();
  } else {
    block->Data = const_cast<void*>(data); // only read: written to the file and forgotten
    block->Flags.ExternalDataAlloc = 1;
  }
  block->DataBufferLen = bytes;
  block->DataLen = bytes;
  return RoutineSucceeded;
}

void write_data_raw(int stream, long DataNumber, int DataChain, const long* dim, const void* data,
                    long datatype, long valueoffset, long byteorder, long rasterconfiguration,
                    long compression, int* pErrorValue, int* pstatus) {
  std::size_t count = 0, bytes = 0;
  if (!array_size(dim, vif_data_sizeof(datatype), count, bytes)) {
    vif_result(pErrorValue, pstatus, CouldNotWriteDimension);
    return;
  }
  if (vif_data_sizeof(datatype) == 0 || (bytes > 0 && !data)) {
    vif_result(pErrorValue, pstatus, CouldNotWriteBinary);
    return;
  }
  // An array the library handed out for the active block (read before) is
  // kept alive here: activating the block to write releases the active
  // block's buffer.
  std::unique_ptr<unsigned char[]> kept;
  if (Data_File* file = vif_file(stream); file && file->ActiveBlock && data &&
                                          file->ActiveBlock->Data == data &&
                                          file->ActiveBlock->OwnedData)
    kept = std::move(file->ActiveBlock->OwnedData);
  Data_Block* block = nullptr;
  if (open_write_block(stream, DataNumber, DataChain, &block, pErrorValue, pstatus) != 0 || !block)
    return;
  if (compression == 0) compression = UnCompressed;

  int errval = attach_data(block, data, bytes);
  if (errval == RoutineSucceeded) {
    block->DataType = datatype;
    block->DataValueOffset = valueoffset;
    block->DataByteOrder = byteorder;
    block->DataRasterConfiguration = rasterconfiguration;
    block->DataCompression = compression;
    block->DataDim = newcopydim(dim);
    errval = write_description(block, dim, datatype, valueoffset, byteorder, rasterconfiguration,
                               compression);
  }
  if (errval == RoutineSucceeded) {
    block->Flags.HeaderChanged = 1;
    block->Flags.DataChanged = 1;
    block->Flags.DataExternal = 0;
    errval = disk_write_block(block);
  }
  if (errval != RoutineSucceeded && !block->Flags.InternalData) {
    // The caller's array is not kept beyond this call.
    block->release_data();
    block->Flags.DataChanged = 0;
    block->Flags.DataExternal = 1;
  }
  vif_result(pErrorValue, pstatus, errval);
}

void write_data(int stream, long DataNumber, int DataChain, const long* dim, const void* data,
                long machinetype, const VifSettings& settings, int* pErrorValue, int* pstatus) {
  const long setting = settings.datatype;
  const long datatype = setting != 0 ? setting : vif_machinetype2datatype(machinetype);
  const long outmachinetype = setting != 0 ? vif_datatype2machinetype(setting) : machinetype;
  const long valueoffset = settings.valueoffset;
  if (vifio_debug_flag())
    std::printf("Save %s as %s (%s)\n", MachineType2String(machinetype),
                vif_datatype2string(datatype), MachineType2String(outmachinetype));
  if (vif_machine_sizeof(machinetype) == 0 || vif_machine_sizeof(outmachinetype) == 0 ||
      datatype == 0) {
    vif_result(pErrorValue, pstatus, DataConversionFailed);
    return;
  }
  std::size_t count = 0, bytes = 0;
  if (!array_size(dim, vif_machine_sizeof(outmachinetype), count, bytes)) {
    vif_result(pErrorValue, pstatus, CouldNotWriteDimension);
    return;
  }
  std::unique_ptr<unsigned char[]> converted;
  const void* stored = data;
  if ((outmachinetype != machinetype || valueoffset != 0) && count > 0) {
    if (!data) {
      vif_result(pErrorValue, pstatus, CouldNotWriteBinary);
      return;
    }
    converted.reset(new (std::nothrow) unsigned char[bytes]);
    if (!converted) {
      vif_result(pErrorValue, pstatus, CouldNotMallocMemory);
      return;
    }
    if (vif_machine2machine(converted.get(), outmachinetype, data, -valueoffset, machinetype,
                            count) != 0) {
      vif_result(pErrorValue, pstatus, DataConversionFailed);
      return;
    }
    stored = converted.get();
  }
  write_data_raw(stream, DataNumber, DataChain, dim, stored, datatype, valueoffset, vif_byteorder(),
                 1, settings.compression, pErrorValue, pstatus);
}

// Runs a writer with a local status when the caller passed none, so that the
// trace can show the outcome.
template <typename Writer> void traced(const char* routine, int* pstatus, Writer writer) {
  int status = vif_status_success;
  if (!pstatus) pstatus = &status;
  if (vifio_debug_flag()) std::printf("%s BEGIN\n", routine);
  writer(pstatus);
  if (!vifio_debug_flag()) return;
  if (*pstatus != vif_status_success)
    std::printf("%s END (status=%d)\n", routine, *pstatus);
  else
    std::printf("%s END\n", routine);
}

} // namespace

void vif_write_data_raw(int stream, long DataNumber, int DataChain, const long* dim,
                        const void* data, long datatype, long valueoffset, long byteorder,
                        long rasterconfiguration, const VifSettings& settings, int* pErrorValue,
                        int* pstatus) {
  traced("vif_write_data_raw", pstatus, [&](int* status) {
    write_data_raw(stream, DataNumber, DataChain, dim, data, datatype, valueoffset, byteorder,
                   rasterconfiguration, settings.compression, pErrorValue, status);
  });
}

void vif_write_data_raw(int stream, long DataNumber, int DataChain, const long* dim,
                        const void* data, long datatype, long valueoffset, long byteorder,
                        long rasterconfiguration, int* pErrorValue, int* pstatus) {
  vif_write_data_raw(stream, DataNumber, DataChain, dim, data, datatype, valueoffset, byteorder,
                     rasterconfiguration, vif_default_settings(), pErrorValue, pstatus);
}

void vif_write_data(int stream, long DataNumber, int DataChain, const long* dim, const void* data,
                    long machinetype, const VifSettings& settings, int* pErrorValue, int* pstatus) {
  traced("vif_write_data", pstatus, [&](int* status) {
    write_data(stream, DataNumber, DataChain, dim, data, machinetype, settings, pErrorValue,
               status);
  });
}

void vif_write_data(int stream, long DataNumber, int DataChain, const long* dim, const void* data,
                    long machinetype, int* pErrorValue, int* pstatus) {
  vif_write_data(stream, DataNumber, DataChain, dim, data, machinetype, vif_default_settings(),
                 pErrorValue, pstatus);
}
