#pragma once
// The trusted root certificates for HTTPS, gathered from the system's usual places (or the ones
// named by SSL_CERT_FILE and SSL_CERT_DIR) and parsed with the OpenSSL that libcurl uses.

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "base/expected.h"

namespace gvo::http {

/// Where roots are read from: the first readable of files, plus every file in each of dirs.
struct RootSources {
  std::vector<std::string> files;  ///< candidates in order; only the first readable one counts
  std::vector<std::string> dirs;   ///< directories whose files are all read
};

/// The default bundle files and directories, replaced by $SSL_CERT_FILE (a single file) and
/// $SSL_CERT_DIR (colon-separated directories) when those are set and not empty.
RootSources rootSourcesFromEnvironment();

/// A set of root certificates, each certificate once, as one PEM text and already parsed.
struct TrustedRoots {
  std::string pem;        ///< the certificates re-encoded as "CERTIFICATE" PEM blocks
  std::size_t count = 0;  ///< how many certificates pem holds
  /// The same certificates in an OpenSSL X509_STORE, shared by every TLS connection of the run
  /// so that they are parsed once; accepts chains that end at any of them, as the PEM form does.
  std::shared_ptr<void> store;
};

/// Reads and parses the sources: unreadable files, entries that are not certificates and
/// malformed certificates are skipped; fails only when libcrypto.so.3 can't be loaded.
base::Expected<TrustedRoots> loadTrustedRoots(const RootSources& sources);

}  // namespace gvo::http
