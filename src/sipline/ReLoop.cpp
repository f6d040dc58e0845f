/*
 * Runs the SIP stack on a thread of its own. start launches the thread and waits on the condition
 * variable until run has initialised the stack, allocated the message queue and run setUp. post
 * puts heap-held work on that queue under the mutex, and runJob executes it on the loop's thread.
 * stop cancels the loop through the queue, after which run calls tearDown and frees the queue.
 */
#include "ReLoop.h"

#include "LibRe.h"

#include <memory>

namespace sipline {

namespace {

void runJob(int, void* data, void*)
{
    // The unique_ptr takes over the job allocated in post, so each job is deleted once it has run.
    std::unique_ptr<std::function<void()>> job(static_cast<std::function<void()>*>(data));
    (*job)();
}

} // namespace

ReLoop::~ReLoop()
{
    stop();
}

void ReLoop::stop()
{
    if (!thread_.joinable()) return;
    // re_cancel has to run on the loop's own thread, so it is queued rather than called here.
    post([] { re_cancel(); });
    thread_.join();
}

bool ReLoop::start(std::function<bool(QString*)> setUp, std::function<void()> tearDown, QString* error)
{
    thread_ = std::thread([this, setUp = std::move(setUp), tearDown = std::move(tearDown)] { run(setUp, tearDown); });
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return started_; });
    if (error_.isEmpty()) return true;
    if (error) *error = error_;
    lock.unlock();
    // After a failed setUp, run skips re_main but still calls tearDown and libre_close; joining
    // waits for that.
    thread_.join();
    return false;
}

void ReLoop::run(const std::function<bool(QString*)>& setUp, const std::function<void()>& tearDown)
{
    QString error;
    mqueue* queue = nullptr;
    bool ok = libre_init() == 0 && mqueue_alloc(&queue, &runJob, nullptr) == 0;
    {
        std::lock_guard lock(mutex_);
        queue_ = queue;
    }
    ok = ok && setUp(&error);
    {
        std::lock_guard lock(mutex_);
        started_ = true;
        if (!ok) {
            error_ = error.isEmpty() ? QStringLiteral("SIP ließ sich nicht starten") : error;
            finished_ = true;
        }
    }
    changed_.notify_all();
    if (ok) re_main(nullptr);
    {
        std::lock_guard lock(mutex_);
        finished_ = true;
        queue_ = nullptr;
    }
    tearDown();
    mem_deref(queue); // work still queued is dropped with it
    libre_close();
}

void ReLoop::post(std::function<void()> work)
{
    std::lock_guard lock(mutex_);
    // Work is dropped when there is no queue or the loop has ended.
    if (!queue_ || finished_) return;
    auto* job = new std::function<void()>(std::move(work));
    // A job the queue refused was never handed over, so it is freed here.
    if (mqueue_push(queue_, 0, job) != 0) delete job;
}

void ReLoop::join()
{
    if (thread_.joinable()) thread_.join();
}

} // namespace sipline
