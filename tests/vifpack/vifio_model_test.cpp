/*
 * Checks the in-memory model behind the VIF reader and writer: how keys compare in each sort mode,
 * how chains, blocks and symbols stay in key order, how long strings spread over continuation
 * keys, how the key-order table ranks header keys, how dimension arrays are copied and multiplied,
 * and how named header lists are built and searched. Most cases build Data_File and Data_Block
 * objects on the stack and call the internal functions on them directly. Each comparison case is
 * also run with its operands swapped.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fatal_expect.hpp"
#include "vifio_internal.hpp"

namespace {

// Lists a block's keys in the order the key-order walk yields them. The two setup calls run before
// the walk, so every call of this helper starts a fresh walk; the key-order test calls it several
// times on one block. The loop stops when keyorder_next_symbol returns null.
std::vector<std::string> keys_in_order(Data_Block& block) {
  std::vector<std::string> out;
  keyorder_clear_symbol_readflags(&block);
  keyorder_copy_formatsymbols(&block);
  for (Symbol_Element* s = keyorder_next_symbol(&block); s; s = keyorder_next_symbol(&block))
    out.push_back(s->Key);
  return out;
}

} // namespace

// Each case gives the expected sign of compare_keys(a, b, mode). Mode 1 ignores case and a space,
// ranks keys with a VIF_ prefix first, and orders ~N continuations by number, so Key~2 precedes
// Key~10 and Key~9 precedes KeyA. Mode 0 is case-sensitive but still puts vif_a before A. Mode 2
// compares signed integers, where a plus sign and leading zeros don't matter and a 21-digit number
// still sorts above 99.
TEST(VifKeys, CompareKeysInAllModes) {
  struct Case {
    const char* a;
    const char* b;
    int mode;
    int sign;
  } cases[] = {
      {"Dim_1", "DIM_1", 1, 0},  {"Dim_1", "Dim_ 1", 1, 0},
      {"Dim_1", "DIM_1", 0, 1},  {"VIF_Z", "AAA", 1, -1},
      {"vif_a", "A", 0, -1},     {"Key", "Key~1", 1, -1},
      {"Key~1", "Key~2", 1, -1}, {"Key~2", "Key~10", 1, -1},
      {"Key~9", "KeyA", 1, -1},  {"Key~x", "Key~x", 1, 0},
      {"-10", "-2", 2, -1},      {"-2", "3", 2, -1},
      {"3", "12", 2, -1},        {"+2", "2", 2, 0},
      {"007", "7", 2, 0},        {"123456789012345678901", "99", 2, 1},
  };
  for (const auto& c : cases) {
    int r = compare_keys(c.a, c.b, c.mode);
    // (r > 0) - (r < 0) folds any magnitude to -1, 0 or 1, so only the sign of compare_keys is
    // checked.
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " vs " << c.b << " mode " << c.mode;
    // Swapping the operands must flip the sign, and an equal pair must stay equal both ways.
    int back = compare_keys(c.b, c.a, c.mode);
    EXPECT_EQ((back > 0) - (back < 0), -c.sign) << c.b << " vs " << c.a;
  }
  // Mode 3 ends in a fatal error whose stderr text must match this pattern exactly.
  EXPECT_TRUE(
      throws_fatal([] { compare_keys("a", "b", 3); }, stderr, "^ERROR: Unknown sortmode\n$"));
}

// Block keys sort numerically with a leading plus ignored, so keys inserted as 10, 9, -1, +2 come
// out of BlockList as -1, +2, 9, 10.
TEST(VifKeys, BlocksInNumericOrder) {
  Data_File file;
  Data_Chain* chain = insert_data_chain(&file, "Image.Psd");
  for (const char* key : {"10", "9", "-1", "+2"})
    ASSERT_NE(insert_data_block(chain, key), nullptr);
  std::vector<std::string> order;
  for (const auto& [key, block] : chain->BlockList)
    order.push_back(block.BlockKey);
  EXPECT_EQ(order, (std::vector<std::string>{"-1", "+2", "9", "10"}));
  // 2 and +2 compare equal, so inserting 2 returns the block already stored under +2 and adds
  // none.
  EXPECT_EQ(insert_data_block(chain, "2"), search_data_block(chain, "+2"));
  // Chain keys match without case: image.psd finds the chain created as Image.Psd.
  EXPECT_EQ(insert_data_chain(&file, "image.psd"), chain);
}

TEST(VifKeys, KeysAndIds) {
  // 0 gives General, and the sign picks Psd or Error; the magnitude is appended only above 1, so 2
  // gives Image.Psd.2 and -3 gives Image.Error.3.
  EXPECT_EQ(default_chain_key(0), "General");
  EXPECT_EQ(default_chain_key(1), "Image.Psd");
  EXPECT_EQ(default_chain_key(-1), "Image.Error");
  EXPECT_EQ(default_chain_key(2), "Image.Psd.2");
  EXPECT_EQ(default_chain_key(-3), "Image.Error.3");
  // Chain 0 maps number 5 to block key All; chain 1 uses the number itself, as -3 shows.
  EXPECT_EQ(find_blockkey(0, 5), "All");
  EXPECT_EQ(find_blockkey(1, -3), "-3");
  std::string b, c;
  // A block ID splits at its first dot into block key and chain key; with no dot the chain key
  // comes back empty.
  split_block_id("1.Image.Psd", b, c);
  EXPECT_EQ(b, "1");
  EXPECT_EQ(c, "Image.Psd");
  split_block_id("7", b, c);
  EXPECT_EQ(c, "");
  // Mode 0 matches the suffix without case, so .psd strips .Psd; an absent suffix leaves the name
  // unchanged.
  EXPECT_EQ(suppress_suffix("Image.Psd", ".psd", 0), "Image");
  EXPECT_EQ(suppress_suffix("Image.Error", ".Psd", 0), "Image.Error");
  // Mode 0 ignores case and mode 1 does not; the empty prefix is rejected.
  EXPECT_TRUE(is_prefix("VIF_Data", "vif_", 0));
  EXPECT_FALSE(is_prefix("VIF_Data", "vif_", 1));
  EXPECT_FALSE(is_prefix("VIF_Data", "", 0));

  char buf[80];
  // Depth 0 gives the bare key, blanks are trimmed before ~N is appended, and null comes back when
  // the key already holds ~ or is too long: 63 characters plus ~1 would make 65.
  EXPECT_STREQ(continuation_key(buf, sizeof buf, "Title", 0), "Title");
  EXPECT_STREQ(continuation_key(buf, sizeof buf, " Title ", 2), "Title~2");
  EXPECT_EQ(continuation_key(buf, sizeof buf, "A~1", 1), nullptr);
  EXPECT_EQ(continuation_key(buf, sizeof buf, std::string(63, 'k').c_str(), 1), nullptr);
  // 0 without ~, the number after ~ when it is a positive integer, and -1 for ~0 or trailing
  // non-digits.
  EXPECT_EQ(continuation_depth("Key"), 0);
  EXPECT_EQ(continuation_depth("Key~12"), 12);
  EXPECT_EQ(continuation_depth("Key~0"), -1);
  EXPECT_EQ(continuation_depth("Key~1a"), -1);

  // A leading V and a missing minor part are accepted, and the minor part prints as two digits: V
  // 2.5 reads back as 2.05 and 1 as 1.00. Text and a major part of 20 digits both fail.
  Data_Format_Version v;
  ASSERT_TRUE(str2version("V 2.5", v));
  EXPECT_EQ(version2str(v), "2.05");
  ASSERT_TRUE(str2version("1", v));
  EXPECT_EQ(version2str(v), "1.00");
  EXPECT_FALSE(str2version("none", v));
  EXPECT_FALSE(str2version("99999999999999999999.1", v));
}

// A 70-character key is cut to 64 with one warning. A 71-character key truncates to the same 64
// characters, so insert_string replaces that symbol instead of adding one. search_symbol truncates
// as well, finds the key, and warns under its own name.
TEST(VifKeys, LongKeysAreTruncatedWithWarning) {
  Data_Block block;
  std::string key(70, 'k');
  testing::internal::CaptureStderr();
  insert_symbol(&block, key.c_str(), "v");
  std::string out = testing::internal::GetCapturedStderr();
  EXPECT_EQ(out, "\nWARNING: The length 70 | 70 of " + key + "... exceeds 64\n");
  EXPECT_EQ(block.SymbolList.front().Key.size(), 64u);
  testing::internal::CaptureStderr();
  EXPECT_NE(insert_string(&block, (key + "x").c_str(), "w"), nullptr); // truncated the same way
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(block.SymbolList.size(), 1u);
  EXPECT_EQ(block.SymbolList.front().Value, "w");
  testing::internal::CaptureStderr();
  EXPECT_NE(search_symbol(&block, key.c_str()), nullptr);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("WARNING (search_symbol): The length 70"),
            std::string::npos);
}

TEST(VifSymbols, InsertReplaceRootAndUpdate) {
  Data_Block block;
  insert_symbol(&block, "Title", "one");
  // The key matches Title without case, so the value is replaced while the first spelling stays.
  insert_symbol(&block, "title", "two");
  ASSERT_EQ(block.SymbolList.size(), 1u);
  EXPECT_EQ(block.SymbolList.front().Key, "Title");
  EXPECT_EQ(block.SymbolList.front().Value, "two");
  insert_symbol(&block, "Alpha", "a");
  // Root insertion puts these symbols ahead of the ordinary ones, which stay sorted as Alpha,
  // Title.
  insert_symbol_root(&block, "VIF_HeaderSize", "Undetermined");
  insert_symbol_root(&block, "VIF_DataBlockID", "1.Image.Psd");
  insert_symbol(&block, "VIF_HeaderSize", "8192"); // replaced in place, stays at the head
  std::vector<std::string> keys;
  for (const auto& s : block.SymbolList)
    keys.push_back(s.Key);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"VIF_DataBlockID", "VIF_HeaderSize", "Alpha", "Title"}));
  EXPECT_EQ(search_symbol(&block, "VIF_HeaderSize")->Value, "8192");
  // update_symbol keeps the stored width: 123 is cut to the one character of a, and 12 is padded
  // with spaces to the four characters of 8192.
  ASSERT_NE(update_symbol(&block, "Alpha", "123"), nullptr);
  EXPECT_EQ(search_symbol(&block, "Alpha")->Value, "1"); // cut to the old length
  update_symbol(&block, "VIF_HeaderSize", "12");
  EXPECT_EQ(search_symbol(&block, "VIF_HeaderSize")->Value, "12  ");
  // Removal matches without case and returns the count removed, 0 once the key is gone.
  EXPECT_EQ(remove_symbol(&block, "alpha"), 1);
  EXPECT_EQ(remove_symbol(&block, "alpha"), 0);
}

TEST(VifSymbols, StringsOverContinuationKeys) {
  Data_Block block;
  std::string big(2500, 'c');
  // 2500 characters spread over Comment, Comment~1 and Comment~2, and search_string joins the
  // pieces back.
  ASSERT_NE(insert_string(&block, "Comment", big.c_str()), nullptr);
  EXPECT_NE(search_symbol(&block, "Comment~1"), nullptr);
  EXPECT_NE(search_symbol(&block, "Comment~2"), nullptr);
  insert_symbol(&block, "CommentZ", "other"); // sorts after the continuation keys
  EXPECT_EQ(search_string(&block, "Comment"), big);
  // A short rewrite removes the old continuation symbols, so a later read appends no stale pieces.
  insert_string(&block, "Comment", "ten chars!");
  EXPECT_EQ(search_symbol(&block, "Comment~1"), nullptr);
  EXPECT_EQ(search_symbol(&block, "Comment~2"), nullptr);
  EXPECT_STREQ(search_string(&block, "Comment"), "ten chars!");
  EXPECT_STREQ(search_string(&block, "CommentZ"), "other");
  // A key with '~' gets no continuation: the rest is dropped.
  insert_string(&block, "A~b", big.c_str());
  EXPECT_EQ(std::string(search_string(&block, "A~b")).size(), 1021u);
  // Returns 1 for the string removed, and its base symbol is gone afterwards.
  EXPECT_EQ(remove_string(&block, "Comment"), 1);
  EXPECT_EQ(search_symbol(&block, "Comment"), nullptr);
}

TEST(VifKeyOrder, DefaultTableAndPatterns) {
  Data_Block block;
  for (const char* key : {"Zeta", "Offset_2", "Center_1", "History-2", "Offset_1", "Dim_2", "Dim_1",
                          "ByteOrder", "Compression", "HS32Len", "Title", "Dummy", "History-10"})
    insert_symbol(&block, key, "v");
  insert_symbol_root(&block, "VIF_HeaderSize", "1");
  insert_symbol_root(&block, "VIF_DataBlockID", "1.Image.Psd");
  // With the default table, root symbols lead and then keys follow by table position. A pattern
  // such as Offset_* takes each matching key in key order, History-10 precedes History-2 because
  // the part after - compares as text, and Zeta, which matches no entry, comes last.
  EXPECT_EQ(
      keys_in_order(block),
      (std::vector<std::string>{"VIF_DataBlockID", "VIF_HeaderSize", "ByteOrder", "Dim_1", "Dim_2",
                                "Title", "Dummy", "Offset_1", "Offset_2", "Center_1", "History-10",
                                "History-2", "HS32Len", "Compression", "Zeta"}));
  const char* table[] = {"Zeta", "Offset_*", nullptr};
  // The replacement table is null-terminated and ranks only Zeta and Offset_*, placing them right
  // after the two root symbols.
  vif_keyorder_set_table(table);
  EXPECT_EQ(keys_in_order(block)[2], "Zeta");
  EXPECT_EQ(keys_in_order(block)[3], "Offset_1");
  EXPECT_EQ(keys_in_order(block)[4], "Offset_2");
  testing::internal::CaptureStdout();
  vif_keyorder_print_table(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "keyorder_DefaultTable[0] = Zeta\nkeyorder_DefaultTable[1] = Offset_*\n");
  vif_keyorder_set_table(nullptr);

  // Patterns match without case, and * stands for a run of characters, also between fixed parts as
  // in A*C. A plain pattern must match the whole key, and Dim_* needs its Dim_ part present.
  EXPECT_TRUE(keyorder_compare("Dim_*", "dim_12"));
  EXPECT_TRUE(keyorder_compare("H*", "History-1"));
  EXPECT_TRUE(keyorder_compare("A*C", "ABBC"));
  EXPECT_FALSE(keyorder_compare("Time", "Title"));
  EXPECT_FALSE(keyorder_compare("Dummy", "DDummy"));
  EXPECT_FALSE(keyorder_compare("Dim_*", "Dim"));
}

TEST(VifDims, CopyAndProduct) {
  std::vector<long> buffer;
  const long d541[] = {3, 5, 4, 1};
  const long d542[] = {3, 5, 4, 2};
  // Dimension arrays hold the count first. copydim keeps the first n extents and fails when a
  // dropped extent is not 1, so {3,5,4,1} fits two dimensions but {3,5,4,2} does not.
  ASSERT_TRUE(copydim(buffer, 2, d541));
  EXPECT_EQ(buffer[0], 2);
  EXPECT_EQ(buffer[1], 5);
  EXPECT_EQ(buffer[2], 4);
  EXPECT_FALSE(copydim(buffer, 2, d542));
  const long d2[] = {2, 5, 4};
  // Widening two dimensions to three pads the new extent with 1.
  ASSERT_TRUE(copydim(buffer, 3, d2));
  EXPECT_EQ(buffer[3], 1);
  // Both builders add a trailing 0 after the extents: newdim(2) zero-fills two extents, and
  // newcopydim copies 5 and 4.
  EXPECT_EQ(newdim(2), (std::vector<long>{2, 0, 0, 0}));
  EXPECT_EQ(newcopydim(d2), (std::vector<long>{2, 5, 4, 0}));

  const long zero[] = {0};
  const long neg[] = {2, 5, -1};
  const long huge[] = {3, 1L << 40, 1L << 40, 4};
  // The product is taken over the extents after the count: 5*4*2 = 40. A count of 0 gives the
  // empty product 1, while null, a negative extent or a product of 2^82 gives 0.
  EXPECT_EQ(vif_dim_product(d542), 40);
  EXPECT_EQ(vif_dim_product(zero), 1);
  EXPECT_EQ(vif_dim_product(nullptr), 0);
  EXPECT_EQ(vif_dim_product(neg), 0);
  EXPECT_EQ(vif_dim_product(huge), 0); // beyond any addressable array
}

TEST(VifHeaderLists, ElementsInKeyOrder) {
  int err = 0, status = 0;
  // A header name not yet created by vif_new_header is rejected with CouldNotFindHeaderKey.
  EXPECT_EQ(vif_add_header_element("missing", "k", "v", &err, &status), 0);
  EXPECT_EQ(err, CouldNotFindHeaderKey);
  ASSERT_EQ(vif_new_header("h"), 1);
  // dummy matches Dummy without case, so the fourth add replaces the value and leaves three
  // elements.
  for (auto [k, v] : {std::pair{"Zeta", "z"}, {"Dummy", "0"}, {"Dim_1", "3"}, {"dummy", "-1"}})
    ASSERT_EQ(vif_add_header_element("h", k, v, &err, &status), 1);
  const char* value = nullptr;
  ASSERT_EQ(vif_search_header_element("h", "DUMMY", &value, &err, &status), 1);
  EXPECT_STREQ(value, "-1");
  EXPECT_EQ(vif_search_header_element("h", "Nope", &value, &err, &status), 0);
  std::vector<std::string> order;
  const char* key = nullptr;
  // First/next walk the elements in key order and end by setting key to null.
  vif_first_header_element("h", &key, &value, &err, &status);
  for (; key; vif_next_header_element("h", &key, &value, &err, &status))
    order.push_back(key);
  EXPECT_EQ(order, (std::vector<std::string>{"Dim_1", "Dummy", "Zeta"}));
  vif_delete_header_element("h", "zeta", &err, &status);
  EXPECT_EQ(vif_search_header_element("h", "Zeta", &value, &err, &status), 0);
  ASSERT_EQ(vif_new_header("h"), 1); // emptied
  EXPECT_EQ(vif_search_header_element("h", "Dim_1", &value, &err, &status), 0);
  // Null frees every header list, so h itself is no longer found: the error names the header key,
  // not the element.
  vif_free_header(nullptr);
  EXPECT_EQ(vif_search_header_element("h", "Dim_1", &value, &err, &status), 0);
  EXPECT_EQ(err, CouldNotFindHeaderKey);
}
