// vifio_read: the read side of single images, as the image layer sees it:
// whether an image exists, the range of image numbers of a memory, and header
// values as strings, lines, integers and floats. Values are looked up in the
// image's block first, then in the general block of the file. Reading the
// arrays themselves is vifio_read_data.cpp.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

#include "numio.hpp"
#include "vifio_internal.hpp"

namespace {

// Looks up a block without activating it; nullptr with the error value set
// when the stream, the memory or the block is unknown.
Data_Block* find_block(int stream, long DataNumber, int DataChain, int* pErrorValue, int* pstatus) {
  if (stream < 0 || stream >= VifMaxFiles) {
    vif_result(pErrorValue, pstatus, InvalidStream);
    return nullptr;
  }
  Data_File* file = vif_file(stream);
  if (!file) {
    vif_result(pErrorValue, pstatus, NoFileOpen);
    return nullptr;
  }
  std::string chainkey = find_chainkey(file, DataChain);
  if (chainkey.empty()) {
    vif_result(pErrorValue, pstatus, MissingKeyDefinition);
    return nullptr;
  }
  vif_result(pErrorValue, pstatus, RoutineSucceeded);
  Data_Chain* chain = search_data_chain(file, chainkey.c_str());
  if (!chain) return nullptr;
  return search_data_block(chain, find_blockkey(DataChain, DataNumber).c_str());
}

// Activates the image's block and finds the decoded string of keyword.
// Returns 1 with *string set, 0 for a missing image or key, 1 with status
// failure when the activation fails.
int read_string(int stream, long DataNumber, int DataChain, const char* keyword,
                const char** string, int* pErrorValue, int* pstatus) {
  *string = nullptr;
  Data_Block* block = nullptr;
  int rc = open_read_block(stream, DataNumber, DataChain, &block, pErrorValue, pstatus);
  if (rc == 1) return 0;
  if (rc != 0 || !block) return 1;
  const char* found = keyword ? search_general(block, keyword) : nullptr;
  if (!found) {
    vif_result(pErrorValue, pstatus, CouldNotFindSymbol);
    return 0;
  }
  *string = found;
  vif_result(pErrorValue, pstatus, RoutineSucceeded);
  return 1;
}

void trace_begin(const char* routine, const char* keyword) {
  if (vifio_debug_flag()) std::printf("%s BEGIN (%s)\n", routine, keyword ? keyword : "");
}

void trace_end(const char* routine, const int* pstatus) {
  if (!vifio_debug_flag()) return;
  if (pstatus && *pstatus != vif_status_success)
    std::printf("%s END (status=%d)\n", routine, *pstatus);
  else
    std::printf("%s END\n", routine);
}

// Runs a reader with a local status when the caller passed none, so that the
// trace can show the outcome.
template <typename Reader>
int traced(const char* routine, const char* keyword, int* pstatus, Reader reader) {
  int status = vif_status_success;
  if (!pstatus) pstatus = &status;
  trace_begin(routine, keyword);
  int result = reader(pstatus);
  trace_end(routine, pstatus);
  return result;
}

} // namespace

int vif_test_header(int stream, long DataNumber, int DataChain, int* pErrorValue, int* pstatus) {
  return find_block(stream, DataNumber, DataChain, pErrorValue, pstatus) ? 1 : 0;
}

namespace {

// The chain of a memory, or nullptr with the error value set.
Data_Chain* find_chain(int stream, int DataChain, int* pErrorValue, int* pstatus) {
  if (stream < 0 || stream >= VifMaxFiles) {
    vif_result(pErrorValue, pstatus, InvalidStream);
    return nullptr;
  }
  Data_File* file = vif_file(stream);
  if (!file) {
    vif_result(pErrorValue, pstatus, NoFileOpen);
    return nullptr;
  }
  std::string chainkey = find_chainkey(file, DataChain);
  if (chainkey.empty()) {
    vif_result(pErrorValue, pstatus, MissingKeyDefinition);
    return nullptr;
  }
  Data_Chain* chain = search_data_chain(file, chainkey.c_str());
  if (!chain) {
    vif_result(pErrorValue, pstatus, CouldNotFindHeader);
    return nullptr;
  }
  if (chain->BlockList.empty()) {
    vif_result(pErrorValue, pstatus, NoDataBlocksFound);
    return nullptr;
  }
  return chain;
}

} // namespace

int vif_search_minmax_number(int stream, int DataChain, long* pMinNumber, long* pMaxNumber,
                             int* pErrorValue, int* pstatus) {
  if (pMinNumber) *pMinNumber = -1;
  if (pMaxNumber) *pMaxNumber = -2;
  Data_Chain* chain = find_chain(stream, DataChain, pErrorValue, pstatus);
  if (!chain) return 0;
  // The block list is sorted numerically by block key.
  if (pMinNumber) *pMinNumber = std::strtol(chain->BlockList.begin()->first.c_str(), nullptr, 10);
  if (pMaxNumber) *pMaxNumber = std::strtol(chain->BlockList.rbegin()->first.c_str(), nullptr, 10);
  vif_result(pErrorValue, pstatus, RoutineSucceeded);
  return 1;
}

int vif_search_next_number(int stream, int DataChain, long DataNumber, long inc, long* pNextNumber,
                           int* pErrorValue, int* pstatus) {
  Data_Chain* chain = inc != 0 ? find_chain(stream, DataChain, pErrorValue, pstatus) : nullptr;
  if (!chain) {
    if (inc == 0) vif_result(pErrorValue, pstatus, RoutineFailed);
    return 0;
  }
  const Data_File* file = chain->File;
  // A number of the grid at or beyond DataNumber in the direction of inc.
  auto on_grid = [&](const std::string& key, long& number) {
    char* end = nullptr;
    errno = 0;
    number = std::strtol(key.c_str(), &end, 10);
    if (errno != 0 || end == key.c_str() || *end != '\0') return false;
    const __int128 distance = static_cast<__int128>(number) - DataNumber;
    return distance % inc == 0 && distance / inc >= 0;
  };
  // The block list is sorted numerically: the first number on the grid met
  // from DataNumber on is the nearest.
  bool found = false;
  long next = 0;
  const std::string from = std::to_string(DataNumber);
  const BlockListType& blocks = chain->BlockList;
  if (inc > 0) {
    for (auto it = blocks.lower_bound(from); it != blocks.end() && !found; ++it)
      found = on_grid(it->first, next);
  } else {
    for (auto it = std::make_reverse_iterator(blocks.upper_bound(from));
         it != blocks.rend() && !found; ++it)
      found = on_grid(it->first, next);
  }
  if (file && file->Damaged && !(found && next == DataNumber)) {
    // Numbers not found may lie in the damaged part of the file.
    vif_result(pErrorValue, pstatus, BadDataBlock);
    return 0;
  }
  vif_result(pErrorValue, pstatus, RoutineSucceeded);
  if (found && pNextNumber) *pNextNumber = next;
  return found ? 1 : 0;
}

int vif_read_header_string(int stream, long DataNumber, int DataChain, const char* keyword,
                           const char** string, int* pErrorValue, int* pstatus) {
  return traced("vif_read_header_string", keyword, pstatus, [&](int* status) {
    const char* found = nullptr;
    int result = read_string(stream, DataNumber, DataChain, keyword, &found, pErrorValue, status);
    if (string) *string = found;
    return result;
  });
}

int vif_read_header_line(int stream, long DataNumber, int DataChain, const char* keyword,
                         char* value, int* pErrorValue, int* pstatus) {
  return traced("vif_read_header_line", keyword, pstatus, [&](int* status) {
    const char* found = nullptr;
    int result = read_string(stream, DataNumber, DataChain, keyword, &found, pErrorValue, status);
    if (found && value) {
      std::size_t n = std::min(std::strlen(found), VifMaxLinLen);
      std::memcpy(value, found, n);
      value[n] = '\0';
    }
    return result;
  });
}

int vif_read_header_long(int stream, long DataNumber, int DataChain, const char* keyword,
                         long* value, int* pErrorValue, int* pstatus) {
  return traced("vif_read_header_long", keyword, pstatus, [&](int* status) {
    const char* found = nullptr;
    int result = read_string(stream, DataNumber, DataChain, keyword, &found, pErrorValue, status);
    if (!found) return result;
    long number = 0;
    if (!header_str2long(found, number)) {
      vif_result(pErrorValue, status, NumberConversionFailed);
      return 1;
    }
    if (value) *value = number;
    return result;
  });
}

int vif_read_header_float(int stream, long DataNumber, int DataChain, const char* keyword,
                          float* value, int* pErrorValue, int* pstatus) {
  return traced("vif_read_header_float", keyword, pstatus, [&](int* status) {
    const char* found = nullptr;
    int result = read_string(stream, DataNumber, DataChain, keyword, &found, pErrorValue, status);
    if (!found) return result;
    double number = 0;
    if (!header_str2double(found, number)) {
      vif_result(pErrorValue, status, NumberConversionFailed);
      return 1;
    }
    if (value) *value = static_cast<float>(number);
    return result;
  });
}
