// History blocks in memory: creation, argument collection with skip and take,
// copying, freeing and listing. The set of blocks is shared by all threads
// and changes under history_mutex; a block belongs to the caller that named it.
#include "vifio_history.hpp"
#include "ascii.hpp"

#include <algorithm>
#include <cstring>
#include <list>
#include <mutex>

namespace {

// Key of the one argument line that vif_history_new puts at the front of history_argv_root.
constexpr const char* ARGV_KEY = "_argv_key";
// Besides white space, these characters make needs_quotes wrap an argument in double quotes.
constexpr const char* QUOTE_TRIGGERS = "()[]{}*";

// Blocks are found by key regardless of letter case and of characters that
// are not printable and visible, like header keys.
std::string reduced_key(const char* key) {
  std::string reduced;
  // Only visible characters are kept, in upper case, so "hist 1" and "HIST1" both reduce to
  // "HIST1" and name the same block.
  for (const char* p = key; *p; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (ascii::is_graph(c)) reduced.push_back(ascii::to_upper(c));
  }
  return reduced;
}

// Kept sorted by reduced key; found and changed with history_mutex held.
std::mutex history_mutex;
std::list<History_Block> history_root;

// Linear search by reduced key; the caller must hold history_mutex, and end() means no such block.
std::list<History_Block>::iterator find_block(const char* key) {
  const std::string wanted = reduced_key(key);
  return std::find_if(history_root.begin(), history_root.end(),
                      [&](const History_Block& b) { return reduced_key(b.key.c_str()) == wanted; });
}

History_Block& insert_block(const char* key) {
  const std::string reduced = reduced_key(key);
  // Inserting before the first greater reduced key keeps the list sorted. The block stores the key
  // as given, not reduced.
  auto at = std::find_if(history_root.begin(), history_root.end(), [&](const History_Block& b) {
    return reduced_key(b.key.c_str()) > reduced;
  });
  auto inserted = history_root.insert(at, History_Block{});
  inserted->key = key;
  return *inserted;
}

bool needs_quotes(const char* argument) {
  // An argument that already starts with a quote is taken as is. An empty one is quoted, so it
  // still shows as "".
  if (argument[0] == '"') return false;
  if (argument[0] == '\0') return true;
  for (const char* p = argument; *p; ++p)
    if (ascii::is_space(*p) || std::strchr(QUOTE_TRIGGERS, *p)) return true;
  return false;
}

// Appends text to the line without exceeding its capacity.
void append_cut(History_Symbol_List& line, const std::string& text) {
  // size counts a terminator, so the line holds at most size-1 characters; the min keeps the
  // subtraction from wrapping. With size 10 and 7 characters, room is 2 and "abcd" adds "ab".
  const size_t room = line.size - 1 - std::min(line.line.size(), line.size - 1);
  line.line.append(text, 0, std::min(room, text.size()));
}

void print_line(FILE* out, const History_Symbol_List& line) {
  std::fprintf(out, "   key               = %s\n", line.key.c_str());
  std::fprintf(out, "   line              = %s\n", line.line.c_str());
  std::fprintf(out, "   size              = %zu | %lu\n", line.size,
               static_cast<unsigned long>(line.size));
  std::fprintf(out, "   required          = %d\n", line.required);
  std::fprintf(out, "   shortlen          = %zu | %lu\n", line.shortlen,
               static_cast<unsigned long>(line.shortlen));
}

} // namespace

// Null key gives 0. A block with the same reduced key is emptied and reused, keeping its stored
// key and position.
int vif_history_new(const char* key) {
  if (!key) return 0;
  std::lock_guard<std::mutex> lock(history_mutex);
  auto it = find_block(key);
  History_Block& block = it != history_root.end() ? *it : insert_block(key);
  block.history_line_root.clear();
  block.history_argv_root.clear();
  History_Symbol_List argv_line;
  argv_line.key = ARGV_KEY;
  argv_line.size = MaxHistoryLineSize;
  block.history_argv_root.push_back(std::move(argv_line));
  block.current_history_line_key = std::string(HISTORY_KEY_PREFIX) + "1";
  return 1;
}

// Works only on a block made by vif_history_new; a null argument is appended as "".
int vif_history_argv(const char* key, const char* argument) {
  History_Block* block = key ? vif_history_search(key) : nullptr;
  if (!block || block->history_argv_root.empty()) return 0;
  History_Symbol_List& line = block->history_argv_root.front();
  if (!argument) argument = "";
  // The separating space is added only while there is room for it and the terminator.
  if (!line.line.empty() && line.line.size() + 1 < line.size) line.line.push_back(' ');
  std::string word;
  const bool quoted = needs_quotes(argument);
  if (quoted) word.push_back('"');
  word.append(argument);
  if (quoted) word.push_back('"');
  append_cut(line, word);
  // A skipped argument leaves shortlen where it was, and the next one appended brings it up to the
  // full line. So after argv "a", skip, argv "b", the written line is "a"; a further argv "c"
  // makes it "a b c".
  if (line.required) line.shortlen = line.line.size();
  line.required = 1;
  return 1;
}

namespace {
// The flag affects only the next vif_history_argv call, which sets it back to 1.
int set_required(const char* key, int required) {
  History_Block* block = key ? vif_history_search(key) : nullptr;
  if (!block || block->history_argv_root.empty()) return 0;
  block->history_argv_root.front().required = required;
  return 1;
}
} // namespace

int vif_history_skip(const char* key) {
  return set_required(key, 0);
}
int vif_history_take(const char* key) {
  return set_required(key, 1);
}

int vif_history_copy(const char* newkey, const char* key) {
  if (!newkey || !key) return 0;
  History_Block* source = vif_history_search(key);
  if (!source) return 0;
  History_Block copy = *source; // copied before a possible replacement of the target
  copy.key = newkey;
  std::lock_guard<std::mutex> lock(history_mutex);
  auto it = find_block(newkey);
  History_Block& target = it != history_root.end() ? *it : insert_block(newkey);
  // The target keeps its list place, which stays sorted because it was found or inserted under the
  // reduced newkey.
  target = std::move(copy);
  return 1;
}

int vif_history_free(const char* key) {
  std::lock_guard<std::mutex> lock(history_mutex);
  // A null key frees every block.
  if (!key) {
    history_root.clear();
    return 1;
  }
  auto it = find_block(key);
  if (it == history_root.end()) return 0;
  history_root.erase(it);
  return 1;
}

int vif_history_print(FILE* out, const char* key, int level, int verbose) {
  if (!out) return -1;
  // Level 1 prints block headers only; level 2 and above also lists history lines, then the
  // argument line.
  if (level <= 0) return 0;
  std::lock_guard<std::mutex> lock(history_mutex);
  for (const History_Block& block : history_root) {
    if (key && reduced_key(key) != reduced_key(block.key.c_str())) continue;
    std::fprintf(out, "History block '%s' (current key %s)\n", block.key.c_str(),
                 block.current_history_line_key.c_str());
    if (level <= 1) continue;
    for (const auto* list : {&block.history_line_root, &block.history_argv_root})
      for (const History_Symbol_List& line : *list) {
        if (verbose)
          print_line(out, line);
        else
          std::fprintf(out, "   %s = %s\n", line.key.c_str(), line.line.c_str());
      }
  }
  // 0 whether or not any block matched the key.
  return 0;
}

History_Block* vif_history_search(const char* key) {
  if (!key) return nullptr;
  std::lock_guard<std::mutex> lock(history_mutex);
  auto it = find_block(key);
  // The lock ends on return; the pointer stays valid until vif_history_free erases that block or
  // all blocks.
  return it == history_root.end() ? nullptr : &*it;
}

std::string vif_history_written_line(const History_Block& block) {
  if (block.history_argv_root.empty()) return {};
  const History_Symbol_List& line = block.history_argv_root.front();
  // Only the first shortlen characters are written, which leaves out trailing skipped arguments;
  // the min covers a shortlen longer than the line.
  return line.line.substr(0, std::min(line.shortlen, line.line.size()));
}
