// Tests of the type tables, byte swapping and value conversion.
#include "fatal_expect.hpp"
#include "vifio_types.hpp"

#include "vifio_error.hpp"
#include "vifio_internal.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

namespace {

// Converts values of machine type stype into machine type dtype in a separate buffer.
template <typename D, typename S>
std::vector<D> convert(const std::vector<S>& in, long dtype, long stype, long offset = 0) {
  // The output has one element per input element, and the count passed is in.size(). The call must
  // return 0. EXPECT_EQ is used rather than ASSERT_EQ, so a failed call still lets the caller
  // compare the values. The arguments go in the order destination, destination type, source,
  // offset, source type, count.
  std::vector<D> out(in.size());
  EXPECT_EQ(vif_machine2machine(out.data(), dtype, in.data(), offset, stype, in.size()), 0);
  return out;
}

// Pairs a text with the code its parser must return. In every table below, 0 is the expected
// result for text that is not recognised.
struct NameCase {
  const char* text;
  long code;
};

TEST(TypeNames, DataTypeNamesAndAliases) {
  // The matching ignores case, surrounding white space (" FLOAT\t\r\n") and inner spaces ("Float
  // IEEE32", "Signed 64"), and it accepts short aliases. It rejects a prefix ("Floa") or an extra
  // suffix ("FloatValues"). Empty text and a null pointer both give 0.
  const NameCase cases[] = {{"floatvalue", FloatIEEE32},
                            {"Float IEEE32", FloatIEEE32},
                            {"Float", FloatIEEE32},
                            {" FLOAT\t\r\n", FloatIEEE32},
                            {"DoubleValue", FloatIEEE64},
                            {"Double", FloatIEEE64},
                            {"Quadruple", FloatIEEE128},
                            {"UnsignedLong", Unsigned32},
                            {"SignedLong", Signed32},
                            {"Unsigned16", Unsigned16},
                            {"signedbyte", Signed8},
                            {"Signed 64", Signed64},
                            {"unassigned", UnAssigned},
                            {"Invalid", 0},
                            {"FloatValues", 0},
                            {"Floa", 0},
                            {"", 0},
                            {"bogus", 0},
                            {nullptr, 0}};
  // A null text is replaced by "(null)" in the failure message, because streaming a null char
  // pointer is undefined.
  for (const auto& c : cases)
    EXPECT_EQ(vif_string2datatype(c.text), c.code) << (c.text ? c.text : "(null)");
}

TEST(TypeNames, CompressionAndByteOrderNames) {
  // Compression also accepts a single decimal code from 1 to 3, with surrounding spaces allowed.
  // Zero, out-of-range, negative, trailing-character and overflowing digit strings all give 0, as
  // do unknown names.
  const NameCase compressions[] = {{"None", 1},
                                   {"uncompressed", 1},
                                   {"NoSpecificValue", 1},
                                   {"gzip", 2},
                                   {"GzipCompression", 2},
                                   {"Z", 3},
                                   {"zcompression", 3},
                                   {"2", 2},
                                   {" 3 ", 3},
                                   {"1", 1},
                                   {"7", 0},
                                   {"0", 0},
                                   {"-2", 0},
                                   {"2x", 0},
                                   {"12", 0},
                                   {"99999999999999999999999", 0},
                                   {"", 0},
                                   {"bz2", 0}};
  for (const auto& c : compressions)
    EXPECT_EQ(vif_string2compression(c.text), c.code) << c.text;

  // Byte orders need the full name: "Low" alone is rejected, while spaces inside "Fixed Byte
  // Order" are accepted.
  const NameCase orders[] = {{"LowByteFirst", LOW_BYTE_FIRST},
                             {"highbytefirst", HIGH_BYTE_FIRST},
                             {"Fixed Byte Order", FIXED_BYTE_ORDER},
                             {"Low", 0},
                             {"", 0}};
  for (const auto& c : orders)
    EXPECT_EQ(vif_string2byteorder(c.text), c.code) << c.text;
}

TEST(TypeNames, CodesToNamesRoundTrip) {
  // Each code from 0 up to the end marker must survive name and back, including 0, whose name
  // "Invalid" parses to 0. Any new code therefore needs a name that its parser maps back to it.
  for (long code = 0; code < EndDTypes; ++code)
    EXPECT_EQ(vif_string2datatype(vif_datatype2string(code)), code);
  for (long code = 0; code < EndDCompression; ++code)
    EXPECT_EQ(vif_string2compression(vif_compression2string(code)), code);
  for (long code = 0; code < EndBOrder; ++code)
    EXPECT_EQ(vif_string2byteorder(vif_byteorder2string(code)), code);
  // Machine types are only round-tripped up to MDouble, because code 11 has an empty name (below)
  // and the empty string parses to 0.
  for (long code = 0; code <= MDouble; ++code)
    EXPECT_EQ(String2MachineType(MachineType2String(code)), code);

  EXPECT_STREQ(vif_datatype2string(FloatIEEE32), "FloatValue");
  EXPECT_STREQ(vif_datatype2string(Unsigned32), "UnsignedInteger");
  EXPECT_STREQ(vif_compression2string(UnCompressed), "None");
  EXPECT_STREQ(vif_byteorder2string(HIGH_BYTE_FIRST), "HighByteFirst");
  EXPECT_STREQ(MachineType2String(MUnsignedShort), "unsigned short");
  EXPECT_STREQ(MachineType2String(11), "");
  EXPECT_EQ(String2MachineType(""), 0);
  EXPECT_STREQ(DBClass2String(ImageClass), "Image");
  EXPECT_STREQ(DBInstance2String(ErrorInstance), "Error");
  EXPECT_EQ(String2DBClass("general"), GeneralClass);
  EXPECT_EQ(String2DBInstance("PSD"), PsdInstance);

  // Negative, too large and LONG_MIN codes all give "Invalid" from each of the six name functions,
  // so both ends of every table are guarded.
  for (long bad : {-1L, 1000L, LONG_MIN}) {
    EXPECT_STREQ(vif_datatype2string(bad), "Invalid");
    EXPECT_STREQ(vif_byteorder2string(bad), "Invalid");
    EXPECT_STREQ(vif_compression2string(bad), "Invalid");
    EXPECT_STREQ(MachineType2String(bad), "Invalid");
    EXPECT_STREQ(DBClass2String(bad), "Invalid");
    EXPECT_STREQ(DBInstance2String(bad), "Invalid");
  }
  // These are the first codes past each table. They catch an off-by-one in the upper bound check.
  EXPECT_STREQ(vif_datatype2string(13), "Invalid");
  EXPECT_STREQ(vif_byteorder2string(4), "Invalid");
  EXPECT_STREQ(vif_compression2string(4), "Invalid");
  EXPECT_STREQ(MachineType2String(12), "Invalid");
  EXPECT_STREQ(DBClass2String(3), "Invalid");
}

TEST(TypeNames, SizesAndMapping) {
  // Sizes are indexed by data-type code. Code 0 is 0. Codes 1 to 8 are the integer types in pairs
  // of 1, 2, 4 and 8 bytes. Codes 9 and 10 are 4 and 8 bytes, and codes 11 and 12 have size 0. The
  // listing below shows QuadrupleValue among the 0-byte entries.
  const size_t data_sizes[] = {0, 1, 1, 2, 2, 4, 4, 8, 8, 4, 8, 0, 0};
  for (long code = 0; code < EndDTypes; ++code)
    EXPECT_EQ(vif_data_sizeof(code), data_sizes[code]) << code;
  EXPECT_EQ(vif_data_sizeof(-1), 0u);
  EXPECT_EQ(vif_data_sizeof(13), 0u);
  // Machine codes 1 to 10 have the same sizes as the data codes. Code 11 has size 0, and code 12
  // lies past the table.
  const size_t machine_sizes[] = {0, 1, 1, 2, 2, 4, 4, 8, 8, 4, 8, 0};
  for (long code = 0; code < EndMTypes; ++code)
    EXPECT_EQ(vif_machine_sizeof(code), machine_sizes[code]);
  EXPECT_EQ(vif_machine_sizeof(12), 0u);

  // Codes 1 to 10 are numbered alike in both tables, so both mappings are the identity there.
  // Every code outside that range maps to 0.
  for (long code = 1; code <= 10; ++code) {
    EXPECT_EQ(vif_datatype2machinetype(code), code);
    EXPECT_EQ(vif_machinetype2datatype(code), code);
  }
  for (long code : {0L, 11L, 12L, 13L, -1L})
    EXPECT_EQ(vif_datatype2machinetype(code), 0) << code;
  for (long code : {0L, 11L, 12L, -1L})
    EXPECT_EQ(vif_machinetype2datatype(code), 0) << code;

  // vif_byteorder must report the host's own order, checked against std::endian.
  EXPECT_EQ(vif_byteorder(),
            std::endian::native == std::endian::little ? LOW_BYTE_FIRST : HIGH_BYTE_FIRST);
}

TEST(TypeNames, Listings) {
  // The columns are fixed width: names are right-aligned in 16 characters and byte counts in 5.
  // The lengths 63 and 49 below depend on that exact spacing.
  testing::internal::CaptureStdout();
  vif_showdatatypes(0);
  std::string text = testing::internal::GetCapturedStdout();
  // With argument 0 there are 10 lines. Argument 1 yields 13 lines: it adds a heading and also
  // lists types with no machine counterpart, such as QuadrupleValue with Invalid.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 10);
  EXPECT_EQ(text.substr(0, 63), "    UnsignedByte (    1 bytes) =   unsigned char (    1 bytes)\n");

  testing::internal::CaptureStdout();
  vif_showdatatypes(1);
  text = testing::internal::GetCapturedStdout();
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 13);
  EXPECT_EQ(text.substr(0, 49), "        DataType               =     MachineType\n");
  EXPECT_NE(text.find("  QuadrupleValue (    0 bytes) =         Invalid (    0 bytes)\n"),
            std::string::npos);

  testing::internal::CaptureStdout();
  vif_showmachinetypes(1);
  text = testing::internal::GetCapturedStdout();
  // The machine listing with a heading has 12 lines. Each entry pairs the machine type with its
  // data type and both sizes.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 12);
  EXPECT_EQ(text.substr(0, 49), "     MachineType               =        DataType\n");
  EXPECT_NE(text.find("           float (    4 bytes) =      FloatValue (    4 bytes)\n"),
            std::string::npos);
}

TEST(ByteSwap, ItemSizes) {
  // Bytes 0 to 23, swapped with item sizes that divide 24. The sizes include 3 and 12, so the swap
  // must be a plain reversal within each item of any size. For example, with size 4, bytes 0 1 2 3
  // become 3 2 1 0.
  std::vector<unsigned char> bytes(24);
  std::iota(bytes.begin(), bytes.end(), 0);
  for (size_t itemsize : {1u, 2u, 3u, 4u, 8u, 12u}) {
    const size_t count = bytes.size() / itemsize;
    std::vector<unsigned char> expected(bytes.size());
    for (size_t i = 0; i < count; ++i)
      for (size_t j = 0; j < itemsize; ++j)
        expected[i * itemsize + j] = bytes[i * itemsize + itemsize - 1 - j];

    // Prefilling with 0xff makes any byte the swap leaves unwritten show up in the comparison.
    std::vector<unsigned char> out(bytes.size(), 0xff);
    vif_bswap(out.data(), bytes.data(), itemsize, count);
    EXPECT_EQ(out, expected) << "separate buffers, item size " << itemsize;

    std::vector<unsigned char> in_place = bytes;
    vif_bswap(in_place.data(), in_place.data(), itemsize, count);
    EXPECT_EQ(in_place, expected) << "in place, item size " << itemsize;

    // Destination one item after the source inside the same buffer.
    std::vector<unsigned char> shifted(bytes.size() + itemsize);
    std::copy(bytes.begin(), bytes.end(), shifted.begin());
    // Here each destination item covers the next source item. Writing item 0 lands on source item
    // 1, so the result is only right if each item is read before its bytes are overwritten.
    vif_bswap(shifted.data() + itemsize, shifted.data(), itemsize, count);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), shifted.begin() + itemsize))
        << "overlapping, item size " << itemsize;
  }
}

TEST(ByteSwap, BigEndianFloats) {
  // These bytes are big-endian IEEE singles. They are swapped only on a little-endian host, which
  // turns them into native floats. The second value must equal the float rounding of the literal.
  const unsigned char stored[] = {0x3f, 0x80, 0x00, 0x00, 0xc0, 0x49, 0x0f, 0xdb}; // 1.0f, -pi
  float values[2];
  std::memcpy(values, stored, sizeof(values));
  if (vif_byteorder() == LOW_BYTE_FIRST) vif_bswap(values, values, sizeof(float), 2);
  EXPECT_EQ(values[0], 1.0f);
  EXPECT_EQ(values[1], -3.14159265f);
}

TEST(ByteSwap, NullPointerIsAFault) {
  unsigned char b[4] = {};
  // Each call gets one null pointer. It must end through the fatal path with exactly this one
  // SEVERE line on stderr, which is what throws_fatal checks.
  EXPECT_TRUE(throws_fatal([&] { vif_bswap(nullptr, b, 2, 2); }, stderr,
                           "^SEVERE: vif_bswap: NULL pointer\n$"));
  EXPECT_TRUE(throws_fatal([&] { vif_machine2machine(b, MFloat, nullptr, 0, MUnsignedChar, 1); },
                           stderr, "^SEVERE: vif_machine2machine: NULL pointer\n$"));
}

TEST(Convert, FloatToIntegerRoundsAndClips) {
  // Rounding is floor(x + 0.5), followed by clipping to the range. For example, -0.5 gives
  // floor(0) = 0, 65535.6 gives 65536 and clips to 65535, and -1e30 clips to 0.
  EXPECT_EQ((convert<unsigned short, float>({-0.5f, 0.49f, 65535.6f, 70000.0f, -1e30f},
                                            MUnsignedShort, MFloat)),
            (std::vector<unsigned short>{0, 0, 65535, 65535, 0}));
  // Halves round upwards, not away from zero: -1.5 gives floor(-1.0) = -1 and -2.5 gives -2. The
  // value 32767.5 rounds to 32768 and clips to 32767, while -32768.5 gives floor(-32768.0) and
  // stays in range.
  EXPECT_EQ(
      (convert<short, float>({1.5f, -1.5f, 2.5f, -2.5f, 32767.4f, 32767.5f, -32768.5f, -32768.4f},
                             MShort, MFloat)),
      (std::vector<short>{2, -1, 3, -2, 32767, 32767, -32768, -32768}));
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Values past the int range, including both infinities, clip to INT_MAX or INT_MIN. NaN gives 0,
  // and -0.7 gives floor(-0.2) = -1.
  EXPECT_EQ((convert<int, float>({3e9f, -3e9f, inf, -inf, nan, -0.7f}, MInteger, MFloat)),
            (std::vector<int>{INT_MAX, INT_MIN, INT_MAX, INT_MIN, 0, -1}));
  // In double these sums are exact. 2147483646.5 gives floor(2147483647.0) = INT_MAX, and
  // -2147483647.5 gives floor(-2147483647.0) = INT_MIN + 1.
  EXPECT_EQ((convert<int, double>({2147483646.5, 2147483647.49, -2147483648.5, -2147483647.5},
                                  MInteger, MDouble)),
            (std::vector<int>{2147483647, 2147483647, INT_MIN, INT_MIN + 1}));
  // 9223372036854774784 is 2^63 - 1024, the largest double below 2^63, so it converts exactly. The
  // value -2^63 is exactly LONG_MIN, and 0.5 rounds to 1.
  EXPECT_EQ((convert<long, double>(
                {1e19, -1e19, 9223372036854774784.0, -9223372036854775808.0, 0.5}, MLong, MDouble)),
            (std::vector<long>{LONG_MAX, LONG_MIN, 9223372036854774784L, LONG_MIN, 1}));
}

TEST(Convert, ValueOffsets) {
  // Reading: unsigned short data with an offset of -10.
  EXPECT_EQ((convert<float, unsigned short>({0, 65535}, MFloat, MUnsignedShort, -10)),
            (std::vector<float>{-10.0f, 65525.0f}));
  // Writing 50.4 as short with the output offset 100 stores -50, reading adds 100.
  EXPECT_EQ((convert<short, float>({50.4f}, MShort, MFloat, -100)), std::vector<short>{-50});
  // The round trip yields 50, not 50.4, because the fraction was lost when the value was stored as
  // an integer.
  EXPECT_EQ((convert<float, short>({-50}, MFloat, MShort, 100)), std::vector<float>{50.0f});
  // The offset takes part in the rounding: floor(1.2 + 0.5 + 0.4).
  EXPECT_EQ((convert<long, double>({1.2}, MLong, MDouble, 1)), std::vector<long>{2});
  // Offsets beyond the range of short still clip a floating value instead of wrapping.
  EXPECT_EQ((convert<short, float>({0.0f}, MShort, MFloat, 70000)), std::vector<short>{32767});
  // An offset outside the int range clips the sum to INT_MIN rather than wrapping.
  EXPECT_EQ((convert<int, float>({0.0f}, MInteger, MFloat, -5000000000L)),
            std::vector<int>{INT_MIN});
}

TEST(Convert, IntegerToUnsignedShortClips) {
  // With offset 3, -5 gives -2 and clips to 0, and 65530 gives 65533. INT_MIN + 3 clips to 0, so
  // the sum must be formed wider than int. With offset -10, 65545 lands exactly on 65535.
  EXPECT_EQ(
      (convert<unsigned short, int>({-5, 0, 65530, 70000, INT_MIN}, MUnsignedShort, MInteger, 3)),
      (std::vector<unsigned short>{0, 3, 65533, 65535, 0}));
  EXPECT_EQ((convert<unsigned short, int>({-5, 5, 65545, INT_MAX}, MUnsignedShort, MInteger, -10)),
            (std::vector<unsigned short>{0, 0, 65535, 65535}));
  // UINT_MAX plus LONG_MAX is past LONG_MAX, yet it clips to 65535 instead of wrapping. Even 0
  // plus LONG_MAX clips.
  EXPECT_EQ((convert<unsigned short, unsigned int>({0, 5, UINT_MAX}, MUnsignedShort,
                                                   MUnsignedInteger, LONG_MAX)),
            (std::vector<unsigned short>{65535, 65535, 65535}));
  // With LONG_MIN, 0 and 65540 become negative and clip to 0. ULONG_MAX + LONG_MIN is 2^63 - 1 and
  // clips to 65535, while 2^63 + LONG_MIN is exactly 0.
  EXPECT_EQ((convert<unsigned short, unsigned long>({0, 65540, ULONG_MAX, 9223372036854775808UL},
                                                    MUnsignedShort, MUnsignedLong, LONG_MIN)),
            (std::vector<unsigned short>{0, 0, 65535, 0}));
  // ULONG_MAX + 1 would wrap to 0 in unsigned arithmetic, but it must clip to 65535.
  EXPECT_EQ((convert<unsigned short, unsigned long>({1, 65534, ULONG_MAX}, MUnsignedShort,
                                                    MUnsignedLong, 1)),
            (std::vector<unsigned short>{2, 65535, 65535}));
  // LONG_MAX + LONG_MAX and 7 + LONG_MAX overflow long, yet both clip high.
  EXPECT_EQ(
      (convert<unsigned short, long>({LONG_MAX, LONG_MIN, 7}, MUnsignedShort, MLong, LONG_MAX)),
      (std::vector<unsigned short>{65535, 0, 65535})); // LONG_MIN + LONG_MAX is -1
  // LONG_MIN - 10 lies below the long range and still clips to 0.
  EXPECT_EQ(
      (convert<unsigned short, long>({LONG_MIN, LONG_MAX, 65545}, MUnsignedShort, MLong, -10)),
      (std::vector<unsigned short>{0, 65535, 65535}));
  // Signed char source with offset 100: -128 gives -28 and clips to 0, and 127 gives 227.
  EXPECT_EQ((convert<unsigned short, signed char>({-128, 127}, MUnsignedShort, MChar, 100)),
            (std::vector<unsigned short>{0, 227}));
}

TEST(Convert, IntegerToSignedWraps) {
  // Signed integer destinations wrap modulo their width instead of clipping. For example, 40000 +
  // 1 = 40001 becomes 40001 - 65536 = -25535, and 32767 + 1 becomes -32768.
  EXPECT_EQ((convert<short, int>({40000, -1, 32767}, MShort, MInteger, 1)),
            (std::vector<short>{-25535, 0, -32768}));
  // The offset is taken modulo the destination type too: 65537 acts as 1.
  EXPECT_EQ((convert<short, unsigned short>({65535}, MShort, MUnsignedShort, 65537)),
            std::vector<short>{0});
  // UINT_MAX reinterpreted as int is -1.
  EXPECT_EQ((convert<int, unsigned int>({UINT_MAX, 5}, MInteger, MUnsignedInteger, 0)),
            (std::vector<int>{-1, 5}));
  // Same-type conversion with an offset wraps as well: INT_MAX + 1 gives INT_MIN.
  EXPECT_EQ((convert<int, int>({INT_MAX}, MInteger, MInteger, 1)), std::vector<int>{INT_MIN});
  // LONG_MAX + 1 wraps to LONG_MIN, and LONG_MIN + 1 is in range.
  EXPECT_EQ((convert<long, long>({LONG_MAX, LONG_MIN}, MLong, MLong, 1)),
            (std::vector<long>{LONG_MIN, LONG_MIN + 1}));
  // 255 - 300 = -45 fits a long, so nothing clips or wraps.
  EXPECT_EQ((convert<long, unsigned char>({255}, MLong, MUnsignedChar, -300)),
            std::vector<long>{-45});
}

TEST(Convert, ToFloatingTypes) {
  // A double is rounded to float first, then the offset is added in float.
  EXPECT_EQ((convert<float, double>({16777217.0, 0.1, 1e-50}, MFloat, MDouble, 1)),
            (std::vector<float>{16777216.0f, 1.1f, 1.0f}));
  // The float 0.1f widens exactly, and the 1 is added in double. The result is therefore not the
  // double nearest 1.1.
  EXPECT_EQ((convert<double, float>({0.1f}, MDouble, MFloat, 1)),
            std::vector<double>{static_cast<double>(0.1f) + 1.0});
  // LONG_MAX has no exact double, so it rounds up to 2^63.
  EXPECT_EQ((convert<double, long>({LONG_MAX, -3}, MDouble, MLong, 0)),
            (std::vector<double>{9223372036854775808.0, -3.0}));
  EXPECT_EQ((convert<float, signed char>({-128, 127}, MFloat, MChar, 0)),
            (std::vector<float>{-128.0f, 127.0f}));
  // 16777217 is the first integer a float cannot hold, so it rounds to 16777216.
  EXPECT_EQ((convert<float, unsigned int>({16777217u}, MFloat, MUnsignedInteger, 0)),
            std::vector<float>{16777216.0f});
}

TEST(Convert, UnsupportedTypesFail) {
  // Codes 1, 2, 5 and 7 have machine sizes but are refused as destinations. Codes 0, 11, 12 and -1
  // fail on either side. Each refusal returns -1.
  unsigned char in[8] = {}, out[8] = {};
  for (long dtype : {0L, 1L, 2L, 5L, 7L, 11L, 12L, -1L})
    EXPECT_EQ(vif_machine2machine(out, dtype, in, 0, MFloat, 1), -1) << dtype;
  for (long stype : {0L, 11L, 12L, -1L})
    EXPECT_EQ(vif_machine2machine(out, MFloat, in, 0, stype, 1), -1) << stype;
  // A count of 0 succeeds and returns 0.
  EXPECT_EQ(vif_machine2machine(out, MFloat, in, 0, MFloat, 0), 0);
}

TEST(Convert, SameBufferWideningAndNarrowing) {
  // 100 unsigned bytes widened to floats in their own buffer.
  std::vector<float> buffer(100);
  // The bytes occupy the first quarter of the buffer that receives the floats. Widening 1 to 4
  // bytes in place is only right if no source byte is overwritten before it is read. Odd values i
  // * 2 + 1 make every element distinct and nonzero.
  auto* bytes = reinterpret_cast<unsigned char*>(buffer.data());
  for (int i = 0; i < 100; ++i)
    bytes[i] = static_cast<unsigned char>(i * 2 + 1);
  ASSERT_EQ(vif_machine2machine(buffer.data(), MFloat, buffer.data(), 0, MUnsignedChar, 100), 0);
  for (int i = 0; i < 100; ++i)
    ASSERT_EQ(buffer[i], static_cast<float>(i * 2 + 1)) << i;

  // Large enough for several chunks: unsigned short -> double -> unsigned short.
  const size_t n = 5000;
  std::vector<double> wide(n);
  auto* shorts = reinterpret_cast<unsigned short*>(wide.data());
  for (size_t i = 0; i < n; ++i)
    shorts[i] = static_cast<unsigned short>(i * 13);
  // Shorts widened to doubles in place, with offset -7. The next call narrows them back with
  // offset +7 and must restore the original values exactly.
  ASSERT_EQ(vif_machine2machine(wide.data(), MDouble, wide.data(), -7, MUnsignedShort, n), 0);
  for (size_t i = 0; i < n; ++i)
    ASSERT_EQ(wide[i], static_cast<double>(static_cast<unsigned short>(i * 13)) - 7) << i;
  ASSERT_EQ(vif_machine2machine(wide.data(), MUnsignedShort, wide.data(), 7, MDouble, n), 0);
  for (size_t i = 0; i < n; ++i)
    ASSERT_EQ(shorts[i], static_cast<unsigned short>(i * 13)) << i;

  // Same type with an offset changes the values in place; without, nothing happens.
  std::vector<int> ints = {1, 2, 3};
  // With equal types and an offset, the values are changed in place: 1, 2, 3 become 6, 7, 8.
  ASSERT_EQ(vif_machine2machine(ints.data(), MInteger, ints.data(), 5, MInteger, 3), 0);
  EXPECT_EQ(ints, (std::vector<int>{6, 7, 8}));
  std::vector<float> negzero = {-0.0f};
  // -0.0 + 0.0 would give +0.0, so a kept sign bit shows that the values were not touched at all
  // when the offset is 0.
  ASSERT_EQ(vif_machine2machine(negzero.data(), MFloat, negzero.data(), 0, MFloat, 1), 0);
  EXPECT_TRUE(std::signbit(negzero[0]));
}

TEST(Convert, PartlyOverlappingBuffers) {
  // The destination starts one element after the source. A forward loop would feed its own output
  // back and give 1, 11, 21 and so on. The expected 11 to 15 requires memmove-like handling.
  std::vector<unsigned short> buffer = {1, 2, 3, 4, 5, 0};
  ASSERT_EQ(
      vif_machine2machine(buffer.data() + 1, MUnsignedShort, buffer.data(), 10, MUnsignedShort, 5),
      0);
  EXPECT_EQ(buffer, (std::vector<unsigned short>{1, 11, 12, 13, 14, 15}));

  std::vector<float> floats(4);
  // The source starts 4 bytes into the destination. Writing float 1 covers shorts 0 and 1, so a
  // forward loop would overwrite short 1 before reading it.
  auto* shorts = reinterpret_cast<unsigned short*>(floats.data()) + 2; // inside the destination
  for (int i = 0; i < 4; ++i)
    shorts[i] = static_cast<unsigned short>(100 + i);
  ASSERT_EQ(vif_machine2machine(floats.data(), MFloat, shorts, 0, MUnsignedShort, 4), 0);
  EXPECT_EQ(floats, (std::vector<float>{100, 101, 102, 103}));
}

// ---------------------------------------------------------------------------
// Renormalisation of a block's stored data.

// A block holding stored data as read from a file, in a buffer the block owns.
struct StoredBlock {
  Data_Block block;

  // The constructor copies length bytes into a buffer of max(length, buffer_length), so a test can
  // leave spare room for widening. It then marks the data as in memory (DataExternal 0), native
  // order, raster 1, uncompressed, offset 0.
  StoredBlock(const void* bytes, size_t length, long datatype, std::vector<long> dim,
              size_t buffer_length = 0) {
    const size_t capacity = std::max(length, buffer_length);
    block.OwnedData = std::make_unique<unsigned char[]>(capacity);
    std::memcpy(block.OwnedData.get(), bytes, length);
    block.Data = block.OwnedData.get();
    block.DataBufferLen = capacity;
    block.DataLen = length;
    block.DataType = datatype;
    block.DataByteOrder = vif_byteorder();
    block.DataRasterConfiguration = 1;
    block.DataCompression = UnCompressed;
    block.DataValueOffset = 0;
    block.DataDim = std::move(dim);
    block.Flags.DataExternal = 0;
  }

  // Reads DataLen / 4 floats, which is only meaningful after the block has been converted to
  // MFloat or still holds floats.
  std::vector<float> floats() const {
    std::vector<float> values(block.DataLen / sizeof(float));
    std::memcpy(values.data(), block.Data, block.DataLen);
    return values;
  }
};

// Status and error value are preset to -7, so a path that leaves either one unset shows up. The
// function's return value must equal the status it writes.
int renorm(Data_Block& block, void* buffer, size_t buflen, long machinetype, int& error_value) {
  int status = -7;
  error_value = -7;
  const int result = renorm_data_array(&block, buffer, buflen, machinetype, &error_value, &status);
  EXPECT_EQ(result, status);
  return status;
}

TEST(Renorm, BigEndianUnsignedShortsWithOffset) {
  // Big-endian words 0, 65535, 0x0102 = 258 and 0x1234 = 4660, with offset -10, become -10, 65525,
  // 248 and 4650. The 8 stored bytes cannot hold 16 bytes of floats.
  const unsigned char stored[] = {0x00, 0x00, 0xff, 0xff, 0x01, 0x02, 0x12, 0x34};
  StoredBlock b(stored, sizeof(stored), Unsigned16, {2, 2, 2});
  b.block.DataByteOrder = HIGH_BYTE_FIRST;
  b.block.DataValueOffset = -10;
  const void* stored_buffer = b.block.Data;
  int error_value;
  ASSERT_EQ(renorm(b.block, nullptr, 0, MFloat, error_value), 0);
  EXPECT_EQ(error_value, RoutineSucceeded);
  EXPECT_EQ(b.floats(), (std::vector<float>{-10.0f, 65525.0f, 248.0f, 4650.0f}));
  // The stored buffer was too small for the floats: a new one replaced it.
  EXPECT_NE(b.block.Data, stored_buffer);
  EXPECT_EQ(b.block.Data, b.block.OwnedData.get());
  EXPECT_EQ(b.block.DataLen, 16u);
  EXPECT_EQ(b.block.DataBufferLen, 16u);
  // After renormalisation, type, offset and order are reset and DataExternal is 1. A second call
  // on this block would be refused, as the Failures cases with these values show.
  EXPECT_EQ(b.block.DataType, 0);
  EXPECT_EQ(b.block.DataValueOffset, 0);
  EXPECT_EQ(b.block.DataByteOrder, vif_byteorder());
  EXPECT_EQ(b.block.Flags.DataExternal, 1);
  EXPECT_EQ(b.block.Flags.ExternalDataAlloc, 0);
}

TEST(Renorm, BytesWidenedInTheBlockBuffer) {
  std::vector<unsigned char> stored(100);
  for (int i = 0; i < 100; ++i)
    stored[i] = static_cast<unsigned char>(255 - i);
  // With 400 bytes of room, the 100 bytes widen to floats inside the same buffer, and the pointer
  // stays unchanged (checked below).
  StoredBlock b(stored.data(), stored.size(), Unsigned8, {1, 100}, 400);
  b.block.DataByteOrder = HIGH_BYTE_FIRST; // irrelevant for single bytes
  const void* buffer = b.block.Data;
  int error_value;
  ASSERT_EQ(renorm(b.block, nullptr, 0, MFloat, error_value), 0);
  EXPECT_EQ(b.block.Data, buffer);
  const std::vector<float> values = b.floats();
  ASSERT_EQ(values.size(), 100u);
  for (int i = 0; i < 100; ++i)
    EXPECT_EQ(values[i], static_cast<float>(255 - i)) << i;
}

TEST(Renorm, RasterConfigurationIsNormalised) {
  // Raster configuration 5 (axes exchanged) of the 3 x 2 array 0..5.
  const float stored[] = {0, 3, 1, 4, 2, 5};
  // DataDim[0] is the number of extents, here 3 by 2. Normalising configuration 5 and adding
  // offset 1 gives 1 to 6, and the dimensions stay as given.
  StoredBlock b(stored, sizeof(stored), FloatIEEE32, {2, 3, 2});
  b.block.DataRasterConfiguration = 5;
  b.block.DataValueOffset = 1;
  int error_value;
  ASSERT_EQ(renorm(b.block, nullptr, 0, MFloat, error_value), 0);
  EXPECT_EQ(b.floats(), (std::vector<float>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(b.block.DataRasterConfiguration, 1);
  EXPECT_EQ(b.block.DataDim, (std::vector<long>{2, 3, 2}));
}

TEST(Renorm, CallerBuffer) {
  const short stored[] = {-1, 2, 300};
  StoredBlock b(stored, sizeof(stored), Signed16, {1, 3});
  std::vector<double> out(4, 9.0);
  int error_value;
  // 3 shorts become 24 bytes of doubles in the caller's 32-byte buffer, and the fourth element
  // keeps 9. The block then points at that buffer, drops its owned one, and records the caller's
  // length.
  ASSERT_EQ(renorm(b.block, out.data(), out.size() * sizeof(double), MDouble, error_value), 0);
  EXPECT_EQ(out, (std::vector<double>{-1, 2, 300, 9}));
  EXPECT_EQ(b.block.Data, out.data());
  EXPECT_EQ(b.block.Flags.ExternalDataAlloc, 1);
  EXPECT_EQ(b.block.OwnedData, nullptr);
  EXPECT_EQ(b.block.DataLen, 24u);
  EXPECT_EQ(b.block.DataBufferLen, 32u);
}

TEST(Renorm, BufferTooSmall) {
  const short stored[] = {1, 2, 3, 4};
  StoredBlock b(stored, sizeof(stored), Signed16, {2, 2, 2});
  std::vector<float> out(3);
  int error_value;
  testing::internal::CaptureStderr();
  // 4 shorts need 16 bytes as floats, but the caller gives 12. The status is 100, and the message
  // shows the needed size.
  EXPECT_EQ(renorm(b.block, out.data(), out.size() * sizeof(float), MFloat, error_value), 100);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "ERROR: renorm_data_array: allocated buffer < 16 | 16 bytes\n");
  EXPECT_EQ(error_value, DataBufferTooSmall);
  // Nothing changed: the block can be renormalised into a large enough buffer.
  EXPECT_EQ(b.block.DataType, Signed16);
  EXPECT_EQ(b.block.Flags.DataExternal, 0);
  std::vector<float> large(4);
  ASSERT_EQ(renorm(b.block, large.data(), large.size() * sizeof(float), MFloat, error_value), 0);
  EXPECT_EQ(large, (std::vector<float>{1, 2, 3, 4}));

  // A block buffer that belongs to the caller cannot be replaced either.
  unsigned short caller_owned[4] = {1, 2, 3, 4};
  // This buffer is marked as the caller's allocation. It is too small for floats, so with no
  // buffer passed in there is nowhere to convert into, and the call must fail without touching
  // Data.
  Data_Block block;
  block.Data = caller_owned;
  block.DataBufferLen = block.DataLen = sizeof(caller_owned);
  block.Flags.ExternalDataAlloc = 1;
  block.Flags.DataExternal = 0;
  block.DataType = Unsigned16;
  block.DataByteOrder = vif_byteorder();
  block.DataRasterConfiguration = 1;
  block.DataDim = {1, 4};
  testing::internal::CaptureStderr();
  EXPECT_EQ(renorm(block, nullptr, 0, MFloat, error_value), 100);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(error_value, DataBufferTooSmall);
  EXPECT_EQ(block.Data, caller_owned);
}

TEST(Renorm, Failures) {
  const float stored[] = {1, 2, 3, 4};
  // Each case spoils a fresh block in one way. The call must then fail with status 100 and this
  // error value, and the stored floats must be left unchanged.
  struct Case {
    const char* what;
    void (*spoil)(Data_Block&);
    long machinetype;
    int error_value;
  };
  const Case cases[] = {
      {"data not in memory", [](Data_Block& b) { b.Flags.DataExternal = 1; }, MFloat, ExternalData},
      {"no dimensions", [](Data_Block& b) { b.DataDim.clear(); }, MFloat, MissingArrayDimensions},
      {"dimension array shorter than its count",
       [](Data_Block& b) {
         // The count says 3 extents, but only 2 follow.
         b.DataDim = {3, 2, 2};
       },
       MFloat, MissingArrayDimensions},
      {"quadruple data", [](Data_Block& b) { b.DataType = FloatIEEE128; }, MFloat,
       DataConversionFailed},
      {"invalid data type", [](Data_Block& b) { b.DataType = 0; }, MFloat, DataConversionFailed},
      {"unsupported machine type", [](Data_Block&) {}, MUnsignedChar, DataConversionFailed},
      {"bad raster configuration", [](Data_Block& b) { b.DataRasterConfiguration = 99; }, MFloat,
       DataConversionFailed},
      {"stored data shorter than the dimensions",
       [](Data_Block& b) {
         // 3 by 2 elements need 24 bytes, but only 16 are stored.
         b.DataDim = {2, 3, 2};
       },
       MFloat, DataBufferTooSmall},
      {"element count beyond range",
       [](Data_Block& b) {
         // 2 * LONG_MAX * 4 overflows. It must be reported as a buffer that is too small rather
         // than wrap to a small count.
         b.DataDim = {3, 2, LONG_MAX, 4};
       },
       MFloat, DataBufferTooSmall},
  };
  for (const Case& c : cases) {
    StoredBlock b(stored, sizeof(stored), FloatIEEE32, {2, 2, 2});
    c.spoil(b.block);
    int error_value;
    testing::internal::CaptureStderr();
    EXPECT_EQ(renorm(b.block, nullptr, 0, c.machinetype, error_value), 100) << c.what;
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(error_value, c.error_value) << c.what;
    EXPECT_EQ(b.floats(), (std::vector<float>{1, 2, 3, 4})) << c.what;
  }
  // A null block with null result pointers must still return 100 instead of crashing.
  EXPECT_EQ(renorm_data_array(nullptr, nullptr, 0, MFloat, nullptr, nullptr), 100);
}

TEST(TypesRasterForwarders, ForwardToTheRasterModule) {
  // Element 0 of each order array is the count. Order 1, 2 is configuration 1, and the swapped
  // order 2, 1 is configuration 5.
  const long normal[] = {2, 1, 2};
  const long transposed[] = {2, 2, 1};
  EXPECT_EQ(vif_raster_order2number(normal), 1);
  EXPECT_EQ(vif_raster_order2number(transposed), 5);
  // Configuration 5 is its own inverse, and applying it twice gives the normal configuration 1.
  EXPECT_EQ(vif_raster_inversion(5), 5);
  EXPECT_EQ(vif_raster_multiplication(5, 5), 1);
  const long dim[] = {2, 3, 2};
  const float stored[] = {0, 3, 1, 4, 2, 5};
  float normalised[6] = {};
  // The stored 0, 3, 1, 4, 2, 5 under configuration 5 normalises to 0 to 5. An unknown
  // configuration returns -1 and writes a message to stderr, which is discarded.
  ASSERT_EQ(vif_raster_normalization(normalised, stored, dim, 5, sizeof(float)), 0);
  EXPECT_EQ(std::vector<float>(normalised, normalised + 6), (std::vector<float>{0, 1, 2, 3, 4, 5}));
  testing::internal::CaptureStderr();
  EXPECT_EQ(vif_raster_normalization(normalised, stored, dim, 99, sizeof(float)), -1);
  testing::internal::GetCapturedStderr();
}

} // namespace
