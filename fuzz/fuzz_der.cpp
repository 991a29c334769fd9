// Fuzz target: the base64 and DER reading that indexes trusted roots without parsing them.
//
// Input: any bytes, read both as the text of a PEM body and as a DER certificate. Base64 that
// decodes must encode back to the same bytes; a subject found in a DER input must be one whole
// element lying inside it, starting with a SEQUENCE tag.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "http/der.h"

namespace {

using gvo::fuzz::check;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);

  if (std::optional<std::string> bytes = gvo::http::decodeBase64(input)) {
    std::string text;
    gvo::http::appendBase64Lines(text, *bytes);
    check(gvo::http::decodeBase64(text) == bytes, "base64 reads back what it wrote", input, text);
  }

  if (std::optional<std::string_view> subject = gvo::http::certificateSubject(input)) {
    const char* begin = input.data();
    const char* end = begin + input.size();
    check(subject->data() >= begin && subject->data() + subject->size() <= end,
          "the subject lies inside the certificate", input);
    check(subject->size() >= 2 && static_cast<unsigned char>((*subject)[0]) == 0x30,
          "the subject is a SEQUENCE", input);
  }
  return 0;
}
