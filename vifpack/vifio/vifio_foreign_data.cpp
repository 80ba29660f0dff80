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
#include <utility>

#include <strings.h>

#include "message.hpp"
#include "vifio_internal.hpp"
#include "vifio_types.hpp"

namespace {

// The data type codes of the file layer that a foreign array can have.
constexpr std::pair<ForeignType, long> TypeCodes[] = {
    {ForeignType::UInt8, Unsigned8},     {ForeignType::Int8, Signed8},
    {ForeignType::UInt16, Unsigned16},   {ForeignType::Int16, Signed16},
    {ForeignType::UInt32, Unsigned32},   {ForeignType::Int32, Signed32},
    {ForeignType::UInt64, Unsigned64},   {ForeignType::Int64, Signed64},
    {ForeignType::Float32, FloatIEEE32}, {ForeignType::Float64, FloatIEEE64}};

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
      {"DataType", vif_datatype2string(foreign_data_type(array.Type))},
      {"ByteOrder", vif_byteorder2string(foreign_byte_order(array.Order))},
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

long foreign_data_type(ForeignType type) {
  for (const auto& [foreign, code] : TypeCodes)
    if (foreign == type) return code;
  return InValidDType;
}

bool foreign_type_of(long datatype, ForeignType& type) {
  for (const auto& [foreign, code] : TypeCodes)
    if (code == datatype) {
      type = foreign;
      return true;
    }
  return false;
}

long foreign_byte_order(ForeignOrder order) {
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

ForeignOrder foreign_order_of(long byteorder) {
  return byteorder == LOW_BYTE_FIRST    ? ForeignOrder::Little
         : byteorder == HIGH_BYTE_FIRST ? ForeignOrder::Big
                                        : ForeignOrder::Native;
}
