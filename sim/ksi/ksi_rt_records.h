// What the measurement, recording and system routines share: access to the
// fields of a record the program passed by reference, and the small
// dialogs (station, reflector height, recording words, point, code list)
// that some of them show on the simulated display.
#pragma once
#include "ksi_instrument_impl.h"

#include <string>
#include <vector>

namespace ksi {

// A record of the program's memory, found by its type's field names. A
// field the type does not have is skipped; a place outside the program's
// memory sets the routine's return code.
class RecordRef {
 public:
  RecordRef(Instrument::Impl& s, Addr base, const char* type) : s_(s), base_(base), type_(type) {}
  RecordRef(Instrument::Impl& s, int param, const char* type) : s_(s), base_(s.Ref(param)), type_(type) {}

  void D(const char* f, double v) {
    if (uint32_t o = Off(f); o != UINT32_MAX) s_.Check(s_.mem->WriteDouble(Offset(base_, o), v));
  }
  void I(const char* f, int32_t v) {
    if (uint32_t o = Off(f); o != UINT32_MAX) s_.Check(s_.mem->WriteInt(Offset(base_, o), v));
  }
  void L(const char* f, bool v) {
    if (uint32_t o = Off(f); o != UINT32_MAX) s_.Check(s_.mem->WriteLogical(Offset(base_, o), v));
  }
  void S(const char* f, const std::string& v, int32_t maxLen) {
    if (uint32_t o = Off(f); o != UINT32_MAX) s_.Check(s_.mem->WriteString(Offset(base_, o), v, maxLen));
  }
  double GetD(const char* f) {
    double v = 0;
    if (uint32_t o = Off(f); o != UINT32_MAX) s_.Check(s_.mem->ReadDouble(Offset(base_, o), &v));
    return std::isfinite(v) ? v : 0;
  }
  int32_t GetI(const char* f) {
    int32_t v = 0;
    if (uint32_t o = Off(f); o != UINT32_MAX) s_.Check(s_.mem->ReadInt(Offset(base_, o), &v));
    return v;
  }
  bool GetL(const char* f) {
    bool v = false;
    if (uint32_t o = Off(f); o != UINT32_MAX) s_.Check(s_.mem->ReadLogical(Offset(base_, o), &v));
    return v;
  }
  std::string GetS(const char* f, size_t maxLen) {
    std::string v;
    if (uint32_t o = Off(f); o != UINT32_MAX) s_.Check(s_.mem->ReadString(Offset(base_, o), &v));
    if (v.size() > maxLen) v.resize(maxLen);
    return v;
  }
  // A record inside this one.
  RecordRef Sub(const char* f, const char* type) {
    uint32_t o = Off(f);
    return RecordRef(s_, o == UINT32_MAX ? Addr{} : Offset(base_, o), type);
  }
  // The element `k` (from 0) of an array of records of `size` bytes.
  RecordRef Element(size_t k, uint32_t size, const char* type) {
    return RecordRef(s_, Offset(base_, static_cast<uint32_t>(k * size)), type);
  }

 private:
  uint32_t Off(const char* f) const { return FieldOffset(type_, f); }
  Instrument::Impl& s_;
  Addr base_;
  const char* type_;
};

// A field of a small dialog: a number or a text the surveyor may type.
struct DialogField {
  std::string prompt;
  bool text = false;
  double value = 0;
  std::string s;
};

// Shows the fields under the caption, takes the texts typed before the
// next key into the fields in order (a text that is no number leaves a
// number field as it was) and returns the key that ended the dialog.
inline int32_t RunDialog(Instrument::Impl& s, const std::string& caption, std::vector<DialogField>& fields) {
  s.Clear();
  s.Caption(caption, "");
  int line = 1;
  for (const DialogField& f : fields)
    if (line < Instrument::kLines)
      s.Print(line++, 1, f.prompt + ": " + (f.text ? f.s : FormatDouble(f.value)), true);
  std::vector<std::string> texts;
  int32_t key = s.TakeKey(&texts);
  for (size_t k = 0; k < texts.size() && k < fields.size(); ++k) {
    if (fields[k].text) fields[k].s = texts[k];
    else DoubleInput(texts[k], &fields[k].value);
  }
  s.Clear();
  return key;
}

// Sizes of the records the routines take in arrays.
inline uint32_t WiEntrySize() {
  // iId, iDataType, lValid, dValue, then sValue (String18: 20 bytes).
  return FieldOffset("GSI_WIDLG_ENTRY_Type", "sValue") + 20;
}

}  // namespace ksi
