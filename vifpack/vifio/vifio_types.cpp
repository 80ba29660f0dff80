// vifio_types: name tables of data types, machine types, byte orders and
// compressions, byte swapping, and the conversion of value arrays between
// machine types (one type dispatch per array, then a straight loop per value).
#include "vifio_types.hpp"
#include "ascii.hpp"
#include "fatal.hpp"

#include "raster.hpp"
#include "vifio.hpp"
#include "vifio_error.hpp"
#include "vifio_internal.hpp"

#include <array>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace {

// ---------------------------------------------------------------------------
// Name tables. The first table of each kind gives the written name.

constexpr std::array<const char*, EndDTypes> DTypeStrings = {
    "Invalid",         "UnsignedByte",   "SignedByte", "UnsignedShort", "SignedShort",
    "UnsignedInteger", "SignedInteger",  "Unsigned64", "Signed64",      "FloatValue",
    "DoubleValue",     "QuadrupleValue", "UnAssigned"};
constexpr std::array<const char*, EndDTypes> DTypeStringsAliases = {
    "Invalid",     "Unsigned8",    "Signed8",    "Unsigned16", "Signed16",
    "Unsigned32",  "Signed32",     "Unsigned64", "Signed64",   "FloatIEEE32",
    "FloatIEEE64", "FloatIEEE128", "UnAssigned"};
constexpr std::array<const char*, EndDTypes> DTypeStringsAliases1 = {
    "Invalid",      "UnsignedByte", "SignedByte", "UnsignedShort", "SignedShort",
    "UnsignedLong", "SignedLong",   "Unsigned64", "Signed64",      "Float",
    "Double",       "Quadruple",    "UnAssigned"};
// "UnsignedLong" and "SignedLong" are 4-byte types in files.
constexpr std::array<size_t, EndDTypes> DSize = {0, 1, 1, 2, 2, 4, 4, 8, 8, 4, 8, 0, 0};

// Machine type 11 has no name (nullptr here, "" to callers).
constexpr std::array<const char*, EndMTypes> MTypeStrings = {
    "Invalid", "unsigned char", "char", "unsigned short", "short",  "unsigned int",
    "int",     "unsigned long", "long", "float",          "double", nullptr};

constexpr std::array<const char*, EndBOrder> BOrderStrings = {"Invalid", "LowByteFirst",
                                                              "HighByteFirst", "FixedByteOrder"};

constexpr std::array<const char*, EndDCompression> DCompressionStrings = {
    "Invalid", "None", "GzipCompression", "ZCompression"};
constexpr std::array<const char*, EndDCompression> DCompressionStringsAliases = {
    "Invalid", "UnCompressed", "GzipCompression", "ZCompression"};
constexpr std::array<const char*, EndDCompression> DCompressionStringsAliases1 = {
    "Invalid", "NoSpecificValue", "Gzip", "Z"};

constexpr std::array<const char*, EndDBClass> DBClassStrings = {"Invalid", "General", "Image"};
constexpr std::array<const char*, EndDBInstance> DBInstanceStrings = {"Invalid", "Psd", "Error"};

// ---------------------------------------------------------------------------
// Machine types: the native type behind each code, with its size and kind.

enum class Kind { None, Unsigned, Signed, Floating };

struct NativeType {
  size_t size;
  Kind kind;
};

template <typename T> constexpr NativeType native() {
  if constexpr (std::is_floating_point_v<T>)
    return {sizeof(T), Kind::Floating};
  else if constexpr (std::is_signed_v<T>)
    return {sizeof(T), Kind::Signed};
  else
    return {sizeof(T), Kind::Unsigned};
}

// Machine type 2 is a signed one-byte integer whatever the signedness of
// plain char, since it holds the "SignedByte" data type.
constexpr std::array<NativeType, EndMTypes> MachineTypes = {NativeType{0, Kind::None},
                                                            native<unsigned char>(),
                                                            native<signed char>(),
                                                            native<unsigned short>(),
                                                            native<short>(),
                                                            native<unsigned int>(),
                                                            native<int>(),
                                                            native<unsigned long>(),
                                                            native<long>(),
                                                            native<float>(),
                                                            native<double>(),
                                                            NativeType{0, Kind::None}};

// What each data type needs of a machine type: its size and kind.
constexpr std::array<NativeType, EndDTypes> DataTypeKinds = {
    NativeType{0, Kind::None},     NativeType{1, Kind::Unsigned}, NativeType{1, Kind::Signed},
    NativeType{2, Kind::Unsigned}, NativeType{2, Kind::Signed},   NativeType{4, Kind::Unsigned},
    NativeType{4, Kind::Signed},   NativeType{8, Kind::Unsigned}, NativeType{8, Kind::Signed},
    NativeType{4, Kind::Floating}, NativeType{8, Kind::Floating}, NativeType{16, Kind::Floating},
    NativeType{0, Kind::None}};

struct TypeMaps {
  std::array<long, EndDTypes> data2machine{};
  std::array<long, EndMTypes> machine2data{};
};

// initmachinetypes: every data type gets the first machine type of the same
// size and kind; every machine type the first data type it serves.
constexpr TypeMaps initmachinetypes() {
  TypeMaps maps{};
  for (long d = 1; d < EndDTypes; ++d) {
    const NativeType need = DataTypeKinds[d];
    if (need.kind == Kind::None) continue;
    for (long m = 1; m < EndMTypes; ++m) {
      const NativeType have = MachineTypes[m];
      if (have.kind == need.kind && have.size == need.size) {
        maps.data2machine[d] = m;
        if (maps.machine2data[m] == 0) maps.machine2data[m] = d;
        break;
      }
    }
  }
  return maps;
}

constexpr TypeMaps TypeMapping = initmachinetypes();
static_assert(std::numeric_limits<float>::is_iec559 && std::numeric_limits<double>::is_iec559,
              "float and double must be IEEE 754 types");
static_assert(TypeMapping.data2machine[Unsigned64] == MUnsignedLong &&
                  TypeMapping.data2machine[Signed64] == MLong,
              "64-bit data types need 8-byte long types");

// ---------------------------------------------------------------------------
// Name lookup.

// Names are equal when their printable, visible characters agree without
// regard to letter case (spaces, tabs and control characters do not count),
// so "Float IEEE32" names "FloatIEEE32". This is the header key comparison
// restricted to what type names can contain.
bool names_match(const char* text, const char* name) {
  const auto next_visible = [](const char*& p) {
    while (*p != '\0' && !ascii::is_graph(*p))
      ++p;
  };
  const char* a = text;
  const char* b = name;
  for (;;) {
    next_visible(a);
    next_visible(b);
    if (*a == '\0' || *b == '\0') return *a == *b;
    if (ascii::to_upper(*a) != ascii::to_upper(*b)) return false;
    ++a;
    ++b;
  }
}

// Code of the first matching name, searching the tables in turn; 0 for none.
// Entries without a name are skipped.
template <size_t N, typename... Tables>
long find_code(const char* text, const std::array<const char*, N>& first, const Tables&... more) {
  if (text == nullptr) return 0;
  for (const auto* table : {&first, &more...})
    for (size_t code = 0; code < N; ++code)
      if ((*table)[code] != nullptr && names_match(text, (*table)[code]))
        return static_cast<long>(code);
  return 0;
}

template <size_t N> const char* name_of(const std::array<const char*, N>& table, long code) {
  if (code < 0 || static_cast<size_t>(code) >= N) return "Invalid";
  return table[code] != nullptr ? table[code] : "";
}

// A decimal number, optionally surrounded by white space; -1 for anything else.
long decimal_code(const char* text) {
  if (text == nullptr) return -1;
  const char* p = text;
  while (ascii::is_space(*p))
    ++p;
  if (!ascii::is_digit(*p)) return -1;
  long value = 0;
  while (ascii::is_digit(*p)) {
    if (value < 1000) value = value * 10 + (*p - '0'); // large numbers stay large
    ++p;
  }
  while (ascii::is_space(*p))
    ++p;
  return *p == '\0' ? value : -1;
}

[[noreturn]] void severe_null_pointer(const char* routine) {
  fatal_exit(stderr, "SEVERE: %s: NULL pointer\n", routine);
}

// ---------------------------------------------------------------------------
// Byte swapping.

template <typename U> U byteswap(U v) {
  if constexpr (sizeof(U) == 2)
    return static_cast<U>(__builtin_bswap16(v));
  else if constexpr (sizeof(U) == 4)
    return __builtin_bswap32(v);
  else
    return __builtin_bswap64(v);
}

// Swaps items of sizeof(U) bytes from src to dest; the two do not overlap, or
// are the same buffer. Loads and stores through memcpy keep it free of
// alignment and aliasing assumptions.
template <typename U> void swap_items(unsigned char* dest, const unsigned char* src, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    U v;
    std::memcpy(&v, src + i * sizeof(U), sizeof(U));
    v = byteswap(v);
    std::memcpy(dest + i * sizeof(U), &v, sizeof(U));
  }
}

void swap_items_in_place(unsigned char* data, size_t itemsize, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    unsigned char* item = data + i * itemsize;
    for (size_t j = 0; j < itemsize / 2; ++j)
      std::swap(item[j], item[itemsize - 1 - j]);
  }
}

// The conversion loops compare and select floating-point values; without the
// assumption that floating-point exceptions are not inspected (they never are
// here), GCC keeps them scalar. Results are the same either way.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC push_options
#pragma GCC optimize("no-trapping-math")
#endif

// ---------------------------------------------------------------------------
// Value conversion.
//
// Each destination type has its own rule for one value x of source type S,
// with the value offset prepared once per array:
//   float/double -> integer D: floor(x + 0.5 + offset) in double, clipped to D;
//   integer -> unsigned short: x + offset, clipped to 0..65535;
//   integer -> short, int, long: D(x) + D(offset), wrapping around;
//   any -> float, double: D(x) + D(offset) in D's arithmetic.

template <typename T> constexpr bool is_float_v = std::is_floating_point_v<T>;

// Rounds t (a double, possibly NaN or infinite) down to an integer and clips
// it to D's range. NaN has no integer value and becomes 0.
template <typename D> D clip_floor(double t) {
  constexpr double lowest = static_cast<double>(std::numeric_limits<D>::min());
  if constexpr (sizeof(D) <= 4) {
    // Branch-free, so that the loop vectorises: the range of D is exact in
    // double, and clipping t before rounding gives the same result as after.
    constexpr double highest = static_cast<double>(std::numeric_limits<D>::max());
    t = t != t ? 0.0 : t;
    t = t < lowest ? lowest : t;
    t = t > highest ? highest : t;
    double rounded = static_cast<double>(static_cast<int>(t)); // toward zero, exact
    rounded -= rounded > t ? 1.0 : 0.0;
    return static_cast<D>(static_cast<int>(rounded));
  } else {
    constexpr double above = 9223372036854775808.0; // 2^63, one above the largest long
    if (t != t) return 0;
    if (t >= above) return std::numeric_limits<D>::max();
    if (t < lowest) return std::numeric_limits<D>::min();
    // t lies in [-2^63, 2^63): truncation is defined and floor is exact.
    long long i = static_cast<long long>(t);
    if (static_cast<double>(i) > t) --i;
    return static_cast<D>(i);
  }
}

// Integer x plus a signed offset, clipped to 0..65535 without overflow.
template <typename S> unsigned short clip_to_ushort(S x, long offset) {
  constexpr long long top = 65535;
  if constexpr (sizeof(S) <= 4) {
    // |x| < 2^32; an offset beyond +-2^40 clips the same way as 2^40 does.
    const long long off = offset > (1LL << 40)    ? (1LL << 40)
                          : offset < -(1LL << 40) ? -(1LL << 40)
                                                  : offset;
    const long long sum = static_cast<long long>(x) + off;
    return static_cast<unsigned short>(sum < 0 ? 0 : sum > top ? top : sum);
  } else if constexpr (std::is_unsigned_v<S>) {
    if (offset >= 0) {
      if (x >= static_cast<S>(top)) return 65535;
      const S sum = x + static_cast<S>(offset); // x < 65535, offset < 2^63: no overflow
      return static_cast<unsigned short>(sum > static_cast<S>(top) ? top : sum);
    }
    const S magnitude = static_cast<S>(0) - static_cast<S>(offset);
    if (x <= magnitude) return 0;
    const S difference = x - magnitude;
    return static_cast<unsigned short>(difference > static_cast<S>(top) ? top : difference);
  } else {
    long long sum;
    if (__builtin_add_overflow(static_cast<long long>(x), static_cast<long long>(offset), &sum))
      return offset > 0 ? 65535 : 0;
    return static_cast<unsigned short>(sum < 0 ? 0 : sum > top ? top : sum);
  }
}

// The value offset in the form the rule for (D, S) uses it.
template <typename D, typename S> auto prepared_offset(long value_offset) {
  if constexpr (is_float_v<D>)
    return static_cast<D>(value_offset);
  else if constexpr (is_float_v<S>)
    return static_cast<double>(value_offset);
  else if constexpr (std::is_same_v<D, unsigned short>)
    return value_offset;
  else
    return static_cast<std::make_unsigned_t<D>>(static_cast<D>(value_offset));
}

template <typename D, typename S, typename Offset> D convert_value(S x, Offset offset) {
  if constexpr (is_float_v<D>) {
    return static_cast<D>(x) + offset;
  } else if constexpr (is_float_v<S>) {
    return clip_floor<D>(static_cast<double>(x) + 0.5 + offset);
  } else if constexpr (std::is_same_v<D, unsigned short>) {
    return clip_to_ushort(x, offset);
  } else {
    using UD = std::make_unsigned_t<D>;
    return static_cast<D>(static_cast<UD>(static_cast<UD>(static_cast<D>(x)) + offset));
  }
}

// The straight loop: dest and src do not overlap.
template <typename D, typename S>
void convert_disjoint(D* __restrict dest, const S* __restrict src, size_t count,
                      long value_offset) {
  const auto offset = prepared_offset<D, S>(value_offset);
  for (size_t i = 0; i < count; ++i)
    dest[i] = convert_value<D>(src[i], offset);
}

// dest and src start at the same address. Values are converted in chunks
// through a small stack copy of the source: from the last chunk to the first
// when the destination type is larger (each chunk overwrites only source
// values at or after its own start), from the first to the last otherwise.
template <typename D, typename S>
void convert_in_place(void* buffer, size_t count, long value_offset) {
  constexpr size_t chunk = 1024;
  S copy[chunk];
  auto* bytes = static_cast<unsigned char*>(buffer);
  const auto convert_chunk = [&](size_t first, size_t n) {
    std::memcpy(copy, bytes + first * sizeof(S), n * sizeof(S));
    D out[chunk];
    convert_disjoint<D, S>(out, copy, n, value_offset);
    std::memcpy(bytes + first * sizeof(D), out, n * sizeof(D));
  };
  if constexpr (sizeof(D) > sizeof(S)) {
    size_t end = count;
    while (end > 0) {
      const size_t n = end < chunk ? end : chunk;
      convert_chunk(end - n, n);
      end -= n;
    }
  } else {
    for (size_t first = 0; first < count; first += chunk)
      convert_chunk(first, count - first < chunk ? count - first : chunk);
  }
}

template <typename D, typename S>
void convert_array(void* dest, const void* src, size_t count, long value_offset) {
  if (dest == src) {
    if (std::is_same_v<D, S> && value_offset == 0) return;
    convert_in_place<D, S>(dest, count, value_offset);
    return;
  }
  if (ovlpchk(dest, count * sizeof(D), src, count * sizeof(S))) {
    // Partly overlapping buffers: convert from a private copy of the source.
    std::vector<S> copy(count);
    std::memcpy(copy.data(), src, count * sizeof(S));
    convert_disjoint<D, S>(static_cast<D*>(dest), copy.data(), count, value_offset);
    return;
  }
  convert_disjoint<D, S>(static_cast<D*>(dest), static_cast<const S*>(src), count, value_offset);
}

// Calls f with a value of the native type of machine type code; false for a
// code without a native type.
template <typename F> bool with_machine_type(long code, F&& f) {
  switch (code) {
  case MUnsignedChar:
    f(static_cast<unsigned char>(0));
    return true;
  case MChar:
    f(static_cast<signed char>(0));
    return true;
  case MUnsignedShort:
    f(static_cast<unsigned short>(0));
    return true;
  case MShort:
    f(static_cast<short>(0));
    return true;
  case MUnsignedInteger:
    f(static_cast<unsigned int>(0));
    return true;
  case MInteger:
    f(static_cast<int>(0));
    return true;
  case MUnsignedLong:
    f(static_cast<unsigned long>(0));
    return true;
  case MLong:
    f(static_cast<long>(0));
    return true;
  case MFloat:
    f(static_cast<float>(0));
    return true;
  case MDouble:
    f(static_cast<double>(0));
    return true;
  default:
    return false;
  }
}

template <typename D>
constexpr bool is_destination_type_v =
    std::is_same_v<D, unsigned short> || std::is_same_v<D, short> || std::is_same_v<D, int> ||
    std::is_same_v<D, long> || std::is_same_v<D, float> || std::is_same_v<D, double>;

void print_mapping_line(const char* name1, size_t size1, const char* name2, size_t size2) {
  std::printf(" %15s (%5lu bytes) = %15s (%5lu bytes)\n", name1, static_cast<unsigned long>(size1),
              name2, static_cast<unsigned long>(size2));
}

} // namespace

bool is_conversion_destination(long code) {
  return code == MUnsignedShort || code == MShort || code == MInteger || code == MLong ||
         code == MFloat || code == MDouble;
}

// ---------------------------------------------------------------------------

long vif_string2datatype(const char* text) {
  return find_code(text, DTypeStrings, DTypeStringsAliases, DTypeStringsAliases1);
}

long vif_string2compression(const char* text) {
  const long code =
      find_code(text, DCompressionStrings, DCompressionStringsAliases, DCompressionStringsAliases1);
  if (code != InValidCompression) return code;
  const long number = decimal_code(text);
  return number >= UnCompressed && number < EndDCompression ? number : InValidCompression;
}

long vif_string2byteorder(const char* text) {
  return find_code(text, BOrderStrings);
}
long String2MachineType(const char* text) {
  return find_code(text, MTypeStrings);
}
long String2DBClass(const char* text) {
  return find_code(text, DBClassStrings);
}
long String2DBInstance(const char* text) {
  return find_code(text, DBInstanceStrings);
}

const char* vif_datatype2string(long datatype) {
  return name_of(DTypeStrings, datatype);
}
const char* vif_compression2string(long compression) {
  return name_of(DCompressionStrings, compression);
}
const char* vif_byteorder2string(long byteorder) {
  return name_of(BOrderStrings, byteorder);
}
const char* MachineType2String(long machinetype) {
  return name_of(MTypeStrings, machinetype);
}
const char* DBClass2String(long dbclass) {
  return name_of(DBClassStrings, dbclass);
}
const char* DBInstance2String(long dbinstance) {
  return name_of(DBInstanceStrings, dbinstance);
}

size_t vif_data_sizeof(long datatype) {
  return datatype >= 0 && datatype < EndDTypes ? DSize[datatype] : 0;
}

size_t vif_machine_sizeof(long machinetype) {
  return machinetype >= 0 && machinetype < EndMTypes ? MachineTypes[machinetype].size : 0;
}

long vif_datatype2machinetype(long datatype) {
  return datatype >= 0 && datatype < EndDTypes ? TypeMapping.data2machine[datatype] : 0;
}

long vif_machinetype2datatype(long machinetype) {
  return machinetype >= 0 && machinetype < EndMTypes ? TypeMapping.machine2data[machinetype] : 0;
}

long vif_byteorder() {
  const unsigned short one = 1;
  unsigned char first;
  std::memcpy(&first, &one, 1);
  return first == 1 ? LOW_BYTE_FIRST : HIGH_BYTE_FIRST;
}

void vif_showdatatypes(int full) {
  if (full) std::printf(" %15s               = %15s\n", "DataType", "MachineType");
  for (long d = 1; d < EndDTypes; ++d) {
    const long m = vif_datatype2machinetype(d);
    if (m == 0 && !full) continue;
    print_mapping_line(vif_datatype2string(d), vif_data_sizeof(d), MachineType2String(m),
                       vif_machine_sizeof(m));
  }
}

void vif_showmachinetypes(int full) {
  if (full) std::printf(" %15s               = %15s\n", "MachineType", "DataType");
  for (long m = 1; m < EndMTypes; ++m) {
    const long d = vif_machinetype2datatype(m);
    if (d == 0 && !full) continue;
    print_mapping_line(MachineType2String(m), vif_machine_sizeof(m), vif_datatype2string(d),
                       vif_data_sizeof(d));
  }
}

void vif_bswap(void* dest, const void* src, size_t itemsize, size_t count) {
  if (dest == nullptr || src == nullptr) severe_null_pointer("vif_bswap");
  auto* out = static_cast<unsigned char*>(dest);
  const auto* in = static_cast<const unsigned char*>(src);
  const size_t bytes = itemsize * count;
  if (dest != src && ovlpchk(dest, bytes, src, bytes)) {
    std::memmove(dest, src, bytes);
    in = out;
  }
  switch (itemsize) {
  case 2:
    swap_items<std::uint16_t>(out, in, count);
    return;
  case 4:
    swap_items<std::uint32_t>(out, in, count);
    return;
  case 8:
    swap_items<std::uint64_t>(out, in, count);
    return;
  default:
    if (out != in) std::memcpy(out, in, bytes);
    swap_items_in_place(out, itemsize, count);
  }
}

int vif_machine2machine(void* dest, long dest_type, const void* src, long value_offset,
                        long src_type, size_t count) {
  if (dest == nullptr || src == nullptr) severe_null_pointer("vif_machine2machine");
  if (!is_conversion_destination(dest_type)) return -1;
  bool converted = false;
  with_machine_type(dest_type, [&](auto d) {
    using D = decltype(d);
    if constexpr (is_destination_type_v<D>) {
      converted = with_machine_type(src_type, [&](auto s) {
        using S = decltype(s);
        convert_array<D, S>(dest, src, count, value_offset);
      });
    }
  });
  return converted ? 0 : -1;
}

bool vif_stored_value(long datatype, long value_offset, float value, double* stored) {
  const long machinetype = vif_datatype2machinetype(datatype);
  if (machinetype == 0 || !stored) return false;
  alignas(8) unsigned char item[16] = {};
  if (vif_machine2machine(item, machinetype, &value, -value_offset, MFloat, 1) != 0) return false;
  return vif_machine2machine(stored, MDouble, item, value_offset, machinetype, 1) == 0;
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC pop_options
#endif

// ---------------------------------------------------------------------------
// Raster helpers of the vif interface.

int vif_raster_normalization(void* dest, const void* src, const long* dim, long configuration,
                             size_t itemsize) {
  return raster_normalization(dest, src, dim, configuration, itemsize, nullptr);
}

long vif_raster_order2number(const long* order) {
  return raster_order2number(order);
}
long vif_raster_inversion(long x) {
  return raster_inversion(x);
}
long vif_raster_multiplication(long a, long x) {
  return raster_multiplication(a, x);
}
