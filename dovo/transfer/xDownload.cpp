#include "dovo/transfer/xDownload.h"

#include <algorithm>
#include <cstring>

#include "dovo/transfer/xHttpDnld.h"
#include "dovo/xPackFormat.h"

namespace {

// The status texts, code page 936, indexed by status code.
const char* const kStatusTexts[9] = {
    // 资源下载成功
    "\xd7\xca\xd4\xb4\xcf\xc2\xd4\xd8\xb3\xc9\xb9\xa6",
    // 资源为设置
    "\xd7\xca\xd4\xb4\xce\xaa\xc9\xe8\xd6\xc3",
    // 资源正在请求中，还未开始下载
    "\xd7\xca\xd4\xb4\xd5\xfd\xd4\xda\xc7\xeb\xc7\xf3\xd6\xd0\xa3\xac\xbb\xb9\xce\xb4\xbf\xaa"
    "\xca\xbc\xcf\xc2\xd4\xd8",
    // 资源正在下载中
    "\xd7\xca\xd4\xb4\xd5\xfd\xd4\xda\xcf\xc2\xd4\xd8\xd6\xd0",
    // 资源下载失败：未下载完
    "\xd7\xca\xd4\xb4\xcf\xc2\xd4\xd8\xca\xa7\xb0\xdc\xa3\xba\xce\xb4\xcf\xc2\xd4\xd8\xcd\xea",
    // 资源下载失败：文件没有找到
    "\xd7\xca\xd4\xb4\xcf\xc2\xd4\xd8\xca\xa7\xb0\xdc\xa3\xba\xce\xc4\xbc\xfe\xc3\xbb\xd3\xd0"
    "\xd5\xd2\xb5\xbd",
    // 资源下载失败：给出的资源位置无效
    "\xd7\xca\xd4\xb4\xcf\xc2\xd4\xd8\xca\xa7\xb0\xdc\xa3\xba\xb8\xf8\xb3\xf6\xb5\xc4\xd7\xca"
    "\xd4\xb4\xce\xbb\xd6\xc3\xce\xde\xd0\xa7",
    // 资源下载失败：不明原因
    "\xd7\xca\xd4\xb4\xcf\xc2\xd4\xd8\xca\xa7\xb0\xdc\xa3\xba\xb2\xbb\xc3\xf7\xd4\xad\xd2\xf2",
    // 资源下载失败：网络包超时
    "\xd7\xca\xd4\xb4\xcf\xc2\xd4\xd8\xca\xa7\xb0\xdc\xa3\xba\xcd\xf8\xc2\xe7\xb0\xfc\xb3\xac"
    "\xca\xb1",
};
// 无效资源下载状态号
const char* const kInvalidStatusText =
    "\xce\xde\xd0\xa7\xd7\xca\xd4\xb4\xcf\xc2\xd4\xd8\xd7\xb4\xcc\xac\xba\xc5";

} // namespace

const std::string& xDownload::getStatusText(int code) const {
    // Built on first use, so that static initialisers elsewhere may already ask.
    static const std::string texts[9] = {kStatusTexts[0], kStatusTexts[1], kStatusTexts[2],
                                         kStatusTexts[3], kStatusTexts[4], kStatusTexts[5],
                                         kStatusTexts[6], kStatusTexts[7], kStatusTexts[8]};
    static const std::string invalid = kInvalidStatusText;
    if (code < 0 || code > 8) return invalid;
    return texts[code];
}

void xDownload::ResInfo::updateProgress() {
    if (!buffer || !buffer->data_ || buffer->size < kPackHeaderSize) return;
    uint32_t magic = 0;
    uint32_t total = 0;
    std::memcpy(&magic, buffer->data_ + kPackMagicOffset, sizeof magic);
    if (magic != kPackMagic) return;
    std::memcpy(&total, buffer->data_ + kPackTotalSizeOffset, sizeof total);
    if (total == 0) total = 1;
    const double percent = double(buffer->size) / double(total) * 100.0;
    progress = float(std::clamp(percent, 1.0, 100.0));
}

xDownload* createDownloader(int kind, xClock* clock) {
    if (kind != 0) return nullptr;
    return new xHttpDnld(clock);
}
