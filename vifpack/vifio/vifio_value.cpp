// vifio_value: header values as text. Encoding of a string into value
// pieces (escapes, quotes, at most about 1021 characters a piece), breaking of
// long values into lines, decoding of a raw value, and the conversion of a
// value into a number as an expression (units and constants allowed).
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

#include "ascii.hpp"
#include "numio.hpp"
#include "vifio_internal.hpp"

namespace {

constexpr std::size_t MaxPieceLen = 1021; // a continuation piece stops at this length or more

bool only_white_space(const char* tail) {
  if (!tail) return true;
  while (*tail && ascii::is_space(*tail))
    ++tail;
  return *tail == '\0';
}

} // namespace

// ---- Values -------------------------------------------------------------------

std::string str2val(std::string_view string, std::size_t* consumed) {
  std::string encoded;
  std::size_t i = 0;
  while (i < string.size() && encoded.size() < MaxPieceLen) {
    char c = string[i++];
    switch (c) {
    case '{':
      encoded += "\\(";
      break;
    case '}':
      encoded += "\\)";
      break;
    case ';':
      encoded += "\\:";
      break;
    case '\\':
      encoded += "\\\\";
      break;
    case '\r':
      if (i < string.size() && string[i] == '\n') ++i;
      encoded += "\\l";
      break;
    case '\n':
      encoded += "\\l";
      break;
    default:
      encoded.push_back(c);
    }
  }
  if (consumed) *consumed = i;
  bool quote = encoded.empty() || ascii::is_space(static_cast<unsigned char>(encoded.front())) ||
               ascii::is_space(static_cast<unsigned char>(encoded.back())) ||
               encoded.front() == '"' || encoded.back() == '"';
  if (quote) return '"' + encoded + '"';
  return encoded;
}

std::string breakval(const std::string& key, const std::string& value, int width) {
  if (width <= 0) return value;
  long first = static_cast<long>(width) - static_cast<long>(key.size()) - 3;
  std::size_t linewidth = first < 2 ? 2 : static_cast<std::size_t>(first);
  std::string out;
  std::size_t pos = 0;
  const std::size_t n = value.size();
  while (n - pos > linewidth) {
    // A broken line holds at most linewidth - 1 characters and the backslash.
    std::size_t limit = pos + linewidth - 1;
    std::size_t cut = limit;
    std::size_t lastspace = std::string::npos;
    std::size_t pairstart = std::string::npos; // escape pair that straddles the limit
    for (std::size_t i = pos; i < limit; ++i) {
      if (value[i] == '\\') {
        if (i + 1 == limit) pairstart = i;
        ++i;
        continue;
      }
      if (value[i] == ' ') lastspace = i;
    }
    if (lastspace != std::string::npos && lastspace + 1 > pos)
      cut = lastspace + 1;
    else if (pairstart != std::string::npos)
      cut = pairstart > pos ? pairstart : pairstart + 2;
    if (n - cut <= 1) break; // a single leftover character stays on this line
    out.append(value, pos, cut - pos);
    out += "\\\r\n";
    pos = cut;
    if (width == 1) break; // further lines are not limited
    linewidth = static_cast<std::size_t>(width);
  }
  out.append(value, pos, std::string::npos);
  return out;
}

std::string val2str(std::string_view value) {
  std::size_t i = 0;
  const std::size_t n = value.size();
  while (i < n && ascii::is_space(static_cast<unsigned char>(value[i])))
    ++i;
  if (i < n && value[i] == '"') ++i;
  std::string out;
  out.reserve(n - i);
  std::size_t kept = 0; // characters at the front that came from escapes and stay
  while (i < n) {
    char c = value[i++];
    if (c == '\r' || c == '\n') continue;
    if (c != '\\' || i >= n) {
      out.push_back(c);
      continue;
    }
    char d = value[i++];
    switch (d) {
    case '\r': // line continuation: backslash and the line end vanish
      if (i < n && value[i] == '\n') ++i;
      continue;
    case '\n':
      continue;
    case ':':
      out.push_back(';');
      break;
    case ')':
      out.push_back('}');
      break;
    case '(':
      out.push_back('{');
      break;
    case 's':
      out.push_back(' ');
      break;
    case 't':
      out.push_back('\t');
      break;
    case 'f':
      out.push_back('\f');
      break;
    case 'v':
      out.push_back('\v');
      break;
    case 'n':
      out.push_back('\n');
      break;
    case 'r':
      out.push_back('\r');
      break;
    case 'l':
      out.push_back('\n');
      break;
    default:
      out.push_back(d);
    }
    kept = out.size();
  }
  while (out.size() > kept && ascii::is_space(static_cast<unsigned char>(out.back())))
    out.pop_back();
  if (out.size() > kept && out.back() == '"') out.pop_back();
  return out;
}

// ---- Numbers ---------------------------------------------------------------------

bool parse_unsigned(const char* text, unsigned long& value) {
  if (!text) return false;
  while (ascii::is_space(*text))
    ++text;
  if (!ascii::is_digit(*text)) return false;
  char* end = nullptr;
  errno = 0;
  const unsigned long v = std::strtoul(text, &end, 10);
  while (ascii::is_space(*end))
    ++end;
  if (errno != 0 || *end != '\0' || v > static_cast<unsigned long>(LONG_MAX)) return false;
  value = v;
  return true;
}

// ---- Status ----------------------------------------------------------------------

int fail(int* pErrorValue, int* pstatus, int value) {
  if (pErrorValue) *pErrorValue = value;
  if (pstatus) *pstatus = vif_status_error;
  return value;
}

void succeed(int* pErrorValue, int* pstatus) {
  if (pErrorValue) *pErrorValue = RoutineSucceeded;
  if (pstatus) *pstatus = vif_status_success;
}

bool header_str2long(const char* text, long& value) {
  int errval = NumSuccess;
  const char* tail = nullptr;
  long number = num_str2long(text, &tail, &errval);
  if (errval != NumSuccess || !only_white_space(tail)) return false;
  value = number;
  return true;
}

bool header_str2double(const char* text, double& value) {
  int errval = NumSuccess;
  const char* tail = nullptr;
  double number = num_str2double(text, &tail, &errval);
  if (errval != NumSuccess || !only_white_space(tail)) return false;
  value = number;
  return true;
}
