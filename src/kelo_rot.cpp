// kelo_rot: rotates every image of a sequence of 2-D detector images
// counter-clockwise by an angle alfa and writes the rotated sequence.
//
// main sets up the option blocks, reads the command line and runs the image
// loop; user_io takes the positional arguments and prints the settings;
// kelo_rot, called by the loop for every output image, builds the rotation
// matrix in the world coordinates of the reference system and hands it to
// the affine transformation.
#include "ascii.hpp"
#include "filename.hpp"
#include "keloargv.hpp"
#include "keloerror.hpp"
#include "keloexpression.hpp"
#include "keloimage.hpp"
#include "kelooption.hpp"
#include "keloparameter.hpp"
#include "keloroutine.hpp"
#include "workers.hpp"

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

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

// For a number written with its unit glued on (30deg): how to write it
// (30_deg), when that is a number; else nothing.
std::string unit_hint(const char* text) {
  const std::string t = text ? text : "";
  std::size_t split = 0;
  while (split < t.size() &&
         (ascii::is_digit(t[split]) || t[split] == '.' || t[split] == '-' || t[split] == '+'))
    ++split;
  if (split == 0 || split == t.size() || !ascii::is_letter(t[split])) return {};
  const std::string fixed = t.substr(0, split) + "_" + t.substr(split);
  int status = Success;
  doubleexpr(fixed.c_str(), &status);
  if (status != Success) return {};
  return " A number with a unit is written with '_' between them: " + fixed;
}

// A text without references to header values or loop numbers has the same
// value for every image.
bool is_constant_text(const char* text) {
  return text && !std::strchr(text, '[');
}

// The angle and the output dimensions are checked before the output file is
// made, as far as they do not depend on an image header: a run must not fail
// after it has created an empty output.
bool values_are_usable(const char* alpha, const ImgBlk* ib, int* pstatus) {
  if (is_constant_text(alpha)) {
    doubleexpr(alpha, pstatus);
    if (*pstatus != Success) {
      std::fprintf(stderr, "ERROR: The angle >>%s<< is not a number.%s\n", alpha,
                   unit_hint(alpha).c_str());
      SetKeloError("kelo_rot", "user_io", alpha);
      return false;
    }
  }
  for (int k = 1; k <= 2; ++k) {
    const IO_lvexp& dim = ib[0].Dim[k];
    if (!dim.I || !is_constant_text(dim.V)) continue;
    const long value = longexpr(dim.V, pstatus);
    if (*pstatus != Success) {
      std::fprintf(stderr, "ERROR: The output dimension %d >>%s<< is not an integer number.%s\n", k,
                   dim.V, unit_hint(dim.V).c_str());
      SetKeloError("kelo_rot", "user_io", dim.V);
      return false;
    }
    if (value <= 0) {
      std::fprintf(stderr, "ERROR: The output dimension %d (%ld) must be positive\n", k, value);
      SetKeloError("kelo_rot", "user_io", dim.V);
      *pstatus = OutOfRange;
      return false;
    }
  }
  return true;
}

// An input that could not be opened: when its first bytes show a format of
// the field, says which and how to convert it.
void explain_input_format(const ImgBlk& input) {
  char full[IO_len];
  if (!input.FileName[0] || !filename_full(full, sizeof full, input.FileName)) return;
  struct stat st;
  if (::stat(full, &st) != 0 || !S_ISREG(st.st_mode)) return; // a FIFO would block the open
  std::FILE* file = std::fopen(full, "rb");
  if (!file) return;
  unsigned char head[8] = {};
  const std::size_t n = std::fread(head, 1, sizeof head, file);
  std::fclose(file);
  const struct {
    const char* name;
    const char* magic;
    std::size_t length;
  } formats[] = {
      {"TIFF", "II*\0", 4},
      {"TIFF", "MM\0*", 4},
      {"PNG", "\x89PNG\r\n\x1a\n", 8},
      {"HDF5", "\x89HDF\r\n\x1a\n", 8},
      {"numpy .npy", "\x93NUMPY", 6},
  };
  for (const auto& f : formats)
    if (n >= f.length && !std::memcmp(head, f.magic, f.length)) {
      std::string stem = input.FileName;
      const std::size_t dot = stem.rfind('.'), slash = stem.rfind('/');
      if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) stem.erase(dot);
      std::fprintf(
          stderr,
          "ERROR: %s is a %s file; kelo_rot reads VIF and BSL files. Convert it first, for "
          "example: python3 -m kelo.convert %s %s.vif\n",
          input.FileName, f.name, input.FileName, stem.c_str());
      return;
    }
  if (n > 0 && head[0] != '{' && !ascii::is_space(head[0]) && !ascii::is_digit(head[0]))
    std::fprintf(stderr, "ERROR: %s is neither a VIF file nor the header of a BSL file\n",
                 input.FileName);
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
  if (!values_are_usable(pAlpha->V, ib, pstatus)) return;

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
  if (is_constant_text(pAlpha->V)) {
    // The value as understood: a bare number is in radians.
    int status = Success;
    const double radians = doubleexpr(pAlpha->V, &status);
    if (status == Success) std::printf("Alpha in degrees   : %g\n", radians * 180.0 / M_PI);
  }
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
  for (int i = 1; i < pcb->ImgBlkLen; ++i)
    std::printf("ihb[% d,% ld] ", i, num[i]);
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
      for (int j = 0; j < 3; ++j)
        std::printf("t[%d][%d] = %g\n", j, k, t[j][k]);

  // An output image that no pass has touched yet holds nothing but the output
  // dummy (and variances of -1), as the image loop created it: letting Affine
  // initialise it gives the same bytes, and the transformation then writes
  // each pixel once instead of reading it back to add to it. An output that
  // collects several passes is updated.
  const int initialize = ImageIsNew(0, ihb) ? 1 : 0;
  Affine(pcb, ihb, 1, 0, t, initialize, pstatus);
}

// The run of the program: options, arguments and the image loop.
int run(int argc, char** argv) {
  CmdBlk cb;
  ImgBlk ib[BlockCount];
  int status = Success;
  int arg_no = 0;

  // The conventions people type: --version, and --help for the full help
  // (+h) that ends with status 0.
  const bool long_help = argc > 1 && !std::strcmp(argv[1], "--help");
  if (argc > 1 && !std::strcmp(argv[1], "--version")) {
    std::printf("%s\n", Version);
    ShowVersions();
    return 0;
  }
  std::vector<char*> words(argv, argv + argc + 1);
  char full_help[] = "+h";
  if (long_help) words[1] = full_help;

  InitOptions(Usage, Version, nullptr, 1, &cb, ib, BlockCount);
  option_define(IO_TypeFlexp, "alfa", "0.0_deg", &cb);
  ReadOptions(words.data(), &arg_no, &cb, ib, &status);
  if (status == StoppedAfterHelp && cb.Help.V != 0) // the full help only: -h stays as it is
    std::printf("\nThreads: %u, from KELO_THREADS (1 to %u), by default the processors this "
                "process may run on;"
                " the output does not depend on it\n",
                workers_count(), WORKERS_MAX);
  if (long_help && status == StoppedAfterHelp) return 0;

  if (status == Success) {
    argv_start(&cb, 1);
    user_io(&cb, ib, &status);
    if (status != Success) explain_input_format(ib[1]);
    // After a failure the words not taken are no surplus: no warning then.
    if (status == Success) argv_surplus_options(&cb, &status);
    if (status == Success) argv_end(&cb);
    if (status == Success) ImageLoop(&cb, ib, kelo_rot, nullptr, nullptr, 1, &status);
  }

  // Stopped by a signal: the loop has closed the files and said which image
  // was the last written; the exit status is that of the signal.
  if (status == Interrupted) return 128 + KeloInterruptSignal();
  return ReportKeloStatus(status, 0);
}

} // namespace

// An allocation that fails outside the image loop (which ends its own run
// after closing the files) ends the program with the usual report and
// NotEnoughMemoryAvailable, never with an abort.
int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::bad_alloc&) {
    return ReportKeloStatus(NotEnoughMemoryAvailable, 0);
  }
}
