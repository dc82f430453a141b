// Login-text parsing on arbitrary bytes: fields, hosts and data numbers, the validity
// rule (a channel, when there is one, that is no safe folder name never makes a valid
// login), and the save of a valid block into a private game folder.
#include <cstddef>
#include <cstdint>
#include <string>

#include "dovo/config/PlatformAuthInfo.h"
#include "dovo/xFileSystem.h"
#include "dovo/xSafeName.h"
#include "fuzz_temp.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    xFileSystem::instance().setGameFolder(FuzzTemp::get().program());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string block(reinterpret_cast<const char*>(data), size);
    PlatformAuthInfo info;
    bool valid = info.parse(block);
    if (valid != info.isValid()) __builtin_trap();
    for (const AuthHost& h : info.hosts)
        if (h.host.empty()) __builtin_trap();
    if (valid && (info.hosts.empty() || info.dataText.empty() ||
                  (!info.channel.empty() && !isSafeFileName(info.channel))))
        __builtin_trap();
    // Parsing again without the save gives the same record.
    PlatformAuthInfo again;
    again.parseFields(block);
    if (again.channel != info.channel || again.hosts.size() != info.hosts.size() ||
        again.dataInt64 != info.dataInt64 || again.dataInt32 != info.dataInt32 ||
        again.user != info.user || again.cdn_url != info.cdn_url)
        __builtin_trap();
    return 0;
}
