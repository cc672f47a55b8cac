#include "ui/CBackupReleaser.h"

#include <utility>

CBackupReleaser::~CBackupReleaser() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bStop = true;
    }
    m_wake.notify_all();
    // The worker runs what is pending before it ends.
    if (m_worker.joinable())
        m_worker.join();
}

void CBackupReleaser::Post(CBackupRelease&& release) {
    if (release.IsEmpty())
        return;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pending.Adopt(std::move(release));
        if (!m_worker.joinable())
            m_worker = std::thread([this] { Work(); });
    }
    m_wake.notify_all();
}

void CBackupReleaser::Wait() {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_idle.wait(lock, [this] { return m_pending.IsEmpty() && !m_bRunning; });
}

bool CBackupReleaser::IsPending() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return !m_pending.IsEmpty() || m_bRunning;
}

void CBackupReleaser::SetBeforeRun(std::function<void()> hook) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_beforeRun = std::move(hook);
}

void CBackupReleaser::Work() {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_bStop || !m_pending.IsEmpty(); });
        if (m_pending.IsEmpty())
            break; // stopping, nothing left
        CBackupRelease release = std::move(m_pending);
        release.Adopt(std::move(m_failed));
        const std::function<void()> hook = m_beforeRun;
        m_bRunning = true;
        lock.unlock();
        if (hook)
            hook();
        // A name that could not be removed stays in release, for the next try.
        (void)release.Run();
        lock.lock();
        m_failed.Adopt(std::move(release));
        m_bRunning = false;
        m_idle.notify_all();
    }
}
