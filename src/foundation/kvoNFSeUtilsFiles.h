// Stateless file, folder and text routines: configured paths resolved against the host
// program's folder, existence and size checks with the invoice family's messages, the unified
// interchange input test, and small text filters, counters and encoding tests.
//
// Paths may come from settings with "\": every routine here turns it into "/" first. A
// relative path is always taken relative to the host program's folder, never the current one.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "foundation/kvoNFSeTypes.h"
#include "platform/rtl/stringlist.h"

namespace kvo {

// ---- paths and folders -------------------------------------------------------------------

// aPath with "\" turned into "/" and a trailing "/" added, unless it is empty or already
// ends with one.
std::string AddTrailingBackslash(std::string_view aPath);
// True when aPath names an existing folder (a link counts when its target is a folder). When
// the folder cannot be examined for a reason other than its absence (access denied), true.
bool FolderExists(std::string_view aPath);
// The host program's folder, ending with "/". Raises EkvoNFSeFileNotFoundException when it
// does not exist.
std::string GetHostFolder();
// A configured file or folder name made usable: a relative name that exists below the host
// program's folder becomes that full path; anything else is returned as given (slashes
// fixed). A result that is an existing folder ends with "/"; an empty name is the host folder.
std::string ResolvePath(std::string_view aPath);
// ResolvePath, for the configuration properties that hold file and folder names.
std::string ResolveRelativePath(std::string_view aPath);
// The full, normalised path (relative to the host program's folder).
std::string ExpandFilePath(std::string_view aPath);
// Raise EkvoNFSeFileNotFoundException / EkvoNFSeFolderNotFoundException naming the property
// when the configured file / folder does not exist.
void CheckPropertyFile(std::string_view aFileName, std::string_view aPropertyName);
void CheckPropertyFolder(std::string_view aFolder, std::string_view aPropertyName);
// Deletes the folder and everything below it without following links; what cannot be
// deleted stays, silently. An empty name deletes nothing.
void DeleteFolder(std::string_view aFolder);
// Raises EkvoNFSeFileNotFoundException when the file is missing, EkvoNFSeUnknownException
// when its size in KB (bytes / 1024) is not greater than aMinKB.
void CheckFileMinSize(std::string_view aFileName, double aMinKB);
// CheckFileMinSize with the city key "TamanhoMinimoPdf" (default 3) as the minimum.
void CheckPdfSize(std::string_view aFileName, std::string_view aCity,
                  const std::string& aIniFileName, TAmbienteKind aAmbiente);
// True when aInput is an existing RQ4 file (it names ".rq4" or ".txt") or RQ4 content
// ("formato=rq4"); raises EkvoNFSeException otherwise.
bool CheckRq4Input(std::string_view aInput);

// ---- text ----------------------------------------------------------------------------------

// aText padded with the ASCII character aFill to aLength code points, on the left when aLeft;
// a longer text is not cut.
std::string PadText(std::string_view aText, int aLength, char aFill, bool aLeft);
// aList holds exactly the fields of aRecord between aDelimiter characters, in order, with
// every double quote removed and blanks kept.
void SplitDelimitedRecord(std::string_view aRecord, char aDelimiter, rtl::TStringList& aList);
// The value of the first line "aName=..." of aText (name compared without regard to case);
// empty when absent. The three names are the same routine for the callers of each.
std::string GetListValue(std::string_view aText, std::string_view aName);
std::string GetTextValue(std::string_view aText, std::string_view aName);
std::string GetNameValue(std::string_view aText, std::string_view aName);
// aDelimiter + aText + aDelimiter.
std::string EncloseText(std::string_view aText, std::string_view aDelimiter);
// The characters (code points) of aText that occur in aAllowed, in order.
std::string KeepOnlyChars(std::string_view aText, std::string_view aAllowed);
// The characters "0" to "9" of aText, in order.
std::string KeepDigits(std::string_view aText);
// Non-overlapping occurrences of aSub in aText, left to right; 0 for an empty aSub.
int CountOccurrences(std::string_view aSub, std::string_view aText);
// The text before the first ".", or all of it.
std::string TextBeforeDot(std::string_view aText);
// aText without "/", "-" and ".", then without leading "0"s.
std::string RemoveMaskAndLeadingZeros(std::string_view aText);
// "CPF" + aDocument for an 11-character document of the city "FORTALEZA"; aDocument else.
std::string FortalezaCpfPrefix(std::string_view aCity, std::string_view aDocument);
// True when aText holds an accented letter (or º, ª) written as UTF-8 and read again as
// Windows-1252, such as "Ã©" for "é".
bool HasDoubleEncodedUtf8(std::string_view aText);
// True when aText holds an accented letter or a character of those double-encoded pairs.
bool HasAccents(std::string_view aText);
// The first match of aPattern in aText, letter case ignored, multi-line; empty when none.
std::string RegexMatchMultiline(std::string_view aText, std::string_view aPattern);
// True when one of aPatterns matches aText; false for none.
bool RegexMatchesAny(std::string_view aText, const std::vector<std::string>& aPatterns);

}  // namespace kvo
