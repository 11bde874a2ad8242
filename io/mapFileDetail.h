// Inside the map writer, for its tests: the formatting of one number.
#pragma once

#include <cstddef>

/// Formats v as the output stream's general notation with the given significant digits (the
/// stream default is 6; 17 reads back to the same double). Returns the number of characters.
int formatNumber(char* buffer, size_t size, double v, int precision);
