# The build list of the format drivers: each finds its library and names its
# folder of vifpack. The libraries are optional; scripts/deps.sh installs
# them all (Debian's libtiff-dev, libcbf-dev, libhdf5-dev). The fuzz build
# leaves libhdf5 and libcbf out: their parsers are not ours to fuzz, and the
# drivers then only recognise their files.
find_package(TIFF QUIET)
kelo_format_driver(tiff "${TIFF_FOUND}" LIBS ${TIFF_LIBRARIES} INCLUDES ${TIFF_INCLUDE_DIRS})
# libhdf5 (Debian's libhdf5-dev, serial): CMake's FindHDF5 needs the C
# language, which this project does not enable; found by header and library.
find_path(KELO_HDF5_INCLUDE_DIR hdf5.h PATH_SUFFIXES hdf5/serial)
find_library(KELO_HDF5_LIBRARY NAMES hdf5_serial hdf5 PATH_SUFFIXES hdf5/serial)
if(KELO_HDF5_INCLUDE_DIR AND KELO_HDF5_LIBRARY AND NOT KELO_FUZZ)
  set(KELO_HDF5_FOUND TRUE)
else()
  set(KELO_HDF5_FOUND FALSE)
endif()
kelo_format_driver(hdf5 ${KELO_HDF5_FOUND} LIBS ${KELO_HDF5_LIBRARY} INCLUDES ${KELO_HDF5_INCLUDE_DIR})
# libcbf (Debian's libcbf-dev) has no CMake package: found by header and
# library. Its header includes HDF5's.
find_path(KELO_CBF_INCLUDE_DIR cbf.h PATH_SUFFIXES cbflib cbf)
find_library(KELO_CBF_LIBRARY cbf)
if(KELO_CBF_INCLUDE_DIR AND KELO_CBF_LIBRARY AND KELO_HDF5_FOUND)
  set(KELO_CBF_FOUND TRUE)
else()
  set(KELO_CBF_FOUND FALSE)
endif()
kelo_format_driver(cbf ${KELO_CBF_FOUND} LIBS ${KELO_CBF_LIBRARY} INCLUDES ${KELO_CBF_INCLUDE_DIR} ${KELO_HDF5_INCLUDE_DIR})
