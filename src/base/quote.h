#pragma once
// Quoting of texts for diagnostics: the text in double quotes, with every byte that could be
// misread or could act on a terminal written as a visible escape.

#include <string>
#include <string_view>

namespace gvo::base {

/// Whether the code point counts as printable: a letter, mark, number, punctuation or symbol, or
/// the ASCII space.
bool isPrintable(char32_t c);

/// Returns s in double quotes with `"` and `\` escaped, \a \b \t \n \v \f \r for bytes 7..13,
/// \xNN for other control bytes, DEL and invalid UTF-8, \uNNNN or \UNNNNNNNN for other
/// non-printable code points, and everything else unchanged.
std::string quote(std::string_view s);

/// Returns s escaped as quote() escapes it but without the quotes, and with `"` left as it is:
/// for showing a text that someone else chose (a server's status text) on a terminal, where a
/// raw control byte could act on the terminal itself.
std::string escapeUnprintable(std::string_view s);

/// Returns the code point c (a single option letter) in single quotes, escaped like quote() but
/// with `'` escaped instead of `"`.
std::string quoteChar(char32_t c);

}  // namespace gvo::base
