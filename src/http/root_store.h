#pragma once
// A certificate store for TLS verification that holds its roots as unparsed DER and parses a
// root only when the verifier asks for certificates of its subject.

#include <memory>
#include <string>
#include <vector>

#include "base/expected.h"

namespace gvo::http {

/// One root: its DER encoding and the DER encoding of its subject name within it.
struct RootCertificate {
  std::string der;          ///< the whole certificate
  std::size_t subjectAt;    ///< where the subject name starts in der
  std::size_t subjectSize;  ///< how long it is
};

/// Makes an OpenSSL X509_STORE (as void*, to keep OpenSSL's types out of this header) that finds
/// roots by subject: first by the exact DER of the name asked for, then, should that miss, by
/// OpenSSL's own comparison of names. A chain may end at any of the roots, intermediates
/// included. The store owns roots and frees everything when the last pointer goes.
base::Expected<std::shared_ptr<void>> makeRootStore(std::vector<RootCertificate> roots);

}  // namespace gvo::http
