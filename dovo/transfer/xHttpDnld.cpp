/*
 * Implements the facade. Every method passes its arguments straight to the engine built by the
 * constructor and returns the engine's result unchanged, so all behaviour, including
 * setBodyLimit's bounds, belongs to the engine.
 */
#include "dovo/transfer/xHttpDnld.h"

#include "dovo/transfer/xHttpImpl.h"

// The clock goes to the engine as given; a null clock means the system clock, as createDownloader
// states.
xHttpDnld::xHttpDnld(xClock* clock) : impl_(new xHttpImpl(clock)) {}
// Deletes the engine without shutting it down. xDownloadPtr's deleter calls shutdown first, so
// owners that go through it stop the transfers before this runs.
xHttpDnld::~xHttpDnld() { delete impl_; }

bool xHttpDnld::init() { return impl_->init(); }
void xHttpDnld::shutdown() { impl_->shutdown(); }
void xHttpDnld::reserved() { impl_->reserved(); }
bool xHttpDnld::update() { return impl_->update(); }
void xHttpDnld::setListener(Listener* listener) { impl_->setListener(listener); }
void xHttpDnld::setBaseUrl(const std::string& url) { impl_->setBaseUrl(url); }
const std::string& xHttpDnld::getBaseUrl() const { return impl_->getBaseUrl(); }
bool xHttpDnld::addDownload(int priority, const std::string& name, const xMD5Digest& md5,
                            const std::string& url) {
    return impl_->addDownload(priority, name, md5, url);
}
bool xHttpDnld::cancel(const std::string& name) { return impl_->cancel(name); }
bool xHttpDnld::cancelAll() { return impl_->cancelAll(); }
int xHttpDnld::getTaskCount() const { return impl_->getTaskCount(); }
int xHttpDnld::setMaxConnections(int n) { return impl_->setMaxConnections(n); }
int xHttpDnld::getMaxConnections() const { return impl_->getMaxConnections(); }
uint32_t xHttpDnld::setMaxSpeed(uint32_t bytesPerSecond) { return impl_->setMaxSpeed(bytesPerSecond); }
uint32_t xHttpDnld::getMaxSpeed() const { return impl_->getMaxSpeed(); }
uint32_t xHttpDnld::getAverageSpeed() { return impl_->getAverageSpeed(); }
const std::string& xHttpDnld::getLastError() const { return impl_->getLastError(); }
int xHttpDnld::getState(const std::string& name) const { return impl_->getState(name); }
float xHttpDnld::getProgress(const std::string& name) const { return impl_->getProgress(name); }
// Overriding this replaces the base's refusal with the engine's answer.
bool xHttpDnld::setBodyLimit(const std::string& name, uint32_t bytes) { return impl_->setBodyLimit(name, bytes); }
