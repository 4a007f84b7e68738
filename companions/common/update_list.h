#pragma once
// CUpdateList: the publisher's list of the product's files (XML), fetched only with a valid
// publisher signature, compared with the installed files by MD5 digest and size. One record
// per file that is missing or differs. The launcher uses it with its own policy: no per-file
// log line, no file count, the agent compared like any file, and whether the list names a
// newer updater.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "net/http.h"

namespace pugi {
class xml_document;
class xml_node;
}  // namespace pugi

struct tagUpdateRecord {
    std::string name;
    std::string url;  // "/" + folder names + "/" + name, relative to the base address
    std::string checksum;
    std::string version;
    uint32_t creationLow = 0, creationHigh = 0;  // date2, date1
    uint32_t writeLow = 0, writeHigh = 0;        // date4, date3
    int32_t size = 0;
    int existed = 0;  // 1: an installed copy existed and differed
    std::string localFolder;
    std::string tempPath;  // set by the update engine to the verified download
};

// The serial of the update list the build's release came from (0 for a build that names none).
uint64_t BuiltInListSerialFloor();

// A listed file's path as it goes into its address: every byte but letters, digits, "-._~"
// and "/" percent-escaped.
std::string EscapeUrlPath(const std::string& path);

class CUpdateList {
public:
    enum class Policy { Updater, Launcher };
    // Receives one line per refusal or decision (the caller's log).
    using Logger = std::function<void(const std::string&)>;

    struct LoadOptions {
        // The publisher's Ed25519 public key (PEM). Empty: the key built into the program.
        std::string publicKeyPem;
        size_t maxBytes = 4u << 20;
        net::Timeouts timeouts;
        // Plain http lets anyone on the way choose which signed list arrives: only test
        // programs, which serve their lists from loopback, ever set this.
        bool allowHttp = false;
        // Where the last accepted serial number is kept; empty: the state folder's file.
        std::string serialFile;
        // No list below this serial is accepted, whatever the serial file says or lacks.
        // The default is the serial of the list the build's release came from.
        uint64_t serialFloor = BuiltInListSerialFloor();
    };

    // installFolder receives ordinary files, dataFolder the "EncProfiles" ones. The logger
    // defaults to the updater's log.
    CUpdateList(std::string installFolder, std::string dataFolder, Policy policy = Policy::Updater,
                Logger logger = nullptr);
    virtual ~CUpdateList();
    CUpdateList(const CUpdateList&) = delete;
    CUpdateList& operator=(const CUpdateList&) = delete;

    // Fetches the list and its detached signature (the list's address with ".sig" added to its
    // path) and keeps the document only when the signature holds over the exact bytes and the
    // serial number it signs ("serial=<n>\n" before the signature) is below neither the last
    // one accepted, which is then kept, nor the floor. A serial file that is there but cannot
    // be read as a number refuses every list. The list must come over https unless allowHttp.
    // Each call starts empty. False, with one line giving the reason, on any refusal.
    bool Load(const std::string& url);
    bool Load(const std::string& url, const LoadOptions& options);
    // Whether the last Load failed because the list or its signature could not be fetched
    // (no connection, a time-out, a server error): the server was not reached, which says
    // nothing of its trust, unlike a refused signature or serial.
    bool NotReached() const { return m_notReached; }
    // Takes list bytes as they stand, without any signature: only for tests and fuzzing.
    bool LoadUncheckedForFuzzing(const std::string& list);
    // Walks the document; true when at least one file needs updating. A list whose folders
    // nest deeper than 64 is refused whole.
    bool Parse();
    // Whether the installed file at fullPath differs from the record (digest, then size).
    bool NeedsUpdate(tagUpdateRecord& record, const std::string& fullPath);
    // The launcher's question: does a kept record name the updater or its Korean library
    // (as a library folder's name or as the one file it travels in, "ResUpdaterKOR.tar")?
    bool ListHoldsUpdater() const;
    // The first file of the loaded list named `name` (any case), in any folder, whether it
    // needs updating or not: its name, address path, digest and size. False when the list
    // names none (or nothing is loaded).
    bool FindListedFile(const std::string& name, tagUpdateRecord& out) const;

    const std::vector<std::unique_ptr<tagUpdateRecord>>& Records() const { return m_records; }
    std::string GetInstallFolder() const { return m_installFolder; }
    std::string GetDataFolder() const { return m_dataFolder; }
    std::string GetTempFolder() const { return m_tempFolder; }
    std::string GetBaseUrl() const { return m_baseUrl; }
    std::string GetListUrl() const { return m_listUrl; }
    int GetFileCount() const { return m_fileCount; }
    // The serial number the loaded list's signature carries.
    uint64_t GetSerial() const { return m_serial; }
    int32_t GetTotalBytes() const { return m_totalBytes; }
    // Kept for the callers' sake: the XML layer is always there.
    bool HasDocument() const { return true; }
    // The agent's entry of the list: its local path and listed digest (empty when none).
    void GetAgentInfo(std::string& path, std::string& digest) const;

    // A decimal attribute, optionally signed, taken modulo 2^32 (anything else gives 0).
    static uint32_t ParseWord(const char* text);

private:
    // False when the folders nest too deep.
    bool Walk(const pugi::xml_node& node, const std::string& folder, const std::string& url, int depth);
    bool IsAgentEntry(const tagUpdateRecord& record) const;
    void Log(const std::string& line) const;

    Policy m_policy;
    Logger m_logger;
    int m_fileCount = 0;
    int32_t m_totalBytes = 0;
    std::vector<std::unique_ptr<tagUpdateRecord>> m_records;
    std::unique_ptr<pugi::xml_document> m_doc;
    std::string m_installFolder, m_dataFolder, m_tempFolder;
    std::string m_baseUrl, m_listUrl;
    std::string m_agentPath, m_agentDigest;
    uint64_t m_serial = 0;
    std::string m_parseError;
    bool m_notReached = false;
};
