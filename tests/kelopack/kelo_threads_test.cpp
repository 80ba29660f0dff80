// Tests of the libraries called from many threads at once: files written and
// read with settings of their own, transformations with settings of their
// own, and the state that belongs to one caller (error block, the streams a
// caller finds by name, header lists, messages). Every thread's result must
// equal that of the same call made alone. Run under ThreadSanitizer by
// scripts/sanitize.sh tsan.
#include "ipol.hpp"
#include "keloaffine.hpp"
#include "keloerror.hpp"
#include "message.hpp"
#include "vifio.hpp"
#include "vifio_types.hpp"
#include "workers.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kThreads = 8;
constexpr int kRounds = 20;

// Runs body(thread) on kThreads threads at once.
void on_threads(const std::function<void(int)>& body) {
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back(body, t);
  for (auto& thread : threads)
    thread.join();
}

class Threads : public ::testing::Test {
protected:
  void SetUp() override {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/kelo_threads_XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  std::string dir_;
};

std::vector<float> image(int seed, long d1, long d2) {
  std::vector<float> v(static_cast<std::size_t>(d1 * d2));
  for (std::size_t i = 0; i < v.size(); ++i)
    v[i] = static_cast<float>((i * 7 + static_cast<std::size_t>(seed) * 13) % 200);
  return v;
}

// Each thread writes a file of its own with settings of its own (data type,
// value offset, compression, header layout) and reads it back, while the
// defaults stay untouched.
TEST_F(Threads, FilesWrittenAndReadAtOnceKeepTheirOwnSettings) {
  std::vector<std::string> failures(kThreads);
  on_threads([&](int t) {
    VifSettings settings = vif_default_settings();
    settings.datatype = t % 2 ? Unsigned16 : FloatIEEE32;
    settings.valueoffset = t % 2 ? -5 : 0; // every value stays within the stored type
    settings.compression = t % 4 < 2 ? GzipCompression : 0;
    settings.headersize = t % 3 == 0;
    const std::string name = path("t" + std::to_string(t) + ".vif");
    const long dim[] = {2, 17, 9};
    for (int r = 0; r < kRounds; ++r) {
      int err = 0, status = 0;
      const int out =
          vif_open_data_file(name.c_str(), r == 0 ? "new" : "old", settings, &err, &status);
      const std::vector<float> values = image(t * 100 + r, 17, 9);
      vif_write_data(out, r + 1, 1, dim, values.data(), MFloat, settings, &err, &status);
      vif_close_data_file(out, &err, &status);
      if (status != 0) {
        failures[t] = "write " + std::to_string(r) + " error " + std::to_string(err);
        return;
      }
      const int in = vif_open_data_file(name.c_str(), "read", &err, &status);
      std::vector<long> rdim{2, 0, 0};
      std::size_t size = 0;
      void* data = nullptr;
      vif_read_data(in, r + 1, 1, &rdim, &size, &data, MFloat, &err, &status);
      const bool same_values =
          status == 0 && vif_dim_product(rdim.data()) == 17 * 9 && rdim[1] == 17 &&
          std::vector<float>(static_cast<float*>(data),
                             static_cast<float*>(data) + values.size()) == values;
      const char* type = nullptr;
      vif_read_header_string(in, r + 1, 1, "DataType", &type, &err, &status);
      const bool same = same_values && type && vif_string2datatype(type) == settings.datatype;
      vif_close_data_file(in, &err, &status);
      if (!same) {
        failures[t] = "read back " + std::to_string(r);
        return;
      }
    }
  });
  EXPECT_EQ(failures, std::vector<std::string>(kThreads));
  EXPECT_EQ(vif_get_datatype(), 0);
  EXPECT_EQ(vif_get_datacompression(), 0);
}

// Transformations with different interpolation settings side by side give
// what each gives alone.
TEST_F(Threads, TransformationsWithTheirOwnSettings) {
  constexpr long d1 = 70, d2 = 50;
  const std::vector<float> in = image(3, d1, d2);
  std::vector<float> var(in.size(), 1.5f);
  auto request_of = [](int t) {
    AffineRequest r = AffineDefaults();
    r.interpolation.mode = t % 2 ? IPOL_ANTIALIASED : IPOL_NORMAL;
    r.interpolation.weight = t % 4 < 2 ? IPOL_EQUAL : IPOL_WEIGHTED;
    r.interpolation.min = t % 3 ? 0.5f : 0.9f;
    r.vector_level = t % 3;
    r.threads = 1 + t % 2;
    return r;
  };
  auto transform = [&](int t, std::vector<float>& out, std::vector<float>& varout) {
    const double a = 0.1 * t + 0.05, c = std::cos(a), s = std::sin(a);
    const double m[3][2] = {{c * 0.8, s}, {-s, c * 0.8}, {3.0, -2.0}};
    out.assign(in.size(), 0.0f);
    varout.assign(in.size(), 0.0f);
    int status = -5;
    AffineFloat2d(in.data(), var.data(), d1, d2, -1.0f, 0.1f, out.data(),
                  t % 2 ? varout.data() : nullptr, d1, d2, -1.0f, 0.1f, m, -1, 1, request_of(t),
                  nullptr, &status);
    return status;
  };
  std::vector<std::vector<float>> expected(kThreads), expected_var(kThreads);
  for (int t = 0; t < kThreads; ++t)
    ASSERT_EQ(transform(t, expected[t], expected_var[t]), Success);
  std::vector<int> mismatches(kThreads, 0);
  on_threads([&](int t) {
    std::vector<float> out, varout;
    for (int r = 0; r < kRounds; ++r)
      if (transform(t, out, varout) != Success || out != expected[t] || varout != expected_var[t])
        ++mismatches[t];
  });
  EXPECT_EQ(mismatches, std::vector<int>(kThreads, 0));
}

// The error block, the streams found by name, header list names and the
// messages belong to the thread (or caller) they come from.
TEST_F(Threads, CallersKeepTheirOwnState) {
  int err = 0, status = 0;
  const std::string name = path("mine.vif");
  const int mine = vif_open_data_file(name.c_str(), "new", &err, &status);
  ASSERT_GE(mine, 0);
  SetKeloError("Main", "main", "main message");

  std::vector<std::string> names(kThreads);
  std::vector<int> found(kThreads, -2);
  std::vector<std::vector<std::string>> heard(kThreads);
  on_threads([&](int t) {
    int e = 0, s = 0;
    found[t] = vif_search_stream(name.c_str(), "new", &e, &s); // not this thread's
    names[t] = vif_unique_header_name("thread");
    SetKeloError("Thread", "work", "thread message");
    std::mutex heard_mutex;
    message_set_thread_sink([&](MessageLevel, std::string_view text) {
      std::lock_guard<std::mutex> lock(heard_mutex);
      heard[t].emplace_back(text);
    });
    message_printf(MessageLevel::Warning, "from %d", t);
    // Tasks of a parallel loop report to the caller's sink.
    workers_for(2, 2, [&](std::size_t i, unsigned) {
      if (i == 1) message_printf(MessageLevel::Warning, "task of %d", t);
    });
    message_set_thread_sink({});
  });
  EXPECT_EQ(vif_search_stream(name.c_str(), "new", &err, &status), mine);
  EXPECT_EQ(found, std::vector<int>(kThreads, -1));
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(heard[t], (std::vector<std::string>{"from " + std::to_string(t),
                                                  "task of " + std::to_string(t)}));
    for (int u = 0; u < t; ++u)
      EXPECT_NE(names[t], names[u]);
  }
  testing::internal::CaptureStderr();
  ReportKeloStatus(Failed, 0);
  const std::string report = testing::internal::GetCapturedStderr();
  EXPECT_NE(report.find("MODULE   : Main\n"), std::string::npos) << report;
  EXPECT_EQ(report.find("Thread"), std::string::npos) << report;
  vif_close_data_file(mine, &err, &status);
}

} // namespace
