// System facts for the install report (uname, sysinfo, getifaddrs).
#include "platform/sysinfo.h"

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>

#include <cstdlib>

namespace plat {

// Reads up to three decimal numbers separated by dots from the start of the release. The loop
// stops at the first number not followed by a dot, so "5.15" leaves build at 0. A release that
// does not start with a digit leaves all three at 0, and so does a failed uname.
void kernelVersion(uint32_t& major, uint32_t& minor, uint32_t& build) {
    major = minor = build = 0;
    struct utsname u {};
    if (uname(&u) != 0) return;
    uint32_t* parts[3] = {&major, &minor, &build};
    const char* p = u.release;
    for (uint32_t* part : parts) {
        if (*p < '0' || *p > '9') break;
        char* end = nullptr;
        *part = uint32_t(std::strtoul(p, &end, 10));
        p = end;
        if (*p != '.') break;
        ++p;
    }
}

uint64_t totalPhysicalMemory() {
    struct sysinfo s {};
    if (sysinfo(&s) != 0) return 0;
    // totalram counts units of mem_unit bytes; a unit of 0 counts as 1. Widening to 64 bits before
    // the multiply keeps large totals from wrapping.
    return uint64_t(s.totalram) * (s.mem_unit ? s.mem_unit : 1);
}

bool firstAdapterAddress(std::vector<uint8_t>& out) {
    out.clear();
    struct ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return false;
    bool found = false;
    for (struct ifaddrs* a = list; a && !found; a = a->ifa_next) {
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_PACKET) continue;
        if (a->ifa_flags & IFF_LOOPBACK) continue;
        const auto* ll = reinterpret_cast<const sockaddr_ll*>(a->ifa_addr);
        if (ll->sll_halen == 0) continue;
        // Only link-layer (AF_PACKET) entries carry a hardware address. At most 8 bytes are
        // copied, the size of sll_addr, even if sll_halen claims more.
        out.assign(ll->sll_addr, ll->sll_addr + (ll->sll_halen > 8 ? 8 : ll->sll_halen));
        found = true;
    }
    freeifaddrs(list);
    return found;
}

} // namespace plat
