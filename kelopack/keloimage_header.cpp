// The image header block: initial state, templates, geometry copies, output
// defaults and the debug listing.
#include "keloimage.hpp"

#include "ipol.hpp"
#include "numio.hpp"

#include <cfloat>
#include <cstdio>
#include <cstring>

namespace {

void copy_text(IO_line& to, const IO_line& from) {
  std::memcpy(to.V, from.V, sizeof to.V);
  to.V[sizeof to.V - 1] = '\0';
}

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
    // Element 0 of Bin, Gnaw and Shift gets 2. Elements 1 and 2 get 1 for Bin and 0 for Gnaw and
    // Shift, the same layout as the vector defaults of ImageBlock.
    b.Bin[k] = {k == 0 ? 2L : 1L, 0};
    b.Gnaw[k] = {k == 0 ? 2L : 0L, 0};
    b.Shift[k] = {k == 0 ? 2.0f : 0.0f, 0};
  }
}

} // namespace

// Puts entry blkno of the array ihb into its initial state, so ihb needs at least blkno + 1
// entries. Every value member gets flag 0, and Data and VarDat are emptied.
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
  for (long& d : b.Dim) d = 0;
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
  for (IO_float& r : b.DetRot) r = {0.0f, 0};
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
  // A non-null Dim must have three elements; a null Dim gives three zero dimensions.
  for (int k = 0; k < 3; ++k) pout->Dim[k] = Dim ? Dim[k] : 0;
  // The element count is ImgByteLen / sizeof(float). For example, 4002 bytes copy 1000 floats, and
  // the trailing partial value is dropped. A null Data or zero length leaves Data empty.
  if (Data && ImgByteLen)
    pout->Data.assign(Data, Data + ImgByteLen / sizeof(float));
  else
    pout->Data.clear();

  pout->DoNotScale = pin->DoNotScale;
  copy_text(pout->Header, pin->Header);
  pout->Header.I = pin->Header.I ? 1 : 0;

  // Resets rori, the clip limits, Const, Factor, Val, ErrVal, Bin, Gnaw and Shift, all with flag
  // 0, whatever pin holds.
  init_conditioning(*pout);

  pout->Dummy = as_set(pin->Dummy);
  pout->DDummy = as_set(pin->DDummy);
  copy_text(pout->Title, pin->Title);
  pout->Title.I = pin->Title.I ? 1 : 0;
  copy_text(pout->Time, pin->Time);
  pout->Time.I = pin->Time.I ? 1 : 0;

  // The geometry is copied last through geo_header_copy, so pout also takes pin's offsets, sizes,
  // distances, rotations, orientation and projection.
  geo_header_copy(pin, pout);
}

// Copies only the geometric members, flags reduced to 0 or 1; Data, Dim, the dummies and the texts
// of pout are left as they are.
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
  // DetRot has four entries here, while the per-coordinate arrays have three.
  for (int k = 0; k < 4; ++k) pout->DetRot[k] = as_set(pin->DetRot[k]);
  pout->Orientation = as_set(pin->Orientation);
  pout->Projection = as_set(pin->Projection);
}

// The same copy between two entries of one block array, addressed by index.
void GeoHeaderCopy(ImgHeadBlk* ihb, int blkin, int blkout) {
  geo_header_copy(&ihb[blkin], &ihb[blkout]);
}

// Changes only members whose flag is 0 and marks each changed member as set; members already set
// are kept.
void set_output_header_defaults(ImgHeadBlk* ihb) {
  if (!ihb->Dummy.I) ihb->Dummy = {0.0f, 1};
  // Must follow the Dummy step: DDummy is derived from the Dummy value in force at that point.
  // When neither was set, this is DDSET(0).
  if (!ihb->DDummy.I) ihb->DDummy = {static_cast<float>(DDSET(ihb->Dummy.V)), 1};
  // Only Offset[1] and Offset[2] get a default; Offset[0] is left unchanged.
  for (int k = 1; k <= 2; ++k)
    if (!ihb->Offset[k].I) ihb->Offset[k] = {0.0f, 1};
}

void DoNotScaleWith(ImgHeadBlk* ihb, int blk) { ihb[blk].DoNotScale = 1; }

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
  // Each helper prints nothing for an unset value, and %-15s pads the name to line up the equals
  // signs.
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
  // Prints the Name of the object Val points to, or an empty text when the pointer is null.
  if (b.Val.I) std::printf("%s.Val            = %s\n", prefix, b.Val.V ? b.Val.V->Name.c_str() : "");
  if (b.ErrVal.I)
    std::printf("%s.ErrVal         = %s\n", prefix, b.ErrVal.V ? b.ErrVal.V->Name.c_str() : "");
  const char* coordinate_names[3][6] = {
      {"Bin[0]", "Gnaw[0]", "Shift[0]", "Offset[0]", "Center[0]", "BinSiz[0]"},
      {"Bin[1]", "Gnaw[1]", "Shift[1]", "Offset[1]", "Center[1]", "BinSiz[1]"},
      {"Bin[2]", "Gnaw[2]", "Shift[2]", "Offset[2]", "Center[2]", "BinSiz[2]"}};
  for (int k = 0; k < 3; ++k) {
    print_long(coordinate_names[k][0], b.Bin[k]);
    print_long(coordinate_names[k][1], b.Gnaw[k]);
    print_float(coordinate_names[k][2], b.Shift[k]);
  }
  print_float("Dummy", b.Dummy);
  print_float("DDummy", b.DDummy);
  for (int k = 0; k < 3; ++k) {
    print_float(coordinate_names[k][3], b.Offset[k]);
    print_float(coordinate_names[k][4], b.Center[k]);
    print_float(coordinate_names[k][5], b.BinSiz[k]);
    char name[16];
    // These names are built at run time; "AxisType[2]", the longest of them, fits the 16-byte
    // buffer.
    std::snprintf(name, sizeof name, "PixSiz[%d]", k);
    print_float(name, b.PixSiz[k]);
  }
  print_float("SampleDistance", b.SampleDistance);
  print_float("WaveLength", b.WaveLength);
  for (int k = 0; k < 4; ++k) {
    char name[16];
    std::snprintf(name, sizeof name, "DetRot[%d]", k);
    print_float(name, b.DetRot[k]);
  }
  print_line("Title", b.Title);
  print_line("Time", b.Time);
  print_long("Orientation", b.Orientation);
  print_long("Projection", b.Projection);
  for (int k = 0; k < 3; ++k) {
    char name[16];
    std::snprintf(name, sizeof name, "AxisType[%d]", k);
    print_long(name, b.AxisType[k]);
  }
}
