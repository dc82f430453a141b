/*
 * Turns the operator's login block into a record: parseFields splits it into lines of key=value,
 * fills the known fields and skips any other key, isValid checks the result, and parse runs both,
 * logs each step and, when the record is valid, writes the block unchanged to a file in the game
 * folder. Each parse starts from a cleared record, so nothing from an earlier block survives.
 */
#include "dovo/config/PlatformAuthInfo.h"

#include <cstring>

#include "dovo/xSafeName.h"
#include "platform/privateFile.h"
#include "dovo/xFileSystem.h"
#include "dovo/xLogger.h"
#include "dovo/xStream.h"
#include "dovo/xString.h"
#include "dovo/xText.h"

const std::string loginCodeFileName = "loginCodeStr.tmp";

void PlatformAuthInfo::clear() {
    channel.clear();
    cdn_url.clear();
    server_name.clear();
    user.clear();
    hosts.clear();
    dataText.clear();
    dataInt64 = 0;
    dataInt32 = 0;
}

bool PlatformAuthInfo::isValid() const {
    // The channel names the operator folder "operator\<channel>": one that would lead
    // out of it is refused; none at all is fine.
    return !hosts.empty() && !dataText.empty() && (channel.empty() || isSafeFileName(channel));
}

void PlatformAuthInfo::parseFields(const std::string& block) {
    clear();
    for (const std::string& line : split(block, "\r\n")) {
        size_t eq = line.find('=');
        // A line without '=' or with nothing after it is skipped, so "user=" keeps whatever an
        // earlier "user" line of the same block set; a later line with the same key overwrites the
        // earlier value.
        if (eq == std::string::npos || eq + 1 == line.size()) continue;
        std::string key = line.substr(0, eq);
        std::string value = line.substr(eq + 1);
        trim(key, true, true);
        trim(value, true, true);

        if (key == "channel") {
            channel = value;
        } else if (key == "server_name") {
            server_name = value;
        } else if (key == "user") {
            user = value;
        } else if (key == "host_list") {
            // Each item is host:port, and parts past the second are ignored; an item with no ':'
            // or with an empty host or port is dropped. Example: "a:80|b|c:90" gives the hosts
            // a/80 and c/90. A second host_list line adds to the list instead of replacing it.
            for (const std::string& item : split(value, "|")) {
                std::vector<std::string> parts = split(item, ":");
                if (parts.size() < 2) continue;
                trim(parts[0], true, true);
                trim(parts[1], true, true);
                if (parts[0].empty() || parts[1].empty()) continue;
                hosts.push_back(AuthHost{parts[0], stringToInt(parts[1])});
            }
        } else if (key == "data") {
            std::vector<std::string> fields = split(value, "|");
            // With fewer than three fields the data fields keep their earlier values, so a short
            // first data line leaves dataText empty and the record invalid.
            if (fields.size() >= 3) {
                dataText = fields[0];
                dataInt64 = stringToUInt64(fields[1]);
                dataInt32 = stringToUInt(fields[2]);
            }
        } else if (key == "cdn_url") {
            std::vector<std::string> fields = split(value, "|");
            // Only the text before the first '|' is kept.
            if (!fields.empty()) cdn_url = fields[0];
        }
    }
}

bool PlatformAuthInfo::parse(const std::string& block) {
    xLogger::instance()->log(GBK_FORMAT("解析平台认证字符串:%s"), block.c_str());
    parseFields(block);
    if (!isValid()) {
        xLogger::instance()->log(GBK_TEXT("解析平台认证字符串失败").c_str());
        return false;
    }
    xLogger::instance()->log(GBK_TEXT("解析平台认证字符串成功").c_str());
    std::string path = resPath(loginCodeFileName);
    // The block holds a login token: the file is made readable by the user only.
    if (FILE* f = plat::openPrivateFile(path)) {
        xFileHandleOutStream out(f, path);
        // The count is compared with the text length up to its first NUL plus the NUL itself; any
        // shorter count means the write stopped early.
        const bool whole = writeStdString(out, block) == std::strlen(block.c_str()) + 1;
        if (out.close() && whole) {
            xLogger::instance()->log(GBK_FORMAT("保存平台认证字符串成功：%s"), path.c_str());
        } else {
            // A token cut short is no token: the file does not stay half written.
            deleteFile(path);
            xLogger::instance()->log(GBK_FORMAT("保存平台认证字符串失败：%s"), path.c_str());
        }
    }
    // A file that cannot be opened or written is only logged; the result reports the record's
    // validity alone.
    return true;
}
