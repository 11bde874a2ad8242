/*
 * Arithmetic on three doubles, where each operator builds a new point from its operands, so
 * chained expressions leave every input as it was.
 */
#include "coords/coordKit.h"

point::point(double xv, double yv, double zv) : x(xv), y(yv), z(zv) {}

point::point() : x(0.0), y(0.0), z(0.0) {}

point point::operator+(point other) const { return point(x + other.x, y + other.y, z + other.z); }

point point::operator-(point other) const { return point(x - other.x, y - other.y, z - other.z); }

point point::operator*(double s) const { return point(x * s, y * s, z * s); }

point point::operator/(double s) const { return point(x / s, y / s, z / s); }
