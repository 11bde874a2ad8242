// Inside the component-table reader, for its tests: the conversion of one table line.
#pragma once

#include <functional>
#include <iosfwd>
#include <sstream>
#include <string>

#include "coords/coordKit.h"

/// What one table line held.
enum class lineKind {
  blank,      ///< nothing but blanks: the value is left as it was
  plain,      ///< one decimal number in the range of doubles, with nothing but blanks around it
  other,      ///< anything else: text that is not a number, or more after the first number
  outOfRange, ///< a decimal number beyond the range of doubles (read as the largest double or 0)
};

/// The value of one table line, as formatted extraction of a double from the line's text gives
/// it: the first number (leading blanks skipped), 0.0 when the text does not start with one;
/// a blank line leaves value unchanged. Returns what the line held. parser is scratch space for
/// the rare lines that need the stream itself.
lineKind extractValue(const std::string& line, double& value, std::istringstream& parser);

/// Bytes a range of a table file holds at least when the file is read in ranges.
constexpr long long minRangedBytes = 4 << 20;

/// readComponentTable with ranges of at least smallestRange bytes (of a file of at least two),
/// for tests that read small files in many ranges.
componentTable readTableInRanges(const std::string& path, const std::string& label, int nx, int ny,
                                 std::ostream& console, std::ostream& warnings,
                                 const std::function<void()>& afterOpen, int threads,
                                 long long smallestRange);
