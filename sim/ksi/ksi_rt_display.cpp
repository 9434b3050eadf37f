/*
 * Registers the display, keyboard, dialog, menu and settings routines that the interpreter looks
 * up by name, each as a lambda over the routine state and the instrument. Routines read their
 * arguments with Int, Dbl, Str and Tok, write results back with SetInt, SetDbl, SetStr and SetLog,
 * and report errors by setting rc and returning early. The dialog routines share the dialog flag,
 * the fields list and focus: a dialog is created, fields are added and shown, then the texts typed
 * before the key taken by TakeKey are written into the editable fields. Menus follow the same
 * create, add, select and delete order through the menu flag and menuItems.
 */
#include "ksi_instrument_impl.h"

#include <cstdio>
#include <cstring>
#include <ctime>

namespace ksi {

namespace {

// The display's light has these steps above 0 (off).
constexpr int32_t kMaxIllumination = 3;

// The soft keys under the display: F1 to F6, with and without shift.
bool SoftKey(int32_t key) { return key >= Const("MMI_F1_KEY") && key <= Const("MMI_SHIFT_F6_KEY"); }

}  // namespace

void Instrument::Impl::AddDisplayRoutines(Map& h) {
  using S = Instrument::Impl;
  using I = Instrument;
  const Map routines = {
    {"MMI_CreateTextDialog", [](S& s, I&) {
       // The flag is set before the screen is cleared, and Tok(1) and Tok(2) become the two parts
       // of the caption.
       s.textDialog = true;
       s.Clear();
       s.Caption(s.Tok(1), s.Tok(2));
     }},
    {"MMI_DeleteTextDialog", [](S& s, I&) { s.textDialog = false; s.Clear(); }},
    {"MMI_ClearTextDialog", [](S& s, I& in) {
       // Row 0 is skipped so the caption line stays, and every other row is refilled with kColumns
       // spaces. Changed is called because the rows are edited directly rather than through Print.
       for (size_t k = 1; k < in.display_.size(); ++k) in.display_[k].assign(I::kColumns, ' ');
       s.Changed();
     }},
    {"MMI_ClearLine", [](S& s, I&) { s.Print(s.Int(0), 1, "", true); }},
    {"MMI_PrintStr", [](S& s, I&) { s.Print(s.Int(0), s.Int(1), s.Str(2), s.Int(3) != 0); }},
    {"MMI_PrintTok", [](S& s, I&) { s.Print(s.Int(0), s.Int(1), s.Tok(2), s.Int(3) != 0); }},
    {"MMI_PrintInt", [](S& s, I&) {
       // The number is right-aligned in a width clamped to 0..kColumns, so 42 with width 5 gives "
       // 42". A number longer than the width is printed whole, not cut.
       std::string t = std::to_string(s.Int(3));
       int32_t w = std::clamp(s.Int(2), 0, static_cast<int32_t>(I::kColumns));
       if (static_cast<int32_t>(t.size()) < w) t = std::string(static_cast<size_t>(w) - t.size(), ' ') + t;
       s.Print(s.Int(0), s.Int(1), t, s.Int(4) != 0);
     }},
    {"MMI_PrintVal", [](S& s, I&) {
       char buf[64];
       // The width is clamped to the display and the decimals to 0..15, so 3.14159 with width 8
       // and 2 decimals gives "    3.14".
       int32_t w = std::clamp(s.Int(2), 0, static_cast<int32_t>(I::kColumns));
       int32_t d = std::clamp(s.Int(3), 0, 15);
       double v = s.Dbl(4);
       // A NaN, an infinity or a magnitude of 1e15 or more shows as dashes, right-aligned in the
       // same width.
       if (!std::isfinite(v) || std::fabs(v) >= 1e15) std::snprintf(buf, sizeof buf, "%*s", w, "-----");
       else std::snprintf(buf, sizeof buf, "%*.*f", w, d, v);
       s.Print(s.Int(0), s.Int(1), buf, s.Int(5) != 0);
     }},
    {"MMI_ShowMessage", [](S& s, I& in) { in.log.push_back("message: " + s.Tok(1)); }},
    {"MMI_Beep", [](S&, I& in) { in.log.push_back("beep"); }},
    {"MMI_MessageBox", [](S& s, I& in) {
       in.log.push_back("message box: " + s.Tok(1) + ": " + s.Tok(2));
       int32_t key = s.TakeKey(nullptr);
       // Esc returns 0, Enter returns the default given in argument 3, and any other key is passed
       // back as it is.
       s.SetInt(4, key == Const("MMI_ESC_KEY") ? 0 : key == Const("MMI_ENTER_KEY") ? s.Int(3) : key);
     }},
    {"MMI_WaitKey", [](S& s, I&) {
       // With no key queued, this returns the time-out key at once instead of waiting.
       s.SetInt(1, s.HasKey() ? s.TakeKey(nullptr) : Const("MMI_TIMEOUT_KEY"));
     }},
    {"MMI_GetKey", [](S& s, I&) { s.SetInt(0, s.TakeKey(nullptr)); }},
    {"MMI_CheckKey", [](S& s, I&) {
       bool has = s.HasKey();
       // With no key queued, the key result is 0 and the logical result is false.
       s.SetInt(0, has ? s.TakeKey(nullptr) : 0);
       s.SetLog(1, has);
     }},
    {"MMI_FlushKeys", [](S& s, I& in) { in.keys_.clear(); (void)s; }},
    {"MMI_CreateDialog", [](S& s, I&) {
       // A second create is refused, so an open dialog's fields are never silently dropped.
       if (s.dialog) { s.rc = BAS_DLG_ALREADY_EXIST; return; }
       s.dialog = true;
       s.fields.clear();
       s.focus = 0;
       s.helpText = s.Tok(1);
       s.Clear();
       s.Caption(s.Tok(0), "");
     }},
    {"MMI_DeleteDialog", [](S& s, I&) {
       if (!s.dialog) { s.rc = BAS_NO_DLG_EXIST; return; }
       s.dialog = false;
       s.fields.clear();
       s.focus = 0;
       s.buttons.clear();
       s.helpText.clear();
       s.Clear();
     }},
    {"MMI_AddTextField", [](S& s, I&) { s.fields.push_back({s.Int(0), 's', 0, 0, s.Str(2), s.Tok(1)}); }},
    {"MMI_AddIntField", [](S& s, I&) {
       s.fields.push_back({s.Int(0), 'i', 0, s.Int(2), "", s.Tok(1)});
       // Integer fields keep their limits in lo and hi, which ShowDialog casts back to int.
       s.fields.back().lo = s.Int(3);
       s.fields.back().hi = s.Int(4);
     }},
    {"MMI_AddDoubleField", [](S& s, I&) {
       s.fields.push_back({s.Int(0), 'd', s.Dbl(2), 0, "", s.Tok(1)});
       // min and max put the limits in order, so arguments 4 and 5 may be given either way round.
       s.fields.back().lo = std::min(s.Dbl(4), s.Dbl(5));
       s.fields.back().hi = std::max(s.Dbl(4), s.Dbl(5));
     }},
    {"MMI_AddLogicalField", [](S& s, I&) { s.fields.push_back({s.Int(0), 'l', 0, s.Int(2), "", s.Tok(1)}); }},
    {"MMI_AddListField", [](S& s, I&) { s.fields.push_back({s.Int(0), 'L', 0, s.Int(4), "", s.Tok(1)}); }},
    {"MMI_ShowDialog", [](S& s, I&) {
       if (!s.dialog) { s.rc = BAS_NO_DLG_EXIST; return; }
       int line = 1;
       const int32_t hidden = Const("DPL_FIELD_HIDDEN"), edit = Const("DPL_FIELD_EDIT");
       for (const Field& f : s.fields) {
         if (f.mode == hidden) continue;
         std::string v = f.kind == 'd' ? FormatDouble(f.d) : f.kind == 's' ? f.s : std::to_string(f.i);
         if (line < I::kLines) s.Print(line++, 1, f.prompt + ": " + v, true);
       }
       std::vector<std::string> texts;
       int32_t key = s.TakeKey(&texts);
       // Typed texts go to the editable fields in turn, from the focused one on.
       std::vector<Field*> editable;
       // If the focus matches no editable field, first stays 0 and filling starts at the first
       // editable field.
       size_t first = 0;
       for (Field& f : s.fields)
         if (f.mode == edit) {
           if (f.id == s.focus) first = editable.size();
           editable.push_back(&f);
         }
       for (size_t k = 0; k < texts.size() && k < editable.size(); ++k) {
         // The index wraps around. With editable fields A, B, C and focus on B, the texts t0, t1,
         // t2 go to B, C, A. Texts beyond the number of editable fields are dropped.
         Field& f = *editable[(first + k) % editable.size()];
         double d;
         if (f.kind == 'd') {
           // An unparsable or out-of-range number leaves the field's value as it was.
           if (DoubleInput(texts[k], &d) && d >= f.lo && d <= f.hi) f.d = d;
         } else if (f.kind == 's') {
           f.s = texts[k];
         } else if (f.kind == 'i') {
           IntInput(texts[k], static_cast<int32_t>(f.lo), static_cast<int32_t>(f.hi), &f.i);
         } else {
           // Logical and list fields take any int, without a range check.
           IntInput(texts[k], INT32_MIN, INT32_MAX, &f.i);
         }
       }
       s.SetInt(0, key);
     }},
    {"MMI_GetDoubleField", [](S& s, I&) {
       for (const Field& f : s.fields)
         if (f.id == s.Int(0)) { s.SetDbl(1, f.kind == 'd' ? f.d : f.i); return; }
       s.rc = RC_IVPARAM;
     }},
    {"MMI_GetIntField", [](S& s, I&) {
       for (const Field& f : s.fields)
         if (f.id == s.Int(0)) {
           int32_t v = f.i;
           // A double value that DoubleToInt cannot convert gives BAS_ILL_OPCODE instead of a
           // result.
           if (f.kind == 'd' && !DoubleToInt(f.d, &v)) { s.rc = BAS_ILL_OPCODE; return; }
           s.SetInt(1, v);
           return;
         }
       s.rc = RC_IVPARAM;
     }},
    {"MMI_GetListField", [](S& s, I&) {
       for (const Field& f : s.fields)
         if (f.id == s.Int(0)) { s.SetInt(1, f.i); return; }
       s.rc = RC_IVPARAM;
     }},
    {"MMI_GetLogicalField", [](S& s, I&) {
       for (const Field& f : s.fields)
         if (f.id == s.Int(0)) { s.SetLog(1, f.i != 0); return; }
       s.rc = RC_IVPARAM;
     }},
    {"MMI_GetTextField", [](S& s, I&) {
       for (const Field& f : s.fields)
         if (f.id == s.Int(0)) { s.SetStr(1, f.s); return; }
       s.rc = RC_IVPARAM;
     }},
    {"MMI_SetDoubleField", [](S& s, I&) {
       for (Field& f : s.fields)
         if (f.id == s.Int(0)) { f.d = s.Dbl(1); return; }
       s.rc = RC_IVPARAM;
     }},
    {"MMI_SetIntField", [](S& s, I&) {
       for (Field& f : s.fields)
         if (f.id == s.Int(0)) { f.i = s.Int(1); return; }
       s.rc = RC_IVPARAM;
     }},
    {"MMI_SetTextField", [](S& s, I&) {
       for (Field& f : s.fields)
         if (f.id == s.Int(0)) { f.s = s.Str(1); return; }
       s.rc = RC_IVPARAM;
     }},
    {"MMI_CreateMenu", [](S& s, I&) {
       s.menu = true;
       s.menuItems.clear();
       s.Clear();
       s.Caption(s.Tok(0), "");
     }},
    {"MMI_AddMenuItem", [](S& s, I&) {
       if (!s.menu) { s.rc = BAS_MENU_ID_INVALID; return; }
       // Item n is printed on line n, so items beyond kLines - 1 are kept but not shown.
       s.menuItems.emplace_back(s.Int(0), s.Tok(1));
       int line = static_cast<int>(s.menuItems.size());
       if (line < I::kLines) s.Print(line, 1, std::to_string(s.Int(0)) + " " + s.Tok(1), true);
     }},
    {"MMI_SelectMenu", [](S& s, I&) {
       if (!s.menu) { s.rc = BAS_MENU_ID_INVALID; return; }
       std::vector<std::string> texts;
       int32_t key = s.TakeKey(&texts);
       // The default is the first item's id, or 0 with no items. A parseable last typed text
       // replaces it.
       int32_t item = s.menuItems.empty() ? 0 : s.menuItems.front().first;
       if (!texts.empty()) IntInput(texts.back(), INT32_MIN, INT32_MAX, &item);
       s.SetInt(0, item);
       s.SetInt(1, key);
     }},
    {"MMI_DeleteMenu", [](S& s, I&) {
       if (!s.menu) { s.rc = BAS_MENU_ID_INVALID; return; }
       s.menu = false;
       s.menuItems.clear();
       s.Clear();
     }},
    {"MMI_SelectFromList", [](S& s, I&) {
       std::vector<std::string> texts;
       int32_t key = s.TakeKey(&texts);
       int32_t item;
       // Without a parseable typed text, argument 4 keeps its value. The key is always returned.
       if (!texts.empty() && IntInput(texts.back(), INT32_MIN, INT32_MAX, &item)) s.SetInt(4, item);
       s.SetInt(5, key);
     }},
    {"MMI_GetString", [](S& s, I&) {
       std::vector<std::string> texts;
       int32_t key = s.TakeKey(&texts);
       if (!texts.empty()) s.SetStr(3, texts.back());
       s.SetInt(4, key);
     }},
    {"MMI_GetInt", [](S& s, I&) {
       std::vector<std::string> texts;
       int32_t key = s.TakeKey(&texts);
       int32_t v;
       // The value must lie between arguments 2 and 3, or argument 4 is left as it was.
       if (!texts.empty() && IntInput(texts.back(), s.Int(2), s.Int(3), &v)) s.SetInt(4, v);
       s.SetInt(5, key);
     }},
    {"MMI_GetVal", [](S& s, I&) {
       std::vector<std::string> texts;
       int32_t key = s.TakeKey(&texts);
       double v;
       if (!texts.empty() && DoubleInput(texts.back(), &v)) s.SetDbl(4, v);
       s.SetInt(5, key);
     }},
    {"MMI_SetListField", [](S& s, I&) {
       // Unlike the loops above, an unknown id here is ignored silently, with rc untouched.
       if (Field* f = s.FindField(s.Int(0))) f->i = s.Int(1);
     }},
    {"MMI_SetLogicalField", [](S& s, I&) {
       if (Field* f = s.FindField(s.Int(0))) f->i = s.Int(1) != 0;
     }},
    {"MMI_DeleteField", [](S& s, I&) {
       Field* f = s.FindField(s.Int(0));
       if (!f) return;
       // The focus is reset first so it never names a removed field. The erase position is the
       // pointer's offset into fields.
       if (s.focus == f->id) s.focus = 0;
       s.fields.erase(s.fields.begin() + (f - s.fields.data()));
     }},
    {"MMI_SetFieldMode", [](S& s, I&) {
       int32_t mode = s.Int(1);
       // Only modes from DPL_FIELD_EDIT through DPL_FIELD_DISABLED are accepted. A valid mode for
       // an unknown id does nothing.
       if (mode < Const("DPL_FIELD_EDIT") || mode > Const("DPL_FIELD_DISABLED")) { s.rc = RC_IVPARAM; return; }
       if (Field* f = s.FindField(s.Int(0))) f->mode = mode;
     }},
    {"MMI_SetFocus", [](S& s, I&) {
       // The focus moves only to an id that exists, so an unknown id leaves it unchanged.
       if (s.FindField(s.Int(0))) s.focus = s.Int(0);
     }},
    {"MMI_GetFocus", [](S& s, I&) {
       int32_t id = s.focus;
       // Focus 0 means none was set, so the first editable field's id is reported, or 0 if there
       // is none.
       if (id == 0)
         for (const Field& f : s.fields)
           if (f.mode == Const("DPL_FIELD_EDIT")) { id = f.id; break; }
       s.SetInt(0, id);
     }},
    {"MMI_SetDialogCaption", [](S& s, I&) {
       // Any open dialog, text dialog or menu can take a caption.
       if (!s.dialog && !s.textDialog && !s.menu) { s.rc = BAS_NO_DLG_EXIST; return; }
       s.Caption(s.Tok(0), s.Tok(1));
     }},
    {"MMI_SetDialogHelp", [](S& s, I&) {
       if (!s.dialog && !s.textDialog && !s.menu) { s.rc = BAS_NO_DLG_EXIST; return; }
       s.helpText = s.Tok(0);
     }},
    {"MMI_DefineButton", [](S& s, I&) {
       // Buttons can be defined only on soft keys. Each holds its label and an enabled flag, and
       // redefining a key replaces it.
       if (!SoftKey(s.Int(0))) { s.rc = RC_IVPARAM; return; }
       s.buttons[s.Int(0)] = {s.Tok(1), s.Int(2) != 0};
     }},
    {"MMI_ClearButtons", [](S& s, I&) { s.buttons.clear(); }},
    {"MMI_SetButtonState", [](S& s, I&) {
       auto b = s.buttons.find(s.Int(0));
       if (b == s.buttons.end()) { s.rc = RC_IVPARAM; return; }
       // second.second is the enabled flag. An undefined key is refused rather than created.
       b->second.second = s.Int(1) != 0;
     }},
    {"MMI_GetVAngleMode", [](S& s, I&) { s.SetInt(0, s.vAngleMode); }},
    {"MMI_SetVAngleMode", [](S& s, I&) {
       if (s.Int(0) < Const("ANG_V_ZENITH") || s.Int(0) > Const("ANG_V_NADIR")) { s.rc = RC_IVPARAM; return; }
       s.vAngleMode = s.Int(0);
     }},
    {"MMI_GetIllumination", [](S& s, I&) { s.SetInt(0, s.illumination); }},
    {"MMI_SetIllumination", [](S& s, I& in) {
       // Illumination ranges from 0 (off) to kMaxIllumination, and each change is logged.
       if (s.Int(0) < 0 || s.Int(0) > kMaxIllumination) { s.rc = RC_IVPARAM; return; }
       s.illumination = s.Int(0);
       in.log.push_back("illumination: " + std::to_string(s.illumination));
     }},
    {"MMI_GetContrast", [](S& s, I&) { s.SetInt(0, s.contrast); }},
    {"MMI_SetContrast", [](S& s, I&) {
       if (s.Int(0) < Const("DPL_CONTRAST_MIN") || s.Int(0) > Const("DPL_CONTRAST_MAX")) { s.rc = RC_IVPARAM; return; }
       s.contrast = s.Int(0);
     }},
    {"MMI_GetDistUnit", [](S& s, I&) { s.SetInt(0, s.units[0]); }},
    {"MMI_SetDistUnit", [](S& s, I&) {
       if (s.Int(0) < Const("DPL_UNIT_METER") || s.Int(0) > Const("DPL_UNIT_FEET_INCH")) { s.rc = RC_IVPARAM; return; }
       // units[0] holds the distance unit and units[1] the angle unit.
       s.units[0] = s.Int(0);
     }},
    {"MMI_GetAngleUnit", [](S& s, I&) { s.SetInt(0, s.units[1]); }},
    {"MMI_SetAngleUnit", [](S& s, I&) {
       if (s.Int(0) < Const("ANG_UNIT_GON") || s.Int(0) > Const("ANG_UNIT_PERCENT")) { s.rc = RC_IVPARAM; return; }
       s.units[1] = s.Int(0);
     }},
  };
  h.insert(routines.begin(), routines.end());
}

}  // namespace ksi
