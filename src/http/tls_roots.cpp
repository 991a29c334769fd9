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

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "sys/directory.h"
#include "sys/environment.h"
#include "sys/file_system.h"
#include "sys/shared_library.h"

namespace gvo::http {
namespace {

// The few libcrypto functions needed to pick certificates out of PEM text.
struct Crypto {
  BIO* (*bioNewMemBuf)(const void* buf, int len) = nullptr;
  int (*bioFree)(BIO* bio) = nullptr;
  X509* (*pemReadBioX509)(BIO* bio, X509** out, pem_password_cb* cb, void* u) = nullptr;
  void (*x509Free)(X509* cert) = nullptr;
  int (*i2dX509)(const X509* cert, unsigned char** out) = nullptr;
  void (*errClearError)() = nullptr;
  X509_STORE* (*storeNew)() = nullptr;
  void (*storeFree)(X509_STORE* store) = nullptr;
  int (*storeAddCert)(X509_STORE* store, X509* cert) = nullptr;
  int (*storeSetFlags)(X509_STORE* store, unsigned long flags) = nullptr;
};

// libcrypto is already mapped by libcurl; opening it by soname just finds that copy.
base::Expected<const Crypto*> loadCrypto() {
  static const base::Expected<sys::LoadedTable<Crypto>> loaded =
      sys::loadTable<Crypto>("libcrypto.so.3", [](const sys::SharedLibrary& lib, Crypto& c) {
        return base::firstError(
            {lib.resolve("BIO_new_mem_buf", c.bioNewMemBuf), lib.resolve("BIO_free", c.bioFree),
             lib.resolve("PEM_read_bio_X509", c.pemReadBioX509),
             lib.resolve("X509_free", c.x509Free), lib.resolve("i2d_X509", c.i2dX509),
             lib.resolve("ERR_clear_error", c.errClearError),
             lib.resolve("X509_STORE_new", c.storeNew), lib.resolve("X509_STORE_free", c.storeFree),
             lib.resolve("X509_STORE_add_cert", c.storeAddCert),
             lib.resolve("X509_STORE_set_flags", c.storeSetFlags)});
      });
  if (!loaded) return loaded.error();
  return &loaded->table;
}

struct BioFree {
  const Crypto* crypto;
  void operator()(BIO* b) const { crypto->bioFree(b); }
};
struct X509Free {
  const Crypto* crypto;
  void operator()(X509* x) const { crypto->x509Free(x); }
};
using BioPtr = std::unique_ptr<BIO, BioFree>;
using X509Ptr = std::unique_ptr<X509, X509Free>;

// Each file is read once even when it is reached under several names, as the bundle in
// /etc/ssl/certs and the per-certificate links there often are.
class FileReader {
 public:
  std::optional<std::string> read(const std::string& path) {
    std::optional<sys::FileIdentity> id = sys::regularFileIdentity(path);
    if (!id) return std::nullopt;
    if (!seen_.insert(*id).second) return std::string();
    return sys::readWholeFile(path);
  }

 private:
  std::set<sys::FileIdentity> seen_;
};

// The hashed names that c_rehash adds point at a file in the same directory, which is read
// under its own name anyway; links elsewhere are followed.
bool isSameDirSymlink(const std::string& path) {
  std::optional<std::string> target = sys::readLink(path);
  return target && !target->empty() && target->find('/') == std::string::npos;
}

std::vector<std::string> filesIn(const std::string& dir) {
  std::vector<std::string> names;
  sys::forEachEntry(dir, [&](const sys::DirectoryEntry& e) { names.emplace_back(e.name()); });
  std::sort(names.begin(), names.end());
  std::vector<std::string> paths;
  for (const std::string& name : names) {
    std::string path = dir + "/" + name;
    if (!isSameDirSymlink(path)) paths.push_back(std::move(path));
  }
  return paths;
}

void appendBase64Lines(std::string& out, const unsigned char* data, std::size_t n) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::size_t lineLength = 0;
  auto put = [&](char c) {
    out += c;
    if (++lineLength == 64) {
      out += '\n';
      lineLength = 0;
    }
  };
  for (std::size_t i = 0; i < n; i += 3) {
    unsigned v = static_cast<unsigned>(data[i]) << 16;
    if (i + 1 < n) v |= static_cast<unsigned>(data[i + 1]) << 8;
    if (i + 2 < n) v |= data[i + 2];
    put(kAlphabet[(v >> 18) & 63]);
    put(kAlphabet[(v >> 12) & 63]);
    put(i + 1 < n ? kAlphabet[(v >> 6) & 63] : '=');
    put(i + 2 < n ? kAlphabet[v & 63] : '=');
  }
  if (lineLength != 0) out += '\n';
}

class RootCollector {
 public:
  explicit RootCollector(const Crypto* crypto) : crypto_(crypto) {
    if (X509_STORE* store = crypto->storeNew()) {
      const Crypto* c = crypto;
      roots_.store =
          std::shared_ptr<void>(store, [c](void* p) { c->storeFree(static_cast<X509_STORE*>(p)); });
      // Any of the roots may anchor a chain, intermediates included, as libcurl's own store
      // set-up allows.
      crypto->storeSetFlags(store, X509_V_FLAG_PARTIAL_CHAIN);
    }
  }

  // Takes each "CERTIFICATE" block of text; other PEM blocks and anything between are skipped.
  void addPem(std::string_view text) {
    static constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
    static constexpr std::string_view kEnd = "-----END CERTIFICATE-----";
    for (std::size_t pos = 0; (pos = text.find(kBegin, pos)) != std::string_view::npos;) {
      std::size_t end = text.find(kEnd, pos + kBegin.size());
      if (end == std::string_view::npos) break;
      std::string_view block = text.substr(pos, end + kEnd.size() - pos);
      pos = end + kEnd.size();
      // The system bundle repeats the per-certificate files word for word; parsing is what
      // costs, so a block seen before is dropped before it.
      if (seenBlocks_.insert(std::string(block)).second) addBlock(block);
    }
    // Don't leave parse errors behind for libcurl's TLS code to pick up later.
    crypto_->errClearError();
  }

  TrustedRoots take() { return std::move(roots_); }

 private:
  void addBlock(std::string_view block) {
    if (block.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return;
    BioPtr bio(crypto_->bioNewMemBuf(block.data(), static_cast<int>(block.size())), {crypto_});
    if (!bio) return;
    X509Ptr cert(crypto_->pemReadBioX509(bio.get(), nullptr, nullptr, nullptr), {crypto_});
    if (cert) add(cert.get());
  }

  void add(X509* cert) {
    int n = crypto_->i2dX509(cert, nullptr);
    if (n <= 0) return;
    std::string key(static_cast<std::size_t>(n), '\0');
    // With a buffer given, i2d writes into it instead of allocating one of its own.
    auto* out = reinterpret_cast<unsigned char*>(key.data());
    if (crypto_->i2dX509(cert, &out) != n) return;
    if (!seen_.insert(key).second) return;
    if (roots_.store) crypto_->storeAddCert(static_cast<X509_STORE*>(roots_.store.get()), cert);
    roots_.pem += "-----BEGIN CERTIFICATE-----\n";
    appendBase64Lines(roots_.pem, reinterpret_cast<const unsigned char*>(key.data()), key.size());
    roots_.pem += "-----END CERTIFICATE-----\n";
    ++roots_.count;
  }

  const Crypto* crypto_;
  std::unordered_set<std::string> seenBlocks_;
  std::unordered_set<std::string> seen_;  // DER forms
  TrustedRoots roots_;
};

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
  const std::string_view dirs = sys::environmentValue("SSL_CERT_DIR");
  if (!dirs.empty()) {
    s.dirs = splitDirs(dirs);
  } else {
    s.dirs = {"/etc/ssl/certs", "/etc/pki/tls/certs"};
  }
  return s;
}

base::Expected<TrustedRoots> loadTrustedRoots(const RootSources& sources) {
  base::Expected<const Crypto*> crypto = loadCrypto();
  if (!crypto) return crypto.error();
  RootCollector roots(*crypto);
  FileReader files;
  for (const std::string& file : sources.files) {
    if (std::optional<std::string> data = files.read(file)) {
      roots.addPem(*data);
      break;
    }
  }
  for (const std::string& dir : sources.dirs) {
    for (const std::string& path : filesIn(dir)) {
      if (std::optional<std::string> data = files.read(path)) roots.addPem(*data);
    }
  }
  return roots.take();
}

}  // namespace gvo::http
