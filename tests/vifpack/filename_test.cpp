/*
 * Tests for the filename routines: picking comma-separated parameters, filling '%' placeholders
 * with a number, splitting at the last dot, reading and substituting environment variables and
 * '~', converting to unix form, splitting name from path, resolving to absolute names, comparing
 * and checking existence. Each routine is checked in both forms. The buffer form returns null on
 * failure. The string_view form returns an optional, and the table tests require both to agree.
 * The FilenameDir fixture gives the resolving tests a private working directory holding x.vif and
 * sub/f.vif.
 */
#include "filename.hpp"

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace {

namespace fs = std::filesystem;

// Large enough for every expected result in the tables, so truncation only shows where a test
// passes a smaller buffer on purpose.
constexpr std::size_t kBuf = 1024;

// Result of a buffer routine as an optional text, so that null and "" differ.
std::optional<std::string> text_of(const char* result) {
  // Null means failure, so mapping it to nullopt lets EXPECT_EQ tell a failure apart from an empty
  // result.
  if (result == nullptr) return std::nullopt;
  return std::string(result);
}

// A fresh directory under TMPDIR (or /tmp), removed with its contents; the
// test's working directory is moved into it and restored afterwards.
class FilenameDir : public ::testing::Test {
protected:
  void SetUp() override {
    const char* tmp = std::getenv("TMPDIR");
    std::string base = (tmp && *tmp) ? tmp : "/tmp";
    std::string templ = base + "/filename_test_XXXXXX";
    // mkdtemp rewrites the XXXXXX in place through templ.data(). On null the fatal assertion ends
    // SetUp before an unexpanded template is used.
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    // Resolved so that a TMPDIR reached through a symbolic link still matches the link-free names
    // that filename_full is expected to return.
    dir_ = fs::canonical(templ);
    saved_cwd_ = fs::current_path();
    fs::create_directory(dir_ / "sub");
    // These two files are the existing entries the exists, compare and full-name tests rely on.
    std::ofstream(dir_ / "sub" / "f.vif") << "x";
    std::ofstream(dir_ / "x.vif") << "x";
    fs::current_path(dir_);
  }
  void TearDown() override {
    // Restored before removal, because a test may leave the process inside the directory being
    // deleted or elsewhere, such as at "/".
    fs::current_path(saved_cwd_);
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing out of TearDown.
    fs::remove_all(dir_, ignored);
  }
  fs::path dir_;
  fs::path saved_cwd_;
};

// Parameters are numbered from 0 and separated by commas. An index past the last field, or a
// negative one, fails. Empty fields still exist, so "a,,b" gives "" for 1 and "b" for 2.
TEST(FilenameParameter, FieldsOfAnArgument) {
  struct Case {
    const char* argument;
    int parno;
    std::optional<std::string> expected;
  } cases[] = {
      {"file.vif,3,7", 0, "file.vif"},
      {"file.vif,3,7", 1, "3"},
      {"file.vif,3,7", 2, "7"},
      {"file.vif,3,7", 3, std::nullopt},
      {"file.vif,3,7", -1, std::nullopt},
      {"", 0, ""},
      {"", 1, std::nullopt},
      {"a,", 1, ""},
      {"a,", 2, std::nullopt},
      {"a,,b", 1, ""},
      {"a,,b", 2, "b"},
  };
  for (const auto& c : cases) {
    char buffer[kBuf];
    EXPECT_EQ(text_of(filename_parameter(buffer, sizeof buffer, c.argument, c.parno)), c.expected)
        << c.argument << " parno " << c.parno;
    EXPECT_EQ(filename_parameter(std::string_view(c.argument), c.parno), c.expected);
  }
}

TEST(FilenameParameter, StaysInsideTheBuffer) {
  // Prefilled with '#' so that a missing terminator or a write past the cut would show.
  char buffer[4] = {'#', '#', '#', '#'};
  // A 4-byte buffer keeps 3 characters plus the terminator, so parameter 0 is cut to "fil" rather
  // than failing.
  EXPECT_EQ(text_of(filename_parameter(buffer, sizeof buffer, "file.vif,1", 0)), "fil");
  EXPECT_EQ(filename_parameter(buffer, 0, "file.vif", 0), nullptr);
  EXPECT_EQ(filename_parameter(nullptr, 8, "file.vif", 0), nullptr);
  EXPECT_EQ(filename_parameter(buffer, sizeof buffer, nullptr, 0), nullptr);

  // Inputs are cut to the working length of 4095 characters.
  std::string longname(5000, 'a');
  std::vector<char> big(8000);
  ASSERT_NE(filename_parameter(big.data(), big.size(), longname.c_str(), 0), nullptr);
  // The buffer holds 8000 bytes, yet the result is capped at FILENAME_WORKLEN - 1 characters
  // because the input is cut first.
  EXPECT_EQ(std::string(big.data()).size(), FILENAME_WORKLEN - 1);
  // The cut removes the ",1" that sat after 5000 characters, so parameter 1 no longer exists and
  // the call fails.
  EXPECT_EQ(filename_parameter(big.data(), big.size(), (longname + ",1").c_str(), 1), nullptr);
}

// All '%' in the pattern form one field, filled right to left with digits; a minus sign takes the
// leftmost slot and surplus high digits are dropped. "d%/f%%.vif" with 7 fills three slots as
// "007", giving "d0/f07.vif"; "%" with -5 keeps only the sign. Twenty slots hold LONG_MIN exactly,
// and LONG_MAX gets one leading zero.
TEST(FilenamePattern, NumbersFillThePlaceholders) {
  struct Case {
    const char* pattern;
    long number;
    const char* expected;
  } cases[] = {
      {"img%%%%.vif", 12, "img0012.vif"},
      {"img%%%%.vif", -12, "img-012.vif"},
      {"a%%", 345, "a45"},
      {"x%y%", 12, "x1y2"},
      {"plain.vif", 12, "plain.vif"},
      {"%%%", 0, "000"},
      {"%", -5, "-"},
      {"d%/f%%.vif", 7, "d0/f07.vif"},
      {"%%%%%%%%%%%%%%%%%%%%", LONG_MIN, "-9223372036854775808"},
      {"%%%%%%%%%%%%%%%%%%%%", LONG_MAX, "09223372036854775807"},
  };
  for (const auto& c : cases) {
    char buffer[kBuf];
    EXPECT_EQ(text_of(filename_pattern(buffer, sizeof buffer, c.pattern, c.number)), c.expected)
        << c.pattern << " " << c.number;
    EXPECT_EQ(filename_pattern(std::string_view(c.pattern), c.number), c.expected);
  }
}

TEST(FilenamePattern, PatternIsCutToTheBufferBeforeTheNumberGoesIn) {
  char buffer[6];
  // The pattern is first cut to the 5 characters "img%%", whose two slots then take 12, giving
  // "img12".
  EXPECT_EQ(text_of(filename_pattern(buffer, sizeof buffer, "img%%%%.vif", 12)), "img12");
  EXPECT_EQ(filename_pattern(buffer, sizeof buffer, nullptr, 1), nullptr);
}

// Only parameter 0 is split, at its last dot, with no regard for slashes. So "dir.d/file" has
// extension "d/file", and the dot in "2.5" of "f.vif,1,2.5" is ignored. Without a dot the
// extension is empty; a trailing dot gives an empty extension and a body without the dot.
TEST(FilenameExtension, SplitsParameterZeroAtTheLastDot) {
  struct Case {
    const char* pattern;
    const char* extension;
    const char* body;
  } cases[] = {
      {"dir.d/file", "d/file", "dir"}, {"f.vif,1,2.5", "vif", "f"}, {"a.b.c", "c", "a.b"},
      {"noext", "", "noext"},          {"trail.", "", "trail"},     {"", "", ""},
  };
  for (const auto& c : cases) {
    char buffer[kBuf];
    EXPECT_EQ(text_of(filename_extension(buffer, sizeof buffer, c.pattern)), c.extension)
        << c.pattern;
    EXPECT_EQ(text_of(filename_body(buffer, sizeof buffer, c.pattern)), c.body) << c.pattern;
    EXPECT_EQ(filename_extension(std::string_view(c.pattern)), c.extension);
    EXPECT_EQ(filename_body(std::string_view(c.pattern)), c.body);
  }
  char buffer[kBuf];
  // With '_' as separator and part 0, the text before the separator comes back; parts 2 and -1
  // fail.
  EXPECT_EQ(text_of(ext_split(buffer, sizeof buffer, "a/b_c", '_', 0)), "a/b");
  EXPECT_EQ(ext_split(buffer, sizeof buffer, "a.b", '.', 2), nullptr);
  EXPECT_EQ(ext_split(buffer, sizeof buffer, "a.b", '.', -1), nullptr);
  char small[3];
  // The extension "gz1" is cut to fit 2 characters plus the terminator.
  EXPECT_EQ(text_of(filename_extension(small, sizeof small, "image.gz1")), "gz");
}

// env_extract copies one variable name from *position and moves *position past what it consumed.
// Braces are dropped from the name but counted in the advance: "{HOME}" gives HOME and 6. A plain
// name stops at '/', '$' or the end. A too-small buffer copies only what fits and advances only
// that far. Unbalanced braces, or a '/' inside braces, fail and leave the position unmoved.
TEST(EnvExtract, ReadsOneNameAndAdvances) {
  struct Case {
    const char* text;
    std::size_t buflen;
    std::optional<std::string> name;
    std::size_t advance;
  } cases[] = {
      {"HOME/x", kBuf, "HOME", 4},
      {"{HOME}/x", kBuf, "HOME", 6},
      {"{A{B}C}x", kBuf, "ABC", 7},
      {"A{B}C{D}E", kBuf, "ABCD", 8}, // a plain name ends with its second group
      {"AB$C", kBuf, "AB", 2},
      {"/x", kBuf, "", 0},
      {"$x", kBuf, "", 0},
      {"", kBuf, "", 0},
      {"HOME", 1, "", 0},
      {"ABCD", 3, "AB", 2},
      {"{AB", kBuf, std::nullopt, 0},
      {"{A/B}", kBuf, std::nullopt, 0},
      {"A}B", kBuf, std::nullopt, 0},
  };
  for (const auto& c : cases) {
    char buffer[kBuf];
    const char* position = c.text;
    EXPECT_EQ(text_of(env_extract(buffer, c.buflen, &position)), c.name) << c.text;
    EXPECT_EQ(static_cast<std::size_t>(position - c.text), c.advance) << c.text;
  }
  char buffer[4];
  // A null position pointer fails.
  EXPECT_EQ(env_extract(buffer, sizeof buffer, nullptr), nullptr);
}

class EnvSubst : public ::testing::Test {
protected:
  // One variable holds a path, one is empty, one holds a value containing '$', and one is made
  // sure to be unset.
  void SetUp() override {
    setenv("KELO_FN_DIR", "/data/run", 1);
    setenv("KELO_FN_EMPTY", "", 1);
    setenv("KELO_FN_DOLLAR", "$KELO_FN_DIR", 1);
    unsetenv("KELO_FN_UNSET");
  }
  void TearDown() override {
    unsetenv("KELO_FN_DIR");
    unsetenv("KELO_FN_EMPTY");
    unsetenv("KELO_FN_DOLLAR");
  }
};

// $NAME and ${NAME} are replaced, while braces without '$' are only removed. A '$' with no name
// after it, and a '~' that is not leading, stay literal. An unset variable, unbalanced braces, or
// an unknown user after '~' fail. In "$KELO_FN_DIR.vif" the plain name takes in ".vif" and so
// names an unset variable.
TEST_F(EnvSubst, VariablesGroupsAndErrors) {
  struct Case {
    const char* pattern;
    std::optional<std::string> expected;
  } cases[] = {
      {"$KELO_FN_DIR/x", "/data/run/x"},
      {"${KELO_FN_DIR}/x", "/data/run/x"},
      {"${KELO_FN_DIR}.vif,1", "/data/run.vif,1"},
      {"a${KELO_FN_EMPTY}b", "ab"},
      {"$KELO_FN_DOLLAR/y", "$KELO_FN_DIR/y"}, // values are inserted literally
      {"{a,b}", "a,b"},
      {"a$/b", "a$/b"},
      {"a$", "a$"},
      {"a~b", "a~b"},
      {"${KELO_FN_DIR/x", std::nullopt},
      {"a}b", std::nullopt},
      {"{a", std::nullopt},
      {"$KELO_FN_UNSET/x", std::nullopt},
      {"x/${KELO_FN_UNSET}", std::nullopt},
      {"$KELO_FN_DIR.vif", std::nullopt}, // a plain name runs up to '/' or '$'
      {"~kelo_no_such_user_4711/x", std::nullopt},
  };
  for (const auto& c : cases) {
    char buffer[kBuf];
    EXPECT_EQ(text_of(env_subst(buffer, sizeof buffer, c.pattern)), c.expected) << c.pattern;
    EXPECT_EQ(env_subst(std::string_view(c.pattern)), c.expected) << c.pattern;
  }
}

TEST_F(EnvSubst, LeadingTildeIsTheRealUsersHome) {
  // The expected home comes from the password entry of the real user id, not from HOME. Without an
  // entry or with an empty home, env_subst is expected to fail.
  const passwd* entry = getpwuid(getuid());
  std::optional<std::string> expected;
  if (entry != nullptr && entry->pw_dir != nullptr && entry->pw_dir[0] != '\0')
    expected = std::string(entry->pw_dir) + "/x";
  char buffer[kBuf];
  EXPECT_EQ(text_of(env_subst(buffer, sizeof buffer, "~/x")), expected);
  if (entry != nullptr && expected) {
    // The "~user" form for the same user must give the same result as a bare "~".
    std::string named = std::string("~") + entry->pw_name + "/x";
    EXPECT_EQ(text_of(env_subst(buffer, sizeof buffer, named.c_str())), expected);
  }
}

TEST_F(EnvSubst, ANameThatDoesNotFitFails) {
  // "/data/run/x" has 11 characters: a cut name would designate another file.
  char buffer[12];
  EXPECT_EQ(text_of(env_subst(buffer, sizeof buffer, "$KELO_FN_DIR/x")), "/data/run/x");
  EXPECT_EQ(env_subst(buffer, sizeof buffer - 1, "$KELO_FN_DIR/x"), nullptr);
  EXPECT_EQ(env_subst(buffer, 0, "x"), nullptr);
  EXPECT_EQ(env_subst(buffer, sizeof buffer, nullptr), nullptr);
  // An input of FILENAME_WORKLEN characters fails and one character less passes, even though the
  // buffer is twice that size.
  std::string longname(FILENAME_WORKLEN, 'a');
  std::vector<char> big(2 * FILENAME_WORKLEN);
  EXPECT_EQ(env_subst(big.data(), big.size(), longname.c_str()), nullptr);
  longname.pop_back();
  EXPECT_NE(env_subst(big.data(), big.size(), longname.c_str()), nullptr);

  // A variable whose value makes the name longer than the working length.
  setenv("KELO_FN_LONG", std::string(FILENAME_WORKLEN, 'v').c_str(), 1);
  // The buffer form accepts the longer expanded value because big has room for it. The string_view
  // form and filename_unix are expected to reject it.
  EXPECT_NE(env_subst(big.data(), big.size(), "$KELO_FN_LONG"), nullptr);
  EXPECT_EQ(env_subst(std::string_view("$KELO_FN_LONG")), std::nullopt);
  EXPECT_EQ(filename_unix(big.data(), big.size(), "$KELO_FN_LONG"), nullptr);
  unsetenv("KELO_FN_LONG");
}

// The unix form is parameter 0 after substitution, with backslashes turned into slashes and '%'
// kept. The name is what follows the last slash. The path runs through the last slash, or is "./"
// when there is none, so "dir/" has an empty name.
TEST_F(EnvSubst, UnixFormNameAndPath) {
  struct Case {
    const char* pattern;
    std::optional<std::string> unix_form, name, path;
  } cases[] = {
      {"dir\\sub\\f.vif,1,2", "dir/sub/f.vif", "f.vif", "dir/sub/"},
      {"f.vif", "f.vif", "f.vif", "./"},
      {"/a/b/f.vif", "/a/b/f.vif", "f.vif", "/a/b/"},
      {"${KELO_FN_DIR}\\img%%.vif,3", "/data/run/img%%.vif", "img%%.vif", "/data/run/"},
      {"dir/", "dir/", "", "dir/"},
      {"$KELO_FN_UNSET/f", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    char buffer[kBuf];
    EXPECT_EQ(text_of(filename_unix(buffer, sizeof buffer, c.pattern)), c.unix_form) << c.pattern;
    EXPECT_EQ(text_of(filename_name(buffer, sizeof buffer, c.pattern)), c.name) << c.pattern;
    EXPECT_EQ(text_of(filename_path(buffer, sizeof buffer, c.pattern)), c.path) << c.pattern;
    EXPECT_EQ(filename_unix(std::string_view(c.pattern)), c.unix_form);
    EXPECT_EQ(filename_name(std::string_view(c.pattern)), c.name);
    EXPECT_EQ(filename_path(std::string_view(c.pattern)), c.path);
  }
  char small[3];
  // Three bytes fit "./" and its terminator; with two the path fails rather than being cut.
  EXPECT_EQ(text_of(filename_path(small, sizeof small, "f.vif")), "./");
  EXPECT_EQ(filename_path(small, 2, "f.vif"), nullptr);
}

TEST(FilenamePredicates, PatternAndPath) {
  // A pattern is recognised by '%', and a path only by '/', not by a backslash.
  EXPECT_TRUE(filename_has_pattern("img%%.vif"));
  EXPECT_FALSE(filename_has_pattern("img.vif,1,2"));
  EXPECT_FALSE(filename_has_pattern(nullptr));
  EXPECT_TRUE(filename_has_path("a/b"));
  EXPECT_FALSE(filename_has_path("a\\b"));
  EXPECT_FALSE(filename_has_path(nullptr));
  EXPECT_NE(std::string(filename_version()).find("filename"), std::string::npos);
  EXPECT_NE(std::string(filename_version()).find("1.10"), std::string::npos);
}

TEST_F(FilenameDir, FullNamesAreAbsoluteAndResolved) {
  // The link to sub checks that symbolic links in the directory part are resolved.
  fs::create_directory_symlink(dir_ / "sub", dir_ / "link");
  setenv("KELO_FN_TMP", dir_.c_str(), 1);
  const std::string sub = (dir_ / "sub").string();
  struct Case {
    const char* pattern;
    std::optional<std::string> expected;
  } cases[] = {
      {"x.vif", dir_.string() + "/x.vif"},
      {"./x.vif,1,2", dir_.string() + "/x.vif"},
      {"sub/../sub/f.vif", sub + "/f.vif"},
      {"link/f.vif", sub + "/f.vif"},
      {"sub\\new.vif", sub + "/new.vif"}, // the file itself need not exist
      {"${KELO_FN_TMP}/sub/img%%.vif", sub + "/img%%.vif"},
      {"sub/", sub + "/"},
      {"/dev/null", "/dev/null"},
      {"missing/f.vif", std::nullopt},
      {"x.vif/f.vif", std::nullopt}, // not a directory
      {"$KELO_FN_UNSET/f.vif", std::nullopt},
  };
  for (const auto& c : cases) {
    char buffer[kBuf];
    EXPECT_EQ(text_of(filename_full(buffer, sizeof buffer, c.pattern)), c.expected) << c.pattern;
    EXPECT_EQ(filename_full(std::string_view(c.pattern)), c.expected) << c.pattern;
    // Resolving must not leave the working directory changed.
    EXPECT_EQ(fs::current_path(), dir_) << "working directory changed by " << c.pattern;
  }
  unsetenv("KELO_FN_TMP");

  // A full name that does not fit is a failure, not a shorter name.
  std::string expected = dir_.string() + "/x.vif";
  // Exactly length plus one bytes succeed; one byte less must fail rather than give a shorter
  // name.
  std::vector<char> exact(expected.size() + 1);
  EXPECT_EQ(text_of(filename_full(exact.data(), exact.size(), "x.vif")), expected);
  EXPECT_EQ(filename_full(exact.data(), exact.size() - 1, "x.vif"), nullptr);
}

TEST_F(FilenameDir, RootDirectoryGivesASingleSlash) {
  char buffer[kBuf];
  // The root directory must not produce a doubled slash, whether the name is absolute or is
  // resolved from "/" as the working directory.
  EXPECT_EQ(text_of(filename_full(buffer, sizeof buffer, "/f.vif")), "/f.vif");
  fs::current_path("/");
  EXPECT_EQ(text_of(filename_full(buffer, sizeof buffer, "f.vif")), "/f.vif");
  EXPECT_EQ(fs::current_path(), fs::path("/"));
}

// Names that resolve to the same file compare as 0, whatever their spelling or parameters.
TEST_F(FilenameDir, CompareRecognisesTheSameFile) {
  EXPECT_EQ(filename_compare("./x.vif", "x.vif"), 0);
  EXPECT_EQ(filename_compare("sub/../x.vif,1,2", (dir_ / "x.vif").c_str()), 0);
  EXPECT_NE(filename_compare("x.vif", "sub/f.vif"), 0);
  // Unresolvable names are never the same file as anything.
  EXPECT_LT(filename_compare("missing/a.vif", "x.vif"), 0);
  EXPECT_GT(filename_compare("x.vif", nullptr), 0);
  EXPECT_NE(filename_compare("missing/a.vif", "missing/b.vif"), 0);
  EXPECT_NE(filename_compare("missing/a.vif", "missing/a.vif"), 0);
}

// Existence means an entry with exactly that resolved name, so case matters. Backslashes,
// parameters and variables are handled as in the other routines. A directory given with a trailing
// slash, an empty name and null all give 0.
TEST_F(FilenameDir, ExistsLooksForTheExactEntry) {
  setenv("KELO_FN_TMP", dir_.c_str(), 1);
  struct Case {
    const char* name;
    int expected;
  } cases[] = {
      {"x.vif", 1},
      {"./x.vif", 1},
      {"sub/f.vif,1", 1},
      {"sub\\f.vif", 1},
      {"$KELO_FN_TMP/x.vif", 1},
      {"X.vif", 0},
      {"sub/g.vif", 0},
      {"sub/", 0},
      {"missing/x.vif", 0},
      {"$KELO_FN_UNSET/x.vif", 0},
      {"", 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(filename_exists(c.name), c.expected) << c.name;
  EXPECT_EQ(filename_exists(nullptr), 0);
  unsetenv("KELO_FN_TMP");
}

} // namespace
