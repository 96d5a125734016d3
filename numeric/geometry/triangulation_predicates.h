// Orientation and circle tests with exact signs: a floating-point filter
// decides when its error bound allows, exact expansion arithmetic otherwise.
#pragma once

// Positive when c lies left of the directed line a -> b (a, b, c counter-
// clockwise), negative when right, 0 when the three are collinear.
double orient2d(const double* a, const double* b, const double* c);

// Positive when d lies inside the circle through a, b, c (given counter-
// clockwise), negative outside, 0 on it.
double incircle(const double* a, const double* b, const double* c, const double* d);

// The determinant of the rows a - d, b - d, c - d: positive when d lies below
// the plane through a, b, c (a, b, c counter-clockwise seen from above).
double orient3d(const double* a, const double* b, const double* c, const double* d);

// The determinant of the rows p, q, r (three vectors from the origin).
double determinant3(const double* p, const double* q, const double* r);
