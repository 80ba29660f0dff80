// vifio_table: the table of open files (streams 0..19), the five open modes,
// the scan that locates every block of a file from its headers alone, and
// the activation of blocks for reading and writing. The public entries that
// choose between a VIF file and a format driver or list the table are vifio_open.cpp.
//
// Every size and position taken from a header is checked against overflow
// and against the size of the file before it is used for a seek.
//
// Threads: an entry belongs to the caller that opened it, who alone works on
// it until it is closed. What other callers look at (whether an entry is
// used, its name, owner, file identity and whether it only reads) changes
// only under table_mutex, and the scans over the table hold it too.
#include <fcntl.h>
#include <stdio_ext.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "cmpr.hpp"
#include "message.hpp"
#include "vifio_internal.hpp"
#include "vifio_same_file.hpp"
#include "vifio_types.hpp"

namespace {

std::array<Data_File, VifMaxFiles> file_table;
std::mutex table_mutex;

constexpr int LOCATE_FOUND = 0;
constexpr int LOCATE_EOF = 1;
constexpr int LOCATE_DAMAGED = 2;
constexpr int LOCATE_FATAL = -1;

constexpr unsigned long MaxBlockBoundary = 1UL << 30;

bool fits(unsigned long pos, unsigned long len, unsigned long filesize) {
  return pos <= filesize && len <= filesize - pos;
}

bool is_compressed_name(const char* name) {
  return cmpr_checkfiletype(name) != CMPR_NONE;
}

FileIdentity entry_identity(const VifFileIdentity& id) {
  return {id.device, id.inode, id.known};
}

FileIdentity identity_of_stat(const struct stat& st) {
  return entry_identity(vif_file_identity(st));
}

FileIdentity identity_of_path(const char* name) {
  return entry_identity(vif_file_identity(name));
}

FileIdentity identity_of_descriptor(int fd) {
  return entry_identity(vif_file_identity_of_descriptor(fd));
}

// Another open entry on the same file, found by identity, not by name
// (table_mutex held).
const Data_File* entry_with_identity(const FileIdentity& id, const Data_File* self);

// A file is never opened for writing while another entry reads it, and never
// read through a second entry while it is written: each entry buffers on its
// own, so one would overwrite or miss what the other does. False after a
// message naming both files. With claim, the identity becomes the entry's
// in the same step, so that two callers cannot both find the file free.
bool identity_is_free(Data_File& file, const FileIdentity& id, bool writing, bool claim = false) {
  std::string self, other_name;
  bool other_reads = false;
  {
    std::lock_guard<std::mutex> lock(table_mutex);
    const Data_File* other = entry_with_identity(id, &file);
    if (!other || (!writing && other->Flags.ReadOnlyFile)) {
      if (claim) file.Identity = id;
      return true;
    }
    self = file.Name;
    other_name = other->Name;
    other_reads = other->Flags.ReadOnlyFile;
  }
  message_printf(MessageLevel::Error,
                 "ERROR: %s and %s are the same file: it cannot be %s while it is %s\n",
                 self.c_str(), other_name.c_str(), writing ? "written" : "read",
                 other_reads ? "read" : "written");
  return false;
}

enum class LockedOpen { Opened, Missing, Locked, Failed };

// Opens a file for reading and writing under an exclusive advisory lock. The
// file is created when create is set, and emptied when truncate is set, but
// only once the lock is held: a file that another process writes is never
// touched. The descriptor is handed to fd; the lock lasts until it is closed.
LockedOpen open_locked(const char* name, bool create, bool truncate, int& fd) {
  fd = ::open(name, O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0), 0666);
  if (fd < 0) return errno == ENOENT ? LockedOpen::Missing : LockedOpen::Failed;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const bool busy = errno == EWOULDBLOCK;
    ::close(fd);
    fd = -1;
    if (busy)
      message_printf(MessageLevel::Error,
                     "ERROR: %s is being written by another process (the file is locked)\n", name);
    return busy ? LockedOpen::Locked : LockedOpen::Failed;
  }
  // Only a regular file is emptied (a device such as /dev/null has no length),
  // and only when it holds anything: truncating a new, empty file would make
  // the file system write all its data out at the close (as it does for a
  // file that replaces its old contents) for nothing.
  struct stat st;
  const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (truncate && regular && st.st_size > 0 && ::ftruncate(fd, 0) != 0) {
    ::close(fd);
    fd = -1;
    return LockedOpen::Failed;
  }
  return LockedOpen::Opened;
}

// open_locked with the descriptor wrapped in a stream.
FILE* open_locked_stream(const char* name, bool create, bool truncate, LockedOpen& outcome) {
  int fd = -1;
  outcome = open_locked(name, create, truncate, fd);
  if (outcome != LockedOpen::Opened) return nullptr;
  FILE* stream = ::fdopen(fd, "r+b");
  if (!stream) {
    ::close(fd);
    outcome = LockedOpen::Failed;
  }
  return stream;
}

// Mode compatibility for a file that is already open.
bool check_mode(const Data_File& file, const char* mode) {
  if (!std::strcmp(mode, "read")) return true;
  if (!std::strcmp(mode, "old")) return file.Flags.ExistingFile && !file.Flags.ReadOnlyFile;
  if (!std::strcmp(mode, "new")) return !file.Flags.ExistingFile && !file.Flags.ReadOnlyFile;
  if (!std::strcmp(mode, "any")) return !file.Flags.ReadOnlyFile;
  return false;
}

// The directory of temporary files: TMPDIR, else /tmp.
std::string temporary_directory() {
  const char* dir = std::getenv("TMPDIR");
  return dir && *dir ? dir : "/tmp";
}

// A temporary file in the temporary directory that has no name from the
// start (or loses it at once), so that it vanishes on every way the process
// ends, signals and crashes included. what says what it is for; a failure
// is reported naming the directory.
FILE* open_temporary(const char* what) {
  const std::string dir = temporary_directory();
  int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0 && errno != ENOENT && errno != EACCES && errno != EROFS && errno != ENOSPC &&
      errno != EDQUOT) {
    // A file system without unnamed files: a named one, removed at once.
    std::string name = dir + "/kelo_XXXXXX";
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0) ::unlink(name.c_str());
  }
  FILE* stream = fd >= 0 ? ::fdopen(fd, "w+b") : nullptr;
  if (!stream) {
    message_printf(MessageLevel::Error, "ERROR: cannot create a temporary file in %s %s: %s\n",
                   dir.c_str(), what, std::strerror(errno));
    if (fd >= 0) ::close(fd);
  }
  return stream;
}

// The last compressed file inflated for reading, kept (as a descriptor of its
// unnamed temporary file) after it was closed: a program that reads the
// first header and then the whole file inflates it once. The file must be
// unchanged: same identity, size and modification time. Under table_mutex.
struct InflatedFile {
  FileIdentity identity;
  long long size = 0;
  long long mtime_ns = 0;
  int fd = -1;
};
InflatedFile inflated_cache;

void forget_inflated_locked() {
  if (inflated_cache.fd >= 0) ::close(inflated_cache.fd);
  inflated_cache = InflatedFile{};
}

void forget_inflated() {
  std::lock_guard<std::mutex> lock(table_mutex);
  forget_inflated_locked();
}

bool describe(const struct stat& st, InflatedFile& f) {
  f.identity = identity_of_stat(st);
  f.size = static_cast<long long>(st.st_size);
  f.mtime_ns = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
  return true;
}

// The inflated copy of the open file in, when the cache holds it.
FILE* cached_inflated(FILE* in) {
  struct stat st;
  InflatedFile now;
  std::lock_guard<std::mutex> lock(table_mutex);
  if (inflated_cache.fd < 0 || ::fstat(fileno(in), &st) != 0 || !describe(st, now)) return nullptr;
  if (!(now.identity == inflated_cache.identity) || now.size != inflated_cache.size ||
      now.mtime_ns != inflated_cache.mtime_ns)
    return nullptr;
  FILE* channel = ::fdopen(inflated_cache.fd, "r+b");
  if (!channel) return nullptr;
  inflated_cache.fd = -1;
  std::rewind(channel);
  return channel;
}

// Keeps the inflated channel of an entry being released for the next opening.
void keep_inflated(Data_File& file) {
  struct stat st;
  InflatedFile kept;
  const int fd = ::fcntl(fileno(file.Channel), F_DUPFD_CLOEXEC, 3);
  if (fd < 0) return;
  // The identity is that of the compressed file, which has to be looked up again.
  if (::stat(file.Name.c_str(), &st) != 0 || !describe(st, kept) ||
      !(kept.identity == file.Identity)) {
    ::close(fd);
    return;
  }
  std::lock_guard<std::mutex> lock(table_mutex);
  forget_inflated_locked();
  kept.fd = fd;
  inflated_cache = kept;
}

// Releases an entry: closes the channel (a temporary file vanishes) and
// forgets everything. False when closing the channel failed.
bool release_entry(Data_File& file) {
  bool ok = !file.Writer || finish_foreign_output(file);
  if (file.Channel && file.Flags.Inflated) keep_inflated(file);
  if (file.Channel && std::fclose(file.Channel) != 0) ok = false;
  file.Channel = nullptr;
  file.ChainList.clear();
  file.Foreign.reset();
  file.Lock.release();
  std::lock_guard<std::mutex> lock(table_mutex);
  file = Data_File{};
  return ok;
}

Data_Block* new_general_block(Data_File& file) {
  remove_data_chain(&file, GENERAL_CHAIN_KEY);
  Data_Chain* chain = insert_data_chain(&file, GENERAL_CHAIN_KEY);
  Data_Block* block = chain ? insert_data_block(chain, GENERAL_BLOCK_KEY) : nullptr;
  if (!block) return nullptr;
  std::string key = std::string(CHAIN_KEY_DEFINITION) + "1";
  if (!insert_symbol(block, key.c_str(), "Image.Psd")) return nullptr;
  if (file.Flags.NoGeneralHeader || file.Flags.TemporaryFile) {
    block->Flags.InternalHeader = 1;
    block->Flags.InternalData = 1;
  }
  file.GeneralBlock = block;
  file.ActiveBlock = block;
  return block;
}

void warn_misaligned(const Data_File& file, unsigned long binpos, unsigned long binlen,
                     bool period) {
  std::string text;
  if (binlen != 0) {
    char line[160];
    std::snprintf(line, sizeof line,
                  "WARNING: The binary section of this block starts at position %lu.\n", binpos);
    text += line;
    std::snprintf(line, sizeof line,
                  period ? "         This is not a multiple of the block boundary %lu.\n"
                         : "         This is not a multiple of the block boundary %lu\n",
                  file.BlockBoundary);
    text += line;
  }
  message_printf(text.empty() ? MessageLevel::Info : MessageLevel::Warning,
                 "%s\nINFO: Reading the file %s with block boundary 1.\n\n", text.c_str(),
                 file.Name.c_str());
}

// Records the external binary file a header names (none when name is
// empty): a relative name is taken relative to the directory of the header's
// file, and where it came from is kept for the check before it is opened.
void set_external_binary(const Data_File& file, Data_Block* block, const std::string& name) {
  block->BinaryFileKey.clear();
  block->BinaryFileGiven.clear();
  block->BinaryFileDirectory.clear();
  block->BinaryFileName = name;
  if (name.empty()) return;
  std::vector<char> buffer(file.Name.size() + 4096);
  const char* dir = getpath_vif(buffer.data(), buffer.size(), file.Name.c_str());
  block->BinaryFileKey = KBinaryFileName;
  block->BinaryFileGiven = name;
  block->BinaryFileDirectory = dir ? dir : "";
  if (name[0] != '/') block->BinaryFileName = block->BinaryFileDirectory + name;
}

// External binary file keys of a header: false after a message when the
// name comes without a position or a number is invalid.
bool read_external_keys(Data_Block* header, std::string& name, unsigned long& pos,
                        unsigned long& len, const char** problem) {
  const char* fname = search_string(header, KBinaryFileName);
  name.clear();
  pos = len = 0;
  if (!fname) return true;
  const char* fpos = search_string(header, KBinaryFilePosition);
  if (!fpos) {
    *problem = "Missing binary file position";
    return false;
  }
  if (!parse_unsigned(fpos, pos)) {
    *problem = "Invalid binary file position";
    return false;
  }
  if (const char* fsize = search_string(header, KBinaryFileSize);
      fsize && !parse_unsigned(fsize, len)) {
    *problem = "Invalid binary file size";
    return false;
  }
  name = fname;
  if (name.empty()) {
    *problem = "Error reading binary file name";
    return false;
  }
  return true;
}

// Reads the general block at the start of an existing file; 0 or -1.
int read_general_block(Data_File& file) {
  FILE* ch = file.Channel;
  std::rewind(ch);
  if (file.FileSize == 0) {
    file.Flags.NoGeneralHeader = 1;
    file.Version = {2, 0};
    return new_general_block(file) ? 0 : -1;
  }
  if (check_start(ch) != 1) {
    std::string text = std::string("This file is not a ") + DATA_FORMAT_NAME + " file";
    print_file_error(stderr, &file, 0, text.c_str());
    return -1;
  }
  Data_Block* general = file.GeneralBlock;
  unsigned long end = 0;
  if (read_header_symbols(ch, general, false, &end) != 0) {
    print_file_error(stderr, &file, 0, "Error reading header values");
    return -1;
  }
  const char* version = search_string(general, KDataFormatVersion);
  if (!version) {
    bool v2 = search_symbol(general, KDataBlockID) != nullptr;
    file.Flags.NoGeneralHeader = 1;
    if (v2) {
      file.Version = {2, 0};
    } else {
      file.Version = {1, 0};
      file.BlockBoundary = 1;
    }
    if (!new_general_block(file)) return -1;
    std::rewind(ch);
    return 0;
  }
  file.Flags.NoGeneralHeader = 0;
  general->Flags.InternalHeader = 0;
  general->Flags.InternalData = 0;
  if (!str2version(version, file.Version)) {
    print_file_error(stderr, &file, 0, "Unreadable format version");
    return -1;
  }
  unsigned long boundary = BLOCK_BOUNDARY;
  if (const char* b = search_string(general, KBlockBoundary)) {
    if (!parse_unsigned(b, boundary) || boundary == 0 || boundary > MaxBlockBoundary) {
      print_file_error(stderr, &file, 0, "Invalid block boundary");
      return -1;
    }
  }
  file.BlockBoundary = boundary;
  unsigned long binlen = 0;
  if (const char* s = search_string(general, KBinarySize); s && !parse_unsigned(s, binlen)) {
    print_file_error(stderr, &file, 0, "Invalid binary size");
    return -1;
  }
  const char* problem = nullptr;
  if (!read_external_keys(general, general->BinaryFileName, general->BinaryFilePos,
                          general->BinaryFileLen, &problem)) {
    if (!general->BinaryFileName.empty() || search_string(general, KBinaryFileName))
      if (!search_string(general, KBinaryFilePosition))
        message_printf(MessageLevel::Error, "ERROR: %s requires %s\n", KBinaryFileName,
                       KBinaryFilePosition);
    print_file_error(stderr, &file, 0, problem ? problem : "Error reading header values");
    return -1;
  }
  if (!fits(end, binlen, file.FileSize)) {
    print_file_error(stderr, &file, end, "Binary section exceeds the end of the file");
    return -1;
  }
  set_external_binary(file, general, std::string(general->BinaryFileName));
  general->TextPos = 0;
  general->TextLen = end;
  general->BinaryPos = end;
  general->BinaryLen = binlen;
  if (end % file.BlockBoundary != 0) {
    warn_misaligned(file, end, binlen, true);
    file.BlockBoundary = 1;
  }
  general->Flags.DiskBlockUsed = 1;
  general->Flags.DiskBlockFixed = 1;
  general->SequenceNumber = file.NextSequenceNumber++;
  file.LastBlockInFile = general;
  if (std::fseek(ch, static_cast<long>(end + binlen), SEEK_SET) != 0) return -1;
  return 0;
}

// Block identity of a header without VIF_DataBlockID (older files).
std::string fallback_block_id(Data_File& file, Data_Block* header) {
  char buffer[128];
  if (const char* image = search_string(header, V1_IMAGE_KEY)) {
    std::snprintf(buffer, sizeof buffer, "%.64s.%s", image, "Image.Psd");
    return buffer;
  }
  if (const char* id = search_string(header, V1_HEADER_ID_KEY)) {
    const char* colon = std::strchr(id, ':');
    long number = colon ? std::strtol(colon + 1, nullptr, 10) : 0;
    std::snprintf(buffer, sizeof buffer, "%ld.%s", number, "Image.Psd");
    return buffer;
  }
  message_printf(MessageLevel::Warning, "WARNING: Missing block ID, using sequence number\n");
  std::snprintf(buffer, sizeof buffer, "%ld.%s", static_cast<long>(file.NextSequenceNumber) - 1,
                "Image.Psd");
  return buffer;
}

// Binary length of a header without VIF_BinarySize: Size, else the product of
// the dimensions times the size of the data type (FloatValue when absent); 0
// without dimensions. False when a value does not convert or the length
// overflows.
bool fallback_binary_length(Data_Block* header, unsigned long& binlen) {
  binlen = 0;
  if (const char* size = search_string(header, V1_SIZE_KEY)) return parse_unsigned(size, binlen);
  if (!search_string(header, "Dim_1")) return true;
  long datatype = FloatIEEE32;
  if (const char* type = search_string(header, "DataType")) datatype = vif_string2datatype(type);
  unsigned long length = vif_data_sizeof(datatype);
  if (length == 0) return false;
  for (int i = 1; i <= VifMaxDimensions; ++i) {
    const std::string key = DIMENSION_KEY_PREFIX + std::to_string(i);
    const char* value = search_string(header, key.c_str());
    if (!value) break;
    long dim = 0;
    if (!header_str2long(value, dim) || dim < 0) return false;
    if (__builtin_mul_overflow(length, static_cast<unsigned long>(dim), &length)) return false;
  }
  if (length > static_cast<unsigned long>(LONG_MAX)) return false;
  binlen = length;
  return true;
}

// True when nothing but white space follows position: a file may end with
// a stray line end after its last block.
bool only_white_space_from(FILE* ch, unsigned long position) {
  if (std::fseek(ch, static_cast<long>(position), SEEK_SET) != 0) return false;
  for (int c = getc_unlocked(ch); c != EOF; c = getc_unlocked(ch))
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return false;
  return true;
}

// Identity of a damaged header from the symbols read before the damage:
// its VIF_DataBlockID or a version 1 key; empty when none was read.
std::string damaged_block_id(Data_Block* header) {
  if (const char* given = search_string(header, KDataBlockID)) return given;
  if (!search_string(header, V1_IMAGE_KEY) && !search_string(header, V1_HEADER_ID_KEY)) return {};
  Data_File none;
  return fallback_block_id(none, header);
}

// Records a damaged block at start: the file is marked damaged from there on,
// and a block whose identity could be read is entered into the index as a
// damaged block, so that it counts as present but unreadable, not as absent.
void record_damage(Data_File& file, unsigned long start, Data_Block* header) {
  file.Damaged = 1;
  file.DamagedPosition = start;
  if (!header) return;
  std::string blockkey, chainkey;
  split_block_id(damaged_block_id(header), blockkey, chainkey);
  if (blockkey.empty() || chainkey.empty()) return;
  Data_Chain* chain = insert_data_chain(&file, chainkey.c_str());
  Data_Block* block = chain ? insert_data_block(chain, blockkey.c_str()) : nullptr;
  if (!block || block == file.GeneralBlock) return;
  std::string key = block->BlockKey;
  *block = Data_Block{};
  block->BlockKey = key;
  block->Chain = chain;
  block->TextPos = start;
  block->Flags.Damaged = 1;
}

int locate_block(Data_File& file, unsigned long& position) {
  FILE* ch = file.Channel;
  const unsigned long start = position;
  if (std::fseek(ch, static_cast<long>(start), SEEK_SET) != 0) return LOCATE_FATAL;
  int rc = check_start(ch);
  if (rc == 0) return LOCATE_EOF;
  Data_Block header; // scratch block "_TEMP_"
  header.BlockKey = "_TEMP_";
  auto damaged = [&](const char* text) {
    print_file_warning(stderr, &file, start, text);
    record_damage(file, start, rc > 0 ? &header : nullptr);
    return LOCATE_DAMAGED;
  };
  if (rc < 0) {
    if (only_white_space_from(ch, start)) return LOCATE_EOF;
    return damaged("Expecting EOF or header start");
  }

  // The header ends at the first end marker that the tokenizer accepts.
  const bool version1 = compare_versions(file.Version, Data_Format_Version{2, 0}) < 0;
  unsigned long end = 0;
  if (read_header_symbols(ch, &header, !version1, &end) != 0)
    return damaged(version1 ? "Error reading header values V1.xx" : "Error reading header values");

  std::string id;
  if (const char* given = search_string(&header, KDataBlockID))
    id = given;
  else
    id = fallback_block_id(file, &header);
  std::string blockkey, chainkey;
  split_block_id(id, blockkey, chainkey);
  if (blockkey.empty() || chainkey.empty()) return damaged("Invalid block ID");

  unsigned long binlen = 0;
  if (const char* size = search_string(&header, KBinarySize)) {
    if (!parse_unsigned(size, binlen)) return damaged("Invalid binary size");
  } else if (!fallback_binary_length(&header, binlen)) {
    return damaged("Invalid binary size");
  }

  std::string extname;
  unsigned long extpos = 0, extlen = 0;
  const char* problem = nullptr;
  if (!read_external_keys(&header, extname, extpos, extlen, &problem)) {
    if (search_string(&header, KBinaryFileName) && !search_string(&header, KBinaryFilePosition))
      message_printf(MessageLevel::Error, "ERROR: The key \"%s\" requires the key \"%s\"\n",
                     KBinaryFileName, KBinaryFilePosition);
    return damaged(problem);
  }

  if (!fits(end, binlen, file.FileSize))
    return damaged("Binary section exceeds the end of the file");
  if (end % file.BlockBoundary != 0) {
    warn_misaligned(file, end, binlen, false);
    file.BlockBoundary = 1;
  }

  Data_Chain* chain = insert_data_chain(&file, chainkey.c_str());
  Data_Block* block = chain ? insert_data_block(chain, blockkey.c_str()) : nullptr;
  if (!block) return LOCATE_FATAL;
  if (block == file.GeneralBlock) return damaged("Invalid block ID");
  // A block ID found again replaces the earlier block in the index.
  std::string key = block->BlockKey;
  *block = Data_Block{};
  block->BlockKey = key;
  block->Chain = chain;
  block->TextPos = start;
  block->TextLen = end - start;
  block->BinaryPos = end;
  block->BinaryLen = binlen;
  set_external_binary(file, block, extname);
  block->BinaryFilePos = extname.empty() ? end : extpos;
  block->BinaryFileLen = extname.empty() ? binlen : extlen;
  block->Flags.DiskBlockUsed = 1;
  block->Flags.DiskBlockFixed = 1;
  block->Flags.HeaderExternal = 1;
  block->Flags.DataExternal = 1;
  block->SequenceNumber = file.NextSequenceNumber++;
  file.LastBlockInFile = block;
  position = end + binlen;
  return LOCATE_FOUND;
}

// A temporary file in the directory that TMPDIR names (/tmp when it is unset
// or empty), unlinked at once so that it goes when it is closed; nullptr after
// a message naming the directory.
long file_size(FILE* ch) {
  if (std::fseek(ch, 0, SEEK_END) != 0) return -1;
  long size = std::ftell(ch);
  std::rewind(ch);
  return size;
}

// Takes the first free entry of the table for fname and the calling thread,
// emptied and marked used, with the settings it is opened with; its stream,
// or -1 (NoMoreStreamsAvailable) when every entry is in use.
int take_entry(const char* fname, const VifSettings& settings, int* pErrorValue, int* pstatus) {
  std::lock_guard<std::mutex> lock(table_mutex);
  for (int stream = 0; stream < VifMaxFiles; ++stream) {
    Data_File& file = file_table[stream];
    if (file.Used) continue;
    file = Data_File{};
    file.Used = 1;
    file.Name = fname;
    file.Owner = std::this_thread::get_id();
    file.Settings = settings;
    return stream;
  }
  fail(pErrorValue, pstatus, NoMoreStreamsAvailable);
  return -1;
}

// Opens the channel of an entry in the mode ("read", "old", "new", "any",
// "temp"), taking the write lock for the writing modes; 0 or the error value.
int open_channel(Data_File& file, const std::string& m, const char* fname, bool compressed) {
  LockedOpen outcome = LockedOpen::Opened;
  FileIdentity identity; // the entry's once no other entry conflicts
  if (m == "read") {
    file.Flags.ExistingFile = 1;
    file.Flags.ReadOnlyFile = 1;
    if (compressed) {
      FILE* in = std::fopen(fname, "rb");
      if (!in) {
        message_printf(MessageLevel::Error, "%s fopen(%s,\"rb\")\n",
                       "ERROR: open_as_vif_file:", fname);
        return CouldNotOpenFile;
      }
      identity = identity_of_descriptor(fileno(in));
      file.Channel = cached_inflated(in);
      if (file.Channel) {
        std::fclose(in);
      } else {
        file.Channel = open_temporary(("to inflate " + std::string(fname)).c_str());
        if (!file.Channel) {
          std::fclose(in);
          return CouldNotOpenFile;
        }
        int errval = 0;
        errno = 0;
        int rc = cmpr_inflatefile(file.Channel, in, cmpr_checkfiletype(fname), nullptr, &errval);
        const int error = errno;
        std::fclose(in);
        if (rc != 0 && std::ferror(file.Channel)) {
          message_printf(MessageLevel::Error,
                         "ERROR: cannot inflate %s into the temporary directory %s: %s\n", fname,
                         temporary_directory().c_str(), std::strerror(error ? error : EIO));
          return CouldNotOpenFile;
        }
        if (rc != 0) {
          message_printf(MessageLevel::Error, "%s cmpr_inflatefile errval=%d (%s)\n",
                         "ERROR: open_as_vif_file:", errval, cmpr_errval2string(errval));
          return CompressionError;
        }
        std::rewind(file.Channel);
      }
      file.Flags.Inflated = 1; // complete: kept for the next opening when closed
    } else {
      file.Channel = std::fopen(fname, "rb");
      if (file.Channel) identity = identity_of_descriptor(fileno(file.Channel));
    }
    if (file.Channel && !identity_is_free(file, identity, false, true))
      return IncompatibleOpeningModes;
  } else if (m == "old") {
    file.Flags.ExistingFile = 1;
    file.Channel = open_locked_stream(fname, false, false, outcome);
  } else if (m == "new") {
    if (compressed) {
      // The compressed file replaces the name when it is closed; until then
      // the name (created empty if need be) carries the lock.
      int fd = -1;
      outcome = open_locked(fname, true, false, fd);
      if (outcome == LockedOpen::Opened) {
        file.Lock = WriteLock(fd);
        identity = identity_of_descriptor(fd);
        file.Channel = open_temporary(("to compress " + std::string(fname)).c_str());
        file.Flags.CompressBeforeClosing = 1;
      }
    } else {
      file.Channel = open_locked_stream(fname, true, true, outcome);
    }
  } else if (m == "any") {
    file.Channel = open_locked_stream(fname, false, false, outcome);
    if (file.Channel) {
      file.Flags.ExistingFile = 1;
    } else if (outcome == LockedOpen::Missing) {
      file.Channel = open_locked_stream(fname, true, false, outcome);
    }
  } else if (m == "temp") {
    file.Flags.TemporaryFile = 1;
  } else {
    return CouldNotOpenFile;
  }
  const bool writing = m == "old" || m == "new" || m == "any";
  if (writing && file.Channel) {
    if (!identity.Known) identity = identity_of_descriptor(fileno(file.Channel));
    if (!identity_is_free(file, identity, true, true)) return IncompatibleOpeningModes;
  }
  if (file.Flags.TemporaryFile) return 0;
  if (!file.Channel) return CouldNotOpenFile;
  file.Buffer = std::make_unique<char[]>(VifBufferSize);
  if (std::setvbuf(file.Channel, file.Buffer.get(), _IOFBF, VifBufferSize) != 0)
    return CouldNotSetBuffer;
  return 0;
}

// Reads the general block and locates every block of an existing file; 0 or
// the error value. A damaged block ends the search: the blocks before it
// stay usable.
int read_existing_blocks(Data_File& file) {
  long size = file_size(file.Channel);
  if (size < 0) return ErrorReadingGeneralBlock;
  file.FileSize = static_cast<unsigned long>(size);
  if (read_general_block(file) != 0) return ErrorReadingGeneralBlock;
  long here = std::ftell(file.Channel);
  unsigned long position = here < 0 ? 0 : static_cast<unsigned long>(here);
  for (;;) {
    int rc = locate_block(file, position);
    if (rc == LOCATE_FOUND) continue;
    if (rc == LOCATE_FATAL) return ErrorLocatingBlocks;
    return 0;
  }
}

} // namespace

int open_as_vif_file(const char* fname, const char* mode, const VifSettings& settings,
                     int* pErrorValue, int* pstatus) {
  const int stream = take_entry(fname, settings, pErrorValue, pstatus);
  if (stream < 0) return -1;
  Data_File& file = file_table[stream];
  file.Flags.NoGeneralHeader = settings.general_block ? 0 : 1;
  auto abandon = [&](int value) {
    release_entry(file);
    fail(pErrorValue, pstatus, value);
    return -1;
  };
  const bool compressed = is_compressed_name(fname);
  const std::string m = mode;
  if ((m == "old" || m == "any") && compressed) {
    message_printf(MessageLevel::Error,
                   "%s: The file opening mode of %s does not allow compression\n",
                   "ERROR: open_as_vif_file:", fname);
    return abandon(CouldNotOpenFile);
  }
  const bool writing = m == "old" || m == "new" || m == "any";
  if (writing && !identity_is_free(file, identity_of_path(fname), true))
    return abandon(IncompatibleOpeningModes);
  if (const int error = open_channel(file, m, fname, compressed)) return abandon(error);
  if (!new_general_block(file)) return abandon(ErrorCreatingGeneralBlock);
  if (file.Flags.ExistingFile) {
    if (const int error = read_existing_blocks(file)) return abandon(error);
  } else {
    file.GeneralBlock->Flags.HeaderChanged = 1;
  }
  if (m == "old" && !file.LastBlockInFile) return abandon(CouldNotFindHeader);
  if (file.Damaged && !file.Flags.ReadOnlyFile) {
    // New blocks would go over the damaged part, and what was written could
    // not be told apart from it when reading: refuse to write at all.
    message_printf(MessageLevel::Error,
                   "ERROR: %s cannot be read consistently from position %lu on;"
                   " refusing to write into it\n",
                   fname, file.DamagedPosition);
    return abandon(ErrorLocatingBlocks);
  }
  succeed(pErrorValue, pstatus);
  return stream;
}

namespace {

// Opens the file a compressed stream is built in: without a name, in the
// directory of the partial name, where the file system allows it, so that it
// vanishes whatever ends the process on the way (unnamed tells which).
FILE* open_building(const std::string& partial, bool allow_unnamed, bool& unnamed) {
  unnamed = false;
  if (allow_unnamed) {
    const std::size_t slash = partial.rfind('/');
    const std::string dir = slash == std::string::npos ? "."
                            : slash == 0               ? "/"
                                                       : partial.substr(0, slash);
    const int fd = ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd >= 0) {
      if (FILE* out = ::fdopen(fd, "wb")) {
        unnamed = true;
        return out;
      }
      ::close(fd);
    }
  }
  return std::fopen(partial.c_str(), "wb+");
}

// Gives a complete unnamed file the partial name.
bool name_built(FILE* out, const std::string& partial) {
  std::remove(partial.c_str());
  const std::string self = "/proc/self/fd/" + std::to_string(fileno(out));
  return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, partial.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

// Deflates the channel of a file into a new file with the partial name; 0,
// or the error value of the compression (disk_full tells whether writing
// failed).
int deflate_beside(Data_File& file, const std::string& partial, int method, bool& disk_full,
                   bool allow_unnamed = true) {
  const char* who = "ERROR: vif_close_data_file";
  disk_full = false;
  bool unnamed = false;
  FILE* out = open_building(partial, allow_unnamed, unnamed);
  if (!out) {
    message_printf(MessageLevel::Error, "%s fopen(%s,\"wb+\")\n", who, partial.c_str());
    return CouldNotOpenFile;
  }
  std::fflush(file.Channel);
  std::rewind(file.Channel);
  int errval = 0;
  int rc = cmpr_deflatefile(out, file.Channel, method, nullptr, &errval);
  disk_full = std::fflush(out) != 0 || std::ferror(out) != 0;
  int write_error = errno;
  if (rc == 0 && !disk_full && unnamed && !name_built(out, partial)) {
    // No way to name it (no /proc): built again under the name.
    std::fclose(out);
    return deflate_beside(file, partial, method, disk_full, false);
  }
  bool closed = std::fclose(out) == 0;
  if (!closed && !disk_full) write_error = errno;
  disk_full = disk_full || !closed;
  if (rc == 0 && closed && !disk_full) return RoutineSucceeded;
  std::remove(partial.c_str());
  if (!disk_full)
    message_printf(MessageLevel::Error, "%s cmpr_deflatefile errval=%d (%s)\n", who, errval,
                   cmpr_errval2string(errval));
  errno = write_error; // the cause, for the caller's message
  return CompressionError;
}

// Where a file can be cut with whole images before the cut: the ends of its
// blocks on disk, in ascending order, after which the next block belongs to
// another image (an image's data and variance blocks stay together), each
// with the number of the image that ends there.
struct ImageEnd {
  unsigned long end = 0;
  std::string image;
};

std::vector<ImageEnd> image_ends(const Data_File& file) {
  std::vector<ImageEnd> blocks;
  for (const auto& [key, chain] : file.ChainList)
    for (const auto& [bkey, block] : chain.BlockList)
      if (block.Flags.DiskBlockUsed && &block != file.GeneralBlock)
        blocks.push_back({block.TextPos + block.TextLen + block.BinaryLen, block.BlockKey});
  std::sort(blocks.begin(), blocks.end(),
            [](const ImageEnd& a, const ImageEnd& b) { return a.end < b.end; });
  std::vector<ImageEnd> ends;
  for (std::size_t i = 0; i < blocks.size(); ++i)
    if (i + 1 == blocks.size() || blocks[i].image != blocks[i + 1].image) ends.push_back(blocks[i]);
  return ends;
}

// Deflates the temporary file of a new compressed file into its name. The
// result is built without a name (or under a sibling name) and replaces the
// name only when complete, so a failure never leaves a truncated file under
// the name. When the disk has no room for all of it, the file keeps as many
// whole images as fit, from the first on (the temporary file is cut back
// image by image), and the closing fails.
int compress_on_closing(Data_File& file) {
  const char* who = "ERROR: vif_close_data_file";
  const char* name = file.Name.c_str();
  int method = cmpr_checkfiletype(name);
  if (method == CMPR_NONE) {
    message_printf(MessageLevel::Error, "%s >>%s<< is not the name of a compressed file\n", who,
                   name);
    return CompressionError;
  }
  if (file.Flags.ReadOnlyFile) {
    message_printf(MessageLevel::Error, "%s File is read-only %s\n", who, name);
    return FileIsNotWritable;
  }
  std::string partial = file.Name + ".partial";
  bool disk_full = false;
  int result = deflate_beside(file, partial, method, disk_full);
  bool cut = false;
  if (result != RoutineSucceeded && disk_full) {
    cut = true;
    const int error = errno ? errno : ENOSPC;
    const std::vector<ImageEnd> ends = image_ends(file);
    std::size_t kept = ends.size();
    constexpr int MaxAttempts = 64;
    for (int attempt = 0; attempt < MaxAttempts && kept > 1 && result != RoutineSucceeded;
         ++attempt) {
      --kept;
      std::fflush(file.Channel);
      if (::ftruncate(fileno(file.Channel), static_cast<off_t>(ends[kept - 1].end)) != 0) break;
      result = deflate_beside(file, partial, method, disk_full);
      if (!disk_full) break;
    }
    if (result == RoutineSucceeded)
      message_printf(MessageLevel::Error,
                     "ERROR: %s: %s; it holds its images up to image %s (%zu of %zu), compressed; "
                     "the images after it are lost\n",
                     name, std::strerror(error), ends[kept - 1].image.c_str(), kept, ends.size());
    else
      message_printf(MessageLevel::Error, "ERROR: %s could not be written: %s\n", name,
                     std::strerror(error));
  }
  if (result != RoutineSucceeded) return result;
  if (std::rename(partial.c_str(), name) != 0) {
    message_printf(MessageLevel::Error, "%s rename(%s,%s)\n", who, partial.c_str(), name);
    std::remove(partial.c_str());
    return CouldNotOpenFile;
  }
  return cut ? WriteDataError : RoutineSucceeded;
}

// Brings a block's header from disk into memory.
bool load_header(Data_File& file, Data_Block* block) {
  if (!fill_foreign_header(block)) return false;
  if (!block->Flags.HeaderExternal || block->Flags.InternalHeader || !file.Channel) return true;
  if (std::fseek(file.Channel, static_cast<long>(block->TextPos), SEEK_SET) != 0) return false;
  if (check_start(file.Channel) != 1) return false;
  free_symbol_list(block);
  if (read_header_symbols(file.Channel, block, false) != 0) {
    free_symbol_list(block);
    return false;
  }
  block->Flags.HeaderExternal = 0;
  return true;
}

// Writes the active block before another one becomes active.
int write_active_block(Data_File& file) {
  Data_Block* active = file.ActiveBlock;
  if (!active) return RoutineSucceeded;
  return disk_write_block(active);
}

Data_File* checked_file(int stream, int* pErrorValue, int* pstatus) {
  if (stream < 0 || stream >= VifMaxFiles) {
    fail(pErrorValue, pstatus, InvalidStream);
    return nullptr;
  }
  if (!file_table[stream].Used) {
    fail(pErrorValue, pstatus, NoFileOpen);
    return nullptr;
  }
  return &file_table[stream];
}

const Data_File* entry_with_identity(const FileIdentity& id, const Data_File* self) {
  if (!id.Known) return nullptr;
  for (const Data_File& other : file_table)
    if (&other != self && other.Used && other.Identity == id) return &other;
  return nullptr;
}

} // namespace

void WriteLock::release() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

Data_File* vif_file(int stream) {
  if (stream < 0 || stream >= VifMaxFiles || !file_table[stream].Used) return nullptr;
  return &file_table[stream];
}

int claim_file_entry(const char* fname, const VifSettings& settings, int* pErrorValue,
                     int* pstatus) {
  const int stream = take_entry(fname, settings, pErrorValue, pstatus);
  if (stream < 0) return -1;
  Data_File& file = file_table[stream];
  file.Flags.NoGeneralHeader = 1;
  if (!new_general_block(file)) {
    release_entry(file);
    fail(pErrorValue, pstatus, ErrorCreatingGeneralBlock);
    return -1;
  }
  return stream;
}

namespace {

void print_file_report(FILE* out, const Data_File* file, unsigned long position, const char* text,
                       const char* kind) {
  if (!out) return;
  char where[64];
  std::snprintf(where, sizeof where, "%lu (%#lx)", position, position);
  std::string report = std::string("\n   ") + DATA_FORMAT_NAME + " FILE " + kind + "\n";
  report += std::string("   ") + (text ? text : "") + "\n";
  report += std::string("   File name    : ") + (file ? file->Name : std::string()) + "\n";
  report += std::string("   File position: ") + where + "\n";
  if (file && file->LastBlockInFile)
    report += "   Last block ID: " + block_id(file->LastBlockInFile) + "\n";
  else
    report += "   Last block ID: (no block read)\n";
  report += "\n";
  // Reports meant for standard error go through the message sink.
  if (out == stderr)
    message_printf(std::strcmp(kind, "WARNING") == 0 ? MessageLevel::Warning : MessageLevel::Error,
                   "%s", report.c_str());
  else
    std::fputs(report.c_str(), out);
}

} // namespace

void print_file_error(FILE* out, const Data_File* file, unsigned long position, const char* text) {
  print_file_report(out, file, position, text, "ERROR");
}

void print_file_warning(FILE* out, const Data_File* file, unsigned long position,
                        const char* text) {
  print_file_report(out, file, position, text, "WARNING");
}

void vif_close_data_file(int stream, int* pErrorValue, int* pstatus) {
  if (stream < 0 || stream >= VifMaxFiles || !file_table[stream].Used) {
    succeed(pErrorValue, pstatus);
    return;
  }
  Data_File& file = file_table[stream];
  int errval = write_active_block(file);
  if (errval != RoutineSucceeded) {
    fail(pErrorValue, pstatus, errval);
    return;
  }
  if (file.Flags.CompressBeforeClosing) {
    errval = compress_on_closing(file);
    if (errval != RoutineSucceeded) {
      fail(pErrorValue, pstatus, errval);
      return;
    }
  }
  if (!release_entry(file)) {
    fail(pErrorValue, pstatus, CouldNotCloseFile);
    return;
  }
  succeed(pErrorValue, pstatus);
}

long vif_data_file_end(int stream) {
  if (stream < 0 || stream >= VifMaxFiles || !file_table[stream].Used) return -1;
  Data_File& file = file_table[stream];
  if (!file.Channel || file.Flags.ReadOnlyFile || std::fflush(file.Channel) != 0) return -1;
  struct stat st;
  if (::fstat(fileno(file.Channel), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return static_cast<long>(st.st_size);
}

void vif_close_data_file_at(int stream, long size, int* pErrorValue, int* pstatus) {
  if (stream < 0 || stream >= VifMaxFiles || !file_table[stream].Used) {
    succeed(pErrorValue, pstatus);
    return;
  }
  Data_File& file = file_table[stream];
  int errval = RoutineSucceeded;
  if (file.Channel && size >= 0) {
    // What the stream still holds would be written behind the cut at the close.
    __fpurge(file.Channel);
    if (::ftruncate(fileno(file.Channel), static_cast<off_t>(size)) != 0) errval = WriteDataError;
    std::fseek(file.Channel, 0, SEEK_END);
  }
  file.ActiveBlock = nullptr; // the block that failed is not written again
  if (errval == RoutineSucceeded && file.Flags.CompressBeforeClosing)
    errval = compress_on_closing(file);
  if (file.Channel) __fpurge(file.Channel);
  if (!release_entry(file) && errval == RoutineSucceeded) errval = CouldNotCloseFile;
  if (errval != RoutineSucceeded)
    fail(pErrorValue, pstatus, errval);
  else
    succeed(pErrorValue, pstatus);
}

int search_stream(const char* fname, const char* mode, int* pErrorValue, int* pstatus) {
  succeed(pErrorValue, pstatus);
  if (!fname || !mode) return -1;
  const std::thread::id self = std::this_thread::get_id();
  std::lock_guard<std::mutex> lock(table_mutex);
  for (int i = 0; i < VifMaxFiles; ++i) {
    if (!file_table[i].Used || file_table[i].Owner != self || file_table[i].Name != fname) continue;
    if (!check_mode(file_table[i], mode)) fail(pErrorValue, pstatus, IncompatibleOpeningModes);
    return i;
  }
  return -1;
}

bool refuse_irregular_file(const char* fname) {
  struct stat st {};
  if (::stat(fname, &st) != 0 || S_ISREG(st.st_mode)) return false;
  message_printf(MessageLevel::Error, "ERROR: %s is not a regular file\n", fname);
  return true;
}

int vif_free_data_file() {
  for (auto& file : file_table)
    if (file.Used) release_entry(file);
  forget_inflated();
  return 1;
}

char* getpath_vif(char* buffer, std::size_t buflen, const char* filename) {
  if (!buffer || !filename || std::strlen(filename) + 1 > buflen) return nullptr;
  std::string dir;
  if (const char* slash = std::strrchr(filename, '/')) {
    dir.assign(filename, slash);
  } else {
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd)) {
      buffer[0] = '\0';
      return buffer;
    }
    dir = cwd;
  }
  dir += '/';
  if (dir.size() + 1 > buflen) {
    buffer[0] = '\0';
    return buffer;
  }
  std::memcpy(buffer, dir.c_str(), dir.size() + 1);
  return buffer;
}

namespace {

// Makes block the active block of its file: the block active before is
// written first, and the header of a block already on disk is loaded so that
// it keeps its other keys. Blocks of temporary files live in memory only.
bool activate_block(Data_File& file, Data_Block* block, int* pErrorValue, int* pstatus) {
  if (file.Flags.TemporaryFile) {
    block->Flags.InternalHeader = 1;
    block->Flags.InternalData = 1;
  }
  if (block != file.ActiveBlock) {
    const int errval = write_active_block(file);
    if (errval != RoutineSucceeded) {
      fail(pErrorValue, pstatus, errval);
      return false;
    }
    if (!load_header(file, block)) {
      fail(pErrorValue, pstatus, ReadDataError);
      return false;
    }
    file.ActiveBlock = block;
  }
  succeed(pErrorValue, pstatus);
  return true;
}

} // namespace

int open_read_block(int stream, long DataNumber, int DataChain, Data_Block** pblock,
                    int* pErrorValue, int* pstatus) {
  if (pblock) *pblock = nullptr;
  Data_File* file = checked_file(stream, pErrorValue, pstatus);
  if (!file) return -1;
  std::string chainkey = find_chainkey(file, DataChain);
  if (chainkey.empty()) {
    fail(pErrorValue, pstatus, MissingKeyDefinition);
    return -1;
  }
  std::string blockkey = find_blockkey(DataChain, DataNumber);
  Data_Chain* chain = search_data_chain(file, chainkey.c_str());
  Data_Block* block = chain ? search_data_block(chain, blockkey.c_str()) : nullptr;
  if (block && block->Flags.Damaged) {
    message_printf(MessageLevel::Error, "ERROR: block %s.%s of %s is damaged\n", blockkey.c_str(),
                   chainkey.c_str(), file->Name.c_str());
    fail(pErrorValue, pstatus, BadDataBlock);
    return -1;
  }
  if (!block && file->Damaged) {
    // Not among the blocks before the damaged part: it may lie within it.
    message_printf(
        MessageLevel::Error,
        "ERROR: block %s.%s is not among the blocks of %s before its damaged part (position %lu)\n",
        blockkey.c_str(), chainkey.c_str(), file->Name.c_str(), file->DamagedPosition);
    fail(pErrorValue, pstatus, BadDataBlock);
    return -1;
  }
  if (!block) {
    fail(pErrorValue, pstatus, CouldNotFindHeader);
    return 1;
  }
  if (!activate_block(*file, block, pErrorValue, pstatus)) return -1;
  if (pblock) *pblock = block;
  return 0;
}

int open_write_block(int stream, long DataNumber, int DataChain, Data_Block** pblock,
                     int* pErrorValue, int* pstatus) {
  if (pblock) *pblock = nullptr;
  Data_File* file = checked_file(stream, pErrorValue, pstatus);
  if (!file) return -1;
  if (file->Flags.ReadOnlyFile) {
    fail(pErrorValue, pstatus, FileIsNotWritable);
    return -1;
  }
  Data_Block* block = nullptr;
  if (DataChain == 0) {
    if (file->ActiveBlock != file->GeneralBlock) {
      fail(pErrorValue, pstatus, GeneralBlockNotFirst);
      return -1;
    }
    block = file->GeneralBlock;
  } else {
    std::string chainkey = find_chainkey(file, DataChain);
    if (chainkey.empty()) {
      fail(pErrorValue, pstatus, MissingKeyDefinition);
      return -1;
    }
    Data_Chain* chain = insert_data_chain(file, chainkey.c_str());
    if (!chain) {
      fail(pErrorValue, pstatus, CouldNotInsertChain);
      return -1;
    }
    block = insert_data_block(chain, find_blockkey(DataChain, DataNumber).c_str());
    if (!block) {
      fail(pErrorValue, pstatus, CouldNotInsertBlock);
      return -1;
    }
  }
  if (!activate_block(*file, block, pErrorValue, pstatus)) return -1;
  if (pblock) *pblock = block;
  return 0;
}
