/*
 * Computes MD5 digests through OpenSSL for a whole buffer, for data fed in pieces and for a file
 * on disk. All three routes take a prepared context from one helper, feed it, finalise it once and
 * format the result with a shared hex routine. Failure shows as missing or empty text, so callers
 * must not take an empty text for a digest.
 */
#include "companions/common/md5.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

using DigestContext = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

DigestContext NewMd5() {
    DigestContext ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // A context that cannot be initialised is dropped, so callers have just one null test to make.
    if (ctx && EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1) ctx.reset();
    return ctx;
}

std::string HexOf(const uint8_t* digest, unsigned length) {
    std::string hex;
    char pair[3];
    for (unsigned i = 0; i < length; ++i) {
        // The zero padding keeps two characters per byte, 0x0a giving "0a", so 16 bytes make
        // exactly 32 characters.
        std::snprintf(pair, sizeof pair, "%02x", digest[i]);
        hex += pair;
    }
    return hex;
}

}  // namespace

CMD5::~CMD5() = default;

bool CMD5::Compute(const void* data, size_t length) {
    DigestContext ctx = NewMd5();
    unsigned size = 0;
    // Requiring exactly 16 bytes ensures that the 32 hex characters fit m_hex and leave its last
    // byte for the terminator.
    if (!ctx || EVP_DigestUpdate(ctx.get(), data, length) != 1 ||
        EVP_DigestFinal_ex(ctx.get(), m_digest, &size) != 1 || size != sizeof m_digest) {
        // Only a broken crypto library gets here; the digest then matches nothing.
        m_valid = false;
        return true;
    }
    std::string hex = HexOf(m_digest, size);
    std::copy(hex.begin(), hex.end(), m_hex);
    m_hex[32] = 0;
    m_valid = true;
    return true;
}

std::string MD5OfBuffer(const void* data, size_t length) {
    CMD5 md5;
    md5.Compute(data, length);
    // GetHex may return null, from which a std::string must not be built.
    return md5.GetHex() ? md5.GetHex() : "";
}

struct Md5Stream::Context {
    DigestContext ctx = NewMd5();
    bool ok = ctx != nullptr;
};

Md5Stream::Md5Stream() : m_ctx(new Context) {}

Md5Stream::~Md5Stream() { delete m_ctx; }

void Md5Stream::Update(const void* data, size_t length) {
    // After one failed update, or once Hex has run, later data is ignored.
    if (m_ctx->ok) m_ctx->ok = EVP_DigestUpdate(m_ctx->ctx.get(), data, length) == 1;
}

std::string Md5Stream::Hex() {
    uint8_t digest[EVP_MAX_MD_SIZE];
    unsigned size = 0;
    if (!m_ctx->ok || EVP_DigestFinal_ex(m_ctx->ctx.get(), digest, &size) != 1) return std::string();
    // A finalised context cannot be used again, so a second call gives an empty text; callers must
    // keep the first.
    m_ctx->ok = false;
    return HexOf(digest, size);
}

bool GetFileMD5(const std::string& path, std::string& out) {
    out.clear();
    // Non-blocking open: a FIFO must not wait for a writer; it is refused below.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    DigestContext ctx = NewMd5();
    // The type is checked on the open descriptor, so it describes the very file that is read even
    // if the path is replaced meanwhile.
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ctx;
    std::vector<uint8_t> block(1 << 20);
    while (ok) {
        ssize_t n = ::read(fd, block.data(), block.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        // End of file leaves ok true and a read error has just cleared it, so a partly read file
        // never yields a digest.
        if (n <= 0) break;
        ok = EVP_DigestUpdate(ctx.get(), block.data(), static_cast<size_t>(n)) == 1;
    }
    ::close(fd);
    uint8_t digest[EVP_MAX_MD_SIZE];
    unsigned size = 0;
    if (!ok || EVP_DigestFinal_ex(ctx.get(), digest, &size) != 1) return false;
    out = HexOf(digest, size);
    return true;
}
