// KeloImage: images in memory and their conditioning. The array routines
// below work on float images of dim_1 columns by dim_2 rows stored row after
// row; a variance array has the same shape and -1 marks an unknown variance.
// A value v is a dummy when DUMMY(v, dummy, ddummy) holds (see ipol.hpp).
#pragma once

#include "kelodefinition.hpp"
#include "keloversion.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

struct CommandBlock;

// Allocator of image arrays: growing an array leaves the new elements
// uninitialised, so that an array a read or a transformation fills
// completely is not filled before (alloc_image_memory fills only when asked
// to). Memory is kept from image to image (clear() keeps the capacity).
// Large arrays are aligned to and advised for huge pages where the system
// offers them: an image then takes a few page faults instead of thousands.
void* image_array_allocate(std::size_t bytes);
void image_array_free(void* p, std::size_t bytes) noexcept;
// Bytes of memory left for more image arrays: what the process has in
// memory plus what the system (its control group, its address space limit)
// can still give it, less the image arrays it holds.
std::uint64_t image_memory_left();
// True when bytes more of image arrays fit into image_memory_left.
bool image_memory_fits(std::uint64_t bytes);
template <class T> struct UninitialisedAllocator : std::allocator<T> {
  template <class U> struct rebind { using other = UninitialisedAllocator<U>; };
  UninitialisedAllocator() = default;
  template <class U> UninitialisedAllocator(const UninitialisedAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) {
    if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
    return static_cast<T*>(image_array_allocate(n * sizeof(T)));
  }
  void deallocate(T* p, std::size_t n) noexcept { image_array_free(p, n * sizeof(T)); }
  template <class U> void construct(U* p) noexcept { ::new (static_cast<void*>(p)) U; }
  template <class U, class... Args> void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};
using ImageArray = std::vector<float, UninitialisedAllocator<float>>;
struct ImageBlock;
struct SXParams;

// One image in memory: its arrays and the header parameters that describe its
// geometry and the conditioning applied to its data. Arrays of three are
// indexed by the coordinate 1 or 2; element 0 takes part in no computation.
// Flags I: 0 not set, 1 from a file header or default, -1 from an option.
struct ImageHeaderBlock {
  int blkno = 0; // 0 output, >= 1 inputs
  int I = 0;     // 1 while the block holds a valid image
  long ImNum = 0;
  int Stream = -1;
  long StreamOpenMode = 0;
  long LoopCount = 0;
  long ActualLoopCount = 0;
  size_t ImgByteLen = 0;      // bytes of Data
  long Dim[4] = {0, 0, 0, 0}; // Dim[0] = 2, Dim[1] columns, Dim[2] rows
  ImageArray Data;            // empty: no data
  ImageArray VarDat;          // empty: no variances
  int DoNotScale = 0;
  IO_line Header; // key of a complete header copy; I: a copy is held
  long rori = 1;
  IO_float MinClip, MaxClip, Const, Factor;
  IO_prog Val, ErrVal; // compiled programs, owned by the block
  IO_long Bin[3];
  IO_long Gnaw[3];
  IO_float Shift[3];
  IO_float Dummy, DDummy;
  IO_float Offset[3], Center[3], BinSiz[3], PixSiz[3];
  IO_float SampleDistance, WaveLength;
  IO_float DetRot[4];
  IO_line Title, Time;
  IO_long Orientation;
  IO_long Projection;
  IO_long AxisType[3];

  float* data() { return Data.empty() ? nullptr : Data.data(); }
  float* vardat() { return VarDat.empty() ? nullptr : VarDat.data(); }
};
using ImgHeadBlk = ImageHeaderBlock;

// File name of an image without file.
constexpr const char* DUMMYFILENAME = "/dev/null";

// Puts block blkno of the array ihb into its initial state.
void init_header_block(ImgHeadBlk* ihb, int blkno);
// Takes over the header of the template pin into pout (no conditioning members).
void template_header_block(long ImageNumber, long LoopCount, long ActualLoopCount,
                           size_t ImgByteLen, long* Dim, float* Data, ImgHeadBlk* pin,
                           ImgHeadBlk* pout);
// Copies the geometry parameters, every non-zero flag becoming 1.
void geo_header_copy(ImgHeadBlk* pin, ImgHeadBlk* pout);
void GeoHeaderCopy(ImgHeadBlk* ihb, int blkin, int blkout);
// Defaults of every written image: Dummy, DDummy, Offset_1, Offset_2.
void set_output_header_defaults(ImgHeadBlk* ihb);
void DoNotScaleWith(ImgHeadBlk* ihb, int blk);
void PrintImageHeaderBlock(ImgHeadBlk* pihb);

// Routine of the image loop called per image, and after an output header
// was created (init function): (pcb, num, ihb, pstatus).
using KeloImageFunction = void (*)(CommandBlock* pcb, long* num, ImgHeadBlk* ihb, int* pstatus);

// Reads the header of image num[blkno] of input block blkno into ihb[blkno]
// (the header part of reading an input image): the header keys, a complete
// header copy with the command option "pass", the history of block 1, then
// the options of the image block and the defaults (balance_header_block).
// Returns 0 when the image is missing or the block has no open file
// (FileMustBeOpened), else 1 with *pstatus the result.
int read_image_header(CommandBlock* pcb, ImageBlock* ib, int blkno, long* num, ImgHeadBlk* ihb,
                      int* pstatus);
// Applies the options of image block ib[blkno] and the defaults to ihb[blkno];
// option texts may refer to header values (key replacement).
void balance_header_block(CommandBlock* pcb, int blkno, long* num, ImageBlock* ib, ImgHeadBlk* ihb,
                          int* pstatus);
void BalanceHeaderBlock(CommandBlock* pcb, ImageBlock* ib, int blkno, long* num, ImgHeadBlk* ihb,
                        int* pstatus);
// Creates the header of a new output image ihb[blkno] from the template (may
// be null), the options of the image block and the init function (may be null).
void new_image_header(CommandBlock* pcb, ImageBlock* ib, int blkno, long* num, ImgHeadBlk* ihb,
                      ImgHeadBlk* templ, KeloImageFunction InitFunction, int* pstatus);
void NewImageHeader(CommandBlock* pcb, ImageBlock* ib, int blkno, long* num, ImgHeadBlk* ihb,
                    ImgHeadBlk* templ, KeloImageFunction InitFunction, int* pstatus);
// Writes the header keys of pihb into image pihb->ImNum of memory ImageChain.
// Keys with default values are left out unless a header copy is passed on;
// copied geometry keys whose member is not set are removed from the output.
void write_image_header(int stream, int ImageChain, ImgHeadBlk* pihb, int* pErrorValue,
                        int* pstatus);

// Single header keys of block blkno (stream, image number and the memory of
// the image block pcb->ib[blkno]). The readers return 1 when the key was found
// and read, else 0; nothing is done for IO_DontReadWrite or IO_Dummy.
int ReadHeaderLong(CommandBlock* pcb, int blkno, ImgHeadBlk* ihb, const char* keyword, long* value,
                   int* pstatus);
int ReadHeaderFloat(CommandBlock* pcb, int blkno, ImgHeadBlk* ihb, const char* keyword,
                    float* value, int* pstatus);
// value: a buffer of IO_len characters.
int ReadHeaderLine(CommandBlock* pcb, int blkno, ImgHeadBlk* ihb, const char* keyword, char* value,
                   int* pstatus);
// The writers fail with HeaderNotInitialized when the block holds no image.
void WriteHeaderLong(CommandBlock* pcb, int blkno, ImgHeadBlk* ihb, const char* keyword, long value,
                     int* pstatus);
void WriteHeaderFloat(CommandBlock* pcb, int blkno, ImgHeadBlk* ihb, const char* keyword,
                      float value, int* pstatus);
// value converted to unit (e.g. "deg") on writing.
void WriteHeaderUnit(CommandBlock* pcb, int blkno, ImgHeadBlk* ihb, const char* keyword,
                     float value, const char* unit, int* pstatus);
void WriteHeaderLine(CommandBlock* pcb, int blkno, ImgHeadBlk* ihb, const char* keyword,
                     const char* value, int* pstatus);
// Writes every key of the header copy held under header_key.
void WriteHeader(CommandBlock* pcb, int blkno, ImgHeadBlk* ihb, const char* header_key,
                 int* pstatus);
// Dimensions of the image of block blkno: the image block's dimension options
// where set, else the data dimensions of image num[blkno] in its file; -1
// where neither is known.
void ReadImageDimension(CommandBlock* pcb, ImageBlock* ib, int blkno, long* num, long* pDim_1,
                        long* pDim_2, int* pstatus);

// The image module's message buffer of IO_len characters.
char* kelo_image_message();

// Text of an error value of the vif library, for the error block
// (SetKeloErrorExternal); newly allocated with malloc, released by the caller.
char* ReportKeloImageError(int ExternalError);

// Geometry of a header block to and from the record of the scattering module.
void kelo_header2params(const ImgHeadBlk* pihb, SXParams* params, int* pstatus);
void kelo_params2header(ImgHeadBlk* pihb, const SXParams* params, int* pstatus);
// Brings every valid header block of the array (ImgBlkLen entries) with its
// arrays into orientation ori in place; ori 0 keeps each orientation.
void kelo_tf_all_images(CommandBlock* pcb, ImageBlock* ib, ImgHeadBlk* ihb, long ori, int* pstatus);

// Clipping: valid values below minclip (above maxclip) become the dummy when
// a dummy is in force, else the limit; their variances become -1.
void clip_data_2d(float* data, float* vardat, long dim_1, long dim_2, float dummy, float ddummy,
                  float minclip, int minclipI, float maxclip, int maxclipI);

// Grows dummy areas by the elliptic radii gnaw_1, gnaw_2.
void gnaw_data_2d(float* data, float* vardat, long dim_1, long dim_2, float dummy, float ddummy,
                  long gnaw_1, long gnaw_2, int* pstatus);

// Bins by bin_1 x bin_2 pixels, summing (ave 0) or averaging (ave set) the
// valid values; a remainder of columns or rows is dropped. dim_1 and dim_2
// are updated. The output may be the input array.
void rebin_data_2d(float* dataIn, float* dataOut, float* vardatIn, float* vardatOut, long* dim_1,
                   long* dim_2, float dummy, float ddummy, long bin_1, long bin_2, long ave);
void rebin_float_2d(float* dataIn, float* dataOut, long* dim_1, long* dim_2, float dummy,
                    float ddummy, long bin_1, long bin_2, long ave);

struct NumProg;

// Runs the value program on every valid pixel (every pixel without a dummy in
// force); with a variance array the variance is propagated through the
// program: (f(v) - f(v + sqrt(variance)))^2, 0 when the program does not use
// its variable. A pixel whose program run fails keeps its value.
void prog_data_2d(float* data, float* vardat, long dim_1, long dim_2, float dummy, float ddummy,
                  NumProg* prog, int* pstatus);
// Runs the variance program with the variables (value, variance) on every
// valid pixel and stores the result as its variance.
void prog_vardat_2d(float* data, float* vardat, long dim_1, long dim_2, float dummy, float ddummy,
                    NumProg* prog, int* pstatus);

// Reorders the array of an image stored in relative_orientation into the
// normal orientation; a negative orientation stands for the inverse of its
// absolute value. Status Failed when the reordering fails.
void orientation_float_2d(float* dataIn, float* dataOut, long dim_1, long dim_2,
                          long relative_orientation, int* pstatus);
// Brings the header (orientation, centres, exchanged axes) in line with an
// array reordered by orientation_float_2d; returns the new orientation, 0 on failure.
long orientation_header_2d(ImgHeadBlk* pihb, long relative_orientation);

// Applies the conditioning of an image: clip, gnaw, bin, orientation, value
// and variance programs, factor and constant. With Simulate only the header
// follows (only a header was read).
void condition_2d(ImgHeadBlk* pihb, IO_float MinClip, IO_float MaxClip, IO_long Gnaw_1,
                  IO_long Gnaw_2, IO_long Bin_1, IO_long Bin_2, IO_prog Val, IO_prog ErrVal,
                  IO_float Factor, IO_float Const, IO_long Ave, long Orientation, int Simulate,
                  int TestBit, int* pstatus);

// v = factor * v + constant for every valid value.
void transform_float_2d(float* data, long dim_1, long dim_2, float dummy, float ddummy,
                        float factor, float constant);

// Lays a fixed 80 x 8 pattern over the dummy pixels of the first 8 columns
// and last rows, giving them the value d + dd/2 (still a dummy).
void mark_float_2d(float* array, long d_1, long d_2, float d, float dd);

// ---- The image loop --------------------------------------------------------

// The whole loop over file numbers and image numbers. allneeded: a pass is
// processed only when every input image is present.
void ImageLoop(CommandBlock* pcb, ImageBlock* ib, KeloImageFunction Function,
               KeloImageFunction InitFunction, KeloImageFunction TermFunction, int allneeded,
               int* pstatus);
void kelo_image_loop(CommandBlock* pcb, ImageBlock* ib, long* FNum, KeloImageFunction Function,
                     KeloImageFunction InitFunction, KeloImageFunction TermFunction, int allneeded,
                     ImgHeadBlk* ihb, long floop, long floopmax, int* pstatus);
std::vector<ImgHeadBlk> kelo_new_all_images(int imax);
int kelo_open_all_images(CommandBlock* pcb, ImageBlock* ib, long* FNum, ImgHeadBlk* ihb,
                         int allneeded, int* pstatus);
int kelo_read_all_images(CommandBlock* pcb, ImageBlock* ib, long* FNum, long* Num, ImgHeadBlk* ihb,
                         int allneeded, int* pstatus);
void kelo_close_all_images(CommandBlock* pcb, ImageBlock* ib, int* pstatus);
void kelo_free_all_images(CommandBlock* pcb, ImgHeadBlk* ihb);
int Single2Multi();
int Multi2Single();
// The signal (SIGINT or SIGTERM) that stopped the last ImageLoop with the
// status Interrupted, else 0.
int KeloInterruptSignal();

// How the loop reports its work, for the whole process. ImageLoopQuiet(1)
// leaves out the lines printed for every image (reading, writing), 0 prints
// them; a negative argument only asks. ImageLoopProgress names a routine
// called after every pass with the passes done and the passes of the run
// (nullptr: none).
using KeloProgressFunction = void (*)(long done, long total);
int ImageLoopQuiet(int quiet);
void ImageLoopProgress(KeloProgressFunction function);

void OpenImageFile(CommandBlock* pcb, ImageBlock* ib, int blkno, const char* fname, long FileNumber,
                   long OpenMode, int* pstatus);
int reopen_image_file(const char* fname_full, const char* mode, int* pstatus);
int AlreadyOpened(CommandBlock* pcb, ImageBlock* ib, int blkno, const char* fname, long FileNumber,
                  int* pstatus);
int StreamCanBeClosed(CommandBlock* pcb, ImageBlock* ib, int blkno, int* pstatus);
void CloseImageFile(CommandBlock* pcb, ImageBlock* ib, int blkno, int* pstatus);
void SearchMinMaxImage(CommandBlock* pcb, ImageBlock* ib, int blkno, long* pMinImage,
                       long* pMaxImage, int* pstatus);
// Read one input image (header and data, or the header only); 0 when the
// image is missing, else 1 (with the status of the read).
int read_kelo_image(CommandBlock* pcb, ImageBlock* ib, int blkno, long* num, ImgHeadBlk* ihb,
                    int DontRead, int* pstatus);
int ReadImage(CommandBlock* pcb, ImageBlock* ib, int blkno, long* num, ImgHeadBlk* ihb,
              int* pstatus);
int ReadImageHeader(CommandBlock* pcb, ImageBlock* ib, int blkno, long* num, ImgHeadBlk* ihb,
                    int* pstatus);
void NewImage(CommandBlock* pcb, ImageBlock* ib, int blkno, long* num, ImgHeadBlk* ihb,
              ImgHeadBlk* templ, KeloImageFunction InitFunction, int* pstatus);
void alloc_image_memory(CommandBlock* pcb, long* Dim, ImgHeadBlk* pihb, float initdval,
                        int initdflag, int var, float initvval, int initvflag, int* pstatus);
void WriteImage(CommandBlock* pcb, ImageBlock* ib, int blkno, ImgHeadBlk* ihb, int* pstatus);
void FreeImage(CommandBlock* pcb, int blkno, ImgHeadBlk* ihb);
void free_image_memory(ImgHeadBlk* pihb);
int image_to_write(CommandBlock* pcb, ImageBlock* ib, int blkno, ImgHeadBlk* ihb, long floop,
                   long floopmax, long loop, long loopmax);
int ImageIsNew(int blkno, ImgHeadBlk* ihb);
int ImageIsFirst(CommandBlock* pcb, int blkno, ImgHeadBlk* ihb);
int ImageIsLast(CommandBlock* pcb, int blkno, ImgHeadBlk* ihb);
