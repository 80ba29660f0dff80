/*
 * Pins down the VIF text format. Two tests compare whole written files with headers built by hand,
 * and the rest test str2val, val2str, breakval, read_header_symbols and pad_spaces on their own.
 * Header text for the tokenizer goes through a tmpfile, and check_start is called first on the
 * same stream and must return 1 before read_header_symbols reads. Global settings that a test
 * changes, such as the general block, vif_headersize and the line width, are set back before the
 * test ends.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "vifio_internal.hpp"
#include "vifpack/vifio_test_util.hpp"

namespace {

// Builds one entry as the writer lays it out; for example, line("Dim_1", "3") is "Dim_1 = 3
// ;\r\n", 13 bytes.
std::string line(const std::string& key, const std::string& value) {
  return key + " = " + value + " ;\r\n";
}

// Reads one header from text: the symbols into block; returns the tokenizer result.
int parse_header(const std::string& text, Data_Block& block, bool vif_only = false) {
  FILE* f = std::tmpfile();
  std::fwrite(text.data(), 1, text.size(), f);
  std::rewind(f);
  // -2 marks text that check_start does not accept as a header start, so it cannot be confused
  // with the tokenizer's -1 for a syntax error.
  int rc = check_start(f) == 1 ? read_header_symbols(f, &block, vif_only) : -2;
  std::fclose(f);
  return rc;
}

} // namespace

using VifFormat = VifTempDir;

// The worked example of the format: image 1 of memory 1, 3 x 2 floats, a new
// file with default settings.
TEST_F(VifFormat, WorkedExampleByteForByte) {
  std::string name = path("example.vif");
  int err = 0, status = 0;
  int stream = vif_open_data_file(name.c_str(), "new", &err, &status);
  ASSERT_GE(stream, 0);
  Data_Block* block = nullptr;
  ASSERT_EQ(open_write_block(stream, 1, 1, &block, &err, &status), 0);
  insert_string(block, "Title", "test image");
  insert_string(block, "Dummy", "0");
  std::vector<float> data = {1.f, 2.f, 3.f, 4.f, 5.f, 6.f};
  ASSERT_EQ(write_float_block(stream, 1, 1, {2, 3, 2}, data), 0);
  vif_close_data_file(stream, &err, &status);
  ASSERT_EQ(status, 0);

  std::string expected = "{\r\n";
  expected += line("VIF_DataBlockID", "1.Image.Psd");
  expected += line("VIF_BinarySize", "512");
  expected += line("VIF_HeaderSize", "8192");
  expected += line("ByteOrder", "LowByteFirst");
  expected += line("DataType", "FloatValue");
  expected += line("Dim_1", "3");
  expected += line("Dim_2", "2");
  expected += line("Title", "test image");
  expected += line("Dummy", "0");
  expected += line("HeaderID", "EH:000001:000000:000000");
  expected += line("Compression", "None");
  expected += line("Image", "1");
  expected += line("Size", "512");
  ASSERT_EQ(expected.size(), 286u);
  // The header is padded to VIF_HeaderSize: 286 entry bytes, 98 lines of 78 spaces and CR LF (7840
  // bytes), 62 spaces and the 4-byte end "\r\n}\n" add up to 8192.
  for (int i = 0; i < 98; ++i)
    expected += std::string(78, ' ') + "\r\n";
  expected += std::string(62, ' ');
  expected += "\r\n}\n";
  ASSERT_EQ(expected.size(), 8192u);
  // The floats are appended in host byte order under ByteOrder = LowByteFirst, so this expectation
  // holds on little-endian hosts. The 24 data bytes plus 488 spaces fill the 512-byte binary part.
  expected.append(reinterpret_cast<const char*>(data.data()), 24);
  expected += std::string(488, ' ');
  std::string actual = slurp(name);
  ASSERT_EQ(actual.size(), 8704u);
  EXPECT_EQ(actual, expected);
}

TEST_F(VifFormat, WorkedExampleWithGeneralBlock) {
  std::string name = path("general.vif");
  // The setting takes effect at open: it is cleared right after the open, yet the file still gets
  // a general header in front of the image.
  vif_general_block(1);
  int err = 0, status = 0;
  int stream = vif_open_data_file(name.c_str(), "new", &err, &status);
  vif_general_block(0);
  ASSERT_GE(stream, 0);
  Data_Block* block = nullptr;
  ASSERT_EQ(open_write_block(stream, 1, 1, &block, &err, &status), 0);
  insert_string(block, "Title", "test image");
  insert_string(block, "Dummy", "0");
  std::vector<float> data = {1.f, 2.f, 3.f, 4.f, 5.f, 6.f};
  ASSERT_EQ(write_float_block(stream, 1, 1, {2, 3, 2}, data), 0);
  vif_close_data_file(stream, &err, &status);
  ASSERT_EQ(status, 0);

  std::string general = "{\r\n";
  general += line("VIF_DataFormatVersion", "2.42");
  // The block count is expected padded with spaces to 12 characters.
  general += line("VIF_DataBlocks", "1           ");
  general += line("VIF_BlockBoundary", "512");
  general += line("VIF_HeaderSize", "8192");
  general += line("VIF_DataKey-1", "Image.Psd");
  general += line("HeaderID", "EH:000001:000000:000000");
  general += line("Size", "0");
  std::string actual = slurp(name);
  // An 8192-byte general header comes first, followed by the same 8704 bytes as the plain example.
  // The general header's end marker takes its last four bytes.
  ASSERT_EQ(actual.size(), 8192u + 8704u);
  EXPECT_EQ(actual.substr(0, general.size()), general);
  EXPECT_EQ(actual.substr(8188, 4), "\r\n}\n");
  std::string data_header = actual.substr(8192, 300);
  EXPECT_EQ(data_header.substr(0, 36), "{\r\n" + line("VIF_DataBlockID", "1.Image.Psd"));
  EXPECT_NE(data_header.find(line("HeaderID", "EH:000002:000000:000000")), std::string::npos);
}

TEST(VifFormatValues, EncodingRules) {
  struct Case {
    const char* text;
    const char* encoded;
  } cases[] = {
      {"", "\"\""},
      {" lead", "\" lead\""},
      {"trail\t", "\"trail\t\""},
      {"a;b{c}d\\e", "a\\:b\\(c\\)d\\\\e"},
      {"l1\r\nl2\rl3\nl4", "l1\\ll2\\ll3\\ll4"},
      {"\"q\"", "\"\"q\"\""},
      {"plain text", "plain text"},
  };
  for (const auto& c : cases) {
    std::size_t used = 0;
    EXPECT_EQ(str2val(c.text, &used), c.encoded) << c.text;
    EXPECT_EQ(used, std::strlen(c.text));
  }
  // Escapes that only a reader knows, and line continuations.
  EXPECT_EQ(val2str("a\\sb\\tc\\nd\\re\\f\\v\\x"), "a b\tc\nd\re\f\vx");
  // Leading blanks are dropped, and a backslash before CR LF joins the two lines while keeping the
  // blank before it.
  EXPECT_EQ(val2str("  first \\\r\nsecond"), "first second");
  EXPECT_EQ(val2str("keep\\s"), "keep ");
  EXPECT_EQ(val2str("\"\""), "");
}

TEST(VifFormatValues, PiecesStopAt1021Characters) {
  std::string text(3000, 'x');
  std::size_t used = 0;
  EXPECT_EQ(str2val(text, &used).size(), 1021u);
  EXPECT_EQ(used, 1021u);
  // The limit counts input, not output: the 1021st character is a brace whose two-character escape
  // is still written, so 1020 + 2 = 1022 characters come from 1021 used.
  std::string braces(1020, 'x');
  braces += "}}}";
  EXPECT_EQ(str2val(braces, &used).size(), 1022u); // the pair at the end is not split
  EXPECT_EQ(used, 1021u);
}

TEST(VifFormatValues, LineBreaking) {
  std::string value = "aaaa bbbb cccc dddd eeee ffff";
  // First line 16 - 3 - 3 = 10 columns, then 16; the backslash takes one.
  std::string broken = breakval("Key", value, 16);
  // Breaks fall after a space, which stays before the backslash and CR LF. "aaaa bbbb " plus the
  // backslash would need 11 of the 10 columns.
  EXPECT_EQ(broken, "aaaa \\\r\nbbbb cccc dddd \\\r\neeee ffff");
  EXPECT_EQ(val2str(broken), value);
  // No space: broken at the width, escape pairs kept whole.
  std::string esc = "abcdefg\\:hijklmnop";
  std::string b2 = breakval("K", esc, 12); // first line 8 columns: 7 characters
  EXPECT_EQ(b2.substr(0, 10), "abcdefg\\\r\n");
  EXPECT_EQ(val2str(b2), "abcdefg;hijklmnop");
  EXPECT_EQ(breakval("Key", "short", 16), "short");
  EXPECT_EQ(breakval("Key", value, 0), value);
}

TEST(VifFormatTokenizer, AcceptsWhatReadersTolerate) {
  std::string text =
      "\r\n{\r\n\r\n  ;; Alpha = 1 ;\r\nno separator here\r\n#Comment = skipped ;\r\n"
      "dim_1=3;\nBeta =   \"  two \" ;\n" +
      std::string(70, 'K') + " = long key ;\r\n" + "Gamma = " + std::string(2100, 'v') +
      " ;\r\n}\n";
  Data_Block block;
  // The tokenizer tolerates a blank line before "{", empty lines, a stray ";;" before Alpha, and
  // an entry with no blanks ending in LF alone.
  ASSERT_EQ(parse_header(text, block), 0);
  ASSERT_NE(search_string(&block, "Alpha"), nullptr);
  EXPECT_STREQ(search_string(&block, "Alpha"), "1");
  // Key lookups ignore case, so dim_1 is found as Dim_1 and Beta as beta. The quotes keep the
  // value's blanks.
  EXPECT_STREQ(search_string(&block, "Dim_1"), "3");
  EXPECT_STREQ(search_string(&block, "beta"), "  two ");
  EXPECT_EQ(search_symbol(&block, "#Comment"), nullptr);
  EXPECT_EQ(search_symbol(&block, "Comment"), nullptr);
  // Keys longer than 64 characters are kept as their first 64, and values are cut to 2048
  // characters.
  EXPECT_NE(search_symbol(&block, std::string(64, 'K').c_str()), nullptr);
  ASSERT_NE(search_symbol(&block, "Gamma"), nullptr);
  EXPECT_EQ(search_symbol(&block, "Gamma")->Value.size(), 2048u);
  // The line without '=' and the '#' entry leave no symbol, so the five are Alpha, dim_1, Beta,
  // the long key and Gamma.
  EXPECT_EQ(block.SymbolList.size(), 5u);
}

TEST(VifFormatTokenizer, MalformedHeadersFail) {
  struct Case {
    const char* name;
    std::string text;
    const char* message;
  } cases[] = {
      {"no end marker", "{\r\nA = 1 ;\r\n", ""},
      {"end marker without eol", "{\r\nA = 1 ;\r\n}x", "end marker \xB4}\xB4 not followed by eol"},
      {"brace before separator", "{\r\nA } = 1 ;\r\n}\n", "'}' read, separator '=' not found"},
      {"value without terminator", "{\r\nA = 1\r\n", "terminator ';' not found"},
      {"NUL in key", std::string("{\r\nA\0B = 1 ;\r\n}\n", 15), ""},
      {"NUL in value", std::string("{\r\nA = 1\0 ;\r\n}\n", 15), "terminator ';' not found"},
  };
  // Each case must fail with -1 and print its message to stderr; an empty message matches any
  // output. The NUL cases pass the length 15 so that the string keeps its NUL byte.
  for (const auto& c : cases) {
    Data_Block block;
    testing::internal::CaptureStderr();
    EXPECT_EQ(parse_header(c.text, block), -1) << c.name;
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(c.message), std::string::npos) << c.name << ": " << err;
  }
  Data_Block block;
  EXPECT_EQ(parse_header("x{\r\n}\n", block), -2); // no header start
}

TEST(VifFormatTokenizer, LeadingReservedKeysOnly) {
  std::string text = "{\r\n" + line("VIF_DataBlockID", "1.Image.Psd") +
                     line("VIF_BinarySize", "0") + line("Title", "t") + line("VIF_Late", "x") +
                     "\r\n}\n";
  FILE* f = std::tmpfile();
  std::fwrite(text.data(), 1, text.size(), f);
  std::rewind(f);
  ASSERT_EQ(check_start(f), 1);
  Data_Block block;
  // With vif_only set, reading stops at the first key that does not start with VIF_. Only the two
  // leading keys are stored, and VIF_Late is never reached.
  ASSERT_EQ(read_header_symbols(f, &block, true), 0);
  EXPECT_EQ(block.SymbolList.size(), 2u);
  // The stream is left at the first byte of the key where reading stopped.
  EXPECT_EQ(std::ftell(f), static_cast<long>(text.find("Title")));
  std::fclose(f);
}

// A header ends at the first end marker that the tokenizer accepts: neither
// an aligned guess nor a raw search for "}" and a line end decides it.
TEST(VifFormatTokenizer, HeaderEndIsWhereTheTokenizerEnds) {
  const std::string a = "{\r\n" + line("A", "1");
  const std::string aligned = a + std::string(512 - a.size() - 4, ' ') + "\r\n}\n";
  const std::string shortblock = a + "\r\n}\n";
  struct Case {
    const char* what;
    std::string text;
    long end; // -1: no end (syntax error)
  };
  const Case cases[] = {
      {"padded to the boundary", aligned + "data", 512},
      {"unaligned, another header ending at 512 after it",
       shortblock + "1234" + aligned.substr(0, 512 - shortblock.size() - 4),
       static_cast<long>(shortblock.size())},
      {"end marker inside a value", "{=}\n;}\n", 7},
      {"end marker inside a comment", "{\n#}\n" + line("A", "1") + "}\r\n", 17},
      {"end marker with CR LF", "{\r\n" + line("A", "1") + "}\r\nxx", 15},
      {"no end marker", "{\r\n" + line("A", "1") + "   ", -1},
  };
  for (const Case& c : cases) {
    FILE* f = std::tmpfile();
    std::fwrite(c.text.data(), 1, c.text.size(), f);
    std::rewind(f);
    ASSERT_EQ(check_start(f), 1) << c.what;
    Data_Block block;
    unsigned long end = 0;
    // end is the offset just past the end marker's line end. For example, "{\r\n" plus the 9-byte
    // entry plus "}\r\n" gives 3 + 9 + 3 = 15, before "xx". A "}" inside a value or after '#' is
    // not taken as an end.
    const int rc = read_header_symbols(f, &block, true, &end);
    if (c.end < 0) {
      EXPECT_EQ(rc, -1) << c.what;
    } else {
      EXPECT_EQ(rc, 0) << c.what;
      EXPECT_EQ(static_cast<long>(end), c.end) << c.what;
    }
    std::fclose(f);
  }
}

TEST(VifFormatWriter, Padding) {
  auto pad = [](unsigned long n, bool breaks) {
    FILE* f = std::tmpfile();
    EXPECT_TRUE(pad_spaces(f, n, breaks));
    std::string s(n, '\0');
    std::rewind(f);
    EXPECT_EQ(std::fread(s.data(), 1, n, f), n);
    std::fclose(f);
    return s;
  };
  // With breaks, the expected layout is lines of 78 spaces and CR LF while more than 80 bytes
  // remain, then plain spaces. So 81 = 80 + 1, and 7902 = 98 × 80 + 62, the padding of the worked
  // example.
  EXPECT_EQ(pad(0, true), "");
  EXPECT_EQ(pad(80, true), std::string(80, ' '));
  EXPECT_EQ(pad(81, true), std::string(78, ' ') + "\r\n ");
  EXPECT_EQ(pad(7902, true).substr(7840), std::string(62, ' '));
  EXPECT_EQ(pad(7902, true).substr(7760, 80), std::string(78, ' ') + "\r\n");
  EXPECT_EQ(pad(200, false), std::string(200, ' '));
}

// Header length: raised to the minimum size, rounded up to the boundary.
TEST_F(VifFormat, HeaderLengthAtTheMinimum) {
  vif_headersize(0);
  // With 8056 x's, the entries and end marker fill 8192 bytes exactly. One more character
  // overflows that, and the header is rounded up to 8704 = 17 × 512. Only a header is written, so
  // the file size equals the header length.
  for (auto [fill, expected] : {std::pair<std::size_t, long>{8056, 8192}, {8057, 8704}}) {
    std::string name = path("len.vif");
    int err = 0, status = 0;
    int stream = vif_open_data_file(name.c_str(), "new", &err, &status);
    Data_Block* block = nullptr;
    ASSERT_EQ(open_write_block(stream, 1, 1, &block, &err, &status), 0);
    insert_symbol(block, "Fill", std::string(fill, 'x').c_str());
    block->Flags.HeaderChanged = 1;
    vif_close_data_file(stream, &err, &status);
    ASSERT_EQ(status, 0);
    std::string data = slurp(name);
    EXPECT_EQ(static_cast<long>(data.size()), expected);
    EXPECT_EQ(data.substr(data.size() - 4), "\r\n}\n");
    if (expected == 8192) {
      EXPECT_EQ(data[data.size() - 5], '\n'); // no padding at all
    }
  }
  vif_headersize(1);
}

// Tricky values survive a write to disk and a read back.
TEST_F(VifFormat, ValuesRoundTripThroughAFile) {
  std::string long_text;
  for (int i = 0; i < 3000; ++i)
    long_text.push_back("ab;{}\\ c"[i % 8]);
  const std::vector<std::pair<std::string, std::string>> values = {
      {"Empty", ""},
      {"Lead", "  leading space"},
      {"Specials", "a;b{c}d\\e"},
      {"Lines", "one\r\ntwo\nthree"},
      {"Quotes", "\"quoted\""},
      {"Long", long_text},
      {"Plain", std::string(3000, 'p')},
  };
  for (int width : {0, 30}) {
    vif_set_max_line_width(width);
    std::string name = path("values.vif");
    int err = 0, status = 0;
    int stream = vif_open_data_file(name.c_str(), "new", &err, &status);
    Data_Block* block = nullptr;
    ASSERT_EQ(open_write_block(stream, 1, 1, &block, &err, &status), 0);
    for (const auto& [key, value] : values)
      insert_string(block, key.c_str(), value.c_str());
    // A long value is spread over numbered keys: 3000 plain characters take Plain and Plain~2 but
    // no third key. search_string later returns the whole value.
    EXPECT_NE(search_symbol(block, "Plain~2"), nullptr);
    EXPECT_EQ(search_symbol(block, "Plain~3"), nullptr);
    block->Flags.HeaderChanged = 1;
    vif_close_data_file(stream, &err, &status);
    ASSERT_EQ(status, 0);
    vif_set_max_line_width(0);

    stream = vif_open_data_file(name.c_str(), "read", &err, &status);
    ASSERT_GE(stream, 0);
    ASSERT_EQ(open_read_block(stream, 1, 1, &block, &err, &status), 0);
    for (const auto& [key, value] : values) {
      const char* back = search_string(block, key.c_str());
      ASSERT_NE(back, nullptr) << key;
      // CR LF comes back as LF alone, since every kind of line break is written as one \l.
      std::string want = key == "Lines" ? "one\ntwo\nthree" : value;
      EXPECT_EQ(back, want) << key << " width " << width;
    }
    vif_close_data_file(stream, &err, &status);
  }
}
