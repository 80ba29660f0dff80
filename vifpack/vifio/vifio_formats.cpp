// vifio_formats: the registry of format drivers. A driver is one folder of
// vifpack (see the README's Layout) defining one FormatDriver; it is known
// here by one line of KELO_FORMATS. Drivers whose library a build lacks are
// still listed: they recognise their files, to say what a file is.
#include "vifio_formats.hpp"

#include <cstdio>
#include <memory>
#include <span>
#include <string_view>
#include <strings.h>
#include <sys/stat.h>

#include "vifio_internal.hpp"

// One line per driver, in the order their probes are asked; the fallback
// driver (no probe) last.
#define KELO_FORMATS(X)                                                                            \
  X(tiff_driver)                                                                                   \
  X(cbf_driver)                                                                                    \
  X(hdf5_driver)                                                                                   \
  X(png_format)                                                                                    \
  X(npy_format)                                                                                    \
  X(bsl_driver)

#define KELO_DECLARE_FORMAT(driver) extern const FormatDriver driver;
KELO_FORMATS(KELO_DECLARE_FORMAT)
#undef KELO_DECLARE_FORMAT

namespace {

#define KELO_LIST_FORMAT(driver) &driver,
const FormatDriver* const registry[] = {KELO_FORMATS(KELO_LIST_FORMAT)};
#undef KELO_LIST_FORMAT

struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};

} // namespace

const FormatDriver* probe_format(std::span<const unsigned char> head) {
  for (const FormatDriver* driver : registry)
    if (driver->Probe && driver->Probe(head)) return driver;
  return nullptr;
}

const FormatDriver& fallback_format() {
  for (const FormatDriver* driver : registry)
    if (!driver->Probe) return *driver;
  return bsl_driver;
}

const FormatDriver* vif_recognised_format(const char* fname) {
  struct stat st;
  if (!fname || ::stat(fname, &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
  std::unique_ptr<FILE, FileCloser> file(std::fopen(fname, "rb"));
  if (!file) return nullptr;
  unsigned char head[ForeignProbeBytes];
  const std::size_t n = std::fread(head, 1, sizeof head, file.get());
  return probe_format(std::span(head, n));
}

const FormatDriver* output_format(const char* fname) {
  if (!fname) return nullptr;
  const std::string_view name = fname;
  for (const FormatDriver* driver : registry) {
    if (!driver->Extensions) continue;
    std::string_view endings = driver->Extensions;
    while (!endings.empty()) {
      const std::size_t space = endings.find(' ');
      const std::string_view ending = endings.substr(0, space);
      if (!ending.empty() && name.size() > ending.size() &&
          strncasecmp(fname + name.size() - ending.size(), ending.data(), ending.size()) == 0)
        return driver;
      endings = space == std::string_view::npos ? std::string_view() : endings.substr(space + 1);
    }
  }
  return nullptr;
}

std::string vif_readable_formats() {
  std::string names[std::size(registry) + 1] = {"VIF"};
  std::size_t count = 1;
  for (const FormatDriver* driver : registry)
    if (driver->Open) names[count++] = driver->Name;
  std::string list = names[0];
  for (std::size_t i = 1; i < count; ++i)
    list += (i + 1 == count ? " and " : ", ") + names[i];
  return list;
}
