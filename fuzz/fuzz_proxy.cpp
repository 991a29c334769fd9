// Fuzz target: the proxy choice and its NO_PROXY matcher.
//
// Input: NUL-separated words: HTTP_PROXY, HTTPS_PROXY, NO_PROXY, a target URL, then a host and
// a port to match directly; a seventh word, whatever it holds, stands for REQUEST_METHOD being
// set. The matcher must never crash, loopback must always bypass, a "*" entry must bypass
// everything, host names must match the name entries as a model of the suffix and leading-dot
// rules says, a chosen proxy must be a URL in form, and a refused setting must not show its
// password.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/quote.h"
#include "fuzz/fuzz_support.h"
#include "http/proxy.h"
#include "http/redact.h"
#include "http/url.h"

namespace {

using gvo::fuzz::check;
using gvo::fuzz::hasControlByte;

std::string_view trim(std::string_view s) {
  constexpr std::string_view kBlank = " \t\n\v\f\r";
  std::size_t b = s.find_first_not_of(kBlank);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(kBlank) - b + 1);
}

bool hasStarEntry(std::string_view list) {
  for (;;) {
    std::size_t comma = list.find(',');
    if (trim(list.substr(0, comma)) == "*") return true;
    if (comma == std::string_view::npos) return false;
    list.remove_prefix(comma + 1);
  }
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// A host name as the model knows it: letters, digits, "-" and ".", with at least one letter,
// so that it is neither an IP address nor "localhost".
bool modelHost(std::string_view host) {
  bool letter = false;
  for (char c : host) {
    const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    letter = letter || alpha;
    if (!alpha && !(c >= '0' && c <= '9') && c != '-' && c != '.') return false;
  }
  return letter && lower(host) != "localhost";
}

// The model of one name entry, already trimmed and lower-cased, or nullopt when it is no plain
// name (an IP, a CIDR range, a port, or other bytes): "*" matches everything, "*.x" and ".x"
// the subdomains of x, and "x" itself and its subdomains.
std::optional<bool> modelEntryMatches(const std::string& entry, const std::string& host) {
  if (entry == "*") return true;
  std::string_view name = entry;
  const bool star = name.starts_with("*.");
  if (star) name.remove_prefix(1);
  if (!modelHost(name.starts_with(".") ? name.substr(1) : name) &&
      !(name.starts_with(".") && name.size() == 1)) {
    return std::nullopt;
  }
  if (name.starts_with(".")) return host.ends_with(name);
  return host == name || host.ends_with("." + std::string(name));
}

// Whether the model says the list lets host through: true or false when every entry is
// modelled, else true if a modelled entry matches and nullopt if none does.
std::optional<bool> modelBypasses(std::string_view list, std::string_view hostText) {
  const std::string host = lower(hostText);
  bool unknown = false;
  for (;;) {
    std::size_t comma = list.find(',');
    const std::string entry = lower(trim(list.substr(0, comma)));
    if (!entry.empty()) {
      std::optional<bool> m = modelEntryMatches(entry, host);
      if (m && *m) return true;
      unknown = unknown || !m;
    }
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  if (unknown) return std::nullopt;
  return false;
}

// Whether value starts with a scheme and "://"; a setting without one is read with "http://" in
// front.
bool startsWithScheme(std::string_view value) {
  std::size_t sep = value.find("://");
  if (sep == std::string_view::npos || sep == 0) return false;
  for (std::size_t i = 0; i < sep; ++i) {
    const char c = value[i];
    const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const bool other = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    if (!alpha && (i == 0 || !other)) return false;
  }
  return true;
}

// What an error about a proxy setting may not show: the password of value as the setting is
// read, escaped as an error quotes it, when it is long enough to tell and stands nowhere else in
// the value, raw or escaped.
std::string passwordOf(const std::string& value) {
  const std::string text = startsWithScheme(value) ? value : "http://" + value;
  std::optional<gvo::http::PasswordSpan> span = gvo::http::findPassword(text);
  if (!span) return "";
  std::string pw = text.substr(span->begin, span->end - span->begin);
  const std::string rest = text.substr(0, span->begin) + text.substr(span->end);
  if (pw.size() < 4 || pw.find('*') != std::string::npos || rest.find(pw) != std::string::npos) {
    return "";
  }
  return gvo::fuzz::escapedPassword(pw, rest);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> w = gvo::fuzz::splitOnNul(data, size);
  w.resize(w.size() < 6 ? 6 : w.size());
  const bool cgi = w.size() > 6;
  const gvo::http::ProxySelector selector(w[0], w[1], w[2], cgi);

  const bool all = hasStarEntry(w[2]);
  const bool direct = selector.bypasses(w[4], w[5]);
  check(!all || direct, "a \"*\" entry bypasses every host", w[2], w[4]);
  check(selector.bypasses("localhost", w[5]), "localhost always bypasses", w[2], w[5]);
  check(selector.bypasses("127.0.0.1", w[5]) && selector.bypasses("::1", w[5]),
        "loopback addresses always bypass", w[2], w[5]);
  if (modelHost(w[4])) {
    std::optional<bool> model = modelBypasses(w[2], w[4]);
    if (model) {
      check(direct == *model,
            *model ? "a matching name entry bypasses" : "no matching name entry, no bypass", w[2],
            w[4]);
    }
  }

  gvo::base::Expected<gvo::http::url::Url> target = gvo::http::url::parse(w[3]);
  if (!target) return 0;
  (void)selector.bypasses(gvo::http::url::hostname(*target), gvo::http::url::port(*target));
  gvo::base::Expected<std::optional<gvo::http::Proxy>> proxy = selector.select(*target);
  if (!proxy) {
    check(!proxy.error().text.empty(), "a refused proxy has a reason", w[3]);
    const std::string& value = target->scheme == "https" ? w[1] : w[0];
    const std::string pw = passwordOf(value);
    check(pw.empty() || !gvo::fuzz::quotedPartsHold(proxy.error().text, pw),
          "a refused proxy setting never shows its password", value, proxy.error().text);
    return 0;
  }
  if (*proxy) {
    const gvo::http::Proxy& p = **proxy;
    check(target->scheme == "http" || target->scheme == "https",
          "only http and https requests use a proxy", w[3], p.host);
    check(!p.scheme.empty() && !p.host.empty() && !p.port.empty() && !hasControlByte(p.host),
          "a chosen proxy has a scheme, a host without raw control bytes and a port", w[3], p.host);
    check(!all, "a \"*\" entry never leaves a proxy in use", w[2], p.host);
    const std::string host = gvo::http::url::hostname(*target);
    check(host != "localhost", "requests to localhost never use a proxy", w[3], p.host);
  }
  return 0;
}
