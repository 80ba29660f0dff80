// The functions of the module _kelo over whole files (kelo_module_files.cpp).
#pragma once

#include <pybind11/pybind11.h>

// Adds them to the module, with the translation of their failures and of the
// libraries' faults into kelo.KeloError.
void register_file_functions(pybind11::module_& m);
