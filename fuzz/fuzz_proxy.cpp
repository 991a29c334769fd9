// Fuzz target: the proxy choice and its NO_PROXY matcher.
//
// Input: NUL-separated words: HTTP_PROXY, HTTPS_PROXY, NO_PROXY, a target URL, then a host and
// a port to match directly; a seventh word, whatever it holds, stands for REQUEST_METHOD being
// set. The matcher must never crash, loopback must always bypass, a "*" entry must bypass
// everything, and a chosen proxy must be a URL in form.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "http/proxy.h"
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

  gvo::base::Expected<gvo::http::url::Url> target = gvo::http::url::parse(w[3]);
  if (!target) return 0;
  (void)selector.bypasses(gvo::http::url::hostname(*target), gvo::http::url::port(*target));
  gvo::base::Expected<std::optional<gvo::http::Proxy>> proxy = selector.select(*target);
  if (!proxy) {
    check(!proxy.error().text.empty(), "a refused proxy has a reason", w[3]);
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
