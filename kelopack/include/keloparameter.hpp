// KeloParameter: named parameters that a program defines for itself (the
// rotation angle "alfa" of kelo_rot, say). Each occupies a free
// program-defined slot of the command option table, so it can be given as an
// option (-alfa 30_deg), taken as a positional argument through its record,
// and read back per image with header-key replacement.
#pragma once

#include "kelooption.hpp"

// Declares a parameter of type ptyp (IO_TypeFlag to IO_TypeFlexp) with the
// default text defval; flags and longs are evaluated as long expressions,
// floats as float expressions, the other types keep the text. A reserved or
// duplicated name, a full slot group, an unknown type or a default that does
// not convert ends the process (exit code -1) after a message on standard error.
void option_define(int ptyp, const char* option, const char* defval, CmdBlk* pcb);
// Claims the first free slot of the group of ptyp for option; the slot
// number, or 0 for an unknown type or a full group.
int new_command_option(CmdBlk* pcb, int ptyp, const char* option);
// Slot number of option (compared over at most 4 characters), 0 when unknown.
int search_command_option(CmdBlk* pcb, const char* option);

// Values of parameters. *pstatus: Failed for a null command block, NoOption
// for an unknown name, OutOfRange for a parameter of another type, or the
// status of the evaluation. With a non-null num, key references in the texts
// are replaced by values of the header of block blkno (ib, num: the image
// blocks and the current image numbers of the image loop).
IO_long option_flag(const char* option, CmdBlk* pcb, int* pstatus);
IO_line option_line(const char* option, CmdBlk* pcb, ImgBlk* ib, long* num, long blkno,
                    int* pstatus);
// Long parameters and long-expression parameters (text evaluated).
IO_long option_long(const char* option, CmdBlk* pcb, ImgBlk* ib, long* num, long blkno,
                    int* pstatus);
// Float parameters and float-expression parameters (text evaluated).
IO_float option_float(const char* option, CmdBlk* pcb, ImgBlk* ib, long* num, long blkno,
                      int* pstatus);

// Sets V and I of a flag parameter; its record, or null on failure.
IO_long* option_flag_update(long Value, int I, const char* option, CmdBlk* pcb, int* pstatus);
// Sets I and the value converted from the text Value according to the type;
// the updated record (IO_long, IO_float, IO_line, IO_lvexp or IO_flexp by the
// type of the parameter), or null on failure, when the record is unchanged.
void* option_parameter_update(const char* Value, int I, const char* option, CmdBlk* pcb,
                              int* pstatus);
// The parameter's record, to be taken as the record type of its type
// (option_type): IO_long for flags and longs, IO_line, IO_lvexp, IO_float,
// IO_flexp. Null with NoOption or OutOfRange.
void* option_parameter_search(const char* option, CmdBlk* pcb, int* pstatus);
// Type code of the parameter's entry; 0 when pcb is null. For a name that is
// not in the table the header entry's type (1) is given: check with
// search_command_option first.
int option_type(const char* option, CmdBlk* pcb);
// "flag", "line", "long", "lvexp", "float", "flexp", "mode", "rsys" for 1 to 8,
// "none" otherwise.
const char* option_type2string(int ptyp);
const char* option_parameter_version();
