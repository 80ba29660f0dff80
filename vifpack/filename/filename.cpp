// filename: file arguments with comma parameters, '%' number placeholders,
// environment variables, brace groups and home directories, turned into
// names that can be opened; absolute names, comparison and existence.
#include "filename.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// Longest text the helpers work on; one character of FILENAME_WORKLEN is kept for the terminator,
// so every result fits a FILENAME_WORKLEN buffer.
constexpr std::size_t kWorkMax = FILENAME_WORKLEN - 1; // longest working text

// The input as processed by the text helpers: cut to kWorkMax characters.
std::string_view working_text(const char* text) {
  // strnlen stops at kWorkMax, so an unterminated or longer input is never read past that many
  // characters.
  return {text, strnlen(text, kWorkMax)};
}
std::string_view working_text(std::string_view text) {
  // A view may hold an embedded NUL; only the part before it counts, as it would for a C string.
  text = text.substr(0, text.find('\0'));
  return text.substr(0, kWorkMax);
}

// The input as processed by the resolving routines: too long gives nullopt.
std::optional<std::string_view> whole_text(const char* text) {
  // Reading up to FILENAME_WORKLEN lets one character beyond kWorkMax show that the input is too
  // long, so it is rejected rather than cut.
  std::size_t length = strnlen(text, FILENAME_WORKLEN);
  if (length > kWorkMax) return std::nullopt;
  return std::string_view(text, length);
}
std::optional<std::string_view> whole_text(std::string_view text) {
  text = text.substr(0, text.find('\0'));
  if (text.size() > kWorkMax) return std::nullopt;
  return text;
}

// Every buffer entry point checks this first, so buflen - 1 in the helpers below can never wrap
// around.
bool usable_buffer(const char* buffer, std::size_t buflen) {
  return buffer != nullptr && buflen > 0;
}

// Copies at most buflen - 1 characters of text and terminates.
char* store_cut(char* buffer, std::size_t buflen, std::string_view text) {
  std::size_t count = std::min(text.size(), buflen - 1);
  text.copy(buffer, count);
  buffer[count] = '\0';
  return buffer;
}

// Copies text when it fits completely, else fails.
char* store_whole(char* buffer, std::size_t buflen, const std::optional<std::string>& text) {
  // Unlike store_cut, a result that would be cut fails, so a resolved name is either complete or
  // absent.
  if (!text || text->size() > buflen - 1) return nullptr;
  return store_cut(buffer, buflen, *text);
}

// Field parno of a comma-separated argument, or nullopt beyond the last one.
std::optional<std::string_view> parameter_field(std::string_view argument, int parno) {
  // For "a,b,c", parno 0 gives "a", 1 gives "b", 3 gives nullopt, and "a,,c" with parno 1 gives an
  // empty field.
  if (parno < 0) return std::nullopt;
  std::size_t start = 0;
  for (int field = 0; field < parno; ++field) {
    std::size_t comma = argument.find(',', start);
    if (comma == std::string_view::npos) return std::nullopt;
    start = comma + 1;
  }
  std::size_t end = argument.find(',', start);
  return argument.substr(start,
                         end == std::string_view::npos ? std::string_view::npos : end - start);
}

// The file name proper is everything before the first comma: "img.tif,3" gives "img.tif", and text
// without a comma is returned whole.
std::string_view parameter_zero(std::string_view argument) {
  return argument.substr(0, argument.find(','));
}

// Replaces the '%' run of an already cut pattern by the number.
std::string insert_number(std::string_view pattern, long number) {
  std::string result(pattern);
  std::size_t first = result.find('%');
  if (first == std::string::npos) return result;
  std::size_t last = result.rfind('%');
  // The magnitude is computed in unsigned arithmetic so that the most negative long also negates
  // without overflow.
  unsigned long magnitude =
      number < 0 ? 0UL - static_cast<unsigned long>(number) : static_cast<unsigned long>(number);
  std::string digits = std::to_string(magnitude);
  std::size_t remaining = digits.size();
  // Walks from the last '%' down to the first, filling '%' positions with digits from the right
  // and padding with '0'; characters between them stay. "img%%%%.tif" with 42 gives "img0042.tif",
  // and 12345 into "%%%" keeps only "345".
  for (std::size_t position = last + 1; position-- > first;) {
    if (result[position] != '%') continue;
    result[position] = remaining > 0 ? digits[--remaining] : '0';
  }
  // The sign replaces the first '%', so -7 with "%%%%" gives "-007".
  if (number < 0) result[first] = '-';
  return result;
}

// Part mode (0 before, 1 after) of parameter 0 split at its last c.
std::optional<std::string_view> split_at_last(std::string_view argument, char c, int mode) {
  // The split uses only parameter 0 and its last c: "a.b.c,2" gives body "a.b" and extension "c".
  if (mode != 0 && mode != 1) return std::nullopt;
  std::string_view name = parameter_zero(argument);
  std::size_t position = name.rfind(c);
  // Without c the whole name is the body and the extension is empty.
  if (position == std::string_view::npos) return mode == 0 ? name : std::string_view();
  return mode == 0 ? name.substr(0, position) : name.substr(position + 1);
}

// end lets callers continue parsing right after the name, including any closing brace.
struct ExtractedName {
  std::string name;
  std::size_t end; // position behind the last consumed character
};

// Reads a variable, user or group name starting at text[start], copying at
// most limit characters. nullopt for unbalanced braces.
std::optional<ExtractedName> extract_name(std::string_view text, std::size_t start,
                                          std::size_t limit) {
  ExtractedName result{std::string(), start};
  // A name cannot start at '$' or '/', so these give an empty name with end left at start, which
  // callers treat as "no name".
  if (limit == 0 || start >= text.size() || text[start] == '$' || text[start] == '/') return result;
  // A name opening with '{' ends at the brace that closes it; an unbraced name runs on to the next
  // '/', '$' or end of text, and brace characters are left out of the name either way.
  int run = text[start] == '{' ? 1 : 2;
  int nesting = 0;
  std::size_t position = start;
  while (position < text.size() && run > 0 && result.name.size() < limit) {
    char c = text[position];
    // '/' and '$' end a name even inside braces; braces still open then make the result nullopt.
    if (c == '/' || c == '$') break;
    ++position;
    if (c == '{') {
      ++nesting;
    } else if (c == '}') {
      --nesting;
      if (nesting <= 0) --run;
    } else {
      result.name.push_back(c);
    }
  }
  // Also reached when limit stops the copy inside a brace group, so a name that is too long in
  // braces fails instead of being cut.
  if (nesting != 0) return std::nullopt;
  result.end = position;
  return result;
}

// Home directory of the real user (empty name) or of the named user, or
// nullopt without entry or home directory.
std::optional<std::string> home_directory(const std::string& user) {
  // getpwnam_r and getpwuid_r need caller storage; sysconf gives a suggested size, with 16384
  // bytes when it has none.
  long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> storage(suggested > 0 ? static_cast<std::size_t>(suggested) : 16384);
  for (;;) {
    passwd entry{};
    passwd* found = nullptr;
    int error = user.empty()
                    ? getpwuid_r(getuid(), &entry, storage.data(), storage.size(), &found)
                    : getpwnam_r(user.c_str(), &entry, storage.data(), storage.size(), &found);
    // A buffer too small for the entry is doubled and the lookup repeated, up to 1 MiB; an ERANGE
    // beyond that falls through as a failure.
    if (error == ERANGE && storage.size() < (std::size_t{1} << 20)) {
      storage.resize(storage.size() * 2);
      continue;
    }
    // An unknown user, a lookup error and an empty home directory all count as failure.
    if (error != 0 || found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] == '\0')
      return std::nullopt;
    return std::string(found->pw_dir);
  }
}

// Appends text, failing when the result would exceed limit characters.
bool append_limited(std::string& out, std::string_view text, std::size_t limit) {
  // The subtraction is clamped so that an out already longer than limit cannot wrap and let text
  // through.
  if (text.size() > limit - std::min(limit, out.size())) return false;
  out.append(text);
  return true;
}

// Environment variables, brace groups and a leading '~' resolved; nullopt on
// any failure or when the result is longer than limit characters.
std::optional<std::string> substitute(std::string_view text, std::size_t limit) {
  std::string out;
  std::size_t position = 0;
  while (position < text.size()) {
    char c = text[position];
    // "$HOME/x" and "${HOME}/x" both read the name HOME and continue at "/x".
    if (c == '$') {
      auto name = extract_name(text, position + 1, kWorkMax);
      if (!name) return std::nullopt;
      position = name->end;
      // '$' with no name after it stays literal, so "a$/b" is kept as is and "$$HOME" gives "$"
      // followed by the value of HOME.
      if (name->name.empty()) {
        if (!append_limited(out, "$", limit)) return std::nullopt;
        continue;
      }
      // An unset variable fails the whole substitution rather than expanding to nothing.
      const char* value = std::getenv(name->name.c_str());
      if (value == nullptr || !append_limited(out, value, limit)) return std::nullopt;
    } else if (c == '{') {
      // A brace group outside a variable is read from its '{' and copied without its braces, so
      // "{ab}c" gives "abc".
      auto group = extract_name(text, position, kWorkMax);
      if (!group) return std::nullopt;
      position = group->end;
      if (!append_limited(out, group->name, limit)) return std::nullopt;
    } else if (c == '}') {
      // A '}' outside any group is unbalanced and fails.
      return std::nullopt;
    } else if (c == '~' && out.empty()) {
      auto user = extract_name(text, position + 1, kWorkMax);
      if (!user) return std::nullopt;
      position = user->end;
      auto home = home_directory(user->name);
      if (!home || !append_limited(out, *home, limit)) return std::nullopt;
    } else {
      if (!append_limited(out, std::string_view(&c, 1), limit)) return std::nullopt;
      ++position;
    }
  }
  return out;
}

std::optional<std::string> unix_form(std::string_view pattern) {
  auto substituted = substitute(pattern, kWorkMax);
  if (!substituted) return std::nullopt;
  // The comma cut comes after substitution, so a comma coming from a variable value also ends the
  // name.
  std::string name(parameter_zero(*substituted));
  // Backslashes become slashes so that all later splitting looks only for '/'.
  for (char& c : name)
    if (c == '\\') c = '/';
  return name;
}

std::optional<std::string> name_part(std::string_view pattern) {
  auto name = unix_form(pattern);
  if (!name) return std::nullopt;
  std::size_t slash = name->rfind('/');
  // "dir/a.txt,3" gives "a.txt"; a name without '/' is returned whole.
  return slash == std::string::npos ? *name : name->substr(slash + 1);
}

std::optional<std::string> path_part(std::string_view pattern) {
  auto name = unix_form(pattern);
  if (!name) return std::nullopt;
  std::size_t slash = name->rfind('/');
  // The directory keeps its trailing slash: "dir/a.txt" gives "dir/", and a bare name gives "./".
  return slash == std::string::npos ? std::string("./") : name->substr(0, slash + 1);
}

// Lets CText release the buffers that getcwd and realpath allocate, on every return path.
struct FreeDeleter {
  void operator()(char* text) const { std::free(text); }
};
using CText = std::unique_ptr<char, FreeDeleter>;

std::optional<std::string> working_directory() {
  CText cwd(getcwd(nullptr, 0));
  if (!cwd) return std::nullopt;
  return std::string(cwd.get());
}

// The physical absolute path of a directory that can be entered; nullopt for
// anything else. The working directory stays as it is.
std::optional<std::string> resolved_directory(const std::string& directory) {
  // realpath resolves symbolic links, "." and "..", and fails for a path that does not exist.
  CText resolved(realpath(directory.c_str(), nullptr));
  if (!resolved) return std::nullopt;
  struct stat status {};
  if (stat(resolved.get(), &status) != 0 || !S_ISDIR(status.st_mode)) return std::nullopt;
  // Entering a directory needs search permission; AT_EACCESS checks it with the effective ids.
  if (faccessat(AT_FDCWD, resolved.get(), X_OK, AT_EACCESS) != 0) return std::nullopt;
  return std::string(resolved.get());
}

// "file.h5:/entry/data", a name that is no file but whose part before ":/"
// is a regular file, names a path inside that file: the position of ":/",
// else npos.
std::size_t inner_path(const std::string& name) {
  // "run.h5:/entry/data" gives 6 when no file of that whole name exists but run.h5 is a regular
  // file; a leading ":/" never counts.
  const std::size_t inside = name.find(":/");
  if (inside == std::string::npos || inside == 0) return std::string::npos;
  struct stat status {};
  // A file that really has ":/" in its name is taken as it is.
  if (::stat(name.c_str(), &status) == 0) return std::string::npos;
  const std::string container = name.substr(0, inside);
  if (::stat(container.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return std::string::npos;
  return inside;
}

std::optional<std::string> full_name(std::string_view pattern) {
  auto name = unix_form(pattern);
  if (!name) return std::nullopt;
  // Kept unchanged instead of going through directory resolution.
  if (*name == "/dev/null") return name;
  if (const std::size_t inside = inner_path(*name); inside != std::string::npos) {
    // Only the container is resolved; the inner path after ":/" is appended unchanged.
    auto file = full_name(name->substr(0, inside));
    return file ? std::optional(*file + name->substr(inside)) : std::nullopt;
  }
  std::optional<std::string> directory;
  std::string file;
  std::size_t slash = name->rfind('/');
  // A bare name lies in the working directory, e.g. "a.txt" in /home/u gives "/home/u/a.txt"; the
  // file itself need not exist.
  if (slash == std::string::npos) {
    directory = working_directory();
    file = *name;
  } else {
    std::string given = name->substr(0, slash);
    // For "/x" the directory part is empty and stands for the root.
    directory = resolved_directory(given.empty() ? std::string("/") : given);
    file = name->substr(slash + 1);
  }
  if (!directory) return std::nullopt;
  // Drops a trailing slash, which only the root "/" has, so the root gives "/x" and not "//x".
  if (!directory->empty() && directory->back() == '/') directory->pop_back();
  return *directory + "/" + file;
}

struct DirCloser {
  void operator()(DIR* directory) const { closedir(directory); }
};

// Compares exact entry names from the listing instead of opening the file; an unreadable directory
// counts as having no entry.
bool directory_has_entry(const std::string& directory, const std::string& entry_name) {
  std::unique_ptr<DIR, DirCloser> stream(opendir(directory.c_str()));
  if (!stream) return false;
  while (const dirent* entry = readdir(stream.get()))
    if (entry_name == entry->d_name) return true;
  return false;
}

std::optional<std::string> as_text(std::optional<std::string_view> view) {
  if (!view) return std::nullopt;
  return std::string(*view);
}

} // namespace

const char* filename_version() {
  return "filename : V1.10 2026-12-16";
}

int filename_has_pattern(const char* filename) {
  return filename != nullptr && std::strchr(filename, '%') != nullptr;
}

int filename_has_path(const char* filename) {
  return filename != nullptr && std::strchr(filename, '/') != nullptr;
}

char* filename_parameter(char* buffer, std::size_t buflen, const char* pattern, int parno) {
  // Each char* entry point returns buffer on success and nullptr for a null argument, a zero
  // buflen or a failure of the helper it calls.
  if (!usable_buffer(buffer, buflen) || pattern == nullptr) return nullptr;
  auto field = parameter_field(working_text(pattern), parno);
  return field ? store_cut(buffer, buflen, *field) : nullptr;
}

char* filename_pattern(char* buffer, std::size_t buflen, const char* pattern, long number) {
  if (!usable_buffer(buffer, buflen) || pattern == nullptr) return nullptr;
  std::string_view cut = working_text(pattern);
  // The pattern is cut to the buffer before the number goes in; insert_number keeps the length, so
  // the result fits and only '%' characters that fit are filled.
  return store_cut(buffer, buflen, insert_number(cut.substr(0, buflen - 1), number));
}

char* ext_split(char* buffer, std::size_t buflen, const char* pattern, char c, int mode) {
  if (!usable_buffer(buffer, buflen) || pattern == nullptr) return nullptr;
  auto part = split_at_last(working_text(pattern), c, mode);
  return part ? store_cut(buffer, buflen, *part) : nullptr;
}

char* filename_extension(char* buffer, std::size_t buflen, const char* pattern) {
  return ext_split(buffer, buflen, pattern, '.', 1);
}

char* filename_body(char* buffer, std::size_t buflen, const char* pattern) {
  return ext_split(buffer, buflen, pattern, '.', 0);
}

char* env_extract(char* buffer, std::size_t buflen, const char** pps) {
  if (!usable_buffer(buffer, buflen) || pps == nullptr || *pps == nullptr) return nullptr;
  // The name may not exceed buflen - 1 characters, and *pps advances past what was consumed,
  // closing brace included; on failure *pps stays unchanged.
  auto name = extract_name(working_text(*pps), 0, buflen - 1);
  if (!name) return nullptr;
  *pps += name->end;
  return store_cut(buffer, buflen, name->name);
}

char* env_subst(char* buffer, std::size_t buflen, const char* filepattern) {
  if (!usable_buffer(buffer, buflen) || filepattern == nullptr) return nullptr;
  auto text = whole_text(filepattern);
  if (!text) return nullptr;
  // The limit of buflen - 1 stops substitution once the result can no longer fit.
  return store_whole(buffer, buflen, substitute(*text, buflen - 1));
}

char* filename_unix(char* buffer, std::size_t buflen, const char* pattern) {
  if (!usable_buffer(buffer, buflen) || pattern == nullptr) return nullptr;
  auto text = whole_text(pattern);
  return text ? store_whole(buffer, buflen, unix_form(*text)) : nullptr;
}

char* filename_name(char* buffer, std::size_t buflen, const char* pattern) {
  if (!usable_buffer(buffer, buflen) || pattern == nullptr) return nullptr;
  auto text = whole_text(pattern);
  return text ? store_whole(buffer, buflen, name_part(*text)) : nullptr;
}

char* filename_path(char* buffer, std::size_t buflen, const char* pattern) {
  if (!usable_buffer(buffer, buflen) || pattern == nullptr) return nullptr;
  auto text = whole_text(pattern);
  return text ? store_whole(buffer, buflen, path_part(*text)) : nullptr;
}

char* filename_full(char* buffer, std::size_t buflen, const char* pattern) {
  if (!usable_buffer(buffer, buflen) || pattern == nullptr) return nullptr;
  auto text = whole_text(pattern);
  return text ? store_whole(buffer, buflen, full_name(*text)) : nullptr;
}

int filename_compare(const char* filename1, const char* filename2) {
  // A null, too long or unresolvable name gives nullopt here, and that side is then compared as
  // the empty string.
  auto text1 = filename1 ? whole_text(filename1) : std::nullopt;
  auto text2 = filename2 ? whole_text(filename2) : std::nullopt;
  auto full1 = text1 ? full_name(*text1) : std::nullopt;
  auto full2 = text2 ? full_name(*text2) : std::nullopt;
  // Two names that both fail are never reported equal; 0 means both resolve to the same absolute
  // name.
  if (!full1 && !full2) return 1; // nothing shows that they are the same file
  return std::strcmp(full1 ? full1->c_str() : "", full2 ? full2->c_str() : "");
}

int filename_exists(const char* filename) {
  if (filename == nullptr) return 0;
  auto text = whole_text(filename);
  auto name = text ? unix_form(*text) : std::nullopt;
  if (!name) return 0;
  // For a path inside a container file, only the container is looked for.
  if (const std::size_t inside = inner_path(*name); inside != std::string::npos)
    name->erase(inside);
  std::size_t slash = name->rfind('/');
  // The directory keeps its trailing slash, and a bare name is looked for in ".".
  std::string directory =
      slash == std::string::npos ? std::string(".") : name->substr(0, slash + 1);
  std::string entry = slash == std::string::npos ? *name : name->substr(slash + 1);
  // A name ending in '/' has no entry to look for and counts as missing.
  if (entry.empty()) return 0;
  return directory_has_entry(directory, entry) ? 1 : 0;
}

std::optional<std::string> filename_parameter(std::string_view pattern, int parno) {
  return as_text(parameter_field(working_text(pattern), parno));
}

std::optional<std::string> filename_pattern(std::string_view pattern, long number) {
  // Never nullopt: the text is cut and any number is inserted, as in the buffer version.
  return insert_number(working_text(pattern), number);
}

std::optional<std::string> filename_extension(std::string_view pattern) {
  return as_text(split_at_last(working_text(pattern), '.', 1));
}

std::optional<std::string> filename_body(std::string_view pattern) {
  return as_text(split_at_last(working_text(pattern), '.', 0));
}

std::optional<std::string> env_subst(std::string_view filepattern) {
  auto text = whole_text(filepattern);
  return text ? substitute(*text, kWorkMax) : std::nullopt;
}

std::optional<std::string> filename_unix(std::string_view pattern) {
  auto text = whole_text(pattern);
  return text ? unix_form(*text) : std::nullopt;
}

std::optional<std::string> filename_name(std::string_view pattern) {
  auto text = whole_text(pattern);
  return text ? name_part(*text) : std::nullopt;
}

std::optional<std::string> filename_path(std::string_view pattern) {
  auto text = whole_text(pattern);
  return text ? path_part(*text) : std::nullopt;
}

std::optional<std::string> filename_full(std::string_view pattern) {
  auto text = whole_text(pattern);
  return text ? full_name(*text) : std::nullopt;
}
