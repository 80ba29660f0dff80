// vifio: the VIF image file format. A file is a sequence of blocks, each a
// text header of "key = value ;" lines followed by a binary section; blocks
// are grouped in chains (memories) and addressed by stream, image number and
// memory number. This is the one public header of the file layer.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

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
// The minimum header size pads a header by at most this much beyond what its
// keys need: room for keys added later, not a size that an option can blow up.
constexpr unsigned long MAXIMUM_HEADER_PADDING = 1UL << 20;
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

// ---- Settings ------------------------------------------------------------------

// The settings of the file layer, handed to the calls that use them: a file
// takes the layout of the headers it writes and the byte order forced on BSL
// input when it is opened; vif_write_data takes the stored form of the array.
struct VifSettings {
  long datatype = 0;            // output data type, 0: the caller's machine type
  long compression = 0;         // output compression: 0 and 1 none, 2 gzip, 3 Z
  long valueoffset = 0;         // subtracted from every value, written as DataValueOffset
  long bsl_input_byteorder = 0; // 0: the BSL file's, 1 or 2: this order
  int general_block = 0;        // a new file gets a general block
  int headersize = 1;           // headers carry VIF_HeaderSize
  unsigned long minimum_header_size = MINIMUM_HEADER_SIZE;
  int max_line_width = MAX_LINE_WIDTH; // values broken into lines of this width, 0: none
};

// The default settings: those of the calls without a VifSettings argument.
// The setters below (vif_set_datatype, vif_general_block, ...) change them;
// all of them may be called from any thread.
VifSettings vif_default_settings();

// ---- File table (streams) -------------------------------------------------
// The table is shared by all threads: opening and closing take its lock. An
// entry belongs to the caller that opened it until it is closed: the calls
// on one stream must not run at once, calls on different streams may.

// Opens fname in mode "read", "old", "new", "any" or "temp"; returns the
// stream number 0..19, or -1 with status 100 and the error value. The file
// keeps the settings of its headers and of BSL input (the defaults, or settings).
int vif_open_data_file(const char* fname, const char* mode, int* pErrorValue, int* pstatus);
int vif_open_data_file(const char* fname, const char* mode, const VifSettings& settings,
                       int* pErrorValue, int* pstatus);
// Writes the active block, deflates a new compressed file, releases the stream.
void vif_close_data_file(int stream, int* pErrorValue, int* pstatus);
// For a file open for writing: its size with everything written so far on
// disk (-1 when that cannot be told). After a write that failed,
// vif_close_data_file_at cuts the file back to such a size, throwing away
// what was not yet written, and closes it; a file compressed as a whole is
// compressed with what is left.
long vif_data_file_end(int stream);
void vif_close_data_file_at(int stream, long size, int* pErrorValue, int* pstatus);
// The first stream that the calling thread opened under exactly this name,
// or -1 (status success).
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

// ---- Default settings of the headers written (each returns 0) ----------------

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
// Lists are named; the set of names is shared by all threads, a list belongs
// to the caller that named it. Callers that may run at once take names of
// their own from vif_unique_header_name.

// prefix followed by '#' and a number that no earlier call returned.
std::string vif_unique_header_name(const char* prefix);
// Creates the named list or empties an existing one; 1, or 0 on failure.
int vif_new_header(const char* name);
int vif_add_header_element(const char* name, const char* key, const char* value, int* pErrorValue,
                           int* pstatus);
int vif_delete_header_element(const char* name, const char* key, int* pErrorValue, int* pstatus);
// 1 and *value (valid until the element changes), or 0 when not found.
int vif_search_header_element(const char* name, const char* key, const char** value,
                              int* pErrorValue, int* pstatus);
// Iterate the elements in key order; *key is nullptr after the last one.
int vif_first_header_element(const char* name, const char** key, const char** value,
                             int* pErrorValue, int* pstatus);
int vif_next_header_element(const char* name, const char** key, const char** value,
                            int* pErrorValue, int* pstatus);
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

// ---- Reading image data and header values ----------------------------------
// An image is addressed by stream, image number (DataNumber) and memory number
// (DataChain): memory 0 is the general block, memory 1 the images, memory -1
// their variance arrays. Every read makes the image's block the active block
// of its file (the previously active block is written first), except
// vif_test_header.

// 1 when the image exists in the file's index, else 0 (status success in both cases).
int vif_test_header(int stream, long DataNumber, int DataChain, int* pErrorValue, int* pstatus);
// Smallest and largest image number of the memory; 1, or 0 with *pMinNumber
// = -1 and *pMaxNumber = -2 when the memory has no images.
int vif_search_minmax_number(int stream, int DataChain, long* pMinNumber, long* pMaxNumber,
                             int* pErrorValue, int* pstatus);
// The image number of the memory nearest to DataNumber in the direction of
// inc (DataNumber itself included) among DataNumber, DataNumber + inc,
// DataNumber + 2 inc, ...: 1 and *pNextNumber when there is one, 0 (status
// success) when there is none. Fails (result 0) for inc 0, an unknown memory,
// and in a file whose blocks could not all be located when DataNumber is not
// among those found (BadDataBlock): images beyond may lie in the damaged part.
int vif_search_next_number(int stream, int DataChain, long DataNumber, long inc, long* pNextNumber,
                           int* pErrorValue, int* pstatus);

// Header values (block first, then the general block). All return 0 when the
// image or the key is missing (status failure with CouldNotFindHeader or
// CouldNotFindSymbol) and 1 otherwise; a failure while activating the block
// or converting the value sets status failure with result 1.
// *string belongs to the library and stays valid while the block stays active.
int vif_read_header_string(int stream, long DataNumber, int DataChain, const char* keyword,
                           const char** string, int* pErrorValue, int* pstatus);
// Copies at most VifMaxLinLen characters and a terminating 0 into value.
int vif_read_header_line(int stream, long DataNumber, int DataChain, const char* keyword,
                         char* value, int* pErrorValue, int* pstatus);
// The value read as a long or float expression (units and constants allowed).
int vif_read_header_long(int stream, long DataNumber, int DataChain, const char* keyword,
                         long* value, int* pErrorValue, int* pstatus);
int vif_read_header_float(int stream, long DataNumber, int DataChain, const char* keyword,
                          float* value, int* pErrorValue, int* pstatus);

// Dimension array of the image (from Dim_1, Dim_2, ...) and the byte size of
// the stored array. A non-empty *pdim is rewritten to its own number of
// dimensions (*pdim)[0] (NotNdData when sizes other than 1 would be lost); an
// empty one receives the image's dimensions. pdim and psize may be null.
void vif_read_data_dimension(int stream, long DataNumber, int DataChain, std::vector<long>* pdim,
                             std::size_t* psize, int* pErrorValue, int* pstatus);
// 1 when the file holds the bytes of the image's stored array that its
// header claims (dimensions times data type size; for compressed data, bytes
// enough to inflate to it), so that memory for the array may be allocated;
// 0 otherwise, with CouldNotGetBinaryArray after a message, or
// CouldNotFindHeader for a missing image. Reads no pixel data.
int vif_test_data(int stream, long DataNumber, int DataChain, int* pErrorValue, int* pstatus);

// Reads the image's array converted to machinetype (9: float), with the value
// offset applied and in the normal raster orientation. On entry *pdata may
// point to a caller buffer of *psize bytes (or be null). On return *pdata is
// the array and *psize its buffer length: the caller's buffer when it was
// large enough, otherwise a buffer of the library that stays valid until
// another block of the file is activated or the file is closed. *pdim as for
// vif_read_data_dimension.
void vif_read_data(int stream, long DataNumber, int DataChain, std::vector<long>* pdim,
                   std::size_t* psize, void** pdata, long machinetype, int* pErrorValue,
                   int* pstatus);
// The stored array, decompressed but otherwise unchanged, with its data type,
// value offset, byte order and raster configuration. A caller buffer given in
// *pdata must hold the stored array.
void vif_read_data_raw(int stream, long DataNumber, int DataChain, std::vector<long>* pdim,
                       std::size_t* psize, void** pdata, long* pdatatype, long* pvalueoffset,
                       long* pbyteorder, long* prasterconfiguration, int* pErrorValue,
                       int* pstatus);

// ---- Writing header values and image data ------------------------------------

// Setters and getters of the default settings (each setter returns 0): output data type (0: the
// caller's machine type), output compression (0 and 1 none, 2 gzip, 3 Z), output value offset
// (subtracted from every value, written as DataValueOffset), and the byte order forced on BSL input
// (0: the BSL file's, 1 or 2: this order).
int vif_set_datatype(long datatype);
int vif_set_datacompression(long compression);
int vif_set_datavalueoffset(long offset);
int vif_set_bsl_input_byteorder(long byteorder);
long vif_get_datatype();
long vif_get_datacompression();
long vif_get_datavalueoffset();
long vif_get_bsl_input_byteorder();

// Significant digits of written float values.
constexpr int VifNDigitsFloat = 7;

// Header value writers: store the value in the image's header (created when
// missing; an image already on disk keeps its other keys). 1 on success, 0 on
// failure.
int vif_write_header_string(int stream, long DataNumber, int DataChain, const char* keyword,
                            const char* value, int* pErrorValue, int* pstatus);
int vif_write_header_line(int stream, long DataNumber, int DataChain, const char* keyword,
                          const char* value, int* pErrorValue, int* pstatus);
int vif_write_header_long(int stream, long DataNumber, int DataChain, const char* keyword,
                          long value, int* pErrorValue, int* pstatus);
// 7 significant digits ("0.1", "1e-10").
int vif_write_header_float(int stream, long DataNumber, int DataChain, const char* keyword,
                           float value, int* pErrorValue, int* pstatus);
// The value expressed in unit, followed by '_' and the unit ("1_mm").
int vif_write_header_unit(int stream, long DataNumber, int DataChain, const char* keyword,
                          float value, const char* unit, int* pErrorValue, int* pstatus);
// Removes the key and its continuation keys from the image's header. Keys
// beginning with "VIF_" cannot be deleted. An image that is not in the file:
// success, nothing done. 1 on success, 0 on failure.
int vif_delete_key(int stream, long DataNumber, int DataChain, const char* keyword,
                   int* pErrorValue, int* pstatus);

// Stores an array of machinetype (converted to the output data type and
// value offset of the settings, compressed as they say) and writes the block
// at once. Without settings: the defaults.
void vif_write_data(int stream, long DataNumber, int DataChain, const long* dim, const void* data,
                    long machinetype, int* pErrorValue, int* pstatus);
void vif_write_data(int stream, long DataNumber, int DataChain, const long* dim, const void* data,
                    long machinetype, const VifSettings& settings, int* pErrorValue, int* pstatus);
// Stores an array that already has the given stored form and writes the block
// at once, compressed as the settings (or the defaults) say.
void vif_write_data_raw(int stream, long DataNumber, int DataChain, const long* dim,
                        const void* data, long datatype, long valueoffset, long byteorder,
                        long rasterconfiguration, int* pErrorValue, int* pstatus);
void vif_write_data_raw(int stream, long DataNumber, int DataChain, const long* dim,
                        const void* data, long datatype, long valueoffset, long byteorder,
                        long rasterconfiguration, const VifSettings& settings, int* pErrorValue,
                        int* pstatus);

// ---- History lines in headers (history blocks: vifio_history.hpp) -------------

// Empties the history block's lines and reads History-1, History-2, ... of
// the image's header into it; the first missing key becomes the key of the
// run's own line. 1 on success, 0 on failure (a missing history block fails
// with error value RoutineSucceeded).
int vif_read_header_history(int stream, long DataNumber, int DataChain, const char* key,
                            int* pErrorValue, int* pstatus);
// Writes the run's own line (when not empty) and then the history lines into
// the image's header. 1 on success, 0 on failure.
int vif_write_header_history(int stream, long DataNumber, int DataChain, const char* key,
                             int* pErrorValue, int* pstatus);
// The same with a named header list in place of an image.
int vif_history_read_header(const char* header, const char* key, int* pErrorValue, int* pstatus);
int vif_history_write_header(const char* header, const char* key, int* pErrorValue, int* pstatus);

// ---- Listings ------------------------------------------------------------------

// The file table with chains (level 2), blocks (level 3) and symbols (level
// 4); verbose selects the long form. 0, or -1 for a missing stream.
int vif_print_filetable(FILE* out, int level, int verbose);
// The headers of an open file, restricted to the null-terminated lists of
// chain keys, block keys and keywords (null lists select everything); format
// 1 and above adds the file positions. 0, or -1 for a missing argument.
int vif_dump(FILE* out, int stream, int format, const char* const* chains,
             const char* const* blocks, const char* const* keywords);
