// Running a piece of a test in a forked child of the test process.
#pragma once
#include <functional>
#include <string>

namespace testsupport {

// Runs body in a forked child (threads of this process, such as an HTTP server, keep
// running here; the fork waits until they are all asleep) and returns the text body
// returned, or why the child gave none (killed by a signal, ended without a word). The
// child ends with _exit: no exit handlers of the test process run in it.
std::string runInChild(const std::function<std::string()>& body);

// The text of a /proc file of a process or thread that may end while it is read: what
// could be read, or empty (a read of it then fails with ESRCH, which a file stream
// would throw).
std::string readProcFile(const std::string& path);

} // namespace testsupport
