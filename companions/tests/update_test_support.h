#pragma once
// What the updater's tests share: the publisher's keys of the test's own, and reading and
// writing whole files.
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdint>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

namespace updtest {

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void WriteFile(const std::string& path, const std::string& data) {
    std::ofstream(path, std::ios::binary) << data;
}

// The installed programs' library search path: "../lib/quorvane" beside the program first.
inline const std::string kInstalledSearchPath = "$ORIGIN/../lib/quorvane:$ORIGIN";

// A program or library of the build tree as the install writes it: the build's programs carry
// the installed search path already. Empty when the bytes hold no such search path.
inline std::string InstalledForm(std::string elf) {
    return elf.find(kInstalledSearchPath + '\0') != std::string::npos ? elf : std::string();
}

// The same program with a search path that also names the working folder (an empty entry),
// as a badly built one would carry. Empty when the bytes hold no installed search path.
inline std::string WorkingFolderForm(std::string elf) {
    const std::string& installed = kInstalledSearchPath;
    const std::string bad = "$ORIGIN/../lib/quorvane::";
    const size_t at = elf.find(installed + '\0');
    if (at == std::string::npos) return std::string();
    elf.replace(at, installed.size(), bad + std::string(installed.size() - bad.size(), '\0'));
    return elf;
}

// An Ed25519 pair of the test's own.
struct KeyPair {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key {EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"),
                                                            &EVP_PKEY_free};
    std::string PublicPem() const {
        std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
        PEM_write_bio_PUBKEY(bio.get(), key.get());
        char* data = nullptr;
        long n = BIO_get_mem_data(bio.get(), &data);
        return std::string(data, static_cast<size_t>(n));
    }
    std::string Sign(const std::string& message) const {
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
        unsigned char sig[64];
        size_t len = sizeof sig;
        EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get());
        EVP_DigestSign(ctx.get(), sig, &len, reinterpret_cast<const unsigned char*>(message.data()),
                       message.size());
        return std::string(reinterpret_cast<char*>(sig), len);
    }
    // The detached signature file of a list: its serial line, then the signature over that
    // line and the list.
    std::string SignatureFile(const std::string& list, uint64_t serial = 1) const {
        const std::string line = "serial=" + std::to_string(serial) + "\n";
        return line + Sign(line + list);
    }
};

}  // namespace updtest
