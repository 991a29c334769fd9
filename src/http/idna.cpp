#include "http/idna.h"

#include <cstdint>

#include "base/quote.h"
#include "sys/shared_library.h"

namespace gvo::http {
namespace {

// The part of libidn2's interface (soname libidn2.so.0, a dependency of libcurl) used here,
// declared by hand so that the build needs no headers of it: the functions, the flags and the
// one result code, as the library documents them.
constexpr int kIdn2Ok = 0;
constexpr int kIdn2Disallowed = -304;
constexpr int kIdn2NfcInput = 1;
constexpr int kIdn2Transitional = 4;
constexpr int kIdn2NonTransitional = 8;

struct Idn2 {
  int (*lookupU8)(const std::uint8_t* src, std::uint8_t** lookupname, int flags) = nullptr;
  const char* (*strerror)(int rc) = nullptr;
  void (*free)(void* ptr) = nullptr;
};

base::Expected<const Idn2*> loadIdn2() {
  static const base::Expected<sys::LoadedTable<Idn2>> loaded =
      sys::loadTable<Idn2>("libidn2.so.0", [](const sys::SharedLibrary& lib, Idn2& t) {
        return base::firstError({lib.resolve("idn2_lookup_u8", t.lookupU8),
                                 lib.resolve("idn2_strerror", t.strerror),
                                 lib.resolve("idn2_free", t.free)});
      });
  if (!loaded) return loaded.error();
  return &loaded->table;
}

bool isAscii(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

base::Expected<std::string> convertName(std::string_view name) {
  base::Expected<const Idn2*> idn = loadIdn2();
  if (!idn) return idn.error();
  const std::string input(name);  // the library wants a NUL-terminated string
  auto lookup = [&](int flags, std::string& out) {
    std::uint8_t* ascii = nullptr;
    int rc = (*idn)->lookupU8(reinterpret_cast<const std::uint8_t*>(input.c_str()), &ascii,
                              flags | kIdn2NfcInput);
    if (rc == kIdn2Ok) out = reinterpret_cast<const char*>(ascii);
    if (ascii != nullptr) (*idn)->free(ascii);
    return rc;
  };
  std::string out;
  int rc = lookup(kIdn2NonTransitional, out);
  // Names with characters that IDNA2008 disallows but the transitional mapping takes (such as
  // "ß" written for "ss") still resolve the way browsers resolve them.
  if (rc == kIdn2Disallowed) rc = lookup(kIdn2Transitional, out);
  if (rc != kIdn2Ok) {
    return base::Error{"invalid international host name " + base::quote(name) + ": " +
                       (*idn)->strerror(rc)};
  }
  return out;
}

}  // namespace

base::Expected<std::string> toAsciiHost(std::string_view hostField) {
  if (isAscii(hostField)) return std::string(hostField);
  // An IPv6 literal is ASCII by its syntax; whatever else sits in brackets is no name to convert.
  if (hostField.starts_with("[")) return std::string(hostField);
  std::size_t colon = hostField.rfind(':');
  std::string_view name = hostField.substr(0, colon);
  base::Expected<std::string> ascii = convertName(name);
  if (!ascii) return ascii;
  if (colon != std::string_view::npos) *ascii += hostField.substr(colon);
  return ascii;
}

}  // namespace gvo::http
