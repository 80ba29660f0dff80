// format_json: the JSON object of scalars that image descriptions carry
// (a TIFF page's ImageDescription as kelo.convert writes it), read as keys.
#include <cstdlib>
#include <string>
#include <string_view>

#include "format_driver.hpp"

namespace {

// A cursor over text: at is the next unread position, and every reader advances it past what it
// consumed.
struct JsonReader {
  std::string_view text;
  std::size_t at = 0;

  void skip_space() {
    while (at < text.size() &&
           (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r'))
      ++at;
  }
  // Skips leading whitespace and consumes c only if it comes next; on a mismatch at stays after
  // the whitespace.
  bool take(char c) {
    skip_space();
    if (at >= text.size() || text[at] != c) return false;
    ++at;
    return true;
  }

  // Appends the UTF-8 bytes of a code point.
  static void append_utf8(std::string& out, unsigned long cp) {
    // One to four bytes by code point range, with the leading byte's high bits marking the length.
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  bool hex4(unsigned long& value) {
    // Needs four characters left; at advances even when a digit is invalid, which is harmless
    // because a failure ends the parse.
    if (text.size() - at < 4) return false;
    value = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = text[at++];
      const int digit = c >= '0' && c <= '9'   ? c - '0'
                        : c >= 'a' && c <= 'f' ? c - 'a' + 10
                        : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                               : -1;
      if (digit < 0) return false;
      value = value * 16 + static_cast<unsigned long>(digit);
    }
    return true;
  }

  // Reads a quoted string, decoding escapes into out; an unknown escape or a missing closing quote
  // fails.
  bool string(std::string& out) {
    if (!take('"')) return false;
    out.clear();
    while (at < text.size()) {
      const char c = text[at++];
      if (c == '"') return true;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (at >= text.size()) return false;
      const char e = text[at++];
      switch (e) {
      case '"':
      case '\\':
      case '/':
        out += e;
        break;
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'u': {
        unsigned long cp = 0;
        if (!hex4(cp)) return false;
        if (cp >= 0xD800 && cp < 0xDC00 && text.substr(at, 2) == "\\u") {
          at += 2;
          unsigned long low = 0;
          if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        append_utf8(out, cp);
        break;
      }
      default:
        return false;
      }
    }
    return false;
  }

  // A number, true, false or null as its text; false for anything else.
  bool scalar(std::string& out) {
    skip_space();
    // A string value is stored without its quotes, the same way as other scalars, so "1" and 1
    // give the same text.
    if (at < text.size() && text[at] == '"') return string(out);
    for (const std::string_view word : {"true", "false", "null"})
      if (text.substr(at, word.size()) == word) {
        at += word.size();
        out = word;
        return true;
      }
    const std::size_t begin = at;
    // Collects a run of number characters; objects and arrays start with none of them, so they are
    // rejected here.
    while (at < text.size() &&
           std::string_view("+-0123456789.eE").find(text[at]) != std::string_view::npos)
      ++at;
    if (at == begin) return false;
    out = text.substr(begin, at - begin);
    char* end = nullptr;
    // The run is a number only if strtod consumes all of it: "1e5" passes, "1-2" fails.
    std::strtod(out.c_str(), &end);
    return end && *end == '\0';
  }
};

} // namespace

// Accepts only a single flat object whose values are scalars; "{}" succeeds and adds nothing.
bool foreign_json_keys(std::string_view text, HeaderKeys& keys) {
  JsonReader reader{text};
  HeaderKeys found;
  if (!reader.take('{')) return false;
  if (!reader.take('}')) {
    do {
      std::string key, value;
      if (!reader.string(key) || !reader.take(':') || !reader.scalar(value)) return false;
      found.emplace_back(std::move(key), std::move(value));
    } while (reader.take(','));
    if (!reader.take('}')) return false;
  }
  reader.skip_space();
  // Text after the closing brace, other than whitespace, rejects the whole object.
  if (reader.at != text.size()) return false;
  // Keys go into keys only after the whole text has parsed, so a failure leaves keys unchanged;
  // repeated keys are all kept, in order.
  keys.insert(keys.end(), found.begin(), found.end());
  return true;
}
