// Character classes of texts read by the libraries (header keys and values,
// expressions, options, prompts), in the C locale whatever locale the
// program or an embedding interpreter has set: a byte outside ASCII is never
// a letter, a digit or white space, and case changes only touch A-Z and a-z.
//
// Every function takes an int, so that a plain char, an unsigned char and
// EOF are all accepted as they come.
#pragma once

namespace ascii {

constexpr bool is_space(int c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}
constexpr bool is_digit(int c) {
  return c >= '0' && c <= '9';
}
constexpr bool is_letter(int c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
// Printable and visible: neither a control character nor a blank.
constexpr bool is_graph(int c) {
  return c > ' ' && c < 0x7f;
}
constexpr char to_lower(int c) {
  return static_cast<char>((c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c);
}
constexpr char to_upper(int c) {
  return static_cast<char>((c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c);
}

} // namespace ascii
