#pragma once
// What the frame's export and save-a-copy commands do with file names and files, without
// windows: the export target's name for a local or web book, whether an existing target can
// be written (tested without harming it), and a book copied whole onto its target.
#include <string>

// The name a book's exports take: a local book's base name; for a web book the text after
// the address's last "/" without query or fragment. A name that is no plain file name
// (empty, ".", "..", or holding a separator or a control character) gives way to the title,
// and that to "document". A trailing ".kvr" is dropped.
std::string ExportBaseName(const std::string& pathOrUrl, bool web, const std::string& title);

// "<folder>/<name>.pdf" (kind 3) or "<folder>/<name>.vask" (kind 4); empty for other kinds.
std::string ExportTargetPath(const std::string& folder, const std::string& name, int kind);

// True when the target can be written: an existing file is opened for writing without
// truncating it, otherwise its folder must take new files. `error` gets the system's text.
bool TargetWritable(const std::string& path, std::string* error);

// Copies the book at `source` onto `target` through a temporary file beside the target that
// replaces it only when complete, so a failure (full disk, size limit, no right) leaves the
// old target as it was. The book as its own target is refused. `errorCode` and `error` get
// the system's number and text.
bool CopyDocumentFile(const std::string& source, const std::string& target, int* errorCode, std::string* error);
