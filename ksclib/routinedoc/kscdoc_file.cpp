// The reference rows of the file routines (Open ... RenameDir). The
// simulated instrument's memory card is a sandbox directory (ksrun --root,
// orvsim --root): "\" and "/" separate, a drive letter is dropped, no path
// leads out of it, symbolic links are not followed. Failures are raised as
// run-time errors that On Error can take.
#include "ksclib/kscroutinedoc.h"

namespace {

// Joined with the text after it by adjacent string-literal concatenation, so a parameters field
// stays one literal. For example, FILE_ID "\niValue: receives it" becomes "fileId: the file, as
// Open gave it\niValue: receives it". It is the first parameter line of every row that takes a
// file number, from Close through PutString.
#define FILE_ID "fileId: the file, as Open gave it"
// This is the error field of every row that takes a file number. Rows with more than one error
// join it with "\n" and the next code, one code per line, as Input does with AT_END.
#define NOT_OPEN "BAS_FIL_ILL_OPER: the file is not open, or not for this direction"
// Only Input and the fixed-size readers (GetByte, GetLogical, GetInt, GetDouble) list it.
// GetString does not: at the end of the file it returns fewer bytes instead of failing.
#define AT_END "BAS_FIL_ILL_POS: the end of the file came first"
// The name error shared by Open and every directory, deletion, listing, status, rename and copy
// row. Its wording also covers a path that names nothing of the kind asked for, such as a missing
// file.
#define BAD_NAME "BAS_FIL_ILL_NAME: an invalid name, or nothing of that kind there"

// Each row gives, in order, the routine's name, a one-line summary, its parameters one per line,
// its error codes one per line ("" where none is listed, as for CurDir$), and a note on how the
// sandbox behaves. The macros expand to string literals before compilation, so the whole table
// stays a constant expression. The anonymous namespace keeps this kRows apart from the one of the
// same name in the geometry rows.
constexpr RoutineDocRow kRows[] = {
    {"Open", "Opens a file",
     "FileName: the file's path (at most 64 characters)\n"
     "Mode: \"r\" read, \"w\" write (made empty or new), \"a\" append (made when new), \"r+\" read and write\n"
     "FileId: receives the file's number, 1 to 4 (FIL_MAX_OPEN files at once)\n"
     "RecLen: the record length of a file of records (bytes); 0 for a text file",
     "BAS_FIL_INV_MODE: another mode\n"
     BAD_NAME "\n"
     "BAS_FIL_TABLE_FULL: four files are open already",
     "Opens the regular file in the sandbox; positions are bytes whatever RecLen is."},
    {"Close", "Closes a file", FILE_ID, NOT_OPEN, "Closes it; its number becomes free."},
    {"Print", "Writes a text, as a line or not",
     FILE_ID "\nsText: the text\nlNewLine: True to end the line (a line feed)", NOT_OPEN,
     "Writes the bytes of the text, then the line feed."},
    {"Input", "Reads a line", FILE_ID "\nsText: receives the line without its end (at most 255 characters)",
     NOT_OPEN "\n" AT_END,
     "A line ends at a line feed, a carriage return, or both; a longer line is cut and the rest skipped."},
    {"Seek", "Moves to a position of the file", FILE_ID "\niPosition: bytes from the start",
     NOT_OPEN "\nBAS_FIL_ILL_POS: a negative position", "Moves there; reading beyond the end finds the end."},
    {"Tell", "The position in the file", FILE_ID "\niPosition: receives the bytes from the start", NOT_OPEN,
     "Returns the position."},
    {"GetByte", "Reads a byte", FILE_ID "\niValue: receives it, 0 to 255", NOT_OPEN "\n" AT_END, "Reads one byte."},
    {"GetLogical", "Reads a Logical", FILE_ID "\nlValue: receives it", NOT_OPEN "\n" AT_END,
     "Reads 2 bytes in the machine's order (as PutLogical writes them); not 0 is True."},
    {"GetInt", "Reads an Integer", FILE_ID "\niValue: receives it", NOT_OPEN "\n" AT_END,
     "Reads 4 bytes in the machine's order (little-endian)."},
    {"GetDouble", "Reads a Double", FILE_ID "\ndValue: receives it", NOT_OPEN "\n" AT_END,
     "Reads 8 bytes, an IEEE 754 double in the machine's order."},
    {"GetString", "Reads a number of bytes as a text",
     FILE_ID "\niLength: how many bytes (0 to 255)\nsValue: receives them (fewer at the end of the file)", NOT_OPEN,
     "Reads up to iLength bytes."},
    {"PutByte", "Writes a byte", FILE_ID "\niValue: the byte (its low 8 bits)", NOT_OPEN, "Writes one byte."},
    {"PutLogical", "Writes a Logical", FILE_ID "\nlValue: the value", NOT_OPEN, "Writes 2 bytes, 1 or 0."},
    {"PutInt", "Writes an Integer", FILE_ID "\niValue: the value", NOT_OPEN, "Writes 4 bytes (little-endian)."},
    {"PutDouble", "Writes a Double", FILE_ID "\ndValue: the value", NOT_OPEN, "Writes 8 bytes (IEEE 754)."},
    {"PutString", "Writes a text without a line end", FILE_ID "\nsValue: the text", NOT_OPEN,
     "Writes the bytes of the text."},
    {"CurDir$", "The current directory", "sPath: receives it, from the card's root: \"\\\" or \"\\DATA\\JOBS\"", "",
     "Returns the directory ChDir last moved to."},
    {"ChDir", "Changes the current directory", "sPath: the directory; relative paths start at the current one",
     BAD_NAME, "Later relative paths start there."},
    {"MkDir", "Makes a directory", "sPath: the new directory", BAD_NAME, "Makes it in the sandbox."},
    {"RmDir", "Removes an empty directory", "sPath: the directory (never the root)", BAD_NAME,
     "Removes it; a directory that is not empty stays and is refused."},
    {"Kill", "Deletes a file", "sFileName: the file", BAD_NAME, "Deletes the regular file."},
    {"GetMemoryCardInfo", "Size and state of the memory",
     "iDevice: MEM_DEV_CARD (the memory card) or MEM_DEV_INTERNAL\n"
     "CardInfo: receives sVolumeLabel, iCardType, iTotalKB, iFreeKB (kilobytes), lPresent and lWriteProtected",
     "RC_IVPARAM: another device (raised as a run-time error)\n"
     "BAS_FIL_ILL_OPER: the sizes cannot be read",
     "Both devices are the sandbox: the card is \"KESTREL\", MEM_CARD_FLASH, the internal memory \"INTERNAL\", "
     "MEM_CARD_NONE; sizes and free space are those of the file system that holds the sandbox; always present, "
     "never write-protected."},
    {"GetDirectoryList", "The names of a directory's files and directories",
     "sPattern: the directory and a pattern of names (\"JOBS\\*.GSI\"; \"*\" any characters, \"?\" one; letter case "
     "ignored); \"\" lists the current directory\n"
     "FileList: receives the names, sorted without regard to case (at most 200; longer names cut to 30 characters)\n"
     "iNrOfFiles: receives how many",
     BAD_NAME, "Lists the regular files and directories that match; anything else in the sandbox is left out."},
    {"GetFileStat", "Facts about a file or directory",
     "sFileName: the file or directory\n"
     "FileStat: receives sFileName (its name, cut to 12 characters), DateTime (last change), iSize (bytes; 0 for a "
     "directory), lReadOnly, lSubDir and lArchive (always False)",
     BAD_NAME, "Reads them from the sandbox; the time in the clock's zone (UTC with SOURCE_DATE_EPOCH)."},
    {"RenameFile", "Renames or moves a file", "sOldName: the file\nsNewName: its new path", BAD_NAME,
     "Renames the regular file; a file of the new name is replaced."},
    {"FileCopy", "Copies a file", "sSource: the file\nsTarget: the copy (replaced when it exists)",
     BAD_NAME "\nBAS_FIL_ILL_OPER: the copy cannot be written, or it is the source itself", "Copies the bytes."},
    {"RenameDir", "Renames or moves a directory", "sOldPath: the directory (never the root)\nsNewPath: its new path",
     BAD_NAME "\nBAS_FIL_ILL_OPER: the new path exists, or lies inside the directory",
     "Renames the directory with everything in it."},
};

#undef FILE_ID
#undef NOT_OPEN
#undef AT_END
#undef BAD_NAME

}  // namespace

// The span covers the whole array, its length deduced from the initialiser, in the order written
// above. The array has static storage, so the view stays valid for the whole run, and its const
// elements cannot be changed through it.
std::span<const RoutineDocRow> FileRoutineDocs() { return kRows; }
