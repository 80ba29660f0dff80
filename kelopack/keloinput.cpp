// KeloInput: line input for the kelo library. EditLine prepares answers and
// expression texts: comment cut, white-space removal or reduction, trimming
// and case conversion, all in place.
#include "keloinput.hpp"

#include <cstring>

namespace {

bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

char to_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
char to_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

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
    while (is_space(*in)) *out++ = *in++;
    while (*in) {
      if (is_space(*in)) {
        *out++ = ' ';
        while (is_space(*in)) in++;
      } else {
        *out++ = *in++;
      }
    }
  }
  *out = '\0';

  if (trim) {
    size_t length = std::strlen(str);
    while (length > 0 && is_space(str[length - 1])) str[--length] = '\0';
    size_t start = 0;
    while (is_space(str[start])) start++;
    if (start) std::memmove(str, str + start, length - start + 1);
  }

  if (EditFlag & EditLowerCase) {
    for (char* p = str; *p; p++) *p = to_lower(*p);
  } else if (EditFlag & EditUpperCase) {
    for (char* p = str; *p; p++) *p = to_upper(*p);
  }
  return str;
}
