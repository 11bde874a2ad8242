// The reference sweep, as the programs have always run it: one OpenMP region, static blocks of
// rows, a windingKernel per footpoint on the worker's stack, a private list per thread merged
// once under the region's one critical section.
#pragma once

#include <functional>
#include <vector>

#include "engine/windingSweep.h"
#include "kernel/windingKernel.h"

/// Evaluates one footpoint's record with a fresh kernel.
using footpointEvaluator =
    std::function<std::vector<double>(const windingKernel& kernel, int& i, int& j)>;

/// Runs evaluate for every footpoint, with a kernel of the geometry and of options.exclude, and
/// places each record at its footpoint's position.
recordTable sweepLiteral(int width, const sweepGeometry& geometry, const sweepOptions& options,
                         const footpointEvaluator& evaluate);
