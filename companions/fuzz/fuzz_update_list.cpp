// The update list's parser on arbitrary bytes, its signature check left out so every input
// reaches the XML and the walk over its folders.
#include <cstddef>
#include <cstdint>
#include <string>

#include "companions/common/update_list.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Folders that do not exist: the walk compares nothing installed.
    CUpdateList list("/nonexistent/quorvane-fuzz/install", "/nonexistent/quorvane-fuzz/data",
                     CUpdateList::Policy::Updater, [](const std::string&) {});
    if (list.LoadUncheckedForFuzzing(std::string(reinterpret_cast<const char*>(data), size))) list.Parse();
    std::string path, digest;
    list.GetAgentInfo(path, digest);
    list.ListHoldsUpdater();
    return 0;
}
