#pragma once
// Dataloader: three one-off jobs on threads of their own: 0 builds the reflow text tables of
// CLBFPage from the container's text layer, 1 decodes the covers, 2 decodes the book-edge
// textures. Each job runs at most once at a time.
#include <atomic>
#include <memory>
#include <mutex>

#include "platform/thread.h"

class CLBFObject;
class CLBFPage;
class CPageDecoder;

class Dataloader {
public:
    enum Job { kText = 0, kCovers = 1, kTextures = 2 };

    Dataloader(std::shared_ptr<CLBFObject> document, std::shared_ptr<CLBFPage> pages);
    // Stops the jobs and waits up to 1 s for each running one; a job still running then ends
    // on its own at its next stop check.
    ~Dataloader();
    Dataloader(const Dataloader&) = delete;
    Dataloader& operator=(const Dataloader&) = delete;

    // The decoder the cover job uses.
    void SetPageDecoder(std::shared_ptr<CPageDecoder> decoder);
    // Starts job `type` unless it runs or the loader is stopped.
    void Request(int type);
    bool IsRunning(int type) const;
    // Waits up to timeoutMs until job `type` is not running; true when it is not.
    bool Wait(int type, int timeoutMs) const;

    // The jobs themselves, run on the caller's thread (the job threads call them).
    static void ExtractText(CLBFObject& document, CLBFPage& pages, const std::atomic<bool>& stop);
    static void DecodeCovers(CLBFObject& document, CLBFPage& pages, CPageDecoder* decoder,
                             const std::atomic<bool>& stop);
    static void DecodeTextures(CLBFObject& document, CLBFPage& pages,
                               const std::atomic<bool>& stop);

private:
    struct State;
    std::shared_ptr<State> m_state;
};
