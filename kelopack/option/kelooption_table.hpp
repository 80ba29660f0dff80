// KeloOption: the descriptor tables of the two block kinds. One row per
// option says everything the module does with it: its entry in the option
// table, its code, parameter type and number of parameter words, the block
// member that holds its values, what it does beyond storing them and how the
// block listing prints them. The option tables (InitCommandOptions,
// InitImageOptions), the parser (DoCmdOption, DoImgOption), the block
// listings (PrintCommandBlock, PrintImageBlock), the definition of
// program-defined options and the program-defined parameters all work from
// these rows, so an option is added by its row and its member.
//
// The rows stand in the order of the block listing (the order of the
// members); the entry number, not the position, places an option in its
// option table. A few rows are members that the listing shows but no option
// sets (number 0).
#pragma once

#include "kelooption.hpp"

#include <cstddef>
#include <type_traits>

namespace option_table {

// What an option does beyond scanning its words into its member (or setting
// its flag).
enum class Action {
  Store,
  TestBit,         // "test": + raises the debug level by one, - clears it; no member
  Help,            // "h": the flag, then the help; parsing stops (StoppedAfterHelp)
  RSys,            // "rsys": the user system takes the code while it is not set
  IPMin,           // "pmin": the value becomes the interpolation minimum at once
  FileName,        // "nam": the numbers after the name (extract_filenumbers)
  DataTypeName,    // "type": a data type name of the vif library, listed by name
  CompressionName, // "cmpr": a compression name of the vif library, listed by name
};

// How the block listing prints the values of a row.
enum class Listing {
  Plain,    // longs "%ld", floats "%g", texts as they are
  Hex,      // "%#lx"
  Exponent, // "%e"
  Blank,    // like Plain, with a blank instead of the point before the member
  Hidden,   // not listed
};

// One value record of a block, seen through its parts: the set-marker I and
// the value V of an IO_long, an IO_float or a text record (IO_len bytes),
// and the record as a whole.
template <bool Const> struct RecordRef {
  template <class T> using Ptr = std::conditional_t<Const, const T*, T*>;
  Ptr<void> record = nullptr;
  Ptr<int> set = nullptr;
  Ptr<long> lng = nullptr;
  Ptr<float> flt = nullptr;
  Ptr<char> text = nullptr;
};

template <bool Const, class R> RecordRef<Const> record_ref(R& r) {
  using Plain = std::remove_const_t<R>;
  if constexpr (std::is_same_v<Plain, IO_long>)
    return {&r, &r.I, &r.V, nullptr, nullptr};
  else if constexpr (std::is_same_v<Plain, IO_float>)
    return {&r, &r.I, nullptr, &r.V, nullptr};
  else
    return {&r, &r.I, nullptr, nullptr, r.V};
}

template <class> struct MemberTraits;
template <class C, class T> struct MemberTraits<T C::*> {
  using Block = C;
  using Type = T;
};
template <auto M> using BlockOf = typename MemberTraits<decltype(M)>::Block;
template <auto M> using MemberType = typename MemberTraits<decltype(M)>::Type;

// Element n of the member M of a block (n is 0 for a member that is no array).
template <auto M, bool Const>
RecordRef<Const> element(std::conditional_t<Const, const BlockOf<M>&, BlockOf<M>&> block, int n) {
  auto& member = block.*M;
  if constexpr (std::is_array_v<MemberType<M>>)
    return record_ref<Const>(member[n]);
  else
    return record_ref<Const>(member);
}

template <class Block> struct OptionRow {
  int number = 0;        // entry in the option table (the first of a slot group); 0: none
  const char* code = ""; // empty for the free slots of program-defined options
  int ptyp = 0;
  int npar = 0;                 // parameter words of each entry
  int entries = 0;              // option table entries: 1, or one per slot of a group
  const char* member = nullptr; // name in the block listing
  bool vector = false;          // an array member, listed with the element number
  int first = 0;                // first element set (1 for vectors, whose element 0 is the count)
  int count = 0;                // elements: the words of a vector, the slots of a group, else 1
  bool empty_word = false;      // texts: an empty word is a value, not a ScanError
  RecordRef<false> (*at)(Block&, int) = nullptr;
  RecordRef<true> (*look)(const Block&, int) = nullptr;
  Action action = Action::Store;
  Listing listing = Listing::Plain;

  constexpr bool is_slot_group() const { return number > 0 && code[0] == '\0'; }
};

// Never defined: a row whose type or word count does not fit its member
// calls it and so is no constant expression, and the table fails to compile.
void row_does_not_fit_its_member();

// The record type that holds the values of a parameter type.
template <class R> constexpr bool holds(int ptyp) {
  switch (ptyp) {
  case IO_TypeFlag:
  case IO_TypeLong:
  case IO_TypeMode:
  case IO_TypeRSys:
  case IO_TypePro:
  case IO_TypeAxis:
    return std::is_same_v<R, IO_long>;
  case IO_TypeFloat:
    return std::is_same_v<R, IO_float>;
  case IO_TypeLine:
    return std::is_same_v<R, IO_line>;
  case IO_TypeFlexp:
    return std::is_same_v<R, IO_flexp>;
  case IO_TypeLvexp:
    return std::is_same_v<R, IO_lvexp>;
  default:
    return false;
  }
}

template <auto M> constexpr OptionRow<BlockOf<M>> with_member(const char* member, Listing listing) {
  OptionRow<BlockOf<M>> row;
  row.member = member;
  row.at = &element<M, false>;
  row.look = &element<M, true>;
  row.listing = listing;
  row.vector = std::is_array_v<MemberType<M>>;
  row.first = row.vector ? 1 : 0;
  row.count = 1;
  return row;
}

// An option that sets the member M: a single record takes one word (none for
// a flag), a vector member (element 0 the count) one word per element.
template <auto M>
constexpr OptionRow<BlockOf<M>> option(int number, const char* code, int ptyp, int npar,
                                       const char* member, Action action = Action::Store,
                                       Listing listing = Listing::Plain) {
  using T = MemberType<M>;
  OptionRow<BlockOf<M>> row = with_member<M>(member, listing);
  row.number = number;
  row.code = code;
  row.ptyp = ptyp;
  row.npar = npar;
  row.entries = 1;
  row.action = action;
  if (!holds<std::remove_all_extents_t<T>>(ptyp)) row_does_not_fit_its_member();
  if constexpr (std::is_array_v<T>) {
    if (npar != static_cast<int>(std::extent_v<T>) - 1) row_does_not_fit_its_member();
    row.count = npar;
  } else if (npar != (ptyp == IO_TypeFlag ? 0 : 1)) {
    row_does_not_fit_its_member();
  }
  return row;
}

// The free slots of one kind of program-defined option, one table entry per
// element of the array member M, from entry number on.
template <auto M>
constexpr OptionRow<BlockOf<M>> slots(int number, int ptyp, const char* member,
                                      Listing listing = Listing::Plain) {
  using T = MemberType<M>;
  static_assert(std::is_array_v<T>);
  OptionRow<BlockOf<M>> row = with_member<M>(member, listing);
  if (!holds<std::remove_all_extents_t<T>>(ptyp)) row_does_not_fit_its_member();
  row.number = number;
  row.ptyp = ptyp;
  row.npar = ptyp == IO_TypeFlag ? 0 : 1;
  row.entries = static_cast<int>(std::extent_v<T>);
  row.first = 0;
  row.count = row.entries;
  row.empty_word = true;
  return row;
}

// A member of the listing that no option sets.
template <auto M>
constexpr OptionRow<BlockOf<M>> listed(const char* member, Listing listing = Listing::Plain) {
  static_assert(!std::is_array_v<MemberType<M>>);
  return with_member<M>(member, listing);
}

// An option without a member of its own.
template <class Block>
constexpr OptionRow<Block> special(int number, const char* code, int ptyp, int npar,
                                   Action action) {
  OptionRow<Block> row;
  row.number = number;
  row.code = code;
  row.ptyp = ptyp;
  row.npar = npar;
  row.entries = 1;
  row.action = action;
  row.listing = Listing::Hidden;
  return row;
}

using CmdRow = OptionRow<CmdBlk>;
using ImgRow = OptionRow<ImgBlk>;

// Program-wide options, the members of the command block in listing order.
inline constexpr CmdRow CommandOptionRows[] = {
    special<CmdBlk>(NTestBit, STestBit, IO_TypeFlag, 0, Action::TestBit),
    option<&CmdBlk::Help>(NHelp, SHelp, IO_TypeFlag, 0, "Help", Action::Help),
    option<&CmdBlk::Prompt>(NPrompt, SPrompt, IO_TypeFlag, 0, "Prompt"),
    option<&CmdBlk::RSys>(NRSys, SRSys, IO_TypeRSys, 1, "RSys", Action::RSys),
    option<&CmdBlk::USys>(NUSys, SUSys, IO_TypeRSys, 1, "USys"),
    option<&CmdBlk::GeneralBlock>(NGeneralBlock, SGeneralBlock, IO_TypeFlag, 0, "GeneralBlock"),
    option<&CmdBlk::PassHeader>(NPassHeader, SPassHeader, IO_TypeFlag, 0, "PassHeader"),
    option<&CmdBlk::CreateVariance>(NCreateVariance, SCreateVariance, IO_TypeFlag, 0,
                                    "CreateVariance"),
    option<&CmdBlk::AntiAliased>(NAntiAliased, SAntiAliased, IO_TypeFlag, 0, "AntiAliased"),
    option<&CmdBlk::VarianceWeight>(NVarianceWeight, SVarianceWeight, IO_TypeFlag, 0,
                                    "VarianceWeight"),
    option<&CmdBlk::OutputDataType>(NOutputDataType, SOutputDataType, IO_TypeLong, 1,
                                    "OutputDataType", Action::DataTypeName),
    option<&CmdBlk::OutputDataValueOffset>(NOutputDataValueOffset, SOutputDataValueOffset,
                                           IO_TypeLong, 1, "OutputDataValueOffset"),
    option<&CmdBlk::OutputCompression>(NOutputCompression, SOutputCompression, IO_TypeLong, 1,
                                       "OutputCompression", Action::CompressionName),
    option<&CmdBlk::BslInputByteOrder>(NBslInputByteOrder, SBslInputByteOrder, IO_TypeLong, 1,
                                       "BslInputByteOrder"),
    option<&CmdBlk::MaxLineWidth>(NMaxLineWidth, SMaxLineWidth, IO_TypeLong, 1, "MaxLineWidth"),
    option<&CmdBlk::MinHeaderSize>(NMinHeaderSize, SMinHeaderSize, IO_TypeLong, 1, "MinHeaderSize"),
    option<&CmdBlk::CommonOrientation>(NCommonOrientation, SCommonOrientation, IO_TypeFlag, 0,
                                       "CommonOrientation"),
    option<&CmdBlk::Add>(NAdd, SAdd, IO_TypeLong, 1, "Add"),
    option<&CmdBlk::IPMin>(NIPMin, SIPMin, IO_TypeFloat, 1, "IPMin", Action::IPMin),
    option<&CmdBlk::Shift>(NShift, SShift, IO_TypeFlexp, 2, "Shift"),
    slots<&CmdBlk::Arg>(NArgFirst, IO_TypeFloat, "Arg", Listing::Exponent),
    slots<&CmdBlk::Flexp>(NFlexpFirst, IO_TypeFlexp, "Flexp"),
    slots<&CmdBlk::Num>(NNumFirst, IO_TypeLong, "Num"),
    slots<&CmdBlk::Lvexp>(NLvexpFirst, IO_TypeLvexp, "Lvexp"),
    slots<&CmdBlk::Lin>(NLinFirst, IO_TypeLine, "Lin"),
    slots<&CmdBlk::Flg>(NFlgFirst, IO_TypeFlag, "Flg"),
};

// Options of an image block, its members in listing order.
inline constexpr ImgRow ImageOptionRows[] = {
    option<&ImgBlk::Name>(NName, SName, IO_TypeLine, 1, "Name", Action::FileName),
    listed<&ImgBlk::FFirst>("FFirst"),
    listed<&ImgBlk::FLast>("FLast"),
    listed<&ImgBlk::FInc>("FInc"),
    option<&ImgBlk::OpenMode>(NOpenMode, SOpenMode, IO_TypeMode, 1, "OpenMode", Action::Store,
                              Listing::Hex),
    option<&ImgBlk::Memory>(NMemory, SMemory, IO_TypeLong, 1, "Memory"),
    option<&ImgBlk::First>(NFirst, SFirst, IO_TypeLong, 1, "First"),
    option<&ImgBlk::Last>(NLast, SLast, IO_TypeLong, 1, "Last"),
    option<&ImgBlk::Inc>(NInc, SInc, IO_TypeLong, 1, "Inc"),
    option<&ImgBlk::MinClip>(NMinClip, SMinClip, IO_TypeFlexp, 1, "MinClip"),
    option<&ImgBlk::MaxClip>(NMaxClip, SMaxClip, IO_TypeFlexp, 1, "MaxClip"),
    option<&ImgBlk::Const>(NConst, SConst, IO_TypeFlexp, 1, "Const"),
    option<&ImgBlk::Factor>(NFactor, SFactor, IO_TypeFlexp, 1, "Factor", Action::Store,
                            Listing::Blank),
    option<&ImgBlk::Val>(NVal, SVal, IO_TypeFlexp, 1, "Val", Action::Store, Listing::Blank),
    option<&ImgBlk::ErrVal>(NErrVal, SErrVal, IO_TypeFlexp, 1, "ErrVal", Action::Store,
                            Listing::Blank),
    option<&ImgBlk::Bin>(NBin, SBin, IO_TypeLvexp, 2, "Bin"),
    option<&ImgBlk::Ave>(NAve, SAve, IO_TypeFlag, 0, "Ave"),
    option<&ImgBlk::Gnaw>(NGnaw, SGnaw, IO_TypeLvexp, 2, "Gnaw"),
    option<&ImgBlk::Title>(NTitle, STitle, IO_TypeLine, 1, "Title"),
    option<&ImgBlk::Time>(NTime, STime, IO_TypeLine, 1, "Time"),
    option<&ImgBlk::Dim>(NDim, SDim, IO_TypeLvexp, 2, "Dim"),
    option<&ImgBlk::Dummy>(NDummy, SDummy, IO_TypeFlexp, 1, "Dummy"),
    option<&ImgBlk::DDummy>(NDDummy, SDDummy, IO_TypeFlexp, 1, "DDummy"),
    option<&ImgBlk::Offset>(NOffset, SOffset, IO_TypeFlexp, 2, "Offset"),
    option<&ImgBlk::Center>(NCen, SCen, IO_TypeFlexp, 2, "Center"),
    option<&ImgBlk::BinSiz>(NBinSiz, SBinSiz, IO_TypeFlexp, 2, "BinSiz"),
    option<&ImgBlk::PixSiz>(NPixSiz, SPixSiz, IO_TypeFlexp, 2, "PixSiz"),
    option<&ImgBlk::SampleDistance>(NSampleDistance, SSampleDistance, IO_TypeFlexp, 1,
                                    "SampleDistance"),
    option<&ImgBlk::WaveLength>(NWaveLength, SWaveLength, IO_TypeFlexp, 1, "WaveLength"),
    option<&ImgBlk::DetRot>(NDetRot, SDetRot, IO_TypeFlexp, 3, "DetRot"),
    option<&ImgBlk::Orientation>(NOrientation, SOrientation, IO_TypeLvexp, 1, "Orientation"),
    option<&ImgBlk::Projection>(NProjection, SProjection, IO_TypePro, 1, "Projection"),
    option<&ImgBlk::AxisType>(NAxisType, SAxisType, IO_TypeAxis, 2, "AxisType"),
};

// The row of table entry number (null when none has it).
template <class Block, std::size_t N>
constexpr const OptionRow<Block>* row_of_entry(const OptionRow<Block> (&rows)[N], int number) {
  for (const OptionRow<Block>& row : rows)
    if (row.number > 0 && number >= row.number && number < row.number + row.entries) return &row;
  return nullptr;
}

// The slot group of program-defined options of a parameter type (null when
// there is none).
constexpr const CmdRow* slot_group(int ptyp) {
  for (const CmdRow& row : CommandOptionRows)
    if (row.is_slot_group() && row.ptyp == ptyp) return &row;
  return nullptr;
}

constexpr bool same_text(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b)
    if (*a != *b) return false;
  return *a == *b;
}

// A code as the option tables store it: 1 to 4 characters, no upper case.
constexpr bool valid_code(const char* code) {
  int length = 0;
  for (; code[length]; ++length)
    if (code[length] >= 'A' && code[length] <= 'Z') return false;
  return length >= 1 && length < IO_CodeLen;
}

// The rows give every entry 1 to last - 1 of an option table exactly one
// option, each named option a valid code of its own.
template <class Block, std::size_t N>
constexpr bool fills_table(const OptionRow<Block> (&rows)[N], int last) {
  for (const OptionRow<Block>& row : rows) {
    if (row.number < 0 || row.number + row.entries > last) return false;
    if (row.number > 0 && !row.is_slot_group() && !valid_code(row.code)) return false;
    for (const OptionRow<Block>& other : rows)
      if (&other != &row && row.code[0] && same_text(row.code, other.code)) return false;
  }
  for (int n = 1; n < last; ++n) {
    int owners = 0;
    for (const OptionRow<Block>& row : rows)
      if (row.number > 0 && n >= row.number && n < row.number + row.entries) ++owners;
    if (owners != 1) return false;
  }
  return true;
}

static_assert(fills_table(CommandOptionRows, NCmdLast));
static_assert(fills_table(ImageOptionRows, NImgLast));

} // namespace option_table
