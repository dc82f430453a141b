#include "dovo/xPipe.h"

#include <cstring>
#include <vector>

const std::string kServerWriteStreamSuffix = "_Server_Write_Stream";
const std::string kClientWriteStreamSuffix = "_Client_Write_Stream";
const std::string kLogPipeName = "QozClient_dOvo_Pipe_xxx";

namespace {

// Status texts, code page 936.
const std::string kStatusTexts[] = {
    "\xb9\xdc\xb5\xc0\xb2\xd9\xd7\xf7\xb3\xc9\xb9\xa6",  // pipe operation succeeded
    "\xb9\xdc\xb5\xc0\xc3\xbb\xd3\xd0\xb4\xf2\xbf\xaa\xbb\xf2\xd5\xdf\xd2\xd1\xbe\xad\xb9\xd8"
    "\xb1\xd5",                                                  // not open or already closed
    "\xb9\xdc\xb5\xc0\xc0\xef\xca\xfd\xbe\xdd\xce\xaa\xbf\xd5",  // no data in the pipe
    "\xb9\xdc\xb5\xc0\xd2\xd1\xc2\xfa",                          // pipe full
    "\xb4\xa6\xc0\xed\xce\xb4\xcd\xea\xc8\xab\xb3\xc9\xb9\xa6",  // not completely processed
};
const std::string kInvalidStatusText =
    "\xce\xde\xd0\xa7\xb9\xdc\xb5\xc0\xd7\xb4\xcc\xac\xba\xc5";  // invalid pipe status code

} // namespace

// ---- xPipImpl ------------------------------------------------------------------------------

xPipImpl::~xPipImpl() { close(); }

bool xPipImpl::isOpen() const { return writeStream_.isOpen() && readStream_.isOpen(); }

bool xPipImpl::open(const std::string& name, bool isServer) {
    if (!name_.empty() && name == name_) {
        status_ = kPipeStatusOk;
        return true;
    }
    close();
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
    if (code < 0 || code >= int(std::size(kStatusTexts))) return kInvalidStatusText;
    return kStatusTexts[code];
}

xPipe* createPipe() { return new xPipImpl; }

uint32_t sendPipeFrame(xPipe* pipe, const void* data, uint32_t n) {
    if (!pipe || !data || n == 0 || n > UINT32_MAX - sizeof(PipeFrameHeader)) return 0;
    std::vector<uint8_t> frame(sizeof(PipeFrameHeader) + n);
    const PipeFrameHeader header{kPipeFrameTag, n};
    std::memcpy(frame.data(), &header, sizeof header);
    std::memcpy(frame.data() + sizeof header, data, n);
    const uint32_t written = pipe->write(frame.data(), uint32_t(frame.size()));
    return written > sizeof(PipeFrameHeader) ? written - uint32_t(sizeof(PipeFrameHeader)) : 0;
}

// ---- xLogPipe ------------------------------------------------------------------------------

xLogPipe::~xLogPipe() {
    delete pipe_;  // closes it; text still pending is dropped
    pipe_ = nullptr;
}

bool xLogPipe::open() {
    if (pipe_ && pipe_->isOpen()) return true;
    if (!pipe_) pipe_ = createPipe();
    return pipe_->open(kLogPipeName, false);
}

void xLogPipe::flushRecord() {
    if (pending_.empty()) return;
    if (open()) pipe_->write(pending_.c_str(), uint32_t(pending_.size() + 1));
    pending_.clear();
}

uint32_t xLogPipe::write(const char* bytes, uint32_t len) {
    if (!bytes || len == 0) return len;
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
    static xTStreamBuffer<xLogPipe, char> buffer;
    static std::ostream stream(&buffer);
    return stream;
}
