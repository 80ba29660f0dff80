// The message sink: standard error byte for byte by default, whole messages
// with their level to a sink a host installs (a damaged file's report too).
#include <string>
#include <utility>
#include <vector>

#include "message.hpp"
#include "vifio.hpp"
#include "vifio_test_util.hpp"

namespace {

using Collected = std::vector<std::pair<MessageLevel, std::string>>;

// Installs a collecting sink for the life of the object.
class CollectingSink {
public:
  // The constructor saves the sink that was installed before and installs one that appends each
  // message with its level. The lambda captures this, so messages go to this object until the
  // destructor puts the previous sink back.
  CollectingSink() {
    previous_ = message_set_sink(
        [this](MessageLevel level, std::string_view text) { messages.emplace_back(level, text); });
  }
  ~CollectingSink() { message_set_sink(std::move(previous_)); }
  Collected messages;

private:
  MessageSink previous_;
};

TEST(Message, DefaultSinkPrintsOnStandardErrorAsFormatted) {
  testing::internal::CaptureStderr();
  message_printf(MessageLevel::Error, "ERROR: %s has %d blocks\n", "a.vif", 3);
  // An empty message adds nothing to standard error, as the single expected line shows.
  message_printf(MessageLevel::Warning, "%s", "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "ERROR: a.vif has 3 blocks\n");
}

TEST(Message, AnInstalledSinkTakesWholeMessagesAndIsReplacedAgain) {
  {
    CollectingSink sink;
    testing::internal::CaptureStderr();
    // A message spanning two lines arrives as one call and one entry, with its level, and nothing
    // reaches standard error.
    message_printf(MessageLevel::Warning, "WARNING: %s\n         Using %s = %d\n", "k = x", "k", 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_EQ(sink.messages.size(), 1u);
    EXPECT_EQ(sink.messages[0].first, MessageLevel::Warning);
    EXPECT_EQ(sink.messages[0].second, "WARNING: k = x\n         Using k = 0\n");
  }
  // Once the collecting sink's scope has ended, the restored sink writes to standard error again.
  testing::internal::CaptureStderr();
  message_printf(MessageLevel::Info, "INFO\n");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "INFO\n");
}

class MessageOfFiles : public VifTempDir {
protected:
  // vif_free_all runs before the base class tears down the temporary directory.
  void TearDown() override {
    vif_free_all();
    VifTempDir::TearDown();
  }
};

TEST_F(MessageOfFiles, TheReportOfADamagedFileIsOneWarning) {
  const std::string name = path("cut.vif");
  int err = 0, status = 0;
  int stream = vif_open_data_file(name.c_str(), "new", &err, &status);
  ASSERT_EQ(status, 0);
  std::vector<float> data(64, 1.0f);
  const long dim[] = {2, 8, 8};
  for (long image = 1; image <= 3; ++image)
    vif_write_data(stream, image, 1, dim, data.data(), 9, &err, &status);
  vif_close_data_file(stream, &err, &status);
  ASSERT_EQ(status, 0);
  std::string bytes = slurp(name);
  // Cutting off the last 100 bytes leaves a binary section extending past the end of the file.
  spit(name, bytes.substr(0, bytes.size() - 100));

  CollectingSink sink;
  testing::internal::CaptureStderr();
  // The damaged file still opens with status 0, and its report goes only to the sink, as one
  // Warning.
  stream = vif_open_data_file(name.c_str(), "read", &err, &status);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ASSERT_EQ(status, 0);
  vif_close_data_file(stream, &err, &status);
  ASSERT_EQ(sink.messages.size(), 1u);
  EXPECT_EQ(sink.messages[0].first, MessageLevel::Warning);
  // rfind with position 0 can only match at the start, so this checks that the message begins with
  // the report header and the file name line.
  EXPECT_EQ(
      sink.messages[0].second.rfind("\n   VIF FILE WARNING\n   Binary section exceeds the end "
                                    "of the file\n   File name    : " +
                                        name + "\n",
                                    0),
      0u)
      << sink.messages[0].second;
}

} // namespace
