// The owner of a POSIX file descriptor, one of the family in unique.h; only this layer opens files
// by descriptor, so it lives here rather than beside the Windows owners.
#pragma once

#include <unistd.h>

#include "unique.h"

namespace tarn {

struct FileDescriptorTraits {
    using Handle = int;
    static Handle Empty() { return -1; }
    static void Close(Handle descriptor) { ::close(descriptor); }
};
using FileDescriptor = Unique<FileDescriptorTraits>;

}  // namespace tarn
