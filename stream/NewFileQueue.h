#pragma once
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "stream/FileUtil.h"
#include "stream/RawFile.h"

// Writes whole new files on a few helper threads, while the caller prepares the next ones: each
// job makes one file in a folder, only where nothing stands at its name (never over anything,
// never through a link, as CDiskFolder::CreateNew), writes its bytes and closes it; a job that
// fails after the file was made removes it, so that no file is left half-written. The system
// makes the files of one folder one at a time whatever the threads, so the jobs of one folder
// run one after another on one thread, in the order given, and different folders in parallel.
//
// The bytes of the jobs not yet done are held at most to a budget: Submit waits for room. With
// no helper thread (none asked for, or none to be had) each job runs inside Submit. The buffers
// of jobs that have ended are kept (up to the budget) and lent again by Borrow, so that a run of
// small files costs no allocation each, and no buffer is freed on another thread than made it.
class CNewFileQueue {
public:
    // How a job ended. taken: something stood at the name and nothing was done; bytes then
    // holds the job's bytes again. Otherwise code is AR_OK, or AR_WRITE with the system's
    // error number of the call that failed.
    struct Outcome {
        int code = 0;
        int error = 0;
        bool taken = false;
        AlignedBuffer bytes;
        std::size_t size = 0;
    };
    class CJob;
    using Ticket = std::shared_ptr<CJob>;

    // threads helpers at most; budget is the bytes of the jobs in flight (a larger job is let
    // in alone).
    CNewFileQueue(unsigned threads, std::size_t budget);
    ~CNewFileQueue(); // waits for every job given, then ends the threads
    CNewFileQueue(const CNewFileQueue&) = delete;
    CNewFileQueue& operator=(const CNewFileQueue&) = delete;

    // A buffer for the bytes of a job of size bytes: one that an ended job gave back, of the
    // class that size falls in, or a new one (none when memory runs out). room receives what it
    // holds, at least size bytes and at most a quarter more.
    AlignedBuffer Borrow(std::size_t size, std::size_t& room);
    // Gives the job of making name in folder with the first size bytes of bytes. The folder
    // must stay open while its jobs run; it is shared with them. room, when not 0, is what
    // Borrow gave: the buffer comes back to it once the file is written.
    Ticket Submit(std::shared_ptr<const CDiskFolder> folder, std::string name, AlignedBuffer bytes,
                  std::size_t size, std::size_t room = 0);
    // True when the job has ended (no lock taken).
    bool IsDone(const Ticket& ticket) const;
    // Waits for the job to end and takes its outcome (once).
    Outcome Take(const Ticket& ticket);
    // The helper threads running.
    unsigned Threads() const { return static_cast<unsigned>(m_threads.size()); }

private:
    struct Lane;
    // What a job counts against the budget beyond its bytes, so that empty files count too.
    static constexpr std::size_t kJobCost = 1024;
    void Run();
    // Runs the job; gives back its buffer when the job is done with it.
    static AlignedBuffer Execute(CJob& job);
    // Keeps the buffer of an ended job of that room for Borrow while the spare ones stay within
    // the budget (under the lock); else leaves it to be freed.
    void Keep(std::size_t room, AlignedBuffer& bytes);
    static std::size_t RoomFor(std::size_t size);
    // Waits until ready(); a thread wakes this one when job has ended, or when the bytes in
    // flight are at most below, or when no lane is left.
    template <class Ready>
    void Await(std::unique_lock<std::mutex>& lock, const CJob* job, std::size_t below, Ready ready);

    mutable std::mutex m_mutex;
    std::condition_variable m_work;     // a lane is ready, or the queue ends
    std::condition_variable m_finished; // a job ended
    std::unordered_map<const CDiskFolder*, std::unique_ptr<Lane>> m_lanes;
    std::deque<Lane*> m_ready; // lanes with jobs and no thread on them
    std::size_t m_nInFlight = 0;
    std::size_t m_nBudget;
    std::unordered_map<std::size_t, std::vector<AlignedBuffer>> m_spare; // by room
    std::size_t m_nSpare = 0; // the bytes of the spare buffers
    bool m_bWaiting = false;  // the caller waits in Await
    const CJob* m_pAwaited = nullptr;
    std::size_t m_nWakeAt = 0;
    bool m_bQuit = false;
    std::vector<std::thread> m_threads;
};

// The helper threads for new files that this process should use: 4 when it may run on two
// processors or more, none on a single one. Or as many as chosen.
unsigned NewFileThreads();
// For tests and benchmarks: the helper threads NewFileThreads gives from now on (0: none); -1
// goes back to the processors' count.
void ChooseNewFileThreads(int threads);
