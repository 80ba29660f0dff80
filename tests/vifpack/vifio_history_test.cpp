/*
 * Tests history blocks without files. vif_history_new creates or empties a block, vif_history_argv
 * appends a word, vif_history_skip marks the next word as skipped, and vif_history_written_line
 * builds the line to be written. Block keys ignore case, and even the blank in "i 0".
 */
#include "vifio_history.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string written(const char* key) {
  History_Block* block = vif_history_search(key);
  return block ? vif_history_written_line(*block) : "(missing)";
}

// Appends the words; a word starting with '-' is appended after a skip.
void add(const char* key, std::initializer_list<const char*> words) {
  for (const char* w : words) {
    if (w[0] == '-') {
      vif_history_skip(key);
      vif_history_argv(key, w + 1);
    } else {
      vif_history_argv(key, w);
    }
  }
}

} // namespace

TEST(HistoryBlock, SkippedArgumentsCountOnlyWhenFollowedByTakenOnes) {
  struct Case {
    std::initializer_list<const char*> words;
    const char* line;
  } cases[] = {
      {{"a", "-b", "c"}, "a b c"},
      {{"a", "b", "-c"}, "a b"},
      {{"-a"}, ""},
      {{"kelo_rot", "in file.vif", "", "x*y", "\"q r\""},
       "kelo_rot \"in file.vif\" \"\" \"x*y\" \"q r\""},
  };
  // A skipped word counts once a taken word follows it. A word with a blank, an empty word and
  // "x*y" are quoted, while an already quoted word is written as is.
  for (const auto& c : cases) {
    ASSERT_EQ(vif_history_new("i0"), 1);
    add("i0", c.words);
    EXPECT_EQ(written("i0"), c.line);
  }
  vif_history_free(nullptr);
}

TEST(HistoryBlock, NewSetsFirstKeyAndEmptiesExistingBlock) {
  ASSERT_EQ(vif_history_new("I0"), 1);
  vif_history_argv("i0", "old");
  ASSERT_EQ(vif_history_new("i0"), 1); // same block: keys ignore case
  EXPECT_EQ(written("i 0"), "");
  EXPECT_EQ(vif_history_search("i0")->current_history_line_key, "History-1");
  vif_history_free(nullptr);
}

TEST(HistoryBlock, LineIsCutAtCapacity) {
  ASSERT_EQ(vif_history_new("i0"), 1);
  const std::string long_word(1500, 'x');
  vif_history_argv("i0", long_word.c_str());
  vif_history_argv("i0", long_word.c_str());
  // Two 1500-character words and a blank make 3001 characters, cut to MaxHistoryLineSize - 1. The
  // blank sits at index 1500.
  EXPECT_EQ(written("i0").size(), MaxHistoryLineSize - 1);
  EXPECT_EQ(written("i0").substr(1499, 3), "x x");
  vif_history_free("i0");
}

TEST(HistoryBlock, MissingBlockAndCopy) {
  EXPECT_EQ(vif_history_argv("none", "a"), 0);
  EXPECT_EQ(vif_history_skip("none"), 0);
  EXPECT_EQ(vif_history_copy("b", "none"), 0);
  ASSERT_EQ(vif_history_new("a"), 1);
  add("a", {"x", "-y"});
  // The copy keeps the skipped y, which counts once z follows, and it outlives the freed source.
  ASSERT_EQ(vif_history_copy("b", "a"), 1);
  vif_history_free("a");
  EXPECT_EQ(vif_history_search("a"), nullptr);
  EXPECT_EQ(written("b"), "x");
  add("b", {"z"});
  EXPECT_EQ(written("b"), "x y z");
  vif_history_free(nullptr);
  EXPECT_EQ(vif_history_search("b"), nullptr);
}
