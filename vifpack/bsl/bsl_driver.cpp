// bsl_driver: BSL header files as a format driver. Every memory of a BSL
// file becomes memory n of the file layer and every frame an image keyed by
// its frame number; the frames' pixels stay in the binary files and are read
// from the frame's position there when asked for. A BSL header has no magic
// bytes: this driver takes the files that no other driver recognises.
#include <cstdio>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "bslio.hpp"
#include "format_driver.hpp"

namespace {

// Closes a BSL stream on every path.
struct BslStream {
  int stream = -1;
  ~BslStream() {
    if (stream >= 0) close_bsl_file(stream);
  }
};

struct FramePlace {
  std::size_t file = 0; // index into the binary file names
  long position = 0;
  long length = 0;
};

class BslForeignFile final : public ForeignFile {
public:
  // Reads the memory and frame tables of an open BSL stream; false when a
  // frame description is unusable.
  bool fill(int bsl, ForeignOrder order) {
    const char* first = nullptr;
    const char* second = nullptr;
    if (read_bsl_file_headers(bsl, &first, &second) != 0) return false;
    General = {{"Title", first}, {"SubTitle", second}};
    long minmem = 0, maxmem = 0;
    if (bsl_memory_range(bsl, &minmem, &maxmem) != 0) return false;
    for (long memnum = minmem; memnum <= maxmem; ++memnum)
      if (!fill_memory(bsl, memnum, order)) return false;
    return true;
  }

  bool header(std::size_t, HeaderKeys& keys, std::string&) override {
    keys.clear();
    return true;
  }

  bool data(std::size_t k, std::span<unsigned char> buffer, std::string& error) override {
    const FramePlace& place = places_.at(k);
    if (buffer.size() != static_cast<std::size_t>(place.length)) {
      error = "frame length " + std::to_string(place.length) + " differs from its array";
      return false;
    }
    const std::string& name = files_[place.file];
    std::unique_ptr<FILE, FileCloser> file(std::fopen(name.c_str(), "rb"));
    if (!file) {
      error = "cannot open " + name;
      return false;
    }
    if (std::fseek(file.get(), place.position, SEEK_SET) != 0 ||
        std::fread(buffer.data(), 1, buffer.size(), file.get()) != buffer.size()) {
      error = name + " ends before frame " + std::to_string(Images[k].Number) + " (" +
              std::to_string(place.length) + " bytes at " + std::to_string(place.position) + ")";
      return false;
    }
    return true;
  }

  bool raw_place(std::size_t k, RawPlace& place) const override {
    const FramePlace& frame = places_.at(k);
    place.File = files_[frame.file];
    place.Given = givens_[frame.file];
    place.Key = "the binary file name of memory " + std::to_string(Images[k].Memory);
    place.Position = frame.position;
    place.Length = frame.length;
    return true;
  }

private:
  bool fill_memory(int bsl, long memnum, ForeignOrder order) {
    long minfra = 0, maxfra = 0;
    if (bsl_frame_range(bsl, memnum, &minfra, &maxfra) != 0) return false;
    for (long franum = minfra; franum <= maxfra; ++franum) {
      const BslDataSpec* frame = read_bsl_data_spec(bsl, memnum, franum);
      if (!frame || frame->Dim.size() < 3 || frame->BinaryFilePos < 0 || frame->BinaryFileLen <= 0)
        return false;
      if (files_.empty() || files_.back() != frame->BinaryFileName) {
        files_.push_back(frame->BinaryFileName);
        // The header gives the memory's file relative to its own directory.
        const std::string& name = frame->BinaryFileName;
        givens_.push_back(name.starts_with(directory_) ? name.substr(directory_.size()) : name);
      }
      ForeignImage image;
      image.Memory = memnum;
      image.Number = franum;
      image.Array = {frame->Dim[1], frame->Dim[2], ForeignType::Float32, order};
      Images.push_back(image);
      places_.push_back({files_.size() - 1, frame->BinaryFilePos, frame->BinaryFileLen});
    }
    return true;
  }

  std::vector<std::string> files_, givens_;
  std::vector<FramePlace> places_;

public:
  std::string directory_; // of the header file, with its trailing '/'
};

// The order of the frames' pixels: the machine's unless forced; false for a
// forced value that names no order.
bool frame_order(long forced, ForeignOrder& order) {
  if (forced == 0)
    order = ForeignOrder::Native;
  else if (forced == 1)
    order = ForeignOrder::Little;
  else if (forced == 2)
    order = ForeignOrder::Big;
  else
    return false;
  return true;
}

std::unique_ptr<ForeignFile> open_bsl(const char* fname, const ForeignOpenOptions& options,
                                      std::string& error) {
  ForeignOrder order{};
  if (!frame_order(options.InputByteOrder, order)) {
    error = "no byte order " + std::to_string(options.InputByteOrder);
    return nullptr;
  }
  BslStream bsl;
  bsl.stream = open_bsl_file(fname, "read");
  if (bsl.stream < 0) return nullptr;
  auto file = std::make_unique<BslForeignFile>();
  const std::string name = fname;
  const std::size_t slash = name.rfind('/');
  file->directory_ = slash == std::string::npos ? "" : name.substr(0, slash + 1);
  if (!file->fill(bsl.stream, order)) return nullptr;
  if (options.Trace) print_bsl_filetable(stdout, 4, 1);
  return file;
}

} // namespace

extern const FormatDriver bsl_driver{"BSL", nullptr, open_bsl, nullptr, nullptr};
