#pragma once
// What names an open book, so one book is one document however its path is spelled: a
// local file by the file itself (device and inode: a relative path, "./", a symbolic or a
// hard link all name it), a web book by its address with scheme and host compared without
// regard to case and the rest exactly. Two files whose names differ only in case are two.
#include <sys/types.h>

#include <string>

struct DocumentKey {
    bool web = false;
    bool hasFile = false;  // a local file that could be looked at
    dev_t device = 0;
    ino_t inode = 0;
    std::string text;  // the address (scheme and host lower-cased), or the path as given

    static DocumentKey Of(const std::string& pathOrUrl);
    bool operator==(const DocumentKey& other) const;
    bool operator!=(const DocumentKey& other) const { return !(*this == other); }
};
