// Common raster orientation of the images of one pass: the geometry of every
// image header block is carried into the geometry record of the scattering
// module, transformed there together with the pixel arrays, and copied back.
#include "keloimage.hpp"

#include "keloerror.hpp"
#include "kelooption.hpp"
#include "sx.hpp"

#include <cstdio>

namespace {

// Copies text into the module's message buffer; anything beyond IO_len characters is cut off.
void set_message(const char* text) {
  std::snprintf(kelo_image_message(), IO_len, "%s", text);
}

// Widens a header float to the scattering module's double value and turns any nonzero flag
// (including the -1 that options set) into 1.
SXD from_float(const IO_float& v) {
  return {double(v.V), v.I ? 1 : 0};
}
// Narrows back to float, so precision beyond float is lost on the round trip.
void to_float(IO_float& v, const SXD& p) {
  v.V = static_cast<float>(p.V);
  v.I = p.I ? 1 : 0;
}

} // namespace

// Calls sx_new before filling, so members not listed here keep the module's initial values. Null
// header or params gives Failed and nothing is changed.
void kelo_header2params(const ImgHeadBlk* pihb, SXParams* params, int* pstatus) {
  if (!pihb || !params) {
    *pstatus = Failed;
    return;
  }
  sx_new(params);
  const ImgHeadBlk& b = *pihb;
  params->pro = {static_cast<int>(b.Projection.V), b.Projection.I ? 1 : 0};
  params->ori = {b.Orientation.V, b.Orientation.I ? 1 : 0};
  params->axis1 = {static_cast<int>(b.AxisType[1].V), b.AxisType[1].I ? 1 : 0};
  params->axis2 = {static_cast<int>(b.AxisType[2].V), b.AxisType[2].I ? 1 : 0};
  // Dimensions are always marked as given, even when they are 0.
  params->dim1 = {b.Dim[1], 1};
  params->dim2 = {b.Dim[2], 1};
  params->off1 = from_float(b.Offset[1]);
  params->off2 = from_float(b.Offset[2]);
  params->bis1 = from_float(b.BinSiz[1]);
  params->bis2 = from_float(b.BinSiz[2]);
  params->pix1 = from_float(b.PixSiz[1]);
  params->pix2 = from_float(b.PixSiz[2]);
  params->cen1 = from_float(b.Center[1]);
  params->cen2 = from_float(b.Center[2]);
  params->dis = from_float(b.SampleDistance);
  params->rot1 = from_float(b.DetRot[1]);
  params->rot2 = from_float(b.DetRot[2]);
  params->rot3 = from_float(b.DetRot[3]);
  params->wvl = from_float(b.WaveLength);
  // The raster orientations start unset for every image.
  params->ras1 = {0.0, 0};
  params->ras2 = {0.0, 0};
  *pstatus = Success;
}

// Only dimensions the module marks as set overwrite the header; every other listed member,
// including its flag, is overwritten. The raster orientations are not copied back.
void kelo_params2header(ImgHeadBlk* pihb, const SXParams* params, int* pstatus) {
  if (!pihb || !params) {
    *pstatus = Failed;
    return;
  }
  ImgHeadBlk& b = *pihb;
  b.Projection = {params->pro.V, params->pro.I ? 1 : 0};
  b.Orientation = {params->ori.V, params->ori.I ? 1 : 0};
  b.AxisType[1] = {params->axis1.V, params->axis1.I ? 1 : 0};
  b.AxisType[2] = {params->axis2.V, params->axis2.I ? 1 : 0};
  if (params->dim1.I) b.Dim[1] = params->dim1.V;
  if (params->dim2.I) b.Dim[2] = params->dim2.V;
  to_float(b.Offset[1], params->off1);
  to_float(b.Offset[2], params->off2);
  to_float(b.BinSiz[1], params->bis1);
  to_float(b.BinSiz[2], params->bis2);
  to_float(b.PixSiz[1], params->pix1);
  to_float(b.PixSiz[2], params->pix2);
  to_float(b.Center[1], params->cen1);
  to_float(b.Center[2], params->cen2);
  to_float(b.SampleDistance, params->dis);
  to_float(b.DetRot[1], params->rot1);
  to_float(b.DetRot[2], params->rot2);
  to_float(b.DetRot[3], params->rot3);
  to_float(b.WaveLength, params->wvl);
  *pstatus = Success;
}

void kelo_tf_all_images(CmdBlk* pcb, ImgBlk* /*ib*/, ImgHeadBlk* ihb, long ori, int* pstatus) {
  const bool trace = pcb->TestBit != 0;
  if (trace) std::printf("kelo_tf_all_images BEGIN\n");
  *pstatus = Success;
  for (int blkno = 0; blkno < pcb->ImgBlkLen && *pstatus == Success; ++blkno) {
    ImgHeadBlk& b = ihb[blkno];
    if (!b.I) continue;
    SXParams params;
    if (trace) std::printf("  kelo_header2params\n");
    kelo_header2params(&b, &params, pstatus);
    if (*pstatus != Success) {
      set_message("kelo_header2params: error\n");
      break;
    }
    if (trace) std::printf("  sx_tf_img\n");
    // A negative dimension counts as 0, so Dim 100 by -1 gives 0 items.
    const size_t items = size_t(b.Dim[1] > 0 ? b.Dim[1] : 0) * size_t(b.Dim[2] > 0 ? b.Dim[2] : 0);
    int errval = 0;
    // Transforms in place: the same params, data and variance arrays serve as both source and
    // target.
    if (sx_tf_img(&params, b.data(), b.vardat(), items, &params, b.data(), b.vardat(),
                  sizeof(float), ori, 1, &errval)) {
      // Turns the module's error value into text in the message buffer and hands it to the error
      // block.
      sx_errval2str(kelo_image_message(), IO_len, errval);
      SetKeloErrorMessage(kelo_image_message());
      *pstatus = Failed;
      break;
    }
    if (trace) std::printf("  kelo_params2header\n");
    kelo_params2header(&b, &params, pstatus);
    if (*pstatus != Success) set_message("kelo_params2header: error\n");
  }
  if (trace) {
    if (*pstatus == Success)
      std::printf("kelo_tf_all_images END\n");
    else
      std::printf("kelo_tf_all_images END (status=%d)\n", *pstatus);
  }
}
