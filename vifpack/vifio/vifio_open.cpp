// vifio_open: the entries of the file table that reach over the whole file
// layer. Opening looks at the first bytes of a file to be read: a file that
// does not begin with a VIF header is opened by a format driver. Opening and
// finding the stream of an open file list the file table when the library's
// debug flag is set; freeing everything frees the history blocks and header
// lists too.
#include <cstdio>
#include <cstring>
#include <span>
#include <string>

#include "cmpr.hpp"
#include "vifio_history.hpp"
#include "vifio_internal.hpp"

namespace {

// Opens fname in mode: a file to be read that is not compressed and does not
// begin with a VIF header through the driver that recognises it (the
// fallback driver, BSL, when none does); else as a VIF file.
int open_data_file(const char* fname, const char* mode, const VifSettings& settings,
                   int* pErrorValue, int* pstatus) {
  if (!fname || !mode) {
    vif_result(pErrorValue, pstatus, CouldNotOpenFile);
    return -1;
  }
  const bool reading = !std::strcmp(mode, "old") || !std::strcmp(mode, "read");
  // A file to be read may be named with a path inside it: "file.h5:/entry/data".
  const std::string container = reading ? foreign_container(fname) : std::string(fname);
  if (std::strcmp(mode, "temp") != 0 && refuse_irregular_file(container.c_str())) {
    vif_result(pErrorValue, pstatus, CouldNotOpenFile);
    return -1;
  }
  // A file to be written whose name a format driver writes (out.h5) is written by it.
  if (!reading && std::strcmp(mode, "temp") != 0)
    if (const FormatDriver* driver = output_format(fname))
      return open_as_foreign_output(*driver, fname, mode, settings, pErrorValue, pstatus);
  if (reading && cmpr_checkfiletype(fname) == CMPR_NONE) {
    FILE* probe = std::fopen(container.c_str(), "rb");
    if (!probe) {
      vif_result(pErrorValue, pstatus, CouldNotOpenFile);
      return -1;
    }
    const int start = check_start(probe);
    unsigned char head[ForeignProbeBytes];
    std::size_t n = 0;
    if (start < 0 && std::fseek(probe, 0, SEEK_SET) == 0)
      n = std::fread(head, 1, sizeof head, probe);
    std::fclose(probe);
    if (start < 0) {
      const FormatDriver* driver = probe_format(std::span(head, n));
      return open_as_foreign_file(driver ? *driver : fallback_format(), fname, mode, settings,
                                  pErrorValue, pstatus);
    }
  }
  return open_as_vif_file(fname, mode, settings, pErrorValue, pstatus);
}

} // namespace

int vif_open_data_file(const char* fname, const char* mode, int* pErrorValue, int* pstatus) {
  return vif_open_data_file(fname, mode, vif_default_settings(), pErrorValue, pstatus);
}

int vif_open_data_file(const char* fname, const char* mode, const VifSettings& settings,
                       int* pErrorValue, int* pstatus) {
  if (vifio_debug_flag())
    std::printf("vif_open_data_file BEGIN (%s, %s)\n", fname ? fname : "", mode ? mode : "");
  int status = vif_status_success;
  if (!pstatus) pstatus = &status;
  int stream = open_data_file(fname, mode, settings, pErrorValue, pstatus);
  if (vifio_debug_flag()) {
    vif_print_filetable(stdout, 4, 1);
    if (*pstatus != vif_status_success)
      std::printf("vif_open_data_file END (status=%d)\n", *pstatus);
    else
      std::printf("vif_open_data_file END (stream %d)\n", stream);
  }
  return stream;
}

int vif_search_stream(const char* fname, const char* mode, int* pErrorValue, int* pstatus) {
  const int stream = search_stream(fname, mode, pErrorValue, pstatus);
  if (vifio_debug_flag()) vif_print_filetable(stdout, 4, 1);
  return stream;
}

int vif_free_all() {
  vif_history_free(nullptr);
  vif_free_header(nullptr);
  return vif_free_data_file();
}
