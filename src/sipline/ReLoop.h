#pragma once
// The SIP stack's event loop on a thread of its own. The stack is not thread-safe: everything that
// touches it runs on that thread, either in setUp or as work posted to the loop.
#include <QString>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

struct mqueue;

namespace sipline {

class ReLoop {
public:
    ReLoop() = default;
    ~ReLoop();
    ReLoop(const ReLoop&) = delete;
    ReLoop& operator=(const ReLoop&) = delete;

    // Starts the thread and runs setUp there; on success the loop runs until some work calls
    // re_cancel(), then tearDown runs on the thread. False with setUp's error if it failed.
    bool start(std::function<bool(QString*)> setUp, std::function<void()> tearDown, QString* error);
    // Queues work for the loop's thread; dropped once the loop has ended.
    void post(std::function<void()> work);
    // Waits for the thread to end.
    void join();
    // Ends the loop and waits for it.
    void stop();
    bool joinable() const { return thread_.joinable(); }

private:
    void run(const std::function<bool(QString*)>& setUp, const std::function<void()>& tearDown);

    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool started_ = false;
    bool finished_ = false;
    QString error_;
    mqueue* queue_ = nullptr; // lives on the loop's thread; posts reach it while it lives
};

} // namespace sipline
