#include "com/remote/free_threaded_workers.h"

#include <condition_variable>
#include <deque>

#include "base/lock_order.h"
#include "kernel/detached_thread.h"

namespace tarn::com::remote {
namespace {

struct Workers {
    tarn::RankedMutex lock{tarn::LockRank::WorkerPool};
    std::condition_variable_any ready;
    std::deque<std::function<void(bool)>> waiting;
    // Taken and not yet finished, waiting or running: what the bound counts, so that whether a
    // request fits never depends on how soon a worker wakes.
    unsigned unfinished = 0;
    unsigned started = 0;
};

// Never destroyed: its workers live as long as the process.
Workers& Pool()
{
    static Workers* pool = new Workers;
    return *pool;
}

void Work(Workers& pool)
{
    std::unique_lock<tarn::RankedMutex> guard(pool.lock);
    for (;;) {
        pool.ready.wait(guard, [&] { return !pool.waiting.empty(); });
        auto next = std::move(pool.waiting.front());
        pool.waiting.pop_front();
        guard.unlock();
        next(true);
        next = nullptr;  // what it holds goes outside the lock too
        guard.lock();
        --pool.unfinished;
    }
}

}  // namespace

unsigned FreeThreadedUnfinished()
{
    Workers& pool = Pool();
    std::lock_guard<tarn::RankedMutex> guard(pool.lock);
    return pool.unfinished;
}

bool RunFreeThreaded(std::function<void(bool run)> work)
{
    Workers& pool = Pool();
    bool another = false;
    {
        std::lock_guard<tarn::RankedMutex> guard(pool.lock);
        if (pool.unfinished >= kFreeThreadedWorkers + kFreeThreadedBacklog) return false;
        ++pool.unfinished;
        pool.waiting.push_back(std::move(work));
        another = pool.started < kFreeThreadedWorkers && pool.started < pool.unfinished;
        if (another) ++pool.started;
        else pool.ready.notify_one();
    }
    if (!another || tarn::kernel::StartDetached([&pool] { Work(pool); })) return true;
    std::deque<std::function<void(bool)>> stranded;
    {
        std::lock_guard<tarn::RankedMutex> guard(pool.lock);
        // The workers there are take it in turn; with none, nobody ever would.
        if (--pool.started == 0) {
            stranded.swap(pool.waiting);
            pool.unfinished -= (unsigned)stranded.size();
        }
    }
    for (auto& left : stranded) left(false);
    return true;
}

}  // namespace tarn::com::remote
