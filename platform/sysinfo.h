// System facts for the install report: kernel release, physical memory, the hardware
// address of the first network adapter.
#pragma once
#include <cstdint>
#include <vector>

namespace plat {

// The kernel release numbers (uname): "6.1.0-13-amd64" gives 6, 1, 0. Missing
// numbers are 0.
void kernelVersion(uint32_t& major, uint32_t& minor, uint32_t& build);
// Total physical memory in bytes.
uint64_t totalPhysicalMemory();
// The hardware address of the first adapter, in the system's order, that is not the
// loopback and has one; false when none does or the list cannot be read.
bool firstAdapterAddress(std::vector<uint8_t>& out);

} // namespace plat
