// The image header block: initial state, templates, geometry copies, output
// defaults and the debug listing; reading an input header with the options
// and defaults of its image block, creating an output header, and writing
// the header keys of an image.
#include "keloimage.hpp"
#include "message.hpp"

#include "keloerror.hpp"
#include "keloexpression.hpp"
#include "keloinput.hpp"
#include "kelooption.hpp"
#include "keloreplacekey.hpp"

#include "filename.hpp"
#include "ipol.hpp"
#include "numio.hpp"
#include "vifio.hpp"

#include <algorithm>
#include <cfloat>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr const char* ModuleName = "KeloImage";

// Copies the whole fixed buffer and forces a terminator into the last byte, so an unterminated
// source yields a cut string instead of an overrun.
void copy_text(IO_line& to, const IO_line& from) {
  std::memcpy(to.V, from.V, sizeof to.V);
  to.V[sizeof to.V - 1] = '\0';
}

// Turns any nonzero flag into 1. This turns the -1 that OptionReader uses to mark option values
// into 1 in copies.
template <class Value> Value as_set(Value v) {
  v.I = v.I ? 1 : 0;
  return v;
}

// Resets the conditioning members to their initial values, flags 0.
void init_conditioning(ImgHeadBlk& b) {
  b.rori = 1;
  b.MinClip = {-FLT_MAX, 0};
  b.MaxClip = {FLT_MAX, 0};
  b.Const = {0.0f, 0};
  b.Factor = {1.0f, 0};
  b.Val = {};
  b.ErrVal = {};
  for (int k = 0; k < 3; ++k) {
    // Element 0 starts at 2 for Bin, Gnaw and Shift. The other elements start at 1 for Bin and at
    // 0 for Gnaw and Shift.
    b.Bin[k] = {k == 0 ? 2L : 1L, 0};
    b.Gnaw[k] = {k == 0 ? 2L : 0L, 0};
    b.Shift[k] = {k == 0 ? 2.0f : 0.0f, 0};
  }
}

} // namespace

// Resets block blkno to no image: no stream (-1), zero dimensions, empty pixel and variance
// vectors, and geometry defaults with flag 0. Nothing counts as given until a header read or an
// option sets it. Both header readers and creators call this before filling the block.
void init_header_block(ImgHeadBlk* ihb, int blkno) {
  ImgHeadBlk& b = ihb[blkno];
  b.blkno = blkno;
  b.I = 0;
  b.ImNum = 0;
  b.Stream = -1;
  b.StreamOpenMode = 0;
  b.LoopCount = 0;
  b.ActualLoopCount = 0;
  b.ImgByteLen = 0;
  for (long& d : b.Dim)
    d = 0;
  b.Data.clear();
  b.VarDat.clear();
  b.DoNotScale = 0;
  b.Header = IO_line{};
  init_conditioning(b);
  b.Dummy = {0.0f, 0};
  b.DDummy = {0.0f, 0};
  for (int k = 0; k < 3; ++k) {
    b.Offset[k] = {0.0f, 0};
    b.Center[k] = {0.0f, 0};
    b.BinSiz[k] = {1.0f, 0};
    b.PixSiz[k] = {1.0f, 0};
    b.AxisType[k] = {IO_AxisTypeDistance, 0};
  }
  b.SampleDistance = {1.0f, 0};
  b.WaveLength = {1.0f, 0};
  for (IO_float& r : b.DetRot)
    r = {0.0f, 0};
  b.Title = IO_line{};
  b.Time = IO_line{};
  b.Orientation = {1, 0};
  b.Projection = {IO_ProKelo, 0};
}

void template_header_block(long ImageNumber, long LoopCount, long ActualLoopCount,
                           size_t ImgByteLen, long* Dim, float* Data, ImgHeadBlk* pin,
                           ImgHeadBlk* pout) {
  pout->ImNum = ImageNumber;
  pout->Stream = -1;
  pout->StreamOpenMode = 0;
  pout->LoopCount = LoopCount;
  pout->ActualLoopCount = ActualLoopCount;
  pout->ImgByteLen = ImgByteLen;
  // A null Dim gives zero dimensions.
  for (int k = 0; k < 3; ++k)
    pout->Dim[k] = Dim ? Dim[k] : 0;
  // Pixels are copied only when both Data and ImgByteLen are given. The count is ImgByteLen /
  // sizeof(float): 4096 bytes give 1024 floats, and any remainder bytes are dropped.
  if (Data && ImgByteLen)
    pout->Data.assign(Data, Data + ImgByteLen / sizeof(float));
  else
    pout->Data.clear();

  pout->DoNotScale = pin->DoNotScale;
  copy_text(pout->Header, pin->Header);
  pout->Header.I = pin->Header.I ? 1 : 0;

  // Clip, factor, binning and programs of the template block do not carry over to the new image.
  init_conditioning(*pout);

  pout->Dummy = as_set(pin->Dummy);
  pout->DDummy = as_set(pin->DDummy);
  copy_text(pout->Title, pin->Title);
  pout->Title.I = pin->Title.I ? 1 : 0;
  copy_text(pout->Time, pin->Time);
  pout->Time.I = pin->Time.I ? 1 : 0;

  geo_header_copy(pin, pout);
}

// Copies all three elements of each geometry vector and all four of DetRot. Flags are made 0 or 1,
// so option-set values (-1) arrive as 1.
void geo_header_copy(ImgHeadBlk* pin, ImgHeadBlk* pout) {
  for (int k = 0; k < 3; ++k) {
    pout->Offset[k] = as_set(pin->Offset[k]);
    pout->Center[k] = as_set(pin->Center[k]);
    pout->BinSiz[k] = as_set(pin->BinSiz[k]);
    pout->PixSiz[k] = as_set(pin->PixSiz[k]);
    pout->AxisType[k] = as_set(pin->AxisType[k]);
  }
  pout->SampleDistance = as_set(pin->SampleDistance);
  pout->WaveLength = as_set(pin->WaveLength);
  for (int k = 0; k < 4; ++k)
    pout->DetRot[k] = as_set(pin->DetRot[k]);
  pout->Orientation = as_set(pin->Orientation);
  pout->Projection = as_set(pin->Projection);
}

void GeoHeaderCopy(ImgHeadBlk* ihb, int blkin, int blkout) {
  geo_header_copy(&ihb[blkin], &ihb[blkout]);
}

// Fills in and marks as set the dummy (0), its width (DDSET of the dummy) and offsets 1 and 2 (0)
// when absent. After this call write_image_header writes these keys unconditionally.
void set_output_header_defaults(ImgHeadBlk* ihb) {
  if (!ihb->Dummy.I) ihb->Dummy = {0.0f, 1};
  if (!ihb->DDummy.I) ihb->DDummy = {static_cast<float>(DDSET(ihb->Dummy.V)), 1};
  for (int k = 1; k <= 2; ++k)
    if (!ihb->Offset[k].I) ihb->Offset[k] = {0.0f, 1};
}

// Only sets the flag; in this file it is read only by template_header_block and the listing.
void DoNotScaleWith(ImgHeadBlk* ihb, int blk) {
  ihb[blk].DoNotScale = 1;
}

// Prints every field. Flagged values and the header copy are printed only when their flag is set.
void PrintImageHeaderBlock(ImgHeadBlk* pihb) {
  char prefix[32];
  std::snprintf(prefix, sizeof prefix, "ihb[% d]", pihb->blkno);
  const ImgHeadBlk& b = *pihb;
  std::printf("Image Header Block (blkno = %d)\n", b.blkno);
  std::printf("%s.I              = %d\n", prefix, b.I);
  std::printf("%s.ImNum          = %ld\n", prefix, b.ImNum);
  std::printf("%s.Stream         = %d\n", prefix, b.Stream);
  std::printf("%s.StreamOpenMode = %#lx\n", prefix, b.StreamOpenMode);
  std::printf("%s.LoopCount      = %ld\n", prefix, b.LoopCount);
  std::printf("%s.ActualLoopCount= %ld\n", prefix, b.ActualLoopCount);
  std::printf("%s.ImgByteLen     = %zu\n", prefix, b.ImgByteLen);
  std::printf("%s.Dim[0]         = %ld\n", prefix, b.Dim[0]);
  std::printf("%s.Dim[1]         = %ld\n", prefix, b.Dim[1]);
  std::printf("%s.Dim[2]         = %ld\n", prefix, b.Dim[2]);
  std::printf("%s.Data           = %p\n", prefix, static_cast<const void*>(b.Data.data()));
  std::printf("%s.VarDat         = %p\n", prefix, static_cast<const void*>(b.VarDat.data()));
  std::printf("%s.DoNotScale     = %d\n", prefix, b.DoNotScale);
  if (b.Header.I) std::printf("%s.Header.V       = %s\n", prefix, b.Header.V);
  std::printf("%s.rori           = %ld\n", prefix, b.rori);
  auto print_float = [&](const char* name, const IO_float& v) {
    if (v.I) std::printf("%s.%-15s= %g\n", prefix, name, static_cast<double>(v.V));
  };
  auto print_long = [&](const char* name, const IO_long& v) {
    if (v.I) std::printf("%s.%-15s= %ld\n", prefix, name, v.V);
  };
  auto print_line = [&](const char* name, const IO_line& v) {
    if (v.I) std::printf("%s.%-15s= %s\n", prefix, name, v.V);
  };
  print_float("MinClip", b.MinClip);
  print_float("MaxClip", b.MaxClip);
  print_float("Const", b.Const);
  print_float("Factor", b.Factor);
  if (b.Val.I)
    std::printf("%s.Val            = %s\n", prefix, b.Val.V ? b.Val.V->Name.c_str() : "");
  if (b.ErrVal.I)
    std::printf("%s.ErrVal         = %s\n", prefix, b.ErrVal.V ? b.ErrVal.V->Name.c_str() : "");
  // Name of element k of a vector member.
  auto at = [](const char* member, int k) {
    // For example, ("Bin", 0) gives "Bin[0]".
    return std::string(member) + '[' + std::to_string(k) + ']';
  };
  for (int k = 0; k < 3; ++k) {
    print_long(at("Bin", k).c_str(), b.Bin[k]);
    print_long(at("Gnaw", k).c_str(), b.Gnaw[k]);
    print_float(at("Shift", k).c_str(), b.Shift[k]);
  }
  print_float("Dummy", b.Dummy);
  print_float("DDummy", b.DDummy);
  for (int k = 0; k < 3; ++k) {
    print_float(at("Offset", k).c_str(), b.Offset[k]);
    print_float(at("Center", k).c_str(), b.Center[k]);
    print_float(at("BinSiz", k).c_str(), b.BinSiz[k]);
    print_float(at("PixSiz", k).c_str(), b.PixSiz[k]);
  }
  print_float("SampleDistance", b.SampleDistance);
  print_float("WaveLength", b.WaveLength);
  for (int k = 0; k < 4; ++k)
    print_float(at("DetRot", k).c_str(), b.DetRot[k]);
  print_line("Title", b.Title);
  print_line("Time", b.Time);
  print_long("Orientation", b.Orientation);
  print_long("Projection", b.Projection);
  for (int k = 0; k < 3; ++k)
    print_long(at("AxisType", k).c_str(), b.AxisType[k]);
}

char* ReportKeloImageError(int ExternalError) {
  return vif_report_data_error(ExternalError);
}

namespace {

// The module's message buffer: the full name of the file being worked on, or
// the text of a failure, handed to the error block. One per thread, as the
// error block it feeds.
thread_local char KeloImageMessage[IO_len];

// ---- Helpers shared by reading and writing ---------------------------------

bool no_file_access(long openmode) {
  // True when the block's mode has the DontReadWrite or the Dummy bit. Such blocks take part in
  // the loop without any file read or write.
  return openmode & (IO_DontReadWrite | IO_Dummy);
}

bool valid_orientation(long orientation) {
  // Accepts 1 to 16 inclusive; 0 or 17 is refused.
  return orientation >= 1 && orientation <= 16;
}

// Records the error value of a vif call in the error block; true on success.
bool vif_ok(int errval, int status) {
  // Only the status decides the result; the error value is recorded even when the call succeeds.
  SetKeloErrorExternal(errval, ReportKeloImageError);
  return status == vif_status_success;
}

// Puts the full name of the file of image block ib into the message buffer.
void set_file_message(const ImgBlk& ib) {
  // Falls back to the name as stored when no full name can be built from it.
  if (!filename_full(KeloImageMessage, sizeof KeloImageMessage, ib.FileName))
    std::snprintf(KeloImageMessage, sizeof KeloImageMessage, "%s", ib.FileName);
}

// Address of an image in its file.
struct ImageAddress {
  int stream;
  long number;
  // The image chain, taken from the block's Memory value.
  int chain;
};

// Result of reading one header key: absent (not an error), read, or failed.
enum class KeyRead { Absent, Read, Failed };

// Classifies the result of a vif header reader (found: its return value):
// only a missing key or image counts as absent, any other failure as failed.
KeyRead key_result(int found, int errval, int status) {
  // Example: status not success, found 0 and CouldNotFindSymbol → Absent; the same with any other
  // error value → Failed; success with found 0 → Absent.
  SetKeloErrorExternal(errval, ReportKeloImageError);
  if (status == vif_status_success) return found ? KeyRead::Read : KeyRead::Absent;
  const bool missing = errval == CouldNotFindSymbol || errval == CouldNotFindHeader;
  return !found && missing ? KeyRead::Absent : KeyRead::Failed;
}

// The member changes only on Read. An absent key keeps the default and flag 0 that
// init_header_block set.
KeyRead read_float_key(const ImageAddress& a, const char* key, IO_float& member) {
  int errval = 0, status = vif_status_success;
  float value = 0.0f;
  const int found =
      vif_read_header_float(a.stream, a.number, a.chain, key, &value, &errval, &status);
  const KeyRead result = key_result(found, errval, status);
  if (result == KeyRead::Read) member = {value, 1};
  return result;
}

KeyRead read_long_key(const ImageAddress& a, const char* key, IO_long& member) {
  int errval = 0, status = vif_status_success;
  long value = 0;
  const int found =
      vif_read_header_long(a.stream, a.number, a.chain, key, &value, &errval, &status);
  const KeyRead result = key_result(found, errval, status);
  if (result == KeyRead::Read) member = {value, 1};
  return result;
}

KeyRead read_line_key(const ImageAddress& a, const char* key, char (&line)[IO_len]) {
  int errval = 0, status = vif_status_success;
  // Zeroed so the full-buffer copy below always carries a terminated string.
  char value[IO_len] = {};
  const int found = vif_read_header_line(a.stream, a.number, a.chain, key, value, &errval, &status);
  const KeyRead result = key_result(found, errval, status);
  if (result == KeyRead::Read) std::memcpy(line, value, sizeof line);
  return result;
}

KeyRead read_text_key(const ImageAddress& a, const char* key, IO_line& member) {
  const KeyRead result = read_line_key(a, key, member.V);
  if (result == KeyRead::Read) member.I = 1;
  return result;
}

// A projection or axis-type word converted by convert.
KeyRead read_code_key(const ImageAddress& a, const char* key, IO_long& member,
                      long (*convert)(const char*)) {
  // The converter's result is taken as is, without a range check.
  char text[IO_len];
  const KeyRead result = read_line_key(a, key, text);
  if (result == KeyRead::Read) member = {convert(text), 1};
  return result;
}

// Reads the header keys of an image into b; false with status 100 and the key
// as message when a key is present but cannot be read.
bool read_header_keys(const ImageAddress& a, ImgHeadBlk& b, int* pstatus) {
  struct FloatKey {
    const char* key;
    IO_float* member;
  };
  // Keys are read in this order. The first key that fails stops the reading, and later keys keep
  // their defaults.
  const FloatKey float_keys[] = {{KDummy, &b.Dummy},
                                 {KDDummy, &b.DDummy},
                                 {KOffset_1, &b.Offset[1]},
                                 {KOffset_2, &b.Offset[2]},
                                 {KCenter_1, &b.Center[1]},
                                 {KCenter_2, &b.Center[2]},
                                 {KBinSiz_1, &b.BinSiz[1]},
                                 {KBinSiz_2, &b.BinSiz[2]},
                                 {KPixSiz_1, &b.PixSiz[1]},
                                 {KPixSiz_2, &b.PixSiz[2]},
                                 {KSampleDistance, &b.SampleDistance},
                                 {KWaveLength, &b.WaveLength},
                                 {KDetRot_1, &b.DetRot[1]},
                                 {KDetRot_2, &b.DetRot[2]},
                                 {KDetRot_3, &b.DetRot[3]}};
  auto fail = [&](const char* key) {
    SetKeloErrorMessage(key);
    *pstatus = ExternalErrorReport;
    return false;
  };
  for (const FloatKey& k : float_keys)
    if (read_float_key(a, k.key, *k.member) == KeyRead::Failed) return fail(k.key);
  if (read_text_key(a, KTitle, b.Title) == KeyRead::Failed) return fail(KTitle);
  if (read_text_key(a, KTime, b.Time) == KeyRead::Failed) return fail(KTime);
  // Only read here; read_image_header checks the range after the options are applied.
  if (read_long_key(a, KOrientation, b.Orientation) == KeyRead::Failed) return fail(KOrientation);
  if (read_code_key(a, KProjection, b.Projection, strtopro) == KeyRead::Failed)
    return fail(KProjection);
  if (read_code_key(a, KAxisType_1, b.AxisType[1], strtoaxis) == KeyRead::Failed)
    return fail(KAxisType_1);
  if (read_code_key(a, KAxisType_2, b.AxisType[2], strtoaxis) == KeyRead::Failed)
    return fail(KAxisType_2);
  return true;
}

// ---- Options of an image block ----------------------------------------------

// Evaluates option texts of block blkno with key replacement.
struct OptionReader {
  CmdBlk* pcb;
  ImgBlk* ib;
  long* num;
  int blkno;
  // Shared with the caller, so every failure of an option ends up in the caller's status.
  int* pstatus;

  bool ok() const { return *pstatus == Success; }

  // Sets member from a float option text when the option is given.
  template <class Option> bool float_option(const Option& option, IO_float& member) {
    if (!option.I) return true;
    const float value = floatkeyvalue(option.V, pcb, ib, num, blkno, pstatus);
    if (!ok()) return false;
    // Flag -1 marks a value that came from an option, where a header read sets 1. This lets copies
    // and writers tell the two apart until as_set makes them 1.
    member = {value, -1};
    return true;
  }
  template <class Option> bool long_option(const Option& option, IO_long& member) {
    if (!option.I) return true;
    const long value = longkeyvalue(option.V, pcb, ib, num, blkno, pstatus);
    if (!ok()) return false;
    member = {value, -1};
    return true;
  }
  // A text option through line key replacement with npar.
  bool line_option(const IO_line& option, long npar, IO_line& member) {
    if (!option.I) return true;
    // Written straight into the member's buffer; the flag is set only when the replacement
    // succeeds.
    linekeyvalue(member.V, sizeof member.V, option.V, npar, pcb, ib, num, blkno, pstatus);
    if (!ok()) return false;
    member.I = -1;
    return true;
  }
  // Compiles a value or variance program from an option text.
  bool program_option(const IO_flexp& option, const char* name, int nvar, const char* var1,
                      const char* var2, IO_prog& member) {
    // The text is key-replaced, then comments and spaces are removed. It is then compiled with one
    // variable (the value name) or two (value and error names).
    if (!option.I) return true;
    char text[IO_len];
    linekeyvalue(text, sizeof text, option.V, 1, pcb, ib, num, blkno, pstatus);
    if (!ok()) return false;
    EditLine(EditCutComment + EditRemoveSpace, text);
    int errval = NumSuccess;
    NumProg* program = nvar == 1 ? num_str2prog(name, text, nullptr, &errval, 1, var1)
                                 : num_str2prog(name, text, nullptr, &errval, 2, var1, var2);
    if (errval != NumSuccess || !program) {
      *pstatus = errval != NumSuccess ? errval2status(errval) : Failed;
      SetKeloErrorMessage(option.V);
      return false;
    }
    member = {program, -1};
    return true;
  }
};

} // namespace

// Returns the calling thread's buffer; each thread sees its own text.
char* kelo_image_message() {
  return KeloImageMessage;
}

// Lays the options of image block blkno over the header values in ihb[blkno], in a fixed order.
// The first failing option returns, and the options before it stay applied. read_image_header and
// new_image_header call this after filling from the file or a template, so options override both.
void balance_header_block(CmdBlk* pcb, int blkno, long* num, ImgBlk* ib, ImgHeadBlk* ihb,
                          int* pstatus) {
  *pstatus = Success;
  ImgHeadBlk& b = ihb[blkno];
  const ImgBlk& o = ib[blkno];
  OptionReader r{pcb, ib, num, blkno, pstatus};

  char valname[32], errname[32];
  if (blkno == 0) {
    std::snprintf(valname, sizeof valname, "oval");
    std::snprintf(errname, sizeof errname, "oerr");
  } else {
    // Block 3 gives the program variable names "i3val" and "i3err"; the output block uses "oval"
    // and "oerr".
    std::snprintf(valname, sizeof valname, "i%uval", static_cast<unsigned>(blkno));
    std::snprintf(errname, sizeof errname, "i%uerr", static_cast<unsigned>(blkno));
  }

  // Without num the image number stays as it was.
  b.ImNum = num ? num[blkno] : b.ImNum;
  b.Stream = o.Stream;
  b.StreamOpenMode = o.StreamOpenMode;

  // All three dimension elements, element 0 included, can be given by option with key replacement.
  for (int k = 0; k < 3; ++k) {
    if (!o.Dim[k].I) continue;
    const long value = longkeyvalue(o.Dim[k].V, pcb, ib, num, blkno, pstatus);
    if (!r.ok()) return;
    b.Dim[k] = value;
  }

  if (!r.float_option(o.MinClip, b.MinClip) || !r.float_option(o.MaxClip, b.MaxClip) ||
      !r.float_option(o.Const, b.Const) || !r.float_option(o.Factor, b.Factor))
    return;
  if (!r.program_option(o.Val, valname, 1, valname, nullptr, b.Val)) return;
  if (!r.program_option(o.ErrVal, errname, 2, valname, errname, b.ErrVal)) return;

  for (int k = 0; k < 3; ++k)
    if (!r.long_option(o.Bin[k], b.Bin[k]) || !r.long_option(o.Gnaw[k], b.Gnaw[k])) return;

  // Only the output block takes Shift, and it comes from the command block, not from the image
  // block.
  if (blkno == 0)
    for (int k = 0; k < 3; ++k)
      if (!r.float_option(pcb->Shift[k], b.Shift[k])) return;

  // Dummy defaults: a tolerance never below DDSET of the dummy.
  if (!b.Dummy.I) {
    b.Dummy = {0.0f, 1};
    b.DDummy = {0.1f, 1};
  }
  // A header width below DDSET of the dummy is raised to it. Without a header dummy, the dummy
  // becomes 0 with width 0.1, raised to DDSET(0) if that is larger.
  const float ddset = static_cast<float>(DDSET(b.Dummy.V));
  if (b.DDummy.I)
    b.DDummy.V = std::max(b.DDummy.V, ddset);
  else
    b.DDummy = {ddset, 1};

  // A dummy option also resets the width to DDSET of the new dummy, so a header width is never
  // paired with an option dummy. A width option, evaluated next, can still replace it.
  if (o.Dummy.I) {
    const float value = floatkeyvalue(o.Dummy.V, pcb, ib, num, blkno, pstatus);
    if (!r.ok()) return;
    b.Dummy = {value, -1};
    b.DDummy = {static_cast<float>(DDSET(value)), -1};
  }
  if (!r.float_option(o.DDummy, b.DDummy)) return;
  // Checked only when the width comes from an option; the negated comparison also catches a NaN.
  // The message names the option as -o… for the output and -i2… for block 2.
  if (o.DDummy.I && !(b.DDummy.V >= 0.0f)) {
    const std::string prefix = blkno == 0 ? "o" : "i" + std::to_string(blkno);
    std::fprintf(stderr,
                 "ERROR: The option -%s%s %s gives the dummy width %g: it cannot be negative\n",
                 prefix.c_str(), SDDummy, o.DDummy.V, static_cast<double>(b.DDummy.V));
    *pstatus = OutOfRange;
    return;
  }

  // Offsets still unset after the header read become 0 and count as given.
  for (IO_float& offset : b.Offset)
    if (!offset.I) offset = {0.0f, 1};

  for (int k = 0; k < 3; ++k) {
    if (!r.float_option(o.Offset[k], b.Offset[k]) || !r.float_option(o.Center[k], b.Center[k]) ||
        !r.float_option(o.BinSiz[k], b.BinSiz[k]) || !r.float_option(o.PixSiz[k], b.PixSiz[k]))
      return;
    // The axis type option is taken as its value, without key replacement.
    if (o.AxisType[k].I) b.AxisType[k] = {o.AxisType[k].V, -1};
  }

  if (!r.float_option(o.SampleDistance, b.SampleDistance) ||
      !r.float_option(o.WaveLength, b.WaveLength))
    return;
  for (int k = 0; k < 4; ++k)
    if (!r.float_option(o.DetRot[k], b.DetRot[k])) return;

  // Title and Time use key replacement with npar 0.
  if (!r.line_option(o.Title, 0, b.Title) || !r.line_option(o.Time, 0, b.Time)) return;

  if (!r.long_option(o.Orientation, b.Orientation)) return;
  // rori follows only an orientation option; otherwise it keeps the 1 from init_conditioning.
  if (o.Orientation.I) b.rori = b.Orientation.V;

  if (o.Projection.I) b.Projection = {o.Projection.V, -1};
}

// Same as balance_header_block with ib and blkno in the C argument order.
void BalanceHeaderBlock(CmdBlk* pcb, ImgBlk* ib, int blkno, long* num, ImgHeadBlk* ihb,
                        int* pstatus) {
  balance_header_block(pcb, blkno, num, ib, ihb, pstatus);
}

// Returns 0 only when the image is not in the file, so the caller can treat it as missing. Every
// other outcome, errors included, returns 1 with the reason in *pstatus. Blocks without file
// access skip the file and get only defaults and options.
int read_image_header(CmdBlk* pcb, ImgBlk* ib, int blkno, long* num, ImgHeadBlk* ihb,
                      int* pstatus) {
  *pstatus = Success;
  init_header_block(ihb, blkno);
  ImgHeadBlk& b = ihb[blkno];
  const ImgBlk& o = ib[blkno];
  b.ImNum = num[blkno];
  b.ImgByteLen = 0;
  b.Data.clear();

  if (!no_file_access(o.StreamOpenMode)) {
    if (o.Stream < 0) {
      *pstatus = FileMustBeOpened;
      return 0;
    }
    const ImageAddress a{o.Stream, b.ImNum, static_cast<int>(o.Memory.V)};
    int errval = 0, status = vif_status_success;

    if (pcb->PassHeader.V) {
      // The whole header is read into a named header "i<blkno>", "i1" for block 1. The name is
      // kept in b.Header for write_image_header to copy into the output.
      std::snprintf(b.Header.V, sizeof b.Header.V, "i%u", static_cast<unsigned>(blkno));
      vif_new_header(b.Header.V);
      b.Header.I = 1;
      vif_read_header(a.stream, a.number, a.chain, b.Header.V, &errval, &status);
      if (!vif_ok(errval, status)) {
        SetKeloErrorMessage(b.Header.V);
        *pstatus = ExternalErrorReport;
        // A missing image stays a missing image when its header is passed on.
        return errval == CouldNotFindHeader ? 0 : 1;
      }
    }

    std::vector<long> dim = {2, 0, 0};
    vif_read_data_dimension(a.stream, a.number, a.chain, &dim, nullptr, &errval, &status);
    if (!vif_ok(errval, status)) {
      // Dimensions are cleared so no stale size from an earlier image is used.
      for (long& d : b.Dim)
        d = 0;
      *pstatus = ExternalErrorReport;
      // Only an image that is not in the file is missing; one that is there
      // but cannot be read (damaged, unreadable dimensions) is an error.
      return errval == CouldNotFindHeader ? 0 : 1;
    }
    for (int k = 0; k < 3; ++k)
      b.Dim[k] = dim[k];

    // The image exists, so a failing key still returns 1; read_header_keys has set the status and
    // message.
    if (!read_header_keys(a, b, pstatus)) return 1;
    // A negative width would make no pixel a dummy and let the masked
    // values through as data. An option that sets the dummy or its width
    // replaces the header's.
    if (b.DDummy.I && !(b.DDummy.V >= 0.0f) && !ib[blkno].Dummy.I && !ib[blkno].DDummy.I) {
      std::fprintf(stderr,
                   "ERROR: %s = %g in the header of image %ld of %s: a dummy width cannot be "
                   "negative\n",
                   KDDummy, static_cast<double>(b.DDummy.V), a.number, ib[blkno].FileName);
      *pstatus = OutOfRange;
      return 1;
    }

    // The history of input 1 goes into the run's history; an image without
    // history lines is no error.
    if (blkno == 1)
      vif_read_header_history(a.stream, a.number, a.chain, KeloHistoryKey, &errval, &status);
    *pstatus = Success;
  }

  // Options are applied after the header keys, so every given option overrides the file.
  balance_header_block(pcb, blkno, num, ib, ihb, pstatus);
  if (*pstatus != Success) return 1;
  // Checked after the options, so an orientation option can replace an invalid header value.
  if (!valid_orientation(b.Orientation.V)) *pstatus = InvalidOrientation;
  return 1;
}

// Steps run in order: reset, template, options, InitFunction, orientation check, then the file
// checks. The first failure returns. The image is marked present (I = 1) only past the protection
// checks.
void new_image_header(CmdBlk* pcb, ImgBlk* ib, int blkno, long* num, ImgHeadBlk* ihb,
                      ImgHeadBlk* templ, KeloImageFunction InitFunction, int* pstatus) {
  *pstatus = Success;
  const ImgBlk& o = ib[blkno];
  // Failure messages and the error block then name the output file.
  set_file_message(o);
  const int ImageChain = static_cast<int>(o.Memory.V);
  const long ImageNumber = num[blkno];

  init_header_block(ihb, blkno);
  ImgHeadBlk& b = ihb[blkno];
  // The template gives the dimensions and geometry but no pixels and zero loop counts.
  if (templ) template_header_block(ImageNumber, 0, 0, 0, templ->Dim, nullptr, templ, &b);

  balance_header_block(pcb, blkno, num, ib, ihb, pstatus);
  if (*pstatus != Success) return;
  if (InitFunction) {
    InitFunction(pcb, num, ihb, pstatus);
    if (*pstatus != Success) return;
  }
  if (!valid_orientation(b.Orientation.V)) {
    *pstatus = InvalidOrientation;
    return;
  }

  b.Stream = o.Stream;
  b.StreamOpenMode = o.StreamOpenMode;
  // A protected file is refused before its stream is touched.
  if (b.StreamOpenMode & IO_FileProtect) {
    *pstatus = FileProtected;
    return;
  }
  // A dummy or no-access output counts as present without any file work.
  if (no_file_access(b.StreamOpenMode)) {
    b.I = 1;
    return;
  }
  // Without a stream the block stays absent (I 0) with status Success.
  if (b.Stream < 0) return;

  int errval = 0, status = vif_status_success;
  const int exists = vif_test_header(b.Stream, ImageNumber, ImageChain, &errval, &status);
  if (!vif_ok(errval, status)) {
    *pstatus = ExternalErrorReport;
    return;
  }
  // An existing image is refused only with IO_ImageProtect; otherwise it is written over.
  if (exists && (b.StreamOpenMode & IO_ImageProtect)) {
    message_printf(
        MessageLevel::Error,
        "ERROR: Image %ld exists already in %s and is protected. To replace the whole file, "
        "write it new with -omod n; to add images, give output numbers that are not used "
        "(-ofst <first>); -omod a overwrites single images.\n",
        ImageNumber, o.FileName);
    *pstatus = ImageProtected;
    return;
  }
  // Marked present before the header copy, so a failed copy leaves the block marked with the error
  // status.
  b.I = 1;
  if (templ && templ->Header.I) {
    // The keys copied from the input header go into the new image first. write_image_header later
    // overwrites or removes those that the image's own values contradict.
    vif_write_header(b.Stream, ImageNumber, ImageChain, templ->Header.V, &errval, &status);
    if (!vif_ok(errval, status)) {
      SetKeloErrorMessage(templ->Header.V);
      *pstatus = ExternalErrorReport;
    }
  }
}

// Sets the error context to the output file name before creating the header.
void NewImageHeader(CmdBlk* pcb, ImgBlk* ib, int blkno, long* num, ImgHeadBlk* ihb,
                    ImgHeadBlk* templ, KeloImageFunction InitFunction, int* pstatus) {
  set_file_message(ib[blkno]);
  SetKeloError(ModuleName, "NewImageHeader", KeloImageMessage);
  new_image_header(pcb, ib, blkno, num, ihb, templ, InitFunction, pstatus);
}

namespace {

// Writes the keys of one image in the order of the key table.
class HeaderWriter {
public:
  // Each call writes one key and reports through done, so a caller can stop at the first failure.
  HeaderWriter(int stream, long number, int chain, int* pErrorValue, int* pstatus)
      : a_{stream, number, chain}, perr_(pErrorValue), pstatus_(pstatus) {}

  bool line(const char* key, const char* value) {
    int errval = 0, status = vif_status_success;
    vif_write_header_line(a_.stream, a_.number, a_.chain, key, value, &errval, &status);
    return done(key, errval, status);
  }
  bool flt(const char* key, float value) {
    int errval = 0, status = vif_status_success;
    vif_write_header_float(a_.stream, a_.number, a_.chain, key, value, &errval, &status);
    return done(key, errval, status);
  }
  bool unit(const char* key, float value, const char* unit) {
    int errval = 0, status = vif_status_success;
    vif_write_header_unit(a_.stream, a_.number, a_.chain, key, value, unit, &errval, &status);
    return done(key, errval, status);
  }
  bool lng(const char* key, long value) {
    int errval = 0, status = vif_status_success;
    vif_write_header_long(a_.stream, a_.number, a_.chain, key, value, &errval, &status);
    return done(key, errval, status);
  }
  // Removes a key that the header copy copied into the image.
  bool remove_copied(const char* header, const char* key) {
    int errval = 0, status = vif_status_success;
    const char* value = nullptr;
    // A key that the header copy does not hold is left alone and counts as success without
    // touching the status.
    if (!vif_search_header_element(header, key, &value, &errval, &status)) return true;
    vif_delete_key(a_.stream, a_.number, a_.chain, key, &errval, &status);
    return done(key, errval, status);
  }
  const ImageAddress& address() const { return a_; }

private:
  // Passes the error value to the caller and records it. Success resets the status; failure makes
  // the key the message with ExternalErrorReport.
  bool done(const char* key, int errval, int status) {
    if (perr_) *perr_ = errval;
    SetKeloErrorExternal(errval, ReportKeloImageError);
    if (status == vif_status_success) {
      *pstatus_ = Success;
      return true;
    }
    SetKeloErrorMessage(key);
    *pstatus_ = ExternalErrorReport;
    return false;
  }

  ImageAddress a_;
  int* perr_;
  int* pstatus_;
};

} // namespace

// Writes the keys in a fixed order and stops at the first failing write, with the status and
// message set by done. The version key comes first.
void write_image_header(int stream, int ImageChain, ImgHeadBlk* pihb, int* pErrorValue,
                        int* pstatus) {
  *pstatus = Success;
  ImgHeadBlk& b = *pihb;
  // Dummy, its width and offsets 1 and 2 become set here, so they are written for every image.
  set_output_header_defaults(pihb);
  HeaderWriter w(stream, b.ImNum, ImageChain, pErrorValue, pstatus);
  const bool copy = b.Header.I != 0;

  // A key is written when wanted; a key of the header copy that is not
  // written is removed, so that no copied value contradicts the image.
  auto put_float = [&](const char* key, const IO_float& v, bool wanted) {
    // Otherwise, without a header copy nothing is done; with one, the copied key is deleted.
    if (wanted) return w.flt(key, v.V);
    return !copy || w.remove_copied(b.Header.V, key);
  };
  auto put_code = [&](const char* key, bool wanted, const char* text) {
    if (wanted) return w.line(key, text);
    return !copy || w.remove_copied(b.Header.V, key);
  };

  if (!w.line(KKeloDataVersion, KELODATAVERSION)) return;
  if (!put_float(KDummy, b.Dummy, b.Dummy.I) || !put_float(KDDummy, b.DDummy, b.DDummy.I) ||
      !put_float(KOffset_1, b.Offset[1], b.Offset[1].I) ||
      !put_float(KOffset_2, b.Offset[2], b.Offset[2].I) ||
      !put_float(KCenter_1, b.Center[1], b.Center[1].I) ||
      !put_float(KCenter_2, b.Center[2], b.Center[2].I))
    return;

  // Both bin sizes are written as soon as one of them is not 1.
  const bool binsize_not_one = !(b.BinSiz[1].V == 1.0f) || !(b.BinSiz[2].V == 1.0f);
  // Example: BinSiz 2 and 1, both unset → both written; 1 and 1 unset → neither, and copied keys
  // are deleted.
  if (!put_float(KBinSiz_1, b.BinSiz[1], b.BinSiz[1].I || binsize_not_one) ||
      !put_float(KBinSiz_2, b.BinSiz[2], b.BinSiz[2].I || binsize_not_one))
    return;

  if (!put_float(KPixSiz_1, b.PixSiz[1], b.PixSiz[1].I) ||
      !put_float(KPixSiz_2, b.PixSiz[2], b.PixSiz[2].I) ||
      !put_float(KSampleDistance, b.SampleDistance, b.SampleDistance.I) ||
      !put_float(KWaveLength, b.WaveLength, b.WaveLength.I))
    return;

  // Element 0 is unused; the three rotations are written with the unit "deg".
  const char* detrot_keys[4] = {nullptr, KDetRot_1, KDetRot_2, KDetRot_3};
  for (int k = 1; k <= 3; ++k) {
    const bool ok = b.DetRot[k].I ? w.unit(detrot_keys[k], b.DetRot[k].V, "deg")
                                  : (!copy || w.remove_copied(b.Header.V, detrot_keys[k]));
    if (!ok) return;
  }

  // Unlike the geometry keys, an unset Title or Time is not deleted from a header copy.
  if (b.Title.I && !w.line(KTitle, b.Title.V)) return;
  if (b.Time.I && !w.line(KTime, b.Time.V)) return;

  // Default orientation, projection and axis types are written only over a
  // header copy, where they override the copied keys.
  auto beyond_default = [&](const IO_long& v) { return v.I && (v.V > 1 || copy); };
  // Orientation 1 set without a copy is not written, and with a copy it is written. Orientation 3
  // set is always written. An unwritten key is deleted from a copy.
  if (beyond_default(b.Orientation) ? !w.lng(KOrientation, b.Orientation.V)
                                    : (copy && !w.remove_copied(b.Header.V, KOrientation)))
    return;
  if (!put_code(KProjection, beyond_default(b.Projection), protostr(b.Projection.V)) ||
      !put_code(KAxisType_1, beyond_default(b.AxisType[1]), axistostr(b.AxisType[1].V)) ||
      !put_code(KAxisType_2, beyond_default(b.AxisType[2]), axistostr(b.AxisType[2].V)))
    return;

  // The history is written when there is one; its failure is no error.
  int errval = 0, status = vif_status_success;
  // The outcome of the history write is ignored: error value and status are set to success
  // afterwards.
  vif_write_header_history(stream, b.ImNum, ImageChain, KeloHistoryKey, &errval, &status);
  if (pErrorValue) *pErrorValue = RoutineSucceeded;
  *pstatus = Success;
}

namespace {

// The block's file address for the single-key routines.
ImageAddress block_address(CmdBlk* pcb, int blkno, const ImgHeadBlk& b) {
  // Chain 1 is used when there is no command block, no image blocks, or blkno lies beyond them.
  const long memory = pcb && pcb->ib && blkno < pcb->ImgBlkLen ? pcb->ib[blkno].Memory.V : 1;
  return {b.Stream, b.ImNum, static_cast<int>(memory)};
}

// Reads one key with reader; 1 when found, 0 when absent or on failure.
template <typename Reader>
int read_single_key(const char* routine, CmdBlk* pcb, int blkno, ImgHeadBlk* ihb,
                    const char* keyword, int* pstatus, Reader reader) {
  // A block without file access gives 0 without touching the file. A failure also gives 0, with
  // ExternalErrorReport, so callers must check the status to tell absent from failed.
  SetKeloError(ModuleName, routine, keyword);
  *pstatus = Success;
  const ImgHeadBlk& b = ihb[blkno];
  if (no_file_access(b.StreamOpenMode)) return 0;
  const ImageAddress a = block_address(pcb, blkno, b);
  int errval = 0, status = vif_status_success;
  const int found = reader(a, &errval, &status);
  switch (key_result(found, errval, status)) {
  case KeyRead::Read:
    return 1;
  case KeyRead::Absent:
    return 0;
  case KeyRead::Failed:
    break;
  }
  *pstatus = ExternalErrorReport;
  return 0;
}

// Writes one key with writer into a block that holds an image.
template <typename Writer>
void write_single_key(const char* routine, CmdBlk* pcb, int blkno, ImgHeadBlk* ihb,
                      const char* keyword, int* pstatus, Writer writer) {
  SetKeloError(ModuleName, routine, keyword);
  *pstatus = Success;
  const ImgHeadBlk& b = ihb[blkno];
  // Needs a block marked as holding an image. A block without file access returns Success with
  // nothing written.
  if (!b.I) {
    *pstatus = HeaderNotInitialized;
    return;
  }
  if (no_file_access(b.StreamOpenMode)) return;
  const ImageAddress a = block_address(pcb, blkno, b);
  int errval = 0, status = vif_status_success;
  writer(a, &errval, &status);
  if (!vif_ok(errval, status)) *pstatus = ExternalErrorReport;
}

} // namespace

int ReadHeaderLong(CmdBlk* pcb, int blkno, ImgHeadBlk* ihb, const char* keyword, long* value,
                   int* pstatus) {
  return read_single_key("ReadHeaderLong", pcb, blkno, ihb, keyword, pstatus,
                         [&](const ImageAddress& a, int* e, int* s) {
                           return vif_read_header_long(a.stream, a.number, a.chain, keyword, value,
                                                       e, s);
                         });
}

int ReadHeaderFloat(CmdBlk* pcb, int blkno, ImgHeadBlk* ihb, const char* keyword, float* value,
                    int* pstatus) {
  return read_single_key("ReadHeaderFloat", pcb, blkno, ihb, keyword, pstatus,
                         [&](const ImageAddress& a, int* e, int* s) {
                           return vif_read_header_float(a.stream, a.number, a.chain, keyword, value,
                                                        e, s);
                         });
}

int ReadHeaderLine(CmdBlk* pcb, int blkno, ImgHeadBlk* ihb, const char* keyword, char* value,
                   int* pstatus) {
  return read_single_key("ReadHeaderLine", pcb, blkno, ihb, keyword, pstatus,
                         [&](const ImageAddress& a, int* e, int* s) {
                           return vif_read_header_line(a.stream, a.number, a.chain, keyword, value,
                                                       e, s);
                         });
}

void WriteHeaderLong(CmdBlk* pcb, int blkno, ImgHeadBlk* ihb, const char* keyword, long value,
                     int* pstatus) {
  write_single_key("WriteHeaderLong", pcb, blkno, ihb, keyword, pstatus,
                   [&](const ImageAddress& a, int* e, int* s) {
                     vif_write_header_long(a.stream, a.number, a.chain, keyword, value, e, s);
                   });
}

void WriteHeaderFloat(CmdBlk* pcb, int blkno, ImgHeadBlk* ihb, const char* keyword, float value,
                      int* pstatus) {
  write_single_key("WriteHeaderFloat", pcb, blkno, ihb, keyword, pstatus,
                   [&](const ImageAddress& a, int* e, int* s) {
                     vif_write_header_float(a.stream, a.number, a.chain, keyword, value, e, s);
                   });
}

void WriteHeaderUnit(CmdBlk* pcb, int blkno, ImgHeadBlk* ihb, const char* keyword, float value,
                     const char* unit, int* pstatus) {
  write_single_key("WriteHeaderUnit", pcb, blkno, ihb, keyword, pstatus,
                   [&](const ImageAddress& a, int* e, int* s) {
                     vif_write_header_unit(a.stream, a.number, a.chain, keyword, value, unit, e, s);
                   });
}

void WriteHeaderLine(CmdBlk* pcb, int blkno, ImgHeadBlk* ihb, const char* keyword,
                     const char* value, int* pstatus) {
  write_single_key("WriteHeaderLine", pcb, blkno, ihb, keyword, pstatus,
                   [&](const ImageAddress& a, int* e, int* s) {
                     vif_write_header_line(a.stream, a.number, a.chain, keyword, value, e, s);
                   });
}

void WriteHeader(CmdBlk* pcb, int blkno, ImgHeadBlk* ihb, const char* header_key, int* pstatus) {
  write_single_key("WriteHeader", pcb, blkno, ihb, header_key, pstatus,
                   [&](const ImageAddress& a, int* e, int* s) {
                     vif_write_header(a.stream, a.number, a.chain, header_key, e, s);
                   });
}

// Sizes from the file, overridden by dimension options. The file is read only when not both
// options are given. A failed file read is only recorded in the error block, and a size that
// neither source gives stays -1.
void ReadImageDimension(CmdBlk* pcb, ImgBlk* ib, int blkno, long* num, long* pDim_1, long* pDim_2,
                        int* pstatus) {
  SetKeloError(ModuleName, "ReadImageDimension", nullptr);
  *pstatus = Success;
  long dim[3] = {2, -1, -1};
  const ImgBlk& o = ib[blkno];
  const bool both_options = o.Dim[1].I && o.Dim[2].I;
  if (!both_options && o.Stream >= 0 && !no_file_access(o.StreamOpenMode)) {
    // Without num the dimensions of image 1 are read.
    const long number = num ? num[blkno] : 1;
    std::vector<long> filedim = {2, 0, 0};
    int errval = 0, status = vif_status_success;
    vif_read_data_dimension(o.Stream, number, static_cast<int>(o.Memory.V), &filedim, nullptr,
                            &errval, &status);
    SetKeloErrorExternal(errval, ReportKeloImageError);
    if (status == vif_status_success) {
      dim[1] = filedim[1];
      dim[2] = filedim[2];
    }
  }
  for (int k = 1; k <= 2; ++k) {
    if (!o.Dim[k].I) continue;
    const long value = longkeyvalue(o.Dim[k].V, pcb, ib, num, blkno, pstatus);
    // A failing option returns before the outputs are written, so they keep their old values.
    if (*pstatus != Success) return;
    dim[k] = value;
  }
  *pDim_1 = dim[1];
  *pDim_2 = dim[2];
}
