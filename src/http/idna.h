#pragma once
// International host names in their ASCII form ("xn--" labels), whatever the process locale.

#include <string>
#include <string_view>

#include "base/expected.h"

namespace gvo::http {

/// The host field of a URL (a name or an IPv6 literal in brackets, maybe with ":port") with a
/// name that holds non-ASCII bytes (UTF-8) converted to its ASCII form by IDNA, as name
/// lookup, TLS and the Host header need it; an ASCII host comes back as it is, without
/// loading anything. The conversion loads libidn2.so.0 on first use; the error is the cause
/// `invalid international host name "NAME": REASON`, or the library's load error.
base::Expected<std::string> toAsciiHost(std::string_view hostField);

}  // namespace gvo::http
