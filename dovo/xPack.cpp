#include "dovo/xPack.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "dovo/xSafeName.h"
#include "dovo/xText.h"
#include "dovo/xString.h"
#include "platform/os.h"
#include "platform/os_replace.h"

// ---- zlib wrappers --------------------------------------------------------------------

namespace {

// Deflates length bytes at level -1 into room bytes at dest; the compressed length or -1.
int64_t deflateInto(uint8_t* dest, uint64_t room, const void* source, uint32_t length) {
    uLongf destLength = uLongf(room);
    if (compress2(dest, &destLength, static_cast<const Bytef*>(source), length,
                  Z_DEFAULT_COMPRESSION) != Z_OK)
        return -1;
    return int64_t(destLength);
}

uint32_t le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

void swapBuffers(xDataBuffer& a, xDataBuffer& b) {
    std::swap(a.size, b.size);
    std::swap(a.data_, b.data_);
    std::swap(a.capacity, b.capacity);
}

// The whole-buffer inflater of the calling thread, made on its first use and freed when
// the thread ends; null only while memory for it cannot be had.
libdeflate_decompressor* threadInflater() {
    struct Holder {
        libdeflate_decompressor* inflater = nullptr;
        ~Holder() { libdeflate_free_decompressor(inflater); }
    };
    thread_local Holder holder;
    if (!holder.inflater) holder.inflater = libdeflate_alloc_decompressor();
    return holder.inflater;
}

// Writes a whole file through a temporary file and a rename.
plat::ReplaceResult writeWhole(const std::string& path, const void* data, uint32_t size) {
    return plat::replaceFile(path, data, size);
}

} // namespace

int compressBuffer(xDataBuffer& out, const void* source, uint32_t length) {
    if (!source && length) return -1;
    uint64_t bound = compressBound(length);
    if (bound > 0xFFFFFFFFu || !out.reserve(uint32_t(bound))) return -1;
    out.size = uint32_t(bound);
    int64_t n = deflateInto(out.data_, bound, source ? source : "", length);
    if (n < 0 || n > 0x7FFFFFFF) {
        out.size = 0;
        return -1;
    }
    out.size = uint32_t(n);
    return int(n);
}

bool inflatableSize(uint32_t destLength, uint32_t sourceLength) {
    // Deflate codes at most 258 bytes in two bits (1032 bytes per input byte); the
    // constant covers the stream's header, trailer and block headers.
    return uint64_t(destLength) <= uint64_t(sourceLength) * 1032 + 1024;
}

uint32_t uncompressBlock(void* dest, uint32_t destLength, const void* source,
                         uint32_t sourceLength, std::string& error) {
    error.clear();
    if (!source || sourceLength == 0) return 0;
    if (!dest || destLength == 0) {
        error = GBK_TEXT("目标数据缓存大小无效");
        return 0;
    }
    // The size is always known in advance, so the stream is inflated in one call; without
    // a length to report back, anything but exactly destLength bytes fails, as do a bad
    // header, a preset dictionary, a damaged block and a wrong Adler-32. Bytes after the
    // stream's end are ignored, as zlib's uncompress ignores them.
    libdeflate_decompressor* inflater = threadInflater();
    if (!inflater || libdeflate_zlib_decompress(inflater, source, sourceLength, dest, destLength,
                                                nullptr) != LIBDEFLATE_SUCCESS) {
        error = GBK_TEXT("压缩失败");
        return 0;
    }
    return destLength;
}

// ---- xZipPacker ---------------------------------------------------------------------------

xZipPacker::xZipPacker() { header_.reset(); }

xZipPacker::~xZipPacker() = default;

void xZipPacker::beginPack(uint32_t capacity) {
    data_.size = 0;
    capacity = std::min(capacity, kPackEntryLimit);
    if (capacity) data_.reserve(capacity);
    header_.reset();
    entries_.clear();
    digest_.beginMD5();
    packing_ = true;
    error_.clear();
}

PackHeader* xZipPacker::header() {
    if (!packing_ && data_.size >= kPackHeaderSize)
        return reinterpret_cast<PackHeader*>(data_.data_);
    return &header_;
}

void xZipPacker::setRelativeFlag(uint16_t value) { header()->relativeFlag = value; }

void xZipPacker::setUnpackFlag(uint16_t value) { header()->unpackFlag = value; }

xMD5Digest xZipPacker::md5() const { return xMD5Digest(header()->md5); }

uint32_t xZipPacker::addFile(const std::string& name, const void* data, uint32_t size) {
    if (!packing_) {
        error_ = GBK_TEXT("未调用beginPack()");
        return 0;
    }
    if (!data) size = 0;
    // The count field has 16 bits: a 65536th entry would make a package that no
    // reader accepts.
    if (entries_.size() >= kPackMaxEntries) {
        error_ = GBK_TEXT("压缩包文件数超过上限，不能加入【") + name + GBK_TEXT("】");
        return 0;
    }
    // An entry without a name could never be found or unpacked (fileNameOf gives
    // nothing for an empty path or one past the path limit).
    const std::string fileName = fileNameOf(name);
    if (fileName.empty()) {
        error_ = GBK_TEXT("文件名【") + name + GBK_TEXT("】无效，不能加入压缩包");
        return 0;
    }
    PackEntry e;
    std::memset(&e, 0, sizeof(e));
    e.type = 1;
    std::memcpy(e.name, fileName.data(), std::min<size_t>(fileName.size(), kPackNameSize - 1));
    e.fileSize = size;
    if (size > 0) {
        // Offsets and sizes at or above 2^30 make an entry that readers refuse.
        const uint32_t offset = data_.size;
        const uint64_t bound = compressBound(size);
        if (size >= kPackEntryLimit || offset >= kPackEntryLimit ||
            offset + bound > 0xFFFFFFFFu || !data_.reserve(uint32_t(offset + bound))) {
            error_ = GBK_TEXT("文件【") + name + GBK_TEXT("】加入压缩包失败：数据太大");
            return 0;
        }
        int64_t stored = deflateInto(data_.data_ + offset, bound, data, size);
        if (stored < 0) {
            error_ = GBK_TEXT("压缩文件【") + name + GBK_TEXT("】失败");
            return 0;
        }
        if (uint64_t(stored) >= kPackEntryLimit) {
            error_ = GBK_TEXT("文件【") + name + GBK_TEXT("】加入压缩包失败：数据太大");
            return 0;
        }
        data_.size = offset + uint32_t(stored);
        e.offset = offset;
        e.storedSize = uint32_t(stored);
    }
    entries_.push_back(e);
    return e.storedSize;
}

uint32_t xZipPacker::addBuffer(const std::string& name, const xDataBuffer& buffer) {
    if (!packing_) {
        error_ = GBK_TEXT("未调用beginPack()");
        return 0;
    }
    return addFile(name, buffer.data_, buffer.size);
}

uint32_t xZipPacker::addStream(xInStream* stream) {
    if (!packing_) {
        error_ = GBK_TEXT("未调用beginPack()");
        return 0;
    }
    if (!stream) {
        error_ = GBK_TEXT("文件流为空");
        return 0;
    }
    if (!stream->isOpen()) {
        error_ = GBK_TEXT("文件流【") + stream->name + GBK_TEXT("】无效");
        return 0;
    }
    const uint32_t position = stream->tell();
    const uint32_t want = stream->size > position ? stream->size - position : 0;
    xDataBuffer bytes;
    if (want && !bytes.reserve(want)) {
        error_ = GBK_TEXT("读取文件流【") + stream->name + GBK_TEXT("】失败");
        return 0;
    }
    if (want && stream->read(bytes.data_, want) != want) {
        error_ = GBK_TEXT("读取文件流【") + stream->name + GBK_TEXT("】失败");
        return 0;
    }
    return addFile(stream->name, bytes.data_, want);
}

uint32_t xZipPacker::endPack() {
    if (!packing_) {
        error_ = GBK_TEXT("未调用beginPack()");
        return 0;
    }
    packing_ = false;
    auto fail = [&](const std::string& text) {
        error_ = text;
        data_.size = 0;  // holds no image, so header() shows the one under construction
        return 0u;
    };

    const uint32_t count = uint32_t(entries_.size());
    const uint32_t indexSize = count * kPackEntrySize;
    xDataBuffer index;
    if (count && compressBuffer(index, entries_.data(), indexSize) < 0)
        return fail(GBK_TEXT("压缩包索引压缩失败"));

    uint64_t unpacked = uint64_t(indexSize) + kPackHeaderSize;
    for (const PackEntry& e : entries_) unpacked += e.fileSize;
    const uint64_t total = uint64_t(data_.size) + index.size + kPackHeaderSize;
    if (total > 0xFFFFFFFFu || unpacked > 0xFFFFFFFFu)
        return fail(GBK_TEXT("压缩包太大，长度超过4GB"));

    header_.compressedIndexSize = index.size;
    header_.indexSize = indexSize;
    header_.totalSize = uint32_t(total);
    header_.unpackedSize = uint32_t(unpacked);
    header_.entryCount = uint16_t(count);

    xDataBuffer image;
    if (!image.reserve(uint32_t(total))) return fail(GBK_TEXT("压缩包内存不足"));
    image.size = uint32_t(total);
    std::memcpy(image.data_, &header_, kPackHeaderSize);
    if (index.size) std::memcpy(image.data_ + kPackHeaderSize, index.data_, index.size);
    if (data_.size)
        std::memcpy(image.data_ + kPackHeaderSize + index.size, data_.data_, data_.size);
    swapBuffers(data_, image);
    image.release();

    digest_.add(data_.data_, data_.size);
    const xMD5Digest& d = digest_.end();
    std::memcpy(data_.data_ + kPackMd5Offset, d.bytes, sizeof(d.bytes));
    return data_.size;
}

uint32_t xZipPacker::write(xOutStream* stream) {
    if (packing_) {
        error_ = GBK_TEXT("未调用endPack()");
        return 0;
    }
    if (!stream) {
        error_ = GBK_TEXT("文件流未空");
        return 0;
    }
    if (!stream->isOpen()) {
        error_ = GBK_TEXT("文件流【") + stream->name + GBK_TEXT("】无效");
        return 0;
    }
    if (data_.size == 0) return 0;
    if (stream->write(data_.data_, data_.size) < data_.size) {
        error_ = GBK_TEXT("输出文件流【") + stream->name + GBK_TEXT("】失败");
        return 0;
    }
    return data_.size;
}

bool isPackImageIntact(const uint8_t* data, uint32_t size) {
    if (!data || size <= kPackHeaderSize) return false;
    const PackHeader h = PackHeader::from(data);
    if (!h.isValid() || h.totalSize != size) return false;
    static const uint8_t zeros[16] = {};
    xMD5 md5;
    md5.beginMD5();
    md5.add(data, kPackMd5Offset);
    md5.add(zeros, sizeof(zeros));
    md5.add(data + kPackMd5Offset + 16, size - uint32_t(kPackMd5Offset + 16));
    return md5.end() == xMD5Digest(h.md5);
}

// ---- xUnPack ------------------------------------------------------------------------------

void xUnPack::reset() {
    entries_.clear();
    image_.size = 0;
    image_.release();
    indexLoaded_ = false;
    error_.clear();
}

const PackHeader* xUnPack::header() const {
    return image_.size >= kPackHeaderSize ? reinterpret_cast<const PackHeader*>(image_.data_)
                                          : nullptr;
}

bool xUnPack::isValid() const {
    if (image_.size <= kPackHeaderSize) return false;
    const PackHeader* h = header();
    return h->isValid() && h->totalSize == image_.size;
}

const PackHeader* xUnPack::setData(const void* bytes, uint32_t length) {
    reset();
    if (!bytes || length < kPackHeaderSize) {
        error_ = GBK_TEXT("压缩包数据太小");
        return nullptr;
    }
    const PackHeader h = PackHeader::from(bytes);
    if (!h.isValid() || h.totalSize != length) {
        error_ = GBK_TEXT("压缩包包头信息无效");
        return nullptr;
    }
    if (!image_.append(bytes, length)) {
        error_ = GBK_TEXT("压缩包内存不足");
        return nullptr;
    }
    return length > kPackHeaderSize ? header() : nullptr;
}

const PackHeader* xUnPack::takeBuffer(xDataBuffer& buffer) {
    reset();
    if (!buffer.data_ || buffer.size < kPackHeaderSize) {
        error_ = GBK_TEXT("压缩包数据太小");
        return nullptr;
    }
    const PackHeader h = PackHeader::from(buffer.data_);
    if (!h.isValid() || h.totalSize != buffer.size) {
        error_ = GBK_TEXT("压缩包包头信息无效");
        return nullptr;
    }
    std::swap(image_.data_, buffer.data_);
    std::swap(image_.size, buffer.size);
    std::swap(image_.capacity, buffer.capacity);
    buffer.release();
    buffer.size = 0;
    return image_.size > kPackHeaderSize ? header() : nullptr;
}

const PackHeader* xUnPack::loadStream(xInStream* stream) {
    reset();
    const std::string name = stream ? stream->name : std::string();
    if (!stream || !stream->isOpen()) {
        error_ = GBK_TEXT("打开输入流【") + name + GBK_TEXT("】失败");
        return nullptr;
    }
    uint8_t bytes[kPackHeaderSize];
    if (stream->read(bytes, kPackHeaderSize) != kPackHeaderSize) {
        error_ = GBK_TEXT("数据流【") + name + GBK_TEXT("】长度不够");
        return nullptr;
    }
    const PackHeader h = PackHeader::from(bytes);
    if (!h.isValid() || h.totalSize > stream->size) {
        error_ = GBK_TEXT("压缩包【") + name + GBK_TEXT("】包头信息无效");
        return nullptr;
    }
    // The rest is read up to the stream's real end, so the allocation follows the
    // bytes that exist rather than any field.
    if (!image_.append(bytes, kPackHeaderSize)) {
        error_ = GBK_TEXT("压缩包内存不足");
        return nullptr;
    }
    stream->readToBuffer(image_);
    return image_.size > kPackHeaderSize ? header() : nullptr;
}

uint32_t xUnPack::saveTo(xOutStream* stream) {
    if (!isValid()) {
        error_ = GBK_TEXT("压缩包数据无效");
        return 0;
    }
    if (!stream || !stream->isOpen()) {
        error_ = GBK_TEXT("打开输出流【") + (stream ? stream->name : std::string()) + GBK_TEXT("】失败");
        return 0;
    }
    if (stream->write(image_.data_, image_.size) < image_.size) {
        error_ = GBK_TEXT("输出数据流【") + stream->name + GBK_TEXT("】失败");
        return 0;
    }
    return image_.size;
}

void xUnPack::loadIndex() {
    // Decoded once per loaded image: a failed decoding is not retried until the next
    // reset.
    if (indexLoaded_) return;
    indexLoaded_ = true;
    entries_.clear();
    if (!isValid()) {
        error_ = GBK_TEXT("解压数据失败");
        return;
    }
    const PackHeader* h = header();
    const uint32_t count = h->entryCount;
    if (count == 0) return;
    // isValid guarantees 44 + compressed index size <= total size = image length and
    // index size = count * 144.
    if (!inflatableSize(h->indexSize, h->compressedIndexSize)) {
        error_ = GBK_TEXT("解压数据失败");
        return;
    }
    std::vector<PackEntry> table(count);
    if (!uncompressBlock(table.data(), h->indexSize, image_.data_ + kPackHeaderSize,
                         h->compressedIndexSize, error_)) {
        error_ = GBK_TEXT("解压数据失败");
        return;
    }
    entries_ = std::move(table);
}

const PackEntry* xUnPack::extract(xDataBuffer& out, uint32_t index) {
    out.size = 0;
    if (!indexLoaded_) loadIndex();
    if (index >= entries_.size()) {
        error_ = GBK_TEXT("抽取rcd解压数据失败：索引越界");
        return nullptr;
    }
    const PackEntry& e = entries_[index];
    if (!e.isValid()) {
        error_ = GBK_TEXT("抽取rcd解压数据失败：rcd头信息无效");
        return nullptr;
    }
    const PackHeader* h = header();
    const uint32_t dataStart = kPackHeaderSize + h->compressedIndexSize;
    const uint32_t dataLength = h->totalSize - dataStart;
    if (uint64_t(e.offset) + e.storedSize > dataLength) {
        error_ = GBK_TEXT("抽取rcd解压数据失败：压缩数据越界");
        return nullptr;
    }
    error_.clear();
    if (e.storedSize == 0) {
        // An empty file has no body; a file that claims bytes but has no body is damaged.
        if (e.fileSize == 0) return &e;
        error_ = GBK_TEXT("压缩失败");
        return nullptr;
    }
    if (!inflatableSize(e.fileSize, e.storedSize)) {
        error_ = GBK_TEXT("压缩失败");
        return nullptr;
    }
    if (e.fileSize && !out.reserve(e.fileSize)) {
        error_ = GBK_TEXT("目标数据缓存大小无效");
        return nullptr;
    }
    if (!uncompressBlock(out.data_, e.fileSize, image_.data_ + dataStart + e.offset,
                         e.storedSize, error_))
        return nullptr;
    out.size = e.fileSize;
    return &e;
}

uint32_t xUnPack::unpackTo(const std::string& packageName, const std::string& folder,
                           bool force) {
    error_.clear();
    noRoom_ = false;
    if (!isValid()) {
        error_ = GBK_TEXT("压缩包数据无效");
        return 0;
    }
    if (!isSafeRelativeName(packageName)) {
        error_ = GBK_TEXT("压缩包名称【") + packageName + GBK_TEXT("】无效");
        return 0;
    }
    if (!makeFolders(folder)) {
        const int error = errno;
        noRoom_ = isNoRoom(error);
        error_ = GBK_TEXT("创建文件夹【") + folder + GBK_TEXT("】失败") + failureReasonText(error);
        return 0;
    }
    std::string base = folder;
    normalisePathInPlace(base, true);
    if (!base.empty() && base.back() != '\\') base += '\\';
    std::string name = packageName;
    normalisePathInPlace(name, true);
    const std::string path = base + name;
    const PackHeader* h = header();

    if (h->unpackFlag == 0 && !force) {
        if (!makeFolders(folderOf(path))) {
            const int error = errno;
            noRoom_ = isNoRoom(error);
            error_ = GBK_TEXT("创建文件夹【") + folderOf(path) + GBK_TEXT("】失败") + failureReasonText(error);
            return 0;
        }
        switch (writeWhole(path, image_.data_, image_.size)) {
        case plat::ReplaceResult::ok:
            return 1;
        case plat::ReplaceResult::cannotOpen: {
            const int error = errno;
            noRoom_ = isNoRoom(error);
            error_ = GBK_TEXT("打开输出流失败：【") + path + GBK_TEXT("】") + failureReasonText(error);
            return 0;
        }
        case plat::ReplaceResult::shortWrite: {
            const int error = errno;
            noRoom_ = isNoRoom(error);
            error_ = GBK_TEXT("向输出流输出数据失败：【") + path + GBK_TEXT("】") + failureReasonText(error);
            return 0;
        }
        }
        return 0;
    }

    const std::string target = packageEntryFolder(path, h->relativeFlag);
    if (target.empty()) {
        error_ = GBK_TEXT("压缩包名称【") + packageName + GBK_TEXT("】无效");
        return 0;
    }
    if (!makeFolders(target)) {
        const int error = errno;
        noRoom_ = isNoRoom(error);
        error_ = GBK_TEXT("创建文件夹【") + target + GBK_TEXT("】失败") + failureReasonText(error);
        return 0;
    }

    loadIndex();
    // An index that could not be decoded (now or on an earlier call) leaves nothing to
    // extract: that is the failure, not an empty package.
    if (entries_.size() != h->entryCount) {
        error_ = GBK_TEXT("解压数据失败");
        return 0;
    }
    // Every file goes to a temporary beside its place first; only when all of them
    // were written whole are they renamed into place, so a full disk, a folder in the
    // way or an entry that cannot be inflated or is refused leaves the old files as they
    // were, and no temporary behind. An entry named twice keeps its last copy. An entry
    // whose bytes the regular file at its place already holds (a package unpacked again
    // at every start) is left as it is: no temporary, no room, nothing to put aside.
    std::string errors;
    xDataBuffer bytes;
    std::vector<std::pair<std::string, plat::PendingFile>> pending;  // path, temporary
    std::vector<std::string> unchanged;  // system paths of entries already in place
    bool failed = false;
    // The folder's stale temporaries go as before a first write there, also when every
    // entry is in place already (an old file a killed commit moved aside goes back).
    std::string osTarget = plat::toOsPath(target);
    if (!osTarget.empty() && osTarget.back() != '/') osTarget += '/';
    if (!osTarget.empty()) plat::removeStaleTemporariesOnce(osTarget);
    for (uint32_t i = 0; i < entries_.size() && !failed; ++i) {
        const PackEntry* e = extract(bytes, i);
        if (!e) {
            errors += error_ + " ";
            failed = true;
            break;
        }
        const std::string entryName(e->name, e->nameLength());
        const std::string filePath = target + entryName;
        // The name is a single plain file name and its system path lands directly in
        // the target folder; anything else is refused before a file is touched.
        if (!isSafeFileName(entryName) || !plat::isDirectChild(target, filePath)) {
            errors += GBK_TEXT("打开输出流失败【") + filePath + GBK_TEXT("】 ");
            failed = true;
            break;
        }
        const std::string osPath = plat::toOsPath(filePath);
        auto same = std::find_if(pending.begin(), pending.end(),
                                 [&](const auto& p) { return p.second.target == osPath; });
        if (plat::holdsBytes(osPath, bytes.data_, bytes.size)) {
            // In place already; a copy named earlier is not the last one any more.
            if (same != pending.end()) {
                plat::discardPending(same->second);
                pending.erase(same);
            }
            if (std::find(unchanged.begin(), unchanged.end(), osPath) == unchanged.end())
                unchanged.push_back(osPath);
            continue;
        }
        unchanged.erase(std::remove(unchanged.begin(), unchanged.end(), osPath), unchanged.end());
        plat::PendingFile file;
        const plat::ReplaceResult result = plat::writePending(filePath, bytes.data_, bytes.size, file);
        const int error = errno;
        switch (result) {
        case plat::ReplaceResult::ok: {
            if (same != pending.end()) {
                plat::discardPending(same->second);
                same->second = file;
            } else {
                pending.emplace_back(filePath, file);
            }
            break;
        }
        case plat::ReplaceResult::cannotOpen:
            noRoom_ = isNoRoom(error);
            errors += failedOpenText(filePath, error) + " ";
            failed = true;
            break;
        case plat::ReplaceResult::shortWrite:
            noRoom_ = isNoRoom(error);
            errors += failedWriteText(filePath, error) + " ";
            failed = true;
            break;
        }
    }
    uint32_t written = 0;
    if (failed) {
        for (const auto& file : pending) plat::discardPending(file.second);
    } else {
        // A rename that fails now (rare: the folder changed under us, a file that cannot
        // be replaced) puts the files already placed back as they were, and is reported
        // like a failed write.
        std::vector<plat::PendingFile> files;
        files.reserve(pending.size());
        for (const auto& file : pending) files.push_back(file.second);
        std::vector<std::string> kept;
        int error = 0;
        const size_t stop = plat::commitAllPending(files, &kept, &error);
        if (stop < files.size()) {
            noRoom_ = isNoRoom(error);
            errors += failedWriteText(pending[stop].first, error) + " ";
        } else {
            written = uint32_t(files.size() + unchanged.size());
        }
        // Old files that could not be put back stay beside their targets under another name.
        for (const std::string& keptPath : kept)
            errors += GBK_TEXT("旧文件未能放回，保留为【") + plat::fromOsPath(keptPath) + GBK_TEXT("】 ");
    }
    error_ = errors;
    return written;
}

// ---- free functions -------------------------------------------------------------------------

bool isNoRoom(int error) { return error == ENOSPC || error == EDQUOT; }

std::string failureReasonText(int error) {
    if (error == 0) return std::string();
    char buffer[256];
    // GNU strerror_r returns the text (possibly not in buffer).
    return GBK_TEXT("：") + strerror_r(error, buffer, sizeof buffer);
}

std::string failedWriteText(const std::string& path, int error) {
    return GBK_TEXT("向输出流输出数据失败【") + path + GBK_TEXT("】") + failureReasonText(error);
}

std::string failedOpenText(const std::string& path, int error) {
    return GBK_TEXT("打开输出流失败【") + path + GBK_TEXT("】") + failureReasonText(error);
}

uint32_t readInt32(xInStream* stream) {
    if (!stream || !stream->isOpen()) return 0xFFFFFFFFu;
    uint8_t b[4];
    if (stream->read(b, 4) != 4) return 0xFFFFFFFFu;
    return le32(b);
}

xMD5Digest readPackMD5(xInStream* stream) {
    if (!stream || !stream->isOpen()) return xMD5Digest();
    uint8_t b[kPackHeaderSize];
    if (stream->read(b, kPackHeaderSize) != kPackHeaderSize) return xMD5Digest();
    if (le32(b) != kPackMagic) return xMD5Digest();
    return xMD5Digest(b + kPackMd5Offset);
}

xMD5Digest readPackMD5(const void* image, size_t size) {
    if (!image || size < kPackHeaderSize) return xMD5Digest();
    const uint8_t* b = static_cast<const uint8_t*>(image);
    if (le32(b) != kPackMagic) return xMD5Digest();
    return xMD5Digest(b + kPackMd5Offset);
}

std::string packageEntryFolder(const std::string& packagePath, uint16_t relativeFlag) {
    const std::string folder = folderOf(packagePath);
    if (relativeFlag == 1) return folder;
    std::string stem = packagePath;
    removeTrailingSlash(stem);
    stem = fileNameOf(stem);
    const size_t dot = stem.rfind('.');
    if (dot != std::string::npos) stem.resize(dot);
    if (!isSafeFileName(stem) || !plat::isDirectChild(folder, folder + stem)) return std::string();
    return folder + stem + "\\";
}

bool upgradePack(const std::string& path, bool deleteOnFailure) {
    xInStreamPtr in = makeFileStreamInStream(path);
    if (!in) return false;
    auto fail = [&] {
        if (deleteOnFailure) {
            in->close();
            deleteFile(path);
        }
        return false;
    };
    const uint32_t magic = readInt32(in);
    if (magic == kPackMagic) return true;
    if (magic == 0xFFFFFFFFu) return fail();

    in->seek(0);
    uint8_t old[kOldPackHeaderSize];
    if (in->read(old, kOldPackHeaderSize) != kOldPackHeaderSize || le32(old + 24) < kOldPackHeaderSize)
        return fail();
    const uint16_t relativeFlag = le16(old + 28);
    const uint16_t unpackFlag = le16(old + 30);
    const uint32_t count = le16(old + 32);

    // The rest of the file, as long as the file really is.
    xDataBuffer rest;
    in->readToBuffer(rest);
    const uint64_t tableSize = uint64_t(count) * kPackEntrySize;
    if (rest.size < tableSize) return fail();

    xZipPacker packer;
    packer.beginPack(0);
    packer.setUnpackFlag(unpackFlag);
    packer.setRelativeFlag(relativeFlag);
    uint64_t position = tableSize;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* entry = rest.data_ + uint64_t(i) * kPackEntrySize;
        const uint32_t bodySize = le32(entry + 8);
        if (position + bodySize > rest.size) return fail();
        char name[kPackNameSize];
        std::memcpy(name, entry + 12, kPackNameSize);
        name[kPackNameSize - 1] = 0;
        if (packer.addFile(name, rest.data_ + position, bodySize) == 0 && bodySize > 0)
            return fail();
        position += bodySize;
    }
    if (packer.endPack() == 0) return fail();
    in->close();
    const xDataBuffer& image = packer.data();
    if (writeWhole(path, image.data_, image.size) != plat::ReplaceResult::ok) return fail();
    return true;
}
