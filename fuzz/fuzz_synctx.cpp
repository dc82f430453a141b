// The rendezvous context on arbitrary mapping contents: the first byte chooses whether
// the block's owner becomes this process (so that the handles can be attached), the
// rest is the whole mapping (header and block). Opening must refuse what is not a
// valid, complete block; whatever opens must stay within its mapping.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dovo/transfer/xSharedMemory.h"
#include "platform/os.h"
#include "platform/shm.h"
#include "platform/sysobj.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const std::string prefix = "fuzz" + std::to_string(plat::currentProcessId()) + "_";
    setenv("QOZ_OBJECT_PREFIX", prefix.c_str(), 1);
    // Handle values 4, 8 and 12 of this process: a mutex and two events.
    plat::createSysMutex();
    plat::createSysEvent();
    plat::createSysEvent();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2 || size > 8192) return 0;
    const bool ownBlock = data[0] & 1;
    ++data;
    --size;
    plat::SharedMapping owner;
    if (owner.create("ctx", size, size) != plat::SharedMapping::Ok) return 0;
    std::memcpy(owner.data(), data, size);
    if (ownBlock && size >= 8 + 8) {
        const uint32_t self = plat::currentProcessId();
        std::memcpy(owner.data() + 12, &self, 4);
    }

    xSharedMemory memory;
    if (memory.open("ctx")) {
        if (const uint8_t* d = static_cast<const uint8_t*>(memory.getData())) {
            unsigned sum = 0;
            for (uint32_t i = 0; i < memory.getDataSize(); ++i) sum += d[i];
            if (memory.getDataSize() > size - 8) __builtin_trap();
            (void)sum;
        }
    }
    xClientSynCtx ctx;
    if (ctx.open("ctx")) {
        if (!ctx.isValid()) __builtin_trap();
        const uint32_t length = ctx.getMessageLength();
        if (length > kSynCtxMaxMessage) __builtin_trap();
        if (const uint8_t* p = ctx.getMessageData()) {
            unsigned sum = 0;
            for (uint32_t i = 0; i < length; ++i) sum += p[i];
            (void)sum;
        }
        if (ctx.lock(0)) ctx.unlock();
        ctx.setMessage(1, data, unsigned(size));
        ctx.signal();
        ctx.wait(0);
        ctx.close();
    }
    return 0;
}
