// KeloInput text helpers: editing of input lines in place (EditLine, which
// prepares answers and expression texts), copying of lines, and the text left
// or right of a separator. The prompts and the expression evaluation both
// build on them.
#include "keloinput.hpp"

#include <cstring>

#include "ascii.hpp"

namespace {

using ascii::is_space;
using ascii::to_lower;
using ascii::to_upper;

// Copies at most len - 1 characters of the range [begin, end) into sout.
void copy_piece(const char* begin, const char* end, char* sout, int len) {
  if (!sout || len < 1) return;
  size_t count = static_cast<size_t>(end - begin);
  if (count > static_cast<size_t>(len - 1)) count = static_cast<size_t>(len - 1);
  std::memmove(sout, begin, count);
  sout[count] = '\0';
}

// The first and last occurrence of a non-empty s2 in s1, or null.
const char* first_occurrence(const char* s1, const char* s2) {
  if (!s1 || !s2 || !*s2) return nullptr;
  return std::strstr(s1, s2);
}

const char* last_occurrence(const char* s1, const char* s2) {
  const char* last = nullptr;
  for (const char* p = first_occurrence(s1, s2); p; p = std::strstr(p + 1, s2))
    last = p;
  return last;
}

} // namespace

char* EditLine(int EditFlag, char* str) {
  if (!str) return str;
  for (char* p = str; *p; p++)
    if (*p == '\t') *p = ' ';

  if (EditFlag & EditCutComment) {
    if (char* comment = std::strchr(str, CommentChar)) *comment = '\0';
  }

  bool trim = EditFlag & EditTrim;
  char* out = str;
  if (EditFlag & EditRemoveSpace) {
    trim = true;
    for (const char* in = str; *in; in++)
      if (!is_space(*in)) *out++ = *in;
  } else {
    // A run of white space after a character becomes one blank; leading
    // white space is kept as it is.
    const char* in = str;
    while (is_space(*in))
      *out++ = *in++;
    while (*in) {
      if (is_space(*in)) {
        *out++ = ' ';
        while (is_space(*in))
          in++;
      } else {
        *out++ = *in++;
      }
    }
  }
  *out = '\0';

  if (trim) {
    size_t length = std::strlen(str);
    while (length > 0 && is_space(str[length - 1]))
      str[--length] = '\0';
    size_t start = 0;
    while (is_space(str[start]))
      start++;
    if (start) std::memmove(str, str + start, length - start + 1);
  }

  if (EditFlag & EditLowerCase) {
    for (char* p = str; *p; p++)
      *p = to_lower(*p);
  } else if (EditFlag & EditUpperCase) {
    for (char* p = str; *p; p++)
      *p = to_upper(*p);
  }
  return str;
}

char* CopyLine(const char* s1, char* sout, int len, int conversion) {
  if (!sout || len < 1) return sout;
  sout[0] = '\0';
  if (!s1 || len < 2) return sout;
  size_t count = std::strlen(s1);
  if (count > static_cast<size_t>(len - 1)) count = static_cast<size_t>(len - 1);
  std::memmove(sout, s1, count);
  sout[count] = '\0';
  if (conversion == -1) {
    for (char* p = sout; *p; p++)
      *p = to_lower(*p);
  } else if (conversion == 1) {
    for (char* p = sout; *p; p++)
      *p = to_upper(*p);
  }
  return sout;
}

const char* LeftFL(const char* s1, const char* s2, char* sout, int len) {
  if (!s1) s1 = "";
  const char* at = first_occurrence(s1, s2);
  copy_piece(s1, at ? at : s1 + std::strlen(s1), sout, len);
  return at;
}

const char* RightFL(const char* s1, const char* s2, char* sout, int len) {
  if (!s1) s1 = "";
  const char* at = first_occurrence(s1, s2);
  const char* end = s1 + std::strlen(s1);
  copy_piece(at ? at + std::strlen(s2) : end, end, sout, len);
  return at;
}

const char* LeftFR(const char* s1, const char* s2, char* sout, int len) {
  if (!s1) s1 = "";
  const char* at = last_occurrence(s1, s2);
  copy_piece(s1, at ? at : s1, sout, len);
  return at;
}

const char* RightFR(const char* s1, const char* s2, char* sout, int len) {
  if (!s1) s1 = "";
  const char* at = last_occurrence(s1, s2);
  copy_piece(at ? at + std::strlen(s2) : s1, s1 + std::strlen(s1), sout, len);
  return at;
}
