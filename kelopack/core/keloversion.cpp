// KeloVersion: module versions of the kelo library and their listing.
#include "keloversion.hpp"

#include "kelodefinition.hpp"
#include "numio.hpp"
#include "reference.hpp"
#include "vifio.hpp"

#include <cstdio>
#include <string>

namespace {
constexpr char Contact[] = "kelo_rot developers <kelo-rot@example.org>";
} // namespace

const char* KeloErrorVersion() {
  return "KeloError : V1.54 2011-06-08";
}
const char* KeloInputVersion() {
  return "KeloInput : V4.40 2012-01-31";
}
const char* KeloOptionVersion() {
  return "KeloOption : V6.72 2012-01-31";
}
const char* KeloRoutineVersion() {
  return "KeloRoutine : V1.49 2011-07-24";
}

// Each call reassigns the static string, so a pointer from an earlier call may no longer be valid.
const char* KeloImageVersion() {
  static std::string version;
  version = std::string("KeloImage : V2.50 2013-01-25") + " (SDV = " + KELODATAVERSION +
            ", GDV = " + vif_dataformat_version() + ")";
  return version.c_str();
}

// Prints the definition and library versions, then every module's version on its own line, and
// finally the contact line.
void ShowVersions() {
  std::printf("%s %s\n", KeloDefinitionVersion, KeloLibraryVersion);
  std::printf("%s\n", REFERENCE_VERSION);
  std::printf("%s\n", KeloErrorVersion());
  std::printf("%s\n", KeloInputVersion());
  std::printf("%s\n", KeloOptionVersion());
  std::printf("%s\n", KeloImageVersion());
  std::printf("%s\n", KeloRoutineVersion());
  std::printf("%s\n", numio_version());
  std::printf("%s\n", vifio_version());
  std::printf("E-mail : %s\n", Contact);
}
