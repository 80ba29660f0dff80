// KeloImage: images in memory and their conditioning. The array routines
// below work on float images of dim_1 columns by dim_2 rows stored row after
// row; a variance array has the same shape and -1 marks an unknown variance.
// A value v is a dummy when DUMMY(v, dummy, ddummy) holds (see ipol.hpp).
#pragma once

#include "kelodefinition.hpp"

#include <cstddef>
#include <vector>

struct CommandBlock;
struct ImageBlock;
struct SXParams;

// One image in memory: its arrays and the header parameters that describe its
// geometry and the conditioning applied to its data. Arrays of three are
// indexed by the coordinate 1 or 2; element 0 takes part in no computation.
// Flags I: 0 not set, 1 from a file header or default, -1 from an option.
struct ImageHeaderBlock {
  int blkno = 0;               // 0 output, >= 1 inputs
  int I = 0;                   // 1 while the block holds a valid image
  long ImNum = 0;
  int Stream = -1;
  long StreamOpenMode = 0;
  long LoopCount = 0;
  long ActualLoopCount = 0;
  size_t ImgByteLen = 0;       // bytes of Data
  long Dim[4] = {0, 0, 0, 0};  // Dim[0] = 2, Dim[1] columns, Dim[2] rows
  std::vector<float> Data;     // empty: no data
  std::vector<float> VarDat;   // empty: no variances
  int DoNotScale = 0;
  IO_line Header;              // key of a complete header copy; I: a copy is held
  long rori = 1;
  IO_float MinClip, MaxClip, Const, Factor;
  IO_prog Val, ErrVal;         // compiled programs, owned by the block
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

constexpr const char* KELODATAVERSION = "2.40";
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

// Geometry of a header block to and from the record of the scattering module.
void kelo_header2params(const ImgHeadBlk* pihb, SXParams* params, int* pstatus);
void kelo_params2header(ImgHeadBlk* pihb, const SXParams* params, int* pstatus);
// Brings every valid header block of the array (ImgBlkLen entries) with its
// arrays into orientation ori in place; ori 0 keeps each orientation.
void kelo_tf_all_images(CommandBlock* pcb, ImageBlock* ib, ImgHeadBlk* ihb, long ori,
                        int* pstatus);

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
