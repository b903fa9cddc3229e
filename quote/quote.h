// Text that comes from outside (a file's contents, a file name, an argument)
// as a message may show it: a crafted file must not be able to send the
// terminal escape sequences, nor fill it with pages of text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vark {

// The most bytes of outside text a message shows by default.
constexpr std::size_t shown_bytes = 80;

// `text` made safe to print: valid UTF-8 and printable characters as they
// are; control characters (C0, DEL and C1), characters that reorder a line
// (U+2028, U+2029, U+202A-U+202E, U+2066-U+2069) and bytes that are not
// UTF-8 written as escapes (\n, \t, \r, \x1B, \u009B); text longer than
// `most` bytes cut at a character and followed by "... (N bytes)".
std::string shown(std::string_view text, std::size_t most = shown_bytes);

// The length of the UTF-8 character at text[at] (at < text.size()), or 0
// when the bytes there are none (overlong, a surrogate, past U+10FFFF, cut
// short, a stray continuation byte).
std::size_t utf8_length_at(std::string_view text, std::size_t at);

// shown(text, most) between two `mark`s: 'text'.
std::string quoted(std::string_view text, char mark = '\'', std::size_t most = shown_bytes);

}  // namespace vark
