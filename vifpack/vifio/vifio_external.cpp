// vifio_external: the external binary file of a block. A header may name
// another file that holds its array (VIF_BinaryFileName, the file name of a
// BSL memory). Image files travel between facilities and services, so a name
// read from a header is followed only to a regular file in the header file's
// own directory or below it: not to an absolute path, not through a ".."
// that leaves the directory, not through a symbolic link that points out of
// it. KELO_ALLOW_EXTERNAL_BINARY=1 lifts the rule for those who keep their
// binary files elsewhere on purpose.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "message.hpp"
#include "vifio_internal.hpp"

namespace {

constexpr const char* AllowVariable = "KELO_ALLOW_EXTERNAL_BINARY";

bool rule_is_lifted() {
  const char* value = std::getenv(AllowVariable);
  return value && !std::strcmp(value, "1");
}

// True when the components of a relative name climb above its start with
// "..", read as text (symbolic links are judged on the resolved name).
bool climbs_out(std::string_view name) {
  long depth = 0;
  while (!name.empty()) {
    const std::size_t slash = name.find('/');
    const std::string_view part = name.substr(0, slash);
    if (part == "..") {
      if (--depth < 0) return true;
    } else if (!part.empty() && part != ".") {
      ++depth;
    }
    if (slash == std::string_view::npos) break;
    name.remove_prefix(slash + 1);
  }
  return false;
}

// The resolved, absolute name without symbolic links; empty when the file
// does not exist or cannot be resolved.
std::string resolved(const std::string& name) {
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(name.c_str(), nullptr), &std::free);
  return real ? std::string(real.get()) : std::string();
}

bool lies_below(const std::string& file, const std::string& directory) {
  const std::string prefix = directory == "/" ? directory : directory + "/";
  return file.size() > prefix.size() && file.compare(0, prefix.size(), prefix) == 0;
}

void refuse(const Data_Block& block, const char* reason) {
  message_printf(MessageLevel::Error,
                 "ERROR: %s = %s in the header of %s is not read: %s. An external binary file "
                 "must be a regular file in the directory of its header file (%s) or below it; "
                 "%s=1 lifts this rule\n",
                 block.BinaryFileKey.c_str(), block.BinaryFileGiven.c_str(),
                 block.Chain && block.Chain->File ? block.Chain->File->Name.c_str() : "(unknown)",
                 reason, block.BinaryFileDirectory.c_str(), AllowVariable);
}

enum class Candidate { Opened, Missing, Refused };

// Opens one spelling of the name when it keeps to the rule.
Candidate open_candidate(const Data_Block& block, const std::string& name, FILE*& stream) {
  const std::string real = resolved(name);
  if (real.empty()) return Candidate::Missing;
  const std::string directory = resolved(block.BinaryFileDirectory);
  if (directory.empty() || !lies_below(real, directory)) {
    refuse(block, "a symbolic link on its way leads out of that directory");
    return Candidate::Refused;
  }
  // The resolved name has no link left to follow; the descriptor is checked
  // again, since the name could have been replaced in between.
  const int fd = ::open(real.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return Candidate::Missing;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    refuse(block, "it is not a regular file");
    return Candidate::Refused;
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  stream = ::fdopen(fd, "rb");
  if (!stream) {
    ::close(fd);
    return Candidate::Missing;
  }
  return Candidate::Opened;
}

// The file as named, and, when that is missing and its last component has
// no '.', the name followed by ".".
std::vector<std::string> spellings(const std::string& name) {
  std::vector<std::string> names{name};
  const std::size_t slash = name.rfind('/');
  const std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
  if (base.find('.') == std::string::npos) names.push_back(name + ".");
  return names;
}

} // namespace

FILE* open_external_binary(const Data_Block& block) {
  const std::string& name = block.BinaryFileName;
  if (rule_is_lifted() || block.BinaryFileKey.empty()) {
    // Blocks whose name did not come from a header (none today) and runs
    // that lifted the rule open the name as it is.
    for (const std::string& candidate : spellings(name)) {
      if (refuse_irregular_file(candidate.c_str())) return nullptr;
      if (FILE* f = std::fopen(candidate.c_str(), "rb")) return f;
    }
    return nullptr;
  }
  if (!block.BinaryFileGiven.empty() && block.BinaryFileGiven[0] == '/' &&
      name == block.BinaryFileGiven) {
    refuse(block, "it is an absolute path");
    return nullptr;
  }
  if (climbs_out(block.BinaryFileGiven)) {
    refuse(block, "its \"..\" leads out of that directory");
    return nullptr;
  }
  for (const std::string& candidate : spellings(name)) {
    FILE* stream = nullptr;
    switch (open_candidate(block, candidate, stream)) {
    case Candidate::Opened:
      return stream;
    case Candidate::Refused:
      return nullptr;
    case Candidate::Missing:
      break;
    }
  }
  return nullptr;
}
