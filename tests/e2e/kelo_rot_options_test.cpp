// Runs the built kelo_rot with options: the help stops the run, an unknown
// option or a bad parameter word ends it with its status and the offending
// words in the report, the program's own parameter alfa is an option.
#include "e2e/program_fixture.hpp"

#include <iterator>
#include <regex>
#include <set>
#include <sstream>
#include <string>

namespace {

using KeloRotOptions = ProgramTest;

const std::string Usage = "[options] \n"
                          "                <i1nam> <onam> <i1fst> <i1lst> <i1inc> \n"
                          "                <odum> <odim1> <odim2> <alfa[0.0_deg]>\n"
                          "            ---   Rotation of an image sequence by alfa --- ";
const std::string HelpHead =
    "\nMain    : kelo_rot V4.09 2012-01-31\nUsage   : " KELO_ROT_PATH " " + Usage + "\n";

std::string report(const std::string& message, const std::string& status_line) {
  return "\nMODULE   : KeloOption\nROUTINE  : ReadOptions\n" + message + "\n" + status_line + "\n";
}

} // namespace

TEST_F(KeloRotOptions, ShortHelpStops) {
  const RunResult r = run("-h in.vif out.vif");
  EXPECT_EQ(r.exit_code, 40);
  EXPECT_EQ(r.out, HelpHead);
  EXPECT_EQ(r.err, "\nStatus = 40 -- StoppedAfterHelp\n");
}

TEST_F(KeloRotOptions, FullHelpListsTheOptionsWithAlfa) {
  const RunResult r = run("+h");
  EXPECT_EQ(r.exit_code, 40);
  EXPECT_TRUE(r.out.starts_with(HelpHead)) << r.out;
  EXPECT_NE(r.out.find("List of options"), std::string::npos);
  EXPECT_NE(r.out.find("-alfa"), std::string::npos);
  EXPECT_EQ(r.err, "\nStatus = 40 -- StoppedAfterHelp\n");
}

// The grammar for other programs holds every option of the full help, with
// its number of values, the image options once for the output and once for
// the input; it stops before any option is read.
TEST_F(KeloRotOptions, OptionGrammarListsEveryOptionOfTheHelp) {
  const RunResult r = run("--options -nosuch");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");
  std::set<std::string> listed;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string name, type, rest;
    int count = -1;
    words >> name >> count >> type;
    EXPECT_TRUE(!name.empty() && count >= 0 && !type.empty() && !(words >> rest)) << line;
    listed.insert(name + " " + std::to_string(count) + " " + type);
  }
  for (const char* entry :
       {"test 0 flag", "shft 2 flexp", "rsys 1 rsys", "cmpr 1 long", "alfa 1 flexp", "omod 1 mode",
        "odim 2 lvexp", "i1fst 1 long", "i1nam 1 line", "i1axis 2 axis"})
    EXPECT_TRUE(listed.count(entry)) << entry;
  // As many entries as the full help shows options (the "-i<n>" ones once).
  const RunResult help = run("+h");
  const std::regex entry(R"(\[ ?\d+, \S\])");
  const auto shown = std::distance(std::sregex_iterator(help.out.begin(), help.out.end(), entry),
                                   std::sregex_iterator());
  EXPECT_EQ(static_cast<long>(listed.size()), shown);
}

TEST_F(KeloRotOptions, FailingOptionsEndWithTheirStatusAndWords) {
  struct Case {
    const char* args;
    int exit_code;
    std::string hint, message, status_line;
  } cases[] = {
      {"-xyz in.vif", 6, "ERROR: Unknown option -xyz. The option +h lists them all.\n",
       "    " KELO_ROT_PATH " -xyz ... ", "Status = 6 -- NoOption: Unknown option"},
      {"+pass -i2nam a.vif", 6,
       "ERROR: Unknown option -i2nam. Did you mean -i1nam? The option +h lists them all.\n",
       "    +pass -i2nam ... ", "Status = 6 -- NoOption: Unknown option"},
      {"-rsys bogus in.vif", 3, "", "    -rsys bogus ... ",
       "Status = 3 -- ScanError: Input conversion error"},
      {"-alfa", 4, "", "    -alfa ... ",
       "Status = 4 -- ScanEmpty: Unexpected end of argument list"},
      {"-i1fst 3x", 3, "", "    -i1fst 3x ... ", "Status = 3 -- ScanError: Input conversion error"},
  };
  for (const Case& c : cases) {
    const RunResult r = run(c.args);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.args;
    EXPECT_EQ(r.err, c.hint + report(c.message, c.status_line)) << c.args;
  }
}

TEST_F(KeloRotOptions, AlfaAndNegativeNumbers) {
  // alfa is an option of its own; the help after it shows it was accepted.
  RunResult r = run("-alfa 30_deg -h");
  EXPECT_EQ(r.exit_code, 40);
  EXPECT_EQ(r.out, HelpHead);

  // A negative angle is a positional argument, not an option.
  r = run("-30_deg");
  EXPECT_EQ(r.err.find("NoOption"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("ReadOptions"), std::string::npos) << r.err;
}
