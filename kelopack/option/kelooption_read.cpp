// KeloOption, reading: the command-line parser that fills the command block
// and the image blocks from the leading options, the scanners that turn one
// parameter word into a value, the file and image numbers that follow a file
// name, and the positional arguments taken one by one after the options,
// from the command line or at a prompt.
//
// The argument index (*pcb->parg_no) always names the last argv entry
// consumed; entry 0 is the program name, so the first word examined is
// argv[1]. Every routine below reads argv[i] only for i <= argc, where
// argv[argc] is the terminating null.
#include "ascii.hpp"
#include "kelooption.hpp"
#include "kelooption_table.hpp"

#include "keloerror.hpp"
#include "keloexpression.hpp"
#include "keloinput.hpp"

#include "filename.hpp"
#include "ipol.hpp"
#include "reference.hpp"
#include "vifio_history.hpp"
#include "vifio_types.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr char ModuleName[] = "KeloOption";

bool is_wildcard(const char* s) {
  return std::strcmp(s, WildCard) == 0;
}

using ascii::to_lower;

void to_lower_in_place(char* s) {
  for (; *s; ++s)
    *s = to_lower(*s);
}

bool equal_ignoring_case(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b)
    if (to_lower(*a) != to_lower(*b)) return false;
  return *a == *b;
}

// Copies a text value whole (at most IO_len - 1 characters).
void store_text(char* destination, const char* source) {
  CopyLine(source, destination, IO_len, 0);
}

// Code of a word in a table of words, or -1: the word compared whole, as it
// is (code_of) or without regard to case (code_of_any_case).
template <std::size_t N> long code_of(const char* s, const CodeWord (&table)[N]) {
  for (const CodeWord& w : table)
    if (std::strcmp(s, w.word) == 0) return w.code;
  return -1;
}

template <std::size_t N> long code_of_any_case(const char* s, const CodeWord (&table)[N]) {
  for (const CodeWord& w : table)
    if (equal_ignoring_case(s, w.word)) return w.code;
  return -1;
}

// ----- options -----

// The next parameter word; the index is advanced first, so the word counts as
// consumed whatever the scan makes of it. Null at the end of the arguments.
char* next_word(char** ps, int* pc) {
  return ps[++*pc];
}

using option_table::Action;
using option_table::OptionRow;
using option_table::RecordRef;
using option_table::row_of_entry;

// Scans the next word into a record of an option of parameter type ptyp (a
// flag takes no word); a stored value gets I = the sign. True when a value
// was stored.
template <class Block>
bool store_word(const OptionRow<Block>& row, const RecordRef<false>& r, char** ps, int* pc,
                int sign, int* pstatus) {
  if (row.ptyp == IO_TypeFlag) {
    *r.lng = sign > 0 ? 1 : 0;
    *r.set = sign;
    *pstatus = Success;
    return true;
  }
  char* word = next_word(ps, pc);
  int stored = 0;
  switch (row.ptyp) {
  case IO_TypeLine:
    stored = ScanLine(word, r.text, pstatus);
    break;
  case IO_TypeFlexp:
    stored = row.empty_word ? ScanLine(word, r.text, pstatus) : ScanFlExp(word, r.text, pstatus);
    break;
  case IO_TypeLvexp:
    stored = row.empty_word ? ScanLine(word, r.text, pstatus) : ScanLvExp(word, r.text, pstatus);
    break;
  case IO_TypeLong:
    stored = ScanLong(word, r.lng, pstatus);
    break;
  case IO_TypeFloat:
    stored = ScanFloat(word, r.flt, pstatus);
    break;
  case IO_TypeMode:
    stored = ScanMode(word, r.lng, pstatus);
    break;
  case IO_TypeRSys:
    stored = ScanSys(word, r.lng, pstatus);
    break;
  case IO_TypePro:
    stored = ScanPro(word, r.lng, pstatus);
    break;
  case IO_TypeAxis:
    stored = ScanAxis(word, r.lng, pstatus);
    break;
  default:
    break;
  }
  if (stored) *r.set = sign;
  return stored != 0;
}

// The words of table entry opt_no into its records: the one slot of a
// group, or the elements of the member in turn; a failing word stops, the
// elements before it keep their new values. True when the last scan stored
// a value.
template <class Block>
bool store_words(const OptionRow<Block>& row, Block& block, int opt_no, char** ps, int* pc,
                 int sign, int* pstatus) {
  if (row.is_slot_group())
    return store_word(row, row.at(block, row.first + opt_no - row.number), ps, pc, sign, pstatus);
  bool stored = false;
  for (int n = row.first; n < row.first + row.count; ++n) {
    stored = store_word(row, row.at(block, n), ps, pc, sign, pstatus);
    if (*pstatus != Success) break;
  }
  return stored;
}

// Options "type" and "cmpr": a name of the vif library's tables; the
// wildcard is not recognised, "=" is just an unknown name.
void scan_name(const RecordRef<false>& record, long (*code_of_name)(const char*), char** ps,
               int* pc, int sign, int* pstatus) {
  const char* word = next_word(ps, pc);
  if (!word) {
    *pstatus = ScanEmpty;
    return;
  }
  const long code = code_of_name(word);
  if (code == 0) return; // status stays ScanError
  *record.lng = code;
  *record.set = sign;
  *pstatus = Success;
}

// The program name without its directory.
const char* without_directory(const char* name) {
  const char* slash = std::strrchr(name, '/');
  return slash ? slash + 1 : name;
}

// Message of a failed option: the last two words consumed.
void set_failure_message(char** argv, int k, int argc) {
  if (k < 1 || k > argc || !argv[k - 1]) return;
  try {
    std::string message = "    ";
    message += argv[k - 1];
    if (argv[k]) {
      message += ' ';
      message += argv[k];
    }
    message += " ... ";
    SetKeloErrorMessage(message.c_str());
  } catch (...) {
    SetKeloErrorMessage(nullptr);
  }
}

// Edit distance between two short words (insertions, deletions, changes).
std::size_t edit_distance(const std::string& a, const std::string& b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j)
    row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// After an unknown option: the known option words nearest to it, on
// standard error. Command options are -code or +code; image options carry
// "o" (output) or "i1".."i9" (input block) before their code.
void suggest_options(const char* word, const CmdBlk* pcb, int blocks) {
  if (!word || (word[0] != '-' && word[0] != '+')) return;
  std::string typed = word;
  const bool doubled = typed.size() > 2 && typed[1] == typed[0];
  if (doubled) typed.erase(0, 1); // --rsys is written -rsys
  const std::string sign(1, typed[0]);
  std::vector<std::string> known;
  auto add_table = [&](const OptDsc* table, const std::vector<std::string>& prefixes) {
    if (!table) return;
    for (int n = 1; n < table[0].npar; ++n)
      if (table[n].code[0])
        for (const std::string& prefix : prefixes)
          known.push_back(sign + prefix + table[n].code);
  };
  add_table(pcb->co.get(), {""});
  if (blocks > 0) add_table(pcb->io.get(), {"o", "i1"});
  std::size_t best = std::string::npos;
  std::vector<std::string> nearest;
  for (const std::string& candidate : known) {
    const std::size_t d = edit_distance(typed, candidate);
    if (d < best) {
      best = d;
      nearest.clear();
    }
    if (d == best && nearest.size() < 3) nearest.push_back(candidate);
  }
  const std::size_t tolerance = std::max<std::size_t>(1, typed.size() / 3);
  std::fprintf(stderr, "ERROR: Unknown option %s.", word);
  if (!nearest.empty() && best <= tolerance) {
    std::fprintf(stderr, " Did you mean");
    for (std::size_t i = 0; i < nearest.size(); ++i)
      std::fprintf(stderr, "%s %s", i == 0 ? "" : (i + 1 == nearest.size() ? " or" : ","),
                   nearest[i].c_str());
    std::fprintf(stderr, "?");
  }
  if (doubled) std::fprintf(stderr, " Options begin with a single '-' or '+'.");
  std::fprintf(stderr, " The option +h lists them all.\n");
}

// ----- positional arguments -----

// Steps shared by every positional argument before its word is looked at:
// registration, advance of the index. False (status Failed) when the command
// block has no argument index, that is ReadOptions has not run.
bool begin_argument(CmdBlk* pcb, const char* routine, int* pk, int* pstatus) {
  SetKeloError(ModuleName, routine, nullptr);
  *pstatus = Success;
  if (!pcb || !pcb->parg_no) {
    *pstatus = Failed;
    return false;
  }
  *pk = ++*pcb->parg_no;
  if (pcb->TestBit) show_arg_no(routine, pcb);
  return true;
}

std::string formatted(long value) {
  return std::to_string(value);
}

std::string formatted(float value) {
  char text[64];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

// Taking one positional argument. The Policy supplies, for its record type:
//   set_default(record)            the record's value becomes the default
//   convert(record, word) -> int   the word into the value; status
//   ask(pcb, promptline, record)   the prompt; status (the value is stored on Success)
//   text(record) -> std::string    the value as printed and recorded
//   KeepsText                      true for expression texts: an empty text at
//                                  the end restores the text on entry, and
//                                  NoDefault at the prompt counts as a skip
template <typename Record, typename Policy>
void take_argument(CmdBlk* pcb, const char* routine, const char* promptline, Record* value,
                   Policy& policy, int* pstatus) {
  int k = 0;
  if (!begin_argument(pcb, routine, &k, pstatus)) return;

  std::string entry_text;
  if constexpr (Policy::KeepsText) entry_text = value->V;
  if (value->I == 0) policy.set_default(*value);

  bool set = true;
  if (k < pcb->argc) {
    const char* word = pcb->argv[k];
    if (std::strcmp(word, SkipToken) == 0) {
      set = false;
    } else if (!is_wildcard(word)) {
      const int status = policy.convert(*value, word);
      if (status != Success) {
        SetKeloErrorMessage(word);
        *pstatus = status;
        return;
      }
    }
  } else {
    vif_history_skip(KeloHistoryKey);
  }

  if (pcb->Prompt.V) {
    const int status = policy.ask(pcb, promptline, *value);
    if (status == SkipInput || (Policy::KeepsText && status == NoDefault)) {
      set = false;
    } else if (status != Success) {
      *pstatus = status;
      return;
    } else {
      set = true;
    }
    vif_history_take(KeloHistoryKey);
  }

  bool restored = false;
  if constexpr (Policy::KeepsText) {
    if (value->V[0] == '\0') {
      store_text(value->V, entry_text.c_str());
      std::printf("%s\n", InputSkipped);
      restored = true;
    }
  }
  if (!restored) {
    if (set)
      value->I = 1;
    else
      std::printf("%s\n", InputSkipped);
  }

  const std::string text = policy.text(*value);
  if (pcb->TestBit && value->I) std::printf("%s %s\n", InputValue, text.c_str());
  vif_history_argv(KeloHistoryKey, value->I ? text.c_str() : SkipToken);
}

// Texts (argv_line, argv_flexp, argv_lvexp).
template <typename Record, bool ExpressionText> struct TextPolicy {
  static constexpr bool KeepsText = ExpressionText;
  const char* defval;
  void set_default(Record& r) const {
    // The default may be the record's own text.
    if (defval != r.V) store_text(r.V, defval);
  }
  int convert(Record& r, const char* word) const {
    store_text(r.V, word);
    return Success;
  }
  int ask(CmdBlk* pcb, const char* promptline, Record& r) const {
    const int show = ExpressionText ? r.V[0] != '\0' : 1;
    char answer[IO_len];
    const int status = GetLine(pcb->infile, answer, show, promptline, r.V);
    if (status == Success) store_text(r.V, answer);
    return status;
  }
  std::string text(const Record& r) const { return r.V; }
};

struct LongPolicy {
  static constexpr bool KeepsText = false;
  long defval;
  void set_default(IO_long& r) const { r.V = defval; }
  int convert(IO_long& r, const char* word) const {
    int status = Success;
    const long v = longexpr(word, &status);
    if (status == Success) r.V = v;
    return status;
  }
  int ask(CmdBlk* pcb, const char* promptline, IO_long& r) const {
    return GetLong(pcb->infile, &r.V, 1, promptline, r.V);
  }
  std::string text(const IO_long& r) const { return formatted(r.V); }
};

struct FlagPolicy {
  static constexpr bool KeepsText = false;
  long defval;
  void set_default(IO_long& r) const { r.V = defval ? 1 : 0; }
  int convert(IO_long& r, const char* word) const {
    int status = Success;
    const long v = longexpr(word, &status);
    if (status == Success) r.V = v ? 1 : 0;
    return status;
  }
  int ask(CmdBlk* pcb, const char* promptline, IO_long& r) const {
    char answer[IO_len];
    const int status = GetLine(pcb->infile, answer, 1, promptline, r.V ? "TRUE" : "FALSE");
    if (status != Success) return status;
    EditLine(EditCutComment + EditTrim + EditLowerCase, answer);
    if (std::strlen(answer) == 1) {
      switch (answer[0]) {
      case '0':
      case 'f':
      case 'n':
        r.V = 0;
        return Success;
      case '1':
      case 't':
      case 'y':
        r.V = 1;
        return Success;
      default:
        return NoFlag;
      }
    }
    return convert(r, answer);
  }
  std::string text(const IO_long& r) const { return formatted(r.V); }
};

struct FloatPolicy {
  static constexpr bool KeepsText = false;
  float defval;
  void set_default(IO_float& r) const { r.V = defval; }
  int convert(IO_float& r, const char* word) const {
    int status = Success;
    const float v = floatexpr(word, &status);
    if (status == Success) r.V = v;
    return status;
  }
  int ask(CmdBlk* pcb, const char* promptline, IO_float& r) const {
    return GetReal(pcb->infile, &r.V, 1, promptline, r.V);
  }
  std::string text(const IO_float& r) const { return formatted(r.V); }
};

// Coordinates and distances: the user gives u in the user system, the record
// holds the value in the reference system. Coordinates convert as
//   stored = (u / UPs - UOff + ROff) * RPs,  shown = (V / RPs - ROff + UOff) * UPs,
// distances as stored = u * RPs / UPs, shown = V * UPs / RPs.
struct SystemPolicy {
  static constexpr bool KeepsText = false;
  bool distance;
  long USys;
  float ROff, RPs, UOff, UPs;
  float defval;

  float to_reference(float u) const {
    return distance ? DUSER2DREF(u, RPs, UPs) : USER2REF(u, ROff, RPs, UOff, UPs);
  }
  float to_user(float v) const {
    return distance ? DREF2DUSER(v, RPs, UPs) : REF2USER(v, ROff, RPs, UOff, UPs);
  }
  void set_default(IO_float& r) const { r.V = defval; }
  int convert(IO_float& r, const char* word) const {
    int status = Success;
    const float u = floatexpr(word, &status);
    if (status == Success) r.V = to_reference(u);
    return status;
  }
  int ask(CmdBlk* pcb, const char* promptline, IO_float& r) const {
    std::printf("%s %s\n", InputRefSys, reftostr(USys));
    const float shown = to_user(r.V);
    float u = shown;
    const int status = GetReal(pcb->infile, &u, 1, promptline, shown);
    // The default taken unchanged keeps the stored value exactly, without
    // the rounding of a conversion there and back.
    if (status == Success && u != shown) r.V = to_reference(u);
    return status;
  }
  std::string text(const IO_float& r) const { return formatted(r.V); }
};

void take_in_system(CmdBlk* pcb, const char* routine, bool distance, long USys, float ROff,
                    float RPs, float UOff, float UPs, const char* promptline, IO_float* value,
                    float defval, int* pstatus) {
  if (RPs == 0.0f || UPs == 0.0f) {
    SetKeloError(ModuleName, routine, "zero pixel size of the reference or user system");
    *pstatus = DivByZero;
    return;
  }
  SystemPolicy policy{distance, USys, ROff, RPs, UOff, UPs, defval};
  take_argument(pcb, routine, promptline, value, policy, pstatus);
}

} // namespace

// ----- command line -----

void ReadOptions(char** argv, int* parg_no, CmdBlk* pcb, ImgBlk* ib, int* pstatus) {
  if (pcb->TestBit) std::printf(" %s \n", "ReadOptions");

  int argc = 0;
  while (argv[argc])
    ++argc;
  if (!pcb->MainName) pcb->MainName = argv[0];
  pcb->argc = argc;
  pcb->argv = argv;
  pcb->parg_no = parg_no;

  SetKeloError(ModuleName, "ReadOptions", nullptr);
  *pstatus = Success;
  vif_history_new(KeloHistoryKey);

  const int ib_len = ib ? pcb->ImgBlkLen : 0;
  int blk_no = 0, opt_no = 0, opt_onoff = 0;
  while (FindOption(argv, parg_no, pcb, &blk_no, &opt_no, &opt_onoff, pstatus)) {
    DoOption(argv, parg_no, blk_no, opt_no, opt_onoff, pcb, ib, ib_len, pstatus);
    if (*pstatus != Success) {
      set_failure_message(argv, *parg_no, argc);
      if (*pstatus == NoOption && *parg_no < argc) suggest_options(argv[*parg_no], pcb, ib_len);
      pcb->co.reset();
      pcb->io.reset();
      return;
    }
  }

  // The options and their parameters, for the history of the output headers.
  if (argc > 0) vif_history_argv(KeloHistoryKey, without_directory(argv[0]));
  for (int n = 1; n <= *parg_no && n < argc; ++n)
    vif_history_argv(KeloHistoryKey, argv[n]);

  if (pcb->TestBit) {
    std::printf("List :");
    for (int n = 1; n < argc; ++n)
      std::printf(" %s", argv[n]);
    std::printf("\n");
    if (pcb->co) PrintOptions("CommandOption", pcb->co.get(), IO_CommandOptionTableLen);
    if (pcb->io) PrintOptions("ImageOption", pcb->io.get(), IO_ImageOptionTableLen);
    PrintBlocks(pcb, ib);
  }
  pcb->io.reset();
}

int FindOption(char** argv, int* parg_no, CmdBlk* pcb, int* pblk_no, int* popt_no, int* popt_onoff,
               int* pstatus) {
  *pstatus = Success;
  *popt_no = 0;
  *popt_onoff = 0;
  *pblk_no = -2;

  char word[IO_len];
  const int next = *parg_no + 1;
  CopyLine(next <= pcb->argc ? argv[next] : nullptr, word, IO_len, -1);

  if (word[0] == '-')
    *popt_onoff = -1;
  else if (word[0] == '+')
    *popt_onoff = 1;
  else
    return 0;
  if (pcb->RejectNum && word[1] >= '0' && word[1] <= '9') {
    *popt_onoff = 0;
    return 0;
  }

  ++*parg_no;
  *pstatus = ScanError;

  const char* code = nullptr;
  if (word[1] == InChar) {
    if (word[2] < '1' || word[2] > '9') return 1;
    *pblk_no = word[2] - '0';
    code = word + 3;
  } else if (word[1] == OutChar) {
    *pblk_no = 0;
    if (pcb->ImgBlkLen <= 0) return 1;
    code = word + 2;
  } else {
    *pblk_no = -1;
    code = word + 1;
  }
  if (code[0] == '\0') return 1;

  *pstatus = NoOption;
  const OptDsc* table = *pblk_no < 0 ? pcb->co.get() : pcb->io.get();
  if (table) GetOption(code, table, popt_no, pstatus);
  return 1;
}

void GetOption(const char* ps, const OptDsc* dsc, int* popt_no, int* pstatus) {
  *popt_no = 0;
  *pstatus = NoOption;
  const int last = dsc[0].npar;
  for (int n = 1; n < last; ++n) {
    if (std::strcmp(ps, dsc[n].code) == 0) {
      *popt_no = n;
      *pstatus = Success;
      return;
    }
  }
}

void DoOption(char** argv, int* parg_no, int blk_no, int opt_no, int opt_onoff, CmdBlk* pcb,
              ImgBlk* ib, int ib_len, int* pstatus) {
  if (pcb->TestBit)
    std::printf("blk_no = %d, opt_no = %d, opt_onoff = %d\n", blk_no, opt_no, opt_onoff);
  if (blk_no >= 0 && blk_no < ib_len)
    DoImgOption(argv, parg_no, opt_no, opt_onoff, &ib[blk_no], pstatus);
  else if (blk_no == -1)
    DoCmdOption(argv, parg_no, opt_no, opt_onoff, pcb, pstatus);
  else
    *pstatus = NoOption;
}

void DoCmdOption(char** ps, int* pc, int opt_no, int opt_onoff, CmdBlk* pcb, int* pstatus) {
  *pstatus = ScanError;
  const int sign = opt_onoff;
  const auto* row = row_of_entry(option_table::CommandOptionRows, opt_no);
  if (!row) {
    *pstatus = NoOption;
    return;
  }
  switch (row->action) {
  case Action::TestBit:
    pcb->TestBit = sign > 0 ? pcb->TestBit + 1 : 0;
    *pstatus = Success;
    return;
  case Action::DataTypeName:
    scan_name(row->at(*pcb, row->first), vif_string2datatype, ps, pc, sign, pstatus);
    if (*pstatus == ScanError) ShowDataTypeNames();
    return;
  case Action::CompressionName:
    scan_name(row->at(*pcb, row->first), vif_string2compression, ps, pc, sign, pstatus);
    if (*pstatus == ScanError) ShowCompressionNames();
    return;
  default:
    break;
  }
  const bool stored = store_words(*row, *pcb, opt_no, ps, pc, sign, pstatus);
  switch (row->action) {
  case Action::Help:
    ShowHelp(pcb);
    *pstatus = StoppedAfterHelp;
    break;
  case Action::RSys:
    if (stored && pcb->USys.I == 0) pcb->USys.V = pcb->RSys.V;
    break;
  default:
    break;
  }
}

void DoImgOption(char** ps, int* pc, int opt_no, int opt_onoff, ImgBlk* pib, int* pstatus) {
  *pstatus = ScanError;
  const int sign = opt_onoff;
  const auto* row = row_of_entry(option_table::ImageOptionRows, opt_no);
  if (!row) {
    *pstatus = NoOption;
    return;
  }
  const bool stored = store_words(*row, *pib, opt_no, ps, pc, sign, pstatus);
  if (row->action == Action::FileName && stored)
    extract_filenumbers(pib, &pib->Name, sign, pstatus);
}

// ----- scanners -----

int ScanLine(char* s1, char* result, int* pstatus) {
  if (!s1) {
    *pstatus = ScanEmpty;
    return 0;
  }
  *pstatus = Success;
  if (is_wildcard(s1)) return 0;
  store_text(result, s1);
  return 1;
}

int ScanFlExp(char* s1, char* result, int* pstatus) {
  if (s1 && s1[0] == '\0') {
    *pstatus = ScanError;
    return 0;
  }
  return ScanLine(s1, result, pstatus);
}

int ScanLvExp(char* s1, char* result, int* pstatus) {
  return ScanFlExp(s1, result, pstatus);
}

int ScanFloat(char* s1, float* result, int* pstatus) {
  if (!s1) {
    *pstatus = ScanEmpty;
    return 0;
  }
  *pstatus = Success;
  if (is_wildcard(s1)) return 0;
  const float value = floatexpr(s1, pstatus);
  if (*pstatus != Success) return 0;
  *result = value;
  return 1;
}

int ScanLong(char* s1, long* result, int* pstatus) {
  if (!s1) {
    *pstatus = ScanEmpty;
    return 0;
  }
  *pstatus = Success;
  if (is_wildcard(s1)) return 0;
  const long value = longexpr(s1, pstatus);
  if (*pstatus != Success) return 0;
  *result = value;
  return 1;
}

int ScanMode(char* s1, long* result, int* pstatus) {
  if (!s1) {
    *pstatus = ScanEmpty;
    return 0;
  }
  *pstatus = Success;
  if (is_wildcard(s1)) return 0;
  to_lower_in_place(s1);
  const long mode = code_of(s1, OpenModeWords);
  if (mode < 0) {
    *pstatus = ScanError;
    ShowModes();
    return 0;
  }
  *result = mode;
  return 1;
}

int ScanSys(char* s1, long* result, int* pstatus) {
  if (!s1) {
    *pstatus = ScanEmpty;
    return 0;
  }
  *pstatus = Success;
  if (is_wildcard(s1)) return 0;
  to_lower_in_place(s1);
  const long sys = code_of(s1, ReferenceSystemWords);
  if (sys < 0) {
    *pstatus = ScanError;
    ShowSys();
    return 0;
  }
  *result = sys;
  return 1;
}

int ScanPro(char* s1, long* result, int* pstatus) {
  if (!s1) {
    *pstatus = ScanEmpty;
    return 0;
  }
  *pstatus = Success;
  if (is_wildcard(s1)) return 0;
  const long pro = strtopro(s1);
  if (pro == 0) {
    *pstatus = ScanError;
    ShowPro();
    return 0;
  }
  *result = pro;
  return 1;
}

int ScanAxis(char* s1, long* result, int* pstatus) {
  if (!s1) {
    *pstatus = ScanEmpty;
    return 0;
  }
  *pstatus = Success;
  if (is_wildcard(s1)) return 0;
  const long axis = strtoaxis(s1);
  if (axis == 0) {
    *pstatus = ScanError;
    ShowAxis();
    return 0;
  }
  *result = axis;
  return 1;
}

long strtopro(const char* str) {
  if (!str) return 0;
  return std::max(code_of_any_case(str, ProjectionWords), 0L);
}

long strtoaxis(const char* str) {
  if (!str) return 0;
  return std::max(code_of_any_case(str, AxisTypeWords), 0L);
}

// ----- file and image numbers after a file name -----

int scan_for_filenumber(IO_long* pNumber, const char* fname, int parno, int opt_onoff,
                        int* pstatus) {
  *pstatus = Success;
  const std::optional<std::string> parameter = filename_parameter(fname ? fname : "", parno);
  if (!parameter) return 0;
  if (parameter->empty()) return 1;
  const double value = doubleexpr(parameter->c_str(), pstatus);
  if (*pstatus != Success) return 1;
  const double rounded = std::floor(value + 0.5);
  // A number that no long can hold must not become one by accident.
  if (!(rounded >= -9.2e18 && rounded <= 9.2e18)) {
    *pstatus = IntegerOverflow;
    return 1;
  }
  pNumber->I = opt_onoff;
  pNumber->V = static_cast<long>(rounded);
  return 1;
}

namespace {

// Says which part of a file argument could not be used, and how to write
// one: the commas of a file argument always separate the name from its
// numbers, so a name that holds a comma cannot be given.
void explain_file_argument(const char* argument, int parno, const char* problem) {
  static const char* const roles[] = {"", " (the first number)", " (the last number)",
                                      " (the increment)"};
  const std::string part = filename_parameter(argument, parno).value_or("");
  const std::string name = filename_parameter(argument, 0).value_or("");
  const std::string message =
      "The file argument >>" + std::string(argument) + "<< is the name >>" + name +
      "<< followed by numbers after commas; its part >>" + part + "<< after comma " +
      std::to_string(parno) + (parno < 4 ? roles[parno] : "") + " " + problem +
      ". Write name,first,last,increment (for example out.vif,1,10,1; out_%%%%.vif,1,10 for "
      "numbered files), with nothing but numbers after the commas: a file name cannot contain "
      "a comma";
  std::fprintf(stderr, "ERROR : %s\n", message.c_str());
  SetKeloError(ModuleName, "extract_filenumbers", nullptr);
}

} // namespace

int extract_filenumbers(ImgBlk* pib, IO_line* pName, int opt_onoff, int* pstatus) {
  *pstatus = Success;
  if (pName->I == 0) return 0;
  const bool file_numbers = filename_has_pattern(pName->V) != 0;
  IO_long* const targets[] = {file_numbers ? &pib->FFirst : &pib->First,
                              file_numbers ? &pib->FLast : &pib->Last,
                              file_numbers ? &pib->FInc : &pib->Inc};
  for (int parno = 1; parno <= 3; ++parno) {
    scan_for_filenumber(targets[parno - 1], pName->V, parno, opt_onoff, pstatus);
    if (*pstatus != Success) {
      explain_file_argument(pName->V, parno, "is not a number");
      return 1;
    }
  }
  // A fourth part would be silently dropped, and the name it belongs to lost.
  if (filename_parameter(pName->V, 4)) {
    explain_file_argument(pName->V, 4, "is more than the three numbers a file argument takes");
    *pstatus = FileNameError;
  }
  return 1;
}

// ----- positional arguments -----

void argv_start(CmdBlk* pcb, int narg) {
  if (pcb->Prompt.I != 0) return;
  const int index = pcb->parg_no ? *pcb->parg_no : 0;
  pcb->Prompt.V = pcb->argc < index + narg + 1 ? 1 : 0;
}

void argv_end(CmdBlk* pcb) {
  if (!pcb->parg_no) return;
  ++*pcb->parg_no;
  if (*pcb->parg_no < pcb->argc) {
    std::fprintf(stderr, "WARNING : %s : Too many arguments\n", pcb->MainName ? pcb->MainName : "");
    std::fprintf(stderr, "Usage: %s %s\n", pcb->MainName ? pcb->MainName : "",
                 pcb->MainHelp ? pcb->MainHelp : "");
  }
  *pcb->parg_no = pcb->argc;
}

void argv_surplus_options(CmdBlk* pcb, int* pstatus) {
  *pstatus = Success;
  if (!pcb->parg_no) return;
  for (int i = *pcb->parg_no + 1; i < pcb->argc; ++i) {
    const char* word = pcb->argv[i];
    if (!word || (word[0] != '-' && word[0] != '+') || !ascii::is_letter(word[1])) continue;
    int status = Success;
    doubleexpr(word, &status);
    if (status == Success) continue; // a number such as -pi
    std::fprintf(
        stderr,
        "ERROR : %s : The option %s comes after the positional arguments, where it would be "
        "ignored. Options go before the positional arguments:\n"
        "        %s %s\n",
        pcb->MainName ? pcb->MainName : "", word, pcb->MainName ? pcb->MainName : "",
        pcb->MainHelp ? pcb->MainHelp : "");
    SetKeloError(ModuleName, "argv_surplus_options", word);
    *pstatus = Failed;
    return;
  }
}

void show_arg_no(const char* RoutineName, const CmdBlk* pcb) {
  std::printf(" %s: argc = %d, arg_no = %d\n", RoutineName, pcb->argc,
              pcb->parg_no ? *pcb->parg_no : 0);
}

void argv_line(CmdBlk* pcb, const char* promptline, IO_line* value, const char* defval,
               int* pstatus) {
  TextPolicy<IO_line, false> policy{defval ? defval : ""};
  take_argument(pcb, "argv_line", promptline, value, policy, pstatus);
}

void argv_flexp(CmdBlk* pcb, const char* promptline, IO_flexp* value, const char* defval,
                int* pstatus) {
  TextPolicy<IO_flexp, true> policy{defval ? defval : ""};
  take_argument(pcb, "argv_flexp", promptline, value, policy, pstatus);
}

void argv_lvexp(CmdBlk* pcb, const char* promptline, IO_lvexp* value, const char* defval,
                int* pstatus) {
  TextPolicy<IO_lvexp, true> policy{defval ? defval : ""};
  take_argument(pcb, "argv_lvexp", promptline, value, policy, pstatus);
}

void argv_long(CmdBlk* pcb, const char* promptline, IO_long* value, long defval, int* pstatus) {
  LongPolicy policy{defval};
  take_argument(pcb, "argv_long", promptline, value, policy, pstatus);
}

void argv_flag(CmdBlk* pcb, const char* promptline, IO_long* value, long defval, int* pstatus) {
  FlagPolicy policy{defval};
  take_argument(pcb, "argv_flag", promptline, value, policy, pstatus);
}

void argv_float(CmdBlk* pcb, const char* promptline, IO_float* value, float defval, int* pstatus) {
  FloatPolicy policy{defval};
  take_argument(pcb, "argv_float", promptline, value, policy, pstatus);
}

// The offsets and pixel sizes are those the caller has taken from the image
// header blocks (GetReference); RSys itself takes no part in the conversion.
void argv_coord(CmdBlk* pcb, long /*RSys*/, float ROff, float RPs, long USys, float UOff, float UPs,
                const char* promptline, IO_float* value, float defval, int* pstatus) {
  take_in_system(pcb, "argv_coord", false, USys, ROff, RPs, UOff, UPs, promptline, value, defval,
                 pstatus);
}

void argv_dist(CmdBlk* pcb, long /*RSys*/, float ROff, float RPs, long USys, float UOff, float UPs,
               const char* promptline, IO_float* value, float defval, int* pstatus) {
  take_in_system(pcb, "argv_dist", true, USys, ROff, RPs, UOff, UPs, promptline, value, defval,
                 pstatus);
}

void argv_filename(CmdBlk* pcb, const char* promptline, ImgBlk* ib, int blkno, const char* defval,
                   int* pstatus) {
  if (!ib || blkno < 0 || blkno >= pcb->ImgBlkLen) {
    SetKeloError(ModuleName, "argv_filename", nullptr);
    *pstatus = NotEnoughBlocks;
    return;
  }
  ImgBlk& block = ib[blkno];
  argv_line(pcb, promptline, &block.Name, defval, pstatus);
  if (*pstatus != Success) return;
  extract_filenumbers(&block, &block.Name, 1, pstatus);
}
