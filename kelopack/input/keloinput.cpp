// KeloInput: line input for the kelo library. A prompt shows its default,
// one answer line is read and checked for the special tokens (abort, skip,
// null), edited, and taken as text or evaluated as an expression. EditLine
// prepares answers and expression texts in place.
#include "keloinput.hpp"

#include "keloerror.hpp"
#include "keloexpression.hpp"

#include <climits>
#include <cstring>

namespace {

// Answers: comment cut, runs of white space reduced, trimmed.
constexpr int AnswerEdit = EditCutComment + EditTrim;

bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

char to_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
char to_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// The first four characters of s in lower case (fewer when s is shorter).
std::string head4_lower(const char* s) {
  std::string head;
  for (int i = 0; i < 4 && s[i]; i++) head += to_lower(s[i]);
  return head;
}

// Reads one answer line of at most BufLen - 1 characters into answer. What
// is left of a longer line is discarded, so that it cannot become the answer
// to the next prompt. At the end of input the answer stays empty.
void read_answer(FILE* Fptr, char (&answer)[BufLen]) {
  answer[0] = '\0';
  if (!Fptr) return;
  if (!std::fgets(answer, BufLen, Fptr)) {
    answer[0] = '\0';
    return;
  }
  const size_t length = std::strlen(answer);
  if (length == BufLen - 1 && answer[length - 1] != '\n') {
    int c;
    while ((c = std::fgetc(Fptr)) != EOF && c != '\n') {
    }
  }
}

// What an answer asks for before its value is looked at.
enum class AnswerKind { Abort, Skip, Null, Text };

AnswerKind classify(const char* answer) {
  if (AbortCheck(answer)) return AnswerKind::Abort;
  if (SkipCheck(answer)) return AnswerKind::Skip;
  if (NullCheck(answer)) return AnswerKind::Null;
  return AnswerKind::Text;
}

// Prints the prompt, reads and edits the answer. The default is shown with
// show_default (which prints "[...] ") when Flag is non-zero.
template <typename ShowDefault>
AnswerKind prompt_and_read(FILE* Fptr, int Flag, const char* Prompt, ShowDefault show_default,
                           char (&answer)[BufLen]) {
  std::printf("%s ", Prompt ? Prompt : "");
  if (Flag) show_default();
  std::printf(": ");
  std::fflush(stdout);
  read_answer(Fptr, answer);
  const AnswerKind kind = classify(answer);
  if (kind == AnswerKind::Text || kind == AnswerKind::Null) EditLine(AnswerEdit, answer);
  return kind;
}

// Common path of the numeric prompts: no null tokens; an empty answer takes
// the default (or gives NoDefault without Flag); otherwise the answer is
// evaluated with convert(text, &status).
template <typename T, typename ShowDefault, typename Convert>
int get_number(FILE* Fptr, T* Value, int Flag, const char* Prompt, T DefVal,
               ShowDefault show_default, Convert convert) {
  char answer[BufLen];
  const AnswerKind kind = prompt_and_read(Fptr, Flag, Prompt, show_default, answer);
  if (kind == AnswerKind::Abort) return Abort;
  if (kind == AnswerKind::Skip) return SkipInput;
  // Numbers know no null tokens: "$nul" is evaluated like any other text.
  if (answer[0] == '\0') {
    if (!Flag) return NoDefault;
    *Value = DefVal;
    return Success;
  }
  int status = Success;
  const T value = convert(answer, &status);
  if (status != Success) return status;
  *Value = value;
  return Success;
}

// Copies at most len - 1 characters of the range [begin, end) into sout.
void copy_piece(const char* begin, const char* end, char* sout, int len) {
  if (!sout || len < 1) return;
  size_t count = static_cast<size_t>(end - begin);
  if (count > static_cast<size_t>(len - 1)) count = static_cast<size_t>(len - 1);
  std::memmove(sout, begin, count);
  sout[count] = '\0';
}

// The first and last occurrence of a non-empty s2 in s1, or null.
const char* first_occurrence(const char* s1, const char* s2) {
  if (!s1 || !s2 || !*s2) return nullptr;
  return std::strstr(s1, s2);
}

const char* last_occurrence(const char* s1, const char* s2) {
  const char* last = nullptr;
  for (const char* p = first_occurrence(s1, s2); p; p = std::strstr(p + 1, s2)) last = p;
  return last;
}

}  // namespace

char* EditLine(int EditFlag, char* str) {
  if (!str) return str;
  for (char* p = str; *p; p++)
    if (*p == '\t') *p = ' ';

  if (EditFlag & EditCutComment) {
    if (char* comment = std::strchr(str, CommentChar)) *comment = '\0';
  }

  bool trim = EditFlag & EditTrim;
  char* out = str;
  if (EditFlag & EditRemoveSpace) {
    trim = true;
    for (const char* in = str; *in; in++)
      if (!is_space(*in)) *out++ = *in;
  } else {
    // A run of white space after a character becomes one blank; leading
    // white space is kept as it is.
    const char* in = str;
    while (is_space(*in)) *out++ = *in++;
    while (*in) {
      if (is_space(*in)) {
        *out++ = ' ';
        while (is_space(*in)) in++;
      } else {
        *out++ = *in++;
      }
    }
  }
  *out = '\0';

  if (trim) {
    size_t length = std::strlen(str);
    while (length > 0 && is_space(str[length - 1])) str[--length] = '\0';
    size_t start = 0;
    while (is_space(str[start])) start++;
    if (start) std::memmove(str, str + start, length - start + 1);
  }

  if (EditFlag & EditLowerCase) {
    for (char* p = str; *p; p++) *p = to_lower(*p);
  } else if (EditFlag & EditUpperCase) {
    for (char* p = str; *p; p++) *p = to_upper(*p);
  }
  return str;
}


int DefaultCheck(const char* s) { return (!s || s[0] == '\0') ? -1 : 0; }

int NullCheck(const char* s) {
  if (!s) return 0;
  const std::string head = head4_lower(s);
  return (head == NullToken1 || head == NullToken2) ? -1 : 0;
}

int AbortCheck(const char* s) {
  if (!s) return 0;
  if (std::strchr(s, EOD)) return -1;
  const std::string head = head4_lower(s);
  if (head == Terminator1 || head == Terminator2) return -1;
  return head.find(Terminator3) != std::string::npos ? -1 : 0;
}

int SkipCheck(const char* s) {
  if (!s) return 0;
  const size_t n = std::strlen(SkipToken);
  if (std::strncmp(s, SkipToken, n) != 0) return 0;
  if (s[n] == '\0') return -1;
  return (static_cast<signed char>(s[n]) <= 15 && s[n + 1] == '\0') ? -1 : 0;
}

int GetLine(FILE* Fptr, char* Value, int Flag, const char* Prompt, const char* DefVal) {
  if (!DefVal) DefVal = "";
  char answer[BufLen];
  const AnswerKind kind =
      prompt_and_read(Fptr, Flag, Prompt, [DefVal] { std::printf("[%-s] ", DefVal); }, answer);
  if (kind == AnswerKind::Abort) return Abort;
  if (kind == AnswerKind::Skip) return SkipInput;
  if (kind == AnswerKind::Null) {
    if (Value) Value[0] = '\0';
    return Success;
  }
  const char* result = answer;
  if (answer[0] == '\0') {
    if (!Flag) return NoDefault;
    if (std::strcmp(DefVal, SkipToken) == 0) return SkipInput;
    result = DefVal;
  }
  CopyLine(result, Value, InputLineLength, 0);
  return Success;
}

int GetString(FILE* Fptr, std::string* Value, int Flag, const char* Prompt, const char* DefVal) {
  char text[InputLineLength];
  const int status = GetLine(Fptr, text, Flag, Prompt, DefVal);
  if (status == Success && Value) *Value = text;
  return status;
}

int GetDouble(FILE* Fptr, double* Value, int Flag, const char* Prompt, double DefVal) {
  return get_number(
      Fptr, Value, Flag, Prompt, DefVal, [DefVal] { std::printf("[%-g] ", DefVal); },
      [](const char* text, int* pstatus) { return doubleexpr(text, pstatus); });
}

int GetReal(FILE* Fptr, float* Value, int Flag, const char* Prompt, float DefVal) {
  return get_number(
      Fptr, Value, Flag, Prompt, DefVal, [DefVal] { std::printf("[%-g] ", DefVal); },
      [](const char* text, int* pstatus) { return floatexpr(text, pstatus); });
}

int GetLong(FILE* Fptr, long* Value, int Flag, const char* Prompt, long DefVal) {
  return get_number(
      Fptr, Value, Flag, Prompt, DefVal, [DefVal] { std::printf("[%-ld] ", DefVal); },
      [](const char* text, int* pstatus) { return longexpr(text, pstatus); });
}

int GetInteger(FILE* Fptr, int* Value, int Flag, const char* Prompt, int DefVal) {
  return get_number(
      Fptr, Value, Flag, Prompt, DefVal, [DefVal] { std::printf("[%-d] ", DefVal); },
      [](const char* text, int* pstatus) {
        const long value = longexpr(text, pstatus);
        if (*pstatus == Success && (value < INT_MIN || value > INT_MAX)) {
          *pstatus = IntegerOverflow;
          return 0;
        }
        return static_cast<int>(value);
      });
}

char* CopyLine(const char* s1, char* sout, int len, int conversion) {
  if (!sout || len < 1) return sout;
  sout[0] = '\0';
  if (!s1 || len < 2) return sout;
  size_t count = std::strlen(s1);
  if (count > static_cast<size_t>(len - 1)) count = static_cast<size_t>(len - 1);
  std::memmove(sout, s1, count);
  sout[count] = '\0';
  if (conversion == -1) {
    for (char* p = sout; *p; p++) *p = to_lower(*p);
  } else if (conversion == 1) {
    for (char* p = sout; *p; p++) *p = to_upper(*p);
  }
  return sout;
}

const char* LeftFL(const char* s1, const char* s2, char* sout, int len) {
  if (!s1) s1 = "";
  const char* at = first_occurrence(s1, s2);
  copy_piece(s1, at ? at : s1 + std::strlen(s1), sout, len);
  return at;
}

const char* RightFL(const char* s1, const char* s2, char* sout, int len) {
  if (!s1) s1 = "";
  const char* at = first_occurrence(s1, s2);
  const char* end = s1 + std::strlen(s1);
  copy_piece(at ? at + std::strlen(s2) : end, end, sout, len);
  return at;
}

const char* LeftFR(const char* s1, const char* s2, char* sout, int len) {
  if (!s1) s1 = "";
  const char* at = last_occurrence(s1, s2);
  copy_piece(s1, at ? at : s1, sout, len);
  return at;
}

const char* RightFR(const char* s1, const char* s2, char* sout, int len) {
  if (!s1) s1 = "";
  const char* at = last_occurrence(s1, s2);
  copy_piece(at ? at + std::strlen(s2) : s1, s1 + std::strlen(s1), sout, len);
  return at;
}
