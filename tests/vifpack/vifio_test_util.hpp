// Helpers shared by the file layer tests: a fresh temporary directory and
// whole-file reads and writes.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

class VifTempDir : public ::testing::Test {
protected:
  void SetUp() override {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/vifio_test_XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    ASSERT_NE(mkdtemp(buf.data()), nullptr);
    dir_ = buf.data();
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  std::string dir_;
};

inline std::string slurp(const std::string& name) {
  std::string data;
  FILE* f = std::fopen(name.c_str(), "rb");
  if (!f) return data;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
    data.append(buf, n);
  std::fclose(f);
  return data;
}

inline void spit(const std::string& name, const std::string& data) {
  FILE* f = std::fopen(name.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(std::fwrite(data.data(), 1, data.size(), f), data.size());
  std::fclose(f);
}

#include "vifio_internal.hpp"

// Stores a float array into an image block and writes the block, the way the
// data writer does: dimension keys, DataType, ByteOrder, Compression, then
// the block goes to disk at once. Returns the error value.
inline int write_float_block(int stream, long number, int memnum, std::vector<long> dims,
                             std::vector<float>& data, int compression = 1) {
  Data_Block* block = nullptr;
  int err = 0, status = 0;
  if (open_write_block(stream, number, memnum, &block, &err, &status) != 0) return err;
  block->Data = data.data();
  block->Flags.ExternalDataAlloc = 1;
  block->DataLen = block->DataBufferLen = data.size() * sizeof(float);
  block->DataType = 9;
  block->DataByteOrder = 1;
  block->DataRasterConfiguration = 1;
  block->DataCompression = compression;
  block->DataDim = dims;
  for (long i = 1; i <= dims[0]; ++i)
    insert_string(block, ("Dim_" + std::to_string(i)).c_str(), std::to_string(dims[i]).c_str());
  insert_string(block, "DataType", "FloatValue");
  insert_string(block, "ByteOrder", "LowByteFirst");
  const char* names[] = {"Invalid", "None", "GzipCompression", "ZCompression"};
  insert_string(block, "Compression", names[compression]);
  block->Flags.HeaderChanged = 1;
  block->Flags.DataChanged = 1;
  block->Flags.DataExternal = 0;
  return disk_write_block(block);
}

// The images of memory 1 with the given numbers that read without error, as
// floats, from the file opened "read" (none when it does not open).
inline std::map<long, std::vector<float>> read_float_images(const std::string& name,
                                                            const std::vector<long>& numbers) {
  std::map<long, std::vector<float>> found;
  int err = 0, status = 0;
  const int stream = vif_open_data_file(name.c_str(), "read", &err, &status);
  if (status) return found;
  for (long n : numbers) {
    if (vif_test_header(stream, n, 1, &err, &status) != 1) continue;
    std::vector<long> dim;
    std::size_t size = 0;
    void* data = nullptr;
    vif_read_data(stream, n, 1, &dim, &size, &data, 9, &err, &status);
    if (status == 0 && dim.size() >= 3) {
      const float* v = static_cast<const float*>(data);
      found[n] = std::vector<float>(v, v + dim[1] * dim[2]);
    }
  }
  vif_close_data_file(stream, &err, &status);
  return found;
}
