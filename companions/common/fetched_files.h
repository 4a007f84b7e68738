#pragma once
// Programs fetched from an update server are started only once they are known to be the
// publisher's: each downloaded file must match the digest and size its entry in the signed
// update list gives. The updater's language libraries travel as one uncompressed tar each,
// unpacked beside the updater after their digest matched.
#include <cstdint>
#include <string>

class CUpdateList;

// Checks the downloaded file at `path` against the list's entry named `listedName` (any case,
// in any folder). A file the list does not name, or whose digest or size differs, is deleted;
// false then, with the reason in `why`.
bool VerifyFetchedFile(const CUpdateList& list, const std::string& listedName, const std::string& path,
                       std::string& why);

struct TarLimits {
    uint64_t maxFileBytes = 16u << 20;
    uint64_t maxTotalBytes = 64u << 20;
    int maxEntries = 4096;
};

// Unpacks an uncompressed (ustar) tar into `folder`, which must not exist yet and is made
// with mode 0700. Only regular files whose names are plain relative paths (no leading "/", no
// "." or ".." part, no empty part) are taken, their folders made as needed; a link, a device,
// a folder entry, an extended header, a bad header checksum, a size beyond the limits or a
// truncated archive refuses the whole file: false, `why` set, and nothing of it is left.
bool UnpackLibraryTar(const std::string& tarPath, const std::string& folder, std::string& why,
                      const TarLimits& limits = TarLimits());
