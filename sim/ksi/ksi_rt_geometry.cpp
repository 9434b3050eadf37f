// The geometry routines (GM_): plane surveying computations on points given
// as easting, northing and height, bearings clockwise from grid north,
// zenith angles. The formulas are the ones the routine reference states.
#include "ksi_instrument_impl.h"

#include <array>
#include <cmath>

namespace ksi {

namespace {

constexpr double kTwoPi = 2 * M_PI;
// Earth radius and refraction coefficient of the curvature and refraction
// correction.
constexpr double kEarthRadius = 6378000.0;
constexpr double kRefraction = 0.13;
// A priori standard deviations that weigh directions against distances in
// the resection.
constexpr double kSigmaDirection = 5e-5;  // radians
// As weights these give, per unit of target weight, 1/(5e-5)^2 = 4e8 for a direction and 1/0.005^2
// = 40000 for a distance, so a 1 mm distance misfit costs as much as a 1e-5 rad direction misfit.
constexpr double kSigmaDistance = 0.005;  // metres
constexpr int kMaxIterations = 20;        // GM_MAX_ITERATIONS
// Caps the transformation, circle, line and area point lists; an Add past it reports
// RC_GM_OVERFLOW and leaves the list as it was.
constexpr size_t kMaxPoints = 100;        // GM_MAX_POINTS

// fmod keeps the sign of a, so a negative value is shifted up once; a tiny negative can round to
// exactly 2 pi after the shift, and the last test maps that to 0. Example: -pi/2 gives 3 pi/2, and
// 7 gives about 0.7168.
double Wrap(double a) {  // into [0, 2 pi)
  a = std::fmod(a, kTwoPi);
  if (a < 0) a += kTwoPi;
  return a >= kTwoPi ? 0 : a;
}
// Example: 3 pi/2 becomes -pi/2, while pi itself stays pi, since only values above pi are shifted.
double WrapSigned(double a) {  // into (-pi, pi]
  a = Wrap(a);
  return a > M_PI ? a - kTwoPi : a;
}
// Returns false as soon as any value is NaN or infinite; the routines use it to refuse input
// before doing any arithmetic.
bool Finite(std::initializer_list<double> v) {
  for (double x : v)
    if (!std::isfinite(x)) return false;
  return true;
}
// The east difference goes first, so atan2 measures from north, clockwise through east. Example:
// (1, 0) gives pi/2, and (-1, 0) gives -pi/2, wrapped to 3 pi/2.
double Bearing(double de, double dn) { return Wrap(std::atan2(de, dn)); }

// ---- records in the program's memory

uint32_t Off(const char* type, const char* field) { return FieldOffset(type, field); }

// Reads only the coordinates and the height flag; the Koeff accuracy matrix is left behind, which
// is why GM_CopyPoint copies it separately.
template <class S>
GeoPoint ReadPoint(S& s, Addr a) {
  GeoPoint p;
  s.Check(s.mem->ReadDouble(Offset(a, Off("GM_POINT_Type", "dE")), &p.e));
  s.Check(s.mem->ReadDouble(Offset(a, Off("GM_POINT_Type", "dN")), &p.n));
  s.Check(s.mem->ReadDouble(Offset(a, Off("GM_POINT_Type", "dHeight")), &p.h));
  s.Check(s.mem->ReadLogical(Offset(a, Off("GM_POINT_Type", "bHeightValid")), &p.hValid));
  return p;
}
// A computed point: its accuracy matrix is cleared.
template <class S>
void WritePoint(S& s, Addr a, const GeoPoint& p) {
  s.Check(s.mem->WriteDouble(Offset(a, Off("GM_POINT_Type", "dE")), p.e));
  s.Check(s.mem->WriteDouble(Offset(a, Off("GM_POINT_Type", "dN")), p.n));
  // An invalid height is written as 0 rather than whatever p.h holds.
  s.Check(s.mem->WriteDouble(Offset(a, Off("GM_POINT_Type", "dHeight")), p.hValid ? p.h : 0));
  s.Check(s.mem->WriteLogical(Offset(a, Off("GM_POINT_Type", "bHeightValid")), p.hValid));
  Addr k = Offset(a, Off("GM_POINT_Type", "Koeff"));
  // All seven Koeff entries are zeroed, so any point written here loses an earlier accuracy
  // estimate unless the caller writes it back afterwards.
  for (const char* f : {"dQee", "dQen", "dQeh", "dQnn", "dQnh", "dQhh", "dSigma0"})
    s.Check(s.mem->WriteDouble(Offset(k, Off("GM_QXX_MATRIX_Type", f)), 0));
}
template <class S>
GeoPoint Point(S& s, int k) { return ReadPoint(s, s.Ref(k)); }
template <class S>
void SetPoint(S& s, int k, const GeoPoint& p) { WritePoint(s, s.Ref(k), p); }

template <class S>
double ReadD(S& s, Addr a, const char* type, const char* field) {
  double v = 0;
  s.Check(s.mem->ReadDouble(Offset(a, Off(type, field)), &v));
  return v;
}
template <class S>
void WriteD(S& s, Addr a, const char* type, const char* field, double v) {
  s.Check(s.mem->WriteDouble(Offset(a, Off(type, field)), v));
}

// Reads the six fields of a measurement record; the zenith and slope distance are used below only
// where distValid is set.
template <class S>
GeoMeasurement ReadMeas(S& s, int k) {
  const char* T = "GM_MEASUREMENTS_Type";
  Addr a = s.Ref(k);
  GeoMeasurement m;
  m.hz = ReadD(s, a, T, "dHz");
  m.v = ReadD(s, a, T, "dV");
  m.slope = ReadD(s, a, T, "dSlopeDist");
  m.instrHeight = ReadD(s, a, T, "dInstrHeight");
  m.reflHeight = ReadD(s, a, T, "dReflHeight");
  s.Check(s.mem->ReadLogical(Offset(a, Off(T, "lDistValid")), &m.distValid));
  return m;
}

// A centre point and a radius, as read from or written to a GM_CIRCLE_Type record.
struct Circle {
  GeoPoint c;
  double r = 0;
};
// The centre is read through ReadPoint at the Center field's offset inside the circle record, so
// its height and height flag come along with it.
template <class S>
Circle ReadCircle(S& s, int k) {
  Addr a = s.Ref(k);
  return {ReadPoint(s, Offset(a, Off("GM_CIRCLE_Type", "Center"))), ReadD(s, a, "GM_CIRCLE_Type", "dRadius")};
}
// The centre goes through WritePoint, which clears its accuracy matrix; sigma is stored in
// dStdDevRadius, and is 0 for circles defined exactly by three points.
template <class S>
void WriteCircle(S& s, int k, const Circle& c, double sigma) {
  Addr a = s.Ref(k);
  WritePoint(s, Offset(a, Off("GM_CIRCLE_Type", "Center")), c.c);
  WriteD(s, a, "GM_CIRCLE_Type", "dRadius", c.r);
  WriteD(s, a, "GM_CIRCLE_Type", "dStdDevRadius", sigma);
}

// Start and end points, plus the bearing that ReadLine derives.
struct Line {
  GeoPoint a, b;
  double bearing = 0;  // from a towards b
};
// The line runs from its start point towards its end point; when the two
// coincide, in the direction of its bearing.
template <class S>
Line ReadLine(S& s, int k) {
  Addr a = s.Ref(k);
  Line l;
  l.a = ReadPoint(s, Offset(a, Off("GM_LINE_Type", "StartPoint")));
  l.b = ReadPoint(s, Offset(a, Off("GM_LINE_Type", "EndPoint")));
  double de = l.b.e - l.a.e, dn = l.b.n - l.a.n;
  // Points that differ decide the bearing, and the stored dBearing is then ignored; it is read
  // only when the two points coincide. Example: start (0, 0) and end (0, -5) give pi, whatever
  // dBearing holds.
  l.bearing = de != 0 || dn != 0 ? Bearing(de, dn) : ReadD(s, a, "GM_LINE_Type", "dBearing");
  return l;
}
template <class S>
void WriteLine(S& s, int k, const GeoPoint& p1, const GeoPoint& p2) {
  Addr a = s.Ref(k);
  WritePoint(s, Offset(a, Off("GM_LINE_Type", "StartPoint")), p1);
  WritePoint(s, Offset(a, Off("GM_LINE_Type", "EndPoint")), p2);
  // Bearing and length are always recomputed from the two points; for identical points atan2(0, 0)
  // gives a bearing of 0, and the length is 0.
  WriteD(s, a, "GM_LINE_Type", "dBearing", Bearing(p2.e - p1.e, p2.n - p1.n));
  WriteD(s, a, "GM_LINE_Type", "dLength", std::hypot(p2.e - p1.e, p2.n - p1.n));
}

// ---- small linear algebra

// Solves the symmetric system n x = b of size M by Gaussian elimination
// with pivoting, its unknowns scaled to a unit diagonal first so that
// unknowns of different units (metres, radians) weigh alike; false when it
// is singular.
template <size_t M>
bool Solve(std::array<std::array<double, M>, M> n, std::array<double, M> b, std::array<double, M>* x) {
  // n and b arrive by value, so the caller's arrays are left untouched. Scaling by d =
  // 1/sqrt(n_ii) turns n into D n D with a unit diagonal: a diagonal entry of 4e8 gives d = 5e-5.
  std::array<double, M> d{};
  for (size_t i = 0; i < M; ++i) {
    // A diagonal entry that is not positive, or is NaN or infinite, fails before the square root
    // and the division.
    if (!(n[i][i] > 0) || !std::isfinite(n[i][i])) return false;
    d[i] = 1 / std::sqrt(n[i][i]);
  }
  // b is scaled by d as well, so the scaled system stays equivalent to the original one.
  for (size_t i = 0; i < M; ++i) {
    b[i] *= d[i];
    for (size_t j = 0; j < M; ++j) n[i][j] *= d[i] * d[j];
  }
  for (size_t c = 0; c < M; ++c) {
    size_t p = c;
    for (size_t r = c + 1; r < M; ++r)
      if (std::fabs(n[r][c]) > std::fabs(n[p][c])) p = r;
    // The 1e-12 pivot limit has a meaning only because scaling made the diagonal 1; without the
    // scaling the limit would depend on each unknown's units.
    if (std::fabs(n[p][c]) <= 1e-12) return false;
    // Whole rows of n swap together with the matching entries of b, so the system keeps its
    // solution.
    std::swap(n[p], n[c]);
    std::swap(b[p], b[c]);
    for (size_t r = c + 1; r < M; ++r) {
      double f = n[r][c] / n[c][c];
      // The inner loop starts at column c, because the entries left of it in these rows are
      // already zero.
      for (size_t k = c; k < M; ++k) n[r][k] -= f * n[c][k];
      b[r] -= f * b[c];
    }
  }
  // Back substitution runs from the last row; the test c-- > 0 stops after row 0 without the loop
  // ever using a wrapped unsigned index.
  for (size_t c = M; c-- > 0;) {
    double v = b[c];
    for (size_t k = c + 1; k < M; ++k) v -= n[c][k] * (*x)[k];
    (*x)[c] = v / n[c][c];
  }
  // The scaled system was solved for D^-1 x, so multiplying by d returns x in the caller's units.
  for (size_t i = 0; i < M; ++i) (*x)[i] *= d[i];
  return true;
}

// ---- the computations

// The two points where a circle around c1 of radius r1 meets one around c2
// of radius r2: the first to the right of the direction c1 -> c2, the
// second to its left; the count of distinct points (0, 1 or 2).
int CircleCircle(const GeoPoint& c1, double r1, const GeoPoint& c2, double r2, GeoPoint* right, GeoPoint* left) {
  double de = c2.e - c1.e, dn = c2.n - c1.n, d = std::hypot(de, dn);
  if (d == 0 || r1 < 0 || r2 < 0) return 0;
  // a is the distance from c1 along c1 -> c2 to the chord through both meeting points, and h2 is
  // the squared half-chord. Example: c1 (0, 0) with r1 5 and c2 (0, 8) with r2 5 give a = 4, h =
  // 3, right (3, 4) and left (-3, 4).
  double a = (r1 * r1 - r2 * r2 + d * d) / (2 * d);
  double h2 = r1 * r1 - a * a;
  // The tolerance is relative to the largest squared length, so circles that touch to within
  // rounding give h = 0 and one point rather than none.
  double tol = 1e-12 * std::max({r1 * r1, r2 * r2, d * d});
  if (h2 < -tol) return 0;
  double h = h2 > tol ? std::sqrt(h2) : 0;
  double ue = de / d, un = dn / d;  // along c1 -> c2; its right normal is (un, -ue)
  double me = c1.e + a * ue, mn = c1.n + a * un;
  *right = GeoPoint{me + h * un, mn - h * ue, 0, false};
  *left = GeoPoint{me - h * un, mn + h * ue, 0, false};
  // With one point, both outputs hold the same position; heights are never computed, and both come
  // back marked invalid.
  return h > 0 ? 2 : 1;
}

// Points of the line through `l` met by the circle, in the line's direction.
int LineCircle(const Line& l, const Circle& c, GeoPoint* p1, GeoPoint* p2) {
  // Unit direction of the bearing, with east from the sine and north from the cosine; points on
  // the line are l.a + t u.
  double ue = std::sin(l.bearing), un = std::cos(l.bearing);
  double fe = l.a.e - c.c.e, fn = l.a.n - c.c.n;
  double t0 = -(fe * ue + fn * un);           // foot of the perpendicular from the centre
  // d2 is the squared distance of the centre from the line, and h is the half-chord measured along
  // the line from t0.
  double d2 = (fe + t0 * ue) * (fe + t0 * ue) + (fn + t0 * un) * (fn + t0 * un);
  double h2 = c.r * c.r - d2;
  double tol = 1e-12 * std::max(c.r * c.r, d2);
  // A negative radius, or a line passing outside the circle, leaves both outputs unwritten.
  // Example: from (0, 0) at bearing 0, a circle centred at (0, 10) with radius 5 gives t0 = 10 and
  // h = 5, so the points are (0, 5) and then (0, 15).
  if (c.r < 0 || h2 < -tol) return 0;
  double h = h2 > tol ? std::sqrt(h2) : 0;
  *p1 = GeoPoint{l.a.e + (t0 - h) * ue, l.a.n + (t0 - h) * un, 0, false};
  *p2 = GeoPoint{l.a.e + (t0 + h) * ue, l.a.n + (t0 + h) * un, 0, false};
  return h > 0 ? 2 : 1;
}

// Where the line through a with bearing ta meets the one through b with
// bearing tb: the distances along each; false for parallel lines.
bool LineLine(const GeoPoint& a, double ta, const GeoPoint& b, double tb, double* alongA, double* alongB) {
  double ue = std::sin(ta), un = std::cos(ta), ve = std::sin(tb), vn = std::cos(tb);
  // cross equals sin(ta - tb), so parallel and opposite bearings alike fail.
  double cross = ue * vn - un * ve;
  if (std::fabs(cross) < 1e-12) return false;
  // Cramer's rule on a + alongA u = b + alongB v; either distance may be negative. Example: a (0,
  // 0) at bearing 0 and b (10, 5) at bearing 3 pi/2 give alongA 5 and alongB 10, meeting at (0,
  // 5).
  double de = b.e - a.e, dn = b.n - a.n;
  *alongA = (de * vn - dn * ve) / cross;
  *alongB = (de * un - dn * ue) / cross;
  return true;
}

// Triangle from three given values; false when they make none.
bool SolveTriangle(std::array<double, 7>& t, int32_t mask) {
  double& a = t[0]; double& b = t[1]; double& c = t[2];
  double& al = t[3]; double& be = t[4]; double& ga = t[5];
  // Sides must be positive and angles strictly between 0 and pi; NaN and infinity fail both tests.
  auto sideOk = [](double x) { return std::isfinite(x) && x > 0; };
  auto angleOk = [](double x) { return std::isfinite(x) && x > 0 && x < M_PI; };
  auto fromSides = [&]() {
    // The triangle inequality is strict, so a flat triangle is refused; the cosines are clamped
    // against rounding past ±1 before acos.
    if (a + b <= c || a + c <= b || b + c <= a) return false;
    al = std::acos(std::clamp((b * b + c * c - a * a) / (2 * b * c), -1.0, 1.0));
    be = std::acos(std::clamp((a * a + c * c - b * b) / (2 * a * c), -1.0, 1.0));
    ga = M_PI - al - be;
    return true;
  };
  switch (mask) {
    case 7:  // a, b, c
      if (!sideOk(a) || !sideOk(b) || !sideOk(c) || !fromSides()) return false;
      break;
    case 35:  // a, b and the angle gamma between them
      if (!sideOk(a) || !sideOk(b) || !angleOk(ga)) return false;
      // The law of cosines gives c, and fromSides then recomputes all three angles, gamma
      // included. Example: a 3, b 4 and gamma pi/2 give c 5, alpha = acos 0.8 ≈ 0.6435, beta =
      // acos 0.6 ≈ 0.9273 and area 6.
      c = std::sqrt(a * a + b * b - 2 * a * b * std::cos(ga));
      if (!fromSides()) return false;
      break;
    case 28:  // c and the angles alpha and beta at its ends
      if (!sideOk(c) || !angleOk(al) || !angleOk(be) || al + be >= M_PI) return false;
      ga = M_PI - al - be;
      // Law of sines, from side c opposite gamma.
      a = c * std::sin(al) / std::sin(ga);
      b = c * std::sin(be) / std::sin(ga);
      break;
    case 11: {  // a, b and alpha, opposite a: beta is taken acute when two triangles fit
      if (!sideOk(a) || !sideOk(b) || !angleOk(al)) return false;
      // sin beta comes from the law of sines; above 1 no triangle fits, and the 1e-12 margin only
      // absorbs rounding. Example: a 3, b 4 and alpha pi/2 give 4/3, which fails.
      double sb = b * std::sin(al) / a;
      if (sb > 1 + 1e-12) return false;
      be = std::asin(std::min(sb, 1.0));
      if (al + be >= M_PI) return false;
      ga = M_PI - al - be;
      c = a * std::sin(ga) / std::sin(al);
      break;
    }
    default:
      return false;
  }
  // The area is 0.5 a b sin gamma; any non-finite value in the result fails the whole solution.
  t[6] = 0.5 * a * b * std::sin(ga);
  return Finite({a, b, c, al, be, ga, t[6]});
}

const char* const kTriangleFields[] = {"dSideA", "dSideB", "dSideC", "dAlpha", "dBeta", "dGamma", "dArea"};

// Least-squares resection: station easting, northing and orientation from
// directions (and horizontal distances where measured). Returns the rc.
int32_t Resection(const std::vector<GeometryState::Target>& targets, double* e, double* n, double* ori,
                  double* sigma0) {
  // There are three unknowns: easting, northing and orientation. Each target adds a direction and,
  // if distValid is set, a distance. Two targets with directions only give 2 observations and are
  // refused; adding one distance makes 3, which is enough, with sigma0 then 0.
  size_t obs = 0;
  for (const auto& t : targets) obs += 1 + (t.m.distValid ? 1 : 0);
  if (targets.size() < 2 || obs < 3) return Const("RC_GM_TOO_FEW_POINTS");
  // Any two targets at the same easting and northing fail, even when other targets are present.
  for (size_t i = 0; i < targets.size(); ++i)
    for (size_t j = i + 1; j < targets.size(); ++j)
      if (targets[i].p.e == targets[j].p.e && targets[i].p.n == targets[j].p.n) return Const("RC_GM_IDENTICAL_POINTS");
  // Computes the centroid of the targets and the spread, the largest distance of a target from it;
  // the spread sizes the ring of start points and the convergence limit.
  double ce = 0, cn = 0, spread = 0;
  for (const auto& t : targets) ce += t.p.e / targets.size(), cn += t.p.n / targets.size();
  for (const auto& t : targets) spread = std::max(spread, std::hypot(t.p.e - ce, t.p.n - cn));
  // A station seen from the targets in directions alone has one answer
  // but the iterations may be drawn to another stationary point: they
  // start from several places and the best fit is kept.
  bool any = false, singular = false;
  double best = HUGE_VAL;
  // Start 0 is the centroid; starts 1 to 8 lie 2 * spread from it at every 45 degrees, so start 2
  // lies due east.
  for (int start = 0; start <= 8; ++start) {
    double x = ce, y = cn;
    if (start > 0) {
      x += 2 * spread * std::sin(start * M_PI / 4);
      y += 2 * spread * std::cos(start * M_PI / 4);
    }
    // The orientation that fits the first target from here.
    double w0 = Bearing(targets[0].p.e - x, targets[0].p.n - y) - targets[0].m.hz;
    // converged is set only by the step test, and ok is cleared by any abort; both must hold for a
    // start to count.
    bool converged = false, ok = true;
    double vv = 0;
    // Up to 50 Gauss-Newton steps; each rebuilds the normal equations N dx = b from all targets at
    // the current estimate.
    for (int it = 0; it < 50 && ok; ++it) {
      std::array<std::array<double, 3>, 3> N{};
      std::array<double, 3> b{}, dx{};
      vv = 0;
      for (const auto& t : targets) {
        double de = t.p.e - x, dn = t.p.n - y, d2 = de * de + dn * dn, d = std::sqrt(d2);
        // A start that lands exactly on a target has no direction to it there and is abandoned.
        if (d == 0) { ok = false; break; }
        double pd = t.w / (kSigmaDirection * kSigmaDirection);
        double v = WrapSigned(t.m.hz + w0 - Bearing(de, dn));  // observed - computed
        // The computed reading is bearing - orientation.
        const std::array<double, 3> a = {-dn / d2, de / d2, -1};
        for (size_t r = 0; r < 3; ++r) {
          for (size_t c = 0; c < 3; ++c) N[r][c] += pd * a[r] * a[c];
          b[r] += pd * a[r] * v;
        }
        vv += pd * v * v;
        if (t.m.distValid) {
          // Horizontal distance from slope and zenith: a slope of 100 at zenith pi/2 gives 100,
          // and at pi/3 about 86.6.
          double hd = t.m.slope * std::sin(t.m.v);
          double pl = t.w / (kSigmaDistance * kSigmaDistance);
          double vl = hd - d;
          // A distance depends only on the position, hence the zero for the orientation.
          std::array<double, 3> al = {-de / d, -dn / d, 0};
          for (size_t r = 0; r < 3; ++r) {
            for (size_t c = 0; c < 3; ++c) N[r][c] += pl * al[r] * al[c];
            b[r] += pl * al[r] * vl;
          }
          vv += pl * vl * vl;
        }
      }
      if (!ok) break;
      // A singular system ends this start but is remembered, so it can decide the error code if no
      // start converges.
      if (!Solve(N, b, &dx)) { singular = true; ok = false; break; }
      x += dx[0];
      y += dx[1];
      w0 += dx[2];
      if (!Finite({x, y, w0})) { ok = false; break; }
      // Converged when the position step is below 1e-9 (1 + spread) metres and the orientation
      // step below 1e-11 rad; with a spread of 1000 that is about 1e-6 m.
      if (std::fabs(dx[0]) + std::fabs(dx[1]) < 1e-9 * (1 + spread) && std::fabs(dx[2]) < 1e-11) {
        converged = true;
        break;
      }
    }
    if (!ok || !converged) continue;
    // the fit's sum of weighted squares at the solution
    vv = 0;
    for (const auto& t : targets) {
      double de = t.p.e - x, dn = t.p.n - y;
      double v = WrapSigned(t.m.hz + w0 - Bearing(de, dn));
      vv += t.w / (kSigmaDirection * kSigmaDirection) * v * v;
      if (t.m.distValid) {
        double vl = t.m.slope * std::sin(t.m.v) - std::hypot(de, dn);
        vv += t.w / (kSigmaDistance * kSigmaDistance) * vl * vl;
      }
    }
    // The first converged start is always taken; a later one replaces it only when lower by more
    // than a relative 1e-9, so near-equal fits keep the earlier start. sigma0 uses a redundancy of
    // obs - 3: four targets, all with distances, give 8 observations and sqrt(vv / 5).
    if (!any || vv < best - 1e-9 * std::max(1.0, best)) {
      best = vv;
      any = true;
      *e = x;
      *n = y;
      *ori = Wrap(w0);
      *sigma0 = obs > 3 ? std::sqrt(vv / static_cast<double>(obs - 3)) : 0;
    }
  }
  // With no converged start, the result is RC_GM_SINGULAR if any start hit a singular system, and
  // RC_GM_NOT_CONVERGED otherwise.
  if (!any) return singular ? Const("RC_GM_SINGULAR") : Const("RC_GM_NOT_CONVERGED");
  return RC_OK;
}

}  // namespace

void Instrument::Impl::AddGeometryRoutines(Map& h) {
  using S = Instrument::Impl;
  using I = Instrument;
  const Map routines = {
    // ---- mean values
    {"GM_InitMeanStdDev", [](S& s, I&) {
       Addr a = s.Ref(0);
       // Value lists are keyed by the record's address pair, so each mean record in program memory
       // keeps its own list between calls.
       s.geo.means[{a.area, a.off}].clear();
       for (const char* f : {"dMean", "dStdDev", "dMin", "dMax"}) s.SetFieldD(0, "GM_MEAN_STDDEV_Type", f, 0);
       s.SetFieldI(0, "GM_MEAN_STDDEV_Type", "iNrOfValues", 0);
     }},
    {"GM_AddMeanValue", [](S& s, I&) {
       double v = s.Dbl(1), w = s.Dbl(2);
       if (!Finite({v, w}) || w <= 0) { s.rc = Const("RC_GM_INV_INPUT"); return; }
       Addr a = s.Ref(0);
       // operator[] creates an empty list, so adding to a record that was never initialised still
       // works; at 10000 values further adds report RC_GM_OVERFLOW.
       auto& list = s.geo.means[{a.area, a.off}];
       if (list.size() >= 10000) { s.rc = Const("RC_GM_OVERFLOW"); return; }
       list.emplace_back(v, w);
       double lo = v, hi = v;
       // Minimum, maximum and count are refreshed on every add; the mean and deviation wait for
       // GM_CalcMeanStdDev.
       for (const auto& [x, _] : list) lo = std::min(lo, x), hi = std::max(hi, x);
       s.SetFieldD(0, "GM_MEAN_STDDEV_Type", "dMin", lo);
       s.SetFieldD(0, "GM_MEAN_STDDEV_Type", "dMax", hi);
       s.SetFieldI(0, "GM_MEAN_STDDEV_Type", "iNrOfValues", static_cast<int32_t>(list.size()));
     }},
    {"GM_CalcMeanStdDev", [](S& s, I&) {
       Addr a = s.Ref(0);
       // find is used rather than operator[], so calculating on a record never filled creates no
       // list.
       auto it = s.geo.means.find({a.area, a.off});
       if (it == s.geo.means.end() || it->second.empty()) { s.rc = Const("RC_GM_TOO_FEW_POINTS"); return; }
       const auto& list = it->second;
       double sw = 0, swx = 0;
       for (const auto& [x, w] : list) sw += w, swx += w * x;
       // The weighted mean is sum(w x) / sum(w), and the deviation is sqrt(sum(w (x - mean)^2) /
       // (n - 1)). Example: 1 and 3, each with weight 1, give mean 2 and deviation sqrt(2) ≈
       // 1.414.
       double mean = swx / sw, vv = 0;
       for (const auto& [x, w] : list) vv += w * (x - mean) * (x - mean);
       s.SetFieldD(0, "GM_MEAN_STDDEV_Type", "dMean", mean);
       s.SetFieldD(0, "GM_MEAN_STDDEV_Type", "dStdDev", list.size() > 1 ? std::sqrt(vv / (list.size() - 1.0)) : 0);
       // A single value still gets its mean and a zero deviation written before
       // RC_GM_TOO_FEW_POINTS is reported.
       if (list.size() < 2) s.rc = Const("RC_GM_TOO_FEW_POINTS");
     }},
    // ---- points, bearings, distances
    {"GM_CalcBearingDistance", [](S& s, I&) {
       GeoPoint p = Point(s, 0), q = Point(s, 1);
       double de = q.e - p.e, dn = q.n - p.n;
       if (!Finite({de, dn})) { s.rc = Const("RC_GM_INV_INPUT"); return; }
       if (de == 0 && dn == 0) { s.rc = Const("RC_GM_IDENTICAL_POINTS"); return; }
       // Example: from (0, 0) to (3, 4) the bearing is atan2(3, 4) ≈ 0.6435 and the distance is 5.
       s.SetDbl(2, Bearing(de, dn));
       s.SetDbl(3, std::hypot(de, dn));
     }},
    {"GM_CalcPolarPoint", [](S& s, I&) {
       GeoPoint st = Point(s, 0);
       double t = s.Dbl(1), d = s.Dbl(2), dh = s.Dbl(3);
       // Example: a distance of 10 at bearing pi/2 lands 10 m east; the height adds dh to the
       // station's height and keeps the station's validity flag.
       if (!Finite({t, d, dh, st.e, st.n}) || d < 0) { s.rc = Const("RC_GM_INV_INPUT"); return; }
       SetPoint(s, 4, GeoPoint{st.e + d * std::sin(t), st.n + d * std::cos(t), st.h + dh, st.hValid});
     }},
    {"GM_CalcHeightDiff", [](S& s, I&) {
       double sd = s.Dbl(0), v = s.Dbl(1);
       if (!Finite({sd, v, s.Dbl(2), s.Dbl(3)}) || sd < 0) { s.rc = Const("RC_GM_INV_INPUT"); return; }
       // The vertical component sd cos v of the zenith angle, plus argument 2, minus argument 3;
       // at zenith pi/2 only those two arguments remain.
       s.SetDbl(4, sd * std::cos(v) + s.Dbl(2) - s.Dbl(3));
     }},
    {"GM_CalcHorizDist", [](S& s, I&) {
       double sd = s.Dbl(0), v = s.Dbl(1);
       if (!Finite({sd, v}) || sd < 0) { s.rc = Const("RC_GM_INV_INPUT"); return; }
       double y = sd * std::sin(v), x = sd * std::cos(v);
       // Optional curvature and refraction correction, (1 - k/2) / R * x * y. Example: 1000 at
       // zenith pi/3 gives 866.03 horizontal and 500 vertical, and a correction of about 0.063 m.
       if (s.Int(2)) y -= (1 - kRefraction / 2) / kEarthRadius * x * y;
       s.SetDbl(3, y);
     }},
    {"GM_CalcCoordinates", [](S& s, I&) {
       GeoPoint st = Point(s, 0);
       GeoMeasurement m = ReadMeas(s, 1);
       // Coordinates need the distance, so a measurement without distValid is refused before
       // anything else is checked.
       if (!m.distValid) { s.rc = Const("RC_GM_INV_INPUT"); return; }
       if (!Finite({m.hz, m.v, m.slope, m.instrHeight, m.reflHeight, st.e, st.n}) || m.slope < 0) {
         s.rc = Const("RC_GM_INV_INPUT");
         return;
       }
       // Horizontal and height components from slope and zenith; the height adds the instrument
       // height and subtracts the reflector height.
       double hd = m.slope * std::sin(m.v), dh = m.slope * std::cos(m.v) + m.instrHeight - m.reflHeight;
       SetPoint(s, 2, GeoPoint{st.e + hd * std::sin(m.hz), st.n + hd * std::cos(m.hz), st.h + dh, st.hValid});
     }},
    {"GM_ApplyExcenter", [](S& s, I&) {
       GeoMeasurement m = ReadMeas(s, 0);
       const char* X = "GM_EXCENTER_ELEMS_Type";
       double along = ReadD(s, s.Ref(1), X, "dAlong"), across = ReadD(s, s.Ref(1), X, "dAcross"),
              up = ReadD(s, s.Ref(1), X, "dHeight");
       if (!m.distValid || !Finite({m.hz, m.v, m.slope, along, across, up})) { s.rc = Const("RC_GM_INV_INPUT"); return; }
       // along extends the horizontal distance, across is taken perpendicular to it, and the
       // height offset is added to the vertical. Example: 100 m at zenith pi/2 with across 1 gives
       // 100.005 m and a direction larger by atan2(1, 100) ≈ 0.0100.
       double fwd = m.slope * std::sin(m.v) + along, hd = std::hypot(fwd, across);
       double dv = m.slope * std::cos(m.v) + up, sd = std::hypot(hd, dv);
       if (sd == 0) { s.rc = Const("RC_GM_INV_INPUT"); return; }
       const char* T = "GM_MEASUREMENTS_Type";
       // Only the direction, zenith and slope distance are rewritten; the heights and distValid
       // stay as they were.
       WriteD(s, s.Ref(0), T, "dHz", Wrap(m.hz + std::atan2(across, fwd)));
       WriteD(s, s.Ref(0), T, "dV", std::atan2(hd, dv));
       WriteD(s, s.Ref(0), T, "dSlopeDist", sd);
     }},
    // ---- four-parameter transformation
    {"GM_Init4Transform", [](S& s, I&) { s.geo.transform.clear(); s.geo.fixScale = s.Int(0) != 0; }},
    {"GM_Add4TransformPoint", [](S& s, I&) {
       // Points accumulate until GM_Init4Transform clears them, and adds fail once kMaxPoints is
       // reached.
       GeoPoint p = Point(s, 0), q = Point(s, 1);
       double w = s.Dbl(2);
       if (!Finite({p.e, p.n, q.e, q.n, w}) || w <= 0) { s.rc = Const("RC_GM_INV_INPUT"); return; }
       if (s.geo.transform.size() >= kMaxPoints) { s.rc = Const("RC_GM_OVERFLOW"); return; }
       s.geo.transform.push_back({p, q, w});
     }},
    {"GM_Calc4Transform", [](S& s, I&) {
       const auto& pts = s.geo.transform;
       if (pts.size() < 2) { s.rc = Const("RC_GM_TOO_FEW_POINTS"); return; }
       double sw = 0, e0 = 0, n0 = 0, e1 = 0, n1 = 0;
       for (const auto& p : pts) {
         sw += p.w;
         e0 += p.w * p.from.e, n0 += p.w * p.from.n, e1 += p.w * p.to.e, n1 += p.w * p.to.n;
       }
       // Weighted centroids of both systems; working relative to them separates the shift from the
       // rotation and scale.
       e0 /= sw, n0 /= sw, e1 /= sw, n1 /= sw;
       double qq = 0, pa = 0, pb = 0;
       for (const auto& p : pts) {
         double e = p.from.e - e0, n = p.from.n - n0, E = p.to.e - e1, N = p.to.n - n1;
         qq += p.w * (e * e + n * n);
         pa += p.w * (e * E + n * N);
         pb += p.w * (n * E - e * N);
       }
       // qq is zero only when every source point coincides with their centroid.
       if (qq == 0) { s.rc = Const("RC_GM_IDENTICAL_POINTS"); return; }
       // Least squares gives a = m cos rot and b = m sin rot from the centroid-reduced points, for
       // the model E = te + a e + b n, N = tn - b e + a n. Example: (0, 0) and (1, 0) mapped to
       // (10, 10) and (10, 11) give a 0, b -1, rotation 3 pi/2, scale 1 and shift (10, 10).
       double a = pa / qq, b = pb / qq;
       double rot = std::atan2(b, a), scale = std::hypot(a, b);
       if (scale == 0) { s.rc = Const("RC_GM_SINGULAR"); return; }
       // A fixed scale keeps the rotation and moves a and b onto the unit circle before the shifts
       // are derived from the centroids.
       if (s.geo.fixScale) scale = 1, a = std::cos(rot), b = std::sin(rot);
       double te = e1 - a * e0 - b * n0, tn = n1 + b * e0 - a * n0;
       double vv = 0;
       for (const auto& p : pts) {
         // Weighted residuals of the fitted model at each point, summed for sigma0.
         double ve = te + a * p.from.e + b * p.from.n - p.to.e, vn = tn - b * p.from.e + a * p.from.n - p.to.n;
         vv += p.w * (ve * ve + vn * vn);
       }
       // The redundancy is twice the point count less 4 unknowns, or less 3 with a fixed scale:
       // two points give 0, and so sigma0 0, while three free points give 2.
       double redundancy = 2.0 * pts.size() - (s.geo.fixScale ? 3 : 4);
       const char* T = "GM_4TRANSFORM_PARAM_Type";
       s.SetFieldD(0, T, "dShiftE", te);
       s.SetFieldD(0, T, "dShiftN", tn);
       s.SetFieldD(0, T, "dRotation", Wrap(rot));
       s.SetFieldD(0, T, "dScale", scale);
       s.SetFieldD(0, T, "dSigma0", redundancy > 0 ? std::sqrt(vv / redundancy) : 0);
     }},
    {"GM_Apply4Transform", [](S& s, I&) {
       const char* T = "GM_4TRANSFORM_PARAM_Type";
       double te = s.GetFieldD(0, T, "dShiftE"), tn = s.GetFieldD(0, T, "dShiftN"),
              rot = s.GetFieldD(0, T, "dRotation"), m = s.GetFieldD(0, T, "dScale");
       GeoPoint p = Point(s, 1);
       // Same model as the fit's residuals; the height and its flag pass through unchanged.
       double a = m * std::cos(rot), b = m * std::sin(rot);
       SetPoint(s, 2, GeoPoint{te + a * p.e + b * p.n, tn - b * p.e + a * p.n, p.h, p.hValid});
     }},
    // ---- circles and lines
    {"GM_CircleFrom3Points", [](S& s, I&) {
       GeoPoint p[3] = {Point(s, 0), Point(s, 1), Point(s, 2)};
       for (int i = 0; i < 3; ++i)
         for (int j = i + 1; j < 3; ++j)
           if (p[i].e == p[j].e && p[i].n == p[j].n) { s.rc = Const("RC_GM_IDENTICAL_POINTS"); return; }
       // Centre relative to the first point, for accuracy far from the origin.
       double bx = p[1].e - p[0].e, by = p[1].n - p[0].n, cx = p[2].e - p[0].e, cy = p[2].n - p[0].n;
       // d is twice the cross product of p1 - p0 and p2 - p0; comparing it with the squared side
       // lengths flags collinear points whatever the scale.
       double d = 2 * (bx * cy - by * cx);
       double b2 = bx * bx + by * by, c2 = cx * cx + cy * cy;
       if (std::fabs(d) <= 1e-12 * std::max(b2, c2)) { s.rc = Const("RC_GM_COLLINEAR"); return; }
       // Circumcentre offsets from p0. Example: (0, 0), (2, 0) and (0, 2) give ux = uy = 1, so the
       // centre is (1, 1) and the radius sqrt(2).
       double ux = (cy * b2 - by * c2) / d, uy = (bx * c2 - cx * b2) / d;
       // The centre gets the mean height of the three points only when all three have a height.
       bool hv = p[0].hValid && p[1].hValid && p[2].hValid;
       Circle c{GeoPoint{p[0].e + ux, p[0].n + uy, hv ? (p[0].h + p[1].h + p[2].h) / 3 : 0, hv}, std::hypot(ux, uy)};
       WriteCircle(s, 3, c, 0);
     }},
    {"GM_InitCircleFit", [](S& s, I&) {
       s.geo.circle.clear();
       s.geo.fixRadius = s.Int(0) != 0;
       s.geo.radius = s.Dbl(1);
       // A fixed radius must be finite and positive; the list and flags are set even when it is
       // refused.
       if (s.geo.fixRadius && !(std::isfinite(s.geo.radius) && s.geo.radius > 0)) s.rc = Const("RC_GM_INV_INPUT");
     }},
    {"GM_AddCirclePoint", [](S& s, I&) {
       GeoPoint p = Point(s, 0);
       double w = s.Dbl(1);
       if (!Finite({p.e, p.n, w}) || w <= 0) { s.rc = Const("RC_GM_INV_INPUT"); return; }
       if (s.geo.circle.size() >= kMaxPoints) { s.rc = Const("RC_GM_OVERFLOW"); return; }
       s.geo.circle.emplace_back(p, w);
     }},
    {"GM_CalcCircleFit", [](S& s, I&) {
       const auto& pts = s.geo.circle;
       const bool fix = s.geo.fixRadius;
       // Three points are needed even with a fixed radius.
       if (pts.size() < 3) { s.rc = Const("RC_GM_TOO_FEW_POINTS"); return; }
       // Start: the algebraic fit x^2 + y^2 + D x + E y + F = 0 about the centroid.
       double oe = 0, on = 0, sw = 0;
       // Weighted centroid; the fit works on coordinates relative to it and adds it back at the
       // end.
       for (const auto& [p, w] : pts) oe += w * p.e, on += w * p.n, sw += w;
       oe /= sw, on /= sw;
       std::array<std::array<double, 3>, 3> N{};
       std::array<double, 3> b{}, x{};
       for (const auto& [p, w] : pts) {
         double e = p.e - oe, n = p.n - on;
         std::array<double, 3> a = {e, n, 1};
         // Linear least squares in D, E and F, with observation -(e^2 + n^2); the centre is then
         // (-D/2, -E/2) and r^2 = ce^2 + cn^2 - F.
         double l = -(e * e + n * n);
         for (size_t r = 0; r < 3; ++r) {
           for (size_t c = 0; c < 3; ++c) N[r][c] += w * a[r] * a[c];
           b[r] += w * a[r] * l;
         }
       }
       double ce = 0, cn = 0, r = s.geo.radius;
       // If the algebraic fit fails with a fixed radius, the iteration starts at the centroid with
       // that radius; with a free radius the failure is reported as collinear points.
       if (Solve(N, b, &x)) {
         ce = -x[0] / 2, cn = -x[1] / 2;
         if (!fix) r = std::sqrt(std::max(0.0, ce * ce + cn * cn - x[2]));
       } else if (!fix) {
         s.rc = Const("RC_GM_COLLINEAR");
         return;
       }
       // Then Gauss-Newton on the distances of the points from the circle.
       bool converged = false;
       // The unknowns are the centre, relative to the centroid, and the radius.
       for (int it = 0; it < kMaxIterations && !converged; ++it) {
         std::array<std::array<double, 3>, 3> M{};
         std::array<double, 3> g{}, dx{};
         for (const auto& [p, w] : pts) {
           double e = p.e - oe - ce, n = p.n - on - cn, d = std::hypot(e, n);
           // A point exactly at the current centre has no direction and is left out of this step.
           if (d == 0) continue;
           // Derivatives of the point's distance minus the radius, by the two centre offsets and
           // by the radius.
           std::array<double, 3> a = {-e / d, -n / d, -1};
           double v = r - d;  // -(residual)
           for (size_t i = 0; i < 3; ++i) {
             for (size_t j = 0; j < 3; ++j) M[i][j] += w * a[i] * a[j];
             g[i] += w * a[i] * v;
           }
         }
         if (fix) {
           // With a fixed radius, the third equation becomes dx[2] = 0 and the radius column is
           // cleared, so the radius stays put while Solve still sees a positive diagonal.
           M[2] = {0, 0, 1};
           M[0][2] = M[1][2] = 0;
           g[2] = 0;
         }
         if (!Solve(M, g, &dx)) { s.rc = Const("RC_GM_SINGULAR"); return; }
         ce += dx[0], cn += dx[1], r += dx[2];
         // Stops when the summed step falls below 1e-10 (1 + r); without that after kMaxIterations
         // steps, RC_GM_NOT_CONVERGED is reported.
         converged = std::fabs(dx[0]) + std::fabs(dx[1]) + std::fabs(dx[2]) < 1e-10 * (1 + std::fabs(r));
       }
       if (!converged || !Finite({ce, cn, r}) || r <= 0) { s.rc = Const("RC_GM_NOT_CONVERGED"); return; }
       double vv = 0, h = 0;
       bool hv = true;
       for (const auto& [p, w] : pts) {
         double v = std::hypot(p.e - oe - ce, p.n - on - cn) - r;
         vv += w * v * v;
         hv = hv && p.hValid;
         // The height mean includes every point, but it is used only when all heights are valid.
         h += p.h / pts.size();
       }
       // The redundancy is n - 3, or n - 2 with the radius fixed; three free points give 0 and a
       // radius deviation of 0.
       double red = static_cast<double>(pts.size()) - (fix ? 2 : 3);
       WriteCircle(s, 0, Circle{GeoPoint{oe + ce, on + cn, hv ? h : 0, hv}, r}, red > 0 ? std::sqrt(vv / red) : 0);
     }},
    {"GM_LineFrom2Points", [](S& s, I&) {
       GeoPoint p = Point(s, 0), q = Point(s, 1);
       if (p.e == q.e && p.n == q.n) { s.rc = Const("RC_GM_IDENTICAL_POINTS"); return; }
       WriteLine(s, 2, p, q);
     }},
    {"GM_InitLineFit", [](S& s, I&) { s.geo.line.clear(); s.geo.spatial = s.Int(0) != 0; }},
    {"GM_AddLinePoint", [](S& s, I&) {
       GeoPoint p = Point(s, 0);
       double w = s.Dbl(1);
       // A spatial fit needs a valid, finite height on each point as it is added.
       if (!Finite({p.e, p.n, w}) || w <= 0 || (s.geo.spatial && !(p.hValid && std::isfinite(p.h)))) {
         s.rc = Const("RC_GM_INV_INPUT");
         return;
       }
       if (s.geo.line.size() >= kMaxPoints) { s.rc = Const("RC_GM_OVERFLOW"); return; }
       s.geo.line.emplace_back(p, w);
     }},
    {"GM_CalcLineFit", [](S& s, I&) {
       const auto& pts = s.geo.line;
       if (pts.size() < 2) { s.rc = Const("RC_GM_TOO_FEW_POINTS"); return; }
       const bool sp = s.geo.spatial;
       double sw = 0, c[3] = {0, 0, 0};
       // Weighted centroid; in the plane its height component stays 0.
       for (const auto& [p, w] : pts) sw += w, c[0] += w * p.e, c[1] += w * p.n, c[2] += w * (sp ? p.h : 0);
       for (double& v : c) v /= sw;
       double m[3][3] = {};
       // m is the weighted scatter matrix about the centroid; in the plane its height row and
       // column stay 0.
       for (const auto& [p, w] : pts) {
         double d[3] = {p.e - c[0], p.n - c[1], sp ? p.h - c[2] : 0};
         for (int i = 0; i < 3; ++i)
           for (int j = 0; j < 3; ++j) m[i][j] += w * d[i] * d[j];
       }
       // A zero trace of the scatter matrix means every point sits at the centroid.
       if (m[0][0] + m[1][1] + m[2][2] == 0) { s.rc = Const("RC_GM_IDENTICAL_POINTS"); return; }
       // The direction of least squares of perpendicular distances is the
       // scatter's largest axis: in the plane its angle is
       // atan2(2 m_en, m_ee - m_nn) / 2; in space it comes by power
       // iteration from the scatter's longest column.
       const GeoPoint& first = pts.front().first;
       const GeoPoint& last = pts.back().first;
       double u[3] = {0, 0, 0};
       if (!sp) {
         // th is measured from the east axis toward north. Example: (0, 0) and (1, 1) give m_ee =
         // m_nn = m_en = 0.5 and th = pi/4, so u runs along the diagonal.
         double th = 0.5 * std::atan2(2 * m[0][1], m[0][0] - m[1][1]);
         u[0] = std::cos(th);
         u[1] = std::sin(th);
       } else {
         int best = 0;
         double norm[3];
         for (int j = 0; j < 3; ++j) norm[j] = m[0][j] * m[0][j] + m[1][j] * m[1][j] + m[2][j] * m[2][j];
         for (int j = 1; j < 3; ++j)
           if (norm[j] > norm[best]) best = j;
         // Starting from a scatter column keeps the start vector inside the span of m; up to 500
         // multiplications by m then turn it toward the largest axis.
         for (int i = 0; i < 3; ++i) u[i] = m[i][best];
         for (int it = 0; it < 500; ++it) {
           double v[3] = {};
           for (int i = 0; i < 3; ++i)
             for (int j = 0; j < 3; ++j) v[i] += m[i][j] * u[j];
           double len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
           if (len == 0) break;
           for (int i = 0; i < 3; ++i) u[i] = v[i] / len;
         }
       }
       double len = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
       for (double& v : u) v /= len;
       // A direction with almost no horizontal part is a vertical line, which has no bearing.
       if (std::hypot(u[0], u[1]) < 1e-12) { s.rc = Const("RC_GM_SINGULAR"); return; }  // a vertical line
       auto along = [&](const GeoPoint& p) {
         return (p.e - c[0]) * u[0] + (p.n - c[1]) * u[1] + (sp ? (p.h - c[2]) * u[2] : 0);
       };
       // The endpoints are the projections of the first and last added points, so the line runs in
       // the order the points came.
       double t0 = along(first), t1 = along(last);
       if (t0 == t1) {  // the first and last points stand side by side: the line spans all points
         t0 = t1 = along(first);
         for (const auto& [p, w] : pts) t0 = std::min(t0, along(p)), t1 = std::max(t1, along(p));
       }
       if (t1 < t0) {
         for (double& v : u) v = -v;
         t0 = -t0, t1 = -t1;
       }
       // In the plane c[2] and u[2] are 0, so the endpoints get height 0 and a false height flag.
       auto at = [&](double t) { return GeoPoint{c[0] + t * u[0], c[1] + t * u[1], c[2] + t * u[2], sp}; };
       WriteLine(s, 0, at(t0), at(t1));
     }},
    {"GM_PointToLine", [](S& s, I&) {
       Line l = ReadLine(s, 0);
       GeoPoint p = Point(s, 1);
       double de = p.e - l.a.e, dn = p.n - l.a.n, se = std::sin(l.bearing), cn = std::cos(l.bearing);
       // along is the projection onto the line's direction, and the offset is positive to the
       // right of it. Example: bearing 0 and a point 1 m east of the start give along 0 and offset
       // 1.
       s.SetDbl(2, de * se + dn * cn);
       s.SetDbl(3, de * cn - dn * se);
     }},
    {"GM_PointOnLine", [](S& s, I&) {
       Line l = ReadLine(s, 0);
       double t = s.Dbl(1), o = s.Dbl(2), se = std::sin(l.bearing), cn = std::cos(l.bearing);
       if (!Finite({t, o})) { s.rc = Const("RC_GM_INV_INPUT"); return; }
       // len is the distance between the stored points, not the stored dLength field.
       double len = std::hypot(l.b.e - l.a.e, l.b.n - l.a.n);
       bool hv = l.a.hValid && l.b.hValid && len > 0;
       // The height is interpolated linearly over the start-end span, and only when both ends have
       // a height and the length is not 0: length 10, heights 100 and 110 and along 5 give 105.
       double h = hv ? l.a.h + (l.b.h - l.a.h) * t / len : 0;
       SetPoint(s, 3, GeoPoint{l.a.e + t * se + o * cn, l.a.n + t * cn - o * se, h, hv});
     }},
    // ---- intersections
    {"GM_IntersectLines", [](S& s, I&) {
       Line l1 = ReadLine(s, 0), l2 = ReadLine(s, 1);
       double t1, t2;
       // The lines are unbounded here, so the meeting point may lie behind either start; its
       // height is not computed.
       if (!LineLine(l1.a, l1.bearing, l2.a, l2.bearing, &t1, &t2)) { s.rc = Const("RC_GM_NO_SOLUTION"); return; }
       SetPoint(s, 2, GeoPoint{l1.a.e + t1 * std::sin(l1.bearing), l1.a.n + t1 * std::cos(l1.bearing), 0, false});
     }},
    {"GM_IntersectLineCircle", [](S& s, I&) {
       GeoPoint p1, p2;
       int n = LineCircle(ReadLine(s, 0), ReadCircle(s, 1), &p1, &p2);
       // Both points are written only when the count is positive; the count goes to argument 4
       // either way.
       if (n > 0) SetPoint(s, 2, p1), SetPoint(s, 3, p2);
       s.SetInt(4, n);
     }},
    {"GM_IntersectCircles", [](S& s, I&) {
       Circle a = ReadCircle(s, 0), b = ReadCircle(s, 1);
       GeoPoint p1, p2;
       // The circle radii are passed as read, so a negative radius yields a count of 0.
       int n = CircleCircle(a.c, a.r, b.c, b.r, &p1, &p2);
       if (n > 0) SetPoint(s, 2, p1), SetPoint(s, 3, p2);
       s.SetInt(4, n);
     }},
    {"GM_IntersectBearings", [](S& s, I&) {
       GeoPoint a = Point(s, 0), b = Point(s, 2);
       double ta = s.Dbl(1), tb = s.Dbl(3), da, db;
       if (a.e == b.e && a.n == b.n) { s.rc = Const("RC_GM_IDENTICAL_POINTS"); return; }
       // The bearings are rays: the point must lie ahead of both.
       if (!LineLine(a, ta, b, tb, &da, &db) || da <= 0 || db <= 0) { s.rc = Const("RC_GM_NO_SOLUTION"); return; }
       SetPoint(s, 4, GeoPoint{a.e + da * std::sin(ta), a.n + da * std::cos(ta), 0, false});
     }},
    {"GM_IntersectDistances", [](S& s, I&) {
       GeoPoint a = Point(s, 0), b = Point(s, 2), right, left;
       if (a.e == b.e && a.n == b.n) { s.rc = Const("RC_GM_IDENTICAL_POINTS"); return; }
       if (!Finite({s.Dbl(1), s.Dbl(3)}) || s.Dbl(1) < 0 || s.Dbl(3) < 0) { s.rc = Const("RC_GM_INV_INPUT"); return; }
       if (CircleCircle(a, s.Dbl(1), b, s.Dbl(3), &right, &left) == 0) { s.rc = Const("RC_GM_NO_SOLUTION"); return; }
       // A nonzero argument 4 picks the point to the right of the direction a -> b, in the order
       // CircleCircle returns them.
       SetPoint(s, 5, s.Int(4) ? right : left);
     }},
    // ---- triangles
    {"GM_SolveTriangle", [](S& s, I&) {
       std::array<double, 7> t{};
       for (size_t k = 0; k < 7; ++k) t[k] = s.GetFieldD(0, "GM_TRIANGLE_VALUES_Type", kTriangleFields[k]);
       int32_t mask = s.Int(1);
       // Only the four supported masks pass; the record is written back only after SolveTriangle
       // succeeds, so a failure leaves it unchanged.
       if (mask != 7 && mask != 35 && mask != 28 && mask != 11) { s.rc = Const("RC_GM_INV_INPUT"); return; }
       if (!SolveTriangle(t, mask)) { s.rc = Const("RC_GM_NO_SOLUTION"); return; }
       for (size_t k = 0; k < 7; ++k) s.SetFieldD(0, "GM_TRIANGLE_VALUES_Type", kTriangleFields[k], t[k]);
     }},
    {"GM_TriangleAccuracy", [](S& s, I&) {
       // Sides a and b measured with sigma d, the angle gamma between them
       // with sigma angle; everything else follows from them.
       std::array<double, 7> t{};
       for (size_t k = 0; k < 7; ++k) t[k] = s.GetFieldD(0, "GM_TRIANGLE_VALUES_Type", kTriangleFields[k]);
       double sd = s.Dbl(1), sa = s.Dbl(2);
       // The record must hold an a, b and gamma that form a triangle; every other value is derived
       // from them.
       if (!Finite({sd, sa}) || sd < 0 || sa < 0 || !SolveTriangle(t, 35)) { s.rc = Const("RC_GM_INV_INPUT"); return; }
       const double sig[3] = {sd, sd, sa};
       const size_t in[3] = {0, 1, 5};
       double var[7] = {};
       for (int k = 0; k < 3; ++k) {
         // Central differences with a step of 1e-6 of the side, or 1e-6 rad for gamma; each
         // derivative is scaled by that input's sigma, and the squares add up as independent
         // variances.
         double step = (k < 2 ? t[in[k]] : 1.0) * 1e-6;
         std::array<double, 7> up = t, down = t;
         up[in[k]] += step;
         down[in[k]] -= step;
         // If a perturbed input no longer forms a triangle, the whole estimate is refused.
         if (!SolveTriangle(up, 35) || !SolveTriangle(down, 35)) { s.rc = Const("RC_GM_INV_INPUT"); return; }
         for (size_t j = 0; j < 7; ++j) {
           double dd = (up[j] - down[j]) / (2 * step) * sig[k];
           var[j] += dd * dd;
         }
       }
       const char* const fields[] = {"dSigmaSideA", "dSigmaSideB", "dSigmaSideC", "dSigmaAlpha",
                                     "dSigmaBeta",  "dSigmaGamma", "dSigmaArea"};
       // Example: a 3, b 4, gamma pi/2 and both sigmas 0.01 give area derivatives of 2, 1.5 and 0,
       // so the area's sigma is sqrt(0.02^2 + 0.015^2) = 0.025.
       for (size_t j = 0; j < 7; ++j) s.SetFieldD(3, "GM_TRIANGLE_ACCURACY_Type", fields[j], std::sqrt(var[j]));
     }},
    // ---- area
    {"GM_InitArea", [](S& s, I&) { s.area.clear(); }},
    {"GM_AddAreaPoint", [](S& s, I&) {
       GeoPoint p = Point(s, 0);
       if (!Finite({p.e, p.n})) { s.rc = Const("RC_GM_INV_INPUT"); return; }
       if (s.area.size() >= kMaxPoints) { s.rc = Const("RC_GM_OVERFLOW"); return; }
       // Only the easting and northing are kept, as pairs; heights play no part in the area.
       s.area.emplace_back(p.e, p.n);
     }},
    {"GM_CalcArea", [](S& s, I&) {
       size_t n = s.area.size();
       // At least three vertices are needed; the list survives the calculation, so more points can
       // still be added.
       if (n < 3) { s.rc = Const("RC_GM_TOO_FEW_POINTS"); return; }
       double a = 0, per = 0;
       const auto& o = s.area.front();  // about the first point, for accuracy far from the origin
       for (size_t k = 0; k < n; ++k) {
         const auto& p = s.area[k];
         const auto& q = s.area[(k + 1) % n];
         // Shoelace sum relative to the first point, with the modulo closing the polygon back to
         // it. Example: the unit square (0, 0), (1, 0), (1, 1), (0, 1) sums to 2, giving area 1
         // and perimeter 4.
         a += (p.first - o.first) * (q.second - o.second) - (q.first - o.first) * (p.second - o.second);
         per += std::hypot(q.first - p.first, q.second - p.second);
       }
       // The absolute value makes clockwise and counterclockwise vertex orders give the same area.
       s.SetDbl(0, std::fabs(a) / 2);
       s.SetDbl(1, per);
     }},
    // ---- resection and orientation
    {"GM_InitResection", [](S& s, I&) {
       s.geo.resection.clear();
       s.geo.resectionMethod = s.Int(0);
       // Method values outside 0 to 2 are reported, though the list has already been cleared and
       // the value stored.
       if (s.Int(0) < 0 || s.Int(0) > 2) s.rc = Const("RC_GM_INV_INPUT");
     }},
    {"GM_AddResectionTarget", [](S& s, I&) {
       GeoPoint p = Point(s, 0);
       GeoMeasurement m = ReadMeas(s, 1);
       double w = s.Dbl(2);
       // The zenith, slope and heights are checked only for targets that carry a distance.
       if (!Finite({p.e, p.n, m.hz, w}) || w <= 0 ||
           (m.distValid && !(Finite({m.v, m.slope, m.instrHeight, m.reflHeight}) && m.slope >= 0))) {
         s.rc = Const("RC_GM_INV_INPUT");
         return;
       }
       // At most ten targets; the eleventh add reports RC_GM_OVERFLOW.
       if (s.geo.resection.size() >= 10) { s.rc = Const("RC_GM_OVERFLOW"); return; }  // GM_MAX_TARGETS
       s.geo.resection.push_back({p, m, w});
     }},
    {"GM_CalcResection", [](S& s, I&) {
       // Works on a copy, so method 2 can trim the list to three directions without touching the
       // stored targets.
       std::vector<GeometryState::Target> targets = s.geo.resection;
       if (s.geo.resectionMethod == 2) {  // three-point resection: the first three directions
         // Method 2 needs at least three targets, whatever the targets carry.
         if (targets.size() < 3) { s.rc = Const("RC_GM_TOO_FEW_POINTS"); return; }
         targets.resize(3);
         // Distances are dropped, so only the three directions fix the station, leaving zero
         // redundancy.
         for (auto& t : targets) t.m.distValid = false;
       }
       double e = 0, n = 0, ori = 0, sigma = 0;
       s.rc = Resection(targets, &e, &n, &ori, &sigma);
       if (s.rc != RC_OK) return;
       // Height: the weighted mean over the targets with a height and a distance.
       double sh = 0, sw = 0;
       for (const auto& t : targets)
         if (t.p.hValid && t.m.distValid) {
           // Each target's height minus the measured height difference gives a station height.
           // Example: a target at 105, slope 50 at zenith pi/2 and equal instrument and reflector
           // heights give 105.
           sh += t.w * (t.p.h - (t.m.slope * std::cos(t.m.v) + t.m.instrHeight - t.m.reflHeight));
           sw += t.w;
         }
       // The height counts as valid only if at least one target had both a height and a distance.
       SetPoint(s, 0, GeoPoint{e, n, sw > 0 ? sh / sw : 0, sw > 0});
       // Written after SetPoint, because WritePoint zeroes dSigma0 along with the rest of Koeff.
       WriteD(s, Offset(s.Ref(0), Off("GM_POINT_Type", "Koeff")), "GM_QXX_MATRIX_Type", "dSigma0", sigma);
       s.SetDbl(1, ori);
     }},
    {"GM_CalcOrientation", [](S& s, I&) {
       GeoPoint st = Point(s, 0), t = Point(s, 1);
       if (st.e == t.e && st.n == t.n) { s.rc = Const("RC_GM_IDENTICAL_POINTS"); return; }
       if (!Finite({st.e, st.n, t.e, t.n, s.Dbl(2)})) { s.rc = Const("RC_GM_INV_INPUT"); return; }
       // Orientation is the bearing to the target minus the circle reading, wrapped: bearing pi/2
       // and reading 0.5 give about 1.0708.
       s.SetDbl(3, Wrap(Bearing(t.e - st.e, t.n - st.n) - s.Dbl(2)));
     }},
    // ---- angles and units
    {"GM_NormalizeAngle", [](S& s, I&) {
       double a = 0;
       // The angle is read through its address; if Check fails, the routine stops without writing
       // anything.
       if (!s.Check(s.mem->ReadDouble(s.Ref(0), &a))) return;
       if (!std::isfinite(a)) { s.rc = Const("RC_GM_INV_INPUT"); return; }
       // A nonzero argument 1 selects the range (-pi, pi]; otherwise the range is [0, 2 pi).
       s.SetDbl(0, s.Int(1) ? WrapSigned(a) : Wrap(a));
     }},
    {"GM_AngleDiff", [](S& s, I&) {
       if (!Finite({s.Dbl(0), s.Dbl(1)})) { s.rc = Const("RC_GM_INV_INPUT"); return; }
       // Second minus first: going from 6.2 to 0.1 gives -6.1, reported as about 0.1832.
       s.SetDbl(2, WrapSigned(s.Dbl(1) - s.Dbl(0)));
     }},
    {"GM_ConvertAngle", [](S& s, I&) {
       // One full circle in each unit: GM_ANG_RAD, GM_ANG_GON, GM_ANG_DEG, GM_ANG_MIL.
       static const double circle[] = {kTwoPi, 400, 360, 6400};
       int32_t from = s.Int(1), to = s.Int(2);
       // Unit codes outside 0 to 3 report RC_IVPARAM rather than a geometry code.
       if (from < 0 || from > 3 || to < 0 || to > 3) { s.rc = RC_IVPARAM; return; }
       // Converts through the fraction of a full circle: 90 degrees is 0.25 of 360, and so 100
       // gon.
       s.SetDbl(3, s.Dbl(0) / circle[from] * circle[to]);
     }},
    {"GM_ConvertDistance", [](S& s, I&) {
       // Metres per unit: GM_UNIT_METER, GM_UNIT_US_FEET, GM_UNIT_INT_FEET, GM_UNIT_MILLIMETER.
       static const double metres[] = {1, 1200.0 / 3937.0, 0.3048, 0.001};
       int32_t from = s.Int(1), to = s.Int(2);
       if (from < 0 || from > 3 || to < 0 || to > 3) { s.rc = RC_IVPARAM; return; }
       // Equal units return the value untouched; otherwise the value goes through metres, so one
       // international foot is 0.3048 / 0.001 = 304.8 mm.
       s.SetDbl(3, from == to ? s.Dbl(0) : s.Dbl(0) * metres[from] / metres[to]);
     }},
    // ---- two points
    {"GM_CalcMidPoint", [](S& s, I&) {
       GeoPoint p = Point(s, 0), q = Point(s, 1);
       bool hv = p.hValid && q.hValid;
       // The mid height is given only when both points have a height.
       SetPoint(s, 2, GeoPoint{(p.e + q.e) / 2, (p.n + q.n) / 2, hv ? (p.h + q.h) / 2 : 0, hv});
     }},
    {"GM_CalcSlope", [](S& s, I&) {
       GeoPoint p = Point(s, 0), q = Point(s, 1);
       if (!p.hValid || !q.hValid) { s.rc = Const("RC_GM_INV_INPUT"); return; }
       double hd = std::hypot(q.e - p.e, q.n - p.n);
       if (hd == 0) { s.rc = Const("RC_GM_IDENTICAL_POINTS"); return; }
       // Rise over horizontal run: heights of 100 and 102 fifty metres apart give 0.04.
       s.SetDbl(2, (q.h - p.h) / hd);
     }},
    {"GM_CalcRemoteHeight", [](S& s, I&) {
       double hd = s.Dbl(0), v1 = s.Dbl(1), v2 = s.Dbl(2);
       if (!Finite({hd, v1, v2}) || std::sin(v1) == 0 || std::sin(v2) == 0) {
         s.rc = Const("RC_GM_INV_INPUT");
         return;
       }
       // The horizontal distance times the difference of the two zenith cotangents. Example: 20 m
       // with zeniths pi/2 and pi/4 gives 20 * (1 - 0) = 20.
       s.SetDbl(3, hd * (std::cos(v2) / std::sin(v2) - std::cos(v1) / std::sin(v1)));
     }},
    {"GM_CalcTieDistance", [](S& s, I&) {
       GeoPoint p = Point(s, 0), q = Point(s, 1);
       // A missing height makes the difference 0, so the slope distance then equals the horizontal
       // one.
       double hd = std::hypot(q.e - p.e, q.n - p.n), dh = p.hValid && q.hValid ? q.h - p.h : 0;
       s.SetDbl(2, hd);
       s.SetDbl(3, std::hypot(hd, dh));
       s.SetDbl(4, dh);
     }},
    {"GM_CopyPoint", [](S& s, I&) {
       GeoPoint p = Point(s, 0);
       Addr from = Offset(s.Ref(0), Off("GM_POINT_Type", "Koeff")), to = Offset(s.Ref(1), Off("GM_POINT_Type", "Koeff"));
       // WritePoint zeroes the target's matrix first, and the loop then copies the seven source
       // entries over it.
       WritePoint(s, s.Ref(1), p);
       for (const char* f : {"dQee", "dQen", "dQeh", "dQnn", "dQnh", "dQhh", "dSigma0"})
         WriteD(s, to, "GM_QXX_MATRIX_Type", f, ReadD(s, from, "GM_QXX_MATRIX_Type", f));
     }},
  };
  h.insert(routines.begin(), routines.end());
}

}  // namespace ksi
