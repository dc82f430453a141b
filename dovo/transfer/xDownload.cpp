/*
 * Supplies the status texts of download tasks, the progress figure of a task whose body is a
 * package, and the factory that makes the HTTP downloader.
 */
#include "dovo/transfer/xDownload.h"

#include <algorithm>
#include <cstring>

#include "dovo/transfer/xHttpDnld.h"
#include "dovo/xPackFormat.h"
#include "dovo/xText.h"

const std::string& xDownload::getStatusText(int code) const {
    switch (code) {
    case kDone: return GBK_TEXT("资源下载成功");
    case kUnset: return GBK_TEXT("资源为设置");
    case kPending: return GBK_TEXT("资源正在请求中，还未开始下载");
    case kLoading: return GBK_TEXT("资源正在下载中");
    case kIncomplete: return GBK_TEXT("资源下载失败：未下载完");
    case kNotFound: return GBK_TEXT("资源下载失败：文件没有找到");
    case kBadLocation: return GBK_TEXT("资源下载失败：给出的资源位置无效");
    case kFailed: return GBK_TEXT("资源下载失败：不明原因");
    case kTimedOut: return GBK_TEXT("资源下载失败：网络包超时");
    default: return GBK_TEXT("无效资源下载状态号");
    }
}

void xDownload::ResInfo::updateProgress() {
    // There is no progress until a whole header has arrived.
    if (!buffer || !buffer->data_ || buffer->size < kPackHeaderSize) return;
    uint32_t magic = 0;
    uint32_t total = 0;
    std::memcpy(&magic, buffer->data_ + kPackMagicOffset, sizeof magic);
    if (magic != kPackMagic) return;
    std::memcpy(&total, buffer->data_ + kPackTotalSizeOffset, sizeof total);
    // A zero total size is read as 1, so the division is defined. Example: 500 of 2000 bytes gives
    // 25, and 10 of 100000 gives 0.01, which is raised to 1.
    if (total == 0) total = 1;
    const double percent = double(buffer->size) / double(total) * 100.0;
    progress = float(std::clamp(percent, 1.0, 100.0));
}

xDownload* createDownloader(int kind, xClock* clock) {
    if (kind != 0) return nullptr;
    return new xHttpDnld(clock);
}
