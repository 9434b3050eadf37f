#include "ksi_instrument_impl.h"

#include <cstdio>
#include <cstring>
#include <ctime>

namespace ksi {

void Instrument::Impl::AddMeasurementRoutines(Map& h) {
  using S = Instrument::Impl;
  using I = Instrument;
  const Map routines = {
    {"TMC_GetAngle", [](S& s, I& in) {
       const Target& t = in.targets_[in.nextTarget_ % in.targets_.size()];
       s.SetFieldD(0, "TMC_ANGLE_Type", "dHz", t.hz);
       s.SetFieldD(0, "TMC_ANGLE_Type", "dV", t.v);
       s.SetFieldI(0, "TMC_ANGLE_Type", "iFace", 0);
     }},
    {"TMC_QuickDist", [](S& s, I& in) {
       const Target& t = in.targets_[in.nextTarget_++ % in.targets_.size()];
       s.SetFieldD(1, "TMC_HZ_V_ANG_Type", "dHz", t.hz);
       s.SetFieldD(1, "TMC_HZ_V_ANG_Type", "dV", t.v);
       s.SetDbl(2, t.dist);
     }},
    {"TMC_GetSimpleMea", [](S& s, I& in) {
       const Target& t = in.targets_[in.nextTarget_++ % in.targets_.size()];
       s.SetFieldD(1, "TMC_HZ_V_ANG_Type", "dHz", t.hz);
       s.SetFieldD(1, "TMC_HZ_V_ANG_Type", "dV", t.v);
       s.SetDbl(2, t.dist);
     }},
  };
  h.insert(routines.begin(), routines.end());
}

}  // namespace ksi
