// vifio internals shared by the pieces of the file layer (settings, value
// texts, model, format, block writer, table, and the readers and writers of
// header values and data): the in-memory records of files, chains, blocks and symbols, and the
// routines that work on them. Not for use outside vifpack/vifio_*.cpp and tests.
//
// Ownership: a Data_File owns its chains (ChainList), a chain its blocks
// (BlockList), a block its symbols (SymbolList). All three are node-based
// containers, so pointers to chains, blocks and symbols stay valid until the
// record itself is removed.
//
// The files call each other in one direction only, each the ones below it:
//   vifio_open, vifio_history_io      the entries over the whole layer
//   vifio_foreign, vifio_print, vifio_header_list, vifio_read(_data),
//   vifio_write(_data)                what the image layer sees
//   vifio_table                       open files, blocks located and activated
//   vifio_block                       a block written to its file
//   vifio_format, vifio_model         header bytes; the index of a file
//   vifio_value, vifio_settings, vifio_types, vifio_error, vifio_history,
//   vifio_foreign_data, vifio_formats (the registry of format drivers)
// (vifio_write calls vifio_read; vifio_format calls vifio_model.)
#pragma once

#include <cstdio>
#include <list>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "format_driver.hpp"
#include "vifio.hpp"

struct Data_File;
struct Data_Chain;
struct Data_Block;

// ---- Key comparison ---------------------------------------------------------

// Sort modes of compare_keys: 0 case-sensitive, 1 case-insensitive, 2 numeric.
constexpr int UpperCaseSort = 1;
constexpr int NumericalSort = 2;
int compare_keys(const char* key1, const char* key2, int sortmode);

struct KeyLess {
  int mode;
  bool operator()(const std::string& a, const std::string& b) const {
    return compare_keys(a.c_str(), b.c_str(), mode) < 0;
  }
};
struct ChainKeyLess : KeyLess {
  ChainKeyLess() : KeyLess{UpperCaseSort} {}
};
struct BlockKeyLess : KeyLess {
  BlockKeyLess() : KeyLess{NumericalSort} {}
};

// ---- Records ----------------------------------------------------------------

struct Symbol_Flags {
  unsigned short Read = 0;
};

struct Symbol_Element {
  std::string Key;   // the key as written
  std::string Value; // raw value text as on disk (quoted, escaped)
  unsigned long KeyPos = 0;
  unsigned long ValPos = 0;
  std::string String; // decoded string of this key and its continuation keys
  bool StringValid = false;
  Symbol_Flags Flags;
  Data_Block* Block = nullptr;
};
using SymbolListType = std::list<Symbol_Element>;

struct Data_Block_Flags {
  unsigned short InternalHeader = 0;
  unsigned short InternalData = 0;
  unsigned short DiskBlockUsed = 0;
  unsigned short DiskBlockFixed = 0;
  unsigned short HeaderExternal = 0;
  unsigned short HeaderChanged = 0;
  unsigned short DataExternal = 1;
  unsigned short DataChanged = 0;
  unsigned short ExternalDimAlloc = 0;
  unsigned short ExternalDataAlloc = 0;
  unsigned short BadBlock = 0;
  unsigned short Damaged = 0; // found while locating, but its header or data cannot be read
};

struct Data_Block {
  std::string BlockKey;
  unsigned long TextPos = 0, TextLen = 0;
  unsigned long BinaryPos = 0, BinaryLen = 0;
  unsigned long PadLen = 0;
  std::string BinaryFileName; // external binary file; empty: this file
  // Where the name of an external binary file came from, for the rule that
  // keeps it beside its header (open_external_binary): the key or line that
  // gave it, the name as given, and the directory of the header's file.
  std::string BinaryFileKey, BinaryFileGiven, BinaryFileDirectory;
  unsigned long BinaryFilePos = 0, BinaryFileLen = 0;
  // Data in memory: Data points either into OwnedData or, with
  // Flags.ExternalDataAlloc, to a buffer that belongs to the caller.
  void* Data = nullptr;
  std::unique_ptr<unsigned char[]> OwnedData;
  std::size_t DataBufferLen = 0, DataLen = 0;
  long DataByteOrder = 0, DataRasterConfiguration = 0, DataCompression = 0, DataType = 0,
       DataValueOffset = 0;
  std::vector<long> DataDim;      // dimension array (empty: none), always the block's own copy
  std::vector<unsigned char> Raw; // compressed copy of Data while it is written
  std::size_t RawLen = 0;
  Data_Block_Flags Flags;
  unsigned long SequenceNumber = 0;
  long ForeignIndex = -1; // image of the file's foreign file, -1: none
  SymbolListType SymbolList;
  short KeyOrderNo = -1;
  SymbolListType::iterator KeyOrderNextSymbol{};
  Data_Chain* Chain = nullptr;

  // Releases the data buffer (unless the caller owns it) and forgets it.
  void release_data();
};
using BlockListType = std::map<std::string, Data_Block, BlockKeyLess>;

struct Data_Chain {
  std::string ChainKey;
  unsigned short Flags = 0;
  BlockListType BlockList;
  Data_File* File = nullptr;
};
using ChainListType = std::map<std::string, Data_Chain, ChainKeyLess>;

struct Data_Format_Version {
  unsigned short Major = 2;
  unsigned short Minor = 42;
};

struct Data_File_Flags {
  unsigned short ExistingFile = 0;
  unsigned short ReadOnlyFile = 0;
  unsigned short TemporaryFile = 0;
  unsigned short CompressBeforeClosing = 0;
  unsigned short NoGeneralHeader = 0;
  unsigned short Inflated = 0; // the channel holds a compressed file, inflated
};

// A descriptor that holds an exclusive advisory lock (flock) on a file being
// written, so that a second writer fails at once instead of interleaving its
// blocks with ours. Readers take no lock and are never blocked. The lock goes
// with the descriptor: closing it releases the lock.
class WriteLock {
public:
  WriteLock() = default;
  explicit WriteLock(int fd) : fd_(fd) {}
  WriteLock(WriteLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  WriteLock& operator=(WriteLock&& other) noexcept {
    if (this != &other) {
      release();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  WriteLock(const WriteLock&) = delete;
  WriteLock& operator=(const WriteLock&) = delete;
  ~WriteLock() { release(); }
  void release();

private:
  int fd_ = -1;
};

// Device and inode of the file an entry reads or writes, after links are
// resolved: two names of one file have the same identity.
struct FileIdentity {
  unsigned long long Device = 0;
  unsigned long long Inode = 0;
  bool Known = false;
  bool operator==(const FileIdentity& other) const {
    return Known && other.Known && Device == other.Device && Inode == other.Inode;
  }
};

struct Data_File {
  int Used = 0;
  std::string Name;
  std::unique_ptr<char[]> Buffer; // declared before Channel: outlives the stream
  FILE* Channel = nullptr;
  Data_Format_Version Version;
  unsigned long BlockBoundary = BLOCK_BOUNDARY;
  Data_File_Flags Flags;
  Data_Block* GeneralBlock = nullptr;
  Data_Block* ActiveBlock = nullptr;
  unsigned long NextSequenceNumber = 1;
  Data_Block* LastBlockInFile = nullptr;
  ChainListType ChainList;
  unsigned long FileSize = 0; // size of the file when it was opened (bounds checks)
  FileIdentity Identity;      // of the named file (for a compressed file: the compressed one)
  WriteLock Lock;             // held while the file is open for writing
  // Locating stopped at a damaged block: what lies from DamagedPosition on is
  // unknown, so an image not found may be there. Such a file is never written.
  unsigned short Damaged = 0;
  unsigned long DamagedPosition = 0;
  // A file of another format, opened by its driver: its images are the
  // blocks whose ForeignIndex is set; their headers and data come from it.
  std::unique_ptr<ForeignFile> Foreign;
  // The settings the file was opened with: the layout of the headers it writes.
  VifSettings Settings;
  // The area its blocks are compressed into, kept from block to block.
  std::vector<unsigned char> CompressionArea;
  // The thread that opened the file: vif_search_stream finds only its own files.
  std::thread::id Owner;
  // A file of another format being written by its driver: the blocks' arrays
  // go to it as they are written, their headers when the file is closed.
  std::unique_ptr<ForeignWriter> Writer;
};

// ---- Versions ------------------------------------------------------------------

int compare_versions(const Data_Format_Version& a, const Data_Format_Version& b);
// Parses "%lu.%lu" from the first digit on; false for a text without digits
// or with numbers out of range.
bool str2version(const char* text, Data_Format_Version& version);
std::string version2str(const Data_Format_Version& version);

// ---- Model (vifio_model.cpp) -------------------------------------------------

Data_Chain* search_data_chain(Data_File* file, const char* key);
Data_Chain* insert_data_chain(Data_File* file, const char* key);
void remove_data_chain(Data_File* file, const char* key);
Data_Block* search_data_block(Data_Chain* chain, const char* key);
Data_Block* insert_data_block(Data_Chain* chain, const char* key);

Symbol_Element* search_symbol(Data_Block* block, const char* key);
Symbol_Element* insert_symbol(Data_Block* block, const char* key, const char* value);
Symbol_Element* insert_symbol_root(Data_Block* block, const char* key, const char* value);
int remove_symbol(Data_Block* block, const char* key);
Symbol_Element* update_symbol(Data_Block* block, const char* key, const char* value);
void free_symbol_list(Data_Block* block);

// Strings over continuation keys.
Symbol_Element* insert_string(Data_Block* block, const char* basekey, const char* string);
// The decoded string of key and its continuation keys, or nullptr.
const char* search_string(Data_Block* block, const char* key);
int remove_string(Data_Block* block, const char* key);
int delete_continuationkeys(Data_Block* block, SymbolListType::iterator base);
// search_string in the block, then (keys not beginning with "VIF_") in the general block.
const char* search_general(Data_Block* block, const char* key);

// Keys and IDs.
// key, cut to VifMaxKeyLen characters with a warning (where names the caller
// in it); empty for a null key.
std::string checked_key(const char* where, const char* key);
char* default_chain_key(char* buffer, std::size_t buflen, long memnum);
std::string default_chain_key(long memnum);
// Chain key of memory memnum of a file: "VIF_DataKey-<n>" of the general block, else the default.
std::string find_chainkey(Data_File* file, long memnum);
std::string find_blockkey(long memnum, long number);
std::string block_id(const Data_Block* block);
void split_block_id(const std::string& id, std::string& blockkey, std::string& chainkey);
int is_prefix(const char* key, const char* prefix, int csens);
std::string suppress_suffix(const char* key, const char* suffix, int csens);
char* continuation_key(char* buffer, std::size_t buflen, const char* key, long depth);
long continuation_depth(const char* key);

// Key order traversal of a block.
void keyorder_clear_symbol_readflags(Data_Block* block);
void keyorder_copy_formatsymbols(Data_Block* block);
Symbol_Element* keyorder_next_symbol(Data_Block* block);
int keyorder_compare(const char* pattern, const char* key);
// The key order patterns (vif_keyorder_set_table), in their order.
std::shared_ptr<const std::vector<std::string>> keyorder_table();

// Traversal of a list in key order: the leading "VIF_" entries, then the
// entries matching each pattern in turn, then the rest; each entry once.
// phase -1: head; 0..n-1: patterns; n: the rest; n+1: done.
template <typename List>
typename List::value_type* keyorder_next(List& list, short& phase,
                                         typename List::iterator& cursor) {
  const auto shared_table = keyorder_table();
  const auto& table = *shared_table;
  const short npatterns = static_cast<short>(table.size());
  while (phase <= npatterns) {
    for (; cursor != list.end(); ++cursor) {
      auto& entry = *cursor;
      if (phase < 0) {
        if (entry.Key.compare(0, 4, DATA_FORMAT_PREFIX) != 0) {
          cursor = list.end();
          break;
        }
      } else if (phase < npatterns && !keyorder_compare(table[phase].c_str(), entry.Key.c_str())) {
        continue;
      }
      if (entry.Flags.Read) continue;
      entry.Flags.Read = 1;
      ++cursor;
      return &entry;
    }
    ++phase;
    cursor = list.begin();
  }
  return nullptr;
}

// Dimension arrays.
std::vector<long> newdim(long N);
std::vector<long> newcopydim(const long* dim);
// Rewrites buffer as an N-dimensional copy of dim; false when impossible.
bool copydim(std::vector<long>& buffer, long N, const long* dim);

// ---- Values (vifio_value.cpp) -------------------------------------------------

// Encodes string[from..] into one piece of at most ~1021 characters (quoted
// when needed); *consumed receives the number of characters of string used.
std::string str2val(std::string_view string, std::size_t* consumed);
// Breaks an encoded value into lines for the key when a line width is set.
std::string breakval(const std::string& key, const std::string& value, int width);
// Decodes a raw value text.
std::string val2str(std::string_view value);

// A decimal number without sign and at most LONG_MAX, surrounded by white
// space at most: the sizes, positions and boundaries of the file layout,
// which are never expressions.
bool parse_unsigned(const char* text, unsigned long& value);

// The status pair of a vif routine: the error value and vif_status_error,
// or RoutineSucceeded and vif_status_success (either pointer may be null).
// fail returns the error value.
int fail(int* pErrorValue, int* pstatus, int value);
void succeed(int* pErrorValue, int* pstatus);

// A header value as a long or double expression (units and constants
// allowed); false when it does not convert or text other than white space
// follows the expression.
bool header_str2long(const char* text, long& value);
bool header_str2double(const char* text, double& value);

// ---- Format (vifio_format.cpp) ------------------------------------------------

// Tokenizer results.
constexpr int TOKEN_OK = 0;
constexpr int TOKEN_END = 1;    // header end marker read
constexpr int TOKEN_ERROR = -1; // syntax error (message printed)

// Header start at the current position: 1 header start, 0 end of file, -1 none.
int check_start(FILE* channel);
// Reads all symbols of the header at the current position (after its start)
// into block; 0 on success, -1 on a syntax error (the symbols read before it
// stay in block). With end, *end receives the position right after the end
// marker: a header ends at the first end marker that the tokenizer accepts,
// never at an earlier or later one. With vif_only only the leading symbols
// beginning with "VIF_" are kept; without end, reading then stops before the
// first other key and the position is set back to it.
int read_header_symbols(FILE* channel, Data_Block* block, bool vif_only,
                        unsigned long* end = nullptr);

// Net header length of a block's symbol list.
unsigned long net_header_length(const Data_Block* block);
// Writes the padding (with line breaks of PAD_WIDTH when linebreaks is set).
bool pad_spaces(FILE* out, unsigned long padlen, bool linebreaks);
// Writes header_begin, the symbols in key order (recording their file
// positions), padding and header_end at the current position. Returns false
// and prints the failing step on a write error.
bool write_header_section(FILE* out, Data_Block* block, unsigned long padlen);

// ---- Types (vifio_types.cpp) -------------------------------------------------

// True for the machine types that arrays can be converted into (unsigned
// short, short, int, long, float, double).
bool is_conversion_destination(long code);

// ---- Results of the public operations -----------------------------------------

// Stores an error value and the matching status (success only for
// RoutineSucceeded); either pointer may be null.
inline void vif_result(int* pErrorValue, int* pstatus, int value) {
  if (pErrorValue) *pErrorValue = value;
  if (pstatus) *pstatus = value == RoutineSucceeded ? vif_status_success : vif_status_error;
}

// ---- Table (vifio_table.cpp) -----------------------------------------------

// Files are read with seeks: a name that exists but is not a regular file (a
// FIFO, a device, a directory) is refused before it is opened, since opening a
// FIFO without a writer would block for ever. True (after a message) when refused.
bool refuse_irregular_file(const char* fname);

// ---- External binary files (vifio_external.cpp) -----------------------------

// Opens the external binary file of a block for reading: a name taken from a
// header only when it is a regular file in the header file's directory or
// below it (unless KELO_ALLOW_EXTERNAL_BINARY=1). Null after a message naming
// the key, the file and the rule when refused, or silently when it cannot be
// opened.
FILE* open_external_binary(const Data_Block& block);

Data_File* vif_file(int stream); // nullptr when out of range or not used
// Claims the lowest free entry for a file without general header: used,
// named, with its general block in memory. The stream, or -1 with
// NoMoreStreamsAvailable or ErrorCreatingGeneralBlock.
int claim_file_entry(const char* fname, const VifSettings& settings, int* pErrorValue,
                     int* pstatus);
// Opens a VIF file in mode ("read", "old", "new", "any", "temp") in the
// lowest free entry: the stream, or -1 with the error value.
int open_as_vif_file(const char* fname, const char* mode, const VifSettings& settings,
                     int* pErrorValue, int* pstatus);
// The stream of the open file fname, or -1; IncompatibleOpeningModes when it
// is open in a mode that does not allow mode.
int search_stream(const char* fname, const char* mode, int* pErrorValue, int* pstatus);
void print_file_error(FILE* out, const Data_File* file, unsigned long position, const char* text);
void print_file_warning(FILE* out, const Data_File* file, unsigned long position, const char* text);
// Block activation: 0 done, 1 not found (CouldNotFindHeader), -1 failure.
int open_read_block(int stream, long DataNumber, int DataChain, Data_Block** pblock,
                    int* pErrorValue, int* pstatus);
int open_write_block(int stream, long DataNumber, int DataChain, Data_Block** pblock,
                     int* pErrorValue, int* pstatus);

// ---- Files of other formats (vifio_foreign.cpp, vifio_foreign_data.cpp,
// vifio_foreign_write.cpp, vifio_formats.cpp) ----

// The registered driver that recognises the first bytes of a file, or nullptr.
const FormatDriver* probe_format(std::span<const unsigned char> head);
// The driver of the files that no other one recognises (BSL).
const FormatDriver& fallback_format();
// Opens fname with driver as a read-only file of the table; mode "read" or "old".
int open_as_foreign_file(const FormatDriver& driver, const char* fname, const char* mode,
                         const VifSettings& settings, int* pErrorValue, int* pstatus);
// Opens a BSL header file as a read-only file of the table.
int open_as_bsl_file(const char* fname, const char* mode, const VifSettings& settings,
                     int* pErrorValue, int* pstatus);
// The registered driver of files named fname (by the name's ending) to be
// written, also when this build cannot write them (it then says so), or nullptr.
const FormatDriver* output_format(const char* fname);
// Opens fname to be written by driver; mode "new" (an existing file is
// replaced when the new one is complete) or "any" (a new file only).
int open_as_foreign_output(const FormatDriver& driver, const char* fname, const char* mode,
                           const VifSettings& settings, int* pErrorValue, int* pstatus);
// disk_write_block of a file written by a driver: the block's array goes to
// the driver, its header stays in memory for the closing; an error value.
int write_foreign_block(Data_Block* block);
// Completes a file written by a driver with the headers of its images, as
// the file is released; false after a message.
bool finish_foreign_output(Data_File& file);
// Keys that describe a stored array or a VIF file (Dim_*, DataType, VIF_*, ...).
bool foreign_layout_key(const std::string& key);
// The data type code of a foreign array's type, and the foreign type of a
// data type code (false: no foreign array holds it).
long foreign_data_type(ForeignType type);
bool foreign_type_of(long datatype, ForeignType& type);
// The byte order code of a foreign array's order (Native: this machine's), and back.
long foreign_byte_order(ForeignOrder order);
ForeignOrder foreign_order_of(long byteorder);
// Gives the block of a foreign image its header (array layout and the
// driver's keys) unless it has one; false when it cannot be made.
bool fill_foreign_header(Data_Block* block);
// Reads the stored array of a foreign image into buffer (length bytes, as
// its header describes it); false after a message.
bool read_foreign_array(Data_Block* block, void* buffer, std::size_t length);

// ---- Block writer (vifio_block.cpp) -----------------------------------------

// Writes a block whose header or data changed: compression, header and binary
// section, general block update; frees what lives on disk afterwards. A
// written block that was the active block leaves the file without one.
// Returns 0, or an error value.
int disk_write_block(Data_Block* block);
// Compresses the block's data into Raw when its compression asks for it; data
// that do not shrink are stored uncompressed ("Compression" = "None").
int put_compressed_block(Data_Block* block);
