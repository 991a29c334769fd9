#pragma once
// Streaming gzip decoding of reply bodies with the system's zlib, loaded on first use.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "base/expected.h"

namespace gvo::http {

/// Decodes a gzip stream (one or more members) fed to it in pieces.
class GzipDecoder {
 public:
  /// A decoder ready for the first byte; the error reads "cannot load libz.so.1: why".
  static base::Expected<GzipDecoder> create();

  /// Releases the zlib stream.
  ~GzipDecoder();
  /// Takes over another decoder's stream and position.
  GzipDecoder(GzipDecoder&&) noexcept;
  /// Releases this stream and takes over the other's.
  GzipDecoder& operator=(GzipDecoder&&) noexcept;
  GzipDecoder(const GzipDecoder&) = delete;
  GzipDecoder& operator=(const GzipDecoder&) = delete;

  /// Decodes input and appends the result to out, stopping early once out holds more than
  /// maxOut bytes; the error is the bare cause, such as "gzip: invalid header".
  base::Status feed(std::string_view input, std::string& out, std::size_t maxOut);

  /// Checks that the input ended at the end of a member ("unexpected EOF" if not); input that
  /// was empty altogether decodes to nothing.
  base::Status finish() const;

 private:
  struct State;
  explicit GzipDecoder(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace gvo::http
