// The reference rows of the geometry routines (GM_). Points are
// GM_POINT_Type records (easting dE, northing dN, height dHeight valid when
// bHeightValid); a computed point has its accuracy matrix Koeff cleared.
#include "ksclib/kscroutinedoc.h"

namespace {

// Rows use the same five fields as the file rows: name, summary, parameters, errors and the
// simulation's method. The errors field tells two kinds of codes apart. Those marked "raised as a
// run-time error" are thrown. The others come back in a ReturnCode parameter. Several rows form
// Init, Add and Calc sequences that share gathered state: mean value, four-parameter
// transformation, circle fit, line fit, area and resection. For GM_ConvertAngle, 100 gon to
// degrees gives 100 / 400 * 360 = 90. For GM_CalcBearingDistance, from (0, 0) to E 1, N 1 gives
// atan2(1, 1) = pi/4 and a distance of sqrt(2).
constexpr RoutineDocRow kRows[] = {
    {"GM_InitMeanStdDev", "Starts a new mean value and standard deviation in a record",
     "MeanStdDev: the record; all its fields are set to 0 and the values gathered for it are forgotten",
     "",
     "Clears the record and the list of values the simulation keeps for it (by its address in memory)."},
    {"GM_AddMeanValue", "Adds a value with its weight to a mean value",
     "MeanStdDev: the record started by GM_InitMeanStdDev; dMin, dMax and iNrOfValues follow every value\n"
     "dValue: the value (any unit)\n"
     "dWeight: its weight, greater than 0 (1 for an unweighted mean)",
     "RC_GM_INV_INPUT: a value or weight that is no finite number, or a weight of 0 or less (raised as a run-time error)\n"
     "RC_GM_OVERFLOW: more than 10000 values (raised as a run-time error)",
     "Keeps the value and weight in the record's list and updates its minimum, maximum and count."},
    {"GM_CalcMeanStdDev", "Computes the weighted mean and the sample standard deviation of the values added",
     "MeanStdDev: receives dMean = sum(w x) / sum(w) and dStdDev = sqrt(sum(w (x - dMean)^2) / (n - 1)), the standard "
     "deviation of a value of weight 1 (with all weights 1, the sample standard deviation)\n"
     "ReturnCode: the result",
     "RC_OK: computed\n"
     "RC_GM_TOO_FEW_POINTS: no value (nothing is set), or one value (dMean is set, dStdDev is 0)",
     "Computes exactly the formulas above from the gathered values."},
    {"GM_CalcBearingDistance", "Bearing and horizontal distance from one point to another",
     "FromPoint: the point the bearing is taken at\n"
     "ToPoint: the point it points to\n"
     "dBearing: receives atan2(dE2 - dE1, dN2 - dN1) in [0, 2 pi), clockwise from grid north (radians)\n"
     "dDistance: receives the horizontal distance sqrt(dE^2 + dN^2) (metres)\n"
     "ReturnCode: the result",
     "RC_OK: computed\n"
     "RC_GM_IDENTICAL_POINTS: both points have the same easting and northing\n"
     "RC_GM_INV_INPUT: a coordinate that is no finite number",
     "Computes the formulas above; heights are not used."},
    {"GM_CalcPolarPoint", "A new point from a station, a bearing, a horizontal distance and a height difference",
     "Station: the known point\n"
     "dBearing: bearing t from the station, clockwise from grid north (radians)\n"
     "dDistance: horizontal distance d (metres, 0 or more)\n"
     "dHeightDiff: height difference dh from the station to the new point (metres)\n"
     "NewPoint: receives E = E0 + d sin t, N = N0 + d cos t, H = H0 + dh; its height is valid when the station's is",
     "RC_GM_INV_INPUT: a negative distance or a value that is no finite number (raised as a run-time error)",
     "Computes the formulas above."},
    {"GM_CalcHeightDiff", "Height difference between the ground points from a slope distance and a zenith angle",
     "dSlopeDist: slope distance s (metres)\n"
     "dV: zenith angle V (radians, 0 at the zenith)\n"
     "dInstrHeight: instrument height i above the station (metres)\n"
     "dReflHeight: reflector height r above the target (metres)\n"
     "dHeightDiff: receives dh = s cos V + i - r (metres)",
     "RC_GM_INV_INPUT: a negative distance or a value that is no finite number (raised as a run-time error)",
     "Computes the formula above, without earth curvature and refraction."},
    {"GM_CalcHorizDist", "Horizontal distance from a slope distance and a zenith angle",
     "dSlopeDist: slope distance s (metres)\n"
     "dV: zenith angle V (radians)\n"
     "lEarthCurvature: True to correct for earth curvature and refraction\n"
     "dHorizDist: receives Y = s sin V; corrected, Y - A X Y with X = s cos V and A = (1 - k / 2) / R, "
     "k = 0.13 (refraction coefficient), R = 6378000 m (earth radius)",
     "RC_GM_INV_INPUT: a negative distance or a value that is no finite number (raised as a run-time error)",
     "Computes the formula above."},
    {"GM_CalcCoordinates", "Coordinates of a measured point from an oriented station",
     "Station: the station's coordinates\n"
     "Meas: the measurement: dHz the direction, taken as a bearing (the instrument oriented to grid north), dV the zenith "
     "angle, dSlopeDist, dInstrHeight, dReflHeight; lDistValid must be True\n"
     "NewPoint: receives E = E0 + s sin V sin Hz, N = N0 + s sin V cos Hz, H = H0 + s cos V + i - r; height valid when the "
     "station's is\n"
     "ReturnCode: the result",
     "RC_OK: computed\n"
     "RC_GM_INV_INPUT: no valid distance, a negative distance or a value that is no finite number",
     "Computes the formulas above."},
    {"GM_ApplyExcenter", "Reduces a measurement to the centre of an eccentric target",
     "Meas: the measurement to the eccentric point; dHz, dV and dSlopeDist are replaced by those to the centre\n"
     "Excenter: the centre as seen from the eccentric point: dAlong further along the line of sight, dAcross to its "
     "right, dHeight above (metres)\n"
     "ReturnCode: the result",
     "RC_OK: reduced\n"
     "RC_GM_INV_INPUT: no valid distance, a value that is no finite number, or the centre at the instrument",
     "With h = s sin V + dAlong and v = s cos V + dHeight: Hz' = Hz + atan2(dAcross, h), the horizontal distance "
     "sqrt(h^2 + dAcross^2), V' and s' from it and v."},
    {"GM_Init4Transform", "Starts a four-parameter (similarity) transformation",
     "lFixScale: True to keep the scale at 1 (rotation and shift only)",
     "",
     "Forgets the point pairs gathered before."},
    {"GM_Add4TransformPoint", "Adds a pair of identical points to the transformation",
     "SourcePoint: the point in the source system\n"
     "TargetPoint: the same point in the target system\n"
     "dWeight: its weight, greater than 0\n"
     "ReturnCode: the result",
     "RC_OK: added\n"
     "RC_GM_INV_INPUT: a weight of 0 or less or a coordinate that is no finite number\n"
     "RC_GM_OVERFLOW: more than 100 pairs (GM_MAX_POINTS)",
     "Keeps the pair; heights are not used."},
    {"GM_Calc4Transform", "Computes the transformation parameters by least squares",
     "Param: receives dShiftE, dShiftN, dRotation (radians, [0, 2 pi)), dScale and dSigma0 of E' = dShiftE + m (E cos a "
     "+ N sin a), N' = dShiftN + m (-E sin a + N cos a): bearings turn clockwise by a; dSigma0 = sqrt(sum(w v^2) / "
     "(2 n - 4)) (2 n - 3 with a fixed scale), 0 without redundancy\n"
     "ReturnCode: the result",
     "RC_OK: computed\n"
     "RC_GM_TOO_FEW_POINTS: fewer than 2 pairs (GM_MIN_TRANSFORM_POINTS)\n"
     "RC_GM_IDENTICAL_POINTS: all source points coincide\n"
     "RC_GM_SINGULAR: the target points all coincide",
     "Weighted least squares about the weighted centroids: with reduced coordinates e, n (source) and E, N (target), "
     "m cos a = sum(w (e E + n N)) / sum(w (e^2 + n^2)) and m sin a = sum(w (n E - e N)) / sum(w (e^2 + n^2))."},
    {"GM_Apply4Transform", "Transforms a point with computed parameters",
     "Param: the parameters (from GM_Calc4Transform or set by the program)\n"
     "SourcePoint: the point in the source system\n"
     "TargetPoint: receives E' = dShiftE + m (E cos a + N sin a), N' = dShiftN + m (-E sin a + N cos a); the height "
     "is copied",
     "",
     "Computes the formulas above."},
    {"GM_CircleFrom3Points", "The circle through three points",
     "Point1: first point\n"
     "Point2: second point\n"
     "Point3: third point\n"
     "Circle: receives the centre (height the mean of the three when all are valid), dRadius, and dStdDevRadius 0\n"
     "ReturnCode: the result",
     "RC_OK: computed\n"
     "RC_GM_IDENTICAL_POINTS: two of the points coincide\n"
     "RC_GM_COLLINEAR: the points lie on a straight line",
     "The centre is where the perpendicular bisectors meet, computed relative to the first point."},
    {"GM_InitCircleFit", "Starts a best-fit circle",
     "lFixRadius: True to fit only the centre of a circle of the given radius\n"
     "dRadius: the fixed radius (metres, greater than 0), when lFixRadius is True",
     "RC_GM_INV_INPUT: a fixed radius that is not a positive number (raised as a run-time error)",
     "Forgets the points gathered before."},
    {"GM_AddCirclePoint", "Adds a point to the best-fit circle",
     "Point: the point\n"
     "dWeight: its weight, greater than 0",
     "RC_GM_INV_INPUT: a weight of 0 or less or a coordinate that is no finite number (raised as a run-time error)\n"
     "RC_GM_OVERFLOW: more than 100 points (raised as a run-time error)",
     "Keeps the point."},
    {"GM_CalcCircleFit", "Computes the circle that fits the points best",
     "Circle: receives the centre, dRadius and dStdDevRadius = sqrt(sum(w v^2) / (n - 3)) (n - 2 with a fixed radius), "
     "v the distance of a point from the circle\n"
     "ReturnCode: the result",
     "RC_OK: computed\n"
     "RC_GM_TOO_FEW_POINTS: fewer than 3 points (GM_MIN_CIRCLE_POINTS)\n"
     "RC_GM_COLLINEAR: the points lie on a straight line\n"
     "RC_GM_SINGULAR: the points do not fix the centre\n"
     "RC_GM_NOT_CONVERGED: no solution within 20 iterations (GM_MAX_ITERATIONS)",
     "Minimises sum(w v^2) by Gauss-Newton iterations that start from the algebraic fit x^2 + y^2 + D x + E y + F = 0."},
    {"GM_LineFrom2Points", "The line from one point to another",
     "Point1: start point\n"
     "Point2: end point\n"
     "Line: receives both points, dBearing from the first to the second and the horizontal dLength",
     "RC_GM_IDENTICAL_POINTS: the points coincide (raised as a run-time error)",
     "Fills the record as above."},
    {"GM_InitLineFit", "Starts a best-fit line",
     "lSpatial: True to fit a line in space (heights used), False in the plane",
     "",
     "Forgets the points gathered before."},
    {"GM_AddLinePoint", "Adds a point to the best-fit line",
     "Point: the point; in space its height must be valid\n"
     "dWeight: its weight, greater than 0",
     "RC_GM_INV_INPUT: a weight of 0 or less, a coordinate that is no finite number, or no height for a line in space "
     "(raised as a run-time error)\n"
     "RC_GM_OVERFLOW: more than 100 points (raised as a run-time error)",
     "Keeps the point."},
    {"GM_CalcLineFit", "Computes the line that fits the points best",
     "Line: receives the line from the foot of the first point added to the foot of the last, with its bearing and "
     "horizontal length; heights are valid for a line in space\n"
     "ReturnCode: the result",
     "RC_OK: computed\n"
     "RC_GM_TOO_FEW_POINTS: fewer than 2 points (GM_MIN_LINE_POINTS)\n"
     "RC_GM_IDENTICAL_POINTS: all points coincide\n"
     "RC_GM_SINGULAR: a line in space that is vertical",
     "Minimises the weighted squares of the perpendicular distances: the line passes through the weighted centroid "
     "along the largest axis of the points' scatter."},
    {"GM_PointToLine", "Station and offset of a point along a line",
     "Line: the line; it runs from StartPoint towards EndPoint, or along dBearing when the two coincide\n"
     "Point: the point\n"
     "dAlong: receives the distance from the start point along the line (metres; negative behind it)\n"
     "dOffset: receives the perpendicular distance, positive to the right of the line",
     "",
     "With t the line's bearing and dE, dN from the start point: dAlong = dE sin t + dN cos t, dOffset = dE cos t - dN "
     "sin t."},
    {"GM_PointOnLine", "The point at a station and offset of a line",
     "Line: the line (as for GM_PointToLine)\n"
     "dAlong: distance from the start point along the line (metres)\n"
     "dOffset: perpendicular distance, positive to the right\n"
     "NewPoint: receives E = E0 + dAlong sin t + dOffset cos t, N = N0 + dAlong cos t - dOffset sin t; its height is "
     "interpolated along the line when both end heights are valid",
     "RC_GM_INV_INPUT: a value that is no finite number (raised as a run-time error)",
     "Computes the formulas above."},
    {"GM_IntersectLines", "The point where two lines meet",
     "Line1: first line (infinite, through its start point)\n"
     "Line2: second line\n"
     "Intersection: receives the point (no height)\n"
     "ReturnCode: the result",
     "RC_OK: computed\n"
     "RC_GM_NO_SOLUTION: the lines are parallel",
     "Solves P1 + t1 u1 = P2 + t2 u2 with u = (sin bearing, cos bearing)."},
    {"GM_IntersectLineCircle", "The points where a line meets a circle",
     "Line: the line (infinite)\n"
     "Circle: the circle (Center, dRadius)\n"
     "Point1: receives the first point along the line's direction\n"
     "Point2: receives the second point (the same as the first for a tangent)\n"
     "iNrOfPoints: receives GM_NO_INTERSECTION (0; the points are left as they were), GM_ONE_INTERSECTION or "
     "GM_TWO_INTERSECTIONS",
     "",
     "From the foot F of the perpendicular from the centre at distance p: the points F -/+ sqrt(r^2 - p^2) along the "
     "line."},
    {"GM_IntersectCircles", "The points where two circles meet",
     "Circle1: first circle\n"
     "Circle2: second circle\n"
     "Point1: receives the point to the right of the way from the first centre to the second\n"
     "Point2: receives the point to its left (the same as the first where they touch)\n"
     "iNrOfPoints: receives GM_NO_INTERSECTION (0, also for concentric circles; the points are left as they were), "
     "GM_ONE_INTERSECTION or GM_TWO_INTERSECTIONS",
     "",
     "With d the distance of the centres: a = (r1^2 - r2^2 + d^2) / (2 d) along, h = sqrt(r1^2 - a^2) across."},
    {"GM_IntersectBearings", "Intersection of two bearings from two known points",
     "Point1: first known point\n"
     "dBearing1: bearing from it (radians)\n"
     "Point2: second known point\n"
     "dBearing2: bearing from it (radians)\n"
     "Intersection: receives the point (no height)\n"
     "ReturnCode: the result",
     "RC_OK: computed\n"
     "RC_GM_NO_SOLUTION: the bearings are parallel, or the rays meet only behind one of the points\n"
     "RC_GM_IDENTICAL_POINTS: the known points coincide",
     "The bearings are rays from their points: the intersection must lie ahead of both."},
    {"GM_IntersectDistances", "Intersection of two distances from two known points (arc section)",
     "Point1: first known point\n"
     "dDistance1: horizontal distance from it (metres)\n"
     "Point2: second known point\n"
     "dDistance2: horizontal distance from it (metres)\n"
     "lRightSide: True for the point to the right of the way from Point1 to Point2, False for the one to its left\n"
     "Intersection: receives the point (no height)\n"
     "ReturnCode: the result",
     "RC_OK: computed (where the circles touch, the one point)\n"
     "RC_GM_NO_SOLUTION: the circles do not meet\n"
     "RC_GM_IDENTICAL_POINTS: the known points coincide\n"
     "RC_GM_INV_INPUT: a negative distance or one that is no finite number",
     "As GM_IntersectCircles, keeping the point on the side asked for."},
    {"GM_SolveTriangle", "Solves a triangle from three given values",
     "Values: sides dSideA, dSideB, dSideC (metres) opposite the angles dAlpha, dBeta, dGamma (radians); the given "
     "ones are read, all are set, and dArea = a b sin(gamma) / 2\n"
     "iGivenMask: which are given: GM_TRI_SSS (a, b, c), GM_TRI_SAS (a, b, gamma), GM_TRI_ASA (c, alpha, beta) or "
     "GM_TRI_SSA (a, b, alpha; beta is taken acute where two triangles fit)\n"
     "ReturnCode: the result",
     "RC_OK: solved\n"
     "RC_GM_INV_INPUT: any other mask\n"
     "RC_GM_NO_SOLUTION: the values make no triangle (a side not positive, sides that break the triangle inequality, "
     "angles of pi or more together)",
     "Law of cosines for SSS and SAS, law of sines for ASA and SSA."},
    {"GM_TriangleAccuracy", "Standard deviations of a triangle's values",
     "Values: the triangle; a, b and gamma are taken as measured, the rest computed from them\n"
     "dSigmaDist: standard deviation of a measured side (metres)\n"
     "dSigmaAngle: standard deviation of the measured angle (radians)\n"
     "Accuracy: receives the standard deviation of every side, angle and of the area",
     "RC_GM_INV_INPUT: no triangle from a, b, gamma, or a negative standard deviation (raised as a run-time error)",
     "Propagates the variances through the solution from a, b and gamma (numerical derivatives, independent "
     "measurements)."},
    {"GM_InitArea", "Starts an area computation", "", "", "Forgets the corner points gathered before."},
    {"GM_AddAreaPoint", "Adds the next corner of the area",
     "Point: the corner, in order around the boundary",
     "RC_GM_INV_INPUT: a coordinate that is no finite number (raised as a run-time error)\n"
     "RC_GM_OVERFLOW: more than 100 corners (raised as a run-time error)",
     "Keeps the corner."},
    {"GM_CalcArea", "Area and perimeter of the polygon of the corners added",
     "dArea: receives the horizontal area |sum(E_k N_k+1 - E_k+1 N_k)| / 2 of the closed polygon (square metres)\n"
     "dPerimeter: receives the length of its boundary, the closing side included (metres)",
     "RC_GM_TOO_FEW_POINTS: fewer than 3 corners (raised as a run-time error)",
     "Gauss's area formula, computed relative to the first corner."},
    {"GM_InitResection", "Starts a resection (free station)",
     "iMethod: GM_RESECT_LEAST_SQUARES or GM_RESECT_HELMERT (all targets, directions and distances, by least squares), "
     "GM_RESECT_3POINT (the directions to the first three targets only)",
     "RC_GM_INV_INPUT: another method (raised as a run-time error)",
     "Forgets the targets gathered before."},
    {"GM_AddResectionTarget", "Adds a known target and its measurement to the resection",
     "Target: the target's coordinates (its height is used when valid)\n"
     "Meas: the measurement from the station: dHz the circle reading; with lDistValid also dV, dSlopeDist, "
     "dInstrHeight and dReflHeight\n"
     "dWeight: its weight, greater than 0",
     "RC_GM_INV_INPUT: a weight of 0 or less or a value that is no finite number (raised as a run-time error)\n"
     "RC_GM_OVERFLOW: more than 10 targets (GM_MAX_TARGETS; raised as a run-time error)",
     "Keeps the target."},
    {"GM_CalcResection", "Computes the station and the orientation from the targets",
     "Station: receives the station's easting and northing; its height is the weighted mean of H_T - (s cos V + i - r) "
     "over the targets with a height and a distance (invalid when there is none); Koeff.dSigma0 receives the fit's "
     "standard deviation of unit weight\n"
     "dOrientation: receives the orientation: bearing = circle reading + orientation (radians, [0, 2 pi))\n"
     "ReturnCode: the result",
     "RC_OK: computed\n"
     "RC_GM_TOO_FEW_POINTS: fewer than 2 targets, or fewer than 3 observations (directions and distances together)\n"
     "RC_GM_IDENTICAL_POINTS: two targets coincide\n"
     "RC_GM_SINGULAR: the geometry fixes no station (the station on the circle through the targets)\n"
     "RC_GM_NOT_CONVERGED: the iterations found no solution",
     "Least squares with the unknowns E, N and orientation: directions weigh 1 / (5e-5 rad)^2, horizontal distances "
     "s sin V 1 / (0.005 m)^2, each times the target's weight. Gauss-Newton iterations start at the targets' centroid "
     "and at eight points around it; the solution with the smallest sum of weighted squares is kept."},
    {"GM_CalcOrientation", "The orientation of the circle from one known target",
     "Station: the station\n"
     "Target: the known target\n"
     "dHz: the circle reading to the target (radians)\n"
     "dOrientation: receives bearing(Station to Target) - dHz in [0, 2 pi)",
     "RC_GM_IDENTICAL_POINTS: the station and the target coincide (raised as a run-time error)",
     "Computes the formula above."},
    {"GM_NormalizeAngle", "Brings an angle into its principal range",
     "dAngle: the angle (radians), replaced by the same direction in [0, 2 pi), or in (-pi, pi] when signed\n"
     "lSigned: True for the signed range",
     "RC_GM_INV_INPUT: an angle that is no finite number (raised as a run-time error)",
     "Computes the remainder of a division by 2 pi."},
    {"GM_AngleDiff", "The difference of two angles",
     "dAngle1: first angle (radians)\n"
     "dAngle2: second angle (radians)\n"
     "dDiff: receives dAngle2 - dAngle1 in (-pi, pi]: the turn from the first to the second, clockwise positive",
     "RC_GM_INV_INPUT: an angle that is no finite number (raised as a run-time error)",
     "Computes the formula above."},
    {"GM_ConvertAngle", "Converts an angle between units",
     "dValue: the angle in the first unit\n"
     "iFromUnit: its unit: GM_ANG_RAD (2 pi a circle), GM_ANG_GON (400), GM_ANG_DEG (360, decimal degrees) or "
     "GM_ANG_MIL (6400)\n"
     "iToUnit: the unit wanted\n"
     "dResult: receives dValue / circle(from) * circle(to)",
     "RC_IVPARAM: a unit that is none of these (raised as a run-time error)",
     "Computes the formula above."},
    {"GM_ConvertDistance", "Converts a distance between units",
     "dValue: the distance in the first unit\n"
     "iFromUnit: its unit: GM_UNIT_METER, GM_UNIT_US_FEET (1200 / 3937 m), GM_UNIT_INT_FEET (0.3048 m) or "
     "GM_UNIT_MILLIMETER\n"
     "iToUnit: the unit wanted\n"
     "dResult: receives the distance in that unit",
     "RC_IVPARAM: a unit that is none of these (raised as a run-time error)",
     "Multiplies by the metres of the first unit and divides by those of the second."},
    {"GM_CalcMidPoint", "The point midway between two points",
     "Point1: first point\n"
     "Point2: second point\n"
     "MidPoint: receives the mean of the coordinates; its height the mean of the heights when both are valid",
     "",
     "Computes the means."},
    {"GM_CalcSlope", "The slope between two points",
     "Point1: first point\n"
     "Point2: second point\n"
     "dSlope: receives (H2 - H1) / horizontal distance, a ratio (0.05 is 5 %)\n"
     "ReturnCode: the result",
     "RC_OK: computed\n"
     "RC_GM_INV_INPUT: a height is not valid\n"
     "RC_GM_IDENTICAL_POINTS: the points have the same easting and northing",
     "Computes the formula above."},
    {"GM_CalcRemoteHeight", "Height of a point that cannot hold a reflector (remote height)",
     "dHorizDist: horizontal distance to the vertical through both points (metres)\n"
     "dV1: zenith angle to the base point, where the reflector stands (radians)\n"
     "dV2: zenith angle to the remote point above it (radians)\n"
     "dHeight: receives the height of the remote point above the base point: dHorizDist (cot V2 - cot V1)",
     "RC_GM_INV_INPUT: a zenith angle of 0 or pi (straight up or down), or a value that is no finite number (raised as "
     "a run-time error)",
     "Computes the formula above."},
    {"GM_CalcTieDistance", "Distances between two points (tie distance)",
     "Point1: first point\n"
     "Point2: second point\n"
     "dHorizDist: receives the horizontal distance (metres)\n"
     "dSlopeDist: receives sqrt(horizontal^2 + dh^2) (metres)\n"
     "dHeightDiff: receives H2 - H1, 0 when a height is not valid (metres)",
     "",
     "Computes the formulas above."},
    {"GM_CopyPoint", "Copies a point with its accuracy",
     "Source: the point\n"
     "Target: receives every field of it, the accuracy matrix included",
     "",
     "Copies the record."},
};

}  // namespace

// A separate accessor from FileRoutineDocs, so each group's rows are reached through their own
// function. Both arrays are named kRows but live in different anonymous namespaces, so neither
// clashes with the other. The returned read-only view refers to static storage and stays valid for
// the program's whole run.
std::span<const RoutineDocRow> GeometryRoutineDocs() { return kRows; }
