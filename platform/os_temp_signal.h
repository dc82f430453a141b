// The temporaries of this process that a signal handler removes when SIGINT, SIGTERM or
// SIGHUP ends it (see removeTemporariesOnSignal in os_replace.h). Private to platform/:
// the replace step notes each temporary it creates and forgets it once it is renamed
// into place or removed.
#pragma once
#include <signal.h>

#include <string>

namespace plat {

// True once removeTemporariesOnSignal was called.
bool temporariesGuarded();

// Notes a temporary (a system path) for removal by the handler. Called with the
// guarded signals blocked (TemporarySignalBlock), so that a signal never comes between
// the creation of the file and this note.
void noteTemporary(const std::string& osPath);
// The temporary was renamed into place or removed: the handler leaves its name alone.
void forgetTemporary(const std::string& osPath);

// Blocks the guarded signals for its lifetime when the guard is on (nothing otherwise);
// a signal that comes meanwhile is delivered when it ends.
class TemporarySignalBlock {
public:
    TemporarySignalBlock();
    ~TemporarySignalBlock();
    TemporarySignalBlock(const TemporarySignalBlock&) = delete;
    TemporarySignalBlock& operator=(const TemporarySignalBlock&) = delete;

private:
    bool blocked_ = false;
    sigset_t before_;
};

} // namespace plat
