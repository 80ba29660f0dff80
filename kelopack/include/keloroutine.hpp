// KeloRoutine: offset and scale of each image in a reference system, and the
// routines that combine several images in one system.
//
// Coordinate systems: an index I counts pixels from 0 (centre of the first
// pixel); the world coordinate of a reference system is W = (I + Off) * Ps,
// with Off and Ps per image and coordinate computed from the image's header
// parameters (see reference.hpp for the formulas of each system).
#pragma once

#include "keloaffine.hpp"
#include "keloimage.hpp"
#include "kelooption.hpp"

// Off and Ps of coordinate 1 or 2 of block blockno in the system RSys.
// Status Failed (with a message on standard error) when a parameter that the
// system needs is not set or the system is unknown.
void GetReferenceC(long RSys, ImgHeadBlk* ihb, int coordinate, int blockno, float* Off, float* Ps,
                   int* pstatus);
void GetReference(long RSys, int blockno, ImgHeadBlk* ihb, float* Off_1, float* Off_2, float* Ps_1,
                  float* Ps_2, int* pstatus);
// One coordinate of blocks MinImage to MaxImage into arrays indexed by block
// number; the output block 0 is shifted by its Shift.
void GetReferenceParametersC(long RSys, CmdBlk* pcb, ImgHeadBlk* ihb, int coordinate, int MinImage,
                             int MaxImage, float* Off, float* Ps, int* pstatus);
// Both coordinates in the system RSys of the command block.
void GetReferenceParameters(CmdBlk* pcb, ImgHeadBlk* ihb, int MinImage, int MaxImage, float* Off_1,
                            float* Off_2, float* Ps_1, float* Ps_2, int* pstatus);

// Transforms block InputBlock into block OutputBlock by the affine matrix t
// given in world coordinates of the reference system RSys of the command
// block, then brings the output's bin sizes, pixel sizes and centre in line.
// This form takes the default settings (AffineDefaults).
void Affine(CmdBlk* pcb, ImgHeadBlk* ihb, int InputBlock, int OutputBlock, double t[3][2],
            int initialize, int* pstatus);
// The same with the settings of the call; t stays unchanged.
void Affine(CmdBlk* pcb, ImgHeadBlk* ihb, int InputBlock, int OutputBlock, const double t[3][2],
            int initialize, const AffineRequest& request, int* pstatus);
// The matrix t of Affine that turns the world coordinates counter-clockwise
// by angle (radian) about their origin: W'k = t[0][k] W1 + t[1][k] W2 + t[2][k].
// The program's rotation and the Python module's use the same one.
void RotationMatrix(double angle, double t[3][2]);
// The index matrix tp of Affine: t given in world coordinates, turned into a
// map from input to output array indices with world = (index + Off) * Ps,
// where (o0, o1), (p0, p1) are the input's Off and Ps and (op0, op1),
// (pp0, pp1) the output's.
void AffineIndexMatrix(const double t[3][2], double p0, double p1, double o0, double o1, double pp0,
                       double pp1, double op0, double op1, double tp[3][2]);

// ---- Ranges common to several images ------------------------------------------
// Coordinate numbers are 1 or 2; another number ends the process. Off_k and
// Ps_k hold the reference parameters of every block (GetReferenceParameters).

// World interval [W1, W3] along InCoordinate covered by image OutImage (or
// MinImage when OutImage is negative), intersected (Small) or united (Large)
// with that of every other block MinImage..MaxImage that scales.
void GetSmallRectangle(CmdBlk* pcb, ImgHeadBlk* ihb, int OutCoordinate, int InCoordinate,
                       int OutImage, int MinImage, int MaxImage, float* Off_1, float* Ps_1,
                       float* Off_2, float* Ps_2, float* W1, float* W3);
void GetLargeRectangle(CmdBlk* pcb, ImgHeadBlk* ihb, int OutCoordinate, int InCoordinate,
                       int OutImage, int MinImage, int MaxImage, float* Off_1, float* Ps_1,
                       float* Off_2, float* Ps_2, float* W1, float* W3);
// Index range Imin..Imax of the output image covering the small (mode 1) or
// large (mode 2) rectangle, narrowed or widened by W1In/W3In where given; the
// world range Wmin..Wmax of its pixel centres and the world step DW; for
// every block the index interval f1..f3 of one output pixel and its width Df.
void GetLinearRange(CmdBlk* pcb, ImgHeadBlk* ihb, int OutCoordinate, int InCoordinate, int OutImage,
                    int MinImage, int MaxImage, float* Off_1, float* Ps_1, float* Off_2,
                    float* Ps_2, int W1InI, float W1In, int W3InI, float W3In, float* f1, float* f3,
                    float* Df, int* Imin, int* Imax, float* Wmin, float* Wmax, float* DW, int mode);
// GetLinearRange for both coordinates (arrays of two: index 0 coordinate 1).
void GetImageRange(CmdBlk* pcb, ImgHeadBlk* ihb, int OutImage, int MinImage, int MaxImage,
                   float* Off_1, float* Ps_1, float* Off_2, float* Ps_2, float* f1_1, float* f3_1,
                   float* Df_1, float* f1_2, float* f3_2, float* Df_2, int* Imin, int* Imax,
                   float* Wmin, float* Wmax, float* DW, int mode);
// Scales the output header by Ps[OutImage]/Ps[MinImage] of InCoordinate.
void UpdateLinearParameters(CmdBlk* pcb, ImgHeadBlk* ihb, int OutCoordinate, int InCoordinate,
                            int OutImage, int MinImage, int MaxImage, float* Off_1, float* Off_2,
                            float* Ps_1, float* Ps_2, int* pstatus);
void UpdateImageParameters(CmdBlk* pcb, ImgHeadBlk* ihb, int OutImage, int MinImage, int MaxImage,
                           float* Off_1, float* Off_2, float* Ps_1, float* Ps_2, int* pstatus);

// Multiplies every valid pixel of block blkno by |sin(phi - angle)| * pi/2
// (sinfactor) and/or by the squared radius (r2factor), phi and radius taken
// in the Center, Normal, Tangens or Kelo system RSys; variances by the square.
void arc_lfactor(CmdBlk* pcb, ImgHeadBlk* ihb, int blkno, long RSys, float angle, int sinfactor,
                 int r2factor, int* pstatus);

// Array wrappers.
void RebinFloat2d(float* dataIn, float* dataOut, long* dim_1, long* dim_2, float dummy,
                  float ddummy, long bin_1, long bin_2, long ave);
void TransformFloat2d(float* data, long dim_1, long dim_2, float dummy, float ddummy, float factor,
                      float constant);
void ClipFloat2d(float* data, long dim_1, long dim_2, float dummy, float ddummy, float minclip,
                 int minclipI, float maxclip, int maxclipI);
void GnawFloat2d(float* data, long dim_1, long dim_2, float dummy, float ddummy, long gnaw_1,
                 long gnaw_2, int* pstatus);
