// vifio_format: the bytes of a VIF header. The tokenizer reads header starts,
// keys, values and end markers from a file into a block's symbols; the
// writer computes header lengths and writes a header section (the symbols in
// key order, their values as encoded by vifio_value.cpp) with its padding.
//
// Positions are byte offsets in the file; the tokenizer counts them itself
// from one ftell() at the start of a header. A header ends at the first end
// marker that the tokenizer accepts: the reader that locates blocks, the
// reader of header values and the writer that appends after the last block
// all take that one, so they agree on where every block lies.
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <string>

#include "ascii.hpp"
#include "message.hpp"
#include "vifio_internal.hpp"

namespace {

// Reads characters from a channel through a buffer of its own (a header is
// read in a few large reads, whatever the channel's buffer) and counts the
// file position. When it goes out of scope the channel is set to the
// position right after the last character taken.
class Scanner {
public:
  explicit Scanner(FILE* channel) : channel_(channel) {
    long p = std::ftell(channel);
    pos_ = p < 0 ? 0 : static_cast<unsigned long>(p);
  }
  ~Scanner() { std::fseek(channel_, static_cast<long>(pos_), SEEK_SET); }
  Scanner(const Scanner&) = delete;
  Scanner& operator=(const Scanner&) = delete;
  int get() {
    if (next_ == end_ && !fill()) return EOF;
    ++pos_;
    return static_cast<unsigned char>(buffer_[next_++]);
  }
  // Gives back the character just taken (one character of pushback).
  void unget(int c) {
    if (c == EOF || next_ == 0) return;
    --next_;
    --pos_;
  }
  // Takes every following character equal to c (the padding of a header).
  void skip_run(char c) {
    for (;;) {
      const std::size_t from = next_;
      while (next_ < end_ && buffer_[next_] == c)
        ++next_;
      pos_ += next_ - from;
      if (next_ < end_ || !fill()) return;
    }
  }
  unsigned long pos() const { return pos_; }
  bool seek(unsigned long pos) {
    if (std::fseek(channel_, static_cast<long>(pos), SEEK_SET) != 0) return false;
    next_ = end_ = 0;
    pos_ = pos;
    return true;
  }

private:
  bool fill() {
    end_ = std::fread(buffer_.data(), 1, buffer_.size(), channel_);
    next_ = 0;
    return end_ > 0;
  }
  FILE* channel_;
  unsigned long pos_ = 0;
  std::array<char, 8192> buffer_;
  std::size_t next_ = 0, end_ = 0;
};

// After a '}': the header ends when LF or CR LF follows.
bool check_end(Scanner& in) {
  int c = in.get();
  if (c == '\n') return true;
  if (c == '\r') {
    int d = in.get();
    if (d == '\n') return true;
    in.unget(d); // one character of pushback only: the CR stays consumed
    return false;
  }
  in.unget(c);
  return false;
}

void report_end_marker(unsigned long pos) {
  message_printf(MessageLevel::Error,
                 "\nERROR: position %ld, end marker \xB4%c\xB4 not followed by eol\n",
                 static_cast<long>(pos), EndHeader);
}

void report_eof(unsigned long pos) {
  message_printf(MessageLevel::Error, "\nERROR: position %ld, header ends without end marker\n",
                 static_cast<long>(pos));
}

// Reads the next key. Returns TOKEN_OK with key and its position, TOKEN_END
// at the end marker, TOKEN_ERROR after a message.
int get_key(Scanner& in, std::string& key, unsigned long& keypos) {
  int prev = 0;
  for (;;) {
    int c = in.get();
    if (c == EOF || c == '\0') {
      report_eof(in.pos());
      return TOKEN_ERROR;
    }
    if (ascii::is_space(c) || c == ';') {
      if (c == ' ') in.skip_run(' ');
      prev = c;
      continue;
    }
    if (c == Comment && prev == '\n') {
      while (c != '\r' && c != '\n') {
        c = in.get();
        if (c == EOF || c == '\0') {
          report_eof(in.pos());
          return TOKEN_ERROR;
        }
      }
      if (c == '\r') {
        int d = in.get();
        if (d != '\n') in.unget(d);
      }
      prev = '\n';
      continue;
    }
    if (c == EndHeader) {
      if (check_end(in)) return TOKEN_END;
      report_end_marker(in.pos() - 1);
      return TOKEN_ERROR;
    }
    // A key starts here and runs to '='.
    key.clear();
    keypos = in.pos() - 1;
    bool restart = false;
    while (c != '=') {
      if (c == EOF || c == '\0') {
        report_eof(in.pos());
        return TOKEN_ERROR;
      }
      if (c == '\r' || c == '\n' || c == ';') { // a line without '=' is ignored
        prev = c;
        restart = true;
        break;
      }
      if (c == EndHeader) {
        message_printf(MessageLevel::Error,
                       "\nERROR: position %ld, '%c' read, separator '%c' not found\n",
                       static_cast<long>(in.pos() - 1), c, '=');
        return TOKEN_ERROR;
      }
      if (ascii::is_space(c)) c = ' ';
      if (key.size() < VifMaxKeyLen) key.push_back(static_cast<char>(c));
      c = in.get();
    }
    if (restart) continue;
    if (!key.empty() && ascii::is_space(static_cast<unsigned char>(key.back()))) key.pop_back();
    return TOKEN_OK;
  }
}

// Reads the raw value text up to the next ';'.
int get_val(Scanner& in, std::string& value, unsigned long& valpos) {
  int c = in.get();
  while (ascii::is_space(c))
    c = in.get();
  value.clear();
  valpos = in.pos() - (c == EOF ? 0 : 1);
  while (c != ';') {
    if (c == EOF || c == '\0') {
      message_printf(MessageLevel::Error,
                     "\nERROR: position %ld,'%c' read, terminator '%c' not found\n",
                     static_cast<long>(in.pos()), c == EOF ? ' ' : c, ';');
      return TOKEN_ERROR;
    }
    if (value.size() < VifMaxValLen) value.push_back(static_cast<char>(c));
    c = in.get();
  }
  if (!value.empty() && ascii::is_space(static_cast<unsigned char>(value.back()))) value.pop_back();
  return TOKEN_OK;
}

bool put(FILE* out, const char* text, std::size_t len, const char* step) {
  if (len == 0 || std::fwrite(text, 1, len, out) == len) return true;
  message_printf(MessageLevel::Error, "%s: %s\n", step, std::strerror(errno));
  return false;
}

} // namespace

// ---- Tokenizer ---------------------------------------------------------------

int check_start(FILE* channel) {
  int c = std::getc(channel);
  if (c == EOF) return 0;
  if (c == '\r') {
    c = std::getc(channel);
    if (c == '\n') c = std::getc(channel);
  } else if (c == '\n') {
    c = std::getc(channel);
  }
  if (c == EOF) return 0;
  return c == StartHeader ? 1 : -1;
}

int read_header_symbols(FILE* channel, Data_Block* block, bool vif_only, unsigned long* end) {
  Scanner in(channel);
  std::string key, value;
  bool storing = true; // with vif_only: until the first key not beginning with "VIF_"
  for (;;) {
    unsigned long keypos = 0, valpos = 0;
    int rc = get_key(in, key, keypos);
    if (rc == TOKEN_END) {
      if (end) *end = in.pos();
      return 0;
    }
    if (rc == TOKEN_ERROR) return -1;
    if (storing && vif_only && key.compare(0, 4, DATA_FORMAT_PREFIX) != 0) {
      if (!end) return in.seek(keypos) ? 0 : -1;
      storing = false; // read on to the end marker without keeping the symbols
    }
    if (get_val(in, value, valpos) != TOKEN_OK) return -1;
    if (!storing) continue;
    Symbol_Element* symbol = insert_symbol(block, key.c_str(), value.c_str());
    if (!symbol) return -1;
    symbol->KeyPos = keypos;
    symbol->ValPos = valpos;
  }
}

// ---- Writer ---------------------------------------------------------------------

unsigned long net_header_length(const Data_Block* block) {
  unsigned long length = 3 + 4;
  for (const Symbol_Element& s : block->SymbolList)
    length += s.Key.size() + 3 + s.Value.size() + 4;
  return length;
}

bool pad_spaces(FILE* out, unsigned long padlen, bool linebreaks) {
  // Written in pieces: a padding as long as a block boundary of a file (up to
  // 1 GiB) is never held in memory at once. With line breaks, a line end
  // follows every PAD_WIDTH spaces while more than two bytes are left.
  constexpr unsigned long Piece = 1UL << 16;
  std::string pad;
  std::size_t line = 0;
  bool line_feed_due = false;
  for (unsigned long done = 0; done < padlen;) {
    const unsigned long length = std::min(padlen - done, Piece);
    pad.assign(length, ' ');
    for (unsigned long k = 0; linebreaks && k < length; ++k) {
      if (line_feed_due) {
        pad[k] = '\n';
        line_feed_due = false;
        line = 0;
      } else if (done + k + 2 < padlen) {
        if (line < PAD_WIDTH)
          ++line;
        else
          pad[k] = '\r', line_feed_due = true;
      }
    }
    if (!put(out, pad.data(), pad.size(), "flush_data_block->pad_spaces")) return false;
    done += length;
  }
  return true;
}

bool write_header_section(FILE* out, Data_Block* block, unsigned long padlen) {
  long start = std::ftell(out);
  if (start < 0) {
    message_printf(MessageLevel::Error, "%s: %s\n", "flush_data_block->header_begin",
                   std::strerror(errno));
    return false;
  }
  unsigned long pos = static_cast<unsigned long>(start);
  static const char header_begin[] = {StartHeader, '\r', '\n'};
  if (!put(out, header_begin, 3, "flush_data_block->header_begin")) return false;
  pos += 3;
  keyorder_clear_symbol_readflags(block);
  keyorder_copy_formatsymbols(block);
  for (Symbol_Element* s = keyorder_next_symbol(block); s; s = keyorder_next_symbol(block)) {
    s->KeyPos = pos;
    if (!put(out, s->Key.data(), s->Key.size(), "flush_data_block->Key")) return false;
    if (!put(out, " = ", 3, "flush_data_block->symbol_separator")) return false;
    s->ValPos = pos + s->Key.size() + 3;
    if (!put(out, s->Value.data(), s->Value.size(), "flush_data_block->Value")) return false;
    if (!put(out, " ;\r\n", 4, "flush_data_block->symbol_terminator")) return false;
    pos = s->ValPos + s->Value.size() + 4;
  }
  if (!pad_spaces(out, padlen, true)) return false;
  static const char header_end[] = {'\r', '\n', EndHeader, '\n'};
  return put(out, header_end, 4, "flush_data_block->header_end");
}
