// raster_reorder: copies an n-dimensional array stored in some orientation into
// the normal orientation.
//
// Index systems: the source is read in storage order, stored axis j (1-based)
// varying with source stride s_j = product of the stored lengths before j.
// Stored axis j runs along normal axis k = |o_j|, so in the destination it
// moves with stride d_j = sign(o_j) * W_k, W_k = product of data_dim[1 ... k-1];
// a reversed axis starts at the far end of its normal axis. The reference loop
// reorder_raster visits the source item by item; the fast path below produces
// the same destination with block copies, reversed runs and tiled transposes.
#include "fatal.hpp"
#include "message.hpp"
#include "raster.hpp"
#include "raster_internal.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr const char* OrderRoutine = "ERROR: raster_order_normalization:";
constexpr const char* NumberRoutine = "ERROR: raster_normalization:";
constexpr const char* NoMemory = "cannot allocate memory";

unsigned long magnitude(long v) {
  return v < 0 ? 0UL - static_cast<unsigned long>(v) : static_cast<unsigned long>(v);
}

[[noreturn]] void severe(const char* routine, const char* what) {
  fatal_exit(stderr, "SEVERE %s %s\n", routine, what);
}

using raster_detail::set_error;

template <class T> bool try_resize(std::vector<T>& v, std::size_t count) {
  try {
    v.resize(count);
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

// True when the first n entries of order are a signed permutation of 1 ... n.
bool is_signed_permutation(const long* order, long n, std::vector<unsigned char>& seen) {
  if (order[0] < n) return false;
  std::fill(seen.begin(), seen.end(), 0);
  for (long j = 1; j <= n; ++j) {
    const unsigned long k = magnitude(order[j]);
    if (k < 1 || k > static_cast<unsigned long>(n) || seen[k]) return false;
    seen[k] = 1;
  }
  return true;
}

bool is_identity(const long* order, long n) {
  for (long j = 1; j <= n; ++j)
    if (order[j] != j) return false;
  return true;
}

// One axis of the copy: length, destination and source stride in items.
struct Axis {
  std::ptrdiff_t length;
  std::ptrdiff_t dest_step;
  std::ptrdiff_t src_step;
};

#if defined(__SSE2__)
// Stores 16 bytes; streaming stores bypass the cache, which pays off when the
// destination is much larger than the cache and is written line by line.
template <bool Stream> inline void store16(unsigned char* d, __m128i v) {
  if constexpr (Stream)
    _mm_stream_si128(reinterpret_cast<__m128i*>(d), v);
  else
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d), v);
}

// 4 x 4 blocks of 4-byte items: four source rows (along axis t) are loaded,
// transposed in registers and stored as four destination runs of four items,
// reversed when the destination runs backwards along t.
template <bool Reverse, bool Stream>
void transpose_block4(unsigned char* dest, const unsigned char* src, std::ptrdiff_t a_dest,
                      std::ptrdiff_t t_src) {
  const __m128i r0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
  const __m128i r1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + t_src));
  const __m128i r2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 2 * t_src));
  const __m128i r3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 3 * t_src));
  const __m128i t0 = _mm_unpacklo_epi32(r0, r1);
  const __m128i t1 = _mm_unpacklo_epi32(r2, r3);
  const __m128i t2 = _mm_unpackhi_epi32(r0, r1);
  const __m128i t3 = _mm_unpackhi_epi32(r2, r3);
  __m128i c[4] = {_mm_unpacklo_epi64(t0, t1), _mm_unpackhi_epi64(t0, t1),
                  _mm_unpacklo_epi64(t2, t3), _mm_unpackhi_epi64(t2, t3)};
  for (int k = 0; k < 4; ++k) {
    if constexpr (Reverse)
      store16<Stream>(dest + k * a_dest - 12, _mm_shuffle_epi32(c[k], _MM_SHUFFLE(0, 1, 2, 3)));
    else
      store16<Stream>(dest + k * a_dest, c[k]);
  }
}

// The same with 2 x 2 blocks of 8-byte items.
template <bool Reverse, bool Stream>
void transpose_block8(unsigned char* dest, const unsigned char* src, std::ptrdiff_t a_dest,
                      std::ptrdiff_t t_src) {
  const __m128i r0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
  const __m128i r1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + t_src));
  __m128i c[2] = {_mm_unpacklo_epi64(r0, r1), _mm_unpackhi_epi64(r0, r1)};
  for (int k = 0; k < 2; ++k) {
    if constexpr (Reverse)
      store16<Stream>(dest + k * a_dest - 8, _mm_shuffle_epi32(c[k], _MM_SHUFFLE(1, 0, 3, 2)));
    else
      store16<Stream>(dest + k * a_dest, c[k]);
  }
}
#endif

// Copy of one item; Size 0 means an item size known only at run time.
template <std::size_t Size> struct ItemCopy {
  std::size_t runtime_size;
  std::size_t bytes() const {
    if constexpr (Size != 0)
      return Size;
    else
      return runtime_size;
  }
  void one(unsigned char* d, const unsigned char* s) const { std::memcpy(d, s, bytes()); }
};

// Tiles of the transposing copy, in items: TileI along the source's fastest
// axis, TileJ along the destination's.
constexpr std::ptrdiff_t TileI = 32;
constexpr std::ptrdiff_t TileJ = 16;
// Arrays from this size on are written with streaming stores when transposed.
constexpr std::size_t StreamingBytes = std::size_t{4} << 20;

// The destination position, source position and axes of a copy, with the
// innermost one or two axes handled by a kernel and the rest by an odometer.
template <std::size_t Size> class FastReorder {
public:
  FastReorder(ItemCopy<Size> item, std::vector<Axis>& axes, std::size_t total_bytes)
      : item_(item), axes_(axes), total_bytes_(total_bytes) {}

  void run(unsigned char* dest, const unsigned char* src) {
    if (axes_.empty()) {
      item_.one(dest, src);
      return;
    }
    // Either the first stored axis runs along the destination's fastest axis
    // (row copies or reversals), or it is transposed with the stored axis that
    // does.
    kernel_axis_ = 0;
    const std::ptrdiff_t first = axes_[0].dest_step;
    if (first != 1 && first != -1) {
      for (std::size_t k = 1; k < axes_.size(); ++k)
        if (axes_[k].dest_step == 1 || axes_[k].dest_step == -1) kernel_axis_ = k;
    }
    walk(dest, src);
#if defined(__SSE2__)
    if (stream_) _mm_sfence();
#endif
  }

private:
  // Visits every combination of the axes not handled by the kernel.
  void walk(unsigned char* dest, const unsigned char* src) {
    const std::size_t b = item_.bytes();
    std::vector<std::ptrdiff_t> index(axes_.size(), 0);
    std::vector<std::size_t> outer;
    for (std::size_t k = 1; k < axes_.size(); ++k)
      if (k != kernel_axis_) outer.push_back(k);
    for (;;) {
      kernel(dest, src);
      std::size_t level = 0;
      for (; level < outer.size(); ++level) {
        const Axis& axis = axes_[outer[level]];
        dest += axis.dest_step * static_cast<std::ptrdiff_t>(b);
        src += axis.src_step * static_cast<std::ptrdiff_t>(b);
        if (++index[level] < axis.length) break;
        dest -= axis.dest_step * axis.length * static_cast<std::ptrdiff_t>(b);
        src -= axis.src_step * axis.length * static_cast<std::ptrdiff_t>(b);
        index[level] = 0;
      }
      if (level == outer.size()) return;
    }
  }

  void kernel(unsigned char* dest, const unsigned char* src) {
    const Axis& first = axes_[0];
    if (kernel_axis_ == 0) {
      if (first.dest_step == 1)
        std::memcpy(dest, src, static_cast<std::size_t>(first.length) * item_.bytes());
      else if (first.dest_step == -1)
        reversed(dest, src, first.length);
      else
        strided(dest, src, first);
      return;
    }
    transpose(dest, src, first, axes_[kernel_axis_]);
  }

  void reversed(unsigned char* dest, const unsigned char* src, std::ptrdiff_t length) const {
    const std::ptrdiff_t b = static_cast<std::ptrdiff_t>(item_.bytes());
    for (std::ptrdiff_t i = 0; i < length; ++i)
      item_.one(dest - i * b, src + i * b);
  }

  void strided(unsigned char* dest, const unsigned char* src, const Axis& a) const {
    const std::ptrdiff_t b = static_cast<std::ptrdiff_t>(item_.bytes());
    for (std::ptrdiff_t i = 0; i < a.length; ++i)
      item_.one(dest + i * a.dest_step * b, src + i * b);
  }

  // Axis a is contiguous in the source, axis t (nearly) in the destination;
  // the copy runs in square tiles so that both sides stay in cache.
  void transpose(unsigned char* dest, const unsigned char* src, const Axis& a, const Axis& t) {
    stream_ = use_streaming(dest, a, t);
    for (std::ptrdiff_t i0 = 0; i0 < a.length; i0 += TileI) {
      const std::ptrdiff_t i1 = std::min(i0 + TileI, a.length);
      for (std::ptrdiff_t j0 = 0; j0 < t.length; j0 += TileJ) {
        const std::ptrdiff_t j1 = std::min(j0 + TileJ, t.length);
        transpose_tile(dest, src, a, t, i0, i1, j0, j1);
      }
    }
  }

  void transpose_tile(unsigned char* dest, const unsigned char* src, const Axis& a, const Axis& t,
                      std::ptrdiff_t i0, std::ptrdiff_t i1, std::ptrdiff_t j0,
                      std::ptrdiff_t j1) const {
#if defined(__SSE2__)
    if constexpr (Size == 4 || Size == 8) {
      constexpr std::ptrdiff_t B = 16 / Size; // block side
      const std::ptrdiff_t i_end = i0 + (i1 - i0) / B * B;
      const std::ptrdiff_t j_end = j0 + (j1 - j0) / B * B;
      const bool reverse = t.dest_step != 1;
      if (stream_ && reverse)
        transpose_blocks<true, B, true>(dest, src, a, t, i0, i_end, j0, j_end);
      else if (stream_)
        transpose_blocks<false, B, true>(dest, src, a, t, i0, i_end, j0, j_end);
      else if (reverse)
        transpose_blocks<true, B, false>(dest, src, a, t, i0, i_end, j0, j_end);
      else
        transpose_blocks<false, B, false>(dest, src, a, t, i0, i_end, j0, j_end);
      transpose_items(dest, src, a, t, i0, i_end, j_end, j1);
      transpose_items(dest, src, a, t, i_end, i1, j0, j1);
      return;
    }
#endif
    transpose_items(dest, src, a, t, i0, i1, j0, j1);
  }

#if defined(__SSE2__)
  template <bool Reverse, std::ptrdiff_t B, bool Stream>
  void transpose_blocks(unsigned char* dest, const unsigned char* src, const Axis& a, const Axis& t,
                        std::ptrdiff_t i0, std::ptrdiff_t i1, std::ptrdiff_t j0,
                        std::ptrdiff_t j1) const {
    constexpr std::ptrdiff_t b = static_cast<std::ptrdiff_t>(Size);
    const std::ptrdiff_t a_dest = a.dest_step * b;
    const std::ptrdiff_t t_dest = t.dest_step * b;
    const std::ptrdiff_t t_src = t.src_step * b;
    for (std::ptrdiff_t i = i0; i < i1; i += B)
      for (std::ptrdiff_t j = j0; j < j1; j += B) {
        const unsigned char* s = src + i * b + j * t_src;
        unsigned char* d = dest + i * a_dest + j * t_dest;
        if constexpr (B == 4)
          transpose_block4<Reverse, Stream>(d, s, a_dest, t_src);
        else
          transpose_block8<Reverse, Stream>(d, s, a_dest, t_src);
      }
  }
#endif

  void transpose_items(unsigned char* dest, const unsigned char* src, const Axis& a, const Axis& t,
                       std::ptrdiff_t i0, std::ptrdiff_t i1, std::ptrdiff_t j0,
                       std::ptrdiff_t j1) const {
    const std::ptrdiff_t b = static_cast<std::ptrdiff_t>(item_.bytes());
    const std::ptrdiff_t a_dest = a.dest_step * b;
    const std::ptrdiff_t t_dest = t.dest_step * b;
    const std::ptrdiff_t t_src = t.src_step * b;
    for (std::ptrdiff_t i = i0; i < i1; ++i) {
      const unsigned char* s = src + i * b + j0 * t_src;
      unsigned char* d = dest + i * a_dest + j0 * t_dest;
      for (std::ptrdiff_t j = j0; j < j1; ++j) {
        item_.one(d, s);
        s += t_src;
        d += t_dest;
      }
    }
  }

  // Streaming stores need every 16-byte block store aligned and a large array.
  bool use_streaming(const unsigned char* dest, const Axis& a, const Axis& t) const {
#if defined(__SSE2__)
    if constexpr (Size == 4 || Size == 8) {
      const std::ptrdiff_t first = t.dest_step == 1 ? 0 : -(16 - static_cast<std::ptrdiff_t>(Size));
      return total_bytes_ >= StreamingBytes &&
             (a.dest_step * static_cast<std::ptrdiff_t>(Size)) % 16 == 0 &&
             reinterpret_cast<std::uintptr_t>(dest + first) % 16 == 0;
    }
#endif
    (void)dest, (void)a, (void)t;
    return false;
  }

  ItemCopy<Size> item_;
  std::vector<Axis>& axes_;
  std::size_t total_bytes_ = 0;
  bool stream_ = false;
  std::size_t kernel_axis_ = 0;
};

template <std::size_t Size>
void fast_reorder(unsigned char* dest, const unsigned char* src, std::size_t item,
                  std::vector<Axis>& axes, std::size_t total_bytes) {
  FastReorder<Size> reorder(ItemCopy<Size>{item}, axes, total_bytes);
  reorder.run(dest, src);
}

// Axes of length 1 are dropped; neighbouring stored axes that continue each
// other in both arrays are merged into one longer axis.
void simplify_axes(std::vector<Axis>& axes) {
  std::size_t kept = 0;
  for (const Axis& axis : axes) {
    if (axis.length == 1) continue;
    if (kept > 0) {
      Axis& last = axes[kept - 1];
      if (last.dest_step * last.length == axis.dest_step &&
          last.src_step * last.length == axis.src_step) {
        last.length *= axis.length;
        continue;
      }
    }
    axes[kept++] = axis;
  }
  axes.resize(kept);
}

void print_work_arrays(const std::vector<long>& IS, const std::vector<long>& ILoop,
                       const std::vector<long>& IInc, const std::vector<long>& IWrap) {
  const long n = IS[0];
  for (long j = 1; j <= n; ++j)
    std::printf(" axis %ld: IS = %ld, ILoop = %ld, IInc = %ld, IWrap = %ld\n", j, IS[j], ILoop[j],
                IInc[j], IWrap[j]);
}

// Product of the lengths with overflow checks; false for a negative length
// or a total that does not fit into the address space.
bool element_count(const long* data_dim, std::size_t item, std::size_t& count) {
  std::size_t product = 1;
  for (long k = 1; k <= data_dim[0]; ++k) {
    if (data_dim[k] < 0) return false;
    if (__builtin_mul_overflow(product, static_cast<std::size_t>(data_dim[k]), &product))
      return false;
  }
  std::size_t bytes = 0;
  if (__builtin_mul_overflow(product, item, &bytes) || bytes > PTRDIFF_MAX || product > PTRDIFF_MAX)
    return false;
  count = product;
  return true;
}

int order_normalization(void* dest, const void* src, const long* data_dim, const long* order,
                        std::size_t item, int* perrval) {
  if (!data_dim) severe(OrderRoutine, "Data dimension pointer missing!");
  if (!order) severe(OrderRoutine, "Order array  pointer missing!");
  if (!dest) severe(OrderRoutine, "Destination pointer missing!");
  if (!src) severe(OrderRoutine, "Source pointer missing!");

  const long n = data_dim[0];
  std::size_t count = 0;
  if (n <= 0 || !element_count(data_dim, item, count)) {
    message_printf(MessageLevel::Error, "%s %s %s\n", OrderRoutine, "data_dim",
                   "no or zero dimension");
    set_error(perrval, RASTER_NO_DIMENSION);
    return -1;
  }

  std::vector<long> IS, IInc, ILoop, IWrap;
  std::vector<unsigned char> seen;
  const std::size_t elements = static_cast<std::size_t>(n) + 1;
  const std::pair<std::vector<long>*, const char*> work[] = {
      {&IS, "IS"}, {&IInc, "IInc"}, {&ILoop, "ILoop"}, {&IWrap, "IWrap"}};
  for (const auto& [array, name] : work) {
    if (!try_resize(*array, elements)) {
      message_printf(MessageLevel::Error, "%s %s %s\n", OrderRoutine, name, NoMemory);
      set_error(perrval, RASTER_NO_MEMORY);
      return -1;
    }
  }
  if (!try_resize(seen, elements)) {
    message_printf(MessageLevel::Error, "%s %s %s\n", OrderRoutine, "I", NoMemory);
    set_error(perrval, RASTER_NO_MEMORY);
    return -1;
  }
  if (!is_signed_permutation(order, n, seen)) {
    message_printf(MessageLevel::Error, "%s %s\n", OrderRoutine, "bad raster configuration");
    set_error(perrval, RASTER_BAD_ORDER);
    return -1;
  }

  const bool identity = is_identity(order, n);
  if (src == dest && identity) {
    set_error(perrval, 0);
    return 0;
  }
  if (count == 0 || item == 0) {
    set_error(perrval, 0);
    return 0;
  }

  const std::size_t bytes = count * item;
  std::vector<unsigned char> source_copy;
  const unsigned char* source = static_cast<const unsigned char*>(src);
  if (ovlpchk(dest, bytes, src, bytes)) {
    if (!try_resize(source_copy, bytes)) {
      message_printf(MessageLevel::Error, "%s %s %s\n", OrderRoutine, "source copy", NoMemory);
      set_error(perrval, RASTER_NO_MEMORY);
      return -1;
    }
    std::memcpy(source_copy.data(), src, bytes);
    source = source_copy.data();
  }

  // Work arrays of the stored axes, as the reference loop uses them.
  IS[0] = IInc[0] = ILoop[0] = IWrap[0] = n;
  for (long j = 1; j <= n; ++j) {
    const long o = order[j];
    const long k = static_cast<long>(magnitude(o));
    ILoop[j] = data_dim[k];
    IS[j] = o > 0 ? 1 : data_dim[k];
    IInc[j] = o > 0 ? 1 : -1;
    long wrap = 1;
    for (long i = 1; i < k; ++i)
      wrap *= data_dim[i];
    IWrap[j] = wrap;
  }
  if (raster_detail::debug_flag()) print_work_arrays(IS, ILoop, IInc, IWrap);

  std::vector<Axis> axes;
  if (!try_resize(axes, static_cast<std::size_t>(n))) {
    message_printf(MessageLevel::Error, "%s %s %s\n", OrderRoutine, "I", NoMemory);
    set_error(perrval, RASTER_NO_MEMORY);
    return -1;
  }
  std::ptrdiff_t start = 0;
  std::ptrdiff_t src_step = 1;
  for (long j = 1; j <= n; ++j) {
    axes[j - 1] = Axis{ILoop[j], IInc[j] * IWrap[j], src_step};
    start += (IS[j] - 1) * IWrap[j];
    src_step *= ILoop[j];
  }
  simplify_axes(axes);

  unsigned char* target = static_cast<unsigned char*>(dest) + start * item;
  try {
    switch (item) {
    case 1:
      fast_reorder<1>(target, source, item, axes, bytes);
      break;
    case 2:
      fast_reorder<2>(target, source, item, axes, bytes);
      break;
    case 4:
      fast_reorder<4>(target, source, item, axes, bytes);
      break;
    case 8:
      fast_reorder<8>(target, source, item, axes, bytes);
      break;
    default:
      fast_reorder<0>(target, source, item, axes, bytes);
      break;
    }
  } catch (const std::exception&) {
    message_printf(MessageLevel::Error, "%s %s %s\n", OrderRoutine, "I", NoMemory);
    set_error(perrval, RASTER_NO_MEMORY);
    return -1;
  }
  set_error(perrval, 0);
  return 0;
}

} // namespace

int raster_order_normalization(void* dest, const void* src, const long* data_dim, const long* order,
                               std::size_t item, int* perrval) {
  const bool debug = raster_detail::debug_flag() != 0;
  if (debug) std::printf(" raster_order_normalization BEGIN\n");
  int errval = 0;
  const int status = order_normalization(dest, src, data_dim, order, item, &errval);
  set_error(perrval, errval);
  if (debug) std::printf(" raster_order_normalization END (errval=%d)\n", errval);
  return status;
}

int raster_normalization(void* dest, const void* src, const long* data_dim, long raster_number,
                         std::size_t item, int* perrval) {
  const bool debug = raster_detail::debug_flag() != 0;
  if (debug) std::printf(" raster_normalization BEGIN\n");
  if (!data_dim) severe(NumberRoutine, "Data dimension pointer missing!");
  int errval = 0;
  int status = 0;
  const long n = data_dim[0];
  std::vector<long> order;
  if (n <= 0) {
    message_printf(MessageLevel::Error, "%s %s %s\n", NumberRoutine, "data_dim",
                   "no or zero dimension");
    errval = RASTER_NO_DIMENSION;
    status = -1;
  } else if (!try_resize(order, static_cast<std::size_t>(n) + 1)) {
    message_printf(MessageLevel::Error, "%s %s %s\n", NumberRoutine, "order", NoMemory);
    errval = RASTER_NO_MEMORY;
    status = -1;
  } else if (!raster_number2order(order.data(), order.size(), n, raster_number)) {
    message_printf(MessageLevel::Error, "%s raster_number=%ld %s\n", NumberRoutine, raster_number,
                   "bad raster configuration");
    errval = RASTER_BAD_ORDER;
    status = -1;
  } else {
    status = raster_order_normalization(dest, src, data_dim, order.data(), item, &errval);
  }
  set_error(perrval, errval);
  if (debug) std::printf(" raster_normalization END (errval=%d)\n", errval);
  return status;
}

void reorder_raster(long n, void* dest, const void** pps, std::size_t item, long* I, const long* IS,
                    const long* ILoop, const long* IInc, const long* IWrap) {
  if (!dest || !pps || !*pps || !I || !IS || !ILoop || !IInc || !IWrap) {
    fatal_exit(stderr, "SEVERE %s %s\n", "ERROR: reorder_raster:", "pointer missing!");
  }
  if (n <= 0) {
    std::ptrdiff_t offset = 0;
    for (long j = 1; j <= I[0]; ++j)
      offset += (I[j] - 1) * IWrap[j];
    const unsigned char* source = static_cast<const unsigned char*>(*pps);
    std::memcpy(static_cast<unsigned char*>(dest) + offset * static_cast<std::ptrdiff_t>(item),
                source, item);
    *pps = source + item;
    return;
  }
  I[n] = IS[n];
  for (long loop = 0; loop < ILoop[n]; ++loop) {
    reorder_raster(n - 1, dest, pps, item, I, IS, ILoop, IInc, IWrap);
    I[n] += IInc[n];
  }
}
