// KeloInput: line input for the kelo library. Reading one answer at a prompt
// with its special tokens (abort, skip, null, default), conversion of answers
// into numbers, copying and editing of input lines, and text pieces left or
// right of a separator.
#pragma once

#include "keloversion.hpp"

#include <cstdio>
#include <string>

// An answer is cut at the first comment character.
constexpr char CommentChar = '#';

// Special answers and words.
inline constexpr char WildCard[] = "=";       // positional word: keep the current value
inline constexpr char SkipToken[] = "...";    // skip this argument, the value stays unset
inline constexpr char Terminator1[] = "$exi"; // an answer beginning with it aborts (any case)
inline constexpr char Terminator2[] = "$eod"; // likewise
inline constexpr char Terminator3[] = "\\\\"; // two backslashes in the first four characters
constexpr char EOD = 4;                       // an answer containing it aborts
inline constexpr char NullToken1[] = "$nul";  // an answer beginning with it gives an empty text
inline constexpr char NullToken2[] = "$nix";  // likewise

// Size of the answer buffer and of every value text (terminator included).
constexpr int BufLen = 1024;
constexpr int InputLineLength = 1024;

// Flags of EditLine, combined by addition.
constexpr int EditCutComment = 0x10;  // cut at the first CommentChar
constexpr int EditRemoveSpace = 0x01; // remove every white-space character (implies EditTrim)
constexpr int EditTrim = 0x02;        // remove leading and trailing white space
constexpr int EditUpperCase = 0x04;   // convert to upper case (unless EditLowerCase)
constexpr int EditLowerCase = 0x08;   // convert to lower case

// Edits the NUL-terminated text str in place: tabs become blanks, then the
// steps selected by EditFlag are applied in this order: comment cut, white
// space removal (or, without 0x01, every run of white space after a
// character becomes one blank), trimming, case conversion. Returns str
// (null for a null str). Common flags: 0x12 for answers, 0x11 for
// expressions, 0x18 for flag answers.
char* EditLine(int EditFlag, char* str);

// Prompting. Each routine prints "<Prompt> ", with Flag non-zero the default
// in brackets, and ": " on standard output, then reads one answer line from
// Fptr (the rest of a line longer than 1023 characters is discarded; an end
// of input reads an empty answer). Results:
//   Abort      the answer holds EOD or begins with "$exi", "$eod" or "\\";
//   SkipInput  the answer is "..." (or it is empty and DefVal is "...");
//   NoDefault  the answer is empty and Flag is 0;
//   Success    the value is the answer, or DefVal for an empty answer;
//   otherwise  the status of the expression evaluation of a numeric answer.
// The value is only written on Success. Answers are edited with 0x12 (comment
// cut, runs of white space reduced, trimmed).

// Text answer into Value (InputLineLength bytes, at most 1023 characters
// kept); "$nul" or "$nix" give an empty text.
int GetLine(FILE* Fptr, char* Value, int Flag, const char* Prompt, const char* DefVal);
// GetLine with the text stored in *Value.
int GetString(FILE* Fptr, std::string* Value, int Flag, const char* Prompt, const char* DefVal);
// Numeric answers, evaluated as expressions (units and constants allowed).
int GetDouble(FILE* Fptr, double* Value, int Flag, const char* Prompt, double DefVal);
int GetReal(FILE* Fptr, float* Value, int Flag, const char* Prompt, float DefVal);
int GetLong(FILE* Fptr, long* Value, int Flag, const char* Prompt, long DefVal);
// As GetLong; a value outside the range of int gives IntegerOverflow.
int GetInteger(FILE* Fptr, int* Value, int Flag, const char* Prompt, int DefVal);

// Copies at most len - 1 characters of s1 into sout and terminates it; a len
// below 2 or a null s1 give an empty result (sout untouched for len < 1).
// conversion -1: lower case, 1: upper case, else unchanged. Returns sout.
char* CopyLine(const char* s1, char* sout, int len, int conversion);

// Checks of a raw answer: -1 (true) or 0.
int DefaultCheck(const char* s); // empty
int NullCheck(const char* s);    // begins with "$nul" or "$nix" (any case)
int AbortCheck(const char* s);   // EOD anywhere, "$exi", "$eod" or "\\" in the first four
int SkipCheck(const char* s);    // "...", possibly followed by one control character

// Text left or right of the first (..FL) or last (..FR) occurrence of s2 in
// s1, at most len - 1 characters into sout. An empty or missing s2 counts as
// found at the end of s1 for the first and at its start for the last
// occurrence. Returns the occurrence in s1 that was used, or null.
const char* LeftFL(const char* s1, const char* s2, char* sout, int len);
const char* RightFL(const char* s1, const char* s2, char* sout, int len);
const char* LeftFR(const char* s1, const char* s2, char* sout, int len);
const char* RightFR(const char* s1, const char* s2, char* sout, int len);
