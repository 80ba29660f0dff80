// KeloRoutine: offset and scale of each image in a reference system, and the
// routines that combine several images in one system.
//
// Coordinate systems: an index I counts pixels from 0 (centre of the first
// pixel); the world coordinate of a reference system is W = (I + Off) * Ps,
// with Off and Ps per image and coordinate computed from the image's header
// parameters (see reference.hpp for the formulas of each system).
#pragma once

#include "keloimage.hpp"
#include "kelooption.hpp"

const char* KeloRoutineVersion();

// Off and Ps of coordinate 1 or 2 of block blockno in the system RSys.
// Status Failed (with a message on standard error) when a parameter that the
// system needs is not set or the system is unknown.
void GetReferenceC(long RSys, ImgHeadBlk* ihb, int coordinate, int blockno, float* Off, float* Ps,
                   int* pstatus);
void GetReference(long RSys, int blockno, ImgHeadBlk* ihb, float* Off_1, float* Off_2,
                  float* Ps_1, float* Ps_2, int* pstatus);
// One coordinate of blocks MinImage to MaxImage into arrays indexed by block
// number; the output block 0 is shifted by its Shift.
void GetReferenceParametersC(long RSys, CmdBlk* pcb, ImgHeadBlk* ihb, int coordinate,
                             int MinImage, int MaxImage, float* Off, float* Ps, int* pstatus);
// Both coordinates in the system RSys of the command block.
void GetReferenceParameters(CmdBlk* pcb, ImgHeadBlk* ihb, int MinImage, int MaxImage,
                            float* Off_1, float* Off_2, float* Ps_1, float* Ps_2, int* pstatus);
