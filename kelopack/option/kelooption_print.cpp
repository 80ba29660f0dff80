// KeloOption listings: the help of option "h", the lists of accepted words
// that scanners show after an unknown word, the names of reference systems,
// projections and axis types, and listings of the tables and of every block
// member that has been set (for tests). Everything goes to standard output.
#include "kelooption.hpp"
#include "kelooption_table.hpp"

#include "keloerror.hpp"

#include "keloinput.hpp"

#include "numio.hpp"
#include "vifio_error.hpp"
#include "vifio_types.hpp"

#include <algorithm>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <iterator>
#include <string>
#include <utility>

namespace {

inline constexpr char DummyFileName[] = "/dev/null";

const char* or_empty(const char* text) {
  return text ? text : "";
}

// One-letter text of a parameter type in the help.
const char* type_letter(int ptyp) {
  switch (ptyp) {
  case IO_TypeFlag:
    return "+";
  case IO_TypeLine:
    return "s";
  case IO_TypeLong:
    return "d";
  case IO_TypeLvexp:
    return "D";
  case IO_TypeFloat:
    return "f";
  case IO_TypeFlexp:
    return "F";
  case IO_TypeMode:
    return "M";
  case IO_TypeRSys:
    return "R";
  case IO_TypePro:
    return "P";
  case IO_TypeAxis:
    return "A";
  default:
    return "?";
  }
}

std::string printf_text(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string printf_text(const char* fmt, ...) {
  char buffer[64];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(buffer, sizeof buffer, fmt, args);
  va_end(args);
  return buffer;
}

// Lines "<block><sep><member>.V<blanks>= <value>" with the "=" in a common
// column; a member name too long for the column keeps one blank.
class MemberLister {
public:
  MemberLister(std::string block, int width) : block_(std::move(block)), width_(width) {}

  void line(const std::string& member, const std::string& value, char separator = '.') const {
    const std::string label = member + ".V";
    const int blanks = std::max(width_ - static_cast<int>(label.size()), 1);
    std::printf("%s%c%s%*s= %s\n", block_.c_str(), separator, label.c_str(), blanks, "",
                value.c_str());
  }

private:
  std::string block_;
  int width_;
};

std::string indexed(const char* member, int n) {
  return printf_text("%s[%d]", member, n);
}

// The value of a record as the block listing prints it.
template <class Block>
std::string value_text(const option_table::OptionRow<Block>& row,
                       const option_table::RecordRef<true>& r) {
  using option_table::Action;
  using option_table::Listing;
  if (r.text) return r.text;
  if (r.flt) return printf_text(row.listing == Listing::Exponent ? "%e" : "%g", *r.flt);
  if (row.action == Action::DataTypeName) return vif_datatype2string(*r.lng);
  if (row.action == Action::CompressionName) return vif_compression2string(*r.lng);
  return printf_text(row.listing == Listing::Hex ? "%#lx" : "%ld", *r.lng);
}

// Every record of the rows' members that has been set, in the order of the rows.
template <class Block, std::size_t N>
void list_members(const option_table::OptionRow<Block> (&rows)[N], const Block& block,
                  const MemberLister& list) {
  for (const option_table::OptionRow<Block>& row : rows) {
    if (row.listing == option_table::Listing::Hidden) continue;
    for (int n = row.first; n < row.first + row.count; ++n) {
      const option_table::RecordRef<true> r = row.look(block, n);
      if (!*r.set) continue;
      list.line(row.vector ? indexed(row.member, n) : row.member, value_text(row, r),
                row.listing == option_table::Listing::Blank ? ' ' : '.');
    }
  }
}

// How a list of accepted words shows them: the words as typed (scanned in
// lower case), or the printed names (words compared without regard to case).
enum class Shown { Words, Names };

// The words of a table as listed after an unknown word: " %8s" for the
// first, ", %8s" for the others, per_line to a line.
template <std::size_t N>
void show_words(const CodeWord (&table)[N], Shown shown, std::size_t per_line) {
  for (std::size_t n = 0; n < N; ++n) {
    const char* text = shown == Shown::Names ? table[n].shown() : table[n].word;
    std::printf(n % per_line == 0 ? " %8s" : ", %8s", text);
    if (n % per_line == per_line - 1 || n + 1 == N) std::printf("\n");
  }
}

// The printed name of a code, "<unknown>" for a code without one.
template <std::size_t N> const char* name_of(const CodeWord (&table)[N], long code) {
  const CodeWord* w = code_word(table, code);
  return w ? w->shown() : ReferenceUnknown;
}

} // namespace

void ShowHelp(CmdBlk* pcb) {
  std::printf("\nMain    : %s\n", or_empty(pcb->MainVersion));
  std::printf("Usage   : %s %s\n", or_empty(pcb->MainName), or_empty(pcb->MainHelp));
  if (pcb->Help.V == 0) return;

  std::printf("\n");
  ShowVersions();

  ShowDataTypes();

  std::printf("\nList of options [<num of parameters>,<type>]\n");
  ShowOptions("-", pcb->co.get());
  if (pcb->io) {
    if (pcb->ImgBlkLen > 0) ShowOptions("-o", pcb->io.get());
    if (pcb->ImgBlkLen > 1) ShowOptions("-i<n>", pcb->io.get());
  }

  std::printf("\nNumber of image blocks            : %d\n", pcb->ImgBlkLen);
  if (pcb->ImgBlkLen > 1)
    std::printf("Maximum number <n> of input blocks: %d\n", pcb->ImgBlkLen - 1);
  if (pcb->ImgBlkLen > 0) std::printf("Dummy file name                   : %s\n", DummyFileName);

  std::printf("\n");
  if (pcb->ImgBlkLen > 0) ShowModes();
  ShowSys();
}

void ShowOptions(const char* c, const OptDsc* dsc) {
  if (dsc) {
    int shown = 0;
    for (int n = 1; n < dsc[0].npar; ++n) {
      const OptDsc& entry = dsc[n];
      if (entry.code[0] == '\0' || entry.code[0] == '#') continue;
      if (shown % 4 == 0) std::printf(" \n ");
      const std::string name = std::string(or_empty(c)) + entry.code;
      std::printf("%10s [% 1d, %s]", name.c_str(), entry.npar, type_letter(entry.ptyp));
      ++shown;
    }
  }
  std::printf("\n");
}

void ShowModes() {
  std::printf("Use -o%s with one of the following modes : \n", SOpenMode);
  show_words(OpenModeWords, Shown::Words, 3);
}

void ShowSys() {
  std::printf("\n");
  std::printf("Use -%s and -%s with one of the following reference systems : \n", SRSys, SUSys);
  show_words(ReferenceSystemWords, Shown::Words, std::size(ReferenceSystemWords));
}

void ShowPro() {
  std::printf("\n");
  std::printf("Use -%s with one of the following projection types : \n", SProjection);
  show_words(ProjectionWords, Shown::Names, std::size(ProjectionWords));
}

void ShowAxis() {
  std::printf("\n");
  std::printf("Use -%s with one of the following axis types : \n", SAxisType);
  show_words(AxisTypeWords, Shown::Names, std::size(AxisTypeWords));
}

// The names the options "type" and "cmpr" take, listed after a name they
// did not know.
void ShowDataTypeNames() {
  std::printf("Use -%s with one of the following data types : \n", SOutputDataType);
  for (long code = Unsigned8; code <= FloatIEEE64; ++code) {
    const long column = (code - Unsigned8) % 5;
    std::printf(column == 0 ? " %15s" : ", %15s", vif_datatype2string(code));
    if (column == 4 || code == FloatIEEE64) std::printf("\n");
  }
}

void ShowCompressionNames() {
  std::printf("Use -%s with one of the following compressions : \n", SOutputCompression);
  std::printf(" %8s, %8s, %8s\n", "none", "gzip", "z");
}

void ShowDataTypes() {
  std::printf("\n");
  std::printf("Conversion of file data types to internal data types\n");
  vif_showdatatypes(0);
}

void PrintOptions(const char* dname, const OptDsc* dsc, int dscl) {
  std::printf("%20s\t\t    code      ptyp\t   npar      poff\n", or_empty(dname));
  if (!dsc) return;
  for (int n = 0; n < dscl - 1; ++n) {
    const OptDsc& entry = dsc[n];
    if (entry.code[0] == '\0') continue;
    std::printf("%20s[% 4d] %9s %9d % 9d\n", or_empty(dname), n, entry.code, entry.ptyp,
                entry.npar);
  }
}

void PrintCommandBlock(const CmdBlk& cb) {
  list_members(option_table::CommandOptionRows, cb, MemberLister("CommandBlock", 24));
}

void PrintImageBlock(const ImgBlk& ib) {
  std::printf("Image Block (blkno = %d)\n", ib.blkno);
  list_members(option_table::ImageOptionRows, ib,
               MemberLister(printf_text("ImageBlock[%d]", ib.blkno), 12));
}

void PrintBlocks(const CmdBlk* pcb, const ImgBlk* ib) {
  if (!pcb) return;
  PrintCommandBlock(*pcb);
  if (!ib) return;
  for (int blkno = 0; blkno < pcb->ImgBlkLen; ++blkno)
    PrintImageBlock(ib[blkno]);
}

const char* reftostr(long refsys) {
  return name_of(ReferenceSystemWords, refsys);
}

const char* protostr(long protyp) {
  return name_of(ProjectionWords, protyp);
}

const char* axistostr(long axistyp) {
  return name_of(AxisTypeWords, axistyp);
}
