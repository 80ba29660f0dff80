// vifio_foreign: a file of another format opened by its driver as a
// read-only file of the table. Every memory of the file becomes a chain
// (memory 1 Image.Psd, memory n Image.Psd.n) and every image a block keyed by
// its number. The blocks' headers are made when a block is first activated
// and live only in memory; their data are read through the driver.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "message.hpp"
#include "vifio_internal.hpp"

namespace {

// Releases the table entry of a failed open.
struct EntryGuard {
  int stream = -1;
  ~EntryGuard() {
    if (stream >= 0) vif_close_data_file(stream, nullptr, nullptr);
  }
};

// The error value of a failed open: a file that no driver recognised is
// reported as not being a BSL header.
int open_error(const FormatDriver& driver) {
  return driver.Probe ? CouldNotOpenFile : CannotOpenAsBslFile;
}

// An image whose pixels lie as plain bytes in a file named by the header
// is read like an external binary section of a VIF block; false when its
// place is unusable.
bool place_raw_bytes(Data_Block* block, const ForeignFile& foreign, std::size_t k) {
  ForeignFile::RawPlace place;
  if (!foreign.raw_place(k, place)) return true;
  if (place.Position < 0 || place.Length <= 0) return false;
  block->BinaryFileName = place.File;
  block->BinaryFileKey = place.Key;
  const std::string& name = block->Chain->File->Name;
  std::vector<char> buffer(name.size() + 4096);
  const char* path = getpath_vif(buffer.data(), buffer.size(), name.c_str());
  const std::string directory = path ? path : "";
  block->BinaryFileDirectory = directory;
  // The header gives the file relative to its own directory.
  block->BinaryFileGiven =
      place.File.starts_with(directory) ? place.File.substr(directory.size()) : place.Given;
  block->BinaryFilePos = static_cast<unsigned long>(place.Position);
  block->BinaryFileLen = static_cast<unsigned long>(place.Length);
  return true;
}

// One chain per memory, one block per image; an error value.
int insert_images(Data_File* file) {
  for (const auto& [key, value] : file->Foreign->general())
    if (!insert_string(file->GeneralBlock, key.c_str(), value.c_str())) return CouldNotInsertSymbol;
  const auto& images = file->Foreign->images();
  Data_Chain* chain = nullptr;
  long memory = 0;
  for (std::size_t k = 0; k < images.size(); ++k) {
    if (!chain || images[k].Memory != memory) {
      memory = images[k].Memory;
      chain = insert_data_chain(file, find_chainkey(file, memory).c_str());
      if (!chain) return CouldNotInsertChain;
    }
    Data_Block* block = insert_data_block(chain, std::to_string(images[k].Number).c_str());
    if (!block) return CouldNotInsertBlock;
    block->Flags.InternalHeader = 1;
    block->Flags.DataExternal = 1;
    block->ForeignIndex = static_cast<long>(k);
    if (!place_raw_bytes(block, *file->Foreign, k)) return CouldNotInsertBlock;
  }
  return RoutineSucceeded;
}

// "open_as_bsl_file" for the BSL driver: the trace names the format.
std::string trace_name(const FormatDriver& driver) {
  std::string name = "open_as_";
  for (const char* c = driver.Name; *c; ++c)
    name += std::isalnum(static_cast<unsigned char>(*c))
                ? static_cast<char>(std::tolower(static_cast<unsigned char>(*c)))
                : '_';
  return name + "_file";
}

int open_foreign(const FormatDriver& driver, const char* fname, const char* mode,
                 const VifSettings& settings, int* pErrorValue, int* pstatus) {
  if (!fname || !mode || (std::strcmp(mode, "old") != 0 && std::strcmp(mode, "read") != 0) ||
      !driver.Open) {
    vif_result(pErrorValue, pstatus, open_error(driver));
    return -1;
  }
  EntryGuard guard;
  guard.stream = claim_file_entry(fname, settings, pErrorValue, pstatus);
  if (guard.stream < 0) return -1;
  Data_File* file = vif_file(guard.stream);

  ForeignOpenOptions options;
  options.InputByteOrder = settings.bsl_input_byteorder;
  options.Trace = vifio_debug_flag() != 0;
  if (options.Trace) std::printf("%s (%s)\n", trace_name(driver).c_str(), fname);
  std::string error;
  file->Foreign = driver.Open(fname, options, error);
  if (!file->Foreign) {
    if (!error.empty())
      message_printf(MessageLevel::Error, "ERROR: %s: %s\n", fname, error.c_str());
    vif_result(pErrorValue, pstatus, open_error(driver));
    return -1;
  }
  if (const int errval = insert_images(file); errval != RoutineSucceeded) {
    vif_result(pErrorValue, pstatus, errval);
    return -1;
  }
  file->Channel = std::fopen(foreign_container(fname).c_str(), "rb");
  if (!file->Channel) {
    vif_result(pErrorValue, pstatus, CouldNotOpenFile);
    return -1;
  }
  file->Buffer = std::make_unique<char[]>(VifBufferSize);
  if (std::setvbuf(file->Channel, file->Buffer.get(), _IOFBF, VifBufferSize) != 0) {
    vif_result(pErrorValue, pstatus, CouldNotSetBuffer);
    return -1;
  }
  file->Flags.ExistingFile = 1;
  file->Flags.ReadOnlyFile = 1;
  const int stream = guard.stream;
  guard.stream = -1;
  vif_result(pErrorValue, pstatus, RoutineSucceeded);
  return stream;
}

} // namespace

int open_as_foreign_file(const FormatDriver& driver, const char* fname, const char* mode,
                         const VifSettings& settings, int* pErrorValue, int* pstatus) {
  fail(pErrorValue, pstatus, RoutineSucceeded);
  try {
    return open_foreign(driver, fname, mode, settings, pErrorValue, pstatus);
  } catch (const std::bad_alloc&) {
    vif_result(pErrorValue, pstatus, CouldNotMallocMemory);
    return -1;
  }
}

int open_as_bsl_file(const char* fname, const char* mode, const VifSettings& settings,
                     int* pErrorValue, int* pstatus) {
  return open_as_foreign_file(fallback_format(), fname, mode, settings, pErrorValue, pstatus);
}
