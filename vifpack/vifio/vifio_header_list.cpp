// vifio_header_list: named header lists, sets of key and value kept in
// memory apart from any file (the history of a run, headers to copy), listed
// in the key order of written headers; and their transfer from and to the
// header of an image of an open file.
//
// Threads: the set of lists is shared and changes under header_mutex; a list
// itself belongs to the caller that named it (vif_unique_header_name gives
// each caller a name of its own), who alone works on its elements.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <list>
#include <map>
#include <mutex>
#include <string>

#include "vifio_internal.hpp"

namespace {

// One key and value of a header list; the Read flag of every element is cleared when a key-order
// walk starts.
struct Header_Element {
  std::string Key;
  std::string Value;
  Symbol_Flags Flags;
};

// Elements stay in ascending order by compare_keys with UpperCaseSort. KeyOrderNo and Cursor hold
// the state of a key-order walk, and every change to the elements sets KeyOrderNo back to -1.
struct Header_List {
  std::string Key;
  std::list<Header_Element> ElementRoot;
  short KeyOrderNo = -1;
  std::list<Header_Element>::iterator Cursor;
};

// Held only while the map of lists is searched or changed. The pointer that find_header returns is
// used after the lock is released, so work on elements relies on each list belonging to one
// caller.
std::mutex header_mutex;

// The lists by name (header_mutex held). A list stays where it is until it
// is freed, whatever happens to the others.
std::map<std::string, Header_List, ChainKeyLess>& header_root() {
  // A function-local static in a std::map, whose nodes keep their addresses when other lists are
  // added or erased. That is why a Header_List pointer stays usable until its own list is freed.
  static std::map<std::string, Header_List, ChainKeyLess> root;
  return root;
}

// A null name finds nothing; the lock covers only the lookup.
Header_List* find_header(const char* name) {
  if (!name) return nullptr;
  std::lock_guard<std::mutex> lock(header_mutex);
  auto it = header_root().find(name);
  return it == header_root().end() ? nullptr : &it->second;
}

// Atomic, so concurrent callers each get a different number. With prefix "run" the names are
// "run#1", "run#2" and so on, because the increment comes before the read.
std::atomic<unsigned long> header_names{0};

// Either pointer may be null; a non-null status gets success only for RoutineSucceeded.
void set_result(int* pErrorValue, int* pstatus, int value) {
  if (pErrorValue) *pErrorValue = value;
  if (pstatus) *pstatus = value == RoutineSucceeded ? vif_status_success : vif_status_error;
}

// Walks the sorted list to the first key that is not smaller. An equal key keeps its stored
// spelling and only its value is replaced. Otherwise the new element goes before the greater key:
// with A and C present, B compares above A and below C, so it lands between them.
Header_Element* insert_element(Header_List& list, const char* key, const char* value) {
  auto it = list.ElementRoot.begin();
  for (; it != list.ElementRoot.end(); ++it) {
    int cmp = compare_keys(key, it->Key.c_str(), UpperCaseSort);
    if (cmp == 0) {
      it->Value = value;
      list.KeyOrderNo = -1;
      return &*it;
    }
    if (cmp < 0) break;
  }
  auto added = list.ElementRoot.insert(it, Header_Element{checked_key("", key), value, {}});
  list.KeyOrderNo = -1;
  return &*added;
}

// Restarts the walk from the first element. At the end the key and value come back null, yet the
// return is still 1, so callers must test the key.
int keyorder_first_header_element(Header_List& list, const char** key, const char** value) {
  for (auto& e : list.ElementRoot)
    e.Flags.Read = 0;
  list.KeyOrderNo = -1;
  list.Cursor = list.ElementRoot.begin();
  Header_Element* e = keyorder_next(list.ElementRoot, list.KeyOrderNo, list.Cursor);
  *key = e ? e->Key.c_str() : nullptr;
  *value = e ? e->Value.c_str() : nullptr;
  return 1;
}

// Continues from the Cursor kept in the list; the end is again marked by null key and value with a
// return of 1.
int keyorder_next_header_element(Header_List& list, const char** key, const char** value) {
  Header_Element* e = keyorder_next(list.ElementRoot, list.KeyOrderNo, list.Cursor);
  *key = e ? e->Key.c_str() : nullptr;
  *value = e ? e->Value.c_str() : nullptr;
  return 1;
}

} // namespace

// A null prefix gives names such as "#1".
std::string vif_unique_header_name(const char* prefix) {
  return std::string(prefix ? prefix : "") + "#" + std::to_string(++header_names);
}

// Naming an existing list empties it and still succeeds. Only a null name returns 0.
int vif_new_header(const char* name) {
  if (!name) return 0;
  std::lock_guard<std::mutex> lock(header_mutex);
  auto [it, added] = header_root().try_emplace(name);
  it->second.Key = name;
  it->second.ElementRoot.clear();
  it->second.KeyOrderNo = -1;
  return 1;
}

// insert_element as shown always returns an element, so this fails only for a missing list or a
// null key or value.
int vif_add_header_element(const char* name, const char* key, const char* value, int* pErrorValue,
                           int* pstatus) {
  Header_List* list = find_header(name);
  if (!list) {
    set_result(pErrorValue, pstatus, CouldNotFindHeaderKey);
    return 0;
  }
  if (!key || !value || !insert_element(*list, key, value)) {
    set_result(pErrorValue, pstatus, CouldNotInsertElement);
    return 0;
  }
  set_result(pErrorValue, pstatus, RoutineSucceeded);
  return 1;
}

// Succeeds even when the key is absent; only the first matching element is erased.
int vif_delete_header_element(const char* name, const char* key, int* pErrorValue, int* pstatus) {
  Header_List* list = find_header(name);
  if (!list || !key) {
    set_result(pErrorValue, pstatus, CouldNotFindHeaderKey);
    return 0;
  }
  auto& elements = list->ElementRoot;
  auto it = std::find_if(elements.begin(), elements.end(), [&](const Header_Element& e) {
    return compare_keys(key, e.Key.c_str(), UpperCaseSort) == 0;
  });
  if (it != elements.end()) elements.erase(it);
  list->KeyOrderNo = -1;
  set_result(pErrorValue, pstatus, RoutineSucceeded);
  return 1;
}

// The status is success even when the key is absent. The return value, 1 or 0, is what tells found
// from not found, and value may be null when only presence matters.
int vif_search_header_element(const char* name, const char* key, const char** value,
                              int* pErrorValue, int* pstatus) {
  Header_List* list = find_header(name);
  if (!list || !key) {
    set_result(pErrorValue, pstatus, CouldNotFindHeaderKey);
    return 0;
  }
  set_result(pErrorValue, pstatus, RoutineSucceeded);
  for (const auto& e : list->ElementRoot) {
    if (compare_keys(key, e.Key.c_str(), UpperCaseSort) == 0) {
      if (value) *value = e.Value.c_str();
      return 1;
    }
  }
  return 0;
}

// The status is set before the walk, so it is success even for an empty list.
int vif_first_header_element(const char* name, const char** key, const char** value,
                             int* pErrorValue, int* pstatus) {
  Header_List* list = find_header(name);
  if (!list || !key || !value) {
    set_result(pErrorValue, pstatus, CouldNotFindHeaderKey);
    return 0;
  }
  set_result(pErrorValue, pstatus, RoutineSucceeded);
  return keyorder_first_header_element(*list, key, value);
}

int vif_next_header_element(const char* name, const char** key, const char** value,
                            int* pErrorValue, int* pstatus) {
  Header_List* list = find_header(name);
  if (!list || !key || !value) {
    set_result(pErrorValue, pstatus, CouldNotFindHeaderKey);
    return 0;
  }
  set_result(pErrorValue, pstatus, RoutineSucceeded);
  return keyorder_next_header_element(*list, key, value);
}

// A null name frees every list. Pointers into an erased list must no longer be used.
int vif_free_header(const char* name) {
  std::lock_guard<std::mutex> lock(header_mutex);
  if (!name) {
    header_root().clear();
    return 1;
  }
  auto it = header_root().find(name);
  if (it != header_root().end()) header_root().erase(it);
  return 1;
}

// Names are matched with compare_keys, as keys are. A level below 1 prints only the list names.
int vif_print_header(FILE* out, const char* name, int level, int verbose) {
  if (!out) return -1;
  std::lock_guard<std::mutex> lock(header_mutex);
  for (const auto& [key, list] : header_root()) {
    if (name && compare_keys(name, key.c_str(), UpperCaseSort) != 0) continue;
    std::fprintf(out, "Header list '%s'\n", list.Key.c_str());
    if (level < 1) continue;
    for (const auto& e : list.ElementRoot) {
      if (verbose)
        std::fprintf(out, "   Key   = %s\n   Value = %s\n", e.Key.c_str(), e.Value.c_str());
      else
        std::fprintf(out, "   '%s' = '%s'\n", e.Key.c_str(), e.Value.c_str());
    }
  }
  return 0;
}

// Keys already in the list stay. The general header is copied before the image header, so an image
// value replaces a general value under the same key. If opening the image fails, the general keys
// remain in the list.
int vif_read_header(int stream, long DataNumber, int DataChain, const char* name, int* pErrorValue,
                    int* pstatus) {
  if (!name) {
    set_result(pErrorValue, pstatus, CouldNotCreateHeader);
    return 0;
  }
  if (!find_header(name) && !vif_new_header(name)) {
    set_result(pErrorValue, pstatus, CouldNotCreateHeader);
    return 0;
  }
  Header_List& list = *find_header(name);
  Data_File* file = vif_file(stream);
  if (!file) {
    set_result(pErrorValue, pstatus,
               stream < 0 || stream >= VifMaxFiles ? InvalidStream : NoFileOpen);
    return 0;
  }
  // Skips keys with the format prefix and continuation keys; the values are taken decoded through
  // search_string.
  auto copy_block = [&](Data_Block* block) {
    for (const auto& s : block->SymbolList) {
      if (s.Key.compare(0, 4, DATA_FORMAT_PREFIX) == 0) continue;
      if (continuation_depth(s.Key.c_str()) > 0) continue;
      const char* value = search_string(block, s.Key.c_str());
      if (value) insert_element(list, s.Key.c_str(), value);
    }
  };
  if (!file->GeneralBlock) {
    set_result(pErrorValue, pstatus, CouldNotReadGeneralHeader);
    return 0;
  }
  copy_block(file->GeneralBlock);
  Data_Block* block = nullptr;
  int rc = open_read_block(stream, DataNumber, DataChain, &block, pErrorValue, pstatus);
  // Returns with the error codes that open_read_block set.
  if (rc == 1) return 0; // CouldNotFindHeader
  if (rc != 0 || !block) {
    set_result(pErrorValue, pstatus, CouldNotReadHeader);
    return 0;
  }
  copy_block(block);
  set_result(pErrorValue, pstatus, RoutineSucceeded);
  return 1;
}

// Adds to or replaces keys in the block without removing others. If an insert fails, the elements
// inserted before it stay in the block. HeaderChanged marks the header as changed for writing.
int vif_write_header(int stream, long DataNumber, int DataChain, const char* name, int* pErrorValue,
                     int* pstatus) {
  Header_List* list = find_header(name);
  if (!list) {
    set_result(pErrorValue, pstatus, CouldNotFindHeaderKey);
    return 0;
  }
  Data_Block* block = nullptr;
  if (open_write_block(stream, DataNumber, DataChain, &block, pErrorValue, pstatus) != 0 || !block)
    return 0;
  for (const auto& e : list->ElementRoot) {
    if (!insert_string(block, e.Key.c_str(), e.Value.c_str())) {
      set_result(pErrorValue, pstatus, CouldNotInsertSymbol);
      return 0;
    }
  }
  block->Flags.HeaderChanged = 1;
  set_result(pErrorValue, pstatus, RoutineSucceeded);
  return 1;
}
