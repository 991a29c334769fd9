#pragma once
// Just enough of PEM and DER to index certificates without parsing them: the base64 body of a
// PEM block, and the subject name of a certificate.

#include <optional>
#include <string>
#include <string_view>

namespace gvo::http {

/// The bytes that the base64 text of a PEM body stands for, white space ignored; nullopt when
/// the text is not base64.
std::optional<std::string> decodeBase64(std::string_view text);

/// Appends data as base64 in lines of 64 characters, each ending in a line end.
void appendBase64Lines(std::string& out, std::string_view data);

/// The DER encoding of the subject name (tag and length included) of the certificate der;
/// nullopt unless der is exactly one well-formed Certificate structure (signed part, signature
/// algorithm and signature) whose signed part holds a subject.
std::optional<std::string_view> certificateSubject(std::string_view der);

}  // namespace gvo::http
