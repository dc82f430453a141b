// Duplex pipe between two processes: two one-way shared-memory streams named after the
// pipe, N + "_Server_Write_Stream" (server to client) and N + "_Client_Write_Stream"
// (client to server). The server creates both, the client opens them. On top: framed
// records (an 8-byte header "fcpp" + length, then the payload) and the log pipe, an
// output-stream buffer that offers every log line to a listening game client as one
// NUL-terminated record.
#pragma once
#include <cstdint>
#include <ostream>
#include <streambuf>
#include <string>

#include "dovo/xCore.h"
#include "dovo/xPipeStream.h"

class xPipe : public xNoncopyable {
public:
    ~xPipe() override = default;
    virtual const std::string& getName() const = 0;
    virtual bool isOpen() const = 0;
    virtual bool open(const std::string& name, bool isServer) = 0;
    virtual void close() = 0;
    virtual bool isPeerClosed() const = 0;
    virtual bool isPeerConnected() const = 0;
    virtual uint32_t read(void* buffer, uint32_t n) = 0;
    virtual uint32_t readAll(xDataBuffer& buf) = 0;
    virtual uint32_t write(const void* data, uint32_t n) = 0;
    virtual int getStatus() const = 0;
    virtual const std::string& getStatusText(int code) const = 0;
};

// Status codes; the pipe itself sets only the first two.
enum : int {
    kPipeStatusOk = 0,
    kPipeStatusNotOpen = 1,
    kPipeStatusEmpty = 2,
    kPipeStatusFull = 3,
    kPipeStatusPartial = 4,
};

// Constants rather than std::string objects, so that a log line written while static
// objects are still being built (or already destroyed) finds them.
inline constexpr char kServerWriteStreamSuffix[] = "_Server_Write_Stream";
inline constexpr char kClientWriteStreamSuffix[] = "_Client_Write_Stream";

class xPipImpl : public xPipe {
public:
    xPipImpl() = default;
    ~xPipImpl() override;
    const std::string& getName() const override { return name_; }
    bool isOpen() const override;
    bool open(const std::string& name, bool isServer) override;
    void close() override;
    bool isPeerClosed() const override;
    bool isPeerConnected() const override;
    uint32_t read(void* buffer, uint32_t n) override;
    uint32_t readAll(xDataBuffer& buf) override;
    uint32_t write(const void* data, uint32_t n) override;
    int getStatus() const override { return status_; }
    const std::string& getStatusText(int code) const override;

    const xPipeStream& writeStream() const { return writeStream_; }
    const xPipeStream& readStream() const { return readStream_; }

private:
    std::string name_;
    int32_t status_ = kPipeStatusNotOpen;
    xPipeStream writeStream_;
    xPipeStream readStream_;
};

// A new pipe; the caller owns it and deletes it through the virtual destructor.
xPipe* createPipe();

// Framed record header, little endian.
constexpr uint32_t kPipeFrameTag = 0x70706366;  // "fcpp"
struct PipeFrameHeader {
    uint32_t tag;
    uint32_t length;
};
static_assert(sizeof(PipeFrameHeader) == 8);

// Writes header and payload as one write: n when the frame went whole, else 0.
uint32_t sendPipeFrame(xPipe* pipe, const void* data, uint32_t n);

// ---- log pipe ---------------------------------------------------------------------------

inline constexpr char kLogPipeName[] = "QozClient_dOvo_Pipe_xxx";

// Gathers text into NUL-terminated records and sends each one whole to the log pipe's
// server. Records that cannot be sent (no server, server gone, stream full) are dropped.
class xLogPipe {
public:
    xLogPipe() = default;
    ~xLogPipe();
    xLogPipe(const xLogPipe&) = delete;
    xLogPipe& operator=(const xLogPipe&) = delete;

    // The pipe is open as client, creating it on first need. A pipe whose server has
    // closed or died is closed and opened again, so a server that starts later gets
    // the records from then on.
    bool open();
    bool isOpen() const { return pipe_ && pipe_->isOpen(); }
    // Sends the pending text with its terminating NUL as one write; pending is cleared
    // whether or not it could be sent.
    void flushRecord();
    // Appends to the pending record; a NUL ends the record, which is sent, and what
    // follows starts the next one.
    uint32_t write(const char* bytes, uint32_t len);

    const std::string& pending() const { return pending_; }
    xPipe* pipe() const { return pipe_; }

private:
    xPipe* pipe_ = nullptr;
    std::string pending_;
};

// A std::streambuf over a sink with write(bytes, len): a small put area handed to the
// sink when full; sync ends the record.
template <class Sink, class Ch>
class xTStreamBuffer : public std::basic_streambuf<Ch> {
public:
    using traits = std::char_traits<Ch>;
    using int_type = typename traits::int_type;
    static constexpr int kPutArea = 9;

    xTStreamBuffer() { this->setp(buffer_, buffer_ + kPutArea); }
    ~xTStreamBuffer() override { sync(); }

    Sink& sink() { return sink_; }

protected:
    int_type overflow(int_type c) override {
        if (!traits::eq_int_type(c, traits::eof())) {
            *this->pptr() = traits::to_char_type(c);  // the spare place after the area
            this->pbump(1);
        }
        return flushPutArea() ? c : traits::eof();
    }

    // The characters still in the put area belong to the record being ended, so they
    // join it before it goes out.
    int sync() override {
        if (!flushPutArea()) return -1;
        sink_.flushRecord();
        return 0;
    }

private:
    bool flushPutArea() {
        const auto n = this->pptr() - this->pbase();
        if (n > 0) {
            if (!sink_.isOpen()) sink_.open();  // cheap when nobody listens; tried again next time
            sink_.write(this->pbase(), uint32_t(n));
        }
        this->setp(buffer_, buffer_ + kPutArea);
        return true;
    }

    Sink sink_;
    Ch buffer_[kPutArea + 1];
};

// The process-wide stream over the log pipe, made on first call, destroyed at exit.
std::ostream& getLogPipeStream();
