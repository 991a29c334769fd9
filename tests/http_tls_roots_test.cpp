#include "http/tls_roots.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/http_test_support.h"

namespace {

using gvo::http::RootSources;
using gvo::http::TrustedRoots;
using namespace gvo::testing;

TrustedRoots load(const RootSources& sources) {
  auto roots = gvo::http::loadTrustedRoots(sources);
  EXPECT_TRUE(roots.ok()) << roots.error().text;
  return roots.ok() ? *roots : TrustedRoots{};
}

TEST(TlsRoots, OnlyTheFirstReadableFileCounts) {
  const Certs& c = certs();
  TempDir dir;
  std::filesystem::create_directories(dir.file("a-directory"));
  TrustedRoots ca = load({{c.caCert}, {}});
  TrustedRoots untrusted = load({{c.untrustedCert}, {}});
  EXPECT_EQ(ca.count, 1u);
  EXPECT_NE(ca.pem, untrusted.pem);
  TrustedRoots first =
      load({{dir.file("missing.pem"), dir.file("a-directory"), c.untrustedCert, c.caCert}, {}});
  EXPECT_EQ(first.count, 1u);
  EXPECT_EQ(first.pem, untrusted.pem);
  // An empty file is readable: it ends the search with nothing in it.
  writeFile(dir.file("empty.pem"), "");
  EXPECT_EQ(load({{dir.file("empty.pem"), c.caCert}, {}}).count, 0u);
  EXPECT_EQ(load({{}, {}}).pem, "");
}

TEST(TlsRoots, SkipsJunkAndDuplicates) {
  const Certs& c = certs();
  TempDir dir;
  const std::string ca = readFile(c.caCert), other = readFile(c.untrustedCert);
  const std::string server = readFile(c.serverCert), key = readFile(c.serverKey);
  writeFile(
      dir.file("bundle.pem"),
      "# a comment line\n" + ca + "\nnot PEM at all\n" + other + ca + key +
          "-----BEGIN CERTIFICATE-----\nbm90IGEgY2VydGlmaWNhdGU=\n-----END CERTIFICATE-----\n" +
          "-----BEGIN CERTIFICATE-----\n!!!!\n-----END CERTIFICATE-----\n" + server +
          "-----BEGIN CERTIFICATE-----\nMIIB");
  TrustedRoots roots = load({{dir.file("bundle.pem")}, {}});
  EXPECT_EQ(roots.count, 3u);

  // What comes out reads back as the same set.
  writeFile(dir.file("again.pem"), roots.pem);
  TrustedRoots again = load({{dir.file("again.pem")}, {}});
  EXPECT_EQ(again.count, 3u);
  EXPECT_EQ(again.pem, roots.pem);
}

TEST(TlsRoots, EveryFileOfEachDirectory) {
  const Certs& c = certs();
  TempDir dir;
  for (const char* d : {"one", "two", "one/nested"})
    std::filesystem::create_directories(dir.file(d));
  std::filesystem::copy_file(c.caCert, dir.file("one/ca.pem"));
  std::filesystem::create_symlink("ca.pem", dir.file("one/0a1b2c3d.0"));
  std::filesystem::create_symlink(c.serverCert, dir.file("one/server-link.pem"));
  writeFile(dir.file("one/readme.txt"), "nothing to see\n");
  std::filesystem::copy_file(c.caCert, dir.file("one/nested/ignored.pem"));
  std::filesystem::copy_file(c.untrustedCert, dir.file("two/untrusted.crt"));
  std::filesystem::copy_file(c.caCert, dir.file("two/ca-again.pem"));

  EXPECT_EQ(load({{}, {dir.file("one")}}).count, 2u);
  EXPECT_EQ(load({{}, {dir.file("one"), dir.file("missing"), dir.file("two")}}).count, 3u);
  EXPECT_EQ(load({{c.caCert}, {dir.file("two")}}).count, 2u);
}

TEST(TlsRoots, SourcesFromTheEnvironment) {
  {
    EnvGuard env{{"SSL_CERT_FILE", nullptr}, {"SSL_CERT_DIR", nullptr}};
    RootSources s = gvo::http::rootSourcesFromEnvironment();
    ASSERT_EQ(s.files.size(), 6u);
    EXPECT_EQ(s.files.front(), "/etc/ssl/certs/ca-certificates.crt");
    EXPECT_EQ(s.files.back(), "/etc/ssl/cert.pem");
    EXPECT_EQ(s.dirs, (std::vector<std::string>{"/etc/ssl/certs", "/etc/pki/tls/certs"}));
  }
  {
    EnvGuard env{{"SSL_CERT_FILE", ""}, {"SSL_CERT_DIR", ""}};
    RootSources s = gvo::http::rootSourcesFromEnvironment();
    EXPECT_EQ(s.files.size(), 6u);
    EXPECT_EQ(s.dirs.size(), 2u);
  }
  {
    EnvGuard env{{"SSL_CERT_FILE", "/x/roots.pem"}, {"SSL_CERT_DIR", "/a:/b::/c"}};
    RootSources s = gvo::http::rootSourcesFromEnvironment();
    EXPECT_EQ(s.files, (std::vector<std::string>{"/x/roots.pem"}));
    EXPECT_EQ(s.dirs, (std::vector<std::string>{"/a", "/b", "", "/c"}));
  }
}

}  // namespace
