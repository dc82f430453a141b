// The download engine as its users see it: an abstract downloader made by
// createDownloader, the record of one started task (xDownload::ResInfo) that the
// listener receives, and the status codes of a task with their texts.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "dovo/xCore.h"
#include "dovo/xEvent.h"
#include "dovo/xMD5.h"

typedef void CURL;  // libcurl's easy handle, opaque here
class xHttpImpl;
class xClock;

class xDownload {
public:
    // Status codes of a task; getStatusText gives their texts.
    enum State {
        kDone = 0,          // transfer complete with HTTP status 200
        kUnset = 1,         // a new record; getState of an unknown name
        kPending = 2,       // getState of a name waiting for a connection
        kLoading = 3,       // transfer running
        kIncomplete = 4,    // not used by the engine
        kNotFound = 5,      // not used by the engine
        kBadLocation = 6,   // not used by the engine
        kFailed = 7,        // libcurl error or a status other than 200
        kTimedOut = 8,      // no body data for too long on the last attempt
    };

    // One started task. The engine owns it; a listener may read it only during its call.
    struct ResInfo {
        std::string name;
        std::string url;
        int32_t state = kUnset;
        float progress = 0.0f;
        xDataBuffer* buffer = nullptr;  // the body bytes received so far
        xHttpImpl* owner = nullptr;
        CURL* handle = nullptr;
        int32_t retriesLeft = 3;
        uint32_t lastActivity = 0;      // tick count of the last body data (or of the start)

        virtual ~ResInfo() = default;
        // For a package in transit (its header's magic in the first 44 bytes) the
        // progress becomes received / total size * 100, kept within 1..100; any other
        // body leaves the progress unchanged.
        void updateProgress();
    };

    typedef TBaseListener1Args<void, ResInfo*> Listener;

    virtual ~xDownload() = default;
    virtual bool init() = 0;
    virtual void shutdown() = 0;
    virtual void reserved() = 0;
    virtual bool update() = 0;
    virtual void setListener(Listener* listener) = 0;
    virtual void setBaseUrl(const std::string& url) = 0;
    virtual const std::string& getBaseUrl() const = 0;
    virtual bool addDownload(int priority, const std::string& name, const xMD5Digest& md5,
                             const std::string& url) = 0;
    virtual bool cancel(const std::string& name) = 0;
    virtual bool cancelAll() = 0;
    virtual int getTaskCount() const = 0;
    virtual int setMaxConnections(int n) = 0;
    virtual int getMaxConnections() const = 0;
    virtual uint32_t setMaxSpeed(uint32_t bytesPerSecond) = 0;
    virtual uint32_t getMaxSpeed() const = 0;
    virtual uint32_t getAverageSpeed() = 0;
    virtual const std::string& getLastError() const = 0;
    virtual int getState(const std::string& name) const = 0;
    virtual float getProgress(const std::string& name) const = 0;

    // The text of a status code; a code outside 0..8 gives the invalid-code text.
    const std::string& getStatusText(int code) const;

    // Gives the pending download of that name (and its retries) a tighter bound on its
    // body, for a caller that knows the file's size class (a digest, a configuration
    // file): a longer body, or a longer length announced by the server, fails the
    // attempt. False when no download of that name is pending; an engine without such
    // bounds refuses.
    virtual bool setBodyLimit(const std::string& name, uint32_t bytes) {
        (void)name;
        (void)bytes;
        return false;
    }
};

// kind 0: a new HTTP downloader, owned by the caller (delete through xDownload); any
// other kind: null. The downloader reads time from clock, the system clock when null.
xDownload* createDownloader(int kind, xClock* clock = nullptr);

// Owns a downloader: its transfers are shut down before it is deleted.
struct xDownloadShutdown {
    void operator()(xDownload* d) const {
        d->shutdown();
        delete d;
    }
};
typedef std::unique_ptr<xDownload, xDownloadShutdown> xDownloadPtr;
