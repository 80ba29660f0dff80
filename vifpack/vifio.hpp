// vifio: the VIF image file format. A file is a sequence of blocks, each a
// text header of "key = value ;" lines followed by a binary section; blocks
// are grouped in chains (memories) and addressed by stream, image number and
// memory number. This is the one public header of the file layer.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

#include "vifio_error.hpp"

// Format constants.
constexpr const char* DATA_FORMAT_VERSION = "2.42";
constexpr const char* DATA_FORMAT_NAME = "VIF";
constexpr const char* DATA_FORMAT_PREFIX = "VIF_";
constexpr unsigned long BLOCK_BOUNDARY = 512;
constexpr int VifMaxFiles = 20;
constexpr std::size_t VifMaxKeyLen = 64;
constexpr std::size_t VifMaxValLen = 2048;
constexpr std::size_t VifMaxLinLen = 1023;
constexpr std::size_t VifBufferSize = 512;
constexpr int VifMaxDataChains = 20;
constexpr int VifMaxDimensions = 512;
constexpr unsigned long MINIMUM_HEADER_SIZE = 8192;
constexpr int MAX_LINE_WIDTH = 0;
constexpr std::size_t PAD_WIDTH = 78;

constexpr char StartHeader = '{';
constexpr char EndHeader = '}';
constexpr char Comment = '#';
constexpr char Continuation = '~';

constexpr const char* GENERAL_CHAIN_KEY = "General";
constexpr const char* GENERAL_BLOCK_KEY = "All";
constexpr const char* CHAIN_KEY_DEFINITION = "VIF_DataKey-";
constexpr const char* DIMENSION_KEY_PREFIX = "Dim_";
constexpr const char* V1_HEADER_ID_KEY = "HeaderID";
constexpr const char* V1_SIZE_KEY = "Size";
constexpr const char* V1_IMAGE_KEY = "Image";
constexpr const char* V1_SUPPRESS = ".Psd";

// Reserved keys.
constexpr const char* KDataFormatVersion = "VIF_DataFormatVersion";
constexpr const char* KDataBlocks = "VIF_DataBlocks";
constexpr const char* KBlockBoundary = "VIF_BlockBoundary";
constexpr const char* KHeaderSize = "VIF_HeaderSize";
constexpr const char* KDataBlockID = "VIF_DataBlockID";
constexpr const char* KBinarySize = "VIF_BinarySize";
constexpr const char* KBinaryFileName = "VIF_BinaryFileName";
constexpr const char* KBinaryFilePosition = "VIF_BinaryFilePosition";
constexpr const char* KBinaryFileSize = "VIF_BinaryFileSize";

// Rounds value up to the next multiple of mod (a multiple stays).
constexpr unsigned long CEILMOD(unsigned long value, unsigned long mod) {
  return mod == 0 ? value : ((value + mod - 1) / mod) * mod;
}

// ---- File table (streams) -------------------------------------------------

// Opens fname in mode "read", "old", "new", "any" or "temp"; returns the
// stream number 0..19, or -1 with status 100 and the error value.
int vif_open_data_file(const char* fname, const char* mode, int* pErrorValue, int* pstatus);
// Writes the active block, deflates a new compressed file, releases the stream.
void vif_close_data_file(int stream, int* pErrorValue, int* pstatus);
// The first stream opened under exactly this name, or -1 (status success).
// A found stream whose mode is incompatible is returned with status failure
// and IncompatibleOpeningModes.
int vif_search_stream(const char* fname, const char* mode, int* pErrorValue, int* pstatus);
// Releases every stream without writing anything; returns 1.
int vif_free_data_file();
// Frees history blocks, header lists and the file table; returns 1.
int vif_free_all();
// Directory of filename (or the working directory) followed by '/'; nullptr
// when filename does not fit into buflen, "" when the directory does not.
char* getpath_vif(char* buffer, std::size_t buflen, const char* filename);

// ---- Settings of the writer -----------------------------------------------

int vif_general_block(int writetodisk);
int vif_headersize(int writetodisk);
int vif_set_minimumheadersize(unsigned long size);
int vif_set_max_line_width(int width);

// Limits.
int vif_maxfiles();
int vif_maxkeylen();
int vif_maxvallen();
int vif_maxlinlen();
int vif_maxdatachains();
int vif_buffersize();
int vif_maxdimensions();
const char* vif_dataformat_version();

// ---- Key order ----------------------------------------------------------------

// Installs a null-terminated table of key patterns (nullptr: the default table).
void vif_keyorder_set_table(const char* const* table);
void vif_keyorder_print_table(FILE* out);

// ---- Header lists -------------------------------------------------------------

// Creates the named list or empties an existing one; 1, or 0 on failure.
int vif_new_header(const char* name);
int vif_add_header_element(const char* name, const char* key, const char* value, int* pErrorValue,
                           int* pstatus);
int vif_delete_header_element(const char* name, const char* key, int* pErrorValue, int* pstatus);
// 1 and *value (valid until the element changes), or 0 when not found.
int vif_search_header_element(const char* name, const char* key, const char** value, int* pErrorValue,
                              int* pstatus);
// Iterate the elements in key order; *key is nullptr after the last one.
int vif_first_header_element(const char* name, const char** key, const char** value, int* pErrorValue,
                             int* pstatus);
int vif_next_header_element(const char* name, const char** key, const char** value, int* pErrorValue,
                            int* pstatus);
// Frees one list, or all lists when name is nullptr.
int vif_free_header(const char* name);
int vif_print_header(FILE* out, const char* name, int level, int verbose);
// Fills the list with the keys of the general block and of the image's block.
int vif_read_header(int stream, long DataNumber, int DataChain, const char* name, int* pErrorValue,
                    int* pstatus);
// Stores every element of the list into the image's block.
int vif_write_header(int stream, long DataNumber, int DataChain, const char* name, int* pErrorValue,
                     int* pstatus);

// ---- Dimension arrays ------------------------------------------------------
// Element 0 holds the number of dimensions N, elements 1..N the sizes.

// Product of the sizes: 1 for N = 0, 0 for an absent array or a size < 1.
long vif_dim_product(const long* dim);
