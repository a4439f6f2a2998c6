#pragma once

#include <cstddef>
#include <string_view>

namespace pw {

// The deepest nesting of elements in an HTML or XHTML text, as far as its
// tags tell (an estimate read from the tags alone, before any parser builds
// a tree): a start tag opens a level unless it closes itself or names a void
// element; an end tag closes one. Elements whose end tag HTML lets one omit
// (p, li, td and the like) are not counted, since a parser closes them
// rather than nesting them. Comments, declarations, processing instructions
// and CDATA sections are skipped. Stops counting once `limit` is passed.
std::size_t markup_depth(std::string_view text, std::size_t limit);

}  // namespace pw
