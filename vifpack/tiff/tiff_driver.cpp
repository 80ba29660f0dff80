// tiff_driver: TIFF files through libtiff, one image per page (directory).
// Pages of one grey sample per pixel are read: unsigned and signed integers
// of 8, 16 and 32 bits and floats of 32 and 64 bits, in strips or tiles, in
// any compression libtiff decodes. A page's ImageDescription that holds a
// JSON object (as kelo.convert writes it) gives the image's header keys.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "format_driver.hpp"

#ifdef KELO_FORMAT_LIBRARY
#include <tiffio.h>
#endif

namespace {

bool probe_tiff(std::span<const unsigned char> head) {
  using std::string_view;
  // The classic TIFF signatures in both byte orders, then the BigTIFF ones.
  return foreign_magic(head, string_view("II*\0", 4)) ||
         foreign_magic(head, string_view("MM\0*", 4)) ||
         foreign_magic(head, string_view("II+\0", 4)) ||
         foreign_magic(head, string_view("MM\0+", 4));
}

#ifdef KELO_FORMAT_LIBRARY

// libtiff's messages of one file, kept for the error of a failed call.
struct TiffMessages {
  // Only the latest error is kept: each new message replaces the one before.
  std::string last;
};

int keep_message(TIFF*, void* user, const char* module, const char* fmt, va_list ap) {
  // The message is cut at 511 characters and prefixed with the module name when libtiff gives one.
  char text[512];
  std::vsnprintf(text, sizeof text, fmt, ap);
  auto* messages = static_cast<TiffMessages*>(user);
  messages->last = module ? std::string(module) + ": " + text : text;
  return 1; // handled: nothing printed
}

// Warnings are dropped; they do not make a call fail.
int ignore_warning(TIFF*, void*, const char*, const char*, va_list) {
  return 1;
}

struct TiffCloser {
  void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};
struct OptionsFree {
  void operator()(TIFFOpenOptions* options) const { TIFFOpenOptionsFree(options); }
};

// Where a page's pixels lie: strips of RowsPerStrip rows or tiles.
struct Page {
  // width and length are in pixels. tile_width and tile_length are set only for tiled pages,
  // rows_per_strip only for striped ones.
  uint32_t width = 0, length = 0;
  bool tiled = false;
  uint32_t tile_width = 0, tile_length = 0, rows_per_strip = 0;
};

// The pixel type of a page from its sample format and bits; false for one
// that is not read.
bool pixel_type(uint16_t format, uint16_t bits, ForeignType& type) {
  struct Entry {
    uint16_t format, bits;
    ForeignType type;
  };
  static constexpr Entry table[] = {
      {SAMPLEFORMAT_UINT, 8, ForeignType::UInt8},
      {SAMPLEFORMAT_INT, 8, ForeignType::Int8},
      {SAMPLEFORMAT_UINT, 16, ForeignType::UInt16},
      {SAMPLEFORMAT_INT, 16, ForeignType::Int16},
      {SAMPLEFORMAT_UINT, 32, ForeignType::UInt32},
      {SAMPLEFORMAT_INT, 32, ForeignType::Int32},
      {SAMPLEFORMAT_IEEEFP, 32, ForeignType::Float32},
      {SAMPLEFORMAT_IEEEFP, 64, ForeignType::Float64},
  };
  // A linear search over the eight read types; for example, 16-bit IEEE floats match no entry and
  // give false.
  for (const Entry& e : table)
    if (e.format == format && e.bits == bits) {
      type = e.type;
      return true;
    }
  return false;
}

class TiffFile final : public ForeignFile {
public:
  bool open(const char* fname, std::string& error) {
    // If the options cannot be allocated, false is returned and error is left as it was.
    std::unique_ptr<TIFFOpenOptions, OptionsFree> options(TIFFOpenOptionsAlloc());
    if (!options) return false;
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), keep_message, messages_.get());
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), ignore_warning, nullptr);
    struct stat st;
    // When stat fails, file_size_ stays 0 and stored_bytes_hold rejects any page with stored
    // bytes.
    if (::stat(fname, &st) == 0) file_size_ = static_cast<unsigned long long>(st.st_size);
    tiff_.reset(TIFFOpenExt(fname, "r", options.get()));
    if (!tiff_) {
      error = messages_->last.empty() ? "not a readable TIFF file" : messages_->last;
      return false;
    }
    // Every directory is read in turn, and the first page that cannot be read fails the whole
    // open. TIFFReadDirectory returns 1 while it has read a further page.
    do {
      if (!add_page(error)) return false;
    } while (TIFFReadDirectory(tiff_.get()) == 1);
    return true;
  }

  bool header(std::size_t k, HeaderKeys& keys, std::string& error) override {
    // The keys are cleared first, so a failed select leaves none behind.
    keys.clear();
    if (!select(k, error)) return false;
    char* description = nullptr;
    if (TIFFGetField(tiff_.get(), TIFFTAG_IMAGEDESCRIPTION, &description) == 1 && description)
      foreign_json_keys(description, keys); // any other description is no header
    return true;
  }

  // The buffer must hold width × length items of the page's type, laid out row by row.
  bool data(std::size_t k, std::span<unsigned char> buffer, std::string& error) override {
    if (!select(k, error)) return false;
    const Page& page = pages_[k];
    const std::size_t item = foreign_type_size(Images[k].Array.Type);
    return page.tiled ? read_tiles(page, item, buffer, error)
                      : read_strips(page, item, buffer, error);
  }

private:
  // The latest libtiff message is appended in parentheses, for example "strip 3 cannot be read
  // (module: text)".
  bool fail(std::string& error, const std::string& what) {
    error = what;
    if (!messages_->last.empty()) error += " (" + messages_->last + ")";
    return false;
  }

  bool add_page(std::string& error) {
    TIFF* t = tiff_.get();
    // Pages are numbered from 1 in messages, and this number also becomes image.Number.
    const std::string where = "page " + std::to_string(Images.size() + 1);
    Page page;
    uint16_t bits = 0, samples = 1, format = SAMPLEFORMAT_UINT, planar = PLANARCONFIG_CONTIG;
    if (TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &page.width) != 1 ||
        TIFFGetField(t, TIFFTAG_IMAGELENGTH, &page.length) != 1)
      return fail(error, where + " has no image size");
    // Absent tags get libtiff's defaults.
    TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLEFORMAT, &format);
    TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &planar);
    // With one sample per pixel, the planar configuration does not change the layout, so it is not
    // checked.
    if (samples != 1)
      return fail(error, where + " has " + std::to_string(samples) +
                             " samples per pixel; only grey-value images are read");
    ForeignImage image;
    image.Number = static_cast<long>(Images.size()) + 1;
    if (!pixel_type(format, bits, image.Array.Type))
      return fail(error, where + " has samples of " + std::to_string(bits) + " bits in format " +
                             std::to_string(format) + ", which are not read");
    if (page.width == 0 || page.length == 0)
      return fail(error, where + " is empty (" + std::to_string(page.width) + " x " +
                             std::to_string(page.length) + ")");
    image.Array.Dim_1 = page.width;
    image.Array.Dim_2 = page.length;
    std::size_t bytes = 0;
    // bytes is the size of the whole array; false means it does not fit into size_t.
    if (!image.Array.bytes(bytes)) return fail(error, where + " is too large");
    page.tiled = TIFFIsTiled(t) != 0;
    if (page.tiled) {
      if (TIFFGetField(t, TIFFTAG_TILEWIDTH, &page.tile_width) != 1 ||
          TIFFGetField(t, TIFFTAG_TILELENGTH, &page.tile_length) != 1 || page.tile_width == 0 ||
          page.tile_length == 0)
        return fail(error, where + " has no valid tile size");
    } else {
      TIFFGetFieldDefaulted(t, TIFFTAG_ROWSPERSTRIP, &page.rows_per_strip);
      // Clamped into 1..length: 0 becomes 1 and a value above length becomes length, so the page
      // is read as one strip.
      page.rows_per_strip = std::min(std::max<uint32_t>(page.rows_per_strip, 1), page.length);
    }
    if (!stored_bytes_hold(bytes)) return fail(error, where + " has less data than its size needs");
    // Images and pages_ are pushed together, so index k names the same page in both.
    Images.push_back(image);
    pages_.push_back(page);
    return true;
  }

  // The stored bytes of the current page (its strips or tiles) lie in the
  // file and can hold an array of bytes: all of it uncompressed, at most
  // MaxRatio times as much compressed. Checked before the array is allocated.
  bool stored_bytes_hold(std::size_t bytes) {
    // For an 8 MiB array, compressed data must store at least 2048 bytes; uncompressed data must
    // store all 8 MiB.
    constexpr unsigned long long MaxRatio = 4096;
    TIFF* t = tiff_.get();
    const uint32_t pieces = TIFFIsTiled(t) ? TIFFNumberOfTiles(t) : TIFFNumberOfStrips(t);
    unsigned long long stored = 0;
    for (uint32_t k = 0; k < pieces; ++k) {
      stored += TIFFGetStrileByteCount(t, k);
      // Stops as soon as the sum passes the file size, so the sum of many counts cannot overflow.
      if (stored > file_size_) return false;
    }
    uint16_t compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, &compression);
    const unsigned long long ratio = compression == COMPRESSION_NONE ? 1 : MaxRatio;
    return stored >= bytes / ratio;
  }

  bool select(std::size_t k, std::string& error) {
    // Clearing the last message here means fail reports only libtiff messages from this call.
    messages_->last.clear();
    if (TIFFCurrentDirectory(tiff_.get()) == k) return true;
    // Page numbers above 0xFFFFFFFE are refused before they are narrowed to tdir_t.
    if (k > 0xFFFF'FFFEu || TIFFSetDirectory(tiff_.get(), static_cast<tdir_t>(k)) != 1)
      return fail(error, "cannot go to page " + std::to_string(k + 1));
    return true;
  }

  // Strips hold whole rows: each is decoded straight into its place.
  bool read_strips(const Page& page, std::size_t item, std::span<unsigned char> buffer,
                   std::string& error) {
    TIFF* t = tiff_.get();
    const std::size_t row_bytes = std::size_t{page.width} * item;
    for (uint32_t row = 0; row < page.length; row += page.rows_per_strip) {
      // The last strip may be shorter: with length 100 and 32 rows per strip, strips start at rows
      // 0, 32, 64 and 96, and the last holds 4 rows.
      const uint32_t rows = std::min(page.rows_per_strip, page.length - row);
      const std::size_t offset = std::size_t{row} * row_bytes,
                        bytes = std::size_t{rows} * row_bytes;
      const tstrip_t strip = TIFFComputeStrip(t, row, 0);
      const tmsize_t got =
          TIFFReadEncodedStrip(t, strip, buffer.data() + offset, static_cast<tmsize_t>(bytes));
      // A short read also fails, since the part of the buffer it did not reach would hold stale
      // bytes.
      if (got < 0 || static_cast<std::size_t>(got) != bytes)
        return fail(error, "strip " + std::to_string(strip) + " cannot be read");
    }
    return true;
  }

  // Tiles may reach over the page's edge: each is decoded whole and its part
  // inside the page copied.
  bool read_tiles(const Page& page, std::size_t item, std::span<unsigned char> buffer,
                  std::string& error) {
    TIFF* t = tiff_.get();
    const tmsize_t tile_bytes = TIFFTileSize(t);
    const std::size_t tile_row = std::size_t{page.tile_width} * item;
    // Each of the tile's rows must fit into TIFFTileSize, or the copy below would read past the
    // tile buffer.
    if (tile_bytes <= 0 || static_cast<std::size_t>(tile_bytes) / page.tile_length < tile_row)
      return fail(error, "tiles of invalid size");
    // One scratch tile, reused for every tile of the page.
    std::vector<unsigned char> tile(static_cast<std::size_t>(tile_bytes));
    const std::size_t row_bytes = std::size_t{page.width} * item;
    for (uint32_t y = 0; y < page.length; y += page.tile_length)
      for (uint32_t x = 0; x < page.width; x += page.tile_width) {
        const ttile_t index = TIFFComputeTile(t, x, y, 0, 0);
        if (TIFFReadEncodedTile(t, index, tile.data(), tile_bytes) < 0)
          return fail(error, "tile " + std::to_string(index) + " cannot be read");
        const uint32_t rows = std::min(page.tile_length, page.length - y);
        // Edge tiles are clipped: with width 100 and tiles 64 wide, the second column copies 36
        // items from each row.
        const std::size_t copy = std::size_t{std::min(page.tile_width, page.width - x)} * item;
        for (uint32_t r = 0; r < rows; ++r)
          std::memcpy(buffer.data() + (std::size_t{y} + r) * row_bytes + std::size_t{x} * item,
                      tile.data() + std::size_t{r} * tile_row, copy);
      }
    return true;
  }

  // On the heap, so the address handed to libtiff as user data stays fixed. Declared before tiff_,
  // so it is destroyed after TIFFClose runs.
  std::unique_ptr<TiffMessages> messages_ = std::make_unique<TiffMessages>();
  std::unique_ptr<TIFF, TiffCloser> tiff_;
  std::vector<Page> pages_;
  unsigned long long file_size_ = 0;
};

std::unique_ptr<ForeignFile> open_tiff(const char* fname, const ForeignOpenOptions&,
                                       std::string& error) {
  auto file = std::make_unique<TiffFile>();
  if (!file->open(fname, error)) return nullptr;
  return file;
}

#else
// Without libtiff, files are still recognised by probe_tiff but cannot be opened.
constexpr ForeignOpen open_tiff = nullptr;
#endif

} // namespace

extern const FormatDriver tiff_driver{"TIFF", probe_tiff, open_tiff, nullptr, nullptr};
