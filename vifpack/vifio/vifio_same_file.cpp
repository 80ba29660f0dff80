// vifio_same_file: file identities by device and inode.
#include "vifio_same_file.hpp"

#include <sys/stat.h>

// Builds the identity from a stat result: the device and inode, widened to unsigned long long,
// with the third member set to true.
VifFileIdentity vif_file_identity(const struct stat& st) {
  return {static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino),
          true};
}

VifFileIdentity vif_file_identity(const char* name) {
  struct stat st;
  // A null or empty name, or a failed stat, gives the value-initialized identity.
  if (!name || !*name || ::stat(name, &st) != 0) return {};
  return vif_file_identity(st);
}

VifFileIdentity vif_file_identity_of_descriptor(int fd) {
  struct stat st;
  // A negative descriptor or a failed fstat gives the value-initialized identity, just as a bad
  // name does.
  if (fd < 0 || ::fstat(fd, &st) != 0) return {};
  return vif_file_identity(st);
}
