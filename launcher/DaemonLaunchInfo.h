// The hand-over record sent to the background process as the payload of one pipe
// frame: 1016 bytes, little endian, texts in code page 936 padded with NUL bytes.
#pragma once
#include <cstddef>
#include <cstdint>

class PlatformAuthInfo;

#pragma pack(push, 1)
struct DaemonHostSlot {
    char host[128];   // at most 127 bytes, NUL-terminated
    int32_t port;

    void init();
    void setText(const char* text);
};

struct DaemonLaunchInfo {
    uint16_t version;          // 1
    uint16_t reserved;         // 0
    DaemonHostSlot hosts[6];   // the login's first six hosts; the rest all zero
    uint32_t padding1;
    uint64_t data64;           // the numbers of the login's "data" value
    int32_t data32;
    char dataText[40];         // at most 40 bytes, no NUL when it fills the field
    char user[32];             // at most 31 bytes, NUL-terminated
    char configText[128];      // the current resource address, at most 127 bytes
    uint32_t padding2;

    void init();
    void setData(const char* text);
    void setUser(const char* text);
    void setConfigText(const char* text);
    // init, then every field from the login and the resource address.
    void fill(const PlatformAuthInfo& login, const char* resAddr);
};
#pragma pack(pop)

static_assert(sizeof(DaemonHostSlot) == 132);
static_assert(sizeof(DaemonLaunchInfo) == 1016);
static_assert(offsetof(DaemonLaunchInfo, hosts) == 4);
static_assert(offsetof(DaemonLaunchInfo, data64) == 800);
static_assert(offsetof(DaemonLaunchInfo, data32) == 808);
static_assert(offsetof(DaemonLaunchInfo, dataText) == 812);
static_assert(offsetof(DaemonLaunchInfo, user) == 852);
static_assert(offsetof(DaemonLaunchInfo, configText) == 884);
