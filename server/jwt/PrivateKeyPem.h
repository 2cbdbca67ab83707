#pragma once

#include <QByteArray>

typedef struct evp_pkey_st EVP_PKEY;

namespace plimzet::server {

// A private key (RSA or EC) to and from PEM text, shared by the key types of this folder.
// readPrivateKeyPem answers a key the caller then owns, or nullptr when the bytes hold no PEM
// private key; it leaves OpenSSL's error queue empty either way. privateKeyPem answers the PEM
// text, or an empty array when it cannot be written.
EVP_PKEY *readPrivateKeyPem(const QByteArray &pem);
QByteArray privateKeyPem(EVP_PKEY *key);

} // namespace plimzet::server
