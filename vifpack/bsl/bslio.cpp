// bslio: parsing of BSL header files into memories and frames.
#include "bslio.hpp"
#include "ascii.hpp"
#include "fatal.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <strings.h>
#include <unistd.h>

namespace {

constexpr size_t MaxBslNameLen = 512; // a header file name must be shorter
constexpr long FloatBytes = 4;
// Frames of one header file. Every frame costs an entry here and a block in
// the file layer's table, so an indicator cannot ask for arbitrarily many.
constexpr long MaxBslFrames = 1L << 20;

// The open header files. Slots are taken and given back under the lock; an
// entry itself is used by the caller that opened it only.
std::array<std::unique_ptr<BslFile>, MaxBslFiles> BslTable;
std::mutex BslTableLock;
// Set by the first open: the listing says when no file was ever opened.
std::atomic<bool> bsl_table_initialized{false};

BslFile* open_entry(int stream) {
  if (stream < 0 || stream >= MaxBslFiles) return nullptr;
  const std::lock_guard<std::mutex> hold(BslTableLock);
  BslFile* file = BslTable[stream].get();
  return file && file->Channel ? file : nullptr;
}

long machine_byteorder() {
  const uint16_t one = 1;
  unsigned char first;
  std::memcpy(&first, &one, 1);
  return first == 1 ? 1 : 2; // LowByteFirst : HighByteFirst
}

std::string trim(const std::string& text) {
  size_t begin = 0, end = text.size();
  while (begin < end && ascii::is_space(text[begin]))
    ++begin;
  while (end > begin && ascii::is_space(text[end - 1]))
    --end;
  return text.substr(begin, end - begin);
}

enum class LineResult { Line, EndOfFile, ReadError };

// Reads one line of at most 511 characters (the rest of a longer line is the
// next line); the line ends at its first CR or LF, which are removed.
LineResult read_line(FILE* channel, std::string& line) {
  char buffer[BslBufferSize];
  if (!std::fgets(buffer, sizeof buffer, channel))
    return std::ferror(channel) ? LineResult::ReadError : LineResult::EndOfFile;
  buffer[std::strcspn(buffer, "\r\n")] = '\0';
  line = trim(buffer);
  return LineResult::Line;
}

// Indicator values: base-10 integers from the start of the line; a non-blank
// remainder that is not a number counts as one more value, 0.
std::vector<long> indicator_values(const std::string& indicator) {
  std::vector<long> values;
  const char* p = indicator.c_str();
  for (;;) {
    while (ascii::is_space(*p))
      ++p;
    if (!*p) break;
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(p, &end, 10);
    if (end == p) {
      values.push_back(0);
      break;
    }
    values.push_back(errno == ERANGE ? -1 : value); // out of range: rejected below
    p = end;
  }
  return values;
}

bool is_integer(const char* text) {
  const char* p = text;
  if (*p == '+' || *p == '-') ++p;
  if (!*p) return false;
  for (; *p; ++p)
    if (!ascii::is_digit(*p)) return false;
  return true;
}

// Builds the frame list of a memory from its indicator; false when the
// indicator is short, names no frame, describes sizes that overflow or more
// frames than the file may still hold (frames_left), or when the binary
// file's name does not fit into a line (a shortened name would be another file).
bool indicator2frame_list(const BslFile& file, BslMemory& memory, long& frames_left) {
  const std::vector<long> values = indicator_values(memory.Indicator);
  if (values.size() < static_cast<size_t>(BslIndicNumber)) return false;
  const long dim1 = values[0], dim2 = values[1], frames = values[2];
  if (dim1 <= 0 || dim2 <= 0 || frames <= 0 || frames > frames_left) return false;
  if (dim1 > LONG_MAX / dim2 || dim1 * dim2 > LONG_MAX / FloatBytes) return false;
  const long length = dim1 * dim2 * FloatBytes;
  if (frames - 1 > LONG_MAX / length) return false;
  const std::string binary = file.Path + memory.FileName;
  if (binary.size() > BslBufferSize - 1) return false;
  frames_left -= frames;
  memory.Frames = frames;
  BslFrame& frame = memory.FirstFrame;
  frame.FrameKey = std::to_string(1);
  frame.DataSpec.BinaryFileName = binary;
  frame.DataSpec.Dim = {2, dim1, dim2};
  frame.DataSpec.BinaryFileLen = length;
  frame.DataSpec.BinaryFilePos = 0;
  frame.DataSpec.ByteOrder = machine_byteorder();
  return true;
}

bool read_bsl_header(BslFile& file) {
  FILE* channel = file.Channel.get();
  if (read_line(channel, file.FirstHeader) != LineResult::Line) return false;
  if (read_line(channel, file.SecondHeader) != LineResult::Line) return false;
  long frames_left = MaxBslFrames;
  for (long m = 1;;) {
    std::string indicator, name;
    LineResult result = read_line(channel, indicator);
    if (result == LineResult::ReadError) return false;
    if (result == LineResult::EndOfFile) return true;
    result = read_line(channel, name);
    if (result == LineResult::ReadError) return false;
    if (result == LineResult::EndOfFile) continue; // an indicator without file name is ignored
    BslMemory memory;
    memory.MemoryKey = std::to_string(m);
    memory.FileName = name;
    memory.Indicator = indicator;
    if (!indicator2frame_list(file, memory, frames_left)) return false;
    file.MemoryList.push_back(std::move(memory));
    ++m;
  }
}

std::string directory_of(const char* name) {
  if (const char* slash = std::strrchr(name, '/')) return std::string(name, slash + 1);
  std::vector<char> cwd(4096);
  if (!getcwd(cwd.data(), cwd.size())) return "./";
  return std::string(cwd.data()) + "/";
}

const char* fopen_mode(const char* mode, bool retry) {
  if (!std::strcmp(mode, "old")) return "rb+";
  if (!std::strcmp(mode, "new")) return "wb+";
  if (!std::strcmp(mode, "any")) return retry ? "wb+" : "rb+";
  if (!std::strcmp(mode, "read")) return "rb";
  return nullptr;
}

// Memory memnum. The reader makes memories in increasing number order from
// 1, so entry memnum - 1 is tried first: looking up every memory then costs
// time in proportion to their count. The walk covers any other order.
const BslMemory* find_memory(const BslFile& file, long memnum) {
  const std::string key = std::to_string(memnum);
  if (memnum >= 1 && static_cast<unsigned long>(memnum) <= file.MemoryList.size()) {
    const BslMemory& guess = file.MemoryList[static_cast<size_t>(memnum - 1)];
    if (!compare_bsl_keys(guess.MemoryKey.c_str(), key.c_str(), 1)) return &guess;
  }
  for (const BslMemory& memory : file.MemoryList)
    if (!compare_bsl_keys(memory.MemoryKey.c_str(), key.c_str(), 1)) return &memory;
  return nullptr;
}

void print_data_spec(FILE* out, const BslDataSpec& data_spec) {
  std::fprintf(out, "      BinaryFileName = %s\n", data_spec.BinaryFileName.c_str());
  std::fprintf(out, "      BinaryFilePos  = %ld\n", data_spec.BinaryFilePos);
  std::fprintf(out, "      BinaryFileLen  = %ld\n", data_spec.BinaryFileLen);
  std::fprintf(out, "      Dim            = %ld x %ld\n", data_spec.Dim[1], data_spec.Dim[2]);
  std::fprintf(out,
               "      DataType = %ld, ByteOrder = %ld, RasterConfiguration = %ld, "
               "Compression = %ld\n",
               data_spec.DataType, data_spec.ByteOrder, data_spec.RasterConfiguration,
               data_spec.Compression);
}

} // namespace

int compare_bsl_keys(const char* key1, const char* key2, int smode) {
  switch (smode) {
  case 0:
    return std::strcmp(key1, key2);
  case 2:
    if (is_integer(key1) && is_integer(key2)) {
      const long a = std::strtol(key1, nullptr, 10), b = std::strtol(key2, nullptr, 10);
      return (a > b) - (a < b);
    }
    [[fallthrough]];
  case 1:
    return strncasecmp(key1, key2, MaxBslLineLen);
  default:
    fatal_exit(stdout, "compare: Invalid smode\n");
  }
}

int open_bsl_file(const char* FileName, const char* mode) {
  bsl_table_initialized = true;
  if (!FileName || !mode || std::strlen(FileName) >= MaxBslNameLen) return -1;
  if (!fopen_mode(mode, false)) return -1;
  try {
    auto file = std::make_unique<BslFile>();
    file->Channel.reset(std::fopen(FileName, fopen_mode(mode, false)));
    if (!file->Channel && !std::strcmp(mode, "any"))
      file->Channel.reset(std::fopen(FileName, fopen_mode(mode, true)));
    if (!file->Channel) return -1;
    file->Buffer.resize(BslBufferSize);
    if (std::setvbuf(file->Channel.get(), file->Buffer.data(), _IOFBF, BslBufferSize)) return -1;
    file->Name = FileName;
    file->Path = directory_of(FileName);
    if (!read_bsl_header(*file)) return -1;
    const std::lock_guard<std::mutex> hold(BslTableLock);
    for (int stream = 0; stream < MaxBslFiles; ++stream)
      if (!BslTable[stream]) {
        BslTable[stream] = std::move(file);
        return stream;
      }
    return -1;
  } catch (const std::bad_alloc&) {
    return -1; // an indicator asking for more frames than memory holds
  }
}

int close_bsl_file(int stream) {
  BslFile* file = open_entry(stream);
  if (!file) return -1;
  FILE* channel = file->Channel.release();
  {
    const std::lock_guard<std::mutex> hold(BslTableLock);
    BslTable[stream].reset();
  }
  return std::fclose(channel) ? -1 : 0;
}

int read_bsl_file_headers(int stream, const char** first_header, const char** second_header) {
  const BslFile* file = open_entry(stream);
  if (first_header) *first_header = file ? file->FirstHeader.c_str() : nullptr;
  if (second_header) *second_header = file ? file->SecondHeader.c_str() : nullptr;
  return file ? 0 : -1;
}

int bsl_memory_range(int stream, long* minmem, long* maxmem) {
  const BslFile* file = open_entry(stream);
  if (!file || file->MemoryList.empty()) return -1;
  long low = LONG_MAX, high = LONG_MIN;
  for (const BslMemory& memory : file->MemoryList) {
    const long number = std::strtol(memory.MemoryKey.c_str(), nullptr, 10);
    low = std::min(low, number);
    high = std::max(high, number);
  }
  if (minmem) *minmem = low;
  if (maxmem) *maxmem = high;
  return 0;
}

int bsl_frame_range(int stream, long memnum, long* minfra, long* maxfra) {
  const BslFile* file = open_entry(stream);
  const BslMemory* memory = file ? find_memory(*file, memnum) : nullptr;
  if (!memory || memory->Frames < 1) return -1;
  if (minfra) *minfra = 1;
  if (maxfra) *maxfra = memory->Frames;
  return 0;
}

const BslDataSpec* read_bsl_data_spec(int stream, long memnum, long franum) {
  const BslFile* file = open_entry(stream);
  const BslMemory* memory = file ? find_memory(*file, memnum) : nullptr;
  if (!memory || franum < 1 || franum > memory->Frames) return nullptr;
  BslFrame& frame = memory->Current;
  if (frame.FrameKey.empty()) frame = memory->FirstFrame;
  frame.FrameKey = std::to_string(franum);
  frame.DataSpec.BinaryFilePos = (franum - 1) * memory->FirstFrame.DataSpec.BinaryFileLen;
  return &frame.DataSpec;
}

int print_bsl_filetable(FILE* out, int level, int verbose) {
  if (!out) return -1;
  if (!bsl_table_initialized) {
    std::fprintf(out, "Bsl file table is not initialized\n");
    return 0;
  }
  if (level < 1) return 0;
  const std::string rule(70, '='), dash(70, '-');
  for (int stream = 0; stream < MaxBslFiles; ++stream) {
    const BslFile* file = open_entry(stream);
    if (!file) continue;
    std::fprintf(out, "%s\n", rule.c_str());
    std::fprintf(out, "Stream               = %d\n", stream);
    std::fprintf(out, "Name                 = %s\n", file->Name.c_str());
    std::fprintf(out, "Path                 = %s\n", file->Path.c_str());
    std::fprintf(out, "FirstHeader          = %s\n", file->FirstHeader.c_str());
    std::fprintf(out, "SecondHeader         = %s\n", file->SecondHeader.c_str());
    if (level < 2) continue;
    for (const BslMemory& memory : file->MemoryList) {
      std::fprintf(out, "%s\n", dash.c_str());
      std::fprintf(out, "  MemoryKey          = %s\n", memory.MemoryKey.c_str());
      std::fprintf(out, "  FileName           = %s\n", memory.FileName.c_str());
      std::fprintf(out, "  Indicator          = %s\n", memory.Indicator.c_str());
      if (level < 3) continue;
      BslDataSpec data_spec = memory.FirstFrame.DataSpec;
      for (long k = 1; k <= memory.Frames; ++k) {
        std::fprintf(out, "    FrameKey         = %ld\n", k);
        data_spec.BinaryFilePos = (k - 1) * data_spec.BinaryFileLen;
        if (verbose) print_data_spec(out, data_spec);
      }
    }
  }
  return 0;
}

const char* bslio_version() {
  return "bslio : V0.65 2011-06-08";
}
