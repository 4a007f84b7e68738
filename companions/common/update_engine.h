#pragma once
// CUpdateEngine carries out one update on the update dialog's worker thread: it downloads
// every record of the update list into a private temporary folder, verifies each by its MD5
// digest and size, and only when every file has arrived intact replaces the installed files,
// all or nothing (UpdateJournal), and for the reader product brings the registered agent up to
// date. On a failure nothing installed changes, its temporary files go, the errors text says
// what failed, and the manual setup program is fetched when the install lacks it.
#include <atomic>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>

#include "companions/common/update_list.h"
#include "net/http.h"
#include "platform/ui_call.h"

// The update dialog as the engine reaches it. Each report is a send: the worker waits while
// the dialog's thread reads the engine's fields.
class IUpdateSink {
public:
    virtual ~IUpdateSink() = default;
    virtual void OnUpdateProgress() = 0;    // WM_UPDATE_PROGRESS
    virtual void OnUpdateDownloaded() = 0;  // WM_UPDATE_DOWNLOADED
    virtual void OnUpdateFinished() = 0;    // WM_UPDATE_FINISHED
};
// The dialog clears its handle when it goes; a report to a gone dialog is dropped.
using UpdateSinkHandle = platform::UiHandle<IUpdateSink>;

class CUpdateEngine {
public:
    // Product index 0 to 2: the reader's kinds; 3: the publisher product.
    CUpdateEngine(UpdateSinkHandle dialog, int productIndex, CUpdateList* list);
    CUpdateEngine(const CUpdateEngine&) = delete;
    CUpdateEngine& operator=(const CUpdateEngine&) = delete;

    // 1 when every file was replaced (and the agent step, where it runs, succeeded); 0 on failure.
    int32_t Run();
    void OnProgress(uint32_t progress, uint32_t maximum, time_t when);
    void NotifyFinished();
    // "<counter><random>.tmp"; false when it does not fit `capacity` bytes with its terminator.
    bool MakeTempFileName(char* buffer, size_t capacity);
    // Brings the registered agent up to date from the install folder's copy.
    int32_t UpdateAgentControl();

    // Ends the running download at once (the dialog's stall road); the run then fails.
    void Abort() { m_abort = true; }
    // A first install: the list of installed files is written even where the folder has none,
    // naming every file the run puts into the install folder (an update adds its new files
    // to a list that is there).
    void SetWritesInstalledList(bool writes) { m_writesInstalledList = writes; }
    // Connect and stall limits of each download.
    void SetTimeouts(net::Timeouts timeouts) { m_timeouts = timeouts; }
    // Called at each step of the replacement ("journal", "staged", "backup", "installed",
    // "committed") with the record's index (-1 for the whole); tests stop the engine there.
    void SetStepHook(std::function<void(const char* step, int index)> hook) { m_stepHook = std::move(hook); }

    const std::string& GetCurrentName() const { return m_currentName; }
    time_t GetStartTime() const { return m_startTime; }
    time_t GetLastProgressTime() const { return m_lastProgressTime; }
    int32_t GetFileCount() const { return m_fileCount; }
    int32_t GetCurrentIndex() const { return m_currentIndex; }
    int32_t GetBytesAtProgress() const { return m_bytesAtProgress; }
    int32_t GetTotalBytes() const { return m_totalBytes; }
    uint32_t GetProgress() const { return m_progress; }
    uint32_t GetProgressMax() const { return m_progressMax; }
    int32_t GetCompletedBytes() const { return m_completedBytes; }
    // Bytes of the current file received so far, readable from any thread (the progress
    // reports come at most every so often; a stall is told with what really arrived).
    uint32_t GetReceivedSoFar() const { return m_receivedLive.load(); }
    const std::string& GetErrors() const { return m_errors; }
    // The run failed because a download found no room on the disk (or over the user's quota):
    // fetching the product's setup cannot help then.
    bool NoSpace() const { return m_noSpace; }
    const std::string& GetSetupPromptPath() const { return m_setupPromptPath; }

    // Stands for the download's status callback: hands each progress report to the engine.
    class CBindProgress {
    public:
        explicit CBindProgress(CUpdateEngine* engine) : m_engine(engine) {}
        void OnProgress(uint32_t progress, uint32_t maximum);

    private:
        CUpdateEngine* m_engine;
    };

private:
    // Downloads into a new file at `path`; `digest` receives the MD5 text of what arrived.
    bool Download(const std::string& url, const std::string& path, uint32_t expectedSize, std::string& why,
                  std::string& digest);
    bool Replace();
    void Cleanup();
    void FetchSetupPrompt(const tagUpdateRecord& record);
    void Send(void (IUpdateSink::*report)());
    void Step(const char* step, int index) {
        if (m_stepHook) m_stepHook(step, index);
    }
    std::string FileUrl(const tagUpdateRecord& record) const;

    CUpdateList* m_list;
    std::string m_currentName;
    time_t m_startTime = 0;
    time_t m_lastProgressTime = 0;
    int32_t m_fileCount = 0;
    int32_t m_currentIndex = 0;
    int32_t m_bytesAtProgress = 0;
    int32_t m_totalBytes = 0;
    uint32_t m_progress = 0, m_progressMax = 0;
    int32_t m_completedBytes = 0;
    UpdateSinkHandle m_dialog;
    int m_productIndex;
    CBindProgress m_bindProgress;
    std::string m_errors;
    std::string m_setupPromptPath;
    bool m_noSpace = false;
    int m_downloadError = 0;  // errno of the last download's file, 0 for none

    std::string m_privateTemp;  // this run's downloads (0700), removed at its end
    std::atomic<bool> m_abort {false};
    bool m_writesInstalledList = false;
    std::atomic<uint32_t> m_receivedLive {0};
    net::Timeouts m_timeouts {10000, 30000};
    std::function<void(const char*, int)> m_stepHook;
};

// Atime and mtime of the file from a FILETIME (100 ns since 1601); a creation time has no
// meaning here and is dropped. False when the file's times cannot be set.
bool SetFileTimes(const std::string& path, uint64_t creationTime, uint64_t writeTime);

// The mode a new installed file gets: 0755 when it starts with the ELF magic or "#!", else 0644.
unsigned NewFileMode(const std::string& path);

// Finishes an interrupted update of the install folder, before anything else reads it: a
// program of the product calls this at its start. True when there was one to finish.
bool RecoverInterruptedUpdate(const std::string& installFolder);
// What every program of the product does first: finishes an interrupted update of the reader's
// and the publisher's install folders, wherever they are found, unless an updater runs (whose
// journal it is). True when there was one.
bool RecoverInterruptedUpdateAtStart();
