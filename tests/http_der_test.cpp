#include "http/der.h"

#include <gtest/gtest.h>
#include <openssl/x509.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/http_test_support.h"

namespace {

using gvo::http::appendBase64Lines;
using gvo::http::certificateSubject;
using gvo::http::decodeBase64;

TEST(Base64, DecodesWhatPemHolds) {
  struct Case {
    std::string text;
    std::optional<std::string> bytes;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"YQ==", "a"},
      {"YWI=", "ab"},
      {"YWJj", "abc"},
      {"YW\r\nJj\n ZA=\t=", "abcd"},
      {"/+/+", "\xff\xef\xfe"},
      {"YQ", "a"},  // padding may be left out
      {"YWJ", "ab"},
      {"Y", std::nullopt},  // one character holds no byte
      {"YQ===", std::nullopt},
      {"YQ=a", std::nullopt},  // nothing after the padding
      {"YW!j", std::nullopt},
      {"YWJj-A==", std::nullopt},  // the URL-safe alphabet is not PEM's
  };
  for (const Case& c : cases) EXPECT_EQ(decodeBase64(c.text), c.bytes) << c.text;
}

TEST(Base64, EncodesInLinesOf64AndReadsBack) {
  for (std::size_t n : {0u, 1u, 2u, 3u, 47u, 48u, 49u, 200u}) {
    std::string data;
    for (std::size_t i = 0; i < n; ++i) data += static_cast<char>(i * 37 + 11);
    std::string text = "x";
    appendBase64Lines(text, data);
    ASSERT_EQ(text[0], 'x');
    std::string_view lines = std::string_view(text).substr(1);
    if (n > 0) {
      EXPECT_EQ(lines.back(), '\n');
    }
    for (std::size_t start = 0; start < lines.size();) {
      std::size_t end = lines.find('\n', start);
      EXPECT_LE(end - start, 64u);
      start = end + 1;
    }
    EXPECT_EQ(decodeBase64(lines), data) << n;
  }
}

// The subject as OpenSSL reads the whole certificate, against the one found without parsing.
TEST(CertificateSubject, IsTheSubjectOpenSslReads) {
  using gvo::testing::certs;
  using gvo::testing::readFile;
  for (const std::string& file : {certs().caCert, certs().serverCert, certs().untrustedCert}) {
    const std::string pem = readFile(file);
    const std::size_t begin = pem.find('\n') + 1;
    const std::optional<std::string> der =
        decodeBase64(std::string_view(pem).substr(begin, pem.find("-----END") - begin));
    ASSERT_TRUE(der) << file;
    const std::optional<std::string_view> subject = certificateSubject(*der);
    ASSERT_TRUE(subject) << file;

    const auto* p = reinterpret_cast<const unsigned char*>(der->data());
    std::unique_ptr<X509, decltype(&X509_free)> cert(
        d2i_X509(nullptr, &p, static_cast<long>(der->size())), X509_free);
    ASSERT_TRUE(cert) << file;
    unsigned char* encoded = nullptr;
    const int n = i2d_X509_NAME(X509_get_subject_name(cert.get()), &encoded);
    ASSERT_GT(n, 0);
    EXPECT_EQ(*subject,
              std::string_view(reinterpret_cast<char*>(encoded), static_cast<std::size_t>(n)))
        << file;
    OPENSSL_free(encoded);

    // Anything but exactly one well-formed certificate is refused.
    EXPECT_FALSE(certificateSubject(der->substr(0, der->size() - 1))) << "truncated";
    EXPECT_FALSE(certificateSubject(*der + "x")) << "trailing byte";
    std::string retagged = *der;
    retagged[0] = '\x31';
    EXPECT_FALSE(certificateSubject(retagged)) << "not a SEQUENCE";
  }
  EXPECT_FALSE(certificateSubject(""));
  EXPECT_FALSE(certificateSubject("not a certificate"));
}

}  // namespace
