// KeloVersion: the versions of the modules of the kelo library, in one place,
// so that the listing of all of them (ShowVersions, part of every help)
// needs no module above the one that prints it.
#pragma once

// Version of the image header layout the image module writes ("KeloDataVersion").
constexpr const char* KELODATAVERSION = "2.40";

const char* KeloErrorVersion();
const char* KeloInputVersion();
const char* KeloOptionVersion();
// "KeloImage : V2.50 ... (SDV = 2.40, GDV = <vif data format version>)";
// valid until the next call.
const char* KeloImageVersion();
const char* KeloRoutineVersion();

// The versions of the library modules, a line each, and the contact address.
void ShowVersions();
