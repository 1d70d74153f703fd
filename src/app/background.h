// Runs blocking I/O on the thread pool and hands its result back on the window's thread.
#pragma once

#include <QFutureInterface>
#include <QFutureWatcher>
#include <QObject>
#include <QRunnable>
#include <QThreadPool>
#include <type_traits>
#include <utility>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace vantrel {

namespace detail {

// Debian's Qt is not built for ThreadSanitizer, so the order the pool and the future give (what
// the window's thread wrote before a task was handed over is seen by the task; what the task
// wrote is seen by the finished() slot) cannot be seen there. That build states it here, where
// the hand-overs are; everything either side is still checked. Tasks start from one token (only
// the window's thread hands over), so two tasks are never ordered by it; each result has its own.
inline char taskStart;

inline void handOver([[maybe_unused]] const void* token) {
#if defined(__SANITIZE_THREAD__)
    __tsan_release(const_cast<void*>(token));
#endif
}

inline void takeOver([[maybe_unused]] const void* token) {
#if defined(__SANITIZE_THREAD__)
    __tsan_acquire(const_cast<void*>(token));
#endif
}

} // namespace detail

// `done` runs on `context`'s thread, and never after `context` is gone.
template <typename Work, typename Done>
void runInBackground(QObject* context, Work work, Done done) {
    using Result = std::invoke_result_t<Work>;
    auto* watcher = new QFutureWatcher<Result>(context);
    QObject::connect(watcher, &QFutureWatcherBase::finished, context,
                     [watcher, done = std::move(done)]() mutable {
                         detail::takeOver(watcher);
                         done(watcher->result());
                         watcher->deleteLater();
                     });
    QFutureInterface<Result> promise;
    promise.reportStarted();
    watcher->setFuture(promise.future());
    QRunnable* task = QRunnable::create([promise, work = std::move(work), watcher]() mutable {
        detail::takeOver(&detail::taskStart);
        promise.reportResult(work());
        detail::handOver(watcher);
        promise.reportFinished();
    });
    detail::handOver(&detail::taskStart);
    QThreadPool::globalInstance()->start(task);
}

} // namespace vantrel
