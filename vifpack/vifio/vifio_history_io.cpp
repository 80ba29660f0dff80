// vifio_history_io: history lines between history blocks and headers. The
// lines History-1, History-2, ... of an input image (or of a named header
// list) are read into a history block; an output header gets the run's own
// line under the first key missing in the input, followed by the input's
// lines under their own keys.
#include <algorithm>
#include <string>

#include "vifio_history.hpp"
#include "vifio_internal.hpp"

namespace {

constexpr std::size_t MaxHistoryLineLength = MaxHistoryLineSize - 1;

std::string history_key(unsigned long number) {
  return HISTORY_KEY_PREFIX + std::to_string(number);
}

History_Symbol_List history_line(const std::string& key, const char* text) {
  History_Symbol_List line;
  line.key = key;
  line.line.assign(text, std::min(std::char_traits<char>::length(text), MaxHistoryLineLength));
  line.size = line.line.size() + 1;
  line.required = 1;
  line.shortlen = line.line.size();
  return line;
}

// A history block for reading or writing; a missing one fails with
// status failure and error value RoutineSucceeded.
History_Block* checked_history(const char* key, int* pErrorValue, int* pstatus) {
  History_Block* block = key ? vif_history_search(key) : nullptr;
  if (!block) {
    fail(pErrorValue, pstatus, RoutineSucceeded);
  }
  return block;
}

// Reads the history lines with lookup(key, &text, &errval, &status), which
// returns 1 when the key was found. Stops at the first missing key, which
// becomes the key of the run's own line; any other failure stops with its error.
template <typename Lookup>
int read_history(History_Block& block, Lookup lookup, int* pErrorValue, int* pstatus) {
  block.history_line_root.clear();
  for (unsigned long number = 1;; ++number) {
    const std::string key = history_key(number);
    const char* text = nullptr;
    int errval = RoutineSucceeded, status = vif_status_success;
    const int found = lookup(key.c_str(), &text, &errval, &status);
    if (status != vif_status_success && errval != CouldNotFindSymbol) {
      vif_result(pErrorValue, pstatus, errval);
      return 0;
    }
    if (!found || !text) {
      block.current_history_line_key = key;
      break;
    }
    block.history_line_root.push_back(history_line(key, text));
  }
  vif_result(pErrorValue, pstatus, RoutineSucceeded);
  return 1;
}

// Writes the run's line (when the argument line is not empty) and every
// history line with store(key, text, &errval, &status), which returns 1 on success.
template <typename Store>
int write_history(const History_Block& block, Store store, int* pErrorValue, int* pstatus) {
  int errval = RoutineSucceeded, status = vif_status_success;
  if (!block.history_argv_root.empty() && !block.history_argv_root.front().line.empty()) {
    const std::string line = vif_history_written_line(block);
    if (!store(block.current_history_line_key.c_str(), line.c_str(), &errval, &status)) {
      vif_result(pErrorValue, pstatus, errval);
      return 0;
    }
  }
  for (const History_Symbol_List& line : block.history_line_root) {
    if (!store(line.key.c_str(), line.line.c_str(), &errval, &status)) {
      vif_result(pErrorValue, pstatus, errval);
      return 0;
    }
  }
  vif_result(pErrorValue, pstatus, RoutineSucceeded);
  return 1;
}

} // namespace

int vif_read_header_history(int stream, long DataNumber, int DataChain, const char* key,
                            int* pErrorValue, int* pstatus) {
  History_Block* block = checked_history(key, pErrorValue, pstatus);
  if (!block) return 0;
  auto lookup = [&](const char* keyword, const char** text, int* errval, int* status) {
    return vif_read_header_string(stream, DataNumber, DataChain, keyword, text, errval, status);
  };
  return read_history(*block, lookup, pErrorValue, pstatus);
}

int vif_write_header_history(int stream, long DataNumber, int DataChain, const char* key,
                             int* pErrorValue, int* pstatus) {
  History_Block* block = checked_history(key, pErrorValue, pstatus);
  if (!block) return 0;
  auto store = [&](const char* keyword, const char* text, int* errval, int* status) {
    return vif_write_header_string(stream, DataNumber, DataChain, keyword, text, errval, status);
  };
  return write_history(*block, store, pErrorValue, pstatus);
}

int vif_history_read_header(const char* header, const char* key, int* pErrorValue, int* pstatus) {
  History_Block* block = checked_history(key, pErrorValue, pstatus);
  if (!block) return 0;
  auto lookup = [&](const char* keyword, const char** text, int* errval, int* status) {
    return vif_search_header_element(header, keyword, text, errval, status);
  };
  return read_history(*block, lookup, pErrorValue, pstatus);
}

int vif_history_write_header(const char* header, const char* key, int* pErrorValue, int* pstatus) {
  History_Block* block = checked_history(key, pErrorValue, pstatus);
  if (!block) return 0;
  auto store = [&](const char* keyword, const char* text, int* errval, int* status) {
    return vif_add_header_element(header, keyword, text, errval, status);
  };
  return write_history(*block, store, pErrorValue, pstatus);
}
