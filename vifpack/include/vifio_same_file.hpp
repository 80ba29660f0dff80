// vifio_same_file: whether two names lead to one file. Files are told apart
// by device and inode, so that every name of a file (relative, absolute,
// through a symbolic or a hard link) gives the same identity.
#pragma once

struct stat;

struct VifFileIdentity {
  unsigned long long device = 0;
  unsigned long long inode = 0;
  bool known = false; // false: the file could not be examined (missing, no access)
  // Two identities are one file only when both are known.
  bool operator==(const VifFileIdentity& other) const {
    return known && other.known && device == other.device && inode == other.inode;
  }
};

// The identity of a file examined already, of a file by name (links
// followed) and of an open descriptor.
VifFileIdentity vif_file_identity(const struct stat& st);
VifFileIdentity vif_file_identity(const char* name);
VifFileIdentity vif_file_identity_of_descriptor(int fd);
