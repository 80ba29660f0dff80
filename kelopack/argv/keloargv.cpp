// Block arguments of image programs.
#include "keloargv.hpp"

#include "filename.hpp"
#include "keloerror.hpp"
#include "keloroutine.hpp"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr const char* DefaultInput = "input.vif";
constexpr const char* DefaultExtension = ".vif";
const std::string DefaultOutput = std::string("output") + DefaultExtension;

} // namespace

// Reads the file names and image numbers of input blocks block_1st to block_lst and, when
// block_1st <= 0, also of output block 0. Each input file is opened only to find its image range,
// which supplies the defaults of First and Last, and is closed at the end. Every step returns at
// the first status other than Success and leaves that status in *pstatus.
void ArgvBlocks(CmdBlk* pcb, ImgBlk* ib, ImgHeadBlk* ihb, KeloImageFunction InitFunction,
                const char* Extension, int block_1st, int block_lst, int* pstatus) {
  // Names this routine in the error block, so that a later failure report shows it.
  SetKeloError(KeloRoutineVersion(), "ArgvBlocks", nullptr);
  *pstatus = Success;
  long image_1st = 1, image_lst = 1;
  // Block 0 is the output, so inputs start at block 1 even when block_1st is 0 or negative.
  const int first_input = std::max(block_1st, 1);
  // Indexed by block number and sized for both the inputs and block 1. For example, block_1st = 0
  // and block_lst = 0 give size max(1, 2) = 2, so num[1] exists for the header read further down.
  std::vector<long> num(std::max(block_lst + 1, first_input + 1), 1);
  char prompt[IO_len];

  for (int n = first_input; n <= block_lst; ++n) {
    ImgBlk& block = ib[n];
    // An open mode not given on the command line defaults to an existing, protected file.
    if (!block.OpenMode.I) block.OpenMode = {IO_Old | IO_FileProtect, 1};
    std::snprintf(prompt, sizeof prompt, "Input sequence %d", n);
    // Block 1 defaults to DefaultInput, and each later block defaults to the name of the block
    // before it.
    argv_filename(pcb, prompt, ib, n, n == 1 ? DefaultInput : ib[n - 1].Name.V, pstatus);
    if (*pstatus != Success) return;
    OpenImageFile(pcb, ib, n, block.Name.V, block.FFirst.V, IO_Old | IO_FileProtect, pstatus);
    if (*pstatus != Success) return;
    // Each input file overwrites image_1st and image_lst. After the loop they hold the range of
    // the last input file, or 1 and 1 when there was no input.
    SearchMinMaxImage(pcb, ib, n, &image_1st, &image_lst, pstatus);
    if (*pstatus != Success) return;
    // Only a First or Last that was not given takes the file's range.
    if (!block.First.I) block.First.V = image_1st;
    if (!block.Last.I) block.Last.V = image_lst;
    num[n] = block.First.V;
  }

  ImgBlk& out = ib[0];
  if (block_1st <= 0) {
    if (!out.OpenMode.I) out.OpenMode = {IO_ImageProtect, 1};
    if (!out.Name.I) {
      std::string name = DefaultOutput;
      char base[IO_len], body[IO_len];
      // With an Extension, and when both filename calls succeed, the output name is the body of
      // input 1's name plus Extension; otherwise it stays DefaultOutput.
      if (Extension && filename_name(base, sizeof base, ib[1].Name.V) &&
          filename_body(body, sizeof body, base))
        name = std::string(body) + Extension;
      std::snprintf(out.Name.V, sizeof out.Name.V, "%s", name.c_str());
    }
    argv_filename(pcb, "Output sequence", ib, 0, out.Name.V, pstatus);
    if (*pstatus != Success) return;
  }

  if (first_input == 1 && pcb->ImgBlkLen > 1) {
    ImgBlk& in = ib[1];
    argv_long(pcb, "First image of input sequence 1", &in.First, in.First.V, pstatus);
    if (*pstatus != Success) return;
    // A first image given as the last word of the command line is also the last image.
    const bool first_was_last_word = pcb->parg_no && pcb->argc == *pcb->parg_no + 1;
    argv_long(pcb, "Last image of input sequence 1", &in.Last,
              first_was_last_word ? in.First.V : in.Last.V, pstatus);
    if (*pstatus != Success) return;
    argv_long(pcb, "Increment of input sequence 1", &in.Inc, 1, pstatus);
    if (*pstatus != Success) return;
    // Refreshed because the prompt above may have changed First.
    num[1] = in.First.V;
    ReadImageHeader(pcb, ib, 1, num.data(), ihb, pstatus);
    if (*pstatus != Success) return;
    if (pcb->TestBit) PrintImageHeaderBlock(&ihb[1]);
  }

  // Later inputs are asked only for their first image.
  for (int n = std::max(first_input, 2); n <= block_lst; ++n) {
    std::snprintf(prompt, sizeof prompt, "First image of input sequence %d", n);
    argv_long(pcb, prompt, &ib[n].First, ib[n].First.V, pstatus);
    if (*pstatus != Success) return;
  }

  if (block_1st <= 0) {
    // An output image number that was not given defaults to the first image of the last input file
    // opened.
    num[0] = out.First.I ? out.First.V : image_1st;
    // Input 1's header serves as template only when it was read.
    ImgHeadBlk* templ = pcb->ImgBlkLen > 1 && ihb[1].I ? &ihb[1] : nullptr;
    NewImageHeader(pcb, ib, 0, num.data(), ihb, templ, InitFunction, pstatus);
    if (*pstatus != Success) return;
    std::snprintf(prompt, sizeof prompt, "Output dummy, e.g. %g", double(ihb[0].Dummy.V));
    argv_flexp(pcb, prompt, &out.Dummy, "", pstatus);
    if (*pstatus != Success) return;
    for (int k = 1; k <= 2; ++k) {
      std::snprintf(prompt, sizeof prompt, "Output dimension %d, e.g. %ld", k, ihb[0].Dim[k]);
      // The current text is offered only when the dimension was given, otherwise an empty default.
      const std::string current = out.Dim[k].I ? out.Dim[k].V : "";
      argv_lvexp(pcb, prompt, &out.Dim[k], current.c_str(), pstatus);
      if (*pstatus != Success) return;
    }
  }

  // On failure the files stay open: closing would replace the routine named
  // in the error report.
  for (int n = first_input; n <= block_lst; ++n) {
    CloseImageFile(pcb, ib, n, pstatus);
    if (*pstatus != Success) return;
  }
}

// Passes no init function and no extension, so an output name that was not given stays
// DefaultOutput.
void ArgvFilenames(CmdBlk* pcb, ImgBlk* ib, ImgHeadBlk* ihb, int block_1st, int block_lst,
                   int* pstatus) {
  ArgvBlocks(pcb, ib, ihb, nullptr, nullptr, block_1st, block_lst, pstatus);
}
