// Block arguments: the leading positional arguments that every image program
// takes (input names, output name, image range of input 1, first images of
// further inputs, output dummy and dimensions), prompted for with defaults
// taken from the input files themselves.
#pragma once

#include "keloimage.hpp"
#include "kelooption.hpp"

// Takes the arguments of blocks block_1st (0 or less: with the output) to
// block_lst. Header block 1 receives the header of the first image of input 1
// and header block 0 the new output header made from it. InitFunction
// completes the new output header; Extension (or null) is the extension of an
// output name derived from the input name.
void ArgvBlocks(CmdBlk* pcb, ImgBlk* ib, ImgHeadBlk* ihb, KeloImageFunction InitFunction,
                const char* Extension, int block_1st, int block_lst, int* pstatus);
// ArgvBlocks without InitFunction and Extension.
void ArgvFilenames(CmdBlk* pcb, ImgBlk* ib, ImgHeadBlk* ihb, int block_1st, int block_lst,
                   int* pstatus);
