// vifio_types: the codes and names of the data types, machine types, byte
// orders and compression methods of VIF files, byte swapping, and the value
// conversion between machine types with its rounding and clipping rules.
//
// Two kinds of type codes meet here:
//   data type    - how values are stored in a file (header key "DataType"),
//                  codes 0..12, e.g. 3 "UnsignedShort", 9 "FloatValue";
//   machine type - the native numeric type a program works with, codes 0..10,
//                  e.g. 3 "unsigned short", 9 "float".
// vif_datatype2machinetype / vif_machinetype2datatype map between them (the
// identity for codes 1..10 on every LP64 platform with IEEE floats).
//
// The header is self-contained; it is included by the file layer (vifio.hpp),
// by the option tables and by the listings.
#pragma once

#include <cstddef>

struct Data_Block; // a block of an open file, defined by the file layer

// Data types (header key "DataType").
constexpr long InValidDType = 0;
constexpr long Unsigned8 = 1;
constexpr long Signed8 = 2;
constexpr long Unsigned16 = 3;
constexpr long Signed16 = 4;
constexpr long Unsigned32 = 5;
constexpr long Signed32 = 6;
constexpr long Unsigned64 = 7;
constexpr long Signed64 = 8;
constexpr long FloatIEEE32 = 9;
constexpr long FloatIEEE64 = 10;
constexpr long FloatIEEE128 = 11; // known by name, but has no size and cannot be read
constexpr long UnAssigned = 12;
constexpr long EndDTypes = 13; // number of data type codes

// Machine types.
constexpr long InValidMType = 0;
constexpr long MUnsignedChar = 1;
constexpr long MChar = 2; // signed char
constexpr long MUnsignedShort = 3;
constexpr long MShort = 4;
constexpr long MUnsignedInteger = 5;
constexpr long MInteger = 6;
constexpr long MUnsignedLong = 7;
constexpr long MLong = 8;
constexpr long MFloat = 9;
constexpr long MDouble = 10;
constexpr long EndMTypes = 12; // number of machine type codes (11 has no name)

// Byte orders (header key "ByteOrder").
constexpr long InValidBOrder = 0;
constexpr long LOW_BYTE_FIRST = 1;
constexpr long HIGH_BYTE_FIRST = 2;
constexpr long FIXED_BYTE_ORDER = 3;
constexpr long EndBOrder = 4;

// Compression methods (header key "Compression").
constexpr long InValidCompression = 0;
constexpr long UnCompressed = 1;
constexpr long GzipCompression = 2;
constexpr long ZCompression = 3;
constexpr long EndDCompression = 4;

// Block classes and instances, the words of the default chain keys
// ("Image.Psd", "Image.Error", "General").
constexpr long InValidDBClass = 0;
constexpr long GeneralClass = 1;
constexpr long ImageClass = 2;
constexpr long EndDBClass = 3;
constexpr long InValidDBInstance = 0;
constexpr long PsdInstance = 1;
constexpr long ErrorInstance = 2;
constexpr long EndDBInstance = 3;

// Name to code. Names are compared ignoring letter case, spaces and control
// characters; the written names are tried first, then the aliases
// ("FloatIEEE32", "Float", "Unsigned16", ...). No match gives 0 (Invalid).
long vif_string2datatype(const char* text);
long vif_string2compression(const char* text); // also "1", "2", "3"
long vif_string2byteorder(const char* text);
long String2MachineType(const char* text);
long String2DBClass(const char* text);
long String2DBInstance(const char* text);

// Code to name: the written name, "Invalid" for a code out of range. The
// texts are static. Machine type 11 has no name and gives "".
const char* vif_datatype2string(long datatype);
const char* vif_compression2string(long compression);
const char* vif_byteorder2string(long byteorder);
const char* MachineType2String(long machinetype);
const char* DBClass2String(long dbclass);
const char* DBInstance2String(long dbinstance);

// Sizes in bytes; 0 for an invalid or unsupported code.
size_t vif_data_sizeof(long datatype);
size_t vif_machine_sizeof(long machinetype);

// Mapping between data types and machine types; 0 when there is none.
long vif_datatype2machinetype(long datatype);
long vif_machinetype2datatype(long machinetype);

// Byte order of the running machine: LOW_BYTE_FIRST or HIGH_BYTE_FIRST.
long vif_byteorder();

// Listings of the mapping on standard output. With full, a title line comes
// first and codes without a counterpart are listed too.
void vif_showdatatypes(int full);
void vif_showmachinetypes(int full);

// Reverses the byte order of count items of itemsize bytes each. dest may
// equal src (or overlap it). A null pointer ends the process (exit code -1).
void vif_bswap(void* dest, const void* src, size_t itemsize, size_t count);

// Converts count values of machine type src_type at src into machine type
// dest_type at dest, adding value_offset to every value:
//   float/double -> integer: floor(x + 0.5 + offset) in double, clipped;
//   integer -> unsigned short: x + offset clipped to 0..65535;
//   integer -> short, int, long: (x + offset) in the destination type, wrapping;
//   any -> float, double: x converted (double -> float rounds) + offset.
// Destinations: unsigned short, short, int, long, float, double. dest and src
// may be the same buffer (or overlap). Returns 0, or -1 for an unsupported
// type. A null pointer ends the process (exit code -1).
int vif_machine2machine(void* dest, long dest_type, const void* src, long value_offset,
                        long src_type, size_t count);

// The value that value becomes when it is written as data type datatype with
// value_offset (subtracted on writing, added on reading) and read back: what a
// reader of the file will see. False for a data type that cannot be written.
bool vif_stored_value(long datatype, long value_offset, float value, double* stored);

// Turns the stored data of a block, read from its file, into an array of the
// given machine type in normal raster orientation and the machine's byte
// order, with the value offset applied. The result goes into buffer (buflen
// bytes; it must be large enough) when given, else into the block's own
// buffer or a new one; it becomes the block's data, marked as no longer
// matching the file. Returns the status (0, or 100 with *pErrorValue set to
// ExternalData, MissingArrayDimensions, DataBufferTooSmall,
// CouldNotMallocMemory or DataConversionFailed); on failure the block's data
// stay valid. pErrorValue and pstatus may be null. Part of reading an
// image's array (vifio_read_data.cpp).
int renorm_data_array(Data_Block* block, void* buffer, size_t buflen, long machinetype,
                      int* pErrorValue, int* pstatus);

// Raster helpers, forwarded to the raster module: reordering of an array
// stored in raster configuration (orientation) `configuration` into the
// normal orientation (0, or -1 for a bad configuration or dimension), and
// the raster number of an order, of an inverse and of a product.
int vif_raster_normalization(void* dest, const void* src, const long* dim, long configuration,
                             size_t itemsize);
long vif_raster_order2number(const long* order);
long vif_raster_inversion(long x);
long vif_raster_multiplication(long a, long x);
