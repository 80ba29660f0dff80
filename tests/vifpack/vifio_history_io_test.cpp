// History lines between history blocks and headers: reading an input's lines,
// writing them with the run's own line, through images and header lists.
#include <string>
#include <vector>

#include "vifio.hpp"
#include "vifio_history.hpp"
#include "vifio_test_util.hpp"

namespace {

// Fixture whose helpers expect status 0 from every open and close. Its TearDown calls vif_free_all
// before the temp directory's own TearDown runs.
class VifHistoryIo : public VifTempDir {
protected:
  void TearDown() override {
    vif_free_all();
    VifTempDir::TearDown();
  }
  int open(const std::string& name, const char* mode) {
    int err = 0, status = 0;
    int stream = vif_open_data_file(path(name).c_str(), mode, &err, &status);
    EXPECT_EQ(status, 0) << name << " " << mode;
    return stream;
  }
  void close(int stream) {
    int err = 0, status = 0;
    vif_close_data_file(stream, &err, &status);
    EXPECT_EQ(status, 0);
  }
  std::string get(int stream, const char* key) {
    int err = 0, status = 0;
    const char* text = nullptr;
    if (!vif_read_header_string(stream, 1, 1, key, &text, &err, &status) || status)
      return "(missing)";
    return text;
  }
  // An input image with the given history lines.
  void make_input(const std::vector<std::string>& lines) {
    int s = open("in.vif", "new");
    int err = 0, status = 0;
    vif_write_header_string(s, 1, 1, "Title", "input", &err, &status);
    // Input lines go under History-1 to History-n, numbered from 1.
    for (std::size_t i = 0; i < lines.size(); ++i)
      vif_write_header_string(s, 1, 1, ("History-" + std::to_string(i + 1)).c_str(),
                              lines[i].c_str(), &err, &status);
    close(s);
  }
  // Reads the input's history into "i0", adds the run's arguments and
  // writes everything into image 1 of out.vif.
  void run(const std::vector<const char*>& args, const std::vector<bool>& skipped = {}) {
    ASSERT_EQ(vif_history_new("i0"), 1);
    int in = open("in.vif", "read");
    int err = -1, status = -1;
    // Reading the input also sets the block's next key to follow the lines read, which is where
    // the run's own line goes.
    ASSERT_EQ(vif_read_header_history(in, 1, 1, "i0", &err, &status), 1);
    ASSERT_EQ(status, 0);
    close(in);
    for (std::size_t i = 0; i < args.size(); ++i) {
      // A skip marks the argument appended right after it.
      if (i < skipped.size() && skipped[i]) vif_history_skip("i0");
      vif_history_argv("i0", args[i]);
    }
    int out = open("out.vif", "new");
    ASSERT_EQ(vif_write_header_history(out, 1, 1, "i0", &err, &status), 1);
    ASSERT_EQ(status, 0);
    close(out);
  }
};

TEST_F(VifHistoryIo, InputWithoutHistoryGivesTheRunsLineAsFirst) {
  make_input({});
  run({"kelo_rot", "in.vif", "out.vif"});
  int s = open("out.vif", "read");
  EXPECT_EQ(get(s, "History-1"), "kelo_rot in.vif out.vif");
  EXPECT_EQ(get(s, "History-2"), "(missing)");
  close(s);
}

TEST_F(VifHistoryIo, InputLinesAreKeptAndTheRunsLineFollows) {
  make_input({"first run", "second \"run\" {x}"});
  run({"kelo_rot", "two words", ""});
  int s = open("out.vif", "read");
  EXPECT_EQ(get(s, "History-1"), "first run");
  EXPECT_EQ(get(s, "History-2"), "second \"run\" {x}");
  // Arguments containing a blank, and empty ones, are quoted. Quotes and braces in the input's
  // lines come back unchanged.
  EXPECT_EQ(get(s, "History-3"), "kelo_rot \"two words\" \"\"");
  close(s);
}

TEST_F(VifHistoryIo, SkippedTrailingArgumentsAreNotWritten) {
  make_input({});
  run({"a", "b", "c"}, {false, true, false});
  int s = open("out.vif", "read");
  // A skipped middle argument is still written because a taken one follows it; a skipped last
  // argument is dropped.
  EXPECT_EQ(get(s, "History-1"), "a b c");
  close(s);
  // run calls vif_history_new on i0 again, which empties the block, so the second line does not
  // add to the first.
  run({"a", "b", "c"}, {false, false, true});
  s = open("out.vif", "read");
  EXPECT_EQ(get(s, "History-1"), "a b");
  close(s);
}

TEST_F(VifHistoryIo, LongLinesAreCutAt2048Characters) {
  make_input({std::string(3000, 'h')});
  vif_history_new("i0");
  int in = open("in.vif", "read");
  int err = 0, status = 0;
  ASSERT_EQ(vif_read_header_history(in, 1, 1, "i0", &err, &status), 1);
  close(in);
  const History_Block* block = vif_history_search("i0");
  ASSERT_NE(block, nullptr);
  ASSERT_EQ(block->history_line_root.size(), 1u);
  EXPECT_EQ(block->history_line_root[0].line, std::string(2048, 'h'));
  // The next key follows the single line that was read.
  EXPECT_EQ(block->current_history_line_key, "History-2");
}

TEST_F(VifHistoryIo, ErrorsOfMissingBlocksImagesAndHeaders) {
  make_input({"x"});
  int in = open("in.vif", "read");
  int err = -1, status = 0;
  // No history block: status failure with error value RoutineSucceeded.
  EXPECT_EQ(vif_read_header_history(in, 1, 1, "nosuch", &err, &status), 0);
  EXPECT_EQ(status, vif_status_error);
  EXPECT_EQ(err, RoutineSucceeded);
  EXPECT_EQ(vif_write_header_history(in, 1, 1, "nosuch", &err, &status), 0);
  EXPECT_EQ(err, RoutineSucceeded);
  EXPECT_EQ(vif_history_read_header("h", "nosuch", &err, &status), 0);
  EXPECT_EQ(status, vif_status_error);

  vif_history_new("i0");
  // Asking for a header the file lacks, (5, 1), gives CouldNotFindHeader.
  EXPECT_EQ(vif_read_header_history(in, 5, 1, "i0", &err, &status), 0);
  EXPECT_EQ(err, CouldNotFindHeader);
  // Writing into a read-only file fails with the writer's error.
  vif_history_argv("i0", "prog");
  EXPECT_EQ(vif_write_header_history(in, 1, 1, "i0", &err, &status), 0);
  EXPECT_EQ(err, FileIsNotWritable);
  // A header list that does not exist gives CouldNotFindHeaderKey.
  EXPECT_EQ(vif_history_read_header("nolist", "i0", &err, &status), 0);
  EXPECT_EQ(err, CouldNotFindHeaderKey);
  close(in);
}

TEST_F(VifHistoryIo, HeaderListsCarryHistoryLikeImages) {
  ASSERT_EQ(vif_new_header("h"), 1);
  int err = 0, status = 0;
  vif_add_header_element("h", "History-1", "one", &err, &status);
  vif_add_header_element("h", "History-2", "two", &err, &status);
  vif_add_header_element("h", "History-4", "gap", &err, &status);
  vif_history_new("i0");
  ASSERT_EQ(vif_history_read_header("h", "i0", &err, &status), 1);
  EXPECT_EQ(status, 0);
  // Lines are taken only up to the first gap. History-4, after the missing History-3, is not read,
  // so the next key is History-3.
  EXPECT_EQ(vif_history_search("i0")->current_history_line_key, "History-3");
  vif_history_argv("i0", "prog");
  vif_history_argv("i0", "x(1)");

  ASSERT_EQ(vif_new_header("out"), 1);
  ASSERT_EQ(vif_history_write_header("out", "i0", &err, &status), 1);
  const char* value = nullptr;
  ASSERT_EQ(vif_search_header_element("out", "History-3", &value, &err, &status), 1);
  // The run's line fills History-3, and the word "x(1)" is written quoted.
  EXPECT_STREQ(value, "prog \"x(1)\"");
  ASSERT_EQ(vif_search_header_element("out", "History-1", &value, &err, &status), 1);
  EXPECT_STREQ(value, "one");
  // History-4 was never read, so it is not copied into out.
  EXPECT_EQ(vif_search_header_element("out", "History-4", &value, &err, &status), 0);
}

} // namespace
