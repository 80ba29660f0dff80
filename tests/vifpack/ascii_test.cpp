// Character classes hold in the C locale for every byte, whether it comes as
// a (possibly negative) char, as an unsigned char or as EOF.
#include "ascii.hpp"

#include <gtest/gtest.h>

#include <cstdio>

namespace {

TEST(Ascii, BytesOutsideAsciiBelongToNoClassAndKeepTheirCase) {
  // Every byte from 0x80 to 0xff is tried.
  for (int b = 0x80; b <= 0xff; ++b) {
    const char c = static_cast<char>(b);
    // Each byte is tried both as its non-negative int and as the char value, which is negative
    // where char is signed.
    for (int v : {b, static_cast<int>(c)}) {
      EXPECT_FALSE(ascii::is_space(v) || ascii::is_digit(v) || ascii::is_letter(v) ||
                   ascii::is_graph(v))
          << b;
      // Case mapping must hand back the byte unchanged, compared as char so that both forms match.
      EXPECT_EQ(ascii::to_lower(v), c) << b;
      EXPECT_EQ(ascii::to_upper(v), c) << b;
    }
  }
  // EOF, which is no char value, is neither space nor graph.
  EXPECT_FALSE(ascii::is_space(EOF) || ascii::is_graph(EOF));
}

TEST(Ascii, ClassesOfAsciiMatchTheCLocale) {
  const struct {
    char c;
    bool space, digit, letter, graph;
    char lower, upper;
  } cases[] = {
      {' ', true, false, false, false, ' ', ' '},
      {'\t', true, false, false, false, '\t', '\t'},
      {'\v', true, false, false, false, '\v', '\v'},
      {'\r', true, false, false, false, '\r', '\r'},
      {'\b', false, false, false, false, '\b', '\b'},
      {'0', false, true, false, true, '0', '0'},
      {'9', false, true, false, true, '9', '9'},
      {'A', false, false, true, true, 'a', 'A'},
      {'z', false, false, true, true, 'z', 'Z'},
      {'_', false, false, false, true, '_', '_'},
      {'~', false, false, false, true, '~', '~'},
      {'\x7f', false, false, false, false, '\x7f', '\x7f'},
  };
  // The table mixes blanks, backspace as a control character, digits, letters, punctuation that
  // counts as graph, and DEL, which is in none of the classes tested.
  for (const auto& t : cases) {
    EXPECT_EQ(ascii::is_space(t.c), t.space) << int(t.c);
    EXPECT_EQ(ascii::is_digit(t.c), t.digit) << int(t.c);
    EXPECT_EQ(ascii::is_letter(t.c), t.letter) << int(t.c);
    EXPECT_EQ(ascii::is_graph(t.c), t.graph) << int(t.c);
    EXPECT_EQ(ascii::to_lower(t.c), t.lower) << int(t.c);
    EXPECT_EQ(ascii::to_upper(t.c), t.upper) << int(t.c);
  }
}

} // namespace
