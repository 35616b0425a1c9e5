#pragma once

// A throwaway public-key infrastructure for the signature tests, made once per test program:
// a root, an intermediate with its revocation list, and signers good and bad. Everything is in
// PEM; nothing comes from or goes to the user's real folders.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <map>
#include <string>

namespace TestPki {

struct TIdentity {
    QByteArray CertificatePem;
    QByteArray KeyPem;  // unencrypted PKCS #8
};

// Names: "root", "intermediate", "signer" (digital signature), "no-key-usage",
// "expired", "revoked" (on the intermediate's list), "self-signed" (trusted by nobody),
// "ca-without-basic-constraints" and "under-ca-without-basic-constraints",
// "constrained-ca" (e-mail names under allowed.example only) with "inside-constraints" and
// "outside-constraints", "bad-signature" (names the intermediate as issuer, signed by another
// key), "rsa-signer" (RSA 2048, under the intermediate), "key-encipherment" (key usage without
// digital signature).
const TIdentity& Identity(const std::string& name);
// The intermediate's revocation list, listing "revoked".
const QByteArray& IntermediateCrlPem();

// A PKCS #12 file of the identity with the intermediate as its CA certificate.
QByteArray Pkcs12(const std::string& name, const QString& password);

// Lays out a certificate store in `folder`: Root/ with the root, CA/ with the intermediates,
// CRL/ with the list (unless `withCrl` is false), and in My/ every identity but the CAs,
// each as <name>.pem and <name>.key.
void WriteStore(const QString& folder, bool withCrl = true);

// Writes bytes to a file, creating its folder.
void WriteFile(const QString& fileName, const QByteArray& bytes);
QByteArray ReadFile(const QString& fileName);

// Runs the openssl command-line tool; its exit code, with what it printed in `output`.
int RunOpenssl(const QStringList& arguments, QByteArray* output = nullptr);

// The DER of a CMS signature with one bit of signer `index`'s signature value flipped, the
// rest untouched.
QByteArray WithSignatureValueFlipped(const QByteArray& der, int index);

// The root's (empty) revocation list, for a store where every CA has a list.
const QByteArray& RootCrlPem();

}  // namespace TestPki
