// A small generated picture for an account or viewer, so that avatar URLs in
// the replies lead to a real image (row 17 of the service API table).
#pragma once

#include <string>

namespace vorna {

// A 64 x 64 RGB PNG: a disc on a background, both coloured from the id.
std::string avatar_png(const std::string& id);

}  // namespace vorna
