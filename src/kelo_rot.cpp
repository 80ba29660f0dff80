// kelo_rot: rotates every image of a sequence of 2-D detector images
// counter-clockwise by an angle alfa and writes the rotated sequence.
//
// main sets up the option blocks, reads the command line and runs the image
// loop; user_io takes the positional arguments and prints the settings.
#include "keloerror.hpp"
#include "kelooption.hpp"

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

// Records the argument vector in the command block, as the option reader does
// before it consumes the leading options.
// TODO(option reader): replace by ReadOptions(argv, &arg_no, &cb, ib, &status).
void record_arguments(char** argv, int* parg_no, CmdBlk* pcb) {
  int argc = 0;
  while (argv[argc]) ++argc;
  if (!pcb->MainName) pcb->MainName = argv[0];
  pcb->argc = argc;
  pcb->argv = argv;
  pcb->parg_no = parg_no;
}

// Takes the positional arguments and prints the settings.
void user_io(CmdBlk* pcb, ImgBlk* /*ib*/, int* pstatus) {
  *pstatus = Success;
  const std::string progfn = program_name(pcb->argc > 0 ? pcb->argv[0] : nullptr);

  if (pcb->argc <= 1) std::printf("Usage: %s %s\n", progfn.c_str(), pcb->MainHelp);
  std::printf("\n");
  std::printf("   %s %s\n", progfn.c_str(), Version);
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
  // TODO(program parameters): option_define(IO_TypeFlexp, "alfa", "0.0_deg", &cb).
  record_arguments(argv, &arg_no, &cb);

  if (status == Success) {
    // TODO(prompting): argv_start(&cb, 1) before and argv_end(&cb) after user_io.
    user_io(&cb, ib, &status);
    if (status == Success && cb.argc > 1) {
      // TODO(image loop): ImageLoop(&cb, ib, kelo_rot, nullptr, nullptr, 1, &status).
      // Until then a request to rotate images must not end as a success.
      SetKeloError("kelo_rot", "main", "The rotation of image sequences is not available yet");
      status = Failed;
    }
  }

  return ReportKeloStatus(status, 0);
}
