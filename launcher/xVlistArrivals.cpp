// The received packages' way to the disk (xVlistUpdater): each verified, then saved
// whole or unpacked a slice at a time into temporaries, put in place as one, and its
// file saved last, in steps of a tick's budget.
#include "launcher/xVlistUpdater.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "dovo/xLogger.h"
#include "dovo/xSafeName.h"
#include "dovo/xString.h"
#include "dovo/xText.h"
#include "platform/os.h"
#include "platform/os_replace.h"

namespace {

xLogger* logger() { return xLogger::instance(); }

// A damaged package entry, told apart from a file that cannot be written (the reader's
// texts: an invalid entry, a body outside the data area, a body that does not inflate to
// its size).
const std::string& entryHeaderDamaged() { return GBK_TEXT("rcd头信息无效"); }
const std::string& entryBodyOutside() { return GBK_TEXT("压缩数据越界"); }
const std::string& entryBodyDamaged() { return GBK_TEXT("压缩失败"); }
void logDamagedEntry(const std::string& what, const std::string& path) {
    logger()->log(GBK_FORMAT("抽取rcd解压数据失败：%s【%s】"), what.c_str(), path.c_str());
}

}  // namespace

// Takes a whole received package into the queue. The engine frees its record after this
// call, so the body's storage is taken over from it rather than copied (a copy of a
// package of many MiB into fresh memory is tens of milliseconds of the GUI thread's
// tick). False when it cannot even be held as a package: the buffer is then untouched
// and the caller lets the listener report it.
bool xVlistUpdater::queueArrival(xDownload::ResInfo* info) {
    if (info->name.empty() || !info->buffer || info->buffer->size == 0 || !isSafeRelativeName(info->name))
        return false;
    auto arrival = std::make_unique<Arrival>();
    if (!arrival->image.takeBuffer(*info->buffer)) return false;
    arrival->name = info->name;
    arrival->expected = pending_[info->name];
    arrival->md5.beginMD5();
    arrivals_.push_back(std::move(arrival));
    return true;
}

void xVlistUpdater::finishArrivals(uint32_t budgetMs) {
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    stepsUntil_ = start + std::chrono::milliseconds(budgetMs);
    ticksWithoutStep_ = 0;
    // At least one step, then more while the budget lasts.
    for (bool first = true; !arrivals_.empty() && (first || Clock::now() - start < std::chrono::milliseconds(budgetMs));
         first = false) {
        bool ok = false;
        if (!stepArrival(*arrivals_.front(), ok)) {
            // Waiting for memory: tried again on the next tick, not in a busy loop.
            if (waitingForMemory_) break;
            continue;
        }
        const std::string name = arrivals_.front()->name;
        arrivals_.pop_front();
        settle(name, ok);
    }
}

xVlistUpdater::Arrival::~Arrival() {
    // A commit under way ends first: its files are its own until then.
    if (commit.valid()) commit.wait();
    endInflate(*this);
    discardPlaced(*this);
    if (!out) return;
    out->close();
    out.release();
    deleteFile(temporary);
}

bool xVlistUpdater::beginWrite(Arrival& a, const std::string& path, const uint8_t* data, uint32_t size) {
    a.target = path;
    a.temporary.clear();
    errno = 0;
    a.out = xOutStreamPtr(openPendingFileStream(path, a.temporary));
    a.error = errno;
    a.data = data;
    a.size = size;
    a.written = 0;
    return a.out && a.out->isOpen();
}

int xVlistUpdater::writeSlice(Arrival& a, bool commit) {
    const uint32_t n = std::min(kWriteSlice, a.size - a.written);
    errno = 0;
    if (n && a.out->write(a.data + a.written, n) != n) {
        a.error = errno;
        a.out.release();
        deleteFile(a.temporary);
        return -1;
    }
    a.written += n;
    if (a.written < a.size) return 0;
    return finishFile(a, commit) ? 1 : -1;
}

bool xVlistUpdater::finishFile(Arrival& a, bool commit) {
    // Written only once the close said so: a small write waits in the stream's buffer
    // and fails (a full disk) only when it goes to the file.
    errno = 0;
    const bool written = a.out->close();
    a.out.release();
    if (!written || (commit && !plat::renameFile(a.temporary, a.target))) {
        a.error = errno;
        deleteFile(a.temporary);
        return false;
    }
    if (!commit) {
        // An entry named again replaces the earlier copy: the last one stays.
        for (auto& file : a.placed) {
            if (file.second != a.target) continue;
            deleteFile(file.first);
            file.first = a.temporary;
            return true;
        }
        a.placed.emplace_back(a.temporary, a.target);
    }
    return true;
}

bool xVlistUpdater::startCommit(Arrival& a) {
    std::vector<plat::PendingFile> files;
    files.reserve(a.placed.size());
    for (const auto& [temporary, target] : a.placed)
        files.push_back({plat::toOsPath(temporary), plat::toOsPath(target)});
    auto commit = [](const std::vector<plat::PendingFile>& pending) {
        CommitOutcome outcome;
        outcome.count = pending.size();
        outcome.stop = plat::commitAllPending(pending, &outcome.kept, &outcome.error);
        return outcome;
    };
    if (plat::commitWouldCopy(files, kCopyOnTickLimit)) {
        // The worker owns the temporaries now; the arrival keeps their targets' names.
        auto task = std::make_shared<std::packaged_task<CommitOutcome()>>(
            [commit, files = std::move(files)] { return commit(files); });
        std::future<CommitOutcome> result = task->get_future();
        if (!commitWorker_) commitWorker_ = std::make_unique<WorkerThread>();
        if (commitWorker_->post([task] { (*task)(); })) {
            a.commit = std::move(result);
            a.stage = Arrival::kCommit;
            return false;
        }
        // No thread to be had: the commit runs here.
        (*task)();
        a.outcome = result.get();
        return true;
    }
    a.outcome = commit(files);
    return true;
}

bool xVlistUpdater::endCommit(Arrival& a, bool& ok) {
    const CommitOutcome& outcome = a.outcome;
    if (outcome.stop < outcome.count) {
        a.target = a.placed[outcome.stop].second;
        a.error = outcome.error;
        logFailedWrite(a);
    }
    // Old files that could not be put back stay beside their targets under another name.
    for (const std::string& path : outcome.kept)
        logger()->log(GBK_FORMAT("旧文件未能放回，保留为【%s】"), plat::fromOsPath(path).c_str());
    a.placed.clear();
    if (outcome.stop < outcome.count) {
        logger()->log(GBK_FORMAT("解压文件包失败：%s"), a.name.c_str());
        ok = false;
        return true;
    }
    a.target = a.imagePath;
    return beginImage(a, ok);
}

void xVlistUpdater::failFolder(const std::string& folder, const std::string& name) {
    const int error = errno;
    logger()->log(GBK_FORMAT("创建文件夹【%s】失败%s"), folder.c_str(), failureReasonText(error).c_str());
    logger()->log(GBK_FORMAT("解压文件包失败：%s"), name.c_str());
    noteError(error);
}

void xVlistUpdater::noteError(int error) {
    if (isNoRoom(error)) diskFull_ = true;
}

void xVlistUpdater::logFailedWrite(const Arrival& a) {
    logger()->log("%s", failedWriteText(a.target, a.error).c_str());
    noteError(a.error);
}

void xVlistUpdater::failEntry(Arrival& a) {
    endInflate(a);
    if (a.out) {
        a.out.release();
        deleteFile(a.temporary);
    }
    a.entryFailed = true;
    a.stage = Arrival::kNextEntry;
}

void xVlistUpdater::discardPlaced(Arrival& a) {
    // Once a commit started, its thread put them in place or removed them.
    if (a.commit.valid()) a.placed.clear();
    for (const auto& file : a.placed) deleteFile(file.first);
    a.placed.clear();
}

bool xVlistUpdater::beginImage(Arrival& a, bool& ok) {
    const xDataBuffer& image = a.image.image();
    if (!beginWrite(a, a.target, image.data_, image.size)) {
        logger()->log(GBK_FORMAT("保存文件包失败：%s%s"), a.target.c_str(), failureReasonText(a.error).c_str());
        noteError(a.error);
        a.out.release();
        deleteFile(a.temporary);
        ok = false;
        return true;
    }
    a.stage = Arrival::kSaveImage;
    return false;
}

void xVlistUpdater::InflateEnd::operator()(z_stream_s* z) const {
    inflateEnd(z);
    delete z;
}

void xVlistUpdater::endInflate(Arrival& a) { a.inflater.reset(); }

bool xVlistUpdater::stepArrival(Arrival& a, bool& ok) {
    const xDataBuffer& image = a.image.image();
    const PackHeader* header = a.image.header();
    switch (a.stage) {
    case Arrival::kVerify: {
        // The MD5 over the image with its own MD5 field taken as zero, a slice a step.
        static const uint8_t zeros[16] = {};
        uint32_t from = a.hashed;
        const uint32_t to = std::min(image.size, from + kHashSlice);
        if (from < kPackMd5Offset + 16) {
            a.md5.add(image.data_, kPackMd5Offset);
            a.md5.add(zeros, sizeof(zeros));
            from = kPackMd5Offset + 16;
        }
        if (to > from) a.md5.add(image.data_ + from, to - from);
        a.hashed = std::max(to, uint32_t(kPackMd5Offset + 16));
        if (a.hashed < image.size) return false;
        const xMD5Digest stated(header->md5);
        if (a.md5.end() != stated || stated != a.expected) {
            logger()->log(GBK_FORMAT("%s下载成功，但是md5码不正确"), a.name.c_str());
            ok = false;
            return true;
        }
        // A package that stays whole is only its file under the game folder; one that
        // is unpacked has its entries put in place first and its file saved last.
        // (Names no package can be kept under were refused before the fetch; the folder
        // its entries go to is judged below, by the package's flag.)
        if (!placeArrival(a)) {
            ok = false;
            return true;
        }
        if (!makeFolders(folderOf(a.target))) {
            failFolder(folderOf(a.target), a.name);
            ok = false;
            return true;
        }
        if (header->unpackFlag == 0) return beginImage(a, ok);
        if (!makeFolders(a.folder)) {
            failFolder(a.folder, a.name);
            ok = false;
            return true;
        }
        a.image.loadIndex();
        if (a.image.entries().size() != header->entryCount) {
            logger()->log(GBK_FORMAT("解压文件包失败：%s"), a.name.c_str());
            ok = false;
            return true;
        }
        a.imagePath = a.target;
        a.stage = Arrival::kNextEntry;
        return false;
    }
    case Arrival::kSaveImage: {
        const int result = writeSlice(a, true);
        if (result == 0) return false;
        if (result < 0) {
            logger()->log(GBK_FORMAT("保存文件包失败：%s%s"), a.target.c_str(), failureReasonText(a.error).c_str());
            noteError(a.error);
        }
        ok = result > 0;
        return true;
    }
    case Arrival::kNextEntry: {
        const std::vector<PackEntry>& entries = a.image.entries();
        if (a.entry >= entries.size() || a.entryFailed) {
            // Every entry written whole: all go into place, then the package file.
            // Otherwise none does, and the package is fetched again.
            const bool complete = !a.entryFailed && a.files > 0;
            if (!complete) {
                discardPlaced(a);
                logger()->log(GBK_FORMAT("解压文件包失败：%s"), a.name.c_str());
                ok = false;
                return true;
            }
            // A commit on the worker is waited for in stage kCommit.
            return startCommit(a) && endCommit(a, ok);
        }
        const PackEntry& e = entries[a.entry++];
        const uint32_t dataStart = kPackHeaderSize + header->compressedIndexSize;
        const uint32_t dataLength = header->totalSize - dataStart;
        const std::string entryName(e.name, e.nameLength());
        const std::string path = a.folder + entryName;
        // A valid entry whose body lies inside the data area and can hold its size, and
        // one plain file name landing directly in the folder; anything else is refused,
        // and with it the whole package. A damaged entry is logged as such, apart from
        // files that cannot be written (a full disk).
        const std::string* damage = nullptr;
        if (!e.isValid())
            damage = &entryHeaderDamaged();
        else if (uint64_t(e.offset) + e.storedSize > dataLength)
            damage = &entryBodyOutside();
        else if ((e.storedSize == 0 && e.fileSize != 0) || !inflatableSize(e.fileSize, e.storedSize))
            damage = &entryBodyDamaged();
        if (damage) {
            logDamagedEntry(*damage, path);
            failEntry(a);
            return false;
        }
        if (!isSafeFileName(entryName) || !plat::isDirectChild(a.folder, path)) {
            logger()->log(GBK_FORMAT("打开输出流失败【%s】"), path.c_str());
            failEntry(a);
            return false;
        }
        if (!beginWrite(a, path, nullptr, e.fileSize)) {
            // The file cannot be created (a folder in the way, no room, no permission).
            logger()->log("%s", failedOpenText(path, a.error).c_str());
            noteError(a.error);
            failEntry(a);
            return false;
        }
        if (e.storedSize == 0) {
            a.stage = Arrival::kWriteEntry;  // an empty file
            return false;
        }
        a.inflater.reset(new z_stream_s{});
        if (inflateInit(a.inflater.get()) != Z_OK) {
            logger()->log(GBK_FORMAT("解压文件包失败：%s"), a.name.c_str());
            failEntry(a);
            return false;
        }
        a.inflater->next_in = const_cast<Bytef*>(image.data_ + dataStart + e.offset);
        a.inflater->avail_in = e.storedSize;
        a.stage = Arrival::kInflateEntry;
        return false;
    }
    case Arrival::kWriteEntry: {
        const int result = writeSlice(a, false);
        if (result == 0) return false;
        if (result > 0) {
            ++a.files;
        } else {
            logFailedWrite(a);
            a.entryFailed = true;
        }
        a.stage = Arrival::kNextEntry;
        return false;
    }
    case Arrival::kInflateEntry: {
        if (!a.bytes.reserve(kWriteSlice)) {
            // No memory for the slice now: tried again on later steps, for a while.
            const uint32_t now = clock_->tickCount();
            if (!waitingForMemory_) {
                waitingForMemory_ = true;
                memoryWaitSince_ = now;
            }
            if (now - memoryWaitSince_ < kMemoryWaitMs) return false;
            logger()->log(GBK_FORMAT("内存不足，解压文件包失败：%s"), a.name.c_str());
            failEntry(a);
            return false;
        }
        waitingForMemory_ = false;
        z_stream_s* z = a.inflater.get();
        z->next_out = a.bytes.data_;
        z->avail_out = kWriteSlice;
        const int r = inflate(z, Z_NO_FLUSH);
        const uint32_t produced = kWriteSlice - z->avail_out;
        // More than the entry states, a damaged stream, or one that ends early: the
        // entry is damaged. A failed write is the disk's.
        bool damaged = (r != Z_OK && r != Z_STREAM_END) || uint64_t(a.written) + produced > a.size ||
                       (r == Z_OK && produced == 0 && z->avail_in == 0);
        errno = 0;
        bool writeFailed = !damaged && produced && a.out->write(a.bytes.data_, produced) != produced;
        if (writeFailed) a.error = errno;
        a.written += produced;
        if (!damaged && !writeFailed && r != Z_STREAM_END) return false;
        endInflate(a);
        // Fewer bytes than the entry states fail it as well as a damaged stream and a
        // failed write, flush or close: the package is not counted done without it.
        if (!damaged && !writeFailed && a.written != a.size) damaged = true;
        if (!damaged && !writeFailed && finishFile(a, false)) {
            ++a.files;
            a.stage = Arrival::kNextEntry;
            return false;
        }
        if (damaged)
            logDamagedEntry(entryBodyDamaged(), a.target);
        else
            logFailedWrite(a);
        failEntry(a);
        return false;
    }
    case Arrival::kCommit: {
        // Waited for until the tick's steps are to end, then again at the next tick.
        if (a.commit.wait_until(stepsUntil_) != std::future_status::ready) return false;
        a.outcome = a.commit.get();
        return endCommit(a, ok);
    }
    }
    return true;
}
