/*
 * Implements file-handle, standard-stream and memory input streams, the two file output streams,
 * and openers that build them from program paths. Input streams measure `size` once, at
 * construction, by seeking to the end and back. readToBuffer uses only tell, read and that size,
 * so it works for every kind. Output streams keep a sticky failed_ flag that write, flush and
 * close all set, so close reports whether any step went wrong. Memory streams keep their position
 * as a signed number, so skip and seek may move it outside the block.
 */
#include "dovo/xStream.h"

#include <algorithm>
#include <cstring>

#include "dovo/xString.h"
#include "platform/os.h"
#include "platform/os_replace.h"

namespace {
// Longest path the file-handle openers accept; a longer path gets null before the disk is touched.
const size_t kMaxPath = 259;

// Null when the stream's buffer is not a std::filebuf (or there is none); callers then fall back
// to checking rdbuf.
std::filebuf* fileBufferOf(std::ios& s) { return dynamic_cast<std::filebuf*>(s.rdbuf()); }
} // namespace

// ---- xInStream ----------------------------------------------------------------------------

uint32_t xInStream::readToBuffer(xDataBuffer& buf) {
    // At or past the measured size, buf is left untouched and 0 comes back.
    const uint32_t at = tell();
    if (at >= size) return 0;
    // Example: size 1000, position 200 gives want 800; if read then returns 500, buf grows by 500,
    // not 800.
    const uint32_t want = size - at;
    const uint32_t before = buf.size;
    uint8_t* room = buf.append(nullptr, want);
    // No room at the end of buf means nothing is read.
    if (!room) return 0;
    const uint32_t got = read(room, want);
    // The file may have shrunk since it was measured: keep only what was read.
    buf.size = before + std::min(got, want);
    return std::min(got, want);
}

// ---- xFileHandleInStream ------------------------------------------------------------------

xFileHandleInStream::xFileHandleInStream(FILE* f, const std::string& n) : xInStream(n), file_(f) {
    // If seeking to the end fails, size stays 0 and the position is left where it was.
    if (file_ && std::fseek(file_, 0, SEEK_END) == 0) {
        const long end = std::ftell(file_);
        // An ftell error (-1) or an empty file gives 0; files over 4 GiB are clamped to
        // 0xFFFFFFFF.
        size = end > 0 ? uint32_t(std::min<long>(end, 0xFFFFFFFFL)) : 0;
        std::fseek(file_, 0, SEEK_SET);
    }
}

xFileHandleInStream::~xFileHandleInStream() { close(); }

uint32_t xFileHandleInStream::read(void* buffer, uint32_t n) {
    if (!file_ || !buffer || n == 0) return 0;
    // A short count means end of file or an error; the two are not told apart here.
    return uint32_t(std::fread(buffer, 1, n, file_));
}

// Returns fseek's result: 0 on success, nonzero on failure, -1 without a file.
int xFileHandleInStream::skip(int32_t n) { return file_ ? std::fseek(file_, n, SEEK_CUR) : -1; }

int xFileHandleInStream::seek(uint32_t position) {
    return file_ ? std::fseek(file_, long(position), SEEK_SET) : -1;
}

uint32_t xFileHandleInStream::tell() {
    if (!file_) return 0;
    const long p = std::ftell(file_);
    // ftell's -1 on error is reported as position 0.
    return p > 0 ? uint32_t(p) : 0;
}

// feof turns true only after a read has run into the end, not merely when the position sits there.
bool xFileHandleInStream::eof() { return !file_ || std::feof(file_) != 0; }

void xFileHandleInStream::close() {
    if (file_) {
        std::fclose(file_);
        file_ = nullptr;
    }
}

// ---- xFileStreamInStream ------------------------------------------------------------------

xFileStreamInStream::xFileStreamInStream(std::istream* s, bool owns, const std::string& n)
    : xInStream(n), stream_(s), owns_(owns) {
    if (stream_) {
        stream_->seekg(0, std::ios::end);
        const std::streamoff end = stream_->tellg();
        size = end > 0 ? uint32_t(std::min<std::streamoff>(end, 0xFFFFFFFF)) : 0;
        // A failed seek or tell leaves failbit set, and seekg would then do nothing, so the flags
        // are cleared before rewinding.
        stream_->clear();
        stream_->seekg(0, std::ios::beg);
    }
}

xFileStreamInStream::~xFileStreamInStream() { close(); }

bool xFileStreamInStream::isOpen() const {
    if (!stream_) return false;
    // For a filebuf, "open" means its file is open; any other buffer counts as open while it
    // exists.
    if (std::filebuf* fb = fileBufferOf(*stream_)) return fb->is_open();
    return stream_->rdbuf() != nullptr;
}

uint32_t xFileStreamInStream::read(void* buffer, uint32_t n) {
    if (!isOpen() || !buffer || n == 0) return 0;
    stream_->read(static_cast<char*>(buffer), std::streamsize(n));
    // gcount is what was actually extracted, fewer than n at the end; hitting the end sets eofbit
    // and failbit, which skip, seek and tell clear.
    return uint32_t(stream_->gcount());
}

int xFileStreamInStream::skip(int32_t n) {
    if (!isOpen()) return -1;
    // Clears what a read left at the end; otherwise seekg would be ignored.
    stream_->clear();
    stream_->seekg(n, std::ios::cur);
    return stream_->fail() ? -1 : 0;
}

int xFileStreamInStream::seek(uint32_t position) {
    if (!isOpen()) return -1;
    stream_->clear();
    stream_->seekg(std::streamoff(position), std::ios::beg);
    return stream_->fail() ? -1 : 0;
}

uint32_t xFileStreamInStream::tell() {
    if (!isOpen()) return 0;
    // tellg returns -1 while failbit is set, so the flags are cleared first.
    stream_->clear();
    const std::streamoff p = stream_->tellg();
    return p > 0 ? uint32_t(p) : 0;
}

bool xFileStreamInStream::eof() { return !isOpen() || stream_->eof(); }

void xFileStreamInStream::close() {
    if (!stream_) return;
    if (std::filebuf* fb = fileBufferOf(*stream_)) {
        if (fb->is_open() && !fb->close()) stream_->setstate(std::ios::failbit);
    }
    // A stream not owned is kept for its caller; its filebuf is closed, so isOpen turns false.
    if (owns_) {
        delete stream_;
        stream_ = nullptr;
    }
}

// ---- xMemoryInStream ----------------------------------------------------------------------

xMemoryInStream::xMemoryInStream(uint32_t blockSize, bool owns) : owns_(owns) {
    if (blockSize > 0) {
        // On a failed allocation the stream stays closed with size 0.
        if (void* block = xMalloc(blockSize)) {
            begin_ = static_cast<const uint8_t*>(block);
            end_ = begin_ + blockSize;
            size = blockSize;
        }
    }
}

xMemoryInStream::~xMemoryInStream() { close(); }

uint32_t xMemoryInStream::read(void* buffer, uint32_t n) {
    if (!begin_ || !buffer) return 0;
    const int64_t length = end_ - begin_;
    if (position_ < 0 || position_ >= length) return 0;
    // Clips to what remains: length 10, position 7, n 5 gives k 3 and position 10.
    const uint32_t k = uint32_t(std::min<int64_t>(n, length - position_));
    std::memcpy(buffer, begin_ + position_, k);
    position_ += k;
    return k;
}

int xMemoryInStream::skip(int32_t n) {
    // Never fails; the position may go negative or past the end, where read returns 0.
    position_ += n;
    return 0;
}

int xMemoryInStream::seek(uint32_t position) {
    position_ = position;
    return 0;
}

uint32_t xMemoryInStream::tell() { return uint32_t(position_); }

bool xMemoryInStream::eof() { return !begin_ || position_ >= end_ - begin_; }

void xMemoryInStream::close() {
    // Only begin_ is cleared, which is enough for isOpen and eof to report closed.
    if (begin_ && owns_) xFree(const_cast<uint8_t*>(begin_));
    begin_ = nullptr;
}

void xMemoryInStream::setBuffer(const void* p, uint32_t length, bool owns) {
    // Qualified call: runs this class's close, freeing a block owned before, whatever a derived
    // class overrides.
    xMemoryInStream::close();
    begin_ = static_cast<const uint8_t*>(p);
    position_ = 0;
    end_ = begin_ ? begin_ + length : nullptr;
    size = begin_ ? length : 0;
    owns_ = owns;
}

// ---- xDataBufferStream, xDataBufferPtrStream ------------------------------------------------

xDataBufferStream::xDataBufferStream(uint32_t n, const std::string& streamName) : xMemoryInStream(0, false) {
    name = streamName;
    // Setting size first makes data() give a block of n bytes.
    buffer_.size = n;
    uint8_t* data = buffer_.data();  // null for 0 bytes or a failed allocation
    if (!data) buffer_.size = 0;
    // Not owned by the stream: buffer_ frees its own bytes in the destructor.
    setBuffer(data, buffer_.size, false);
}

xDataBufferStream::~xDataBufferStream() {
    close();
    buffer_.release();
}

xDataBufferPtrStream::xDataBufferPtrStream(xDataBuffer* buffer, bool deleteBuffer, const std::string& streamName)
    : xMemoryInStream(0, false), buffer_(buffer), deleteBuffer_(deleteBuffer) {
    if (buffer_) {
        name = streamName;
        // The view takes the buffer's data and size as they are now; later growth of the buffer is
        // not seen.
        setBuffer(buffer_->data(), buffer_->size, false);
    }
}

xDataBufferPtrStream::~xDataBufferPtrStream() {
    close();
    if (deleteBuffer_ && buffer_) {
        // The stream was closed first, so it no longer points into the bytes released here.
        buffer_->release();
        delete buffer_;
    }
}

// ---- xFileHandleOutStream ------------------------------------------------------------------

xFileHandleOutStream::xFileHandleOutStream(FILE* f, const std::string& n) : xOutStream(n), file_(f) {}

xFileHandleOutStream::~xFileHandleOutStream() { close(); }

uint32_t xFileHandleOutStream::write(const void* buffer, uint32_t n) {
    if (!buffer || n == 0 || !file_) return 0;
    // With n as the item size and count 1, fwrite returns 1 only when the whole block went out; a
    // partial write counts as a failure.
    if (std::fwrite(buffer, n, 1, file_) == 1) return n;
    failed_ = true;
    return 0;
}

bool xFileHandleOutStream::flush() {
    if (!file_) return false;
    // ferror also catches an error left by an earlier buffered write.
    if (std::fflush(file_) != 0 || std::ferror(file_)) failed_ = true;
    return !failed_;
}

bool xFileHandleOutStream::close() {
    // Closing again repeats the earlier outcome.
    if (!file_) return !failed_;
    // A small write may have waited in the buffer: it reaches the file only here.
    if (std::fflush(file_) != 0 || std::ferror(file_)) failed_ = true;
    if (std::fclose(file_) != 0) failed_ = true;
    file_ = nullptr;
    return !failed_;
}

// ---- xFileStreamOutStream ------------------------------------------------------------------

xFileStreamOutStream::xFileStreamOutStream(std::ostream* s, bool owns, const std::string& n)
    : xOutStream(n), stream_(s), owns_(owns) {}

xFileStreamOutStream::~xFileStreamOutStream() {
    close();
    if (owns_) delete stream_;
    stream_ = nullptr;
}

bool xFileStreamOutStream::isOpen() const {
    if (!stream_) return false;
    if (std::filebuf* fb = fileBufferOf(*stream_)) return fb->is_open();
    return stream_->rdbuf() != nullptr;
}

uint32_t xFileStreamOutStream::write(const void* buffer, uint32_t n) {
    if (!buffer || n == 0 || !isOpen()) return 0;
    const std::streamoff before = stream_->tellp();
    stream_->write(static_cast<const char*>(buffer), std::streamsize(n));
    const std::streamoff after = stream_->tellp();
    // tellp gives -1 when the stream has failed or cannot report a position, and such a write
    // counts as failed.
    if (before < 0 || after < before || stream_->fail()) {
        failed_ = true;
        return 0;
    }
    // The bytes by which the put position advanced.
    return uint32_t(after - before);
}

bool xFileStreamOutStream::flush() {
    if (!stream_) return false;
    // A write smaller than the buffer is only held there: the failure of a full disk
    // shows when the buffer goes to the file.
    stream_->flush();
    if (stream_->fail()) failed_ = true;
    return !failed_;
}

bool xFileStreamOutStream::close() {
    if (!stream_) return !failed_;
    std::filebuf* fb = fileBufferOf(*stream_);
    // Three cases: an open filebuf is flushed and closed; a closed one is left alone; a non-file
    // buffer is only flushed. The stream object itself is freed by the destructor.
    if (fb && fb->is_open()) {
        stream_->flush();
        if (stream_->fail()) failed_ = true;
        if (!fb->close()) {
            failed_ = true;
            stream_->setstate(std::ios::failbit);
        }
    } else if (!fb) {
        stream_->flush();
        if (stream_->fail()) failed_ = true;
    }
    return !failed_;
}

// ---- openers ------------------------------------------------------------------------------------

xInStream* openFileHandleInStream(const std::string& path) {
    if (path.size() > kMaxPath) return nullptr;
    FILE* f = plat::openFile(path, "rb");
    return f ? new xFileHandleInStream(f, path) : nullptr;
}

xOutStream* openFileHandleOutStream(const std::string& path) {
    if (path.size() > kMaxPath) return nullptr;
    FILE* f = plat::openFile(path, "wb");
    return f ? new xFileHandleOutStream(f, path) : nullptr;
}

xInStream* openFileStreamInStream(const std::string& path) {
    std::istream* s = plat::openInputFileStream(path);
    return s ? new xFileStreamInStream(s, true, path) : nullptr;
}

xOutStream* openFileStreamOutStream(const std::string& path) {
    // The result is not checked; if the folders cannot be made, the open below fails and null is
    // returned.
    makeFolders(folderOf(path));
    std::ostream* s = plat::openOutputFileStream(path);
    return s ? new xFileStreamOutStream(s, true, path) : nullptr;
}

xOutStream* openPendingFileStream(const std::string& path, std::string& tempPath) {
    std::ostream* s = plat::openPendingOutputStream(path, tempPath);
    // Named after the temporary, since that is where the bytes go until the rename.
    return s ? new xFileStreamOutStream(s, true, tempPath) : nullptr;
}

xInStreamPtr makeFileStreamInStream(const std::string& path) { return xInStreamPtr(openFileStreamInStream(path)); }
xInStreamPtr makeFileHandleInStream(const std::string& path) { return xInStreamPtr(openFileHandleInStream(path)); }
xOutStreamPtr makeFileStreamOutStream(const std::string& path) { return xOutStreamPtr(openFileStreamOutStream(path)); }
xOutStreamPtr makeFileHandleOutStream(const std::string& path) { return xOutStreamPtr(openFileHandleOutStream(path)); }

// ---- helpers -------------------------------------------------------------------------------------

uint32_t writeCString(xOutStream& out, const char* text) {
    if (!text) return 0;
    // Writes the terminating NUL too: "abc" writes 4 bytes; returns whatever write returned, 0 on
    // failure.
    return out.write(text, uint32_t(std::strlen(text) + 1));
}

// c_str ends at the first NUL, so text after an embedded NUL is not written.
uint32_t writeStdString(xOutStream& out, const std::string& text) { return writeCString(out, text.c_str()); }
