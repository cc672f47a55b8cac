#include "stream/NewFileQueue.h"

#include <pthread.h>
#include <sched.h>
#include <signal.h>

#include <atomic>
#include <bit>

#include "stream/ArResult.h"

class CNewFileQueue::CJob {
public:
    std::shared_ptr<const CDiskFolder> folder;
    std::string name;
    Outcome outcome; // the bytes until the job has run
    std::size_t cost = 0;
    std::size_t room = 0; // the buffer's, when it was lent
    std::atomic<bool> done{false};
};

// The jobs of one folder not yet run, and whether a thread is on them.
struct CNewFileQueue::Lane {
    std::deque<Ticket> jobs;
    bool running = false;
};

CNewFileQueue::CNewFileQueue(unsigned threads, std::size_t budget) : m_nBudget(budget) {
    for (unsigned k = 0; k < threads; ++k) {
        try {
            m_threads.emplace_back([this] { Run(); });
        } catch (...) {
            break; // as many as could be had
        }
    }
}

CNewFileQueue::~CNewFileQueue() {
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // Every job given runs to its end: none is left half-written.
        Await(lock, nullptr, 0, [this] { return m_lanes.empty(); });
        m_bQuit = true;
    }
    m_work.notify_all();
    for (std::thread& thread : m_threads)
        thread.join();
}

AlignedBuffer CNewFileQueue::Execute(CJob& job) {
    Outcome& out = job.outcome;
    CRawFile file;
    bool taken = false;
    if (job.folder->CreateNew(file, job.name.c_str(), taken) != AR_OK) {
        out.code = AR_WRITE;
        out.error = LastSystemError();
        out.taken = taken;
        return nullptr; // the bytes stay for whoever writes the file instead
    }
    AlignedBuffer bytes = std::move(out.bytes);
    // One write of the whole: the first transfer of a handle goes straight to the system. The
    // last bytes reach the file at the flush.
    if ((out.size > 0 && file.Write(bytes.get(), static_cast<std::uint32_t>(out.size)) != AR_OK) ||
        file.Flush() != AR_OK || file.Close() != AR_OK) {
        out.code = AR_WRITE;
        out.error = LastSystemError();
        (void)file.Close();
        (void)job.folder->Remove(job.name.c_str());
        return bytes;
    }
    out.code = AR_OK;
    return bytes;
}

std::size_t CNewFileQueue::RoomFor(std::size_t size) {
    constexpr std::size_t kLeast = 4096;
    if (size <= kLeast)
        return kLeast;
    // Four classes to each doubling: a buffer is at most a quarter larger than asked.
    const std::size_t step = std::bit_floor(size - 1) / 4;
    return (size + step - 1) / step * step;
}

void CNewFileQueue::Keep(std::size_t room, AlignedBuffer& bytes) {
    if (room == 0 || !bytes || m_nSpare + room > m_nBudget)
        return;
    try {
        m_spare[room].push_back(std::move(bytes));
    } catch (...) {
        return; // freed by the caller
    }
    m_nSpare += room;
}

AlignedBuffer CNewFileQueue::Borrow(std::size_t size, std::size_t& room) {
    room = RoomFor(size);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (const auto it = m_spare.find(room); it != m_spare.end() && !it->second.empty()) {
            AlignedBuffer bytes = std::move(it->second.back());
            it->second.pop_back();
            m_nSpare -= room;
            return bytes;
        }
    }
    return AllocateAligned(room);
}

void CNewFileQueue::Run() {
    // Signals stay with the threads that were there before: a handler never runs here.
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_work.wait(lock, [this] { return m_bQuit || !m_ready.empty(); });
        if (m_ready.empty())
            return;
        Lane* lane = m_ready.front();
        m_ready.pop_front();
        lane->running = true;
        const CDiskFolder* key = nullptr;
        while (!lane->jobs.empty()) {
            Ticket job = std::move(lane->jobs.front());
            lane->jobs.pop_front();
            key = job->folder.get();
            lock.unlock();
            AlignedBuffer used = Execute(*job);
            lock.lock();
            Keep(job->room, used);
            job->done = true;
            m_nInFlight -= job->cost;
            if (m_bWaiting && (job.get() == m_pAwaited || m_nInFlight <= m_nWakeAt))
                m_finished.notify_one();
        }
        m_lanes.erase(key);
        if (m_bWaiting && m_lanes.empty())
            m_finished.notify_one();
    }
}

CNewFileQueue::Ticket CNewFileQueue::Submit(std::shared_ptr<const CDiskFolder> folder,
                                            std::string name, AlignedBuffer bytes, std::size_t size,
                                            std::size_t room) {
    auto job = std::make_shared<CJob>();
    job->folder = std::move(folder);
    job->name = std::move(name);
    job->outcome.bytes = std::move(bytes);
    job->outcome.size = size;
    job->room = room;
    job->cost = (room != 0 ? room : size) + kJobCost;
    if (m_threads.empty()) {
        AlignedBuffer used = Execute(*job);
        std::lock_guard<std::mutex> lock(m_mutex);
        Keep(room, used);
        job->done = true;
        return job;
    }
    std::unique_lock<std::mutex> lock(m_mutex);
    // A full queue takes more only once half of it is written: the caller is not woken for
    // every file.
    if (m_nInFlight > 0 && m_nInFlight + job->cost > m_nBudget)
        Await(lock, nullptr, m_nBudget / 2, [this] { return m_nInFlight <= m_nBudget / 2; });
    m_nInFlight += job->cost;
    std::unique_ptr<Lane>& lane = m_lanes[job->folder.get()];
    if (!lane)
        lane = std::make_unique<Lane>();
    lane->jobs.push_back(job);
    if (!lane->running && lane->jobs.size() == 1) {
        m_ready.push_back(lane.get());
        lock.unlock();
        m_work.notify_one();
    }
    return job;
}

template <class Ready>
void CNewFileQueue::Await(std::unique_lock<std::mutex>& lock, const CJob* job, std::size_t below,
                          Ready ready) {
    m_bWaiting = true;
    m_pAwaited = job;
    m_nWakeAt = below;
    m_finished.wait(lock, ready);
    m_bWaiting = false;
    m_pAwaited = nullptr;
}

bool CNewFileQueue::IsDone(const Ticket& ticket) const {
    return ticket->done.load(std::memory_order_acquire);
}

CNewFileQueue::Outcome CNewFileQueue::Take(const Ticket& ticket) {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (!ticket->done)
        Await(lock, ticket.get(), 0, [&] { return ticket->done.load(); });
    return std::move(ticket->outcome);
}

namespace {
std::atomic<int> g_threadsChosen{-1};
} // namespace

void ChooseNewFileThreads(int threads) {
    g_threadsChosen = threads;
}

unsigned NewFileThreads() {
    constexpr unsigned kHelpers = 4;
    if (const int chosen = g_threadsChosen.load(); chosen >= 0)
        return static_cast<unsigned>(chosen);
    cpu_set_t set;
    CPU_ZERO(&set);
    int cpus = 1;
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        cpus = CPU_COUNT(&set);
    // As many on two processors as on fifteen: a helper spends much of its time asleep in the
    // system's calls, so that fewer helpers than four left two processors idle part of the time
    // (and more gained nothing on either).
    return cpus <= 1 ? 0u : kHelpers;
}
