// vifio_block: writing one block to its file. A block is synchronised (its
// reserved keys, sequence number, header and binary lengths are settled),
// its data compressed when asked, then header section and binary section are
// written in the layout of the format; afterwards the general block's block
// count is rewritten in place.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cmpr.hpp"
#include "message.hpp"
#include "vifio_internal.hpp"

namespace {

// Placeholder value for keys whose final value is known only later: KHeaderSize is set in
// sync_data_block, KDataBlocks in update_general.
constexpr const char* Undetermined = "Undetermined";

bool is_general(const Data_Block* block) {
  // The general block is found by pointer identity; a block without a chain or file is never the
  // general block.
  return block->Chain && block->Chain->File && block->Chain->File->GeneralBlock == block;
}

// Bytes the binary section stores: the compressed copy when there is one.
std::size_t stored_length(const Data_Block* block) {
  // Only changed data held outside the block's header are written; anything else stores 0 bytes.
  if (!block->Data || block->Flags.InternalData || !block->Flags.DataChanged) return 0;
  // For gzip and Z, a compressed copy left in Raw by put_compressed_block replaces the data.
  if (block->RawLen > 0 &&
      (block->DataCompression == CMPR_GZIP || block->DataCompression == CMPR_Z))
    return block->RawLen;
  return block->DataLen;
}

std::string header_id(unsigned long sequence) {
  char buffer[64];
  // Blanks become zeros, so sequence 42 gives "EH:000042:000000:000000".
  std::snprintf(buffer, sizeof buffer, "EH:%6lu:%6u:%6u", sequence, 0u, 0u);
  for (char* p = buffer; *p; ++p)
    if (*p == ' ') *p = '0';
  return buffer;
}

// Settles reserved keys and lengths before the block is written.
bool sync_data_block(Data_Block* block) {
  // Keys must all be inserted before net_header_length is taken, since the header length includes
  // them.
  Data_File* file = block->Chain->File;
  const bool general = is_general(block);
  // The binary section is rounded up to the boundary: 1000 bytes on a 512 boundary take 1024.
  unsigned long binlen = CEILMOD(stored_length(block), file->BlockBoundary);
  // A block already on disk keeps its binary section: it may hold less data than before, but not
  // more.
  if (block->Flags.DiskBlockFixed) {
    if (binlen > block->BinaryLen) {
      message_printf(MessageLevel::Error,
                     "ERROR: sync_data_block: binary section of %s grows from %lu to %lu bytes\n",
                     block_id(block).c_str(), block->BinaryLen, binlen);
      return false;
    }
    binlen = block->BinaryLen;
  }
  if (general) {
    if (file->Settings.headersize) insert_symbol_root(block, KHeaderSize, Undetermined);
    unsigned long boundary = 0;
    if (Symbol_Element* s = search_symbol(block, KBlockBoundary)) {
      // A positive boundary given in the general header becomes the file's boundary; without the
      // key, the current boundary is written into the header.
      if (parse_unsigned(val2str(s->Value).c_str(), boundary) && boundary > 0)
        file->BlockBoundary = boundary;
    } else {
      insert_symbol_root(block, KBlockBoundary, std::to_string(file->BlockBoundary).c_str());
    }
    insert_symbol_root(block, KDataBlocks, Undetermined);
    insert_symbol_root(block, KDataFormatVersion, DATA_FORMAT_VERSION);
  } else {
    if (file->Settings.headersize) insert_symbol_root(block, KHeaderSize, Undetermined);
    insert_symbol_root(block, KBinarySize, std::to_string(binlen).c_str());
    insert_symbol_root(block, KDataBlockID, block_id(block).c_str());
    std::string v1key = suppress_suffix(block->Chain->ChainKey.c_str(), V1_SUPPRESS, 0);
    if (!insert_string(block, v1key.c_str(), block->BlockKey.c_str())) return false;
  }
  // A new block takes the next sequence number; a block already on disk keeps its own.
  if (!block->Flags.DiskBlockUsed) block->SequenceNumber = file->NextSequenceNumber;
  if (!insert_string(block, V1_HEADER_ID_KEY, header_id(block->SequenceNumber).c_str()))
    return false;
  if (!insert_string(block, V1_SIZE_KEY, std::to_string(binlen).c_str())) return false;

  unsigned long net = net_header_length(block);
  // The minimum is capped at net plus MAXIMUM_HEADER_PADDING, so padding never grows beyond that.
  const unsigned long minimum =
      std::min(file->Settings.minimum_header_size, net + MAXIMUM_HEADER_PADDING);
  // With net 9000 and a minimum of 8192, the larger value is 9000, which is rounded to 9216 on a
  // 512 boundary.
  unsigned long headerlen = CEILMOD(std::max(net, minimum), file->BlockBoundary);
  if (block->Flags.DiskBlockFixed) {
    // A block on disk keeps its header section; the header only has to fit
    // into it (a section written with a smaller minimum size stays usable).
    if (net > block->TextLen) {
      message_printf(MessageLevel::Error,
                     "ERROR: sync_data_block: header of %s grows from %lu to %lu bytes\n",
                     block_id(block).c_str(), block->TextLen, CEILMOD(net, file->BlockBoundary));
      return false;
    }
    headerlen = block->TextLen;
  }
  block->PadLen = headerlen - net;
  if (file->Settings.headersize) {
    std::string size = std::to_string(headerlen);
    Symbol_Element* s = search_symbol(block, KHeaderSize);
    if (!s) return false;
    s->Value = size;
    // net counted the 12 characters of "Undetermined", but the real size text is shorter, so the
    // difference becomes padding: "8192" adds 8 spaces.
    block->PadLen = headerlen - net + (std::strlen(Undetermined) - size.size());
  }
  block->TextLen = headerlen;
  block->BinaryLen = binlen;
  return true;
}

bool flush_data_block(Data_Block* block) {
  // Unchanged blocks and blocks whose header stays in memory are not written; this counts as
  // success.
  if (!(block->Flags.HeaderChanged || block->Flags.DataChanged) || block->Flags.InternalHeader)
    return true;
  Data_File* file = block->Chain->File;
  FILE* out = file->Channel;
  if (!out) return false;
  unsigned long pos = 0;
  // A block on disk is rewritten in place; a new block goes right after the last block in the
  // file, and the first one goes at 0.
  if (block->Flags.DiskBlockFixed) {
    pos = block->TextPos;
  } else if (Data_Block* last = file->LastBlockInFile; last && last != block) {
    pos = last->TextPos + last->TextLen + last->BinaryLen;
  }
  if (std::fseek(out, static_cast<long>(pos), SEEK_SET) != 0) {
    message_printf(MessageLevel::Error, "flush_data_block->fseek: %s\n", std::strerror(errno));
    return false;
  }
  if (!write_header_section(out, block, block->PadLen)) return false;
  block->TextPos = pos;
  block->Flags.HeaderChanged = 0;
  if (!block->Flags.DiskBlockFixed) block->BinaryPos = pos + block->TextLen;
  if (block->Flags.DataChanged && !block->Flags.InternalData) {
    block->BinaryPos = pos + block->TextLen;
    // The data now lie in this file right after the header, so any reference to a separate binary
    // file is cleared.
    block->BinaryFileName.clear();
    block->BinaryFileKey.clear();
    block->BinaryFileGiven.clear();
    block->BinaryFileDirectory.clear();
    block->BinaryFilePos = block->BinaryPos;
    block->BinaryFileLen = block->BinaryLen;
    std::size_t stored = stored_length(block);
    // When the stored length equals RawLen, the bytes written are the compressed copy.
    const void* bytes =
        stored == block->RawLen && block->RawLen > 0 ? block->Raw.data() : block->Data;
    if (stored > 0 && std::fwrite(bytes, 1, stored, out) != stored) {
      message_printf(MessageLevel::Error, "flush_data_block->fwrite: %s\n", std::strerror(errno));
      return false;
    }
    // The rest of the binary section up to BinaryLen is filled with spaces.
    if (!pad_spaces(out, block->BinaryLen - stored, false)) return false;
    block->Flags.DataChanged = 0;
  }
  if (std::fflush(out) != 0) {
    message_printf(MessageLevel::Error, "flush_data_block->fflush: %s\n", std::strerror(errno));
    return false;
  }
  // Only writing the newest block moves the end of the file and the counter forward; rewriting an
  // older block does not.
  if (block->SequenceNumber == file->NextSequenceNumber) {
    file->LastBlockInFile = block;
    ++file->NextSequenceNumber;
  }
  // From now on the block is fixed: later syncs must fit its header and binary sections.
  block->Flags.DiskBlockUsed = 1;
  block->Flags.DiskBlockFixed = 1;
  return true;
}

bool update_general(Data_File* file) {
  Data_Block* general = file->GeneralBlock;
  if (file->Flags.NoGeneralHeader || !general) return true;
  // The count is NextSequenceNumber - 2, and 0 below that: NextSequenceNumber 5 gives 3.
  unsigned long count = file->NextSequenceNumber >= 2 ? file->NextSequenceNumber - 2 : 0;
  Symbol_Element* s = update_symbol(general, KDataBlocks, std::to_string(count).c_str());
  // The value in memory is always updated; the file itself is touched only when the general block
  // is on disk, its header is not internal and the file is not temporary.
  if (!s || general->Flags.InternalHeader || !general->Flags.DiskBlockUsed ||
      file->Flags.TemporaryFile)
    return true;
  // The new value is written in place, at the value position of the key in the file.
  if (std::fseek(file->Channel, static_cast<long>(s->ValPos), SEEK_SET) != 0) {
    message_printf(MessageLevel::Error, "rewrite_symbol->fseek: %s\n", std::strerror(errno));
    return false;
  }
  if (std::fputs(s->Value.c_str(), file->Channel) == EOF) {
    message_printf(MessageLevel::Error, "rewrite_symbol->fputs: %s\n", std::strerror(errno));
    return false;
  }
  // Leaves the stream at its end after the in-place rewrite.
  if (std::fseek(file->Channel, 0, SEEK_END) != 0) {
    message_printf(MessageLevel::Error, "update_general->fseek: %s\n", std::strerror(errno));
    return false;
  }
  return true;
}

// The area blocks are compressed into, handed from block to block of a
// file: a fresh area of an image's size would cost its zeroing and page
// faults anew for every image written.
std::vector<unsigned char>& compression_area(Data_Block* block) {
  // One area per file, shared in turn by all of its blocks.
  return block->Chain->File->CompressionArea;
}

void take_compression_area(Data_Block* block, std::size_t room) {
  std::vector<unsigned char>& area = compression_area(block);
  // The area only grows; the swap leaves the file holding what Raw held before.
  if (area.size() < room) area.resize(room);
  block->Raw.swap(area);
}

void give_back_compression_area(Data_Block* block) {
  std::vector<unsigned char>& area = compression_area(block);
  // The larger of the two buffers stays with the file. Raw is then freed and RawLen set to 0, so
  // stored_length falls back to DataLen.
  if (block->Raw.size() > area.size()) area.swap(block->Raw);
  std::vector<unsigned char>().swap(block->Raw);
  block->RawLen = 0;
}

bool put_data_block(Data_Block* block) {
  // sync settles the lengths that flush uses for positions; update_general then rewrites the block
  // count.
  if (!sync_data_block(block)) return false;
  if (!flush_data_block(block)) return false;
  return update_general(block->Chain->File);
}

} // namespace

int put_compressed_block(Data_Block* block) {
  // Any compressed copy from an earlier write is dropped first, so a stale copy is never written.
  give_back_compression_area(block);
  if (!(block->Flags.HeaderChanged || block->Flags.DataChanged) || block->Flags.InternalData)
    return 0;
  if (!block->Flags.DataChanged || !block->Data || block->DataLen == 0) return 0;
  if (block->DataCompression != CMPR_GZIP && block->DataCompression != CMPR_Z) return 0;
  // Room for the worst case of deflate (stored blocks and framing), so that
  // data which do not shrink are recognised by their size, not by an error.
  const std::size_t room = block->DataLen + block->DataLen / 8 + 1024;
  take_compression_area(block, room);
  std::size_t converted = 0;
  int errval = 0;
  int rc = cmpr_deflate(block->Raw.data(), room, block->Data, block->DataLen,
                        static_cast<int>(block->DataCompression), &converted, &errval);
  if (rc != 0) {
    give_back_compression_area(block);
    message_printf(MessageLevel::Error, "%s cmpr_deflate (errval=%d)\n",
                   "ERROR: put_compressed_block", errval);
    // On failure the block keeps no compressed copy, and the compressor's error value is returned.
    return errval;
  }
  if (converted > block->DataLen) {
    // The compressed copy would be larger than the data: the block is stored
    // uncompressed instead of failing the write and losing the image.
    give_back_compression_area(block);
    // The Compression key is set to "None" as well, so the header describes the bytes actually
    // stored.
    block->DataCompression = CMPR_NONE;
    insert_string(block, "Compression", "None");
    return 0;
  }
  block->RawLen = converted;
  return 0;
}

int disk_write_block(Data_Block* block) {
  if (!block || !block->Chain || !block->Chain->File) return RoutineFailed;
  Data_File* file = block->Chain->File;
  // A file with a foreign writer hands the block over whole; none of the steps below run.
  if (file->Writer) return write_foreign_block(block);
  const bool general = is_general(block);
  int errval = put_compressed_block(block);
  if (errval != 0) return errval;
  int result = RoutineSucceeded;
  bool changed = block->Flags.HeaderChanged || block->Flags.DataChanged;
  // The general block is not written for files without a general header or for temporary files.
  bool skip_general = general && (file->Flags.NoGeneralHeader || file->Flags.TemporaryFile);
  // A block marked bad is never written again; a failed write marks the block bad.
  if (!block->Flags.BadBlock && changed && !skip_general && !block->Flags.InternalHeader) {
    if (!put_data_block(block)) {
      block->Flags.BadBlock = 1;
      result = WriteDataError;
    }
  }
  // The compression area goes back to the file whether the write succeeded or failed.
  give_back_compression_area(block);
  if (result != RoutineSucceeded) return result;
  // After a successful write, blocks other than the general one drop their header and data from
  // memory and are marked external. The general block keeps its header so that update_general can
  // rewrite it.
  if (!block->Flags.InternalHeader && !general) {
    free_symbol_list(block);
    block->Flags.HeaderExternal = 1;
  }
  if (!block->Flags.InternalData && !general) {
    block->release_data();
    block->DataType = block->DataValueOffset = block->DataByteOrder = 0;
    block->DataRasterConfiguration = block->DataCompression = 0;
    block->DataDim.clear();
    block->Flags.DataExternal = 1;
  }
  if (file->ActiveBlock == block) file->ActiveBlock = nullptr; // written: no block is active
  return RoutineSucceeded;
}
