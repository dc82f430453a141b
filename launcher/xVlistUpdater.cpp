#include "launcher/xVlistUpdater.h"

#include <tinyxml.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <map>

#include "dovo/xFileSystem.h"
#include "dovo/xLogger.h"
#include "dovo/xSafeName.h"
#include "dovo/xString.h"
#include "dovo/xText.h"
#include "dovo/xXml.h"
#include "launcher/LauncherGlobals.h"
#include "platform/os.h"
#include "platform/os_replace.h"

namespace {

uint32_t le32(const uint8_t* p) { return uint32_t(p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24); }

xLogger* logger() { return xLogger::instance(); }

// The header of a package file on disk when it is whole (valid header, total size equal
// to the file size); false otherwise.
bool readLocalHeader(const std::string& path, PackHeader& header) {
    xInStreamPtr in = makeFileStreamInStream(path);
    if (!in || !in->isOpen()) return false;
    uint8_t bytes[kPackHeaderSize];
    if (in->read(bytes, kPackHeaderSize) != kPackHeaderSize) return false;
    header = PackHeader::from(bytes);
    return header.isValid() && header.totalSize == in->size;
}

// Where the package of a version-list name is kept below a folder (a folder path), and
// where its entries go in a folder named after it: the name normalised (blanks around its
// parts trimmed, forward and doubled separators made one backslash), as every path of the
// package is made when it is saved, so the next update checks it there. A name of no
// file, or whose folder of its own would be "." or "..", is refused.
enum class Refusal { none, outside, noFile, dotFolder };
struct Place {
    Refusal refusal = Refusal::none;
    std::string path, named;
};
// The name as its package is saved under it (normalised); empty when it names no file.
std::string savedName(const std::string& name) {
    std::string normal = normalisePath(name, true);
    if (!normal.empty() && normal.back() == '\\') normal.clear();
    return normal;
}

// Where the package is kept, without the folder named after it; empty (why told) when
// the name is refused as one outside or of no file.
std::string keptPath(const std::string& folder, const std::string& name, Refusal& why) {
    if (!isSafeRelativeName(name)) {
        why = Refusal::outside;
        return std::string();
    }
    const std::string normal = savedName(name);
    if (normal.empty()) {
        why = Refusal::noFile;
        return std::string();
    }
    return folder + normal;
}

Place placeOf(const std::string& folder, const std::string& name) {
    Place place;
    place.path = keptPath(folder, name, place.refusal);
    if (place.refusal != Refusal::none) return place;
    place.named = packageEntryFolder(place.path, 0);
    if (place.named.empty()) place.refusal = Refusal::dotFolder;
    return place;
}

// An unpack that wrote nothing: what the unpacker said (which file, why), then the package.
void logUnpackFailure(const xUnPack& unpacker, const std::string& name) {
    if (!unpacker.error().empty()) logger()->log("%s", unpacker.error().c_str());
    logger()->log(GBK_FORMAT("解压文件包失败：%s"), name.c_str());
}

void logRefusal(const std::string& name, Refusal why) {
    if (why == Refusal::noFile)
        logger()->log(GBK_FORMAT("拒绝不是文件的资源名：%s"), name.c_str());
    else if (why == Refusal::dotFolder)
        // Inside the game folder, but the folder named after the package would be "." or "..".
        logger()->log(GBK_FORMAT("拒绝不能作为文件夹名的资源名：%s"), name.c_str());
    else
        logger()->log(GBK_FORMAT("拒绝游戏目录以外的资源名：%s"), name.c_str());
}

// Sweeps folder once (swept: the folders done, each with the names of what may be a
// folder in it); returns those names.
const std::set<std::string>& sweepOnce(const std::string& folder, std::map<std::string, std::set<std::string>>& swept) {
    const auto [at, fresh] = swept.try_emplace(folder);
    if (fresh) {
        std::vector<std::string> inside;
        plat::removeStaleTemporariesIn(folder, {".qoz-part-"}, &inside);
        at->second.insert(inside.begin(), inside.end());
    }
    return at->second;
}

// Removes the temporaries that a run cut short (killed while it unpacked or put entries
// in place) left in the folders of the listed packages (paths: where each is kept, its
// name accepted), where an old file a killed commit moved aside goes back: the folder of
// every package and the folder its entries go to when named after the package, each only
// when it lies inside the list's folder (a name such as "...spk" names no folder of its
// own) and each once (swept). ".qoz-part-" files are such temporaries of older launchers;
// the game folder's lock keeps any other launcher out. One read of each folder that is
// there: a folder named after a package is looked at only when its folder's read found it.
void sweepListedFolders(const std::string& listFolder, const std::vector<std::string>& paths,
                        std::map<std::string, std::set<std::string>>& swept) {
    // The packages' folders (each judged once: many packages share one), each with the
    // packages kept there, by file name. A path is the list's folder and a saved name,
    // normalised: its folder is what comes before its file name.
    std::map<std::string, std::vector<std::pair<const std::string*, std::string>>> folders;
    for (const std::string& path : paths) {
        std::string file = fileNameOf(path);
        folders[path.substr(0, path.size() - file.size())].emplace_back(&path, std::move(file));
    }
    for (const auto& [folder, kept] : folders) {
        if (folder != listFolder && !plat::isBelow(listFolder, folder)) continue;
        const std::set<std::string>& inside = sweepOnce(folder, swept);
        if (inside.empty()) continue;
        for (const auto& [path, file] : kept) {
            const std::string stem = file.substr(0, file.rfind('.'));
            if (inside.count(stem) == 0) continue;
            const std::string named = packageEntryFolder(*path, 0);
            if (!named.empty()) sweepOnce(named, swept);
        }
    }
}

}  // namespace

void xVlistUpdater::sweepLocalList() {
    if (packageName_.empty()) return;
    const std::string listFolder = folderOf(resPath(packageName_));
    xMD5Version list;
    list.load(makeFileStreamInStream(listFolder + "temp\\vlist.v"));  // what it holds up to any damage
    std::vector<std::string> paths;
    paths.reserve(list.size());
    for (const auto& entry : list) {
        Refusal refusal = Refusal::none;
        std::string path = keptPath(listFolder, entry.first, refusal);
        if (refusal == Refusal::none) paths.push_back(std::move(path));
    }
    sweepListedFolders(listFolder, paths, swept_);
}

xVlistUpdater::xVlistUpdater(xClock* clock, xClock* downloadClock)
    : clock_(clock ? clock : &xClock::system()),
      downloadClock_(downloadClock),
      note_(*clock_) {}

xVlistUpdater::~xVlistUpdater() { release(); }

int xVlistUpdater::tick() {
    switch (action_) {
    case kRelease: release(); break;
    case kRestart: restart(); break;
    case kStop: stop(); break;
    default: break;
    }
    action_ = kNone;
    const auto start = std::chrono::steady_clock::now();
    if (downloader_) downloader_->update();
    // What the engine left of the tick goes to the received packages; a tick the engine
    // filled gets nothing, but no more than two in a row go without a step.
    const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    const int64_t left = int64_t(kTickShareMs) - spent.count();
    const uint32_t budget = uint32_t(std::clamp<int64_t>(left, 0, kFinishBudgetMs));
    if (budget > 0 || ++ticksWithoutStep_ > 2) finishArrivals(budget);
    return state_;
}

void xVlistUpdater::requestRestart() {
    if (state_ != kRunning) action_ = kRestart;
}

void xVlistUpdater::requestStop() {
    if (state_ == kRunning) action_ = kStop;
}

bool xVlistUpdater::setResAddr(const std::string& address) {
    if (state_ == kRunning) return false;
    resAddr_ = address;
    return true;
}

bool xVlistUpdater::setDigestFileName(const std::string& name) {
    if (state_ == kRunning) return false;
    digestFileName_ = name;
    return true;
}

bool xVlistUpdater::setPackageName(const std::string& name) {
    if (state_ == kRunning) return false;
    packageName_ = name;
    stripExtension(packageName_);
    packageName_ += ".spk";
    return true;
}

bool xVlistUpdater::setFileListener(DigestListener* listener) {
    if (state_ == kRunning) {
        delete listener;
        return false;
    }
    digestListener_.reset(listener);
    return true;
}

void xVlistUpdater::setFinishListener(FinishListener* listener) { finishListener_.reset(listener); }

int xVlistUpdater::setMaxConnections(int n) {
    maxConnections_ = n;
    if (downloader_) {
        downloader_->setMaxConnections(n);
        maxConnections_ = downloader_->getMaxConnections();
    }
    return maxConnections_;
}

uint32_t xVlistUpdater::getAverageSpeed() {
    return downloader_ ? downloader_->getAverageSpeed() : 0;
}

void xVlistUpdater::dropDownloader() {
    if (!downloader_) return;
    downloader_->shutdown();
    downloader_->reserved();
    downloader_.reset();
}

void xVlistUpdater::clearNote() {
    note_.name.clear();
    note_.percent = 100;
    note_.timer.reset();
}

void xVlistUpdater::release() {
    action_ = kNone;
    state_ = kIdle;
    dropDownloader();
    arrivals_.clear();
    commitWorker_.reset();
    unpacker_.reset();
    resAddr_.clear();
    digestFileName_.clear();
    packageName_.clear();
    pending_.clear();
    done_.clear();
    failed_.clear();
    clearNote();
    packageListener_.reset();
    vlistListener_.reset();
    digestListener_.reset();
}

void xVlistUpdater::stop() {
    if (state_ != kRunning) return;
    action_ = kNone;
    state_ = kStopped;
    dropDownloader();
    arrivals_.clear();
    commitWorker_.reset();
    unpacker_.reset();
    packageListener_.reset();
    vlistListener_.reset();
    digestListener_.reset();
    // Taken out before the call: a listener that sets the next finish listener (a new
    // run requested from inside it) keeps it.
    std::unique_ptr<FinishListener> finish = std::move(finishListener_);
    if (finish) finish->invoke();
}

void xVlistUpdater::restart() {
    action_ = kNone;
    state_ = kRunning;
    waitingForMemory_ = false;
    unpacker_.reset();
    pending_.clear();
    done_.clear();
    failed_.clear();
    clearNote();
    vlistFailed_ = false;
    vlistArrived_ = false;
    diskFull_ = false;
    dropDownloader();
    arrivals_.clear();
    commitWorker_.reset();
    sweepLocalList();
    defaultPackageListener_ = !packageListener_;
    if (!packageListener_) packageListener_.reset(makeListener(this, &xVlistUpdater::onDownloadDone));
    if (!vlistListener_) vlistListener_.reset(makeListener(this, &xVlistUpdater::onVlistArrived));
    if (!digestListener_) digestListener_.reset(makeListener(this, &xVlistUpdater::isDigestOk));

    downloader_.reset(createDownloader(0, downloadClock_));
    downloader_->setBaseUrl(resAddr_);
    downloader_->setListener(makeListener(this, &xVlistUpdater::onTaskEvent));
    downloader_->setMaxConnections(maxConnections_);
    maxConnections_ = downloader_->getMaxConnections();
    downloader_->init();

    if (!digestFileName_.empty()) {
        downloader_->addDownload(2, digestFileName_, xMD5Digest(), "");
        // The digest is never fetched without its bound: a run that cannot set it ends
        // (counted failed, as one whose digest did not arrive).
        if (!downloader_->setBodyLimit(digestFileName_, kDigestFileLimit)) {
            logger()->log(GBK_FORMAT("文件下载失败：%s"), digestFileName_.c_str());
            downloader_->cancel(digestFileName_);
            digestFileName_.clear();
            requestStop();
        }
    } else if (!packageName_.empty()) downloader_->addDownload(2, packageName_, xMD5Digest(), "");
    else requestStop();
}

void xVlistUpdater::onTaskEvent(xDownload::ResInfo* info) {
    if (!info) return;
    const bool transferring = info->state == xDownload::kLoading;

    if (!transferring && !digestFileName_.empty() && info->name == digestFileName_) {
        const bool ok = digestListener_ ? digestListener_->invoke(info) : false;
        if (ok && !packageName_.empty() && downloader_)
            downloader_->addDownload(2, packageName_, xMD5Digest(), "");
        else
            requestStop();
        digestFileName_.clear();
        return;
    }
    if (!transferring && !packageName_.empty() && info->name == packageName_) {
        const bool ok = vlistListener_ ? vlistListener_->invoke(info, pending_) : false;
        if (!ok) {
            vlistFailed_ = true;
            requestStop();
        }
        packageName_.clear();
        return;
    }

    auto it = pending_.find(info->name);
    if (it == pending_.end()) return;
    if (!transferring && info->state == xDownload::kDone && defaultPackageListener_ && queueArrival(info)) {
        noteProgress(*info);
        return;
    }
    const bool ok = packageListener_ ? packageListener_->invoke(info) : false;
    if (!transferring) {
        if (ok && hasExtension(info->name, ".spk") && info->buffer && info->buffer->size >= kPackHeaderSize &&
            xMD5Digest(info->buffer->data_ + kPackMd5Offset) != it->second)
            logger()->log(GBK_FORMAT("%s下载成功，但是md5码不正确"), info->name.c_str());
        settle(info->name, ok);
    }
    noteProgress(*info);
}

void xVlistUpdater::settle(const std::string& name, bool ok) {
    auto it = pending_.find(name);
    if (it == pending_.end()) return;
    (ok ? done_ : failed_)[it->first] = it->second;
    pending_.erase(it);
    if (pending_.size() < 4)
        for (const auto& [left, digest] : pending_) logger()->log("left res:%s", left.c_str());
    if (pending_.empty()) requestStop();
}

bool xVlistUpdater::placeArrival(Arrival& a) {
    const std::string normal = savedName(a.name);
    if (normal.empty()) {
        logRefusal(a.name, Refusal::noFile);
        return false;
    }
    a.target = xFileSystem::instance().gameFolder() + normal;
    const PackHeader* header = a.image.header();
    if (header->unpackFlag == 0) return true;
    // The entries belong in the package's folder, or in a folder named after the
    // package when its relative flag is not 1.
    a.folder = packageEntryFolder(a.target, header->relativeFlag);
    if (a.folder.empty()) {
        logRefusal(a.name, Refusal::dotFolder);
        return false;
    }
    return true;
}

void xVlistUpdater::noteProgress(const xDownload::ResInfo& info) {
    switch (info.state) {
    case xDownload::kLoading: {
        if (!note_.name.empty() && note_.percent < 100 && note_.timer.seconds() <= 0.5f) return;
        int percent = 1;
        if (info.buffer && info.buffer->size >= kPackHeaderSize) {
            uint32_t total = le32(info.buffer->data_ + kPackTotalSizeOffset);
            if (total == 0) total = 1;
            percent = int(clampValue(float(double(info.buffer->size) * 100.0 / double(total)), 1, 100));
        }
        note_.name = info.name;
        note_.percent = percent;
        break;
    }
    case xDownload::kDone:
        note_.name = info.name;
        note_.percent = 100;
        break;
    case xDownload::kFailed:
    case xDownload::kTimedOut:
        note_.name = info.name;
        note_.percent = -1;
        break;
    default:
        return;
    }
    note_.timer.reset();
}

bool xVlistUpdater::isDigestOk(xDownload::ResInfo* info) { return info && info->state == xDownload::kDone; }

bool xVlistUpdater::onDownloadDone(xDownload::ResInfo* info) {
    if (!info) return false;
    if (info->state == xDownload::kLoading) return true;
    if (info->state == xDownload::kFailed) {
        logger()->log(GBK_FORMAT("文件下载失败：%s"), info->name.c_str());
        return false;
    }
    if (info->state == xDownload::kTimedOut) {
        logger()->log(GBK_FORMAT("文件下载超时：%s"), info->name.c_str());
        return false;
    }
    if (info->name.empty() || !info->buffer || info->buffer->size == 0) {
        logger()->log(GBK_FORMAT("从资源服务器下载的文件为空：%s"), info->name.c_str());
        unpacker_.reset();
        return false;
    }
    // A name from the version list: it must stay inside the game folder.
    if (!isSafeRelativeName(info->name)) {
        logger()->log(GBK_FORMAT("拒绝游戏目录以外的资源名：%s"), info->name.c_str());
        return false;
    }
    // Nothing is written before the image is whole and is the version the list names.
    auto expected = pending_.find(info->name);
    const xDataBuffer& received = *info->buffer;
    if (!isPackImageIntact(received.data_, received.size) ||
        (expected != pending_.end() && xMD5Digest(received.data_ + kPackMd5Offset) != expected->second)) {
        logger()->log(GBK_FORMAT("%s下载成功，但是md5码不正确"), info->name.c_str());
        return false;
    }

    const std::string target = resPath(info->name);
    if (!unpacker_.setBuffer(received)) {
        logger()->log(GBK_FORMAT("从资源服务器下载的文件包格式错误：%s"), info->name.c_str());
        return false;
    }
    makeFolders(folderOf(target));
    // The entries first (all or nothing), the package file only once they are in place:
    // a package file on disk whose MD5 matches the list stands for its entries.
    const uint32_t written = unpacker_.unpackTo(info->name, xFileSystem::instance().gameFolder(), false);
    if (written == 0) {
        logUnpackFailure(unpacker_, info->name);
        if (unpacker_.noRoom()) diskFull_ = true;
        unpacker_.reset();
        return false;
    }
    errno = 0;
    const bool saved = unpacker_.header()->unpackFlag != 1 ||
                       plat::replaceFile(target, unpacker_.image().data_, unpacker_.image().size) ==
                           plat::ReplaceResult::ok;
    const int error = errno;
    unpacker_.reset();
    if (!saved) {
        logger()->log(GBK_FORMAT("保存文件包失败：%s%s"), target.c_str(), failureReasonText(error).c_str());
        noteError(error);
    }
    return saved;
}

bool xVlistUpdater::onVlistArrived(xDownload::ResInfo* info, xMD5Version& pending) {
    pending.clear();
    if (!info || !info->buffer || info->buffer->size == 0 || info->state != xDownload::kDone) return false;
    const xDataBuffer& received = *info->buffer;
    if (!isPackImageIntact(received.data_, received.size)) {
        logger()->log(GBK_FORMAT("版本列表文件包校验失败：%s"), info->name.c_str());
        return false;
    }
    const std::string listFolder = folderOf(resPath(packageName_));
    const std::string workFolder = listFolder + "temp\\";
    if (!unpacker_.setBuffer(received)) {
        logger()->log(GBK_FORMAT("从资源服务器下载的文件包格式错误：%s"), info->name.c_str());
        return false;
    }
    // A list that cannot be written (no room, a file in the way) fails the run: the log
    // names the file and the reason, and a full disk is told as such.
    const uint32_t written = unpacker_.unpackTo(fileNameOf(packageName_), workFolder, true);
    if (written == 0) {
        logUnpackFailure(unpacker_, info->name);
        if (unpacker_.noRoom()) diskFull_ = true;
    }
    unpacker_.reset();
    if (written == 0) return false;

    xInStreamPtr list = makeFileStreamInStream(workFolder + "vlist.v");
    if (!list || !pending.load(list)) {
        logger()->log(GBK_FORMAT("读取版本列表失败：%s"), (workFolder + "vlist.v").c_str());
        if (pending.empty()) return false;
    }
    vlistArrived_ = true;

    // Temporaries of an earlier run cut short go before this run writes, in the folders
    // of the listed packages (those of the list read at the run's start are done).
    // Where each listed package is kept, in list order.
    std::vector<Place> places;
    places.reserve(pending.size());
    std::vector<std::string> paths;
    paths.reserve(pending.size());
    for (const auto& entry : pending) {
        places.push_back(placeOf(listFolder, entry.first));
        if (places.back().refusal == Refusal::none) paths.push_back(places.back().path);
    }
    sweepListedFolders(listFolder, paths, swept_);

    excludes();
    xUnPack local;
    size_t index = 0;
    for (auto it = pending.begin(); it != pending.end(); ++index) {
        const std::string& name = it->first;
        if (isExcluded(name)) {
            it = pending.erase(it);
            continue;
        }
        // A name no package can be kept under fails before anything is fetched for it
        // (where its entries go is told only by the package).
        const Place& place = places[index];
        if (place.refusal != Refusal::none) {
            logRefusal(name, place.refusal);
            failed_[name] = it->second;
            it = pending.erase(it);
            continue;
        }
        const std::string& path = place.path;
        upgradePack(path, true);
        PackHeader header;
        if (readLocalHeader(path, header) && xMD5Digest(header.md5) == it->second) {
            // Up to date; one that is unpacked is unpacked again, and when that cannot
            // be done (its entries cannot be written, the file is damaged) it is fetched
            // and unpacked like a missing one.
            bool inPlace = true;
            if (header.unpackFlag == 1) {
                xInStreamPtr in = makeFileStreamInStream(path);
                inPlace = local.loadStream(in) && isPackImageIntact(local.image().data_, local.image().size) &&
                          local.unpackTo(name, listFolder, false) > 0;
                if (!inPlace) logUnpackFailure(local, name);
                if (!inPlace && local.noRoom()) diskFull_ = true;
                local.reset();
            }
            if (inPlace) {
                it = pending.erase(it);
                continue;
            }
        }
        ++it;
    }
    if (pending.empty()) {
        requestStop();
        return true;
    }
    for (const auto& [name, digest] : pending) downloader_->addDownload(2, name, digest, "");
    return true;
}

size_t xVlistUpdater::excludes() {
    if (excludes_.empty()) loadExcludes(excludes_);
    return excludes_.size() - 1;
}

size_t xVlistUpdater::loadExcludes(std::set<std::string>& set) {
    set.clear();
    set.insert(std::string());
    xXmlReader reader;
    xInStreamPtr in(xFileSystem::instance().openRead(resPath("bin\\excludes.xml")));
    if (in && reader.load(in) && reader.root()) {
        for (TiXmlElement* e = reader.root()->FirstChildElement("exclude"); e;
             e = e->NextSiblingElement("exclude")) {
            std::string name;
            if (!getXmlAttr(e, "name", name)) continue;
            stripExtension(name);
            toLower(name);
            set.insert(name);
        }
    }
    return set.size() - 1;
}

bool xVlistUpdater::isExcluded(const std::set<std::string>& set, const std::string& name) {
    std::string key = name;
    stripExtension(key);
    toLower(key);
    return set.count(key) != 0;
}
