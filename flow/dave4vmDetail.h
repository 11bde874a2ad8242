// The two stages of the velocity fit that the tests check on their own: the time-centred fields
// with their derivatives, and the solution of one window's 9 x 9 system. Not part of the
// module's interface.
#pragma once

#include <cstddef>
#include <vector>

#include "flow/dave4vm.h"

/// The fields of the fit on the nx by ny grid, [j * nx + i]. At a bad pixel every field is 0.
struct dave4vmFields {
  std::vector<double> Bzx; ///< dBz/dx of the time-centred bz (field per km)
  std::vector<double> Bzy; ///< dBz/dy
  std::vector<double> Bz;  ///< time-centred bz
  std::vector<double> Bx;  ///< time-centred bx
  std::vector<double> By;  ///< time-centred by
  std::vector<double> D;   ///< dBx/dx + dBy/dy of the time-centred field
  std::vector<double> Bzt; ///< (bz(t2) - bz(t1)) / dt (field per s)
  /// 1 where a field is undefined: within 2 pixels of an edge, or any of the above not finite.
  std::vector<unsigned char> bad;
};

/// The fields of the two frames, rows shared among team threads; sizes and arguments are the
/// caller's to check.
dave4vmFields prepareFields(const magnetogram& first, const magnetogram& second, int nx, int ny,
                            double dx, double dy, double dt, int team);

/// Solves M p = -b for one window (M symmetric, all 81 entries given). Returns false, leaving p
/// unset, when the window is unsolved: trace(M) not finite or not above traceFloor, a diagonal
/// entry not positive, a pivot of the equilibrated M at or below pivotFloor of the first, or a
/// solution that is not finite.
bool solveWindow(const double (&M)[9][9], const double (&b)[9], double (&p)[9]);
