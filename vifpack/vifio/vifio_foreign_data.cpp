// vifio_foreign_data: the header and the array of an image of a foreign file
// (vifio_foreign.cpp), made through its driver when the image's block is
// activated and when its data are read.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <new>
#include <span>
#include <string>

#include <strings.h>

#include "message.hpp"
#include "vifio_internal.hpp"
#include "vifio_types.hpp"

namespace {

long data_type_code(ForeignType type) {
  switch (type) {
  case ForeignType::UInt8:
    return Unsigned8;
  case ForeignType::Int8:
    return Signed8;
  case ForeignType::UInt16:
    return Unsigned16;
  case ForeignType::Int16:
    return Signed16;
  case ForeignType::UInt32:
    return Unsigned32;
  case ForeignType::Int32:
    return Signed32;
  case ForeignType::UInt64:
    return Unsigned64;
  case ForeignType::Int64:
    return Signed64;
  case ForeignType::Float32:
    return FloatIEEE32;
  case ForeignType::Float64:
    return FloatIEEE64;
  }
  return InValidDType;
}

long byte_order_code(ForeignOrder order) {
  switch (order) {
  case ForeignOrder::Little:
    return LOW_BYTE_FIRST;
  case ForeignOrder::Big:
    return HIGH_BYTE_FIRST;
  case ForeignOrder::Native:
    break;
  }
  return vif_byteorder();
}

// The foreign file and image of a block, or nullptr.
ForeignFile* foreign_of(const Data_Block* block) {
  if (!block || block->ForeignIndex < 0 || !block->Chain || !block->Chain->File) return nullptr;
  ForeignFile* foreign = block->Chain->File->Foreign.get();
  if (!foreign || static_cast<std::size_t>(block->ForeignIndex) >= foreign->images().size())
    return nullptr;
  return foreign;
}

void report(const Data_Block* block, const std::string& error) {
  message_printf(MessageLevel::Error, "ERROR: %s: %s\n", block->Chain->File->Name.c_str(),
                 error.c_str());
}

} // namespace

// Keys that describe the stored array or the file: the layout of a foreign
// image sets them, a driver's key of the same name (a TIFF description or an
// HDF5 attribute written from a VIF header) must not change them.
bool foreign_layout_key(const std::string& key) {
  static const char* const keys[] = {"DataType", "ByteOrder", "Compression", "DataValueOffset",
                                     "DataRasterConfiguration"};
  auto same = [&](const char* name) { return strcasecmp(key.c_str(), name) == 0; };
  return strncasecmp(key.c_str(), DIMENSION_KEY_PREFIX, std::strlen(DIMENSION_KEY_PREFIX)) == 0 ||
         strncasecmp(key.c_str(), DATA_FORMAT_PREFIX, std::strlen(DATA_FORMAT_PREFIX)) == 0 ||
         std::any_of(std::begin(keys), std::end(keys), same);
}

namespace {

bool insert_header(Data_Block* block, ForeignFile& foreign) {
  const auto k = static_cast<std::size_t>(block->ForeignIndex);
  const ForeignArray& array = foreign.images()[k].Array;
  const HeaderKeys layout = {
      {"Dim_1", std::to_string(array.Dim_1)},
      {"Dim_2", std::to_string(array.Dim_2)},
      {"DataType", vif_datatype2string(data_type_code(array.Type))},
      {"ByteOrder", vif_byteorder2string(byte_order_code(array.Order))},
      {"Compression", vif_compression2string(UnCompressed)},
  };
  HeaderKeys keys;
  std::string error;
  if (!foreign.header(k, keys, error)) {
    report(block, error);
    return false;
  }
  for (const auto& [key, value] : layout)
    if (!insert_string(block, key.c_str(), value.c_str())) return false;
  for (const auto& [key, value] : keys)
    if (!foreign_layout_key(key) && !insert_string(block, key.c_str(), value.c_str())) return false;
  block->KeyOrderNo = -1;
  return true;
}

} // namespace

bool fill_foreign_header(Data_Block* block) {
  ForeignFile* foreign = foreign_of(block);
  if (!foreign || !block->SymbolList.empty()) return true;
  try {
    if (insert_header(block, *foreign)) return true;
  } catch (const std::bad_alloc&) {
  }
  block->SymbolList.clear();
  return false;
}

bool read_foreign_array(Data_Block* block, void* buffer, std::size_t length) {
  ForeignFile* foreign = foreign_of(block);
  if (!foreign) return false;
  const auto k = static_cast<std::size_t>(block->ForeignIndex);
  std::size_t bytes = 0;
  if (!foreign->images()[k].Array.bytes(bytes) || bytes != length) {
    report(block, "the header of image " + block->BlockKey + " no longer describes its array");
    return false;
  }
  std::string error;
  try {
    if (foreign->data(k, std::span(static_cast<unsigned char*>(buffer), length), error))
      return true;
  } catch (const std::bad_alloc&) {
    error = "out of memory";
  }
  report(block, error);
  return false;
}
