/*
 * Gives the shell its name, its File Open filter and a default extension, falling back to built-in
 * values when a language string is empty.
 */
#include "reader/ui/app_texts.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>

#include "res/resource_library.h"

std::string AppName() {
    std::string name = res::LoadString(kAppTitleString);
    if (!name.empty()) return name;
    char path[PATH_MAX];
    // readlink writes no terminator, so n sets the length.
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return "QuorvaneReader";
    const std::string exe(path, static_cast<size_t>(n));
    return exe.substr(exe.rfind('/') + 1);
}

std::string FileOpenFilter() {
    std::string filter = res::LoadString(61714);
    while (!filter.empty() && filter.back() == '|') filter.pop_back();
    if (filter.find('|') == std::string::npos) filter = "*.kvr|*.kvr";
    return filter;
}

std::string WithDefaultExtension(const std::string& path) {
    const size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    struct stat st {};
    // Any dot counts as an extension: "a.b" stays, "book" becomes "book.kvr" unless "book" exists.
    if (name.empty() || name.find('.') != std::string::npos || ::stat(path.c_str(), &st) == 0)
        return path;
    return path + ".kvr";
}
