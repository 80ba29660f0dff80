// vifio_model: the in-memory index of a file (chains, blocks, header
// symbols), the key comparison that orders and finds them, strings stored
// over continuation keys, the key order in which headers are written and the
// dimension arrays. The named header lists are vifio_header_list.cpp.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ascii.hpp"
#include "fatal.hpp"
#include "message.hpp"
#include "vifio_internal.hpp"

namespace {

// Key reduced for comparison: at most VifMaxKeyLen printable, visible
// characters, upper case unless case counts.
std::string reduce_key(const char* key, bool upper) {
  std::string out;
  if (!key) return out;
  // Characters that ascii::is_graph rejects are skipped and do not count toward the VifMaxKeyLen
  // limit, so with upper set " a b" reduces to "AB".
  for (const char* p = key; *p && out.size() < VifMaxKeyLen; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (!ascii::is_graph(c)) continue;
    out.push_back(upper ? ascii::to_upper(c) : static_cast<char>(c));
  }
  return out;
}

// Returns 0 when the reduced key has no Continuation character. Otherwise it returns the number
// after the first one if that is one to nine decimal digits and above zero. Anything else after it
// gives -1: nothing, a non-digit, ten or more digits, or zero. So a key ending in Continuation
// followed by "12" gives 12, and one ending in Continuation followed by "0" gives -1. The
// nine-digit cap keeps the value inside a 32-bit long.
long depth_of(const std::string& reduced) {
  std::size_t tilde = reduced.find(Continuation);
  if (tilde == std::string::npos) return 0;
  std::string digits = reduced.substr(tilde + 1);
  if (digits.empty() || digits.size() > 9) return -1;
  for (char c : digits)
    if (!ascii::is_digit(c)) return -1;
  long depth = std::strtol(digits.c_str(), nullptr, 10);
  return depth > 0 ? depth : -1;
}

// Only the first four characters of DATA_FORMAT_PREFIX are compared, ignoring case. A null key has
// no prefix.
bool has_vif_prefix(const char* key) {
  return key && strncasecmp(key, DATA_FORMAT_PREFIX, 4) == 0;
}

// Compares two strings as signed decimal integers of any length, without converting them to a
// number type. split removes one leading sign and any leading zeros. An all-zero string becomes
// "0".
int compare_numeric(const std::string& a, const std::string& b) {
  auto split = [](const std::string& s, int& sign) {
    std::size_t i = 0;
    sign = 1;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) sign = s[i++] == '-' ? -1 : 1;
    while (i < s.size() && s[i] == '0')
      ++i;
    std::string digits = s.substr(i);
    return digits.empty() ? std::string("0") : digits;
  };
  int sa = 1, sb = 1;
  std::string da = split(a, sa), db = split(b, sb);
  // Different signs decide at once, and a missing sign counts as plus.
  if (sa != sb) return sa < sb ? -1 : 1;
  // The shorter digit string is left-padded with '0' so that a text comparison orders by
  // magnitude. For example, "7" against "12" becomes "07" against "12", giving -1.
  if (da.size() < db.size()) da.insert(0, db.size() - da.size(), '0');
  if (db.size() < da.size()) db.insert(0, da.size() - db.size(), '0');
  int r = da.compare(db);
  r = r < 0 ? -1 : (r > 0 ? 1 : 0);
  // For two negatives the magnitude order is flipped, so "-7" against "-12" returns 1.
  return sa < 0 ? -r : r;
}

// Reports through message_printf at warning level. where is set into the text directly after
// "WARNING", for example " (search_symbol)".
void warn_long_key(const char* where, const char* key) {
  std::size_t len = std::strlen(key);
  message_printf(MessageLevel::Warning, "\nWARNING%s: The length %zu | %lu of %10s... exceeds %d\n",
                 where, len, static_cast<unsigned long>(len), key, static_cast<int>(VifMaxKeyLen));
}

// Key patterns for the order in which headers are written, matched by keyorder_compare with '*' as
// a wildcard. make_keyorder_table stops at the closing nullptr, so that entry must stay last.
const char* const keyorder_DefaultTable[] = {"ByteOrder",
                                             "DataType",
                                             "DataRasterConfiguration",
                                             "Dim_*",
                                             "Title",
                                             "Time",
                                             "Intensity*",
                                             "ExposureTime",
                                             "Dummy",
                                             "DDummy",
                                             "Offset_*",
                                             "Center_*",
                                             "BSize_*",
                                             "PSize_*",
                                             "Sample*",
                                             "WaveLength",
                                             "DetectorRotation_*",
                                             "Projection*",
                                             "Raster*",
                                             "AxisType_*",
                                             "Norm*",
                                             "Attenuator*",
                                             "Detector*",
                                             "Experiment*",
                                             "Gestion*",
                                             "Machine*",
                                             "Monitor*",
                                             "Msensi*",
                                             "Optics*",
                                             "Proposal*",
                                             "Psic*",
                                             "Session*",
                                             "Pslit*",
                                             "Slit*",
                                             "Station*",
                                             "History-*",
                                             "HS32*",
                                             "H*",
                                             nullptr};

} // namespace

// ---- Keys checked and the key order table ---------------------------------------

std::string checked_key(const char* where, const char* key) {
  // A null key gives an empty string. Unlike reduce_key, this neither drops invisible characters
  // nor changes case: a key longer than VifMaxKeyLen is warned about and cut to its first
  // VifMaxKeyLen characters.
  if (!key) return std::string();
  if (std::strlen(key) > VifMaxKeyLen) {
    warn_long_key(where, key);
    return std::string(key, VifMaxKeyLen);
  }
  return key;
}

namespace {

std::shared_ptr<const std::vector<std::string>> make_keyorder_table(const char* const* table) {
  auto t = std::make_shared<std::vector<std::string>>();
  // The table must end with a null pointer. Entries are copied up to it.
  for (const char* const* p = table; *p; ++p)
    t->emplace_back(*p);
  return t;
}

// The table in force, replaced as a whole: a traversal step that reads it
// while another thread installs a new one keeps the one it took.
std::mutex keyorder_mutex;
// The function-local static builds the default table on first use. The slot is returned by
// reference, so every reader and writer here takes keyorder_mutex before touching it.
std::shared_ptr<const std::vector<std::string>>& keyorder_current() {
  static std::shared_ptr<const std::vector<std::string>> table =
      make_keyorder_table(keyorder_DefaultTable);
  return table;
}

} // namespace

std::shared_ptr<const std::vector<std::string>> keyorder_table() {
  std::lock_guard<std::mutex> lock(keyorder_mutex);
  // The shared_ptr is copied under the lock, so the caller keeps that table alive even if
  // vif_keyorder_set_table installs another one meanwhile.
  return keyorder_current();
}

// ---- Key comparison ---------------------------------------------------------

int compare_keys(const char* key1, const char* key2, int sortmode) {
  // sortmode must lie between 0 and NumericalSort. Any other value ends the program through
  // fatal_exit instead of returning.
  if (sortmode < 0 || sortmode > NumericalSort) {
    fatal_exit(stderr, "ERROR: Unknown sortmode\n");
  }
  if (sortmode == NumericalSort && key1 && key2) {
    // Image numbers without sign or leading zero, the keys of nearly every
    // block: the longer is the larger, equal lengths compare digit by digit.
    auto plain_number = [](const char* key, std::size_t& len) {
      // A plain number starts with 1 to 9, holds only digits and is at most VifMaxKeyLen long. A
      // sign, a leading zero or any other character sends both keys down the general path.
      if (*key < '1' || *key > '9') return false;
      for (len = 1; key[len]; ++len)
        if (key[len] < '0' || key[len] > '9' || len >= VifMaxKeyLen) return false;
      return true;
    };
    std::size_t len1 = 0, len2 = 0;
    if (plain_number(key1, len1) && plain_number(key2, len2)) {
      // For example, "99" against "100" gives -1 by length alone, and "120" against "103" gives 1
      // from memcmp.
      if (len1 != len2) return len1 < len2 ? -1 : 1;
      const int cmp = std::memcmp(key1, key2, len1);
      return cmp < 0 ? -1 : (cmp > 0 ? 1 : 0);
    }
  }
  // In every sortmode, keys with the VIF prefix sort before all keys without it, before any other
  // rule applies.
  bool vif1 = has_vif_prefix(key1), vif2 = has_vif_prefix(key2);
  if (vif1 != vif2) return vif1 ? -1 : 1;
  // Mode 0 keeps case; every other mode upper-cases both reduced keys before comparing.
  bool upper = sortmode != 0;
  std::string r1 = reduce_key(key1, upper), r2 = reduce_key(key2, upper);
  long d1 = depth_of(r1), d2 = depth_of(r2);
  // Only a valid continuation suffix (depth above 0) is cut off, so a key and its continuation
  // keys compare by the same name. A malformed suffix (depth -1) stays part of the name.
  if (d1 > 0) r1.erase(r1.find(Continuation));
  if (d2 > 0) r2.erase(r2.find(Continuation));
  int cmp;
  if (sortmode == NumericalSort) {
    // In numerical mode compare_numeric ranks the reduced names, so "7" and "007" are equal and
    // "-3" sorts before "2".
    cmp = compare_numeric(r1, r2);
  } else {
    cmp = r1.compare(r2);
    cmp = cmp < 0 ? -1 : (cmp > 0 ? 1 : 0);
  }
  if (cmp != 0) return cmp;
  // Keys with the same name are ordered by depth, with no suffix and a malformed suffix both
  // counting as 0. A base key therefore precedes its continuation keys 1, 2, and so on.
  d1 = std::max(d1, 0L);
  d2 = std::max(d2, 0L);
  return d1 < d2 ? -1 : (d1 > d2 ? 1 : 0);
}

// ---- Versions -------------------------------------------------------------------

int compare_versions(const Data_Format_Version& a, const Data_Format_Version& b) {
  // Major decides first, then Minor. The result is -1, 0 or 1.
  if (a.Major != b.Major) return a.Major < b.Major ? -1 : 1;
  if (a.Minor != b.Minor) return a.Minor < b.Minor ? -1 : 1;
  return 0;
}

bool str2version(const char* text, Data_Format_Version& version) {
  if (!text) return false;
  const char* p = text;
  // Any leading non-digits are skipped, so "version 2.10" reads as Major 2, Minor 10. Text with no
  // digit fails.
  while (*p && !ascii::is_digit(*p))
    ++p;
  if (!*p) return false;
  char* end = nullptr;
  // errno is cleared so that only an overflow in the strtoul calls below, and no earlier error,
  // makes the parse fail.
  errno = 0;
  unsigned long major = std::strtoul(p, &end, 10);
  unsigned long minor = 0;
  // Minor is read only when a '.' is directly followed by a digit. Otherwise it stays 0, so "3"
  // and "3." both give 3.0.
  if (*end == '.' && ascii::is_digit(end[1])) minor = std::strtoul(end + 1, nullptr, 10);
  if (errno != 0 || major > USHRT_MAX || minor > USHRT_MAX) return false;
  version.Major = static_cast<unsigned short>(major);
  version.Minor = static_cast<unsigned short>(minor);
  return true;
}

std::string version2str(const Data_Format_Version& version) {
  char buffer[32];
  // "%2u" pads the minor part with a space, which the loop turns into '0'. So Minor 5 prints as
  // "2.05" and Minor 10 as "2.10", and str2version reads both back unchanged.
  std::snprintf(buffer, sizeof buffer, "%u.%2u", version.Major, version.Minor);
  for (char* p = buffer; *p; ++p)
    if (*p == ' ') *p = '0';
  return buffer;
}

// ---- Chains and blocks -------------------------------------------------------

Data_Chain* search_data_chain(Data_File* file, const char* key) {
  if (!file || !key) return nullptr;
  // The key is truncated by checked_key first, so an over-long key finds the chain stored under
  // its truncated form.
  auto it = file->ChainList.find(checked_key("", key));
  return it == file->ChainList.end() ? nullptr : &it->second;
}

Data_Chain* insert_data_chain(Data_File* file, const char* key) {
  if (!file || !key) return nullptr;
  std::string k = checked_key("", key);
  auto [it, added] = file->ChainList.try_emplace(k);
  // ChainKey and File are set only when the chain is new. An existing chain is returned unchanged.
  if (added) {
    it->second.ChainKey = k;
    it->second.File = file;
  }
  return &it->second;
}

void remove_data_chain(Data_File* file, const char* key) {
  if (!file || !key) return;
  auto it = file->ChainList.find(key);
  if (it != file->ChainList.end()) file->ChainList.erase(it);
}

Data_Block* search_data_block(Data_Chain* chain, const char* key) {
  if (!chain || !key) return nullptr;
  // The key is truncated the same way as in insert_data_block, so both functions agree on
  // over-long keys.
  auto it = chain->BlockList.find(checked_key("", key));
  return it == chain->BlockList.end() ? nullptr : &it->second;
}

Data_Block* insert_data_block(Data_Chain* chain, const char* key) {
  if (!chain || !key) return nullptr;
  std::string k = checked_key("", key);
  auto hint = chain->BlockList.end();
  // Blocks usually arrive in ascending order: try the end first.
  if (!chain->BlockList.empty() &&
      compare_keys(std::prev(hint)->first.c_str(), k.c_str(), NumericalSort) < 0) {
    auto it = chain->BlockList.emplace_hint(hint, k, Data_Block{});
    it->second.BlockKey = k;
    it->second.Chain = chain;
    return &it->second;
  }
  auto [it, added] = chain->BlockList.try_emplace(k);
  if (added) {
    it->second.BlockKey = k;
    it->second.Chain = chain;
  }
  return &it->second;
}

void Data_Block::release_data() {
  // Besides dropping the buffer, the block is left with zero lengths and the external-allocation
  // flag cleared, so it reads as having no data.
  OwnedData.reset(); // a caller's buffer is only forgotten
  Data = nullptr;
  DataBufferLen = 0;
  DataLen = 0;
  Flags.ExternalDataAlloc = 0;
}

// ---- Symbols ---------------------------------------------------------------------

namespace {

SymbolListType::iterator find_symbol(Data_Block* block, const char* key) {
  auto& list = block->SymbolList;
  // This is a linear scan with UpperCaseSort comparison. It returns the first match, and a key
  // matches only a symbol with the same continuation depth.
  for (auto it = list.begin(); it != list.end(); ++it)
    if (compare_keys(key, it->Key.c_str(), UpperCaseSort) == 0) return it;
  return list.end();
}

} // namespace

Symbol_Element* search_symbol(Data_Block* block, const char* key) {
  if (!block || !key) return nullptr;
  // An over-long key is warned about with " (search_symbol)" in the message, then truncated.
  std::string k = checked_key(" (search_symbol)", key);
  auto it = find_symbol(block, k.c_str());
  return it == block->SymbolList.end() ? nullptr : &*it;
}

Symbol_Element* insert_symbol(Data_Block* block, const char* key, const char* value) {
  if (!block || !key || !value) return nullptr;
  std::string k = checked_key("", key);
  auto& list = block->SymbolList;
  // Any change to the list resets KeyOrderNo to -1, the same value that
  // keyorder_clear_symbol_readflags sets.
  block->KeyOrderNo = -1;
  // Scan from the end: keys read from disk or written in order mostly append.
  auto it = list.end();
  // The loop walks backward while the new key sorts below its predecessor, so it stops at the
  // insertion point. For example, inserting D into A, C, E: D is below E, so it moves on; D is
  // above C, so it stops and inserts before E. An equal key overwrites the value and marks the
  // cached String stale.
  while (it != list.begin()) {
    auto before = std::prev(it);
    int cmp = compare_keys(k.c_str(), before->Key.c_str(), UpperCaseSort);
    if (cmp == 0) {
      before->Value = value;
      before->StringValid = false;
      return &*before;
    }
    if (cmp > 0) break;
    it = before;
  }
  // A reserved key may still sit among the root-inserted "VIF_" symbols at
  // the head, which are out of sorted order; other keys cannot be there.
  const bool reserved = has_vif_prefix(k.c_str());
  for (auto scan = list.begin(); reserved && scan != it && has_vif_prefix(scan->Key.c_str());
       ++scan) {
    if (compare_keys(k.c_str(), scan->Key.c_str(), UpperCaseSort) == 0) {
      scan->Value = value;
      scan->StringValid = false;
      return &*scan;
    }
  }
  Symbol_Element symbol;
  symbol.Key = k;
  symbol.Value = value;
  symbol.Block = block;
  // A new key is inserted at the point found by the backward scan, which keeps the part of the
  // list after any root-inserted head sorted.
  return &*list.insert(it, std::move(symbol));
}

Symbol_Element* insert_symbol_root(Data_Block* block, const char* key, const char* value) {
  if (!block || !key || !value) return nullptr;
  std::string k = checked_key("", key);
  auto it = find_symbol(block, k.c_str());
  // Any earlier symbol with this key is removed wherever it sits. The new symbol then goes first,
  // outside sorted order, so the latest root insert heads the list.
  if (it != block->SymbolList.end()) block->SymbolList.erase(it);
  Symbol_Element symbol;
  symbol.Key = k;
  symbol.Value = value;
  symbol.Block = block;
  block->SymbolList.push_front(std::move(symbol));
  block->KeyOrderNo = -1;
  return &block->SymbolList.front();
}

int remove_symbol(Data_Block* block, const char* key) {
  if (!block || !key) return 0;
  auto it = find_symbol(block, key);
  if (it == block->SymbolList.end()) return 0;
  // Only the matching symbol is removed. Its continuation keys stay; remove_string removes those
  // too.
  block->SymbolList.erase(it);
  block->KeyOrderNo = -1;
  return 1;
}

Symbol_Element* update_symbol(Data_Block* block, const char* key, const char* value) {
  Symbol_Element* symbol = search_symbol(block, key);
  // A missing symbol or a null value returns nullptr and changes nothing.
  if (!symbol || !value) return nullptr;
  std::string v = value;
  // The new value is padded with spaces or cut to the old value's length, so the length never
  // changes. For example, old "12345" and new "7" give "7    ".
  v.resize(symbol->Value.size(), ' ');
  symbol->Value = v;
  symbol->StringValid = false;
  block->KeyOrderNo = -1;
  return symbol;
}

void free_symbol_list(Data_Block* block) {
  if (!block) return;
  block->SymbolList.clear();
  block->KeyOrderNo = -1;
}

// ---- Strings over continuation keys ----------------------------------------------

Symbol_Element* insert_string(Data_Block* block, const char* basekey, const char* string) {
  if (!block || !basekey || !string) return nullptr;
  const std::string base_key = checked_key("", basekey);
  // From here on, basekey points at the truncated copy, so every continuation key is built from
  // the key actually stored.
  basekey = base_key.c_str();
  std::string_view rest(string);
  // Values are broken into lines as the block's file was opened to write them.
  const int width = block->Chain && block->Chain->File ? block->Chain->File->Settings.max_line_width
                                                       : MAX_LINE_WIDTH;
  Symbol_Element* base = nullptr;
  long depth = 0;
  char key[VifMaxKeyLen + 1];
  // Depth 0 stores under the base key itself. Each later depth uses continuation_key. str2val
  // takes part of rest and reports in used how much to drop from it. The loop ends when rest is
  // empty or no further key can be formed. An empty string still stores one empty base symbol.
  for (;; ++depth) {
    if (!continuation_key(key, sizeof key, basekey, depth)) break;
    std::size_t used = 0;
    std::string piece = breakval(key, str2val(rest, &used), width);
    Symbol_Element* symbol = insert_symbol(block, key, piece.c_str());
    if (!symbol) return nullptr;
    if (depth == 0) base = symbol;
    rest.remove_prefix(used);
    if (rest.empty()) break;
  }
  // Continuation keys of a longer earlier value go.
  for (long d = depth + 1; continuation_key(key, sizeof key, basekey, d); ++d)
    if (!remove_symbol(block, key)) break;
  if (!base) return nullptr;
  // The whole unsplit text is kept on the base symbol, marked current.
  base->String = string;
  base->StringValid = true;
  return base;
}

const char* search_string(Data_Block* block, const char* key) {
  Symbol_Element* base = search_symbol(block, key);
  if (!base) return nullptr;
  std::size_t total = 0;
  auto it = block->SymbolList.begin();
  // base came from search_symbol on this block's list, so the address walk always stops inside the
  // list.
  while (&*it != base)
    ++it;
  char next[VifMaxKeyLen + 1];
  auto end = std::next(it);
  // end advances only while the following symbols are exactly continuation keys 1, 2, and so on.
  // Because compare_keys ties a base and its continuations by depth, insert_symbol keeps them
  // directly after the base. A gap ends the run.
  for (long d = 1; end != block->SymbolList.end(); ++d, ++end) {
    if (!continuation_key(next, sizeof next, base->Key.c_str(), d)) break;
    if (compare_keys(next, end->Key.c_str(), UpperCaseSort) != 0) break;
  }
  // The sum of the raw value sizes serves only as a reserve size for the decoded text.
  for (auto p = it; p != end; ++p)
    total += p->Value.size();
  std::string decoded;
  decoded.reserve(total);
  for (auto p = it; p != end; ++p)
    decoded += val2str(p->Value);
  // The returned pointer points into base->String and stays valid until that string changes.
  base->String = std::move(decoded);
  base->StringValid = true;
  return base->String.c_str();
}

int delete_continuationkeys(Data_Block* block, SymbolListType::iterator base) {
  if (!block || base == block->SymbolList.end()) return 0;
  char key[VifMaxKeyLen + 1];
  std::string basekey = base->Key;
  // Removal stops at the first depth with no symbol. The function returns 1 even when nothing was
  // removed.
  for (long d = 1; continuation_key(key, sizeof key, basekey.c_str(), d); ++d)
    if (!remove_symbol(block, key)) break;
  return 1;
}

int remove_string(Data_Block* block, const char* key) {
  if (!block || !key) return 0;
  auto it = find_symbol(block, key);
  if (it == block->SymbolList.end()) return 0;
  // Continuation keys differ from the base in depth, so remove_symbol never erases the base here,
  // and it is still there to erase below.
  delete_continuationkeys(block, it);
  block->SymbolList.erase(it);
  block->KeyOrderNo = -1;
  return 1;
}

const char* search_general(Data_Block* block, const char* key) {
  if (!block || !key) return nullptr;
  const char* found = search_string(block, key);
  // Unlike has_vif_prefix, this prefix test keeps case. A key with the prefix is never looked up
  // in the general block.
  if (found || std::strncmp(key, DATA_FORMAT_PREFIX, 4) == 0) return found;
  if (!block->Chain || !block->Chain->File) return nullptr;
  Data_Block* general = block->Chain->File->GeneralBlock;
  // There is no fallback when the block is the general block itself or the file has none.
  if (!general || general == block) return nullptr;
  return search_string(general, key);
}

// ---- Keys and IDs ------------------------------------------------------------------

std::string default_chain_key(long memnum) {
  char buffer[64];
  // Memory 0 maps to GENERAL_CHAIN_KEY. Positive numbers give "Image.Psd" for 1 and "Image.Psd.3"
  // for 3. Negative numbers give "Image.Error" for -1 and "Image.Error.2" for -2.
  if (memnum == 0) return GENERAL_CHAIN_KEY;
  const char* instance = memnum > 0 ? "Psd" : "Error";
  unsigned long n =
      memnum > 0 ? static_cast<unsigned long>(memnum) : 0UL - static_cast<unsigned long>(memnum);
  if (n == 1)
    std::snprintf(buffer, sizeof buffer, "%s.%s", "Image", instance);
  else
    std::snprintf(buffer, sizeof buffer, "%s.%s.%lu", "Image", instance, n);
  return buffer;
}

char* default_chain_key(char* buffer, std::size_t buflen, long memnum) {
  if (!buffer || buflen == 0) return nullptr;
  std::string key = default_chain_key(memnum);
  // snprintf cuts the key to buflen - 1 characters if the buffer is too small. The result is
  // always terminated.
  std::snprintf(buffer, buflen, "%s", key.c_str());
  return buffer;
}

std::string find_chainkey(Data_File* file, long memnum) {
  if (file && file->GeneralBlock) {
    char key[VifMaxKeyLen + 1];
    std::snprintf(key, sizeof key, "%s%lu", CHAIN_KEY_DEFINITION,
                  static_cast<unsigned long>(memnum));
    // A string stored in the general block under CHAIN_KEY_DEFINITION followed by the memory
    // number overrides the default name, after checked_key truncation.
    if (const char* defined = search_string(file->GeneralBlock, key))
      return checked_key("", defined);
  }
  return default_chain_key(memnum);
}

std::string find_blockkey(long memnum, long number) {
  if (memnum == 0) return GENERAL_BLOCK_KEY;
  return std::to_string(number);
}

std::string block_id(const Data_Block* block) {
  if (!block) return std::string();
  // The result is the block key, a dot, and the chain key. For example, block "5" of chain
  // "Image.Psd" gives "5.Image.Psd".
  return block->BlockKey + "." + (block->Chain ? block->Chain->ChainKey : std::string());
}

void split_block_id(const std::string& id, std::string& blockkey, std::string& chainkey) {
  // The split is at the first dot, because chain keys contain dots. "5.Image.Psd" gives "5" and
  // "Image.Psd", so a block key that contains a dot does not survive the round trip.
  std::size_t dot = id.find('.');
  blockkey = id.substr(0, dot);
  chainkey = dot == std::string::npos ? std::string() : id.substr(dot + 1);
}

int is_prefix(const char* key, const char* prefix, int csens) {
  if (!key || !prefix || !*prefix) return 0;
  // The prefix length is capped at VifMaxKeyLen. An empty or null prefix never matches.
  std::size_t n = std::min(std::strlen(prefix), VifMaxKeyLen);
  if (std::strlen(key) < n) return 0;
  return csens ? std::strncmp(key, prefix, n) == 0 : strncasecmp(key, prefix, n) == 0;
}

std::string suppress_suffix(const char* key, const char* suffix, int csens) {
  std::string k = key ? key : "";
  if (!suffix || !*suffix) return k;
  std::size_t n = std::strlen(suffix);
  if (k.size() < n) return k;
  const char* tail = k.c_str() + k.size() - n;
  bool match = csens ? std::strcmp(tail, suffix) == 0 : strcasecmp(tail, suffix) == 0;
  // Only one trailing occurrence of the suffix is removed.
  if (match) k.erase(k.size() - n);
  return k;
}

char* continuation_key(char* buffer, std::size_t buflen, const char* key, long depth) {
  if (!buffer || !key || buflen == 0) return nullptr;
  std::string k = key;
  // At depth 0 or below, the key is copied unchanged with no trimming. Deeper keys are refused if
  // they already hold Continuation, then trimmed of surrounding white space. Continuation and the
  // decimal depth are appended, so " Title " at depth 2 becomes "Title", Continuation, "2".
  if (depth > 0) {
    if (k.find(Continuation) != std::string::npos) return nullptr;
    while (!k.empty() && ascii::is_space(k.back()))
      k.pop_back();
    std::size_t first = 0;
    while (first < k.size() && ascii::is_space(k[first]))
      ++first;
    k = k.substr(first) + Continuation + std::to_string(depth);
    // nullptr is returned when the result would exceed VifMaxKeyLen or the buffer; insert_string
    // relies on this to end its loop.
    if (k.size() > VifMaxKeyLen) return nullptr;
  }
  if (k.size() + 1 > buflen) return nullptr;
  std::memcpy(buffer, k.c_str(), k.size() + 1);
  return buffer;
}

long continuation_depth(const char* key) {
  if (!key) return 0;
  std::string k = key;
  // The raw key goes to depth_of without reduce_key, so white space after the digits makes the
  // depth -1.
  return depth_of(k);
}

// ---- Key order -------------------------------------------------------------------

int keyorder_compare(const char* pattern, const char* key) {
  // Pattern and key are both reduced and upper-cased, so "Title" matches "title".
  std::string p = reduce_key(pattern, true), k = reduce_key(key, true);
  std::size_t i = 0, j = 0;
  while (i < p.size()) {
    // A trailing '*' matches any rest. A '*' before another character jumps to that character's
    // first occurrence only, with no backtracking. So "Dim_*" matches "DIM_1", but "A*C" fails on
    // "ABCBC" because matching resumes at the first C and leaves "BC" unused.
    if (p[i] == '*') {
      ++i;
      if (i == p.size()) return 1;
      std::size_t found = k.find(p[i], j);
      if (found == std::string::npos) return 0;
      j = found;
      continue;
    }
    if (j >= k.size() || p[i] != k[j]) return 0;
    ++i;
    ++j;
  }
  // Without a trailing '*', the whole key must be consumed, so "Dummy" does not match "DDummy".
  return j == k.size();
}

void vif_keyorder_set_table(const char* const* table) {
  // The new table is built outside the lock and swapped in under it. A null table restores the
  // default. The old table lives on while any reader still holds it.
  auto t = make_keyorder_table(table ? table : keyorder_DefaultTable);
  std::lock_guard<std::mutex> lock(keyorder_mutex);
  keyorder_current() = std::move(t);
}

void vif_keyorder_print_table(FILE* out) {
  if (!out) return;
  const auto table = keyorder_table();
  const auto& t = *table;
  for (std::size_t i = 0; i < t.size(); ++i)
    std::fprintf(out, "keyorder_DefaultTable[%u] = %s\n", static_cast<unsigned>(i), t[i].c_str());
}

void keyorder_clear_symbol_readflags(Data_Block* block) {
  if (!block) return;
  for (auto& s : block->SymbolList)
    s.Flags.Read = 0;
  block->KeyOrderNo = -1;
  // Every symbol is marked unread and the traversal is rewound.
  block->KeyOrderNextSymbol = block->SymbolList.begin();
}

void keyorder_copy_formatsymbols(Data_Block* block) {
  if (!block) return;
  block->KeyOrderNo = -1;
  // This rewinds the traversal like keyorder_clear_symbol_readflags but leaves the Read flags as
  // they are.
  block->KeyOrderNextSymbol = block->SymbolList.begin();
}

Symbol_Element* keyorder_next_symbol(Data_Block* block) {
  if (!block) return nullptr;
  // Traversal state lives in the block's KeyOrderNo and KeyOrderNextSymbol between calls.
  return keyorder_next(block->SymbolList, block->KeyOrderNo, block->KeyOrderNextSymbol);
}

// ---- Dimension arrays ----------------------------------------------------------------

std::vector<long> newdim(long N) {
  if (N < 0) N = 0;
  // The layout is dim[0] = N, then extents in dim[1] to dim[N], then one more zero slot. A
  // negative N becomes 0, giving {0, 0}.
  std::vector<long> dim(static_cast<std::size_t>(N) + 2, 0);
  dim[0] = N;
  return dim;
}

std::vector<long> newcopydim(const long* dim) {
  // A null array or a negative count gives an empty vector. Only dim[0] to dim[dim[0]] are read.
  if (!dim || dim[0] < 0) return {};
  std::vector<long> copy = newdim(dim[0]);
  for (long i = 1; i <= dim[0]; ++i)
    copy[static_cast<std::size_t>(i)] = dim[i];
  return copy;
}

bool copydim(std::vector<long>& buffer, long N, const long* dim) {
  if (!dim || N < 0 || dim[0] < 0) return false;
  // Extra dimensions may be dropped only when they are 1. For example, {3, 4, 5, 1} reshaped to N
  // = 2 gives {2, 4, 5, 0}, while {2, 4, 5} to N = 1 fails and leaves buffer unchanged.
  for (long i = N + 1; i <= dim[0]; ++i)
    if (dim[i] != 1) return false;
  std::vector<long> out = newdim(N);
  for (long i = 1; i <= N; ++i)
    out[static_cast<std::size_t>(i)] = i <= dim[0] ? dim[i] : 1;
  buffer = std::move(out);
  return true;
}

long vif_dim_product(const long* dim) {
  if (!dim) return 0;
  long product = 1;
  // For example, {2, 3, 4} gives 12, and dim[0] = 0 gives 1. A null array, an extent below 1 or a
  // product beyond LONG_MAX all give 0.
  for (long i = 1; i <= dim[0]; ++i) {
    if (dim[i] < 1) return 0;
    if (product > LONG_MAX / dim[i]) return 0; // too large to address
    product *= dim[i];
  }
  return product;
}
