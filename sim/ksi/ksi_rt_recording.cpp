#include "ksi_instrument_impl.h"

#include <cstdio>
#include <cstring>
#include <ctime>

namespace ksi {

void Instrument::Impl::AddRecordingRoutines(Map& h) {
  using S = Instrument::Impl;
  using I = Instrument;
  const Map routines = {
    {"GSI_GetPointId", [](S& s, I&) { s.SetStr(0, s.pointId); }},
    {"GSI_IncrementPointId", [](S& s, I&) {
       std::string id;
       if (!s.Check(s.mem->ReadString(s.Ref(0), &id))) return;
       size_t k = id.size();
       while (k > 0 && std::isdigit(static_cast<unsigned char>(id[k - 1]))) --k;
       long long n = k < id.size() ? std::stoll(id.substr(k).substr(0, 15)) : 0;
       std::string next = id.substr(0, k) + std::to_string(n + s.Int(1));
       s.pointId = next;
       s.SetStr(0, next);
     }},
    {"GSI_RecordMeasurement", [](S& s, I& in) {
       FILE* f = nullptr;
       if (s.sandbox.Open("recorded.gsi", "ab", &f) != Sandbox::Result::Ok) { s.rc = BAS_FIL_ILL_OPER; return; }
       const Target& t = in.targets_[(in.nextTarget_ + in.targets_.size() - 1) % in.targets_.size()];
       std::fprintf(f, "%d;%s;%s;%.6f;%.6f;%.4f\n", s.Int(0), s.Str(1).c_str(), s.Str(2).c_str(), t.hz, t.v, t.dist);
       std::fclose(f);
     }},
  };
  h.insert(routines.begin(), routines.end());
}

}  // namespace ksi
