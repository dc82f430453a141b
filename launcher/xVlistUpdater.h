// The resource updater: brings the packages of one zone up to date from a resource
// address. A full run fetches the zone's version digest, then the version-list package
// (holding "vlist.v"), then every package whose local copy is missing or differs, and
// unpacks what arrives. It never blocks: the owner ticks it (every 50 ms in the
// launcher dialog) and every download runs inside that tick.
//
// With the default package listener a received package is not verified and unpacked
// inside the download engine's call: it is queued, and each tick spends about
// kFinishBudgetMs on the queue in small steps (the MD5 a slice at a time, then each
// entry inflated a slice at a time to a temporary file beside its target), so that a
// large package does not hold one tick for long. Once every entry was written whole
// (written, flushed and closed without an error) the temporaries are renamed over their
// targets as one (a failed rename puts the package's old files back), and only then is
// the package image saved: an image on disk whose MD5
// matches the version list means its entries are in place, so an unpack that failed (a
// full disk, a folder in the way, an entry that cannot be inflated or is refused) is
// fetched again by the next update instead of being taken as up to date. An entry named
// twice is written twice; the last copy is the one that stays. The package counts as
// done or failed when its last step has run.
//
// The commit runs within the tick, but for one that would copy more than
// kCopyOnTickLimit bytes of old files aside (no hard link of them can be made): that one
// runs on a worker thread, started at the first such commit and kept until the run ends,
// while the ticks go on; each tick waits for it no longer than its budget, and the tick
// in which it has ended takes its outcome.
//
// A package is saved, and checked at the next update, under its version-list name
// normalised (blanks around the parts trimmed, one backslash between them). A name no
// package can be kept under (one of no file, or whose entries in a folder named after the
// package would go to "." or "..": the flag that tells is inside the package) counts
// failed before anything is fetched for it.
//
// Temporaries are new files of their own (plat::openPendingOutputStream); those that a
// run cut short (the process killed) left behind are removed, and the old files a killed
// commit kept aside put back where their names are empty, in every folder inside the
// list's folder that the list's packages lie in: at the start of a run for the version
// list read last (kept in the list folder's "temp" folder), so also when no server is
// reached, and when the run reads a new one; each folder once per updater.
#pragma once
#include <cstdint>
#include <chrono>
#include <deque>
#include <future>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "dovo/transfer/xClock.h"
#include "dovo/transfer/xDownload.h"
#include "dovo/xEvent.h"
#include "dovo/xMD5.h"
#include "dovo/xPack.h"
#include "launcher/WorkerThread.h"

struct z_stream_s;

class xVlistUpdater {
public:
    typedef TBaseListener1Args<bool, xDownload::ResInfo*> PackageListener;
    typedef TBaseListener2Args<bool, xDownload::ResInfo*, xMD5Version&> VlistListener;
    typedef TBaseListener1Args<bool, xDownload::ResInfo*> DigestListener;
    typedef TBaseListener0Args<void> FinishListener;

    enum Action { kNone = 0, kRelease = 1, kRestart = 2, kStop = 3 };
    // Time a tick may spend on received packages, the bytes of one MD5 step and of one
    // write step (writes are the slow part once the system holds back dirty pages).
    static constexpr uint32_t kFinishBudgetMs = 20;
    // The part of a 50 ms tick the engine and the received packages share.
    static constexpr uint32_t kTickShareMs = 40;
    static constexpr uint32_t kHashSlice = 1u << 20;
    static constexpr uint32_t kWriteSlice = 1u << 20;
    // How long unpacks wait for the memory of a write slice before their packages
    // count failed (time of the updater's clock).
    static constexpr uint32_t kMemoryWaitMs = 10000;
    // Bound on the body of the version digest file (16 bytes).
    static constexpr uint32_t kDigestFileLimit = 4096;
    // The bytes of old files a commit may copy aside on the window's thread (where no
    // hard link can be made); a commit that would copy more runs on the worker.
    static constexpr uint64_t kCopyOnTickLimit = 256u * 1024;
    enum State { kIdle = 0, kRunning = 1, kStopped = 2 };

    // The resource last reported and its percentage (100 when idle, -1 for a failed
    // task); the timer restarts at every change.
    struct ProgressNote {
        explicit ProgressNote(xClock& clock) : timer(clock) {}
        std::string name;
        int percent = 100;
        xClockTimer timer;
    };

    // `clock` times the progress note; `downloadClock` is handed to the download engine
    // (both the system clock when null).
    explicit xVlistUpdater(xClock* clock = nullptr, xClock* downloadClock = nullptr);
    ~xVlistUpdater();
    xVlistUpdater(const xVlistUpdater&) = delete;
    xVlistUpdater& operator=(const xVlistUpdater&) = delete;

    // Runs the requested action, then the downloader's update; returns the state.
    int tick();
    void requestRestart();
    void requestStop();

    // Refused (false, nothing changed) while running.
    bool setResAddr(const std::string& address);
    bool setDigestFileName(const std::string& name);
    bool setPackageName(const std::string& name);
    // Installs the version-digest listener (taking it over); while running the offered
    // listener is deleted and false returned.
    bool setFileListener(DigestListener* listener);
    void setFinishListener(FinishListener* listener);
    int setMaxConnections(int n);
    uint32_t getAverageSpeed();

    void release();
    void stop();
    void restart();

    // The exclusion set of "bin\excludes.xml", loaded once (while it is empty); the
    // number of names in it.
    size_t excludes();
    static size_t loadExcludes(std::set<std::string>& set);
    static bool isExcluded(const std::set<std::string>& set, const std::string& name);
    bool isExcluded(const std::string& name) const { return isExcluded(excludes_, name); }

    int state() const { return state_; }
    int action() const { return action_; }
    const std::string& resAddr() const { return resAddr_; }
    const xMD5Version& pending() const { return pending_; }
    const xMD5Version& done() const { return done_; }
    const xMD5Version& failed() const { return failed_; }
    ProgressNote& note() { return note_; }
    int maxConnections() const { return maxConnections_; }
    // The version list could not be fetched or read in the last run, so the run
    // compared nothing (a refusal by the digest listener is not counted here).
    bool vlistFailed() const { return vlistFailed_; }
    // The version list of the last run was read (the run compared and fetched).
    bool vlistArrived() const { return vlistArrived_; }
    // A file of the last run could not be written for lack of room on the disk (or
    // under the user's quota).
    bool diskFull() const { return diskFull_; }
    xDownload* downloader() const { return downloader_.get(); }
    // Received packages still being verified or unpacked.
    size_t arrivals() const { return arrivals_.size(); }

private:
    // Ends an inflate stream and deletes it.
    struct InflateEnd {
        void operator()(z_stream_s* z) const;
    };
    // A received package on its way to the disk.
    // What the commit of an arrival's entries ended with (plat::commitAllPending).
    struct CommitOutcome {
        size_t stop = 0, count = 0;  // the entry whose commit failed; count when none did
        int error = 0;
        std::vector<std::string> kept;
    };
    struct Arrival {
        enum Stage { kVerify, kSaveImage, kNextEntry, kWriteEntry, kInflateEntry, kCommit };
        std::string name;
        xMD5Digest expected;
        xUnPack image;
        xMD5 md5;
        uint32_t hashed = 0;
        Stage stage = kVerify;
        // The file being written: its bytes, how far, the temporary and final paths.
        xOutStreamPtr out;
        const uint8_t* data = nullptr;
        uint32_t size = 0;
        uint32_t written = 0;
        std::string temporary, target;
        std::string imagePath;  // where the package file goes once its entries are in place
        // Extraction: the folder, the next entry, the entry being inflated a slice at a
        // time into `bytes`, the files written.
        std::string folder;
        uint32_t entry = 0;
        std::unique_ptr<z_stream_s, InflateEnd> inflater;
        xDataBuffer bytes;
        uint32_t files = 0;
        // Entries written to their temporaries, waiting to be renamed into place
        // (temporary, target); an entry that could not be written whole (refused,
        // damaged, no room) ends the extraction and fails the package.
        std::vector<std::pair<std::string, std::string>> placed;
        bool entryFailed = false;
        // The errno of the last failed write, close or rename of a file (0: none told).
        int error = 0;
        // The commit of `placed` under way on the worker (stage kCommit), and how it ended.
        std::future<CommitOutcome> commit;
        CommitOutcome outcome;

        Arrival() = default;
        Arrival(const Arrival&) = delete;
        Arrival& operator=(const Arrival&) = delete;
        // An arrival dropped half-way (the run stopped) leaves no temporary file.
        ~Arrival();
    };

    // Sweeps the folders of the version list read last (see the top), at a run's start.
    void sweepLocalList();
    void onTaskEvent(xDownload::ResInfo* info);
    // Records the end of a pending package (done or failed) and stops after the last.
    void settle(const std::string& name, bool ok);
    bool queueArrival(xDownload::ResInfo* info);
    void finishArrivals(uint32_t budgetMs);
    // One step of the front arrival; true when it has ended (ok tells how).
    bool stepArrival(Arrival& a, bool& ok);
    // Starts writing size bytes to path through a temporary file beside it.
    static bool beginWrite(Arrival& a, const std::string& path, const uint8_t* data, uint32_t size);
    // Writes the next slice; 1 when the file is complete, 0 while more is to come, -1
    // on failure (the temporary file is removed).
    static int writeSlice(Arrival& a, bool commit);
    // Flushes and closes the temporary file; with commit it is renamed over the target
    // at once, else it waits in `placed` for the package's other entries.
    static bool finishFile(Arrival& a, bool commit);
    // Puts the entries' temporaries in place as one (all written): when a rename fails,
    // the entries already placed are put back as they were and the rest removed. True
    // when it ran here (a.outcome tells how it ended); false when it went to the worker
    // (stage kCommit), as one that copies large old files aside does.
    bool startCommit(Arrival& a);
    // The commit's end (a.outcome): logs what failed and what was kept, then starts
    // saving the package image; true when the arrival has ended (ok false).
    bool endCommit(Arrival& a, bool& ok);
    // Logs a file that could not be written whole (a.target) and notes a full disk.
    void logFailedWrite(const Arrival& a);
    void noteError(int error);
    // Logs a folder of package name that could not be made (errno tells why) and notes
    // a full disk.
    void failFolder(const std::string& folder, const std::string& name);
    // Drops the file being written (its temporary removed) and fails the package.
    static void failEntry(Arrival& a);
    static void discardPlaced(Arrival& a);
    static void endInflate(Arrival& a);
    // Where a received package goes: a.target (its file under the game folder) and, for
    // one that is unpacked, a.folder (where its entries go, by its relative flag); false,
    // logged, when its name allows neither.
    static bool placeArrival(Arrival& a);
    // Starts saving the package image at a.target; true (with ok false) when it cannot.
    bool beginImage(Arrival& a, bool& ok);
    bool onDownloadDone(xDownload::ResInfo* info);
    bool onVlistArrived(xDownload::ResInfo* info, xMD5Version& pending);
    bool isDigestOk(xDownload::ResInfo* info);
    void noteProgress(const xDownload::ResInfo& info);
    void dropDownloader();
    void clearNote();

    int action_ = kNone;
    int state_ = kIdle;
    xDownloadPtr downloader_;
    int maxConnections_ = 5;
    xUnPack unpacker_;
    std::string resAddr_;
    std::string packageName_;
    std::string digestFileName_;
    xMD5Version pending_;
    xMD5Version done_;
    xMD5Version failed_;
    xClock* clock_;
    xClock* downloadClock_;
    ProgressNote note_;
    std::unique_ptr<PackageListener> packageListener_;
    std::unique_ptr<VlistListener> vlistListener_;
    std::unique_ptr<DigestListener> digestListener_;
    std::unique_ptr<FinishListener> finishListener_;
    std::set<std::string> excludes_;
    bool vlistFailed_ = false;
    bool vlistArrived_ = false;
    bool diskFull_ = false;
    bool defaultPackageListener_ = false;
    // Folders whose stale temporaries this updater has removed, each with the names of
    // what may be a folder in it.
    std::map<std::string, std::set<std::string>> swept_;
    // Until when the steps of this tick may run (a commit under way is waited for until then).
    std::chrono::steady_clock::time_point stepsUntil_;
    // Runs the commits that copy large old files aside; kept until the run ends. Before
    // the arrivals, which wait for their commits when dropped.
    std::unique_ptr<WorkerThread> commitWorker_;
    std::deque<std::unique_ptr<Arrival>> arrivals_;
    int ticksWithoutStep_ = 0;
    // Since when (clock_) no memory could be had for a write slice; once that lasted
    // kMemoryWaitMs, every package that needs one fails until a slice is had again.
    bool waitingForMemory_ = false;
    uint32_t memoryWaitSince_ = 0;
};
