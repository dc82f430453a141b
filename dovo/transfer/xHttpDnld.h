// The downloader that createDownloader hands out: a facade that forwards every call to
// the engine it owns.
#pragma once
#include "dovo/transfer/xDownload.h"

// Owns one engine for its whole life. Every xDownload method, including the optional setBodyLimit,
// is overridden, so none falls back to the base.
class xHttpDnld : public xDownload {
public:
    explicit xHttpDnld(xClock* clock = nullptr);
    ~xHttpDnld() override;

    bool init() override;
    void shutdown() override;
    void reserved() override;
    bool update() override;
    void setListener(Listener* listener) override;
    void setBaseUrl(const std::string& url) override;
    const std::string& getBaseUrl() const override;
    bool addDownload(int priority, const std::string& name, const xMD5Digest& md5,
                     const std::string& url) override;
    bool cancel(const std::string& name) override;
    bool cancelAll() override;
    int getTaskCount() const override;
    int setMaxConnections(int n) override;
    int getMaxConnections() const override;
    uint32_t setMaxSpeed(uint32_t bytesPerSecond) override;
    uint32_t getMaxSpeed() const override;
    uint32_t getAverageSpeed() override;
    const std::string& getLastError() const override;
    int getState(const std::string& name) const override;
    float getProgress(const std::string& name) const override;
    bool setBodyLimit(const std::string& name, uint32_t bytes) override;

    // Copies are refused: two facades would hold the same engine pointer and both would delete it.
    xHttpDnld(const xHttpDnld&) = delete;
    xHttpDnld& operator=(const xHttpDnld&) = delete;

private:
    // Typed as the interface, but holds the engine made by the constructor and is never replaced.
    // It is reached by virtual calls and deleted through xDownload's virtual destructor.
    xDownload* impl_;
};
