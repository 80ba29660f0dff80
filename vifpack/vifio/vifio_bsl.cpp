// vifio_bsl: a BSL header file opened as a read-only file of the file table.
// Every memory of the BSL file becomes a chain (memory 1 Image.Psd, memory n
// Image.Psd.n) and every frame a block keyed by its frame number. The blocks'
// headers are built here and live only in memory; their data stay in the BSL
// binary files and are read on demand from the frame's position there.
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "bslio.hpp"
#include "vifio_internal.hpp"
#include "vifio_types.hpp"

namespace {

// Releases what a failed open holds: the BSL stream and the table entry.
struct OpenGuard {
  int bsl_stream = -1;
  int vif_stream = -1;
  ~OpenGuard() {
    if (bsl_stream >= 0) close_bsl_file(bsl_stream);
    if (vif_stream >= 0) vif_close_data_file(vif_stream, nullptr, nullptr);
  }
};

// The byte order written into the headers: the one forced by the BSL input
// setting, else the file's. 0 for a setting that names no byte order.
long frame_byteorder(const BslDataSpec& data_spec) {
  const long forced = vif_get_bsl_input_byteorder();
  if (forced == 0) return data_spec.ByteOrder;
  if (forced == LOW_BYTE_FIRST || forced == HIGH_BYTE_FIRST) return forced;
  return 0;
}

// Header strings of a frame's block; false when one cannot be stored.
bool store_frame_header(Data_Block* block, const BslDataSpec& data_spec, long byteorder) {
  const std::string dim1 = std::to_string(data_spec.Dim[1]);
  const std::string dim2 = std::to_string(data_spec.Dim[2]);
  if (!insert_string(block, "Dim_1", dim1.c_str())) return false;
  if (!insert_string(block, "Dim_2", dim2.c_str())) return false;
  if (!insert_string(block, "DataType", vif_datatype2string(data_spec.DataType))) return false;
  if (!insert_string(block, "ByteOrder", vif_byteorder2string(byteorder))) return false;
  if (data_spec.RasterConfiguration != 1) {
    const std::string raster = std::to_string(data_spec.RasterConfiguration);
    if (!insert_string(block, "DataRasterConfiguration", raster.c_str())) return false;
  }
  return insert_string(block, "Compression", vif_compression2string(data_spec.Compression)) !=
         nullptr;
}

// One block per frame of memory memnum in chain; an error value. The frames
// of a memory share one header, kept with the chain and copied into a block
// when it is activated, so that opening costs little per frame.
int insert_frames(int bsl, long memnum, Data_Chain* chain) {
  long minfra = 0, maxfra = 0;
  if (bsl_frame_range(bsl, memnum, &minfra, &maxfra) != 0) return CannotOpenAsBslFile;
  const std::string name = chain->File ? chain->File->Name : std::string();
  std::vector<char> buffer(name.size() + 4096);
  const char* dir = getpath_vif(buffer.data(), buffer.size(), name.c_str());
  const std::string directory = dir ? dir : "";
  for (long franum = minfra; franum <= maxfra; ++franum) {
    const BslDataSpec* data_spec = read_bsl_data_spec(bsl, memnum, franum);
    if (!data_spec || data_spec->Dim.size() < 3 || data_spec->BinaryFilePos < 0 ||
        data_spec->BinaryFileLen <= 0)
      return CannotOpenAsBslFile;
    if (franum == minfra) { // the frames of a memory differ in their position only
      const long byteorder = frame_byteorder(*data_spec);
      if (byteorder == 0) return CannotOpenAsBslFile;
      Data_Block header;
      if (!store_frame_header(&header, *data_spec, byteorder)) return CouldNotInsertSymbol;
      chain->FrameHeader = std::make_shared<const SymbolListType>(std::move(header.SymbolList));
    }
    Data_Block* block = insert_data_block(chain, std::to_string(franum).c_str());
    if (!block) return CouldNotInsertBlock;
    block->Flags.InternalHeader = 1;
    block->Flags.DataExternal = 1;
    block->BinaryFileName = data_spec->BinaryFileName;
    // The header gives the memory's file relative to its own directory.
    block->BinaryFileKey = "the binary file name of memory " + std::to_string(memnum);
    block->BinaryFileDirectory = directory;
    block->BinaryFileGiven = data_spec->BinaryFileName.substr(
        data_spec->BinaryFileName.starts_with(directory) ? directory.size() : 0);
    block->BinaryFilePos = static_cast<unsigned long>(data_spec->BinaryFilePos);
    block->BinaryFileLen = static_cast<unsigned long>(data_spec->BinaryFileLen);
  }
  return RoutineSucceeded;
}

// Title, subtitle, and one chain per memory; an error value.
int fill_file(Data_File* file, int bsl) {
  const char* first = nullptr;
  const char* second = nullptr;
  if (read_bsl_file_headers(bsl, &first, &second) != 0) return CannotOpenAsBslFile;
  if (!insert_string(file->GeneralBlock, "Title", first)) return CouldNotInsertSymbol;
  if (!insert_string(file->GeneralBlock, "SubTitle", second)) return CouldNotInsertSymbol;
  long minmem = 0, maxmem = 0;
  if (bsl_memory_range(bsl, &minmem, &maxmem) != 0) return CannotOpenAsBslFile;
  for (long memnum = minmem; memnum <= maxmem; ++memnum) {
    Data_Chain* chain = insert_data_chain(file, default_chain_key(memnum).c_str());
    if (!chain) return CouldNotInsertChain;
    const int errval = insert_frames(bsl, memnum, chain);
    if (errval != RoutineSucceeded) return errval;
  }
  return RoutineSucceeded;
}

int open_bsl(const char* fname, const char* mode, int* pErrorValue, int* pstatus) {
  if (!fname || !mode || (std::strcmp(mode, "old") != 0 && std::strcmp(mode, "read") != 0)) {
    vif_result(pErrorValue, pstatus, CannotOpenAsBslFile);
    return -1;
  }
  OpenGuard guard;
  guard.vif_stream = claim_file_entry(fname, pErrorValue, pstatus);
  if (guard.vif_stream < 0) return -1;
  Data_File* file = vif_file(guard.vif_stream);

  guard.bsl_stream = open_bsl_file(fname, "read");
  if (guard.bsl_stream < 0) {
    vif_result(pErrorValue, pstatus, CannotOpenAsBslFile);
    return -1;
  }
  int errval = fill_file(file, guard.bsl_stream);
  if (errval != RoutineSucceeded) {
    vif_result(pErrorValue, pstatus, errval);
    return -1;
  }
  if (vifio_debug_flag()) {
    std::printf("open_as_bsl_file (%s)\n", fname);
    print_bsl_filetable(stdout, 4, 1);
  }
  const int bsl = guard.bsl_stream;
  guard.bsl_stream = -1;
  if (close_bsl_file(bsl) != 0) {
    vif_result(pErrorValue, pstatus, CouldNotCloseFile);
    return -1;
  }

  file->Channel = std::fopen(fname, "rb");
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
  const int stream = guard.vif_stream;
  guard.vif_stream = -1;
  vif_result(pErrorValue, pstatus, RoutineSucceeded);
  return stream;
}

} // namespace

int open_as_bsl_file(const char* fname, const char* mode, int* pErrorValue, int* pstatus) {
  fail(pErrorValue, pstatus, RoutineSucceeded);
  try {
    return open_bsl(fname, mode, pErrorValue, pstatus);
  } catch (const std::bad_alloc&) {
    vif_result(pErrorValue, pstatus, CouldNotMallocMemory);
    return -1;
  }
}
