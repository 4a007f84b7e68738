#pragma once
// Where the product is installed and where its data lives. The install folder is the install
// prefix: programs in <install>/bin, the list of installed files in
// <install>/share/quorvane/installed-files. It comes from the install record the updater
// writes, else from the prefix of the running program when that is an installed one.
#include <string>

enum class Product { Reader, Publisher };

// Section of the install record of each product.
constexpr const char* kReaderRecordKey = "SOFTWARE\\Brenhaven\\Quorvane KVR\\Reader";
constexpr const char* kPublisherRecordKey = "SOFTWARE\\Brenhaven\\Quorvane KVR\\Publisher";
// The list of installed files, relative to the install folder.
constexpr const char* kInstalledFilesList = "share/quorvane/installed-files";

// The install a fetched updater was fetched for (kFetchedForInstallVariable), else the recorded
// install folder, when it holds the product's launcher (reader "bin/Ambrolinth", publisher
// "bin/Scrivenbay") or the journal of an interrupted update, and belongs to the user or root;
// else the prefix of the running program when the list of installed files lies there; else
// empty.
std::string FindInstallFolder();
std::string FindPublisherInstallFolder();
std::string FindProductInstallFolder(Product product);
// The install folder this program runs from: the parent of its "bin" folder when
// <prefix>/share/quorvane/installed-files exists; else empty.
std::string RunningInstallPrefix();

// A product program as data and command lines name it ("Ambrolinth.exe") in an install
// folder: "<install>/bin/Ambrolinth". Empty for a name that is none of the product's.
std::string ProductProgramPath(const std::string& install, const std::string& listedName);

// The data base folder: $XDG_DATA_HOME/Brenhaven/Quorvane KVR (~/.local/share when unset); for
// root the first entry of $XDG_DATA_DIRS (/usr/local/share when unset) instead.
std::string DataBaseFolder();
// The base folder + "/Reader" or "/Publisher".
std::string ProductDataFolder(Product product);

// Stores the install folder and the data folder in the product's record. False when the
// record cannot be written.
bool WriteInstallRecord(Product product, const std::string& installFolder, const std::string& dataFolder);
