// KeloParameter: program-defined parameters in the free slots of the command
// option table. A parameter is a table entry (code, type, number of
// parameter words) in one of the six slot groups together with the value
// record of the command block that belongs to that slot.
#include "keloparameter.hpp"
#include "fatal.hpp"
#include "kelooption_table.hpp"

#include "keloerror.hpp"
#include "keloexpression.hpp"
#include "keloinput.hpp"
#include "keloreplacekey.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Module name that each routine hands to SetKeloError together with its own name and the option
// code.
constexpr char ModuleName[] = "KeloParameter";

using option_table::CmdRow;
using option_table::slot_group;

// The value record of a slot (null outside the groups), with its type.
struct SlotRecord {
  // Parameter type of the slot group; stays 0 when the slot lies in no group, which store_value
  // and set_marker then treat as an unknown type.
  int ptyp = 0;
  // Points to an IO_long, IO_float or text record inside the command block; callers cast it
  // according to ptyp.
  void* record = nullptr;
};

// Looks up the row that owns table entry slot; built-in options and unowned entries give an empty
// SlotRecord. Slot groups have first 0, so the element is slot - number: if a group began at entry
// 40, slot 42 would be element 2 of its array.
SlotRecord record_of_slot(CmdBlk* pcb, int slot) {
  const CmdRow* row = option_table::row_of_entry(option_table::CommandOptionRows, slot);
  if (!row || !row->is_slot_group()) return {};
  return {row->ptyp, row->at(*pcb, row->first + slot - row->number).record};
}

// Text values are bounded by IO_len, the size of every text record's V.
void store_text(char* destination, const char* source) {
  CopyLine(source, destination, IO_len, 0);
}

// Stores the text value into the record of a parameter of type ptyp; the
// status of the conversion. The record is only changed on success.
int store_value(const SlotRecord& slot, const char* value) {
  // Text types cannot fail here, so status stays Success; only the long and float conversions can
  // fail. Flags are stored as longs. Any other type, including the 0 of a non-slot, gives
  // OutOfRange and leaves the record untouched.
  int status = Success;
  switch (slot.ptyp) {
  case IO_TypeFlag:
  case IO_TypeLong: {
    const long v = longexpr(value, &status);
    if (status == Success) static_cast<IO_long*>(slot.record)->V = v;
    break;
  }
  case IO_TypeFloat: {
    const float v = floatexpr(value, &status);
    if (status == Success) static_cast<IO_float*>(slot.record)->V = v;
    break;
  }
  case IO_TypeLine:
    store_text(static_cast<IO_line*>(slot.record)->V, value);
    break;
  case IO_TypeLvexp:
    store_text(static_cast<IO_lvexp*>(slot.record)->V, value);
    break;
  case IO_TypeFlexp:
    store_text(static_cast<IO_flexp*>(slot.record)->V, value);
    break;
  default:
    status = OutOfRange;
    break;
  }
  return status;
}

// Uses the same dispatch by type as store_value; an unknown type changes nothing.
void set_marker(const SlotRecord& slot, int I) {
  switch (slot.ptyp) {
  case IO_TypeFlag:
  case IO_TypeLong:
    static_cast<IO_long*>(slot.record)->I = I;
    break;
  case IO_TypeFloat:
    static_cast<IO_float*>(slot.record)->I = I;
    break;
  case IO_TypeLine:
    static_cast<IO_line*>(slot.record)->I = I;
    break;
  case IO_TypeLvexp:
    static_cast<IO_lvexp*>(slot.record)->I = I;
    break;
  case IO_TypeFlexp:
    static_cast<IO_flexp*>(slot.record)->I = I;
    break;
  default:
    break;
  }
}

// Values of parameter texts while the images are processed: references to
// header values and loop numbers in the text are replaced from the header of
// block blkno (whole values in line texts) before the evaluation.
void line_value(char* result, const char* text, CmdBlk* pcb, ImgBlk* ib, long* num, long blkno,
                int* pstatus) {
  // The result buffer is written up to IO_len, so it must be a text record's V or something at
  // least that large.
  linekeyvalue(result, IO_len, text, 0, pcb, ib, num, blkno, pstatus);
}

long long_value(const char* text, CmdBlk* pcb, ImgBlk* ib, long* num, long blkno, int* pstatus) {
  return longkeyvalue(text, pcb, ib, num, blkno, pstatus);
}

float float_value(const char* text, CmdBlk* pcb, ImgBlk* ib, long* num, long blkno, int* pstatus) {
  return floatkeyvalue(text, pcb, ib, num, blkno, pstatus);
}

// Common start of the reading routines: the slot of option, or 0 with the
// status set (Failed, NoOption).
int find_slot(const char* routine, const char* option, CmdBlk* pcb, int* pstatus) {
  // A null block is reported before SetKeloError, so no error context is set in that case. Slot 0
  // doubles as "not found" because the search starts at entry 1.
  if (!pcb) {
    *pstatus = Failed;
    return 0;
  }
  SetKeloError(ModuleName, routine, option);
  *pstatus = Success;
  const int slot = search_command_option(pcb, option);
  if (slot == 0) *pstatus = NoOption;
  return slot;
}

} // namespace

const char* option_parameter_version() {
  return "KeloParameter : V0.97 2012-01-31";
}

// IO_TypePro, IO_TypeAxis and any unknown type all print as "none".
const char* option_type2string(int ptyp) {
  switch (ptyp) {
  case IO_TypeFlag:
    return "flag";
  case IO_TypeLine:
    return "line";
  case IO_TypeLong:
    return "long";
  case IO_TypeLvexp:
    return "lvexp";
  case IO_TypeFloat:
    return "float";
  case IO_TypeFlexp:
    return "flexp";
  case IO_TypeMode:
    return "mode";
  case IO_TypeRSys:
    return "rsys";
  default:
    return "none";
  }
}

// Null arguments become empty strings. A missing block or a duplicated code ends the program, and
// so does a full group or a default that does not convert. The default is stored without touching
// the marker I.
void option_define(int ptyp, const char* option, const char* defval, CmdBlk* pcb) {
  if (!option) option = "";
  if (!defval) defval = "";
  if (pcb && pcb->TestBit)
    std::printf("option_define: type=%s, default %s.V=%s\n", option_type2string(ptyp), option,
                defval);
  if (!pcb || CheckOptionDuplication(pcb, option) == 1) {
    fatal_exit(stderr, "%s-%s\n", ErrorOptionDuplicated, option);
  }
  const int slot = new_command_option(pcb, ptyp, option);
  if (slot == 0) {
    fatal_exit(stderr, "%s%s\n", ErrorOptionDefnFailed, option);
  }
  // slot_group cannot be null here, because new_command_option returns a nonzero slot only when
  // the group exists. npar is 0 for the flag group and 1 for every other group.
  pcb->co[slot].npar = slot_group(ptyp)->npar;

  if (store_value(record_of_slot(pcb, slot), defval) != Success) {
    fatal_exit(stderr, "%s%s: %s\n", ErrorOptionDefnFailed, option, defval);
  }
}

// Claims the first free slot of the type's group, meaning the first entry whose code is empty. It
// returns 0 when the type has no group, an argument is null or every slot is taken. Duplicate
// codes are not checked here; option_define checks them first.
int new_command_option(CmdBlk* pcb, int ptyp, const char* option) {
  const CmdRow* g = slot_group(ptyp);
  if (!g || !pcb || !pcb->co || !option) return 0;
  for (int slot = g->number; slot < g->number + g->entries; ++slot) {
    OptDsc& entry = pcb->co[slot];
    if (entry.code[0] != '\0') continue;
    CopyLine(option, entry.code, IO_CodeLen, -1);
    entry.ptyp = ptyp;
    return slot;
  }
  return 0;
}

// An empty code, or one starting with '#', is never found. The npar of entry 0 bounds the search,
// capped at IO_CommandOptionTableLen. At most IO_CodeLen - 1 characters are compared, and the
// first matching entry wins.
int search_command_option(CmdBlk* pcb, const char* option) {
  if (!pcb || !pcb->co || !option || option[0] == '\0' || option[0] == '#') return 0;
  const OptDsc* co = pcb->co.get();
  const int last = co[0].npar < IO_CommandOptionTableLen ? co[0].npar : IO_CommandOptionTableLen;
  for (int n = 1; n < last; ++n)
    if (std::strncmp(co[n].code, option, IO_CodeLen - 1) == 0) return n;
  return 0;
}

// On any failure the default-constructed IO_long is returned, with the reason left in *pstatus.
IO_long option_flag(const char* option, CmdBlk* pcb, int* pstatus) {
  IO_long result;
  const int slot = find_slot("option_flag", option, pcb, pstatus);
  if (slot == 0) return result;
  const SlotRecord r = record_of_slot(pcb, slot);
  if (r.ptyp != IO_TypeFlag) {
    *pstatus = OutOfRange;
    return result;
  }
  result = *static_cast<IO_long*>(r.record);
  if (pcb->TestBit)
    std::printf("option_flag: %s.I=%d, %s.V=%ld\n", option, result.I, option, result.V);
  return result;
}

IO_line option_line(const char* option, CmdBlk* pcb, ImgBlk* ib, long* num, long blkno,
                    int* pstatus) {
  IO_line result;
  const int slot = find_slot("option_line", option, pcb, pstatus);
  if (slot == 0) return result;
  const SlotRecord r = record_of_slot(pcb, slot);
  if (r.ptyp != IO_TypeLine) {
    *pstatus = OutOfRange;
    return result;
  }
  // If num is given, key references in the text are replaced for block blkno. Otherwise the stored
  // text is copied as it is.
  const IO_line& record = *static_cast<IO_line*>(r.record);
  result.I = record.I;
  if (num)
    line_value(result.V, record.V, pcb, ib, num, blkno, pstatus);
  else
    store_text(result.V, record.V);
  // On failure the marker is kept but the text is emptied, so the caller never sees a partial
  // replacement.
  if (*pstatus != Success) {
    result.V[0] = '\0';
    return result;
  }
  if (pcb->TestBit)
    std::printf("option_line: %s.I=%d, %s.V=\"%s\"\n", option, result.I, option, result.V);
  return result;
}

IO_long option_long(const char* option, CmdBlk* pcb, ImgBlk* ib, long* num, long blkno,
                    int* pstatus) {
  IO_long result;
  const int slot = find_slot("option_long", option, pcb, pstatus);
  if (slot == 0) return result;
  const SlotRecord r = record_of_slot(pcb, slot);
  if (r.ptyp == IO_TypeLong) {
    result = *static_cast<IO_long*>(r.record);
  } else if (r.ptyp == IO_TypeLvexp) {
    const IO_lvexp& record = *static_cast<IO_lvexp*>(r.record);
    result.I = record.I;
    const long v = long_value(record.V, pcb, ib, num, blkno, pstatus);
    if (*pstatus != Success) return result;
    result.V = v;
  } else {
    *pstatus = OutOfRange;
    return result;
  }
  if (pcb->TestBit)
    std::printf("option_long: %s.I=%d, %s.V=%ld\n", option, result.I, option, result.V);
  return result;
}

IO_float option_float(const char* option, CmdBlk* pcb, ImgBlk* ib, long* num, long blkno,
                      int* pstatus) {
  IO_float result;
  const int slot = find_slot("option_float", option, pcb, pstatus);
  if (slot == 0) return result;
  const SlotRecord r = record_of_slot(pcb, slot);
  // Works like option_long: float slots are returned as stored, and flexp texts are evaluated
  // through the header keys of block blkno.
  if (r.ptyp == IO_TypeFloat) {
    result = *static_cast<IO_float*>(r.record);
  } else if (r.ptyp == IO_TypeFlexp) {
    const IO_flexp& record = *static_cast<IO_flexp*>(r.record);
    result.I = record.I;
    const float v = float_value(record.V, pcb, ib, num, blkno, pstatus);
    if (*pstatus != Success) return result;
    result.V = v;
  } else {
    *pstatus = OutOfRange;
    return result;
  }
  if (pcb->TestBit)
    std::printf("option_float: %s.I=%d, %s.V=%g\n", option, result.I, option, result.V);
  return result;
}

IO_long* option_flag_update(long Value, int I, const char* option, CmdBlk* pcb, int* pstatus) {
  if (!pcb) {
    *pstatus = Failed;
    return nullptr;
  }
  SetKeloError(ModuleName, "option_flag_update", option);
  if (pcb->TestBit)
    std::printf("option_flag_update: option=%s V=%ld I=%d\n", option ? option : "", Value, I);
  *pstatus = Success;
  const int slot = search_command_option(pcb, option);
  if (slot == 0) {
    *pstatus = NoOption;
    return nullptr;
  }
  const SlotRecord r = record_of_slot(pcb, slot);
  if (r.ptyp != IO_TypeFlag) {
    *pstatus = OutOfRange;
    return nullptr;
  }
  IO_long* record = static_cast<IO_long*>(r.record);
  record->V = Value;
  record->I = I;
  return record;
}

// Value may be any text; store_value converts it according to the slot's type.
void* option_parameter_update(const char* Value, int I, const char* option, CmdBlk* pcb,
                              int* pstatus) {
  if (!pcb) {
    *pstatus = Failed;
    return nullptr;
  }
  SetKeloError(ModuleName, "option_parameter_update", option);
  if (pcb->TestBit) std::printf("option_parameter_update: option=%s\n", option ? option : "");
  *pstatus = Success;
  const int slot = search_command_option(pcb, option);
  if (slot == 0) {
    *pstatus = NoOption;
    return nullptr;
  }
  const SlotRecord r = record_of_slot(pcb, slot);
  // A built-in option code is found by the search but owns no slot record, and it is refused here.
  if (!r.record) {
    *pstatus = OutOfRange;
    return nullptr;
  }
  // The value is converted before the marker is set, so that a failed
  // update leaves the record as it was.
  *pstatus = store_value(r, Value ? Value : "");
  if (*pstatus != Success) return nullptr;
  set_marker(r, I);
  return r.record;
}

// The error context is set only when the search fails. For a found code with no slot record, null
// is returned together with OutOfRange.
void* option_parameter_search(const char* option, CmdBlk* pcb, int* pstatus) {
  if (!pcb) {
    *pstatus = Failed;
    return nullptr;
  }
  if (pcb->TestBit) std::printf("option_parameter_search: option=%s\n", option ? option : "");
  *pstatus = Success;
  const int slot = search_command_option(pcb, option);
  if (slot == 0) {
    SetKeloError(ModuleName, "option_parameter_search", option);
    *pstatus = NoOption;
    return nullptr;
  }
  const SlotRecord r = record_of_slot(pcb, slot);
  if (!r.record) {
    SetKeloError(ModuleName, "option_parameter_search", option);
    *pstatus = OutOfRange;
  }
  return r.record;
}

// An unknown code gives slot 0, so the type read is whatever entry 0 holds.
int option_type(const char* option, CmdBlk* pcb) {
  if (!pcb || !pcb->co) return 0;
  return pcb->co[search_command_option(pcb, option)].ptyp;
}
