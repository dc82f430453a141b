/*
 * Implements the duplex pipe over two one-way shared-memory streams, framed sends, and the log
 * pipe. The server's write stream is the client's read stream and the reverse, so each side makes
 * or opens its own write suffix and the other side's. xLogPipe keeps one client pipe, closes it
 * when the listening server is gone and reopens it on the next record. getLogPipeStream wraps that
 * sink in a process-wide ostream whose sync ends each record.
 */
#include "dovo/xPipe.h"

#include <cstring>
#include <vector>

#include "dovo/xText.h"

// ---- xPipImpl ------------------------------------------------------------------------------

xPipImpl::~xPipImpl() { close(); }

bool xPipImpl::isOpen() const { return writeStream_.isOpen() && readStream_.isOpen(); }

bool xPipImpl::open(const std::string& name, bool isServer) {
    // Asking again for the name already held returns at once without looking at the streams, so it
    // does not reconnect to a new peer.
    if (!name_.empty() && name == name_) {
        status_ = kPipeStatusOk;
        return true;
    }
    close();
    // The second stream is tried only when the first succeeded; isOpen below needs both, so one
    // failure makes the whole open fail.
    if (isServer) {
        if (writeStream_.create(true, name + kServerWriteStreamSuffix))
            readStream_.create(false, name + kClientWriteStreamSuffix);
    } else {
        if (readStream_.open(false, name + kServerWriteStreamSuffix))
            writeStream_.open(true, name + kClientWriteStreamSuffix);
    }
    if (isOpen()) {
        name_ = name;
        status_ = kPipeStatusOk;
        return true;
    }
    status_ = kPipeStatusNotOpen;
    return false;
}

void xPipImpl::close() {
    name_.clear();
    writeStream_.close();
    readStream_.close();
    status_ = kPipeStatusNotOpen;
}

// Both of the peer's sides must be open; a peer with one side open and one closed counts as
// neither connected nor closed.
bool xPipImpl::isPeerConnected() const {
    return writeStream_.getReaderState() == kPipeSideOpen &&
           readStream_.getWriterState() == kPipeSideOpen;
}

bool xPipImpl::isPeerClosed() const {
    return writeStream_.getReaderState() == kPipeSideClosed &&
           readStream_.getWriterState() == kPipeSideClosed;
}

uint32_t xPipImpl::read(void* buffer, uint32_t n) { return readStream_.read(buffer, n); }
uint32_t xPipImpl::readAll(xDataBuffer& buf) { return readStream_.readAll(buf); }
uint32_t xPipImpl::write(const void* data, uint32_t n) { return writeStream_.write(data, n); }

const std::string& xPipImpl::getStatusText(int code) const {
    switch (code) {
    case kPipeStatusOk: return GBK_TEXT("管道操作成功");
    case kPipeStatusNotOpen: return GBK_TEXT("管道没有打开或者已经关闭");
    case kPipeStatusEmpty: return GBK_TEXT("管道里数据为空");
    case kPipeStatusFull: return GBK_TEXT("管道已满");
    case kPipeStatusPartial: return GBK_TEXT("处理未完全成功");
    default: return GBK_TEXT("无效管道状态号");
    }
}

xPipe* createPipe() { return new xPipImpl; }

uint32_t sendPipeFrame(xPipe* pipe, const void* data, uint32_t n) {
    // The bound keeps header plus payload within uint32_t: n = UINT32_MAX - 7 would make the frame
    // length wrap, so it is refused.
    if (!pipe || !data || n == 0 || n > UINT32_MAX - sizeof(PipeFrameHeader)) return 0;
    std::vector<uint8_t> frame(sizeof(PipeFrameHeader) + n);
    const PipeFrameHeader header{kPipeFrameTag, n};
    std::memcpy(frame.data(), &header, sizeof header);
    std::memcpy(frame.data() + sizeof header, data, n);
    const uint32_t written = pipe->write(frame.data(), uint32_t(frame.size()));
    // With xPipImpl the stream write returns every byte or 0, so this gives n or 0.
    return written > sizeof(PipeFrameHeader) ? written - uint32_t(sizeof(PipeFrameHeader)) : 0;
}

// ---- xLogPipe ------------------------------------------------------------------------------

xLogPipe::~xLogPipe() {
    delete pipe_;  // closes it; text still pending is dropped
    pipe_ = nullptr;
}

bool xLogPipe::open() {
    if (pipe_ && pipe_->isOpen()) {
        if (!pipe_->isPeerClosed()) return true;
        // The listening client has closed its ends or died. Left open, every later
        // record would go into its orphaned streams and never reach a client started
        // after it, so let go and look for a server afresh.
        pipe_->close();
    }
    if (!pipe_) pipe_ = createPipe();
    return pipe_->open(kLogPipeName, false);
}

void xLogPipe::flushRecord() {
    if (pending_.empty()) return;
    // The +1 sends the NUL of c_str, which marks the end of the record for the server.
    if (open()) pipe_->write(pending_.c_str(), uint32_t(pending_.size() + 1));
    pending_.clear();
}

uint32_t xLogPipe::write(const char* bytes, uint32_t len) {
    if (!bytes || len == 0) return len;
    // Example: "ab\0cd" with len 5 gives head 2, so "ab" is sent as a record and "cd" starts the
    // next one.
    const void* nul = std::memchr(bytes, '\0', len);
    if (!nul) {
        pending_.append(bytes, len);
        return len;
    }
    const uint32_t head = uint32_t(static_cast<const char*>(nul) - bytes);
    pending_.append(bytes, head);
    flushRecord();
    pending_.assign(bytes + head + 1, len - head - 1);
    return len;
}

std::ostream& getLogPipeStream() {
    // The buffer is built before the stream and so is destroyed after it; its destructor syncs,
    // which sends a record still pending at exit.
    static xTStreamBuffer<xLogPipe, char> buffer;
    static std::ostream stream(&buffer);
    return stream;
}
