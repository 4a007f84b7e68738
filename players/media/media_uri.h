#pragma once
// What a media name from a book means to the media graph.
#include <string>

namespace movie {

// The URI the media graph opens. Only names that begin with "http://" or "mms://" are
// addresses; every other name is a file, so text inside a name never picks a source.
std::string MediaUri(const std::string& name);

}  // namespace movie
