#include "http/root_store.h"

#include <map>
#include <string_view>
#include <utility>

#include <openssl/err.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include "sys/shared_library.h"

namespace gvo::http {
namespace {

// The libcrypto functions the store uses; libcrypto is mapped by libcurl already, and opening
// it by soname finds that copy.
struct Crypto {
  X509_STORE* (*storeNew)() = nullptr;
  void (*storeFree)(X509_STORE*) = nullptr;
  int (*storeSetFlags)(X509_STORE*, unsigned long) = nullptr;
  int (*storeAddCert)(X509_STORE*, X509*) = nullptr;
  X509_LOOKUP* (*storeAddLookup)(X509_STORE*, X509_LOOKUP_METHOD*) = nullptr;
  X509_LOOKUP_METHOD* (*methNew)(const char*) = nullptr;
  void (*methFree)(X509_LOOKUP_METHOD*) = nullptr;
  int (*methSetGetBySubject)(X509_LOOKUP_METHOD*, X509_LOOKUP_get_by_subject_fn) = nullptr;
  int (*lookupSetData)(X509_LOOKUP*, void*) = nullptr;
  void* (*lookupGetData)(const X509_LOOKUP*) = nullptr;
  int (*objectSet1X509)(X509_OBJECT*, X509*) = nullptr;
  STACK_OF(X509_OBJECT) * (*storeGet0Objects)(const X509_STORE*) = nullptr;
  X509_OBJECT* (*retrieveBySubject)(STACK_OF(X509_OBJECT) *, X509_LOOKUP_TYPE,
                                    const X509_NAME*) = nullptr;
  X509* (*objectGet0X509)(const X509_OBJECT*) = nullptr;
  X509* (*d2iX509)(X509**, const unsigned char**, long) = nullptr;
  void (*x509Free)(X509*) = nullptr;
  int (*i2dName)(const X509_NAME*, unsigned char**) = nullptr;
  X509_NAME* (*d2iName)(X509_NAME**, const unsigned char**, long) = nullptr;
  void (*nameFree)(X509_NAME*) = nullptr;
  int (*nameCmp)(const X509_NAME*, const X509_NAME*) = nullptr;
  void (*errClearError)() = nullptr;
};

base::Expected<const Crypto*> loadCrypto() {
  static const base::Expected<sys::LoadedTable<Crypto>> loaded =
      sys::loadTable<Crypto>("libcrypto.so.3", [](const sys::SharedLibrary& lib, Crypto& c) {
        return base::firstError({
            lib.resolve("X509_STORE_new", c.storeNew),
            lib.resolve("X509_STORE_free", c.storeFree),
            lib.resolve("X509_STORE_set_flags", c.storeSetFlags),
            lib.resolve("X509_STORE_add_cert", c.storeAddCert),
            lib.resolve("X509_STORE_add_lookup", c.storeAddLookup),
            lib.resolve("X509_LOOKUP_meth_new", c.methNew),
            lib.resolve("X509_LOOKUP_meth_free", c.methFree),
            lib.resolve("X509_LOOKUP_meth_set_get_by_subject", c.methSetGetBySubject),
            lib.resolve("X509_LOOKUP_set_method_data", c.lookupSetData),
            lib.resolve("X509_LOOKUP_get_method_data", c.lookupGetData),
            lib.resolve("X509_OBJECT_set1_X509", c.objectSet1X509),
            lib.resolve("X509_STORE_get0_objects", c.storeGet0Objects),
            lib.resolve("X509_OBJECT_retrieve_by_subject", c.retrieveBySubject),
            lib.resolve("X509_OBJECT_get0_X509", c.objectGet0X509),
            lib.resolve("d2i_X509", c.d2iX509),
            lib.resolve("X509_free", c.x509Free),
            lib.resolve("i2d_X509_NAME", c.i2dName),
            lib.resolve("d2i_X509_NAME", c.d2iName),
            lib.resolve("X509_NAME_free", c.nameFree),
            lib.resolve("X509_NAME_cmp", c.nameCmp),
            lib.resolve("ERR_clear_error", c.errClearError),
        });
      });
  if (!loaded) return loaded.error();
  return &loaded->table;
}

// The roots behind a store, indexed by the DER of their subject names.
struct Index {
  const Crypto* c = nullptr;
  X509_STORE* store = nullptr;
  X509_LOOKUP_METHOD* method = nullptr;
  std::vector<RootCertificate> roots;
  std::multimap<std::string_view, std::size_t> bySubject;
  std::vector<bool> added;        // parsed into the store already
  std::vector<X509_NAME*> names;  // parsed on the first miss of the DER index
  bool namesParsed = false;

  ~Index() {
    for (X509_NAME* n : names) c->nameFree(n);
    if (store != nullptr) c->storeFree(store);
    if (method != nullptr) c->methFree(method);
  }

  std::string_view subject(std::size_t i) const {
    return std::string_view(roots[i].der).substr(roots[i].subjectAt, roots[i].subjectSize);
  }

  // Parses root i into the store, once; false when it does not parse.
  bool add(std::size_t i) {
    if (added[i]) return true;
    const std::string& der = roots[i].der;
    const auto* p = reinterpret_cast<const unsigned char*>(der.data());
    X509* cert = c->d2iX509(nullptr, &p, static_cast<long>(der.size()));
    if (cert == nullptr) return false;
    c->storeAddCert(store, cert);
    c->x509Free(cert);  // the store keeps its own reference
    added[i] = true;
    return true;
  }

  std::vector<std::size_t> matching(const X509_NAME* name) {
    std::vector<std::size_t> found;
    const int n = c->i2dName(name, nullptr);
    if (n > 0) {
      std::string key(static_cast<std::size_t>(n), '\0');
      auto* out = reinterpret_cast<unsigned char*>(key.data());
      if (c->i2dName(name, &out) == n) {
        auto [first, last] = bySubject.equal_range(key);
        for (auto it = first; it != last; ++it) found.push_back(it->second);
      }
    }
    if (!found.empty()) return found;
    // Names that differ in encoding but not in meaning still match, as OpenSSL compares them.
    if (!namesParsed) {
      namesParsed = true;
      names.resize(roots.size(), nullptr);
      for (std::size_t i = 0; i < roots.size(); ++i) {
        std::string_view der = subject(i);
        const auto* p = reinterpret_cast<const unsigned char*>(der.data());
        names[i] = c->d2iName(nullptr, &p, static_cast<long>(der.size()));
      }
    }
    for (std::size_t i = 0; i < roots.size(); ++i) {
      if (names[i] != nullptr && c->nameCmp(names[i], name) == 0) found.push_back(i);
    }
    return found;
  }
};

int getBySubject(X509_LOOKUP* lookup, X509_LOOKUP_TYPE type, const X509_NAME* name,
                 X509_OBJECT* ret) {
  auto* index = static_cast<Index*>((*loadCrypto())->lookupGetData(lookup));
  if (index == nullptr || type != X509_LU_X509) return 0;
  const Crypto* c = index->c;
  bool any = false;
  for (std::size_t i : index->matching(name)) any = index->add(i) || any;
  // A root that does not parse must not leave an error behind for the TLS code to find.
  c->errClearError();
  if (!any) return 0;
  // The verifier takes what a lookup gives as borrowed from the store, which holds it from now
  // on: ret gets the store's certificate without a reference of its own.
  X509_OBJECT* held = c->retrieveBySubject(c->storeGet0Objects(index->store), X509_LU_X509, name);
  if (held == nullptr) return 0;
  X509* cert = c->objectGet0X509(held);
  if (cert == nullptr || c->objectSet1X509(ret, cert) == 0) return 0;
  c->x509Free(cert);
  return 1;
}

}  // namespace

base::Expected<std::shared_ptr<void>> makeRootStore(std::vector<RootCertificate> roots) {
  base::Expected<const Crypto*> loaded = loadCrypto();
  if (!loaded) return loaded.error();
  const Crypto* c = *loaded;
  auto index = std::make_shared<Index>();
  index->c = c;
  index->roots = std::move(roots);
  index->added.assign(index->roots.size(), false);
  for (std::size_t i = 0; i < index->roots.size(); ++i) {
    index->bySubject.emplace(index->subject(i), i);
  }
  index->store = c->storeNew();
  index->method = c->methNew("get-values-overrides roots");
  if (index->store == nullptr || index->method == nullptr) {
    return base::Error{"cannot create a certificate store"};
  }
  c->methSetGetBySubject(index->method, &getBySubject);
  X509_LOOKUP* lookup = c->storeAddLookup(index->store, index->method);
  if (lookup == nullptr) return base::Error{"cannot create a certificate store"};
  c->lookupSetData(lookup, index.get());
  // Any of the roots may anchor a chain, intermediates included, as libcurl's own store set-up
  // allows.
  c->storeSetFlags(index->store, X509_V_FLAG_PARTIAL_CHAIN);
  X509_STORE* store = index->store;
  return std::shared_ptr<void>(std::move(index), store);
}

}  // namespace gvo::http
