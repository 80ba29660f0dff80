// vifio_print: diagnostic listings of the file layer. The file table with its
// chains, blocks and symbols (printed by the open routines when the library's
// debug flag is set), and a dump of the headers of an open file. Listings
// only look: no block is activated and no header is loaded into the index.
#include <cstdio>
#include <string>

#include "vifio_internal.hpp"
#include "vifio_types.hpp"

namespace {

// The dump output uses this line end, while the file-table listing writes "\n" directly.
constexpr const char* LineEnd = "\n";

void separator(FILE* out, char c) {
  // The separator is a line of 79 copies of c.
  std::fprintf(out, "%s\n", std::string(79, c).c_str());
}

std::string dim_text(const std::vector<long>& dim) {
  // For example, {2, 4, 5, 0} prints as "[2] 4 x 5", an empty vector as "(none)", and a zero count
  // as "[0]".
  if (dim.empty()) return "(none)";
  char number[32];
  std::snprintf(number, sizeof number, "[%ld]", dim[0]);
  std::string text = number;
  for (long i = 1; i <= dim[0]; ++i) {
    std::snprintf(number, sizeof number, i == 1 ? " %ld" : " x %ld",
                  dim[static_cast<std::size_t>(i)]);
    text.append(number);
  }
  return text;
}

void print_symbol_list(FILE* out, const Data_Block& block, int verbose) {
  for (const Symbol_Element& s : block.SymbolList) {
    // Terse mode prints one quoted key-value line per symbol. Verbose mode lists every field, with
    // String shown only while StringValid is set.
    if (!verbose) {
      std::fprintf(out, "   '%s' = '%s'\n", s.Key.c_str(), s.Value.c_str());
      continue;
    }
    separator(out, '-');
    std::fprintf(out, "Key                  = %s\n", s.Key.c_str());
    std::fprintf(out, "Value                = %s\n", s.Value.c_str());
    std::fprintf(out, "KeyPos               = %lu\n", s.KeyPos);
    std::fprintf(out, "KeyLen               = %zu\n", s.Key.size());
    std::fprintf(out, "ValPos               = %lu\n", s.ValPos);
    std::fprintf(out, "ValLen               = %zu\n", s.Value.size());
    std::fprintf(out, "String               = %s\n",
                 s.StringValid ? s.String.c_str() : "(not set)");
    std::fprintf(out, "Block                = %p\n", static_cast<const void*>(s.Block));
  }
}

void print_block_flags(FILE* out, const Data_Block_Flags& f) {
  std::fprintf(out,
               "Flags                = InternalHeader %u, InternalData %u, DiskBlockUsed %u, "
               "DiskBlockFixed %u\n",
               f.InternalHeader, f.InternalData, f.DiskBlockUsed, f.DiskBlockFixed);
  std::fprintf(out,
               "                       HeaderExternal %u, HeaderChanged %u, DataExternal %u, "
               "DataChanged %u\n",
               f.HeaderExternal, f.HeaderChanged, f.DataExternal, f.DataChanged);
  std::fprintf(out,
               "                       ExternalDimAlloc %u, ExternalDataAlloc %u, BadBlock %u\n",
               f.ExternalDimAlloc, f.ExternalDataAlloc, f.BadBlock);
}

// Each level of nesting costs one: vif_print_filetable level 1 shows files, 2 adds chains, 3 adds
// blocks and 4 adds symbols.
void print_data_block_list(FILE* out, const Data_Chain& chain, int level, int verbose) {
  for (const auto& [key, block] : chain.BlockList) {
    if (!verbose) {
      std::fprintf(out, "  BlockKey                = '%s'\n", block.BlockKey.c_str());
    } else {
      separator(out, '-');
      std::fprintf(out, "BlockKey             = %s\n", block.BlockKey.c_str());
      std::fprintf(out, "TextPos              = %lu\n", block.TextPos);
      std::fprintf(out, "TextLen              = %lu\n", block.TextLen);
      std::fprintf(out, "BinaryPos            = %lu\n", block.BinaryPos);
      std::fprintf(out, "BinaryLen            = %lu\n", block.BinaryLen);
      std::fprintf(out, "PadLen               = %lu\n", block.PadLen);
      std::fprintf(out, "BinaryFileName       = %s\n",
                   block.BinaryFileName.empty() ? "(this file)" : block.BinaryFileName.c_str());
      std::fprintf(out, "BinaryFilePos        = %lu\n", block.BinaryFilePos);
      std::fprintf(out, "BinaryFileLen        = %lu\n", block.BinaryFileLen);
      std::fprintf(out, "Data                 = %p\n", block.Data);
      std::fprintf(out, "DataBufferLen        = %zu\n", block.DataBufferLen);
      std::fprintf(out, "DataLen              = %zu\n", block.DataLen);
      std::fprintf(out, "DataByteOrder        = %ld (%s)\n", block.DataByteOrder,
                   vif_byteorder2string(block.DataByteOrder));
      std::fprintf(out, "DataRasterConfig.    = %ld\n", block.DataRasterConfiguration);
      std::fprintf(out, "DataCompression      = %ld (%s)\n", block.DataCompression,
                   vif_compression2string(block.DataCompression));
      std::fprintf(out, "DataType             = %ld (%s)\n", block.DataType,
                   vif_datatype2string(block.DataType));
      std::fprintf(out, "DataValueOffset      = %ld\n", block.DataValueOffset);
      std::fprintf(out, "DataDim              = %s\n", dim_text(block.DataDim).c_str());
      std::fprintf(out, "RawLen               = %zu\n", block.RawLen);
      print_block_flags(out, block.Flags);
      std::fprintf(out, "SequenceNumber       = %lu\n", block.SequenceNumber);
      std::fprintf(out, "SymbolList           = %p\n", static_cast<const void*>(&block.SymbolList));
      std::fprintf(out, "Chain                = %p\n", static_cast<const void*>(block.Chain));
    }
    // Here level is already two below the caller's, so symbols appear only for a file-table level
    // of 4 or more.
    if (level > 1) print_symbol_list(out, block, verbose);
  }
}

void print_data_chain_list(FILE* out, const Data_File& file, int level, int verbose) {
  for (const auto& [key, chain] : file.ChainList) {
    if (!verbose) {
      std::fprintf(out, " ChainKey            = '%s'\n", chain.ChainKey.c_str());
    } else {
      separator(out, '-');
      std::fprintf(out, "ChainKey             = %s\n", chain.ChainKey.c_str());
      std::fprintf(out, "Flags                = %u\n", chain.Flags);
      std::fprintf(out, "BlockList            = %p\n", static_cast<const void*>(&chain.BlockList));
      std::fprintf(out, "File                 = %p\n", static_cast<const void*>(chain.File));
    }
    if (level > 1) print_data_block_list(out, chain, level - 1, verbose);
  }
}

// The block's id is "BlockKey.ChainKey", or the given text when the pointer is null.
std::string block_or(const Data_Block* block, const char* absent) {
  return block ? block_id(block) : std::string(absent);
}

void print_file(FILE* out, int stream, const Data_File& file, int level, int verbose) {
  if (!verbose) {
    std::fprintf(out, "Stream               = '%d'\n", stream);
  } else {
    separator(out, '=');
    std::fprintf(out, "Stream               = %d\n", stream);
    std::fprintf(out, "Name                 = %s\n", file.Name.c_str());
    std::fprintf(out, "Channel              = %p\n", static_cast<const void*>(file.Channel));
    // version2str pads the minor part to two digits, so 1.5 shows as "1.05".
    std::fprintf(out, "Version              = %s\n", version2str(file.Version).c_str());
    std::fprintf(out, "BlockBoundary        = %lu\n", file.BlockBoundary);
    std::fprintf(out, "GeneralBlock         = %s\n",
                 block_or(file.GeneralBlock, "(no block key)").c_str());
    std::fprintf(out, "ActiveBlock          = %s\n",
                 block_or(file.ActiveBlock, "(block not defined)").c_str());
    std::fprintf(out, "LastBlockInFile      = %s\n",
                 block_or(file.LastBlockInFile, "(no block written)").c_str());
    std::fprintf(out, "NextSequenceNumber   = %lu\n", file.NextSequenceNumber);
    std::fprintf(out, "ChainList            = %p\n", static_cast<const void*>(&file.ChainList));
    std::fprintf(out, "Flags                = ExistingFile %u, ReadOnlyFile %u, TemporaryFile %u\n",
                 file.Flags.ExistingFile, file.Flags.ReadOnlyFile, file.Flags.TemporaryFile);
    std::fprintf(out, "                       CompressBeforeClosing %u, NoGeneralHeader %u\n",
                 file.Flags.CompressBeforeClosing, file.Flags.NoGeneralHeader);
  }
  if (level > 1) print_data_chain_list(out, file, level - 1, verbose);
}

// Whether key is selected by a null-terminated list (null: every key).
bool selected(const char* const* list, const std::string& key, int sortmode) {
  // Equality is decided by compare_keys in sortmode, so a block list entry "007" selects block "7"
  // under NumericalSort.
  if (!list) return true;
  for (; *list; ++list)
    if (compare_keys(*list, key.c_str(), sortmode) == 0) return true;
  return false;
}

// The symbols of a block: from memory, or read from the file into a scratch
// block when the header is on disk.
bool dump_symbols(const Data_File& file, const Data_Block& block, Data_Block& scratch,
                  const Data_Block*& source) {
  source = &block;
  // A header already in memory, or a file without a channel, is listed from the block itself.
  if (!block.Flags.HeaderExternal || !file.Channel) return true;
  // Reading a header on disk moves the file position of file.Channel to TextPos and past the
  // header.
  if (std::fseek(file.Channel, static_cast<long>(block.TextPos), SEEK_SET) != 0) return false;
  // check_start must return 1 at TextPos before read_header_symbols fills the scratch block. Any
  // failure makes dump_block print "(header not readable)".
  if (check_start(file.Channel) != 1) return false;
  if (read_header_symbols(file.Channel, &scratch, false) != 0) return false;
  source = &scratch;
  return true;
}

void dump_block(FILE* out, const Data_File& file, const Data_Block& block, int format,
                const char* const* keywords) {
  std::fprintf(out, "  block = %s%s", block.BlockKey.c_str(), LineEnd);
  // With format 1 or higher, header and binary positions and lengths are also printed in decimal
  // and hex.
  if (format >= 1) {
    std::fprintf(out, "   HeaderBlockPos = %lu (%#lx), Length = %lu (%#lx)%s", block.TextPos,
                 block.TextPos, block.TextLen, block.TextLen, LineEnd);
    std::fprintf(out, "   BinaryBlockPos = %lu (%#lx), Length = %lu (%#lx)%s", block.BinaryPos,
                 block.BinaryPos, block.BinaryLen, block.BinaryLen, LineEnd);
  }
  // The scratch block is local, so symbols read from disk never enter the file's index and are
  // freed on return.
  Data_Block scratch;
  const Data_Block* source = nullptr;
  if (!dump_symbols(file, block, scratch, source)) {
    std::fprintf(out, "   (header not readable)%s", LineEnd);
    return;
  }
  for (const Symbol_Element& s : source->SymbolList) {
    // Keywords are matched with UpperCaseSort comparison. A null keyword list prints every symbol.
    if (!selected(keywords, s.Key, UpperCaseSort)) continue;
    std::fprintf(out, "   %s = %s%s", s.Key.c_str(), s.Value.c_str(), LineEnd);
    if (format < 1) continue;
    const unsigned keylen = static_cast<unsigned>(s.Key.size());
    const unsigned vallen = static_cast<unsigned>(s.Value.size());
    std::fprintf(out, "    KeyPos = %lu (%#lx), Length = %u (%#x)%s", s.KeyPos, s.KeyPos, keylen,
                 keylen, LineEnd);
    std::fprintf(out, "    ValPos = %lu (%#lx), Length = %u (%#x)%s", s.ValPos, s.ValPos, vallen,
                 vallen, LineEnd);
  }
}

} // namespace

int vif_print_filetable(FILE* out, int level, int verbose) {
  // A null output stream returns -1. A level below 1 prints nothing and still returns 0.
  if (!out) return -1;
  if (level < 1) return 0;
  // Every stream slot is visited, and slots for which vif_file returns null are skipped.
  for (int stream = 0; stream < VifMaxFiles; ++stream)
    if (const Data_File* file = vif_file(stream)) print_file(out, stream, *file, level, verbose);
  return 0;
}

int vif_dump(FILE* out, int stream, int format, const char* const* chains,
             const char* const* blocks, const char* const* keywords) {
  const Data_File* file = vif_file(stream);
  // -1 is returned when the output is null or the stream has no open file.
  if (!out || !file) return -1;
  std::fprintf(out, "file = %s%s", file->Name.c_str(), LineEnd);
  for (const auto& [chainkey, chain] : file->ChainList) {
    // Chains are matched with UpperCaseSort comparison. Blocks are matched with NumericalSort, so
    // block numbers compare by value.
    if (!selected(chains, chain.ChainKey, UpperCaseSort)) continue;
    std::fprintf(out, "chain = %s%s", chain.ChainKey.c_str(), LineEnd);
    for (const auto& [blockkey, block] : chain.BlockList) {
      if (!selected(blocks, block.BlockKey, NumericalSort)) continue;
      dump_block(out, *file, block, format, keywords);
    }
  }
  return 0;
}
