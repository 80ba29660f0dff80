// kelo_rot: rotates every image of a sequence of 2-D detector images
// counter-clockwise by an angle alfa and writes the rotated sequence.
//
// main sets up the option blocks, reads the command line and runs the image
// loop; user_io takes the positional arguments and prints the settings;
// kelo_rot, called by the loop for every output image, builds the rotation
// matrix in the world coordinates of the reference system and hands it to
// the affine transformation.
#include "keloargv.hpp"
#include "keloerror.hpp"
#include "keloimage.hpp"
#include "kelooption.hpp"
#include "keloparameter.hpp"
#include "keloroutine.hpp"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr char Usage[] = "[options] \n"
                         "                <i1nam> <onam> <i1fst> <i1lst> <i1inc> \n"
                         "                <odum> <odim1> <odim2> <alfa[0.0_deg]>\n"
                         "            ---   Rotation of an image sequence by alfa --- ";
constexpr char Version[] = "kelo_rot V4.09 2012-01-31";

constexpr int BlockCount = 2; // block 0 the output sequence, block 1 the input sequence

// The part of argv[0] to the right of its last '/'.
std::string program_name(const char* argv0) {
  if (!argv0) return {};
  const char* slash = std::strrchr(argv0, '/');
  return slash ? slash + 1 : argv0;
}

// Takes the positional arguments and prints the settings.
void user_io(CmdBlk* pcb, ImgBlk* ib, int* pstatus) {
  *pstatus = Success;
  const std::string progfn = program_name(pcb->argc > 0 ? pcb->argv[0] : nullptr);

  if (pcb->argc <= 1) std::printf("Usage: %s %s\n", progfn.c_str(), pcb->MainHelp);
  std::printf("\n");
  std::printf("   %s %s\n", progfn.c_str(), Version);
  std::printf("\n");

  // Input and output names, image numbers, output dummy and dimensions; the
  // header of the first input image goes into ihb[1].
  std::vector<ImgHeadBlk> ihb = kelo_new_all_images(BlockCount);
  ArgvFilenames(pcb, ib, ihb.data(), 0, 1, pstatus);
  if (*pstatus != Success) return;

  // The first input image must carry what the reference and user systems need.
  float off_1, off_2, ps_1, ps_2;
  GetReference(pcb->RSys.V, 1, ihb.data(), &off_1, &off_2, &ps_1, &ps_2, pstatus);
  if (*pstatus != Success) return;
  GetReference(pcb->USys.V, 1, ihb.data(), &off_1, &off_2, &ps_1, &ps_2, pstatus);
  if (*pstatus != Success) return;

  auto* pAlpha = static_cast<IO_flexp*>(option_parameter_search("alfa", pcb, pstatus));
  if (*pstatus != Success) return;
  const std::string alpha_default = pAlpha->V;
  argv_flexp(pcb, "Rotation angle Alpha (ccw)", pAlpha, alpha_default.c_str(), pstatus);
  if (*pstatus != Success) return;

  std::printf("\n");
  if (ib[1].Name.I) std::printf("i/p file           : %s\n", ib[1].Name.V);
  if (ib[0].Name.I) std::printf("o/p file           : %s\n", ib[0].Name.V);
  if (ib[1].First.I) std::printf("first image        : %ld\n", ib[1].First.V);
  if (ib[1].Last.I) std::printf("last image         : %ld\n", ib[1].Last.V);
  if (ib[1].Inc.I) std::printf("increment          : %ld\n", ib[1].Inc.V);
  if (ib[0].Dummy.I) std::printf("output dummy       : %s\n", ib[0].Dummy.V);
  if (ib[0].Dim[1].I) std::printf("output dimension 1 : %s\n", ib[0].Dim[1].V);
  if (ib[0].Dim[2].I) std::printf("output dimension 2 : %s\n", ib[0].Dim[2].V);
  if (pAlpha->I) std::printf("Alpha (ccw)        : %s\n", pAlpha->V);
  std::printf("\n");
  if (pcb->TestBit) {
    PrintBlocks(pcb, ib);
    std::printf("\n");
  }
  kelo_free_all_images(pcb, ihb.data());
}

// The rotation of one image: block 1 (input) into block 0 (output).
void kelo_rot(CmdBlk* pcb, long* num, ImgHeadBlk* ihb, int* pstatus) {
  *pstatus = Success;
  std::printf("\n Calculating ihb[0,% ld] = Function(", num[0]);
  for (int i = 1; i < pcb->ImgBlkLen; ++i) std::printf("ihb[% d,% ld] ", i, num[i]);
  std::printf(")\n\n");

  if (pcb->ImgBlkLen != 2) {
    std::printf("%d images found, 1 input and 1 output image required\n", pcb->ImgBlkLen);
    *pstatus = Failed;
    return;
  }

  // The angle may refer to header values of the current input image.
  const IO_float alfa = option_float("alfa", pcb, pcb->ib, num, 1, pstatus);
  if (*pstatus != Success) return;
  const double angle = static_cast<double>(alfa.V);

  // W'k = t[0][k] * W1 + t[1][k] * W2 + t[2][k]: counter-clockwise about the
  // origin of the world coordinates.
  double t[3][2];
  t[0][0] = std::cos(angle);
  t[0][1] = std::sin(angle);
  t[1][0] = -std::sin(angle);
  t[1][1] = std::cos(angle);
  t[2][0] = 0.0;
  t[2][1] = 0.0;
  if (pcb->TestBit)
    for (int k = 0; k < 2; ++k)
      for (int j = 0; j < 3; ++j) std::printf("t[%d][%d] = %g\n", j, k, t[j][k]);

  Affine(pcb, ihb, 1, 0, t, 0, pstatus);
}

} // namespace

int main(int /*argc*/, char** argv) {
  CmdBlk cb;
  ImgBlk ib[BlockCount];
  int status = Success;
  int arg_no = 0;

  InitOptions(Usage, Version, nullptr, 1, &cb, ib, BlockCount);
  option_define(IO_TypeFlexp, "alfa", "0.0_deg", &cb);
  ReadOptions(argv, &arg_no, &cb, ib, &status);

  if (status == Success) {
    argv_start(&cb, 1);
    user_io(&cb, ib, &status);
    // After a failure the words not taken are no surplus: no warning then.
    if (status == Success) argv_end(&cb);
    if (status == Success) ImageLoop(&cb, ib, kelo_rot, nullptr, nullptr, 1, &status);
  }

  return ReportKeloStatus(status, 0);
}
