// KeloReplacekey: replaces references in square brackets inside option texts
// by run-time values: header values of the images of the image blocks, the
// file, loop, image and memory numbers, the file name and directory, and the
// number of cycles. The result is used as text or evaluated as expression.
#pragma once

#include "kelooption.hpp"

#include <cstddef>

// Syntax of a reference: [key,block,parameter,...]
constexpr char KELORPK_START = '[';
constexpr char KELORPK_END = ']';
constexpr char KELORPK_SEPARATOR = ',';
// Size of the result buffers of the numeric evaluators.
constexpr std::size_t KELORPK_BUFLEN = 1024;

const char* replacekey_version();

// Copies string into buffer (at most buflen - 1 characters) with every
// reference replaced by its value. npar selects the word of a value that a
// reference without parameter field gets (0: the whole value, n: word n);
// blkno is the block a reference without block field addresses; Num holds the
// current image number of every block (may be null). An unknown or unreadable
// key leaves the reference as written. Returns buffer, or null when buflen is
// 0. *pstatus is always Success.
char* replacekey(char* buffer, std::size_t buflen, const char* string, long npar, CmdBlk* pcb,
                 ImgBlk* ib, long* Num, long blkno, int* pstatus);
// replacekey with a trace line when the command block's TestBit is set.
char* linekeyvalue(char* buffer, std::size_t buflen, const char* string, long npar, CmdBlk* pcb,
                   ImgBlk* ib, long* Num, long blkno, int* pstatus);

// The string after replacement (npar 1) evaluated as long, float or double
// expression; *pstatus is the status of the evaluation, and on failure the
// replaced text becomes the message of the error block.
long longkeyvalue(const char* string, CmdBlk* pcb, ImgBlk* ib, long* Num, long blkno, int* pstatus);
float floatkeyvalue(const char* string, CmdBlk* pcb, ImgBlk* ib, long* Num, long blkno,
                    int* pstatus);
double doublekeyvalue(const char* string, CmdBlk* pcb, ImgBlk* ib, long* Num, long blkno,
                      int* pstatus);
