/*
 * Builds the run's set of trusted certificates from files and directories, keeping two levels of
 * duplicates out. A file reader drops files already reached under another name, and a collector
 * drops certificates whose DER bytes it has already taken. Sources come from the environment or
 * built-in defaults; their texts pass through the reader into the collector, which finally yields
 * PEM text, a count and a parsed store together. One reader and one collector serve a whole load,
 * so bundle and directories are checked against each other.
 */
#include "http/tls_roots.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "http/der.h"
#include "http/root_store.h"
#include "sys/directory.h"
#include "sys/environment.h"
#include "sys/file_system.h"

namespace gvo::http {
namespace {

// Each file is read once even when it is reached under several names, as the bundle in
// /etc/ssl/certs, the per-certificate links there and the hashed names pointing at those often
// are: what is read is every distinct file.
class FileReader {
 public:
  std::optional<std::string> read(const std::string& path) {
    std::optional<sys::FileIdentity> id = sys::regularFileIdentity(path);
    // The identity is recorded before the read, so a file whose read fails is not tried again
    // under another name.
    if (!id || !seen_.insert(*id).second) return std::nullopt;
    return sys::readWholeFile(path);
  }

  std::optional<std::string> read(const sys::DirectoryEntry& entry) {
    std::optional<sys::FileIdentity> id = entry.regularFileIdentity();
    if (!id || !seen_.insert(*id).second) return std::nullopt;
    return entry.readContent();
  }

 private:
  std::set<sys::FileIdentity> seen_;
};

// Gathers the "CERTIFICATE" blocks of PEM texts; other PEM blocks, anything between blocks,
// blocks that are not base64 or hold no well-formed certificate, and repeats are skipped.
class RootCollector {
 public:
  void addPem(std::string_view text) {
    static constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
    static constexpr std::string_view kEnd = "-----END CERTIFICATE-----";
    for (std::size_t pos = 0; (pos = text.find(kBegin, pos)) != std::string_view::npos;) {
      const std::size_t body = pos + kBegin.size();
      const std::size_t end = text.find(kEnd, body);
      if (end == std::string_view::npos) break;
      // Moving past the end marker before decoding lets each "continue" below go on with the next
      // block.
      pos = end + kEnd.size();
      std::optional<std::string> der = decodeBase64(text.substr(body, end - body));
      if (!der) continue;
      std::optional<std::string_view> subject = certificateSubject(*der);
      // The subject check comes first, so only well-formed certificates are remembered as seen.
      if (!subject || !seen_.insert(*der).second) continue;
      // The subject is a view into the DER string, which is moved away below, so its position is
      // kept as an offset instead.
      const auto at = static_cast<std::size_t>(subject->data() - der->data());
      const std::size_t size = subject->size();
      pem_ += "-----BEGIN CERTIFICATE-----\n";
      appendBase64Lines(pem_, *der);
      pem_ += "-----END CERTIFICATE-----\n";
      roots_.push_back({std::move(*der), at, size});
    }
  }

  // Call once, last: it moves the collected data out. The count is taken before roots_ is moved.
  base::Expected<TrustedRoots> take() {
    TrustedRoots out;
    out.count = roots_.size();
    out.pem = std::move(pem_);
    base::Expected<std::shared_ptr<void>> store = makeRootStore(std::move(roots_));
    if (!store) return store.error();
    out.store = std::move(*store);
    return out;
  }

 private:
  std::unordered_set<std::string> seen_;  // DER forms
  std::vector<RootCertificate> roots_;
  std::string pem_;
};

// Empty pieces are kept: "/a::/b" gives "/a", "" and "/b".
std::vector<std::string> splitDirs(std::string_view list) {
  std::vector<std::string> dirs;
  for (;;) {
    std::size_t colon = list.find(':');
    dirs.emplace_back(list.substr(0, colon));
    if (colon == std::string_view::npos) break;
    list.remove_prefix(colon + 1);
  }
  return dirs;
}

}  // namespace

RootSources rootSourcesFromEnvironment() {
  RootSources s;
  const std::string_view file = sys::environmentValue("SSL_CERT_FILE");
  if (!file.empty()) {
    s.files = {std::string(file)};
  } else {
    s.files = {"/etc/ssl/certs/ca-certificates.crt",
               "/etc/pki/tls/certs/ca-bundle.crt",
               "/etc/ssl/ca-bundle.pem",
               "/etc/pki/tls/cacert.pem",
               "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",
               "/etc/ssl/cert.pem"};
  }
  // Decided separately from the file: with only SSL_CERT_FILE set, the default directories are
  // still read.
  const std::string_view dirs = sys::environmentValue("SSL_CERT_DIR");
  if (!dirs.empty()) {
    s.dirs = splitDirs(dirs);
  } else {
    s.dirs = {"/etc/ssl/certs", "/etc/pki/tls/certs"};
  }
  return s;
}

base::Expected<TrustedRoots> loadTrustedRoots(const RootSources& sources) {
  RootCollector roots;
  FileReader files;
  for (const std::string& file : sources.files) {
    if (std::optional<std::string> data = files.read(file)) {
      roots.addPem(*data);
      // The first file that can be read ends the search, even if it yielded no certificate.
      break;
    }
  }
  for (const std::string& dir : sources.dirs) {
    sys::forEachEntry(dir, [&](const sys::DirectoryEntry& entry) {
      if (std::optional<std::string> data = files.read(entry)) roots.addPem(*data);
    });
  }
  return roots.take();
}

}  // namespace gvo::http
