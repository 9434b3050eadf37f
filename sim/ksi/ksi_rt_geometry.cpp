#include "ksi_instrument_impl.h"

#include <cstdio>
#include <cstring>
#include <ctime>

namespace ksi {

void Instrument::Impl::AddGeometryRoutines(Map& h) {
  using S = Instrument::Impl;
  using I = Instrument;
  const Map routines = {
    {"GM_InitArea", [](S& s, I&) { s.area.clear(); }},
    {"GM_AddAreaPoint", [](S& s, I&) {
       s.area.emplace_back(s.GetFieldD(0, "GM_POINT_Type", "dE"), s.GetFieldD(0, "GM_POINT_Type", "dN"));
     }},
    {"GM_CalcArea", [](S& s, I&) {
       double a = 0, per = 0;
       size_t n = s.area.size();
       for (size_t k = 0; k < n; ++k) {
         const auto& p = s.area[k];
         const auto& q = s.area[(k + 1) % n];
         a += p.first * q.second - q.first * p.second;
         if (n > 1) per += std::hypot(q.first - p.first, q.second - p.second);
       }
       s.SetDbl(0, std::fabs(a) / 2);
       s.SetDbl(1, per);
     }},
    {"GM_CalcBearingDistance", [](S& s, I&) {
       double de = s.GetFieldD(1, "GM_POINT_Type", "dE") - s.GetFieldD(0, "GM_POINT_Type", "dE");
       double dn = s.GetFieldD(1, "GM_POINT_Type", "dN") - s.GetFieldD(0, "GM_POINT_Type", "dN");
       if (de == 0 && dn == 0) { s.rc = RC_IVPARAM; return; }
       double b = std::atan2(de, dn);
       if (b < 0) b += 2 * M_PI;
       s.SetDbl(2, b);
       s.SetDbl(3, std::hypot(de, dn));
     }},
  };
  h.insert(routines.begin(), routines.end());
}

}  // namespace ksi
