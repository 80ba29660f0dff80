// vifio_foreign_write: a file of another format written through its driver
// (a NeXus file for a name ending in .h5 or .nxs). The entry of the table
// keeps chains and blocks as for a VIF file; a block's array goes to the
// driver when the block is written, its header keys stay in memory, and
// closing hands the driver the headers of all images to complete the file.
// As for a compressed VIF file, the name carries the write lock (created
// empty when missing) and receives the complete file only when it is closed.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "message.hpp"
#include "vifio_internal.hpp"
#include "vifio_types.hpp"

namespace {

// The compression of a written file: KELO_NEXUS_COMPRESSION names it
// ("deflate", the default; "none"; "bitshuffle" for bitshuffle/LZ4).
bool compression_asked(ForeignCompression& compression) {
  const char* asked = std::getenv("KELO_NEXUS_COMPRESSION");
  const std::string text = asked ? asked : "";
  if (text.empty() || text == "deflate")
    compression = ForeignCompression::Default;
  else if (text == "none")
    compression = ForeignCompression::None;
  else if (text == "bitshuffle" || text == "bslz4")
    compression = ForeignCompression::Bitshuffle;
  else
    return false;
  return true;
}

// The header keys of a block, as decoded texts, without the keys that
// describe its array or the VIF file.
HeaderKeys header_keys(Data_Block& block) {
  HeaderKeys keys;
  for (const Symbol_Element& symbol : block.SymbolList) {
    if (continuation_depth(symbol.Key.c_str()) > 0 || foreign_layout_key(symbol.Key)) continue;
    const char* value = search_string(&block, symbol.Key.c_str());
    if (value) keys.emplace_back(symbol.Key, value);
  }
  return keys;
}

// Memory number of a chain of a file ("Image.Psd" 1, "Image.Psd.3" 3, ...); 0 when unknown.
long chain_memory(Data_File& file, const Data_Chain& chain) {
  for (long memory : {1L, -1L})
    if (find_chainkey(&file, memory) == chain.ChainKey) return memory;
  for (long memory = 2; memory <= VifMaxDataChains; ++memory) {
    if (find_chainkey(&file, memory) == chain.ChainKey) return memory;
    if (find_chainkey(&file, -memory) == chain.ChainKey) return -memory;
  }
  return 0;
}

} // namespace

int open_as_foreign_output(const FormatDriver& driver, const char* fname, const char* mode,
                           const VifSettings& settings, int* pErrorValue, int* pstatus) {
  const std::string m = mode ? mode : "";
  if (fname && !driver.Create) {
    message_printf(MessageLevel::Error, "ERROR: %s: this build does not write %s files\n", fname,
                   driver.Name);
    vif_result(pErrorValue, pstatus, CouldNotOpenFile);
    return -1;
  }
  if (!fname || (m != "new" && m != "any")) {
    if (fname && m == "old")
      message_printf(MessageLevel::Error,
                     "ERROR: %s: images are not added to an existing %s file\n", fname,
                     driver.Name);
    vif_result(pErrorValue, pstatus, CouldNotOpenFile);
    return -1;
  }
  ForeignCreateOptions options;
  options.Replace = m == "new";
  if (!compression_asked(options.Compression)) {
    message_printf(MessageLevel::Error,
                   "ERROR: KELO_NEXUS_COMPRESSION=%s: deflate, none or bitshuffle is meant\n",
                   std::getenv("KELO_NEXUS_COMPRESSION"));
    vif_result(pErrorValue, pstatus, CouldNotOpenFile);
    return -1;
  }
  struct stat st {};
  if (!options.Replace && ::stat(fname, &st) == 0 && st.st_size > 0) {
    message_printf(MessageLevel::Error,
                   "ERROR: %s exists: images are not added to a %s file (output mode new "
                   "replaces it when the new file is complete)\n",
                   fname, driver.Name);
    vif_result(pErrorValue, pstatus, CouldNotOpenFile);
    return -1;
  }
  // The name carries the lock; a file already there stays as it is until
  // the new one replaces it.
  const int fd = ::open(fname, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) {
    message_printf(MessageLevel::Error, "ERROR: cannot open %s: %s\n", fname, std::strerror(errno));
    vif_result(pErrorValue, pstatus, CouldNotOpenFile);
    return -1;
  }
  WriteLock lock(fd);
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK)
      message_printf(MessageLevel::Error,
                     "ERROR: %s is being written by another process (the file is locked)\n", fname);
    vif_result(pErrorValue, pstatus, CouldNotOpenFile);
    return -1;
  }
  const int stream = claim_file_entry(fname, settings, pErrorValue, pstatus);
  if (stream < 0) return -1;
  Data_File* file = vif_file(stream);
  std::string error;
  try {
    file->Writer = driver.Create(fname, options, error);
  } catch (const std::bad_alloc&) {
    error = "out of memory";
  }
  if (!file->Writer) {
    message_printf(MessageLevel::Error, "ERROR: %s: %s\n", fname, error.c_str());
    vif_close_data_file(stream, nullptr, nullptr);
    vif_result(pErrorValue, pstatus, CouldNotOpenFile);
    return -1;
  }
  file->Lock = std::move(lock);
  vif_result(pErrorValue, pstatus, RoutineSucceeded);
  return stream;
}

int write_foreign_block(Data_Block* block) {
  Data_File* file = block->Chain->File;
  if (block->Flags.DataChanged && block->Data && !block->Flags.BadBlock) {
    const long memory = chain_memory(*file, *block->Chain);
    char* end = nullptr;
    const long number = std::strtol(block->BlockKey.c_str(), &end, 10);
    ForeignArray array;
    const bool known = foreign_type_of(block->DataType, array.Type);
    array.Order = foreign_order_of(block->DataByteOrder);
    std::string error;
    if (block->DataDim.size() < 3 || block->DataDim[0] != 2) {
      error = "image " + block->BlockKey + " is not 2-dimensional";
    } else if (!known) {
      error = std::string("image ") + block->BlockKey + " is of data type " +
              vif_datatype2string(block->DataType) + ", which the format does not hold";
    } else if (*end != '\0') {
      error = "image " + block->BlockKey + " has no image number";
    } else {
      array.Dim_1 = block->DataDim[1];
      array.Dim_2 = block->DataDim[2];
      const std::span bytes(static_cast<const unsigned char*>(block->Data), block->DataLen);
      try {
        file->Writer->write(memory, number, array, bytes, error);
      } catch (const std::bad_alloc&) {
        error = "out of memory";
      }
    }
    if (!error.empty()) {
      message_printf(MessageLevel::Error, "ERROR: %s: %s\n", file->Name.c_str(), error.c_str());
      block->Flags.BadBlock = 1;
      return WriteDataError;
    }
  }
  // The header stays in memory for the closing; the array is forgotten.
  block->Flags.HeaderChanged = 0;
  block->Flags.DataChanged = 0;
  block->Flags.InternalHeader = 1;
  block->release_data();
  block->DataDim.clear();
  block->Flags.DataExternal = 1;
  if (file->ActiveBlock == block) file->ActiveBlock = nullptr;
  return RoutineSucceeded;
}

bool finish_foreign_output(Data_File& file) {
  std::unique_ptr<ForeignWriter> writer = std::move(file.Writer);
  if (!writer) return true;
  std::string error;
  try {
    std::vector<std::pair<long, HeaderKeys>> images;
    for (auto& [key, chain] : file.ChainList) {
      if (chain_memory(file, chain) != 1) continue;
      for (auto& [number, block] : chain.BlockList)
        if (!block.Flags.BadBlock)
          images.emplace_back(std::atol(number.c_str()), header_keys(block));
    }
    const HeaderKeys general = file.GeneralBlock ? header_keys(*file.GeneralBlock) : HeaderKeys();
    if (writer->finish(images, general, error)) return true;
  } catch (const std::bad_alloc&) {
    error = "out of memory";
  }
  message_printf(MessageLevel::Error, "ERROR: %s: %s\n", file.Name.c_str(), error.c_str());
  return false;
}
