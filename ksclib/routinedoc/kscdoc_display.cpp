// The reference rows of the display and dialog routines (MMI_). The
// display has 8 lines of 30 characters: line 0 is the caption, lines 1 to 7
// hold text, dialog fields and menu items. Keys come from the key queue
// (ksrun's key script, or the terminal); a routine that needs a key waits
// for one.
#include "ksclib/kscroutinedoc.h"

namespace {

// Error text shared by the rows that need an open dialog. As a bare string literal it can stand as
// a whole error column, as for MMI_DeleteDialog and MMI_ShowDialog, or be followed by further
// literals that the compiler joins to it, so a row can add lines after it with a leading "\n".
// MMI_SetDialogCaption and MMI_SetDialogHelp write their own text, since they also accept a text
// dialog or a menu. The three macros are undefined right after kRows, so they serve only this
// table.
#define NO_DIALOG "BAS_NO_DLG_EXIST: no dialog is open (raised as a run-time error)"
// Error text of the routines that find a field by CtrlId. Adjacent-literal joining lets a row
// extend it: MMI_GetIntField writes NO_FIELD "\nBAS_ILL_OPCODE: ...", giving a two-line error
// column whose first line is this one, and MMI_SetFieldMode adds its mode error the same way. The
// MMI_Add...Field rows leave their error column empty and do not use it, nor does MMI_GetFocus,
// which reports 0 for a dialog with no field and lists no error.
#define NO_FIELD "RC_IVPARAM: the dialog has no field with that id (raised as a run-time error)"
// First parameter line of the rows that name a field. It ends without a newline, so a row that
// lists more parameters starts the next literal with "\n", as in CTRL_ID "\nPrompt: ..."; leaving
// that out would run the two lines together into one. MMI_DeleteField and MMI_SetFocus use it
// alone as their whole parameter column. MMI_GetFocus writes its own CtrlId line because there the
// id is received, not given.
#define CTRL_ID "CtrlId: the field's id, as given when it was added"

constexpr RoutineDocRow kRows[] = {
    {"MMI_GetVAngleMode", "The way vertical angles are shown",
     "iMode: receives ANG_V_ZENITH, ANG_V_HORIZON, ANG_V_PERCENT or ANG_V_NADIR", "",
     "Returns the mode last set, ANG_V_ZENITH at the start."},
    {"MMI_SetVAngleMode", "Sets the way vertical angles are shown",
     "iMode: ANG_V_ZENITH, ANG_V_HORIZON, ANG_V_PERCENT or ANG_V_NADIR",
     "RC_IVPARAM: another mode (raised as a run-time error)",
     "Keeps the mode for MMI_GetVAngleMode; the routines' values stay zenith angles in radians whatever it is."},
    {"MMI_CreateDialog", "Opens a dialog of input fields",
     "Caption: the caption, shown on line 0\n"
     "HelpText: the dialog's help text\n"
     "nFields: the number of fields the program means to add (up to MMI_MAX_FIELDS)",
     "BAS_DLG_ALREADY_EXIST: a dialog is open already (raised as a run-time error)",
     "Clears the display, shows the caption and starts an empty list of fields."},
    {"MMI_DeleteDialog", "Closes the dialog", "", NO_DIALOG,
     "Forgets its fields, soft keys and help text and clears the display."},
    {"MMI_ShowDialog", "Shows the dialog and lets the user edit it until a key ends it",
     "iExitKey: receives the key that ended the dialog (MMI_ENTER_KEY, MMI_ESC_KEY, a soft key ...)",
     NO_DIALOG,
     "Draws each field that is not hidden on its own line as \"prompt: value\", then takes texts and a key from the "
     "key queue: the texts typed before the key go in turn to the editable fields, from the focused one on. A text "
     "that is no number inside a numeric field's range leaves the field as it was. Waits while the queue holds no "
     "key; a disabled soft key is ignored."},
    {"MMI_SetDialogCaption", "Changes the caption of the open dialog, text dialog or menu",
     "CaptionLeft: text at the left of line 0\n"
     "CaptionRight: text at its right",
     "BAS_NO_DLG_EXIST: no dialog, text dialog or menu is open (raised as a run-time error)",
     "Redraws line 0."},
    {"MMI_SetDialogHelp", "Changes the help text of the open dialog, text dialog or menu",
     "HelpText: the new help text",
     "BAS_NO_DLG_EXIST: no dialog, text dialog or menu is open (raised as a run-time error)",
     "Keeps the text with the dialog; the simulated display has no help screen to show it on."},
    {"MMI_AddTextField", "Adds a text field to the dialog",
     CTRL_ID "\nPrompt: the text before the field\n"
     "sText: the field's first value\n"
     "iMaxLength: the longest text the field takes",
     "", "Adds the field at the end of the dialog."},
    {"MMI_AddIntField", "Adds an Integer field to the dialog",
     CTRL_ID "\nPrompt: the text before the field\n"
     "iValue: the first value\n"
     "iMin: the smallest value the field takes\n"
     "iMax: the largest (the bounds may be given in either order)",
     "", "Adds the field; typed texts outside the bounds are refused."},
    {"MMI_AddDoubleField", "Adds a Double field to the dialog",
     CTRL_ID "\nPrompt: the text before the field\n"
     "dValue: the first value\n"
     "iDecimals: decimals shown\n"
     "dMin: the smallest value the field takes\n"
     "dMax: the largest (either order)",
     "", "Adds the field; typed texts that are no number or lie outside the bounds are refused."},
    {"MMI_AddListField", "Adds a choice from a list to the dialog",
     CTRL_ID "\nPrompt: the text before the field\n"
     "List: the items\n"
     "iNrOfItems: how many of them are used\n"
     "iSelected: the item selected first (from 1)",
     "", "Adds the field; a typed number selects an item."},
    {"MMI_AddLogicalField", "Adds a yes/no field to the dialog",
     CTRL_ID "\nPrompt: the text before the field\n"
     "lValue: the first value\n"
     "TextTrue: the text shown for True\n"
     "TextFalse: the text shown for False",
     "", "Adds the field; a typed number sets it (0 False, any other True)."},
    {"MMI_DeleteField", "Removes a field from the dialog", CTRL_ID, NO_FIELD,
     "Removes the field; the next MMI_ShowDialog no longer shows it."},
    {"MMI_GetTextField", "Reads a text field", CTRL_ID "\nsText: receives its text", NO_FIELD,
     "Returns the field's text (empty for a field of another kind)."},
    {"MMI_GetIntField", "Reads an Integer field", CTRL_ID "\niValue: receives its value",
     NO_FIELD "\nBAS_ILL_OPCODE: a Double field whose value is no Integer (raised as a run-time error)",
     "Returns the field's value; a Double field's value truncated toward zero."},
    {"MMI_GetDoubleField", "Reads a Double field", CTRL_ID "\ndValue: receives its value", NO_FIELD,
     "Returns the field's value; an Integer field's value as a Double."},
    {"MMI_GetListField", "Reads the item selected in a list field", CTRL_ID "\niSelected: receives the item (from 1)",
     NO_FIELD, "Returns the selected item."},
    {"MMI_GetLogicalField", "Reads a yes/no field", CTRL_ID "\nlValue: receives its value", NO_FIELD,
     "Returns the field's value."},
    {"MMI_SetTextField", "Sets a text field", CTRL_ID "\nsText: the new text", NO_FIELD,
     "Sets the text; the next MMI_ShowDialog shows it."},
    {"MMI_SetIntField", "Sets an Integer field", CTRL_ID "\niValue: the new value", NO_FIELD, "Sets the value."},
    {"MMI_SetDoubleField", "Sets a Double field", CTRL_ID "\ndValue: the new value", NO_FIELD, "Sets the value."},
    {"MMI_SetListField", "Selects an item of a list field", CTRL_ID "\niSelected: the item (from 1)", NO_FIELD,
     "Sets the selection."},
    {"MMI_SetLogicalField", "Sets a yes/no field", CTRL_ID "\nlValue: the new value", NO_FIELD, "Sets the value."},
    {"MMI_SetFieldMode", "Makes a field editable, read-only, hidden or disabled",
     CTRL_ID "\niMode: DPL_FIELD_EDIT, DPL_FIELD_READONLY, DPL_FIELD_HIDDEN or DPL_FIELD_DISABLED",
     NO_FIELD "\nRC_IVPARAM: another mode (raised as a run-time error)",
     "Only editable fields take typed texts; a hidden field is not drawn."},
    {"MMI_SetFocus", "Moves the input focus to a field", CTRL_ID, NO_FIELD,
     "The next MMI_ShowDialog gives its first typed text to this field."},
    {"MMI_GetFocus", "The field with the input focus", "CtrlId: receives its id (0 when the dialog has no field)", "",
     "Returns the field set by MMI_SetFocus, else the first editable field."},
    {"MMI_DefineButton", "Gives a soft key a meaning in the open dialog",
     "iKey: the key, MMI_F1_KEY to MMI_F6_KEY or MMI_SHIFT_F1_KEY to MMI_SHIFT_F6_KEY\n"
     "Prompt: the text shown above the key\n"
     "lEnabled: False to ignore the key until it is enabled",
     "RC_IVPARAM: a key that is no soft key (raised as a run-time error)",
     "Keeps the key; while it is disabled, the routines that read keys pass over it in the key queue."},
    {"MMI_ClearButtons", "Removes every soft key's meaning", "", "", "Every key counts again."},
    {"MMI_SetButtonState", "Enables or disables a soft key",
     "iKey: a key defined by MMI_DefineButton\n"
     "lEnabled: True to enable it",
     "RC_IVPARAM: the key is not defined (raised as a run-time error)",
     "A disabled key is passed over in the key queue."},
    {"MMI_GetKey", "Waits for a key", "iKey: receives the key code (MMI_..._KEY)", "",
     "Takes the next key from the key queue, passing over texts; waits while there is none."},
    {"MMI_CheckKey", "Whether a key was pressed, without waiting",
     "iKey: receives the key code, 0 when none\n"
     "lPressed: receives True when a key was taken",
     "", "Takes the next key if the queue holds one."},
    {"MMI_WaitKey", "Waits for a key at most a given time",
     "iTimeOut: the longest wait (milliseconds; MMI_WAIT_FOREVER, 0, waits without limit)\n"
     "iKey: receives the key code, MMI_TIMEOUT_KEY when the time ran out",
     "", "Takes the next key; with a time-out and an empty queue, returns MMI_TIMEOUT_KEY at once."},
    {"MMI_FlushKeys", "Forgets the keys pressed and not yet read", "", "", "Empties the key queue."},
    {"MMI_MessageBox", "Shows a message and waits for the answer",
     "iBoxType: DPL_BOX_OK, DPL_BOX_OK_CANCEL, DPL_BOX_YES_NO, DPL_BOX_YES_NO_CANCEL or DPL_BOX_RETRY_CANCEL\n"
     "Title: the box's title\n"
     "Text: the message\n"
     "iDefault: the answer that MMI_ENTER_KEY gives (DPL_ANSWER_...)\n"
     "iAnswer: receives the answer",
     "",
     "Notes \"message box: TITLE: TEXT\" in the instrument's log and takes a key: MMI_ENTER_KEY answers iDefault, "
     "MMI_ESC_KEY 0, any other key its own code."},
    {"MMI_ShowMessage", "Shows a short message",
     "iIcon: DPL_ICON_INFO, DPL_ICON_WARNING, DPL_ICON_ERROR or DPL_ICON_QUESTION\n"
     "Text: the message\n"
     "iDuration: how long it stays (milliseconds)",
     "", "Notes \"message: TEXT\" in the instrument's log; the display is left as it is."},
    {"MMI_CreateTextDialog", "Opens a text screen the program prints on",
     "nLines: the lines the program means to use\n"
     "CaptionLeft: text at the left of line 0\n"
     "CaptionRight: text at its right\n"
     "HelpText: the screen's help text",
     "", "Clears the display and shows the caption."},
    {"MMI_DeleteTextDialog", "Closes the text screen", "", "", "Clears the display."},
    {"MMI_PrintStr", "Prints a text on the display",
     "iLine: the line, 1 to 7\n"
     "iColumn: the column of the first character, 1 to 30\n"
     "sText: the text; what does not fit is cut, control characters show as blanks\n"
     "lClearLine: True to clear the line first",
     "RC_IVPARAM: a line or column outside the display (raised as a run-time error)",
     "Writes the text into the display."},
    {"MMI_PrintTok", "Prints a token's text on the display",
     "iLine: the line, 1 to 7\n"
     "iColumn: the column, 1 to 30\n"
     "Text: the text (a string constant becomes a token)\n"
     "lClearLine: True to clear the line first",
     "RC_IVPARAM: a line or column outside the display (raised as a run-time error)",
     "As MMI_PrintStr."},
    {"MMI_PrintInt", "Prints an Integer on the display",
     "iLine: the line, 1 to 7\n"
     "iColumn: the column, 1 to 30\n"
     "iWidth: the width, the number right-aligned in it (0 to 30)\n"
     "iValue: the value\n"
     "lClearLine: True to clear the line first",
     "RC_IVPARAM: a line or column outside the display (raised as a run-time error)",
     "Prints the decimal digits, right-aligned."},
    {"MMI_PrintVal", "Prints a Double on the display",
     "iLine: the line, 1 to 7\n"
     "iColumn: the column, 1 to 30\n"
     "iWidth: the width, right-aligned (0 to 30)\n"
     "iDecimals: the decimals (0 to 15)\n"
     "dValue: the value\n"
     "lClearLine: True to clear the line first",
     "RC_IVPARAM: a line or column outside the display (raised as a run-time error)",
     "Prints the value with the decimals asked; a value that is no number or of 1e15 or more shows as \"-----\"."},
    {"MMI_ClearLine", "Clears a line of the display", "iLine: the line, 1 to 7",
     "RC_IVPARAM: a line outside the display (raised as a run-time error)", "Fills the line with blanks."},
    {"MMI_ClearTextDialog", "Clears the text screen", "", "", "Clears lines 1 to 7; the caption stays."},
    {"MMI_GetString", "Lets the user type a text",
     "iLine: the line of the input\n"
     "iColumn: its column\n"
     "iLength: the longest text\n"
     "sText: receives the text (keeps its value when none was typed)\n"
     "iExitKey: receives the key that ended the input",
     "", "Takes the texts and the key from the key queue; the last text typed before the key is the input."},
    {"MMI_GetInt", "Lets the user type an Integer",
     "iLine: the line of the input\n"
     "iColumn: its column\n"
     "iMin: the smallest value\n"
     "iMax: the largest (either order)\n"
     "iValue: receives the value; it keeps its value for a text that is no number inside the bounds\n"
     "iExitKey: receives the key that ended the input",
     "", "As MMI_GetString, the text read as a number."},
    {"MMI_GetVal", "Lets the user type a Double",
     "iLine: the line of the input\n"
     "iColumn: its column\n"
     "iWidth: the width of the input\n"
     "iDecimals: the decimals shown\n"
     "dValue: receives the value; it keeps its value for a text that is no finite number\n"
     "iExitKey: receives the key that ended the input",
     "", "As MMI_GetString, the text read as a number."},
    {"MMI_SelectFromList", "Lets the user choose an item of a list",
     "Caption: the caption\n"
     "HelpText: the help text\n"
     "List: the items\n"
     "iNrOfItems: how many are used\n"
     "iSelected: the item first selected; receives the item chosen (from 1)\n"
     "iExitKey: receives the key that ended the choice",
     "", "A number typed before the key chooses the item; without one the selection stays."},
    {"MMI_CreateMenu", "Opens a menu",
     "Caption: the caption\n"
     "HelpText: the help text\n"
     "iNrOfItems: the items the program means to add (up to MMI_MAX_MENU_ITEMS)",
     "", "Clears the display and shows the caption."},
    {"MMI_AddMenuItem", "Adds an item to the menu",
     "iItemId: the item's id, returned when it is chosen\n"
     "Text: the item's text\n"
     "lEnabled: whether it can be chosen",
     "BAS_MENU_ID_INVALID: no menu is open (raised as a run-time error)",
     "Shows \"ID TEXT\" on the next line."},
    {"MMI_SelectMenu", "Lets the user choose a menu item",
     "iItemId: receives the id chosen\n"
     "iExitKey: receives the key that ended the choice",
     "BAS_MENU_ID_INVALID: no menu is open (raised as a run-time error)",
     "A number typed before the key is the id chosen; without one, the first item's id."},
    {"MMI_DeleteMenu", "Closes the menu", "", "BAS_MENU_ID_INVALID: no menu is open (raised as a run-time error)",
     "Forgets the items and clears the display."},
    {"MMI_Beep", "Sounds the beeper",
     "iBeepType: the kind of sound\n"
     "iDuration: its length (milliseconds)",
     "", "Notes \"beep\" in the instrument's log."},
    {"MMI_SetIllumination", "Sets the display's light",
     "iLevel: 0 (off) to 3 (brightest)", "RC_IVPARAM: another level (raised as a run-time error)",
     "Keeps the level and notes \"illumination: LEVEL\" in the instrument's log."},
    {"MMI_GetIllumination", "The display's light", "iLevel: receives 0 (off) to 3", "",
     "Returns the level last set, 0 at the start."},
    {"MMI_SetContrast", "Sets the display's contrast",
     "iContrast: DPL_CONTRAST_MIN (0) to DPL_CONTRAST_MAX (15)",
     "RC_IVPARAM: a contrast outside that range (raised as a run-time error)", "Keeps the contrast."},
    {"MMI_GetContrast", "The display's contrast", "iContrast: receives the contrast", "",
     "Returns the contrast last set, 8 at the start."},
    {"MMI_GetDistUnit", "The unit distances are shown in",
     "iUnit: receives DPL_UNIT_METER, DPL_UNIT_US_FEET, DPL_UNIT_INT_FEET or DPL_UNIT_FEET_INCH", "",
     "Returns the unit last set, DPL_UNIT_METER at the start."},
    {"MMI_SetDistUnit", "Sets the unit distances are shown in",
     "iUnit: DPL_UNIT_METER, DPL_UNIT_US_FEET, DPL_UNIT_INT_FEET or DPL_UNIT_FEET_INCH",
     "RC_IVPARAM: another unit (raised as a run-time error)",
     "Keeps the unit; the routines' values stay in metres whatever it is."},
    {"MMI_GetAngleUnit", "The unit angles are shown in",
     "iUnit: receives ANG_UNIT_GON, ANG_UNIT_DEG, ANG_UNIT_DMS, ANG_UNIT_MIL, ANG_UNIT_RAD or ANG_UNIT_PERCENT", "",
     "Returns the unit last set, ANG_UNIT_GON at the start."},
    {"MMI_SetAngleUnit", "Sets the unit angles are shown in",
     "iUnit: ANG_UNIT_GON, ANG_UNIT_DEG, ANG_UNIT_DMS, ANG_UNIT_MIL, ANG_UNIT_RAD or ANG_UNIT_PERCENT",
     "RC_IVPARAM: another unit (raised as a run-time error)",
     "Keeps the unit; the routines' values stay in radians whatever it is."},
};

#undef NO_DIALOG
#undef NO_FIELD
#undef CTRL_ID

}  // namespace

// Returns a read-only view over the display rows in the order written, from MMI_GetVAngleMode to
// MMI_SetAngleUnit. The array lives in this file's unnamed namespace with static storage, so the
// span stays valid for the whole run. Its length is deduced from the initializer, so adding or
// removing a row needs no change here. The name kRows does not clash with the communication
// file's, since each sits in its own file's unnamed namespace.
std::span<const RoutineDocRow> DisplayRoutineDocs() { return kRows; }
