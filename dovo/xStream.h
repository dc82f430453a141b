// Byte streams over files and memory. Streams are made by the openers below (or
// directly), travel in xSharedPtr and are destroyed through their virtual destructor.
#pragma once
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <istream>
#include <ostream>
#include <string>

#include "dovo/xCore.h"

class xInStream {
public:
    xInStream() = default;
    explicit xInStream(const std::string& n) : name(n) {}
    virtual ~xInStream() = default;
    xInStream(const xInStream&) = delete;
    xInStream& operator=(const xInStream&) = delete;

    virtual bool isOpen() const = 0;
    virtual uint32_t read(void* buffer, uint32_t n) = 0;
    virtual int skip(int32_t n) = 0;
    virtual int seek(uint32_t position) = 0;
    virtual uint32_t tell() = 0;
    virtual bool eof() = 0;
    virtual void close() = 0;
    virtual xDataBuffer* dataBuffer() { return nullptr; }

    // Appends the bytes from the current position to the end to buf; returns the
    // count actually read (buf keeps only those).
    uint32_t readToBuffer(xDataBuffer& buf);

    std::string name;
    uint32_t size = 0;
};

class xOutStream {
public:
    xOutStream() = default;
    explicit xOutStream(const std::string& n) : name(n) {}
    virtual ~xOutStream() = default;
    xOutStream(const xOutStream&) = delete;
    xOutStream& operator=(const xOutStream&) = delete;

    virtual bool isOpen() const = 0;
    virtual uint32_t write(const void* buffer, uint32_t n) = 0;
    virtual uint32_t identity(uint32_t v) { return v; }
    // True when every byte written so far reached the file (a failed write, also one
    // that was only held in the stream's buffer, makes it false from then on).
    virtual bool flush() = 0;
    // Flushes and closes; true only when every byte written reached the file and the
    // file was closed without an error. A file counts as written once this said so.
    virtual bool close() = 0;

    std::string name;
};

typedef xSharedPtr<xInStream> xInStreamPtr;
typedef xSharedPtr<xOutStream> xOutStreamPtr;

class xFileHandleInStream : public xInStream {
public:
    xFileHandleInStream(FILE* f, const std::string& name);
    ~xFileHandleInStream() override;
    bool isOpen() const override { return file_ != nullptr; }
    uint32_t read(void* buffer, uint32_t n) override;
    int skip(int32_t n) override;
    int seek(uint32_t position) override;
    uint32_t tell() override;
    bool eof() override;
    void close() override;
private:
    FILE* file_;
};

// Over a standard-library input stream whose buffer is normally a std::filebuf (the
// openers give one opened close-on-exec through the platform layer).
class xFileStreamInStream : public xInStream {
public:
    xFileStreamInStream(std::istream* s, bool owns, const std::string& name);
    ~xFileStreamInStream() override;
    bool isOpen() const override;
    uint32_t read(void* buffer, uint32_t n) override;
    int skip(int32_t n) override;
    int seek(uint32_t position) override;
    uint32_t tell() override;
    bool eof() override;
    void close() override;
private:
    std::istream* stream_;
    bool owns_;
};

// Reads over a memory block; the position may be moved outside the block by skip and
// seek, where reads return 0.
class xMemoryInStream : public xInStream {
public:
    xMemoryInStream(uint32_t blockSize = 0, bool owns = true);
    ~xMemoryInStream() override;
    bool isOpen() const override { return begin_ != nullptr; }
    uint32_t read(void* buffer, uint32_t n) override;
    int skip(int32_t n) override;
    int seek(uint32_t position) override;
    uint32_t tell() override;
    bool eof() override;
    void close() override;
    void setBuffer(const void* p, uint32_t length, bool owns);
    const uint8_t* begin() const { return begin_; }
protected:
    const uint8_t* begin_ = nullptr;
    int64_t position_ = 0;  // current - begin, kept as a number so it may leave the block
    const uint8_t* end_ = nullptr;
    bool owns_ = false;
};

class xDataBufferStream : public xMemoryInStream {
public:
    xDataBufferStream(uint32_t size, const std::string& name);
    ~xDataBufferStream() override;
    xDataBuffer* dataBuffer() override { return &buffer_; }
private:
    xDataBuffer buffer_;
};

class xDataBufferPtrStream : public xMemoryInStream {
public:
    xDataBufferPtrStream(xDataBuffer* buffer, bool deleteBuffer, const std::string& name);
    ~xDataBufferPtrStream() override;
    xDataBuffer* dataBuffer() override { return buffer_; }
private:
    xDataBuffer* buffer_;
    bool deleteBuffer_;
};

class xFileHandleOutStream : public xOutStream {
public:
    xFileHandleOutStream(FILE* f, const std::string& name);
    ~xFileHandleOutStream() override;
    bool isOpen() const override { return file_ != nullptr; }
    uint32_t write(const void* buffer, uint32_t n) override;
    bool flush() override;
    bool close() override;
private:
    FILE* file_;
    bool failed_ = false;  // a write, flush or close went wrong
};

class xFileStreamOutStream : public xOutStream {
public:
    xFileStreamOutStream(std::ostream* s, bool owns, const std::string& name);
    ~xFileStreamOutStream() override;
    bool isOpen() const override;
    uint32_t write(const void* buffer, uint32_t n) override;
    bool flush() override;
    bool close() override;
private:
    std::ostream* stream_;
    bool owns_;
    bool failed_ = false;  // a write, flush or close went wrong
};

// Openers: a new stream owned by the caller, or null. Paths are program paths (GBK,
// backslashes); input must be a regular file; descriptors are close-on-exec. The
// file-handle openers refuse paths over 259 characters. openFileStreamOutStream
// creates the missing folders first; the others create none.
xInStream* openFileHandleInStream(const std::string& path);
xOutStream* openFileHandleOutStream(const std::string& path);
xInStream* openFileStreamInStream(const std::string& path);
xOutStream* openFileStreamOutStream(const std::string& path);
// A file stream over a new temporary beside path, to be renamed over path once written
// and closed (see plat::openPendingOutputStream); its program path goes to tempPath.
xOutStream* openPendingFileStream(const std::string& path, std::string& tempPath);
xInStreamPtr makeFileStreamInStream(const std::string& path);
xInStreamPtr makeFileHandleInStream(const std::string& path);
xOutStreamPtr makeFileStreamOutStream(const std::string& path);
xOutStreamPtr makeFileHandleOutStream(const std::string& path);

uint32_t writeCString(xOutStream& out, const char* text);
uint32_t writeStdString(xOutStream& out, const std::string& text);
