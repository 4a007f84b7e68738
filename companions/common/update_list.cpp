/*
 * Fetches a signed XML list of product files and works out which of them the installation needs.
 * Load downloads the list and its signature file, checks the signature and the serial number, and
 * keeps the parsed document; Parse then walks its folder tree, compares each entry with the file
 * on disk and fills the records and totals. Load must therefore succeed before Parse, and
 * ListHoldsUpdater and GetAgentInfo answer from what Parse left behind. FindListedFile searches
 * the document itself and needs only Load. The policy decides whether agent entries are noted and
 * files are counted.
 */
#include "companions/common/update_list.h"

#include <cctype>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <strings.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>

#include <pugixml.hpp>

#include "companions/common/agent_registration.h"
#include "companions/common/companion_utils.h"
#include "companions/common/md5.h"
#include "companions/common/update_key.h"
#include "companions/common/update_log.h"
#include "net/stream_get.h"
#include "platform/durable_file.h"
#include "platform/file_io.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace {

constexpr size_t kSignatureBytes = 64;
// The signature file: "serial=<number>\n", then the signature over that line and the list.
constexpr size_t kSerialLineMax = 32;
// Bounds the recursion in Walk and FindListedFile, so a deeply nested list cannot exhaust the
// stack.
constexpr int kMaxFolderDepth = 64;

bool StartsWithNoCase(const std::string& text, const char* prefix) {
    return strncasecmp(text.c_str(), prefix, std::strlen(prefix)) == 0;
}

// An empty name matches nothing, so a missing name attribute never equals another empty name.
bool SameName(const std::string& a, const std::string& b) {
    return !a.empty() && strcasecmp(a.c_str(), b.c_str()) == 0;
}

// The signature's address: ".sig" added to the path, before any query or fragment.
std::string SignatureUrl(const std::string& url) {
    // "list.xml?v=2" becomes "list.xml.sig?v=2"; adding the suffix at the very end would change
    // the query instead of the path.
    size_t end = url.find_first_of("?#");
    if (end == std::string::npos) return url + ".sig";
    return url.substr(0, end) + ".sig" + url.substr(end);
}

// GETs a body of at most maxBytes; the reason for a failure goes to `why`, and `notReached`
// tells a server that could not be reached (no connection, a time-out, an error status) from
// one that answered with something to refuse.
bool Fetch(const std::string& url, size_t maxBytes, const net::Timeouts& timeouts,
           std::string& body, std::string& why, bool& notReached) {
    body.clear();
    notReached = false;
    bool tooLarge = false;
    long status = 0;
    net::StreamRequest request;
    request.url = url;
    request.timeouts = timeouts;
    request.headers = {"Cache-Control: no-cache", "Pragma: no-cache"};
    request.acceptStatus = [&status](long s) {
        status = s;
        return s == 200;
    };
    request.sink = [&](const uint8_t* data, size_t size) {
        // Tested before the append, so the body never grows past maxBytes; returning false ends
        // the transfer.
        if (body.size() + size > maxBytes) {
            tooLarge = true;
            return false;
        }
        body.append(reinterpret_cast<const char*>(data), size);
        return true;
    };
    net::StreamResult result = net::StreamGet(request);
    // Stopping the sink also ends the transfer early, so tooLarge is looked at first: an oversized
    // answer came from a server that was reached.
    notReached = !tooLarge && result.end != net::StreamEnd::kComplete;
    if (tooLarge) why = "larger than " + std::to_string(maxBytes) + " bytes";
    else if (result.end == net::StreamEnd::kRefused) why = "HTTP status " + std::to_string(status);
    else if (result.end != net::StreamEnd::kComplete)
        why = std::string(net::StreamEndName(result.end)) + (result.error.empty() ? "" : ": " + result.error);
    else return true;
    return false;
}

// True when `signature` is the publisher's Ed25519 signature over `data`.
bool SignatureHolds(const std::string& keyPem, const std::string& data, const std::string& signature,
                    std::string& why) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(keyPem.data(), static_cast<int>(keyPem.size())),
                                                  &BIO_free);
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        bio ? PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr) : nullptr, &EVP_PKEY_free);
    // The key type is checked explicitly because the PEM reader accepts public keys of other
    // algorithms as well.
    if (!key || EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519) {
        why = "the publisher key is no Ed25519 public key";
        return false;
    }
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // Ed25519 hashes internally, so no digest is named here, and the whole message has to be
    // passed in a single call.
    bool ok = ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
              EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                               signature.size(), reinterpret_cast<const unsigned char*>(data.data()),
                               data.size()) == 1;
    if (!ok) why = "the signature does not match the list";
    return ok;
}

// At most 19 digits are accepted: the largest such number, 9999999999999999999, is still below
// 2^64, so the sum below cannot overflow. An empty number, a sign or a space is refused.
bool ParseSerial(const std::string& line, uint64_t& serial) {
    const std::string prefix = "serial=";
    if (line.compare(0, prefix.size(), prefix) != 0 || line.size() == prefix.size() || line.size() > prefix.size() + 19)
        return false;
    serial = 0;
    for (size_t i = prefix.size(); i < line.size(); ++i) {
        if (line[i] < '0' || line[i] > '9') return false;
        serial = serial * 10 + static_cast<uint64_t>(line[i] - '0');
    }
    return true;
}

// The last serial accepted: 0 when none was ever kept (no file). False when the file is
// there but is no number as StoreSerial writes it: a damaged or tampered file must not read
// as "nothing accepted yet", which would let every list ever signed through.
bool LastAcceptedSerial(const std::string& path, uint64_t& serial, std::string& why) {
    serial = 0;
    int fd = platform::OpenRegularFile(path.c_str(), O_RDONLY | O_NOFOLLOW);
    if (fd < 0) {
        if (errno == ENOENT) return true;
        why = path + ": " + std::strerror(errno);
        return false;
    }
    // One byte more than the longest serial line. A valid file holds at most 19 digits and a line
    // end, so an overlong one fails the parse below even though only its start is read.
    std::string text(kSerialLineMax + 1, '\0');
    ssize_t n = ::pread(fd, text.data(), text.size(), 0);
    // Saved before close, which may change errno.
    const int readError = errno;
    ::close(fd);
    if (n < 0) {
        why = path + ": " + std::strerror(readError);
        return false;
    }
    text.resize(static_cast<size_t>(n));
    if (text.empty() || text.back() != '\n' || !ParseSerial("serial=" + text.substr(0, text.size() - 1), serial)) {
        why = path + " holds no serial number";
        return false;
    }
    return true;
}

// The line end is part of the format: LastAcceptedSerial refuses a file without it, so a number
// cut short is not mistaken for a smaller serial.
bool StoreSerial(const std::string& path, uint64_t serial) {
    return platform::WriteFileDurably(path, std::to_string(serial) + "\n", 0600) == 0;
}

}  // namespace

uint64_t BuiltInListSerialFloor() { return kUpdateSerialFloor; }

CUpdateList::CUpdateList(std::string installFolder, std::string dataFolder, Policy policy, Logger logger)
    : m_policy(policy),
      m_logger(std::move(logger)),
      m_installFolder(std::move(installFolder)),
      m_dataFolder(std::move(dataFolder)),
      m_tempFolder(platform::WorkDir()) {}

CUpdateList::~CUpdateList() = default;

// The line is passed as an argument, not as the format, because names from the list may contain
// percent signs.
void CUpdateList::Log(const std::string& line) const {
    if (m_logger) m_logger(line);
    else UpdateLogPrintf("%s", line.c_str());
}

// Slashes stay, so a whole path can be passed at once: "/My Files/a+b" becomes
// "/My%20Files/a%2Bb". Other bytes are escaped one by one, so a UTF-8 letter of three bytes gives
// three escapes. An already escaped path would be escaped again.
std::string EscapeUrlPath(const std::string& path) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : path) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

bool CUpdateList::Load(const std::string& url) { return Load(url, LoadOptions()); }

// Everything from an earlier load is dropped first, so a refusal leaves no records or agent
// details of an older list. The steps run from cheap to costly: address and key, downloads,
// signature, serial, XML. Nothing from the list is parsed before its signature holds.
bool CUpdateList::Load(const std::string& url, const LoadOptions& options) {
    m_doc.reset();
    m_records.clear();
    m_fileCount = 0;
    m_totalBytes = 0;
    m_baseUrl.clear();
    m_agentPath.clear();
    m_agentDigest.clear();
    m_listUrl = url;
    m_notReached = false;
    auto refuse = [&](const std::string& why) {
        Log("update list " + url + " refused: " + why);
        return false;
    };
    const bool https = StartsWithNoCase(url, "https://");
    if (!https && !StartsWithNoCase(url, "http://")) return refuse("not an http(s) address");
    // Plain http lets anyone on the way choose which signed list arrives.
    if (!https && !options.allowHttp) return refuse("not an https address");
    const std::string key = options.publicKeyPem.empty() ? kUpdatePublicKeyPem : options.publicKeyPem;
    if (key.empty()) return refuse("no publisher key is built in");
    std::string list, signature, why;
    if (!Fetch(url, options.maxBytes, options.timeouts, list, why, m_notReached)) return refuse(why);
    if (!Fetch(SignatureUrl(url), kSerialLineMax + kSignatureBytes + 1, options.timeouts, signature, why,
               m_notReached))
        return refuse("signature: " + why);
    // The signature file is a text line followed by 64 raw bytes. The first line end closes the
    // line; later bytes of that value belong to the signature, even where they look like text.
    const size_t lineEnd = signature.find('\n');
    uint64_t serial = 0;
    if (lineEnd == std::string::npos || lineEnd >= kSerialLineMax || !ParseSerial(signature.substr(0, lineEnd), serial))
        return refuse("signature without a serial number");
    // The line goes into the signed data with its line end, so the serial cannot be changed
    // without breaking the signature.
    const std::string signedLine = signature.substr(0, lineEnd + 1);
    signature.erase(0, lineEnd + 1);
    if (signature.size() != kSignatureBytes)
        return refuse("signature of " + std::to_string(signature.size()) + " bytes");
    if (!SignatureHolds(key, signedLine + list, signature, why)) return refuse(why);
    // A list signed once stays valid for ever, so an older one served again must not roll
    // the install back: its serial may not be below the last one accepted.
    const std::string serialFile =
        options.serialFile.empty() ? platform::JoinPath(platform::StateDir(), "update-list-serial") : options.serialFile;
    uint64_t last = 0;
    if (!LastAcceptedSerial(serialFile, last, why))
        return refuse("the last accepted serial cannot be read (" + why + "); nothing is downloaded");
    // With 41 kept, a list with serial 40 is refused, 41 is accepted again without a write, and 42
    // is accepted and stored.
    if (serial < last)
        return refuse("serial " + std::to_string(serial) + " is older than the last accepted " + std::to_string(last) +
                      "; nothing is downloaded");
    // Where nothing was kept yet, the release's own list still bounds how old a list may be.
    if (serial < options.serialFloor)
        return refuse("serial " + std::to_string(serial) + " is older than the release's list " +
                      std::to_string(options.serialFloor) + "; nothing is downloaded");
    // Stored before the list is used, and a failed write refuses the list: otherwise the next run
    // would not know that anything older has to be turned away.
    if (serial > last && !StoreSerial(serialFile, serial)) return refuse("the serial number cannot be kept in " + serialFile);
    m_serial = serial;
    return LoadUncheckedForFuzzing(list) || refuse(m_parseError);
}

// Does no signature or serial check; Load calls it after its own. The document reaches m_doc only
// when it parsed, so after a failure Parse finds nothing loaded, and the reason is left in
// m_parseError for Load to report. pugixml copies the buffer, so the text need not outlive the
// call.
bool CUpdateList::LoadUncheckedForFuzzing(const std::string& list) {
    m_doc.reset();
    auto doc = std::make_unique<pugi::xml_document>();
    // No document type processing: entities are never expanded.
    pugi::xml_parse_result parsed = doc->load_buffer(list.data(), list.size(), pugi::parse_default);
    if (!parsed) {
        m_parseError = std::string("not XML: ") + parsed.description();
        return false;
    }
    m_doc = std::move(doc);
    return true;
}

// Reads a 32-bit word written in signed or unsigned decimal, so "-1" and "4294967295" both give
// 0xFFFFFFFF. Reading stops at the first character that is no digit: "12ab" gives 12, and a
// missing or empty text gives 0. Larger numbers wrap: "4294967297" gives 1.
uint32_t CUpdateList::ParseWord(const char* text) {
    if (!text) return 0;
    while (*text == ' ' || *text == '\t') ++text;
    bool negative = *text == '-';
    if (*text == '-' || *text == '+') ++text;
    uint32_t value = 0;  // arithmetic modulo 2^32 by construction
    for (; *text >= '0' && *text <= '9'; ++text) value = value * 10u + static_cast<uint32_t>(*text - '0');
    return negative ? 0u - value : value;
}

bool CUpdateList::Parse() {
    if (!m_doc) {
        Log("update list: nothing loaded");
        return false;
    }
    pugi::xml_node base = m_doc->select_node("//baseurl").node();
    if (base && base.attribute("location")) m_baseUrl = base.attribute("location").value();
    pugi::xml_node tree = m_doc->select_node("//updatetree").node();
    if (!tree) {
        Log("update list without updatetree");
        return false;
    }
    m_fileCount = 0;
    m_totalBytes = 0;
    // A tree that is too deep refuses the whole list; what the walk had gathered by then is
    // cleared, so no partial update can follow.
    if (!Walk(tree, "", "", 0)) {
        Log("update list refused: folders nested deeper than " + std::to_string(kMaxFolderDepth));
        m_records.clear();
        m_fileCount = 0;
        m_totalBytes = 0;
        return false;
    }
    // False also when the list is sound but every file is current, so a caller cannot take false
    // alone for an error.
    return !m_records.empty();
}

// Builds the local folder and the URL side by side as it descends: a file "a.dat" in folder "x"
// under the root gets the URL "/x/a.dat" and the local folder "<install>/x". The URL is relative
// and not escaped here. A refused name skips only that entry or subtree, while false, for
// excessive depth, travels up and stops the walk.
bool CUpdateList::Walk(const pugi::xml_node& node, const std::string& folder, const std::string& url, int depth) {
    if (depth > kMaxFolderDepth) return false;
    for (pugi::xml_node child : node.children("folder")) {
        std::string name = child.attribute("name").value();
        // A name from the list never leaves its folder.
        if (!platform::IsPlainFileName(name)) {
            Log("update list: folder '" + name + "' refused with everything in it");
            continue;
        }
        if (!Walk(child, folder + "/" + name, url + "/" + name, depth + 1)) return false;
    }
    for (pugi::xml_node file : node.children("file")) {
        auto record = std::make_unique<tagUpdateRecord>();
        record->name = file.attribute("name").value();
        if (!platform::IsPlainFileName(record->name)) {
            Log("update list: file '" + record->name + "' refused");
            continue;
        }
        record->size = static_cast<int32_t>(ParseWord(file.attribute("size").value()));
        record->creationHigh = ParseWord(file.attribute("date1").value());
        record->creationLow = ParseWord(file.attribute("date2").value());
        record->writeHigh = ParseWord(file.attribute("date3").value());
        record->writeLow = ParseWord(file.attribute("date4").value());
        record->version = file.attribute("version").value();
        record->checksum = file.attribute("checksum").value();
        record->url = url + "/" + record->name;
        // The text may appear in any part of the folder path, so everything below such a folder
        // goes to the data folder as well, with its full relative path kept.
        const bool data = folder.find("EncProfiles") != std::string::npos;
        record->localFolder = (data ? m_dataFolder : m_installFolder) + folder;
        const std::string path = record->localFolder + "/" + record->name;
        // Noted here as well as in NeedsUpdate, so the path and digest are known even when the
        // agent is not installed yet.
        if (m_policy == Policy::Updater && IsAgentEntry(*record)) {
            m_agentPath = path;
            m_agentDigest = record->checksum.substr(0, 63);
        }
        // A file that is absent is needed without further checks; existed then keeps its default.
        bool needed = true;
        if (platform::FileExists(path)) {
            record->existed = 1;
            needed = NeedsUpdate(*record, path);
        }
        if (m_policy == Policy::Updater)
            Log(path + "는 업데이트 해야 하는가? " + (needed ? "예" : "아니오"));
        // Current files are dropped here, so the records and both totals describe only what has to
        // be downloaded.
        if (!needed) continue;
        // Added as unsigned numbers, since overflow of a signed sum is undefined in C++.
        m_totalBytes = static_cast<int32_t>(static_cast<uint32_t>(m_totalBytes) + static_cast<uint32_t>(record->size));
        if (m_policy == Policy::Updater) ++m_fileCount;
        m_records.push_back(std::move(record));
    }
    return true;
}

bool CUpdateList::IsAgentEntry(const tagUpdateRecord& record) const {
    return SameName(record.name, ProgramFileName("QuorvaneAgent.ocx"));
}

// Decides by digest first, then by size. For a current agent file it also registers the agent, so
// the call can change the system and is more than a test; the outcome is logged but does not make
// the file count as outdated.
bool CUpdateList::NeedsUpdate(tagUpdateRecord& record, const std::string& fullPath) {
    struct stat st {};
    if (::stat(fullPath.c_str(), &st) != 0) return true;
    const bool agent = m_policy == Policy::Updater && IsAgentEntry(record);
    if (agent) {
        m_agentPath = fullPath;
        m_agentDigest = record.checksum.substr(0, 63);
    }
    std::string digest;
    GetFileMD5(fullPath, digest);
    // Digests compare without case; without a listed digest the size alone decides.
    if (!digest.empty() && !record.checksum.empty() && strcasecmp(digest.c_str(), record.checksum.c_str()) != 0)
        return true;
    // The list holds sizes as 32-bit words, so the size on disk is cut to 32 bits as well before
    // the comparison.
    if (static_cast<uint32_t>(st.st_size) != static_cast<uint32_t>(record.size)) return true;
    if (agent) {
        bool registered = RegisterActiveX(fullPath.c_str());
        Log(std::string("Activex 등록여부 : ") + (registered ? "성공" : "실패"));
    }
    return false;
}

// Looks only at the records Parse kept, so it is true when one of the updater's own files needs
// replacing, not merely when the list names one.
bool CUpdateList::ListHoldsUpdater() const {
    for (const auto& r : m_records)
        if (SameName(r->name, ProgramFileName("updater.exe")) ||
            SameName(r->name, ProgramFileName("ResUpdaterKOR.dll")) || SameName(r->name, "ResUpdaterKOR.tar"))
            return true;
    return false;
}

// Finds a file whether or not it needs updating, since it reads the document and not the records.
// The first match wins, names compare without case, and `out` is untouched when nothing matches.
// Only the name, URL, size, checksum and version are filled; the local folder and times keep their
// defaults.
bool CUpdateList::FindListedFile(const std::string& name, tagUpdateRecord& out) const {
    if (!m_doc) return false;
    pugi::xml_node tree = m_doc->select_node("//updatetree").node();
    if (!tree) return false;
    // Depth first in document order, folders before files as the walk goes, as deep as the
    // walk accepts.
    std::function<bool(const pugi::xml_node&, const std::string&, int)> find =
        [&](const pugi::xml_node& node, const std::string& url, int depth) {
            // A branch that is too deep is just not searched here, whereas Walk refuses the whole
            // list for it.
            if (depth > kMaxFolderDepth) return false;
            for (pugi::xml_node child : node.children("folder")) {
                const std::string folder = child.attribute("name").value();
                if (platform::IsPlainFileName(folder) && find(child, url + "/" + folder, depth + 1)) return true;
            }
            for (pugi::xml_node file : node.children("file")) {
                const std::string listed = file.attribute("name").value();
                if (!platform::IsPlainFileName(listed) || !SameName(listed, name)) continue;
                out = tagUpdateRecord();
                out.name = listed;
                out.url = url + "/" + listed;
                out.size = static_cast<int32_t>(ParseWord(file.attribute("size").value()));
                out.checksum = file.attribute("checksum").value();
                out.version = file.attribute("version").value();
                return true;
            }
            return false;
        };
    return find(tree, "", 0);
}

// Both strings are empty until Parse has met an agent entry under the Updater policy; Load clears
// them again.
void CUpdateList::GetAgentInfo(std::string& path, std::string& digest) const {
    path = m_agentPath;
    digest = m_agentDigest;
}
