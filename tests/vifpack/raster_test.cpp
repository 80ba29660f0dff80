/*
 * Exercises raster's orientation arithmetic and array reordering. An order is a vector of longs
 * whose element 0 holds the axis count n and whose elements 1..n each name an axis, negative for a
 * reversed one; orientations are also numbered 1..2^n n!, a negative number meaning the inverse.
 * The tests check that numbering, composition and inversion agree on orders and numbers, that
 * raster_order_normalization matches a reference driving reorder_raster with hand-built work
 * arrays, and the matrix, text, parsing and error paths. Vector-returning functions have buffer
 * forms that return the buffer, or nullptr when it is too short.
 */
#include "fatal_expect.hpp"
#include "raster.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <numeric>
#include <set>
#include <string>
#include <vector>

namespace {

using Order = std::vector<long>;

Order order_of(std::initializer_list<long> axes) {
  // Braces make a one-element vector holding the count, not count zeroed elements; order_of({2,
  // -1}) is {2, 2, -1}.
  Order order{static_cast<long>(axes.size())};
  order.insert(order.end(), axes);
  return order;
}

// Stored lengths of an array of the given normal lengths in orientation o.
Order stored_dims(const Order& normal, const Order& o) {
  // Element j takes the length of the axis named by o[j], sign ignored: normal {2, 5, 3} with o
  // {2, 2, 1} gives {2, 3, 5}.
  Order dims(normal.size());
  dims[0] = normal[0];
  for (long j = 1; j <= o[0]; ++j)
    dims[j] = normal[std::labs(o[j])];
  return dims;
}

long count_of(const Order& dims) {
  // Product of the n lengths: {2, 5, 3} gives 15, and any zero length gives 0.
  long count = 1;
  for (long k = 1; k <= dims[0]; ++k)
    count *= dims[k];
  return count;
}

// The item-by-item reference: work arrays exactly as the normalisation sets
// them up, then the recursive loop.
std::vector<unsigned char> reference_normalization(const std::vector<unsigned char>& src,
                                                   const Order& dims, const Order& o,
                                                   std::size_t item) {
  // IS starts each axis at 1 when forward or at its length when reversed, IInc steps by +1 or -1,
  // ILoop holds the lengths taken through the order and IWrap comes from order2wrap; element 0 of
  // each holds n. The destination starts as 0xAB, and an empty source skips reorder_raster.
  const long n = dims[0];
  Order IS(n + 1), IInc(n + 1), ILoop(n + 1), IWrap(n + 1), I(n + 1, 0);
  IS[0] = IInc[0] = ILoop[0] = I[0] = n;
  EXPECT_EQ(order2wrap(IWrap.data(), dims.data(), o.data()), 0);
  for (long j = 1; j <= n; ++j) {
    const long k = std::labs(o[j]);
    ILoop[j] = dims[k];
    IS[j] = o[j] > 0 ? 1 : dims[k];
    IInc[j] = o[j] > 0 ? 1 : -1;
  }
  std::vector<unsigned char> dest(src.size(), 0xAB);
  const void* source = src.data();
  if (!src.empty())
    reorder_raster(n, dest.data(), &source, item, I.data(), IS.data(), ILoop.data(), IInc.data(),
                   IWrap.data());
  return dest;
}

std::vector<unsigned char> pattern(std::size_t bytes) {
  std::vector<unsigned char> data(bytes);
  // Adding i / 251 breaks the period of i * 7 modulo 256, so bytes 256 apart differ: byte 0 is 0,
  // byte 256 is (1792 + 1) mod 256 = 1.
  for (std::size_t i = 0; i < bytes; ++i)
    data[i] = static_cast<unsigned char>(i * 7 + i / 251);
  return data;
}

std::vector<float> floats(long count) {
  std::vector<float> data(count);
  // Values 1, 2, 3, ... so every item differs.
  std::iota(data.begin(), data.end(), 1.0f);
  return data;
}

} // namespace

TEST(RasterNumbers, CountOfOrientations) {
  // raster_numbers(n) is 2^n * n!: 4 * 2 = 8 for two axes, 8 * 6 = 48 for three; n = 0 counts the
  // one empty order, and negative n or n = 10 gives 0.
  const std::pair<long, long> cases[] = {
      {-1, 0}, {0, 1}, {1, 2}, {2, 8}, {3, 48}, {9, 512L * 362880L}, {10, 0}};
  for (const auto& [n, count] : cases)
    EXPECT_EQ(raster_numbers(n), count) << n;
}

TEST(RasterNumbers, TwoAxisTable) {
  // The eight two-axis orders in numbering order; the vector and three-long buffer forms must
  // decode each number to its row.
  const Order table[] = {order_of({1, 2}),   order_of({-1, 2}), order_of({1, -2}),
                         order_of({-1, -2}), order_of({2, 1}),  order_of({2, -1}),
                         order_of({-2, 1}),  order_of({-2, -1})};
  for (long number = 1; number <= 8; ++number) {
    const Order& expected = table[number - 1];
    EXPECT_EQ(raster_order2number(expected.data()), number);
    EXPECT_EQ(raster_number2order(2, number), expected) << number;
    long buffer[3] = {};
    ASSERT_EQ(raster_number2order(buffer, 3, 2, number), buffer);
    EXPECT_EQ(Order(buffer, buffer + 3), expected);
  }
}

TEST(RasterNumbers, EveryNumberDecodesToADistinctOrderAndBack) {
  // Each number must decode to a signed permutation of 1..n that encodes back to it, and all must
  // differ, so the numbering is one-to-one onto 2^n n! orders, 3840 for five axes.
  for (long n = 1; n <= 5; ++n) {
    std::set<Order> seen;
    for (long number = 1; number <= raster_numbers(n); ++number) {
      const Order order = raster_number2order(n, number);
      ASSERT_EQ(order.size(), static_cast<std::size_t>(n + 1));
      std::vector<bool> used(n + 1, false);
      for (long j = 1; j <= n; ++j) {
        const long k = std::labs(order[j]);
        ASSERT_TRUE(k >= 1 && k <= n && !used[k]) << number;
        used[k] = true;
      }
      EXPECT_EQ(raster_order2number(order.data()), number);
      seen.insert(order);
    }
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(raster_numbers(n)));
  }
}

TEST(RasterNumbers, InvalidNumbersAndOrders) {
  // 0 and numbers beyond the count are refused in either sign (-49 against 48 three-axis
  // orientations), as is negative n; n = 0 with number 1 gives {0}.
  EXPECT_TRUE(raster_number2order(2, 0).empty());
  EXPECT_TRUE(raster_number2order(2, 9).empty());
  EXPECT_TRUE(raster_number2order(3, -49).empty());
  EXPECT_TRUE(raster_number2order(-1, 1).empty());
  EXPECT_EQ(raster_number2order(0, 1), Order{0});
  long small[2];
  testing::internal::CaptureStderr();
  EXPECT_EQ(raster_number2order(small, 2, 2, 1), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "ERROR: raster_number2order: dimension mismatch\n");
  // Null, a repeated axis or an axis beyond n has no number and gives 0.
  EXPECT_EQ(raster_order2number(nullptr), 0);
  EXPECT_EQ(raster_order2number(Order{0}.data()), 1);
  EXPECT_EQ(raster_order2number(order_of({1, 1}).data()), 0);
  EXPECT_EQ(raster_order2number(order_of({1, 3}).data()), 0);
}

TEST(RasterNumbers, BeyondNineAxesOnlyTheIdentityTailIsNumbered) {
  // Number 7 fixes the first two of twelve axes as {-2, 1}, as in the two-axis table, and leaves
  // axes 3..12 in place.
  Order order = raster_number2order(12, 7);
  ASSERT_EQ(order.size(), 13u);
  EXPECT_EQ(order[1], -2);
  EXPECT_EQ(order[2], 1);
  for (long j = 3; j <= 12; ++j)
    EXPECT_EQ(order[j], j);
  EXPECT_EQ(raster_order2number(order.data()), 7);
  // A permuted tail has no number, and ten axes take numbers only up to raster_numbers(9).
  std::swap(order[10], order[11]);
  EXPECT_EQ(raster_order2number(order.data()), 0);
  EXPECT_TRUE(raster_number2order(10, raster_numbers(9) + 1).empty());
  EXPECT_EQ(raster_number2order(10, raster_numbers(9)).size(), 11u);
  // The same number names the same orientation in every dimension.
  EXPECT_EQ(raster_order2number(raster_number2order(9, 7).data()), 7);
}

TEST(RasterComposition, InversesOfTwoAxisOrientations) {
  // In two axes only 6, {2, -1}, and 7, {-2, 1}, are each other's inverse; every other orientation
  // is its own. So -6 names 7, and 0 passes through inversion and multiplication as 0.
  for (long x = 1; x <= 8; ++x)
    EXPECT_EQ(raster_inversion(x), x == 6 ? 7 : x == 7 ? 6 : x);
  EXPECT_EQ(raster_number2order(2, -6), raster_number2order(2, 7));
  EXPECT_EQ(raster_inversion(-6), 6);
  EXPECT_EQ(raster_inversion(0), 0);
  EXPECT_EQ(raster_multiplication(0, 1), 0);
}

TEST(RasterComposition, InverseGivesIdentityFromBothSides) {
  // With its inverse from either side each three-axis order gives the identity, number 1, on
  // orders and numbers alike; the buffer form may write the inverse over its input.
  for (long number = 1; number <= 48; ++number) {
    const Order o = raster_number2order(3, number);
    const Order inverse = raster_order_inversion(o.data());
    EXPECT_EQ(raster_order2number(raster_order_multiplication(o.data(), inverse.data()).data()), 1);
    EXPECT_EQ(raster_order2number(raster_order_multiplication(inverse.data(), o.data()).data()), 1);
    EXPECT_EQ(raster_multiplication(number, raster_inversion(number)), 1);
    EXPECT_EQ(raster_order2number(inverse.data()), raster_inversion(number));
    // In place through the buffer forms.
    Order copy = o;
    ASSERT_NE(raster_order_inversion(copy.data(), copy.size(), copy.data()), nullptr);
    EXPECT_EQ(copy, inverse);
  }
}

TEST(RasterComposition, MultiplicationTakesYjFromXAtAj) {
  // y_j = sign(a_j) * x[|a_j|]
  const Order a = order_of({-1, 2}), x = order_of({2, 1});
  // a = {-1, 2} is number 2 and x = {2, 1} number 5: y1 = -x[1] = -2, y2 = x[2] = 1, which is 7;
  // the other way y1 = a[2] = 2, y2 = a[1] = -1, which is 6, so the product does not commute.
  EXPECT_EQ(raster_order_multiplication(a.data(), x.data()), order_of({-2, 1}));
  EXPECT_EQ(raster_order_multiplication(x.data(), a.data()), order_of({2, -1}));
  EXPECT_EQ(raster_multiplication(2, 5), 7);
  EXPECT_EQ(raster_multiplication(5, 2), 6);
  // Entries beyond x's axes become 0; x with fewer axes than a is refused.
  EXPECT_EQ(raster_order_multiplication(order_of({3, 1}).data(), order_of({2, 1, 3}).data()),
            order_of({3, 2}));
  // The result has a's axis count: {3, 1} against three-axis x gives {x[3], x[1]} = {3, 2}, while
  // three-axis a against two-axis x gives an empty vector.
  EXPECT_TRUE(raster_order_multiplication(order_of({1, 2, 3}).data(), x.data()).empty());
  // Two axes need a three-long buffer; a buffer that is a itself is accepted.
  long out[3];
  testing::internal::CaptureStderr();
  EXPECT_EQ(raster_order_multiplication(out, 2, a.data(), x.data()), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "ERROR: raster_order_multiplication: dimension mismatch\n");
  Order in_place = a;
  ASSERT_NE(raster_order_multiplication(in_place.data(), 3, in_place.data(), x.data()), nullptr);
  EXPECT_EQ(in_place, order_of({-2, 1}));
}

TEST(RasterComposition, InversionOfAnEntryOutOfRangeClearsItsElement) {
  // The results match writing ±j at position |o[j]| and skipping entries that are 0 or beyond n:
  // {3, 1} sets element 1 to 2 and leaves element 2 at 0.
  EXPECT_EQ(raster_order_inversion(order_of({3, 1}).data()), order_of({2, 0}));
  EXPECT_EQ(raster_order_inversion(order_of({0, 1}).data()), order_of({2, 0}));
  long out[2];
  // Two longs cannot hold a two-axis order with its count.
  EXPECT_EQ(raster_order_inversion(out, 2, order_of({1, 2}).data()), nullptr);
}

// An image in orientation a brought to orientation b with the order
// raster_order_multiplication(o_a, inverse of o_b) must equal the normal image
// stored in b directly, for every pair, also with unequal axis lengths.
TEST(RasterComposition, BringingAnImageFromAToBEqualsStoringItInB) {
  const Order normal = {2, 5, 3};
  const std::vector<float> image = floats(15);
  // Keeps the 5 x 3 image in the given orientation by normalising with the inverse order over the
  // stored lengths, then checks that raster_normalization, given the normal lengths and the
  // number, restores it.
  auto store = [&](long number) {
    const Order o = raster_number2order(2, number);
    const Order inverse = raster_order_inversion(o.data());
    const Order dims = stored_dims(normal, o);
    std::vector<float> stored(image.size());
    int errval = -1;
    EXPECT_EQ(raster_order_normalization(stored.data(), image.data(), dims.data(), inverse.data(),
                                         sizeof(float), &errval),
              0);
    // Normalising it again must give the image back.
    std::vector<float> back(image.size());
    EXPECT_EQ(raster_normalization(back.data(), stored.data(), normal.data(), number, sizeof(float),
                                   &errval),
              0);
    EXPECT_EQ(back, image) << number;
    return stored;
  };
  for (long a = 1; a <= 8; ++a) {
    const std::vector<float> in_a = store(a);
    for (long b = 1; b <= 8; ++b) {
      const Order o_a = raster_number2order(2, a), o_b = raster_number2order(2, b);
      // Applies o_a, then undoes o_b; its number must be a times the inverse of b, and applying it
      // over b's stored lengths to the image kept in a must give the image kept in b, for all 64
      // pairs.
      const Order transform =
          raster_order_multiplication(o_a.data(), raster_order_inversion(o_b.data()).data());
      EXPECT_EQ(raster_order2number(transform.data()),
                raster_multiplication(a, raster_inversion(b)));
      const Order dims_b = stored_dims(normal, o_b);
      std::vector<float> moved(image.size());
      int errval = -1;
      ASSERT_EQ(raster_order_normalization(moved.data(), in_a.data(), dims_b.data(),
                                           transform.data(), sizeof(float), &errval),
                0);
      EXPECT_EQ(moved, store(b)) << a << " -> " << b;
    }
  }
}

TEST(RasterNormalization, TransposeAndHalfTurn) {
  // Orientation 5 is {2, 1}, a transpose, so the 3 x 2 store read column by column gives 1, 3, 5,
  // 2, 4, 6; orientation 4, {-1, -2}, reverses both axes and thus the whole sequence.
  const Order dims = {2, 3, 2};
  // Stored in orientation 5: a 2 x 3 array whose rows are the columns.
  const std::vector<float> stored = {1, 2, 3, 4, 5, 6};
  std::vector<float> out(6);
  int errval = -1;
  ASSERT_EQ(raster_normalization(out.data(), stored.data(), dims.data(), 5, sizeof(float), &errval),
            0);
  EXPECT_EQ(errval, 0);
  EXPECT_EQ(out, (std::vector<float>{1, 3, 5, 2, 4, 6}));
  ASSERT_EQ(raster_normalization(out.data(), stored.data(), dims.data(), 4, sizeof(float), &errval),
            0);
  EXPECT_EQ(out, (std::vector<float>{6, 5, 4, 3, 2, 1}));
}

TEST(RasterNormalization, InPlaceAndOverlappingArrays) {
  const Order dims = {2, 4, 3};
  std::vector<float> data = floats(12);
  const std::vector<float> original = data;
  // The identity in place leaves the data as it was; every other orientation, in place or written
  // two items past an overlapping source, must match the separate copy.
  ASSERT_EQ(raster_normalization(data.data(), data.data(), dims.data(), 1, sizeof(float), nullptr),
            0);
  EXPECT_EQ(data, original);
  for (long number = 2; number <= 8; ++number) {
    const Order o = raster_number2order(2, number);
    std::vector<float> expected(12);
    ASSERT_EQ(raster_normalization(expected.data(), original.data(), dims.data(), number,
                                   sizeof(float), nullptr),
              0);
    std::copy(original.begin(), original.end(), data.begin());
    ASSERT_EQ(
        raster_normalization(data.data(), data.data(), dims.data(), number, sizeof(float), nullptr),
        0);
    EXPECT_EQ(data, expected) << number;
    // Destination shifted by two items against the source.
    std::vector<float> buffer(14, 0.0f);
    std::copy(original.begin(), original.end(), buffer.begin());
    ASSERT_EQ(raster_normalization(buffer.data() + 2, buffer.data(), dims.data(), number,
                                   sizeof(float), nullptr),
              0);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), buffer.begin() + 2)) << number;
  }
}

// The fast copy against the item-by-item loop, for every orientation of one to
// four axes, axes of length 1, tiles cut at the edges and odd item sizes.
TEST(RasterNormalization, FastCopyEqualsItemByItemLoop) {
  // Shapes cover one to four axes, axes of length 1 and odd lengths such as 37 and 33; four axes
  // run only with 4-byte items, as their 384 orientations multiply the work.
  const std::vector<Order> shapes = {{1, 7},       {2, 37, 70},    {2, 1, 5},      {2, 64, 33},
                                     {3, 5, 1, 9}, {3, 33, 4, 35}, {4, 3, 4, 2, 5}};
  for (const Order& dims : shapes) {
    const long n = dims[0];
    for (std::size_t item : {1u, 2u, 3u, 4u, 8u, 12u}) {
      if (n == 4 && item != 4) continue;
      for (long number = 1; number <= raster_numbers(n); ++number) {
        const Order o = raster_number2order(n, number);
        const std::vector<unsigned char> src = pattern(count_of(dims) * item);
        std::vector<unsigned char> fast(src.size(), 0xAB);
        int errval = -1;
        ASSERT_EQ(raster_order_normalization(fast.data(), src.data(), dims.data(), o.data(), item,
                                             &errval),
                  0);
        ASSERT_EQ(fast, reference_normalization(src, dims, o, item))
            << "n=" << n << " dims " << dims[1] << " number " << number << " item " << item;
      }
    }
  }
}

// Large arrays take the streaming transpose; rows of odd length leave edges
// for the item-by-item tail of every tile.
TEST(RasterNormalization, LargeArraysEqualItemByItemLoop) {
  struct Case {
    Order dims;
    std::size_t item;
  };
  // 2048 x 2048 is square; 1028 x 1031 has rows of odd length and runs with 4- and 8-byte items.
  const Case cases[] = {{{2, 2048, 2048}, 4}, {{2, 1028, 1031}, 4}, {{2, 1028, 1031}, 8}};
  for (const Case& c : cases) {
    const std::vector<unsigned char> src = pattern(count_of(c.dims) * c.item);
    // Numbers 5 to 8 are the four orders that swap the two axes.
    for (long number = 5; number <= 8; ++number) {
      const Order o = raster_number2order(2, number);
      // Stored lengths under o and then under its inverse give back c.dims, e.g. 1028 x 1031.
      const Order dims = stored_dims(stored_dims(c.dims, o), raster_order_inversion(o.data()));
      std::vector<unsigned char> fast(src.size());
      ASSERT_EQ(raster_normalization(fast.data(), src.data(), dims.data(), number, c.item, nullptr),
                0);
      EXPECT_TRUE(fast == reference_normalization(src, dims, o, c.item))
          << "dims " << dims[1] << " x " << dims[2] << " item " << c.item << " number " << number;
    }
  }
}

TEST(RasterNormalization, ErrorValues) {
  std::vector<float> src = floats(6), dest(6);
  struct Case {
    Order dims;
    Order order;
    int errval;
  };
  // The rows give errval 1 for zero axes against a one-axis order, a negative length and 2^40 x
  // 2^40 items, and 2 for repeated, out-of-range or zero axes or an order shorter than the data.
  // rfind at position 0 checks that each message starts with the prefix.
  const Case cases[] = {
      {{0}, order_of({1}), 1},
      {{2, 3, -2}, order_of({1, 2}), 1},
      {{2, 3, 2}, order_of({1, 1}), 2},
      {{2, 3, 2}, order_of({1, 3}), 2},
      {{2, 3, 2}, order_of({0, 2}), 2},
      {{2, 3, 2}, order_of({2}), 2},
      {{2, 1L << 40, 1L << 40}, order_of({1, 2}), 1},
  };
  for (const Case& c : cases) {
    int errval = 0;
    testing::internal::CaptureStderr();
    EXPECT_EQ(raster_order_normalization(dest.data(), src.data(), c.dims.data(), c.order.data(),
                                         sizeof(float), &errval),
              -1);
    const std::string message = testing::internal::GetCapturedStderr();
    EXPECT_EQ(errval, c.errval);
    EXPECT_EQ(message.rfind("ERROR: raster_order_normalization:", 0), 0u) << message;
  }
  // A longer order whose first axes permute the dimensions is accepted.
  EXPECT_EQ(raster_order_normalization(dest.data(), src.data(), Order{2, 3, 2}.data(),
                                       order_of({2, 1, 3}).data(), sizeof(float), nullptr),
            0);
  int errval = 0;
  testing::internal::CaptureStderr();
  // 9 exceeds the eight two-axis orientations: errval 2 and a message naming the number.
  EXPECT_EQ(raster_normalization(dest.data(), src.data(), Order{2, 3, 2}.data(), 9, sizeof(float),
                                 &errval),
            -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "ERROR: raster_normalization: raster_number=9 bad raster configuration\n");
  EXPECT_EQ(errval, 2);
  // Zero items: nothing to copy.
  EXPECT_EQ(raster_normalization(dest.data(), src.data(), Order{2, 0, 2}.data(), 5, sizeof(float),
                                 &errval),
            0);
}

TEST(RasterNormalization, MissingPointersAreFaults) {
  float data[4] = {};
  const Order dims = {2, 2, 2}, order = order_of({1, 2});
  // Missing source, destination, order or dimension pointers end in the fatal path rather than an
  // error return; throws_fatal gets each call, stderr and the text the message must hold.
  EXPECT_TRUE(throws_fatal(
      [&] { raster_order_normalization(data, nullptr, dims.data(), order.data(), 4, nullptr); },
      stderr, "SEVERE ERROR: raster_order_normalization: Source pointer missing!"));
  EXPECT_TRUE(throws_fatal(
      [&] { raster_order_normalization(nullptr, data, dims.data(), order.data(), 4, nullptr); },
      stderr, "Destination pointer missing!"));
  EXPECT_TRUE(throws_fatal(
      [&] { raster_order_normalization(data, data, dims.data(), nullptr, 4, nullptr); }, stderr,
      "Order array  pointer missing!"));
  EXPECT_TRUE(throws_fatal([&] { raster_normalization(data, data, nullptr, 1, 4, nullptr); },
                           stderr,
                           "SEVERE ERROR: raster_normalization: Data dimension pointer missing!"));
}

TEST(RasterMatrix, MatrixOfAnOrder) {
  // Row j of the row-major matrix holds sign(o[j]) in column |o[j]|: {2, -1} gives rows {0, 1} and
  // {-1, 0}.
  EXPECT_EQ(raster_order2matrix(order_of({2, -1}).data()), (std::vector<double>{0, 1, -1, 0}));
  testing::internal::CaptureStderr();
  // An axis beyond n gives an empty matrix and a message; three doubles for a 2 x 2 matrix give a
  // mismatch.
  EXPECT_TRUE(raster_order2matrix(order_of({3, 1}).data()).empty());
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "ERROR: raster_order2matrix: order index out of bounds\n");
  double small[3];
  testing::internal::CaptureStderr();
  EXPECT_EQ(raster_order2matrix(small, 3, order_of({1, 2}).data()), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "ERROR: raster_order2matrix: dimension mismatch\n");
}

// Row-major matrices: M(y) = M(a) * M(x) for y = a * x, which the column-major
// product rule computes as raster_matrix_product(M(x), M(a)). The determinant
// agrees with the matrix's.
TEST(RasterMatrix, ProductAndDeterminantAgreeWithTheOrders) {
  for (long a = 1; a <= 48; ++a) {
    const Order o_a = raster_number2order(3, a);
    const std::vector<double> m_a = raster_order2matrix(o_a.data());
    // Cofactor expansion along the first row; a signed permutation matrix has determinant ±1, so
    // the cast to int is exact.
    const double det = m_a[0] * (m_a[4] * m_a[8] - m_a[5] * m_a[7]) -
                       m_a[1] * (m_a[3] * m_a[8] - m_a[5] * m_a[6]) +
                       m_a[2] * (m_a[3] * m_a[7] - m_a[4] * m_a[6]);
    EXPECT_EQ(raster_order_determinante(o_a.data()), static_cast<int>(det)) << a;
    for (long x = 1; x <= 48; ++x) {
      const Order o_x = raster_number2order(3, x);
      const std::vector<double> m_x = raster_order2matrix(o_x.data());
      const Order y = raster_order_multiplication(o_a.data(), o_x.data());
      ASSERT_EQ(raster_matrix_product(m_x.data(), m_a.data(), 3, 3, 3),
                raster_order2matrix(y.data()))
          << a << " " << x;
    }
  }
  // Non-square: (2 x 3) times (3 x 1), and the product written over a factor.
  const double A[6] = {1, 2, 3, 4, 5, 6}; // N = 2 rows, M = 3 columns
  double B[3] = {1, 0, -1};               // M = 3, L = 1
  // Read column-major, A is 2 x 3 with columns {1, 2}, {3, 4}, {5, 6}, so A * B = 1 * {1, 2} - 1 *
  // {5, 6} = {-4, -4}. The product may be written over B, but one double is too short for two
  // results.
  EXPECT_EQ(raster_matrix_product(A, B, 1, 3, 2), (std::vector<double>{-4, -4}));
  ASSERT_EQ(raster_matrix_product(B, 3, A, B, 1, 3, 2), B);
  EXPECT_EQ(B[0], -4);
  EXPECT_EQ(B[1], -4);
  double one[1];
  EXPECT_EQ(raster_matrix_product(one, 1, A, B, 1, 3, 2), nullptr);
}

TEST(RasterMatrix, PrintedMatrix) {
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  // M prints column-major: the title, then row 1 as M[0], M[2] and row 2 as M[1], M[3], each value
  // right-aligned in 14 columns and followed by a space, then a blank line.
  const double M[4] = {1, 0, -1, 2.5};
  EXPECT_EQ(raster_fprint_matrix(out, 2, 2, M, "T"), 0);
  std::rewind(out);
  char text[256] = {};
  const std::size_t length = std::fread(text, 1, sizeof text - 1, out);
  std::fclose(out);
  EXPECT_EQ(std::string(text, length), std::string("             T \n"
                                                   "             1             -1 \n"
                                                   "             0            2.5 \n"
                                                   "\n"));
}

TEST(RasterText, OrderAsText) {
  int errval = -1;
  // Axes are joined with commas; 7 bytes hold "1,-2,3" and its terminator, 6 give errval 9. {0}
  // gives the empty string, as does null, with errval 10.
  EXPECT_EQ(raster_order2str(order_of({1, -2, 3}).data(), &errval), "1,-2,3");
  EXPECT_EQ(errval, 0);
  char buffer[7];
  EXPECT_EQ(raster_order2str(buffer, sizeof buffer, order_of({1, -2, 3}).data(), &errval), buffer);
  EXPECT_STREQ(buffer, "1,-2,3");
  EXPECT_EQ(raster_order2str(buffer, 6, order_of({1, -2, 3}).data(), &errval), nullptr);
  EXPECT_EQ(errval, 9);
  EXPECT_EQ(raster_order2str(Order{0}.data(), &errval), "");
  EXPECT_EQ(raster_order2str(nullptr, &errval), "");
  EXPECT_EQ(errval, 10);
}

TEST(RasterHelpers, OverlapAndWrap) {
  char block[16] = {};
  // Ranges overlap when they share a byte: [0, 8) and [7, 15) do, [0, 8) and [8, 16) only touch, a
  // range inside another counts, and an empty range overlaps nothing.
  EXPECT_TRUE(ovlpchk(block, 8, block + 7, 8));
  EXPECT_FALSE(ovlpchk(block, 8, block + 8, 8));
  EXPECT_TRUE(ovlpchk(block + 4, 2, block, 16));
  EXPECT_FALSE(ovlpchk(block, 0, block, 16));
  const Order dims = {3, 4, 5, 6};
  Order wrap(4);
  // wrap[j] is the item step of axis |o[j]| in data of lengths 4, 5, 6, sign ignored: axis 3 steps
  // 4 * 5 = 20, axis 1 steps 1, axis 2 steps 4. Axis 4 does not exist, so the call fails and
  // clears wrap[1].
  EXPECT_EQ(order2wrap(wrap.data(), dims.data(), order_of({-3, 1, 2}).data()), 0);
  EXPECT_EQ(wrap, (Order{3, 20, 1, 4}));
  EXPECT_EQ(order2wrap(wrap.data(), dims.data(), order_of({4, 1, 2}).data()), -1);
  EXPECT_EQ(wrap[1], 0);
}

TEST(RasterHelpers, DebugTraceLeavesResultsAlone) {
  const Order dims = {2, 3, 2};
  const std::vector<float> stored = floats(6);
  std::vector<float> quiet(6), traced(6);
  ASSERT_EQ(raster_normalization(quiet.data(), stored.data(), dims.data(), 7, 4, nullptr), 0);
  // The trace flag persists between calls, so it is set back to 0 after the run; tracing prints to
  // stdout and leaves the result as in the quiet run.
  raster_debug(1);
  testing::internal::CaptureStdout();
  ASSERT_EQ(raster_normalization(traced.data(), stored.data(), dims.data(), 7, 4, nullptr), 0);
  const std::string trace = testing::internal::GetCapturedStdout();
  raster_debug(0);
  EXPECT_EQ(quiet, traced);
  EXPECT_NE(trace.find(" raster_normalization END (errval=0)\n"), std::string::npos);
  EXPECT_EQ(std::string(raster_version()).rfind("raster", 0), 0u);
}

TEST(RasterParse, NumbersAndAxisLists) {
  struct Case {
    long n;
    const char* text;
    Order expected;
    long tail; // characters read
  };
  // For two and three axes a lone value is an orientation number, negative for its inverse ("-6"
  // gives 7's order), and may be an expression such as "2+3" or "(2*3)"; a comma list names the
  // axes. tail counts the characters read, leaving " rest" unread, and the number form must agree.
  const Case cases[] = {
      {2, "5", order_of({2, 1}), 1},
      {2, "-6", order_of({-2, 1}), 2},
      {2, "-2", order_of({-1, 2}), 2},
      {2, "2,-1", order_of({2, -1}), 4},
      {3, "-3,1,2 rest", order_of({-3, 1, 2}), 6},
      {3, "2+3", order_of({2, 1, 3}), 3},
      {1, "-1", order_of({-1}), 2},
      {1, "2", order_of({-1}), 1},
      {0, "1", Order{0}, 1},
      {2, "(2*3)", order_of({2, -1}), 5},
  };
  for (const Case& c : cases) {
    const char* tail = nullptr;
    int errval = -1;
    EXPECT_EQ(raster_str2order(c.n, c.text, &tail, &errval), c.expected) << c.text;
    EXPECT_EQ(errval, 0) << c.text;
    EXPECT_EQ(tail - c.text, c.tail) << c.text;
    EXPECT_EQ(raster_str2number(c.n, c.text, nullptr, &errval),
              raster_order2number(c.expected.data()))
        << c.text;
  }
  // The buffer form needs n + 1 longs.
  long buffer[4];
  int errval = -1;
  EXPECT_EQ(raster_str2order(buffer, 4, 3, "3,-2,1", nullptr, &errval), buffer);
  EXPECT_EQ(Order(buffer, buffer + 4), order_of({3, -2, 1}));
}

TEST(RasterParse, ErrorValues) {
  struct Case {
    long n;
    const char* text;
    int errval;
  };
  // Each text must give an empty order with its errval and number 0; text that is not a number
  // gives a value above 1000.
  const Case cases[] = {
      {3, "1,1,2", 3}, {3, "1,4,2", 4}, {3, "1,3", 5}, {3, "2,1", 6},
      {2, "1,2,1", 7}, {2, "5,1", 7},   {2, "9", 8},   {3, "49", 8},
      {2, "0", 8},     {1, "-2", 4},    {0, "0", 4},   {2, "1,x", 1000 + 0},
  };
  for (const Case& c : cases) {
    int errval = 0;
    EXPECT_TRUE(raster_str2order(c.n, c.text, nullptr, &errval).empty()) << c.text;
    if (c.errval >= 1000)
      EXPECT_GT(errval, 1000) << c.text;
    else
      EXPECT_EQ(errval, c.errval) << c.text;
    EXPECT_EQ(raster_str2number(c.n, c.text, nullptr, &errval), 0) << c.text;
  }
  // Three longs are too short for three axes, giving errval 9 as in raster_order2str.
  long buffer[3];
  int errval = 0;
  EXPECT_EQ(raster_str2order(buffer, 3, 3, "1,2,3", nullptr, &errval), nullptr);
  EXPECT_EQ(errval, 9);
}
