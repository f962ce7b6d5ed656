#include "run/write_pool.h"

#include <algorithm>
#include <utility>

namespace viva {

WritePool::WritePool(Writer writer, int workers) : writer_(std::move(writer)) {
  const int count = std::max(1, workers);
  threads_.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) threads_.emplace_back([this] { Work(); });
}

WritePool::~WritePool() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    waiting_.clear();
  }
  work_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

void WritePool::Submit(PhotoWrite request) {
  auto job = std::make_shared<Job>();
  job->request = std::move(request);
  job->request.messages = std::make_shared<std::vector<std::string>>();
  order_.push_back(job);
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    waiting_.push_back(std::move(job));
  }
  work_.notify_one();
}

bool WritePool::OldestFinished() {
  const std::lock_guard<std::mutex> lock(mutex_);
  return !order_.empty() && order_.front()->done;
}

FinishedWrite WritePool::TakeOldest() {
  std::shared_ptr<Job> job = std::move(order_.front());
  order_.pop_front();
  std::unique_lock<std::mutex> lock(mutex_);
  awaited_ = job.get();
  finished_.wait(lock, [&job] { return job->done; });
  awaited_ = nullptr;
  return std::move(job->result);
}

void WritePool::Work() {
  for (;;) {
    std::shared_ptr<Job> job;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      work_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
      if (stopping_) return;
      job = std::move(waiting_.front());
      waiting_.pop_front();
    }
    // Only this thread touches the job's result until `done` is set under the lock.
    try {
      job->result.outcome = writer_(job->request);
    } catch (...) {
      job->result.error = std::current_exception();
    }
    job->result.messages = std::move(*job->request.messages);
    // Only the write that the run waits for wakes it: the others are taken later, done already.
    bool awaited = false;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      job->done = true;
      awaited = awaited_ == job.get();
    }
    if (awaited) finished_.notify_one();
  }
}

}  // namespace viva
