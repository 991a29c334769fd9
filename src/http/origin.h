#pragma once
// What a request may carry from the URLs before it: credentials stay with the scheme, host and
// port they were given for, and the Referer names the previous URL without its secrets.

#include <string>

#include "http/url.h"

namespace gvo::http {

/// Whether a and b have the same scheme, host (ASCII case ignored) and port, the scheme's
/// default port standing in where none is written.
bool sameOrigin(const url::Url& a, const url::Url& b);

/// The URL whose user name and password a request to u sends: u's own, else those of original
/// (the URL the download started from) when u has its origin; nullptr when none may be sent.
const url::Url* credentialsFor(const url::Url& u, const url::Url& original);

/// The Referer a request to next carries after a request to previous: previous without user
/// name, password and fragment; "" from an https URL to an http one.
std::string refererFor(const url::Url& previous, const url::Url& next);

}  // namespace gvo::http
