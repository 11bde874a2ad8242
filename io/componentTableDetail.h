// Inside the component-table reader, for its tests: the conversion of one table line.
#pragma once

#include <sstream>
#include <string>

/// The value of one table line, as formatted extraction of a double from the line's text gives
/// it: the first number (leading blanks skipped), 0.0 when the text does not start with one;
/// a blank line leaves value unchanged and returns false. parser is scratch space for the rare
/// lines that need the stream itself.
bool extractValue(const std::string& line, double& value, std::istringstream& parser);
