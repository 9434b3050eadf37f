#include "ksi_instrument_impl.h"

#include <cstdio>
#include <cstring>
#include <ctime>

namespace ksi {

void Instrument::Impl::AddSystemRoutines(Map& h) {
  using S = Instrument::Impl;
  using I = Instrument;
  const Map routines = {
    {"CSV_GetDateTime", [](S& s, I& in) {
       std::time_t t = in.epoch_ ? static_cast<std::time_t>(in.epoch_) : std::time(nullptr);
       std::tm tm{};
       if (in.utc_) gmtime_r(&t, &tm);
       else localtime_r(&t, &tm);
       const char* T = "DATE_TIME_Type";
       uint32_t date = FieldOffset(T, "Date"), time = FieldOffset(T, "Time");
       Addr a = s.Ref(0);
       s.Check(s.mem->WriteInt(Offset(a, date + FieldOffset("DATE_Type", "iYear")), tm.tm_year + 1900));
       s.Check(s.mem->WriteInt(Offset(a, date + FieldOffset("DATE_Type", "iMonth")), tm.tm_mon + 1));
       s.Check(s.mem->WriteInt(Offset(a, date + FieldOffset("DATE_Type", "iDay")), tm.tm_mday));
       s.Check(s.mem->WriteInt(Offset(a, time + FieldOffset("TIME_Type", "iHour")), tm.tm_hour));
       s.Check(s.mem->WriteInt(Offset(a, time + FieldOffset("TIME_Type", "iMinute")), tm.tm_min));
       s.Check(s.mem->WriteInt(Offset(a, time + FieldOffset("TIME_Type", "iSecond")), tm.tm_sec));
     }},
    {"CSV_GetProfileInt", [](S& s, I&) {
       auto it = s.profile.find(Upper(s.Str(0)) + "\n" + Upper(s.Str(1)));
       int32_t v = s.Int(2);
       if (it != s.profile.end()) IntInput(it->second, INT32_MIN, INT32_MAX, &v);
       s.SetInt(3, v);
     }},
    {"CSV_SetProfileInt", [](S& s, I&) { s.profile[Upper(s.Str(0)) + "\n" + Upper(s.Str(1))] = std::to_string(s.Int(2)); }},
    {"CSV_GetProfileString", [](S& s, I&) {
       auto it = s.profile.find(Upper(s.Str(0)) + "\n" + Upper(s.Str(1)));
       s.SetStr(2, it == s.profile.end() ? "" : it->second);
     }},
    {"CSV_SetProfileString", [](S& s, I&) { s.profile[Upper(s.Str(0)) + "\n" + Upper(s.Str(1))] = s.Str(2); }},
  };
  h.insert(routines.begin(), routines.end());
}

}  // namespace ksi
