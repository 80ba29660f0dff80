// History blocks: the processing history of an image. A history block holds
// the history lines read from an input header (History-1, History-2, ...) and
// the line in which the current run collects its own arguments; the output
// header gets the input's lines followed by the run's line.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

constexpr const char* HISTORY_KEY_PREFIX = "History-";
constexpr size_t MaxHistoryLineSize = 2049; // 2048 characters and the terminating 0

struct History_Symbol_List {
  std::string key;     // History-3, say, or "_argv_key"
  std::string line;    // the text, at most size - 1 characters
  size_t size = 0;     // capacity of the line including the terminating 0
  int required = 1;    // 1: the next argument counts for the written line
  size_t shortlen = 0; // length up to the end of the last argument that counted
};

struct History_Block {
  std::string key;
  std::vector<History_Symbol_List> history_line_root; // lines read from an input header
  std::vector<History_Symbol_List> history_argv_root; // the one "_argv_key" line
  std::string current_history_line_key;               // key of the run's own line
};

// Creates the block or empties an existing one; 1 on success, 0 on failure.
int vif_history_new(const char* key);
// Appends one argument to the argument line; 1 on success, 0 when the block is missing.
int vif_history_argv(const char* key, const char* argument);
// The next argument appended does not count (skip) / counts (take) for the written line.
int vif_history_skip(const char* key);
int vif_history_take(const char* key);
// Copies a block with its lines, flags and current key under a new name; 1 or 0.
int vif_history_copy(const char* newkey, const char* key);
// Frees one block, or every block when key is null.
int vif_history_free(const char* key);
// Lists the blocks and their lines; 0, or -1 for a missing stream.
int vif_history_print(FILE* out, const char* key, int level, int verbose);

// Access for the header readers and writers: the block of a key, or nullptr.
History_Block* vif_history_search(const char* key);
// The run's line as it is written: the argument line cut to shortlen characters.
std::string vif_history_written_line(const History_Block& block);
