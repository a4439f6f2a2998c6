#pragma once

#include <string>
#include <string_view>

namespace pw {

// Apertium's programs read and write a stream in which some characters have
// meanings of their own: they are escaped with a backslash, and what must
// come through untouched (line breaks, runs of blanks) travels in
// "superblanks", `[...]`, which the programs pass on as they are.

// A plain text as such a stream. `#` and `*` go in superblanks too: the
// programs put them unescaped before words they do not know, so in the
// answer only the marks are bare. With `placeholders`, the glossary's
// placeholders (`[[0]]`) go in superblanks and come back as they were. The
// stream ends with a blank, so its last word is flushed.
std::string to_apertium_stream(std::string_view text, bool placeholders = false);

// The programs' answer as a plain text: escapes and superblanks undone, the
// marks of unknown words (`*`, `#`, `@`) removed, the blanks of a word the
// translation dropped taken as one, the ends trimmed of blanks.
std::string from_apertium_stream(std::string_view stream);

}  // namespace pw
