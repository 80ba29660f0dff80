// KeloOption: creation of the command block, the image blocks and the two
// option tables with their defaults, and the definition of program-defined
// options in the free slots of the command table.
#include "kelooption.hpp"
#include "ascii.hpp"
#include "fatal.hpp"
#include "kelooption_table.hpp"

#include "ipol.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

namespace {

using option_table::CmdRow;
using option_table::CommandOptionRows;
using option_table::ImageOptionRows;
using option_table::slot_group;

static_assert(NCmdLast + 1 == IO_CommandOptionTableLen);
static_assert(NImgLast + 1 == IO_ImageOptionTableLen);

// The option code of a name: its first IO_CodeLen - 1 characters in lower case.
std::string option_code(const char* name) {
  std::string code;
  for (const char* p = name; *p && code.size() < IO_CodeLen - 1; ++p)
    code += ascii::to_lower(*p);
  return code;
}

void set_entry(OptDsc& entry, const char* code, int ptyp, int npar) {
  std::snprintf(entry.code, sizeof entry.code, "%s", option_code(code).c_str());
  entry.ptyp = ptyp;
  entry.npar = npar;
}

void set_header(OptDsc& entry, int last) {
  std::snprintf(entry.code, sizeof entry.code, "%s", SCmd);
  entry.ptyp = IO_TypeFlag;
  entry.npar = last;
}

// The entries of the rows of a descriptor table; the entries of a slot
// group all get its empty code.
template <class Row, std::size_t N> void set_entries(OptDsc* table, const Row (&rows)[N]) {
  for (const Row& row : rows)
    for (int n = 0; n < row.entries; ++n)
      set_entry(table[row.number + n], row.code, row.ptyp, row.npar);
}

[[noreturn]] void stop_definition(const char* name, const char* slotname, int slot) {
  fatal_exit(stderr, "%s%s, %s = %d \n", ErrorOptionDefnFailed, name, slotname, slot);
}

// Common path of the four definition routines: checks the name and the slot
// and claims the slot for the name.
void define_slot_option(CmdBlk* pcb, const char* name, int slot, int ptyp, const char* slotname) {
  const CmdRow& group = *slot_group(ptyp);
  if (CheckOptionDuplication(pcb, name) == 1) {
    fatal_exit(stderr, "%s-%s\n", ErrorOptionDuplicated, name ? name : "");
  }
  if (static_cast<unsigned>(slot) >= static_cast<unsigned>(group.entries))
    stop_definition(name, slotname, slot);
  OptDsc& entry = pcb->co[group.number + slot];
  // A slot that already carries an option would silently lose it.
  if (entry.code[0] != '\0') stop_definition(name, slotname, slot);
  set_entry(entry, name, group.ptyp, group.npar);
}

} // namespace

void InitOptions(const char* mainhelp, const char* mainvers, void* maindata, int rjctnum,
                 CmdBlk* pcb, ImgBlk* ib, int ib_len) {
  InitCommandBlock(mainhelp, mainvers, maindata, rjctnum, ib, ib_len, pcb);
  if (ib)
    for (int blkno = 0; blkno < ib_len; ++blkno)
      InitImageBlock(ib, blkno);

  pcb->co.reset(new (std::nothrow) OptDsc[IO_CommandOptionTableLen]);
  if (!pcb->co) {
    fatal_exit(stderr, "%s for command options\n", ErrorCannotAllcMemory);
  }
  pcb->io.reset(new (std::nothrow) OptDsc[IO_ImageOptionTableLen]);
  if (!pcb->io) {
    fatal_exit(stderr, "%s for image options\n", ErrorCannotAllcMemory);
  }
  InitCommandOptions(pcb->co.get(), IO_CommandOptionTableLen);
  InitImageOptions(pcb->io.get(), IO_ImageOptionTableLen);
}

float InitCommandBlock(const char* mhlp, const char* mvers, void* mdat, int rjctnum, ImgBlk* ib,
                       int ib_len, CmdBlk* pcb) {
  *pcb = CommandBlock{};
  pcb->MainVersion = mvers;
  pcb->MainHelp = mhlp;
  pcb->MainData = mdat;
  pcb->ib = ib;
  pcb->ImgBlkLen = ib_len;
  pcb->RejectNum = rjctnum;
  pcb->IPMin.V = Ipolmin(-1.0f);
  return pcb->IPMin.V;
}

void InitImageBlock(ImgBlk* ib, int blkno) {
  ib[blkno] = ImageBlock{};
  ib[blkno].blkno = blkno;
}

void InitCommandOptions(OptDsc* co, int cl) {
  if (cl < IO_CommandOptionTableLen) {
    fatal_exit(stderr, "%s\n", ErrorCmdArrayTooShort);
  }
  set_entries(co, CommandOptionRows);
  co[NCmdLast].code[0] = '\0';
  set_header(co[0], NCmdLast);
}

void InitImageOptions(OptDsc* io, int il) {
  if (il < IO_ImageOptionTableLen) {
    fatal_exit(stderr, "%s\n", ErrorImgArrayTooShort);
  }
  set_entries(io, ImageOptionRows);
  io[NImgLast].code[0] = '\0';
  set_header(io[0], NImgLast);
}

void DefFlgOption(CmdBlk* pcb, const char* name, int flgopt_no) {
  define_slot_option(pcb, name, flgopt_no, IO_TypeFlag, "flgopt_no");
}

void DefLineOption(CmdBlk* pcb, const char* name, int linopt_no) {
  define_slot_option(pcb, name, linopt_no, IO_TypeLine, "linopt_no");
}

void DefIntOption(CmdBlk* pcb, const char* name, int numopt_no) {
  define_slot_option(pcb, name, numopt_no, IO_TypeLong, "numopt_no");
}

void DefFloatOption(CmdBlk* pcb, const char* name, int argopt_no) {
  define_slot_option(pcb, name, argopt_no, IO_TypeFloat, "argopt_no");
}

int CheckOptionDuplication(CmdBlk* pcb, const char* name) {
  if (!name || !pcb || !pcb->co) return 1;
  // The block prefixes of image options: a code beginning with one of them
  // could never be reached on the command line.
  const char first = ascii::to_lower(name[0]);
  if (first == OutChar || first == InChar) return 1;
  // Codes are stored in lower case, so the name is compared in lower case.
  const std::string code = option_code(name);
  const OptDsc* co = pcb->co.get();
  const int last = std::min(co[0].npar, IO_CommandOptionTableLen - 1);
  for (int n = 1; n < last; ++n)
    if (std::strncmp(co[n].code, code.c_str(), IO_CodeLen - 1) == 0) return 1;
  return 0;
}
