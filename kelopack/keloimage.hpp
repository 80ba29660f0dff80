// KeloImage: images in memory and their conditioning. The array routines
// below work on float images of dim_1 columns by dim_2 rows stored row after
// row; a variance array has the same shape and -1 marks an unknown variance.
// A value v is a dummy when DUMMY(v, dummy, ddummy) holds (see ipol.hpp).
#pragma once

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

// v = factor * v + constant for every valid value.
void transform_float_2d(float* data, long dim_1, long dim_2, float dummy, float ddummy,
                        float factor, float constant);

// Lays a fixed 80 x 8 pattern over the dummy pixels of the first 8 columns
// and last rows, giving them the value d + dd/2 (still a dummy).
void mark_float_2d(float* array, long d_1, long d_2, float d, float dd);
