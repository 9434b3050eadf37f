/*
 * Holds the reference text for the recording and job routines (the GSI_ names) as one constant
 * table, returned by RecordingRoutineDocs. Rows use the same five columns as the measuring table:
 * name, summary, parameter lines, return-code lines and remarks. Wording shared by several rows
 * sits in macros joined to each row's own literals by adjacent string-literal concatenation: what
 * a job file is, where records go, write and read failures, and dialog captions. An empty first
 * row is skipped by the accessor, so callers see only real routines.
 */
#include "ksclib/kscroutinedoc.h"

namespace {

// Opens the remarks of the rows that read or write a job by name. Its trailing space keeps it
// apart from the sentence that follows. GSI_GetNrOfPoints uses it as its whole remark, so that
// remark ends in a space.
#define JOB                                                                                           \
  "A job is the text file NAME.job at the top of the sandbox, one record a line (the README "        \
  "describes the format). "
// Remark opening for the routines that write records, and like JOB it ends in a space. Traced for
// GSI_RecordText: with GSI_DEV_NONE the record goes nowhere, with GSI_DEV_SERIAL to the
// instrument's log, and with the internal or card device to the job named by GSI_SetMeasJobFile,
// made on its first record.
#define DEVICE                                                                                        \
  "Records go to the measurement job (GSI_SetMeasJobFile, \"DEFAULT\" at the start), created when "  \
  "missing; with the device GSI_DEV_SERIAL to the instrument's log, with GSI_DEV_NONE nowhere. "
// Has no newline at either end, so each use follows a literal that already ends in one and comes
// last in its return-code column. Its RC_IVPARAM covers only an unusable job name.
// GSI_RecordWiList thus lists RC_IVPARAM twice, once for its count and record type and once here.
#define RC_WRITE                                                                                      \
  "RC_IVPARAM: the job's name cannot be a file name\nRC_GSI_WRITE_ERROR: the job cannot be written"
// Same shape as RC_WRITE, for the routines that read a job by name: its inner lines are split by
// newlines, with none at the ends. GSI_GetNextPoint lists its codes by hand without the name
// check, as it takes no job name.
#define RC_READ                                                                                       \
  "RC_GSI_NO_JOB: no such job\nRC_IVPARAM: the job's name cannot be a file name\n"                   \
  "RC_GSI_READ_ERROR: the job cannot be read"
// Unlike the other macros, it ends with a newline because it supplies the first two parameter
// lines of every dialog row. The literal after it starts straight with the next parameter's name,
// as in GSI_WiDialog. A leading newline there would leave an empty line between HelpText and that
// parameter.
#define DIALOG                                                                                        \
  "Caption: the dialog's caption (token)\nHelpText: help text (token)\n"

// The GSI_ rows in one list. The empty first row is the placeholder RecordingRoutineDocs skips, so
// it must stay first. Ranges in the text include both ends: GSI_SetRecMask accepts a count of 12
// and gives RC_IVPARAM for 13. Mask 0 stands for the actual mask only in the recording routines;
// GSI_GetRecMask and GSI_SetRecMask list no such case.
constexpr RoutineDocRow kRows[] = {
    {"", "", "", "", ""},
    {"GSI_GetRecMask", "Gives the recording words of a mask",
     "iMaskNr: the mask, 1 to 6 (GSI_MASK_STANDARD ... GSI_MASK_USER_3)\n"
     "RecIdList: gets the words (GSI_WI_ numbers)\niNrOfIds: gets how many there are",
     "RC_OK: given\nRC_GSI_INV_MASK: no such mask",
     "At the start mask 1 and 4 to 6 hold HZ, V, SLOPE_DIST, REFL_HEIGHT; mask 2 adds HORIZ_DIST and "
     "HEIGHT_DIFF; mask 3 holds STN_EASTING, STN_NORTHING, STN_ELEVATION, INSTR_HEIGHT."},
    {"GSI_SetRecMask", "Sets the recording words of a mask",
     "iMaskNr: the mask, 1 to 6\nRecIdList: the words (GSI_WI_ numbers)\niNrOfIds: how many, 0 to 12",
     "RC_OK: set\nRC_GSI_INV_MASK: no such mask\nRC_IVPARAM: a count outside 0 to 12\n"
     "RC_GSI_INV_WI: a number that is no recording word",
     "Kept; a measurement recorded with the mask writes these words after the point's coordinates."},
    {"GSI_GetActualRecMask", "Gives the actual recording mask", "iMaskNr: the mask, 1 to 6", "RC_OK: always",
     "The setting, 1 at the start."},
    {"GSI_SetActualRecMask", "Chooses the actual recording mask", "iMaskNr: the mask, 1 to 6",
     "RC_OK: set\nRC_GSI_INV_MASK: no such mask", "Kept; mask 0 in the recording routines means this one."},
    {"GSI_GetDataJobFile", "Gives the name of the data job", "sJobName: the job's name", "RC_OK: always",
     "The setting, \"DEFAULT\" at the start."},
    {"GSI_SetDataJobFile", "Chooses the data job (fixed points, design coordinates)",
     "sJobName: the job's name", "RC_OK: set\nRC_IVPARAM: the name cannot be a job's",
     "Kept for the program; the point routines take their job by name."},
    {"GSI_GetMeasJobFile", "Gives the name of the measurement job", "sJobName: the job's name", "RC_OK: always",
     "The setting, \"DEFAULT\" at the start."},
    {"GSI_SetMeasJobFile", "Chooses the job that measurements are recorded into", "sJobName: the job's name",
     "RC_OK: set\nRC_IVPARAM: the name cannot be a job's", "Kept; the job is made with its first record."},
    {"GSI_GetRecFormat", "Gives the recording format", "iFormat: GSI_FORMAT_8 or GSI_FORMAT_16", "RC_OK: always",
     "The setting, GSI_FORMAT_16 at the start."},
    {"GSI_SetRecFormat", "Chooses the recording format", "iFormat: GSI_FORMAT_8 or GSI_FORMAT_16",
     "RC_OK: set\nRC_GSI_INV_FORMAT: no such format",
     "Kept; the simulated jobs are text and always written in full."},
    {"GSI_GetRecDevice", "Gives the recording device", "iDevice: a GSI_DEV_ value", "RC_OK: always",
     "The setting, GSI_DEV_INTERNAL at the start."},
    {"GSI_SetRecDevice", "Chooses the recording device",
     "iDevice: GSI_DEV_INTERNAL, GSI_DEV_CARD, GSI_DEV_SERIAL or GSI_DEV_NONE",
     "RC_OK: set\nRC_IVPARAM: no such device", DEVICE "Internal memory and card are the same sandbox."},
    {"GSI_GetWiValue", "Gives the value of a recording word",
     "iWiId: the word (GSI_WI_)\nEntry: gets iId, iDataType (GSI_DT_), lValid, dValue (angles in radians, "
     "distances in metres) and sValue",
     "RC_OK: given\nRC_GSI_INV_WI: no such word",
     "Words the instrument knows come from the last reading and the settings (HZ, V, SLOPE_DIST, EASTING, "
     "STN_EASTING, REFL_HEIGHT, PPM_TOTAL, DATE, TIME ...); others as GSI_SetWiValue set them; lValid "
     "False when there is none."},
    {"GSI_SetWiValue", "Sets the value of a recording word for later records",
     "iWiId: the word (GSI_WI_)\nEntry: iDataType (GSI_DT_), lValid, dValue, sValue; lValid False clears it",
     "RC_OK: set\nRC_GSI_INV_WI: no such word",
     "Kept; recorded wherever a mask names the word and the instrument has no value of its own for it."},
    {"GSI_ClearWiValues", "Clears every value set by GSI_SetWiValue", "", "RC_OK: always", "As it says."},
    {"GSI_RecordWiList", "Records a list of recording words as one record",
     "WiList: the entries (iId, iDataType, lValid, dValue, sValue)\niNrOfEntries: how many, 0 to 12\n"
     "iRecordType: GSI_REC_MEAS, _CODE, _TEXT, _STATION, _FREE_CODE or _COORD",
     "RC_OK: recorded\nRC_IVPARAM: a count or record type outside its range\n"
     "RC_GSI_INV_WI: an entry that is no recording word\n" RC_WRITE,
     DEVICE "The valid entries are written as they are; POINT_ID and CODE fill the record's own columns."},
    {"GSI_RecordMeasurement", "Records the last reading as a point",
     "iMaskNr: the mask, 1 to 6, or 0 for the actual mask\nsPointId: the point's identifier\nsCode: its code",
     "RC_OK: recorded\nRC_GSI_INV_MASK: no such mask\n" RC_WRITE,
     DEVICE "A MEAS record: identifier, code, EASTING, NORTHING, ELEVATION of the reading when it has a "
     "distance, then the mask's words. Without any reading yet the angles are read first."},
    {"GSI_RecordText", "Records a remark",
     "iWiId: the word the text is recorded as (GSI_WI_REM_1 ...)\nsText: the text",
     "RC_OK: recorded\nRC_GSI_INV_WI: no such word\n" RC_WRITE, DEVICE "A TEXT record with the one word."},
    {"GSI_RecordCode", "Records a code block with its information",
     "sCode: the code\nWiList: the information entries\niNrOfInfos: how many, 0 to 8",
     "RC_OK: recorded\nRC_IVPARAM: a count outside 0 to 8\nRC_GSI_INV_WI: an entry that is no word\n" RC_WRITE,
     DEVICE "A CODE record with the code and the valid entries."},
    {"GSI_GetPointId", "Gives the current point identifier", "sPointId: the identifier", "RC_OK: always",
     "The setting, \"1\" at the start."},
    {"GSI_SetPointId", "Sets the current point identifier", "sPointId: the identifier (16 characters kept)",
     "RC_OK: always", "Kept; BAP_MeasRec records under it."},
    {"GSI_IncrementPointId", "Counts a point identifier on",
     "sPointId: the identifier, counted on in place\niIncrement: how much",
     "RC_OK: always",
     "The trailing number counts on keeping its width (A009 + 1 = A010; an identifier without digits gets "
     "one); never below 0. The result also becomes the current point identifier."},
    {"GSI_GetPointIdIncrement", "Gives the point identifier increment", "iIncrement: the increment",
     "RC_OK: always", "The setting, 1 at the start."},
    {"GSI_SetPointIdIncrement", "Sets the point identifier increment", "iIncrement: 1 to 9999",
     "RC_OK: set\nRC_IVPARAM: outside 1 to 9999", "Kept; BAP_MeasRec counts on by it."},
    {"GSI_WiDialog", "Lets the surveyor edit a list of recording words",
     DIALOG "WiList: the entries, changed in place\niNrOfEntries: how many, 0 to 12\n"
     "iExitKey: the key that ended the dialog",
     "RC_OK: done\nRC_IVPARAM: a count outside 0 to 12",
     "Shows each word with its value; texts typed before the next key fill them in order; unless the key "
     "is ESC the entries get the values and become valid."},
    {"GSI_EditWiValue", "Lets the surveyor edit one recording word",
     DIALOG "iWiId: the word\nEntry: the value, changed in place\niExitKey: the key that ended the dialog",
     "RC_OK: done\nRC_GSI_INV_WI: no such word", "As GSI_WiDialog with one entry."},
    {"GSI_GetLastPointId", "Gives the identifier of the point recorded last", "sPointId: the identifier",
     "RC_OK: always", "Empty until a point has been recorded."},
    {"GSI_SearchPoint", "Searches a job for a point by identifier",
     "sJobName: the job\nsPointId: the identifier\n"
     "iSearchFrom: GSI_SEARCH_FIRST, _NEXT (after the point read last), _LAST or _BACKWARDS (before it)\n"
     "Point: gets sPointId, sCode, dE, dN, dH (metres), lHeightValid\nlFound: whether one was found",
     "RC_OK: searched\nRC_IVPARAM: no such search\n" RC_READ,
     JOB "Points are the records with an identifier and coordinates; identifiers are compared without "
     "blanks at either end. The point found becomes the one read last."},
    {"GSI_GetFirstPoint", "Reads the first point of a job",
     "sJobName: the job\nPoint: gets the point\nlFound: False for a job without points", "RC_OK: read\n" RC_READ,
     JOB "Starts reading the job with GSI_GetNextPoint."},
    {"GSI_GetNextPoint", "Reads the next point of the job being read",
     "Point: gets the point\nlFound: False after the last one",
     "RC_OK: read\nRC_GSI_NO_JOB: no job is being read\nRC_GSI_READ_ERROR: the job cannot be read",
     "The point after the one read last; the job is read again, so records added meanwhile are seen."},
    {"GSI_WritePoint", "Writes a point with coordinates into a job",
     "sJobName: the job\nPoint: sPointId (not empty), sCode, dE, dN, dH (metres), lHeightValid\n"
     "lOverwrite: True replaces the job's first point of that identifier",
     "RC_OK: written\nRC_IVPARAM: an empty identifier or a bad job name\nRC_GSI_READ_ERROR, "
     "RC_GSI_WRITE_ERROR: the job cannot be read or written",
     JOB "A COORD record, appended (also when the identifier exists and lOverwrite is False); the job "
     "is made when missing."},
    {"GSI_DeletePoint", "Deletes every point of an identifier from a job",
     "sJobName: the job\nsPointId: the identifier",
     "RC_OK: deleted\nRC_GSI_POINT_NOT_FOUND: the job has no such point\n" RC_READ,
     JOB "The other lines stay as they are; reading the job starts again."},
    {"GSI_PointDialog", "Lets the surveyor enter a point",
     DIALOG "lEditCoords: True to edit the coordinates too\nsJobName: the job to take coordinates from\n"
     "Point: the point, changed in place\niExitKey: the key that ended the dialog",
     "RC_OK: always",
     "Shows identifier and code (and E, N, H); texts typed before the next key fill them in order. Unless "
     "the key is ESC the point gets them; without lEditCoords its coordinates come from the job when it "
     "holds that identifier."},
    {"GSI_GetNrOfPoints", "Counts the points of a job", "sJobName: the job\niNrOfPoints: gets the count",
     "RC_OK: counted\n" RC_READ, JOB},
    {"GSI_CreateJob", "Creates an empty job", "sJobName: the job\niDevice: GSI_DEV_INTERNAL or GSI_DEV_CARD",
     "RC_OK: created\nRC_GSI_JOB_EXISTS: the job exists\nRC_IVPARAM: a bad name or device\n"
     "RC_GSI_WRITE_ERROR: the file cannot be made",
     JOB "The new file holds one comment line."},
    {"GSI_GetCodeListFile", "Gives the code list file", "sCodeList: the file's name", "RC_OK: always",
     "The setting, empty at the start."},
    {"GSI_SetCodeListFile", "Chooses the code list file",
     "sCodeList: a file of the sandbox, one code a line (a description may follow after a blank; # starts a "
     "comment); empty for none",
     "RC_OK: set\nBAS_FIL_ILL_NAME: no such file", "Kept; GSI_CodeListDialog reads it."},
    {"GSI_CodeListDialog", "Lets the surveyor pick a code from the code list",
     DIALOG "sCode: the code, changed in place\niExitKey: the key that ended the dialog", "RC_OK: always",
     "Shows the list numbered; a text typed before the next key picks a code by its number or is taken "
     "as the code; with no text the first code. ESC leaves sCode as it was."},
    {"GSI_GetStation", "Gives the station point and instrument height",
     "Station: gets sPointId, sCode, dE, dN, dH (metres), lHeightValid\ndInstrHeight: gets the instrument "
     "height (metres)",
     "RC_OK: always", "The station setting shared with TMC_GetStation."},
    {"GSI_SetStation", "Sets the station point and instrument height",
     "Station: sPointId, sCode, dE, dN, dH (metres), lHeightValid\ndInstrHeight: the instrument height (metres)",
     "RC_OK: set\nRC_IVPARAM: the height is not a number",
     "Kept as the station setting (a height not valid counts as 0)."},
    {"GSI_GetTargetHeight", "Gives the reflector height", "dReflHeight: the reflector height (metres)",
     "RC_OK: always", "The setting shared with TMC_GetHeight."},
    {"GSI_SetTargetHeight", "Sets the reflector height", "dReflHeight: the reflector height (metres)",
     "RC_OK: set\nRC_IVPARAM: not a number", "Kept; subtracted from every computed height."},
    {"GSI_RecordStation", "Records the station", "iMaskNr: the mask, 1 to 6, or 0 for the actual mask",
     "RC_OK: recorded\nRC_GSI_INV_MASK: no such mask\n" RC_WRITE,
     DEVICE "A STATION record: the station's identifier, code, EASTING, NORTHING, ELEVATION, INSTR_HEIGHT, "
     "then the mask's other words."},
    {"GSI_GetJobList", "Lists the jobs",
     "iDevice: GSI_DEV_INTERNAL or GSI_DEV_CARD\nJobList: gets the names, at most 200\niNrOfJobs: gets how many",
     "RC_OK: listed\nRC_IVPARAM: no such device\nRC_GSI_READ_ERROR: the sandbox cannot be read",
     "The .job files at the top of the sandbox, by name, without their extension."},
};

#undef JOB
#undef DEVICE
#undef RC_WRITE
#undef RC_READ
#undef DIALOG

}  // namespace

// Returns every row after the placeholder, in table order, as a read-only view of static data that
// stays valid for the program's whole run. Its size is one less than the number of entries in
// kRows.
std::span<const RoutineDocRow> RecordingRoutineDocs() { return std::span(kRows).subspan(1); }
