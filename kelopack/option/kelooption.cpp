// KeloOption: creation of the command block, the image blocks and the two
// option tables with their defaults, and the definition of program-defined
// options in the free slots of the command table.
#include "kelooption.hpp"
#include "fatal.hpp"

#include "ipol.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

namespace {

// One group of program-defined slots of the command table.
struct SlotGroup {
  int first; // table entry of element 0
  int count;
  int ptyp;
  int npar;
};

constexpr SlotGroup ArgSlots{NArgFirst, IO_MaxFloatOpt, IO_TypeFloat, 1};
constexpr SlotGroup FlexpSlots{NFlexpFirst, IO_MaxFlexpOpt, IO_TypeFlexp, 1};
constexpr SlotGroup NumSlots{NNumFirst, IO_MaxIntOpt, IO_TypeLong, 1};
constexpr SlotGroup LvexpSlots{NLvexpFirst, IO_MaxLvexpOpt, IO_TypeLvexp, 1};
constexpr SlotGroup LinSlots{NLinFirst, IO_MaxLineOpt, IO_TypeLine, 1};
constexpr SlotGroup FlgSlots{NFlgFirst, IO_MaxFlagOpt, IO_TypeFlag, 0};

static_assert(FlgSlots.first + FlgSlots.count == NCmdLast);
static_assert(NCmdLast + 1 == IO_CommandOptionTableLen);
static_assert(NImgLast + 1 == IO_ImageOptionTableLen);

// The option code of a name: its first IO_CodeLen - 1 characters in lower case.
std::string option_code(const char* name) {
  std::string code;
  for (const char* p = name; *p && code.size() < IO_CodeLen - 1; ++p)
    code += static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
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

void set_free_slots(OptDsc* table, const SlotGroup& group) {
  for (int n = 0; n < group.count; ++n) set_entry(table[group.first + n], "", group.ptyp, group.npar);
}

[[noreturn]] void stop_definition(const char* name, const char* slotname, int slot) {
  fatal_exit(stderr, "%s%s, %s = %d \n", ErrorOptionDefnFailed, name, slotname, slot);
}

// Common path of the four definition routines: checks the name and the slot
// and claims the slot for the name.
void define_slot_option(CmdBlk* pcb, const char* name, int slot, const SlotGroup& group,
                        const char* slotname) {
  if (CheckOptionDuplication(pcb, name) == 1) {
    fatal_exit(stderr, "%s-%s\n", ErrorOptionDuplicated, name ? name : "");
  }
  if (static_cast<unsigned>(slot) >= static_cast<unsigned>(group.count))
    stop_definition(name, slotname, slot);
  OptDsc& entry = pcb->co[group.first + slot];
  // A slot that already carries an option would silently lose it.
  if (entry.code[0] != '\0') stop_definition(name, slotname, slot);
  set_entry(entry, name, group.ptyp, group.npar);
}

} // namespace

void InitOptions(const char* mainhelp, const char* mainvers, void* maindata, int rjctnum,
                 CmdBlk* pcb, ImgBlk* ib, int ib_len) {
  InitCommandBlock(mainhelp, mainvers, maindata, rjctnum, ib, ib_len, pcb);
  if (ib)
    for (int blkno = 0; blkno < ib_len; ++blkno) InitImageBlock(ib, blkno);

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

namespace {
// An option of a table: its number, code, parameter type and parameter count.
struct Named {
  int number;
  const char* code;
  int ptyp;
  int npar;
};
} // namespace

void InitCommandOptions(OptDsc* co, int cl) {
  if (cl < IO_CommandOptionTableLen) {
    fatal_exit(stderr, "%s\n", ErrorCmdArrayTooShort);
  }
  static constexpr Named named[] = {
      {NTestBit, STestBit, IO_TypeFlag, 0},
      {NHelp, SHelp, IO_TypeFlag, 0},
      {NPrompt, SPrompt, IO_TypeFlag, 0},
      {NShift, SShift, IO_TypeFlexp, 2},
      {NRSys, SRSys, IO_TypeRSys, 1},
      {NUSys, SUSys, IO_TypeRSys, 1},
      {NGeneralBlock, SGeneralBlock, IO_TypeFlag, 0},
      {NPassHeader, SPassHeader, IO_TypeFlag, 0},
      {NCreateVariance, SCreateVariance, IO_TypeFlag, 0},
      {NAntiAliased, SAntiAliased, IO_TypeFlag, 0},
      {NVarianceWeight, SVarianceWeight, IO_TypeFlag, 0},
      {NOutputDataType, SOutputDataType, IO_TypeLong, 1},
      {NOutputDataValueOffset, SOutputDataValueOffset, IO_TypeLong, 1},
      {NOutputCompression, SOutputCompression, IO_TypeLong, 1},
      {NBslInputByteOrder, SBslInputByteOrder, IO_TypeLong, 1},
      {NAdd, SAdd, IO_TypeLong, 1},
      {NIPMin, SIPMin, IO_TypeFloat, 1},
      {NMaxLineWidth, SMaxLineWidth, IO_TypeLong, 1},
      {NMinHeaderSize, SMinHeaderSize, IO_TypeLong, 1},
      {NCommonOrientation, SCommonOrientation, IO_TypeFlag, 0},
  };
  for (const Named& n : named) set_entry(co[n.number], n.code, n.ptyp, n.npar);
  for (const SlotGroup& group : {ArgSlots, FlexpSlots, NumSlots, LvexpSlots, LinSlots, FlgSlots})
    set_free_slots(co, group);
  co[NCmdLast].code[0] = '\0';
  set_header(co[0], NCmdLast);
}

void InitImageOptions(OptDsc* io, int il) {
  if (il < IO_ImageOptionTableLen) {
    fatal_exit(stderr, "%s\n", ErrorImgArrayTooShort);
  }
  static constexpr Named named[] = {
      {NOpenMode, SOpenMode, IO_TypeMode, 1},
      {NName, SName, IO_TypeLine, 1},
      {NMemory, SMemory, IO_TypeLong, 1},
      {NFirst, SFirst, IO_TypeLong, 1},
      {NLast, SLast, IO_TypeLong, 1},
      {NInc, SInc, IO_TypeLong, 1},
      {NMinClip, SMinClip, IO_TypeFlexp, 1},
      {NMaxClip, SMaxClip, IO_TypeFlexp, 1},
      {NConst, SConst, IO_TypeFlexp, 1},
      {NFactor, SFactor, IO_TypeFlexp, 1},
      {NVal, SVal, IO_TypeFlexp, 1},
      {NErrVal, SErrVal, IO_TypeFlexp, 1},
      {NBin, SBin, IO_TypeLvexp, 2},
      {NAve, SAve, IO_TypeFlag, 0},
      {NGnaw, SGnaw, IO_TypeLvexp, 2},
      {NTitle, STitle, IO_TypeLine, 1},
      {NTime, STime, IO_TypeLine, 1},
      {NDim, SDim, IO_TypeLvexp, 2},
      {NDummy, SDummy, IO_TypeFlexp, 1},
      {NDDummy, SDDummy, IO_TypeFlexp, 1},
      {NOffset, SOffset, IO_TypeFlexp, 2},
      {NCen, SCen, IO_TypeFlexp, 2},
      {NBinSiz, SBinSiz, IO_TypeFlexp, 2},
      {NPixSiz, SPixSiz, IO_TypeFlexp, 2},
      {NSampleDistance, SSampleDistance, IO_TypeFlexp, 1},
      {NWaveLength, SWaveLength, IO_TypeFlexp, 1},
      {NDetRot, SDetRot, IO_TypeFlexp, 3},
      {NOrientation, SOrientation, IO_TypeLvexp, 1},
      {NProjection, SProjection, IO_TypePro, 1},
      {NAxisType, SAxisType, IO_TypeAxis, 2},
  };
  for (const Named& n : named) set_entry(io[n.number], n.code, n.ptyp, n.npar);
  io[NImgLast].code[0] = '\0';
  set_header(io[0], NImgLast);
}

void DefFlgOption(CmdBlk* pcb, const char* name, int flgopt_no) {
  define_slot_option(pcb, name, flgopt_no, FlgSlots, "flgopt_no");
}

void DefLineOption(CmdBlk* pcb, const char* name, int linopt_no) {
  define_slot_option(pcb, name, linopt_no, LinSlots, "linopt_no");
}

void DefIntOption(CmdBlk* pcb, const char* name, int numopt_no) {
  define_slot_option(pcb, name, numopt_no, NumSlots, "numopt_no");
}

void DefFloatOption(CmdBlk* pcb, const char* name, int argopt_no) {
  define_slot_option(pcb, name, argopt_no, ArgSlots, "argopt_no");
}

int CheckOptionDuplication(CmdBlk* pcb, const char* name) {
  if (!name || !pcb || !pcb->co) return 1;
  // The block prefixes of image options: a code beginning with one of them
  // could never be reached on the command line.
  const char first = static_cast<char>(std::tolower(static_cast<unsigned char>(name[0])));
  if (first == OutChar || first == InChar) return 1;
  // Codes are stored in lower case, so the name is compared in lower case.
  const std::string code = option_code(name);
  const OptDsc* co = pcb->co.get();
  const int last = std::min(co[0].npar, IO_CommandOptionTableLen - 1);
  for (int n = 1; n < last; ++n)
    if (std::strncmp(co[n].code, code.c_str(), IO_CodeLen - 1) == 0) return 1;
  return 0;
}
