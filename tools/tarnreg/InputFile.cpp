/*
 * Reads a named file or stdin whole into a string and turns a failure into a message naming the
 * input. A path is opened first and its type checked on the open descriptor, so the file that is
 * checked is the one that ReadAll then reads.
 */
#include "InputFile.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "PrintableText.h"
#include "base/file_descriptor.h"

namespace {

// Appends to *bytes, so after a failure it may hold what was read before.
bool ReadAll(int fd, std::string* bytes, int* failure)
{
    char buffer[65536];
    for (;;) {
        ssize_t got = read(fd, buffer, sizeof buffer);
        if (got == 0) return true;
        if (got < 0) {
            // A signal came before any data; the read is tried again.
            if (errno == EINTR) continue;
            *failure = errno;
            return false;
        }
        bytes->append(buffer, (size_t)got);
    }
}

}  // namespace

std::string InputName(const std::string& path) { return path == "-" ? "<stdin>" : Printable(path); }

bool ReadInputFile(const std::string& path, std::string* bytes, std::string* error)
{
    const std::string name = "cannot read " + InputName(path) + ": ";
    int failure = 0;
    if (path == "-") {
        if (ReadAll(STDIN_FILENO, bytes, &failure)) return true;
        *error = name + std::strerror(failure);
        return false;
    }
    // Non-blocking, so that opening a FIFO with no writer returns at once; a regular file
    // reads the same either way.
    tarn::FileDescriptor file(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (file.Get() < 0) {
        *error = name + std::strerror(errno);
        return false;
    }
    struct stat status;
    if (fstat(file.Get(), &status) != 0) {
        *error = name + std::strerror(errno);
        return false;
    }
    // Opening a directory read-only succeeds, so it must be caught here.
    if (S_ISDIR(status.st_mode)) {
        *error = name + "it is a directory";
        return false;
    }
    if (!S_ISREG(status.st_mode)) {
        *error = name + "it is not a regular file (a FIFO, socket or device); give - to read from stdin";
        return false;
    }
    if (ReadAll(file.Get(), bytes, &failure)) return true;
    *error = name + std::strerror(failure);
    return false;
}
