/*
 * Turns a path or address into a key that tells whether two spellings name one book: Of does the
 * parsing and the file lookup once, and comparison then uses only the stored fields.
 */
#include "reader/document/document_key.h"

#include <sys/stat.h>

#include <cctype>

namespace {

std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

DocumentKey DocumentKey::Of(const std::string& pathOrUrl) {
    DocumentKey key;
    const size_t scheme = pathOrUrl.find("://");
    if (scheme != std::string::npos && scheme > 0) {
        key.web = true;
        const size_t hostBegin = scheme + 3;
        size_t hostEnd = pathOrUrl.find_first_of("/?#", hostBegin);
        if (hostEnd == std::string::npos) hostEnd = pathOrUrl.size();
        // User information keeps its case; the host does not matter.
        std::string authority = pathOrUrl.substr(hostBegin, hostEnd - hostBegin);
        const size_t at = authority.rfind('@');
        const size_t host = at == std::string::npos ? 0 : at + 1;
        authority = authority.substr(0, host) + Lower(authority.substr(host));
        key.text = Lower(pathOrUrl.substr(0, scheme)) + "://" + authority + pathOrUrl.substr(hostEnd);
        return key;
    }
    key.text = pathOrUrl;
    struct stat st {};
    // stat follows links, so a symbolic link gets its target's inode.
    if (::stat(pathOrUrl.c_str(), &st) == 0) {
        key.hasFile = true;
        key.device = st.st_dev;
        key.inode = st.st_ino;
    }
    return key;
}

bool DocumentKey::operator==(const DocumentKey& other) const {
    if (web != other.web) return false;
    if (web) return text == other.text;
    // If only one of the two files could be looked at, they differ, even with equal paths.
    if (hasFile && other.hasFile) return device == other.device && inode == other.inode;
    // A file that cannot be looked at is compared by its name, byte for byte.
    return !hasFile && !other.hasFile && text == other.text;
}
