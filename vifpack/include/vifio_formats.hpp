// vifio_formats: the registry of format drivers (format_driver.hpp). Opening
// a file to be read asks it which driver recognises the file's first bytes;
// messages ask it what a file is and which formats this build reads.
#pragma once

#include <string>

struct FormatDriver;

// The driver that recognises the first bytes of the regular file fname by
// their content, or nullptr (also for a file that cannot be read).
const FormatDriver* vif_recognised_format(const char* fname);
// The formats this build reads, for messages: "VIF, BSL, TIFF and CBF".
std::string vif_readable_formats();
