// filename: turns what a user types as a file argument into a file name that
// can be opened: comma parameters after the name, a run of '%' placeholders
// for image or file numbers, environment variables, brace groups and a
// leading '~', backslash separators, the absolute name and existence.
//
// A file argument is "name,par1,par2,...": parameter 0 is the text before the
// first comma, parameter n the text after the n-th comma up to the next comma
// or the end; empty parameters are allowed. What the parameters mean (first,
// last image number, increment) is up to the caller.
//
// Buffers: every routine that produces a text writes it into the caller's
// buffer of buflen bytes, never more than buflen - 1 characters plus the
// terminating NUL, and returns buffer on success or nullptr on failure
// (a null buffer or a buflen of 0 always fail). Inputs are processed in
// working copies of FILENAME_WORKLEN bytes:
// - the text helpers (filename_parameter, filename_pattern, ext_split,
//   filename_extension, filename_body, env_extract) cut their input to
//   FILENAME_WORKLEN - 1 characters and their result to buflen - 1;
// - the routines that resolve a name (env_subst, filename_unix,
//   filename_name, filename_path, filename_full) fail instead, when the
//   input is longer than FILENAME_WORKLEN - 1 characters or the resolved
//   name does not fit into the buffer: a cut name would designate another
//   file.
//
// Only filename_full, filename_compare and filename_exists consult the file
// system; env_subst (and everything built on it) reads the environment and
// the user database. Nothing here changes the working directory.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

constexpr std::size_t FILENAME_WORKLEN = 4096;

// Version text: module name, version number and date.
const char* filename_version();

// Non-zero if the name contains a '%' (a number placeholder); 0 for nullptr.
int filename_has_pattern(const char* filename);
// Non-zero if the name contains a '/'; 0 for nullptr.
int filename_has_path(const char* filename);

// Parameter parno (0 = the file name) of a file argument. nullptr for a null
// pattern, parno < 0, or when the argument has fewer than parno + 1 fields.
// "" has one empty field; "a," has an empty parameter 1 and no parameter 2.
char* filename_parameter(char* buffer, std::size_t buflen, const char* pattern, int parno);

// The pattern with its '%' run replaced by the number: every '%' between the
// first and the last '%' takes one digit, filled from the right, with leading
// zeros; a negative number puts '-' on the first '%'. The pattern is cut to
// buflen - 1 characters before the replacement. "img%%%%.vif", 12 ->
// "img0012.vif"; -12 -> "img-012.vif"; "a%%", 345 -> "a45"; "x%y%", 12 -> "x1y2".
char* filename_pattern(char* buffer, std::size_t buflen, const char* pattern, long number);

// Splits parameter 0 of the pattern at the last occurrence of c (anywhere,
// the directory part included). mode 0: the part before c (all of it if c
// does not occur); mode 1: the part after c (empty if c does not occur);
// any other mode: nullptr.
char* ext_split(char* buffer, std::size_t buflen, const char* pattern, char c, int mode);
// Text after the last '.' of parameter 0, or "" ("dir.d/file" -> "d/file").
char* filename_extension(char* buffer, std::size_t buflen, const char* pattern);
// Parameter 0 without its last '.' and what follows ("dir.d/file" -> "dir").
char* filename_body(char* buffer, std::size_t buflen, const char* pattern);

// Reads one variable, user or group name at *pps (which points behind a '$'
// or '~', or at a '{') and advances *pps behind it. A plain name runs up to
// the end, a '/' or a '$'; braces inside it group without being copied, and
// the second closed group ends it. A name starting with '{' is a group and
// ends with its closing '}'. An empty name (buflen 1, or *pps at NUL, '$' or
// '/') leaves *pps in place. Reading also stops when buflen - 1 characters
// have been copied. nullptr (and *pps unchanged) for unbalanced braces.
char* env_extract(char* buffer, std::size_t buflen, const char** pps);

// The pattern with "$NAME" and "${NAME}" replaced by the values of the
// environment variables, "{text}" by text, and a leading "~" or "~user" by
// the home directory of the real user or of the named user (user database).
// "$" followed by an empty name stays "$"; a '~' elsewhere stays. nullptr for
// a null pattern, an unset variable, unbalanced braces, a lone '}', an
// unknown user or one without home directory, and a result that does not fit.
char* env_subst(char* buffer, std::size_t buflen, const char* filepattern);

// env_subst, then parameter 0, then every '\' replaced by '/'.
char* filename_unix(char* buffer, std::size_t buflen, const char* pattern);
// The part of the filename_unix result after its last '/' (all if none).
char* filename_name(char* buffer, std::size_t buflen, const char* pattern);
// The part of the filename_unix result up to and including its last '/',
// "./" if it has none.
char* filename_path(char* buffer, std::size_t buflen, const char* pattern);

// The absolute name of the filename_unix result: its directory resolved to
// the physical absolute path (symbolic links and "." / ".." resolved), '/',
// and the name. "/dev/null" is returned unchanged. nullptr when the name
// cannot be resolved or the directory does not exist or cannot be entered.
// The directory of a name without '/' is the working directory.
char* filename_full(char* buffer, std::size_t buflen, const char* pattern);

// Compares the absolute names of two file arguments like strcmp: 0 means the
// same file. A name that cannot be resolved counts as "" against a resolved
// one; two names that both cannot be resolved are never the same (1).
int filename_compare(const char* filename1, const char* filename2);

// 1 if the directory of the filename_unix result can be opened and has an
// entry of exactly that name, else 0. A name ending in '/' never exists.
int filename_exists(const char* filename);

// The same operations for C++ callers: the text, or std::nullopt where the
// buffer routines return nullptr. Results are never cut; inputs (never
// nullptr) are limited to FILENAME_WORKLEN - 1 characters as above and end
// at an embedded NUL. A substituted name (env_subst, and the first step of
// filename_unix, filename_name, filename_path and filename_full in both
// forms) longer than FILENAME_WORKLEN - 1 characters is a failure.
std::optional<std::string> filename_parameter(std::string_view pattern, int parno);
std::optional<std::string> filename_pattern(std::string_view pattern, long number);
std::optional<std::string> filename_extension(std::string_view pattern);
std::optional<std::string> filename_body(std::string_view pattern);
std::optional<std::string> env_subst(std::string_view filepattern);
std::optional<std::string> filename_unix(std::string_view pattern);
std::optional<std::string> filename_name(std::string_view pattern);
std::optional<std::string> filename_path(std::string_view pattern);
std::optional<std::string> filename_full(std::string_view pattern);
