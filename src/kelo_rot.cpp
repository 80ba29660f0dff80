// kelo_rot: rotates every image of a sequence of 2-D detector images
// counter-clockwise by an angle alfa and writes the rotated sequence.
//
// main sets up the option blocks, reads the command line and runs the image
// loop; user_io takes the positional arguments and prints the settings;
// kelo_rot, called by the loop for every output image, builds the rotation
// matrix in the world coordinates of the reference system and hands it to
// the affine transformation.
#include "ascii.hpp"
#include "cmpr.hpp"
#include "fatal.hpp"
#include "filename.hpp"
#include "format_driver.hpp"
#include "keloargv.hpp"
#include "keloerror.hpp"
#include "keloexpression.hpp"
#include "keloimage.hpp"
#include "kelooption.hpp"
#include "keloparameter.hpp"
#include "keloroutine.hpp"
#include "vifio_formats.hpp"
#include "workers.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <thread>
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

// ----- standard streams -----

// A standard stream closed by the caller (kelo_rot >&-) is opened on
// /dev/null: otherwise the next file opened would take its number, and
// progress text would land in an image file. True when stdout was closed.
bool keep_standard_streams_open() {
  bool stdout_closed = false;
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    if (fd == 1) stdout_closed = true;
    const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) {
      ::dup2(opened, fd);
      ::close(opened);
    }
  }
  return stdout_closed;
}

// Standard output that fails (a reader that went away, a full disk) does not
// stop the run: the images are the job. Printing goes to /dev/null from then
// on, and a note says so once.
bool StandardOutputDiverted = false;

void divert_standard_output(const char* why) {
  if (StandardOutputDiverted) return;
  StandardOutputDiverted = true;
  const int null = ::open("/dev/null", O_WRONLY);
  if (null >= 0) {
    ::dup2(null, 1);
    ::close(null);
  }
  std::clearerr(stdout);
  std::fprintf(stderr,
               "kelo_rot: standard output %s: progress is no longer printed; the run goes on\n",
               why);
}

void check_standard_output() {
  if (StandardOutputDiverted) return;
  errno = 0;
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return;
  // The cause is known when this flush failed; an earlier write may have.
  const std::string why =
      errno ? std::string("failed (") + std::strerror(errno) + ")" : std::string("failed");
  divert_standard_output(why.c_str());
}

// ----- progress -----

// Time in whole seconds as h:mm:ss or m:ss.
std::string clock_text(double seconds) {
  const long s = seconds > 0 && seconds < 1e9 ? std::lround(seconds) : 0;
  char text[32];
  if (s >= 3600)
    std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
  else
    std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
  return text;
}

// A line kept on the terminal's last row while everything else scrolls above
// it. The program's standard error (and its standard output when that is the
// same terminal) goes through pipes to a thread that clears the line before
// any other text, starts a message that follows an unfinished line of the
// other stream on a line of its own, and draws the line again once the text
// ends with a line end.
class StatusLine {
public:
  StatusLine() = default;
  StatusLine(const StatusLine&) = delete;
  StatusLine& operator=(const StatusLine&) = delete;
  ~StatusLine() { stop(); }

  bool start() {
    std::fflush(stdout);
    std::fflush(stderr);
    const bool with_stdout = ::isatty(1) && same_terminal(1, 2);
    for (int k = 0; k < 2; ++k) {
      const int fd = k == 0 ? 2 : 1;
      if (k == 1 && !with_stdout) break;
      int p[2];
      if (::pipe2(p, O_CLOEXEC) != 0) break;
      streams_[k] = {fd, ::fcntl(fd, F_DUPFD_CLOEXEC, 3), p[0]};
      ::dup2(p[1], fd);
      ::close(p[1]);
      ++count_;
    }
    if (count_ == 0 || streams_[0].terminal < 0) return false;
    reader_ = std::thread([this] { forward(); });
    return true;
  }

  // Text written before the line is shown first: the pipes are drained.
  void show(const std::string& text) {
    std::fflush(stdout);
    std::fflush(stderr);
    for (int wait = 0; wait < 200 && pending(); ++wait)
      std::this_thread::sleep_for(std::chrono::microseconds(250));
    std::lock_guard<std::mutex> lock(mutex_);
    status_ = text;
    if (at_line_start_) draw();
  }

  void stop() {
    if (!reader_.joinable()) return;
    std::fflush(stdout);
    std::fflush(stderr);
    for (int k = 0; k < count_; ++k)
      ::dup2(streams_[k].terminal, streams_[k].fd); // closes the pipe: the thread sees its end
    reader_.join();
    if (shown_) write_all(streams_[0].terminal, "\n");
    for (int k = 0; k < count_; ++k) {
      ::close(streams_[k].terminal);
      ::close(streams_[k].pipe);
    }
    count_ = 0;
  }

private:
  struct Stream {
    int fd = -1;       // 2 or 1
    int terminal = -1; // where its text goes
    int pipe = -1;     // read end
  };

  // Whether text is in the pipes or being forwarded.
  bool pending() {
    if (busy_) return true;
    for (int k = 0; k < count_; ++k) {
      int n = 0;
      if (::ioctl(streams_[k].pipe, FIONREAD, &n) == 0 && n > 0) return true;
    }
    return false;
  }

  static bool same_terminal(int a, int b) {
    struct stat sa {
    }, sb{};
    return ::fstat(a, &sa) == 0 && ::fstat(b, &sb) == 0 && sa.st_rdev == sb.st_rdev;
  }

  static void write_all(int fd, const char* data, std::size_t n) {
    while (n > 0) {
      const ssize_t done = ::write(fd, data, n);
      if (done < 0 && errno == EINTR) continue;
      if (done <= 0) return; // a terminal that went away: nothing more to show
      data += done;
      n -= static_cast<std::size_t>(done);
    }
  }
  static void write_all(int fd, const std::string& text) {
    write_all(fd, text.data(), text.size());
  }

  void draw() {
    if (status_.empty()) return;
    write_all(streams_[0].terminal, "\r" + status_ + "\033[K");
    shown_ = true;
  }

  void forward() {
    pollfd fds[2];
    int open = count_;
    for (int k = 0; k < count_; ++k)
      fds[k] = {streams_[k].pipe, POLLIN, 0};
    char buffer[4096];
    while (open > 0) {
      // The program blocks once a pipe is full: the thread never gives up
      // reading while a pipe is open.
      if (::poll(fds, static_cast<nfds_t>(count_), -1) < 0) {
        if (errno != EINTR) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        continue;
      }
      busy_ = true;
      for (int k = 0; k < count_; ++k) {
        if (fds[k].fd < 0 || !(fds[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        const ssize_t n = ::read(fds[k].fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
          fds[k].fd = -1;
          --open;
          continue;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        if (shown_) write_all(streams_[0].terminal, "\r\033[K");
        shown_ = false;
        if (!at_line_start_ && last_ != k) write_all(streams_[last_].terminal, "\n");
        write_all(streams_[k].terminal, buffer, static_cast<std::size_t>(n));
        at_line_start_ = buffer[n - 1] == '\n';
        last_ = k;
        if (at_line_start_) draw();
      }
      busy_ = false;
    }
  }

  Stream streams_[2];
  int count_ = 0;
  std::thread reader_;
  std::mutex mutex_;
  std::string status_;
  std::atomic<bool> busy_ = false; // the thread is forwarding text
  bool shown_ = false;             // the status line is on the screen
  bool at_line_start_ = true;      // the text forwarded last ended a line
  int last_ = 0;                   // the stream that text came from last
};

// Progress of the image loop: on a terminal the status line above; with
// KELO_PROGRESS=1 and no terminal one line per image on standard error (for
// log files); otherwise nothing.
class Progress {
public:
  void start() {
    const char* setting = std::getenv("KELO_PROGRESS");
    const bool off = setting && !std::strcmp(setting, "0");
    const bool lines = setting && !std::strcmp(setting, "1");
    if (!off && ::isatty(2))
      in_place_ = status_line_.start();
    else
      lines_ = lines;
    started_ = std::chrono::steady_clock::now();
  }

  void update(long done, long total) {
    if (!in_place_ && !lines_) return;
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
    const double rate = seconds > 0 ? done / seconds : 0.0;
    char text[160];
    if (total > 0 && rate > 0)
      std::snprintf(text, sizeof text, "image %ld of %ld, %.2f images/s, %s left", done, total,
                    rate, clock_text((total - done) / rate).c_str());
    else
      std::snprintf(text, sizeof text, "image %ld of %ld", done, total);
    if (in_place_)
      status_line_.show(text);
    else
      std::fprintf(stderr, "%s\n", text);
  }

  void stop() { status_line_.stop(); }

private:
  StatusLine status_line_;
  bool in_place_ = false;
  bool lines_ = false;
  std::chrono::steady_clock::time_point started_;
};

Progress* ActiveProgress = nullptr;

// Called by the image loop after every pass.
void show_progress(long done, long total) {
  check_standard_output();
  if (ActiveProgress) ActiveProgress->update(done, total);
}

// ----- traps -----

// KELO_THREADS, when set, must be a whole number from 1 to WORKERS_MAX: a
// value that is not would silently give another thread count.
bool thread_setting_is_valid(int* pstatus) {
  const char* text = std::getenv("KELO_THREADS");
  if (!text) return true;
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text, &end, 10);
  if (*text && ascii::is_digit(*text) && end && *end == '\0' && errno == 0 && value >= 1 &&
      value <= static_cast<long>(WORKERS_MAX))
    return true;
  std::fprintf(stderr, "ERROR: KELO_THREADS=%s is not a number from 1 to %u\n", text, WORKERS_MAX);
  SetKeloError("kelo_rot", "main", "KELO_THREADS");
  *pstatus = OutOfRange;
  return false;
}

// Whether a word is a value with an angle unit (30_deg, 0.5_rad, ...).
bool has_angle_unit(const char* word) {
  static const char* const units[] = {"rad", "mrad", "urad", "deg",    "mdeg",  "udeg",
                                      "gon", "mgon", "ugon", "arcmin", "arcsec"};
  const std::string w = word ? word : "";
  bool found = false;
  for (std::size_t at = w.find('_'); at != std::string::npos && !found; at = w.find('_', at + 1)) {
    std::size_t end = at + 1;
    while (end < w.size() && ascii::is_letter(w[end]))
      ++end;
    const std::string unit = w.substr(at + 1, end - at - 1);
    for (const char* u : units)
      found |= unit == u;
  }
  if (!found) return false;
  int status = Success;
  doubleexpr(w.c_str(), &status);
  return status == Success;
}

// Only alfa is an angle: an angle given in the place of another positional
// argument is mostly an angle whose placeholders (= = =) were left out.
void warn_misplaced_angles(const CmdBlk& cb, int arg_no) {
  static const char* const names[] = {"i1nam", "onam", "i1fst", "i1lst",
                                      "i1inc", "odum", "odim1", "odim2"};
  for (int k = 0; k < 8 && arg_no + 1 + k < cb.argc; ++k) {
    const char* word = cb.argv[arg_no + 1 + k];
    if (word && has_angle_unit(word))
      std::fprintf(stderr,
                   "WARNING: <%s> is %s, a value with an angle unit, but only <alfa> is an angle: "
                   "were the placeholders = = = forgotten before the angle?\n",
                   names[k], word);
  }
}

// A file compressed as a whole (.gz, .Z) is written only as a new file.
bool compressed_output_is_new(const ImgBlk* ib, int* pstatus) {
  const long mode = ib[0].OpenMode.V;
  if (mode & (IO_New | IO_DontOpen | IO_Dummy | IO_DontReadWrite)) return true;
  char parameter[IO_len];
  if (!filename_parameter(parameter, sizeof parameter, ib[0].Name.V, 0)) return true;
  if (cmpr_checkfiletype(parameter) == CMPR_NONE) return true;
  std::fprintf(stderr,
               "ERROR: %s is compressed as a whole (.gz, .Z), which only a new file can be: use "
               "-omod n\n",
               parameter);
  SetKeloError("kelo_rot", "main", parameter);
  *pstatus = FileOpeningError;
  return false;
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

// Whether a text is a plain number, without unit, operator or function.
bool is_bare_number(const char* text) {
  if (!text) return false;
  while (ascii::is_space(*text))
    ++text;
  if (!*text) return false;
  char* end = nullptr;
  std::strtod(text, &end);
  while (end && ascii::is_space(*end))
    ++end;
  return end && *end == '\0';
}

// A bare number is in radians; beyond a full turn it was mostly meant in
// degrees. The run goes on with the angle as given.
void warn_radians_beyond_full_turn(const char* alpha, double radians) {
  if (!is_bare_number(alpha) || !(std::fabs(radians) > 2.0 * M_PI)) return;
  std::fprintf(stderr,
               "WARNING: The angle %g is taken in radians (%g degrees); for %g degrees write "
               "\"%g_deg\"\n",
               radians, radians * 180.0 / M_PI, radians, radians);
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

// An input that could not be opened: a file that is not there is named with
// the system's reason; when its first bytes show a format of the field, says
// which, and for a format that this build does not read how to convert it.
// True when that hint is all there is to say.
bool explain_input_format(const ImgBlk& input) {
  char full[IO_len];
  if (!input.FileName[0] || !filename_full(full, sizeof full, input.FileName)) return false;
  const std::string container = foreign_container(full); // "file.h5" of "file.h5:/entry/data"
  struct stat st;
  if (::stat(container.c_str(), &st) != 0) {
    std::fprintf(stderr, "ERROR: cannot open %s: %s\n", input.FileName, std::strerror(errno));
    return false;
  }
  if (!S_ISREG(st.st_mode)) return false; // a FIFO would block the open
  std::FILE* file = std::fopen(container.c_str(), "rb");
  if (!file) {
    std::fprintf(stderr, "ERROR: cannot open %s: %s\n", input.FileName, std::strerror(errno));
    return false;
  }
  unsigned char head[1] = {};
  const std::size_t n = std::fread(head, 1, sizeof head, file);
  std::fclose(file);
  if (const FormatDriver* format = vif_recognised_format(container.c_str())) {
    if (format->Open) {
      // Its driver has said what is wrong with it.
      std::fprintf(stderr, "ERROR: %s is a %s file that cannot be read\n", input.FileName,
                   format->Name);
      return true;
    }
    std::string stem = input.FileName;
    const std::size_t dot = stem.rfind('.'), slash = stem.rfind('/');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) stem.erase(dot);
    std::fprintf(stderr,
                 "ERROR: %s is a %s file; kelo_rot reads %s files. Convert it first, for "
                 "example: python3 -m kelo.convert %s %s.vif\n",
                 input.FileName, format->Name, vif_readable_formats().c_str(), input.FileName,
                 stem.c_str());
    return true;
  }
  // A compressed file has said what was wrong with it while it was inflated.
  const bool compressed = cmpr_checkfiletype(full) != CMPR_NONE;
  if (!compressed && n > 0 && head[0] != '{' && !ascii::is_space(head[0]) &&
      !ascii::is_digit(head[0]))
    std::fprintf(stderr, "ERROR: %s is neither a VIF file nor the header of a BSL file\n",
                 input.FileName);
  return false;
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
    if (status == Success) {
      std::printf("Alpha in degrees   : %g\n", radians * 180.0 / M_PI);
      warn_radians_beyond_full_turn(pAlpha->V, radians);
    }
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
  if (!ImageLoopQuiet(-1)) {
    std::printf("\n Calculating ihb[0,% ld] = Function(", num[0]);
    for (int i = 1; i < pcb->ImgBlkLen; ++i)
      std::printf("ihb[% d,% ld] ", i, num[i]);
    std::printf(")\n\n");
  }

  if (pcb->ImgBlkLen != 2) {
    std::printf("%d images found, 1 input and 1 output image required\n", pcb->ImgBlkLen);
    *pstatus = Failed;
    return;
  }

  // The angle may refer to header values of the current input image.
  const IO_float alfa = option_float("alfa", pcb, pcb->ib, num, 1, pstatus);
  if (*pstatus != Success) return;
  const double angle = static_cast<double>(alfa.V);

  // Counter-clockwise about the origin of the world coordinates.
  double t[3][2];
  RotationMatrix(angle, t);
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

// The option grammar for programs that build kelo_rot commands: one option
// a line, its name (typed after '-'), the number of values that follow it and
// their type; image options once for the output (o...) and once for every
// input block (i1..., i2..., ...).
const char* grammar_type(int ptyp) {
  // option_type2string names every type but those of the projection and axis words.
  if (ptyp == IO_TypePro) return "projection";
  if (ptyp == IO_TypeAxis) return "axis";
  return option_type2string(ptyp);
}

void print_option_grammar(const CmdBlk& cb) {
  auto print = [](const std::string& prefix, const OptDsc* table) {
    if (!table) return;
    for (int n = 1; n < table[0].npar; ++n) {
      const OptDsc& entry = table[n];
      if (entry.code[0] == '\0' || entry.code[0] == '#') continue;
      std::printf("%s%s %d %s\n", prefix.c_str(), entry.code, entry.npar, grammar_type(entry.ptyp));
    }
  };
  print("", cb.co.get());
  if (cb.ImgBlkLen > 0) print("o", cb.io.get());
  for (int n = 1; n < cb.ImgBlkLen; ++n) {
    char prefix[16];
    std::snprintf(prefix, sizeof prefix, "i%d", n);
    print(prefix, cb.io.get());
  }
}

// The run of the program: options, arguments and the image loop.
int run(int argc, char** argv) {
  CmdBlk cb;
  ImgBlk ib[BlockCount];
  int status = Success;
  int arg_no = 0;

  // A closed output pipe must not end a long run: writes to it fail instead,
  // and the run goes on without printing. Each line of standard output is
  // written whole, so that a message on standard error never lands inside
  // one.
  std::signal(SIGPIPE, SIG_IGN);
  // Likewise a file that reaches the file size limit: the write fails, and
  // the output is cut back to its last complete image.
  std::signal(SIGXFSZ, SIG_IGN);
  const bool stdout_closed = keep_standard_streams_open();
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  if (stdout_closed) divert_standard_output("is closed");

  // The conventions people type: --version, and --help for the full help
  // (+h) that ends with status 0; --quiet leaves out the lines printed for
  // every image. --options (below, once the options are defined) lists the
  // option grammar for other programs.
  const bool long_help = argc > 1 && !std::strcmp(argv[1], "--help");
  if (argc > 1 && !std::strcmp(argv[1], "--version")) {
    std::printf("%s\n", Version);
    ShowVersions();
    return 0;
  }
  std::vector<char*> words;
  bool quiet = false;
  for (int k = 0; k < argc; ++k) {
    if (k > 0 && !std::strcmp(argv[k], "--quiet"))
      quiet = true;
    else
      words.push_back(argv[k]);
  }
  words.push_back(nullptr);
  char full_help[] = "+h";
  if (long_help) words[1] = full_help;

  if (!thread_setting_is_valid(&status)) return ReportKeloStatus(status, 0);

  InitOptions(Usage, Version, nullptr, 1, &cb, ib, BlockCount);
  option_define(IO_TypeFlexp, "alfa", "0.0_deg", &cb);
  if (argc > 1 && !std::strcmp(argv[1], "--options")) {
    print_option_grammar(cb);
    return 0;
  }
  ReadOptions(words.data(), &arg_no, &cb, ib, &status);
  if (status == StoppedAfterHelp && cb.Help.V != 0) // the full help only: -h stays as it is
    std::printf("\nThreads: %u, from KELO_THREADS (1 to %u), by default the processors this "
                "process may run on;"
                " the output does not depend on it\n",
                workers_count(), WORKERS_MAX);
  if (long_help && status == StoppedAfterHelp) return 0;

  Progress progress;
  if (status == Success) {
    warn_misplaced_angles(cb, arg_no);
    argv_start(&cb, 1);
    user_io(&cb, ib, &status);
    // A file of another format: its hint says everything.
    if (status != Success && explain_input_format(ib[1])) return status;
    // After a failure the words not taken are no surplus: no warning then.
    if (status == Success) argv_surplus_options(&cb, &status);
    if (status == Success) argv_end(&cb);
    if (status == Success) compressed_output_is_new(ib, &status);
    if (status == Success) {
      check_standard_output();
      ImageLoopQuiet(quiet ? 1 : 0);
      ImageLoopProgress(show_progress);
      progress.start();
      ActiveProgress = &progress;
      ImageLoop(&cb, ib, kelo_rot, nullptr, nullptr, 1, &status);
      ActiveProgress = nullptr;
      check_standard_output();
      progress.stop();
    }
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
  } catch (const FatalError& fault) {
    fault.report();
    return fault.status();
  }
}
