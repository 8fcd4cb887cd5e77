// The process entry of the Linux executable: what the Windows start-up code does before it
// calls WinMain, and the exit status made from WinMain's result.
#include <pthread.h>
#include <sched.h>

#include <cstring>

#include "platform/system.h"

namespace {

void* OpenStoreAhead(void*)
{
    tarn::registry::OpenAhead();
    return nullptr;
}

// The thread opens on a processor other than the one the start runs on, where there is one:
// placed beside the start, it often took the start's processor for the whole open (about
// 1.4 ms) while another idled, and the start waited.
bool StartOpeningStore(pthread_t* thread)
{
    cpu_set_t allowed;
    const int current = sched_getcpu();
    if (current >= 0 && current < CPU_SETSIZE && sched_getaffinity(0, sizeof allowed, &allowed) == 0 &&
        CPU_ISSET(current, &allowed) && CPU_COUNT(&allowed) > 1) {
        CPU_CLR(current, &allowed);
        pthread_attr_t attributes;
        if (pthread_attr_init(&attributes) == 0) {
            const bool made = pthread_attr_setaffinity_np(&attributes, sizeof allowed, &allowed) == 0 &&
                              pthread_create(thread, &attributes, OpenStoreAhead, nullptr) == 0;
            pthread_attr_destroy(&attributes);
            if (made) return true;
        }
    }
    return pthread_create(thread, nullptr, OpenStoreAhead, nullptr) == 0;
}

}  // namespace

int main(int argc, char** argv)
{
    tarn::SetCommandLine(argc, argv);
    // Started by the runtime for a client, whose first reply needs the layout of an interface
    // from the registry: the store opens meanwhile, beside the start, which does not read it.
    // Without a thread the first reply opens the store itself.
    pthread_t ahead{};
    const bool opening = argc == 2 && std::strcmp(argv[1], "-Embedding") == 0 && StartOpeningStore(&ahead);
    int result = WinMain(tarn::ExecutableInstance(), nullptr, tarn::ArgumentText(GetCommandLineA()), SW_SHOWDEFAULT);
    if (opening) pthread_join(ahead, nullptr);
    return tarn::ExitStatusFromResult(result);
}
