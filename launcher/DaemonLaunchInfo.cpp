/*
 * Fills the packed hand-over record. init zeroes all of it and sets version 1, and the setters
 * copy texts up to a byte limit. fill runs init first, then takes the login's numbers, texts and
 * first six hosts, so nothing from an earlier fill survives.
 */
#include "launcher/DaemonLaunchInfo.h"

#include <algorithm>
#include <cstring>

#include "dovo/config/PlatformAuthInfo.h"

namespace {

// Zeroes the field and copies the text up to its NUL, at most `limit` bytes.
void copyText(char* field, size_t fieldSize, const char* text, size_t limit) {
    // Zeroing first means a shorter text ends in NUL. With limits 127 and 31 in fields of 128 and
    // 32, the last byte always stays zero, but dataText's limit equals its size. A null text
    // leaves the field all zero.
    std::memset(field, 0, fieldSize);
    if (!text) return;
    const size_t n = strnlen(text, limit);
    std::memcpy(field, text, n);
}

}  // namespace

void DaemonHostSlot::init() {
    std::memset(host, 0, sizeof(host));
    port = 0;
}

void DaemonHostSlot::setText(const char* text) { copyText(host, sizeof(host), text, 127); }

void DaemonLaunchInfo::init() {
    std::memset(this, 0, sizeof(*this));
    version = 1;
    for (DaemonHostSlot& slot : hosts) slot.init();
}

void DaemonLaunchInfo::setData(const char* text) { copyText(dataText, sizeof(dataText), text, 40); }
void DaemonLaunchInfo::setUser(const char* text) { copyText(user, sizeof(user), text, 31); }
void DaemonLaunchInfo::setConfigText(const char* text) {
    copyText(configText, sizeof(configText), text, 127);
}

void DaemonLaunchInfo::fill(const PlatformAuthInfo& login, const char* resAddr) {
    init();
    data64 = login.dataInt64;
    data32 = int32_t(login.dataInt32);
    setData(login.dataText.c_str());
    setUser(login.user.c_str());
    setConfigText(resAddr);
    // Hosts past the sixth are dropped; if there are fewer, the unused slots keep init's zeros.
    const size_t n = std::min<size_t>(6, login.hosts.size());
    for (size_t i = 0; i < n; ++i) {
        hosts[i].setText(login.hosts[i].host.c_str());
        hosts[i].port = login.hosts[i].port;
    }
}
