#pragma once

#include <string>
#include <string_view>

namespace pw {

// Lower-cases every code point of a UTF-8 string (simple Unicode mapping).
// Bytes that are not valid UTF-8 are kept as they are.
std::string to_lower_utf8(std::string_view text);

}  // namespace pw

namespace pw {

// Decodes %XX escapes (a '+' stays a '+'); malformed escapes are kept as they are.
std::string percent_decode(std::string_view text);

}  // namespace pw

namespace pw {

// Full Unicode case folding ("Straße" -> "strasse").
std::string casefold_utf8(std::string_view text);

// Removes Unicode white space (as str.isspace counts it: separators, tabs,
// line breaks, U+3000 and the like) from both ends.
std::string_view trim_unicode(std::string_view text);

// Number of code points in UTF-8 text (invalid bytes count one each).
std::size_t count_code_points(std::string_view text);

}  // namespace pw

namespace pw {

// How many bytes at the end of `bytes` begin a UTF-8 sequence that the end
// cuts short (0 to 3): a reader of blocks keeps them for the next block, so
// that decoding block by block gives what decoding the whole would.
std::size_t incomplete_utf8_tail(std::string_view bytes);

// Decodes bytes as UTF-8, replacing each ill-formed sequence (its maximal
// valid prefix, as the Unicode standard recommends) by U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);

}  // namespace pw
