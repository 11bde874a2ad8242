// The reference sweep: one OpenMP region whose rows are handed out one at a time, a
// windingKernel per footpoint on the worker's stack, each record written at its footpoint's
// place in the table.
#pragma once

#include <functional>
#include <vector>

#include "engine/windingSweep.h"
#include "kernel/windingKernel.h"

/// Evaluates one footpoint's record with a fresh kernel.
using footpointEvaluator =
    std::function<std::vector<double>(const windingKernel& kernel, int& i, int& j)>;

/// Runs evaluate for every footpoint of the band of target rows of options (sweepTargetRows),
/// with a kernel of the geometry and of options.exclude, and places each record at its
/// footpoint's position in the band's table.
recordTable sweepLiteral(int width, const sweepGeometry& geometry, const sweepOptions& options,
                         const footpointEvaluator& evaluate);
