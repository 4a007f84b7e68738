#pragma once
// Programs fetched from an update server are started only once they are known to be the
// publisher's: each downloaded file must match the digest and size its entry in the signed
// update list gives. The updater's language libraries travel as one uncompressed tar each,
// unpacked beside the updater after their digest matched.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "net/http.h"

class CUpdateList;
struct tagUpdateRecord;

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

// A fetched program never runs from a shared temporary folder: it runs from a folder of its
// own under the user's cache (mode 0700) laid out as an install is, the program in "bin", and
// that folder holds every library of the product it loads, each checked against the signed
// list. Its search paths (RUNPATH) must all lie inside that folder, so a library planted
// anywhere else is never looked at.

// The base of the fetched programs' folders: the user's cache folder of the programs, mode
// 0700 and the user's own; empty when it is not.
std::string FetchedProgramBase();

// Makes a new folder "<base>/<prefix>XXXXXX" (mode 0700) with its "bin" folder; its path, or
// empty with the reason in `why`.
std::string MakeFetchedProgramFolder(const std::string& base, const std::string& prefix, std::string& why);

// What an ELF file asks of the dynamic loader: the libraries it needs and its search paths
// (RUNPATH, or the older RPATH), as written.
struct ElfLinks {
    bool isElf = false;
    std::vector<std::string> needed;
    std::vector<std::string> searchPaths;
};
// False (with `why`) when the file cannot be read or is an ELF file it cannot make sense of;
// a file that is no ELF file gives true with isElf false.
bool ReadElfLinks(const std::string& path, ElfLinks& links, std::string& why);

// Gets the listed file `record` into the new file `path`; false with `why`.
using ListedFileFetch = std::function<bool(const tagUpdateRecord& record, const std::string& path, std::string& why)>;
// Downloads a listed file from the list's base address.
ListedFileFetch DownloadFromList(const CUpdateList& list, net::Timeouts timeouts = net::Timeouts {10000, 30000});

// Makes the verified program at `folder`/bin/<name> ready to start: every search path it and
// its libraries name must lie inside `folder` (none relative to the working folder); each
// library they need that the signed list names is put into the program's first search path,
// copied from `installFolder` where the installed copy matches the list and fetched otherwise,
// then checked against the list. False, with the reason, when anything does not hold; nothing
// is started then.
bool PrepareFetchedProgram(const CUpdateList& list, const std::string& folder, const std::string& program,
                           const std::string& installFolder, const ListedFileFetch& fetch, std::string& why);

// The environment changes a fetched program starts with: its language libraries beside it,
// the install it was fetched for (when one), and none of the starter's library search paths
// or preloads ("NAME" alone removes an entry).
std::vector<std::string> FetchedProgramEnvironment(const std::string& folder, const std::string& installFolder);
// The environment changes for a program a fetched program starts (the product it brings
// back): the install it was fetched for is its own business, and when it runs from a fetched
// program's folder (`programDir` is "<fetchedBase>/<folder>/bin"), the language libraries
// named for it are its own, in that folder, which goes with it. The no-argument form asks
// about the running program.
std::vector<std::string> StartedProgramEnvironment(const std::string& programDir, const std::string& fetchedBase);
std::vector<std::string> StartedProgramEnvironment();
// Names the install a fetched updater was fetched for.
constexpr const char* kFetchedForInstallVariable = "QUORVANE_FETCHED_FOR";

// At the end of a fetched program: removes the folder it ran from (the parent of its "bin"
// folder) when that is a fetched program's folder of the user's, directly under
// FetchedProgramBase(). True when it went.
bool RemoveOwnFetchedFolder();

// Lets a copy of an installed program find its libraries: for each search path of the copy
// relative to its own folder ("$ORIGIN/../lib/quorvane"), the same path beside the copy is made
// a link to that path beside the installed program, when it leads to a folder. Paths that would
// lie outside the folder above the copy's are left alone. False (logged by the caller) when a
// link cannot be made.
bool LinkCopiedProgramLibraries(const std::string& copy, const std::string& installed, std::string& why);
