// kelo_rot: rotates every image of a sequence of 2-D detector images
// counter-clockwise by an angle alfa and writes the rotated sequence.
//
// main sets up the option blocks, reads the command line and runs the image
// loop; user_io takes the positional arguments and prints the settings.
#include "keloerror.hpp"
#include "keloinput.hpp"
#include "kelooption.hpp"
#include "keloparameter.hpp"

#include <cstdio>

namespace {

constexpr char Usage[] = "[options] \n"
                         "                <i1nam> <onam> <i1fst> <i1lst> <i1inc> \n"
                         "                <odum> <odim1> <odim2> <alfa[0.0_deg]>\n"
                         "            ---   Rotation of an image sequence by alfa --- ";
constexpr char Version[] = "kelo_rot V4.09 2012-01-31";

constexpr int BlockCount = 2; // block 0 the output sequence, block 1 the input sequence

// Takes the positional arguments and prints the settings.
void user_io(CmdBlk* pcb, ImgBlk* /*ib*/, int* pstatus) {
  *pstatus = Success;
  char progfn[InputLineLength];
  RightFR(pcb->argc > 0 ? pcb->argv[0] : nullptr, "/", progfn, InputLineLength);

  if (pcb->argc <= 1) std::printf("Usage: %s %s\n", progfn, pcb->MainHelp);
  std::printf("\n");
  std::printf("   %s %s\n", progfn, Version);
  std::printf("\n");

  // TODO(block arguments, prompting): ArgvFilenames for input and output
  // names, image numbers, output dummy and dimensions; the GetReference checks
  // of RSys and USys; the prompt for alfa; the settings summary.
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
    // TODO(block arguments): argv_end(&cb) once user_io takes the positional
    // arguments; before that every word would count as surplus.
    if (status == Success && cb.argc > 1) {
      // TODO(image loop): ImageLoop(&cb, ib, kelo_rot, nullptr, nullptr, 1, &status).
      // Until then a request to rotate images must not end as a success.
      SetKeloError("kelo_rot", "main", "The rotation of image sequences is not available yet");
      status = Failed;
    }
  }

  return ReportKeloStatus(status, 0);
}
