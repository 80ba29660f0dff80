// KeloReplacekey: a recursive scanner that copies a text and replaces every
// reference "[key,block,parameter]" by its current value. The output is
// written into a buffer pre-filled with blanks: a character is written only
// where the buffer still holds a non-NUL character, so the result can never
// grow beyond the room the caller gave (the excess is cut).
#include "keloreplacekey.hpp"

#include "keloerror.hpp"
#include "keloexpression.hpp"

#include "filename.hpp"
#include "numio.hpp"
#include "vifio.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

namespace {

constexpr std::size_t KeyLen = 64;        // room of a key name
constexpr std::size_t FieldLen = 2048;    // room of a block or parameter field
constexpr std::size_t ValueBufLen = 2049; // buffer of a value read or formatted
// Deepest nesting of references; a '[' below it is taken as plain character,
// so that no input can exhaust the stack.
constexpr int MaxLevel = 100;

// Output cursor into a blank-filled, NUL-terminated buffer.
class Room {
public:
  explicit Room(char* p) : p_(p) {}
  bool has_room() const { return *p_ != '\0'; }
  void put(char c) {
    if (*p_) *p_++ = c;
  }
  void terminate() { *p_ = '\0'; }

private:
  char* p_;
};

// Prepares buffer as free room of buflen - 1 characters.
void make_room(char* buffer, std::size_t buflen) {
  std::memset(buffer, ' ', buflen - 1);
  buffer[buflen - 1] = '\0';
}

bool sp_is_delimeter(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

// Everything a reference may address.
struct Context {
  CmdBlk* pcb;
  ImgBlk* ib;
  long* Num;
  long blkno;
  int nblocks; // number of image blocks
};

long clamp_block(long block, long lowest, int nblocks) {
  const long highest = std::max(0, nblocks - 1);
  return std::clamp(block, std::min(lowest, highest), highest);
}

int test_bit(const Context& ctx) {
  return ctx.pcb->TestBit;
}

std::string long_text(long value) {
  char buffer[ValueBufLen];
  int errval = NumSuccess;
  const char* text = num_long2str(buffer, sizeof buffer, value, &errval);
  SetKeloErrorExternal(errval, vif_report_data_error);
  return text ? std::string(text) : std::string();
}

bool key_is(const std::string& key, const char* name) {
  return key.compare(0, std::strlen(name), name) == 0;
}

// The value of a special key of block isblock, or nothing when the key is
// not special.
std::optional<std::string> special_value(const Context& ctx, const std::string& key, long isblock) {
  if (key_is(key, "CYCLES")) return long_text(ctx.pcb->Cycles);
  const bool special = key_is(key, "FNUM") || key_is(key, "LNUM") || key_is(key, "INUM") ||
                       key_is(key, "MNUM") || key_is(key, "FNAME") || key_is(key, "FPATH");
  if (!special || ctx.nblocks < 1) return std::nullopt;
  const ImgBlk& block = ctx.ib[isblock];
  if (key_is(key, "FNUM")) return long_text(block.FileNumber);
  if (key_is(key, "LNUM")) return long_text(block.LoopNumber);
  if (key_is(key, "INUM")) return long_text(ctx.Num ? ctx.Num[isblock] : 1);
  if (key_is(key, "MNUM")) return long_text(block.Memory.V);
  const std::string name(block.FileName, strnlen(block.FileName, sizeof block.FileName));
  if (key_is(key, "FNAME")) return name;
  char path[ValueBufLen];
  if (!filename_path(path, sizeof path, name.c_str())) return std::nullopt;
  return std::string(path);
}

// The header value of key in the image that block ihblock has open, or
// nothing when it cannot be read.
std::optional<std::string> header_value(const Context& ctx, const std::string& key, long ihblock) {
  if (ctx.nblocks < 1) return std::nullopt;
  const ImgBlk& block = ctx.ib[ihblock];
  if (block.StreamOpenMode & (IO_DontReadWrite | IO_Dummy)) return std::nullopt;
  if (block.Stream < 0) return std::nullopt;
  const long number = ctx.Num ? ctx.Num[ihblock] : 1;
  char value[ValueBufLen] = {};
  int errval = 0;
  int status = vif_status_success;
  vif_read_header_line(block.Stream, number, static_cast<int>(block.Memory.V), key.c_str(), value,
                       &errval, &status);
  SetKeloErrorExternal(errval, vif_report_data_error);
  if (status != vif_status_success) return std::nullopt;
  return std::string(value);
}

// Copies word ipar of value (0: all of it, negative: word 1) into out.
void copy_word(Room& out, const std::string& value, long ipar) {
  std::size_t first = 0;
  std::size_t last = value.size();
  if (ipar != 0) {
    const long word = ipar < 0 ? 1 : ipar;
    for (long k = 1; k < word && first <= value.size(); ++k) {
      std::size_t i = first;
      while (i < value.size() && !sp_is_delimeter(value[i]))
        ++i;
      first = i + 1; // after the delimiter, or beyond the end: an empty word
    }
    if (first > value.size()) first = value.size();
    last = first;
    while (last < value.size() && !sp_is_delimeter(value[last]))
      ++last;
  }
  for (std::size_t i = first; i < last && out.has_room(); ++i)
    out.put(value[i]);
}

void spkey(const char*& in, Room& out, long npar, const Context& ctx, int level);

// Reads one numeric field up to ',' or ']' (left in the input), replacing
// nested references by their first word, and evaluates it as long
// expression; the default stands when it does not evaluate.
long spnum(const char*& in, long defval, const Context& ctx, int level) {
  std::string text(FieldLen, ' ');
  Room field(text.data());
  while (*in && *in != KELORPK_SEPARATOR && *in != KELORPK_END) {
    if (*in == KELORPK_START && level < MaxLevel) {
      ++in;
      spkey(in, field, 1, ctx, level + 1);
    } else {
      field.put(*in++);
    }
  }
  field.terminate();
  int status = Success;
  const long value = longexpr(text.c_str(), &status);
  return status == Success ? value : defval;
}

// One reference, the input positioned after its '['.
void spkey(const char*& in, Room& out, long npar, const Context& ctx, int level) {
  if (test_bit(ctx) > 1) std::printf(" -- spkey (level = %d)\n", level);
  const char* start = in;
  std::string key(KeyLen, ' ');
  Room keyout(key.data());
  long isblock = clamp_block(ctx.blkno, 0, ctx.nblocks);
  long ihblock = clamp_block(isblock, 1, ctx.nblocks);
  long ipar = npar;

  while (*in) {
    const char c = *in;
    if (c == KELORPK_START && level < MaxLevel) {
      ++in;
      spkey(in, keyout, 1, ctx, level + 1);
    } else if (c == KELORPK_END) {
      ++in;
      break;
    } else if (c == KELORPK_SEPARATOR) {
      ++in;
      isblock = clamp_block(spnum(in, isblock, ctx, level), 0, ctx.nblocks);
      ihblock = clamp_block(isblock, 1, ctx.nblocks);
      if (*in == KELORPK_SEPARATOR) {
        ++in;
        ipar = spnum(in, ipar, ctx, level);
      }
      while (*in == KELORPK_SEPARATOR) {
        ++in;
        spnum(in, 0, ctx, level);
      }
    } else {
      keyout.put(c); // characters beyond the room of a key are dropped
      ++in;
    }
  }
  keyout.terminate();
  key.resize(std::strlen(key.c_str()));
  const char* stop = in;

  if (test_bit(ctx) > 1)
    std::printf("    in spkey: key = %s, isblock = %ld, ihblock = %ld, ipar = %ld\n", key.c_str(),
                isblock, ihblock, ipar);
  if (test_bit(ctx) > 2) std::printf("    in spkey: remaining input = %s\n", stop);

  std::optional<std::string> value = special_value(ctx, key, isblock);
  if (!value) value = header_value(ctx, key, ihblock);

  if (!value) {
    // Unreadable: the reference stays exactly as written.
    out.put(KELORPK_START);
    for (const char* p = start; p < stop && out.has_room(); ++p)
      out.put(*p);
    return;
  }
  copy_word(out, *value, ipar);
}

// Plain text: copies characters and hands every reference to spkey.
void spstring(const char*& in, Room& out, long npar, const Context& ctx, int level) {
  while (out.has_room() && *in) {
    if (*in == KELORPK_START) {
      ++in;
      spkey(in, out, npar, ctx, level);
    } else {
      out.put(*in++);
    }
  }
  out.terminate();
}

// Replacement (npar 1) into buffer (the caller's, KELORPK_BUFLEN characters)
// and evaluation with evaluate; on failure the replaced text becomes the
// error message.
template <typename Value, typename Evaluate>
Value keyvalue(char* buffer, const char* string, CmdBlk* pcb, ImgBlk* ib, long* Num, long blkno,
               int* pstatus, Evaluate evaluate) {
  int status = Success;
  Value value = 0;
  if (replacekey(buffer, KELORPK_BUFLEN, string, 1, pcb, ib, Num, blkno, &status)) {
    value = evaluate(buffer, &status);
    if (status != Success) SetKeloErrorMessage(buffer);
  }
  if (pstatus) *pstatus = status;
  return value;
}

bool trace_value(CmdBlk* pcb, int status) {
  return status == Success && pcb && pcb->TestBit;
}

const char* text_or_empty(const char* s) {
  return s ? s : "";
}

} // namespace

const char* replacekey_version() {
  return "KeloReplacekey : V1.17 2013-01-25";
}

char* replacekey(char* buffer, std::size_t buflen, const char* string, long npar, CmdBlk* pcb,
                 ImgBlk* ib, long* Num, long blkno, int* pstatus) {
  if (pstatus) *pstatus = Success;
  if (buflen == 0 || !buffer) return nullptr;
  const char* in = string ? string : "";
  if (!pcb || !ib) {
    std::size_t length = strnlen(in, buflen - 1);
    std::memcpy(buffer, in, length);
    buffer[length] = '\0';
    return buffer;
  }
  make_room(buffer, buflen);
  const Context ctx{pcb, ib, Num, blkno, pcb->ImgBlkLen};
  Room out(buffer);
  spstring(in, out, npar, ctx, 0);
  return buffer;
}

char* linekeyvalue(char* buffer, std::size_t buflen, const char* string, long npar, CmdBlk* pcb,
                   ImgBlk* ib, long* Num, long blkno, int* pstatus) {
  char* result = replacekey(buffer, buflen, string, npar, pcb, ib, Num, blkno, pstatus);
  if (pcb && pcb->TestBit)
    std::printf("linekeyvalue: string=%s, npar=%ld, value=%s\n", text_or_empty(string), npar,
                text_or_empty(result));
  return result;
}

long longkeyvalue(const char* string, CmdBlk* pcb, ImgBlk* ib, long* Num, long blkno,
                  int* pstatus) {
  int status = Success;
  char line[KELORPK_BUFLEN];
  const long value = keyvalue<long>(line, string, pcb, ib, Num, blkno, &status, longexpr);
  if (trace_value(pcb, status))
    std::printf("longkeyvalue: string=%s, line=%s, value=%ld\n", text_or_empty(string), line,
                value);
  if (pstatus) *pstatus = status;
  return value;
}

float floatkeyvalue(const char* string, CmdBlk* pcb, ImgBlk* ib, long* Num, long blkno,
                    int* pstatus) {
  int status = Success;
  char line[KELORPK_BUFLEN];
  const float value = keyvalue<float>(line, string, pcb, ib, Num, blkno, &status, floatexpr);
  if (trace_value(pcb, status))
    std::printf("floatkeyvalue: string=%s, line=%s, value=%g\n", text_or_empty(string), line,
                static_cast<double>(value));
  if (pstatus) *pstatus = status;
  return value;
}

double doublekeyvalue(const char* string, CmdBlk* pcb, ImgBlk* ib, long* Num, long blkno,
                      int* pstatus) {
  int status = Success;
  char line[KELORPK_BUFLEN];
  const double value = keyvalue<double>(line, string, pcb, ib, Num, blkno, &status, doubleexpr);
  if (trace_value(pcb, status))
    std::printf("doublekeyvalue: string=%s, line=%s, value=%g\n", text_or_empty(string), line,
                value);
  if (pstatus) *pstatus = status;
  return value;
}
