// KeloInput: line input for the kelo library (reading answers at a prompt,
// special tokens, and editing of input lines).
#pragma once

// An answer is cut at the first comment character.
constexpr char CommentChar = '#';

// Flags of EditLine, combined by addition.
constexpr int EditCutComment = 0x10;   // cut at the first CommentChar
constexpr int EditRemoveSpace = 0x01;  // remove every white-space character (implies EditTrim)
constexpr int EditTrim = 0x02;         // remove leading and trailing white space
constexpr int EditUpperCase = 0x04;    // convert to upper case (unless EditLowerCase)
constexpr int EditLowerCase = 0x08;    // convert to lower case

// Edits the NUL-terminated text str in place: tabs become blanks, then the
// steps selected by EditFlag are applied in this order: comment cut, white
// space removal (or, without 0x01, every run of white space after a
// character becomes one blank), trimming, case conversion. Returns str
// (null for a null str). Common flags: 0x12 for answers, 0x11 for
// expressions, 0x18 for flag answers.
char* EditLine(int EditFlag, char* str);
