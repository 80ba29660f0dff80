// KeloInput: line input for the kelo library. A prompt shows its default,
// one answer line is read and checked for the special tokens (abort, skip,
// null; the checks are here too), edited with EditLine (keloinput_text.cpp),
// and taken as text or evaluated as an expression (keloexpression.cpp).
#include "keloinput.hpp"

#include "ascii.hpp"
#include "keloerror.hpp"
#include "keloexpression.hpp"

#include <climits>
#include <cstring>

namespace {

using ascii::to_lower;

// Answers: comment cut, runs of white space reduced, trimmed.
constexpr int AnswerEdit = EditCutComment + EditTrim;

// The first four characters of s in lower case (fewer when s is shorter).
std::string head4_lower(const char* s) {
  std::string head;
  for (int i = 0; i < 4 && s[i]; i++)
    head += to_lower(s[i]);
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

} // namespace

int DefaultCheck(const char* s) {
  return (!s || s[0] == '\0') ? -1 : 0;
}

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
  const AnswerKind kind = prompt_and_read(
      Fptr, Flag, Prompt, [DefVal] { std::printf("[%-s] ", DefVal); }, answer);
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
