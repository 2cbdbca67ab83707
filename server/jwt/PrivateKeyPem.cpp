/*
 * Moves a private key between OpenSSL's EVP_PKEY and PEM bytes through memory BIOs, each released
 * by unique_ptr with BIO_free on every path.
 */
#include "PrivateKeyPem.h"

#include <memory>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

namespace plimzet::server {

EVP_PKEY *readPrivateKeyPem(const QByteArray &pem) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.constData(), int(pem.size())),
                                                  BIO_free);
    EVP_PKEY *loaded = bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr;
    ERR_clear_error(); // the decoders leave the formats they tried in the error queue
    return loaded;
}

QByteArray privateKeyPem(EVP_PKEY *key) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
    if (!bio || PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1)
        return {};
    char *data = nullptr;
    const long length = BIO_get_mem_data(bio.get(), &data);
    // QByteArray copies the buffer, which belongs to the BIO and is freed when bio goes out of
    // scope.
    return QByteArray(data, length);
}

} // namespace plimzet::server
